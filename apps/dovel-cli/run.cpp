/*
 * Carries out the run command in one of four ways: a single tool call, a chain of tools on one
 * line, a step file, or a step file with one JSON report. run() picks the way from the options and
 * builds one Automation object, which every call of that run shares, so a document opened by one
 * step can be used by the next. Arguments become a JSON object, the tool's answer comes back as a
 * list of items, and each item is printed as JSON or, for an image, written to a file or summed
 * up. Failures travel back as CliError values, and the first one ends the tool calls.
 */
#include "run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "automation/json.h"
#include "automation/tools/tools.h"
#include "options.h"
#include "platform/input.h"
#include "platform/paths.h"

namespace dovel_cli::run {

namespace {

using dovel_automation::json::quote;
using dovel_automation::json::write_compact;
using dovel_automation::json::write_pretty;
using options::OptionSpec;

// How the automation core's answer about a document id that no open
// document has begins.
constexpr std::string_view kNoOpenDocument = "no open document with id ";

// The flag says whether the next word belongs to the option. Validation, the positional words and
// chain_steps all read this table, so an option missing here would have its value taken for a tool
// name or a key=value word. --then is marked as taking a value because a tool name follows it.
constexpr OptionSpec kRunOptions[] = {{"--root", true}, {"--script", true}, {"--out", true},
                                     {"--report", false}, {"--open", true},  {"--password", true},
                                     {"--save", true},    {"--full", false}, {"--then", true}};

}  // namespace

// Gives an empty optional when no --root is present, and an error only when a given root can't be
// used. The first --root with a word after it decides; later ones are not looked at.
std::expected<std::optional<std::filesystem::path>, CliError> root_folder(const Args& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--root") continue;
        const std::string& value = args[i + 1];
        auto resolved = dovel_platform::paths::canonical(value);
        if (!resolved) return fail(fmt::format("--root {}: {}", value, resolved.error().message()));
        // The test is made on the resolved path, the same one that is returned, while the messages
        // quote the path as the user typed it.
        if (!dovel_platform::paths::is_folder(*resolved)) {
            return fail(fmt::format("--root {}: the root must be a folder", value));
        }
        return std::optional<std::filesystem::path>(std::move(*resolved));
    }
    return std::optional<std::filesystem::path>{};
}

// Builds a tool's arguments from words such as page=3. A value that reads as JSON keeps its JSON
// type and anything else becomes a string, so page=3 gives the number 3 and name=abc gives the
// string abc.
std::expected<nlohmann::json, CliError> key_value_object(std::string_view command,
                                                         std::span<const std::string> pairs) {
    nlohmann::json object = nlohmann::json::object();
    for (const std::string& pair : pairs) {
        // Only the first equals sign splits the word: a=b=c gives the key a and the value b=c.
        const auto eq = pair.find('=');
        if (eq == std::string::npos) {
            return fail(fmt::format("{}: expected key=value, got {}", command, quote(pair)));
        }
        const std::string_view value = std::string_view(pair).substr(eq + 1);
        auto parsed = dovel_automation::json::read(value);
        // When a key is repeated, the later word replaces the earlier one.
        object[pair.substr(0, eq)] =
            parsed ? std::move(*parsed) : nlohmann::json(std::string(value));
    }
    return object;
}

// Without --root, set_root is not called and the object keeps its default state. A bad root fails
// here, before any tool has run.
std::expected<dovel_automation::Automation, CliError> automation(const Args& args) {
    dovel_automation::Automation object;
    auto root = root_folder(args);
    if (!root) return std::unexpected(root.error());
    if (*root) object.set_root(std::move(**root));
    return object;
}

// Stands in for an image that has no output path: its size in bytes and pixels and a hint, never
// the picture data itself.
nlohmann::json png_summary(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
    nlohmann::json out = nlohmann::json::object();
    out["bytes"] = static_cast<std::uint64_t>(bytes);
    out["height"] = height;
    out["hint"] = "pass --out file.png to save it";
    out["image"] = "png";
    out["width"] = width;
    return out;
}

