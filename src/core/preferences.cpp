#include "preferences.h"

#include "debug.h"
#include "kept_copies.h"
#include "log.h"
#include "preference_file.h"
#include "preference_text.h"

#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace tovra {

namespace {

Status readOnlyFailure()
{
    return Status::failure(QStringLiteral("the preference file could not be read at start; it is left as it is"));
}

} // namespace

QString Preferences::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/shared_preferences.json");
}

void Preferences::noteHeld(const QString &key)
{
    if (m_writesHeld && !key.isEmpty())
        m_heldKeys.insert(key);
}

struct PreferencePreload::Read {
    // Its destructor waits for the thread (std::async).
    std::future<PreferenceFileRead> pending;
};

PreferencePreload::PreferencePreload() = default;
PreferencePreload::PreferencePreload(PreferencePreload &&other) noexcept = default;
PreferencePreload &PreferencePreload::operator=(PreferencePreload &&other) noexcept = default;
PreferencePreload::~PreferencePreload() = default;

PreferencePreload Preferences::preload()
{
    // The toolkit takes the first thread that makes an object for its main
    // thread. The read makes one (its file) and may be first when this runs
    // before the application object: this thread claims the role before.
    (void)QThread::currentThread();
    PreferencePreload preload;
    std::future<PreferenceFileRead> pending = startPreferencePreload(filePath());
    if (pending.valid())
        preload.m_read.reset(new PreferencePreload::Read{std::move(pending)});
    return preload;
}

Preferences::Preferences() = default;

Preferences::Preferences(PreferencePreload preload) : m_preload(std::move(preload)) {}

namespace {

KeptCopies damagedFiles()
{
    return damagedPreferenceCopies(Preferences::filePath());
}

} // namespace

Preferences::LoadResult Preferences::load(QString *error, bool mayUsePreload) const
{
    m_values.clear();
    m_foreign.clear();
    std::optional<PreferenceFileRead> preloaded;
    if (mayUsePreload && m_preload.m_read)
        preloaded = takePreferencePreload(m_preload.m_read->pending, filePath());
    m_preload.m_read.reset(); // read once: a later load reads the file itself
    PreferenceFileRead read = preloaded ? std::move(*preloaded) : readPreferenceStore(filePath(), false);
    if (!read.exists)
        return LoadResult::loaded;
    // A file that cannot be opened or read is not broken: its text may be
    // perfectly good, so it is never moved or written over.
    if (!read.failure.isEmpty()) {
        *error = read.failure;
        return LoadResult::unreadable;
    }
    if (!read.entries)
        read.entries = parsePreferenceText(read.text, true);
    const Result<std::vector<PreferenceEntry>> &entries = *read.entries;
    if (!entries) {
        *error = entries.error();
        return LoadResult::damaged;
    }
    // The file's text goes with `read`: the store keeps only the values.
    bool duplicatesDiffer = false;
    for (const PreferenceEntry &entry : entries.value()) {
        const auto earlier = m_values.constFind(entry.key);
        const auto earlierForeign = m_foreign.constFind(entry.key);
        if (earlier != m_values.constEnd())
            duplicatesDiffer |= !entry.utf8 || *earlier != *entry.utf8;
        else if (earlierForeign != m_foreign.constEnd())
            duplicatesDiffer |= entry.utf8 || *earlierForeign != entry.json;
        m_values.remove(entry.key);
        m_foreign.remove(entry.key);
        if (entry.utf8)
            m_values.insert(entry.key, *entry.utf8);
        else
            m_foreign.insert(entry.key, entry.json); // read as absent, kept for the file
    }
    if (duplicatesDiffer) {
        // The next write keeps the last value of each key only.
        const Result<QString> kept = damagedFiles().writeAside(read.text);
        Log::log(kept ? QStringLiteral("Preference store holds a key twice with different values; the last is used, "
                                       "the file was kept in ") +
                            kept.value()
                      : QStringLiteral("Preference store holds a key twice with different values; the last is used, "
                                       "the file could not be kept (") +
                            kept.error() + QLatin1Char(')'));
    }
    return LoadResult::loaded;
}

