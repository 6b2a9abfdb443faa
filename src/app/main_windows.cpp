// The platform entry of the desktop client.

#include "app/main.h"
#include "app/my_app.h"

#include <QApplication>

#ifdef Q_OS_WIN
#include <QSessionManager>
#endif

int main(int argc, char **argv)
{
    // Not an Android TV: selects nothing on the desktop.
    return tovra::runApplication(argc, argv, false, [](QApplication &app, tovra::MyApp &window) {
#ifdef Q_OS_WIN
        // The end of the user's session takes the "Quit" path: the system
        // proxy is cleared at once, the children end with the process.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                         [&window](QSessionManager &) { window.onExitRequested(); });
#else
        Q_UNUSED(app);
        Q_UNUSED(window);
#endif
    });
}
