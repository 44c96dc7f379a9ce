/*
 * Adds headers and footers, watermarks and backgrounds to chosen pages as tagged content streams,
 * and removes them by tag. Each add function checks its settings on a working copy, optionally
 * removes marks of the same kind, lists the pages again, and lets a per-page helper build the
 * content, register resources and place the stream; the copy replaces the caller's document only
 * after the last page succeeds. A background can also disable the page's own white fill, leaving a
 * DVBackdrop record in the changed stream, and removing backgrounds reads that record to bring the
 * fill back.
 */
#include "edit/apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "content/ops.h"
#include "content/pieces.h"
#include "model/document_source.h"
#include "edit/place.h"
#include "edit/text/lines.h"
#include "fonts/std14.h"
#include "fonts/win_ansi.h"

namespace dovel_edit::apply {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;
using dovel_fonts::std14::Std14;
using dovel_model::Page;
using marks::MarkKind;
using marks::n;
namespace st = dovel_fonts::shaped_text;

// The largest 32-bit value, so the cast to uint32_t in numbers_of loses nothing.
constexpr std::uint64_t kMaxPageNumber = 4294967295ull;

std::array<double, 6> view_of(const Document& doc, const Page& page) {
    const auto v = page.view_matrix(doc);
    return {v.a, v.b, v.c, v.d, v.e, v.f};
}

// The page as stored now, with the inherited entries of the walk kept.
Page fresh(const Document& doc, const Page& walked) {
    // Page lists are taken once per run while the helpers keep rewriting page dictionaries, so a
    // walked page can be out of date. If the object cannot be loaded or holds no dictionary, the
    // walked page is used as it is.
    auto loaded = doc.try_get_reference(walked.reference.num, walked.reference.generation);
    if (!loaded || !*loaded) return walked;
    const Object& o = **loaded;
    const Dict* own = o.as_dict() ? o.as_dict() : (o.as_stream() ? &o.as_stream()->dict : nullptr);
    if (!own) return walked;
    Page page{*own, walked.reference};
    // The stored dictionary wins; the walked one only fills gaps. A page without its own MediaBox
    // gets the one found during the walk, while its own Rotate stays in force.
    for (std::string_view key : {"Resources", "MediaBox", "CropBox", "Rotate"})
        if (!page.dict.contains(key))
            if (const Object* inherited = walked.dict.get(key)) page.dict.set(key, *inherited);
    return page;
}

// Page indices count from 0, so with 5 pages index 5 is refused. The callers index their page
// lists without a further test and depend on this check running first.
std::expected<void, EditError> check_pages(std::span<const std::uint64_t> pages, std::size_t count) {
    for (std::uint64_t p : pages)
        if (p >= count) return std::unexpected(EditError::page(p));
    return {};
}

// Replaces the whole Contents entry, so the caller passes the complete list in painting order.
std::expected<void, EditError> write_contents(Document& doc, ObjRef page, std::vector<Object> list) {
    auto stored = text::lines::set_page_entry(doc, page, "Contents", Object(Array(std::move(list))));
    if (!stored) return std::unexpected(EditError(stored.error()));
    return {};
}

// Compares the bytes exactly; the same operators with different white space do not count as an
// opening half.
bool is_wrap_open(std::span<const std::uint8_t> b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()) == place::kWrapOpen;
}

// Encloses the page's own content (everything after the leading
// backgrounds and behind-watermarks, up to the mark just placed last) in a
// wrapper pair when it has none, so that a room transform placed inside the
// wrapper reaches the page content and nothing else.
std::expected<void, EditError> ensure_wrapper(Document& doc, ObjRef page) {
    std::vector<Object> list = place::contents(doc, page);
    // One stream with the wrapper tag is enough to leave the list alone, so repeated calls do not
    // nest wrappers.
    for (const Object& item : list)
        if (place::stream_tag(doc, item) == place::kWrap) return {};
    if (list.empty()) return {};
    std::size_t leading = 0;
    // The bound keeps the last entry, the mark just placed, out of the leading run even when it
    // carries one of these tags itself.
    while (leading + 1 < list.size()) {
        const auto tag = place::stream_tag(doc, list[leading]);
        if (tag != place::kWatermark && tag != place::kBackground) break;
        ++leading;
    }
    auto raw = [&](std::string_view text) {
        return Object::reference(
            doc.add(Object(Stream::from_raw(place::tagged(place::kWrap), {text.begin(), text.end()}))), 0);
    };
    const Object opening = raw(place::kWrapOpen);
    const Object closing = raw(place::kWrapClose);
    // With background, content and mark in the list, leading is 1. The closing half goes in front
    // of the mark and the opening half at index 1, giving background, opening, content, closing,
    // mark.
    list.insert(list.end() - 1, closing);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(leading), opening);
    return write_contents(doc, page, std::move(list));
}

// ---- removal ----

