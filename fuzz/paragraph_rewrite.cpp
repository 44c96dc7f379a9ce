// Paragraph rewriting over a document from bytes: paragraph 0 of page 0
// measured through an editing session and rewritten on a copy with a text
// from the input. An input is a length byte, that many text bytes, a style
// byte, a range byte and the PDF; one that begins with "%PDF" is a PDF
// alone, rewritten with a text of a small table and ranges chosen by its
// size. The rewrite is made again with the page's fonts taken from what an
// earlier read of the page kept, and must give the same page.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "edit/text/blocks.h"
#include "edit/text/font_memo.h"
#include "edit/text/rewrite.h"
#include "edit/text/session.h"

namespace {

using dovel_edit::text::blocks::BlockStyle;

constexpr const char* kTexts[] = {"Short", "A longer text that wraps over several rows of the paragraph",
                                  "Łódź Καλημέρα Привет", "", "a\r\nb\u2028c\td", "שלום עולם",
                                  "مرحبا بالعالم", "สวัสดีครับ", "नमस्ते दुनिया", "中文字体 日本語です", "two\nrows"};
constexpr double kNumbers[] = {12, 0, -5, 1e300, NAN, INFINITY, 0.001, 14400.5};

// The style byte: bits choose a size, a move, a width and an alignment,
// including values the rewrite must refuse or clamp.
BlockStyle style_of(std::uint8_t b) {
    BlockStyle s;
    if (b & 1) s.size = kNumbers[(b >> 4) % std::size(kNumbers)];
    if (b & 2) s.move = std::array<double, 2>{kNumbers[(b >> 5) % std::size(kNumbers)], -20};
    if (b & 4) s.width = kNumbers[(b >> 3) % std::size(kNumbers)];
    if (b & 8) s.align = static_cast<std::uint8_t>((b >> 6) % 4);
    return s;
}

// The range byte: how many ranges cut the text in equal byte pieces (which
// may fall inside a character), what each sets, a document font over the
// whole text, word-by-word correction, or more ranges than a paragraph
// takes.
void add_ranges(std::uint8_t b, const std::string& text, BlockStyle& s) {
    if (b == 0xFF) {
        for (std::size_t i = 0; i < 1025; ++i) {
            dovel_edit::text::blocks::RangeStyle r;
            r.start = i;
            r.end = i + 1;
            s.ranges.push_back(r);
        }
        return;
    }
    const std::size_t count = b & 7;
    for (std::size_t i = 0; i < count && !text.empty(); ++i) {
        dovel_edit::text::blocks::RangeStyle r;
        r.start = i * text.size() / count;
        r.end = (i + 1) * text.size() / count;
        if (b & 8) r.colour = std::array<double, 3>{1, 0, (b & 0x40) ? 2.0 : 0.5};
        if (b & 16) r.size = kNumbers[(b + i) % std::size(kNumbers)];
        if (b & 32) r.underline = true;
        if (b & 64) r.char_spacing = kNumbers[(b >> 3) % std::size(kNumbers)];
        if (i % 2) r.h_scale = kNumbers[(b + 2 * i) % std::size(kNumbers)];
        s.ranges.push_back(r);
    }
    if (b & 0x80) s.font_resource = std::string((b & 1) ? "F1" : "Missing");
    // Recognised words corrected one by one where the paragraph allows.
    if ((b & 0x38) == 0x38) s.recognised_words = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text;
    BlockStyle style;
    dovel_fuzz::Bytes pdf{data, size};
    if (size >= 4 && std::memcmp(data, "%PDF", 4) == 0) {
        text = kTexts[size % std::size(kTexts)];
        add_ranges(static_cast<std::uint8_t>(size >> 4), text, style);
    } else {
        dovel_fuzz::Input in(data, size);
        const std::uint8_t length = in.byte() % 128;
        for (std::uint8_t i = 0; i < length; ++i) text += char(in.byte());
        style = style_of(in.byte());
        add_ranges(in.byte(), text, style);
        pdf = in.rest();
    }
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer(pdf));
    if (!doc) return 0;
    auto session = dovel_edit::text::session::TextSession::open(*doc, 0, 0);
    if (session) {
        auto layout = session->layout(text, style);
        if (!layout && layout.error().message().empty()) dovel_fuzz::fail("a layout was refused without a message");
    } else if (session.error().message().empty()) {
        dovel_fuzz::fail("a session was refused without a message");
    }
    auto copy = doc->clone();
    auto r = dovel_edit::text::rewrite::rewrite_block(copy, 0, 0, std::string_view(text), style);
    // The same rewrite with the fonts an earlier read of the page kept.
    dovel_edit::text::interp::FontMemo memo;
    if (auto page = dovel_edit::text::lines::page_dict(*doc, 0)) {
        dovel_edit::text::interp::FontShare share(&memo);
        (void)dovel_edit::text::lines::text_lines_in(*doc, *page, true, false, &share);
    }
    auto kept_copy = doc->clone();
    auto kept = [&] {
        dovel_edit::text::interp::FontMemo::InUse use(&memo);
        return dovel_edit::text::rewrite::rewrite_block(kept_copy, 0, 0, std::string_view(text), style);
    }();
    if (r.has_value() != kept.has_value() || (!r && r.error().message() != kept.error().message()))
        dovel_fuzz::fail("a rewrite with kept fonts answered otherwise");
    if (!r) {
        if (r.error().message().empty()) dovel_fuzz::fail("a rewrite was refused without a message");
        return 0;
    }
    auto after = dovel_edit::text::lines::text_lines(copy, 0);
    if (!after) dovel_fuzz::fail("the page does not read after its paragraph was rewritten");
    for (const auto& l : *after)
        for (double v : l.box)
            if (!std::isfinite(v)) dovel_fuzz::fail("a rewritten line box is not finite");
    auto kept_after = dovel_edit::text::lines::text_lines(kept_copy, 0);
    if (!kept_after || kept_after->size() != after->size())
        dovel_fuzz::fail("a rewrite with kept fonts wrote another page");
    for (std::size_t i = 0; i < after->size(); ++i) {
        const auto& a = (*after)[i];
        const auto& b = (*kept_after)[i];
        if (a.text != b.text || a.font != b.font || std::memcmp(a.box.data(), b.box.data(), sizeof(a.box)) != 0)
            dovel_fuzz::fail("a rewrite with kept fonts wrote another page");
    }
    return 0;
}
