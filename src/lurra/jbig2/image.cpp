/*
 * Turns an embedded JBIG2 stream into a bilevel page: segments are sorted by number, the page size
 * is settled, and the segments are decoded in order onto one bitmap whose rows go to a sink as
 * runs. Results that later segments refer to are kept in the DecoderContext, so a segment can use
 * only what was stored before it. While the context's page_fresh flag holds, the page shows
 * nothing but its default pixel, and a whole-page region may be decoded straight into it. Work is
 * charged to a budget, stored results to a separate retained count, and the first failure ends the
 * decode.
 */
#include "lurra/jbig2/image.h"

#include <algorithm>
#include <bit>

#include "lurra/jbig2/budget.h"
#include "lurra/jbig2/decode/generic.h"
#include "lurra/jbig2/decode/generic_refinement.h"
#include "lurra/jbig2/decode/halftone.h"
#include "lurra/jbig2/decode/pattern.h"
#include "lurra/jbig2/decode/symbol.h"
#include "lurra/jbig2/decode/text.h"
#include "lurra/jbig2/file.h"

namespace lurra_jbig2 {

namespace {

using error::fail;
using page_info::kUnknownHeight;

// The width and height here are the ones to use; info keeps the parsed values, so info.height can
// still be the unknown marker after height has been resolved.
struct PageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PageInformation info;
};

// The first page information segment with its height resolved from the
// stripes, checked against the bitmap limit.
Result<PageSize> page_size(std::span<const Segment> segments, bool has_stripes,
                           std::uint32_t stripe_end) {
    // The segments arrive sorted, so of several page information segments the one with the lowest
    // number counts.
    auto it = std::find_if(segments.begin(), segments.end(), [](const Segment& s) {
        return s.header.type == SegmentType::PageInformation;
    });
    if (it == segments.end()) return fail(DecodeError::format(error::Format::NoPageInfo));
    Reader r(it->data);
    auto info = page_info::parse_page_information(r);
    if (!info) return fail(info.error());
    PageSize p{info->width, info->height, *info};
    // A page of unknown height is as tall as its furthest stripe reaches; without a usable stripe
    // nothing gives the height.
    if (p.height == kUnknownHeight) {
        if (!has_stripes) return fail(DecodeError::format(error::Format::UnknownHeight));
        p.height = stripe_end;
    }
    return p;
}

// Intermediate regions fall under the default, and Dispatcher::finish then stores their bitmap
// instead of drawing it. An immediate type has to be listed both here and in Dispatcher::segment.
bool is_immediate(SegmentType t) {
    switch (t) {
        case SegmentType::ImmediateTextRegion:
        case SegmentType::ImmediateLosslessTextRegion:
        case SegmentType::ImmediateHalftoneRegion:
        case SegmentType::ImmediateLosslessHalftoneRegion:
        case SegmentType::ImmediateGenericRegion:
        case SegmentType::ImmediateLosslessGenericRegion:
        case SegmentType::ImmediateRefinementRegion:
        case SegmentType::ImmediateLosslessRefinementRegion:
            return true;
        default:
            return false;
    }
}

// Whether an operator leaves a page of default pixel `p1` as a region of
// default pixel `region_p1` would draw it.
bool keeps_page(CombinationOperator op, bool p1, bool region_p1) {
    // Pixels that a region leaves at its default must come out in the page's own colour, so the
    // two defaults have to agree.
    if (region_p1 != p1) return false;
    // On a page of zeros, 0 OR r and 0 XOR r both give r; on a page of ones, 1 AND r and 1 XNOR r
    // do. AND on a page of zeros would give 0 everywhere, so such a region needs the real combine.
    return op == CombinationOperator::Replace ||
           (!p1 && (op == CombinationOperator::Or || op == CombinationOperator::Xor)) ||
           (p1 && (op == CombinationOperator::And || op == CombinationOperator::Xnor));
}

// Decodes one segment at a time against the shared context. It holds references only, so the
// context and the budget must outlive it. The region methods charge the work a header asks for
// before decoding, then either decode into the page or decode apart and hand the bitmap to finish.
class Dispatcher {
  public:
    Dispatcher(DecoderContext& ctx, std::uint64_t& budget) : ctx_(ctx), budget_(budget) {}

