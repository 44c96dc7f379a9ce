// The view tools through the dispatch: which layers a name or a position
// selects, the refusals and their order, one pool restart for several
// layers, and the reading colours with their presets, overrides and errors.
#include "automation/view_tools.h"

#include <gtest/gtest.h>

#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace {

using nlohmann::json;

// Layers "Alpha", "Beta", "Alpha" (objects 5, 6, 7); "Beta" starts hidden.
std::shared_ptr<const std::vector<std::uint8_t>> layered(bool with_layers = true) {
    // Without layers the minimal document is used as it is, which gives the refusal tests a
    // document whose layer list is empty.
    auto b = dovel_testing::PdfBuilder::minimal();
    if (with_layers) {
        // The order of /OCGs fixes the 1-based positions the tests use: 5 is position 1, 6 is
        // position 2 and 7 is position 3. /OFF lists object 6, which hides Beta at the start.
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R 7 0 R] "
                    "/D << /OFF [6 0 R] >> >> >>");
        b.object(5, "<< /Type /OCG /Name (Alpha) >>");
        b.object(6, "<< /Type /OCG /Name (Beta) >>");
        b.object(7, "<< /Type /OCG /Name (Alpha) >>");
    }
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

DocId open(Automation& a, bool with_layers = true) {
    // Both documents of a test may carry the same file name; the tests tell them apart by the
    // returned id.
    auto id = a.session().open("a.pdf", std::nullopt, layered(with_layers), std::nullopt);
    // ASSERT_TRUE would not compile in a function that returns a value, so a failed open is
    // recorded here and the caller gets 0.
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

// A success reads as "ok", so a call that should have been refused shows up as a plain text
// mismatch.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

json only_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    // The expectation above does not stop the function, so this return keeps a failed result from
    // being dereferenced.
    if (!r) return json();
    // Both view tools answer with one JSON item, so the first one is the whole reply.
    return std::get<json>(r->front());
}

// Takes a list of pairs and not a map, because Alpha occurs twice and the order matters.
json layers(std::initializer_list<std::pair<const char*, bool>> list) {
    json out = json::array();
    for (auto [name, on] : list) out.push_back({{"name", name}, {"visible", on}});
    return {{"layers", out}};
}

TEST(LayerSet, SelectsByNameOrPosition) {
    Automation a;
    DocId id = open(a);
    // Alpha selects positions 1 and 3 in one call. Beta is false as well because the file starts
    // with it hidden, not because of this call.
    EXPECT_EQ(only_json(a.call("layer_set", {{"doc", id}, {"layer", "Alpha"}, {"visible", false}})),
              layers({{"Alpha", false}, {"Beta", false}, {"Alpha", false}}));
    // Position 2 is Beta; the two Alphas must keep the value the earlier call gave them.
    EXPECT_EQ(only_json(a.call("layer_set", {{"doc", id}, {"layer", 2}, {"visible", true}})),
              layers({{"Alpha", false}, {"Beta", true}, {"Alpha", false}}));
    // The render configuration holds the choices by position, so the two Alphas have an entry
    // each.
    const auto& choices = *a.session().get(id)->render_config.layers;
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_FALSE(choices[0].visible);
    EXPECT_TRUE(choices[1].visible);
    EXPECT_FALSE(choices[2].visible);
    // The same value again changes nothing: no new choice list, and the
    // kept page renderer stays.
    const auto* before = a.session().get(id)->render_config.layers.get();
    // The renderer is fetched before the two unchanged calls, so that one made afterwards can be
    // told from it.
    auto kept = a.renderer(id);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(a.call("layer_set", {{"doc", id}, {"layer", "Beta"}, {"visible", true}}));
    // Addresses are compared, not contents: a list rebuilt with equal values would still count as
    // a change.
    EXPECT_EQ(a.session().get(id)->render_config.layers.get(), before);
    // Reading colours start as off, so setting off again must also leave the renderer alone.
    EXPECT_TRUE(a.call("view_reading_colors", {{"doc", id}, {"mode", "off"}}));
    EXPECT_EQ(*a.renderer(id), *kept);
    // Display only: the file, the history and the change counter stay.
    EXPECT_FALSE(a.session().get(id)->dirty);
    EXPECT_TRUE(a.session().get(id)->editor->cos.modified_objects().empty());
}

