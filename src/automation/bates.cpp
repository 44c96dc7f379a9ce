/*
 * Stamps one unbroken number sequence over an ordered list of PDFs and writes each result to a new
 * path. Arguments, output paths and their uniqueness are judged first; then a preflight opens each
 * input in turn, counts its pages and fixes its interval in a FilePlan. A failure up to that point
 * ends the call. A real run then reads each input again, stamps and reads back in memory, and
 * publishes the prepared results last. In the stamping stage a failing file becomes an error entry
 * while the others go on, so the plans, done and prepared lists are tied together by plan index.
 */
#include "automation/bates.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>

#include "automation/args.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "platform/new_files.h"
#include "platform/paths.h"

namespace dovel_automation {

namespace {

using BatesJson = nlohmann::json;
namespace nf = dovel_platform::new_files;

// The 512 MiB in these texts is kMaxBatesBytes, 536,870,912 = 512 * 1024 * 1024. The number is
// spelled out by hand, so a change of the constant needs a change here too.
constexpr const char* kBatesInputTooLarge = "combined Bates input exceeds the 512 MiB safety limit";
constexpr const char* kBatesOutputTooLarge = "combined Bates output exceeds the 512 MiB safety limit";
constexpr const char* kBatesAffixRule =
    "prefix and suffix must be at most 128 characters and cannot contain # or >>";

// Returns the bare unexpected, which converts to whatever expected type the caller returns, so the
// same helper serves functions yielding void and functions yielding JSON.
std::unexpected<ToolError> bates_argument(std::string text) {
    return std::unexpected(ToolError::argument(std::move(text)));
}

std::unexpected<ToolError> bates_failure(std::string text) {
    return std::unexpected(ToolError::failure(std::move(text)));
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). "é" is the bytes C3 A9: C3
// counts, A9 does not, so the result is 1 and the affix limit is in characters, not bytes.
std::size_t bates_char_count(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The affixes are pasted unescaped into the token built by bates_token, where # parts the fields
// and >> closes it. Either one inside an affix would shift or cut the fields.
bool bates_affix_ok(std::string_view s) {
    return bates_char_count(s) <= bates::kMaxBatesAffix && s.find('#') == std::string_view::npos &&
           s.find(">>") == std::string_view::npos;
}

// The display name of an input: its last component as text.
std::string bates_display_name(const std::filesystem::path& p) {
    return dovel_engine::document::path_text(p.filename());
}

// A group of outputs sharing one canonical folder.
struct OutputGroup {
    // Canonical, so that different spellings of one folder, such as a path through a symbolic
    // link, fall into the same group. A group is created together with its first name, so names is
    // never empty.
    std::filesystem::path folder;
    std::vector<std::pair<std::string, std::filesystem::path>> names;  // output text, file name
};

// Judges by key alone and leaves the disk untouched. The search is linear per name, which the
// limit of 1000 files keeps bounded. The text reported is that of the later of the two clashing
// outputs.
std::expected<void, ToolError> bates_dry_compare(const OutputGroup& group) {
    std::vector<std::vector<std::uint32_t>> keys;
    keys.reserve(group.names.size());
    for (const auto& [text, name] : group.names) {
        auto key = bates::same_output_name::key(name);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
            return bates_failure(fmt::format("two files use the same output path: {}", text));
        }
        keys.push_back(std::move(key));
    }
    return {};
}

// Creates every name of the group in `fd`'s folder, in order, keeping each;
// `made` receives the names created so the caller can take them away.
std::expected<void, ToolError> bates_probe(int fd, const OutputGroup& group,
                                           std::vector<std::filesystem::path>& made) {
    for (const auto& [text, name] : group.names) {
        auto created = nf::create_exclusive(fd, name);
        if (!created) {
            // The exclusive create lets the file system say whether two names are one. On a folder
            // that ignores case, "a.pdf" followed by "A.pdf" ends here, while on one that heeds
            // case both are created.
            if (created.error().code() == EEXIST) {
                return bates_failure(fmt::format("two files use the same output path: {}", text));
            }
            return bates_failure(
                fmt::format("could not validate output path {}: {}", text, created.error().message()));
        }
        // Recorded only after a successful create, so the caller's clean-up removes files made
        // here and leaves alone a file that was already there.
        made.push_back(name);
    }
    return {};
}

// The scratch folder is made inside the target folder because the rules for equal names belong to
// the place where the outputs will be written. A scratch folder elsewhere could judge by other
// rules.
std::expected<void, ToolError> bates_real_compare(const OutputGroup& group) {
    auto scratch = nf::make_scratch_folder(group.folder);
    if (!scratch) {
        // Access denied comes as EACCES from permissions and as EPERM from
        // an immutable or append-only folder.
        const std::optional<int> code = scratch.error().code();
        // The code is optional. An error that carries none compares unequal to both values and so
        // is reported here instead of taking the fallback.
        if (code != EACCES && code != EPERM) {
            return bates_failure(fmt::format("{}: {}", dovel_engine::document::path_text(group.folder / ".tmpXXXXXX"),
                                             scratch.error().message()));
        }
        // No room for a scratch folder: the names themselves, in the folder,
        // each removed again once the group is judged.
        auto fd = nf::open_folder(group.folder);
        if (!fd) {
            return bates_failure(fmt::format("could not validate output path {}: {}", group.names.front().first,
                                             fd.error().message()));
        }
        std::vector<std::filesystem::path> made;
        auto judged = bates_probe(fd->get(), group, made);
        // Runs before the verdict is returned, whether the probe passed or stopped halfway. A name
        // left behind would make the later publishing of that same output collide with it.
        for (const auto& name : made) nf::remove_in(fd->get(), name);
        return judged;
    }
    std::expected<void, ToolError> judged;
    // The folder handle lives only as long as this if/else, so it is gone before the scratch tree
    // is removed. The list of made names is not needed afterwards, since the whole tree goes.
    if (auto fd = nf::open_folder(*scratch); !fd) {
        judged = bates_failure(fmt::format("could not validate output path {}: {}", group.names.front().first,
                                           fd.error().message()));
    } else {
        std::vector<std::filesystem::path> made;
        judged = bates_probe(fd->get(), group, made);
    }
    nf::remove_tree(*scratch);
    return judged;
}

// Builds the result entry of a real run. The presence of an error decides the status, and the
// final tally counts entries by that "ok" text. The output shown is the resolved path, whereas a
// dry run lists the path as typed.
BatesJson bates_entry(const bates::FilePlan& plan, const std::optional<std::string>& error) {
    BatesJson e = {{"first", plan.first},
              {"input", plan.input},
              {"last", plan.last},
              {"output", dovel_engine::document::path_text(plan.output_path)},
              {"pages", plan.pages},
              {"status", error ? "error" : "ok"}};
    if (error) e["error"] = *error;
    return e;
}

}  // namespace

namespace bates {

namespace {
// A static inside a function is built on first use, so the hook can be installed from other static
// initialisers without depending on their order.
StageHook& stage_hook() {
    static StageHook hook;
    return hook;
}
void reached(Stage stage) {
    if (const StageHook& hook = stage_hook()) hook(stage);
}
}  // namespace

void set_stage_hook(StageHook hook) { stage_hook() = std::move(hook); }

// Decodes the name as strict UTF-8 and upper-cases each character, so "a.pdf" and "A.PDF" give the
// same key. Simple mapping keeps one value per character: "ß" stays itself and does not match
// "SS".
std::vector<std::uint32_t> same_output_name::key(const std::filesystem::path& name) {
    const std::string& s = name.native();
    std::vector<std::uint32_t> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length, with 0 for a byte that cannot start a character. For C3
        // A9, C3 >> 5 is 6, so the length is 2; the low bits 3 and 0x29 join to 0xE9, which
        // upper-cases to 0xC9.
        std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        // The length is checked against the end of the name before the loop reads on, so a
        // sequence cut short is rejected without reading past the string.
        bool ok = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, surrogates and values past Unicode. C0 AF decodes to 0x2F, below
        // the 0x80 minimum for two bytes, so it does not pass as a slash. The test of ok comes
        // first, which keeps a length of 0 from being judged by the table.
        if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            // A byte that is no character: as the escaped code unit
            // 0xDC00 + byte, placed past every character.
            out.push_back(0x110000u + 0xDC00u + b0);
            // Steps over one byte only, so decoding picks up again at the very next one. E2 41
            // gives 0x11DCE2 for the stray byte and then 0x41 for the letter, which is not
            // swallowed.
            ++i;
            continue;
        }
        const UChar32 upper = u_toupper(static_cast<UChar32>(cp));
        out.push_back(static_cast<std::uint32_t>(upper));
        i += len;
    }
    return out;
}