    Status segment(const Segment& s);

  private:
    // Size and origin alone are not enough: once something has been drawn, decoding over the page
    // would lose it, so page_fresh must hold too.
    bool whole_page(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y) const {
        return ctx_.page_fresh && x == 0 && y == 0 && w == ctx_.page.width() &&
               h == ctx_.page.height();
    }
    bool p1() const { return ctx_.page_info.default_pixel != 0; }
    // An intermediate region is stored; an immediate one is combined.
    Status finish(const Segment& s, decode::generic::Decoded&& d) {
        if (!is_immediate(s.header.type)) {
            // The charge comes before the move, while the bitmap still has its words, and a
            // refused region is not stored.
            if (auto st = retain(ctx_.retained, d.bitmap.words().size() + kRetainedPerBitmap); !st)
                return st;
            ctx_.state.regions.emplace_back(s.header.number, std::move(d.bitmap));
            return {};
        }
        // Offsets are clamped, not just cast: x = 2^32 - 1 would become -1 and draw the region one
        // column to the left, whereas INT32_MAX puts it beyond the page.
        Bitmap::combine(ctx_.page, d.bitmap,
                        std::int32_t(std::min<std::uint32_t>(d.bitmap.x(), INT32_MAX)),
                        std::int32_t(std::min<std::uint32_t>(d.bitmap.y(), INT32_MAX)), d.op);
        ctx_.page_fresh = false;
        return {};
    }
    // The tables come out in the order the header refers to them, and references to other kinds of
    // segment are passed over.
    std::vector<HuffmanTable> user_tables(const SegmentHeader& h) const {
        std::vector<HuffmanTable> tables;
        for (std::uint32_t n : h.referred)
            if (const HuffmanTable* t = find_stored(ctx_.state.tables, n)) tables.push_back(*t);
        return tables;
    }
    Status generic_region(const Segment& s);
    Status refinement_region(const Segment& s);
    Status text_region(const Segment& s);
    Status halftone_region(const Segment& s);
    Status symbol_dictionary(const Segment& s);
    Status tables(const Segment& s);

