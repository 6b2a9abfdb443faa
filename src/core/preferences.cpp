#include "preferences.h"

#include "debug.h"
#include "json_text.h"
#include "log.h"
#include "preference_text.h"
#include "store_access.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QSet>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovra {

namespace {

std::unique_ptr<Preferences> &slot()
{
    static std::unique_ptr<Preferences> p;
    return p;
}

const QString kLocale = QStringLiteral("tovra-locale");
const QString kConnectMode = QStringLiteral("Connecting-mode");
const QString kSortType = QStringLiteral("Vless-sorting-type");
const QString kBeta = QStringLiteral("isReceiveBetaVersion");
const QString kSnis = QStringLiteral("snis");
const QString kLastTag = QStringLiteral("lastTag");

Status readOnlyFailure()
{
    return Status::failure(QStringLiteral("the preference file could not be read at start; it is left as it is"));
}

} // namespace

QString Preferences::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/shared_preferences.json");
}

namespace {

// What tells one version of the store's file from another: a file written
// since (the store always writes a new file and renames it) differs.
QByteArray fileStamp(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArray();
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino)) + ':' +
           QByteArray::number(qlonglong(st.st_size)) + ':' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(qlonglong(st.st_ctim.tv_sec)) +
           '.' + QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
#else
    const QFileInfo info(path);
    if (!info.exists())
        return QByteArray();
    return QByteArray::number(info.size()) + ':' +
           QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ':' +
           QByteArray::number(info.metadataChangeTime().toMSecsSinceEpoch()) + ':' +
           QByteArray::number(info.birthTime().toMSecsSinceEpoch());
#endif
}

// What a read of the store's file found (any thread).
struct FileRead {
    QString path;
    // The file's stamp just before it was read (empty when it was missing).
    QByteArray stamp;
    bool exists = false;
    // Empty when the file was read whole.
    QString failure;
    QByteArray text;
    std::optional<Result<std::vector<PreferenceEntry>>> entries;
};

FileRead readStoreFile(const QString &path, bool parse)
{
    FileRead read;
    read.path = path;
    read.stamp = fileStamp(path);
    QFile f(path);
    read.exists = f.exists();
    if (!read.exists)
        return read;
    if (!f.open(QIODevice::ReadOnly)) {
        read.failure = f.errorString();
        return read;
    }
    read.text = readPreferenceFile(f);
    if (f.error() != QFileDevice::NoError) {
        read.failure = f.errorString();
        return read;
    }
    if (parse)
        read.entries = parsePreferenceTextInPlace(read.text);
    return read;
}

// Set while another process holds the store: changes stay in memory.
bool g_writesHeld = false;
QSet<QString> g_heldKeys;

// Notes a key changed while the store is held elsewhere.
void noteHeld(const QString &key)
{
    if (g_writesHeld && !key.isEmpty())
        g_heldKeys.insert(key);
}

std::mutex g_preloadLock;
std::optional<std::future<FileRead>> g_preload;

std::optional<FileRead> takePreload(const QString &path)
{
    std::optional<std::future<FileRead>> pending;
    {
        std::lock_guard<std::mutex> lock(g_preloadLock);
        pending.swap(g_preload);
    }
    if (!pending)
        return std::nullopt;
    try {
        FileRead read = pending->get();
        // Read for another store, or before a write that came since (a
        // client that was ending writes its last change before it gives
        // the store up, which this start waited for): not used.
        if (read.path != path || read.stamp != fileStamp(path))
            return std::nullopt;
        return read;
    } catch (const std::exception &) {
        // The caller reads the file itself (and meets the failure there).
        return std::nullopt;
    }
}

} // namespace

void Preferences::preload()
{
    // The toolkit takes the first thread that makes an object for its main
    // thread. The read makes one (its file) and may be first when this runs
    // before the application object: this thread claims the role before.
    (void)QThread::currentThread();
    const QString path = filePath();
    std::lock_guard<std::mutex> lock(g_preloadLock);
    if (g_preload || slot())
        return;
    try {
        g_preload = std::async(std::launch::async, [path] { return readStoreFile(path, true); });
    } catch (const std::exception &) {
        // No thread: the first use reads the file itself.
        g_preload.reset();
    }
}

