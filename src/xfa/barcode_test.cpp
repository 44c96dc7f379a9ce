// Barcode fields drawn as bars: the symbologies' tables and check digits,
// the modules of known values, and a form's barcode fields laid out as bars
// with their text (or as text with a warning where the symbology is not
// drawn here).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "xfa/layout/barcode.h"
#include "xfa/layout_testing.h"

namespace barcode_test {

namespace bc = dovel_xfa::layout::barcode;
namespace items = dovel_xfa::layout::items;

std::string text_of(const std::vector<bool>& m) {
    std::string out;
    for (bool b : m) out += b ? '1' : '0';
    return out;
}

// Runs of equal modules, as widths.
std::vector<std::size_t> runs(const std::vector<bool>& m) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < m.size();) {
        std::size_t n = 0;
        while (i + n < m.size() && m[i + n] == m[i]) ++n;
        out.push_back(n);
        i += n;
    }
    return out;
}

TEST(XfaBarcode, Ean13AndUpcAHaveTheirCheckDigitAndGuards) {
    // 400638133393 has the check digit 1.
    const auto with = bc::modules("ean13", "4006381333931");
    const auto without = bc::modules("EAN13", "400638133393");
    ASSERT_TRUE(with && without);
    EXPECT_EQ(*with, *without);
    EXPECT_EQ(bc::shown_text("ean13", "400638133393"), "4006381333931");
    EXPECT_FALSE(bc::modules("ean13", "4006381333932")) << "a wrong check digit";
    EXPECT_FALSE(bc::modules("ean13", "40063813339")) << "too short";
    EXPECT_FALSE(bc::modules("ean13", "40063813339a"));
    const std::string m = text_of(*with);
    ASSERT_EQ(m.size(), 95u);
    EXPECT_EQ(m.substr(0, 3), "101");
    EXPECT_EQ(m.substr(45, 5), "01010");
    EXPECT_EQ(m.substr(92), "101");
    // The first digit 4 gives the parities L G L L G G: the second digit 0
    // in L (0001101), the third 0 in G (0100111); the last digit 1 in R.
    EXPECT_EQ(m.substr(3, 7), "0001101");
    EXPECT_EQ(m.substr(10, 7), "0100111");
    EXPECT_EQ(m.substr(85, 7), "1100110");
    // UPC-A is EAN-13 with a leading 0: 03600029145 has the check digit 2.
    EXPECT_EQ(bc::shown_text("upcA", "03600029145"), "036000291452");
    EXPECT_EQ(bc::modules("upcA", "036000291452"), bc::modules("ean13", "0036000291452"));
    // EAN-8: 9638507 has the check digit 4; 67 modules.
    EXPECT_EQ(bc::shown_text("ean8", "9638507"), "96385074");
    const auto e8 = bc::modules("ean8", "96385074");
    ASSERT_TRUE(e8);
    EXPECT_EQ(e8->size(), 67u);
}

TEST(XfaBarcode, Code39AndCode128) {
    // Code 39: "*A*": each character five bars and four spaces, three wide
    // (three modules) and six narrow, with a narrow space between.
    const auto a = bc::modules("code3Of9", "A");
    ASSERT_TRUE(a);
    const auto r = runs(*a);
    ASSERT_EQ(r.size(), 29u);  // 3 x 9 elements and 2 gaps
    std::size_t wide = 0;
    for (auto w : r) wide += w == 3 ? 1 : 0;
    EXPECT_EQ(wide, 9u);
    // A is 100001001: bar wide, then narrow elements, a wide space...
    EXPECT_EQ(std::vector<std::size_t>(r.begin() + 10, r.begin() + 19),
              (std::vector<std::size_t>{3, 1, 1, 1, 1, 3, 1, 1, 3}));
    EXPECT_FALSE(bc::modules("code3Of9", "a*b"));
    // Code 128: start, one value per character (set B) or digit pair (set
    // C), the check value and the stop; 11 modules each, 13 for the stop.
    const auto b = bc::modules("code128", "Ab1");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size(), 11u * 5 + 13);
    const auto c = bc::modules("code128", "123456");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->size(), 11u * 5 + 13);
    const auto rc = runs(*c);
    // Start C 211232, then 12 = 112232.
    EXPECT_EQ(std::vector<std::size_t>(rc.begin(), rc.begin() + 12),
              (std::vector<std::size_t>{2, 1, 1, 2, 3, 2, 1, 1, 2, 2, 3, 2}));
    // The check value of "123456" in set C: (105 + 12 + 2*34 + 3*56) % 103 = 44, 132131.
    EXPECT_EQ(std::vector<std::size_t>(rc.end() - 13, rc.end() - 7),
              (std::vector<std::size_t>{1, 3, 2, 1, 3, 1}));
    EXPECT_FALSE(bc::modules("code128", "caf\xC3\xA9"));
    EXPECT_FALSE(bc::modules("QRCode", "x")) << "not drawn here";
    EXPECT_FALSE(bc::modules("code128", ""));
}

