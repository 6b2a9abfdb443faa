#pragma once
// The longest time the GUI thread's event loop went without a turn while a
// piece of work ran: a precise 1-ms timer notes the interval between its
// ticks; any tick that comes late came late because the loop was busy. The
// recorder lives on the thread whose loop it watches.
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace tovra::bench {

class EventLoopGaps {
public:
    EventLoopGaps()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        m_longestNs = 0;
        m_ticks = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }

    // Ends the recording; the time since the last turn counts as a gap too
    // (work that never returned to the loop before stop()).
    void stop()
    {
        tick();
        m_timer.stop();
    }

    double longestGapMs() const { return m_longestNs / 1e6; }
    qint64 turns() const { return m_ticks; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longestNs = std::max(m_longestNs, now - m_last);
        m_last = now;
        ++m_ticks;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longestNs = 0;
    qint64 m_ticks = 0;
};

} // namespace tovra::bench