namespace {

using dovel_automation::Content;
using dovel_automation::Image;

// An image without data gives an empty span, so callers can take its size, 0, without testing the
// pointer first.
std::span<const std::uint8_t> png_bytes(const Image& image) {
    return image.png ? std::span<const std::uint8_t>(*image.png) : std::span<const std::uint8_t>();
}

// Here the image key holds the path that write_output returned, where png_summary puts the word
// png.
nlohmann::json saved_record(const Image& image, const std::filesystem::path& written) {
    nlohmann::json out = nlohmann::json::object();
    out["height"] = image.height;
    out["image"] = written.string();
    out["width"] = image.width;
    return out;
}

}  // namespace

// Prints the items in order, JSON values indented and image records on one line each. It stops at
// the first failure, so items before it are already on standard output.
Outcome print_output(dovel_automation::Automation& automation, const std::vector<Content>& items,
                     const std::optional<std::string>& out) {
    for (const Content& item : items) {
        if (const auto* value = std::get_if<nlohmann::json>(&item)) {
            if (auto r = write_stdout_line(write_pretty(*value)); !r) return r;
            continue;
        }
        const Image& image = std::get<Image>(item);
        nlohmann::json record;
        if (out) {
            // The record is made only after the write succeeded, so a printed path always belongs
            // to a finished write.
            auto written = automation.write_output(*out, png_bytes(image));
            if (!written) return fail(written.error().message());
            record = saved_record(image, *written);
        } else {
            record = png_summary(image.width, image.height, png_bytes(image).size());
        }
        if (auto r = write_stdout_line(write_compact(record)); !r) return r;
    }
    return {};
}

