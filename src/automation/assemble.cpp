/*
 * Combines, converts, extracts and splits documents for the automation tools and hands back the
 * results as files or open documents. The tool functions read their arguments through `Args`, turn
 * paths into real ones with `resolve_for`, and let the session produce PDF bytes. A single result
 * goes through `deliver`, while runs with several results write into one folder and return a list.
 * Output names are looked up and taken back beneath the held root when the automation is confined.
 * Page numbers are 1-based in arguments and messages, and 0-based in between.
 */
#include "automation/assemble.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "automation/args.h"
#include "automation/documents.h"
#include "automation/json.h"
#include "automation/paths.h"
#include "automation/summary.h"
#include "create/source_kind.h"
#include "engine/assemble.h"
#include "engine/document.h"
#include "engine/sources.h"
#include "organize/import/combine.h"
#include "platform/beneath.h"

namespace dovel_automation {

using error::ToolError;

// Two arguments decide where the bytes go. Without "out" they are opened as a new document, with
// "out" they are written and not opened, and an explicit "open" overrides either default. With no
// "out" and "open" false, the result carries just the size.
std::expected<nlohmann::json, ToolError> Automation::deliver(const nlohmann::json& args, std::string_view name,
                                                   const SharedBytes& bytes) {
    nlohmann::json result = nlohmann::json::object();
    result["bytes"] = bytes->size();
    const dovel_automation::json::Args given(args);
    bool open = true;
    if (const nlohmann::json* out = given.get("out")) {
        if (!out->is_string()) return std::unexpected(ToolError::argument("out must be a string"));
        // Outputs in this file are resolved with both flags true, inputs with both false.
        auto target = resolve_for(out->get_ref<const std::string&>(), true, true);
        if (!target) return std::unexpected(target.error());
        if (auto written = write_file(*target, *bytes); !written) {
            return std::unexpected(ToolError::failure(written.error()));
        }
        result["path"] = dovel_engine::document::path_text(*target);
        open = false;
    }
    // Read after the file was written: a wrong "open" leaves it in place.
    auto wanted = given.opt_bool("open");
    if (!wanted) return std::unexpected(ToolError::argument("open must be true or false"));
    if (*wanted) open = **wanted;
    if (open) {
        auto id = session_.open_new(std::string(name), bytes);
        if (!id) return std::unexpected(error::failed(id.error()));
        // `open_new` yields only an id, so the document is looked up again for its summary; the
        // null check keeps the dereference below valid.
        const auto* doc = session_.get(*id);
        if (!doc) return std::unexpected(ToolError::failure("the document vanished"));
        result["document"] = dovel_automation::json::summary(*doc);
    }
    return result;
}

// Turns the listed page numbers into 0-based indices, keeping their order and any duplicates: [3,
// 1, 3] becomes {2, 0, 2}. Numbers below 1 are looked for in the whole list before the upper bound
// is checked, so [9, 0] on a five-page document reports 0, not 9.
std::expected<std::vector<std::uint64_t>, ToolError> Automation::pages(const nlohmann::json& args) const {
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    const std::uint64_t count = (*found)->info().page_count();
    auto list = dovel_automation::json::Args(args).opt_ints("pages");
    if (!list) return std::unexpected(list.error());
    if (!*list) return std::unexpected(ToolError::argument("missing argument pages"));
    for (std::int64_t p : **list) {
        // Has to come before the subtraction and cast below, where page 0 would turn into the
        // largest unsigned value.
        if (p < 1) return std::unexpected(ToolError::argument(fmt::format("page numbers start at 1 (got {})", p)));
    }
    if ((*list)->empty()) return std::unexpected(ToolError::argument("pages must list at least one page"));
    std::vector<std::uint64_t> out;
    out.reserve((*list)->size());
    for (std::int64_t p : **list) {
        const auto index = static_cast<std::uint64_t>(p - 1);
        // On a five-page document page 5 has index 4 and passes, while page 6 has index 5 and is
        // refused.
        if (index >= count) {
            return std::unexpected(ToolError::argument(
                fmt::format("page {} is out of range: the document has {} pages", p, count)));
        }
        out.push_back(index);
    }
    return out;
}

// A missing or null "pages" selects the whole document as 0, 1, 2 and so on. An explicit empty
// list is different: it goes to `pages`, which refuses it.
std::expected<std::vector<std::uint64_t>, ToolError> Automation::pages_or_all(const nlohmann::json& args) const {
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    if (dovel_automation::json::Args(args).get("pages")) return pages(args);
    std::vector<std::uint64_t> all((*found)->page_count());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
}

namespace {

// An output folder made with those missing above it: beneath the held root
// when confined, so a folder swapped for a link can't make it elsewhere.
std::expected<void, ToolError> made_folder(const Automation& a, const std::filesystem::path& folder) {
    if (a.confined()) {
        if (auto made = a.make_folders(folder); !made) return std::unexpected(ToolError::failure(made.error()));
        return {};
    }
    std::error_code ec;
    // The return value is false both when the folder already exists and on failure, so the error
    // code alone decides.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(ToolError::failure(
            fmt::format("{}: {}", dovel_engine::document::path_text(folder), ec.message())));
    }
    return {};
}

