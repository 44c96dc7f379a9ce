/*
 * Builds small PDFs in memory, runs the device-colour and ICC profile checks on them, and compares
 * the results with tables of expected answers. Some tests go through the whole of verify at
 * Level::A2b and pick out findings by clause or template; others call the marking and intent
 * helpers directly, so a failure can be placed in one layer. The fixtures agree on object numbers:
 * 4 is the page content and 20 the profile that the catalog or a colour space points to. Changing
 * a number in one string therefore means changing it in the others. Messages are compared whole
 * and in order.
 */
#include "preflight/colour.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>
#include <tuple>

#include "cos/document/document.h"
#include "preflight/icc.h"
#include "preflight/objects.h"
#include "preflight/test_docs.h"

namespace dovel_preflight::colour_test {

using namespace dovel_preflight::test_docs;

// Expected with fixable true when only gray or RGB is used, and with false once CMYK is used,
// because then kCmykNeeds is reported after it.
constexpr std::string_view kNoIntent = "Device colour is used, but there is no PDF/A output intent";
constexpr std::string_view kCmykNeeds = "DeviceCMYK is used: it needs a CMYK output intent (not added automatically)";
// Takes the place of kCmykNeeds when there is an intent but its profile has another number of
// components; both are expected as not fixable.
constexpr std::string_view kNotCmyk = "DeviceCMYK is used, but the PDF/A output intent isn't a CMYK profile";
// Also expected when the number of components can't be found at all, as with a truncated header or
// a profile that isn't a stream.
constexpr std::string_view kNotRgb = "DeviceRGB is used, but the PDF/A output intent isn't an RGB profile";
constexpr std::string_view kUnreadable = "Some content could not be read for device colour";

// The output intent array of catalog entries, with its profile as object 20.
const std::string kIntent = "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile 20 0 R >>]";

// Gives zero bytes with a four-character colour space signature at offset 16, where an ICC header
// keeps it. The signature needs all four characters, so RGB is passed with a trailing space. The
// bound on size lets a test cut the header: 20 bytes hold offsets 16 to 19 whole, while 19 bytes
// lose the last character.
std::string profile_header(std::string_view signature, std::size_t size = 128) {
    std::string h(size, '\0');
    for (std::size_t i = 0; i < 4 && 16 + i < size; ++i) h[16 + i] = signature[i];
    return h;
}

// The colour findings of a one-page document, as (message, fixable).
std::vector<std::pair<std::string, bool>> colour_findings(const PdfBuilder& pdf) {
    const auto doc = open_pdf(pdf);
    // Findings stay in the order verify gives them. BrokenIntentProfile shares clause 6.2.3 with
    // the device-colour findings, so the clause alone would let it in. It is recognised by its
    // template because its message ends in a reason that varies.
    std::vector<std::pair<std::string, bool>> out;
    // The device-colour findings; the profiles' own soundness is judged
    // apart (these fixtures' profiles are stand-ins).
    for (const auto& i : verify(doc, Level::A2b))
        if ((i.clause == "6.2.3" || i.clause == "6.2.4.3") && i.template_ != entry(Finding::BrokenIntentProfile).template_)
            out.emplace_back(i.message, i.fixable);
    return out;
}

// One row of the document table. The two extra strings are dictionary entries put into the page
// and the catalog; a stream is its object number, its dictionary entries and its data. Rows are
// filled by position, so a new field in the middle shifts the ones after it.
struct Doc {
    std::string name;
    std::string content;
    std::string page_extra;
    std::string catalog_extra;
    std::vector<std::pair<std::uint32_t, std::string>> objects;
    std::vector<std::tuple<std::uint32_t, std::string, std::string>> streams;
    std::vector<std::pair<std::string, bool>> want;
};

// Object 4 is written even when the content is empty, so rows about unused objects still have a
// page that draws nothing.
PdfBuilder build(const Doc& d) {
    auto pdf = page_doc(d.page_extra, d.catalog_extra);
    pdf.stream(4, "", d.content);
    for (const auto& [n, body] : d.objects) pdf.object(n, body);
    for (const auto& [n, dict, data] : d.streams) pdf.stream(n, dict, data);
    return pdf;
}

// Covers the way from page operators, resources and loose objects to findings, including how the
// intent's profile decides which of them are raised.
TEST(DeviceColour, FindingsOfDocuments) {
    using S = std::tuple<std::uint32_t, std::string, std::string>;
    // The data is no ICC profile, which shows that a usable /N settles the number of components
    // without the header being read. Rows with no /N depend on the header instead.
    const auto n3 = S{20, " /N 3", "profile"};
    const auto n4 = S{20, " /N 4", "profile"};
    // Gray needs just some PDF/A intent, so it passes even when the profile isn't a stream; RGB
    // and CMYK need 3 and 4 components or a matching Default colour space. Objects count whether
    // or not the page uses them: an unused Separation with a DeviceCMYK alternate gives the same
    // two findings as the k operator. Short names such as /RGB count in inline images, also inside
    // an Indexed array, but not as the operand of cs. A stream with /BBox is scanned as content
    // unless it is an image or a shading.
    const Doc cases[] = {
        {"gray with an RGB intent", "0.5 g 0 0 10 10 re f", "", kIntent, {}, {n3}, {}},
        {"rgb without an intent", "1 0 0 rg 0 0 10 10 re f", "", "", {}, {}, {{std::string(kNoIntent), true}}},
        {"cmyk without an intent",
         "0 0 0 1 k 0 0 10 10 re f",
         "",
         "",
         {},
         {},
         {{std::string(kNoIntent), false}, {std::string(kCmykNeeds), false}}},
        {"stroking cmyk with an RGB intent", "0 0 0 1 K", "", kIntent, {}, {n3}, {{std::string(kNotCmyk), false}}},
        {"cmyk with an RGB intent and DefaultCMYK somewhere",
         "0 0 0 1 k",
         "/Resources << /ColorSpace << /DefaultCMYK [/ICCBased 20 0 R] >> >>",
         kIntent,
         {},
         {n3},
         {}},
        {"rgb with a CMYK intent", "1 0 0 RG", "", kIntent, {}, {n4}, {{std::string(kNotRgb), false}}},
        {"rgb with a CMYK intent and DefaultRGB",
         "1 0 0 RG",
         "/Resources << /ColorSpace << /DefaultRGB [/ICCBased 20 0 R] >> >>",
         kIntent,
         {},
         {n4},
         {}},
        {"a PDF/X intent only",
         "1 0 0 rg",
         "",
         "/OutputIntents [<< /S /GTS_PDFX /DestOutputProfile 20 0 R >>]",
         {},
         {n3},
         {{std::string(kNoIntent), true}}},
        {"profile header RGB without /N", "1 0 0 rg", "", kIntent, {}, {S{20, "", profile_header("RGB ")}}, {}},
        {"profile header truncated to 19 bytes",
         "1 0 0 rg",
         "",
         kIntent,
         {},
         {S{20, "", profile_header("RGB ", 19)}},
         {{std::string(kNotRgb), false}}},
        {"profile of 20 bytes", "1 0 0 rg", "", kIntent, {}, {S{20, "", profile_header("RGB ", 20)}}, {}},
        {"profile header Lab", "1 0 0 rg", "", kIntent, {}, {S{20, "", profile_header("Lab ")}},
         {{std::string(kNotRgb), false}}},
        {"profile /N 3.0", "1 0 0 rg", "", kIntent, {}, {S{20, " /N 3.0", "x"}}, {}},
        {"profile not a stream", "1 0 0 rg", "", kIntent, {{20, "<< /N 3 >>"}}, {},
         {{std::string(kNotRgb), false}}},
        {"profile not a stream, gray only", "1 g", "", kIntent, {{20, "<< /N 3 >>"}}, {}, {}},
        {"the first PDF/A intent decides",
         "1 0 0 rg",
         "",
         "/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 20 0 R >> << /S /GTS_PDFA1 /DestOutputProfile 21 0 R >>]",
         {},
         {n4, S{21, " /N 3", "x"}},
         // Two intents of different profiles are a finding of their own.
         {{std::string(kNotRgb), false}, {"The output intents don't share one DestOutputProfile object", false}}},
        {"an intent without a profile is passed over",
         "1 0 0 rg",
         "",
         "/OutputIntents [<< /S /GTS_PDFA1 >> << /S /GTS_PDFA1 /DestOutputProfile 20 0 R >>]",
         {},
         {n3},
         {}},
        {"inline image /CS /RGB",
         "BI /W 1 /H 1 /CS /RGB /BPC 8 ID \x01\x02\x03 EI",
         "",
         "",
         {},
         {},
         {{std::string(kNoIntent), true}}},
        {"inline image [/I /G 0 <00>]", "BI /W 1 /H 1 /CS [/I /G 0 <00>] /BPC 8 ID \x01 EI", "", "", {}, {},
         {{std::string(kNoIntent), true}}},
        {"cs with /RGB marks nothing", "/RGB cs 1 0 0 sc", "", "", {}, {}, {}},
        {"cs with /DeviceRGB", "/DeviceRGB cs 1 0 0 sc", "", "", {}, {}, {{std::string(kNoIntent), true}}},
        {"an unused Separation with a CMYK alternate",
         "",
         "/Resources << /ColorSpace << /CS0 [/Separation /Spot /DeviceCMYK 5 0 R] >> >>",
         "",
         {{5, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>"}},
         {},
         {{std::string(kNoIntent), false}, {std::string(kCmykNeeds), false}}},
        {"an image never drawn with Indexed DeviceRGB",
         "",
         "",
         "",
         {},
         {S{5, " /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed "
               "/DeviceRGB 0 <000000>]",
            "x"}},
         {{std::string(kNoIntent), true}}},
        {"a Form whose data cannot be decoded",
         "",
         "",
         "",
         {},
         {S{5, " /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filter /NoSuchDecode", "1 g"}},
         {{std::string(kUnreadable), false}}},
        {"a Form drawing gray, never used",
         "",
         "",
         "",
         {},
         {S{5, " /Subtype /Form /BBox [0 0 1 1]", "1 g"}},
         {{std::string(kNoIntent), true}}},
        {"a stream without /Subtype but with /BBox", "", "", "", {}, {S{5, " /BBox [0 0 1 1]", "0 0 1 rg"}},
         {{std::string(kNoIntent), true}}},
        {"a shading stream with /BBox is not content",
         "",
         "",
         "",
         {},
         {S{5, " /BBox [0 0 1 1] /ShadingType 4 /ColorSpace /CalRGB", "0 0 1 rg"}},
         {}},
        {"an image stream is not content", "", "", "", {},
         {S{5, " /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/CalGray << >>] /BBox [0 0 1 1]",
            "1 g"}},
         {}},
    };
    // The row's name is printed on failure, and EXPECT_EQ lets the remaining rows run.
    for (const auto& c : cases) EXPECT_EQ(colour_findings(build(c)), c.want) << c.name;
}

// The short names G, RGB and CMYK count only when abbreviations are allowed, while the full Device
// names count either way. Matching is case-sensitive, and a Default name is not itself a device
// colour.
TEST(DeviceColour, MarkNames) {
    struct Case {
        std::string_view name;
        bool abbreviations;
        bool gray, rgb, cmyk;
    };
    const Case cases[] = {
        {"DeviceGray", false, true, false, false}, {"DeviceRGB", false, false, true, false},
        {"DeviceCMYK", false, false, false, true}, {"G", false, false, false, false},
        {"RGB", false, false, false, false},       {"CMYK", false, false, false, false},
        {"G", true, true, false, false},           {"RGB", true, false, true, false},
        {"CMYK", true, false, false, true},        {"DeviceGray", true, true, false, false},
        {"DefaultGray", true, false, false, false}, {"devicergb", true, false, false, false},
    };
    for (const auto& c : cases) {
        // A fresh object for each row keeps flags set by an earlier name out of the comparison.
        DeviceColour f;
        f.mark(c.name, c.abbreviations);
        EXPECT_EQ(std::tuple(f.gray, f.rgb, f.cmyk), std::tuple(c.gray, c.rgb, c.cmyk)) << c.name;
    }
}

TEST(DeviceColour, MarkColourSpaceValues) {
    auto pdf = PdfBuilder::minimal();
    // Makes a chain to follow: 13 refers to 12, an Indexed array whose base is 11, which refers to
    // 10, the name /DeviceRGB. Each reference and each array costs one level of depth.
    pdf.object(10, "/DeviceRGB").object(11, "10 0 R").object(12, "[/Indexed 11 0 R 1 <00>]").object(13, "12 0 R");
    // An object that refers to itself, so only the depth limit ends the walk.
    pdf.object(14, "14 0 R");
    const auto doc = open_pdf(pdf);
    // Wraps a colour space in the given number of Indexed arrays, which puts the inner name that
    // many levels down.
    auto nested = [](int levels, std::string_view inner) {
        std::string s(inner);
        for (int i = 0; i < levels; ++i) s = "[/Indexed " + s + " 1 <00>]";
        return s;
    };
    struct Case {
        std::string value;
        // The level the walk starts from, which lets a row test the limit without building deep
        // input.
        std::uint8_t depth;
        bool gray, rgb, cmyk;
    };
    // Depth 8 is the last level at which a name counts. Starting 13 0 R at 3 reaches the name at 3
    // + 5 = 8 and marks RGB; starting at 4 reaches 9 and marks nothing. In the same way nested(8)
    // marks and nested(9) doesn't. In arrays the family name decides which element is followed:
    // the base of Indexed or Pattern, the alternate after the names of Separation or DeviceN, and
    // nothing for Lab. A Separation that lacks its alternate marks nothing.
    const Case cases[] = {
        {"/DeviceGray", 0, true, false, false},
        {"/DeviceGray", 8, true, false, false},
        {"/DeviceGray", 9, false, false, false},
        {"[/DeviceCMYK]", 0, false, false, true},
        {"[/ICCBased 5 0 R]", 0, false, false, false},
        {"[/CalRGB << >>]", 0, false, false, false},
        {"[/Pattern /DeviceRGB]", 0, false, true, false},
        {"[/I /DeviceGray 1 <00>]", 0, true, false, false},
        {"[/Separation /S /DeviceCMYK 5 0 R]", 0, false, false, true},
        {"[/Separation /S]", 0, false, false, false},
        {"[/DeviceN [/A /B] /DeviceRGB 5 0 R]", 0, false, true, false},
        {"[/Lab << >> /DeviceRGB]", 0, false, false, false},
        {"[]", 0, false, false, false},
        // Three references, an array and one more reference down: the name at depth + 5.
        {"13 0 R", 0, false, true, false},
        {"13 0 R", 3, false, true, false},
        {"13 0 R", 4, false, false, false},
        {"14 0 R", 0, false, false, false},  // a reference to itself ends at the depth
        {nested(8, "/DeviceRGB"), 0, false, true, false},
        {nested(9, "/DeviceRGB"), 0, false, false, false},
        {nested(1000, "/DeviceRGB"), 0, false, false, false},
    };
    for (const auto& c : cases) {
        DeviceColour f;
        mark_cs_object(doc, value_of(c.value), f, c.depth);
        // The depth is cast to int because a uint8_t would be printed as a character.
        EXPECT_EQ(std::tuple(f.gray, f.rgb, f.cmyk), std::tuple(c.gray, c.rgb, c.cmyk))
            << c.value.substr(0, 60) << " at " << int(c.depth);
    }
}

// Checks the flags before they are turned into findings, with the resources held in an object of
// their own.
TEST(DeviceColour, FlagsOfResourcesAndScanStop) {
    auto pdf = page_doc("/Resources 6 0 R");
    // CMYK appears only here, not in object 6, so its flag proves that the content was scanned.
    // The final Do names an XObject that the resources don't define.
    pdf.stream(4, "", "1 g 0 0 0 1 k 1 0 0 rg /X Do");
    pdf.object(6, "<< /ColorSpace << /DefaultRGB /DeviceRGB /DefaultGray /DeviceGray >> >>");
    const auto doc = open_pdf(pdf);
    const auto flags = uses_device_colour(doc, objects(doc));
    EXPECT_TRUE(flags.gray && flags.rgb && flags.cmyk);
    // The Default entries are recorded apart from the colours: DefaultRGB sets its flag beside rgb
    // and doesn't clear it. Whether that excuses the colour is decided later, when findings are
    // made.
    EXPECT_TRUE(flags.default_rgb);
    EXPECT_FALSE(flags.default_cmyk);
    // Drawing the undefined /X doesn't count as content that could not be read.
    EXPECT_FALSE(flags.unreadable);
}

// Separates having no PDF/A intent (None) from having one whose profile gives no number of
// components (Unusable). Both answer 0 components, so a caller has to look at kind to tell them
// apart.
TEST(PdfaIntentProfile, Answers) {
    using K = IntentProfile::Kind;
    struct Case {
        std::string catalog_extra;
        std::string profile;  // object 20's body, or a stream's data after "S:" with /N text before "|"
        K kind;
        std::int64_t components;
    };
    // Array entries that aren't dictionaries are passed over, as the 5 before the real intent
    // shows. With /N 2 the profile is still Usable, so Usable alone doesn't mean that it suits RGB
    // or CMYK. Without /N the signature is mapped, GRAY to 1 and CMYK to 4; an unmapped signature,
    // short data or a filter that can't be decoded gives Unusable.
    const Case cases[] = {
        {"", "", K::None, 0},
        {"/OutputIntents 7", "", K::None, 0},
        {"/OutputIntents []", "", K::None, 0},
        {"/OutputIntents [<< /S /GTS_PDFX /DestOutputProfile 20 0 R >>]", "S: /N 3|x", K::None, 0},
        {"/OutputIntents [5 << /S /GTS_PDFA1 /DestOutputProfile 20 0 R >>]", "S: /N 4|x", K::Usable, 4},
        {kIntent, "S: /N 1|x", K::Usable, 1},
        {kIntent, "S: /N 2|x", K::Usable, 2},
        {kIntent, "S: /N 3.5|" + profile_header("RGB "), K::Usable, 3},
        {kIntent, "S:|" + profile_header("GRAY"), K::Usable, 1},
        {kIntent, "S:|" + profile_header("CMYK"), K::Usable, 4},
        {kIntent, "S:|" + profile_header("XYZ "), K::Unusable, 0},
        {kIntent, "S:|short", K::Unusable, 0},
        {kIntent, "S: /Filter /NoSuchDecode|" + profile_header("RGB "), K::Unusable, 0},
        {kIntent, "<< /N 3 >>", K::Unusable, 0},
        {kIntent, "null", K::Unusable, 0},
    };
    for (const auto& c : cases) {
        auto pdf = page_doc("", c.catalog_extra);
        if (c.profile.starts_with("S:")) {
            // Splits at the first bar: "S: /N 3|x" becomes the dictionary text " /N 3" and the
            // data "x". A row starting with "S:" needs the bar, and its dictionary text can't
            // contain one. An empty profile leaves object 20 undefined.
            const auto bar = c.profile.find('|');
            pdf.stream(20, c.profile.substr(2, bar - 2), c.profile.substr(bar + 1));
        } else if (!c.profile.empty()) {
            pdf.object(20, c.profile);
        }
        const auto doc = open_pdf(pdf);
        const auto p = pdfa_intent_profile(doc);
        EXPECT_EQ(p.kind, c.kind) << c.catalog_extra << " " << c.profile.substr(0, 20);
        EXPECT_EQ(p.components, c.components) << c.catalog_extra << " " << c.profile.substr(0, 20);
    }
}

// Profiles are read: an output intent whose profile is random bytes or a
// real profile cut to 60 bytes, and an ICCBased page colour space of 3,000
// random bytes, are findings; a sound profile is none.
TEST(Profiles, BrokenProfilesAreFindings) {
    std::string random(3000, '\0');
    // A fixed seed gives the same bytes on each run, so the expected message is stable. Unsigned
    // arithmetic wraps by definition, and the top byte is taken because the low bits of such a
    // generator repeat quickly. At 3,000 bytes the data passes the length check, so the missing
    // signature is what gets reported.
    std::uint32_t x = 12345;
    for (auto& c : random) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const auto good = icc::srgb();
    const std::string sound(good.begin(), good.end());
    // The two prefixes tell which use of the profile is at fault; the reason after them is worded
    // the same for both.
    const std::string intent_finding = "The PDF/A output intent's ICC profile can't be used: ";
    const std::string space_finding = "An ICCBased colour space's ICC profile can't be used: ";
    const std::string no_acsp = "it has no 'acsp' signature, so it isn't an ICC profile";
    struct Case {
        const char* name;
        std::string catalog;
        std::string page_extra;
        std::string profile;
        std::string dict;
        std::vector<std::string> want;
    };
    const std::string space = "/Resources << /ColorSpace << /CS0 [/ICCBased 20 0 R] >> >>";
    // The 60-byte row expects the length as the only reason. In the row where the intent names
    // object 21, that object is an array and so not a stream, but it is also an ICCBased colour
    // space over object 20; the profile there must be sound or a second finding would appear. The
    // /N 4 row pairs a sound RGB profile with the wrong count, so the mismatch alone is at fault.
    const Case cases[] = {
        {"intent of random bytes", kIntent, "", random, "/N 3", {intent_finding + no_acsp}},
        {"intent cut to 60 bytes", kIntent, "", sound.substr(0, 60), "/N 3",
         {intent_finding + "it is 60 bytes long, shorter than the 128-byte ICC header"}},
        {"intent not a stream", "/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 21 0 R >>]", "", sound, "/N 3",
         {intent_finding + "it isn't a stream"}},
        {"sound intent", kIntent, "", sound, "/N 3", {}},
        {"ICCBased of random bytes", "", space, random, "/N 3", {space_finding + no_acsp}},
        {"ICCBased /N 4 over an RGB profile", "", space, sound, "/N 4",
         {space_finding + "its colour space 'RGB ' has 3 components, but its stream's /N is 4"}},
        {"ICCBased as an object of its own", "", "/Resources << /ColorSpace << /CS0 21 0 R >> >>", random, "/N 3",
         {space_finding + no_acsp}},
        {"sound ICCBased", "", space, sound, "/N 3", {}},
        {"ICCBased naming a missing object", "", "/Resources << /ColorSpace << /CS0 [/ICCBased 99 0 R] >> >>", sound,
         "/N 3", {space_finding + "it isn't a stream"}},
    };
    for (const auto& c : cases) {
        auto pdf = page_doc(c.page_extra, c.catalog);
        pdf.stream(20, c.dict, c.profile);
        // A colour space written as an object of its own counts wherever it
        // is, so it is only there when a case names it.
        if ((c.catalog + c.page_extra).find("21 0 R") != std::string::npos) pdf.object(21, "[/ICCBased 20 0 R]");
        // Both kinds of finding go into one list, so an intent finding in a colour space row, or
        // the reverse, fails the comparison. Rows with sound profiles expect the list to stay
        // empty.
        std::vector<std::string> got;
        for (const auto& i : verify(open_pdf(pdf), Level::A2b)) {
            // Templates are compared because the messages carry a varying reason. A broken intent
            // profile is expected to be fixable, while a broken ICCBased profile is not.
            if (i.template_ == entry(Finding::BrokenIntentProfile).template_) {
                EXPECT_EQ(i.clause, "6.2.3");
                EXPECT_TRUE(i.fixable);
                got.push_back(i.message);
            }
            if (i.template_ == entry(Finding::BrokenIccProfile).template_) {
                EXPECT_EQ(i.clause, "6.2.4.2");
                EXPECT_FALSE(i.fixable);
                got.push_back(i.message);
            }
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

}  // namespace dovel_preflight::colour_test
