/*
 * Builds small PDFs in memory, opens them in a session and checks how the catalog's optional
 * content settings become display and print choices. The session's layer list holds the display
 * flags; the print states read from /AS and /Usage are laid over it, and both results go to the
 * render configuration and to the render pool. The tests switch layers, refresh and edit the
 * document, then compare the lists handed over with ones computed afresh. They also cover when
 * kept results are reused and when lists may be written over. The last tests write the flags into
 * a clone as its default state, leaving the open document alone.
 */
#include "engine/layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "engine/document.h"
#include "engine/session.h"
#include "render/raster/pool.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_engine::session::DocId;
using dovel_engine::session::Session;
using namespace dovel_engine::layers;

// Layers 5, 6 and 7 (5 and 6 shown, 7 hidden by /OFF); `d` is added to the
// default configuration, `extra` holds further objects (number, body).
std::string layered(const std::string& d, const std::vector<std::pair<std::uint32_t, std::string>>& groups = {},
                    const std::vector<std::pair<std::uint32_t, std::string>>& extra = {}) {
    // The page's content marks its one triangle with /L5. The tests using this document look at
    // layer states and choices, not at what is drawn.
    auto b = dovel_testing::PdfBuilder::minimal("/OC /L5 BDC 0 0 m 10 0 l 10 10 l f EMC");
    // Takes the place of the catalog the builder made. /D comes last so that the text in d can add
    // keys such as /AS or /BaseState to it.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R 7 0 R] /D << "
                "/Order [5 0 R 6 0 R 7 0 R] /OFF [7 0 R] " + d + " >> >> >>");
    b.object(5, "<< /Type /OCG /Name (Five) >>");
    b.object(6, "<< /Type /OCG /Name (Six) >>");
    b.object(7, "<< /Type /OCG /Name (Seven) >>");
    // Set after the plain groups, so a body given for 5, 6 or 7 replaces the default one: {5,
    // group(5, ...)} gives group 5 a /Usage.
    for (const auto& [n, body] : groups) b.object(n, body);
    for (const auto& [n, body] : extra) b.object(n, body);
    return b.build();
}

// The session and the document share ownership of the bytes, so they are copied out of the string,
// which may be a temporary.
std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Records a failure and returns 0 instead of stopping, because an ASSERT cannot be used in a
// function that returns a value. Callers that need the document check the pointer they get for the
// id.
DocId open(Session& s, const std::string& pdf) {
    auto id = s.open("a.pdf", std::nullopt, bytes_of(pdf), std::nullopt);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message());
    return id.value_or(0);
}

// The group's name is its number, so group(5, ...) is listed as "5" and not as "Five".
std::string group(int n, const std::string& usage) {
    return "<< /Type /OCG /Name (" + std::to_string(n) + ") /Usage << " + usage + " >> >>";
}

// (object number, prints) of every layer, or none.
using States = std::optional<std::vector<std::pair<std::uint32_t, bool>>>;

// Copies numbers and flags into plain pairs, since the session ends with this function. None also
// comes back when the document has no editor, so a case that wants none relies on open() to report
// a file that does not open.
States states_of(const std::string& pdf) {
    Session s;
    DocId id = open(s, pdf);
    const auto* doc = s.get(id);
    if (!doc || !doc->editor) return std::nullopt;
    auto got = print_layer_states(doc->editor->cos, doc->info().layers);
    if (!got) return std::nullopt;
    std::vector<std::pair<std::uint32_t, bool>> out;
    for (const auto& l : *got) out.emplace_back(l.id.num, l.visible);
    return out;
}

