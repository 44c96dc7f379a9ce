/*
 * Checks the listing and search functions, mostly against the program's own tool catalogue, and
 * the text helpers against literal strings. Tools are fetched by name and search results are
 * reduced to their names, so most checks compare names, counts or compact JSON text. The tests
 * only read the catalogue and do not depend on each other's order. Changing a tool's name, title
 * or description there can therefore make a test here fail.
 */
#include "automation/listing.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automation/json.h"

namespace dovel_automation::mcp {
namespace {

using nlohmann::json;
using testing::ElementsAre;

// The name must exist in the catalogue, since the pointer found is dereferenced for the caller;
// the expectation prints the name it looked for.
const tools::ToolDef& tool(std::string_view name) {
    const tools::ToolDef* t = tools::find(name);
    EXPECT_NE(t, nullptr) << name;
    return *t;
}

// Keeps the order of the entries, so comparing two of these lists also compares the order of the
// results.
std::vector<std::string> names(const std::vector<json>& entries) {
    std::vector<std::string> out;
    for (const json& e : entries) out.push_back(e["name"]);
    return out;
}

TEST(ToolListing, EntryCarriesTheHints) {
    const json info = tool_json(tool("doc_info"));
    // Comparing the written text checks keys, values and their order in one step.
    EXPECT_EQ(dovel_automation::json::write_compact(info["annotations"]),
              R"({"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,)"
              R"("readOnlyHint":true,"title":"Inspect a document"})");
    EXPECT_EQ(info["inputSchema"], tool("doc_info").input_schema);
    EXPECT_EQ(info["description"], tool("doc_info").description);
    std::vector<std::string> keys;
    for (const auto& [k, v] : info.items()) keys.push_back(k);
    // ElementsAre needs an exact match, so an added key fails as well as a missing one.
    EXPECT_THAT(keys, ElementsAre("annotations", "description", "inputSchema", "name", "title"));

