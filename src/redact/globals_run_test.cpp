// The run of one unsharing pass: colour components, the global-data
// streams decode parameters name, readable copies of streams, every
// reference fetched once per purpose and everything charged to one
// allowance.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "redact/globals.h"
#include "redact/page.h"
#include "redact/test_util.h"

namespace {
namespace globals_run {

using namespace dovel_redact;
using namespace dovel_redact::globals;
using dovel_cos::object::Array;

// The streams get empty data, so tests built on this exercise dictionaries and references, not
// decoding.
Document doc_with(const std::vector<std::pair<std::uint32_t, std::string>>& objects,
                  const std::vector<std::pair<std::uint32_t, std::string>>& streams = {}) {
    auto b = test_util::one_page("");
    for (const auto& [n, body] : objects) b.object(n, body);
    for (const auto& [n, entries] : streams) b.stream(n, entries, "");
    return test_util::open_built(b);
}

// Object n must hold a dictionary, since the result is dereferenced without a check. Returning a
// copy lets it outlive the held object.
Dict parse_dict(const Document& doc, std::uint32_t n) {
    auto held = doc.get(n, 0);
    return *dict_of(held.get());
}

TEST(RunComponents, TellsSeveralComponentColourSpaces) {
    struct Case {
        const char* name;
        std::string colour_space;  // the /ColorSpace entry, empty for none
        bool several;
    };
    const std::vector<Case> cases = {
        {"no colour space", "", false},
        {"DeviceGray", "/DeviceGray", false},
        {"Indexed", "[/Indexed /DeviceRGB 1 <000000FFFFFF>]", false},
        {"DeviceRGB", "/DeviceRGB", true},
        {"CalRGB in an array", "[/CalRGB << /WhitePoint [1 1 1] >>]", true},
        {"an ICC profile of 3", "[/ICCBased 20 0 R]", true},
        {"an ICC profile of 2", "[/ICCBased 21 0 R]", false},
        {"an ICC profile that is no stream", "[/ICCBased 22 0 R]", false},
        {"by reference", "23 0 R", true},
        {"a number", "5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = c.colour_space.empty() ? "<< >>" : "<< /ColorSpace " + c.colour_space + " >>";
        // The same helper objects serve all cases. 20 and 21 are profile streams with 3 and 2
        // components, while 22 is a plain dictionary: its /N of 3 must not count because it is no
        // stream. 23 leads to DeviceCMYK.
        const Document doc = doc_with({{10, image}, {22, "<< /N 3 >>"}, {23, "/DeviceCMYK"}}, {{20, "/N 3"}, {21, "/N 2"}});
        // A new run for each case, because the caches are keyed by object number and not by
        // document, and each case builds its own document with the same numbers.
        globals::Run run;
        EXPECT_EQ(run.several_components(doc, parse_dict(doc, 10)), c.several);
    }
}

// The first call fetches 12 and then 20, at one unit each. The second finds 12 already answered
// for this purpose and never gets as far as the profile, so both counters stay at 2.
TEST(RunComponents, TwoImagesSharingAColourSpaceFetchItOnce) {
    const Document doc = doc_with({{10, "<< /ColorSpace 12 0 R >>"}, {11, "<< /ColorSpace 12 0 R >>"},
                                   {12, "[/ICCBased 20 0 R]"}},
                                  {{20, "/N 4"}});
    globals::Run run;
    EXPECT_EQ(run.several_components(doc, parse_dict(doc, 10)), true);
    EXPECT_EQ(run.fetched, 2u) << "the colour space and its profile";
    EXPECT_EQ(run.several_components(doc, parse_dict(doc, 11)), true);
    EXPECT_EQ(run.fetched, 2u) << "the second answer comes from the cache";
    EXPECT_EQ(run.used, 2u);
}

TEST(RunNames, FindsTheGlobalsChainsParametersName) {
    // The array in 10 names 20 twice and also 21, which is itself a reference to 22. Its union is
    // 20, 21, 22, with the repeat gone and the intermediate number kept. Object 30 reaches the
    // same chain through a single dictionary.
    const Document doc = doc_with({{10, "[<< /JBIG2Globals 20 0 R >> << /JBIG2Globals 21 0 R >> "
                                        "<< /JBIG2Globals 20 0 R >>]"},
                                   {21, "22 0 R"},
                                   {30, "<< /JBIG2Globals 21 0 R >>"}},
                                  {{20, ""}, {22, ""}});
    globals::Run run;
    Dict image;
    image.set("DecodeParms", Object(ObjRef{10, 0}));
    image.set("DP", Object(ObjRef{30, 0}));
    auto names = run.names_of(doc, image);
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 2u) << "/DecodeParms, then /DP";
    EXPECT_EQ(*(*names)[0].numbers, (std::vector<std::uint32_t>{20, 21, 22})) << "the union in ascending order";
    EXPECT_EQ((*names)[0].holder, (std::pair<std::uint32_t, bool>{10, true}));
    EXPECT_EQ(*(*names)[1].numbers, (std::vector<std::uint32_t>{21, 22})) << "a reference to a reference: both";
    const auto used = run.used;
    // Asks with arrays set, as names_of does, so the key is the same pair of 10 and true that is
    // already cached. With false it would be worked out again and charged.
    auto again = run.names_in(doc, Object(ObjRef{10, 0}), true);
    ASSERT_TRUE(again);
    EXPECT_EQ(run.used, used) << "a cached answer costs nothing";
    Dict direct;
    direct.set("JBIG2Globals", Object(ObjRef{20, 0}));
    auto d = run.names_in(doc, Object(direct), true);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->holder, std::nullopt) << "a value written directly has no holder";
    EXPECT_EQ(*d->numbers, std::vector<std::uint32_t>{20});
}

TEST(RunNames, ChainsStopAt33Numbers) {
    std::vector<std::pair<std::uint32_t, std::string>> objects{{10, "<< /JBIG2Globals 100 0 R >>"}};
    // Objects 100 to 139 each refer to the next, so the chain is longer than the cap and is cut
    // after 132. Object 140, which this test doesn't add, is never asked for.
    for (std::uint32_t i = 0; i < 40; ++i) objects.emplace_back(100 + i, fmt::format("{} 0 R", 101 + i));
    const Document doc = doc_with(objects);
    globals::Run run;
    auto names = run.names_in(doc, Object(ObjRef{10, 0}), true);
    ASSERT_TRUE(names);
    EXPECT_EQ(names->numbers->size(), 33u);
    EXPECT_EQ(names->numbers->front(), 100u);
}

TEST(RunReadable, RewritesSizesFiltersAndParameters) {
    struct Case {
        const char* name;
        std::string entries;
        std::string filter;  // as read back, written by the test
        std::size_t parms;   // entries of /DecodeParms when it is an array
    };
    // The first case has more filters than readable accepts, so the whole entry reads as null. In
    // the second, the unknown name turns to null in place. In the last, three parameter entries
    // meet two filters and the third is dropped.
    const std::vector<Case> cases = {
        {"ten filters read as null", "/Filter [/AHx /AHx /AHx /AHx /AHx /AHx /AHx /AHx /AHx /AHx]", "null", 0},
        {"an unknown filter in an array", "/Filter [/JBIG2Decode /Foo]", "[/JBIG2Decode null]", 0},
        {"a referenced name", "/Filter 10 0 R", "/FlateDecode", 0},
        {"parameters cut to the filters", "/Filter [/AHx /Fl] /DecodeParms [null 12 0 R << >>]", "[/AHx /Fl]", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Width is followed from 11 to 300 in each case, while Height is a string and has to
        // become null. The /Predictor in 12 is itself a reference, so reaching 12 takes one step
        // for the parameter entry and another for the value inside it.
        const Document parsed = doc_with({{10, "/FlateDecode"}, {11, "300"}, {12, "<< /Predictor 13 0 R /Foo 1 >>"}, {13, "12"}},
                                         {{20, "/Width 11 0 R /Height (x) " + c.entries}});
        globals::Run run;
        auto held = parsed.get(20, 0);
        auto r = run.readable(parsed, *held->as_stream());
        ASSERT_TRUE(r);
        const Object* f = r->dict.get("Filter");
        ASSERT_NE(f, nullptr);
        std::string text;
        // Spells the filter back as PDF text, so that one string comparison covers null, a name
        // and an array.
        if (f->is_null()) {
            text = "null";
        } else if (auto n = f->as_name()) {
            text = "/" + std::string(*n);
        } else {
            text = "[";
            for (const Object& e : *f->as_array())
                text += (text.size() > 1 ? " " : "") + (e.is_null() ? std::string("null") : "/" + std::string(*e.as_name()));
            text += "]";
        }
        EXPECT_EQ(text, c.filter);
        EXPECT_TRUE(r->dict.get("Height")->is_null()) << "a size that is no number";
        EXPECT_EQ(r->dict.int_("Width"), 300) << "a size followed";
        if (c.parms > 0) {
            const Array* p = r->dict.get("DecodeParms")->as_array();
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p->size(), c.parms);
            // Entry 0 was written as null and stays null, so the rebuilt dictionary is the second
            // one.
            const Dict* rebuilt = (*p)[1].as_dict();
            ASSERT_NE(rebuilt, nullptr);
            EXPECT_EQ(rebuilt->int_("Predictor"), 12) << "followed";
            EXPECT_FALSE(rebuilt->contains("Foo")) << "only the decoding entries";
        }
    }
}

TEST(RunParms, RebuildsTheDecodingEntriesInOrder) {
    std::vector<std::pair<std::uint32_t, std::string>> objects{{13, "3"}};
    // Objects 60 to 99 each refer to the next, and 100 holds 7. Following /Rows gives up while
    // still at a reference, so the 7 is never seen and the conversion to a scalar yields null,
    // which drops the entry.
    for (std::uint32_t i = 0; i < 40; ++i) objects.emplace_back(60 + i, fmt::format("{} 0 R", 61 + i));
    objects.emplace_back(100, "7");
    const Document doc = doc_with(objects);
    Dict d;
    // Set before Predictor on purpose of the order check: Predictor comes first in the result
    // because parms goes by its own key list, not by the order of the input.
    d.set("Columns", Object(ObjRef{13, 0}));
    // This test adds no object 40, which doesn't matter because parms copies the reference without
    // fetching it.
    d.set("JBIG2Globals", Object(ObjRef{40, 0}));
    d.set("Predictor", Object(2));
    d.set("Other", Object(1));
    d.set("K", Object::name("x"));
    d.set("Rows", Object(ObjRef{60, 0}));
    globals::Run run;
    auto p = run.parms(doc, Object(d));
    ASSERT_TRUE(p);
    const Dict* out = p->as_dict();
    ASSERT_NE(out, nullptr);
    // Predictor, Columns and JBIG2Globals remain; Other isn't a decoding entry, K is a name and
    // Rows never reaches a number.
    ASSERT_EQ(out->size(), 3u);
    EXPECT_EQ(out->iter()[0].first, "Predictor");
    EXPECT_EQ(out->iter()[1].first, "Columns");
    EXPECT_EQ(out->int_("Columns"), 3);
    EXPECT_EQ(out->reference("JBIG2Globals"), ObjRef(40, 0)) << "kept as the reference";
    EXPECT_FALSE(out->contains("K")) << "a name is no parameter value";
    EXPECT_FALSE(out->contains("Rows")) << "a chain of 40 references stops at a reference";
    EXPECT_TRUE(run.parms(doc, Object(5))->is_null());
}

TEST(RunAllowance, TheFetchPastTheLimitRefuses) {
    const Document doc = doc_with({{10, "<< /ColorSpace 11 0 R >>"}, {11, "/DeviceRGB"}, {12, "/DeviceGray"}});
    globals::Run run;
    // Enough for one fetch. Object 10 is read straight from the document by parse_dict and costs
    // nothing, so the unit goes on 11 and the total may equal the limit.
    run.limit = 1;
    EXPECT_EQ(run.several_components(doc, parse_dict(doc, 10)), true);
    EXPECT_EQ(run.used, run.limit);
    Dict other;
    // Needs a different object from the first call: 11 would be answered from the cache without a
    // charge, while 12 takes the total to 2 and is refused.
    other.set("ColorSpace", Object(ObjRef{12, 0}));
    auto refused = run.several_components(doc, other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "finding and storing again what shares JBIG2 symbol data with something being removed would read more "
              "of this file than one run allows, so it can't be shown that the data leaves with it; this was refused");
}

TEST(RunSizes, SumsRecordedSizesSaturating) {
    globals::Run run;
    // The size of 5 is 10 below the largest value, so adding it to 100 would wrap. The further 50
    // for 7 checks that a sum already at the top stays there. Number 4, asked for below, has no
    // size and adds nothing.
    run.sizes = {{3, 100}, {5, ~std::uint64_t{0} - 10}, {7, 50}};
    EXPECT_EQ(run.size_sum({3, 4}), 100u);
    EXPECT_EQ(run.size_sum({3, 5, 7}), ~std::uint64_t{0});
    EXPECT_EQ(run.size_sum({}), 0u);
}

}  // namespace globals_run
}  // namespace
