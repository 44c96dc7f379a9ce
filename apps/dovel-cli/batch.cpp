/*
 * Runs a batch from the command line: the arguments are checked and split, turned into the JSON
 * arguments of the doc_batch tool, and the tool's report is printed. The file filter, the per-file
 * record and the progress display reach the tool as callbacks, which are set before the call and
 * cleared right after it. Output is written before failed files are turned into an error, so the
 * report is still there to read when the command fails.
 */
#include "batch.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <variant>

#include "automation/json.h"
#include "automation/batch.h"
#include "options.h"
#include "progress.h"
#include "run.h"

namespace dovel_cli::batch {

namespace {

using options::OptionSpec;

// The flag says whether the option takes a value. An option's position here is also its index in
// both arrays of Parsed.
constexpr OptionSpec kBatchOptions[] = {
    {"--root", true},           {"--out-dir", true},
    {"--steps", true},          {"--recursive", false},
    {"--stop-on-error", false}, {"--ppi", true},
    {"--quality", true},        {"--dpi", true},
    {"--language", true},       {"--ocr-all-pages", false},
    {"--shard", true},          {"--jsonl", false},
    {"--progress", false},
};

// An option without a value is recorded in `seen` only; its entry in `values` stays empty.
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

// A word that is not in the table counts as a path, which is why run() calls validate_options
// first. The first repeated option or missing value ends the walk.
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
        // The next word is not taken as a value if it is empty or is_option accepts it, so an
        // option whose value was forgotten does not swallow the option after it.
        if (i + 1 >= args.size() || args[i + 1].empty() || options::is_option(args[i + 1])) {
            return fail(fmt::format("batch: {} needs a value", spec.name));
        }
        p.values[*k] = args[++i];
    }
    return p;
}

// The "steps" value split at every comma, empty pieces kept.
nlohmann::json split_steps(std::string_view text) {
    nlohmann::json steps = nlohmann::json::array();
    for (;;) {
        const auto comma = text.find(',');
        // Without a comma the count is npos, which takes all the remaining text. "convert,ocr"
        // gives two pieces and "convert," gives "convert" and an empty one; spaces are kept.
        steps.push_back(std::string(text.substr(0, comma)));
        if (comma == std::string_view::npos) return steps;
        text.remove_prefix(comma + 1);
    }
}

// True when the report counts at least one failed file.
bool counts_failures(const nlohmann::json& value) {
    if (!value.is_object()) return false;
    const auto failed = value.find("failed");
    if (failed == value.end()) return false;
    // The JSON library stores unsigned and signed integers as different types, so both are tried.
    // A missing or non-integer "failed" counts as no failure.
    if (failed->is_number_unsigned()) return failed->get<std::uint64_t>() > 0;
    return failed->is_number_integer() && failed->get<std::int64_t>() > 0;
}

// `name` must be in kBatchOptions, because the index is dereferenced unchecked. The reference
// points into `p` and is good only as long as `p` is.
const std::optional<std::string>& value_of(const Parsed& p, std::string_view name) {
    return p.values[*index_of(name)];
}

// The doc_batch arguments of the command line.
std::expected<nlohmann::json, CliError> tool_arguments(const Parsed& p) {
    nlohmann::json args = nlohmann::json::object();
    args["paths"] = p.paths;
    // The steps and the output folder are dereferenced without a test; run() has already refused a
    // command line that lacks either.
    args["steps"] = split_steps(*value_of(p, "--steps"));
    args["out_dir"] = *value_of(p, "--out-dir");
    args["recursive"] = p.seen[*index_of("--recursive")];
    args["stop_on_error"] = p.seen[*index_of("--stop-on-error")];
    for (std::string_view name : {"--ppi", "--quality", "--dpi"}) {
        const auto& value = value_of(p, name);
        if (!value) continue;
        auto number = dovel_automation::json::read(*value);
        if (!number) return fail(fmt::format("batch: {} needs a number", name));
        // Leaving out the two dashes makes the tool's key, so "--ppi" becomes "ppi".
        args[std::string(name.substr(2))] = std::move(*number);
    }
    if (const auto& language = value_of(p, "--language")) args["language"] = *language;
    // The option and the key have opposite senses. The key is set only when the option is given,
    // which otherwise leaves the choice to the tool.
    if (p.seen[*index_of("--ocr-all-pages")]) args["skip_text_pages"] = false;
    return args;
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
    auto arguments = tool_arguments(*parsed);
    if (!arguments) return std::unexpected(arguments.error());
    std::optional<options::Shard> shard;
    if (const auto& text = value_of(*parsed, "--shard")) {
        auto read = options::shard_of(*text);
        if (!read) return fail(read.error());
        shard = *read;
    }
    const bool jsonl = parsed->seen[*index_of("--jsonl")];
    auto object = run::automation(args);
    if (!object) return std::unexpected(object.error());
    if (shard) {
        dovel_automation::batch::set_file_filter(
            [shard](const std::filesystem::path& relative) { return shard->holds(relative.native()); });
    }
    // One record a line as each file is done, then the summary.
    Outcome written;
    if (jsonl) {
        // After a failed write the error stays in `written` and later records are not written. The
        // batch itself goes on, and the error is returned once the call is over.
        dovel_automation::batch::set_after_file([&written](const nlohmann::json& entry) {
            if (written) written = write_stdout_line(dovel_automation::json::write_compact(entry));
        });
    }
    progress::Progress shown_progress(parsed->seen[*index_of("--progress")]);
    dovel_automation::batch::set_progress(
        [&shown_progress](std::size_t done, std::size_t total, const std::filesystem::path& file) {
            shown_progress.step(done, total, dovel_automation::json::lossy_utf8(file.native()));
        });
    auto items = object->call("doc_batch", *arguments);
    shown_progress.finish();
    // The record and progress callbacks refer to locals of this function, so they must be gone
    // before it returns. Clearing them ahead of the error check covers a refused call too.
    dovel_automation::batch::set_file_filter(nullptr);
    dovel_automation::batch::set_after_file(nullptr);
    dovel_automation::batch::set_progress(nullptr);
    if (!items) return fail(items.error().message());
    const bool failed = std::any_of(items->begin(), items->end(), [](const auto& item) {
        const auto* value = std::get_if<nlohmann::json>(&item);
        return value && counts_failures(*value);
    });
    if (jsonl) {
        if (!written) return written;
        for (const auto& item : *items) {
            const auto* value = std::get_if<nlohmann::json>(&item);
            if (!value || !value->is_object()) continue;
            nlohmann::json summary = *value;
            // The entries under "files" have already been written one by one, so the closing line
            // carries the rest of the report only.
            summary.erase("files");
            if (auto w = write_stdout_line(dovel_automation::json::write_compact(summary)); !w) return w;
        }
    } else if (auto printed = run::print_output(*object, *items, std::nullopt); !printed) {
        return printed;
    }
    if (failed) return fail("batch: one or more files failed; see the JSON report");
    return {};
}

}  // namespace dovel_cli::batch