// Wrapper pairs paired by their data alone.
std::vector<std::pair<std::size_t, std::size_t>> pairs_by_data(const Document& doc, std::span<const Object> items) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    // Indices of opening halves still waiting for a close, the latest last. Openings at 0 and 1
    // with closes at 3 and 4 pair as (1, 3) and (0, 4). A close with nothing open is ignored, and
    // an opening that is never closed yields no pair.
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (place::stream_tag(doc, items[i]) != place::kWrap) continue;
        auto target = doc.resolve(items[i]);
        const Stream* s = target->as_stream();
        if (!s) continue;
        // A wrapper stream that does not decode within the limit is passed over and takes part in
        // no pair.
        auto data = doc.decoding_view(*s).decoded_within(kRecordLimit);
        if (!data || data->size() > kRecordLimit) continue;
        if (is_wrap_open(*data)) {
            open.push_back(i);
        } else if (place::is_wrap_close(*data) && !open.empty()) {
            pairs.emplace_back(open.back(), i);
            open.pop_back();
        }
    }
    return pairs;
}

// Takes away wrapper pairs whose closing half now ends the list, once the marks that stood behind
// them are gone. Opening, content, closing becomes just content; with another stream after the
// closing half, the pair stays.
std::vector<Object> without_trailing_wrappers(const Document& doc, std::vector<Object> kept) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    // Both isolation results that carry wrapper pairs supply them directly; for any other verdict
    // the pairs are found from the stream data.
    const place::ContentIsolation verdict = place::isolation(doc, kept);
    if (const auto* i = std::get_if<place::Isolated>(&verdict)) pairs = i->wrapper_pairs;
    else if (const auto* e = std::get_if<place::Exposed>(&verdict)) pairs = e->wrapper_pairs;
    else pairs = pairs_by_data(doc, kept);
    if (pairs.empty()) return kept;
    std::map<std::size_t, std::size_t> by_close;
    for (const auto& [open, close] : pairs) by_close[close] = open;
    std::set<std::size_t> drop;
    // Goes backwards from the end. An index already dropped is the opening half of a pair handled
    // earlier and is stepped over, so pairs standing side by side and nested pairs both go. The
    // first entry that is neither ends the walk, since a pair further forward still has content
    // after it. Both halves are dropped together, which keeps the remaining saves and restores
    // balanced.
    for (std::size_t k = kept.size(); k-- > 0;) {
        if (drop.contains(k)) continue;
        auto it = by_close.find(k);
        if (it == by_close.end()) break;
        drop.insert(k);
        drop.insert(it->second);
    }
    if (drop.empty()) return kept;
    std::vector<Object> out;
    out.reserve(kept.size() - drop.size());
    for (std::size_t k = 0; k < kept.size(); ++k)
        if (!drop.contains(k)) out.push_back(std::move(kept[k]));
    return out;
}

