// The bookmark tools through the dispatch: one edit each, their orders of
// checks and messages; exporting, importing and copying trees.
#include "automation/bookmark_tools.h"

#include <gtest/gtest.h>

#include "testing/corpus.h"

#include <filesystem>
#include <fstream>

#include "automation/bookmark_io.h"
#include "automation/json.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace bookmark_tools_test {

using nlohmann::json;
using bookmark_io::OutlineNode;

// Builds the smallest PDF the tests need: blank pages of 600 by 800 points without an outline,
// with the page objects numbered from 10. A rotate of 90 changes the displayed page to 800 by 600
// while the user space stays as it was.
std::shared_ptr<const std::vector<std::uint8_t>> pdf(int pages, int rotate = 0) {
    dovel_testing::PdfBuilder b;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) {
        b.object(10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Rotate " +
                             std::to_string(rotate) + " >>");
    }
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// The first document opened in an Automation gets id 1, which the tests rely on when they write
// "doc": 1. A failed open is recorded as a test failure and gives 0.
DocId open(Automation& a, int pages = 4, int rotate = 0) {
    auto id = a.session().open("a.pdf", std::nullopt, pdf(pages, rotate), std::nullopt);
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

// Success reads as "ok", so a call that should have been refused shows up as a plain text
// difference.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Uses EXPECT because ASSERT returns without a value and so works only in functions that return
// void. After a failure it gives a null JSON value instead of reading the missing result.
json only_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return json();
    return std::get<json>(r->front());
}

// The outline as titles: "A(B,C),D".
std::string shape(const std::vector<OutlineNode>& nodes) {
    // The recursive call starts with an empty string, so a comma goes between siblings and not
    // after an opening bracket.
    std::string out;
    for (const auto& n : nodes) {
        if (!out.empty()) out += ",";
        out += n.title;
        if (!n.children.empty()) out += "(" + shape(n.children) + ")";
    }
    return out;
}

std::string shape(const Automation& a, DocId id) {
    // The empty path asks for the whole outline. An error text is returned in place of the shape,
    // so it is printed by the failing comparison.
    auto tree = a.outline_of(id, {});
    return tree ? shape(tree->nodes) : tree.error().message();
}

std::vector<OutlineNode> tree(const Automation& a, DocId id) {
    auto t = a.outline_of(id, {});
    EXPECT_TRUE(t);
    return t ? t->nodes : std::vector<OutlineNode>{};
}

// The arguments are taken by value because the document is filled in here, and it is document 1 in
// each call. ASSERT ends this helper, not the test that called it.
void add(Automation& a, json args) {
    args["doc"] = 1;
    auto r = a.call("bookmark_add", args);
    ASSERT_TRUE(r) << err_of(r) << " " << args.dump();
}

struct Case {
    json args;
    std::string error;
};

void expect_errors(Automation& a, std::string_view tool, std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        // Goes through the dispatch by tool name, and uses EXPECT so that one wrong row does not
        // hide the rest.
        EXPECT_EQ(err_of(a.call(tool, c.args)), c.error) << tool << " " << c.args.dump();
    }
}

TEST(BookmarkTools, AddPlacesAndPoints) {
    Automation a;
    const DocId id = open(a, 4);
    // The outline grows as B, then A,B since position 0 counts as 1, then A,B,C since 99 is past
    // the end. Parent [2] is B at that moment, and -5 puts B0 first.
    add(a, {{"title", "B"}, {"page", 2}});
    add(a, {{"title", "A"}, {"page", 1}, {"position", 0}});
    add(a, {{"title", "C"}, {"page", 3}, {"position", 99}});
    add(a, {{"title", "B1"}, {"page", 2}, {"parent", {2}}, {"left", 100}, {"top", 50}});
    add(a, {{"title", "B0"}, {"page", 2}, {"position", -5}, {"parent", nullptr}});
    EXPECT_EQ(shape(a, id), "B0,A,B(B1),C");
    const auto nodes = tree(a, id);
    // Without left and top both coordinates stay unset; given ones are
    // turned into the page's user space (origin bottom left).
    ASSERT_TRUE(nodes[1].view);
    // The destination is of type XYZ even when no coordinate was given, with three unset values
    // for left, top and zoom.
    EXPECT_EQ(nodes[1].view->first, "XYZ");
    EXPECT_EQ(nodes[1].view->second,
              (std::vector<std::optional<double>>{std::nullopt, std::nullopt, std::nullopt}));
    ASSERT_TRUE(nodes[2].children[0].view);
    // Left stays 100, and top is measured from the other edge: 50 below the top of a page 800 high
    // is 750 in user space.
    EXPECT_EQ(nodes[2].children[0].view->second,
              (std::vector<std::optional<double>>{100.0, 750.0, std::nullopt}));
    EXPECT_EQ(nodes[2].children[0].page, 1u);

    // Rows with two wrong arguments fix the order of the checks: a bad position is reported before
    // a bad title, and a document that is not open before a page that it could not have. The last
    // row passes the argument checks and is refused by the edit itself.
    expect_errors(a, "bookmark_add",
                  {
                      {{{"doc", 1}, {"title", "x"}, {"page", 5}},
                       "page 5 is out of range: the document has 4 pages"},
                      {{{"doc", 1}, {"title", "x"}, {"page", 1}, {"parent", {0}}},
                       "parent must be 1-based positions"},
                      {{{"doc", 1}, {"title", "x"}, {"page", 1}, {"position", 1.5}},
                       "position must be an integer"},
                      {{{"doc", 1}, {"title", 5}, {"page", 1}, {"position", 1.5}},
                       "position must be an integer"},
                      {{{"doc", 1}, {"title", 5}, {"page", 1}}, "title must be a string"},
                      {{{"doc", 1}, {"title", "x"}, {"page", 1}, {"left", 2000000}},
                       "left must be between -1000000 and 1000000 points"},
                      {{{"doc", 1}, {"title", "x"}, {"page", 1}, {"left", "1"}}, "left must be a number"},
                      {{{"doc", 1}, {"title", "x"}, {"page", 1}, {"top", 1e9}},
                       "top must be between -1000000 and 1000000 points"},
                      {{{"doc", 2}, {"title", "x"}, {"page", 9}}, "no open document with id 2 (see doc_list)"},
                      {{{"doc", 1}, {"title", "x"}, {"page", 1}, {"parent", {7}}},
                       "there is no bookmark at [7]"},
                  });
    EXPECT_EQ(shape(a, id), "B0,A,B(B1),C");
}

