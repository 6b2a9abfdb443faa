#include "fake_service.h"

#include "throwaway_ca.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <zlib.h>

#include <algorithm>

namespace tovra::fake {

namespace {

// Hands out TLS server sockets; the handshake runs before the first readyRead.
class TlsServer : public QTcpServer {
public:
    TlsServer(const QList<QSslCertificate> &chain, const QSslKey &key, QObject *parent)
        : QTcpServer(parent), m_chain(chain), m_key(key)
    {
    }

    // Read when a connection arrives, so a change affects later connections only; one already held
    // stays mute after this is switched off.
    bool silent = false;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The held socket is not queued as a pending connection, so onConnection() does not see
        // it. It is a child of the server and stays open on this side until the server is deleted.
        if (silent) {
            // Accepted, then nothing: no TLS handshake, nothing read.
            auto *held = new QTcpSocket(this);
            if (!held->setSocketDescriptor(descriptor))
                delete held;
            else
                held->setReadBufferSize(1);
            return;
        }
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The configuration has to be in place before startServerEncryption(), which begins the
        // handshake with it.
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificateChain(m_chain);
        conf.setPrivateKey(m_key);
        // No certificate is asked of the client; callers are told apart by the secrets that
        // checkForm() compares.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        // Only HTTP/1.1 is offered because onReadyRead() parses a text head; a client that
        // negotiated HTTP/2 would send binary frames it cannot split.
        conf.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
        socket->setSslConfiguration(conf);
        socket->startServerEncryption();
        // The queue is filled before the signal, since onConnection() takes sockets from it. That
        // method loops until the queue is empty, so a signal with nothing pending does no harm.
        addPendingConnection(socket);
        emit newConnection();
    }

private:
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
};

// Per-connection parse state, kept as the socket's properties.
const char *const kBuffer = "tovraFakeBuffer";
// Set once a full request has been taken from the socket; bytes that arrive afterwards are read
// and dropped.
const char *const kHandled = "tovraFakeHandled";

// bounded() excludes its upper limit, so the index stays within the alphabet, which must not be
// empty.
QString randomText(const QString &alphabet, int length)
{
    QString out;
    for (int i = 0; i < length; ++i)
        out += alphabet.at(QRandomGenerator::global()->bounded(alphabet.size()));
    return out;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 425:
        return "Too Early";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QString endpointKey(const QString &listener, const QByteArray &method, const QString &path)
{
    return listener + QLatin1Char(' ') + QString::fromLatin1(method) + QLatin1Char(' ') + path;
}

// Checks a JSON body: an object whose keys are exactly `keys`, in this
// order, each holding a text. Fills `values` with the texts.
QString checkJsonBody(const QByteArray &body, const QStringList &keys, QStringList *values)
{
    // ordered_json keeps the keys in the order they were sent, which the comparison below depends
    // on; the plain json type would sort them. The last argument turns exceptions off, so broken
    // or empty input comes back as a discarded value.
    const auto doc = nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (doc.is_discarded())
        return QStringLiteral("body is not JSON");
    if (!doc.is_object())
        return QStringLiteral("body is not a JSON object");
    QStringList seen;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        seen << QString::fromStdString(it.key());
        if (!it.value().is_string())
            return QStringLiteral("\"%1\" is not a text").arg(QString::fromStdString(it.key()));
        values->append(QString::fromStdString(it.value().get<std::string>()));
    }
    // Order counts: "secret_code" before "qr_sec" is refused when the reverse is expected.
    // `values` is already filled by now, so callers may use it only when the returned text is
    // empty.
    if (seen != keys)
        return QStringLiteral("body keys [%1], expected [%2]").arg(seen.join(QLatin1Char(',')), keys.join(QLatin1Char(',')));
    return {};
}

} // namespace

// One listening address. Port 0 asks the system for a free port; after opening, the real number is
// stored and kept while the listener refuses, so it can come back at the same address. The service
// owns both this object and its server.
struct FakeService::Listener {
    QString name;
    QHostAddress address;
    quint16 port = 0;
    TlsServer *server = nullptr;
    bool refusing = false;
};

Reply Reply::json(int status, const QByteArray &body, int delayMs)
{
    Reply r;
    r.status = status;
    r.body = body;
    r.delayMs = delayMs;
    r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
    return r;
}

