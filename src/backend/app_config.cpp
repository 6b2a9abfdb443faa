#include "app_config.h"

#include "core/settings.h"

#include <optional>

namespace tovra {

namespace {
std::optional<bool> g_isAndroidTV;
}

Status AppConfig::init(bool isAndroidTV)
{
    if (g_isAndroidTV)
        return Status::failure(QStringLiteral("AppConfig.isAndroidTV has already been initialized"));
    g_isAndroidTV = isAndroidTV;
    return okStatus();
}

Result<bool> AppConfig::isAndroidTV()
{
    if (!g_isAndroidTV)
        return Result<bool>::failure(QStringLiteral("AppConfig.isAndroidTV has not been initialized"));
    return Result<bool>::success(*g_isAndroidTV);
}

QString AppConfig::adminApiBaseUrl()
{
    return Settings::current().adminApiBaseUrl;
}

void AppConfig::resetForTesting()
{
    g_isAndroidTV.reset();
}

} // namespace tovra
