#pragma once

// Scenes of the screenshot tool: each builds one screen or dialog of the
// client with demo state in a window of the real size. Each screen group
// registers its scenes in a file scenes_<group>.cpp of its own:
//
//   TOVRA_SCENE("main-update") { ctx.releases(...); }

#include "app/my_app.h"
#include "state/state_objects.h"
#include "backend/app_version.h"
#include "keys/vpn_key.h"

#include <QString>

#include <functional>
#include <map>

namespace tovra::screenshots {

struct SceneContext {
    StateObjects &states;
    MyApp &window;
    QString language; // "en" or "ru"

    // The root screen's main page: the widget to open pages and dialogs over.
    QWidget *screen() const;
    // Lets the event loop run for `ms` milliseconds (dialogs settle, timers tick).
    void wait(int ms) const;
    // A release record offering `version` with one download URL.
    static AppVersion release(const QString &version, bool stable, bool beta);
    // A demo key of `entries` servers in different countries.
    static VpnKeyPtr demoKey(const QString &title, int entries, const QString &subscriptionLink = QString());
};

using SceneFunction = std::function<void(SceneContext &)>;

// Every registered scene by name.
const std::map<QString, SceneFunction> &allScenes();

struct SceneRegistrar {
    SceneRegistrar(const char *name, SceneFunction build);
};

} // namespace tovra::screenshots

#define TOVRA_SCENE_CAT2(a, b) a##b
#define TOVRA_SCENE_CAT(a, b) TOVRA_SCENE_CAT2(a, b)
#define TOVRA_SCENE(name)                                                                                        \
    static void TOVRA_SCENE_CAT(scene_, __LINE__)(tovra::screenshots::SceneContext & ctx);                      \
    static const tovra::screenshots::SceneRegistrar TOVRA_SCENE_CAT(registrar_, __LINE__)(                      \
        name, &TOVRA_SCENE_CAT(scene_, __LINE__));                                                               \
    static void TOVRA_SCENE_CAT(scene_, __LINE__)([[maybe_unused]] tovra::screenshots::SceneContext & ctx)
