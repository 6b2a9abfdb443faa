#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace tovra {

// Expands a compressed HTTP body ("Content-Encoding" gzip or deflate) piece
// by piece, never producing more than the caller has room for: a body that
// expands a thousandfold costs no more than the room it is given.
class BodyInflater {
public:
    ~BodyInflater();
    BodyInflater(const BodyInflater &) = delete;
    BodyInflater &operator=(const BodyInflater &) = delete;

    // For the answer's Content-Encoding: null for none ("" or "identity");
    // an encoding it cannot read gives null and `error`.
    static std::unique_ptr<BodyInflater> forEncoding(const QByteArray &contentEncoding, QString *error);

    // Expands `in` and appends to `out`, stopping once more than `room`
    // bytes were appended (the caller's cap is then exceeded). False with
    // `error` when the compressed data is broken.
    bool feed(const QByteArray &in, qint64 room, QByteArray *out, QString *error);
    // Compressed data came but its end was not seen: the body was cut short.
    bool isCutShort() const;

private:
    BodyInflater();
    struct Stream;
    std::unique_ptr<Stream> m_stream;
};

} // namespace tovra