// Every character of Code 128's set B and of Code 39 has a symbol of its
// own of the right width: six elements of 11 modules, and nine of 15.
TEST(XfaBarcode, EverySymbolIsDistinctAndOfItsWidth) {
    std::set<std::string> seen;
    for (int c = 32; c < 128; ++c) {
        const auto m = bc::modules("code128", std::string(1, static_cast<char>(c)));
        ASSERT_TRUE(m) << c;
        ASSERT_EQ(m->size(), 11u * 3 + 13) << c;
        EXPECT_EQ(runs(std::vector<bool>(m->begin() + 11, m->begin() + 22)).size(), 6u) << c;
        seen.insert(text_of(std::vector<bool>(m->begin() + 11, m->begin() + 22)));
    }
    EXPECT_EQ(seen.size(), 96u);
    seen.clear();
    for (char c : std::string_view("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%")) {
        const auto m = bc::modules("code3Of9", std::string(1, c));
        ASSERT_TRUE(m) << c;
        ASSERT_EQ(m->size(), 3u * 15 + 2) << c;
        seen.insert(text_of(std::vector<bool>(m->begin() + 16, m->begin() + 31)));
    }
    EXPECT_EQ(seen.size(), 43u);
}

TEST(XfaBarcode, FieldsDrawTheirBarsAndText) {
    const std::string page =
        "<pageSet><pageArea name=\"P\"><contentArea x=\"0\" y=\"0\" w=\"400pt\" h=\"400pt\"/>"
        "<medium short=\"400pt\" long=\"400pt\"/></pageArea></pageSet>";
    const auto laid = dovel_xfa::layout_testing::lay(
        "<subform name=\"f\" layout=\"position\">" + page +
            "<field name=\"code\" x=\"0\" y=\"0\" w=\"200pt\" h=\"60pt\"><ui><barcode type=\"code128\"/></ui></field>"
            "<field name=\"ean\" x=\"0\" y=\"100pt\" w=\"200pt\" h=\"60pt\"><ui><barcode type=\"ean13\" "
            "textLocation=\"none\"/></ui><value><text>400638133393</text></value></field>"
            "<field name=\"qr\" x=\"0\" y=\"200pt\" w=\"200pt\" h=\"60pt\"><ui><barcode type=\"QRCode\"/></ui>"
            "<value><text>seen as text</text></value></field></subform>",
        "<f><code>Ab1</code></f>");
    ASSERT_TRUE(laid) << laid.error().message();
    std::size_t code_bars = 0, ean_bars = 0;
    std::set<std::string> texts;
    for (const auto& p : laid->pages)
        for (const auto& i : p.items) {
            if (const auto* f = i.fill()) {
                EXPECT_GE(f->rect.x, 0);
                EXPECT_LE(f->rect.x + f->rect.w, 200.0001);
                (f->rect.y < 100 ? code_bars : ean_bars) += 1;
            }
            if (const auto* s = i.span()) texts.insert(s->text);
        }
    // Code 128's five symbols and stop hold 3 bars each, the stop 4.
    EXPECT_EQ(code_bars, 5u * 3 + 4);
    // EAN-13: 3 guards of 2 bars (the centre one too) and 12 digits of 2.
    EXPECT_EQ(ean_bars, 3u * 2 + 12 * 2);
    EXPECT_TRUE(texts.contains("Ab1"));
    EXPECT_FALSE(texts.contains("4006381333931")) << "its text is hidden";
    EXPECT_TRUE(texts.contains("seen") || texts.contains("seen as text"));
    EXPECT_EQ(laid->warnings, std::vector<std::string>{"barcode fields show their value as text, not as bars"});
}

}  // namespace barcode_test
