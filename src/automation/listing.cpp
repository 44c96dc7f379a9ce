/*
 * Turns tool definitions into the JSON a client sees and answers searches over a catalogue of
 * them. A search first checks its three arguments, then takes one of two paths: a name gives one
 * full entry, otherwise category and query are normalised and handed to select_tools, which builds
 * the short entries. Query words and tool text go through the same lower-casing, so they can be
 * compared byte by byte. The one thing kept between calls is a per-thread ICU case map.
 */
#include "automation/listing.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "automation/json.h"

namespace dovel_automation::mcp {
namespace {

using nlohmann::json;

// Writers that count as idempotent: calling them again with the same arguments writes the
// same file again.
constexpr std::array<std::string_view, 10> kIdempotentWriters = {
    "doc_save",        "image_save",        "doc_optimize",      "measure_export",
    "doc_export_data", "doc_export_text",   "bookmark_export",   "doc_export_images",
    "doc_export_office", "doc_export_all_images"};

// A UCaseMap is a C handle that must go back to ICU through its own close function, not through
// delete.
struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// Opened on a thread's first call and closed when that thread ends. A failed open is kept as null
// and not tried again on that thread; lower then falls back to ASCII.
UCaseMap* case_map() {
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
        return std::unique_ptr<UCaseMap, CaseMapCloser>(U_SUCCESS(status) ? m : nullptr);
    }();
    return map.get();
}

// Changes only A to Z, so the length and the position of each byte stay the same. first_sentence
// depends on that.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_ascii(std::string_view text) {
    // The cast matters where char is signed: byte 0xC3 would be negative there and pass as below
    // 0x80.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string search_text(const tools::ToolDef& tool) {
    // The spaces keep the fields apart: a query term holds no white space, so it cannot match
    // across the end of the name and the start of the title.
    return lower(fmt::format("{} {} {}", tool.name, tool.title, tool.description));
}

// The value of a search argument: absent or null is none; a string is trimmed of white space.
std::expected<std::optional<std::string>, std::string> string_arg(const json& args,
                                                                  const char* name) {
    // The contains test has to come first, because operator[] on a const json object must not be
    // given a missing key.
    if (!args.is_object() || !args.contains(name) || args[name].is_null()) return std::nullopt;
    if (!args[name].is_string()) return std::unexpected(fmt::format("tool_search: {} must be a string", name));
    const std::string& s = args[name].get_ref<const std::string&>();
    auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    // A string of white space alone gives an empty string, not none. So a blank name is still
    // looked up and refused, while a blank query just yields no terms.
    return s.substr(b, e - b);
}

json full_entry(const tools::ToolDef& tool) {
    json t = json::object();
    t["category"] = std::string(category(tool.name));
    t["description"] = std::string(tool.description);
    t["destructive"] = tool.destructive;
    t["input_schema"] = tool.input_schema;
    t["name"] = std::string(tool.name);
    t["read_only"] = tool.read_only;
    t["title"] = std::string(tool.title);
    return json{{"tool", std::move(t)}};
}

}  // namespace

bool is_idempotent(const tools::ToolDef& tool) {
    // The writers are matched by exact name, so a renamed tool drops out of the list silently
    // here; the test that counts ten writers catches it.
    return tool.read_only || std::find(kIdempotentWriters.begin(), kIdempotentWriters.end(),
                                       tool.name) != kIdempotentWriters.end();
}

json tool_json(const tools::ToolDef& tool) {
    json annotations = json::object();
    annotations["destructiveHint"] = tool.destructive;
    annotations["idempotentHint"] = is_idempotent(tool);
    annotations["openWorldHint"] = false;
    annotations["readOnlyHint"] = tool.read_only;
    annotations["title"] = std::string(tool.title);
    json entry = json::object();
    entry["annotations"] = std::move(annotations);
    entry["description"] = std::string(tool.description);
    entry["inputSchema"] = tool.input_schema;
    entry["name"] = std::string(tool.name);
    entry["title"] = std::string(tool.title);
    return entry;
}

// "page_render" is cut at index 4 to "page". Without an underscore find gives npos and substr
// takes the whole name. The view points into the argument, which must outlive it.
std::string_view category(std::string_view name) { return name.substr(0, name.find('_')); }

std::string_view first_sentence(std::string_view description) {
    const std::string folded = ascii_lower(description);
    std::size_t from = 0;
    while (true) {
        const std::size_t p = folded.find(". ", from);
        // A period at the very end has no space after it, so such a text also comes back whole.
        if (p == std::string::npos) return description;
        // In "Use a scan, e.g. a photo. Then more." the first hit is p = 15, and the three bytes
        // from 12 are "e.g", so the search goes on and stops at p = 24. The test p >= 3 keeps the
        // unsigned subtraction from wrapping.
        const bool abbreviation =
            p >= 3 && (folded.compare(p - 3, 3, "e.g") == 0 || folded.compare(p - 3, 3, "i.e") == 0);
        if (!abbreviation) return description.substr(0, p + 1);
        from = p + 2;
    }
}

