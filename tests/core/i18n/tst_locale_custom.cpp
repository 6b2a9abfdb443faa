#include "test_support.h"

#include "core/settings.h"
#include "i18n/locale_custom.h"

#include <QSet>

using namespace tovra;

namespace {

const LocaleTable &tableByName(const QString &language)
{
    return language == QLatin1String("ru") ? LocaleCustom::russian() : LocaleCustom::english();
}

} // namespace

class TstLocaleCustom : public QObject {
    Q_OBJECT

private slots:
    void tablesShareOneKeyList_data();
    void tablesShareOneKeyList();
    void keyOrderIsTheSameInBothTables();
    void verbatimTexts_data();
    void verbatimTexts();
    void startsInRussianAndSwitches();
    void unknownKeyGivesEmptyText_data();
    void unknownKeyGivesEmptyText();
    void changeLocaleComparesByIdentity_data();
    void changeLocaleComparesByIdentity();
    void localeNames();
    void supportNoticeEndsWithConfiguredAccount();
};

void TstLocaleCustom::tablesShareOneKeyList_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("russian") << QStringLiteral("ru");
    QTest::newRow("english") << QStringLiteral("en");
}

// Every key once, with a text, reachable through the lookup at its own text.
void TstLocaleCustom::tablesShareOneKeyList()
{
    QFETCH(QString, language);
    const LocaleTable &table = tableByName(language);

    // The service's 208 keys, the failed-save text, then the 9 texts screen
    // readers say for controls that show only an image or a colour.
    QCOMPARE(table.size(), 218);
    QCOMPARE(table.entries().first().key, QStringLiteral("langCode"));
    QCOMPARE(table.entries().first().text, language);
    QCOMPARE(table.entries().at(207).key, QStringLiteral("keyAlreadyAddedText"));
    QCOMPARE(table.entries().at(208).key, QStringLiteral("keysNotSavedError"));
    QCOMPARE(table.entries().last().key, QStringLiteral("keyList"));

    QSet<QString> seen;
    for (const LocaleTable::Entry &entry : table.entries()) {
        QVERIFY2(!seen.contains(entry.key), qPrintable(entry.key));
        seen.insert(entry.key);
        QVERIFY2(!entry.text.isEmpty(), qPrintable(entry.key));
        QVERIFY2(!entry.text.trimmed().isEmpty(), qPrintable(entry.key));
        QCOMPARE(table.text(entry.key), entry.text);
    }
}

void TstLocaleCustom::keyOrderIsTheSameInBothTables()
{
    const auto &ru = LocaleCustom::russian().entries();
    const auto &en = LocaleCustom::english().entries();
    QCOMPARE(ru.size(), en.size());
    for (qsizetype i = 0; i < ru.size(); ++i)
        QCOMPARE(ru.at(i).key, en.at(i).key);
    // Only the two texts that read "VPN" in both languages coincide;
    // everything else is translated.
    qsizetype same = 0;
    for (qsizetype i = 0; i < ru.size(); ++i)
        same += ru.at(i).text == en.at(i).text;
    QVERIFY2(same <= 2, qPrintable(QString::number(same)));
}

void TstLocaleCustom::verbatimTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("russian");
    QTest::addColumn<QString>("english");
    QTest::newRow("plain") << "tabAbout" << QStringLiteral("о нас") << "about";
    QTest::newRow("line break") << "privacy" << QStringLiteral("Политика\nконфиденциальности") << "Privacy";
    QTest::newRow("quotes and blank line")
        << "notUpdateAccessKey"
        << QStringLiteral("Не удалось обновить ключ доступа.\n\nНажмите \"отключиться\" от сервера и попробуйте еще раз.")
        << "Couldn't update access key.\n\nClick \"disconnect\" from the server and try again.";
    QTest::newRow("trailing space") << "requestError" << QStringLiteral("Ошибка запроса: ") << "Request error: ";
    QTest::newRow("typographic apostrophe")
        << "trafficMaskingDescr"
        << QStringLiteral("Функция маскирует VPN-трафик под обычный сайт, чтобы провайдер не видел реальное назначение "
                          "соединения.")
        << QStringLiteral("The feature hides VPN traffic by making it look like normal website traffic, so your provider "
                          "can’t see where the connection is really going.");
    QTest::newRow("key with punctuation") << "deleteKey?" << QStringLiteral("Удалить этот ключ?") << "Delete this key?";
    QTest::newRow("paste row") << "paste" << QStringLiteral("Вставить") << "Paste";
}

void TstLocaleCustom::verbatimTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, russian);
    QFETCH(QString, english);
    QCOMPARE(LocaleCustom::russian().text(key), russian);
    QCOMPARE(LocaleCustom::english().text(key), english);

    LocaleCustom catalogue;
    QCOMPARE(catalogue.text(key), russian);
    catalogue.changeLocale(LocaleCustom::english());
    QCOMPARE(catalogue.text(key), english);
}

