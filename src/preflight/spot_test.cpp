/*
 * Builds small PDF documents in memory, runs the spot colour scan over them and compares the
 * finding messages with the expected ones, in order. The table test goes through the whole path
 * from object text to findings. The next two tests drive the comparison class directly to reach
 * its decoding, depth and step limits, and the last one loads a single colorant name with
 * thousands of spaces. The step count and the pairs found equal live in a comparison object, so
 * the order of calls on one object matters, and tests that need a full count create a new one.
 */
#include "preflight/spot.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>
#include <cstdint>

#include "cos/document/document.h"
#include "filters/encode.h"
#include "preflight/objects.h"
#include "preflight/test_docs.h"

namespace dovel_preflight::spot_test {

using namespace dovel_preflight::test_docs;

// Must match the reported text to the letter, because the tests compare whole messages.
std::string differ(std::string_view name) {
    return "Separation colour spaces named " + std::string(name) + " differ in their alternate space or tint transform";
}
std::string missing(std::string_view name) {
    return "The spot colour " + std::string(name) + " of a DeviceN colour space isn't in its Colorants dictionary";
}

// The spot findings of a document whose objects from 10 on are given.
std::vector<std::string> spot_findings(const std::vector<std::pair<std::uint32_t, std::string>>& objects) {
    // Numbers from 10 on stay clear of the objects the minimal document already has: catalog 1,
    // pages 2, page 3 and content 4.
    auto pdf = PdfBuilder::minimal();
    for (const auto& [n, body] : objects) pdf.object(n, body);
    const auto doc = open_pdf(pdf);
    // Qualified because the parameter `objects` hides the function of that name.
    const auto list = dovel_preflight::objects(doc);
    // The same list serves the lookup and the scan, so both see the same set of objects.
    const Lookup lookup(doc, list);
    Collector sink;
    spot::check(lookup, list, sink);
    return messages(sink);
}

// A tint transform with one input and four outputs: the program leaves the tint on the stack and
// pushes three zeros, which fills the four /Range pairs. /Length follows `data`, so the default
// gives 9, and two trailing spaces give 11 and change the dictionary along with the data.
std::string fn_stream(std::string_view extra, std::string_view data = "{ 0 0 0 }") {
    return fmt::format("<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]{} /Length {} >>\nstream\n{}\nendstream",
                       extra, data.size(), data);
}

// Runs each case as a document of its own, so the first space seen for a name never carries over
// from one case to the next.
TEST(SpotColour, SeparationsAndDeviceN) {
    using Objects = std::vector<std::pair<std::uint32_t, std::string>>;
    // The two spaces differ in the number of the tint object and nothing else, so the outcome
    // depends on what objects 20 and 21 hold, not on the references being unequal.
    const std::string sep1 = "[/Separation /Spot1 /DeviceCMYK 20 0 R]";
    const std::string sep2 = "[/Separation /Spot1 /DeviceCMYK 21 0 R]";
    struct Case {
        std::string name;
        Objects objects;
        std::vector<std::string> want;
    };
    // Numbers compare by value (1 and 1.0 agree) and a null entry equals an absent one, but (ab)
    // and <6162> differ although they hold the same bytes. In the /DeviceN cases /Cyan, /Black and
    // /None need no description, while /Process components are excused only when the /Subtype is
    // /NChannel. A description has to be a Separation of the same name with a tint that isn't
    // null.
    const Case cases[] = {
        {"byte-identical tint streams", {{10, sep1}, {11, sep2}, {20, fn_stream("")}, {21, fn_stream("")}}, {}},
        {"a different /Range, many spaces: once",
         {{10, sep1},
          {11, sep2},
          {12, "[/Separation /Spot1 /DeviceCMYK 21 0 R]"},
          {20, fn_stream("")},
          {21, "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 0.5] /Length 9 >>\nstream\n{ 0 0 0 }\nendstream"}},
         {differ("Spot1")}},
        {"a different alternate", {{10, sep1}, {11, "[/Separation /Spot1 /DeviceRGB 20 0 R]"}, {20, fn_stream("")}},
         {differ("Spot1")}},
        {"streams differing only in /Length",
         {{10, sep1}, {11, sep2}, {20, fn_stream("")}, {21, fn_stream("", "{ 0 0 0 }  ")}},
         {differ("Spot1")}},
        {"data differs: not the same", {{10, sep1}, {11, sep2}, {20, fn_stream("")}, {21, fn_stream("", "{ 1 0 0 }")}},
         {differ("Spot1")}},
        {"/N 1 against /N 1.0",
         {{10, "[/Separation /S /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>]"},
          {11, "[/Separation /S /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1.0 >>]"}},
         {}},
        {"/Domain [0 1] against [0 1 0]",
         {{10, "[/Separation /S /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>]"},
          {11, "[/Separation /S /DeviceGray << /FunctionType 2 /Domain [0 1 0] /C0 [0] /C1 [1] /N 1 >>]"}},
         {differ("S")}},
        {"an extra null entry",
         {{10, "[/Separation /S /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>]"},
          {11, "[/Separation /S /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 /Extra null >>]"}},
         {}},
        {"an extra entry",
         {{10, "[/Separation /S /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>]"},
          {11, "[/Separation /S /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 /Extra 0 >>]"}},
         {differ("S")}},
        {"hex and literal strings differ",
         {{10, "[/Separation /S /DeviceGray (ab)]"}, {11, "[/Separation /S /DeviceGray <6162>]"}},
         {differ("S")}},
        {"a short Separation is not compared", {{10, "[/Separation /S /DeviceGray]"}, {11, "[/Separation /S /DeviceRGB]"}},
         {}},
        {"nested in a resource dictionary",
         {{10, "<< /ColorSpace << /A [/Separation /Zeta /DeviceGray 1] /B [/Separation /Alpha /DeviceGray 1] >> >>"},
          {11, "[[/Separation /Zeta /DeviceRGB 1] [/Separation /Alpha /DeviceRGB 1]]"}},
         {differ("Alpha"), differ("Zeta")}},
        {"DeviceN without attributes", {{10, "[/DeviceN [/Cyan /Spot2] /DeviceCMYK 20 0 R]"}, {20, fn_stream("")}},
         {missing("Spot2")}},
        {"DeviceN with the colorant described",
         {{10, "[/DeviceN [/Cyan /Spot2] /DeviceCMYK 20 0 R << /Colorants << /Spot2 [/Separation /Spot2 /DeviceCMYK "
               "20 0 R] >> >>]"},
          {20, fn_stream("")}},
         {}},
        {"DeviceN with the colorant described under another name",
         {{10, "[/DeviceN [/Cyan /Spot2] /DeviceCMYK 20 0 R << /Colorants << /Spot2 [/Separation /Other /DeviceCMYK "
               "20 0 R] >> >>]"},
          {20, fn_stream("")}},
         {missing("Spot2")}},
        {"a described colorant with a null tint",
         {{10, "[/DeviceN [/Spot2] /DeviceCMYK 20 0 R << /Colorants << /Spot2 [/Separation /Spot2 /DeviceCMYK null] "
               ">> >>]"},
          {20, fn_stream("")}},
         {missing("Spot2")}},
        {"NChannel process components",
         {{10, "[/DeviceN [/Spot2 /None /Black] /DeviceCMYK 20 0 R << /Subtype /NChannel /Process << /ColorSpace "
               "/DeviceCMYK /Components [/Spot2] >> >>]"},
          {20, fn_stream("")}},
         {}},
        {"process components without NChannel",
         {{10, "[/DeviceN [/Spot2] /DeviceCMYK 20 0 R << /Process << /Components [/Spot2] >> >>]"},
          {20, fn_stream("")}},
         {missing("Spot2")}},
        {"sorted names", {{10, "[/DeviceN [/Zeta /Alpha /Zeta] /DeviceCMYK 1]"}}, {missing("Alpha"), missing("Zeta")}},
    };
    // Order counts here: names come out in byte order, so Alpha precedes Zeta even where the
    // document has Zeta first, and a name used twice is reported once.
    for (const auto& c : cases) EXPECT_EQ(spot_findings(c.objects), c.want) << c.name;
}

// Goes through references on purpose, since equal pairs are remembered by reference. One
// comparison object serves all the checks, and the last one depends on the first having recorded
// its pair.
TEST(SpotColour, CompareStreamsByDecodedData) {
    auto pdf = PdfBuilder::minimal();
    const std::string plain = "{ 0 0 0 }";
    const auto packed = dovel_filters::encode_flate(std::vector<std::uint8_t>(plain.begin(), plain.end()));
    const std::string packed_text(packed.begin(), packed.end());
    pdf.stream(20, " /FunctionType 4", plain);
    // Holds the packed form of the data in object 20, so the stored bytes and the /Filter entry
    // both differ and only decoding can show that the two agree.
    pdf.stream(21, " /FunctionType 4 /Filter /FlateDecode", packed_text);
    pdf.stream(22, " /FunctionType 4 /Filter /NoSuchDecode", "zzz");
    pdf.stream(23, " /FunctionType 4 /DecodeParms << /Predictor 1 >>", plain);
    const auto doc = open_pdf(pdf);
    const Lookup lookup(doc);
    spot::Compare compare(lookup);
    auto ref = [](std::uint32_t n) { return Object(ObjRef{n, 0}); };
    EXPECT_TRUE(compare.same(ref(20), ref(21), 0));
    // What cannot be decoded counts as the same data.
    EXPECT_TRUE(compare.same(ref(20), ref(22), 0));
    // Equal stored bytes with different /DecodeParms: decoded, still equal.
    EXPECT_TRUE(compare.same(ref(20), ref(23), 0));
    const auto before = compare.steps_left();
    // Asks for the first pair with its sides swapped: the remembered pair has to match in either
    // order, or steps would be spent again.
    EXPECT_TRUE(compare.same(ref(21), ref(20), 0));
    EXPECT_EQ(compare.steps_left(), before) << "a pair found equal costs no further step";
}

// The two limits end differently: values nested too deeply count as different, while running out
// of steps counts as agreement.
TEST(SpotColour, CompareDepthAndSteps) {
    auto pdf = PdfBuilder::minimal();
    const auto doc = open_pdf(pdf);
    const Lookup lookup(doc);
    // Wraps the number 1 in `levels` arrays, so compared from depth 0 the number itself sits at
    // depth `levels`: 32 is just allowed, 33 is one too many.
    auto nested = [](int levels) {
        std::string s = "1";
        for (int i = 0; i < levels; ++i) s = "[" + s + "]";
        return value_of(s);
    };
    {
        spot::Compare compare(lookup);
        EXPECT_TRUE(compare.same(nested(32), nested(32), 0));
        EXPECT_FALSE(compare.same(nested(33), nested(33), 0));
    }
    {
        // A new object starts with the full 1048576 steps. The loop below uses them up on equal
        // numbers until 2 are left, too few to get to the 3 and the 4 that set the arrays apart.
        spot::Compare compare(lookup);
        const auto a = value_of("[1 2 3]");
        const auto b = value_of("[1 2 4]");
        while (compare.steps_left() > 2) EXPECT_TRUE(compare.same(Object(1), Object(1), 0));
        // Steps run out inside the comparison: the rest counts as agreeing.
        EXPECT_TRUE(compare.same(a, b, 0));
        EXPECT_EQ(compare.steps_left(), 0u);
    }
    {
        // The previous object has no steps left and would call every pair equal, so the false
        // cases below need a new one.
        spot::Compare compare(lookup);
        struct Case {
            std::string a, b;
            bool same;
        };
        // Array order matters and dictionary order doesn't; values of different kinds differ,
        // apart from an integer and a real of equal value.
        const Case cases[] = {
            {"1", "1.0", true},       {"1.0", "1", true},      {"1", "1.5", false},   {"0.5", "0.50", true},
            {"/A", "/A", true},       {"/A", "/B", false},     {"(a)", "(a)", true},  {"true", "true", true},
            {"true", "false", false}, {"null", "null", true},  {"1", "/A", false},    {"[1 2]", "[1 2]", true},
            {"[1 2]", "[2 1]", false}, {"<< /A 1 /B 2 >>", "<< /B 2 /A 1 >>", true}, {"<< /A 1 >>", "[/A 1]", false},
        };
        for (const auto& c : cases) EXPECT_EQ(compare.same(value_of(c.a), value_of(c.b), 0), c.same) << c.a << " " << c.b;
    }
}

// 2000 spaces share the name One, each with its own tint stream. Each is held against the first
// one seen, not against all the others, so the work grows with the number of spaces, not its
// square.
TEST(SpotColour, ManySeparationsOfOneNameStayBounded) {
    auto pdf = PdfBuilder::minimal();
    std::string spaces = "[";
    for (int i = 0; i < 2000; ++i) spaces += fmt::format("[/Separation /One /DeviceGray {} 0 R] ", 100 + i);
    pdf.object(10, spaces + "]");
    // Doubled braces are literal in a format string, so the data runs from "{ 0 }" to "{ 1999 }"
    // and no two streams are equal.
    for (int i = 0; i < 2000; ++i) pdf.stream(100 + i, " /FunctionType 4", fmt::format("{{ {} }}", i));
    // This document gets object 10 without the streams, so the tints all resolve to null and
    // agree.
    EXPECT_EQ(spot_findings({{10, spaces + "]"}}).size(), 0u) << "references to missing objects read as null";
    const auto doc = open_pdf(pdf);
    const auto list = dovel_preflight::objects(doc);
    Collector sink;
    spot::check(Lookup(doc, list), list, sink);
    // 1999 spaces disagree with the first, yet the name is reported once because differing names
    // are kept in a set.
    EXPECT_EQ(messages(sink), std::vector<std::string>{differ("One")});
}

}  // namespace dovel_preflight::spot_test