// A path's final component as text, invalid parts replaced.
std::string file_name_text(const std::filesystem::path& p) {
    return dovel_engine::document::path_text(p.filename());
}

// Whether an output name is taken: looked up beneath the held root when
// confined, without following a link in its last component.
bool output_exists(const Automation& a, const std::filesystem::path& path) {
    auto within = a.held_root(true);
    if (within && *within) {
        // O_PATH asks for no more than a handle on the name, so a file the process may not read
        // still counts as taken.
        return dovel_platform::beneath::open(**within, path, O_PATH | O_NOFOLLOW).has_value();
    }
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Takes back an output file (or an empty output folder) a failed run made:
// beneath the held root when confined, so a folder swapped for a link on the
// way can't make it remove a file outside.
void remove_output(const Automation& a, const std::filesystem::path& path, bool folder) {
    // Results of the removal are ignored on purpose: this runs while another error is on its way
    // to the caller and must not replace it.
    auto within = a.held_root(true);
    if (within && *within) {
        (void)dovel_platform::beneath::remove(**within, path, folder);
        return;
    }
    // With no root to be had, nothing is removed at all; falling back to the plain path would lose
    // the confinement.
    if (!within) return;
    std::error_code ignored;
    // A folder goes only when it is empty, so one that holds other files stays.
    std::filesystem::remove(path, ignored);
}

}  // namespace

// Writes one PDF for each listed page, named with its 1-based number: index 4 with base "report"
// gives "report-page5.pdf". The first page is extracted before the folder is resolved or made, so
// a document that can't be extracted leaves no folder behind. Once the folder is made, failures go
// through `undo`.
std::expected<std::vector<std::filesystem::path>, ToolError> Automation::extract_separate(
    DocId id, const std::vector<std::uint64_t>& pages, std::string_view folder_text,
    std::string_view base) {
    std::vector<std::filesystem::path> written;
    if (pages.empty()) return written;
    auto first = session_.extract(id, {pages.front()});
    if (!first) return std::unexpected(error::failed(first.error()));
    auto folder = resolve_for(folder_text, true, true);
    if (!folder) return std::unexpected(folder.error());
    // Must be asked before the folder is made; afterwards the answer would be yes in any case, and
    // `undo` would leave a new folder in place.
    const bool folder_existed = output_exists(*this, *folder);
    if (auto made = made_folder(*this, *folder); !made) return std::unexpected(made.error());
    // Holds the files whose names were free before they were written, and `undo` removes no
    // others. `written` is the full list for the caller: a page listed twice appears twice there
    // but once here, since its second write finds the name taken.
    std::vector<std::filesystem::path> created;
    auto undo = [&](ToolError e) -> std::unexpected<ToolError> {
        // Files go before the folder, because a folder that still holds them can't be removed.
        for (const auto& p : created) remove_output(*this, p, false);
        if (!folder_existed) remove_output(*this, *folder, true);
        return std::unexpected(std::move(e));
    };
    // Carries the page extracted above into the first turn of the loop. Each turn empties it at
    // the end, so later turns extract their own page and one page's bytes are held at a time.
    std::optional<SharedBytes> bytes = first->vector();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!bytes) {
            auto made = session_.extract(id, {pages[i]});
            if (!made) return undo(error::failed(made.error()));
            bytes = made->vector();
        }
        const auto path = paths::child(*folder, fmt::format("{}-page{}.pdf", base, pages[i] + 1));
        // Looked up before writing, since afterwards the name exists either way.
        const bool existed = output_exists(*this, path);
        if (auto w = write_file(path, **bytes); !w) return undo(ToolError::failure(w.error()));
        if (!existed) created.push_back(path);
        written.push_back(path);
        bytes.reset();
    }
    return written;
}