std::string lower(std::string_view text) {
    UCaseMap* map = case_map();
    if (is_ascii(text) || map == nullptr) return ascii_lower(text);
    // Lower-casing can grow UTF-8 text (one code point may map to several); retry once with
    // the size ICU asks for.
    std::string out(text.size() + text.size() / 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Must be reset for each attempt: ICU functions do nothing when they are entered with a
        // failure status.
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()),
                                               text.data(), static_cast<int32_t>(text.size()),
                                               &status);
        // Overflow also counts as a failure, so it is tested before U_FAILURE. Here n is the full
        // length needed, which makes the second buffer fit exactly.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return ascii_lower(text);
}

std::vector<std::string> query_terms(std::string_view query) {
    const std::string folded = lower(query);
    std::vector<std::string> terms;
    std::string current;
    const auto* bytes = reinterpret_cast<const uint8_t*>(folded.data());
    const auto length = static_cast<int32_t>(folded.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT moves i past the character and gives a negative c for ill-formed bytes; those
        // stay part of the word.
        if (c >= 0 && u_isUWhiteSpace(c)) {
            if (!current.empty()) terms.push_back(std::move(current));
            // A moved-from string has no specified content, so it is cleared before the next word.
            current.clear();
        } else {
            current.append(folded, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        }
    }
    if (!current.empty()) terms.push_back(std::move(current));
    return terms;
}

std::vector<std::string> content_terms(std::vector<std::string> terms) {
    static constexpr std::string_view kPlainWords[] = {
        "a",    "an",   "the",  "to",    "for",  "of",   "in",   "on",   "into", "from",  "with",
        "and",  "or",   "my",   "our",   "your", "this", "that", "it",   "its",  "i",     "me",
        "we",   "how",  "do",   "can",   "want", "make", "get",  "please", "pdf", "pdfs", "file",
        "files", "document", "documents",
    };
    std::vector<std::string> kept;
    for (std::string& term : terms) {
        // The comparison is exact, so the terms must already be lower-cased, as query_terms leaves
        // them.
        if (std::find(std::begin(kPlainWords), std::end(kPlainWords), term) == std::end(kPlainWords)) {
            kept.push_back(std::move(term));
        }
    }
    // If nothing was kept, nothing was moved out either, so terms is still whole and can be
    // returned.
    if (kept.empty()) return terms;
    return kept;
}

std::optional<std::string> category_filter(std::string_view text) {
    while (!text.empty() && text.back() == '_') text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    return lower(text);
}

json short_entry(const tools::ToolDef& tool) {
    json entry = json::object();
    entry["category"] = std::string(category(tool.name));
    entry["description"] = std::string(first_sentence(tool.description));
    entry["name"] = std::string(tool.name);
    entry["read_only"] = tool.read_only;
    return entry;
}

std::vector<json> select_tools(std::span<const tools::ToolDef> catalogue,
                               const std::optional<std::string>& cat,
                               std::span<const std::string> terms) {
    std::vector<json> out;
    for (const tools::ToolDef& tool : catalogue) {
        // Equality, not a prefix test: "pag" does not select "page". The filter must already be
        // lower-cased.
        if (cat && category(tool.name) != *cat) continue;
        if (!terms.empty()) {
            const std::string text = search_text(tool);
            const bool all = std::all_of(terms.begin(), terms.end(), [&](const std::string& t) {
                // Terms match as substrings, in any order: "rotat" is found in "rotate".
                return text.find(t) != std::string::npos;
            });
            if (!all) continue;
        }
        out.push_back(short_entry(tool));
    }
    return out;
}

std::expected<json, std::string> search_tools(std::span<const tools::ToolDef> catalogue,
                                              const json& args) {
    if (!args.is_null() && !args.is_object()) {
        return std::unexpected("tool_search takes an object with optional query, category and name");
    }
    auto query = string_arg(args, "query");
    if (!query) return std::unexpected(query.error());
    auto cat = string_arg(args, "category");
    if (!cat) return std::unexpected(cat.error());
    auto name = string_arg(args, "name");
    if (!name) return std::unexpected(name.error());
    // A name decides the answer alone; query and category have been checked for type by now but
    // have no further effect.
    if (*name) {
        for (const tools::ToolDef& tool : catalogue) {
            if (tool.name == **name) return full_entry(tool);
        }
        return std::unexpected(fmt::format(
            "unknown tool {}; call tool_search without name to list the tools", dovel_automation::json::quote(**name)));
    }
    const std::optional<std::string> category_text = *cat ? category_filter(**cat) : std::nullopt;
    const std::vector<std::string> terms =
        *query ? content_terms(query_terms(**query)) : std::vector<std::string>{};
    // The set sorts the categories and drops duplicates. It is filled from the whole catalogue, so
    // a filtered search still reports them all.
    std::set<std::string_view> categories;
    for (const tools::ToolDef& tool : catalogue) categories.insert(category(tool.name));
    std::vector<json> found = select_tools(catalogue, category_text, terms);
    json result = json::object();
    result["categories"] = json::array();
    for (std::string_view c : categories) result["categories"].push_back(std::string(c));
    // Must be read before found is moved into the result on the next line.
    result["count"] = static_cast<std::uint64_t>(found.size());
    result["tools"] = std::move(found);
    return result;
}

}  // namespace dovel_automation::mcp