// Reads a number that must be whole and between 0 and max. A real counts only when it is finite
// and has no fraction, so 3.5 gives none, as do -1 and a missing entry.
std::optional<std::uint64_t> whole(const Object* o, std::uint64_t max) {
    if (!o) return std::nullopt;
    std::optional<std::int64_t> v;
    if (o->kind() == Object::Kind::Integer) v = o->as_int();
    else if (o->kind() == Object::Kind::Real) {
        const double r = *o->as_f64();
        if (std::isfinite(r) && r == std::trunc(r)) v = o->as_int();
    }
    if (!v || *v < 0 || static_cast<std::uint64_t>(*v) > max) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

// The stream to point a page entry at instead of a record-bearing stream
// whose backdrop can be turned back on; none when any check fails.
std::optional<ObjRef> judged(Document& doc, const Page& page, ObjRef ref, const backdrop::Scan& scan) {
    // Reverses turn_off_backdrop: the operator "n" at the recorded index is exchanged for the
    // recorded fill operator, and the result is scanned again before it may be used. Each failed
    // check returns none, which makes restore_backdrops keep the entry it has.
    auto loaded = doc.try_get_reference(ref.num, ref.generation);
    if (!loaded || !*loaded) return std::nullopt;
    const Stream* stream = (*loaded)->as_stream();
    if (!stream) return std::nullopt;
    const Object* record_value = stream->dict.get("DVBackdrop");
    if (!record_value) return std::nullopt;
    auto record = doc.dict(*record_value);
    if (!record) return std::nullopt;
    const auto index = whole(record->get("Index"), INT64_MAX);
    const Object* op_value = record->get("Op");
    const Object* before_value = record->get("Before");
    if (!index || !op_value || !op_value->as_string() || !before_value || !before_value->as_string())
        return std::nullopt;
    const auto op_bytes = op_value->as_string()->view();
    const std::string_view op_text(reinterpret_cast<const char*>(op_bytes.data()), op_bytes.size());
    // Only a bare fill operator may be put back into the content; any other recorded text ends the
    // attempt.
    if (op_text != "f*" && op_text != "f" && op_text != "F") return std::nullopt;
    auto data = doc.decoding_view(*stream).decoded_strict_within(kRecordLimit);
    if (!data || data->size() > kRecordLimit) return std::nullopt;
    const std::span<const std::uint8_t> head(data->data(), std::min<std::size_t>(data->size(), kRecordLimit));
    const dovel_content::Parsed parsed = dovel_content::parse(head);
    // The index counts parsed operations, not bytes. It must lie within the list before it is
    // used, and the operation there must still be the "n" without operands that took the fill's
    // place.
    if (*index >= parsed.ops.size()) return std::nullopt;
    const dovel_content::Op& op = parsed.ops[*index];
    if (op.operator_ != "n" || !op.operands.empty()) return std::nullopt;
    // The digest is computed by the same function over the same kind of operation list as when the
    // record was written. A mismatch means the content it covers has changed since then, and the
    // index can no longer be relied on.
    const auto digest = backdrop::ops_hash(parsed.ops, *index);
    const auto before = before_value->as_string()->view();
    if (before.size() != digest.size() || !std::equal(before.begin(), before.end(), digest.begin()))
        return std::nullopt;
    if (op.start > op.end || op.end > data->size()) return std::nullopt;
    // The bytes before the "n", the recorded operator, then the bytes after it. In "0 0 10 10 re
    // n" the "n" spans 13 to 14, so the first 13 bytes are kept and "f" or "f*" follows.
    std::vector<std::uint8_t> restored(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(op.start));
    restored.insert(restored.end(), op_bytes.begin(), op_bytes.end());
    restored.insert(restored.end(), data->begin() + static_cast<std::ptrdiff_t>(op.end), data->end());
    // The scan runs on the page with the restored bytes standing in for this stream, while the
    // document itself is still unchanged.
    const auto found = scan(doc, page, backdrop::Replacement{ref, restored});
    if (!found || found->kind != backdrop::Backdrop::Fill || !found->found) return std::nullopt;
    const auto where = found->found->place();
    // The backdrop found must be the very operator put back: in this stream, at the same offset
    // and of the same length, so 2 bytes for "f*". A fill found elsewhere on the page does not
    // justify the change.
    if (!where || where->first >= found->streams.size() || found->streams[where->first] != ref ||
        where->second != op.start || found->end < found->found->position ||
        found->end - found->found->position != op_bytes.size())
        return std::nullopt;
    // Length and DL describe the old data, and the record must go so that the rebuilt stream is
    // not taken for a disabled backdrop again.
    Dict rebuilt = stream->dict;
    rebuilt.remove("Length");
    rebuilt.remove("DL");
    rebuilt.remove("DVBackdrop");
    // Was names the stream the copy was made from. Pointing back to it avoids another copy, but
    // only if it has no record, mark or Subtype entry and still decodes to exactly the restored
    // bytes; otherwise a new stream is added.
    if (const Array* was = record->get("Was") ? record->get("Was")->as_array() : nullptr; was && was->size() == 2) {
        const auto num = whole(&(*was)[0], 4294967295ull);
        // The limits match the field widths of ObjRef, so the casts below cannot cut off a value.
        const auto gen = whole(&(*was)[1], 65535);
        if (num && gen) {
            const ObjRef source{static_cast<std::uint32_t>(*num), static_cast<std::uint16_t>(*gen)};
            auto src = doc.try_get_reference(source.num, source.generation);
            const Stream* s = src && *src ? (*src)->as_stream() : nullptr;
            if (s && !s->dict.contains("DVBackdrop") && !s->dict.contains("DVMark") && !s->dict.contains("Subtype")) {
                auto same = doc.decoding_view(*s).decoded_strict_within(kRecordLimit);
                if (same && *same == restored) return source;
            }
        }
    }
    return ObjRef{doc.add(Object(Stream::flate(std::move(rebuilt), restored))), 0};
}

// Exchanges each stream of the page that judged can restore. The list is written back only after
// the loop, so every judgement sees the page's stored contents.
std::expected<void, EditError> restore_backdrops(Document& doc, const Page& page, const backdrop::Scan& scan) {
    std::vector<Object> list = place::contents(doc, page.reference);
    // Remembers refusals as well as replacements. A stream listed twice on the page is judged once
    // and gets the same replacement in both places, instead of a second new object.
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::optional<ObjRef>> memo;
    bool replaced = false;
    for (Object& item : list) {
        const auto ref = item.as_ref();
        // A record is looked up by object number, so an entry that is not a reference is left
        // alone.
        if (!ref) continue;
        const auto key = std::make_pair(ref->num, ref->generation);
        auto it = memo.find(key);
        if (it == memo.end()) it = memo.emplace(key, judged(doc, page, *ref, scan)).first;
        if (it->second) {
            item = Object(*it->second);
            replaced = true;
        }
    }
    if (!replaced) return {};
    return write_contents(doc, page.reference, std::move(list));
}

// ---- headers and footers ----

Std14 face_of(marks::Font font) {
    switch (font) {
        case marks::Font::Times: return Std14::TimesRoman;
        case marks::Font::Courier: return Std14::Courier;
        // Leaves the switch for the shared return, which also serves a value outside the
        // enumeration.
        case marks::Font::Helvetica: break;
    }
    return Std14::Helvetica;
}

// Makes every refusal it can before anything is drawn, and hands the first Bates number back
// through bates_first. The page indices are checked first because the loops at the end use them on
// the list.
std::expected<void, EditError> header_checks(const Document& doc, std::span<const std::uint64_t> pages,
                                             std::span<const Page> list, const marks::HeaderFooter& hf,
                                             std::uint64_t& bates_first) {
    if (auto ok = check_pages(pages, list.size()); !ok) return ok;
    // Single blank texts are allowed and skipped later; only a header with nothing to draw at all
    // is refused.
    if (std::all_of(hf.texts.begin(), hf.texts.end(), [](const std::string& t) { return marks::blank(t); }))
        return std::unexpected(EditError::message(kNoHeaderText));
    for (const std::string& text : hf.texts) {
        if (marks::blank(text)) continue;
        if (auto refusal = st::thai_refusal(text, st::Scripts::All)) return std::unexpected(EditError::message(*refusal));
    }
    if (auto c = hf.first_undrawable()) return std::unexpected(place::undrawable(*c));
    const bool size_ok = hf.font_size > 0 && std::isfinite(hf.font_size) && hf.font_size <= kMaxHeaderSize;
    const bool margins_ok =
        std::all_of(hf.margins.begin(), hf.margins.end(), [](double m) { return std::isfinite(m) && m >= 0; });
    if (!size_ok || !margins_ok) return std::unexpected(EditError::message(kBadHeaderSettings));
    // At least 1, so that m - 1 below does not wrap round when no pages are chosen.
    const std::uint64_t m = std::max<std::uint64_t>(pages.size(), 1);
    // The last number used is start + m - 1: starting at 4294967295, one page is accepted and two
    // are refused.
    if (hf.start_number + (m - 1) > kMaxPageNumber)
        return std::unexpected(EditError::message(fmt::format(
            "the header start number {} leaves no room for {} pages (page numbers stop at {})", hf.start_number,
            pages.size(), kMaxPageNumber)));
    // The first text that sets a Bates start decides for all texts; without one, counting begins
    // at 1.
    bates_first = 1;
    for (const std::string& text : hf.texts)
        if (auto start = marks::bates_start(text)) {
            bates_first = *start;
            break;
        }
    // Written as a subtraction because adding m - 1 to a start near the 64-bit maximum would wrap
    // round and pass the test.
    if (bates_first > UINT64_MAX - (m - 1))
        return std::unexpected(EditError::message(
            fmt::format("the Bates start number {} leaves no room for {} pages (Bates numbers stop at {})",
                        bates_first, pages.size(), UINT64_MAX)));
    // A trial run whose matrix is thrown away: it brings out an error for any chosen page before
    // the first one is changed. header_page computes the transform again for its own use.
    for (std::uint64_t p : pages)
        if (auto room = place::shrink_transform(hf, doc, list[p]); !room) return std::unexpected(room.error());
    for (std::uint64_t p : pages)
        if (auto ok = place::check_on_top(doc, list[p]); !ok) return ok;
    return {};
}

// The numbers printed on one page: the page number in 32 bits, the Bates number in 64.
struct Numbers {
    std::uint32_t page = 0;
    std::uint64_t bates = 0;
};

// Here k is the position within the chosen pages, not the page index. Pages 4 and 7 with a start
// number of 10 therefore get 10 and 11.
std::expected<Numbers, EditError> numbers_of(const marks::HeaderFooter& hf, std::uint64_t bates_first,
                                             std::uint64_t k) {
    const std::uint64_t page = hf.start_number + k;
    // k is tested on its own too, because a very large k could wrap the sum back to a small page
    // number.
    if (page > kMaxPageNumber || k > kMaxPageNumber) return std::unexpected(EditError::message(kPageNumbersTooLarge));
    if (bates_first > UINT64_MAX - k) return std::unexpected(EditError::message(kBatesTooLarge));
    return Numbers{static_cast<std::uint32_t>(page), bates_first + k};
}

std::expected<void, EditError> header_page(Document& doc, const Page& walked, const marks::HeaderFooter& hf,
                                           const marks::MarkText& text, Numbers numbers, std::uint64_t count,
                                           const marks::MarkDate& date) {
    // Read again here because the list was taken before any page was worked on.
    const Page page = fresh(doc, walked);
    const auto [w, h] = page.display_size(doc);
    const double s = hf.font_size;
    const Std14 face = face_of(hf.font);
    const Dict fonts = place::page_fonts(doc, page);
    // The name can be one the page already has, in which case that entry is used; the contains
    // test further down decides whether a font has to be added.
    const std::string name =
        place::free_font_name(doc, fonts, marks::font_prefix(hf.font), marks::base_font(hf.font));
    auto plain = [&](std::string_view piece) { return Std14::text_width(face, piece, s); };
    std::string body = fmt::format("BT\n/{} {} Tf\n{}\n", name, n(s), marks::rgb(hf.color[0], hf.color[1], hf.color[2]));
    // Underlines are gathered apart from the text, since PDF does not allow path operators between
    // BT and ET. They are appended once the text object has ended.
    std::string rects;
    bool reselect = false;
    const auto& [top, bottom, left, right] = hf.margins;
    for (std::size_t pos = 0; pos < hf.texts.size(); ++pos) {
        // Texts 0 to 2 are the left, centre and right of the header, 3 to 5 those of the footer.
        // The index therefore has to be kept when a blank text is skipped.
        if (marks::blank(hf.texts[pos])) continue;
        const std::string expanded = marks::expand(hf.texts[pos], numbers.page, count, numbers.bates, date);
        const auto lines = marks::split_lines(expanded);
        const std::size_t total = lines.size();
        for (std::size_t i = 0; i < total; ++i) {
            const std::string_view line = lines[i];
            const double width = st::thai_width(line, s, plain, st::Scripts::All);
            const std::size_t column = pos % 3;
            const double x = column == 0 ? left : column == 1 ? (w - width) / 2 : w - right - width;
            const double y = pos < 3 ? h - top - 0.8 * s - static_cast<double>(i) * 1.2 * s
                                     : bottom + static_cast<double>(total - 1 - i) * 1.2 * s;
            marks::draw_line(body, text, line, x, y, s, name, reselect, plain);
            // The thickness follows the font size but never drops below 0.4: size 5 would give 0.3
            // and gets 0.4.
            if (hf.underline)
                rects += fmt::format("{} {} {} {} re f\n", n(x), n(y - 0.15 * s), n(width), n(std::max(0.06 * s, 0.4)));
        }
    }
    body += "ET\n";
    if (!rects.empty()) body += fmt::format("{}\n{}", marks::rgb(hf.color[0], hf.color[1], hf.color[2]), rects);
    std::string content = place::begin(MarkKind::HeaderFooter, "Header", view_of(doc, page));
    content += body;
    content += "EMC\nQ\n";
    // Added only when the page lacks the name, so an entry already in use is not replaced.
    if (!fonts.contains(name)) {
        const std::pair<std::string, std::string> standard{name, std::string(marks::base_font(hf.font))};
        if (auto added = place::add_page_resources(doc, page, std::nullopt, std::span(&standard, 1)); !added)
            return added;
    }
    // The page is read again because the font just added may have changed its resources; the
    // earlier copy does not show that.
    if (auto added = marks::add_fonts_to(text.fonts, doc, fresh(doc, page)); !added) return added;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    // The mark has to be placed before the wrapper is made, since ensure_wrapper takes the last
    // entry of the list to be the mark.
    if (auto placed = place::place_tagged(doc, page, place::kHeaderFooter, bytes, false); !placed)
        return std::unexpected(placed.error());
    auto room = place::shrink_transform(hf, doc, page);
    if (!room) return std::unexpected(room.error());
    // An empty result means that the page content keeps its size, and no wrapper is made.
    if (*room) {
        const auto& m = **room;
        const std::string cm = fmt::format("{} {} {} {} {} {} cm\n", marks::matrix_number(m[0]),
                                           marks::matrix_number(m[1]), marks::matrix_number(m[2]),
                                           marks::matrix_number(m[3]), marks::matrix_number(m[4]),
                                           marks::matrix_number(m[5]));
        // The wrapper must exist before the matrix goes inside it. The header stands after the
        // closing half, so the transform moves the page content and leaves the header where it was
        // laid out.
        if (auto wrapped = ensure_wrapper(doc, page.reference); !wrapped) return wrapped;
        const std::span<const std::uint8_t> cm_bytes(reinterpret_cast<const std::uint8_t*>(cm.data()), cm.size());
        if (auto inside = place::place_inside_wrapper(doc, page.reference, cm_bytes); !inside) return inside;
    }
    return {};
}

// ---- watermarks ----

std::expected<void, EditError> watermark_page(Document& doc, const Page& walked, const marks::Watermark& wm,
                                              std::span<const std::string_view> lines, const marks::MarkText& text,
                                              double opacity, double c, double t) {
    // c and t are the cosine and sine of the rotation, worked out once by add_watermark for all
    // pages. They serve only the text branch; a picture gets the angle in degrees.
    const Page page = fresh(doc, walked);
    const auto [w, h] = page.display_size(doc);
    const std::string gs = place::opacity_name(opacity);
    std::string content = place::begin(MarkKind::Watermark, "Watermark", view_of(doc, page));
    if (wm.picture) {
        content += fmt::format("/{} gs\n", gs);
        content += marks::picture(*wm.picture, w, h, wm.scale, wm.rotation, wm.offset_x, wm.offset_y);
        content += "EMC\nQ\n";
    } else {
        double s = wm.font_size;
        // A size of 0 asks for an automatic one, so it is chosen anew for each page.
        if (!(s > 0)) {
            double u = 0;
            // Widest line at size 1. Width grows in proportion to the size, so dividing the wanted
            // width by this gives the size.
            for (std::string_view line : lines) u = std::max(u, st::thai_width(line, 1, st::Scripts::All));
            // The widest line is to span half the page diagonal. On a page of 600 by 800 the
            // diagonal is 1000, so a line of unit width 5 gets size 100. The floor of 0.01 avoids
            // a division by zero for lines without width, and the result stays between 6 and 300.
            s = std::clamp(0.5 * std::sqrt(w * w + h * h) / std::max(u, 0.01), 6.0, 300.0);
        }
        // The matrix rotates about the origin and then moves that origin to the page centre plus
        // the offsets. The lines below are therefore laid out around (0, 0).
        content += fmt::format("/{} gs\n{} {} {} {} {} {} cm\nBT\n/DVHelv {} Tf\n{}\n", gs, n(c), n(t), n(-t), n(c),
                               n(w / 2 + wm.offset_x), n(h / 2 + wm.offset_y), n(s),
                               marks::rgb(wm.color[0], wm.color[1], wm.color[2]));
        const double total = static_cast<double>(lines.size());
        bool reselect = false;
        auto plain = [s](std::string_view piece) { return dovel_fonts::helvetica_width(piece, s); };
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const double v = st::thai_width(lines[i], s, st::Scripts::All);
            // Spaces the lines by 1.15 times the size and centres the block, lowered by 0.35 of
            // the size because y is a baseline and letters stand above it. At size 100 one line
            // sits at -35, two lines at 22.5 and -92.5.
            const double y = (total - 1) * 1.15 * s / 2 - static_cast<double>(i) * 1.15 * s - 0.35 * s;
            marks::draw_line(content, text, lines[i], -v / 2, y, s, "DVHelv", reselect, plain);
        }
        content += "ET\nEMC\nQ\n";
    }
    if (auto added = place::add_resources(doc, page, opacity, std::nullopt); !added) return added;
    // The page is read again so that the fonts are added on top of the resources stored a moment
    // ago.
    if (!text.fonts.empty())
        if (auto added = marks::add_fonts_to(text.fonts, doc, fresh(doc, page)); !added) return added;
    if (wm.picture)
        if (auto added = marks::add_picture_resource(doc, page.reference, *wm.picture); !added) return added;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    // wm.behind decides whether the stream goes in front of the page's contents or after them.
    if (auto placed = place::place_tagged(doc, page, place::kWatermark, bytes, wm.behind); !placed)
        return std::unexpected(placed.error());
    return {};
}

