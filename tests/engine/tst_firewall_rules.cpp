// Firewall rule chores against the stand-in native host library.

#include "engine_test_util.h"
#include "test_support.h"

#include "core/dll.h"
#include "engine/utils.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tovra;

namespace {

// A missing "firewall" object or a missing list reads as an empty list, because QJsonValue's
// toObject() and toArray() return empties for absent values. A comparison with QStringList()
// therefore means that no rule is stored.
QStringList rules(const char *which)
{
    QStringList out;
    const QJsonObject state = QJsonDocument::fromJson(test::hostLibState()).object();
    for (const QJsonValue &v : state.value(QLatin1String("firewall")).toObject().value(QLatin1String(which)).toArray())
        out << v.toString();
    return out;
}

// Uses the current directory at the time of the call, so it gives the right path only after init()
// has entered the new installation directory.
QString here(const char *exe)
{
    return QDir::toNativeSeparators(QDir::currentPath() + QStringLiteral("/lib_win/") + QLatin1String(exe));
}

} // namespace

class TstFirewallRules : public QObject {
    Q_OBJECT

    QStringList m_errors;
    // The returned lambda captures this and appends every text it receives, so m_errors shows both
    // the number and the order of the errors reported.
    utils::ErrorSink sink()
    {
        return [this](const QString &text) { m_errors << text; };
    }

private slots:
    // Gives each test its own directory, error list and log. The log has to go because
    // rulesAreRenewedWithThePresentPath() counts its lines exactly.
    void init()
    {
        Dll::unloadForTesting();
        test::enterFreshInstallationDir();
        m_errors.clear();
        QFile::remove(test::logFilePath());
    }

    // Two stale sing-box rules are seeded, so a single delete would leave one behind and fail the
    // comparison. The xray list holds one, which shows that both lists are cleaned independently.
    void rulesAreRenewedWithThePresentPath()
    {
        QVERIFY(Dll::addFirewallRule(QStringLiteral("C:\\old\\lib_win\\sing-box.exe")).ok());
        QVERIFY(Dll::addFirewallRule(QStringLiteral("D:\\older\\lib_win\\sing-box.exe")).ok());
        QVERIFY(Dll::addXrayFirewallRule(QStringLiteral("C:\\old\\lib_win\\xray.exe")).ok());

        utils::handleFirewallRules(sink());

        QCOMPARE(m_errors, QStringList());
        QCOMPARE(rules("sing-box"), QStringList{here("sing-box.exe")});
        QCOMPARE(rules("xray"), QStringList{here("xray.exe")});
        QCOMPARE(utils::checkFirewallRule(sink()), QStringLiteral("true"));

        const QStringList log = test::fileLogLines();
        // Exactly two lines, sing-box before xray: each renewal logs the path it adds, and the
        // check just above adds no line. The closing dot follows the path, hence the endsWith()
        // with an extra '.'.
        QCOMPARE(log.size(), 2);
        QVERIFY(log[0].endsWith(QStringLiteral("Message: CURRENT DIRECTORY: ") + here("sing-box.exe") + QLatin1Char('.')));
        QVERIFY(log[1].endsWith(QStringLiteral("Message: CURRENT DIRECTORY: ") + here("xray.exe") + QLatin1Char('.')));
    }

    void rulesAreAddedWhenNoneExist()
    {
        QCOMPARE(utils::checkXrayFirewallRule(sink()), QStringLiteral("false"));
        utils::handleFirewallRules(sink());
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(rules("sing-box"), QStringList{here("sing-box.exe")});
        QCOMPARE(rules("xray"), QStringList{here("xray.exe")});
    }