Preferences::LoadResult Preferences::loadText(const QByteArray &text, QString *error)
{
    m_values.clear();
    m_foreign.clear();
    QByteArray own = text;
    const Result<std::vector<PreferenceEntry>> entries = parsePreferenceText(own);
    if (!entries) {
        *error = entries.error();
        return LoadResult::damaged;
    }
    for (const PreferenceEntry &entry : entries.value()) {
        m_values.remove(entry.key);
        m_foreign.remove(entry.key);
        if (entry.utf8)
            m_values.insert(entry.key, *entry.utf8);
        else
            m_foreign.insert(entry.key, entry.json);
    }
    return LoadResult::loaded;
}

void Preferences::open() const
{
    if (m_opened)
        return;
    m_opened = true;
    m_readOnly = false;
    QString error;
    switch (load(&error, true)) {
    case LoadResult::loaded:
        break;
    case LoadResult::unreadable:
        m_readOnly = true;
        Log::log(QStringLiteral("Preference store cannot be read (") + error +
                 QStringLiteral("); running on defaults, the file is left as it is"));
        break;
    case LoadResult::damaged: {
        TDEBUG() << "Preference store damaged (" << error << "), starting empty";
        if (!deleteFile()) {
            // Not moved aside: keep it rather than write over it.
            m_values.clear();
            m_foreign.clear();
            m_readOnly = true;
            Log::log(QStringLiteral("Preference store damaged (") + error +
                     QStringLiteral(") and could not be moved aside; running on defaults"));
            break;
        }
        Log::log(QStringLiteral("Preference store damaged (") + error + QStringLiteral("); kept aside, starting empty"));
        QString again;
        if (load(&again) != LoadResult::loaded) {
            TDEBUG() << "Preference store still unreadable: " << again;
            m_values.clear();
            m_foreign.clear();
            m_readOnly = true;
        }
        break;
    }
    }
}

QStringList Preferences::damagedCopies()
{
    return damagedFiles().list();
}

bool Preferences::deleteFile()
{
    const QString path = filePath();
    if (!QFile::exists(path))
        return true;
    return damagedFiles().moveAside(path).ok();
}

std::unique_ptr<Preferences> Preferences::fromText(const QByteArray &text, QString *error)
{
    auto store = std::make_unique<Preferences>();
    store->m_opened = true;
    QString why;
    if (store->loadText(text, &why) != LoadResult::loaded && error)
        *error = why;
    return store;
}

bool Preferences::isReadOnly() const
{
    open();
    return m_readOnly;
}

// ---- writes on a worker thread ----

struct Preferences::BackgroundWrite {
    QString key;
    QFuture<Status> done;
    // The value made on the worker (none when making it failed); read once
    // `done` has finished.
    std::shared_ptr<std::optional<QByteArray>> made;
};

void Preferences::settle(bool wait) const
{
    if (!m_background || (!wait && !m_background->done.isFinished()))
        return;
    m_background->done.waitForFinished();
    if (std::optional<QByteArray> &made = *m_background->made)
        m_values.insert(m_background->key, std::move(*made));
    m_background.reset();
}

void Preferences::settleFor(const QString &key) const
{
    settle(m_background && m_background->key == key);
}

Preferences::~Preferences()
{
    settle(true);
}

void Preferences::waitForWrites()
{
    settle(true);
}

void Preferences::dropForWrite(const QString &key)
{
    // Gone from memory now; the file loses it with the write that follows,
    // in the same replacement as that write's value.
    if (!key.isEmpty()) {
        m_values.remove(key);
        m_foreign.remove(key);
    }
}