TEST(BookmarkTools, AddOnATurnedPage) {
    Automation a;
    const DocId id = open(a, 1, 90);
    // The displayed page is 800 wide and 600 high; its top-left corner is
    // the user-space origin.
    add(a, {{"title", "T"}, {"page", 1}, {"left", 0}, {"top", 0}});
    add(a, {{"title", "L"}, {"page", 1}, {"left", 100}});
    const auto nodes = tree(a, id);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].view->second,
              (std::vector<std::optional<double>>{0.0, 0.0, std::nullopt}));
    // A left on the turned page is a top in user space.
    EXPECT_EQ(nodes[1].view->second,
              (std::vector<std::optional<double>>{std::nullopt, 100.0, std::nullopt}));
}

TEST(BookmarkTools, DeleteMoveRenameSetPage) {
    Automation a;
    const DocId id = open(a, 4);
    // Gives A,B,C; C1 then goes under the third, so the outline starts as A,B,C(C1).
    for (const char* t : {"A", "B", "C"}) add(a, {{"title", t}, {"page", 1}});
    add(a, {{"title", "C1"}, {"page", 1}, {"parent", {3}}});

    // Both paths are read against the outline before the move: parent [3] is C, although C is
    // second once A has left.
    ASSERT_TRUE(a.call("bookmark_move", {{"doc", 1}, {"path", {1}}, {"parent", {3}}, {"position", 1}}));
    EXPECT_EQ(shape(a, id), "B,C(A,C1)");
    // Without a parent and a position the bookmark goes to the end of the top level, here out of C
    // to a place after it.
    ASSERT_TRUE(a.call("bookmark_move", {{"doc", 1}, {"path", {2, 2}}}));
    EXPECT_EQ(shape(a, id), "B,C(A),C1");
    ASSERT_TRUE(a.call("bookmark_rename", {{"doc", 1}, {"path", {2, 1}}, {"title", "Alpha"}}));
    EXPECT_EQ(shape(a, id), "B,C(Alpha),C1");
    ASSERT_TRUE(a.call("bookmark_set_page", {{"doc", 1}, {"path", {1}}, {"page", 4}}));
    EXPECT_EQ(tree(a, id)[0].page, 3u);
    // Path [2] is C, and its child Alpha goes with it; the undo further down brings both back.
    auto deleted = a.call("bookmark_delete", {{"doc", 1}, {"path", {2}}});
    // "undo" in the answer holds the label of the step that an undo would take back.
    EXPECT_EQ(only_json(deleted)["undo"], "Delete bookmark");
    EXPECT_EQ(shape(a, id), "B,C1");
    ASSERT_TRUE(a.call("edit_undo", {{"doc", 1}}));
    EXPECT_EQ(shape(a, id), "B,C(Alpha),C1");

    // The paths in the messages are those given in the call, 1-based and complete, although the
    // edit works with 0-based ones: [2, 4] goes in as 1 and 3.
    expect_errors(a, "bookmark_delete",
                  {
                      {{{"doc", 1}, {"path", json::array()}}, "path must not be empty"},
                      {{{"doc", 1}, {"path", {0}}}, "path must be 1-based positions"},
                      {{{"doc", 1}, {"path", {1, "2"}}}, "path must be an array of integers"},
                      {{{"doc", 1}, {"path", {9}}}, "there is no bookmark at [9]"},
                      {{{"doc", 1}, {"path", {2, 4}}}, "there is no bookmark at [2, 4]"},
                  });
    // Either path of a move can be refused. With path [1] and parent [9, 9] the message names the
    // parent; with path [4] in an outline of three top-level bookmarks it names the bookmark to be
    // moved.
    expect_errors(a, "bookmark_move",
                  {
                      {{{"doc", 1}, {"path", {2}}, {"parent", {2, 1}}},
                       "a bookmark cannot be moved inside itself"},
                      {{{"doc", 1}, {"path", {2}}, {"parent", {5}}}, "there is no bookmark at [5]"},
                      {{{"doc", 1}, {"path", {4}}, {"parent", {1}}}, "there is no bookmark at [4]"},
                      {{{"doc", 1}, {"path", {1}}, {"parent", {9, 9}}}, "there is no bookmark at [9, 9]"},
                      {{{"doc", 1}, {"path", {2}}, {"position", "1"}}, "position must be an integer"},
                  });
    expect_errors(a, "bookmark_rename",
                  {{{{"doc", 1}, {"path", {1}}, {"title", ""}}, "the title must not be empty"}});
    // The last row shows that a malformed path is reported before the document and the page are
    // looked at.
    expect_errors(a, "bookmark_set_page",
                  {
                      {{{"doc", 1}, {"path", {1}}, {"page", 5}},
                       "page 5 is out of range: the document has 4 pages"},
                      {{{"doc", 9}, {"path", {0}}, {"page", 5}}, "path must be 1-based positions"},
                  });
    EXPECT_EQ(shape(a, id), "B,C(Alpha),C1");
}