    DecoderContext& ctx_;
    std::uint64_t& budget_;
};

Status Dispatcher::generic_region(const Segment& s) {
    Reader r(s.data);
    const bool immediate = is_immediate(s.header.type);
    auto g = decode::generic::parse(r, immediate && !s.header.data_length);
    if (!g) return fail(g.error());
    // Charged before decoding, so a header with huge dimensions fails here. The width is widened
    // first so that + 4 cannot wrap, and the product saturates; an 8 x 4 region costs 12 * 4 = 48
    // units.
    if (auto c = charge(budget_, sat_mul(std::uint64_t(g->width) + 4, g->height)); !c) return c;
    const auto op = CombinationOperator(g->external_operator);
    // This path takes the region's default pixel as 0, so it needs a white page and the operator
    // Replace, Or or Xor.
    if (immediate && whole_page(g->width, g->height, g->x, g->y) && !p1() &&
        keeps_page(op, false, false)) {
        if (auto st = decode::generic::decode_into(*g, ctx_.page, ctx_.context_store); !st)
            return st;
        // From now on even a whole-page region goes through finish and is combined with what is
        // drawn here.
        ctx_.page_fresh = false;
        return {};
    }
    auto d = decode::generic::decode(*g, ctx_.context_store);
    if (!d) return fail(d.error());
    return finish(s, std::move(*d));
}

Status Dispatcher::refinement_region(const Segment& s) {
    Reader r(s.data);
    auto g = decode::generic_refinement::parse(r);
    if (!g) return fail(g.error());
    if (auto c = charge(budget_, sat_mul(std::uint64_t(g->width) + 4, g->height)); !c) return c;
    const Bitmap* reference = nullptr;
    if (!s.header.referred.empty())
        reference = find_stored(ctx_.state.regions, s.header.referred[0]);
    const auto op = CombinationOperator(g->external_operator);
    // Without a stored reference the source is the page itself, which the direct path would
    // overwrite while reading it.
    if (reference && is_immediate(s.header.type) && whole_page(g->width, g->height, g->x, g->y) &&
        !p1() && keeps_page(op, false, false)) {
        if (auto st =
                decode::generic_refinement::decode_into(*g, *reference, ctx_.page,
                                                        ctx_.context_store);
            !st)
            return st;
        ctx_.page_fresh = false;
        return {};
    }
    // Declared outside the branch because reference may point to it until the decode below is
    // done.
    Bitmap area;
    if (!reference) {
        // The region refines what the page already shows at its place, such as a region drawn
        // earlier.
        auto a = page_area(ctx_.page, g->width, g->height, g->x, g->y);
        if (!a) return fail(a.error());
        area = std::move(*a);
        reference = &area;
    }
    auto d = decode::generic_refinement::decode(*g, *reference, ctx_.context_store);
    if (!d) return fail(d.error());
    return finish(s, std::move(*d));
}

Status Dispatcher::text_region(const Segment& s) {
    auto symbols = ctx_.state.referred_symbols(s.header.referred);
    if (!symbols) return fail(symbols.error());
    // Each referred symbol costs one unit, even if the region places none of them; the work of the
    // region itself is charged after parsing.
    if (auto c = charge(budget_, symbols->size()); !c) return c;
    const std::vector<HuffmanTable> tables = user_tables(s.header);
    auto h = decode::text::parse(s.data, std::uint32_t(symbols->size()));
    if (!h) return fail(h.error());
    if (auto c = charge(budget_, decode::text::region_work(*h, symbols->size())); !c) return c;
    const auto op = CombinationOperator(h->external_operator);
    // A text region brings its own default pixel, so a black page qualifies as well, if that pixel
    // is 1 and the operator is Replace, And or Xnor.
    if (is_immediate(s.header.type) && whole_page(h->width, h->height, h->x, h->y) &&
        keeps_page(op, p1(), h->default_pixel)) {
        if (auto st = decode::text::decode_into(*h, *symbols, tables, ctx_.standard_tables,
                                                ctx_.page, ctx_.context_store, budget_);
            !st)
            return st;
        ctx_.page_fresh = false;
        return {};
    }
    auto d = decode::text::decode(*h, *symbols, tables, ctx_.standard_tables, ctx_.context_store,
                                  budget_);
    if (!d) return fail(d.error());
    return finish(s, std::move(*d));
}

Status Dispatcher::halftone_region(const Segment& s) {
    const auto& h = s.header;
    // Only the first reference is looked up: a table first and a pattern dictionary second makes
    // the region fail, before its data is parsed.
    const PatternDictionary* dict =
        h.referred.empty() ? nullptr : find_stored(ctx_.state.pattern_dictionaries, h.referred[0]);
    if (!dict) return fail(DecodeError::segment(error::Seg::NoPatternDictionary));
    auto g = decode::halftone::parse(s.data);
    if (!g) return fail(g.error());
    if (auto c = charge(budget_, decode::halftone::work_charge(*g, *dict)); !c) return c;
    const auto op = CombinationOperator(g->external_operator);
    if (is_immediate(h.type) && whole_page(g->width, g->height, g->x, g->y) &&
        keeps_page(op, p1(), g->default_pixel != 0)) {
        if (auto st = decode::halftone::decode_into(*g, *dict, ctx_.page, ctx_.context_store); !st)
            return st;
        ctx_.page_fresh = false;
        return {};
    }
    auto d = decode::halftone::decode(*g, *dict, ctx_.context_store);
    if (!d) return fail(d.error());
    return finish(s, std::move(*d));
}

Status Dispatcher::symbol_dictionary(const Segment& s) {
    namespace symbol = decode::symbol;
    const auto& h = s.header;
    auto inputs = ctx_.state.referred_symbols(h.referred);
    if (!inputs) return fail(inputs.error());
    if (auto c = charge(budget_, inputs->size()); !c) return c;
    const std::vector<HuffmanTable> tables = user_tables(h);
    // The statistics come from the last referred segment alone, and stay null if that is no stored
    // dictionary or kept none. The pointer leads into the stored dictionary, so the new one is
    // added only after decoding.
    const symbol::RetainedStatistics* stats = nullptr;
    if (!h.referred.empty())
        if (const SymbolDictionary* d =
                find_stored(ctx_.state.symbol_dictionaries, h.referred.back()))
            if (d->retained) stats = &*d->retained;
    auto header = symbol::parse_header(s.data);
    if (!header) return fail(header.error());
    const symbol::Inputs in{*inputs, tables, stats, retained_room(ctx_.retained)};
    auto dict = symbol::decode(*header, in, ctx_.standard_tables, budget_);
    if (!dict) return fail(dict.error());
    // `retain` adds the entry's own words besides the given ones.
    if (auto st = retain(ctx_.retained, symbol::retained_words(*dict) - kRetainedPerResult); !st)
        return st;
    ctx_.state.symbol_dictionaries.emplace_back(h.number, std::move(*dict));
    return {};
}

Status Dispatcher::tables(const Segment& s) {
    auto t = huffman_table::read_table_segment(s.data);
    if (!t) return fail(t.error());
    // A kept table is charged by size: 100 nodes cost 130 + 300 = 430 units. If that is refused,
    // the table is not stored.
    if (auto st = retain(ctx_.retained, 130 + 3 * std::uint64_t(t->node_count())); !st) return st;
    ctx_.state.tables.emplace_back(s.header.number, std::move(*t));
    return {};
}

Status Dispatcher::segment(const Segment& s) {
    switch (s.header.type) {
        case SegmentType::SymbolDictionary:
            return symbol_dictionary(s);
        case SegmentType::IntermediateTextRegion:
        case SegmentType::ImmediateTextRegion:
        case SegmentType::ImmediateLosslessTextRegion:
            return text_region(s);
        case SegmentType::PatternDictionary:
            return decode::pattern::decode(s.data, s.header.number, budget_, ctx_);
        case SegmentType::IntermediateHalftoneRegion:
        case SegmentType::ImmediateHalftoneRegion:
        case SegmentType::ImmediateLosslessHalftoneRegion:
            return halftone_region(s);
        case SegmentType::IntermediateGenericRegion:
        case SegmentType::ImmediateGenericRegion:
        case SegmentType::ImmediateLosslessGenericRegion:
            return generic_region(s);
        case SegmentType::IntermediateRefinementRegion:
        case SegmentType::ImmediateRefinementRegion:
        case SegmentType::ImmediateLosslessRefinementRegion:
            return refinement_region(s);
        case SegmentType::Tables:
            return tables(s);
        // Other types succeed without effect; page information and end-of-stripe segments were
        // already used to settle the page size.
        default:
            return {};
    }
}

}  // namespace

