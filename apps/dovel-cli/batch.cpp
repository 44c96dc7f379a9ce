#include "batch.h"

#include <array>

#include "automation/json.h"
#include "options.h"
#include "run.h"

namespace dovel_cli::batch {

namespace {

using options::OptionSpec;

constexpr OptionSpec kBatchOptions[] = {
    {"--root", true},     {"--out-dir", true},   {"--steps", true},
    {"--recursive", false}, {"--stop-on-error", false}, {"--ppi", true},
    {"--quality", true},  {"--dpi", true},       {"--language", true},
    {"--ocr-all-pages", false},
};

struct Parsed {
    std::array<std::optional<std::string>, std::size(kBatchOptions)> values;
    std::array<bool, std::size(kBatchOptions)> seen{};
    Args paths;
};

std::optional<std::size_t> index_of(std::string_view name) {
    for (std::size_t k = 0; k < std::size(kBatchOptions); ++k) {
        if (kBatchOptions[k].name == name) return k;
    }
    return std::nullopt;
}

std::expected<Parsed, CliError> walk(const Args& args) {
    Parsed p;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto k = index_of(args[i]);
        if (!k) {
            p.paths.push_back(args[i]);
            continue;
        }
        const auto& spec = kBatchOptions[*k];
        if (p.seen[*k]) return fail(fmt::format("batch: {} may only be supplied once", spec.name));
        p.seen[*k] = true;
        if (!spec.takes_value) continue;
        if (i + 1 >= args.size() || args[i + 1].empty() || options::is_option(args[i + 1])) {
            return fail(fmt::format("batch: {} needs a value", spec.name));
        }
        p.values[*k] = args[++i];
    }
    return p;
}

}  // namespace

Outcome run(const Args& args) {
    if (auto r = options::validate_options("batch", args, kBatchOptions); !r) return r;
    auto parsed = walk(args);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->values[*index_of("--steps")]) {
        return fail("batch: missing --steps (convert, ocr, optimize)");
    }
    if (!parsed->values[*index_of("--out-dir")]) return fail("batch: missing --out-dir");
    for (std::string_view name : {"--ppi", "--quality", "--dpi"}) {
        const auto& value = parsed->values[*index_of(name)];
        if (value && !dovel_automation::json::read(*value)) {
            return fail(fmt::format("batch: {} needs a number", name));
        }
    }
    if (auto root = run::root_folder(args); !root) return std::unexpected(root.error());
    return not_built("batch");
}

}  // namespace dovel_cli::batch