// ---- backgrounds ----

// Turns off the page's own opaque white fill backdrop in a copy of the
// stream that paints it, recording what was there; every reason not to is
// silent and leaves the page as it was.
std::expected<void, EditError> turn_off_backdrop(Document& doc, const Page& page) {
    // The scan runs without a replacement, on the page as stored. Any result other than a located
    // fill ends the work here.
    const auto scanned = backdrop::scan(doc, page, std::nullopt);
    if (!scanned || scanned->kind != backdrop::Backdrop::Fill || !scanned->found) return {};
    const backdrop::Found& found = *scanned->found;
    const auto where = found.place();
    if (!where) return {};
    // The scan works on the page's joined text; this turns the position into a stream index k and
    // an offset within that stream.
    const auto [k, offset] = *where;
    const std::vector<std::uint8_t>& text = scanned->text;
    // The fill operator exactly as written, kept so that judged can put the same bytes back.
    std::vector<std::uint8_t> op_bytes;
    if (scanned->end > found.position && scanned->end <= text.size())
        op_bytes.assign(text.begin() + static_cast<std::ptrdiff_t>(found.position),
                        text.begin() + static_cast<std::ptrdiff_t>(scanned->end));
    // The operator "n" ends a path without painting it, so the path stays in the content and only
    // the fill disappears. Splicing on the joined text and taking piece k gives the new bytes of
    // that one stream.
    dovel_content::Pieces pieces{text, found.ends};
    const auto spliced = pieces.splice(dovel_content::Replacement{found.position, scanned->end, {'n'}});
    if (k >= scanned->streams.size() || k >= spliced.size()) return {};
    const std::vector<std::uint8_t>& fresh_bytes = spliced[k];
    // Only this much is parsed. If the replaced operator lies beyond it, no index is found and the
    // page stays as it was.
    const std::span<const std::uint8_t> head(fresh_bytes.data(),
                                             std::min<std::size_t>(fresh_bytes.size(), kRecordLimit));
    const dovel_content::Parsed parsed = dovel_content::parse(head);
    std::optional<std::size_t> index;
    // An operation without operands starts at its operator, so the new "n" is recognised by its
    // offset. Its index in the list is what the record keeps.
    for (std::size_t i = 0; i < parsed.ops.size(); ++i)
        if (parsed.ops[i].start == offset && parsed.ops[i].operator_ == "n") {
            index = i;
            break;
        }
    if (!index) return {};
    const ObjRef source = scanned->streams[k];
    // Taken over the changed operations, because those are what judged will parse when it checks
    // the record.
    const auto digest = backdrop::ops_hash(parsed.ops, *index);
    Dict record;
    record.set("Index", Object(static_cast<std::int64_t>(*index)));
    record.set("Op", Object(PdfString(op_bytes)));
    record.set("Before", Object(PdfString(std::vector<std::uint8_t>(digest.begin(), digest.end()), true)));
    // The number and generation of the original stream, which lets a later removal point the page
    // back at it.
    record.set("Was", Object(Array{Object(static_cast<std::int64_t>(source.num)),
                                   Object(static_cast<std::int64_t>(source.generation))}));
    auto loaded = doc.try_get_reference(source.num, source.generation);
    if (!loaded || !*loaded || !(*loaded)->as_stream()) return {};
    // The copy keeps the other entries of the original dictionary; Length and DL belong to the old
    // data and are dropped.
    Dict dict = (*loaded)->as_stream()->dict;
    dict.remove("Length");
    dict.remove("DL");
    dict.remove("DVBackdrop");
    dict.set("DVBackdrop", Object(std::move(record)));
    // The changed bytes go into a new object and the source stream is left untouched, so other
    // pages that share it keep their fill.
    const ObjRef carrier{doc.add(Object(Stream::flate(std::move(dict), fresh_bytes))), 0};
    std::vector<Object> list = place::contents(doc, page.reference);
    bool replaced = false;
    // Every entry that refers to the source is exchanged; if one were left, it would still paint
    // the white fill.
    for (Object& item : list)
        if (item.as_ref() == std::optional<ObjRef>(source)) {
            item = Object(carrier);
            replaced = true;
        }
    if (!replaced) return {};
    return write_contents(doc, page.reference, std::move(list));
}

