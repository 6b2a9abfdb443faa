#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace standin {

// The command line of a stand-in core: "run", and the configuration file
// after one of `fileFlags` ("-c FILE") or joined to one of `joinedFlags`
// ("-c=FILE"). Anything else is refused.
struct RunCommand {
    std::string configPath;
    // Empty when the line is good; otherwise what to report, as
    // "usage: PROGRAM run -c FILE", after "unknown argument; " for an
    // argument that means nothing.
    std::string problem;
};
RunCommand readRunCommand(int argc, char **argv, std::string_view program,
                          std::initializer_list<std::string_view> fileFlags,
                          std::initializer_list<std::string_view> joinedFlags = {});

} // namespace standin