void Preferences::dropPreload()
{
    takePreload(QString());
}

Preferences::LoadResult Preferences::load(QString *error, bool mayUsePreload)
{
    m_values.clear();
    m_foreign.clear();
    std::optional<FileRead> preloaded = mayUsePreload ? takePreload(filePath()) : std::nullopt;
    FileRead read = preloaded ? std::move(*preloaded) : readStoreFile(filePath(), false);
    if (!read.exists)
        return LoadResult::loaded;
    // A file that cannot be opened or read is not broken: its text may be
    // perfectly good, so it is never moved or written over.
    if (!read.failure.isEmpty()) {
        *error = read.failure;
        return LoadResult::unreadable;
    }
    if (!read.entries)
        read.entries = parsePreferenceTextInPlace(read.text);
    return loadEntries(*read.entries, error);
}

Preferences::LoadResult Preferences::loadText(const QByteArray &text, QString *error)
{
    m_values.clear();
    m_foreign.clear();
    // Read as UTF-8 and kept so: the multi-megabyte key list is neither
    // turned to UTF-16 nor copied on its way to the key store.
    return loadEntries(parsePreferenceText(text), error);
}

Preferences::LoadResult Preferences::loadEntries(const Result<std::vector<PreferenceEntry>> &entries, QString *error)
{
    if (!entries) {
        *error = entries.error();
        return LoadResult::damaged;
    }
    for (const PreferenceEntry &entry : entries.value()) {
        if (entry.utf8)
            m_values.insert(entry.key, *entry.utf8);
        else
            m_foreign.insert(entry.key, entry.json); // read as absent, kept for the file
    }
    return LoadResult::loaded;
}

Preferences &Preferences::getInstance()
{
    auto &p = slot();
    if (p)
        return *p;
    p.reset(new Preferences());
    QString error;
    switch (p->load(&error, true)) {
    case LoadResult::loaded:
        break;
    case LoadResult::unreadable:
        p->m_readOnly = true;
        Log::log(QStringLiteral("Preference store cannot be read (") + error +
                 QStringLiteral("); running on defaults, the file is left as it is"));
        break;
    case LoadResult::damaged: {
        TDEBUG() << "Preference store damaged (" << error << "), starting empty";
        if (!deleteFile()) {
            // Not moved aside: keep it rather than write over it.
            p->m_values.clear();
            p->m_foreign.clear();
            p->m_readOnly = true;
            Log::log(QStringLiteral("Preference store damaged (") + error +
                     QStringLiteral(") and could not be moved aside; running on defaults"));
            break;
        }
        Log::log(QStringLiteral("Preference store damaged (") + error + QStringLiteral("); kept aside, starting empty"));
        QString again;
        if (p->load(&again) != LoadResult::loaded) {
            TDEBUG() << "Preference store still unreadable: " << again;
            p->m_values.clear();
            p->m_foreign.clear();
            p->m_readOnly = true;
        }
        break;
    }
    }
    return *p;
}

QStringList Preferences::damagedCopies()
{
    const QFileInfo store(filePath());
    QStringList names = store.absoluteDir().entryList({store.fileName() + QStringLiteral(".damaged*")}, QDir::Files,
                                                      QDir::Name);
    // Time-stamped names sort by age; an aside copy of an older version
    // (no time stamp) sorts first, as the oldest.
    for (QString &name : names)
        name = store.absoluteDir().filePath(name);
    return names;
}

bool Preferences::deleteFile()
{
    const QString path = filePath();
    if (!QFile::exists(path))
        return true;
    const QString base = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString aside = base;
    for (int n = 2; QFile::exists(aside); ++n)
        aside = base + QStringLiteral("-%1").arg(n);
    if (!QFile::rename(path, aside))
        return false;
    const QStringList copies = damagedCopies();
    for (qsizetype i = 0; i + kDamagedCopies < copies.size(); ++i)
        QFile::remove(copies.at(i));
    return true;
}