std::expected<void, EditError> background_page(Document& doc, const Page& walked, const marks::Background& bg,
                                               double opacity) {
    // Has to come before the new background is placed, so that the scan meets the page's own fill
    // and not the one about to be added.
    if (bg.replace_backdrop)
        if (auto off = turn_off_backdrop(doc, fresh(doc, walked)); !off) return off;
    // Read only now, because turning off the backdrop may have rewritten the page's contents.
    const Page page = fresh(doc, walked);
    const auto [w, h] = page.display_size(doc);
    std::string content = place::begin(MarkKind::Background, "Background", view_of(doc, page));
    content += fmt::format("/{} gs\n", place::opacity_name(opacity));
    if (bg.picture) {
        content += marks::picture(*bg.picture, w, h, bg.scale, 0, 0, 0);
    } else {
        content += marks::rgb(bg.color[0], bg.color[1], bg.color[2]);
        // The rectangle covers the page as displayed, from its origin to its full width and
        // height.
        content += fmt::format("\n0 0 {} {} re f\n", n(w), n(h));
    }
    content += "EMC\nQ\n";
    if (auto added = place::add_resources(doc, page, opacity, std::nullopt); !added) return added;
    if (bg.picture)
        if (auto added = marks::add_picture_resource(doc, page.reference, *bg.picture); !added) return added;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    // The page is read once more, as the resource steps above may have changed it. The final true
    // puts the stream behind the page content.
    if (auto placed = place::place_tagged(doc, fresh(doc, walked), place::kBackground, bytes, true); !placed)
        return std::unexpected(placed.error());
    return {};
}

}  // namespace

