#include "test_store.h"
#include "test_support.h"

#include "state/app_state.h"
#include "core/dll.h"
#include "core/preferences.h"
#include "core/settings.h"
#include "fake_service.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace tovra;

namespace {

// A fresh preference file with the given values.
void freshPreferences(const QHash<QString, QString> &values)
{
    QFile::remove(Preferences::filePath());
    Preferences store;
    for (auto it = values.begin(); it != values.end(); ++it)
        QVERIFY(store.setString(it.key(), it.value()));
}

QJsonValue proxyState()
{
    return QJsonDocument::fromJson(test::hostLibState()).object().value(QStringLiteral("proxy"));
}

QString autorunFile()
{
    return test::homeDir() + QStringLiteral("/.config/autostart/tovravpn.desktop");
}

} // namespace

// Settings naming no back-end: the SNI refresh keeps the saved list.
const Settings kNoBackEnd;

class TstAppState : public QObject {
    Q_OBJECT

    // The preference store of the run (made before and gone after the objects that read it).
    test::TestStore prefs;
private slots:
    void init();
    void initLocaleRestoresSavedLanguage_data();
    void initLocaleRestoresSavedLanguage();
    void changeLocaleStoresNameAndNotifies();
    void changeTab();
    void fixOldErrorRemovesAutorunAndProxy();
    void fixOldErrorWithoutLibraryIsSilent();
    void snisStartFromSavedList_data();
    void snisStartFromSavedList();
    void snisRefreshFromBackEnd_data();
    void snisRefreshFromBackEnd();
};

void TstAppState::init()
{
    Dll::unloadForTesting();
    test::enterFreshInstallationDir();
    prefs.reopen();
    freshPreferences({});
}

void TstAppState::initLocaleRestoresSavedLanguage_data()
{
    QTest::addColumn<QString>("saved"); // "<none>" for no saved language
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("notifications"); // of a later initLocale()

    QTest::newRow("nothing saved") << "<none>" << false << 0;
    QTest::newRow("English") << "English" << true << 1;
    QTest::newRow("Russian") << QStringLiteral("Русский") << false << 1;
    QTest::newRow("unknown name") << "Deutsch" << false << 1;
    QTest::newRow("other case") << "english" << false << 1;
    QTest::newRow("empty name") << "" << false << 1;
}

void TstAppState::initLocaleRestoresSavedLanguage()
{
    QFETCH(QString, saved);
    QFETCH(bool, english);
    QFETCH(int, notifications);
    if (saved != "<none>")
        freshPreferences({{QStringLiteral("tovra-locale"), saved}});

    AppState state(*prefs, kNoBackEnd);
    const LocaleTable &expected = english ? LocaleCustom::english() : LocaleCustom::russian();
    QCOMPARE(&state.localeCustom().currentLocale(), &expected);
    QCOMPARE(state.text(QStringLiteral("tabAbout")), english ? QStringLiteral("about") : QStringLiteral("о нас"));

    QSignalSpy changed(&state, &AppState::changed);
    state.initLocale();
    QCOMPARE(changed.count(), notifications);
    QCOMPARE(&state.localeCustom().currentLocale(), &expected);
}

void TstAppState::changeLocaleStoresNameAndNotifies()
{
    AppState state(*prefs, kNoBackEnd);
    QSignalSpy changed(&state, &AppState::changed);

    state.changeLocale(LocaleCustom::english());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(&state.localeCustom().currentLocale(), &LocaleCustom::english());
    QCOMPARE(state.text(QStringLiteral("tabAbout")), QStringLiteral("about"));
    // Stored: a store read afresh from its file has it.
    QCOMPARE(Preferences().readLocale(), std::optional<QString>(QStringLiteral("English")));

    state.changeLocale(LocaleCustom::russian());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(Preferences().readLocale(), std::optional<QString>(QStringLiteral("Русский")));

    // The next start takes the stored language.
    state.changeLocale(LocaleCustom::english());
    Preferences nextStart;
    AppState next(nextStart, kNoBackEnd);
    QCOMPARE(&next.localeCustom().currentLocale(), &LocaleCustom::english());
}