// answer() declares the full length but sends only half of the body, so the client is left waiting
// for the rest.
Reply Reply::stall(int status, const QByteArray &body)
{
    Reply r = json(status, body);
    r.mode = Mode::Stall;
    return r;
}

// The start is sent once and then `filler` is repeated without a declared length until the
// connection ends, which lets a client's size limit be exercised.
Reply Reply::endless(int status, const QByteArray &start, char filler)
{
    Reply r = json(status, start);
    r.mode = Mode::Endless;
    r.filler = filler;
    return r;
}

Reply Reply::gzipBomb(int status, qint64 expandedBytes)
{
    // Zeros, deflated a MiB at a time with a full flush after each: every
    // MiB after the first compresses to the same bytes, so the body is that
    // piece repeated. The trailer does not match such a body; a client
    // reads (or gives up) long before it.
    constexpr int kPiece = 1024 * 1024;
    const QByteArray zeros(kPiece, '\0');
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    auto deflatePiece = [&z](const QByteArray &in, int flush) {
        QByteArray out(int(deflateBound(&z, uLong(in.size()))) + 64, Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        z.avail_in = uInt(in.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        out.truncate(out.size() - qsizetype(z.avail_out));
        return out;
    };
    const QByteArray first = deflatePiece(zeros, Z_FULL_FLUSH); // with the gzip header
    const QByteArray piece = deflatePiece(zeros, Z_FULL_FLUSH);
    const QByteArray end = deflatePiece(QByteArray(), Z_FINISH);
    deflateEnd(&z);

    Reply r;
    r.status = status;
    const qint64 pieces = std::max<qint64>(1, expandedBytes / kPiece);
    r.body.reserve(first.size() + piece.size() * (pieces - 1) + end.size());
    r.body += first;
    for (qint64 i = 1; i < pieces; ++i)
        r.body += piece;
    r.body += end;
    r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"))
              << qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"));
    return r;
}

Reply Reply::close(int delayMs)
{
    Reply r;
    r.mode = Mode::Close;
    r.delayMs = delayMs;
    return r;
}

// The first match wins. A missing header and an empty one both give an empty result.
QByteArray Request::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

FakeService::FakeService(QObject *parent) : QObject(parent)
{
    // The quote and the backslash are left out, so the code can stand in JSON text without
    // escapes. The secrets are drawn once per object and keep their values whatever is scripted
    // later.
    const QString printable =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,-.:;<=>?@[]^_{|}~");
    m_listAccessCode = randomText(printable, 24);
    m_transferAccessCode = randomText(QStringLiteral("0123456789abcdef"), 128);
    m_adminSecret = randomText(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), 40);
}

FakeService::~FakeService()
{
    // The servers were created without a parent, so they are deleted by hand; their sockets go
    // with them as children.
    for (Listener *l : m_listeners) {
        delete l->server;
        delete l;
    }
}

QString FakeService::errorString() const
{
    return m_error;
}

bool FakeService::start()
{
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tovra-fake-service-XXXXXX"));
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot make a temporary folder: ") + m_dir->errorString();
        return false;
    }
    QStringList ips{QStringLiteral("::1")};
    for (int i = 1; i <= 11; ++i)
        ips << QStringLiteral("127.0.0.%1").arg(i);
    const ThrowawayCa ca = makeThrowawayCa(m_dir->path(), {QStringLiteral("localhost")}, ips, &m_error);
    if (ca.caFile.isEmpty())
        return false;
    m_caFile = ca.caFile;
    m_chain = QSslCertificate::fromPath(ca.serverCertFile, QSsl::Pem);
    QFile keyFile(ca.serverKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read the server key");
        return false;
    }
    m_key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    if (m_chain.size() != 2 || m_key.isNull()) {
        m_error = QStringLiteral("cannot load the server certificate or key");
        return false;
    }

    const QHostAddress lo(QHostAddress::LocalHost);
    for (const QString &name : {QStringLiteral("api0"), QStringLiteral("api1"), QStringLiteral("api2"), QStringLiteral("admin"),
                                QStringLiteral("update"), QStringLiteral("reserve")}) {
        auto *l = new Listener{name, lo, 0, nullptr, false};
        m_listeners << l;
        if (!openListener(*l, &m_error))
            return false;
    }

    // The ten subscription hosts share one port: take a free one on the
    // first host and try it on the others, again with another port when one
    // of them has it in use.
    QList<Listener *> subs;
    for (int i = 2; i <= 11; ++i) {
        auto *l = new Listener{QStringLiteral("127.0.0.%1").arg(i), QHostAddress(QStringLiteral("127.0.0.%1").arg(i)), 0, nullptr,
                               false};
        m_listeners << l;
        subs << l;
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        for (Listener *l : subs) {
            delete l->server;
            l->server = nullptr;
            l->port = 0;
        }
        // The preferred port first, if any; then whatever is free.
        subs.first()->port = attempt == 0 ? m_preferredSubscriptionPort : 0;
        if (!openListener(*subs.first(), &m_error)) {
            if (subs.first()->port != 0)
                continue;
            return false;
        }
        bool all = true;
        for (int i = 1; i < subs.size() && all; ++i) {
            subs[i]->port = subs.first()->port;
            all = openListener(*subs[i], &m_error);
        }
        if (all) {
            m_error.clear();
            return true;
        }
    }
    return false;
}