// Without print usage the groups stand at 5 on, 6 on and 7 off. Each wanted list is that row with
// the states found by the print applications laid over it, and a state of ON can make the hidden
// layer 7 print.
TEST(PrintLayerStates, Table) {
    using V = std::vector<std::pair<std::uint32_t, bool>>;
    const std::string print_off = "/Print << /PrintState /OFF >>";
    const std::string print_on = "/Print << /PrintState /ON >>";
    struct Case {
        const char* name;
        std::string d;
        std::vector<std::pair<std::uint32_t, std::string>> groups;
        std::vector<std::pair<std::uint32_t, std::string>> extra;
        // None means that no print application was found. That differs from a list equal to the
        // display flags, which is what an application without usable states gives.
        States want;
    };
    std::string many_views = "/AS [";
    // Exactly 1,024 view applications, with the array left open so that one more entry can follow.
    for (int i = 0; i < 1024; ++i) many_views += "<< /Event /View /Category /View /OCGs [5 0 R] >> ";
    // Has to be built before the bracket is added to many_views. Its print application is entry
    // 1,025, one past the number of entries that are read, so group 5's OFF must not be found.
    std::string late_print = many_views + "<< /Event /Print /Category /Print /OCGs [5 0 R] >>]";
    many_views += "]";
    std::string huge_category = "/AS [<< /Event /Print /Category [";
    // 70,000 unknown names stand before /Print in the first application's list. They use up the
    // budget, so neither the OFF of group 5 nor that of group 6 in the second application is
    // reached, and both keep their display flag.
    for (int i = 0; i < 70000; ++i) huge_category += "/X ";
    huge_category += "/Print] /OCGs [5 0 R] >> << /Event /Print /Category /Print /OCGs [6 0 R] >>]";
    // The two cases with ON and OFF in swapped order want the same result: one OFF among the
    // states found is enough to keep a layer from printing.
    const Case cases[] = {
        {"print off, no usage keeps the display flag",
         "/AS [<< /Event /Print /Category /Print /OCGs [5 0 R 6 0 R 7 0 R] >>]",
         {{5, group(5, print_off)}},
         {},
         V{{5, false}, {6, true}, {7, false}}},
        {"print on leaves a hidden layer printing",
         "/AS [<< /Event /Print /Category /Print /OCGs [7 0 R] >>]",
         {{7, group(7, print_on)}},
         {},
         V{{5, true}, {6, true}, {7, true}}},
        {"one layer on, another off", "/AS [<< /Event /Print /Category /Print /OCGs [5 0 R] >> "
                        "<< /Event /Print /Category /Print /OCGs [6 0 R] >>]",
         {{5, group(5, print_on)}, {6, group(6, print_off)}},
         {},
         V{{5, true}, {6, false}, {7, false}}},
        {"two applications on one layer: ON then OFF",
         "/AS [<< /Event /Print /Category /Print /OCGs [5 0 R] >> "
         "<< /Event /Print /Category /View /OCGs [5 0 R] >>]",
         {{5, group(5, print_on + " /View << /ViewState /OFF >>")}},
         {},
         V{{5, false}, {6, true}, {7, false}}},
        {"two applications on one layer: OFF then ON",
         "/AS [<< /Event /Print /Category /View /OCGs [5 0 R] >> "
         "<< /Event /Print /Category /Print /OCGs [5 0 R] >>]",
         {{5, group(5, print_on + " /View << /ViewState /OFF >>")}},
         {},
         V{{5, false}, {6, true}, {7, false}}},
        {"View and Print both consulted",
         "/AS [<< /Event /Print /Category [/View /Print /Print] /OCGs [5 0 R 6 0 R 7 0 R] >>]",
         {{5, group(5, "/View << /ViewState /ON >> " + print_off)},
          {6, group(6, "/View << /ViewState /OFF >> " + print_on)},
          {7, group(7, "/View << /ViewState /ON >> " + print_on)}},
         {},
         V{{5, false}, {6, false}, {7, true}}},
        {"Export category", "/AS [<< /Event /Print /Category /Export /OCGs [5 0 R] >>]",
         {{5, group(5, "/Export << /ExportState /OFF >> " + print_on)}},
         {},
         V{{5, false}, {6, true}, {7, false}}},
        {"only view and export events give none",
         "/AS [<< /Event /View /Category /Print /OCGs [5 0 R] >> "
         "<< /Event /Export /Category /Print /OCGs [5 0 R] >>]",
         {{5, group(5, print_off)}},
         {},
         std::nullopt},
        {"no /AS gives none", "", {}, {}, std::nullopt},
        {"/AS not an array gives none", "/AS << /Event /Print >>", {}, {}, std::nullopt},
        {"a print application at 1,025 is ignored", late_print, {{5, group(5, print_off)}}, {},
         std::nullopt},
        {"1,024 view applications give none", many_views, {}, {}, std::nullopt},
        {"a print application without categories still counts",
         "/AS [<< /Event /Print /OCGs [5 0 R] >>]",
         {{5, group(5, print_off)}},
         {},
         V{{5, true}, {6, true}, {7, false}}},
        {"values through references",
         "/AS 20 0 R",
         {{5, "<< /Type /OCG /Name (5) /Usage 23 0 R >>"}},
         {{20, "[21 0 R]"},
          {21, "<< /Event 22 0 R /Category 24 0 R /OCGs 25 0 R >>"},
          {22, "/Print"},
          {23, "<< /Print 26 0 R >>"},
          {24, "[27 0 R]"},
          {25, "[5 0 R]"},
          {26, "<< /PrintState 28 0 R >>"},
          {27, "/Print"},
          {28, "/OFF"}},
         V{{5, false}, {6, true}, {7, false}}},
        {"bad entries are skipped: direct groups, usage arrays, other states, cycles",
         "/AS [<< /Event /Print /Category /Print /OCGs [<< /Usage << /Print << /PrintState /OFF >> >> >> "
         "30 0 R 5 0 R 6 0 R 7 0 R] >> 30 0 R]",
         {{5, "<< /Type /OCG /Name (5) /Usage [/Print] >>"},
          {6, group(6, "/Print << /PrintState /Maybe >>")},
          {7, group(7, print_on)}},
         {{30, "[30 0 R]"}},
         V{{5, true}, {6, true}, {7, true}}},
        {"the budget ends with a category list of 70,000 names", huge_category,
         {{5, group(5, print_off)}, {6, group(6, print_off)}},
         {},
         V{{5, true}, {6, true}, {7, false}}},
    };
    // EXPECT with the case's name lets the remaining rows run after a failure and tells which row
    // failed.
    for (const auto& c : cases) {
        EXPECT_EQ(states_of(layered(c.d, c.groups, c.extra)), c.want) << c.name;
    }
}

// Without optional content the answer must be none and not an empty list, both from the functions
// and in the render configuration filled on opening.
TEST(PrintLayerStates, NoneWithoutOptionalContent) {
    Session s;
    DocId id = open(s, dovel_testing::PdfBuilder::minimal().build());
    const auto* doc = s.get(id);
    ASSERT_TRUE(doc && doc->editor);
    EXPECT_FALSE(print_layer_states(doc->editor->cos, doc->info().layers));
    // A null document is allowed here and gives none, as for a file that has no editor.
    EXPECT_FALSE(print_preview_layers(nullptr, doc->info().layers));
    EXPECT_FALSE(doc->render_config.print_layers.has_value());
}

TEST(PrintLayerStates, OcgBudgetStopsEveryLaterExamination) {
    // 65,536 elements of the first application spend the budget: the second
    // application's group is never examined.
    std::string list;
    // Each element costs budget even when it is null and names no group.
    for (int i = 0; i < 65536; ++i) list += "null ";
    std::string d = "/AS [<< /Event /Print /Category /Print /OCGs [" + list +
                    "] >> << /Event /Print /Category /Print /OCGs [5 0 R] >>]";
    // The first application is enough for a result, so a list comes back. Group 5 shows true
    // because its OFF was not reached; with one more examination it would be false.
    EXPECT_EQ(states_of(layered(d, {{5, group(5, "/Print << /PrintState /OFF >>")}})),
              (States{{{5, true}, {6, true}, {7, false}}}));
}

