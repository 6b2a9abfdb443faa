// Renders every registered scene of the client, offscreen, at 393 x 752 and
// scale 1, in both languages: OUTDIR/en/NAME.png and OUTDIR/ru/NAME.png.
// Usage: tovra-screenshots OUTDIR [NAME...]
// Runs in the installation directory (assets/, lib_win/) with a home folder
// of its own, so the user's preferences are never touched.

#include "scene.h"

#include "state/app_state.h"
#include "app/root_screen.h"
#include "engine/connection_provider.h"
#include "i18n/locale_custom.h"
#include "test_peer.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <map>

namespace tovra::screenshots {

namespace {

bool render(const QString &name, const SceneFunction &build, const QString &language, const QDir &out)
{
    QObject owner;
    StateObjects states({}, &owner);
    MyApp::Options options;
    options.trayAvailable = [] { return false; };
    options.exitProcess = [](int) {};
    MyApp window(states, options);
    window.setUpWindow();
    window.resize(MyApp::kInitialWidth, MyApp::kInitialHeight);
    window.show();
    window.run();
    TestPeer::stopRefresh(states.connection());
    AppState &appState = states.appState();
    appState.changeLocale(language == QLatin1String("ru") ? LocaleCustom::russian() : LocaleCustom::english());
    SceneContext ctx{states, window, language};
    ctx.wait(50);
    build(ctx);
    ctx.wait(400);
    const QImage image = window.grab().toImage();
    const QString path = out.filePath(language + QLatin1Char('/') + name + QStringLiteral(".png"));
    if (!image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

} // namespace tovra::screenshots

int main(int argc, char **argv)
{
    using namespace tovra::screenshots;
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: tovra-screenshots OUTDIR [NAME...]\n");
        return 2;
    }
    const QDir out(args.first());
    QStringList only = args.mid(1);
    bool ok = true;
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        QDir().mkpath(out.filePath(language));
        for (const auto &[name, build] : allScenes()) {
            if (!only.isEmpty() && !only.contains(name))
                continue;
            ok = render(name, build, language, out) && ok;
        }
    }
    return ok ? 0 : 1;
}