void Preferences::resetForTesting()
{
    dropPreload();
    slot().reset();
}

bool Preferences::loadTextForTesting(const QByteArray &text, QString *error)
{
    auto &p = slot();
    p.reset(new Preferences());
    return p->loadText(text, error) == LoadResult::loaded;
}

namespace {

// The text of an escaped value, with spare room after it for the stored
// list's reader. The store escaped it itself: every escape is one it writes.
QByteArray unescaped(const QByteArray &json)
{
    return unescapedText(std::string_view(json.constData(), std::size_t(json.size()))).value_or(QByteArray());
}

} // namespace

// ---- writes on a worker thread ----

struct Preferences::BackgroundWrite {
    QString key;
    QFuture<Status> done;
    // The value made on the worker (none when making it failed); read once
    // `done` has finished.
    std::shared_ptr<std::optional<QByteArray>> escaped;
};

void Preferences::settle(bool wait) const
{
    if (!m_background || (!wait && !m_background->done.isFinished()))
        return;
    m_background->done.waitForFinished();
    if (std::optional<QByteArray> &made = *m_background->escaped)
        m_values.insert(m_background->key, Escaped{std::move(*made)});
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
    if (auto &p = slot())
        p->settle(true);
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

QFuture<Status> Preferences::setEscapedInBackground(const QString &key, std::function<QByteArray()> produce,
                                                    const QString &removing)
{
    settle(true); // one at a time, in order
    dropForWrite(removing);
    m_foreign.remove(key);
    // The other values as they are now: nothing changes them before this
    // write has ended (every change waits for it).
    auto escaped = std::make_shared<std::optional<QByteArray>>();
    auto promise = std::make_shared<QPromise<Status>>();
    QFuture<Status> done = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, escaped, key, produce = std::move(produce), values = m_values,
                                          foreign = m_foreign, readOnly = m_readOnly]() mutable {
        Status status = okStatus();
        try {
            *escaped = produce();
            if (readOnly) {
                status = readOnlyFailure();
            } else {
                values.insert(key, Escaped{**escaped});
                status = writeFile(values, foreign);
            }
        } catch (const std::exception &e) {
            status = Status::failure(QString::fromLocal8Bit(e.what()));
        }
        promise->addResult(status);
        promise->finish();
    });
    m_background.reset(new BackgroundWrite{key, done, std::move(escaped)});
    return done;
}

bool Preferences::contains(const QString &key) const
{
    settleFor(key);
    return m_values.contains(key);
}

std::optional<QString> Preferences::getString(const QString &key) const
{
    settleFor(key);
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    if (const auto *text = std::get_if<QString>(&*it))
        return *text;
    if (const auto *utf8 = std::get_if<QByteArray>(&*it))
        return preferenceString(*utf8);
    return preferenceString(unescaped(std::get<Escaped>(*it).json));
}

std::optional<QByteArray> Preferences::getUtf8(const QString &key) const
{
    settleFor(key);
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    if (const auto *utf8 = std::get_if<QByteArray>(&*it))
        return *utf8;
    if (const auto *text = std::get_if<QString>(&*it))
        return text->toUtf8();
    return unescaped(std::get<Escaped>(*it).json);
}

namespace {

// Writes the store's JSON text to a file through a fixed buffer: string
// values are escaped straight into it, so even the multi-megabyte key list
// needs no second copy of the whole text.
class JsonFileWriter {
public:
    explicit JsonFileWriter(QIODevice &file) : m_file(file), m_buffer(kBufferSize, Qt::Uninitialized), m_base(m_buffer.data()) {}

    void put(char c)
    {
        room(1);
        m_base[m_used++] = c;
    }

    // Appends UTF-8 text as a JSON string literal, escaped piece by piece
    // into the buffer.
    void putString(const char *text, qsizetype size)
    {
        put('"');
        while (size > 0) {
            const qsizetype n = std::min(size, kPiece);
            room(qsizetype(jsontext::maxEscapedSize(std::size_t(n))) + 16);
            m_used = jsontext::escapeInto(m_base + m_used, text, text + n) - m_base;
            text += n;
            size -= n;
        }
        put('"');
    }