// Works directly on the given document and page by page, so an error can come after earlier pages
// were already changed. A caller that needs all or nothing passes a copy, as the add functions do.
std::expected<std::uint64_t, EditError> remove_marks(Document& doc, std::span<const std::uint64_t> pages,
                                                     MarkKind kind, const backdrop::Scan& scan) {
    const std::vector<Page> list = dovel_model::pages(doc);
    if (auto ok = check_pages(pages, list.size()); !ok) return std::unexpected(ok.error());
    const std::string_view name = marks::kind_name(kind);
    std::uint64_t count = 0;
    for (std::uint64_t p : pages) {
        const Page& page = list[p];
        // Comes before the contents are read, because it writes a new list for the page; entries
        // fetched earlier would undo that when written back. It runs even on a page where no
        // background stream is found.
        if (kind == MarkKind::Background)
            if (auto restored = restore_backdrops(doc, page, scan); !restored) return std::unexpected(restored.error());
        std::vector<Object> entries = place::contents(doc, page.reference);
        std::vector<Object> kept;
        kept.reserve(entries.size());
        std::uint64_t dropped = 0;
        for (Object& entry : entries) {
            if (place::stream_tag(doc, entry) == name) ++dropped;
            else kept.push_back(std::move(entry));
        }
        // Without a dropped stream the list is not written again and the wrappers stay; a backdrop
        // restored above is already stored.
        if (dropped == 0) continue;
        kept = without_trailing_wrappers(doc, std::move(kept));
        if (auto written = write_contents(doc, page.reference, std::move(kept)); !written)
            return std::unexpected(written.error());
        // Counts streams, not pages: two matching streams on one page add 2. A page named twice
        // adds nothing the second time, as its marks are gone by then.
        count += dropped;
    }
    return count;
}