// Converts each input to a PDF of its own in "out_dir". A bad input doesn't end the run: it
// becomes an "error" entry and the next one is tried, so a finished run has one entry for each
// input, in input order. A failed write into the folder does end the run, and files already
// written stay.
std::expected<nlohmann::json, ToolError> Automation::create_separate(const std::vector<std::string_view>& inputs,
                                                                   const nlohmann::json& args) {
    using nlohmann::json;
    const json* dir = dovel_automation::json::Args(args).get("out_dir");
    if (!dir || !dir->is_string()) return std::unexpected(ToolError::argument("mode \"separate\" needs out_dir"));
    auto folder = resolve_for(dir->get_ref<const std::string&>(), true, true);
    if (!folder) return std::unexpected(folder.error());
    if (auto made = made_folder(*this, *folder); !made) return std::unexpected(made.error());
    // Fetched once before the loop, so all files are published beneath the same root.
    auto within = held_root(true);
    if (!within) return std::unexpected(within.error());
    json files = json::array();
    const auto report_error = [&](std::string_view input, const std::string& message) {
        files.push_back({{"error", message}, {"path", input}});
    };
    for (const std::string_view input : inputs) {
        auto resolved = resolve_for(input, false, false);
        if (!resolved) {
            report_error(input, resolved.error().message());
            continue;
        }
        auto bytes = read_input(*resolved);
        if (!bytes) {
            report_error(input, bytes.error().message());
            continue;
        }
        auto converted = session_.convert(file_name_text(*resolved), *bytes, false);
        // The conversion is over, so this hold on the input is given up before the PDF is written.
        bytes->reset();
        if (!converted) {
            report_error(input, converted.error().message());
            continue;
        }
        // An input that is already a PDF is listed as skipped, and no copy is put in the folder.
        if (converted->first == dovel_create::SourceKind::Pdf) {
            files.push_back({{"path", input}, {"skipped", "already a PDF"}});
            continue;
        }
        std::string stem = dovel_automation::json::lossy_utf8(assemble::stem_of(resolved->filename().string()));
        // Without a stem the file would be called just ".pdf".
        if (stem.empty()) stem = "document";
        // The first free name, written by a move that never replaces: a name
        // taken meanwhile sends it on to the next.
        std::optional<std::filesystem::path> written;
        // Tries "report.pdf", then "report (2).pdf", "report (3).pdf" and so on, up to
        // `kMaxOutputNumber`. The number 1 is never written out.
        for (std::uint64_t n = 1; n <= assemble::kMaxOutputNumber && !written; ++n) {
            const auto path = paths::child(*folder, n == 1 ? stem + ".pdf" : fmt::format("{} ({}).pdf", stem, n));
            // Passes over names known to be taken without writing anything; the publishing step
            // below has the last word.
            if (output_exists(*this, path)) continue;
            // Has three outcomes: an error ends the run, false means the name was taken in the
            // meantime and the loop goes on, true means the file is in place.
            auto published = bates::publish_new_or_taken(path, *converted->second, *within);
            // A failed write names the file it was writing, as every write
            // of a produced file does.
            if (!published)
                return std::unexpected(ToolError::failure(
                    fmt::format("{}: {}", dovel_engine::document::path_text(path),
                                published.error().message())));
            if (*published) written = path;
        }
        if (!written) {
            report_error(input, fmt::format("{}: every name from {}.pdf to {} ({}).pdf is taken",
                                            dovel_engine::document::path_text(*folder), stem, stem,
                                            assemble::kMaxOutputNumber));
            continue;
        }
        files.push_back({{"bytes", converted->second->size()},
                         {"output", dovel_engine::document::path_text(*written)},
                         {"path", input}});
    }
    json out = json::object();
    out["files"] = std::move(files);
    return out;
}

