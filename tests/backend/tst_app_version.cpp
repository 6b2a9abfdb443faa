// Release records and the version check against the fake admin back-end.

#include "backend/app_version.h"
#include "backend/app_version_provider.h"
#include "backend_test_support.h"
#include "core/preferences.h"
#include "test_store.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <qcoro/qcorotask.h>

using namespace tovra;
using namespace tovra::fake;
using namespace std::chrono_literals;

namespace {

const QString kAdmin = QStringLiteral("admin");

// A complete release record; `flags` lists the booleans that are true.
QJsonObject release(const QStringList &flags, int urls = 1, const QString &version = QStringLiteral("1.5.0"))
{
    QJsonArray list;
    for (int i = 0; i < urls; ++i)
        list << QStringLiteral("https://files.test/WINDOWS_TovraVPN_%1_%2.exe").arg(version).arg(i);
    QJsonObject o{{"version", version}, {"os", "windows"}, {"download_urls", list}, {"user_message", QJsonValue::Null}};
    for (const char *f : {"is_stable", "has_beta", "is_beta", "is_forbidden", "is_undesired", "is_deprecated"})
        o.insert(QLatin1String(f), flags.contains(QLatin1String(f)));
    return o;
}

QByteArray answer(const QJsonValue &current, const QJsonValue &next, const QJsonValue &old)
{
    return QJsonDocument(QJsonObject{{"current_version", current}, {"new_version", next}, {"old_version", old}})
        .toJson(QJsonDocument::Compact);
}

AppVersionProvider::Options shortOptions(const Settings &settings)
{
    AppVersionProvider::Options o;
    o.requestLimit = 400ms;
    o.admin = AdminApi::from(settings);
    return o;
}

} // namespace

class TstAppVersion : public QObject, test::ServiceFixture {
    Q_OBJECT

    // The preference store of the run (made before and gone after the objects that read it).
    test::TestStore prefs;

    // A provider whose first check has ended.
    std::unique_ptr<AppVersionProvider> created() { return created(shortOptions(m_service->settings())); }
    std::unique_ptr<AppVersionProvider> created(AppVersionProvider::Options options)
    {
        const int before = int(m_service->requests().size());
        auto p = std::make_unique<AppVersionProvider>(*prefs, options);
        QSignalSpy changed(p.get(), &AppVersionProvider::changed);
        // The store checker's answer and the version check each notify once.
        if (!QTest::qWaitFor([&] { return changed.size() >= 2 && m_service->requests().size() > before; }, 20000))
            return nullptr;
        return p;
    }

    void scriptVersion(int status, const QByteArray &body, int delayMs = 0)
    {
        m_service->script(kAdmin, "POST", FakeService::kVersionPath, Reply::json(status, body, delayMs));
    }

private slots:
    void init()
    {
        startFixture();
        QVERIFY(prefs->remove("tovra-locale").ok());
        QVERIFY(prefs->remove("isReceiveBetaVersion").ok());
    }
    void cleanup() { endFixture(); }

