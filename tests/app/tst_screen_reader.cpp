// The running client read through AT-SPI, as Orca reads it: the real client
// program on an X server of its own (Xvfb), with its own D-Bus session bus
// (on which the accessibility bus is started on demand), and a reader
// written with pyatspi that walks the client's tree. The card of the stored
// key is found by its name, with its status line and its connect button.

#include "test_support.h"
#include "ui_support.h"

#include "core/preferences.h"
#include "keys/stored_keys_writer.h"
#include "keys/vpn_keys_provider.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <signal.h>

using namespace tovra;
using namespace tovra::test;

namespace {

constexpr int kWaitMs = 60000;
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kTitle = QStringLiteral("Screen reader key");

// A line a program writes on standard output first (a display number, a bus
// address).
QString firstLine(QProcess &p)
{
    if (!QTest::qWaitFor([&p] { return p.canReadLine() || p.state() != QProcess::Running; }, kWaitMs))
        return {};
    return QString::fromUtf8(p.readLine()).trimmed();
}

// Every node of the tree, depth first.
void flatten(const QJsonObject &node, QList<QJsonObject> &out)
{
    out << node;
    for (const QJsonValue &c : node.value(QStringLiteral("children")).toArray())
        flatten(c.toObject(), out);
}

} // namespace

class TstScreenReader : public QObject {
    Q_OBJECT

    QProcess m_display;
    QProcess m_bus;
    QString m_displayName;
    QString m_busAddress;

private slots:
    void initTestCase()
    {
        for (const QString &tool : {QStringLiteral("Xvfb"), QStringLiteral("dbus-daemon")})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(qPrintable(tool + QStringLiteral(" is not installed (scripts/install-deps)")));
        if (QProcess::execute(kPython, {QStringLiteral("-c"), QStringLiteral("import pyatspi")}) != 0)
            QSKIP("python3-pyatspi is not installed (scripts/install-deps)");
        enterUiInstallationDir();

        m_display.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                 QStringLiteral("0"), QStringLiteral("800x900x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp")});
        QVERIFY(m_display.waitForStarted(kWaitMs));
        const QString number = firstLine(m_display);
        QVERIFY2(!number.isEmpty(), m_display.readAllStandardError().constData());
        m_displayName = QLatin1Char(':') + number;

        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(m_bus.waitForStarted(kWaitMs));
        m_busAddress = firstLine(m_bus);
        QVERIFY2(!m_busAddress.isEmpty(), m_bus.readAllStandardError().constData());
    }

    void cardIsReadWithItsNameStatusAndButton()
    {
        // One stored key, as the client stores it.
        auto key = std::make_shared<VpnKeyNew>();
        key->id = QStringLiteral("screen-reader-key");
        key->title = kTitle;
        const VlessStaticPtr entry = VlessStaticNew::fromStaticLink(
            QStringLiteral("vless://00000000-0000-4000-8000-000000000001@203.0.113.10:443?security=reality&sni="
                           "www.example.com&fp=chrome&pbk=ZGVtby1wdWJsaWMta2V5&sid=0a1b&type=tcp#Germany 1"));
        QVERIFY(entry);
        key->vlessStatics.push_back(entry);
        const QByteArray stored = storedKeyListUtf8({key});
        QVERIFY(Preferences().setString(VpnKeysProvider::kStorageKey, QString::fromUtf8(stored)));
        QFile settings(QStringLiteral("settings.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("{}");
        settings.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_displayName);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.remove(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"));

        QProcess client;
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(runDir() + QStringLiteral("/tovravpn"), {});
        QVERIFY2(client.waitForStarted(kWaitMs), qPrintable(client.errorString()));

        QProcess reader;
        reader.setProcessEnvironment(env);
        reader.start(kPython, {QStringLiteral(TOVRA_SOURCE_DIR "/tests/app/read_screen.py"), kTitle});
        QVERIFY(reader.waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning || client.state() != QProcess::Running, kWaitMs);
        QVERIFY2(client.state() == QProcess::Running, client.readAll().constData());
        QCOMPARE(reader.exitCode(), 0);
        const QJsonObject tree = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
        QVERIFY2(!tree.isEmpty(), reader.readAllStandardError().constData());

        ::kill(pid_t(client.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, kWaitMs);

        // The client starts in Russian: the card, named by its key, is read
        // with its status ("disconnected") and holds the connect button.
        QList<QJsonObject> nodes;
        flatten(tree, nodes);
        QJsonObject card;
        for (const QJsonObject &n : std::as_const(nodes))
            if (n.value(QStringLiteral("name")).toString() == kTitle && !n.value(QStringLiteral("children")).toArray().isEmpty())
                card = n;
        QVERIFY2(!card.isEmpty(), QJsonDocument(tree).toJson().constData());
        QCOMPARE(card.value(QStringLiteral("description")).toString(), QStringLiteral("отключен"));
        QList<QJsonObject> inside;
        flatten(card, inside);
        QStringList buttons;
        for (const QJsonObject &n : std::as_const(inside))
            if (n.value(QStringLiteral("role")).toString() == QLatin1String("push button"))
                buttons << n.value(QStringLiteral("name")).toString();
        QVERIFY2(buttons.contains(QStringLiteral("подключиться")), qPrintable(buttons.join(QStringLiteral(", "))));
        QVERIFY2(buttons.contains(QStringLiteral("Сменить локацию")), qPrintable(buttons.join(QStringLiteral(", "))));
        QVERIFY2(buttons.contains(QStringLiteral("Настройки ключа")), qPrintable(buttons.join(QStringLiteral(", "))));
        qInfo().noquote() << "read in the card:" << card.value(QStringLiteral("role")).toString() << kTitle << "|"
                          << card.value(QStringLiteral("description")).toString() << "|" << buttons.join(QStringLiteral(" | "));
    }

    void cleanupTestCase()
    {
        for (QProcess *p : {&m_bus, &m_display}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(kWaitMs);
            }
        }
    }
};

TOVRA_TEST_GUI_MAIN(TstScreenReader)
#include "tst_screen_reader.moc"
