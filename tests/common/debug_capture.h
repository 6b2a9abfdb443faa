#pragma once

#include <QString>
#include <QStringList>

namespace tovra::test {

// Collects the debug output while it lives (one at a time). By default only
// the client's own lines (category "tovra"), which still reach the console.
class DebugCapture {
public:
    enum class Categories { Client, All };
    enum class Echo { On, Off }; // Off: collected only, never printed

    explicit DebugCapture(Categories categories = Categories::Client, Echo echo = Echo::On);
    explicit DebugCapture(Echo echo) : DebugCapture(Categories::Client, echo) {}
    ~DebugCapture();
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    static QStringList lines();
    static QStringList startingWith(const QString &prefix);
    // True when no collected line contains `text` (a secret, say).
    static bool noneContains(const QString &text);
    static void clear();
};

} // namespace tovra::test