// The page, the stored state and the retained count are replaced before the first segment, so
// nothing from an earlier decode can be referred to. The segments must be sorted, as references
// are looked up among results already stored.
Status decode_segments(std::span<const Segment> segments, bool has_stripes,
                       std::uint32_t stripe_end, DecoderContext& ctx, std::uint64_t& budget) {
    auto size = page_size(segments, has_stripes, stripe_end);
    if (!size) return fail(size.error());
    auto page = Bitmap::make_with(size->width, size->height, 0, 0, size->info.default_pixel != 0);
    if (!page) return fail(page.error());
    ctx.page = std::move(*page);
    ctx.page_info = size->info;
    ctx.page_fresh = true;
    ctx.state = PageState{};
    ctx.retained = 0;
    Dispatcher d(ctx, budget);
    for (const Segment& s : segments) {
        // Segments behind the end marker are not decoded, so even malformed data there does no
        // harm to the page.
        if (s.header.type == SegmentType::EndOfPage || s.header.type == SegmentType::EndOfFile)
            return {};
        if (auto st = d.segment(s); !st) return st;
    }
    return {};
}

Result<Image> Image::new_embedded(Bytes data, std::optional<Bytes> globals) {
    auto read = file::read_segments(data, globals);
    if (!read) return fail(read.error());
    Image image;
    image.segments_ = std::move(*read);
    // The sort has to be stable: the globals are read first, and of two segments with one number
    // theirs must stay ahead.
    std::stable_sort(image.segments_.begin(), image.segments_.end(),
                     [](const Segment& a, const Segment& b) {
                         return a.header.number < b.header.number;
                     });
    // The data holds the number of the stripe's last row, hence the + 1: ends of 99 and 199 give a
    // height of 200. Taking the maximum makes the order of the stripes irrelevant.
    for (const Segment& s : image.segments_)
        if (s.header.type == SegmentType::EndOfStripe && s.data.size() == 4) {
            Reader r(s.data);
            // Four bytes are certain to be there after the size check, so the result is used
            // without a test.
            const std::uint32_t end = *r.u32();
            // Adding 1 to this value would wrap to 0, so such a stripe gives no height.
            if (end == 0xFFFF'FFFFu) continue;
            image.stripe_end_ = image.has_stripes_ ? std::max(image.stripe_end_, end + 1) : end + 1;
            image.has_stripes_ = true;
        }
    // Settling the size now makes a bad page fail at opening; decode_segments later derives the
    // same size from the same segments and stripe values.
    auto size = page_size(image.segments_, image.has_stripes_, image.stripe_end_);
    if (!size) return fail(size.error());
    if (size->width == 0 || size->height == 0)
        return fail(DecodeError::format(error::Format::EmptyPage));
    if (!bitmap::fits(size->width, size->height))
        return fail(DecodeError::overflow(error::Overflow::BitmapSize));
    image.width_ = size->width;
    image.height_ = size->height;
    return image;
}

// A 32 x 16 page with three segments costs 36 * 16 + 3 = 579 units.
std::uint64_t Image::decode_charge() const {
    return sat_add(sat_mul(std::uint64_t(width_) + 4, height_), segments_.size());
}

Status Image::decode_page_within(DecoderContext& context, std::uint64_t& budget) const {
    const std::uint64_t need = decode_charge();
    // A budget too small for the up-front charge is emptied, so later decodes sharing it fail as
    // well.
    if (budget < need) {
        budget = 0;
        return fail(work_error());
    }
    budget -= need;
    // The decode draws on an allowance of its own, so one page cannot spend more than
    // kMaxDecodeWork of a larger budget.
    const std::uint64_t start = std::min(budget, kMaxDecodeWork);
    std::uint64_t allowance = start;
    auto st = decode_segments(segments_, has_stripes_, stripe_end_, context, allowance);
    // If work ran out because the budget was the tighter limit, the whole budget is gone.
    // Otherwise only the used part is taken: with kMaxDecodeWork + 10 left and 48 units used,
    // kMaxDecodeWork - 38 remains.
    if (!st && st.error().is(error::Overflow::Work) && budget < kMaxDecodeWork)
        budget = 0;
    else
        budget -= start - allowance;
    return st;
}

Status Image::decode_within(PixelSink& sink, std::uint64_t& budget) const {
    DecoderContext context;
    // Rows are delivered only after the whole page has decoded, which is why a failure leaves the
    // sink untouched.
    if (auto st = decode_page_within(context, budget); !st) return st;
    deliver_rows(context.page, sink);
    return {};
}

void deliver_rows(const Bitmap& page, PixelSink& sink) {
    const std::uint32_t width = page.width();
    for (std::uint32_t y = 0; y < page.height(); ++y) {
        const std::uint32_t* row = page.row(y);
        std::uint32_t x = 0;
        // Runs of one colour found a word at a time: the pixels from x on
        // that equal pixel x.
        while (x < width) {
            // The first pixel of a word is its top bit: pixel 33 is bit 30 of word 1.
            const bool black = (row[x >> 5] >> (31 - (x & 31))) & 1;
            std::uint32_t end = x;
            for (;;) {
                // The XOR turns pixels of the run's colour into 0, so the leading zeros give the
                // length of the run within this word.
                const std::uint32_t word = row[end >> 5] ^ (black ? 0xFFFF'FFFFu : 0u);
                const std::uint32_t bits = word << (end & 31);
                const std::uint32_t left = 32 - (end & 31);
                // The shift brings in zeros that are not pixels, so an all-zero value counts as
                // the pixels left in the word, not as 32.
                const std::uint32_t same = bits == 0 ? left : std::uint32_t(std::countl_zero(bits));
                end += std::min(same, left);
                // The test against width also keeps the next read inside the row.
                if (same < left || end >= width) break;
            }
            // A white run can continue into the unused bits of the last word: in a row of 12
            // pixels it may reach 32 and is cut back to 12.
            end = std::min(end, width);
            sink.run(black, end - x);
            x = end;
        }
        sink.row_end();
    }
}

}  // namespace lurra_jbig2
