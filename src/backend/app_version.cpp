#include "app_version.h"

#include "core/debug.h"

#include <QJsonArray>

namespace tovra {

namespace {

QString missingOrWrong(const QJsonObject &json, const char *key, const char *type)
{
    return json.contains(QLatin1String(key)) ? QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(type))
                                             : QStringLiteral("\"%1\" is missing").arg(QLatin1String(key));
}

} // namespace

Result<AppVersion> AppVersion::fromJson(const QJsonObject &json)
{
    AppVersion v;
    for (const char *key : {"version", "os"}) {
        const QJsonValue m = json.value(QLatin1String(key));
        if (!m.isString())
            return Result<AppVersion>::failure(missingOrWrong(json, key, "a text"));
    }
    v.version = json.value(QLatin1String("version")).toString();
    v.os = json.value(QLatin1String("os")).toString();

    const QJsonValue urls = json.value(QLatin1String("download_urls"));
    if (!urls.isArray())
        return Result<AppVersion>::failure(missingOrWrong(json, "download_urls", "a list"));
    for (const QJsonValue &u : urls.toArray()) {
        if (!u.isString())
            return Result<AppVersion>::failure(QStringLiteral("an element of \"download_urls\" is not a text"));
        v.downloadUrls << u.toString();
    }

    const std::pair<const char *, bool *> flags[] = {{"is_stable", &v.isStable},       {"has_beta", &v.hasBeta},
                                                     {"is_beta", &v.isBeta},           {"is_forbidden", &v.isForbidden},
                                                     {"is_undesired", &v.isUndesired}, {"is_deprecated", &v.isDeprecated}};
    for (const auto &[key, field] : flags) {
        const QJsonValue m = json.value(QLatin1String(key));
        if (!m.isBool())
            return Result<AppVersion>::failure(missingOrWrong(json, key, "a boolean"));
        *field = m.toBool();
    }

    const QJsonValue message = json.value(QLatin1String("user_message"));
    if (message.isString())
        v.userMessage = message.toString();
    else if (!message.isNull())
        return Result<AppVersion>::failure(missingOrWrong(json, "user_message", "a text or null"));
    return Result<AppVersion>::success(std::move(v));
}

std::optional<AppVersion> AppVersion::fromMember(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (!value.isObject()) {
        TDEBUG() << "ERROR: AppVersion.fromJson: the release is not a JSON object";
        return std::nullopt;
    }
    Result<AppVersion> v = fromJson(value.toObject());
    if (!v) {
        TDEBUG() << "ERROR: AppVersion.fromJson: " << v.error();
        return std::nullopt;
    }
    return std::move(v.value());
}

Result<VersionAnswer> VersionAnswer::fromBody(const QJsonValue &data)
{
    if (!data.isObject())
        return Result<VersionAnswer>::failure(QStringLiteral("the answer is not a JSON object"));
    const QJsonObject o = data.toObject();
    for (const char *key : {"current_version", "new_version", "old_version"}) {
        const QJsonValue m = o.value(QLatin1String(key));
        if (!m.isObject() && !m.isNull() && !m.isUndefined())
            return Result<VersionAnswer>::failure(QStringLiteral("\"%1\" is neither an object nor null").arg(QLatin1String(key)));
    }
    VersionAnswer answer;
    answer.current = AppVersion::fromMember(o.value(QLatin1String("current_version")));
    answer.next = AppVersion::fromMember(o.value(QLatin1String("new_version")));
    answer.old = AppVersion::fromMember(o.value(QLatin1String("old_version")));
    return Result<VersionAnswer>::success(std::move(answer));
}

} // namespace tovra