std::expected<void, EditError> add_header_footer(Document& doc, std::span<const std::uint64_t> pages,
                                                 const marks::HeaderFooter& settings, bool replace,
                                                 const marks::MarkDate& date) {
    // All changes are made in this copy. An error return leaves the function before the assignment
    // at the end.
    Document work = doc;
    std::uint64_t bates_first = 1;
    {
        // This list serves the checks only. Removing old marks changes page entries, so a new list
        // is taken afterwards.
        const std::vector<Page> list = dovel_model::pages(work);
        if (auto ok = header_checks(work, pages, list, settings, bates_first); !ok) return ok;
    }
    if (replace)
        if (auto removed = remove_marks(work, pages, MarkKind::HeaderFooter); !removed)
            return std::unexpected(removed.error());
    const std::vector<Page> list = dovel_model::pages(work);
    // The number of pages in the whole document, which is what the texts are expanded with even
    // when only some pages are chosen.
    const std::uint64_t count = list.size();
    std::set<std::string> distinct;
    const bool thai = std::any_of(settings.texts.begin(), settings.texts.end(),
                                  [](const std::string& t) { return marks::needs_faces(t); });
    if (thai && !pages.empty()) {
        // The fonts have to be prepared for the lines actually drawn, so the texts are expanded
        // for each page with the same numbers as in the drawing loop below. The set keeps a line
        // that repeats on every page only once.
        for (std::uint64_t k = 0; k < pages.size(); ++k) {
            auto numbers = numbers_of(settings, bates_first, k);
            if (!numbers) return std::unexpected(numbers.error());
            for (const std::string& text : settings.texts) {
                if (marks::blank(text)) continue;
                const std::string expanded = marks::expand(text, numbers->page, count, numbers->bates, date);
                // The views point into expanded, which ends with this pass of the loop; emplace
                // stores a string of its own.
                for (std::string_view line : marks::split_lines(expanded)) distinct.emplace(line);
            }
        }
    }
    const std::vector<std::string> texts(distinct.begin(), distinct.end());
    auto text = marks::MarkText::make(work, list, pages, texts);
    if (!text) return std::unexpected(text.error());
    // The list may lag behind as pages are rewritten; header_page reads each page again by its
    // reference.
    for (std::uint64_t k = 0; k < pages.size(); ++k) {
        auto numbers = numbers_of(settings, bates_first, k);
        if (!numbers) return std::unexpected(numbers.error());
        if (auto done = header_page(work, list[pages[k]], settings, *text, *numbers, count, date); !done) return done;
    }
    doc = std::move(work);
    return {};
}

