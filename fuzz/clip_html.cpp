// Rich copy's builder and HTML writer over pushes from the bytes: each push
// a style byte (bold, italic, a size and a colour from a small table or raw
// doubles), a separator byte (none, space, line feed, new paragraph) and a
// text of up to 255 bytes; then the fragment written.
#include <cmath>
#include <limits>

#include "common.h"
#include "export/clip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using dovel_export::clip::ClipBuilder;
    using dovel_export::clip::ClipStyle;
    dovel_fuzz::Input in(data, size);
    ClipBuilder b;
    constexpr double kSizes[] = {0, 0.5, 10.25, 11.96, 1e300, std::numeric_limits<double>::quiet_NaN(), -4,
                                 std::numeric_limits<double>::infinity()};
    std::size_t pushes = 0;
    while (!in.rest().empty() && pushes++ < 4096) {
        const std::uint8_t style = in.byte();
        const std::uint8_t separator = in.byte();
        const std::uint8_t length = in.byte();
        ClipStyle s;
        s.bold = style & 1;
        s.italic = style & 2;
        s.size = kSizes[(style >> 2) & 7];
        s.color = {(style & 32) ? 1.0 : 0.0, (style & 64) ? kSizes[5] : 0.0, (style & 128) ? 2.0 : 0.0};
        auto rest = in.rest();
        const std::size_t n = std::min<std::size_t>(length, rest.size());
        std::string text(reinterpret_cast<const char*>(rest.data()), n);
        for (std::size_t i = 0; i < n; ++i) in.byte();
        if (separator % 5 == 4) s.families = dovel_export::clip::font_family(text);
        switch (separator % 4) {
            case 1: b.space(); break;
            case 2: b.line_feed(); break;
            case 3: b.paragraph_break(); break;
            default: break;
        }
        const bool was_full = b.full;
        const bool accepted = b.push(text, s);
        dovel_fuzz::check(!(was_full && accepted), "text accepted after the builder was full");
        dovel_fuzz::check(b.total <= dovel_export::clip::kMaxClipBytes, "the builder passed its byte limit");
        dovel_fuzz::check(b.spans <= dovel_export::clip::kMaxClipSpans, "the builder passed its span limit");
    }
    const auto html = dovel_export::clip::clip_html(std::move(b).text());
    dovel_fuzz::check(html.html.size() <= 16777216, "the fragment passed its cap");
    const std::string& out = html.html;
    dovel_fuzz::check(out.empty() || out.ends_with("</p>\n"), "a fragment that ends inside a paragraph");
    return 0;
}
