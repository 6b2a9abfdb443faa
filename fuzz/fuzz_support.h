// Shared by the fuzz harnesses: one entry per harness,
// LLVMFuzzerTestOneInput(), called by libFuzzer in the fuzz build and by the
// replay test of the normal build.
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// A property that must hold for every input; a failure is a finding.
#define FUZZ_CHECK(cond)                                                                                                         \
    do {                                                                                                                         \
        if (!(cond)) {                                                                                                           \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                                  \
            std::abort();                                                                                                        \
        }                                                                                                                        \
    } while (0)

namespace tovra::fuzz {

// Once per process: the client's debug output off (it costs time and says
// nothing to the fuzzer).
inline bool setUp()
{
    QLoggingCategory::setFilterRules(QStringLiteral("tovra.debug=false"));
    return true;
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A back-end answer as the fuzzer gives it: the Content-Type up to the first
// line break, the body after it (no line break: the whole input is the body
// of an "application/json" answer).
struct Answer {
    QByteArray contentType;
    QByteArray body;
};

inline Answer answer(const uint8_t *data, size_t size)
{
    const QByteArray all = bytes(data, size);
    const qsizetype nl = all.indexOf('\n');
    if (nl < 0)
        return {QByteArrayLiteral("application/json"), all};
    return {all.left(nl), all.mid(nl + 1)};
}

} // namespace tovra::fuzz
