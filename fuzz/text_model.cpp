// The text model over a document from bytes: the lines of its first pages
// with their boxes and runs, their paragraphs (spans inside the text, rows
// holding the paragraph's lines, each found again by its own key), the word
// lines and the reading-order paragraphs; then each line of the first pages
// replaced in place, each on its own copy, by a text of a small table. The
// lines and paragraphs read with fonts shared from page to page must equal
// those each page reads alone.
#include <cmath>
#include <cstdlib>

#include "common.h"
#include "cos/document/document.h"
#include "edit/text/blocks.h"
#include "edit/text/rewrite.h"
#include "model/document_source.h"

namespace {

using dovel_edit::text::blocks::BlockKey;
using dovel_edit::text::blocks::TextBlock;

// Pages read from one input; DOVEL_FUZZ_TEXT_MODEL_PAGES sets another
// count (0: every page), as the sweep over corpus files uses it.
constexpr std::uint64_t kMaxPages = 16;

std::uint64_t page_count() {
    static const std::uint64_t count = []() -> std::uint64_t {
        const char* env = std::getenv("DOVEL_FUZZ_TEXT_MODEL_PAGES");
        if (!env || !*env) return kMaxPages;
        const auto n = std::strtoull(env, nullptr, 10);
        return n == 0 ? UINT64_MAX : n;
    }();
    return count;
}

// Pages and lines of a page whose lines are replaced.
constexpr std::uint64_t kReplacePages = 2;
constexpr std::size_t kReplaceLines = 16;

// The texts lines are replaced by, in turn: the source font's, a standard
// face's and the fallback glyphs' roads, an empty text and separators.
constexpr const char* kTexts[] = {"abc def", "Ünïcödé?\t", "Καλημέρα ŁĘ", "", "a\r\nb\u2028c"};

void replace_each_line(const dovel_cos::document::Document& doc, std::uint64_t page, std::size_t lines) {
    for (std::size_t i = 0; i < lines && i < kReplaceLines; ++i) {
        auto copy = doc.clone();
        auto r = dovel_edit::text::rewrite::replace_line(copy, page, i, kTexts[i % std::size(kTexts)]);
        if (!r) {
            if (r.error().message().empty()) dovel_fuzz::fail("a line replacement was refused without a message");
            continue;
        }
        auto after = dovel_edit::text::lines::text_lines(copy, page);
        if (!after) dovel_fuzz::fail("a page does not read after its line was replaced");
    }
}

bool same_lines(const std::vector<dovel_edit::text::lines::TextLine>& a,
                const std::vector<dovel_edit::text::lines::TextLine>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto &x = a[i], &y = b[i];
        if (x.text != y.text || x.font_name != y.font_name || x.bold != y.bold || x.italic != y.italic ||
            x.refusal != y.refusal || x.glyph_boxes.size() != y.glyph_boxes.size())
            return false;
        for (std::size_t k = 0; k < 4; ++k)
            if (!(x.box[k] == y.box[k]) && !(std::isnan(x.box[k]) && std::isnan(y.box[k]))) return false;
        if (!(x.size == y.size) && !(std::isnan(x.size) && std::isnan(y.size))) return false;
    }
    return true;
}

void check(const TextBlock& b, std::size_t lines) {
    for (const auto& s : b.spans) {
        if (s.start > s.end || s.end > b.text.size()) dovel_fuzz::fail("a span lies outside its paragraph's text");
        if (s.line >= lines) dovel_fuzz::fail("a span names a line the page does not have");
    }
    std::size_t in_rows = 0;
    for (const auto& r : b.rows) in_rows += r.size();
    if (in_rows != b.lines.size()) dovel_fuzz::fail("rows hold other lines than the paragraph");
    for (std::size_t li : b.lines)
        if (li >= lines) dovel_fuzz::fail("a paragraph names a line the page does not have");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer({data, size}));
    if (!doc) return 0;
    dovel_edit::text::interp::FontShare line_fonts, block_fonts, handed_fonts;
    for (std::uint64_t page = 0; page < page_count(); ++page) {
        auto lines = dovel_edit::text::lines::text_lines(*doc, page);
        if (!lines) break;
        if (auto found = dovel_model::page_at(*doc, page)) {
            auto shared = dovel_edit::text::lines::text_lines_in(*doc, *found, true, false, &line_fonts);
            if (!shared || !same_lines(*shared, *lines))
                dovel_fuzz::fail("a page read with shared fonts differs from the page read alone");
            // The page read from its whole parsed content, which the
            // streaming reading must equal.
            dovel_edit::text::lines::ParsedContent kept_content;
            auto kept = dovel_edit::text::lines::page_lines(*doc, *found, true, false, &kept_content);
            if (!kept || !same_lines(kept->lines, *lines))
                dovel_fuzz::fail("a page read from its whole parsed content differs from the streamed reading");
            // Lines handed on as they are complete (as the style listing
            // reads them) are the kept reading's lines.
            std::vector<dovel_edit::text::lines::TextLine> handed;
            auto each = dovel_edit::text::lines::each_line_in(
                *doc, *found, true, [&](dovel_edit::text::lines::TextLine&& l) { handed.push_back(std::move(l)); },
                &handed_fonts);
            if (each && each->page_truncated)
                for (auto& l : handed)
                    if (!l.refusal) l.refusal = dovel_edit::text::lines::kTruncatedPage;
            if (!each || !same_lines(handed, *lines))
                dovel_fuzz::fail("lines handed on as they are read differ from the kept reading");
            auto alone = dovel_edit::text::blocks::reading_blocks_checked(*doc, page);
            auto with = dovel_edit::text::blocks::reading_blocks_in(*doc, *found, &block_fonts);
            if (alone.has_value() != with.has_value() ||
                (alone && (alone->truncated != with->truncated || alone->blocks.size() != with->blocks.size())))
                dovel_fuzz::fail("paragraphs read with shared fonts differ from those read alone");
            for (std::size_t i = 0; alone && i < alone->blocks.size(); ++i)
                if (alone->blocks[i].text != with->blocks[i].text)
                    dovel_fuzz::fail("a paragraph read with shared fonts has another text");
        }
        for (const auto& l : *lines) {
            for (double v : l.box)
                if (!std::isfinite(v)) dovel_fuzz::fail("a line box is not finite");
            if (l.runs.size() && l.runs.back().glyph_end != l.glyph_boxes.size())
                dovel_fuzz::fail("runs do not end at the last glyph");
        }
        auto blocks = dovel_edit::text::blocks::group_layout(*lines, true);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            check(blocks[i], lines->size());
            auto found = BlockKey::of(blocks[i]).find(blocks, i);
            if (!found) dovel_fuzz::fail("a paragraph is not found again by its own key");
            if (blocks[*found].text != blocks[i].text) dovel_fuzz::fail("a key found another text");
        }
        auto words = dovel_edit::text::lines::word_lines(*doc, page);
        (void)words;
        if (page < kReplacePages) replace_each_line(*doc, page, lines->size());
    }
    return 0;
}