TEST(SessionLayers, SwitchingChangesChoicesAndPoolOnlyOnARealChange) {
    Session s;
    DocId id = open(s, layered(""));
    auto* doc = s.get(id);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->info().layers.size(), 3u);
    // Showing or hiding a layer is no edit: neither this counter nor the dirty flag may move with
    // a switch, as checked further down.
    const auto generation = doc->display_generation;
    const auto dirty = doc->dirty;
    // The address tells whether a list was handed over at all. A switch that changes nothing must
    // leave this very list in place.
    const auto* before = doc->render_config.layers.get();

    EXPECT_FALSE(s.set_layer_visible(id + 1, 0, false));  // unknown document
    EXPECT_FALSE(s.set_layer_visible(id, 3, false));      // past the list
    EXPECT_FALSE(s.set_layer_visible(id, 0, true));       // already on
    EXPECT_EQ(doc->render_config.layers.get(), before);

    // Holding the old list keeps it alive, so the new one cannot have the same address. It also
    // lets the test see below that its contents were not written over.
    auto held = doc->render_config.layers;
    EXPECT_TRUE(s.set_layer_visible(id, 0, false));
    EXPECT_FALSE(doc->info().layers[0].visible);
    ASSERT_NE(doc->render_config.layers.get(), before);
    using C = std::vector<std::tuple<std::int32_t, std::int32_t, bool>>;
    auto choices = [](const dovel_render::raster::LayerChoices& list) {
        C out;
        for (const auto& c : *list) out.emplace_back(c.object_number, c.generation, c.visible);
        return out;
    };
    // The first switch hands over all three layers, not just the changed one. Group 7 is false
    // because of /OFF in the file.
    EXPECT_EQ(choices(doc->render_config.layers), (C{{5, 0, false}, {6, 0, true}, {7, 0, false}}));
    // The pool draws from its own configuration, so it has to be given the same choices as the
    // document's.
    EXPECT_EQ(choices(doc->render_pool.config().layers), choices(doc->render_config.layers));
    EXPECT_TRUE(doc->render_pool.config().system_fonts);
    // A switch gives the pool new choices but no new file: it still holds the same bytes object.
    EXPECT_EQ(doc->render_pool.bytes().get(), doc->display_bytes.get());
    EXPECT_TRUE(held->empty());  // an old list is never changed
    EXPECT_EQ(doc->display_generation, generation);
    EXPECT_EQ(doc->dirty, dirty);

    const auto* after = doc->render_config.layers.get();
    // Positions 0 and 2 are off already and 9 is past the end, so nothing changes and the same
    // list must stay in place.
    EXPECT_FALSE(s.set_layers_visible(id, {{0, false}, {2, false}, {9, true}}));
    EXPECT_EQ(doc->render_config.layers.get(), after);
    // Entries are applied in order. Position 1 goes off and on again, position 2 goes on, and 7 is
    // ignored: it is a position past the end here, not the object number of the third group.
    EXPECT_TRUE(s.set_layers_visible(id, {{1, false}, {2, true}, {1, true}, {7, true}}));
    EXPECT_EQ(choices(doc->render_config.layers), (C{{5, 0, false}, {6, 0, true}, {7, 0, true}}));
    EXPECT_FALSE(s.set_layers_visible(id, {}));
}

