#pragma once

#include "state/tab_controller.h"
#include "backend/api.h"
#include "i18n/locale_custom.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovra {

class AllowedSnis;
class Preferences;

// Application-wide state: the interface language (the text catalogue), the
// main page's tab controller, the back-end client and the allowed SNI list.
// Screens read it on every rebuild and listen to changed().
class AppState : public QObject {
    Q_OBJECT
public:
    // Creates the catalogue, starts the start-up repairs, the SNI refresh and
    // the restore of the saved language, then notifies.
    // The language is read from and kept in `preferences` (with the SNI
    // list), which outlives this object. `settings`: the back-end's mirrors
    // and access codes, the support account the catalogue names.
    AppState(Preferences &preferences, const Settings &settings, QObject *parent = nullptr);
    // `apiLimits`: time limits of the back-end client (tests shorten them).
    // `requests`: the run's registry of requests, handed to the back-end
    // client (null: none).
    AppState(Preferences &preferences, const Settings &settings, Api::Limits apiLimits, QObject *parent = nullptr,
             NetworkRequests *requests = nullptr);
    ~AppState() override;

    // The back-end client (key API), one for the whole run.
    Api &api() { return *m_api; }

    // The main page's tab controller; none until the main page has been built.
    TabController *tabController() const { return m_tabController.data(); }
    void setTabController(TabController *controller) { m_tabController = controller; }

    LocaleCustom &localeCustom() { return m_localeCustom; }
    const LocaleCustom &localeCustom() const { return m_localeCustom; }
    // The catalogue text of `key` in the current language.
    QString text(const QString &key) const { return m_localeCustom.text(key); }

    // Allowed SNI host names; start empty.
    const QStringList &snis() const;

    // Switches the language, stores its display name, notifies.
    void changeLocale(const LocaleTable &table);
    // Moves the tab controller to `index` (the view animates), notifies.
    // Ignored, with a debug line, while the main page has not made its
    // controller yet.
    void changeTab(int index);
    // Restores the saved language: the first table whose display name equals
    // the saved name becomes current. Notifies when a name was saved.
    void initLocale();
    // Refreshes the SNI list from the saved one and the back-end; notifies
    // when the back-end's answer was read.
    QCoro::Task<> getAllowedSnis();
    // Repairs after an earlier version or an unclean end: removes an autorun
    // registration, then clears a system proxy left behind. A failure ends it
    // silently.
    void fixOldError();

signals:
    void changed();

private:
    Preferences &m_preferences;
    LocaleCustom m_localeCustom;
    QPointer<TabController> m_tabController;
    std::unique_ptr<Api> m_api;
    AllowedSnis *m_snis;
};

} // namespace tovra