std::expected<void, EditError> add_watermark(Document& doc, std::span<const std::uint64_t> pages,
                                             const marks::Watermark& settings, bool replace) {
    // As for headers, an early return leaves the caller's document unassigned.
    Document work = doc;
    const std::string_view trimmed = marks::trimmed(settings.text);
    {
        const std::vector<Page> list = dovel_model::pages(work);
        if (auto ok = check_pages(pages, list.size()); !ok) return ok;
        // With a picture the text is neither needed nor checked, and it is not drawn.
        if (trimmed.empty() && !settings.picture) return std::unexpected(EditError::message(kNoWatermarkText));
        if (!settings.picture) {
            if (auto refusal = st::thai_refusal(trimmed, st::Scripts::All)) return std::unexpected(EditError::message(*refusal));
            for (std::string_view line : marks::split_lines(trimmed))
                if (auto c = st::first_undrawable_in_line(line, st::Scripts::All)) return std::unexpected(place::undrawable(*c));
        }
        // Opacity only has to be finite here; a value such as 1.5 passes and is limited to 1
        // below. A font size of 0 is valid and asks for the automatic size.
        const bool ok = std::isfinite(settings.opacity) && std::isfinite(settings.rotation) &&
                        std::isfinite(settings.offset_x) && std::isfinite(settings.offset_y) &&
                        std::isfinite(settings.font_size) && settings.font_size >= 0;
        if (!ok) return std::unexpected(EditError::message(kBadWatermarkSettings));
        // A watermark behind the content needs no check for drawing on top.
        if (!settings.behind)
            for (std::uint64_t p : pages)
                if (auto on_top = place::check_on_top(work, list[p]); !on_top) return on_top;
    }
    if (replace)
        if (auto removed = remove_marks(work, pages, MarkKind::Watermark); !removed)
            return std::unexpected(removed.error());
    const std::vector<Page> list = dovel_model::pages(work);
    const std::vector<std::string_view> lines =
        settings.picture ? std::vector<std::string_view>{} : marks::split_lines(trimmed);
    // Stays empty for a picture, so watermark_page then adds no text fonts.
    marks::MarkText text;
    if (!settings.picture) {
        const std::vector<std::string> owned(lines.begin(), lines.end());
        auto made = marks::MarkText::make(work, list, pages, owned);
        if (!made) return std::unexpected(made.error());
        text = std::move(*made);
    }
    const double opacity = std::clamp(settings.opacity, 0.0, 1.0);
    // The rotation is given in degrees, counter-clockwise when positive: 90 gives a sine of 1 and
    // a cosine of nearly 0.
    const double theta = settings.rotation * std::numbers::pi / 180.0;
    const double c = std::cos(theta), t = std::sin(theta);
    for (std::uint64_t p : pages)
        if (auto done = watermark_page(work, list[p], settings, lines, text, opacity, c, t); !done) return done;
    doc = std::move(work);
    return {};
}

// Nothing is refused here except a page index out of range or a failing step; odd numbers are
// replaced by defaults.
std::expected<void, EditError> add_background(Document& doc, std::span<const std::uint64_t> pages,
                                              const marks::Background& settings, bool replace) {
    Document work = doc;
    {
        const std::vector<Page> list = dovel_model::pages(work);
        if (auto ok = check_pages(pages, list.size()); !ok) return ok;
    }
    // With replace, old backgrounds go first, and remove_marks also restores the backdrops they
    // had disabled. background_page can then find and record the page's own fill afresh.
    if (replace)
        if (auto removed = remove_marks(work, pages, MarkKind::Background); !removed)
            return std::unexpected(removed.error());
    // An opacity that is not finite becomes fully opaque, while add_watermark refuses such a
    // value.
    const double opacity = std::isfinite(settings.opacity) ? std::clamp(settings.opacity, 0.0, 1.0) : 1.0;
    marks::Background bg = settings;
    // A zero, negative or non-finite scale becomes 1. The settings are copied because the caller's
    // are const.
    if (!std::isfinite(bg.scale) || !(bg.scale > 0)) bg.scale = 1;
    const std::vector<Page> list = dovel_model::pages(work);
    for (std::uint64_t p : pages)
        if (auto done = background_page(work, list[p], bg, opacity); !done) return done;
    doc = std::move(work);
    return {};
}

}  // namespace dovel_edit::apply
