#include "run_command.h"

#include <algorithm>

namespace standin {

RunCommand readRunCommand(int argc, char **argv, std::string_view program,
                          std::initializer_list<std::string_view> fileFlags,
                          std::initializer_list<std::string_view> joinedFlags)
{
    const std::string usage = "usage: " + std::string(program) + " run -c FILE";
    RunCommand command;
    bool run = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto joined = std::find_if(joinedFlags.begin(), joinedFlags.end(), [a](std::string_view flag) {
            return a.size() > flag.size() && a.substr(0, flag.size()) == flag && a[flag.size()] == '=';
        });
        if (a == "run")
            run = true;
        else if (std::find(fileFlags.begin(), fileFlags.end(), a) != fileFlags.end() && i + 1 < argc)
            command.configPath = argv[++i];
        else if (joined != joinedFlags.end())
            command.configPath = std::string(a.substr(joined->size() + 1));
        else
            return {{}, "unknown argument; " + usage};
    }
    if (!run || command.configPath.empty())
        command.problem = usage;
    return command;
}

} // namespace standin
