#pragma once

#include "core/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// While it lives, a file stands where the store's folder was (the folder
// and what it held are gone): nothing can be written there. ok() tells
// whether the file could be made; it is removed again when the object goes.
class StoreFolderBlocked {
public:
    StoreFolderBlocked() : m_dir(QFileInfo(Preferences::filePath()).absolutePath())
    {
        QDir(m_dir).removeRecursively();
        QDir().mkpath(QFileInfo(m_dir).absolutePath());
        QFile blocker(m_dir);
        m_ok = blocker.open(QIODevice::WriteOnly);
    }
    ~StoreFolderBlocked() { QFile::remove(m_dir); }
    StoreFolderBlocked(const StoreFolderBlocked &) = delete;
    StoreFolderBlocked &operator=(const StoreFolderBlocked &) = delete;

    bool ok() const { return m_ok; }

private:
    QString m_dir;
    bool m_ok = false;
};

} // namespace tovra::test
