#include "app_config.h"

namespace tovra {

Status AppConfig::init(bool isAndroidTV)
{
    if (m_isAndroidTV)
        return Status::failure(QStringLiteral("AppConfig.isAndroidTV has already been initialized"));
    m_isAndroidTV = isAndroidTV;
    return okStatus();
}

Result<bool> AppConfig::isAndroidTV() const
{
    if (!m_isAndroidTV)
        return Result<bool>::failure(QStringLiteral("AppConfig.isAndroidTV has not been initialized"));
    return Result<bool>::success(*m_isAndroidTV);
}

} // namespace tovra
