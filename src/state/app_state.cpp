#include "app_state.h"

#include "backend/allowed_snis.h"
#include "core/debug.h"
#include "core/dll.h"
#include "core/preferences.h"

namespace tovra {

AppState::AppState(Preferences &preferences, const Settings &settings, QObject *parent)
    : AppState(preferences, settings, Api::Limits(), parent)
{
}

AppState::AppState(Preferences &preferences, const Settings &settings, Api::Limits apiLimits, QObject *parent,
                   NetworkRequests *requests)
    : QObject(parent), m_preferences(preferences), m_localeCustom(settings.supportAccount),
      m_snis(new AllowedSnis(preferences, this))
{
    // The catalogue (a member) exists now and the SNI list is empty.
    m_api = std::make_unique<Api>(settings, apiLimits, requests);
    connect(m_snis, &AllowedSnis::changed, this, &AppState::changed);
    fixOldError();
    getAllowedSnis(); // started, not awaited
    initLocale();
    emit changed();
}

AppState::~AppState() = default;

const QStringList &AppState::snis() const
{
    return m_snis->snis();
}

void AppState::changeLocale(const LocaleTable &table)
{
    m_localeCustom.changeLocale(table);
    const Status saved = m_preferences.writeLocale(LocaleCustom::localeName(table));
    if (!saved)
        TDEBUG() << "Locale not saved: " << saved.error();
    emit changed();
}

void AppState::changeTab(int index)
{
    if (!m_tabController) {
        TDEBUG() << "changeTab before the main page made its tab controller";
        return;
    }
    m_tabController->animateTo(index);
    emit changed();
}

void AppState::initLocale()
{
    const std::optional<QString> saved = m_preferences.readLocale();
    if (!saved)
        return;
    for (const LocaleTable *table : LocaleCustom::locales()) {
        if (LocaleCustom::localeName(*table) == *saved) {
            m_localeCustom.changeLocale(*table);
            break;
        }
    }
    emit changed();
}

QCoro::Task<> AppState::getAllowedSnis()
{
    // The client and the list are this object's own: both outlive the call
    // as long as it does, and the list checks itself after its wait.
    return m_snis->getAllowedSnis(m_api.get());
}

void AppState::fixOldError()
{
    if (!Dll::deleteAutorun())
        return;
    Dll::cleanProxy();
}

} // namespace tovra
