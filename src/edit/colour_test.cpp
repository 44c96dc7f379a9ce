// The colour model: spaces read from names, resources and arrays, and
// colours in them turned into RGB, with the fallbacks for what cannot be read.
#include "edit/colour.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "testing/pdf_builder.h"

namespace dovel_edit::colour {
namespace {

using dovel_testing::PdfBuilder;

Document open_cs(const std::string& text) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().message());
    return std::move(*doc);
}

struct SpaceCase {
    const char* text;      // the space, as written in a content operand or array
    const char* expected;  // its family
    std::vector<double> in;
    std::array<double, 3> out;
};

std::string family(const Space& s) {
    static const char* names[] = {"Gray", "Rgb", "Cmyk", "Lab", "Indexed", "Separation", "Pattern"};
    return names[s.v.index()];
}

// Reads "text" as an object of the document: objects 20 and up are parsed
// from the case's text by putting it into a fresh file.
Space read_space(const std::string& text, std::uint64_t* components = nullptr) {
    auto doc = open_cs(PdfBuilder::minimal()
                           .object(5, "<< /CS0 /CS1 /CS1 /DeviceRGB /CS2 [/ICCBased 6 0 R] /CS3 [/ICCBased 7 0 R] "
                                      "/Rgb /DeviceRGB >>")
                           .stream(6, "/N 4", "")
                           .stream(7, "/N 4 /Alternate /DeviceGray", "")
                           .stream(8, "/Filter /ASCIIHexDecode", "FF000000FF00>")
                           .object(20, text)
                           .build());
    auto resources = doc.resolve(Object::reference(5, 0));
    auto value = doc.resolve(Object::reference(20, 0));
    Space s = space_of(doc, *value, *resources->as_dict(), 0);
    if (components) *components = s.components();
    return s;
}

TEST(ColourSpaces, ReadAndConverted) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const SpaceCase cases[] = {
        {"/DeviceGray", "Gray", {0.25}, {0.25, 0.25, 0.25}},
        {"/CalRGB", "Rgb", {1, 0.5, 0}, {1, 0.5, 0}},
        {"/G", "Gray", {2}, {1, 1, 1}},
        {"/CMYK", "Cmyk", {0, 0, 0, 0.5}, {0.5, 0.5, 0.5}},
        {"/Pattern", "Pattern", {1}, {0, 0, 0}},
        // a resource whose value is another resource name is gray
        {"/CS0", "Gray", {0.5}, {0.5, 0.5, 0.5}},
        {"/CS1", "Rgb", {0, 1, 0}, {0, 1, 0}},
        {"/Nowhere", "Gray", {1}, {1, 1, 1}},
        {"[]", "Gray", {}, {0, 0, 0}},
        {"[1 2]", "Gray", {}, {0, 0, 0}},
        {"[/G]", "Gray", {}, {0, 0, 0}},
        {"[/Whatever]", "Gray", {}, {0, 0, 0}},
        {"42", "Gray", {}, {0, 0, 0}},
        {"[/ICCBased 6 0 R]", "Cmyk", {0, 0, 0, 1}, {0, 0, 0}},
        {"[/ICCBased 7 0 R]", "Gray", {0.5}, {0.5, 0.5, 0.5}},
        {"[/ICCBased 5 0 R]", "Rgb", {}, {0, 0, 0}},
        {"[/ICCBased]", "Rgb", {}, {0, 0, 0}},
        {"[/Indexed /DeviceRGB 1 <FF000000FF00>]", "Indexed", {1}, {0, 1, 0}},
        {"[/Indexed /DeviceRGB 1 <FF000000FF00>]", "Indexed", {5}, {0, 1, 0}},
        {"[/Indexed /DeviceRGB 1 <FF000000FF00>]", "Indexed", {-3}, {1, 0, 0}},
        {"[/Indexed /DeviceRGB 1 <FF000000FF00>]", "Indexed", {nan}, {1, 0, 0}},
        {"[/Indexed /DeviceRGB 1 <FF000000FF00>]", "Indexed", {0.5}, {0, 1, 0}},
        {"[/Indexed /DeviceRGB 1 8 0 R]", "Indexed", {1}, {0, 1, 0}},
        // the table is shorter than the entries: missing bytes read 0
        {"[/Indexed /DeviceRGB 3 <FFFFFFFF>]", "Indexed", {1}, {1, 0, 0}},
        {"[/Indexed /DeviceRGB 1000000000 <FF000000FF00>]", "Indexed", {1}, {0, 1, 0}},
        {"[/Indexed /DeviceRGB 2.7 <000000000000FFFFFF>]", "Indexed", {9}, {1, 1, 1}},
        {"[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>]",
         "Separation", {0.5}, {0.5, 0.5, 0.5}},
        {"[/Separation /Spot /DeviceCMYK << /FunctionType 4 >>]", "Separation", {0.25}, {0.75, 0.75, 0.75}},
        {"[/DeviceN [/A /B /C] /DeviceCMYK 3]", "Separation", {0.2, 0.7, 0.1}, {0.3, 0.3, 0.3}},
        {"[/Separation /None /DeviceGray 3]", "Pattern", {1}, {0, 0, 0}},
        {"[/DeviceN [/None /None] /DeviceGray 3]", "Pattern", {1}, {0, 0, 0}},
        {"[/DeviceN [] /DeviceGray 3]", "Separation", {1}, {0, 0, 0}},
        {"[/Lab << /WhitePoint [0.9505 1 1.089] >>]", "Lab", {100, 0, 0}, {1, 1, 1}},
        {"[/Lab << /WhitePoint [0.9505 1 1.089] >>]", "Lab", {0, 0, 0}, {0, 0, 0}},
        {"[/Lab << /WhitePoint [0.9505 1 1.089] >>]", "Lab", {50, 0, 0}, {0.466, 0.466, 0.466}},
        {"/DeviceGray", "Gray", {nan}, {0, 0, 0}},
        {"/DeviceRGB", "Rgb", {inf, nan, 1}, {0, 0, 1}},
        {"/DeviceCMYK", "Cmyk", {nan, 0, 0, inf}, {1, 1, 1}},
        // nested six deep: the sixth level is gray
        {"[/Indexed [/Indexed [/Indexed [/Indexed [/Indexed /DeviceRGB 0 <FF>] 0 <00>] 0 <00>] 0 <00>] 0 <00>]",
         "Indexed", {0}, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        const Space s = read_space(c.text);
        EXPECT_EQ(family(s), c.expected) << c.text;
        const auto got = rgb(s, c.in);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.out[i], 0.001) << c.text << " channel " << i;
    }
}