// A refresh that reads the layer list again in another order, with as
// many layers as before: the switches after it tell their changes from the
// list as read again, not from what was kept of the one before.
TEST(SessionLayers, SwitchesAfterTheListWasReadAgainInAnotherOrderFollowThatList) {
    using dovel_cos::object::Array;
    using dovel_cos::object::Dict;
    using dovel_cos::object::Object;
    Session s;
    DocId id = open(s, layered(""));
    auto* doc = s.get(id);
    ASSERT_TRUE(doc && doc->editor);
    // Five hidden by a switch (Six shown, Seven hidden by the file).
    ASSERT_TRUE(s.set_layer_visible(id, 0, false));
    // The groups listed as Six, Five, Seven, then a refresh.
    auto& cos = doc->editor->cos;
    // Dictionaries are copied, changed and put back from the inside out: /OCGs into /OCProperties,
    // that into the catalog.
    auto catalog = cos.dict(Object(*cos.root()));
    ASSERT_TRUE(catalog);
    Dict root = *catalog;
    Dict properties = *root.get("OCProperties")->as_dict();
    properties.set("OCGs", Object(Array{Object::reference(6, 0), Object::reference(5, 0), Object::reference(7, 0)}));
    root.set("OCProperties", Object(std::move(properties)));
    // The new catalog keeps its object number, so the trailer's /Root still leads to it.
    ASSERT_TRUE(cos.set_existing(cos.root()->num, cos.root()->generation, Object(std::move(root))));
    ASSERT_TRUE(s.refresh_with_indexes(*doc, true));
    using L = std::vector<std::pair<std::uint32_t, bool>>;
    auto layers = [&] {
        L out;
        for (const auto& l : doc->info().layers) out.emplace_back(l.id.num, l.visible);
        return out;
    };
    // The refresh carried the flags over by object and not by position: Five is still hidden
    // although it moved from position 0 to 1.
    ASSERT_EQ(layers(), (L{{6, true}, {5, false}, {7, false}}));

    using C = std::vector<std::tuple<std::int32_t, std::int32_t, bool>>;
    auto choices = [](const dovel_render::raster::LayerChoices& list) {
        C out;
        for (const auto& c : *list) out.emplace_back(c.object_number, c.generation, c.visible);
        return out;
    };
    struct Case {
        std::size_t position;
        bool on;
        bool changed;
        L after;
    };
    // The rows run one after another on the same document, each starting from the flags the row
    // above left. In the first, position 0 is now Six, which is shown, so hiding it is a change.
    // In the old order it would be Five, already hidden, and the switch would wrongly report none.
    const Case cases[] = {
        {0, false, true, {{6, false}, {5, false}, {7, false}}},  // Six was shown
        {1, true, true, {{6, false}, {5, true}, {7, false}}},    // Five was hidden
        {2, false, false, {{6, false}, {5, true}, {7, false}}},
        {0, false, false, {{6, false}, {5, true}, {7, false}}},
        {1, true, false, {{6, false}, {5, true}, {7, false}}},
        {2, true, true, {{6, false}, {5, true}, {7, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "position " << c.position << " on " << c.on);
        EXPECT_EQ(s.set_layer_visible(id, c.position, c.on), c.changed);
        EXPECT_EQ(layers(), c.after);
        // Compares the list handed over with one made from the whole layer list at this moment, so
        // a patch at an old position shows up.
        EXPECT_EQ(choices(doc->render_config.layers), choices(display_choices(doc->info().layers)));
        EXPECT_EQ(choices(doc->render_pool.config().layers), choices(doc->render_config.layers));
    }
}

TEST(SessionLayers, PrintPreviewChoicesAtOpenRefreshAndSwitch) {
    Session s;
    // Groups 5 and 7 have print states opposite to their display flags and 6 has none, so each way
    // of choosing a print flag is covered.
    DocId id = open(s, layered("/AS [<< /Event /Print /Category /Print /OCGs [5 0 R 7 0 R] >>]",
                               {{5, group(5, "/Print << /PrintState /OFF >>")},
                                {7, group(7, "/Print << /PrintState /ON >>")}}));
    auto* doc = s.get(id);
    ASSERT_TRUE(doc && doc->editor);
    using C = std::vector<std::pair<std::int32_t, bool>>;
    // Turns a missing list into an empty one. The wanted lists are not empty, so a missing list
    // still fails the comparison.
    auto choices = [](const std::optional<dovel_render::raster::LayerChoices>& list) {
        C out;
        if (list) {
            for (const auto& c : **list) out.emplace_back(c.object_number, c.visible);
        }
        return out;
    };
    // 5 is displayed but does not print, 6 prints because it is displayed, and 7 prints although
    // it is hidden.
    EXPECT_EQ(choices(doc->render_config.print_layers), (C{{5, false}, {6, true}, {7, true}}));
    EXPECT_EQ(choices(doc->render_pool.config().print_layers), choices(doc->render_config.print_layers));

    // A display change is followed by the print preview of layers without
    // print states.
    EXPECT_TRUE(s.set_layer_visible(id, 1, false));
    // Only 6 follows the switch. 5 and 7 keep the states from their /Usage.
    EXPECT_EQ(choices(doc->render_config.print_layers), (C{{5, false}, {6, false}, {7, true}}));

    // Cleared so that the refresh has to make the list again; a refresh that left it alone would
    // otherwise pass.
    doc->render_config.print_layers.reset();
    ASSERT_TRUE(s.refresh_with_indexes(*doc, true));
    EXPECT_FALSE(doc->info().layers[1].visible);  // the display state survives the refresh
    EXPECT_EQ(choices(doc->render_config.print_layers), (C{{5, false}, {6, false}, {7, true}}));
}

// Print usage kept across edits: every edit that touches an object the
// usage's reading consulted gives states read afresh, every other edit
// reuses the kept ones, and both always equal a fresh reading.
TEST(KeptPrintUsage, EditsThatTouchTheUsageReadAfreshOthersReuse) {
    using dovel_cos::object::Array;
    using dovel_cos::object::Dict;
    using dovel_cos::object::Object;
    using Doc = dovel_cos::document::Document;
    // Every step from the catalog to a state is an object of its own:
    // /OCProperties 20, /D 21, /AS 22, the application 23, its /Category 24
    // and /OCGs 25; group 5's /Usage 26, its /Print 27 and the state 28.
    // Group 6 is named by no application; 30 is read by nothing.
    auto b = dovel_testing::PdfBuilder::minimal("/OC /L5 BDC 0 0 m 10 0 l 10 10 l f EMC");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties 20 0 R >>");
    b.object(5, "<< /Type /OCG /Name (Five) /Usage 26 0 R >>");
    b.object(6, "<< /Type /OCG /Name (Six) >>");
    // This group holds its usage directly, unlike group 5, so an edit of object 7 alone can change
    // its state.
    b.object(7, group(7, "/Print << /PrintState /ON >>"));
    b.object(20, "<< /OCGs [5 0 R 6 0 R 7 0 R] /D 21 0 R >>");
    b.object(21, "<< /Order [5 0 R 6 0 R 7 0 R] /AS 22 0 R >>");
    b.object(22, "[23 0 R]");
    b.object(23, "<< /Event /Print /Category 24 0 R /OCGs 25 0 R >>");
    b.object(24, "[/Print]");
    b.object(25, "[5 0 R 7 0 R]");
    b.object(26, "<< /Print 27 0 R >>");
    b.object(27, "<< /PrintState 28 0 R >>");
    b.object(28, "/OFF");
    b.object(30, "<< /Unused true >>");
    const std::string pdf = b.build();
    // Opened once; the cases work on clones of it.
    auto opened = Doc::open(bytes_of(pdf));
    ASSERT_TRUE(opened.has_value());

    // The returned function has no result, which ASSERT_TRUE needs. It replaces the whole object
    // under its old number.
    auto set = [](std::uint32_t num, Object value) {
        return [num, value](Doc& d) { ASSERT_TRUE(d.set_existing(num, 0, value)); };
    };
    // Marks the object as edited without changing its contents. Cases using it show that the usage
    // is read again because an object was touched, not because a value differs.
    auto touch = [](std::uint32_t num) {
        return [num](Doc& d) { ASSERT_TRUE(d.update_dict({num, 0}, [](Dict&) {})); };
    };
    auto refs = [](std::vector<std::uint32_t> nums) {
        Array a;
        for (auto n : nums) a.push_back(Object::reference(n, 0));
        return Object(std::move(a));
    };
    struct Case {
        const char* name;
        std::function<void(Doc&)> edit;
        // Whether the kept reading must be the very same object after the edit.
        bool reused;
    };
    // The first rows edit objects that the reading did not pass through. The others touch a step
    // on the way from the trailer to a state, including edits after which no print usage is left.
    const Case cases[] = {
        {"no edit", [](Doc&) {}, true},
        {"the page", touch(3), true},
        {"an object nothing reads", touch(30), true},
        {"a group no application names", set(6, Object(Dict{})), true},
        {"a new object", [](Doc& d) { d.add(Object::name("ON")); }, true},
        {"the catalog, unchanged", touch(1), false},
        {"the catalog without /OCProperties",
         [](Doc& d) { ASSERT_TRUE(d.update_dict({1, 0}, [](Dict& c) { c.remove("OCProperties"); })); }, false},
        {"/OCProperties", touch(20), false},
        {"/D", touch(21), false},
        {"/AS", set(22, Object(Array{})), false},
        {"the application", touch(23), false},
        {"its /Category", set(24, Object(Array{Object::name("View")})), false},
        {"its /OCGs", set(25, refs({7})), false},
        {"a named group", touch(5), false},
        {"the group's /Usage", touch(26), false},
        {"its /Print", touch(27), false},
        {"the state", set(28, Object::name("ON")), false},
        {"the other named group", set(7, Object(Dict{})), false},
        {"the trailer's /Root", [](Doc& d) {
             auto catalog = d.get(1, 0);
             ASSERT_TRUE(catalog);
             auto moved = d.add(*catalog);
             d.trailer.set("Root", Object::reference(moved, 0));
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A clone per case keeps one edit from reaching the next.
        Doc doc = opened->clone();
        // Starts empty, so the first call has to read the document and fill it.
        std::shared_ptr<const KeptPrintUsage> kept;
        const auto before = kept_print_usage(doc, kept);
        ASSERT_TRUE(before.has_value());
        // Only groups an application names and that have a state appear here. Group 6 is missing,
        // not false.
        EXPECT_EQ(*before, (PrintStates{{{5, 0}, false}, {{7, 0}, true}}));
        const auto* first = kept.get();
        c.edit(doc);
        const auto got = kept_print_usage(doc, kept);
        // An unchanged address means the kept reading was reused, a new one that the document was
        // read again.
        EXPECT_EQ(kept.get() == first, c.reused);
        // Holds for both kinds of edit, so a reading reused wrongly is caught by its value too.
        EXPECT_EQ(got, print_usage(doc));
        // Kept again for the edited handle.
        const auto* second = kept.get();
        // A second call without an edit in between must return the same states and leave the kept
        // reading in place, also after it was replaced.
        EXPECT_EQ(kept_print_usage(doc, kept), got);
        EXPECT_EQ(kept.get(), second);
    }
}

// Whatever the sequence of switches and refreshes, the renderer's display
// and print-preview choices equal those made afresh from the layer list and
// the document as they are then.
TEST(SessionLayers, ChoicesAfterEachStepEqualAFreshReading) {
    using dovel_cos::object::Array;
    using dovel_cos::object::Dict;
    using dovel_cos::object::Object;
    Session s;
    DocId id = open(s, layered("/AS [<< /Event /Print /Category /Print /OCGs [5 0 R 7 0 R] >>]",
                               {{5, group(5, "/Print << /PrintState /OFF >>")},
                                {7, group(7, "/Print << /PrintState /ON >>")}}));
    auto* doc = s.get(id);
    ASSERT_TRUE(doc && doc->editor);
    using C = std::vector<std::tuple<std::int32_t, std::int32_t, bool>>;
    // Accepts a null list and treats it as empty.
    auto choices = [](const dovel_render::raster::LayerChoices& list) {
        C out;
        if (list) {
            for (const auto& c : *list) out.emplace_back(c.object_number, c.generation, c.visible);
        }
        return out;
    };
    // A group 8 added to the document and named first in the layer list.
    auto add_layer = [&] {
        auto& cos = doc->editor->cos;
        Dict fresh_group;
        fresh_group.set("Type", Object::name("OCG"));
        auto added = cos.add(Object(std::move(fresh_group)));
        auto catalog = cos.dict(Object(*cos.root()));
        ASSERT_TRUE(catalog);
        Dict root = *catalog;
        Dict properties = *root.get("OCProperties")->as_dict();
        // The new group goes first, which moves the others by one: groups 5, 6 and 7 go from
        // positions 0, 1 and 2 to 1, 2 and 3. A choice patched by its old position would then land
        // on the wrong layer.
        Array list{Object::reference(added, 0)};
        for (const auto& e : *properties.get("OCGs")->as_array()) list.push_back(e);
        properties.set("OCGs", Object(list));
        Dict d = *properties.get("D")->as_dict();
        // /Order gets the same list, so the new group comes first there as well.
        d.set("Order", Object(list));
        properties.set("D", Object(std::move(d)));
        root.set("OCProperties", Object(std::move(properties)));
        ASSERT_TRUE(cos.set_existing(cos.root()->num, cos.root()->generation, Object(std::move(root))));
        // The layer list is read again only here; until the refresh it still has three entries.
        ASSERT_TRUE(s.refresh_with_indexes(*doc, true));
    };
    // Replaces the group with one that has just a print state and does no refresh. The next switch
    // has to notice the edit by itself.
    auto state_of_group = [&](std::uint32_t num, const char* state) {
        Dict print;
        print.set("PrintState", Object::name(state));
        Dict usage;
        usage.set("Print", Object(std::move(print)));
        Dict g;
        g.set("Type", Object::name("OCG"));
        g.set("Usage", Object(std::move(usage)));
        ASSERT_TRUE(doc->editor->cos.set_existing(num, 0, Object(std::move(g))));
    };
    // A refresh keeps the renderer's display choices (they name layers by
    // object); every switch hands over the whole list.
    struct Step {
        const char* name;
        std::function<void()> run;
        // False for a step that ends in a refresh, after which the display choices need not hold
        // the added layer yet. The print preview is compared after each step.
        bool switched = true;
    };
    // The steps build on each other and run in order. Position 0 is group 5 before the layer is
    // added and the new group afterwards, and position 3 exists only from then on.
    const Step steps[] = {
        {"one switch", [&] { EXPECT_TRUE(s.set_layer_visible(id, 1, false)); }},
        {"the same position back", [&] { EXPECT_TRUE(s.set_layer_visible(id, 1, true)); }},
        {"a list with repeats", [&] { EXPECT_TRUE(s.set_layers_visible(id, {{0, false}, {2, true}, {0, true}, {1, false}})); }},
        {"a group's print state edited, then a switch",
         [&] {
             state_of_group(5, "ON");
             EXPECT_TRUE(s.set_layer_visible(id, 2, false));
         }},
        {"a layer added, then a refresh", add_layer, false},
        {"a switch after the refresh", [&] { EXPECT_TRUE(s.set_layer_visible(id, 0, false)); }},
        {"a switch past the old list's end", [&] { EXPECT_TRUE(s.set_layer_visible(id, 3, true)); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        if (step.switched) {
            EXPECT_EQ(choices(doc->render_config.layers), choices(display_choices(doc->info().layers)));
        }
        // Read from the document as it is after the step, including edits made without a refresh.
        auto fresh = print_preview_layers(&doc->editor->cos, doc->info().layers);
        // Stops here if just one side has a list, as the next line reads both.
        ASSERT_EQ(doc->render_config.print_layers.has_value(), fresh.has_value());
        if (fresh) { EXPECT_EQ(choices(*doc->render_config.print_layers), choices(*fresh)); }
        EXPECT_EQ(choices(doc->render_pool.config().layers), choices(doc->render_config.layers));
    }
    // Confirms that the added layer reached the list, without which the last steps would prove
    // little.
    EXPECT_EQ(doc->info().layers.size(), 4u);
}

// Lists handed to the renderer are written over for a later switch only
// once nothing else holds them: over a run of switches on 40 layers (half
// of them with print states an /AS application names), some lists kept
// by an outside holder the way a running pool keeps them, every list handed
// over equals a fresh reading of the layer list, and every list still held
// keeps what it held when it was handed over.
TEST(SessionLayers, ListsWrittenOverOnlyOnceNobodyHoldsThem) {
    constexpr std::uint32_t kGroups = 40;
    auto b = dovel_testing::PdfBuilder::minimal("/OC /L10 BDC 0 0 m 10 0 l 10 10 l f EMC");
    std::string all;
    std::string named;
    for (std::uint32_t i = 0; i < kGroups; ++i) {
        all += std::to_string(10 + i) + " 0 R ";
        // Odd groups get a print state and are named by the application, with OFF and ON in turn:
        // object 11 is OFF, 13 is ON, 15 is OFF. Even groups have no state and print as displayed.
        if (i % 2) {
            named += std::to_string(10 + i) + " 0 R ";
            b.object(10 + i, group(10 + i, i % 4 == 1 ? "/Print << /PrintState /OFF >>" : "/Print << /PrintState /ON >>"));
        } else {
            b.object(10 + i, "<< /Type /OCG /Name (" + std::to_string(i) + ") >>");
        }
    }
    // There is no /OFF here, so the groups named by no print state print from the start and
    // switches have something to hide.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [" + all + "] /D << /Order [" + all +
                    "] /AS [<< /Event /Print /Category /Print /OCGs [" + named + "] >>] >> >> >>");
    Session s;
    DocId id = open(s, b.build());
    auto* doc = s.get(id);
    ASSERT_TRUE(doc && doc->editor);
    ASSERT_EQ(doc->info().layers.size(), kGroups);

    using C = std::vector<std::tuple<std::int32_t, std::int32_t, bool>>;
    auto choices = [](const dovel_render::raster::LayerChoices& list) {
        C out;
        for (const auto& c : *list) out.emplace_back(c.object_number, c.generation, c.visible);
        return out;
    };
    // Shares ownership of a list and keeps a copy of its contents from that moment. If the two
    // ever differ, the list was written over while held.
    struct Held {
        dovel_render::raster::LayerChoices list;
        C was;
    };
    std::vector<Held> held;
    auto hold = [&](const dovel_render::raster::LayerChoices& list) { held.push_back({list, choices(list)}); };
    // Addresses only, some of them perhaps of lists that are gone. They are compared and never
    // followed.
    std::vector<const void*> handed;  // every list handed over, in order
    std::size_t reused = 0;
    // A fixed seed gives a repeatable sequence, so a failing step number can be run again.
    std::uint32_t seed = 12345;
    // The multiplication wraps around at 32 bits, which unsigned arithmetic allows. The upper half
    // is used, and the result lies in 0 to n - 1.
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // The layers' flags as the switches should leave them.
    std::vector<bool> flags;
    for (const auto& l : doc->info().layers) flags.push_back(l.visible);
    for (int step = 0; step < 200; ++step) {
        SCOPED_TRACE(step);
        std::vector<std::pair<std::size_t, bool>> changes;
        // Every tenth step asks for up to 30 changes and the others for up to 3, so both long
        // lists and single switches are tried.
        const std::uint32_t count = 1 + next(step % 10 == 0 ? 30 : 3);
        // Positions run from 0 to 41 for 40 layers. 40 and 41 are past the end and must be
        // ignored.
        for (std::uint32_t k = 0; k < count; ++k) changes.emplace_back(next(kGroups + 2), next(2) == 1);
        bool changed = false;
        // Applies the same changes to the expected flags, in order. A layer switched off and on
        // again within one list still counts as a change, although its flag ends as it began.
        for (auto [position, on] : changes) {
            if (position >= kGroups || flags[position] == on) continue;
            flags[position] = on;
            changed = true;
        }
        ASSERT_EQ(s.set_layers_visible(id, changes), changed);
        for (std::uint32_t i = 0; i < kGroups; ++i) ASSERT_EQ(doc->info().layers[i].visible, flags[i]) << i;
        // Without a change no list is handed over, so there is nothing new to compare or count.
        if (!changed) continue;
        const auto& display = doc->render_config.layers;
        ASSERT_TRUE(doc->render_config.print_layers.has_value());
        const auto& print = *doc->render_config.print_layers;
        EXPECT_EQ(choices(display), choices(display_choices(doc->info().layers)));
        auto fresh = print_preview_layers(&doc->editor->cos, doc->info().layers);
        ASSERT_TRUE(fresh.has_value());
        EXPECT_EQ(choices(print), choices(*fresh));
        EXPECT_EQ(choices(doc->render_pool.config().layers), choices(display));
        // Display and print lists are counted together, so one step can add up to two to the
        // count. An address handed over before means the list was used again.
        for (const auto* list : {display.get(), print.get()}) {
            if (std::find(handed.begin(), handed.end(), list) != handed.end()) ++reused;
            handed.push_back(list);
        }
        // Now and then an outside holder keeps the lists, and lets go of
        // the oldest it keeps.
        if (next(3) == 0) {
            // Both lists of a step are held together, so the holder's entries come in pairs.
            hold(display);
            hold(print);
        }
        // Erases two entries, the display and print list of the oldest step kept, which frees them
        // for writing again. Lists held longer stay under test meanwhile.
        if (held.size() > 6 && next(2) == 0) held.erase(held.begin(), held.begin() + 2);
        // Checked after each changing step and not just at the end, so the failing step is the one
        // that wrote over a held list.
        for (const auto& h : held) EXPECT_EQ(choices(h.list), h.was);
    }
    // The lists were written over for most switches (the test would not
    // see a wrong patch otherwise).
    EXPECT_GT(reused, 150u);
}

// A pool whose workers run draws after each switch what a renderer made
// afresh with the layer list's choices draws, while the lists the switches
// hand over are written over as the pools before end.
TEST(SessionLayers, RunningPoolsDrawEachSwitchAsAFreshRenderer) {
    // Two triangles that do not overlap, one per layer, so each combination of Five and Six gives
    // a different picture. Nothing is marked with Seven.
    auto b = dovel_testing::PdfBuilder::minimal(
        "/OC /L5 BDC 0 0 m 100 0 l 100 100 l f EMC /OC /L6 BDC 100 100 m 200 100 l 200 200 l f EMC");
    // The page needs /Properties to lead the names /L5 and /L6 in its content to groups 5 and 6.
    b.object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                "/Resources << /Properties << /L5 5 0 R /L6 6 0 R >> >> >>");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R 7 0 R] /D << "
                "/Order [5 0 R 6 0 R 7 0 R] /OFF [7 0 R] >> >> >>");
    b.object(5, "<< /Type /OCG /Name (Five) >>");
    b.object(6, "<< /Type /OCG /Name (Six) >>");
    b.object(7, "<< /Type /OCG /Name (Seven) >>");
    Session s;
    DocId id = open(s, b.build());
    auto* doc = s.get(id);
    ASSERT_TRUE(doc && doc->editor);
    ASSERT_EQ(doc->info().layers.size(), 3u);

    dovel_render::raster::RenderRequest request;
    request.page = 0;
    // A quarter of the 200 unit page is 50 by 50 pixels, which keeps the 30 drawings quick.
    request.scale = 0.25f;
    // Works on a copy of the configuration and replaces only its display choices with newly made
    // ones. The renderer is new on each call, so no earlier list can affect it.
    auto fresh = [&] {
        auto config = doc->render_config;
        config.layers = display_choices(doc->info().layers);
        return dovel_render::raster::PageRenderer(doc->display_bytes, Session::display_config(config))
            .render(request);
    };
    // Each entry is a real change, as the loop asserts, and the ten together lead back to the
    // start (Five and Six on, Seven off). That is why the rounds can repeat them.
    const std::pair<std::size_t, bool> steps[] = {{0, false}, {1, false}, {0, true}, {2, true}, {1, true},
                                                  {0, false}, {1, false}, {2, false}, {0, true}, {1, true}};
    std::size_t distinct = 0;
    std::vector<std::uint8_t> last;
    for (int round = 0; round < 3; ++round) {
        for (const auto& [position, on] : steps) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " position " << position << " on " << on);
            ASSERT_TRUE(s.set_layer_visible(id, position, on));
            // One page is asked for and taken before the next switch, so each result belongs to
            // the flags just set.
            ASSERT_TRUE(doc->render_pool.submit(request, 0));
            auto got = doc->render_pool.take(std::chrono::seconds(30));
            ASSERT_TRUE(got.has_value());
            ASSERT_FALSE(got->error.has_value()) << *got->error;
            auto want = fresh();
            ASSERT_FALSE(want.error.has_value());
            // Both drawings come from the same renderer code, so they must match byte for byte,
            // with no tolerance.
            EXPECT_EQ(got->pixels.data, want.pixels.data);
            auto bytes = got->pixels.bytes();
            // Counts pictures that differ from the one before. The two switches of Seven in a
            // round change nothing, which leaves 8 of 10 steps, or 24 in three rounds, well above
            // the limit below.
            if (std::vector<std::uint8_t>(bytes.begin(), bytes.end()) != last) ++distinct;
            last.assign(bytes.begin(), bytes.end());
        }
    }
    EXPECT_GT(distinct, 10u);  // the switches change what is drawn
}