std::expected<void, ToolError> check_unique_outputs(const std::vector<OutputName>& outputs, bool dry_run) {
    // One output cannot clash with another, so a single-file run skips the grouping and creates no
    // scratch folder.
    if (outputs.size() < 2) return {};
    std::map<std::filesystem::path, std::size_t> index;
    std::vector<OutputGroup> groups;
    for (const auto& out : outputs) {
        const std::filesystem::path parent = out.path.parent_path();
        if (parent.empty()) return bates_failure(fmt::format("output has no parent directory: {}", out.text));
        auto folder = dovel_platform::paths::canonical(parent);
        if (!folder) return std::unexpected(error::failed(folder.error()));
        const std::filesystem::path name = out.path.filename();
        if (name.empty() || name == "." || name == "..") return bates_failure("output has no file name");
        // The position offered is the one a new group would take; emplace ignores it when the
        // folder is already known. Outputs in /a, /b, /a give groups 0 and 1, and the third name
        // joins group 0. Groups thus keep the order in which their folders first appear.
        auto [it, fresh] = index.emplace(*folder, groups.size());
        if (fresh) groups.push_back(OutputGroup{*folder, {}});
        groups[it->second].names.emplace_back(out.text, name);
    }
    for (const auto& group : groups) {
        auto judged = dry_run ? bates_dry_compare(group) : bates_real_compare(group);
        if (!judged) return judged;
    }
    return {};
}

