/*
 * Finds the command-line program once, on the first call, and hands later calls the same string,
 * so a change to $DOVEL_CLI after that has no effect.
 */
#include "testing/cli_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace dovel_testing {

const std::string& cli_path() {
    static const std::string path = [] {
        if (const char* env = std::getenv("DOVEL_CLI"); env && *env) return std::string(env);
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::string("dovel-cli");
        return (self.parent_path() / "dovel-cli").string();
    }();
    return path;
}

}  // namespace dovel_testing