void TstAppState::changeTab()
{
    AppState state(*prefs, kNoBackEnd);
    QSignalSpy changed(&state, &AppState::changed);

    // Before the main page made its controller: nothing happens.
    state.changeTab(1);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!state.tabController());

    {
        TabController controller(2);
        state.setTabController(&controller);
        QSignalSpy moved(&controller, &TabController::indexChanged);
        state.changeTab(1);
        QCOMPARE(controller.index(), 1);
        QCOMPARE(controller.previousIndex(), 0);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(changed.count(), 1);
        state.changeTab(5); // no such tab
        QCOMPARE(controller.index(), 1);
        state.changeTab(0);
        QCOMPARE(controller.index(), 0);
        QCOMPARE(moved.count(), 2);
    }
    // The controller went with its page; AppState does not keep a dangling one.
    QVERIFY(!state.tabController());
    state.changeTab(1);
}

void TstAppState::fixOldErrorRemovesAutorunAndProxy()
{
    QVERIFY(Dll::setSystemProxy(1080));
    QVERIFY(proxyState().isObject());
    QDir().mkpath(QFileInfo(autorunFile()).path());
    QFile f(autorunFile());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    // Construction starts the repairs.
    AppState state(*prefs, kNoBackEnd);
    QVERIFY(!QFile::exists(autorunFile()));
    QVERIFY(proxyState().isNull());

    QVERIFY(Dll::setSystemProxy(1080));
    state.fixOldError();
    QVERIFY(proxyState().isNull());
}

void TstAppState::fixOldErrorWithoutLibraryIsSilent()
{
    QFile::remove(QStringLiteral("lib_win/tovravpn.dll"));
    const QString log = test::homeDir() + QStringLiteral("/Documents/tovravpn.log");
    QFile::remove(log);
    AppState state(*prefs, kNoBackEnd);
    state.fixOldError();
    QVERIFY(!QFile::exists(log) || QFileInfo(log).size() == 0);
}

void TstAppState::snisStartFromSavedList_data()
{
    QTest::addColumn<QString>("saved"); // "<none>" for no saved list
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("nothing saved") << "<none>" << QStringList();
    QTest::newRow("saved list") << R"(["a.example","b.example"])" << QStringList{"a.example", "b.example"};
    QTest::newRow("not a list of strings") << R"(["a.example",3])" << QStringList();
    QTest::newRow("not JSON") << "a.example" << QStringList();
}

void TstAppState::snisStartFromSavedList()
{
    QFETCH(QString, saved);
    QFETCH(QStringList, expected);
    if (saved != "<none>")
        freshPreferences({{QStringLiteral("snis"), saved}});
    AppState state(*prefs, kNoBackEnd);
    QCOMPARE(state.snis(), expected);
}

void TstAppState::snisRefreshFromBackEnd_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("strings kept") << QByteArray(R"({"snis":["x.example",3,"y.example"]})")
                                  << QStringList{"x.example", "y.example"};
    QTest::newRow("empty list keeps the saved one") << QByteArray(R"({"snis":[]})") << QStringList{"old.example"};
}

// The state object asks the back-end at construction and notifies its
// listeners with the answer.
void TstAppState::snisRefreshFromBackEnd()
{
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, expected);
    fake::FakeService service;
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    trustExtraCaFiles(service.settings().extraCaFiles);
    service.scriptAllMirrors("POST", fake::FakeService::kAllowedSniPath, fake::Reply::json(200, answer));
    freshPreferences({{QStringLiteral("snis"), QStringLiteral(R"(["old.example"])")}});

    AppState state(*prefs, service.settings());
    QSignalSpy changed(&state, &AppState::changed);
    QCOMPARE(state.snis(), QStringList{"old.example"});
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 20000);
    QCOMPARE(state.snis(), expected);
    QCOMPARE(service.requests(QStringLiteral("api0")).size(), 1);
    QVERIFY(service.unexpected().isEmpty());
    QCOMPARE(Preferences().readSnis().value(), expected);
}

TOVRA_TEST_MAIN(TstAppState)
#include "tst_app_state.moc"