TEST(ColourSpaces, NestingAndTablesAreBounded) {
    // Five levels read: Indexed over Indexed … the innermost base past the
    // fifth level is gray, so the entry's one byte is read as gray.
    const Space deep = read_space("[/Indexed [/Indexed [/Indexed [/Indexed [/Indexed /DeviceRGB 0 <FF>] 0 <00>] 0 "
                                  "<00>] 0 <00>] 0 <00>]");
    const Space* at = &deep;
    int levels = 0;
    while (const auto* ix = std::get_if<Indexed>(&at->v)) {
        ++levels;
        at = &ix->base.get();
    }
    EXPECT_EQ(levels, 5);
    EXPECT_TRUE(at->is<Gray>());
    // A huge hival is clamped and the table kept only up to it.
    const Space big = read_space("[/Indexed /DeviceGray 1000000000 <" + std::string(2000, 'F') + ">]");
    const auto& ix = std::get<Indexed>(big.v);
    EXPECT_EQ(ix.hival, 255u);
    EXPECT_EQ(ix.lookup.size(), 256u);
    // Copies own their nested spaces.
    Space copy = big;
    EXPECT_EQ(std::get<Indexed>(copy.v).lookup.size(), 256u);
    EXPECT_NE(&std::get<Indexed>(copy.v).base.get(), &ix.base.get());
    // Reversed Lab ranges clamp like ordered ones.
    const auto reversed = rgb(read_space("[/Lab << /Range [100 -100 100 -100] >>]"), {50, 500, -500});
    const auto ordered = rgb(read_space("[/Lab << /Range [-100 100 -100 100] >>]"), {50, 100, -100});
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(reversed[i], ordered[i]);
    std::uint64_t n = 0;
    read_space("[/DeviceN [/A /B /C /D /E] /DeviceCMYK 3]", &n);
    EXPECT_EQ(n, 5u);
}

// Tint transforms of Separation and DeviceN spaces given as sampled or
// calculator functions: evaluated into the alternate space, so a light spot
// colour stays light; what cannot be evaluated falls back to 1 - tint.
struct TintCase {
    const char* space;    // object 20, the function being object 9
    const char* entries;  // the function stream's dictionary entries
    const char* data;     // and its data
    std::vector<double> in;
    std::array<double, 3> out;
};