    void checkErrorIsShownOnceAndTheAddStillHappens()
    {
        QVERIFY(Dll::addFirewallRule(QStringLiteral("C:\\old\\lib_win\\sing-box.exe")).ok());
        // Only the check for sing-box is scripted to fail. Adding still reaches the stored rules,
        // and the xray check keeps its normal answer, so its half must come out as usual.
        test::scriptHostLibAnswers(R"({"CheckFirewallRule": "Error: the firewall service is stopped"})");

        utils::handleFirewallRules(sink());

        QCOMPARE(m_errors, QStringList{QStringLiteral("Error: the firewall service is stopped")});
        // No delete after the failed check; the add went ahead.
        QCOMPARE(rules("sing-box"), (QStringList{QStringLiteral("C:\\old\\lib_win\\sing-box.exe"), here("sing-box.exe")}));
        QCOMPARE(rules("xray"), QStringList{here("xray.exe")});
    }

    void deleteLoopIsBounded()
    {
        // The check keeps answering "true": ten deletes, then the add.
        for (int i = 0; i < 12; ++i)
            QVERIFY(Dll::addXrayFirewallRule(QStringLiteral("C:\\old%1\\lib_win\\xray.exe").arg(i)).ok());
        // With the answer fixed at "true", the check can never report that the rules are gone, so
        // only the limit ends the loop. Deletes take one rule each, oldest first: of old0 to
        // old11, ten go and old10 and old11 stay, followed by the new path.
        test::scriptHostLibAnswers(R"({"CheckXrayFirewallRule": "true"})");

        utils::handleFirewallRules(sink());

        QCOMPARE(m_errors, QStringList());
        QCOMPARE(rules("xray"), (QStringList{QStringLiteral("C:\\old10\\lib_win\\xray.exe"),
                                             QStringLiteral("C:\\old11\\lib_win\\xray.exe"), here("xray.exe")}));
        // The expected list above is worked out for a limit of ten; changing the constant means
        // changing that list too.
        QCOMPARE(utils::kMaxRuleDeletes, 10);
    }

    void addErrorIsShown()
    {
        // The scripted error replaces the real add, so the xray list stays empty, while the
        // sing-box rule is still stored and reports nothing.
        test::scriptHostLibAnswers(R"({"AddXrayFirewallRule": "Error: access denied"})");
        utils::handleFirewallRules(sink());
        QCOMPARE(m_errors, QStringList{QStringLiteral("Error: access denied")});
        QCOMPARE(rules("sing-box"), QStringList{here("sing-box.exe")});
        QCOMPARE(rules("xray"), QStringList());
    }

    void missingLibraryGivesPrefixedErrors()
    {
        QVERIFY(QFile::remove(QStringLiteral("lib_win/tovravpn.dll")));
        utils::handleFirewallRules(sink());
        // Check and add each fail once for both programs, which makes four errors. A failed check
        // does not stop the add, and a failed sing-box half does not stop the xray half.
        QCOMPARE(m_errors.size(), 4);
        QVERIFY(m_errors[0].startsWith(QStringLiteral("Error rule check func: "))); // check
        QVERIFY(m_errors[1].startsWith(QStringLiteral("Error rule check func: "))); // add
        QVERIFY(m_errors[2].startsWith(QStringLiteral("Error xray rule check func: ")));
        QVERIFY(m_errors[3].startsWith(QStringLiteral("Error xray rule check func: ")));
        for (const QString &e : std::as_const(m_errors))
            QVERIFY(e.contains(QStringLiteral("tovravpn.dll")));
    }

    void defaultSinkWritesTheDebugOutput()
    {
        test::scriptHostLibAnswers(R"({"AddFirewallRule": "Error: access denied"})");
        // The capture has to exist before the call, since it can only collect output written while
        // it is alive. The call passes no sink, so the default one is used.
        test::DebugCapture capture(test::DebugCapture::Categories::All);
        utils::addFirewallRule();
        bool seen = false;
        for (const QString &line : capture.lines())
            seen = seen || line.contains(QStringLiteral("Error: access denied"));
        QVERIFY(seen);
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so the .moc include must follow it here
// for its meta-object code to be compiled.
TOVRA_TEST_MAIN(TstFirewallRules)
#include "tst_firewall_rules.moc"
