// A compressed answer's body, expanded piece by piece: whatever the bytes,
// no piece expands past the room it is given, and a body expanded in two
// pieces reads the same as in one.
#include "fuzz_support.h"

#include "backend/body_inflater.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = tovra::fuzz::setUp();
    (void)ready;
    using namespace tovra;
    if (size < 1)
        return 0;
    // The first byte: the encoding and where the body is cut in two.
    const QByteArray encoding = (data[0] & 1) ? QByteArray("gzip") : QByteArray("deflate");
    const QByteArray body = fuzz::bytes(data + 1, size - 1);
    const qsizetype cut = body.isEmpty() ? 0 : qsizetype(data[0] >> 1) % (body.size() + 1);
    constexpr qint64 kRoom = 1024 * 1024;

    QString error;
    const auto whole = BodyInflater::forEncoding(encoding, &error);
    FUZZ_CHECK(whole && error.isEmpty());
    QByteArray once;
    const bool onceOk = whole->feed(body, kRoom, &once, &error);
    FUZZ_CHECK(once.size() <= kRoom + 1);

    const auto pieces = BodyInflater::forEncoding(encoding, &error);
    QByteArray twice;
    bool twiceOk = pieces->feed(body.left(cut), kRoom, &twice, &error);
    FUZZ_CHECK(twice.size() <= kRoom + 1);
    if (twiceOk && twice.size() <= kRoom) {
        const qsizetype before = twice.size();
        twiceOk = pieces->feed(body.mid(cut), kRoom - before, &twice, &error);
        FUZZ_CHECK(twice.size() - before <= kRoom - before + 1);
        // Within the room and without a fault, the cut changes nothing.
        if (onceOk && twiceOk && once.size() <= kRoom && twice.size() <= kRoom) {
            FUZZ_CHECK(once == twice);
            FUZZ_CHECK(whole->isCutShort() == pieces->isCutShort());
        }
    }
    return 0;
}