// The catalog and the groups of a document as written in full.
std::string written(const dovel_cos::document::Document& cos) {
    // Returns an empty string if writing fails, after recording the failure, since a function with
    // a result cannot stop the test.
    auto bytes = Session::write_unchecked({}, cos);
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) return "";
    return std::string((*bytes)->begin(), (*bytes)->end());
}

TEST(DefaultLayerState, WritesOnOffAndDropsUsage) {
    Session s;
    // The configuration starts out with what the writing has to replace or remove: a base state of
    // OFF, an /ON list and an /AS with a print state behind it.
    DocId id = open(s, layered("/BaseState /OFF /ON [6 0 R] /AS [<< /Event /Print /OCGs [5 0 R] >>]",
                               {{5, group(5, "/Print << /PrintState /OFF >>")},
                                {6, "<< /Type /OCG /Name (Six) /Intent /View >>"}}));
    auto* doc = s.get(id);
    ASSERT_TRUE(doc && doc->editor);
    auto copy = doc->editor->cos.clone();
    auto layers = doc->info().layers;
    // The wanted states are 5 off, 6 on and 7 off. They are passed in as a list and not read from
    // the document.
    layers[0].visible = false;
    set_default_layer_state(copy, layers);

    auto catalog = copy.dict(dovel_cos::object::Object(*copy.root()));
    ASSERT_TRUE(catalog);
    const auto* properties = catalog->get("OCProperties");
    ASSERT_TRUE(properties && properties->as_dict());
    const auto* d = properties->as_dict()->get("D");
    ASSERT_TRUE(d && d->as_dict());
    // With a base state of ON and without /AS, the written lists alone decide what a viewer shows;
    // a usage application left in place could switch layers again.
    EXPECT_EQ(d->as_dict()->name("BaseState"), "ON");
    EXPECT_FALSE(d->as_dict()->contains("AS"));
    // Entries of /D that have nothing to do with states must survive.
    EXPECT_TRUE(d->as_dict()->contains("Order"));
    // Expects the key to hold an array of references; a missing one would end the test run, not
    // just fail a comparison.
    auto refs = [&](const char* key) {
        std::vector<std::uint32_t> out;
        const auto* list = d->as_dict()->get(key)->as_array();
        for (const auto& e : *list) out.push_back(e.as_ref()->num);
        return out;
    };
    // Each layer is named in one of the two lists, in the order of the layer list, including those
    // that agree with the base state.
    EXPECT_EQ(refs("ON"), (std::vector<std::uint32_t>{6}));
    EXPECT_EQ(refs("OFF"), (std::vector<std::uint32_t>{5, 7}));
    for (std::uint32_t n : {5u, 6u, 7u}) {
        auto g = copy.dict(dovel_cos::object::Object::reference(n, 0));
        ASSERT_TRUE(g);
        EXPECT_FALSE(g->contains("Usage")) << n;
    }
    // Only /Usage is dropped; the group's other entries stay.
    EXPECT_EQ(copy.dict(dovel_cos::object::Object::reference(6, 0))->name("Intent"), "View");
    // The group without /Usage is not rewritten.
    EXPECT_FALSE(copy.is_edited(6));
    // Group 5 had a /Usage to remove, so it must be among the edited objects.
    EXPECT_TRUE(copy.is_edited(5));
    // The open document is untouched.
    EXPECT_FALSE(doc->editor->cos.is_edited(1));

    // Peers read the written copy with exactly these layers on.
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("mutool")) return;
    dovel_testing::TempDir dir;
    const auto file = dir.path() / "print.pdf";
    const std::string bytes = written(copy);
    ASSERT_TRUE(dovel_testing::write_file(file, bytes.data(), bytes.size()));
    // qpdf gives 0 only without errors and warnings, so the written copy must not cause even a
    // warning.
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", file.string()}).exit_code, 0);
    auto listed = dovel_testing::run_tool({"mutool", "draw", "-Y", "-o", "/dev/null", file.string(), "1"});
    // Layer 5 is listed under the name group() gave it, "5". Six and Seven keep names of their
    // own.
    EXPECT_NE(listed.err.find("(off): 5"), std::string::npos) << listed.err;
    EXPECT_NE(listed.err.find("(on): Six"), std::string::npos) << listed.err;
    EXPECT_NE(listed.err.find("(off): Seven"), std::string::npos) << listed.err;
}

