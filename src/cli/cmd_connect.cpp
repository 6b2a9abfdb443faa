// connect KEY_ID [--mode proxy|vpn]: a headless connection of a stored key,
// made by the client's own connection controller. Standard output carries one
// JSON object per line: every state change, and every 10 seconds (and after
// each pin) the key's servers with their pings, the balancer's choice and the
// pin. Standard input takes "pin TAG" and "auto" lines. SIGINT or SIGTERM
// disconnects and ends with exit code 0; a failed or lost connection ends
// with its error text and exit code 1.
#include "cli/commands.h"

#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <atomic>
#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <iostream>
#include <string>
#include <thread>
#else
#include <unistd.h>
#endif

namespace tovra::cli {

namespace {

const QString kUsage = QStringLiteral("usage: tovravpn-cli connect KEY_ID [--mode proxy|vpn]");
constexpr std::chrono::milliseconds kReportInterval{10000};
// The first report waits for the first reads of the connected core.
constexpr std::chrono::milliseconds kFirstReport{1000};

volatile std::sig_atomic_t g_stopRequested = 0;

void onStopSignal(int)
{
    g_stopRequested = 1;
}

void printLine(const OrderedJson &json)
{
    const std::string line = json.dump() + '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// One headless connection: prints what the controller tells, takes pin
// commands, and ends on a stop request or when the connection is gone.
class ConnectSession : public QObject {
    Q_OBJECT
public:
    ConnectSession(ConnectionProvider &provider, VpnKeyPtr key) : m_provider(provider), m_key(std::move(key))
    {
        QObject::connect(&m_provider, &ConnectionProvider::changed, this, &ConnectSession::onChanged);
        m_report.setInterval(kReportInterval);
        QObject::connect(&m_report, &QTimer::timeout, this, &ConnectSession::report);

        std::signal(SIGINT, onStopSignal);
        std::signal(SIGTERM, onStopSignal);
        m_stopPoll.setInterval(100);
        QObject::connect(&m_stopPoll, &QTimer::timeout, this, [this] {
            if (g_stopRequested)
                stop();
        });
        m_stopPoll.start();
        watchInput();
    }

    ~ConnectSession() override
    {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }

    void start() { m_provider.connect(m_key); }

    QString error() const { return m_error; }

signals:
    void finished();

private:
    void printState()
    {
        m_lastState = m_provider.state();
        printLine({{"state", connectionProviderStateName(m_lastState).toStdString()}});
    }

    void onChanged()
    {
        if (const std::optional<QString> error = m_provider.errorText()) {
            m_error = *error;
            m_provider.clearError();
            printLine({{"error", error->toStdString()}});
        }
        if (m_provider.state() == m_lastState)
            return;
        const bool wasConnecting = m_lastState != ConnectionProviderState::disconnect;
        printState();
        switch (m_provider.state()) {
        case ConnectionProviderState::connect:
            QTimer::singleShot(kFirstReport, this, &ConnectSession::report);
            m_report.start();
            break;
        case ConnectionProviderState::disconnect:
            m_report.stop();
            if (wasConnecting) {
                if (!m_stopping && m_error.isEmpty())
                    m_error = QStringLiteral("the connection ended");
                if (m_stopping)
                    m_error.clear();
                emit finished();
            }
            break;
        default:
            m_report.stop();
            break;
        }
    }

    void report()
    {
        const VpnKeyPtr key = m_provider.currentKey();
        if (!key || m_provider.state() != ConnectionProviderState::connect)
            return;
        OrderedJson servers = OrderedJson::array();
        for (const VlessStaticPtr &e : key->vlessStatics) {
            OrderedJson s;
            s["tag"] = e->tag.toStdString();
            s["title"] = e->title.toStdString();
            s["ping"] = e->ping ? OrderedJson(*e->ping) : OrderedJson(nullptr);
            s["auto"] = key->autoVlessStatic == e;
            s["pinned"] = key->currentVlessStatic == e;
            servers.push_back(s);
        }
        printLine({{"servers", servers}, {"working", m_provider.isConnectionWorking()}});
    }

    void stop()
    {
        m_stopPoll.stop();
        if (m_stopping)
            return;
        m_stopping = true;
        if (m_provider.state() == ConnectionProviderState::disconnect) {
            m_error.clear();
            emit finished();
            return;
        }
        m_provider.disconnect();
    }

    void onInputLine(const QString &raw)
    {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            return;
        if (line == QLatin1String("auto")) {
            pin(nullptr);
            return;
        }
        if (line.startsWith(QLatin1String("pin "))) {
            const QString tag = line.mid(4).trimmed();
            const VpnKeyPtr key = m_provider.currentKey();
            if (key) {
                for (const VlessStaticPtr &e : key->vlessStatics) {
                    if (e->tag == tag) {
                        pin(e);
                        return;
                    }
                }
            }
            printLine({{"error", QStringLiteral("no server with tag %1 in the connected key").arg(tag).toStdString()}});
            return;
        }
        printLine({{"error", QStringLiteral("unknown input; use \"pin TAG\" or \"auto\"").toStdString()}});
    }

    QCoro::Task<> pin(VlessStaticPtr entry)
    {
        QPointer<ConnectSession> self(this);
        if (m_provider.state() != ConnectionProviderState::connect) {
            printLine({{"error", "not connected"}});
            co_return;
        }
        co_await m_provider.changeLocation(entry);
        if (!self)
            co_return;
        // The balancer as the core now tells it, then the servers.
        co_await m_provider.readBalancer();
        if (self)
            report();
    }

    void watchInput()
    {
#ifndef Q_OS_WIN
        auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        QObject::connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                notifier->setEnabled(false); // end of input: keep running
                return;
            }
            m_input.append(buffer, n);
            qsizetype end;
            while ((end = m_input.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(m_input.left(end));
                m_input.remove(0, end + 1);
                onInputLine(line);
            }
        });
#else
        // The console's input cannot be watched by the event loop here: a
        // reader thread hands each line over.
        QPointer<ConnectSession> self(this);
        std::thread([self] {
            std::string line;
            while (std::getline(std::cin, line)) {
                const QString text = QString::fromStdString(line);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, text] {
                        if (self)
                            self->onInputLine(text);
                    },
                    Qt::QueuedConnection);
            }
        }).detach();
#endif
    }

    ConnectionProvider &m_provider;
    VpnKeyPtr m_key;
    QTimer m_report;
    QTimer m_stopPoll;
    QByteArray m_input;
    ConnectionProviderState m_lastState = ConnectionProviderState::disconnect;
    bool m_stopping = false;
    QString m_error;
};

} // namespace

