// The scenes' registry and the helpers they share (the screenshot tool and
// the tests that walk every screen both build the scenes through them).

#include "scene.h"

#include "app/root_screen.h"

#include <QEventLoop>
#include <QTimer>

namespace tovra::screenshots {

namespace {
std::map<QString, SceneFunction> &scenes()
{
    static std::map<QString, SceneFunction> s;
    return s;
}
} // namespace

const std::map<QString, SceneFunction> &allScenes()
{
    return scenes();
}

SceneRegistrar::SceneRegistrar(const char *name, SceneFunction build)
{
    scenes()[QString::fromUtf8(name)] = std::move(build);
}

QWidget *SceneContext::screen() const
{
    return window.rootScreen() ? static_cast<QWidget *>(window.rootScreen()) : &window;
}

void SceneContext::wait(int ms) const
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

AppVersion SceneContext::release(const QString &version, bool stable, bool beta)
{
    AppVersion v;
    v.version = version;
    v.os = QStringLiteral("windows");
    v.downloadUrls = {QStringLiteral("https://update.example/WINDOWS_TovraVPN_") + version + QStringLiteral(".exe")};
    v.isStable = stable;
    v.isBeta = beta;
    v.hasBeta = beta;
    return v;
}

VpnKeyPtr SceneContext::demoKey(const QString &title, int entries, const QString &subscriptionLink)
{
    static const char *const places[][3] = {
        {"Amsterdam", "Netherlands", "nl"}, {"Frankfurt", "Germany", "de"}, {"Helsinki", "Finland", "fi"},
        {"Oslo", "Norway", "no"},           {"Warsaw", "Poland", "pl"},     {"Stockholm", "Sweden", "se"},
        {"Paris", "France", "fr"},          {"Madrid", "Spain", "es"},      {"Vienna", "Austria", "at"},
        {"Prague", "Czechia", "cz"},        {"Tokyo", "Japan", "jp"},       {"New York", "United States", "us"},
    };
    auto key = std::make_shared<VpnKeyNew>();
    key->id = QStringLiteral("demo-") + title;
    key->title = title;
    if (!subscriptionLink.isEmpty())
        key->subscriptionLink = subscriptionLink;
    for (int i = 0; i < entries; ++i) {
        const auto &place = places[i % 12];
        const QString link = QStringLiteral("vless://00000000-0000-4000-8000-%1@203.0.113.%2:443?security=reality&sni="
                                            "www.example.com&fp=chrome&pbk=demo&type=tcp#%3 %4")
                                 .arg(i + 1, 12, 10, QLatin1Char('0'))
                                 .arg(10 + i)
                                 .arg(QString::fromLatin1(place[2]).toUpper(), QString::fromLatin1(place[0]));
        if (VlessStaticPtr entry = VlessStaticNew::fromStaticLink(link))
            key->vlessStatics.push_back(entry);
    }
    return key;
}

} // namespace tovra::screenshots
