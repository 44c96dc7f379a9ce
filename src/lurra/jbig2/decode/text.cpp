/*
 * Parses text regions and draws their symbol instances strip by strip into a bitmap. One drawing
 * loop serves both codings: it asks a DecodeContext for each value, and the context reads it from
 * Huffman tables or from adaptive arithmetic contexts. The context holds pointers to its reader or
 * decoder, so these must outlive the drawing. Symbol dictionaries use the same loop for aggregate
 * symbols. The order of reads in the loop is the order of the stream, so moving one of them shifts
 * every later value.
 */
#include "lurra/jbig2/decode/text.h"

#include <limits>

#include "lurra/jbig2/budget.h"
#include "lurra/jbig2/decode/generic_refinement.h"
#include "lurra/jbig2/decode/symbol.h"

namespace lurra_jbig2::decode::text {

namespace {

using error::fail;
using error::Huffman;
using error::Overflow;
using error::Symbol;

// Run codes of the symbol ID table's code lengths.
constexpr unsigned kRunCodes = 35;
// Codes below 32 are code lengths themselves; these three repeat a length or write a run of zeros.
constexpr std::int32_t kRepeatPrevious = 32, kShortZeros = 33, kLongZeros = 34;

DecodeError placement_error() {
    return DecodeError::overflow(Overflow::Placement);
}

// a + b on signed 32 bits, or none on overflow.
std::optional<std::int32_t> add(std::int32_t a, std::int64_t b) {
    // The sum is formed in 64 bits and narrowed only after the range test, so 2147483647 + 1 gives
    // none instead of overflowing.
    const std::int64_t r = std::int64_t(a) + b;
    if (r < std::numeric_limits<std::int32_t>::min() || r > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int32_t(r);
}

// A drawing coordinate: beyond 32 bits it lies outside any target.
std::int32_t clamp32(std::int64_t v) {
    // Clamping is for drawing positions alone. The running S and T values go through add, which
    // reports overflow, because a clamped value there would misplace the instances that follow.
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(v);
}

void align_to_byte(Reader& r) {
    r.set_bit_position((r.bit_position() + 7) / 8 * 8);
}

// The symbol ID table that follows a Huffman-coded header.
Result<HuffmanTable> read_symbol_id_table(Reader& r, std::uint32_t symbols) {
    std::array<TableLine, kRunCodes> run_lines{};
    // One test covers all 35 four-bit lengths, 140 bits, so the loop can read them unchecked.
    if (!r.bits_left(4 * kRunCodes)) return fail(DecodeError::huffman(Huffman::InvalidCode));
    for (unsigned i = 0; i < kRunCodes; ++i) {
        run_lines[i].range_low = std::int32_t(i);
        run_lines[i].prefix_length = std::uint8_t(r.bits(4));
    }
    auto runs = HuffmanTable::build(run_lines);
    if (!runs) return fail(runs.error());
    std::vector<std::uint8_t> lengths;
    lengths.reserve(symbols);
    // Each code adds one or more lengths until every symbol has one. With no symbols the loop
    // reads nothing.
    while (lengths.size() < symbols) {
        auto code = runs->decode(r);
        if (!code) return fail(code.error());
        if (code->out_of_band) return fail(DecodeError::huffman(Huffman::OutOfBand));
        const std::int32_t c = code->value;
        std::uint32_t count = 1;
        std::uint8_t length = 0;
        if (c >= 0 && c < kRepeatPrevious) {
            length = std::uint8_t(c);
        } else if (c == kRepeatPrevious || c == kShortZeros || c == kLongZeros) {
            // A repeat takes 2 extra bits for 3 to 6 copies, a short zero run 3 bits for 3 to 10,
            // and a long one 7 bits for 11 to 138.
            const unsigned extra = c == kRepeatPrevious ? 2 : c == kShortZeros ? 3 : 7;
            // Without an earlier length there is nothing to repeat, and back() on an empty vector
            // is undefined.
            if (c == kRepeatPrevious && lengths.empty())
                return fail(DecodeError::huffman(Huffman::InvalidCode));
            if (!r.bits_left(extra)) return fail(DecodeError::huffman(Huffman::InvalidCode));
            const std::uint32_t bits = r.bits(extra);
            count = (c == kLongZeros ? 11 : 3) + bits;
            length = c == kRepeatPrevious ? lengths.back() : 0;
        } else {
            return fail(DecodeError::huffman(Huffman::InvalidCode));
        }
        // A run must end exactly at the symbol count or before it. With 10 symbols and 8 lengths
        // read, a run of 3 is refused.
        if (lengths.size() + count > symbols)
            return fail(DecodeError::huffman(Huffman::InvalidCode));
        lengths.insert(lengths.end(), count, length);
    }
    align_to_byte(r);
    std::vector<TableLine> lines(symbols);
    for (std::uint32_t i = 0; i < symbols; ++i) {
        // The line's value is the symbol's number, so decoding a code yields the ID directly.
        lines[i].range_low = std::int32_t(i);
        lines[i].prefix_length = lengths[i];
    }
    return HuffmanTable::build(lines);
}

}  // namespace

// Reads the header in stream order, each optional part being announced by the flags before it. The
// symbols argument must be the number of symbols later given to decode, because it sets how many
// code lengths are read in Huffman mode.
Result<TextRegionHeader> parse(Bytes data, std::uint32_t symbols) {
    Reader r(data);
    auto info = generic::parse_region_info(r);
    if (!info) return fail(info.error());
    TextRegionHeader h;
    h.width = info->width;
    h.height = info->height;
    h.x = info->x;
    h.y = info->y;
    h.external_operator = info->external_operator;
    auto flags = r.u16();
    if (!flags) return fail(flags.error());
    const std::uint16_t f = *flags;
    h.huffman = f & 1;
    h.refine = (f >> 1) & 1;
    h.log_strips = std::uint8_t((f >> 2) & 3);
    h.ref_corner = Corner((f >> 4) & 3);
    h.transposed = (f >> 6) & 1;
    h.combination_operator = CombinationOperator((f >> 7) & 3);
    h.default_pixel = (f >> 9) & 1;
    const int offset = (f >> 10) & 0x1F;
    // The five bits hold a two's complement number: 15 stays 15, 16 becomes -16 and 31 becomes -1.
    h.ds_offset = std::int8_t(offset >= 16 ? offset - 32 : offset);
    h.refinement_template1 = (f >> 15) & 1;
    if (h.huffman) {
        auto hf = r.u16();
        if (!hf) return fail(hf.error());
        const std::uint16_t s = *hf;
        // Seven selections take two bits each, and the last one takes a single bit.
        h.selections = HuffmanSelections{std::uint8_t(s & 3),         std::uint8_t((s >> 2) & 3),
                                         std::uint8_t((s >> 4) & 3),  std::uint8_t((s >> 6) & 3),
                                         std::uint8_t((s >> 8) & 3),  std::uint8_t((s >> 10) & 3),
                                         std::uint8_t((s >> 12) & 3), std::uint8_t((s >> 14) & 1)};
    }
    if (h.refine && !h.refinement_template1) {
        auto at = generic_refinement::parse_refinement_pixels(r);
        if (!at) return fail(at.error());
        h.refinement_at = std::move(*at);
    }
    auto n = r.u32();
    if (!n) return fail(n.error());
    h.num_instances = *n;
    if (h.huffman) {
        auto table = read_symbol_id_table(r, symbols);
        if (!table) return fail(table.error());
        h.symbol_ids = std::move(*table);
    }
    // What follows the header, and in Huffman mode the byte-aligned ID table, is the instance
    // data.
    h.data = r.rest();
    return h;
}

// Resolves the header's selections to tables. The result points into bits, header, user_tables and
// standard, so all four must outlive it.
Result<DecodeContext> DecodeContext::new_huffman(Reader& bits, const TextRegionHeader& header,
                                                 std::span<const HuffmanTable> user_tables,
                                                 StandardHuffmanTables& standard) {
    if (!header.selections) return fail(DecodeError::huffman(Huffman::TableSelection));
    const HuffmanSelections& s = *header.selections;
    std::size_t next = 0;
    // Standard table numbers by selection value; 0 marks a refused value,
    // and the last value takes the next user table.
    auto pick = [&](std::uint8_t value, std::array<std::uint8_t, 3> numbers,
                    unsigned user_value) -> Result<const HuffmanTable*> {
        // Tested before the table numbers, since the user value of the size selection is 1, a slot
        // that would otherwise be refused.
        if (value == user_value) {
            if (next >= user_tables.size())
                return fail(DecodeError::huffman(Huffman::TooFewTables));
            return &user_tables[next++];
        }
        // For the first S, value 2 finds the number 0 and is refused, while for delta S it finds
        // table 10.
        if (value > 2 || numbers[value] == 0)
            return fail(DecodeError::huffman(Huffman::TableSelection));
        return &standard.table(numbers[value]);
    };
    DecodeContext c;
    c.bits_ = &bits;
    struct Choice {
        const HuffmanTable** slot;
        std::uint8_t value;
        std::array<std::uint8_t, 3> numbers;
        unsigned user_value;
    };
    // The order of the rows is the order in which user tables are consumed. If fs and dt both ask
    // for one, fs gets the first and dt the second.
    const Choice choices[] = {
        {&c.fs_, s.fs, {6, 7, 0}, 3},      {&c.ds_, s.ds, {8, 9, 10}, 3},
        {&c.dt_, s.dt, {11, 12, 13}, 3},   {&c.rdw_, s.rdw, {14, 15, 0}, 3},
        {&c.rdh_, s.rdh, {14, 15, 0}, 3},  {&c.rdx_, s.rdx, {14, 15, 0}, 3},
        {&c.rdy_, s.rdy, {14, 15, 0}, 3},  {&c.rsize_, s.rsize, {1, 0, 0}, 1},
    };
    for (const Choice& ch : choices) {
        auto t = pick(ch.value, ch.numbers, ch.user_value);
        if (!t) return fail(t.error());
        *ch.slot = *t;
    }
    if (!header.symbol_ids) return fail(DecodeError::huffman(Huffman::TooFewTables));
    c.ids_ = &*header.symbol_ids;
    return c;
}

// Reads one value for which out-of-band is an error. A non-null bits_ selects the Huffman table;
// otherwise the member pointer picks the integer decoder among the shared contexts, and the table
// is ignored.
Result<std::int32_t> DecodeContext::value(const HuffmanTable* table,
                                          IntegerDecoder TextRegionContexts::*ia) {
    if (bits_) {
        auto v = table->decode(*bits_);
        if (!v) return fail(v.error());
        if (v->out_of_band) return fail(DecodeError::huffman(Huffman::OutOfBand));
        return v->value;
    }
    auto v = (contexts_->*ia).decode(*decoder_);
    if (!v) return fail(DecodeError::symbol(Symbol::OutOfBand));
    return *v;
}

// T distances are coded in units of the strip size, so a value of 3 with strips of 4 gives 12. The
// product is formed in 64 bits and refused if it leaves 32.
Result<std::int32_t> DecodeContext::read_strip_delta_t(std::uint32_t strips) {
    auto v = value(dt_, &TextRegionContexts::iadt);
    if (!v) return v;
    const std::int64_t r = std::int64_t(*v) * strips;
    if (r < std::numeric_limits<std::int32_t>::min() || r > std::numeric_limits<std::int32_t>::max())
        return fail(DecodeError::symbol(Symbol::StripDelta));
    return std::int32_t(r);
}

Result<std::int32_t> DecodeContext::read_first_s() {
    return value(fs_, &TextRegionContexts::iafs);
}

// Unlike the other reads, this one hands out-of-band to the caller, because it marks the end of a
// strip.
Result<huffman_table::HuffmanValue> DecodeContext::read_delta_s() {
    if (bits_) return ds_->decode(*bits_);
    const std::optional<std::int32_t> v = contexts_->iads.decode(*decoder_);
    return huffman_table::HuffmanValue{v.value_or(0), !v};
}

// In Huffman mode the offset within the strip is stored as plain bits: 2 bits give 0 to 3 in a
// strip of 4.
Result<std::int32_t> DecodeContext::read_t(std::uint8_t log_strips) {
    if (bits_) {
        if (!bits_->bits_left(log_strips)) return fail(DecodeError::huffman(Huffman::InvalidCode));
        return std::int32_t(bits_->bits(log_strips));
    }
    auto v = contexts_->iait.decode(*decoder_);
    if (!v) return fail(DecodeError::symbol(Symbol::OutOfBand));
    return *v;
}

// The ID isn't compared with the number of symbols here; the callers do that before using it as an
// index.
Result<std::uint32_t> DecodeContext::read_symbol_id() {
    if (bits_) {
        auto v = ids_->decode(*bits_);
        if (!v) return fail(v.error());
        if (v->out_of_band) return fail(DecodeError::huffman(Huffman::OutOfBand));
        return std::uint32_t(v->value);
    }
    return contexts_->iaid.decode(*decoder_);
}

Result<bool> DecodeContext::read_refinement_flag() {
    if (bits_) {
        if (!bits_->bits_left(1)) return fail(DecodeError::parse());
        return bits_->bit();
    }
    auto v = contexts_->iari.decode(*decoder_);
    if (!v) return fail(DecodeError::symbol(Symbol::OutOfBand));
    return (std::uint32_t(*v) & 0xFF) != 0;
}

Result<std::int32_t> DecodeContext::read_refinement_width() {
    return value(rdw_, &TextRegionContexts::iardw);
}
Result<std::int32_t> DecodeContext::read_refinement_height() {
    return value(rdh_, &TextRegionContexts::iardh);
}
Result<std::int32_t> DecodeContext::read_refinement_x_offset() {
    return value(rdx_, &TextRegionContexts::iardx);
}
Result<std::int32_t> DecodeContext::read_refinement_y_offset() {
    return value(rdy_, &TextRegionContexts::iardy);
}

// Arithmetic coding continues with the region's own decoder and shared statistics. Huffman coding
// instead reads a byte size, aligns, and decodes a separate block with a new decoder and zeroed
// statistics.
Status DecodeContext::decode_refinement_bitmap(Bitmap& target, const Bitmap& reference,
                                               std::int32_t dx, std::int32_t dy, bool template1,
                                               std::span<const AdaptivePixel> at) {
    if (!bits_) {
        generic_refinement::decode_bitmap(*decoder_, refinement_, target, reference, dx, dy,
                                          template1, at, false);
        return {};
    }
    auto size = rsize_->decode(*bits_);
    if (!size) return fail(size.error());
    if (size->out_of_band) return fail(DecodeError::huffman(Huffman::OutOfBand));
    align_to_byte(*bits_);
    // A negative size turns into a value of at least 2147483648, so it is refused unless the data
    // really is that long.
    const std::uint64_t bytes = std::uint32_t(size->value);
    if (bits_->bytes_left() < bytes) return fail(DecodeError::parse());
    // The block is taken from the current position before the reader skips it. The skip uses the
    // declared size, so the next read doesn't depend on how much the decoder consumed.
    ArithmeticDecoder own(bits_->rest().first(std::size_t(bytes)));
    (void)bits_->skip_bytes(bytes);
    std::vector<std::uint8_t> store(generic_refinement::context_count(template1), 0);
    generic_refinement::decode_bitmap(own, store, target, reference, dx, dy, template1, at, false);
    return {};
}

// Returns a refined bitmap, or an empty optional when the instance uses its symbol as it stands.
// In the empty case the ID hasn't been checked, so the caller must check it.
Result<std::optional<Bitmap>> decode_symbol_instance_bitmap(DecodeContext& context,
                                                            Symbols symbols,
                                                            const TextRegionHeader& header,
                                                            std::uint32_t id,
                                                            std::uint64_t& budget) {
    using Out = std::optional<Bitmap>;
    // Regions without refinement carry no flag, so nothing may be read from the stream here.
    if (!header.refine) return Out{};
    auto flag = context.read_refinement_flag();
    if (!flag) return fail(flag.error());
    if (!*flag) return Out{};
    // Has to come before the reference is taken from symbols[id] below.
    if (id >= symbols.size()) return fail(DecodeError::symbol(Symbol::IdRange));
    auto rdw = context.read_refinement_width();
    if (!rdw) return fail(rdw.error());
    auto rdh = context.read_refinement_height();
    if (!rdh) return fail(rdh.error());
    auto rdx = context.read_refinement_x_offset();
    if (!rdx) return fail(rdx.error());
    auto rdy = context.read_refinement_y_offset();
    if (!rdy) return fail(rdy.error());
    const Bitmap& reference = *symbols[id];
    // The refined size is the symbol's size plus signed deltas: width 20 with a delta of -3 gives
    // 17.
    const std::int64_t grw = std::int64_t(reference.width()) + *rdw;
    const std::int64_t grh = std::int64_t(reference.height()) + *rdh;
    if (grw < 0 || grh < 0 || grw > std::numeric_limits<std::int32_t>::max() ||
        grh > std::numeric_limits<std::int32_t>::max())
        return fail(DecodeError::overflow(Overflow::BitmapDimension));
    // Half the size change is added to the offset, which keeps the refinement centred on its
    // reference. The shift rounds down, so a delta of -3 contributes -2 and a delta of 3
    // contributes 1.
    const std::int64_t dx = std::int64_t(*rdw >> 1) + *rdx;
    const std::int64_t dy = std::int64_t(*rdh >> 1) + *rdy;
    // The decoder takes 32-bit offsets, so a sum that changes when narrowed is refused.
    if (dx != std::int32_t(dx) || dy != std::int32_t(dy))
        return fail(DecodeError::overflow(Overflow::ReferenceOffset));
    // Charged before the bitmap is allocated. A 20 x 10 result costs 24 * 10 = 240 units plus
    // kInstanceWork.
    if (auto c = charge(budget, sat_add(sat_mul(std::uint64_t(grw) + 4, std::uint64_t(grh)),
                                        kInstanceWork));
        !c)
        return fail(c.error());
    auto b = Bitmap::make(std::uint32_t(grw), std::uint32_t(grh));
    if (!b) return fail(b.error());
    if (auto s = context.decode_refinement_bitmap(*b, reference, std::int32_t(dx), std::int32_t(dy),
                                                  header.refinement_template1,
                                                  header.refinement_at);
        !s)
        return fail(s.error());
    return Out{std::move(*b)};
}

// Draws the instances into target. S is the position along the strip and T the position across it;
// transposed swaps which of them is x. Instances drawn before a failure stay in the target.
Status decode_with(DecodeContext& context, Symbols symbols, const TextRegionHeader& header,
                   Bitmap& target, std::uint64_t& budget) {
    if (header.num_instances > kMaxInstances)
        return fail(DecodeError::symbol(Symbol::TooManyInstances));
    const std::uint32_t strips = std::uint32_t(1) << header.log_strips;
    // The first T value is read even when there are no instances, and it is negated to give the
    // starting position.
    auto initial = context.read_strip_delta_t(strips);
    if (!initial) return fail(initial.error());
    // The smallest 32-bit value has no positive counterpart, so negating it would overflow.
    if (*initial == std::numeric_limits<std::int32_t>::min()) return fail(placement_error());
    std::int32_t strip_t = -*initial;
    std::int32_t first_s = 0;
    std::uint32_t instances = 0;
    if (header.num_instances == 0) return {};
    const bool transposed = header.transposed;
    const Corner corner = header.ref_corner;
    for (;;) {
        // A strip: its T, then its instances until an out-of-band delta S.
        auto dt = context.read_strip_delta_t(strips);
        if (!dt) return fail(dt.error());
        auto st = add(strip_t, *dt);
        if (!st) return fail(placement_error());
        strip_t = *st;
        auto dfs = context.read_first_s();
        if (!dfs) return fail(dfs.error());
        // first_s carries over from strip to strip: first values of 50 and -10 start the strips at
        // S = 50 and S = 40.
        auto fs = add(first_s, *dfs);
        if (!fs) return fail(placement_error());
        first_s = *fs;
        std::int32_t cur_s = first_s;
        for (;;) {
            std::int32_t cur_t = 0;
            // With strips one pixel high there is no offset to code, so T is the strip's own
            // position.
            if (header.log_strips != 0) {
                auto t = context.read_t(header.log_strips);
                if (!t) return fail(t.error());
                cur_t = *t;
            }
            auto ti_sum = add(strip_t, cur_t);
            if (!ti_sum) return fail(placement_error());
            const std::int32_t ti = *ti_sum;
            auto id = context.read_symbol_id();
            if (!id) return fail(id.error());
            auto refined = decode_symbol_instance_bitmap(context, symbols, header, *id, budget);
            if (!refined) return fail(refined.error());
            // An unrefined instance is checked here, before the symbol is looked up; a refined one
            // was checked when it was decoded.
            if (!*refined && *id >= symbols.size())
                return fail(DecodeError::symbol(Symbol::IdRange));
            // Refers either to the refined bitmap, which lives until the end of this pass, or to
            // the caller's symbol, so no symbol is copied.
            const Bitmap& ib = *refined ? **refined : *symbols[*id];
            const std::int64_t wi = ib.width(), hi = ib.height();
            // Drawing is charged by words per row plus one, times the height, as well as a fixed
            // amount, so empty symbols also use up budget.
            if (auto c = charge(budget, sat_add(sat_mul(std::uint64_t(ib.stride()) + 1,
                                                        std::uint64_t(hi)),
                                                kInstanceWork));
                !c)
                return fail(c.error());
            // Placement by the reference corner; S runs down the page when
            // transposed.
            const bool right = corner == Corner::BottomRight || corner == Corner::TopRight;
            const bool bottom = corner == Corner::BottomLeft || corner == Corner::BottomRight;
            // When the reference corner lies at the far end along S, the instance's extent is
            // added before placing it; otherwise it is added afterwards. Either way it is added
            // once.
            const bool advance_first = transposed ? bottom : right;
            if (advance_first) {
                auto s = add(cur_s, (transposed ? hi : wi) - 1);
                if (!s) return fail(placement_error());
                cur_s = *s;
            }
            const std::int64_t s = cur_s;
            std::int64_t x, y;
            if (!transposed) {
                // With a right corner, S = 100 and width 20, S has already moved to 119, and x =
                // 119 - 20 + 1 = 100. A left corner gives x = 100 directly and moves S to 119
                // after drawing.
                x = right ? s - wi + 1 : s;
                y = bottom ? std::int64_t(ti) - hi + 1 : ti;
            } else {
                x = right ? std::int64_t(ti) - wi + 1 : ti;
                y = bottom ? s - hi + 1 : s;
            }
            Bitmap::combine(target, ib, clamp32(x), clamp32(y), header.combination_operator);
            if (!advance_first) {
                auto next = add(cur_s, (transposed ? hi : wi) - 1);
                if (!next) return fail(placement_error());
                cur_s = *next;
            }
            ++instances;
            // An instance beyond the announced count fails here, so the last strip must end with
            // an out-of-band value straight after the last instance.
            if (instances > header.num_instances)
                return fail(DecodeError::symbol(Symbol::TooMany));
            auto ds = context.read_delta_s();
            if (!ds) return fail(ds.error());
            if (ds->out_of_band) break;
            auto a = add(cur_s, ds->value);
            if (!a) return fail(placement_error());
            // The region's fixed offset is added to each coded gap. From S = 119, a gap of 3 and
            // an offset of -1 lead to 121.
            auto b = add(*a, header.ds_offset);
            if (!b) return fail(placement_error());
            cur_s = *b;
        }
        // Tested between strips only, so the count can be reached only together with the end of a
        // strip.
        if (instances >= header.num_instances) return {};
    }
}

// Builds the context for the header's coding and draws. The reader, decoder and contexts are
// locals that the context points to, so the context must not leave this function.
Status decode_into(const TextRegionHeader& header, Symbols symbols,
                   std::span<const HuffmanTable> user_tables, StandardHuffmanTables& standard,
                   Bitmap& target, std::vector<std::uint8_t>& context_store,
                   std::uint64_t& budget) {
    if (header.huffman) {
        Reader bits(header.data);
        auto context = DecodeContext::new_huffman(bits, header, user_tables, standard);
        if (!context) return fail(context.error());
        return decode_with(*context, symbols, header, target, budget);
    }
    ArithmeticDecoder decoder(header.data);
    // The ID code length must follow the same symbol count that the stream was coded with, so
    // callers have to pass every referable symbol.
    TextRegionContexts contexts(symbol::symbol_code_length(symbols.size()));
    // Statistics left in the store by an earlier region would change the decoded pixels, so it is
    // reset first.
    generic::reset_store(context_store,
                         generic_refinement::context_count(header.refinement_template1));
    auto context = DecodeContext::arithmetic(decoder, contexts, context_store);
    return decode_with(context, symbols, header, target, budget);
}

// Makes a region filled with the default pixel and draws into it. The external operator is
// returned with the bitmap for the caller to apply; the header's combination operator acts between
// the instances and this region.
Result<generic::Decoded> decode(const TextRegionHeader& header, Symbols symbols,
                                std::span<const HuffmanTable> user_tables,
                                StandardHuffmanTables& standard,
                                std::vector<std::uint8_t>& context_store, std::uint64_t& budget) {
    auto region =
        Bitmap::make_with(header.width, header.height, header.x, header.y, header.default_pixel);
    if (!region) return fail(region.error());
    if (auto s = decode_into(header, symbols, user_tables, standard, *region, context_store, budget);
        !s)
        return fail(s.error());
    return generic::Decoded{std::move(*region), CombinationOperator(header.external_operator)};
}

std::uint64_t region_work(const TextRegionHeader& header, std::uint64_t symbols) {
    // A 64 x 10 region costs (2 + 1) * 10 = 30 units. Instances aren't included, since decode_with
    // charges each one as it is read.
    std::uint64_t units = sat_mul((std::uint64_t(header.width) + 31) / 32 + 1, header.height);
    // Huffman regions also read a code length and build a table line for each symbol, so their
    // cost grows with the symbol count.
    if (header.huffman) units = sat_add(units, sat_mul(kHuffmanWorkPerSymbol, symbols));
    return units;
}

}  // namespace lurra_jbig2::decode::text
