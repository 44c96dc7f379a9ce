// Paragraph rewriting over a document from bytes: paragraph 0 of page 0
// measured through an editing session and rewritten on a copy with a text
// from the input. An input is a length byte, that many text bytes, a style
// byte and the PDF; one that begins with "%PDF" is a PDF alone, rewritten
// with a text of a small table chosen by its size.
#include <cmath>
#include <cstring>
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "edit/text/blocks.h"
#include "edit/text/rewrite.h"
#include "edit/text/session.h"

namespace {

using dovel_edit::text::blocks::BlockStyle;

constexpr const char* kTexts[] = {"Short", "A longer text that wraps over several rows of the paragraph",
                                  "Łódź Καλημέρα Привет", "", "a\r\nb\u2028c\td", "שלום עולם"};

// The style byte: bits choose a size, a move, a width and an alignment,
// including values the rewrite must refuse or clamp.
BlockStyle style_of(std::uint8_t b) {
    BlockStyle s;
    static const double kNumbers[] = {12, 0, -5, 1e300, NAN, INFINITY, 0.001, 14400.5};
    if (b & 1) s.size = kNumbers[(b >> 4) % std::size(kNumbers)];
    if (b & 2) s.move = std::array<double, 2>{kNumbers[(b >> 5) % std::size(kNumbers)], -20};
    if (b & 4) s.width = kNumbers[(b >> 3) % std::size(kNumbers)];
    if (b & 8) s.align = static_cast<std::uint8_t>((b >> 6) % 4);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text;
    BlockStyle style;
    dovel_fuzz::Bytes pdf{data, size};
    if (size >= 4 && std::memcmp(data, "%PDF", 4) == 0) {
        text = kTexts[size % std::size(kTexts)];
    } else {
        dovel_fuzz::Input in(data, size);
        const std::uint8_t length = in.byte() % 128;
        for (std::uint8_t i = 0; i < length; ++i) text += char(in.byte());
        style = style_of(in.byte());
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
    if (!r) {
        if (r.error().message().empty()) dovel_fuzz::fail("a rewrite was refused without a message");
        return 0;
    }
    auto after = dovel_edit::text::lines::text_lines(copy, 0);
    if (!after) dovel_fuzz::fail("the page does not read after its paragraph was rewritten");
    for (const auto& l : *after)
        for (double v : l.box)
            if (!std::isfinite(v)) dovel_fuzz::fail("a rewritten line box is not finite");
    return 0;
}
