#pragma once

#include "core/preferences.h"

#include <memory>

namespace tovra::test {

// A test's preference store, standing in for the one a process makes: made
// from the file (in the test's home folder) at its first use, with the read
// started by preload() when there is one. reopen() forgets it, so that the
// next use makes a new store from the same file, as the next start of the
// client would; nothing may still hold the old one then.
class TestStore {
public:
    Preferences &get()
    {
        if (!m_store)
            m_store = std::make_unique<Preferences>(std::move(m_preload));
        return *m_store;
    }
    Preferences &operator*() { return get(); }
    Preferences *operator->() { return &get(); }

    void reopen()
    {
        m_store.reset();
        m_preload = PreferencePreload();
    }
    // The next store made takes a read of the file started now.
    void preload() { m_preload = Preferences::preload(); }
    // Drops that read (waiting for its thread).
    void dropPreload() { m_preload = PreferencePreload(); }
    // The store becomes one read from `text`; the error of a damaged text.
    QString loadText(const QByteArray &text)
    {
        QString error;
        m_store = Preferences::fromText(text, &error);
        return error;
    }

private:
    PreferencePreload m_preload;
    std::unique_ptr<Preferences> m_store;
};

} // namespace tovra::test