namespace assemble {
using nlohmann::json;

namespace {

// Built with `emplace_back` so that the JSON value is moved into the list; the tools below return
// their single result through it.
std::vector<Content> one(json value) {
    std::vector<Content> out;
    out.emplace_back(std::move(value));
    return out;
}

// Decodes one UTF-8 character at `at`; invalid bytes come back as one byte
// of U+FFFD.
std::pair<char32_t, std::size_t> next_char(std::string_view s, std::size_t at) {
    // `at` must lie inside the text, as this byte is read unchecked. The returned length is at
    // least 1, so loops that advance by it always end.
    const auto b = static_cast<unsigned char>(s[at]);
    // The leading bits give the length: C3 shifted right by 5 is 6, hence two bytes. A
    // continuation byte in this place matches none of the patterns and gives 0.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return {0xFFFD, 1};
    // Keeps the payload bits of the first byte; the loop adds six more from each following byte.
    // For C3 A9 this starts with 3, and (3 << 6) | 0x29 gives E9, the letter é.
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto cb = static_cast<unsigned char>(s[at + k]);
        // Gives up one byte only, so C3 41 comes back as a replacement character followed by a
        // plain "A".
        if ((cb & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (cb & 0x3F);
    }
    return {c, n};
}

// ASCII is decided by comparison, the rest by a fixed UTF-8 locale, so the answer doesn't depend
// on the locale of the process.
bool letter_or_digit(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Made on first use and kept as long as the process runs, so it is never freed.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // If the locale can't be made, characters outside ASCII count as neither letter nor digit.
    // U+FFFD is ruled out by name because `next_char` returns it for invalid bytes.
    return utf8 != static_cast<locale_t>(nullptr) && c != 0xFFFD && iswalnum_l(static_cast<wint_t>(c), utf8);
}


// One more input of a combine, read while the inputs together stay within
// kMaxCombinedBytes (`total` counts them): the size on disk is checked
// before reading, the bytes after.
std::expected<SharedBytes, ToolError> read_within(const Automation& a, const std::filesystem::path& resolved,
                                                  std::uint64_t& total) {
    const auto over = [] { return std::unexpected(ToolError::failure("combined input exceeds the 512 MiB safety limit")); };
    std::error_code ec;
    const auto size = std::filesystem::file_size(resolved, ec);
    // Compares with the room left instead of adding, so a huge size can't overflow the sum.
    // `total` starts at 0 and grows only after both checks, which keeps the subtraction from going
    // below zero. A failed size lookup is passed over here, leaving the read to report the
    // problem.
    if (!ec && size > kMaxCombinedBytes - total) return over();
    auto bytes = a.read_input(resolved);
    if (!bytes) return std::unexpected(bytes.error());
    // The file may have grown since its size was taken, so the bytes in hand are measured too.
    if ((*bytes)->size() > kMaxCombinedBytes - total) return over();
    total += (*bytes)->size();
    return bytes;
}

// An array argument of `count` elements, each a string or null.
std::expected<std::optional<std::vector<std::optional<std::string>>>, ToolError> optional_texts(
    const json& args, std::string_view key, std::size_t count, const std::string& length_error,
    bool per_element) {
    const json* v = dovel_automation::json::Args(args).get(key);
    if (!v) return std::nullopt;
    if (!v->is_array() || v->size() != count) return std::unexpected(ToolError::argument(length_error));
    std::vector<std::optional<std::string>> out;
    for (std::size_t i = 0; i < v->size(); ++i) {
        const json& e = (*v)[i];
        if (e.is_null()) {
            out.emplace_back();
        } else if (e.is_string()) {
            out.emplace_back(e.get<std::string>());
        } else {
            return std::unexpected(ToolError::argument(
                per_element ? fmt::format("{}[{}] must be a range string or null", key, i) : length_error));
        }
    }
    return out;
}

}  // namespace

// Replaces each refused character by a single underscore, however many bytes it takes, and copies
// kept ones byte for byte: "A/B: é" becomes "A_B_ é". A slash is always replaced, so a title can't
// add a folder level to a file name.
std::string safe_title(std::string_view title) {
    std::string out;
    for (std::size_t at = 0; at < title.size();) {
        auto [c, n] = next_char(title, at);
        const bool keep = letter_or_digit(c) || c == ' ' || c == '-' || c == '_' || c == '.' || c == ',' ||
                          c == '(' || c == ')';
        if (keep) {
            out.append(title.substr(at, n));
        } else {
            out.push_back('_');
        }
        at += n;
    }
    return out;
}

// The limit is in bytes, but the cut falls between characters. "aé" takes three bytes, so a limit
// of 2 leaves "a" instead of half a letter. A name within the limit comes back unchanged.
std::string cut_name(std::string_view name, std::size_t limit) {
    std::size_t end = 0;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t n = next_char(name, at).second;
        if (at + n > limit) break;
        at += n;
        end = at;
    }
    return std::string(name.substr(0, end));
}

// Drops everything up to the last slash, then the last extension: "in/report.v2.pdf" gives
// "report.v2". A leading dot starts no extension, so ".notes" stays whole. Text ending in a slash
// gives an empty stem, for which several callers put in a default.
std::string stem_of(std::string_view name) {
    const auto slash = name.find_last_of('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

namespace {

// The "out" the result is to be written to, checked before any input is
// read or converted: a path outside the write root, or one that can't take
// a file, is refused before a conversion program runs.
std::expected<void, ToolError> check_out(Automation& a, const json& args) {
    const json* out = dovel_automation::json::Args(args).get("out");
    if (!out) return {};
    if (!out->is_string()) return std::unexpected(ToolError::argument("out must be a string"));
    // The resolved path is used for the checks and then dropped; `deliver` resolves "out" again
    // when it writes.
    auto target = a.resolve_for(out->get_ref<const std::string&>(), true, true);
    if (!target) return std::unexpected(target.error());
    if (auto usable = paths::check_file_target(*target); !usable)
        return std::unexpected(ToolError::failure(std::move(usable.error())));
    return {};
}

}  // namespace

// Checks the argument lists and the output first, then reads and converts the inputs in order,
// joins them and delivers the result. "pages", "passwords" and "groups" run parallel to "paths",
// so entry i of each belongs to path i. The first input that fails ends the call.
Output doc_combine(Automation& a, std::string_view, const json& args) {
    const dovel_automation::json::Args given(args);
    auto paths_arg = given.strs("paths");
    if (!paths_arg) return std::unexpected(paths_arg.error());
    const std::size_t n = paths_arg->size();
    if (n < 2) return std::unexpected(ToolError::argument("combine needs at least two files"));
    if (n > kMaxCombineFiles) {
        return std::unexpected(ToolError::argument(fmt::format("combine accepts at most {} files", kMaxCombineFiles)));
    }
    auto ranges = optional_texts(args, "pages", n, "pages must list a range (or null) for each path", true);
    if (!ranges) return std::unexpected(ranges.error());
    auto passwords = optional_texts(args, "passwords", n, "passwords must list a password (or null) for each path", false);
    if (!passwords) return std::unexpected(passwords.error());
    std::optional<std::vector<std::optional<std::uint64_t>>> groups;
    // Paths with the same number are treated as one source. Null leaves a path on its own, and a
    // missing "groups" takes the ungrouped way through the session further down.
    if (const json* g = given.get("groups")) {
        const auto refuse = std::unexpected(ToolError::argument("groups must list a number (or null) for each path"));
        if (!g->is_array() || g->size() != n) return refuse;
        groups.emplace();
        for (const json& e : *g) {
            if (e.is_null()) {
                groups->emplace_back();
            } else if (e.is_number_unsigned()) {
                groups->emplace_back(e.get<std::uint64_t>());
            } else if (e.is_number_integer() && e.get<std::int64_t>() >= 0) {
                // Parsed JSON stores nonnegative integers as unsigned, but a value built in code
                // from a signed integer is stored as signed, so that form is accepted as well.
                groups->emplace_back(static_cast<std::uint64_t>(e.get<std::int64_t>()));
            } else {
                return refuse;
            }
        }
    }
    // Renaming is the default; "rename" is accepted but changes nothing.
    bool merge = false;
    if (const json* f = given.get("field_conflicts")) {
        if (!f->is_string()) return std::unexpected(ToolError::argument("field_conflicts must be a string"));
        const auto& value = f->get_ref<const std::string&>();
        if (value == "merge") {
            merge = true;
        } else if (value != "rename") {
            return std::unexpected(ToolError::argument(
                fmt::format("field_conflicts must be \"rename\" or \"merge\", not {}", dovel_automation::json::quote(value))));
        }
    }

    if (auto checked = check_out(a, args); !checked) return std::unexpected(checked.error());
    // The first path seen with a group number, and the index in `parts` of the PDF made from it.
    // Parts are only appended while records are in use, so the index stays right.
    struct Group {
        std::filesystem::path path;
        std::size_t source;
    };
    std::map<std::uint64_t, Group> records;
    std::vector<dovel_engine::assemble::CombinePart> parts;
    parts.reserve(n);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto resolved = a.resolve_for((*paths_arg)[i], false, false);
        if (!resolved) return std::unexpected(resolved.error());
        const std::optional<std::string> range = *ranges ? (**ranges)[i] : std::nullopt;
        const std::string title = dovel_automation::json::lossy_utf8(stem_of(resolved->filename().string()));
        const std::optional<std::uint64_t> g = groups ? (*groups)[i] : std::nullopt;
        if (g) {
            if (auto it = records.find(*g); it != records.end()) {
                // A group number stands for one file: groups [7, 7] with two different paths is
                // refused, naming both.
                if (!documents::same_path(it->second.path, *resolved)) {
                    return std::unexpected(ToolError::argument(fmt::format(
                        "groups[{}]: group {} is {}, not {}", i, *g, dovel_engine::document::path_text(it->second.path),
                        dovel_engine::document::path_text(*resolved))));
                }
                // A repeated file reuses the PDF of its first appearance: it is neither read nor
                // converted again and adds nothing to `total`. Its title and page range are its
                // own.
                parts.push_back({title, parts[it->second.source].bytes, range});
                continue;
            }
            // Recorded before the part is appended, so the current size is the index that part
            // will get. If the input fails after this, the whole call ends and the record is never
            // used.
            records.emplace(*g, Group{*resolved, parts.size()});
        }
        auto bytes = read_within(a, *resolved, total);
        if (!bytes) return std::unexpected(bytes.error());
        const std::string name = file_name_text(*resolved);
        auto pdf = a.session().as_pdf_with(name, *bytes, false);
        if (!pdf) return std::unexpected(error::failed(pdf.error()));
        parts.push_back({title, std::move(*pdf), range});
    }
    dovel_engine::assemble::Passwords pw;
    if (*passwords) pw = std::move(**passwords);
    // A starting value only; both branches below assign the real outcome.
    std::expected<dovel_engine::assemble::Combined, dovel_engine::error::EditError> combined =
        std::unexpected(dovel_engine::error::EditError::message(""));
    if (!groups) {
        combined = a.session().combine_unlocked_reporting(parts, pw, merge);
    } else {
        std::uint64_t largest = 0;
        bool any = false, any_null = false;
        for (const auto& g : *groups) {
            if (g) {
                largest = any ? std::max(largest, *g) : *g;
                any = true;
            } else {
                any_null = true;
            }
        }
        // Fresh numbers start one above the largest given. If that is the largest 64-bit value,
        // the sum would wrap to 0 and could meet a number in use. Without nulls no fresh number is
        // needed, so the largest value is then accepted.
        if (any && any_null && largest == std::numeric_limits<std::uint64_t>::max()) {
            return std::unexpected(ToolError::argument("group numbers are too large"));
        }
        // Gives each null a number of its own: [4, null, 4, null] becomes 4, 5, 4, 6. With nothing
        // but nulls the count starts at 0.
        std::uint64_t fresh = any ? largest + 1 : 0;
        std::vector<std::uint64_t> keys;
        keys.reserve(n);
        for (const auto& g : *groups) keys.push_back(g ? *g : fresh++);
        combined = a.session().combine_grouped_reporting(parts, keys, pw, merge);
    }
    if (!combined) return std::unexpected(error::failed(combined.error()));
    // The inputs are no longer needed, so their bytes are let go before the result is written or
    // opened.
    parts.clear();
    auto delivered = a.deliver(args, "Combined", combined->bytes.vector());
    if (!delivered) return std::unexpected(delivered.error());
    // "renamed_fields" appears only when there is something to tell, as a list of [from, to]
    // pairs.
    if (!combined->renames.empty()) {
        json renamed = json::array();
        for (const auto& [from, to] : combined->renames) renamed.push_back(json::array({from, to}));
        (*delivered)["renamed_fields"] = std::move(renamed);
    }
    return one(std::move(*delivered));
}

// Mode "separate" leaves everything to `create_separate`, where a bad input is just reported. The
// default, "combine", adds one source after another to a `Combiner`, and the first bad input ends
// the call.
Output doc_create_multiple(Automation& a, std::string_view, const json& args) {
    const dovel_automation::json::Args given(args);
    auto inputs = given.strs("paths");
    if (!inputs) return std::unexpected(inputs.error());
    if (inputs->empty()) return std::unexpected(ToolError::argument("paths must list at least one file"));
    bool separate = false;
    if (const json* mode = given.get("mode")) {
        if (!mode->is_string()) return std::unexpected(ToolError::argument("mode must be a string"));
        const auto& value = mode->get_ref<const std::string&>();
        if (value == "separate") {
            separate = true;
        } else if (value != "combine") {
            return std::unexpected(ToolError::argument(fmt::format("mode must be \"combine\" or \"separate\", not {}",
                                                                   dovel_automation::json::quote(value))));
        }
    }
    if (separate) {
        auto files = a.create_separate(*inputs, args);
        if (!files) return std::unexpected(files.error());
        return one(std::move(*files));
    }
    const std::size_t n = inputs->size();
    // The limits of doc_combine: every input is held until the result is written.
    if (n > kMaxCombineFiles) {
        return std::unexpected(ToolError::argument(fmt::format("combine accepts at most {} files", kMaxCombineFiles)));
    }
    std::vector<std::optional<std::string>> ranges(n);
    if (const json* pages = given.get("pages")) {
        // The length is strict even though the element types are not: a list that is too short or
        // too long is refused, since its entries could not be matched to the paths.
        if (!pages->is_array() || pages->size() != n) {
            return std::unexpected(ToolError::argument("pages must list a range (or null) for each path"));
        }
        // A string is that file's range; anything else means all its pages.
        for (std::size_t i = 0; i < n; ++i) {
            if ((*pages)[i].is_string()) ranges[i] = (*pages)[i].get<std::string>();
        }
    }
    if (auto checked = check_out(a, args); !checked) return std::unexpected(checked.error());
    dovel_organize::import::combine::Combiner combiner;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto resolved = a.resolve_for((*inputs)[i], false, false);
        if (!resolved) return std::unexpected(resolved.error());
        auto bytes = read_within(a, *resolved, total);
        if (!bytes) return std::unexpected(bytes.error());
        // A PDF only by its content, opened once to check it.
        auto converted = a.session().convert(file_name_text(*resolved), *bytes, false);
        if (!converted) return std::unexpected(error::failed(converted.error()));
        // From here on the converted PDF is used, so the bytes as read are let go before the next
        // input comes in.
        bytes->reset();
        const dovel_engine::assemble::CombinePart part{
            dovel_automation::json::lossy_utf8(stem_of(resolved->filename().string())), std::move(converted->second),
            std::move(ranges[i])};
        auto source = dovel_engine::sources::open_source_with(part.name, part.bytes, std::nullopt);
        if (!source) return std::unexpected(error::failed(source.error()));
        // The range text becomes a page selection only now, because that takes the opened source
        // as well as the part.
        auto selection = dovel_engine::assemble::chosen_pages(part, *source);
        if (!selection) return std::unexpected(error::failed(selection.error()));
        if (auto added = combiner.add(part.name, *source, *selection); !added) {
            return std::unexpected(error::failed(dovel_engine::error::EditError(added.error())));
        }
    }
    // Finishing consumes the combiner, so nothing can be added after this point.
    auto combined = std::move(combiner).finish();
    if (!combined) return std::unexpected(error::failed(dovel_engine::error::EditError(combined.error())));
    auto bytes = a.session().write_new(std::move(*combined));
    if (!bytes) return std::unexpected(error::failed(bytes.error()));
    auto delivered = a.deliver(args, "Combined", bytes->vector());
    if (!delivered) return std::unexpected(delivered.error());
    return one(std::move(*delivered));
}

// Copies the chosen pages into one new document or into a file for each page, then deletes them
// from the original if asked. Deletion comes last, so a failed extraction or write leaves the
// original as it was.
Output page_extract(Automation& a, std::string_view, const json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    // Id and name are copied out, so nothing below needs the document pointer again, even after
    // `deliver` has opened another document.
    const DocId id = (*found)->id;
    const std::string name = (*found)->name;
    std::string base = stem_of(name);
    if (base.empty()) base = "page";
    auto pages = a.pages(args);
    if (!pages) return std::unexpected(pages.error());
    const dovel_automation::json::Args given(args);
    auto separate = given.opt_bool("separate");
    if (!separate) return std::unexpected(ToolError::argument("separate must be true or false"));
    json result;
    if (separate->value_or(false)) {
        const json* dir = given.get("out_dir");
        if (!dir || !dir->is_string()) return std::unexpected(ToolError::argument("separate files need out_dir"));
        auto files = a.extract_separate(id, *pages, dir->get_ref<const std::string&>(), base);
        if (!files) return std::unexpected(files.error());
        json list = json::array();
        for (const auto& f : *files) list.push_back(dovel_engine::document::path_text(f));
        result = json::object();
        result["files"] = std::move(list);
    } else {
        auto made = a.session().extract(id, *pages);
        if (!made) return std::unexpected(error::failed(made.error()));
        auto delivered = a.deliver(args, name + " (extract)", made->vector());
        if (!delivered) return std::unexpected(delivered.error());
        result = std::move(*delivered);
    }
    auto remove = given.opt_bool("delete");
    if (!remove) return std::unexpected(ToolError::argument("delete must be true or false"));
    if (remove->value_or(false)) {
        // Uses the same 0-based list as the extraction, so exactly the pages that were copied are
        // deleted.
        auto original = a.apply(args, dovel_engine::edit::DeletePages{*pages});
        if (!original) return std::unexpected(original.error());
        result["original"] = std::move(*original);
    }
    return one(std::move(result));
}

// Turns one of four rules into page ranges and writes a file for each range. The plan is worked
// out before "out_dir" is looked at, so a rule that fails leaves no folder. A part that fails
// later ends the call, and the parts already written stay.
Output doc_split(Automation& a, std::string_view, const json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const DocId id = (*found)->id;
    std::string base = stem_of((*found)->name);
    if (base.empty()) base = "part";
    const dovel_automation::json::Args given(args);
    auto by_bookmarks = given.opt_bool("bookmarks");
    if (!by_bookmarks) return std::unexpected(ToolError::argument("bookmarks must be true or false"));
    auto max_mb = given.opt_num("max_mb");
    if (!max_mb) return std::unexpected(ToolError::argument("max_mb must be a number"));
    // "bookmarks" counts only when true, the others when present and not null. "every" with
    // bookmarks false adds up to 1 and is accepted; "every" with "before" makes 2 and is refused.
    const int rules = (by_bookmarks->value_or(false) ? 1 : 0) + (max_mb->has_value() ? 1 : 0) +
                      (given.get("every") ? 1 : 0) + (given.get("before") ? 1 : 0);
    if (rules != 1) {
        return std::unexpected(ToolError::argument(
            "pass exactly one of every (pages per file), before (page numbers), bookmarks: true, or max_mb"));
    }
    auto& session = a.session();
    std::expected<std::vector<dovel_engine::assemble::PageRange>, dovel_engine::error::EditError> ranges =
        std::unexpected(dovel_engine::error::EditError::message(""));
    // Filled by the bookmark rule alone. Under the other rules it stays empty, and the parts get
    // numbered names.
    std::vector<dovel_engine::bookmarks::SplitPoint> starts;
    if (*max_mb) {
        const double mb = **max_mb;
        // Written as a negated comparison so that NaN is refused too.
        if (!(mb > 0) || !std::isfinite(mb)) return std::unexpected(ToolError::argument("max_mb must be positive"));
        const double limit = mb * 1048576.0;
        // Casting a double beyond the 64-bit range is undefined, so such limits become the largest
        // value. As a double the literal rounds up to 2^64, the first value that doesn't fit. An
        // ordinary limit is cut to whole bytes: 0.5 gives 524288.
        const std::uint64_t bytes = limit >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                    : static_cast<std::uint64_t>(limit);
        ranges = session.split_by_size_plan(id, bytes);
    } else if (given.get("every")) {
        auto every = given.opt_int("every");
        if (!every) return std::unexpected(ToolError::argument("every must be an integer"));
        // The second dereference is sound because this branch is entered only when "every" is
        // present and not null.
        if (**every < 1) return std::unexpected(ToolError::argument("every must be a positive page count"));
        ranges = session.split_plan(id, dovel_engine::assemble::Every{static_cast<std::uint64_t>(**every)});
    } else if (given.get("before")) {
        auto before = given.opt_ints("before");
        if (!before) return std::unexpected(before.error());
        dovel_engine::assemble::Before rule;
        for (std::int64_t p : **before) {
            if (p < 1) return std::unexpected(ToolError::argument(fmt::format("page numbers start at 1 (got {})", p)));
            // Page 4 is passed on as index 3.
            rule.pages.push_back(static_cast<std::uint64_t>(p - 1));
        }
        ranges = session.split_plan(id, rule);
    } else {
        starts = session.bookmark_splits(id);
        if (starts.empty()) return std::unexpected(ToolError::failure("the document has no top-level bookmarks"));
        dovel_engine::assemble::Before rule;
        // The bookmark rule is the "before" rule with the bookmarks' own pages, which are already
        // 0-based. The titles stay in `starts` for naming the parts.
        for (const auto& s : starts) rule.pages.push_back(s.first);
        ranges = session.split_plan(id, rule);
    }
    if (!ranges) return std::unexpected(error::failed(ranges.error()));
    const json* dir = given.get("out_dir");
    if (!dir) return std::unexpected(ToolError::argument("missing argument out_dir"));
    if (!dir->is_string()) return std::unexpected(ToolError::argument("out_dir must be a string"));
    auto folder = a.resolve_for(dir->get_ref<const std::string&>(), true, true);
    if (!folder) return std::unexpected(folder.error());
    if (auto made = made_folder(a, *folder); !made) return std::unexpected(made.error());
    // Each part is made and written before the next one is made, so only
    // one part is held at a time.
    auto walked = session.split_pages(id);
    if (!walked) return std::unexpected(error::failed(walked.error()));
    // File names given out in this run, in lower case, so "Intro.pdf" and "intro.pdf" count as the
    // same name and don't overwrite each other where the file system ignores case.
    std::set<std::string> used;
    json files = json::array();
    std::size_t ordinal = 0;
    for (const auto& range : *ranges) {
        // Counts all parts, also those named after a bookmark, so a number in a name is the part's
        // place in the document's split.
        ++ordinal;
        auto part = session.split_part(id, range, *walked);
        if (!part) return std::unexpected(error::failed(part.error()));
        std::string name = fmt::format("{}-part{}", base, ordinal);
        // A part takes the title of the first bookmark that starts on its first page; later
        // bookmarks on that page are passed over. A range that begins at no bookmark keeps its
        // numbered name.
        for (const auto& s : starts) {
            if (s.first == range.first) {
                name = fmt::format("{}-{}", base, safe_title(s.second));
                break;
            }
        }
        // Cut before the extension and any number are added, so those come on top of
        // `kMaxPartName`. Long titles may become equal here, which the next loop sorts out.
        name = cut_name(name, kMaxPartName);
        std::string file = name + ".pdf";
        auto lower = [](std::string s) {
            // The parameter is an unsigned char because `tolower` is undefined for negative
            // values, which bytes outside ASCII can be as plain char.
            std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return s;
        };
        // A second "a-Intro.pdf" becomes "a-Intro-2.pdf" and a third "a-Intro-3.pdf". The number
        // is added to `name`, not to the last attempt, so suffixes don't pile up.
        for (std::uint64_t k = 2; used.contains(lower(file)); ++k) file = fmt::format("{}-{}.pdf", name, k);
        used.insert(lower(file));
        const auto path = paths::child(*folder, file);
        // Flush::Later puts off the flush, so the call after the loop must stay: without it,
        // success could be reported before the parts are on disk.
        if (auto w = a.write_file(path, *part->bytes, {}, dovel_platform::staging::Flush::Later); !w) {
            return std::unexpected(ToolError::failure(w.error()));
        }
        files.push_back({{"first_page", part->first}, {"last_page", part->last},
                         {"path", dovel_engine::document::path_text(path)}});
    }
    // The parts reach the disk together, flushed once before success.
    if (auto flushed = dovel_platform::staging::flush_written(*folder); !flushed) {
        return std::unexpected(ToolError::failure(
            fmt::format("{}: {}", dovel_engine::document::path_text(*folder), flushed.error().message())));
    }
    json out = json::object();
    out["files"] = std::move(files);
    return one(std::move(out));
}

}  // namespace assemble

}  // namespace dovel_automation
