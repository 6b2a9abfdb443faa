// The admin back-end's version answer: any Content-Type and body give the
// three release records (each possibly none) or an error; a record read is
// complete.
#include "fuzz_support.h"

#include "backend/app_version.h"
#include "backend/http_request.h"

#include <QJsonArray>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = tovra::fuzz::setUp();
    (void)ready;
    using namespace tovra;
    const fuzz::Answer in = fuzz::answer(data, size);
    const Result<QJsonValue> decoded = decodeBody(in.body, in.contentType);
    if (!decoded)
        return 0;
    const Result<VersionAnswer> answer = VersionAnswer::fromBody(decoded.value());
    if (!answer)
        return 0;
    // toObject() gives an empty object when the body is anything else, so an answer accepted for
    // such a body must hold no record at all.
    const QJsonObject body = decoded.value().toObject();
    const std::pair<const char *, const std::optional<AppVersion> *> members[] = {
        {"current_version", &answer.value().current}, {"new_version", &answer.value().next}, {"old_version", &answer.value().old}};
    for (const auto &[key, release] : members) {
        const QJsonValue v = body.value(QLatin1String(key));
        // Missing, null or of another type: no such member may yield a record.
        if (!v.isObject()) {
            FUZZ_CHECK(!release->has_value());
            continue;
        }
        const QJsonObject o = v.toObject();
        // An object may still give no record, and that passes; only a record that was read is
        // compared with its source.
        if (release->has_value()) {
            FUZZ_CHECK((*release)->version == o.value(QLatin1String("version")).toString());
            // Equal counts show that no entry of the list was dropped: with three entries sent, a
            // record holding two fails here.
            FUZZ_CHECK((*release)->downloadUrls.size() == o.value(QLatin1String("download_urls")).toArray().size());
        }
    }
    return 0;
}