TEST(LayerSet, Refusals) {
    Automation a;
    DocId id = open(a);
    // The second document has no layers and reaches the refusal that has no names to list.
    DocId bare = open(a, false);
    // The names appear in layer order with duplicates kept, which lets a caller count out a
    // position.
    const std::string names = "no such layer; the document's layers are: Alpha, Beta, Alpha";
    const std::string kind = "layer must be a layer name or its 1-based position in doc_info's layers";
    struct Case {
        json args;
        std::string error;
    };
    // Rows 0, 4 and "alpha" have an accepted type but match no layer, so they get the list of
    // names; -1, 1.5, true and an array fail on the type itself. Row three shows that a wrong type
    // of visible is reported before the layer is looked up.
    const Case cases[] = {
        {{{"doc", id}, {"layer", 1}}, "missing argument visible"},
        {{{"doc", id}, {"layer", 1}, {"visible", nullptr}}, "missing argument visible"},
        {{{"doc", id}, {"layer", 1}, {"visible", "yes"}}, "visible must be true or false"},
        {{{"doc", id}, {"visible", true}}, "missing argument layer"},
        {{{"doc", id}, {"layer", nullptr}, {"visible", true}}, "missing argument layer"},
        {{{"doc", id}, {"layer", 0}, {"visible", true}}, names},
        {{{"doc", id}, {"layer", 4}, {"visible", true}}, names},
        {{{"doc", id}, {"layer", "alpha"}, {"visible", true}}, names},
        {{{"doc", id}, {"layer", -1}, {"visible", true}}, kind},
        {{{"doc", id}, {"layer", 1.5}, {"visible", true}}, kind},
        {{{"doc", id}, {"layer", true}, {"visible", true}}, kind},
        {{{"doc", id}, {"layer", json::array({1})}, {"visible", true}}, kind},
        {{{"doc", bare}, {"layer", 1}, {"visible", true}}, "the document has no layers"},
        {{{"doc", 99}, {"layer", 1}, {"visible", true}}, "no open document with id 99 (see doc_list)"},
    };
    // The arm's own checks (the dispatch refuses a missing required argument
    // before the arm runs, in its own words).
    for (const auto& c : cases) {
        EXPECT_EQ(err_of(view_tools::layer_set(a, "layer_set", c.args)), c.error) << c.args.dump();
    }
    // The dispatch puts the tool's name before its own message, which tells this refusal from the
    // arm's "missing argument visible".
    EXPECT_EQ(err_of(a.call("layer_set", {{"doc", id}, {"layer", 1}})), "layer_set: missing argument visible");
    // The dispatch lets -1 through, so the message is the arm's own, without the prefix.
    EXPECT_EQ(err_of(a.call("layer_set", {{"doc", id}, {"layer", -1}, {"visible", true}})), kind);
    // Nothing changed by a refusal.
    const auto& doc = *a.session().get(id);
    // An empty choice list means no visibility was ever recorded, and the first Alpha still shows
    // as the file has it.
    EXPECT_TRUE(doc.render_config.layers->empty());
    EXPECT_TRUE(doc.info().layers[0].visible);
}

// The colours are taken as JSON and not as strings, because the off mode reports them as null.
json colors(const char* mode, json text, json background, bool only_black, bool line_art) {
    return {{"mode", mode}, {"text", text}, {"background", background}, {"only_black", only_black},
            {"line_art", line_art}};
}

TEST(ViewReadingColors, PresetsOverridesAndCustom) {
    Automation a;
    DocId id = open(a);
    struct Case {
        json args;
        json want;
    };
    // A preset's name survives only with its usual flags: line_art false or only_black true turns
    // it into custom. The reverse holds too, as custom with #FFFFFF on #000000 comes back as
    // white-on-black, with the digits in lower case.
    const Case cases[] = {
        {{{"mode", "white-on-black"}}, colors("white-on-black", "#ffffff", "#000000", false, true)},
        {{{"mode", "yellow-on-black"}, {"line_art", false}},
         colors("custom", "#ffff00", "#000000", false, false)},
        {{{"mode", "green-on-black"}, {"only_black", true}, {"text", 5}},
         colors("custom", "#00ff00", "#000000", true, true)},
        {{{"mode", "custom"}, {"text", "#FFFFFF"}, {"background", "#000000"}},
         colors("white-on-black", "#ffffff", "#000000", false, true)},
        {{{"mode", "custom"}, {"text", "#102030"}, {"background", "#a0b0c0"}},
         colors("custom", "#102030", "#a0b0c0", false, true)},
        {{{"mode", "black-on-white"}}, colors("black-on-white", "#000000", "#ffffff", false, true)},
        {{{"mode", "off"}, {"line_art", false}}, colors("off", nullptr, nullptr, false, false)},
    };
    for (const auto& c : cases) {
        json args = c.args;
        // The id is known only at run time, so it is added to a copy of the row's arguments.
        args["doc"] = id;
        // A preset never looks at the colours; a value that is not a string
        // is still refused before that.
        if (args.contains("text") && !args["text"].is_string()) {
            EXPECT_EQ(err_of(a.call("view_reading_colors", args)), "text must be a string");
            // Only the green-on-black row comes here: its text of 5 must first be refused, then
            // the same call without text must succeed.
            args.erase("text");
        }
        // The rows run on one document in turn, so each must give its full result whatever setting
        // the row before it left behind.
        EXPECT_EQ(only_json(a.call("view_reading_colors", args)), c.want) << args.dump();
    }
}