TEST(BookmarkTools, SetStyle) {
    Automation a;
    const DocId id = open(a, 2);
    add(a, {{"title", "A"}, {"page", 1}});
    // A null argument counts as absent, so null for both color and bold ends in the same message
    // as giving neither. The row for [3] passes the argument checks and is refused by the edit.
    expect_errors(a, "bookmark_set_style",
                  {
                      {{{"doc", 1}, {"path", {1}}, {"color", {1, 0}}},
                       "color must be [r, g, b], each from 0 to 1"},
                      {{{"doc", 1}, {"path", {1}}, {"color", {1, 0, 2}}},
                       "color must be [r, g, b], each from 0 to 1"},
                      {{{"doc", 1}, {"path", {1}}, {"color", {1, 0, "0"}}},
                       "color must be [r, g, b], each from 0 to 1"},
                      {{{"doc", 1}, {"path", {1}}, {"color", "red"}},
                       "color must be [r, g, b], each from 0 to 1"},
                      {{{"doc", 1}, {"path", {1}}}, "give color, bold or italic"},
                      {{{"doc", 1}, {"path", {1}}, {"color", nullptr}, {"bold", nullptr}},
                       "give color, bold or italic"},
                      {{{"doc", 1}, {"path", {1}}, {"bold", 1}}, "bold must be true or false"},
                      {{{"doc", 1}, {"path", {3}}, {"bold", true}}, "there is no bookmark at [3]"},
                  });
    // A colour alone is one plain edit.
    auto coloured = a.call("bookmark_set_style", {{"doc", 1}, {"path", {1}}, {"color", {1, 0, 0}}});
    EXPECT_NE(only_json(coloured)["undo"], "Style");
    EXPECT_EQ(tree(a, id)[0].colour, (std::array<float, 3>{1, 0, 0}));
    // Colour and style together are one step labelled "Style" that one undo
    // takes back whole.
    auto both = a.call("bookmark_set_style",
                       {{"doc", 1}, {"path", {1}}, {"color", {0, 0.5, 0}}, {"bold", true}});
    EXPECT_EQ(only_json(both)["undo"], "Style");
    EXPECT_TRUE(tree(a, id)[0].bold);
    EXPECT_EQ(tree(a, id)[0].colour, (std::array<float, 3>{0, 0.5f, 0}));
    // The colour goes back to the red of the step before, not to no colour.
    ASSERT_TRUE(a.call("edit_undo", {{"doc", 1}}));
    EXPECT_FALSE(tree(a, id)[0].bold);
    EXPECT_EQ(tree(a, id)[0].colour, (std::array<float, 3>{1, 0, 0}));
    ASSERT_TRUE(a.call("bookmark_set_style", {{"doc", 1}, {"path", {1}}, {"italic", true}}));
    EXPECT_TRUE(tree(a, id)[0].italic);
    EXPECT_FALSE(tree(a, id)[0].bold);
}

