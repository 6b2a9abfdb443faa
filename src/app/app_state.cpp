#include "app_state.h"

#include "core/debug.h"
#include "core/dll.h"
#include "core/preferences.h"

#include <QCoreApplication>

namespace tovra {

AppState::AppState(QObject *parent) : QObject(parent)
{
    // The catalogue (a member) exists now and the SNI list is empty.
    // BACK-END SEAM: create the back-end client `api` here, before the SNI
    // refresh below uses it.
    fixOldError();
    getAllowedSnis(); // started, not awaited
    initLocale();
    emit changed();
}

AppState &AppState::instance()
{
    static QPointer<AppState> s_instance;
    if (!s_instance)
        s_instance = new AppState(QCoreApplication::instance());
    return *s_instance;
}

void AppState::changeLocale(const LocaleTable &table)
{
    m_localeCustom.changeLocale(table);
    const Status saved = Preferences::writeLocale(LocaleCustom::localeName(table));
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
    const std::optional<QString> saved = Preferences::readLocale();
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
    const Result<QStringList> saved = Preferences::readSnis();
    if (!saved) {
        // A stored list that is not a JSON array of strings: nothing to use.
        TDEBUG() << "Saved SNIs unreadable: " << saved.error();
        m_snis.clear();
        co_return;
    }
    m_snis = saved.value();
    // BACK-END SEAM: await `api` getAllowedSni here and apply its answer
    // (status 200: keep the string members of "snis", save them when any,
    // else fall back to the saved list; notify; a broken answer writes
    // "Error parse SNIs: " to the log). Until the back-end client joins,
    // the saved list stays in use.
    co_return;
}

void AppState::fixOldError()
{
    if (!Dll::deleteAutorun())
        return;
    Dll::cleanProxy();
}

} // namespace tovra