bool FakeService::openListener(Listener &l, QString *error)
{
    // The server and its signal connection are made once; reopening after a refusal reuses them,
    // so a connection is not reported twice. The captured pointer stays valid because listeners
    // are heap objects that are freed together with their servers.
    if (!l.server) {
        l.server = new TlsServer(m_chain, m_key, nullptr);
        Listener *lp = &l;
        connect(l.server, &QTcpServer::newConnection, this, [this, lp] { onConnection(lp); });
    }
    if (!l.server->listen(l.address, l.port)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3").arg(l.address.toString()).arg(l.port).arg(l.server->errorString());
        return false;
    }
    // Replaces a requested 0 by the real port, which setRefusing() relies on when it listens
    // again.
    l.port = l.server->serverPort();
    return true;
}

FakeService::Listener *FakeService::find(const QString &name) const
{
    for (Listener *l : m_listeners)
        if (l->name == name)
            return l;
    return nullptr;
}

QString FakeService::caFile() const
{
    return m_caFile;
}

// Gives 0 for an unknown name and before start(). A refusing listener still reports its port.
quint16 FakeService::port(const QString &listener) const
{
    const Listener *l = find(listener);
    return l ? l->port : 0;
}

QStringList FakeService::listeners() const
{
    QStringList out;
    for (const Listener *l : m_listeners)
        out << l->name;
    return out;
}

// Mirrors are numbered 0 to 2. This address ends in a slash while adminBaseUrl() does not, so the
// two are joined with paths differently.
QString FakeService::apiBaseUrl(int mirror) const
{
    return QStringLiteral("https://127.0.0.1:%1/api/").arg(port(QStringLiteral("api%1").arg(mirror)));
}

QString FakeService::adminBaseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1/api").arg(port(QStringLiteral("admin")));
}

QStringList FakeService::subscriptionHosts() const
{
    QStringList out;
    for (int i = 2; i <= 11; ++i)
        out << QStringLiteral("127.0.0.%1").arg(i);
    return out;
}

// The ten hosts share one port, so the first of them speaks for the rest.
quint16 FakeService::subscriptionPort() const
{
    return port(QStringLiteral("127.0.0.2"));
}

QString FakeService::subscriptionUrl(const QString &host, const QString &path) const
{
    // Leading slashes are dropped because the template supplies one: "/sub/demo-key" and
    // "sub/demo-key" give the same address.
    QString p = path;
    while (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    return QStringLiteral("https://%1:%2/%3").arg(host).arg(subscriptionPort()).arg(p);
}

QString FakeService::updateBaseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1/files/").arg(port(QStringLiteral("update")));
}

QString FakeService::reserveBaseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1/files/").arg(port(QStringLiteral("reserve")));
}

// Adds to the endpoint's queue, so several calls describe successive answers. It also drops a
// handler set earlier, since dispatch() would prefer the handler over the queue.
void FakeService::script(const QString &listener, const QByteArray &method, const QString &path, const Reply &reply)
{
    Endpoint &e = m_endpoints[endpointKey(listener, method, path)];
    e.handler = nullptr;
    e.replies << reply;
}

void FakeService::scriptAllMirrors(const QByteArray &method, const QString &path, const Reply &reply)
{
    for (int i = 0; i < 3; ++i)
        script(QStringLiteral("api%1").arg(i), method, path, reply);
}

// Takes over the endpoint: queued replies are discarded, and a later script() call starts again
// from an empty queue.
void FakeService::handle(const QString &listener, const QByteArray &method, const QString &path, const Handler &handler)
{
    Endpoint &e = m_endpoints[endpointKey(listener, method, path)];
    e.replies.clear();
    e.handler = handler;
}