// When the catalog cannot take the states, the call must leave the document as it was, without a
// partly written configuration.
TEST(DefaultLayerState, NothingWrittenWithoutAUsableCatalog) {
    struct Case {
        const char* name;
        std::string pdf;
    };
    auto minimal = dovel_testing::PdfBuilder::minimal();
    const Case cases[] = {
        {"no /OCProperties", minimal.build()},
        {"/OCProperties not a dictionary",
         dovel_testing::PdfBuilder::minimal()
             .object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties [5 0 R] >>")
             .build()},
    };
    for (const auto& c : cases) {
        Session s;
        DocId id = open(s, c.pdf);
        auto* doc = s.get(id);
        ASSERT_TRUE(doc && doc->editor) << c.name;
        auto copy = doc->editor->cos.clone();
        set_default_layer_state(copy, doc->info().layers);
        // No object may count as modified, which also rules out a catalog rewritten with its old
        // contents.
        EXPECT_TRUE(copy.modified_objects().empty()) << c.name;
    }
    // /Root as a direct dictionary.
    Session s;
    DocId id = open(s, layered(""));
    auto copy = s.get(id)->editor->cos.clone();
    auto catalog = *copy.dict(dovel_cos::object::Object(*copy.root()));
    // The catalog now sits in the trailer itself and has no object number to be written back
    // under. Changing the trailer adds no modified object, so the list below stays empty unless
    // the call writes something.
    copy.trailer.set("Root", dovel_cos::object::Object(catalog));
    set_default_layer_state(copy, s.get(id)->info().layers);
    EXPECT_TRUE(copy.modified_objects().empty());
}

}  // namespace