    void recordFromJson_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // Undefined: the member is removed
        QTest::addColumn<QString>("error");
        QTest::newRow("complete") << "" << QJsonValue() << "";
        QTest::newRow("user_message a text") << "user_message" << QJsonValue("hello") << "";
        QTest::newRow("no download URL") << "download_urls" << QJsonValue(QJsonArray()) << "";
        for (const char *k : {"version", "os", "download_urls", "is_stable", "has_beta", "is_beta", "is_forbidden",
                              "is_undesired", "is_deprecated", "user_message"})
            QTest::addRow("%s missing", k) << k << QJsonValue(QJsonValue::Undefined) << QString("\"%1\" is missing").arg(k);
        QTest::newRow("is_stable a text") << "is_stable" << QJsonValue("true") << "\"is_stable\" is not a boolean";
        QTest::newRow("is_beta a number") << "is_beta" << QJsonValue(1) << "\"is_beta\" is not a boolean";
        QTest::newRow("version null") << "version" << QJsonValue(QJsonValue::Null) << "\"version\" is not a text";
        QTest::newRow("download_urls a text") << "download_urls" << QJsonValue("https://x") << "\"download_urls\" is not a list";
        QTest::newRow("a URL not a text") << "download_urls" << QJsonValue(QJsonArray{"https://x", 2})
                                          << "an element of \"download_urls\" is not a text";
        QTest::newRow("user_message a number") << "user_message" << QJsonValue(3) << "\"user_message\" is not a text or null";
    }
    void recordFromJson()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, error);
        QJsonObject o = release({"is_stable", "is_deprecated"});
        if (!key.isEmpty()) {
            if (value.isUndefined())
                o.remove(key);
            else
                o.insert(key, value);
        }
        const Result<AppVersion> r = AppVersion::fromJson(o);
        QCOMPARE(r.ok(), error.isEmpty());
        if (!r) {
            QCOMPARE(r.error(), error);
            return;
        }
        QCOMPARE(r.value().version, QStringLiteral("1.5.0"));
        QCOMPARE(r.value().os, QStringLiteral("windows"));
        QVERIFY(r.value().isStable && r.value().isDeprecated);
        QVERIFY(!r.value().isBeta && !r.value().hasBeta && !r.value().isForbidden && !r.value().isUndesired);
        if (key == "user_message")
            QCOMPARE(r.value().userMessage, std::optional<QString>("hello"));
        else
            QVERIFY(!r.value().userMessage);
    }

    void requestForm_data()
    {
        QTest::addColumn<QString>("locale"); // empty: none stored
        QTest::addColumn<QString>("lang");
        QTest::newRow("none stored") << ""
                                     << "ru";
        QTest::newRow("English") << "English"
                                 << "en";
        QTest::newRow("Russian") << "Русский"
                                 << "ru";
        QTest::newRow("english in lower case") << "english"
                                               << "ru";
    }
    void requestForm()
    {
        QFETCH(QString, locale);
        QFETCH(QString, lang);
        if (!locale.isEmpty())
            QVERIFY(prefs->writeLocale(locale).ok());
        scriptVersion(200, answer(QJsonValue::Null, QJsonValue::Null, QJsonValue::Null));
        auto p = created();
        QVERIFY(p);
        const Request r = m_service->requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, FakeService::kVersionPath);
        QCOMPARE(r.body, QByteArray("{\"os\":\"windows\",\"version\":\"1.4.20\",\"lang\":\"") + lang.toUtf8() + "\"}");
        QCOMPARE(r.header("X-App-Secret"), m_service->adminSecret().toUtf8());
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(p->timer().interval(), 900000);
        QVERIFY(p->timer().isActive());
    }

    void answers_data()
    {
        QTest::addColumn<QJsonValue>("current");
        QTest::addColumn<QJsonValue>("next");
        QTest::addColumn<QJsonValue>("old");
        QTest::addColumn<bool>("beta");
        QTest::addColumn<bool>("forbidden");
        QTest::addColumn<bool>("optional");
        QTest::addColumn<bool>("reverse");
        const QJsonValue none(QJsonValue::Null);
        const QJsonValue stable = release({"is_stable"});
        const QJsonValue stableNoUrl = release({"is_stable"}, 0);
        const QJsonValue beta = release({"is_beta"});
        const QJsonValue betaNoUrl = release({"is_beta"}, 0);
        const QJsonValue current = release({"is_stable"}, 0, "1.4.20");
        const QJsonValue currentBetaOk = release({"is_stable", "has_beta"}, 0, "1.4.20");
        const QJsonValue currentForbidden = release({"is_stable", "is_forbidden"}, 0, "1.4.20");
        const QJsonValue currentIsBeta = release({"is_beta"}, 0, "1.4.20");
        QTest::newRow("forbidden, update with URL") << currentForbidden << stable << none << false << true << true << false;
        QTest::newRow("forbidden, nothing to update to")
            << currentForbidden << stableNoUrl << none << false << false << false << false;
        QTest::newRow("forbidden, no new release") << currentForbidden << none << none << false << false << false << false;
        QTest::newRow("stable update, beta off") << current << stable << none << false << false << true << false;
        QTest::newRow("beta update, beta on") << currentBetaOk << beta << none << true << false << true << false;
        QTest::newRow("beta update, beta off") << currentBetaOk << beta << none << false << false << false << false;
        QTest::newRow("beta update, not offered to this release") << current << beta << none << true << false << false << false;
        QTest::newRow("beta update without URL") << currentBetaOk << betaNoUrl << none << true << false << false << false;
        QTest::newRow("no current release") << none << stable << stable << true << false << false << false;
        QTest::newRow("beta running, stable to go back to") << currentIsBeta << none << stable << false << false << false << true;
        QTest::newRow("beta running, old without URL")
            << currentIsBeta << none << stableNoUrl << false << false << false << false;
        QTest::newRow("stable running, old release") << current << none << stable << false << false << false << false;
    }
    void answers()
    {
        QFETCH(QJsonValue, current);
        QFETCH(QJsonValue, next);
        QFETCH(QJsonValue, old);
        QFETCH(bool, beta);
        QFETCH(bool, forbidden);
        QFETCH(bool, optional);
        QFETCH(bool, reverse);
        QVERIFY(prefs->writeIsReceiveBetaVersion(beta).ok());
        scriptVersion(200, answer(current, next, old));
        auto p = created();
        QVERIFY(p);
        QCOMPARE(p->isReceiveBeta(), beta);
        QCOMPARE(p->currentRelease().has_value(), !current.isNull());
        QCOMPARE(p->newRelease().has_value(), !next.isNull());
        QCOMPARE(p->oldRelease().has_value(), !old.isNull());
        QCOMPARE(p->isForbiddenVersion(), forbidden);
        QCOMPARE(p->hasOptionalUpdate(), optional);
        QCOMPARE(p->hasReverseToStable(), reverse);
    }

    // Switching the beta choice off hides a beta update at once, without a check.
    void betaChoice()
    {
        scriptVersion(200, answer(release({"is_stable", "has_beta"}, 0, "1.4.20"), release({"is_beta"}), QJsonValue::Null));
        auto p = created();
        QVERIFY(p);
        QVERIFY(!p->hasOptionalUpdate());
        QSignalSpy changed(p.get(), &AppVersionProvider::changed);
        p->changeIsReseiveBetaVersion(true);
        QVERIFY(p->hasOptionalUpdate());
        QCOMPARE(prefs->getString("isReceiveBetaVersion"), std::optional<QString>("true"));
        p->changeIsReseiveBetaVersion(true);
        QCOMPARE(changed.size(), 1);
        p->changeIsReseiveBetaVersion(false);
        QVERIFY(!p->hasOptionalUpdate());
        QCOMPARE(prefs->getString("isReceiveBetaVersion"), std::optional<QString>("false"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(m_service->requests().size(), 1);
    }

    void storedBetaChoice_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("beta");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("TRUE") << "TRUE" << false;
        QTest::newRow("True") << "True" << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("1") << "1" << false;
    }
    void storedBetaChoice()
    {
        QFETCH(QString, stored);
        QFETCH(bool, beta);
        QVERIFY(prefs->setString("isReceiveBetaVersion", stored).ok());
        scriptVersion(200, answer(QJsonValue::Null, QJsonValue::Null, QJsonValue::Null));
        auto p = created();
        QVERIFY(p);
        QCOMPARE(p->isReceiveBeta(), beta);
        QSignalSpy changed(p.get(), &AppVersionProvider::changed);
        p->initIsReseiveBetaVersion();
        QCOMPARE(p->isReceiveBeta(), beta);
        QCOMPARE(changed.size(), 0);
    }

    // A second check after a complete answer: which records remain.
    void records_data()
    {
        QTest::addColumn<int>("status"); // 0: unreachable, -1: too late
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("present"); // c, n, o for the records kept or set
        QTest::addColumn<QString>("error");   // the debug line's start, if any
        QJsonObject noDeprecated = release({"is_stable"});
        noDeprecated.remove("is_deprecated");
        const QJsonObject other = release({"is_stable"}, 1, "2.0.0");
        QTest::newRow("new_version lacks is_deprecated") << 200 << answer(other, noDeprecated, other) << "co"
                                                         << "ERROR: AppVersion.fromJson: \"is_deprecated\" is missing";
        QTest::newRow("all null") << 200 << answer(QJsonValue::Null, QJsonValue::Null, QJsonValue::Null) << ""
                                  << "";
        QTest::newRow("members missing") << 200 << QByteArray("{}") << ""
                                         << "";
        QTest::newRow("a member neither object nor null")
            << 200 << answer(other, 5, other) << ""
            << "ERROR: checkAppVersion: \"new_version\" is neither an object nor null";
        QTest::newRow("body a list") << 200 << QByteArray("[]") << ""
                                     << "ERROR: checkAppVersion: the answer is not a JSON object";
        QTest::newRow("200 without body") << 200 << QByteArray() << ""
                                          << "ERROR: checkAppVersion: the answer is not a JSON object";
        QTest::newRow("204 keeps the records") << 204 << QByteArray() << "cno"
                                               << "";
        QTest::newRow("201 with records keeps the old ones") << 201 << answer(other, QJsonValue::Null, QJsonValue::Null) << "cno"
                                                             << "";
        QTest::newRow("403") << 403 << QByteArray("{}") << ""
                             << "ERROR: checkAppVersion: HTTP status 403";
        QTest::newRow("500") << 500 << answer(other, other, other) << ""
                             << "ERROR: checkAppVersion: HTTP status 500";
        QTest::newRow("unreachable") << 0 << QByteArray() << ""
                                     << "ERROR: checkAppVersion: Connection refused";
        QTest::newRow("too late") << -1 << QByteArray() << ""
                                  << "ERROR: checkAppVersion: time limit of 400 ms exceeded";
    }
    void records()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, present);
        QFETCH(QString, error);
        const QJsonObject first = release({"is_stable"}, 1, "1.0.0");
        scriptVersion(200, answer(first, first, first));
        if (status == -1)
            scriptVersion(200, answer(first, first, first), 1500);
        else if (status > 0)
            scriptVersion(status, body);
        auto p = created();
        QVERIFY(p);
        QVERIFY(p->currentRelease() && p->newRelease() && p->oldRelease());
        if (status == 0)
            m_service->setRefusing(kAdmin, true);
        test::DebugCapture::clear();
        QSignalSpy changed(p.get(), &AppVersionProvider::changed);

        QCoro::waitFor(p->checkAppVersion());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(p->currentRelease().has_value(), present.contains('c'));
        QCOMPARE(p->newRelease().has_value(), present.contains('n'));
        QCOMPARE(p->oldRelease().has_value(), present.contains('o'));
        if (present == "co")
            QCOMPARE(p->currentRelease()->version, QStringLiteral("2.0.0"));
        if (present == "cno")
            QCOMPARE(p->currentRelease()->version, QStringLiteral("1.0.0"));
        const QStringList errors = test::DebugCapture::startingWith("ERROR: ");
        if (error.isEmpty())
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        else
            QCOMPARE(errors, QStringList{error});
        const QStringList statusLines = test::DebugCapture::startingWith("Response.statusCode checkAppVersion: ");
        if (status >= 200 && status <= 299)
            QCOMPARE(statusLines, QStringList{QString("Response.statusCode checkAppVersion: %1").arg(status)});
        else
            QVERIFY(statusLines.isEmpty());
    }

    void disposeSilencesNotifications()
    {
        const QJsonObject first = release({"is_stable"}, 1, "1.0.0");
        scriptVersion(200, answer(first, first, first));
        scriptVersion(403, "{}");
        auto p = created();
        QVERIFY(p);
        QSignalSpy changed(p.get(), &AppVersionProvider::changed);
        p->dispose();
        QVERIFY(p->isDisposed());
        QVERIFY(!p->timer().isActive());
        QCoro::waitFor(p->checkAppVersion());
        QVERIFY(!p->currentRelease());
        p->changeIsReseiveBetaVersion(true);
        QVERIFY(p->isReceiveBeta());
        QCOMPARE(changed.size(), 0);
    }

    void storeCheckerAnswersFalseAtOnce()
    {
        GooglePlayUpdateChecker checker;
        auto task = checker.check();
        QVERIFY(task.isReady());
        QCOMPARE(QCoro::waitFor(std::move(task)), false);
    }

    void checksEveryPeriod()
    {
        const QJsonObject r = release({"is_stable"});
        scriptVersion(200, answer(r, QJsonValue::Null, QJsonValue::Null));
        scriptVersion(500, "{}");
        scriptVersion(200, answer(r, r, QJsonValue::Null));
        AppVersionProvider::Options o = shortOptions(m_service->settings());
        o.period = 250ms;
        AppVersionProvider p(*prefs, o);
        QTRY_VERIFY(p.currentRelease() && !p.newRelease());
        QTRY_VERIFY(!p.currentRelease());
        QTRY_VERIFY(p.currentRelease() && p.newRelease());
    }
};

TOVRA_TEST_MAIN(TstAppVersion)
#include "tst_app_version.moc"
