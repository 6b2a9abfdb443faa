#pragma once

#include <optional>
#include <string>

namespace standin {

// What the stand-in sing-box takes from its JSON configuration. Reading it
// checks the structure of the log, inbounds, outbounds, route and Clash API
// sections; other keys are ignored.
struct SingBoxConfig {
    bool logDisabled = false;
    std::string logLevel = "info";
    std::string logOutput; // empty: standard error
    bool logTimestamp = false;
    std::string controllerHost; // empty: no Clash API
    int controllerPort = 0;
};

// Parses and checks the document. On a problem returns nothing and sets
// *error to a description naming the place.
std::optional<SingBoxConfig> parseSingBoxConfig(const std::string &text, std::string *error);

} // namespace standin