// The JSON reader's own message for text that is not JSON.
std::string json_text_error(std::string_view text) {
    // Supplies the expected reason for broken files, so the tests do not repeat the parser's
    // wording. "valid" would show that the sample parsed after all.
    auto read = dovel_automation::json::read(text);
    return read ? std::string("valid") : read.error().message();
}

std::string temp_path(std::string_view name) {
    // Static, so the paths from several calls lie in one directory that lasts to the end of the
    // process.
    static const dovel_testing::TempDir dir;  // of this process: test programs run side by side
    return (dir / ("bookmark_tools_" + std::string(name))).string();
}

TEST(BookmarkTransfer, ExportImportCopy) {
    Automation a;
    const DocId id = open(a, 4);
    const DocId empty = open(a, 4);
    for (const char* t : {"A", "B", "C"}) add(a, {{"title", t}, {"page", 2}});
    add(a, {{"title", "B1"}, {"page", 3}, {"parent", {2}}, {"top", 10}});
    ASSERT_TRUE(a.call("bookmark_set_style",
                       {{"doc", 1}, {"path", {2, 1}}, {"color", {0.1, 0, 1}}, {"italic", true}}));

    // In a tool answer truncated is present when false too, unlike in the file, where file_text
    // leaves it out.
    auto none = a.call("bookmark_export", {{"doc", empty}});
    EXPECT_EQ(only_json(none), (json{{"bookmarks", json::array()}, {"truncated", false}}));
    // A path exports that bookmark with its subtree as a list of one, not the list of its
    // children.
    auto sub = only_json(a.call("bookmark_export", {{"doc", 1}, {"path", {2}}}));
    ASSERT_EQ(sub["bookmarks"].size(), 1u);
    EXPECT_EQ(sub["bookmarks"][0]["title"], "B");
    EXPECT_EQ(sub["bookmarks"][0]["children"][0]["italic"], true);
    // The last row shows the document being looked up before the path is checked, the opposite
    // order to bookmark_set_page.
    expect_errors(a, "bookmark_export",
                  {
                      {{{"doc", 1}, {"path", {9}}}, "there is no bookmark at [9]"},
                      {{{"doc", 1}, {"path", {2, 3}}}, "there is no bookmark at [2, 3]"},
                      {{{"doc", 1}, {"path", {0}}}, "path must be 1-based positions"},
                      {{{"doc", 1}, {"out", 5}}, "out must be a string"},
                      {{{"doc", 7}, {"path", {0}}}, "no open document with id 7 (see doc_list)"},
                  });

    const std::string file = temp_path("tree.json");
    // Makes sure that the export creates the file and that nothing left behind is read instead.
    std::filesystem::remove(file);
    auto exported = only_json(a.call("bookmark_export", {{"doc", 1}, {"out", file}}));
    EXPECT_EQ(exported["path"], file);
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, bookmark_io::file_text(tree(a, id), false));
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("0.10000000149011612"), std::string::npos);
    // Exporting again replaces the file whole.
    ASSERT_TRUE(a.call("bookmark_export", {{"doc", 1}, {"path", {1}}, {"out", file}}));
    // The export before this left a file holding A alone; a null path means the whole outline,
    // which the import below needs.
    ASSERT_TRUE(a.call("bookmark_export", {{"doc", 1}, {"out", file}, {"path", nullptr}}));

    // The file imported into a document with the same pages gives the same tree.
    auto imported = a.call("bookmark_import", {{"doc", empty}, {"file", file}});
    const json answer = only_json(imported);
    // Lists the imported bookmarks whose page the target lacks; both documents have four pages, so
    // there are none.
    EXPECT_EQ(answer["unmapped"], json::array());
    EXPECT_EQ(answer["truncated"], false);
    EXPECT_EQ(answer["undo"], "Import bookmarks");
    // Compares whole nodes: pages, views, colours and flags as well as titles. The import into an
    // empty outline gives an exact copy.
    EXPECT_EQ(tree(a, empty), tree(a, id));
    // With replace the old outline goes.
    ASSERT_TRUE(a.call("bookmark_import", {{"doc", empty}, {"file", file}}));
    EXPECT_EQ(shape(a, empty), "A,B(B1),C,A,B(B1),C");
    ASSERT_TRUE(a.call("bookmark_import", {{"doc", empty}, {"file", file}, {"replace", true}}));
    EXPECT_EQ(tree(a, empty), tree(a, id));

    // Inline, placed under a parent at a position; pages the document lacks.
    const json far = json::array({{{"title", "X"}, {"page", 10}},
                                  {{"title", "Y"}, {"page", 1},
                                   {"children", json::array({{{"title", "Y1"}},
                                                             {{"title", "Y2"}, {"page", 2}},
                                                             {{"title", "Y3"}, {"page", 5}}})}}});
    auto placed = a.call("bookmark_import", {{"doc", empty}, {"bookmarks", far}, {"parent", {2}}, {"position", 1}});
    // The paths count within the imported list, not in the outline it lands in: X asks for page 10
    // of 4 and is [1], Y3 asks for page 5 and is [2, 3]. Y1 has no page at all and is not
    // reported.
    EXPECT_EQ(only_json(placed)["unmapped"], (json{{1}, {2, 3}}));
    EXPECT_EQ(shape(a, empty), "A,B(X,Y(Y1,Y2,Y3),B1),C");
    EXPECT_FALSE(tree(a, empty)[1].children[0].view);
    // Both values count as position 1 at the top level, so the later one, -5, ends in front of 0.
    for (int p : {0, -5}) {
        ASSERT_TRUE(a.call("bookmark_import",
                           {{"doc", empty}, {"bookmarks", {{{"title", std::to_string(p)}}}}, {"position", p}}));
    }
    ASSERT_TRUE(a.call("bookmark_import", {{"doc", empty}, {"bookmarks", {{{"title", "Z"}}}}, {"position", 99}}));
    EXPECT_EQ(shape(a, empty), "-5,0,A,B(X,Y(Y1,Y2,Y3),B1),C,Z");

    const std::string junk = temp_path("junk.json");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a tool opens it.
    std::ofstream(junk) << "{\"bookmarks\": [1,}";
    const std::string listless = temp_path("listless.json");
    std::ofstream(listless) << "{\"items\": []}";
    const std::string marked = temp_path("marked.json");
    std::ofstream(marked) << R"({"bookmarks": [{"title": "T"}], "truncated": true})";
    // Rows for document 9, which is not open, show that errors in the list, parent, position and
    // replace come before the lookup of the document. 18446744073709551615 is refused as a
    // position since it does not fit a signed 64-bit integer.
    expect_errors(a, "bookmark_import",
                  {
                      {{{"doc", empty}}, "give either bookmarks or file"},
                      {{{"doc", empty}, {"bookmarks", nullptr}, {"file", nullptr}}, "give either bookmarks or file"},
                      {{{"doc", empty}, {"bookmarks", far}, {"file", file}}, "give either bookmarks or file"},
                      {{{"doc", empty}, {"bookmarks", far}, {"file", 3}}, "file must be a string"},
                      {{{"doc", empty}, {"bookmarks", json::array()}}, "there are no bookmarks to add"},
                      {{{"doc", 9}, {"bookmarks", {{{"page", 1}}}}}, "bookmark [1]: needs a title"},
                      {{{"doc", 9}, {"bookmarks", far}, {"parent", {0}}}, "parent must be 1-based positions"},
                      {{{"doc", 9}, {"bookmarks", far}, {"position", 1.5}}, "position must be an integer"},
                      {{{"doc", 9}, {"bookmarks", far}, {"position", 18446744073709551615ull}},
                       "position must be an integer"},
                      {{{"doc", 9}, {"bookmarks", far}, {"replace", "yes"}}, "replace must be true or false"},
                      {{{"doc", 9}, {"bookmarks", far}}, "no open document with id 9 (see doc_list)"},
                      {{{"doc", empty}, {"bookmarks", far}, {"replace", true}, {"parent", {1}}},
                       "replace applies to the whole outline: leave the parent out"},
                      {{{"doc", empty}, {"bookmarks", far}, {"parent", {3, 4}}}, "there is no bookmark at [3, 4]"},
                      {{{"doc", empty}, {"file", junk}},
                       "not a bookmark file: " + json_text_error("{\"bookmarks\": [1,}")},
                      {{{"doc", empty}, {"file", listless}}, "not a bookmark file: it has no \"bookmarks\" list"},
                  });
    auto flagged = a.call("bookmark_import", {{"doc", empty}, {"file", marked}});
    EXPECT_EQ(only_json(flagged)["truncated"], true);

    // A parent 30 deep and a tree 4 deep go past 33 levels together.
    const DocId deep = open(a, 1);
    // Holds the path of the deepest bookmark so far: empty at first, then [1], [1, 1] and so on,
    // since each new bookmark is the first child of the one before.
    std::vector<int> at;
    for (int level = 0; level < 30; ++level) {
        json args{{"doc", deep}, {"title", "d"}, {"page", 1}};
        if (!at.empty()) args["parent"] = at;
        ASSERT_TRUE(a.call("bookmark_add", args));
        at.push_back(1);
    }
    // Starts as a list with one leaf and is wrapped three times, which gives four levels. Alone
    // that is far inside the limit; under a parent at level 30 the leaf would stand at level 34.
    json four = json::array({{{"title", "1"}}});
    for (int i = 0; i < 3; ++i) four = json::array({{{"title", "n"}, {"children", four}}});
    EXPECT_EQ(err_of(a.call("bookmark_import", {{"doc", deep}, {"bookmarks", four}, {"parent", at}})),
              "bookmarks may nest at most 33 levels deep");

    // Copy by page number, also within one document.
    expect_errors(a, "bookmark_copy",
                  {
                      {{{"doc", 1}, {"from", -2}}, "from must be positive"},
                      {{{"doc", 1}, {"from", 1.5}}, "from must be an integer"},
                      {{{"doc", 9}, {"from", 1}, {"path", {0}}}, "path must be 1-based positions"},
                      {{{"doc", 1}, {"from", 8}, {"parent", {0}}},
                       "document 8 is not open, or its bookmarks can't be read for editing"},
                      {{{"doc", 9}, {"from", 1}, {"path", {3}}, {"parent", {0}}},
                       "parent must be 1-based positions"},
                      {{{"doc", 9}, {"from", 1}}, "no open document with id 9 (see doc_list)"},
                  });
    // The path belongs to the source document and the parent to the target, which are one and the
    // same here.
    auto copied = a.call("bookmark_copy", {{"doc", 1}, {"from", 1}, {"path", {2}}, {"parent", {3}}});
    EXPECT_EQ(only_json(copied)["truncated"], false);
    EXPECT_EQ(shape(a, id), "A,B(B1),C(B(B1))");
    // Within one document the page numbers map to themselves, so the copy equals its source as a
    // whole node, not just in its titles.
    EXPECT_EQ(tree(a, id)[2].children[0], tree(a, id)[1]);
}

}  // namespace bookmark_tools_test
}  // namespace dovel_automation

