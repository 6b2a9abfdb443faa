#include "preferences.h"

#include "debug.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <memory>

namespace tovra {

namespace {

std::unique_ptr<Preferences> &slot()
{
    static std::unique_ptr<Preferences> p;
    return p;
}

const QString kLocale = QStringLiteral("tovra-locale");
const QString kConnectMode = QStringLiteral("Connecting-mode");
const QString kSortType = QStringLiteral("Vless-sorting-type");
const QString kBeta = QStringLiteral("isReceiveBetaVersion");
const QString kSnis = QStringLiteral("snis");
const QString kLastTag = QStringLiteral("lastTag");

} // namespace

QString Preferences::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/shared_preferences.json");
}

bool Preferences::load(QString *error)
{
    m_values.clear();
    QFile f(filePath());
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return false;
    }
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = perr.error != QJsonParseError::NoError ? perr.errorString() : QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.value().isString()) {
            *error = QStringLiteral("value of a key is not a string");
            m_values.clear();
            return false;
        }
        m_values.insert(it.key(), it.value().toString());
    }
    return true;
}

Preferences &Preferences::getInstance()
{
    auto &p = slot();
    if (p)
        return *p;
    p.reset(new Preferences());
    QString error;
    if (!p->load(&error)) {
        TDEBUG() << "Preference store damaged (" << error << "), starting empty";
        deleteFile();
        QString again;
        if (!p->load(&again))
            TDEBUG() << "Preference store still unreadable: " << again;
    }
    return *p;
}

void Preferences::deleteFile()
{
    const QString path = filePath();
    if (!QFile::exists(path))
        return;
    const QString aside = path + QStringLiteral(".damaged");
    QFile::remove(aside);
    if (!QFile::rename(path, aside))
        QFile::remove(path);
}

void Preferences::resetForTesting()
{
    slot().reset();
}

std::optional<QString> Preferences::getString(const QString &key) const
{
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

namespace {

// Appends text as a JSON string literal. The store holds the whole key list
// as one value of several megabytes, so this is a plain loop rather than a
// document tree.
void appendJsonString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out.append('"');
    const char *p = utf8.constData();
    const char *end = p + utf8.size();
    const char *run = p;
    for (; p != end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        default: {
            const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(esc, 6);
        }
        }
    }
    out.append(run, end - run);
    out.append('"');
}

} // namespace

Status Preferences::flush()
{
    QByteArray out;
    out.append('{');
    bool first = true;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        if (!first)
            out.append(',');
        first = false;
        appendJsonString(out, it.key());
        out.append(':');
        appendJsonString(out, it.value());
    }
    out.append('}');
    const QString path = filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return Status::failure(f.errorString());
    // The store holds the user's keys, user ids included: owner-only.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (f.write(out) != out.size() || !f.commit())
        return Status::failure(f.errorString());
    return okStatus();
}

Status Preferences::setString(const QString &key, const QString &value)
{
    m_values.insert(key, value);
    return flush();
}

Status Preferences::remove(const QString &key)
{
    if (!m_values.remove(key))
        return okStatus();
    return flush();
}

std::optional<QString> Preferences::readLocale()
{
    return getInstance().getString(kLocale);
}
Status Preferences::writeLocale(const QString &name)
{
    return getInstance().setString(kLocale, name);
}

ConnectMode Preferences::readConnectMode()
{
    return connectModeFromName(getInstance().getString(kConnectMode).value_or(QString()));
}
Status Preferences::writeConnectMode(ConnectMode mode)
{
    return getInstance().setString(kConnectMode, connectModeName(mode));
}

VlessSortType Preferences::readVlessSortType()
{
    return vlessSortTypeFromName(getInstance().getString(kSortType).value_or(QString()));
}
Status Preferences::writeVlessSortType(VlessSortType type)
{
    return getInstance().setString(kSortType, vlessSortTypeName(type));
}

bool Preferences::readIsReceiveBetaVersion()
{
    return getInstance().getString(kBeta) == QStringLiteral("true");
}
Status Preferences::writeIsReceiveBetaVersion(bool value)
{
    return getInstance().setString(kBeta, value ? QStringLiteral("true") : QStringLiteral("false"));
}

Result<QStringList> Preferences::readSnis()
{
    const auto raw = getInstance().getString(kSnis);
    if (!raw)
        return Result<QStringList>::success({});
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw->toUtf8(), &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isArray())
        return Result<QStringList>::failure(QStringLiteral("stored snis is not a JSON array"));
    QStringList out;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isString())
            return Result<QStringList>::failure(QStringLiteral("stored snis holds a value that is not a string"));
        out << v.toString();
    }
    return Result<QStringList>::success(out);
}

Status Preferences::writeSnis(const QStringList &snis)
{
    return getInstance().setString(
        kSnis, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(snis)).toJson(QJsonDocument::Compact)));
}

Status Preferences::writeLastTag(const QString &tag)
{
    return getInstance().setString(kLastTag, tag);
}

} // namespace tovra
