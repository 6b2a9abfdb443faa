// The typed settings of the preference store: each setting's key and stored form.

#include "preferences.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tovra {

namespace {

const QString kLocale = QStringLiteral("tovra-locale");
const QString kConnectMode = QStringLiteral("Connecting-mode");
const QString kSortType = QStringLiteral("Vless-sorting-type");
const QString kBeta = QStringLiteral("isReceiveBetaVersion");
const QString kSnis = QStringLiteral("snis");
const QString kLastTag = QStringLiteral("lastTag");

} // namespace

std::optional<QString> Preferences::readLocale() const
{
    return getString(kLocale);
}
Status Preferences::writeLocale(const QString &name)
{
    return setString(kLocale, name);
}

ConnectMode Preferences::readConnectMode() const
{
    return connectModeFromName(getString(kConnectMode).value_or(QString()));
}
Status Preferences::writeConnectMode(ConnectMode mode)
{
    return setString(kConnectMode, connectModeName(mode));
}

VlessSortType Preferences::readVlessSortType() const
{
    return vlessSortTypeFromName(getString(kSortType).value_or(QString()));
}
Status Preferences::writeVlessSortType(VlessSortType type)
{
    return setString(kSortType, vlessSortTypeName(type));
}

bool Preferences::readIsReceiveBetaVersion() const
{
    return getString(kBeta) == QStringLiteral("true");
}
Status Preferences::writeIsReceiveBetaVersion(bool value)
{
    return setString(kBeta, value ? QStringLiteral("true") : QStringLiteral("false"));
}

Result<QStringList> Preferences::readSnis() const
{
    const auto raw = getUtf8(kSnis);
    if (!raw)
        return Result<QStringList>::success({});
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(*raw, &perr);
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
    return setString(kSnis, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(snis)).toJson(QJsonDocument::Compact)));
}

Status Preferences::writeLastTag(const QString &tag)
{
    return setString(kLastTag, tag);
}

} // namespace tovra
