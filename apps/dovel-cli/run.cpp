#include "run.h"

#include <algorithm>

#include "automation/json.h"
#include "options.h"
#include "platform/paths.h"

namespace dovel_cli::run {

namespace {

using dovel_automation::json::quote;
using options::OptionSpec;

constexpr OptionSpec kRunOptions[] = {
    {"--root", true}, {"--script", true}, {"--out", true}, {"--report", false}};
constexpr OptionSpec kMcpOptions[] = {{"--root", true}, {"--compact", false}};

constexpr std::string_view kReadRoot = "--automation-read-root";
constexpr std::string_view kWriteRoot = "--automation-write-root";

struct Confinement {
    std::optional<std::string> read_root, write_root;
    Args kept;
};

// Takes the confinement options and their folders out of the arguments.
std::expected<Confinement, CliError> take_confinement(const Args& args) {
    Confinement c;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto eq = arg.find('=');
        const std::string_view name = std::string_view(arg).substr(0, eq);
        if (name != kReadRoot && name != kWriteRoot) {
            c.kept.push_back(arg);
            continue;
        }
        auto& slot = name == kReadRoot ? c.read_root : c.write_root;
        if (slot) return fail(fmt::format("{} given twice", name));
        std::string folder;
        if (eq != std::string::npos) {
            folder = arg.substr(eq + 1);
            if (folder.empty()) return fail(fmt::format("{} needs a non-empty folder", name));
        } else {
            if (i + 1 >= args.size()) return fail(fmt::format("{} needs a folder", name));
            folder = args[++i];
            if (folder.empty()) return fail(fmt::format("{} needs a non-empty folder", name));
            if (folder.front() == '-') {
                return fail(fmt::format(
                    "{} needs a folder; use {}=<dir> for a folder starting with '-'", name, name));
            }
        }
        slot = std::move(folder);
    }
    return c;
}

}  // namespace

std::expected<std::optional<std::filesystem::path>, CliError> root_folder(const Args& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--root") continue;
        const std::string& value = args[i + 1];
        auto resolved = dovel_platform::paths::canonical(value);
        if (!resolved) return fail(fmt::format("--root {}: {}", value, resolved.error().message()));
        if (!dovel_platform::paths::is_folder(*resolved)) {
            return fail(fmt::format("--root {}: the root must be a folder", value));
        }
        return std::optional<std::filesystem::path>(std::move(*resolved));
    }
    return std::optional<std::filesystem::path>{};
}

std::expected<nlohmann::json, CliError> key_value_object(std::string_view command,
                                                         std::span<const std::string> pairs) {
    nlohmann::json object = nlohmann::json::object();
    for (const std::string& pair : pairs) {
        const auto eq = pair.find('=');
        if (eq == std::string::npos) {
            return fail(fmt::format("{}: expected key=value, got {}", command, quote(pair)));
        }
        const std::string_view value = std::string_view(pair).substr(eq + 1);
        auto parsed = dovel_automation::json::read(value);
        object[pair.substr(0, eq)] = parsed ? std::move(*parsed) : nlohmann::json(std::string(value));
    }
    return object;
}

Outcome run(const Args& args) {
    if (auto r = options::validate_options("run", args, kRunOptions); !r) return r;
    const auto script = options::flag(args, "--script");
    const bool report = std::find(args.begin(), args.end(), "--report") != args.end();
    if (report && !script) return fail("run: --report needs --script");
    if (auto root = root_folder(args); !root) return std::unexpected(root.error());
    if (script) return not_built("run");
    const Args words = options::positional(args, kRunOptions);
    if (words.empty()) return fail("run: missing tool name (see `dovel-cli tools`)");
    auto arguments = key_value_object("run", std::span(words).subspan(1));
    if (!arguments) return std::unexpected(arguments.error());
    return not_built("run");
}

Outcome mcp(const Args& args) {
    auto confinement = take_confinement(args);
    if (!confinement) return std::unexpected(confinement.error());
    const Args& kept = confinement->kept;
    if (auto r = options::validate_options("mcp", kept, kMcpOptions); !r) return r;
    if (auto root = root_folder(kept); !root) return std::unexpected(root.error());
    return not_built("mcp");
}

}  // namespace dovel_cli::run