void FakeService::clearScripts()
{
    m_endpoints.clear();
}

void FakeService::setRefusing(const QString &listener, bool refusing)
{
    Listener *l = find(listener);
    // Leaving early when nothing changes avoids a second listen() on a server that is already
    // listening.
    if (!l || l->refusing == refusing)
        return;
    l->refusing = refusing;
    if (refusing) {
        // close() stops only the listening, so new connections are refused while those already
        // accepted carry on.
        l->server->close();
    } else {
        QString error;
        if (!openListener(*l, &error))
            m_unexpected << QStringLiteral("%1: cannot listen again: %2").arg(listener, error);
    }
}

void FakeService::setSilent(const QString &listener, bool silent)
{
    if (Listener *l = find(listener))
        l->server->silent = silent;
}

QList<Request> FakeService::requests() const
{
    return m_requests;
}

// Includes requests that were answered with 400, 403 or 404, because dispatch() records before it
// checks. The order is that of arrival.
QList<Request> FakeService::requests(const QString &listener) const
{
    QList<Request> out;
    for (const Request &r : m_requests)
        if (r.listener == listener)
            out << r;
    return out;
}

void FakeService::clearRequests()
{
    m_requests.clear();
}

QStringList FakeService::unexpected() const
{
    return m_unexpected;
}

// Call this after start(); earlier, the addresses would contain port 0 and the CA path would be
// empty.
Settings FakeService::settings() const
{
    Settings s;
    for (int i = 0; i < 3; ++i)
        s.apiBaseUrls << apiBaseUrl(i);
    s.listAccessCode = m_listAccessCode;
    s.transferAccessCode = m_transferAccessCode;
    s.adminApiBaseUrl = adminBaseUrl();
    s.adminSecret = m_adminSecret;
    s.subscriptionMirrorHosts = subscriptionHosts();
    for (const char *key : {"bot_link", "support_link", "site_link", "login_lk", "tgk_link", "privacy_policy", "conditions",
                            "faq_link", "buy_link"})
        s.defaultLinks.insert(QLatin1String(key), QStringLiteral("https://default.test/") + QLatin1String(key));
    s.defaultLinks.insert(QStringLiteral("email"), QStringLiteral("support@default.test"));
    s.supportAccount = QStringLiteral("@tovra_test_support");
    s.reserveUpdateBaseUrl = reserveBaseUrl();
    s.extraCaFiles = {m_caFile};
    return s;
}

void FakeService::onConnection(Listener *l)
{
    while (QTcpSocket *tcp = l->server->nextPendingConnection()) {
        // The cast holds because TlsServer queues only QSslSocket objects; the plain sockets of
        // silent mode stay out of the queue.
        auto *socket = static_cast<QSslSocket *>(tcp);
        connect(socket, &QSslSocket::readyRead, this, [this, socket, l] { onReadyRead(socket, l); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Covers an error that leaves the socket unconnected, so that it is freed in that case
        // too. Both handlers may run for one socket, as a repeated deleteLater() is harmless.
        connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
            if (socket->state() == QAbstractSocket::UnconnectedState)
                socket->deleteLater();
        });
    }
}

void FakeService::onReadyRead(QSslSocket *socket, Listener *l)
{
    if (socket->property(kHandled).toBool()) {
        socket->readAll();
        return;
    }
    // A request may arrive in several pieces. The bytes so far are kept on the socket and parsed
    // from the start again until the request is complete.
    const QByteArray buffer = socket->property(kBuffer).toByteArray() + socket->readAll();
    socket->setProperty(kBuffer, buffer);
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // Limits a head that does not end: past 64 KiB without a blank line the connection is
        // dropped.
        if (buffer.size() > 64 * 1024)
            socket->abort();
        return;
    }
    // Splitting at the newline leaves a carriage return on the lines, which trimmed() removes.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3) {
        socket->abort();
        return;
    }
    Request r;
    r.listener = l->name;
    r.port = l->port;
    r.method = requestLine[0];
    r.path = QString::fromLatin1(requestLine[1]);
    qsizetype contentLength = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a colon and lines with nothing before it.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        r.headers << qMakePair(name, value);
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a declared length of
    // 20, 124 bytes are needed; with fewer the method waits for the next readyRead. A missing
    // length counts as 0.
    if (buffer.size() < headEnd + 4 + contentLength)
        return;
    r.body = buffer.mid(headEnd + 4, contentLength);
    // Marked before dispatch() runs, so the request is handled once even if more bytes follow
    // while a delayed or slow answer is under way.
    socket->setProperty(kHandled, true);
    socket->setProperty(kBuffer, QByteArray());
    // QUrl separates the name from the port: "sub.tovra.test:50000" gives "sub.tovra.test". The
    // host can differ from the listener, as a client may ask a mirror address for another domain.
    const QUrl hostUrl(QStringLiteral("https://") + QString::fromLatin1(r.header("Host")));
    r.host = hostUrl.host();
    dispatch(socket, r);
}

