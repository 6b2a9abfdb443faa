#pragma once

// Shared pieces of the back-end tests: a fake service per test, the debug
// output captured, the log file read back.

#include "core/settings.h"
#include "fake_service.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

#include <memory>

namespace tovra::test {

// Collects the client's debug lines (category "tovra") while it lives.
class DebugCapture {
public:
    DebugCapture()
    {
        lines().clear();
        s_previous = qInstallMessageHandler(&DebugCapture::handler);
    }
    ~DebugCapture() { qInstallMessageHandler(s_previous); }

    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    static QStringList startingWith(const QString &prefix)
    {
        QStringList out;
        for (const QString &l : lines())
            if (l.startsWith(prefix))
                out << l;
        return out;
    }
    static void clear() { lines().clear(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && QByteArray(context.category) == "tovra")
            lines() << message;
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
};

// A started fake service whose settings are the process's settings.
inline std::unique_ptr<fake::FakeService> startService()
{
    auto service = std::make_unique<fake::FakeService>();
    if (!service->start()) {
        qWarning("fake service: %s", qPrintable(service->errorString()));
        return nullptr;
    }
    Settings::set(service->settings());
    return service;
}

inline QString logFileText()
{
    QFile f(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/tovravpn.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

} // namespace tovra::test
