#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace tovra::test {

namespace {
std::unique_ptr<QTemporaryDir> &home()
{
    static std::unique_ptr<QTemporaryDir> h;
    return h;
}
std::unique_ptr<QTemporaryDir> &install()
{
    static std::unique_ptr<QTemporaryDir> d;
    return d;
}
} // namespace

void isolateHome()
{
    home() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tovra-home-XXXXXX"));
    const QByteArray h = QFile::encodeName(home()->path());
    setenv("HOME", h.constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
    QDir(home()->path()).mkpath(QStringLiteral("Documents"));
    QDir(home()->path()).mkpath(QStringLiteral(".config"));
}

QString homeDir()
{
    return home() ? home()->path() : QString();
}

QString runDir()
{
    return QStringLiteral(TOVRA_RUN_DIR);
}

QString enterFreshInstallationDir()
{
    install() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tovra-install-XXXXXX"));
    const QString dir = install()->path();
    QDir(dir).mkpath(QStringLiteral("lib_win"));
    const QDir src(runDir() + QStringLiteral("/lib_win"));
    for (const QString &name : {QStringLiteral("tovravpn.dll"), QStringLiteral("xray.exe"), QStringLiteral("sing-box.exe")}) {
        if (src.exists(name))
            QFile::link(src.absoluteFilePath(name), dir + QStringLiteral("/lib_win/") + name);
    }
    QDir::setCurrent(dir);
    return dir;
}

QString logFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/tovravpn.log");
}

QString logFileText()
{
    QFile f(logFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

QByteArray hostLibState()
{
    QFile f(QStringLiteral("lib_win/tovravpn-state.json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void scriptHostLibAnswers(const QByteArray &answersJson)
{
    QJsonObject state = QJsonDocument::fromJson(hostLibState()).object();
    state.insert(QStringLiteral("answers"), QJsonDocument::fromJson(answersJson).object());
    QSaveFile f(QStringLiteral("lib_win/tovravpn-state.json"));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(state).toJson());
        f.commit();
    }
}

QList<qint64> liveChildrenOf(qint64 parent)
{
    QList<qint64> out;
    const QByteArray parentText = QByteArray::number(parent);
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(name));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        // After the name: the state, then the parent's pid.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() >= 2 && fields[0] != "Z" && fields[1] == parentText)
            out << pid;
    }
    return out;
}

} // namespace tovra::test