// Reports two kinds of refusal. A returned text means the request is malformed, which dispatch()
// answers with 400 and records as unexpected; `status` 403 with an empty text means a well-formed
// request with the wrong secret, which is not recorded as unexpected. Paths not listed here pass
// with neither.
QString FakeService::checkForm(const Request &r, int *status) const
{
    *status = 0;
    const QString path = r.path.section(QLatin1Char('?'), 0, 0);
    const bool api = r.listener.startsWith(QLatin1String("api"));
    const bool admin = r.listener == QLatin1String("admin");
    if (api && (path == kAllowedDomainPath || path == kAllowedSniPath || path == kNewQrPath || path == kGetQrPath)) {
        if (r.method != "POST")
            return QStringLiteral("method %1, expected POST").arg(QString::fromLatin1(r.method));
        if (!r.header("Accept").contains("application/json"))
            return QStringLiteral("no \"Accept: application/json\"");
        // Only the start is compared, so a charset after the type is accepted.
        if (!r.header("Content-Type").startsWith("application/json"))
            return QStringLiteral("content type is not application/json");
        const bool qr = path == kNewQrPath || path == kGetQrPath;
        const QStringList keys = qr ? QStringList{QStringLiteral("qr_sec"), QStringLiteral("secret_code")}
                                    : QStringList{QStringLiteral("secret_code")};
        QStringList values;
        const QString problem = checkJsonBody(r.body, keys, &values);
        if (!problem.isEmpty())
            return problem;
        // "secret_code" is the last key in both lists, which is why the last value is the one to
        // compare. Adding a key after it would break this.
        if (values.last() != (qr ? m_transferAccessCode : m_listAccessCode))
            *status = 403;
        return {};
    }
    if (admin && (path == kVersionPath || path == kLinksPath)) {
        const bool version = path == kVersionPath;
        if (r.method != (version ? "POST" : "GET"))
            return QStringLiteral("method %1, expected %2").arg(QString::fromLatin1(r.method), version ? "POST" : "GET");
        // Required for the links GET as well, although that request has no body to check.
        if (!r.header("Content-Type").startsWith("application/json"))
            return QStringLiteral("content type is not application/json");
        if (version) {
            QStringList values;
            const QString problem =
                checkJsonBody(r.body, {QStringLiteral("os"), QStringLiteral("version"), QStringLiteral("lang")}, &values);
            if (!problem.isEmpty())
                return problem;
        }
        if (r.header("X-App-Secret") != m_adminSecret.toLatin1())
            *status = 403;
        return {};
    }
    return {};
}

void FakeService::dispatch(QSslSocket *socket, const Request &r)
{
    // Recorded and signalled before the checks, so refused requests can be examined too.
    m_requests << r;
    emit requestReceived(r);
    const QString line = QStringLiteral("%1 %2 %3").arg(r.listener, QString::fromLatin1(r.method), r.path);

    int status = 0;
    const QString violation = checkForm(r, &status);
    if (!violation.isEmpty()) {
        m_unexpected << line + QStringLiteral(": ") + violation;
        emit unexpectedRequest(m_unexpected.last());
        answer(socket, Reply::json(400, R"({"detail":"bad request"})"));
        return;
    }
    if (status == 403) {
        answer(socket, Reply::json(403, R"({"detail":"forbidden"})"));
        return;
    }

    // The full path with its query is tried first, so one query can have its own script. Otherwise
    // "/files/a?x=1" falls back to the script for "/files/a".
    auto it = m_endpoints.find(endpointKey(r.listener, r.method, r.path));
    if (it == m_endpoints.end())
        it = m_endpoints.find(endpointKey(r.listener, r.method, r.path.section(QLatin1Char('?'), 0, 0)));
    if (it == m_endpoints.end() || (!it->handler && it->replies.isEmpty())) {
        m_unexpected << line + QStringLiteral(": not scripted");
        emit unexpectedRequest(m_unexpected.last());
        answer(socket, Reply::json(404, R"({"detail":"not found"})"));
        return;
    }
    // A handler decides anew for each request. Without one, replies are used up in order and the
    // last stays: 425, 425, 200 gives two 425 answers and then 200 for as long as the script
    // remains.
    Reply reply;
    if (it->handler)
        reply = it->handler(r);
    else
        reply = it->replies.size() > 1 ? it->replies.takeFirst() : it->replies.first();
    answer(socket, reply);
}

