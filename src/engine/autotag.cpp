/*
 * Proposes a heading or paragraph role for the text of one page. `preview` reads the page content
 * once, groups its lines into blocks and hands them to `classify`, which measures each block
 * against the body size that `body_size` takes from the same blocks. The content parsed on the way
 * is reused to count images, and the catalog is checked for an existing structure tree. No state
 * is kept between calls.
 */
#include "engine/autotag.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cos/document/document.h"
#include "cos/utf8.h"
#include "edit/images/listing.h"
#include "edit/text/lines.h"

namespace dovel_engine::autotag {
namespace {

bool usable_size(double s) { return std::isfinite(s) && s > 0; }


// The byte length of the first `n` characters, and whether there were more.
std::pair<std::size_t, bool> first_chars(std::string_view text, std::size_t n) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::size_t used = 0, count = 0;
    while (!bytes.empty()) {
        // Tested before the next step, so text of exactly `n` characters runs out of bytes and
        // reports false, while one character more reports true. The cut falls between characters.
        if (count == n) return {used, true};
        const auto s = dovel_cos::utf8::step(bytes);
        used += s.used;
        ++count;
        bytes = bytes.subspan(s.used);
    }
    return {used, false};
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    // UTF-8 continuation bytes (10xxxxxx) are left out, so C3 A9 counts as one character.
    for (unsigned char b : text) count += (b & 0xC0) != 0x80;
    return count;
}

}  // namespace

bool has_visible_text(std::string_view text) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!bytes.empty()) {
        const auto s = dovel_cos::utf8::step(bytes);
        if (!u_isUWhiteSpace(static_cast<UChar32>(s.c))) return true;
        bytes = bytes.subspan(s.used);
    }
    return false;
}

double body_size(std::span<const dovel_edit::text::blocks::TextBlock> blocks) {
    std::vector<double> sizes;
    for (const auto& b : blocks)
        if (usable_size(b.size)) sizes.push_back(b.size);
    if (sizes.empty()) return kDefaultBodySize;
    std::sort(sizes.begin(), sizes.end());
    // With an even count this takes the smaller middle value: sizes 10 and 20 give index 0, so the
    // body is 10 and the 20 can still be a heading.
    return sizes[(sizes.size() - 1) / 2];
}

AutotagPreview classify(std::span<const dovel_edit::text::blocks::TextBlock> blocks) {
    AutotagPreview out;
    const double body = body_size(blocks);
    for (const auto& b : blocks) {
        const bool finite_box = std::all_of(b.box.begin(), b.box.end(), [](double v) { return std::isfinite(v); });
        if (!has_visible_text(b.text) || !finite_box || !usable_size(b.size)) {
            ++out.unclassified_text_blocks;
            continue;
        }
        Candidate c;
        const auto [kept, more] = first_chars(b.text, kMaxCandidateChars);
        c.text = b.text.substr(0, kept);
        c.text_truncated = more;
        // The length is that of the whole text, not of the shortened copy. With a body of 10 the
        // size must exceed 13.5.
        const bool heading = b.rows.size() == 1 && char_count(b.text) <= kMaxHeadingChars && b.size > kHeadingRatio * body;
        c.role = heading ? "H1" : "P";
        c.reason = heading ? kHeadingReason : kParagraphReason;
        c.bbox = {b.box[0], b.box[1], b.box[2], b.box[3]};
        c.font_size = b.size;
        c.bold = b.bold;
        out.candidates.push_back(std::move(c));
    }
    return out;
}

bool has_structure_tree(const dovel_cos::document::Document& doc) {
    const auto root = doc.root();
    if (!root) return false;
    const auto catalog = doc.get(root->num, root->generation);
    const auto* d = !catalog                  ? nullptr
                    : catalog->as_stream() ? &catalog->as_stream()->dict
                                           : catalog->as_dict();
    return d && d->get("StructTreeRoot") != nullptr;
}

std::expected<AutotagPreview, std::string> preview(const dovel_cos::document::Document& doc, std::uint64_t page) {
    namespace lines = dovel_edit::text::lines;
    // One reading of the content gives the paragraphs and the image count.
    auto found = lines::page_dict(doc, page);
    if (!found) return std::unexpected(found.error().message());
    lines::ParsedContent content;
    auto read = lines::page_lines(doc, *found, true, false, &content);
    if (!read) return std::unexpected(read.error().message());
    const auto blocks = dovel_edit::text::blocks::group_layout(read->lines, true);
    // Checked before `classify`, which has no limit of its own.
    if (blocks.size() > kMaxBlocks)
        return std::unexpected(
            fmt::format("page {} has too many text blocks to preview (maximum {})", page + 1, kMaxBlocks));
    AutotagPreview out = classify(blocks);
    out.existing_structure = has_structure_tree(doc);
    // Needs the `content` that `page_lines` filled above, so it can't move ahead of that call. A
    // failed listing doesn't fail the preview.
    auto images = dovel_edit::images::list_page(doc, *found, content.parsed.ops, content.joined.ends);
    out.unclassified_images = images ? images->size() : 0;
    return out;
}

}  // namespace dovel_engine::autotag
