// What a screen reader finds on every screen: each screen and dialog of the
// screenshot scenes is built in the real window, in both languages, and its
// accessibility tree is walked as an assistive technology would walk it.
// Every shown control that takes the focus must have a name, and the name
// must be a catalogue text of the current language, a literal the screens
// show as written, or the user's own data (a key's title, a server's title).

#include "scene.h"
#include "ui_support.h"

#include "state/app_state.h"
#include "engine/connection_provider.h"
#include "i18n/locale_custom.h"
#include "keys/vpn_keys_provider.h"
#include "ui/controls/my_button.h"
#include "ui/widgets/key_card.h"

#include <QAccessible>
#include <QApplication>
#include <QSet>

using namespace tovra;
using namespace tovra::test;
using namespace tovra::screenshots;

namespace {

QString spoken(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
}

struct Found {
    QString name;
    QString description;
    QAccessible::Role role;
    QString objectName;
    QString path; // object names from the window down, for the messages
};

void walk(QAccessibleInterface *iface, const QString &path, QList<Found> &out, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 64)
        return;
    const QAccessible::State state = iface->state();
    if (state.invisible)
        return;
    const QString here = path + QLatin1Char('/') +
                         (iface->object() && !iface->object()->objectName().isEmpty()
                              ? iface->object()->objectName()
                              : (iface->object() ? QString::fromLatin1(iface->object()->metaObject()->className())
                                                 : QStringLiteral("item")));
    if (state.focusable)
        out << Found{iface->text(QAccessible::Name), iface->text(QAccessible::Description), iface->role(),
                     iface->object() ? iface->object()->objectName() : QString(), here};
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), here, out, depth + 1);
}

} // namespace

class TstAccessibilityTree : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { enterUiInstallationDir(); }

    void everyFocusableControlHasACatalogueName_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("language");
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")})
            for (const auto &entry : allScenes())
                QTest::newRow(qPrintable(language + QLatin1Char(':') + entry.first)) << entry.first << language;
    }

    void everyFocusableControlHasACatalogueName()
    {
        QFETCH(QString, scene);
        QFETCH(QString, language);
        UiWindow ui;
        const LocaleTable &table = language == QLatin1String("ru") ? LocaleCustom::russian() : LocaleCustom::english();
        ui.states.appState().changeLocale(table);
        SceneContext ctx{ui.states, *ui.window, language};
        ctx.wait(50);
        allScenes().at(scene)(ctx);
        ctx.wait(300);

        // What may be said: the current language's texts, the literals the
        // screens show in every language, and the user's own data.
        QSet<QString> catalogue;
        for (const LocaleTable::Entry &entry : table.entries())
            catalogue.insert(spoken(ui.states.appState().text(entry.key)));
        for (const char *literal : {"OK", "Info", "paste"})
            catalogue.insert(QString::fromLatin1(literal));
        catalogue.insert(ui.window->windowTitle());
        for (const LocaleTable *t : LocaleCustom::locales())
            catalogue.insert(LocaleCustom::localeName(*t));
        QStringList ownData;
        std::vector<VpnKeyPtr> keys = ui.states.vpnKeys().vpnKeys();
        keys.push_back(ui.states.connection().currentKey());
        for (const VpnKeyPtr &key : keys) {
            if (!key)
                continue;
            ownData << key->title;
            for (const VlessStaticPtr &entry : key->vlessStatics)
                ownData << entry->title;
        }
        const auto isOwnData = [&ownData](const QString &name) {
            return std::any_of(ownData.begin(), ownData.end(),
                               [&name](const QString &d) { return !d.isEmpty() && name.contains(d); });
        };

        QList<Found> found;
        walk(QAccessible::queryAccessibleInterface(ui.window.get()), QString(), found);
        QVERIFY2(!found.isEmpty(), "nothing on the screen takes the focus");
        QStringList faults;
        for (const Found &f : std::as_const(found)) {
            if (f.name.trimmed().isEmpty())
                faults << QStringLiteral("no name: ") + f.path;
            else if (!catalogue.contains(f.name) && !isOwnData(f.name))
                faults << QStringLiteral("not a catalogue text: \"%1\" at %2").arg(f.name, f.path);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        // The names a screen reader announces, for the record.
        QStringList said;
        for (const Found &f : std::as_const(found))
            said << f.name;
        qInfo().noquote() << scene << language << said.join(QStringLiteral(" | "));
    }

    // The card is a group named by its key; its status line is read as its
    // description, and its connect button by its label.
    void cardSpeaksItsKeyAndStatus_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("ru") << QStringLiteral("ru");
    }

    void cardSpeaksItsKeyAndStatus()
    {
        QFETCH(QString, language);
        UiWindow ui;
        ui.states.appState().changeLocale(language == QLatin1String("ru") ? LocaleCustom::russian()
                                                                           : LocaleCustom::english());
        SceneContext ctx{ui.states, *ui.window, language};
        allScenes().at(QStringLiteral("main-keys"))(ctx);
        QTRY_VERIFY(!ui.window->findChildren<KeyCardNew *>().isEmpty());
        for (KeyCardNew *card : ui.window->findChildren<KeyCardNew *>()) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(card);
            QVERIFY(iface);
            QCOMPARE(iface->role(), QAccessible::Grouping);
            QCOMPARE(iface->text(QAccessible::Name), card->key()->title);
            QCOMPARE(iface->text(QAccessible::Description), card->shownStatus());
            QAccessibleInterface *button = QAccessible::queryAccessibleInterface(card->connectButton());
            QCOMPARE(button->role(), QAccessible::Button);
            // One key is connected: every card offers to disconnect.
            QCOMPARE(button->text(QAccessible::Name), ui.states.appState().text(QStringLiteral("disconnect")));
            QVERIFY(button->actionInterface());
            QVERIFY(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        }
        // The connected card's status is its server's address.
        KeyCardNew *connected = nullptr;
        for (KeyCardNew *card : ui.window->findChildren<KeyCardNew *>())
            if (card->isConnectedWithThisKey())
                connected = card;
        QVERIFY(connected);
        QAccessibleInterface *group = QAccessible::queryAccessibleInterface(connected);
        QVERIFY(group->text(QAccessible::Description) != ui.states.appState().text(QStringLiteral("disconnected")));
        // For the record: the connected card as a screen reader reads it.
        QStringList inside;
        for (int i = 0; i < group->childCount(); ++i) {
            QAccessibleInterface *c = group->child(i);
            if (c && !c->state().invisible && c->state().focusable)
                inside << c->text(QAccessible::Name) + (c->text(QAccessible::Description).isEmpty()
                                                            ? QString()
                                                            : QStringLiteral(" (") + c->text(QAccessible::Description) +
                                                                  QLatin1Char(')'));
        }
        qInfo().noquote() << language << "card:" << group->text(QAccessible::Name) << "|"
                          << group->text(QAccessible::Description) << "|" << inside.join(QStringLiteral(" | "));
    }
};

TOVRA_TEST_GUI_MAIN(TstAccessibilityTree)
#include "tst_accessibility_tree.moc"