    // doc_save is destructive and not read-only, yet idempotent through the writer list; doc_close
    // is neither a reader nor on that list.
    const json save = tool_json(tool("doc_save"));
    EXPECT_EQ(save["annotations"]["idempotentHint"], true);
    EXPECT_EQ(save["annotations"]["destructiveHint"], true);
    EXPECT_EQ(save["annotations"]["readOnlyHint"], false);
    EXPECT_EQ(tool_json(tool("doc_close"))["annotations"]["idempotentHint"], false);
}

TEST(ToolListing, IdempotentToolsAreTheReadersAndTenWriters) {
    int writers = 0;
    for (const tools::ToolDef& t : tools::TOOLS) {
        // Counting over the catalogue notices a listed writer that no tool is called any more, or
        // one that became read-only: either brings the total below ten.
        if (is_idempotent(t) && !t.read_only) ++writers;
    }
    EXPECT_EQ(writers, 10);
    EXPECT_TRUE(is_idempotent(tool("doc_export_all_images")));
}

TEST(ToolListing, CategoryIsTheNamePrefix) {
    EXPECT_EQ(category("doc_open"), "doc");
    EXPECT_EQ(category("page_render"), "page");
    EXPECT_EQ(category("printers"), "printers");
    // Only the first underscore counts, however many follow.
    EXPECT_EQ(category("accessibility_layout_table_to_blocks"), "accessibility");
}

TEST(ToolListing, FirstSentence) {
    struct Case {
        std::string_view text;
        std::string_view first;
    };
    for (const Case& c : {
             // The cases cover upper-case abbreviations, a text with no sentence end, and a final
             // period with no space after it. "e.g. at the start" puts the period at index 3, the
             // lowest position where the abbreviation test applies. The last case has a two-byte
             // letter before the cut.
             Case{"Open a file. Then more.", "Open a file."},
             Case{"Use a scan, e.g. a photo. Then more.", "Use a scan, e.g. a photo."},
             Case{"Use a scan, E.G. a photo. Then more.", "Use a scan, E.G. a photo."},
             Case{"That is, I.E. this one. More.", "That is, I.E. this one."},
             Case{"No sentence end here", "No sentence end here"},
             Case{"Ends with a period.", "Ends with a period."},
             Case{"Only abbreviations, e.g. here, i.e. there", "Only abbreviations, e.g. here, i.e. there"},
             Case{"e.g. at the start. Next.", "e.g. at the start."},
             Case{"Non-ASCII Ä. Next.", "Non-ASCII Ä."},
         }) {
        EXPECT_EQ(first_sentence(c.text), c.first) << c.text;
    }
}

TEST(ToolListing, LowerCasingIsUnicode) {
    EXPECT_EQ(lower("Rotate PAGE"), "rotate page");
    // The last sigma of a word becomes ς and the other σ, so the result depends on context and
    // cannot come from mapping letters one at a time.
    EXPECT_EQ(lower("ÄÖÜ ΣΑΣ"), "äöü σας");
    EXPECT_EQ(lower("Ⅻ"), "ⅻ");
    // The length 4 is two bytes for Ä, the byte FF and B. The literal is split because "\xFFB"
    // would be read as one longer hex escape.
    EXPECT_EQ(lower(std::string_view("Ä\xFF" "B", 4)), std::string("ä\xFF" "b"));  // ill-formed bytes stay
    // The no-break space separates words too, although it is two bytes long in UTF-8.
    EXPECT_THAT(query_terms("  Rotate \t PAGE\u00a0Ünd  "), ElementsAre("rotate", "page", "ünd"));
    EXPECT_TRUE(query_terms(" \n ").empty());
    EXPECT_EQ(category_filter("PAGE__"), "page");
    EXPECT_EQ(category_filter("___"), std::nullopt);
    EXPECT_EQ(category_filter(""), std::nullopt);
}

TEST(ToolListing, SelectionByCategoryAndWords) {
    const std::vector<tools::ToolDef>& all = tools::TOOLS.get();
    std::vector<json> pages = select_tools(all, std::string("page"), {});
    ASSERT_FALSE(pages.empty());
    for (const json& e : pages) EXPECT_TRUE(std::string(e["name"]).starts_with("page_")) << e;
    // The loop above shows that no wrong tool is listed; this separate count shows that none is
    // left out.
    int expected = 0;
    for (const tools::ToolDef& t : all) expected += t.name.starts_with("page_") ? 1 : 0;
    EXPECT_EQ(static_cast<int>(pages.size()), expected);
    EXPECT_TRUE(select_tools(all, std::string("pag"), {}).empty());

    const std::vector<std::string> terms = {"export", "text"};
    std::vector<json> both = select_tools(all, std::nullopt, terms);
    EXPECT_THAT(names(both), testing::Contains("doc_export_text"));
    for (const json& e : both) {
        // The text is rebuilt from the catalogue because a short entry holds just the first
        // sentence, and a term may have matched in a later one.
        const std::string text = lower(fmt::format("{} {} {}", std::string(e["name"]),
                                                   tool(std::string(e["name"])).title,
                                                   tool(std::string(e["name"])).description));
        EXPECT_NE(text.find("export"), std::string::npos);
        EXPECT_NE(text.find("text"), std::string::npos);
    }
    const std::vector<std::string> reversed = {"text", "export"};
    EXPECT_EQ(names(select_tools(all, std::nullopt, reversed)), names(both));
    // With neither category nor terms nothing is filtered out.
    EXPECT_EQ(select_tools(all, std::nullopt, {}).size(), tools::kToolCount);
}

TEST(ToolListing, ShortEntry) {
    const json e = short_entry(tool("doc_close"));
    EXPECT_EQ(dovel_automation::json::write_compact(e),
              R"({"category":"doc","description":"Close a document.","name":"doc_close","read_only":false})");
}

TEST(ToolSearch, ListsAndFinds) {
    const std::vector<tools::ToolDef>& all = tools::TOOLS.get();
    // Leading, trailing and repeated spaces and capitals must make no difference to the terms.
    auto listing = search_tools(all, json{{"query", "  ROTATE   page "}});
    ASSERT_TRUE(listing.has_value()) << listing.error();
    EXPECT_EQ((*listing)["count"], (*listing)["tools"].size());
    EXPECT_THAT(names((*listing)["tools"].get<std::vector<json>>()), testing::Contains("page_rotate"));

    auto unfiltered = search_tools(all, json(nullptr));
    ASSERT_TRUE(unfiltered.has_value());
    EXPECT_EQ((*unfiltered)["count"], tools::kToolCount);
    // One listing was narrowed by a query and the other was not, yet both report the same
    // categories.
    EXPECT_EQ((*unfiltered)["categories"], (*listing)["categories"]);
    EXPECT_TRUE((*unfiltered)["categories"].front() == "accessibility");

    auto by_category = search_tools(all, json{{"category", "PAGE_"}});
    ASSERT_TRUE(by_category.has_value());
    for (const json& e : (*by_category)["tools"]) EXPECT_EQ(e["category"], "page");
    // An unknown category is an empty listing, not an error.
    auto nothing = search_tools(all, json{{"category", "pag"}});
    EXPECT_EQ((*nothing)["count"], 0);

    // The name is trimmed before the lookup.
    auto one = search_tools(all, json{{"name", " doc_open "}});
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ((*one)["tool"]["name"], "doc_open");
    EXPECT_EQ((*one)["tool"]["input_schema"], tool("doc_open").input_schema);
    EXPECT_EQ((*one)["tool"]["category"], "doc");
}

// A request in plain words finds its tool from the tools' own titles and
// descriptions: the little words and the words every tool works on (pdf,
// file) are not looked for.
TEST(ToolSearch, PlainRequestsFindTheirTools) {
    const std::vector<tools::ToolDef>& all = tools::TOOLS.get();
    // "shrink" stands twice because one query has to find both tools.
    const struct {
        const char* query;
        const char* tool;
    } cases[] = {
        {"sign a pdf", "sign_document"},
        {"shrink", "doc_reduce"},
        {"shrink", "doc_optimize"},
        {"make the file smaller", "doc_reduce"},
        {"remove text for good", "redact_apply"},
        {"Sign a PDF", "sign_document"},
    };
    for (const auto& c : cases) {
        auto found = search_tools(all, json{{"query", c.query}});
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_THAT(names((*found)["tools"].get<std::vector<json>>()), testing::Contains(c.tool)) << c.query;
    }
    EXPECT_EQ(content_terms({"make", "the", "file", "smaller"}), std::vector<std::string>{"smaller"});
    // Only little words: searched as they are.
    EXPECT_EQ(content_terms({"the", "pdf"}), (std::vector<std::string>{"the", "pdf"}));
    EXPECT_EQ(content_terms({"rotate", "page"}), (std::vector<std::string>{"rotate", "page"}));
}

TEST(ToolSearch, Messages) {
    const std::vector<tools::ToolDef>& all = tools::TOOLS.get();
    EXPECT_EQ(search_tools(all, json("page")).error(),
              "tool_search takes an object with optional query, category and name");
    EXPECT_EQ(search_tools(all, json::array()).error(),
              "tool_search takes an object with optional query, category and name");
    // The name alone would succeed, so this shows that all arguments are checked before the
    // lookup.
    EXPECT_EQ(search_tools(all, json{{"name", "doc_open"}, {"query", 3}}).error(),
              "tool_search: query must be a string");
    EXPECT_EQ(search_tools(all, json{{"category", true}}).error(),
              "tool_search: category must be a string");
    // An empty name counts as given, so it is looked up and not treated as a request for the
    // listing.
    EXPECT_EQ(search_tools(all, json{{"name", ""}}).error(),
              "unknown tool \"\"; call tool_search without name to list the tools");
    // The name is reported in the letter case it was given in, with its quotation mark escaped.
    EXPECT_EQ(search_tools(all, json{{"name", "Doc_\"open"}}).error(),
              "unknown tool \"Doc_\\\"open\"; call tool_search without name to list the tools");
}

}  // namespace
}  // namespace dovel_automation::mcp
