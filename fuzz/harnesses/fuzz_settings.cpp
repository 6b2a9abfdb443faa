// The installation's settings ("settings.json"): any content gives settings
// (empty ones with a problem text when it is no JSON object), and no service
// endpoint that is not https survives the reading.
#include "fuzz_support.h"

#include "core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = tovra::fuzz::setUp();
    (void)ready;
    using namespace tovra;
    QString problem;
    const Settings s = Settings::fromJson(fuzz::bytes(data, size), &problem);
    if (!problem.isEmpty()) {
        FUZZ_CHECK(s.apiBaseUrls.isEmpty() && s.adminApiBaseUrl.isEmpty() && s.listAccessCode.isEmpty());
        return 0;
    }
    for (const QString &url : s.apiBaseUrls)
        FUZZ_CHECK(url.isEmpty() || isHttpsEndpoint(url));
    FUZZ_CHECK(s.adminApiBaseUrl.isEmpty() || isHttpsEndpoint(s.adminApiBaseUrl));
    FUZZ_CHECK(s.reserveUpdateBaseUrl.isEmpty() || isHttpsEndpoint(s.reserveUpdateBaseUrl));
    for (const QString &name : s.problems)
        FUZZ_CHECK(!name.contains(QLatin1String("://")));
    return 0;
}
