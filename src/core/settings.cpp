#include "settings.h"

#include "debug.h"
#include "log.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

namespace tovra {

namespace {

QStringList stringList(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &e : v.toArray())
        if (e.isString())
            out << e.toString();
    return out;
}

} // namespace

Settings Settings::fromJson(const QByteArray &json, QString *problem)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        if (problem)
            *problem = err.error != QJsonParseError::NoError
                           ? QStringLiteral("malformed JSON at offset %1 (%2)").arg(err.offset).arg(err.errorString())
                           : QStringLiteral("the top level is not an object");
        return {};
    }
    const QJsonObject o = doc.object();
    Settings s;
    s.apiBaseUrls = stringList(o.value(QLatin1String("apiBaseUrls")));
    s.listAccessCode = o.value(QLatin1String("listAccessCode")).toString();
    s.transferAccessCode = o.value(QLatin1String("transferAccessCode")).toString();
    s.adminApiBaseUrl = o.value(QLatin1String("adminApiBaseUrl")).toString();
    s.adminSecret = o.value(QLatin1String("adminSecret")).toString();
    s.subscriptionMirrorHosts = stringList(o.value(QLatin1String("subscriptionMirrorHosts")));
    const QJsonObject links = o.value(QLatin1String("defaultLinks")).toObject();
    for (auto it = links.begin(); it != links.end(); ++it)
        if (it.value().isString())
            s.defaultLinks.insert(it.key(), it.value().toString());
    s.supportAccount = o.value(QLatin1String("supportAccount")).toString();
    s.reserveUpdateBaseUrl = o.value(QLatin1String("reserveUpdateBaseUrl")).toString();
    s.updateHost = o.value(QLatin1String("updateHost")).toString();
    s.updatePort = o.value(QLatin1String("updatePort")).toInt(22);
    s.updateUser = o.value(QLatin1String("updateUser")).toString();
    s.updatePrivateKey = o.value(QLatin1String("updatePrivateKey")).toString();
    s.updateHostKey = o.value(QLatin1String("updateHostKey")).toString();
    s.installerPublisher = o.value(QLatin1String("installerPublisher")).toString();
    s.probeUrl = o.value(QLatin1String("probeUrl")).toString();
    s.extraCaFiles = stringList(o.value(QLatin1String("extraCaFiles")));

    // Service endpoints must be https: an access code or a secret never
    // crosses the network in clear.
    for (qsizetype i = 0; i < s.apiBaseUrls.size(); ++i) {
        if (!s.apiBaseUrls[i].isEmpty() && !isHttpsEndpoint(s.apiBaseUrls[i])) {
            s.problems << QStringLiteral("apiBaseUrls[%1]").arg(i);
            s.apiBaseUrls[i].clear();
        }
    }
    for (auto [name, value] : {std::pair{"adminApiBaseUrl", &s.adminApiBaseUrl},
                               std::pair{"reserveUpdateBaseUrl", &s.reserveUpdateBaseUrl}}) {
        if (!value->isEmpty() && !isHttpsEndpoint(*value)) {
            s.problems << QLatin1String(name);
            value->clear();
        }
    }
    return s;
}

bool isHttpsEndpoint(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && u.scheme() == QLatin1String("https") && !u.host().isEmpty();
}

Settings Settings::fromFile(const QString &path, QString *problem)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (problem)
            *problem = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return {};
    }
    QString inner;
    Settings s = fromJson(f.readAll(), &inner);
    if (!inner.isEmpty() && problem)
        *problem = QStringLiteral("%1: %2").arg(path, inner);
    return s;
}

Settings Settings::loadFrom(const QString &path)
{
    QString problem;
    Settings s = fromFile(path, &problem);
    trustExtraCaFiles(s.extraCaFiles);
    if (!problem.isEmpty())
        Log::log(QStringLiteral("Settings not loaded, running with empty settings: ") + problem);
    else if (!s.problems.isEmpty())
        Log::log(QStringLiteral("Settings problem in %1: not an https URL, not used: %2")
                     .arg(path, s.problems.join(QStringLiteral(", "))));
    return s;
}

Settings Settings::load()
{
    return loadFrom(QDir::current().filePath(QStringLiteral("settings.json")));
}

int trustExtraCaFiles(const QStringList &files)
{
    QList<QSslCertificate> extra;
    for (const QString &file : files) {
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(file, QSsl::Pem);
        if (certs.isEmpty())
            TDEBUG() << "No CA certificate read from " << file;
        extra += certs;
    }
    if (extra.isEmpty())
        return 0;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = conf.caCertificates();
    int added = 0;
    for (const QSslCertificate &c : extra) {
        if (!cas.contains(c)) {
            cas << c;
            ++added;
        }
    }
    conf.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(conf);
    return added;
}

} // namespace tovra
