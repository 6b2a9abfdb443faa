#include "preference_file.h"

#include "json_writer.h"
#include "store_access.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <future>
#include <string_view>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace tovra {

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
           QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(qlonglong(st.st_ctim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
#else
    const QFileInfo info(path);
    if (!info.exists())
        return QByteArray();
    return QByteArray::number(info.size()) + ':' + QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ':' +
           QByteArray::number(info.metadataChangeTime().toMSecsSinceEpoch()) + ':' +
           QByteArray::number(info.birthTime().toMSecsSinceEpoch());
#endif
}

// Hands each piece to the file whole: a short write (a disk that has just
// filled up) is followed by another for the rest, which fails with the
// system's reason.
bool writeAll(QIODevice &file, std::string_view piece)
{
    const char *bytes = piece.data();
    qint64 size = qint64(piece.size());
    while (size > 0) {
        const qint64 n = file.write(bytes, size);
        if (n <= 0)
            return false;
        bytes += n;
        size -= n;
    }
    return true;
}

} // namespace

std::optional<PreferenceFileRead> takePreferencePreload(std::future<PreferenceFileRead> &pending, const QString &path)
{
    if (!pending.valid())
        return std::nullopt;
    try {
        PreferenceFileRead read = pending.get();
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

PreferenceFileRead readPreferenceStore(const QString &path, bool parse)
{
    PreferenceFileRead read;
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
        read.entries = parsePreferenceText(read.text, true);
    return read;
}

std::future<PreferenceFileRead> startPreferencePreload(const QString &path)
{
    try {
        return std::async(std::launch::async, [path] { return readPreferenceStore(path, true); });
    } catch (const std::exception &) {
        // No thread: the store reads the file itself.
        return {};
    }
}

Status writePreferenceStore(const QString &path, const QHash<QString, QByteArray> &values,
                            const QHash<QString, QByteArray> &foreign)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Status::failure(replaceFailureReason(path, f.errorString()));
    // The store holds the user's keys, user ids included: owner-only.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    JsonWriter out([&f](std::string_view piece) { return writeAll(f, piece); });
    out.beginObject();
    const auto name = [&out](const QString &key) {
        const QByteArray utf8 = key.toUtf8();
        out.key(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    };
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        name(it.key());
        out.value(std::string_view(it.value().constData(), std::size_t(it.value().size())));
    }
    for (auto it = foreign.constBegin(); it != foreign.constEnd(); ++it) {
        name(it.key());
        out.json(std::string_view(it.value().constData(), std::size_t(it.value().size())));
    }
    out.endObject();
    // Nothing replaces the old file unless every byte was written.
    if (!out.finish()) {
        const QString error = replaceFailureReason(path, f.errorString());
        f.cancelWriting();
        return Status::failure(error);
    }
    if (!f.commit())
        return Status::failure(replaceFailureReason(path, f.errorString()));
    return okStatus();
}

KeptCopies damagedPreferenceCopies(const QString &storePath)
{
    return KeptCopies(storePath + QStringLiteral(".damaged"));
}

} // namespace tovra