namespace dovel_automation {
namespace bookmark_tools_test {

// One page and an outline that is a chain of `depth` bookmarks, each the
// only child of the one before, and a last top-level bookmark "End".
std::shared_ptr<const std::vector<std::uint8_t>> chained(int depth) {
    // Object 3 is the outline root, 99 is "End" and 100 + i is level i + 1 of the chain. For a
    // depth of 2, object 100 points to 101 as its first and last child, and 101 has no child
    // entries.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] >>");
    b.object(3, "<< /Type /Outlines /First 100 0 R /Last 99 0 R >>");
    b.object(99, "<< /Title (End) /Parent 3 0 R /Prev 100 0 R /Dest [10 0 R /Fit] >>");
    for (int i = 0; i < depth; ++i) {
        std::string body = "<< /Title (L" + std::to_string(i + 1) + ") /Parent " +
                           (i == 0 ? std::string("3") : std::to_string(100 + i - 1)) +
                           " 0 R /Dest [10 0 R /XYZ null 700 null]";
        if (i == 0) body += " /Next 99 0 R";
        if (i + 1 < depth) {
            body += " /First " + std::to_string(101 + i) + " 0 R /Last " + std::to_string(101 + i) +
                    " 0 R /Count 1";
        }
        b.object(100 + i, body + " >>");
    }
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

TEST(BookmarkList, PagesOfTheOutline) {
    Automation a;
    open(a, 4);
    EXPECT_EQ(only_json(a.call("bookmark_list", {{"doc", 1}})),
              (json{{"bookmarks", json::array()}, {"next", nullptr}, {"truncated", false}}));
    // T0 to T9 take pages 1 to 4 in turn, so T9 points to page 2.
    for (int i = 0; i < 10; ++i) add(a, {{"title", "T" + std::to_string(i)}, {"page", 1 + i % 4}});
    const struct {
        int offset;
        json next;
        std::size_t listed;
    } pages[] = {{0, 4, 4}, {4, 8, 4}, {8, nullptr, 2}, {50, nullptr, 0}, {6, nullptr, 4}};
    // Offset 6 ends exactly at the last of the ten, so next is null and not 10; offset 50 is past
    // the end and gives an empty page, not an error.
    for (const auto& p : pages) {
        const json page = only_json(a.call("bookmark_list", {{"doc", 1}, {"offset", p.offset}, {"limit", 4}}));
        EXPECT_EQ(page["next"], p.next) << p.offset;
        EXPECT_EQ(page["bookmarks"].size(), p.listed) << p.offset;
    }
    const json last = only_json(a.call("bookmark_list", {{"doc", 1}, {"offset", 8}, {"limit", 4}}));
    EXPECT_EQ(last["bookmarks"][0]["title"], "T8");
    // Offsets are 0-based and paths 1-based: the bookmark at offset 8 has the path [9].
    EXPECT_EQ(last["bookmarks"][0]["path"], json::array({9}));
    EXPECT_EQ(last["bookmarks"][1]["page"], 2);

    // A page that starts inside a subtree lists its first bookmarks at the
    // top level with their full paths; every object has "children".
    add(a, {{"title", "C1"}, {"page", 1}, {"parent", {2}}});
    add(a, {{"title", "C1a"}, {"page", 1}, {"parent", {2, 1}}});
    add(a, {{"title", "C1b"}, {"page", 1}, {"parent", {2, 1}}, {"top", 50}});
    ASSERT_TRUE(a.call("bookmark_set_style",
                       {{"doc", 1}, {"path", {2, 1, 2}}, {"color", {0.1, 0, 1}}, {"bold", true}}));
    // Offsets count in outline order: T0, T1, C1, C1a, C1b, T2. Offset 4 is therefore C1b, whose
    // parents are not on this page, and the second entry is T2.
    const json inner = only_json(a.call("bookmark_list", {{"doc", 1}, {"offset", 4}, {"limit", 2}}));
    ASSERT_EQ(inner["bookmarks"].size(), 2u);
    const json& b = inner["bookmarks"][0];
    EXPECT_EQ(b["path"], json::array({2, 1, 2}));
    EXPECT_EQ(b["children"], json::array());
    EXPECT_EQ(b["bold"], true);
    EXPECT_FALSE(b.contains("italic"));
    EXPECT_EQ(b["color"], json::array({0.10000000149011612, 0.0, 1.0}));
    // The listing gives the top as displayed, the 50 that was put in, and not the 750 held in the
    // node.
    EXPECT_EQ(b["destination"], (json{{"fit", "XYZ"}, {"left", nullptr}, {"top", 50.0}, {"zoom", nullptr}}));
    EXPECT_EQ(inner["bookmarks"][1]["path"], json::array({3}));
    const json nested = only_json(a.call("bookmark_list", {{"doc", 1}, {"offset", 1}, {"limit", 3}}));
    // The page holds T1, C1 and C1a, nested in one top-level entry; next is 4, where C1b follows.
    ASSERT_EQ(nested["bookmarks"].size(), 1u);
    EXPECT_EQ(nested["bookmarks"][0]["children"][0]["children"][0]["title"], "C1a");
    EXPECT_EQ(nested["next"], 4);

    // With offset and limit both wrong the offset is reported, and a document id of 0 is reported
    // before a bad offset.
    expect_errors(a, "bookmark_list",
                  {
                      {{{"doc", 1}, {"limit", 0}}, "limit must be from 1 to 1000"},
                      {{{"doc", 1}, {"limit", 1001}}, "limit must be from 1 to 1000"},
                      {{{"doc", 1}, {"limit", -3}}, "limit must be from 1 to 1000"},
                      {{{"doc", 1}, {"limit", 2.5}}, "limit must be an integer"},
                      {{{"doc", 1}, {"offset", -1}, {"limit", 0}}, "offset must be 0 or more"},
                      {{{"doc", 1}, {"offset", "3"}}, "offset must be an integer"},
                      {{{"doc", 0}, {"offset", "3"}}, "doc must be positive"},
                      {{{"doc", "1"}}, "doc must be an integer"},
                      {{{"doc", 5}, {"offset", 1}}, "no open document with id 5 (see doc_list)"},
                  });
}

TEST(BookmarkList, DeepOutlinesStopAt33Levels) {
    Automation a;
    auto id = a.session().open("deep.pdf", std::nullopt, chained(35), std::nullopt);
    ASSERT_TRUE(id);
    const json all = only_json(a.call("bookmark_list", {{"doc", *id}, {"limit", 1000}}));
    // 33 levels of the chain and "End"; the levels past 33 take no place.
    json node = all["bookmarks"][0];
    int levels = 1;
    while (!node["children"].empty()) {
        // The assignment takes its right side by value, so the child is copied before the node
        // that holds it is replaced.
        node = node["children"][0];
        ++levels;
    }
    EXPECT_EQ(levels, 33);
    EXPECT_EQ(node["path"].size(), 33u);
    ASSERT_EQ(all["bookmarks"].size(), 2u);
    EXPECT_EQ(all["bookmarks"][1]["title"], "End");
    EXPECT_EQ(all["bookmarks"][1]["destination"], (json{{"fit", "Fit"}}));
    // The 33 levels take offsets 0 to 32, so "End" is at 33; levels 34 and 35 use no offset.
    const json end = only_json(a.call("bookmark_list", {{"doc", *id}, {"offset", 33}, {"limit", 1}}));
    EXPECT_EQ(end["bookmarks"][0]["title"], "End");
    EXPECT_EQ(end["next"], nullptr);

    // The export stops there too and says so; copying carries the flag.
    const json exported = only_json(a.call("bookmark_export", {{"doc", *id}}));
    EXPECT_EQ(exported["truncated"], true);
    auto target = a.session().open("one.pdf", std::nullopt, pdf(1), std::nullopt);
    ASSERT_TRUE(target);
    auto copied = a.call("bookmark_copy", {{"doc", *target}, {"from", *id}});
    EXPECT_EQ(only_json(copied)["truncated"], true);
    // The same tree (the 33rd level, open in the source over its cut
    // children, is a closed leaf in the copy).
    EXPECT_EQ(shape(a, *target), shape(a, *id));
}

}  // namespace bookmark_tools_test
}  // namespace dovel_automation

namespace dovel_automation {
namespace bookmark_tools_test {

TEST(BookmarkFromTextStyles, MakesTheTreeAndListsIt) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F 4 0 R >> >> "
                "/Contents 5 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // Three lines in sizes 20, 14 and 10, which makes three text styles; the first two entries of
    // text_styles are used as levels 1 and 2.
    b.stream(5, "", "BT /F 20 Tf 72 700 Td (Title) Tj ET BT /F 14 Tf 72 650 Td (Part) Tj ET "
                    "BT /F 10 Tf 72 600 Td (body) Tj ET");
    const std::string text = b.build();
    Automation a;
    auto id = a.session().open("h.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                               std::nullopt);
    ASSERT_TRUE(id);
    auto styles = only_json(a.call("text_styles", {{"doc", *id}}));
    ASSERT_EQ(styles["styles"].size(), 3u);
    json levels = json::array({styles["styles"][0], styles["styles"][1]});
    expect_errors(a, "bookmark_from_text_styles",
                  {{{{"doc", *id}, {"levels", json::array()}}, "levels must list 1 to 9 styles"},
                   {{{"doc", *id}, {"levels", json::array({styles["styles"][0], styles["styles"][0]})}},
                    "bookmark levels 1 and 2 have the same text style: choose a different one for each level"},
                   {{{"doc", *id}, {"levels", json::array({{{"font", "Nope"}, {"size", 9}}})}},
                    "no text is set in the chosen styles"}});
    // None of the refused calls may leave a part of an outline behind, such as a lone "Untitled".
    EXPECT_EQ(shape(a, *id), "");
    auto made = only_json(a.call("bookmark_from_text_styles", {{"doc", *id}, {"levels", levels}}));
    // The 10 point body text matches no level and makes no bookmark.
    EXPECT_EQ(shape(a, *id), "Untitled(Title(Part))");
    ASSERT_TRUE(made.contains("bookmarks"));
    ASSERT_TRUE(made.contains("next"));
    EXPECT_EQ(made["bookmarks"].size(), 1u);
    EXPECT_TRUE(made["next"].is_null());
    EXPECT_TRUE(a.call("edit_undo", {{"doc", *id}}));
    EXPECT_EQ(shape(a, *id), "");
}

TEST(BookmarkFromStructure, MakesTheTreeFromTaggedHeadings) {
    // Hides the open function above within this test. With headings set to false the same page is
    // built with tags that are no headings.
    const auto open = [](Automation& a, bool headings) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 6 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F 4 0 R >> >> "
                    "/Contents 5 0 R >>");
        b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        // The page content marks "Title" as MCID 0 and "body" as MCID 1; the structure elements 7
        // and 9 take their text through these numbers.
        b.stream(5, "", "/H1 << /MCID 0 >> BDC BT /F 20 Tf 72 700 Td (Title) Tj ET EMC "
                        "/P << /MCID 1 >> BDC BT /F 10 Tf 72 600 Td (body) Tj ET EMC");
        b.object(6, "<< /Type /StructTreeRoot /K [7 0 R 8 0 R 9 0 R] >>");
        b.object(7, headings ? "<< /S /H1 /P 6 0 R /Pg 3 0 R /K 0 >>" : "<< /S /P /P 6 0 R /Pg 3 0 R /K 0 >>");
        // The H2 element has no marked content, so its title can come only from ActualText. It
        // becomes a child of the H1 bookmark because of its level.
        b.object(8, headings ? "<< /S /H2 /P 6 0 R /Pg 3 0 R /ActualText (Part) >>" : "<< /S /Span /P 6 0 R >>");
        b.object(9, "<< /S /P /P 6 0 R /Pg 3 0 R /K 1 >>");
        const std::string text = b.build();
        return a.session().open("t.pdf", std::nullopt,
                                std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                                std::nullopt);
    };
    Automation a;
    auto id = open(a, true);
    ASSERT_TRUE(id);
    auto made = only_json(a.call("bookmark_from_structure", {{"doc", *id}}));
    EXPECT_EQ(shape(a, *id), "Untitled(Title(Part))");
    EXPECT_EQ(made["bookmarks"].size(), 1u);
    EXPECT_TRUE(made["next"].is_null());
    EXPECT_TRUE(a.call("edit_undo", {{"doc", *id}}));
    EXPECT_EQ(shape(a, *id), "");
    auto plain = open(a, false);
    ASSERT_TRUE(plain);
    // Without headings the tool refuses and adds nothing, rather than leaving an empty "Untitled".
    expect_errors(a, "bookmark_from_structure",
                  {{{{"doc", *plain}}, "this document has no tagged headings to make bookmarks from"}});
    EXPECT_EQ(shape(a, *plain), "");
}

}  // namespace bookmark_tools_test
}  // namespace dovel_automation