QFuture<Status> Preferences::setUtf8InBackground(const QString &key, std::function<QByteArray()> produce,
                                                 const QString &removing)
{
    open();
    settle(true); // one at a time, in order
    dropForWrite(removing);
    m_foreign.remove(key);
    // The other values as they are now: nothing changes them before this
    // write has ended (every change waits for it).
    auto made = std::make_shared<std::optional<QByteArray>>();
    auto promise = std::make_shared<QPromise<Status>>();
    QFuture<Status> done = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, made, key, produce = std::move(produce), values = m_values,
                                          foreign = m_foreign, readOnly = m_readOnly]() mutable {
        Status status = okStatus();
        try {
            QByteArray value = produce();
            if (!isValidUtf8(value)) {
                status = Status::failure(QStringLiteral("the value is not valid UTF-8"));
            } else {
                *made = value;
                values.insert(key, std::move(value));
                status = readOnly ? readOnlyFailure() : writeFile(values, foreign);
            }
        } catch (const std::exception &e) {
            status = Status::failure(QString::fromLocal8Bit(e.what()));
        }
        promise->addResult(status);
        promise->finish();
    });
    m_background.reset(new BackgroundWrite{key, done, std::move(made)});
    return done;
}

bool Preferences::contains(const QString &key) const
{
    open();
    settleFor(key);
    return m_values.contains(key);
}

std::optional<QString> Preferences::getString(const QString &key) const
{
    const std::optional<QByteArray> utf8 = getUtf8(key);
    if (!utf8)
        return std::nullopt;
    return preferenceString(*utf8);
}

std::optional<QByteArray> Preferences::getUtf8(const QString &key) const
{
    open();
    settleFor(key);
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

Status Preferences::flush()
{
    settle(true);
    if (m_writesHeld)
        return okStatus(); // written once the store is this process's (releaseWrites())
    if (m_readOnly)
        return readOnlyFailure();
    return writeFile(m_values, m_foreign);
}

Status Preferences::writeFile(const QHash<QString, QByteArray> &values, const QHash<QString, QByteArray> &foreign)
{
    return writePreferenceStore(filePath(), values, foreign);
}

Status Preferences::setString(const QString &key, const QString &value)
{
    return setUtf8(key, value.toUtf8());
}

Status Preferences::setUtf8(const QString &key, const QByteArray &utf8, const QString &removing)
{
    open();
    noteHeld(key);
    if (!isValidUtf8(utf8))
        return Status::failure(QStringLiteral("the value is not valid UTF-8"));
    settle(true);
    dropForWrite(removing);
    noteHeld(removing);
    m_foreign.remove(key);
    m_values.insert(key, utf8);
    return flush();
}

Status Preferences::remove(const QString &key)
{
    open();
    noteHeld(key);
    settle(true);
    const bool foreign = m_foreign.remove(key);
    if (!m_values.remove(key) && !foreign)
        return okStatus();
    return flush();
}

// ---- a store held by another process ----

void Preferences::holdWrites()
{
    m_writesHeld = true;
}

Status Preferences::releaseWrites()
{
    if (!m_writesHeld)
        return okStatus();
    m_writesHeld = false;
    const QSet<QString> keys = std::exchange(m_heldKeys, {});
    if (!m_opened || keys.isEmpty()) {
        reload();
        return okStatus();
    }
    // What this process changed while it waited (none: removed).
    QHash<QString, std::optional<QByteArray>> changed;
    for (const QString &key : keys)
        changed.insert(key, getUtf8(key));
    // The file as the other process left it, with those changes on top.
    reload();
    open();
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) {
        m_foreign.remove(it.key());
        if (it.value())
            m_values.insert(it.key(), *it.value());
        else
            m_values.remove(it.key());
    }
    return flush();
}

void Preferences::reload()
{
    settle(true);
    // A read started ahead that no use took is of the file as it was.
    m_preload = PreferencePreload();
    m_opened = false;
    m_values.clear();
    m_foreign.clear();
    m_readOnly = false;
}

} // namespace tovra
