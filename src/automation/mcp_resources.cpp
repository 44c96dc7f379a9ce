// The MCP resources: the session overview, the command catalogue, and each
// open document's information, text, page text and page images. Every
// resource runs the tool a tools/call would and reshapes its output.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "automation/json.h"
#include "automation/mcp.h"

namespace dovel_automation::mcp {

using nlohmann::json;

namespace {

// This URI and the next are compared as whole strings, so a query or a trailing slash on either
// one makes it unknown.
constexpr std::string_view kSessionUri = "dovel://document";
constexpr std::string_view kCommandsUri = "dovel://commands";
constexpr std::string_view kDocPrefix = "dovel://doc/";

// Gives each refusal in this file the same code, so a tool's own failure and a malformed URI
// differ only in their message. The std::unexpected result converts both to Outcome and to the
// result type of run below.
std::unexpected<std::pair<std::int64_t, std::string>> refused(std::string message) {
    return std::unexpected(std::make_pair(kInvalidParams, std::move(message)));
}

// An optional "+" and decimal digits within 64 bits.
std::optional<std::uint64_t> unsigned_segment(std::string_view text) {
    // std::from_chars takes no plus sign, so one is removed by hand: "+01" reads as 1, while "++1"
    // still fails.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // ec catches values past 64 bits, such as 18446744073709551616; the end check catches
    // leftovers, as in "12x", where parsing stops after 12.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Accepts what std::from_chars does for a double, so exponents work ("1e2" is 100) but "nan" and
// "inf" also succeed. Callers that need a finite number must test for it themselves.
std::optional<double> decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Returns at least one piece, even for empty text, so callers may read element 0 unchecked. Empty
// pieces are kept: "1//info" gives "1", "" and "info". The pieces are views into the given text
// and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = text.find(sep);
        // With no separator left, at is npos and substr takes the whole remainder as the last
        // piece.
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

// The text of the first "dpi=" part of the query.
std::optional<std::string_view> dpi_of(std::optional<std::string_view> query) {
    if (!query) return std::nullopt;
    for (std::string_view part : split(*query, '&')) {
        // A bare "dpi=" returns an empty view rather than nullopt, which lets the caller refuse it
        // instead of treating it as absent.
        if (part.starts_with("dpi=")) return part.substr(4);
    }
    return std::nullopt;
}

enum class Kind { Info, Text, PageText, PageImage };
struct DocResource {
    Kind kind;
    std::uint64_t doc = 0;
    // Stays 0 for Info and Text, which do not read it. A 0 written in the URI is not rejected here
    // but handed to the tool.
    std::uint64_t page = 0;
};

// Matches on the exact number of segments and on lower-case words. "1/info/" splits into three
// pieces and is refused, as is "1/INFO".
std::optional<DocResource> parse_doc_path(std::string_view path) {
    const auto segments = split(path, '/');
    const auto doc = unsigned_segment(segments[0]);
    if (!doc) return std::nullopt;
    if (segments.size() == 2 && segments[1] == "info") return DocResource{Kind::Info, *doc};
    if (segments.size() == 2 && segments[1] == "text") return DocResource{Kind::Text, *doc};
    // Past this test there are exactly four segments, so indexes 2 and 3 exist.
    if (segments.size() != 4 || segments[1] != "page") return std::nullopt;
    const auto page = unsigned_segment(segments[2]);
    if (!page) return std::nullopt;
    if (segments[3] == "text") return DocResource{Kind::PageText, *doc, *page};
    if (segments[3] == "image") return DocResource{Kind::PageImage, *doc, *page};
    return std::nullopt;
}

// The pointer leads into items, so the vector must stay alive and unchanged while it is used. Null
// means that the tool gave no JSON.
const json* first_json(const std::vector<Content>& items) {
    for (const Content& item : items) {
        if (const json* value = std::get_if<json>(&item)) return value;
    }
    return nullptr;
}

json text_item(std::string_view uri, std::string_view mime, std::string text) {
    return {{"mimeType", mime}, {"text", std::move(text)}, {"uri", uri}};
}

// The page texts of a text_extract result, each under its heading or alone.
std::string page_texts(const json& result, bool headings) {
    std::string out;
    const auto pages = result.is_object() ? result.find("pages") : result.end();
    // A result of another shape gives empty text, not an error.
    if (!result.is_object() || pages == result.end() || !pages->is_array()) return out;
    bool first = true;
    for (const json& page : *pages) {
        const auto text = page.is_object() ? page.find("text") : page.end();
        // A page without a string text still takes its place, with an empty body, so separators
        // and headings stay in step with the pages.
        const std::string body = page.is_object() && text != page.end() && text->is_string()
                                     ? text->get<std::string>()
                                     : "";
        // Two pages "A" and "B" with headings become "Page 1\nA\n\nPage 2\nB"; without headings,
        // "A\n\nB".
        if (!first) out += "\n\n";
        first = false;
        if (headings) {
            const auto number = page.is_object() ? page.find("page") : page.end();
            // A page that carries no number is headed "Page null".
            const json n = page.is_object() && number != page.end() ? *number : json(nullptr);
            out += fmt::format("Page {}\n", dovel_automation::json::write_compact(n));
        }
        out += body;
    }
    return out;
}

}  // namespace

// Lists the open documents first, then the two fixed resources. If doc_list returns an error or an
// unexpected shape, the document entries are left out and the listing still succeeds.
json McpServer::list_resources() {
    json resources = json::array();
    auto listed = automation_.call("doc_list", json::object());
    const json* value = listed ? first_json(*listed) : nullptr;
    const auto docs =
        value && value->is_object() ? value->find("documents") : json::const_iterator();
    // The type tests come first because docs is only a default iterator when value is not an
    // object, and must not be compared then.
    if (value && value->is_object() && docs != value->end() && docs->is_array()) {
        for (const json& summary : *docs) {
            const auto get = [&](const char* key) -> const json* {
                if (!summary.is_object()) return nullptr;
                const auto it = summary.find(key);
                return it == summary.end() ? nullptr : &*it;
            };
            const json* n = get("name");
            const std::string name = n && n->is_string() ? n->get<std::string>() : "document";
            const json* d = get("doc");
            // nlohmann::json tells signed from unsigned storage, so a positive number stored as
            // signed also falls back to 0 here, and likewise for pages below.
            const std::uint64_t id = d && d->is_number_unsigned() ? d->get<std::uint64_t>() : 0;
            const json* p = get("pages");
            const std::uint64_t pages = p && p->is_number_unsigned() ? p->get<std::uint64_t>() : 0;
            resources.push_back({{"mimeType", "application/json"},
                                 {"name", fmt::format("{} (information)", name)},
                                 {"uri", fmt::format("dovel://doc/{}/info", id)}});
            resources.push_back({{"mimeType", "text/plain"},
                                 {"name", fmt::format("{} (text)", name)},
                                 {"uri", fmt::format("dovel://doc/{}/text", id)}});
            // A document over the limit lists no page images at all, not the first few; its pages
            // can still be read by URI. A three-page document within the limit adds five entries:
            // information, text and three images.
            if (pages >= 1 && pages <= kMaxListedPageImages) {
                for (std::uint64_t page = 1; page <= pages; ++page) {
                    resources.push_back(
                        {{"mimeType", "image/png"},
                         {"name", fmt::format("{}, page {}", name, page)},
                         {"uri", fmt::format("dovel://doc/{}/page/{}/image", id, page)}});
                }
            }
        }
    }
    resources.push_back(
        {{"description", "Session document state, as doc_inspect without arguments."},
         {"mimeType", "application/json"},
         {"name", "Open documents"},
         {"uri", kSessionUri}});
    resources.push_back(
        {{"description", "Commands and mapped tool schemas, as command_list without arguments."},
         {"mimeType", "application/json"},
         {"name", "Command catalog"},
         {"uri", kCommandsUri}});
    return {{"resources", std::move(resources)}};
}

Outcome McpServer::read_resource(std::string_view uri) {
    // Turns a tool's error into a refusal carrying the tool's own message. Exceptions are not
    // caught here and pass on to the caller of read_resource.
    const auto run = [&](std::string_view tool, json args)
        -> std::expected<std::vector<Content>, std::pair<std::int64_t, std::string>> {
        auto output = automation_.call(tool, args);
        if (!output) return refused(output.error().message());
        return std::move(*output);
    };
    const auto json_of = [&](std::string_view tool, json args) -> Outcome {
        auto output = run(tool, std::move(args));
        if (!output) return std::unexpected(output.error());
        const json* value = first_json(*output);
        if (!value) return refused("resource returned no JSON");
        // Returned as a copy, since value points into output, which ends with this lambda.
        return *value;
    };
    if (uri == kSessionUri || uri == kCommandsUri) {
        auto value = json_of(uri == kSessionUri ? "doc_inspect" : "command_list", json::object());
        if (!value) return value;
        return text_item(uri, "application/json", dovel_automation::json::write_compact(*value));
    }
    const auto unknown = [&] {
        return refused(fmt::format("unknown resource {}", dovel_automation::json::quote(uri)));
    };
    if (!uri.starts_with(kDocPrefix)) return unknown();
    const std::string_view rest = uri.substr(kDocPrefix.size());
    const auto question = rest.find('?');
    // Without a question mark, question is npos and the path is all of rest. The query is cut off
    // before parsing, so "1/info?x=1" reads as "1/info"; just the image case looks at it.
    const std::string_view path = rest.substr(0, question);
    const std::optional<std::string_view> query =
        question == std::string_view::npos
            ? std::nullopt
            : std::optional<std::string_view>(rest.substr(question + 1));
    const auto resource = parse_doc_path(path);
    if (!resource) return unknown();
    const json doc = resource->doc;
    switch (resource->kind) {
        case Kind::Info: {
            auto value = json_of("doc_info", {{"doc", doc}});
            if (!value) return value;
            return text_item(uri, "application/json", dovel_automation::json::write_pretty(*value));
        }
        case Kind::Text:
        case Kind::PageText: {
            json args = {{"doc", doc}};
            // Only a single page's text sends a pages argument, a list of one; the whole-document
            // text leaves it out and gets headings instead.
            if (resource->kind == Kind::PageText) args["pages"] = json::array({resource->page});
            auto value = json_of("text_extract", std::move(args));
            if (!value) return value;
            return text_item(uri, "text/plain", page_texts(*value, resource->kind == Kind::Text));
        }
        case Kind::PageImage: {
            json args = {{"doc", doc}, {"page", resource->page}};
            if (const auto text = dpi_of(query)) {
                // A dpi that is not a finite number is refused, never taken
                // as no dpi at all.
                const auto dpi = decimal(*text);
                // The isfinite test is needed because decimal lets "nan" and "inf" through.
                if (!dpi || !std::isfinite(*dpi)) {
                    return refused(fmt::format("dpi must be a number of dots per inch, got {}",
                                               dovel_automation::json::quote(*text)));
                }
                // Set only when the query has a dpi, so otherwise the choice is left to
                // page_render.
                args["dpi"] = *dpi;
            }
            auto output = run("page_render", std::move(args));
            if (!output) return std::unexpected(output.error());
            for (const Content& item : *output) {
                if (const auto* image = std::get_if<Image>(&item)) {
                    // An image with a null png pointer is encoded as an empty blob instead of
                    // being dereferenced.
                    const std::span<const std::uint8_t> png =
                        image->png ? std::span<const std::uint8_t>(*image->png)
                                   : std::span<const std::uint8_t>();
                    return json{{"blob", base64(png)}, {"mimeType", "image/png"}, {"uri", uri}};
                }
            }
            // Reached when the tool succeeded but returned no image among its items.
            return refused("the page could not be rendered");
        }
    }
    // The four cases above all return; this gives the remaining path a value.
    return unknown();
}

}  // namespace dovel_automation::mcp