void TstLocaleCustom::startsInRussianAndSwitches()
{
    LocaleCustom catalogue;
    QCOMPARE(&catalogue.currentLocale(), &LocaleCustom::russian());
    QCOMPARE(catalogue.text(QStringLiteral("connect")), QStringLiteral("подключиться"));

    catalogue.changeLocale(LocaleCustom::english());
    QCOMPARE(&catalogue.currentLocale(), &LocaleCustom::english());
    QCOMPARE(catalogue.text(QStringLiteral("connect")), QStringLiteral("connect"));

    // Choosing the language in use again changes nothing.
    catalogue.changeLocale(LocaleCustom::english());
    QCOMPARE(&catalogue.currentLocale(), &LocaleCustom::english());

    catalogue.changeLocale(LocaleCustom::russian());
    QCOMPARE(catalogue.text(QStringLiteral("connect")), QStringLiteral("подключиться"));

    // A second catalogue keeps its own choice.
    LocaleCustom other;
    QCOMPARE(&other.currentLocale(), &LocaleCustom::russian());

    const QList<const LocaleTable *> locales = LocaleCustom::locales();
    QCOMPARE(locales.size(), 2);
    QCOMPARE(locales.at(0), &LocaleCustom::russian());
    QCOMPARE(locales.at(1), &LocaleCustom::english());
}

void TstLocaleCustom::unknownKeyGivesEmptyText_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("absent") << "noSuchKey";
    QTest::newRow("empty") << "";
    QTest::newRow("other case") << "Connect";
    QTest::newRow("trailing space") << "connect ";
    QTest::newRow("a text, not a key") << "Connect mode";
}

void TstLocaleCustom::unknownKeyGivesEmptyText()
{
    QFETCH(QString, key);
    LocaleCustom catalogue;
    for (const LocaleTable *table : LocaleCustom::locales()) {
        catalogue.changeLocale(*table);
        const QString text = catalogue.text(key);
        QVERIFY(text.isEmpty());
        QVERIFY(!table->contains(key));
    }
    QVERIFY(LocaleTable().text(QStringLiteral("connect")).isEmpty());
}

void TstLocaleCustom::changeLocaleComparesByIdentity_data()
{
    QTest::addColumn<QString>("startLanguage");
    QTest::addColumn<QString>("copiedLanguage");
    QTest::newRow("russian, copy of english") << "ru"
                                              << "en";
    QTest::newRow("english, copy of russian") << "en"
                                              << "ru";
    QTest::newRow("russian, copy of russian") << "ru"
                                              << "ru";
}

void TstLocaleCustom::changeLocaleComparesByIdentity()
{
    QFETCH(QString, startLanguage);
    QFETCH(QString, copiedLanguage);
    const LocaleTable &start = tableByName(startLanguage);
    const LocaleTable copy = tableByName(copiedLanguage);
    QCOMPARE(copy.text(QStringLiteral("langCode")), copiedLanguage);

    LocaleCustom catalogue;
    catalogue.changeLocale(start);
    catalogue.changeLocale(copy);
    QCOMPARE(&catalogue.currentLocale(), &start);
    QCOMPARE(catalogue.text(QStringLiteral("langCode")), startLanguage);

    catalogue.changeLocale(LocaleTable());
    QCOMPARE(&catalogue.currentLocale(), &start);
}

void TstLocaleCustom::localeNames()
{
    QCOMPARE(LocaleCustom::localeName(LocaleCustom::russian()), QStringLiteral("Русский"));
    QCOMPARE(LocaleCustom::localeName(LocaleCustom::english()), QStringLiteral("English"));
    const LocaleTable copy = LocaleCustom::english();
    QCOMPARE(LocaleCustom::localeName(copy), QString());
    QCOMPARE(LocaleCustom::localeName(LocaleTable()), QString());

    // The stored name leads back to its table the way the restore walks them.
    for (const QString &stored : {QStringLiteral("Русский"), QStringLiteral("English")}) {
        const LocaleTable *found = nullptr;
        for (const LocaleTable *table : LocaleCustom::locales())
            if (LocaleCustom::localeName(*table) == stored)
                found = table;
        QVERIFY(found);
        QCOMPARE(LocaleCustom::localeName(*found), stored);
    }
}

void TstLocaleCustom::supportNoticeEndsWithConfiguredAccount()
{
    const QString key = QStringLiteral("betaVersionNotificationWindows");
    Settings settings;
    settings.supportAccount = QStringLiteral("@help_desk_for_tests");

    LocaleCustom catalogue(settings.supportAccount);
    QVERIFY(LocaleCustom::russian().text(key).endsWith(QStringLiteral("нашу службу технической поддержки - ")));
    QCOMPARE(catalogue.text(key), LocaleCustom::russian().text(key) + settings.supportAccount);
    QVERIFY(catalogue.text(key).startsWith(QStringLiteral("Вы подписаны на beta-тестирование")));

    catalogue.changeLocale(LocaleCustom::english());
    QVERIFY(catalogue.text(key).endsWith(QStringLiteral("our technical support team - @help_desk_for_tests")));
    QVERIFY(catalogue.text(key).contains(QStringLiteral("may contain errors.\n\nIf you don't want")));

    // The name comes from the settings the catalogue was made with; no other
    // text carries it.
    settings.supportAccount = QStringLiteral("@other_desk");
    LocaleCustom other(settings.supportAccount);
    other.changeLocale(LocaleCustom::english());
    QVERIFY(other.text(key).endsWith(QStringLiteral("- @other_desk")));
    QCOMPARE(other.text(QStringLiteral("betaVersionReturn")), LocaleCustom::english().text(QStringLiteral("betaVersionReturn")));
}

TOVRA_TEST_MAIN(TstLocaleCustom)
#include "tst_locale_custom.moc"