void FakeService::answer(QSslSocket *socket, const Reply &reply)
{
    if (reply.delayMs > 0) {
        Reply now = reply;
        now.delayMs = 0;
        // The copy has no delay left, so the second call goes straight on. The timer is tied to
        // the socket and does not fire if the socket has been deleted meanwhile.
        QTimer::singleShot(reply.delayMs, socket, [this, socket, now] { answer(socket, now); });
        return;
    }
    if (reply.mode == Reply::Mode::Close) {
        socket->abort();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    // A stalled reply without a body declares 1024 bytes, since a length of 0 would let the client
    // finish at once.
    const qsizetype declared = reply.mode == Reply::Mode::Stall && reply.body.isEmpty() ? 1024 : reply.body.size();
    if (!reply.omitContentLength && reply.mode != Reply::Mode::Endless)
        head += "Content-Length: " + QByteArray::number(declared) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto &h : reply.headers)
        head += h.first + ": " + h.second + "\r\n";
    head += "\r\n";
    socket->write(head);
    if (reply.mode == Reply::Mode::Stall) {
        // A body of 10 bytes is declared as 10 and cut to 5. The flush pushes these out, as
        // nothing later is written to this connection.
        socket->write(reply.body.left(reply.body.size() / 2));
        socket->flush();
        return; // the connection stays open and silent
    }
    if (reply.mode == Reply::Mode::Endless) {
        socket->write(reply.body);
        // Kept a few pieces ahead of the network, for as long as the
        // connection is open.
        const QByteArray piece(64 * 1024, reply.filler);
        // Both buffers count: the plain text waiting for encryption and the
        // encrypted bytes waiting for the network.
        auto feed = [this, socket, piece] {
            // Adds up to four pieces per call and stops once 256 KiB are waiting, so a slow client
            // does not make the buffers grow without end.
            for (int i = 0; i < 4 && socket->state() == QAbstractSocket::ConnectedState &&
                            socket->bytesToWrite() + socket->encryptedBytesToWrite() < 4 * piece.size();
                 ++i) {
                socket->write(piece);
                // Counts filler bytes handed to the socket, which can be more than the client has
                // received.
                m_endlessBytes += piece.size();
            }
        };
        // Progress on either buffer triggers another refill, and the direct call below starts the
        // cycle.
        connect(socket, &QSslSocket::encryptedBytesWritten, socket, feed);
        connect(socket, &QIODevice::bytesWritten, socket, feed);
        feed();
        return;
    }
    sendBody(socket, reply.body, 0, reply.chunkSize, reply.chunkDelayMs);
}

void FakeService::sendBody(QSslSocket *socket, const QByteArray &body, qsizetype from, int chunkSize, int chunkDelayMs)
{
    // No chunk size means the rest goes out in one write. disconnectFromHost() waits for pending
    // data to be written before it closes, so the end of the body is not lost.
    if (chunkSize <= 0) {
        socket->write(body.mid(from));
        socket->disconnectFromHost();
        return;
    }
    socket->write(body.mid(from, chunkSize));
    // A body of 150000 bytes in pieces of 65536 goes out as 65536, 65536 and 18928; the third step
    // reaches 196608, past the end, and closes. An empty body closes on the first step.
    const qsizetype next = from + chunkSize;
    if (next >= body.size()) {
        socket->disconnectFromHost();
        return;
    }
    // The next piece is timed from this one, and the timer is dropped with the socket, so a client
    // that leaves ends the transfer.
    QTimer::singleShot(chunkDelayMs, socket, [this, socket, body, next, chunkSize, chunkDelayMs] {
        sendBody(socket, body, next, chunkSize, chunkDelayMs);
    });
}

} // namespace tovra::fake