    void putString(const QByteArray &utf8) { putString(utf8.constData(), utf8.size()); }

    // Appends bytes as they are; a long run goes to the file straight from
    // where it is.
    void putRaw(const char *bytes, qsizetype size)
    {
        if (size > kBufferSize / 4) {
            drain();
            if (m_ok)
                m_ok = writeAll(bytes, size);
            return;
        }
        room(size);
        std::memcpy(m_base + m_used, bytes, std::size_t(size));
        m_used += size;
    }

    // Writes what is left; false when any write failed.
    bool finish()
    {
        drain();
        return m_ok;
    }

private:
    static constexpr qsizetype kBufferSize = 64 * 1024;
    // Input escaped at a time: its worst case fills a tenth of the buffer.
    static constexpr qsizetype kPiece = 1024;

    void room(qsizetype bytes)
    {
        if (m_used + bytes > kBufferSize)
            drain();
    }

    void drain()
    {
        if (m_used && m_ok)
            m_ok = writeAll(m_buffer.constData(), m_used);
        m_used = 0;
    }

    // A short write (a disk that has just filled up) is followed by another
    // for the rest, which fails with the system's reason.
    bool writeAll(const char *bytes, qsizetype size)
    {
        while (size > 0) {
            const qint64 n = m_file.write(bytes, size);
            if (n <= 0)
                return false;
            bytes += n;
            size -= qsizetype(n);
        }
        return true;
    }

    QIODevice &m_file;
    QByteArray m_buffer;
    char *m_base;
    qsizetype m_used = 0;
    bool m_ok = true;
};

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF):
// exactly what a conversion from UTF-16 can give.
bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *end = p + bytes.size();
    while (p != end) {
        // Plain ASCII eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        const int length = jsontext::multiByteLength(p, end);
        if (!length)
            return false;
        p += length;
    }
    return true;
}

} // namespace

Status Preferences::flush()
{
    settle(true);
    if (g_writesHeld)
        return okStatus(); // written once the store is this process's (releaseWrites())
    if (m_readOnly)
        return readOnlyFailure();
    return writeFile(m_values, m_foreign);
}

Status Preferences::writeFile(const QHash<QString, Value> &values, const QHash<QString, QByteArray> &foreign)
{
    const QString path = filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Status::failure(replaceFailureReason(path, f.errorString()));
    // The store holds the user's keys, user ids included: owner-only.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    JsonFileWriter out(f);
    out.put('{');
    bool first = true;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (!first)
            out.put(',');
        first = false;
        out.putString(it.key().toUtf8());
        out.put(':');
        if (const auto *utf8 = std::get_if<QByteArray>(&*it)) {
            out.putString(*utf8);
        } else if (const auto *text = std::get_if<QString>(&*it)) {
            out.putString(text->toUtf8());
        } else {
            const QByteArray &json = std::get<Escaped>(*it).json;
            out.put('"');
            out.putRaw(json.constData(), json.size());
            out.put('"');
        }
    }
    for (auto it = foreign.constBegin(); it != foreign.constEnd(); ++it) {
        if (!first)
            out.put(',');
        first = false;
        out.putString(it.key().toUtf8());
        out.put(':');
        for (const char c : it.value())
            out.put(c);
    }
    out.put('}');
    // Nothing replaces the old file unless every byte was written.
    if (!out.finish()) {
        const QString error = f.errorString();
        f.cancelWriting();
        return Status::failure(error);
    }
#if defined(Q_OS_UNIX)
    // Replacing a long file frees its blocks, which takes milliseconds: a
    // second name keeps the old file until a worker removes it.
    const QByteArray previous = QFile::encodeName(path + QStringLiteral(".previous"));
    // A second name left by a run that ended before removing it: this
    // writer holds the store, and the file it names is the current one or
    // an older one already replaced.
    ::unlink(previous.constData());
    const bool kept = ::link(QFile::encodeName(path).constData(), previous.constData()) == 0;
#endif
    const bool committed = f.commit();