QCoro::Task<Outcome> runConnect(Run &run, QStringList args)
{
    std::optional<ConnectMode> mode;
    const qsizetype modeAt = args.indexOf(QStringLiteral("--mode"));
    if (modeAt >= 0) {
        if (modeAt + 1 >= args.size())
            co_return Outcome::fail(kUsage);
        const QString name = args.at(modeAt + 1);
        if (name != QLatin1String("proxy") && name != QLatin1String("vpn"))
            co_return Outcome::fail(kUsage);
        mode = connectModeFromName(name);
        args.remove(modeAt, 2);
    }
    if (args.size() != 1)
        co_return Outcome::fail(kUsage);

    // Connecting changes no key: the store is only read.
    const Result<VpnKeyPtr> found = co_await storedKey(run, args.first());
    if (!found)
        co_return Outcome::fail(found.error());
    const VpnKeyPtr key = found.value();

    ConnectionProvider::Options options;
    options.requests = &run.requests;
    options.probeUrl = run.settings.probeUrl;
    ConnectionProvider provider(run.preferences, options);
    // --mode is for this connection only: the client's stored mode stays.
    const ConnectMode stored = provider.connectMode();
    if (mode)
        provider.changeConnectMode(*mode);
    ConnectSession session(provider, key);
    session.start(); // the sequence has taken its mode once this returns
    if (mode)
        provider.changeConnectMode(stored);
    co_await qCoro(&session, &ConnectSession::finished);

    if (!session.error().isEmpty())
        co_return Outcome::fail(session.error());
    co_return Outcome{};
}

} // namespace tovra::cli

#include "cmd_connect.moc"
