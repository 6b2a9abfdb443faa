/*
 * Takes over Qt's process-wide message handler and keeps the tovra category's lines in one static
 * list, so a test can check that a secret was not logged; the destructor puts the earlier handler
 * back, so captures must end in reverse order of their start.
 */
#pragma once

#include <QLoggingCategory>
#include <QStringList>

namespace tovra::test {

// Collects the client's debug lines while it lives.
class DebugCapture {
public:
    DebugCapture()
    {
        // The list is shared by all captures and outlives them, so each one starts it empty.
        lines().clear();
        m_previous = qInstallMessageHandler(&DebugCapture::handler);
    }
    ~DebugCapture() { qInstallMessageHandler(m_previous); }

    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    // True when no captured line contains `secret`.
    static bool noneContains(const QString &secret)
    {
        for (const QString &l : lines())
            if (l.contains(secret))
                return false;
        return true;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        // Lines of other categories are dropped, not passed on to the earlier handler.
        if (context.category && QLatin1String(context.category) == QLatin1String("tovra"))
            lines() << message;
    }
    QtMessageHandler m_previous = nullptr;
};

} // namespace tovra::test
