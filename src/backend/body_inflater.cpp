#include "body_inflater.h"

#include <zlib.h>

#include <algorithm>

namespace tovra {

struct BodyInflater::Stream {
    z_stream z{};
    bool fed = false;   // compressed bytes came
    bool ended = false; // the last member's end was seen
};

BodyInflater::BodyInflater() : m_stream(std::make_unique<Stream>()) {}

BodyInflater::~BodyInflater()
{
    inflateEnd(&m_stream->z);
}

std::unique_ptr<BodyInflater> BodyInflater::forEncoding(const QByteArray &contentEncoding, QString *error)
{
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity")
        return nullptr;
    if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate") {
        *error = QStringLiteral("the answer's content encoding \"%1\" cannot be read")
                     .arg(QString::fromLatin1(encoding.left(40)));
        return nullptr;
    }
    std::unique_ptr<BodyInflater> inflater(new BodyInflater);
    // 32 added to the window size: the gzip or the zlib wrapper, whichever
    // the body carries.
    if (inflateInit2(&inflater->m_stream->z, MAX_WBITS + 32) != Z_OK) {
        *error = QStringLiteral("the answer cannot be expanded");
        return nullptr;
    }
    return inflater;
}

bool BodyInflater::feed(const QByteArray &in, qint64 room, QByteArray *out, QString *error)
{
    z_stream &z = m_stream->z;
    m_stream->fed = m_stream->fed || !in.isEmpty();
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    z.avail_in = uInt(in.size());
    constexpr qint64 kStep = 64 * 1024;
    qint64 appended = 0;
    // Until everything given is taken and nothing is pending: zlib may hold
    // output back when the buffer it had was full, even with no input left.
    while (appended <= room) {
        if (m_stream->ended) {
            if (z.avail_in == 0)
                break;
            // Several gzip members one after another are one body.
            if (inflateReset(&z) != Z_OK) {
                *error = QStringLiteral("the answer cannot be expanded");
                return false;
            }
            m_stream->ended = false;
        }
        // One byte past the room is enough to tell that the cap is exceeded.
        const qint64 step = std::min(kStep, room + 1 - appended);
        const qsizetype before = out->size();
        out->resize(before + step);
        z.next_out = reinterpret_cast<Bytef *>(out->data() + before);
        z.avail_out = uInt(step);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const qint64 produced = step - qint64(z.avail_out);
        out->resize(before + produced);
        appended += produced;
        if (rc == Z_STREAM_END) {
            m_stream->ended = true;
            continue;
        }
        if (rc == Z_BUF_ERROR)
            break; // no progress possible with what it has: more input needed
        if (rc != Z_OK) {
            *error = QStringLiteral("the answer's compressed body is broken");
            return false;
        }
        if (z.avail_in == 0 && z.avail_out > 0)
            break;
    }
    return true;
}

bool BodyInflater::isCutShort() const
{
    return m_stream->fed && !m_stream->ended;
}

} // namespace tovra