TEST(ColourSpaces, TintTransformsAreEvaluated) {
    const char* sep_cmyk = "[/Separation /Spot /DeviceCMYK 9 0 R]";
    const char* sep_rgb = "[/Separation /Spot /DeviceRGB 9 0 R]";
    const char* calc_cmyk = "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]";
    const char* sampled = "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [2] /BitsPerSample 8 "
                          "/Filter /ASCIIHexDecode";
    const TintCase cases[] = {
        // a light green ink: full tint is CMYK (0.24, 0, 0.16, 0)
        {sep_cmyk, calc_cmyk, "{ dup 0.24 mul 0 3 -1 roll 0.16 mul 0 }", {1}, {0.76, 1, 0.84}},
        {sep_cmyk, calc_cmyk, "{ dup 0.24 mul 0 3 -1 roll 0.16 mul 0 }", {0.5}, {0.88, 1, 0.92}},
        // a black ink written with roll
        {sep_cmyk, calc_cmyk, "{ 0 0 0 4 -1 roll }", {0.25}, {0.75, 0.75, 0.75}},
        // a branch: tints above one half are solid, others doubled
        {sep_cmyk, calc_cmyk, "{ 0 0 0 4 -1 roll dup 0.5 gt { pop 1 } { 2 mul } ifelse }", {0.2}, {0.6, 0.6, 0.6}},
        {sep_cmyk, calc_cmyk, "{ 0 0 0 4 -1 roll dup 0.5 gt { pop 1 } { 2 mul } ifelse }", {0.7}, {0, 0, 0}},
        {sep_cmyk, calc_cmyk, "{ 2 exp 0 0 0 4 -1 roll }", {0.5}, {0.75, 0.75, 0.75}},
        // outputs clamped to the Range
        {sep_cmyk, calc_cmyk, "{ 5 mul 0 0 0 4 -1 roll }", {0.5}, {0, 0, 0}},
        {sep_rgb, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", "{ 0.5 mul 1 exch sub dup dup }", {1},
         {0.5, 0.5, 0.5}},
        // two inks into cyan and magenta
        {"[/DeviceN [/A /B] /DeviceCMYK 9 0 R]", "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]",
         "{ 0 0 }", {0.2, 0.4}, {0.8, 0.6, 1}},
        // a sampled red ink: full tint CMYK (0, 232/255, 194/255, 0)
        {sep_cmyk, sampled, "00000000 00E8C200>", {1}, {1, 0.0902, 0.2392}},
        {sep_cmyk, sampled, "00000000 00E8C200>", {0.5}, {1, 0.5451, 0.6196}},
        {sep_cmyk, sampled, "00000000 00E8C200>", {0}, {1, 1, 1}},
        // unusable functions: gray 1 - tint
        {sep_cmyk, calc_cmyk, "{ 1 foo }", {0.25}, {0.75, 0.75, 0.75}},
        {sep_cmyk, calc_cmyk, "{ pop }", {0.25}, {0.75, 0.75, 0.75}},
        {sep_cmyk, calc_cmyk, "{ add 0 0 0 }", {0.25}, {0.75, 0.75, 0.75}},
        {sep_cmyk, calc_cmyk, "{ true 0 0 0 }", {0.25}, {0.75, 0.75, 0.75}},
        {sep_cmyk, calc_cmyk, "{ dup 0.24 mul", {0.25}, {0.75, 0.75, 0.75}},
        {sep_cmyk, "/FunctionType 4 /Range [0 1 0 1 0 1 0 1]", "{ 0 0 0 }", {0.25}, {0.75, 0.75, 0.75}},
        {sep_cmyk, sampled, "00000000 00E8>", {1}, {0, 0, 0}},
        {sep_cmyk, "/FunctionType 3 /Domain [0 1] /Functions [] /Bounds [] /Encode []", "", {0.25},
         {0.75, 0.75, 0.75}},
    };
    for (const auto& c : cases) {
        auto doc = open_cs(PdfBuilder::minimal().stream(9, c.entries, c.data).object(20, c.space).build());
        auto value = doc.resolve(Object::reference(20, 0));
        const Space s = space_of(doc, *value, Dict{}, 0);
        EXPECT_EQ(family(s), "Separation") << c.data;
        const auto got = rgb(s, c.in);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.out[i], 0.001) << c.data << " channel " << i;
    }
}

TEST(ColourSpaces, HostileCalculatorsEndQuickly) {
    // Nesting past the bound, and a program whose branches would run for
    // ever long if copied without limit, both fall back to gray.
    const std::string deep = std::string(5000, '{') + std::string(5000, '}');
    const std::string growing = "{ 1 " + [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "dup dup add ";
        return s;
    }() + "}";
    for (const std::string& program : {deep, growing}) {
        auto doc = open_cs(PdfBuilder::minimal()
                               .stream(9, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]", program)
                               .object(20, "[/Separation /Spot /DeviceCMYK 9 0 R]")
                               .build());
        auto value = doc.resolve(Object::reference(20, 0));
        const auto got = rgb(space_of(doc, *value, Dict{}, 0), {0.25});
        EXPECT_NEAR(got[0], 0.75, 0.001);
    }
}

}  // namespace
}  // namespace dovel_edit::colour