// Digits 6, first 1, prefix "DV" and no suffix give "<<Bates Number#6#1#DV#>>". An empty affix
// keeps its separator, so the number of fields stays the same. Padding is not applied here; the
// digit count travels as a field.
std::string bates_token(std::uint64_t digits, std::uint64_t first, std::string_view prefix,
                        std::string_view suffix) {
    return fmt::format("<<Bates Number#{}#{}#{}#{}>>", digits, first, prefix, suffix);
}

std::expected<void, std::string> read_back(const dovel_engine::session::Session& session, DocId id,
                                           const SharedBytes& bytes) {
    if (auto checked = session.check_save(id, bytes); !checked) {
        return std::unexpected(fmt::format("the stamped file could not be read back: {}", checked.error().message()));
    }
    return {};
}

Output doc_bates_multi(Automation& a, std::string_view, const BatesJson& args) {
    return one(a.doc_bates_multi(args));
}

}  // namespace bates

std::expected<BatesJson, ToolError> Automation::doc_bates_multi(const BatesJson& args) {
    using bates::FilePlan;
    const dovel_automation::json::Args given(args);
    // ---- arguments ----
    const BatesJson* files = given.get("files");
    if (!files || !files->is_array()) return bates_argument("files must be an array");
    if (files->empty() || files->size() > bates::kMaxBatesFiles) {
        return bates_argument("files must contain 1 to 1000 entries");
    }
    std::uint64_t start = 1;
    if (const BatesJson* s = given.get("start_number")) {
        // The JSON library stores a number as unsigned or signed depending on how it was made:
        // parsed text gives unsigned for values from 0 up, a C++ int gives signed. Both forms are
        // accepted, and 1.0 is refused because it is a float.
        if (s->is_number_unsigned() && s->get<std::uint64_t>() >= 1) {
            start = s->get<std::uint64_t>();
        } else if (s->is_number_integer() && !s->is_number_unsigned() && s->get<std::int64_t>() >= 1) {
            start = static_cast<std::uint64_t>(s->get<std::int64_t>());
        } else {
            return bates_argument("start_number must be an integer of at least 1");
        }
    }
    std::int64_t digits = bates::kDefaultBatesDigits;
    if (const BatesJson* d = given.get("digits")) {
        if (d->is_number_unsigned()) {
            // Tested before the cast, since a value above the signed maximum would turn negative
            // and the user would be told about a range instead.
            if (d->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return bates_argument("digits must be an integer");
            }
            digits = static_cast<std::int64_t>(d->get<std::uint64_t>());
        } else if (d->is_number_integer()) {
            digits = d->get<std::int64_t>();
        } else {
            return bates_argument("digits must be an integer");
        }
        if (digits < 1 || digits > bates::kMaxBatesDigits) return bates_argument("digits must be from 1 to 12");
    }
    std::string prefix;
    if (const BatesJson* p = given.get("prefix")) {
        if (!p->is_string()) return bates_argument("prefix must be a string");
        prefix = p->get<std::string>();
    }
    // The result has two layers: an error is passed on as it is, and an absent value becomes the
    // empty suffix.
    auto suffix_arg = given.opt_str("suffix");
    if (!suffix_arg) return std::unexpected(suffix_arg.error());
    const std::string suffix(suffix_arg->value_or(""));
    if (!bates_affix_ok(prefix) || !bates_affix_ok(suffix)) return bates_argument(kBatesAffixRule);
    auto dry_arg = given.opt_bool("dry_run");
    if (!dry_arg) return std::unexpected(dry_arg.error());
    const bool dry_run = dry_arg->value_or(false);

    // ---- entries ----
    struct Entry {
        std::string input;
        std::filesystem::path input_path;
        std::optional<std::string> password;
    };
    // The two lists grow in step, one element each per file, and the preflight relies on it by
    // pairing entries[i] with outputs[i].
    std::vector<Entry> entries;
    std::vector<bates::OutputName> outputs;
    entries.reserve(files->size());
    outputs.reserve(files->size());
    for (const BatesJson& f : *files) {
        // An entry that is not an object leaves the pointer null and is refused below, so the
        // lookups that follow work on an object.
        const BatesJson* in = f.is_object() && f.contains("input") ? &f["input"] : nullptr;
        if (!in || !in->is_string() || in->get_ref<const std::string&>().empty()) {
            return bates_argument("each file needs a non-empty input path");
        }
        const BatesJson* out = f.contains("output") ? &f["output"] : nullptr;
        if (!out || !out->is_string() || out->get_ref<const std::string&>().empty()) {
            return bates_argument("each file needs a non-empty output path");
        }
        const std::string& in_text = in->get_ref<const std::string&>();
        const std::string& out_text = out->get_ref<const std::string&>();
        auto in_path = resolve_for(in_text, false, false);
        if (!in_path) return std::unexpected(in_path.error());
        auto out_path = resolve_for(out_text, true, true);
        if (!out_path) return std::unexpected(out_path.error());
        // Without a root folder a relative output stays relative; its folder
        // is the current one, not "no folder".
        if (out_path->is_relative()) {
            std::error_code ec;
            if (auto full = std::filesystem::absolute(*out_path, ec); !ec) *out_path = std::move(full);
        }
        struct stat st {};
        // Anything found at the path, a folder included, ends the whole call, in a dry run as
        // well.
        if (::stat(out_path->c_str(), &st) == 0) {
            return bates_failure(fmt::format("output already exists; refusing to replace it: {}", out_text));
        }
        const std::filesystem::path parent = out_path->parent_path();
        if (parent.empty() || !out_path->has_filename()) {
            return bates_failure(fmt::format("output has no parent directory: {}", out_text));
        }
        if (!dovel_platform::paths::is_folder(parent)) {
            return bates_failure(
                fmt::format("output directory does not exist: {}", dovel_engine::document::path_text(parent)));
        }
        std::optional<std::string> password;
        if (auto it = f.find("password"); it != f.end() && it->is_string()) password = it->get<std::string>();
        entries.push_back({in_text, std::move(*in_path), std::move(password)});
        outputs.push_back({out_text, std::move(*out_path)});
    }
    // Comes after every path is resolved and before any input is read, so a clash costs no
    // parsing.
    if (auto unique = bates::check_unique_outputs(outputs, dry_run); !unique) return std::unexpected(unique.error());

    // ---- preflight: page counts and intervals ----
    std::vector<FilePlan> plans;
    plans.reserve(entries.size());
    std::uint64_t total = 0;
    std::uint64_t next = start;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        struct stat st {};
        if (::stat(e.input_path.c_str(), &st) != 0) {
            return std::unexpected(error::failed(dovel_platform::SystemError::last()));
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // Written as a subtraction so the sum cannot overflow, with the first test keeping the
        // subtraction from wrapping. With 500 MiB counted and a 20 MiB file, 500 exceeds 512 - 20
        // = 492 and the run stops before the file is loaded.
        if (size > bates::kMaxBatesBytes || total > bates::kMaxBatesBytes - size) {
            return bates_failure(kBatesInputTooLarge);
        }
        auto bytes = read_input(e.input_path);
        if (!bytes) return std::unexpected(bytes.error());
        // Repeats the limit with the bytes really read, because the file may have grown since the
        // stat. The total never passes the limit, so the subtraction cannot wrap.
        if ((*bytes)->size() > bates::kMaxBatesBytes - total) return bates_failure(kBatesInputTooLarge);
        total += (*bytes)->size();
        auto id = session_.open(bates_display_name(e.input_path), e.input_path, std::move(*bytes), e.password);
        if (!id) return std::unexpected(error::failed(id.error()));
        const auto* doc = session_.get(*id);
        if (!doc) {
            session_.close(*id);
            return bates_failure("opened document disappeared during Bates preflight");
        }
        // Copied out before the close, as the document pointer belongs to the session.
        const std::uint64_t pages = doc->info().page_count();
        session_.close(*id);
        // Must precede the interval arithmetic: with 0 pages, pages - 1 would wrap to the largest
        // 64-bit value.
        if (pages == 0) return bates_failure(fmt::format("{} has no pages to number", e.input));
        if (next > std::numeric_limits<std::uint64_t>::max() - (pages - 1)) {
            return bates_failure(fmt::format("Bates number range overflows for {}", e.input));
        }
        // The interval is inclusive, hence pages - 1. From start 1, files of 3 and 5 pages get 1
        // to 3 and 4 to 8.
        FilePlan plan{e.input, e.input_path, outputs[i].path, e.password, pages, next, next + (pages - 1)};
        // The next number is worked out only if another file needs it, so the last file may end
        // exactly on the largest 64-bit value.
        if (i + 1 < entries.size()) {
            if (plan.last == std::numeric_limits<std::uint64_t>::max()) {
                return bates_failure(fmt::format("Bates sequence overflows after {}", e.input));
            }
            next = plan.last + 1;
        }
        plans.push_back(std::move(plan));
    }
    if (dry_run) {
        BatesJson list = BatesJson::array();
        for (std::size_t i = 0; i < plans.size(); ++i) {
            list.push_back({{"first", plans[i].first},
                            {"input", plans[i].input},
                            {"last", plans[i].last},
                            {"output", outputs[i].text},
                            {"pages", plans[i].pages}});
        }
        return BatesJson{{"dry_run", true}, {"files", std::move(list)}};
    }

    bates::reached(bates::Stage::Preflighted);

    // ---- stamping, one document open at a time ----
    std::vector<std::optional<BatesJson>> done(plans.size());
    struct Prepared {
        std::size_t plan;
        SharedBytes bytes;
    };
    std::vector<Prepared> prepared;
    std::uint64_t out_total = 0;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const FilePlan& plan = plans[i];
        const auto refuse = [&](std::string text) { done[i] = bates_entry(plan, std::move(text)); };
        auto bytes = read_input(plan.input_path);
        if (!bytes) {
            refuse(bytes.error().message());
            continue;
        }
        auto id = session_.open(bates_display_name(plan.input_path), plan.input_path, std::move(*bytes),
                                plan.password);
        if (!id) {
            refuse(id.error().message());
            continue;
        }
        const auto* doc = session_.get(*id);
        // The intervals of later files were fixed from the preflight count, so extra pages would
        // run into their numbers. A refused file's numbers are not handed on either: if 1 to 3 is
        // refused, the next file still starts at 4.
        if (!doc || doc->info().page_count() != plan.pages) {
            session_.close(*id);
            refuse("input changed after preflight; page count differs");
            continue;
        }
        dovel_edit::marks::HeaderFooter hf;
        // One token serves the whole file. It holds the first number only, and the page at index k
        // shows first + k.
        hf.texts[4] = bates::bates_token(static_cast<std::uint64_t>(digits), plan.first, prefix, suffix);
        dovel_engine::edit::Pages list(plan.pages);
        for (std::uint64_t k = 0; k < plan.pages; ++k) list[k] = k;
        if (auto stamped = session_.apply(*id, dovel_engine::edit::AddHeaderFooter{std::move(list), std::move(hf), false});
            !stamped) {
            session_.close(*id);
            refuse(stamped.error().message());
            continue;
        }
        auto saved = session_.save_full_bytes(*id);
        if (!saved) {
            session_.close(*id);
            refuse(saved.error().message());
            continue;
        }
        // Only bytes that read back with every page are published.
        if (auto checked = bates::read_back(session_, *id, saved->vector()); !checked) {
            session_.close(*id);
            refuse(std::move(checked.error()));
            continue;
        }
        session_.close(*id);
        // A file over the limit is refused alone and not added to the total, so a smaller one
        // after it may still fit.
        if ((*saved)->size() > bates::kMaxBatesBytes - out_total) {
            refuse(kBatesOutputTooLarge);
            continue;
        }
        out_total += (*saved)->size();
        prepared.push_back({i, saved->vector()});
    }

    bates::reached(bates::Stage::Prepared);

    // ---- publishing, in argument order ----
    for (Prepared& p : prepared) {
        auto within = held_root(true);
        if (!within) return std::unexpected(within.error());
        auto published = bates::publish_new(plans[p.plan].output_path, *p.bytes, *within);
        // Lets go of the buffer as soon as it is written, so memory shrinks during the loop. The
        // bytes must not be used after this.
        p.bytes.reset();
        done[p.plan] = bates_entry(plans[p.plan], published ? std::nullopt : std::optional(published.error().message()));
    }
    BatesJson list = BatesJson::array();
    std::uint64_t completed = 0;
    for (auto& e : done) {
        // The dereference holds because each slot was filled by a refusal or by publishing. The
        // status has to be read before the entry is moved into the list.
        if ((*e)["status"] == "ok") ++completed;
        list.push_back(std::move(*e));
    }
    const std::uint64_t count = list.size();
    return BatesJson{{"completed", completed}, {"dry_run", false}, {"failed", count - completed}, {"files", std::move(list)}};
}

}  // namespace dovel_automation