#if defined(Q_OS_UNIX)
    if (kept) {
        if (committed)
            QThreadPool::globalInstance()->start([previous] { ::unlink(previous.constData()); });
        else
            ::unlink(previous.constData());
    }
#endif
    if (!committed)
        return Status::failure(replaceFailureReason(path, f.errorString()));
    return okStatus();
}

Status Preferences::setString(const QString &key, const QString &value)
{
    noteHeld(key);
    settle(true);
    m_foreign.remove(key);
    m_values.insert(key, value);
    return flush();
}

Status Preferences::setUtf8(const QString &key, const QByteArray &utf8)
{
    noteHeld(key);
    if (!isValidUtf8(utf8))
        return Status::failure(QStringLiteral("the value is not valid UTF-8"));
    settle(true);
    m_foreign.remove(key);
    m_values.insert(key, utf8);
    return flush();
}

Status Preferences::setEscaped(const QString &key, const QByteArray &escaped, const QString &removing)
{
    noteHeld(key);
    settle(true);
    dropForWrite(removing);
    noteHeld(removing);
    m_foreign.remove(key);
    m_values.insert(key, Escaped{escaped});
    return flush();
}

Status Preferences::remove(const QString &key)
{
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
    g_writesHeld = true;
}

Status Preferences::releaseWrites()
{
    if (!g_writesHeld)
        return okStatus();
    g_writesHeld = false;
    const QSet<QString> keys = std::exchange(g_heldKeys, {});
    if (!slot() || keys.isEmpty()) {
        reload();
        return okStatus();
    }
    // What this process changed while it waited (none: removed).
    QHash<QString, std::optional<QByteArray>> changed;
    for (const QString &key : keys)
        changed.insert(key, slot()->getUtf8(key));
    // The file as the other process left it, with those changes on top.
    reload();
    Preferences &store = getInstance();
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) {
        store.m_foreign.remove(it.key());
        if (it.value())
            store.m_values.insert(it.key(), *it.value());
        else
            store.m_values.remove(it.key());
    }
    return store.flush();
}

void Preferences::reload()
{
    dropPreload();
    if (auto &p = slot())
        p->settle(true);
    slot().reset();
}

std::optional<QString> Preferences::readLocale()
{
    return getInstance().getString(kLocale);
}
Status Preferences::writeLocale(const QString &name)
{
    return getInstance().setString(kLocale, name);
}

ConnectMode Preferences::readConnectMode()
{
    return connectModeFromName(getInstance().getString(kConnectMode).value_or(QString()));
}
Status Preferences::writeConnectMode(ConnectMode mode)
{
    return getInstance().setString(kConnectMode, connectModeName(mode));
}

VlessSortType Preferences::readVlessSortType()
{
    return vlessSortTypeFromName(getInstance().getString(kSortType).value_or(QString()));
}
Status Preferences::writeVlessSortType(VlessSortType type)
{
    return getInstance().setString(kSortType, vlessSortTypeName(type));
}

bool Preferences::readIsReceiveBetaVersion()
{
    return getInstance().getString(kBeta) == QStringLiteral("true");
}
Status Preferences::writeIsReceiveBetaVersion(bool value)
{
    return getInstance().setString(kBeta, value ? QStringLiteral("true") : QStringLiteral("false"));
}

Result<QStringList> Preferences::readSnis()
{
    const auto raw = getInstance().getUtf8(kSnis);
    if (!raw)
        return Result<QStringList>::success({});
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(*raw, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isArray())
        return Result<QStringList>::failure(QStringLiteral("stored snis is not a JSON array"));
    QStringList out;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isString())
            return Result<QStringList>::failure(QStringLiteral("stored snis holds a value that is not a string"));
        out << v.toString();
    }
    return Result<QStringList>::success(out);
}

Status Preferences::writeSnis(const QStringList &snis)
{
    return getInstance().setString(
        kSnis, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(snis)).toJson(QJsonDocument::Compact)));
}

Status Preferences::writeLastTag(const QString &tag)
{
    return getInstance().setString(kLastTag, tag);
}

} // namespace tovra