namespace {

// Standard input read to its end.
std::expected<std::vector<std::uint8_t>, CliError> read_standard_input() {
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // A signal can interrupt the read before any data arrives; that is no failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            return fail(fmt::format("-: {}", dovel_platform::SystemError::os(errno).message()));
        }
        // Zero bytes means the end of input. A short read is normal for a pipe and just adds what
        // came.
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

// The steps of a step file ("-": standard input): the whole file as UTF-8
// text holding one array.
std::expected<nlohmann::json, CliError> read_steps(const std::string& file) {
    std::expected<std::vector<std::uint8_t>, CliError> bytes;
    if (file == "-") {
        bytes = read_standard_input();
        if (!bytes) return std::unexpected(bytes.error());
    } else {
        auto read = dovel_platform::input::read_input_bytes(
            file, std::numeric_limits<std::uint64_t>::max() - 1);
        if (!read) return fail(fmt::format("{}: {}", file, read.error().message()));
        bytes = std::move(*read);
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Checked before parsing, so text in a wrong encoding is reported as such and not as a JSON
    // syntax error.
    if (auto bad = dovel_automation::json::check_utf8(text)) {
        return fail(fmt::format("{}: {}", file, bad->message()));
    }
    auto steps = dovel_automation::json::read(text);
    if (!steps) return fail(fmt::format("{}: {}", file, steps.error().message()));
    // Both runners walk the steps by position and number them from 1, so a lone object is refused
    // here even if it would be a valid step.
    if (!steps->is_array()) return fail(fmt::format("{}: expected a JSON array of steps", file));
    return std::move(*steps);
}

// A step that is not an object, a missing key and a value that is not a string all give nullopt. A
// tool given as a number is therefore reported as a missing tool.
std::optional<std::string> step_string(const nlohmann::json& step, const char* key) {
    if (!step.is_object()) return std::nullopt;
    const auto it = step.find(key);
    if (it == step.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Absent arguments are passed on as null; present ones go to the tool as they stand, whatever
// their JSON type.
nlohmann::json step_args(const nlohmann::json& step) {
    if (!step.is_object()) return nullptr;
    const auto it = step.find("args");
    return it == step.end() ? nlohmann::json(nullptr) : *it;
}

std::string missing_tool(std::size_t n) {
    return fmt::format("step {}: missing \"tool\"", n);
}

// Prints each step's results as soon as it ends and stops at the first failure. Output and changes
// of earlier steps remain.
Outcome run_steps(dovel_automation::Automation& automation, const nlohmann::json& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::size_t n = i + 1;
        const auto tool = step_string(steps[i], "tool");
        if (!tool) return fail(missing_tool(n));
        auto items = automation.call(*tool, step_args(steps[i]));
        if (!items) return fail(fmt::format("step {} ({}): {}", n, *tool, items.error().message()));
        auto printed = print_output(automation, *items, step_string(steps[i], "out"));
        // Only plain message errors get the step's number and tool put in front. Other kinds are
        // returned untouched, so the caller still sees their kind.
        if (!printed && printed.error().kind() == CliError::Kind::Message) {
            return fail(fmt::format("step {} ({}): {}", n, *tool, printed.error().message()));
        }
        if (!printed) return printed;
    }
    return {};
}

// The report entry of a step that ran: its results, or the error text.
std::expected<nlohmann::json, std::string> step_results(dovel_automation::Automation& automation,
                                                        const nlohmann::json& step, std::size_t n,
                                                        const std::string& tool) {
    auto items = automation.call(tool, step_args(step));
    if (!items)
        return std::unexpected(fmt::format("step {} ({}): {}", n, tool, items.error().message()));
    nlohmann::json results = nlohmann::json::array();
    const auto out = step_string(step, "out");
    for (const Content& item : *items) {
        if (const auto* value = std::get_if<nlohmann::json>(&item)) {
            results.push_back(*value);
            continue;
        }
        const Image& image = std::get<Image>(item);
        if (!out) {
            results.push_back(png_summary(image.width, image.height, png_bytes(image).size()));
            continue;
        }
        auto written = automation.write_output(*out, png_bytes(image));
        // A failed write drops the results gathered so far: the report entry then holds the error
        // alone, though images written earlier in this step stay on disk.
        if (!written) {
            return std::unexpected(
                fmt::format("step {} ({}): {}", n, tool, written.error().message()));
        }
        results.push_back(saved_record(image, *written));
    }
    return results;
}

// Gathers all entries and prints one report at the end. If the second of three steps fails, the
// statuses are ok, error and skipped, and the report's ok is false.
Outcome run_report(dovel_automation::Automation& automation, const nlohmann::json& steps) {
    nlohmann::json entries = nlohmann::json::array();
    std::optional<std::string> failure;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::size_t n = i + 1;
        const auto tool = step_string(steps[i], "tool");
        nlohmann::json entry = {{"step", n},
                                {"tool", tool ? nlohmann::json(*tool) : nlohmann::json(nullptr)}};
        // Tested first, so after a failure no further tool is called and a later step without a
        // tool name counts as skipped, not as a second error.
        if (failure) {
            entry["status"] = "skipped";
        } else if (!tool) {
            failure = missing_tool(n);
            entry["error"] = *failure;
            entry["status"] = "error";
        } else if (auto results = step_results(automation, steps[i], n, *tool); results) {
            entry["result"] = std::move(*results);
            entry["status"] = "ok";
        } else {
            failure = results.error();
            entry["error"] = *failure;
            entry["status"] = "error";
        }
        entries.push_back(std::move(entry));
    }
    nlohmann::json report = {{"ok", !failure}, {"steps", std::move(entries)}};
    // The report goes out before the failure is returned, so a failed run still gives the full
    // report on standard output as well as its error.
    if (auto r = write_stdout_line(write_pretty(report)); !r) return r;
    if (failure) return fail(*failure);
    return {};
}

// A single call's failure; one naming a document id also says why no
// document can be open yet: each run starts a session of its own.
std::string single_call_failure(std::string message) {
    if (message.starts_with(kNoOpenDocument)) {
        message +=
            "; each `dovel-cli run` is a session of its own, so open the file in the same run: "
            "`dovel-cli run TOOL --open FILE ...`, or doc_open and this tool in a step file run with "
            "`dovel-cli run --script steps.json`";
    }
    return message;
}

bool is_help(const std::string& word) { return word == "--help" || word == "-h"; }

// One tool of a one-line run and its key=value words.
struct ChainStep {
    std::string tool;
    Args pairs;
};

// The tools of `run TOOL key=value ... --then TOOL key=value ...`, in order.
std::vector<ChainStep> chain_steps(const Args& args) {
    // Starts with one nameless step to receive the words before the first --then. If none of them
    // is a tool name, it stays nameless and run_chain refuses the line.
    std::vector<ChainStep> steps(1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--then") {
            // The word after --then is taken as the tool name whatever it looks like. A --then at
            // the end of the line gives an empty name, which run_chain also refuses.
            steps.push_back({i + 1 < args.size() ? args[i + 1] : std::string(), {}});
            ++i;
            continue;
        }
        if (options::is_option(word)) {
            const auto option = std::find_if(std::begin(kRunOptions), std::end(kRunOptions),
                                             [&](const OptionSpec& o) { return o.name == word; });
            // Steps over the option's value, which would otherwise become the tool name or one of
            // its pairs.
            if (option != std::end(kRunOptions) && option->takes_value) ++i;
            continue;
        }
        if (steps.back().tool.empty()) {
            steps.back().tool = word;
        } else {
            steps.back().pairs.push_back(word);
        }
    }
    return steps;
}

// Looks for a doc property in the tool's input schema. An unknown tool gives false, which leaves
// it to the call itself to report the name.
bool takes_doc(std::string_view tool) {
    const auto* def = dovel_automation::tools::entry_named(tool);
    if (!def) return false;
    const auto props = def->input_schema.find("properties");
    return props != def->input_schema.end() && props->is_object() && props->contains("doc");
}

// A document a result names (as doc_open, doc_create and the like answer).
std::optional<std::int64_t> named_doc(const std::vector<Content>& items) {
    for (const Content& item : items) {
        const auto* value = std::get_if<nlohmann::json>(&item);
        if (!value || !value->is_object()) continue;
        const auto it = value->find("doc");
        if (it != value->end() && it->is_number_integer()) return it->get<std::int64_t>();
    }
    return std::nullopt;
}

// `run TOOL --open FILE [--password PW] [key=value ...] [--then TOOL ...]
// [--save OUT [--full]]`: one session on the user's file. A tool that takes
// a document and is not given one acts on the run's document: the one
// --open opened, else the last one a tool of the run opened or created.
Outcome run_chain(dovel_automation::Automation& automation, const Args& args) {
    const auto open = options::flag(args, "--open");
    const auto password = options::flag(args, "--password");
    const auto save = options::flag(args, "--save");
    const bool full = std::find(args.begin(), args.end(), "--full") != args.end();
    if (password && !open) return fail("run: --password needs --open");
    if (full && !save) return fail("run: --full needs --save");
    const auto steps = chain_steps(args);
    // All names are checked before the file is opened, so an incomplete line has no effect. The
    // key=value words are read only when their step's turn comes, so a bad one in the second step
    // fails after the first has run.
    for (const ChainStep& step : steps) {
        if (step.tool.empty()) return fail("run: missing tool name (see `dovel-cli tools`)");
    }
    std::optional<std::int64_t> current;
    if (open) {
        nlohmann::json opening = {{"path", *open}};
        if (password) opening["password"] = *password;
        auto opened = automation.call("doc_open", opening);
        if (!opened) return fail(opened.error().message());
        current = named_doc(*opened);
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const ChainStep& step = steps[i];
        auto arguments = key_value_object("run", step.pairs);
        if (!arguments) return std::unexpected(arguments.error());
        const bool given_doc = arguments->contains("doc");
        // A doc given by the user wins. The run's document is filled in only for tools whose
        // schema has a doc, so others don't receive an argument they don't know.
        if (!given_doc && current && takes_doc(step.tool)) (*arguments)["doc"] = *current;
        auto items = automation.call(step.tool, *arguments);
        if (!items) {
            // With several tools on the line, the failure says which one.
            std::string message = items.error().message();
            // The name is added only where it helps: a single tool needs none, and a message that
            // already contains it would repeat it.
            if (steps.size() > 1 && message.find(step.tool) == std::string::npos)
                message = fmt::format("{}: {}", step.tool, message);
            return fail(std::move(message));
        }
        // A tool that was not given a document and answers with one made it.
        if (!arguments->contains("doc")) {
            // The test above sees the arguments after the run's document was filled in, so a step
            // working on that document doesn't change it. A new document replaces the current one
            // even when --open set it, and later steps and --save then act on the new one.
            if (auto made = named_doc(*items)) current = made;
        }
        const bool last = i + 1 == steps.size();
        // --out applies to the last tool alone; images of earlier tools are shown as summaries.
        auto printed = print_output(automation, *items, last ? options::flag(args, "--out") : std::nullopt);
        if (!printed) return printed;
    }
    if (save) {
        // Tested only after the tools have run, since one of them may have created the document to
        // be saved.
        if (!current) return fail("run: --save needs a document: give --open FILE");
        nlohmann::json saving = {{"doc", *current}, {"path", *save}};
        if (full) saving["full"] = true;
        auto saved = automation.call("doc_save", saving);
        if (!saved) return fail(saved.error().message());
        return print_output(automation, *saved, std::nullopt);
    }
    return {};
}

}  // namespace

