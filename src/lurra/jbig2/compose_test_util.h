// Test-only page composer: decodes the segments of one image onto its page
// with the region, dictionary and table procedures of the library (generic,
// refinement and halftone regions, pattern and symbol dictionaries, tables),
// as the segment dispatcher does. Text regions are not composed: an image
// holding them reports `needs_symbols`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "lurra/jbig2/budget.h"
#include "lurra/jbig2/context.h"
#include "lurra/jbig2/decode/generic.h"
#include "lurra/jbig2/decode/generic_refinement.h"
#include "lurra/jbig2/decode/halftone.h"
#include "lurra/jbig2/decode/pattern.h"
#include "lurra/jbig2/decode/symbol.h"
#include "lurra/jbig2/file.h"

namespace lurra_jbig2::testing {

// Result of compose. When needs_symbols is set the page is left at its default size of 0 by 0, so
// callers must look at the flag first.
struct Composed {
    bool needs_symbols = false;
    Bitmap page;
};

// True for the three text region types only; a symbol dictionary is not one of them, since compose
// can decode it.
inline bool is_symbol_segment(SegmentType t) {
    return t == SegmentType::IntermediateTextRegion || t == SegmentType::ImmediateTextRegion ||
           t == SegmentType::ImmediateLosslessTextRegion;
}

// Decodes a symbol dictionary segment and stores it under its number.
inline Status compose_symbol_dictionary(const Segment& s, std::uint64_t& budget,
                                        DecoderContext& ctx) {
    using namespace decode;
    const auto& h = s.header;
    auto inputs = ctx.state.referred_symbols(h.referred);
    if (!inputs) return error::fail(inputs.error());
    if (auto c = charge(budget, inputs->size()); !c) return c;
    auto header = symbol::parse_header(s.data);
    if (!header) return error::fail(header.error());
    // Tables keep the referral order, and referred numbers that name no table are skipped.
    std::vector<HuffmanTable> tables;
    for (std::uint32_t n : h.referred)
        if (const HuffmanTable* t = find_stored(ctx.state.tables, n)) tables.push_back(*t);
    const symbol::RetainedStatistics* stats = nullptr;
    // Only the last referred segment can hand on its statistics; if it is not a symbol dictionary
    // or kept none, stats stays null. The pointer leads into the stored list, so it is used before
    // emplace_back below adds to that list.
    if (!h.referred.empty())
        if (const SymbolDictionary* d =
                find_stored(ctx.state.symbol_dictionaries, h.referred.back()))
            if (d->retained) stats = &*d->retained;
    const symbol::Inputs in{*inputs, tables, stats, retained_room(ctx.retained)};
    auto dict = symbol::decode(*header, in, ctx.standard_tables, budget);
    if (!dict) return error::fail(dict.error());
    // `retain` adds the entry's own words besides the given ones.
    if (auto st = retain(ctx.retained, symbol::retained_words(*dict) - kRetainedPerResult); !st)
        return st;
    ctx.state.symbol_dictionaries.emplace_back(h.number, std::move(*dict));
    return {};
}

// Works in two stages: scans over the sorted segments find text regions, the stripe end and the
// page information, then one loop decodes the segments onto the page or into ctx.state, where
// later ones can refer to them. The first failure ends the work and is returned. The budget is a
// copy, so the caller's value stays as it was.
inline Result<Composed> compose(Bytes data, std::optional<Bytes> globals,
                                std::uint64_t budget = kMaxDecodeWork) {
    using namespace decode;
    auto read = file::read_segments(data, globals);
    if (!read) return error::fail(read.error());
    std::vector<Segment> segments = std::move(*read);
    // Number order puts a dictionary or stored region before the higher-numbered segments that
    // refer to it, wherever it was read from. Segments with equal numbers keep the order in which
    // they were read.
    std::stable_sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
        return a.header.number < b.header.number;
    });
    Composed out;
    for (const Segment& s : segments)
        if (is_symbol_segment(s.header.type)) out.needs_symbols = true;
    if (out.needs_symbols) return out;

    // Stripe end for pages of unknown height.
    std::optional<std::uint32_t> stripe_end;
    // The four bytes give the stripe's last row, so the height is that plus 1: stripes ending at
    // 99 and 199 give 200. 0xFFFFFFFF is left out because adding 1 would wrap to 0.
    for (const Segment& s : segments)
        if (s.header.type == SegmentType::EndOfStripe && s.data.size() == 4) {
            Reader r(s.data);
            const std::uint32_t v = *r.u32();
            if (v != 0xFFFF'FFFFu) stripe_end = std::max(stripe_end.value_or(0), v + 1);
        }
    DecoderContext ctx;
    auto info_seg = std::find_if(segments.begin(), segments.end(), [](const Segment& s) {
        return s.header.type == SegmentType::PageInformation;
    });
    if (info_seg == segments.end())
        return error::fail(DecodeError::format(error::Format::NoPageInfo));
    Reader ir(info_seg->data);
    auto info = page_info::parse_page_information(ir);
    if (!info) return error::fail(info.error());
    ctx.page_info = *info;
    std::uint32_t height = info->height;
    if (height == page_info::kUnknownHeight) {
        if (!stripe_end) return error::fail(DecodeError::format(error::Format::UnknownHeight));
        height = *stripe_end;
    }
    auto page = Bitmap::make_with(info->width, height, 0, 0, info->default_pixel != 0);
    if (!page) return error::fail(page.error());
    ctx.page = std::move(*page);
    ctx.page_fresh = true;
    const bool p1 = info->default_pixel != 0;

    // combine takes signed positions, so a value above INT32_MAX would turn negative and could
    // land on the page. Clamped, it lies beyond the 65535 limit on a side and draws nothing.
    auto place = [&](generic::Decoded&& d) {
        Bitmap::combine(ctx.page, d.bitmap,
                        std::int32_t(std::min<std::uint32_t>(d.bitmap.x(), INT32_MAX)),
                        std::int32_t(std::min<std::uint32_t>(d.bitmap.y(), INT32_MAX)), d.op);
        ctx.page_fresh = false;
    };
    // Tells whether the region covers the page exactly and nothing has been drawn yet, a condition
    // for decoding straight into the page without a separate bitmap.
    auto whole_page = [&](std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y) {
        return ctx.page_fresh && x == 0 && y == 0 && w == ctx.page.width() &&
               h == ctx.page.height();
    };
    auto store = [&](std::uint32_t number, Bitmap&& bm) -> Status {
        // The words are counted before the move empties the bitmap. A 40 by 10 region has 20 data
        // words and costs 20 + 12, plus the 32 that retain adds, so 64.
        if (auto s = retain(ctx.retained, bm.words().size() + kRetainedPerBitmap); !s) return s;
        ctx.state.regions.emplace_back(number, std::move(bm));
        return {};
    };

    for (const Segment& s : segments) {
        const auto& h = s.header;
        switch (h.type) {
            case SegmentType::IntermediateGenericRegion:
            case SegmentType::ImmediateGenericRegion:
            case SegmentType::ImmediateLosslessGenericRegion: {
                Reader r(s.data);
                const bool immediate = h.type != SegmentType::IntermediateGenericRegion;
                auto g = generic::parse(r, immediate && !h.data_length);
                if (!g) return error::fail(g.error());
                // Paid before any pixel is decoded: a 100 by 50 region costs 104 * 50 = 5200
                // units. The added 4 makes even a region of width 0 pay for its rows.
                if (auto c = charge(budget, sat_mul(std::uint64_t(g->width) + 4, g->height)); !c)
                    return error::fail(c.error());
                const auto op = CombinationOperator(g->external_operator);
                // On an untouched white page Or, Xor and Replace all yield the source pixel, so
                // decoding in place gives what a merge would. And would give white and Xnor the
                // inverse, so they take the longer way through place, as does every immediate
                // region on a black page.
                if (immediate && whole_page(g->width, g->height, g->x, g->y) && !p1 &&
                    (op == CombinationOperator::Or || op == CombinationOperator::Xor ||
                     op == CombinationOperator::Replace)) {
                    if (auto st = generic::decode_into(*g, ctx.page, ctx.context_store); !st)
                        return error::fail(st.error());
                    ctx.page_fresh = false;
                    break;
                }
                auto d = generic::decode(*g, ctx.context_store);
                if (!d) return error::fail(d.error());
                if (immediate)
                    place(std::move(*d));
                else if (auto st = store(h.number, std::move(d->bitmap)); !st)
                    return error::fail(st.error());
                break;
            }
            case SegmentType::IntermediateRefinementRegion:
            case SegmentType::ImmediateRefinementRegion:
            case SegmentType::ImmediateLosslessRefinementRegion: {
                Reader r(s.data);
                auto g = generic_refinement::parse(r);
                if (!g) return error::fail(g.error());
                if (auto c = charge(budget, sat_mul(std::uint64_t(g->width) + 4, g->height)); !c)
                    return error::fail(c.error());
                const Bitmap* reference = nullptr;
                // A referred number that is not among the stored regions leaves the reference null
                // too, so the refinement then falls back to the page pixels under the region.
                if (!h.referred.empty()) reference = find_stored(ctx.state.regions, h.referred[0]);
                // Declared outside the branch so that the copy outlives it; reference may point to
                // it until decode returns.
                Bitmap area;
                if (!reference) {
                    auto a = page_area(ctx.page, g->width, g->height, g->x, g->y);
                    if (!a) return error::fail(a.error());
                    area = std::move(*a);
                    reference = &area;
                }
                auto d = generic_refinement::decode(*g, *reference, ctx.context_store);
                if (!d) return error::fail(d.error());
                if (h.type == SegmentType::IntermediateRefinementRegion) {
                    if (auto st = store(h.number, std::move(d->bitmap)); !st)
                        return error::fail(st.error());
                } else {
                    place(std::move(*d));
                }
                break;
            }
            case SegmentType::SymbolDictionary:
                if (auto st = compose_symbol_dictionary(s, budget, ctx); !st)
                    return error::fail(st.error());
                break;
            case SegmentType::PatternDictionary:
                if (auto st = pattern::decode(s.data, h.number, budget, ctx); !st)
                    return error::fail(st.error());
                break;
            case SegmentType::IntermediateHalftoneRegion:
            case SegmentType::ImmediateHalftoneRegion:
            case SegmentType::ImmediateLosslessHalftoneRegion: {
                // Only the first referred segment is looked up, and without a pattern dictionary
                // there the region fails.
                const PatternDictionary* dict =
                    h.referred.empty() ? nullptr
                                       : find_stored(ctx.state.pattern_dictionaries, h.referred[0]);
                if (!dict)
                    return error::fail(DecodeError::segment(error::Seg::NoPatternDictionary));
                auto g = halftone::parse(s.data);
                if (!g) return error::fail(g.error());
                if (auto c = charge(budget, halftone::work_charge(*g, *dict)); !c)
                    return error::fail(c.error());
                const auto op = CombinationOperator(g->external_operator);
                // Operators that yield the source pixel over the page's starting colour. On black
                // (t = 1) And gives s and Xnor gives ~(1 ^ s) = s, while Or would give 1 for any
                // source.
                const bool keeps =
                    op == CombinationOperator::Replace ||
                    (!p1 && (op == CombinationOperator::Or || op == CombinationOperator::Xor)) ||
                    (p1 && (op == CombinationOperator::And || op == CombinationOperator::Xnor));
                // The default pixel must match the page's too, so that the fresh page already
                // shows the region's own background.
                if (h.type != SegmentType::IntermediateHalftoneRegion &&
                    whole_page(g->width, g->height, g->x, g->y) && (g->default_pixel != 0) == p1 &&
                    keeps) {
                    if (auto st = halftone::decode_into(*g, *dict, ctx.page, ctx.context_store);
                        !st)
                        return error::fail(st.error());
                    ctx.page_fresh = false;
                    break;
                }
                auto d = halftone::decode(*g, *dict, ctx.context_store);
                if (!d) return error::fail(d.error());
                if (h.type == SegmentType::IntermediateHalftoneRegion) {
                    if (auto st = store(h.number, std::move(d->bitmap)); !st)
                        return error::fail(st.error());
                } else {
                    place(std::move(*d));
                }
                break;
            }
            case SegmentType::Tables: {
                auto t = huffman_table::read_table_segment(s.data);
                if (!t) return error::fail(t.error());
                // The node count is read before the table is moved. A table with 10 nodes adds 130
                // + 30, and retain's 32 make 192.
                if (auto st = retain(ctx.retained, 130 + 3 * t->node_count()); !st)
                    return error::fail(st.error());
                ctx.state.tables.emplace_back(h.number, std::move(*t));
                break;
            }
            case SegmentType::EndOfPage:
            case SegmentType::EndOfFile:
                // The first end segment in number order finishes the page; segments sorted after
                // it are not decoded.
                out.page = std::move(ctx.page);
                return out;
            // Page information and stripe ends were read before the loop, so they need nothing
            // here, and other types are ignored.
            default:
                break;
        }
    }
    out.page = std::move(ctx.page);
    return out;
}

}  // namespace lurra_jbig2::testing