TEST(ViewReadingColors, ChangeCounterAndPoolOnlyOnAChange) {
    Automation a;
    DocId id = open(a);
    // Held by reference, so the checks below read the state each call leaves behind.
    auto& doc = *a.session().get(id);
    const auto counter = doc.display_generation;
    ASSERT_TRUE(a.call("view_reading_colors", {{"doc", id}, {"mode", "off"}}));
    // A new document already has reading colours off, so this call is no change and must not count
    // as one.
    EXPECT_EQ(doc.display_generation, counter);
    ASSERT_TRUE(a.call("view_reading_colors", {{"doc", id}, {"mode", "white-on-black"}}));
    EXPECT_EQ(doc.display_generation, counter + 1);
    // The pool works from its own configuration, so it must have received the new colours as well
    // as the document.
    EXPECT_EQ(doc.render_pool.config().reading_colors, doc.render_config.reading_colors);
    EXPECT_FALSE(doc.render_config.reading_colors.off());
    // The same colours spelled out as custom parse to a setting equal to the white-on-black
    // already in force, so the counter stays at one step above its start.
    ASSERT_TRUE(a.call("view_reading_colors", {{"doc", id}, {"mode", "custom"}, {"text", "#ffffff"},
                                               {"background", "#000000"}}));
    EXPECT_EQ(doc.display_generation, counter + 1);
    EXPECT_FALSE(doc.dirty);
}

TEST(ViewReadingColors, Refusals) {
    Automation a;
    DocId id = open(a);
    struct Case {
        json args;
        std::string error;
    };
    // Wrong types are refused even with mode off, which needs none of the other arguments. With
    // custom, the message depends on which colour is absent: both, text or background. "#00ff0"
    // has five digits and is refused with the value quoted.
    const Case cases[] = {
        {{}, "mode is required (one of: off, black-on-white, white-on-black, yellow-on-black, "
             "green-on-black, custom)"},
        {{{"mode", nullptr}}, "mode is required (one of: off, black-on-white, white-on-black, "
                              "yellow-on-black, green-on-black, custom)"},
        {{{"mode", 3}}, "mode must be a string"},
        {{{"mode", "custom"}, {"background", false}}, "background must be a string"},
        {{{"mode", "off"}, {"only_black", "no"}}, "only_black must be true or false"},
        {{{"mode", "off"}, {"line_art", 1}}, "line_art must be true or false"},
        {{{"mode", "sepia"}}, "unknown mode \"sepia\"; expected one of: off, black-on-white, white-on-black, "
                              "yellow-on-black, green-on-black, custom"},
        {{{"mode", "custom"}}, "custom needs text and background as #rrggbb"},
        {{{"mode", "custom"}, {"background", "#000000"}}, "custom needs text as #rrggbb"},
        {{{"mode", "custom"}, {"text", "#000000"}}, "custom needs background as #rrggbb"},
        {{{"mode", "custom"}, {"text", "#00ff0"}, {"background", "#000000"}},
         "invalid text colour \"#00ff0\"; expected #rrggbb (six hex digits, e.g. #00ff00)"},
    };
    for (const auto& c : cases) {
        json args = c.args;
        // The first row is an empty value with no keys; indexing by name makes it an object that
        // holds just the document id.
        args["doc"] = id;
        EXPECT_EQ(err_of(view_tools::view_reading_colors(a, "view_reading_colors", args)), c.error)
            << args.dump();
    }
    // Index 6 is the sepia row, so a row added before it shifts this check. A string mode passes
    // the dispatch, and the message arrives without a prefix.
    EXPECT_EQ(err_of(a.call("view_reading_colors", {{"doc", id}, {"mode", "sepia"}})),
              cases[6].error);
    // After all the refusals the setting is still the initial one, so none of them stored part of
    // its arguments.
    EXPECT_TRUE(a.session().get(id)->render_config.reading_colors.off());
}

}  // namespace
}  // namespace dovel_automation