// Settles help and conflicting options first, then creates the session, so a line refused for its
// options never reaches a tool.
Outcome run(const Args& args) {
    // `run TOOL --help`: the tool's arguments.
    if (!args.empty() && !options::is_option(args.front()) &&
        std::any_of(args.begin() + 1, args.end(), is_help)) {
        // Comes before the option check because kRunOptions lists neither --help nor -h.
        return tool_help(args.front());
    }
    if (auto r = options::validate_options("run", args, kRunOptions); !r) return r;
    const auto script = options::flag(args, "--script");
    const bool report = std::find(args.begin(), args.end(), "--report") != args.end();
    if (report && !script) return fail("run: --report needs --script");
    // Any of these options needs several calls in one session. Without them the single call below
    // is used, whose failure text explains how to open a file in the same run.
    const bool chained = options::flag(args, "--open") || options::flag(args, "--save") ||
                         std::find(args.begin(), args.end(), "--then") != args.end() ||
                         options::flag(args, "--password") ||
                         std::find(args.begin(), args.end(), "--full") != args.end();
    if (script && chained) return fail("run: --open, --then and --save run tools named on the line, not --script");
    auto object = automation(args);
    if (!object) return std::unexpected(object.error());
    if (script) {
        auto steps = read_steps(*script);
        if (!steps) return std::unexpected(steps.error());
        return report ? run_report(*object, *steps) : run_steps(*object, *steps);
    }
    if (chained) return run_chain(*object, args);
    const Args words = options::positional(args, kRunOptions);
    if (words.empty()) return fail("run: missing tool name (see `dovel-cli tools`)");
    // The first word is the tool and the rest are its pairs; a tool named alone gets an empty
    // object.
    auto arguments = key_value_object("run", std::span(words).subspan(1));
    if (!arguments) return std::unexpected(arguments.error());
    auto items = object->call(words.front(), *arguments);
    if (!items) return fail(single_call_failure(items.error().message()));
    return print_output(*object, *items, options::flag(args, "--out"));
}

}  // namespace dovel_cli::run
