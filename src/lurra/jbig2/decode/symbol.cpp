/*
 * Parses a symbol dictionary header, then decodes the new symbols height class by height class and
 * copies out the ones that the export runs select. One state object carries a whole decode: it
 * chooses tables and statistics, reads the classes, then reads the export runs from the same
 * stream, so these steps must stay in that order. Symbol numbers count the input symbols first and
 * the new ones after them. Work is charged to the caller's budget as the loops advance, and
 * separate limits cap pixel area and retained words before bitmaps are made.
 */
#include "lurra/jbig2/decode/symbol.h"

#include <bit>

#include "lurra/jbig2/arithmetic_decoder.h"
#include "lurra/jbig2/budget.h"
#include "lurra/jbig2/context.h"
#include "lurra/jbig2/decode/generic_refinement.h"
#include "lurra/jbig2/decode/text.h"
#include "lurra/jbig2/integer_decoder.h"
#include "lurra/jbig2/symbol_id_decoder.h"

namespace lurra_jbig2::decode::symbol {

namespace {

using error::fail;
using error::Huffman;
using error::Overflow;
using error::Symbol;
using huffman_table::HuffmanValue;

DecodeError symbol_error(Symbol s) {
    return DecodeError::symbol(s);
}
DecodeError overflow_error(Overflow s) {
    return DecodeError::overflow(s);
}
DecodeError huffman_error(Huffman s) {
    return DecodeError::huffman(s);
}

// An unsigned 32-bit quantity moved by a signed delta, or none when it
// leaves 0 to 2^32 - 1.
std::optional<std::uint32_t> moved_by(std::uint32_t v, std::int64_t delta) {
    // The callers pass deltas of at most 32 bits, so the 64-bit sum is exact and the range test
    // sees the true result: 10 moved by -12 gives -2, hence none.
    const std::int64_t r = std::int64_t(v) + delta;
    if (r < 0 || r > std::int64_t(UINT32_MAX)) return std::nullopt;
    return std::uint32_t(r);
}

// A 40 x 10 symbol takes 2 words a row, so 20 words plus the overhead. An empty symbol still
// counts its overhead.
std::uint64_t symbol_words(std::uint64_t width, std::uint64_t height) {
    return sat_add(sat_mul((width + 31) / 32, height), kRetainedPerBitmap);
}

// Rounds up to the next byte boundary: bit 13 moves to 16, while bit 16 stays where it is.
void align_to_byte(Reader& r) {
    r.set_bit_position((r.bit_position() + 7) / 8 * 8);
}

class SymbolDecodeState {
  public:
    SymbolDecodeState(const SymbolDictionaryHeader& h, const Inputs& in,
                      StandardHuffmanTables& standard, std::uint64_t& budget)
        : h_(h),
          in_(in),
          standard_(standard),
          budget_(budget),
          decoder_(h.data),
          bits_(h.data),
          total_(std::uint32_t(in.symbols.size()) + h.num_new) {}

    Result<SymbolDictionary> run();

  private:
    // A value, or out-of-band, with the table or the integer decoder.
    Result<HuffmanValue> read_value(const HuffmanTable* table, IntegerDecoder& ia) {
        // In arithmetic mode the table is ignored, and in Huffman mode the integer decoder is. An
        // out-of-band result carries the value 0 in arithmetic mode, so callers must test
        // out_of_band before using the value.
        if (h_.huffman) return table->decode(bits_);
        const auto v = ia.decode(decoder_);
        return HuffmanValue{v.value_or(0), !v.has_value()};
    }
    Status set_up();
    Status height_classes();
    Result<Bitmap> refined_symbol(std::uint32_t width);
    Result<Bitmap> refinement_bitmap(std::uint32_t width);
    Result<Bitmap> aggregate_bitmap(std::uint32_t width, std::uint32_t instances);
    // Sized by total_, not by the symbols decoded so far, because the ID code length is fixed for
    // the whole dictionary. Single refinements and arithmetic aggregates share these contexts, so
    // their adaptive state carries on from one symbol to the next.
    text::TextRegionContexts& refinement_contexts() {
        if (!refinement_) refinement_.emplace(symbol_code_length(total_));
        return *refinement_;
    }
    Status collective_bitmap();
    Result<std::vector<Bitmap>> exports();
    // Looks a symbol number up among the inputs, then among the new symbols finished so far. With
    // 3 inputs and 2 new symbols done, index 4 is new_[1] and index 5 gives null, which is how a
    // reference to a symbol not yet decoded is caught.
    const Bitmap* symbol(std::uint64_t index) const {
        if (index < in_.symbols.size()) return in_.symbols[index];
        index -= in_.symbols.size();
        return index < new_.size() ? &new_[index] : nullptr;
    }

    const SymbolDictionaryHeader& h_;
    const Inputs& in_;
    StandardHuffmanTables& standard_;
    std::uint64_t& budget_;
    ArithmeticDecoder decoder_;
    Reader bits_;
    IntegerDecoder iadh_, iadw_, iaex_, iaai_;
    // Adaptive statistics for generic and refinement coding. They start from zero or from a copy
    // of the inputs' statistics and are handed on if the header asks to retain them.
    std::vector<std::uint8_t> gb_, gr_;
    // The text region contexts of refined and aggregate symbols, made on
    // the first one; the symbol ID table of Huffman aggregates likewise.
    std::optional<text::TextRegionContexts> refinement_;
    std::optional<HuffmanTable> aggregate_ids_;
    // The four table pointers are not owned. set_up points each at a user table or a standard
    // table.
    const HuffmanTable* dh_ = nullptr;
    const HuffmanTable* dw_ = nullptr;
    const HuffmanTable* bmsize_ = nullptr;
    const HuffmanTable* agginst_ = nullptr;
    std::vector<Bitmap> new_;
    // Filled only when symbols come from collective bitmaps. It is indexed by new symbol number,
    // like new_.
    std::vector<std::uint32_t> widths_;
    // Running total of words for the new symbols, held against the retention allowance before each
    // bitmap is made.
    std::uint64_t new_words_ = 0;
    std::uint64_t area_ = 0;
    // Input symbols plus all announced new ones, so it is fixed before any symbol is decoded.
    std::uint32_t total_;
    // The value of decoded_ when the current class began; the class covers the symbols from here
    // up to decoded_.
    std::uint32_t first_in_class_ = 0;
    std::uint32_t decoded_ = 0;
    std::uint32_t class_width_ = 0;
    std::uint32_t height_ = 0;
};

// Prepares statistics, tables and storage before the first value is read.
Status SymbolDecodeState::set_up() {
    const std::size_t gb_need = generic::context_count(h_.gb_template);
    const std::size_t gr_need = generic_refinement::context_count(h_.refinement_template1);
    if (h_.context_used) {
        if (!in_.statistics) return fail(symbol_error(Symbol::Invalid));
        // These are copies, so the dictionary that supplied the statistics keeps its own
        // unchanged.
        gb_ = in_.statistics->generic;
        gr_ = in_.statistics->refinement;
        // Statistics kept for other templates are used only when every
        // context index of these templates falls inside them.
        const bool gb_read = !h_.huffman && !h_.refine_aggregate;
        if ((gb_read && gb_.size() < gb_need) || (h_.refine_aggregate && gr_.size() < gr_need))
            return fail(symbol_error(Symbol::StatisticsSize));
    } else {
        gb_.assign(gb_need, 0);
        gr_.assign(gr_need, 0);
    }
    // Counting the user tables first keeps the next++ below within the span.
    std::size_t user = 0;
    for (std::uint8_t t : {h_.dh_table, h_.dw_table, h_.bmsize_table, h_.agginst_table})
        if (t == kUserTable) ++user;
    if (in_.user_tables.size() < user) return fail(huffman_error(Huffman::TooFewTables));
    std::size_t next = 0;
    auto choose = [&](std::uint8_t t) {
        return t == kUserTable ? &in_.user_tables[next++] : &standard_.table(t);
    };
    // User tables are handed out in the order of these four calls. If only dh and bmsize ask for
    // one, they get user tables 0 and 1, so the calls must not be reordered.
    dh_ = choose(h_.dh_table);
    dw_ = choose(h_.dw_table);
    bmsize_ = choose(h_.bmsize_table);
    agginst_ = choose(h_.agginst_table);
    new_.reserve(h_.num_new);
    if (h_.huffman && !h_.refine_aggregate) widths_.reserve(h_.num_new);
    return {};
}

// Each pass of the outer loop is one height class: a height delta, then width deltas until an
// out-of-band value closes the class. Heights accumulate over the classes, while widths start
// again from 0 in each one.
Status SymbolDecodeState::height_classes() {
    if (h_.num_new == 0) return {};
    // A class may hold no symbols, so the symbol count alone would not end the loop. With 3 new
    // symbols, at most 1027 classes are read.
    std::uint64_t classes_left = std::uint64_t(h_.num_new) + kExtraHeightClasses;
    const bool collective = h_.huffman && !h_.refine_aggregate;
    for (;;) {
        if (auto c = charge(budget_, kClassWork); !c) return c;
        auto dh = read_value(dh_, iadh_);
        if (!dh) return fail(dh.error());
        if (dh->out_of_band) return fail(symbol_error(Symbol::OutOfBand));
        auto hh = moved_by(height_, dh->value);
        if (!hh) return fail(overflow_error(Overflow::BitmapDimension));
        height_ = *hh;
        --classes_left;
        std::uint32_t width = 0;
        class_width_ = 0;
        first_in_class_ = decoded_;
        for (;;) {
            auto dw = read_value(dw_, iadw_);
            if (!dw) return fail(dw.error());
            if (dw->out_of_band) break;
            // Tested before the width is used, so a value past the announced count is refused
            // before it can cost area or memory.
            if (decoded_ == h_.num_new) return fail(symbol_error(Symbol::TooMany));
            // Deltas of 10, 2 and -3 give widths 10, 12 and 9 and a class width of 31.
            auto w = moved_by(width, dw->value);
            if (!w) return fail(overflow_error(Overflow::BitmapDimension));
            width = *w;
            auto tw = moved_by(class_width_, width);
            if (!tw) return fail(overflow_error(Overflow::BitmapDimension));
            class_width_ = *tw;
            area_ = sat_add(area_, std::uint64_t(width) * height_);
            if (area_ > kMaxNewSymbolArea) return fail(overflow_error(Overflow::BitmapSize));
            // The 4 adds a fixed cost to each row. A 20 x 10 symbol costs 10 * 24 = 240 units plus
            // 38, or plus 190 when refined, and is charged before its bitmap is made.
            const std::uint64_t pixels = sat_mul(height_, std::uint64_t(width) + 4);
            if (auto c = charge(budget_, sat_add(pixels, h_.refine_aggregate ? kRefinedSymbolWork
                                                                             : kSymbolWork));
                !c)
                return c;
            new_words_ = sat_add(new_words_, symbol_words(width, height_));
            if (new_words_ > in_.retention_allowance)
                return fail(overflow_error(Overflow::Retained));
            if (collective) {
                // Only the width is known here; collective_bitmap cuts the pixels once the class
                // is closed.
                widths_.push_back(width);
            } else if (h_.refine_aggregate) {
                auto b = refined_symbol(width);
                if (!b) return fail(b.error());
                new_.push_back(std::move(*b));
            } else {
                auto b = Bitmap::make(width, height_);
                if (!b) return fail(b.error());
                generic::decode_bitmap_arithmetic_coding(*b, decoder_, gb_, h_.gb_template, false,
                                                         h_.at);
                new_.push_back(std::move(*b));
            }
            ++decoded_;
        }
        if (collective)
            if (auto s = collective_bitmap(); !s) return s;
        // Reached only after an out-of-band width, so the last class must be closed too before the
        // export runs are read.
        if (decoded_ == h_.num_new) return {};
        if (classes_left == 0) return fail(symbol_error(Symbol::Invalid));
    }
}

// Reads the instance count, which picks the method: 1 refines a single referenced symbol, and a
// larger count runs the text region decoder. Zero and negative counts are refused before the cast
// to unsigned.
Result<Bitmap> SymbolDecodeState::refined_symbol(std::uint32_t width) {
    auto n = read_value(agginst_, iaai_);
    if (!n) return fail(n.error());
    if (n->out_of_band) return fail(symbol_error(Symbol::OutOfBand));
    if (n->value <= 0) return fail(symbol_error(Symbol::Invalid));
    if (n->value == 1) return refinement_bitmap(width);
    return aggregate_bitmap(width, std::uint32_t(n->value));
}

// Several instances placed with the text region procedure over the input
// symbols and the new ones so far.
Result<Bitmap> SymbolDecodeState::aggregate_bitmap(std::uint32_t width, std::uint32_t instances) {
    // The pointer list below is rebuilt for every aggregate, so its cost grows with the symbol
    // count and is charged first.
    if (auto c = charge(budget_, sat_mul(kAggregateWorkPerSymbol, total_)); !c)
        return fail(c.error());
    std::vector<const Bitmap*> symbols(in_.symbols.begin(), in_.symbols.end());
    for (const Bitmap& b : new_) symbols.push_back(&b);
    text::TextRegionHeader th;
    th.width = width;
    th.height = height_;
    th.num_instances = instances;
    th.huffman = h_.huffman;
    th.refine = true;
    th.refinement_template1 = h_.refinement_template1;
    th.ref_corner = text::Corner::TopLeft;
    th.refinement_at = h_.refinement_at;
    std::optional<text::DecodeContext> context;
    if (h_.huffman) {
        // The table depends only on total_, so it is built once. Each ID gets a prefix of the same
        // length: 5 bits for 20 symbols.
        if (!aggregate_ids_) {
            const std::uint32_t length = symbol_code_length(total_);
            std::vector<TableLine> lines(total_);
            for (std::uint32_t i = 0; i < total_; ++i) {
                lines[i].range_low = std::int32_t(i);
                lines[i].prefix_length = std::uint8_t(length);
            }
            auto ids = HuffmanTable::build(lines);
            if (!ids) return fail(ids.error());
            aggregate_ids_ = std::move(*ids);
        }
        th.symbol_ids = *aggregate_ids_;
        // Through the choices in new_huffman, these select tables 6, 8 and 11, then 15 for the
        // four refinement values and 1 for the size. None takes a user table, so an empty span is
        // passed.
        th.selections = text::HuffmanSelections{0, 0, 0, 1, 1, 1, 1, 0};
        // The context keeps pointers to bits_ and to the ID table inside th, so th must live until
        // decode_with returns.
        auto c = text::DecodeContext::new_huffman(bits_, th, {}, standard_);
        if (!c) return fail(c.error());
        context = *c;
    } else {
        context = text::DecodeContext::arithmetic(decoder_, refinement_contexts(), gr_);
    }
    auto b = Bitmap::make(width, height_);
    if (!b) return fail(b.error());
    if (auto s = text::decode_with(*context, symbols, th, *b, budget_); !s) return fail(s.error());
    return b;
}

// Decodes one symbol as a refinement of an earlier one. The ID and the two offsets come first in
// the stream, and in Huffman mode a byte size and a separately coded block follow.
Result<Bitmap> SymbolDecodeState::refinement_bitmap(std::uint32_t width) {
    const std::uint32_t code_length = symbol_code_length(total_);
    std::uint32_t id;
    std::int32_t dx, dy;
    if (h_.huffman) {
        // The code length is 0 when there is a single symbol, yet one bit is still read for its
        // ID.
        const unsigned n = std::max<std::uint32_t>(1, code_length);
        if (!bits_.bits_left(n)) return fail(DecodeError::parse());
        id = bits_.bits(n);
        const HuffmanTable& o = standard_.table(15);
        auto rdx = o.decode(bits_);
        if (!rdx) return fail(rdx.error());
        if (rdx->out_of_band) return fail(huffman_error(Huffman::OutOfBand));
        auto rdy = o.decode(bits_);
        if (!rdy) return fail(rdy.error());
        if (rdy->out_of_band) return fail(huffman_error(Huffman::OutOfBand));
        dx = rdx->value;
        dy = rdy->value;
    } else {
        text::TextRegionContexts& cx = refinement_contexts();
        id = cx.iaid.decode(decoder_);
        auto rdx = cx.iardx.decode(decoder_);
        auto rdy = cx.iardy.decode(decoder_);
        if (!rdx || !rdy) return fail(symbol_error(Symbol::OutOfBand));
        dx = *rdx;
        dy = *rdy;
    }
    const Bitmap* reference = symbol(id);
    // The ID is coded for total_ symbols, so it can name one that is not decoded yet.
    if (!reference) return fail(symbol_error(Symbol::IdRange));
    auto b = Bitmap::make(width, height_);
    if (!b) return fail(b.error());
    if (h_.huffman) {
        auto size = standard_.table(1).decode(bits_);
        if (!size) return fail(size.error());
        if (size->out_of_band) return fail(huffman_error(Huffman::OutOfBand));
        // The refinement data starts on a byte boundary, so the size must be read before aligning.
        align_to_byte(bits_);
        if (size->value < 0 || bits_.bytes_left() < std::uint64_t(size->value))
            return fail(DecodeError::parse());
        // The block gets its own arithmetic decoder. The reader then skips the declared size,
        // however many bytes that decoder used. Statistics in gr_ still carry over between blocks.
        ArithmeticDecoder own(bits_.rest().first(std::size_t(size->value)));
        (void)bits_.skip_bytes(std::uint64_t(size->value));
        generic_refinement::decode_bitmap(own, gr_, *b, *reference, dx, dy, h_.refinement_template1,
                                          h_.refinement_at, false);
    } else {
        generic_refinement::decode_bitmap(decoder_, gr_, *b, *reference, dx, dy,
                                          h_.refinement_template1, h_.refinement_at, false);
    }
    return b;
}

// Reads the one bitmap that holds all symbols of a Huffman height class side by side, and cuts it
// by the widths noted earlier. A size of 0 means the rows are stored uncompressed; otherwise it is
// the length of the MMR data.
Status SymbolDecodeState::collective_bitmap() {
    auto size = bmsize_->decode(bits_);
    if (!size) return fail(size.error());
    if (size->out_of_band) return fail(huffman_error(Huffman::OutOfBand));
    if (size->value < 0) return fail(overflow_error(Overflow::BitmapDimension));
    const std::uint64_t bytes = std::uint64_t(size->value);
    align_to_byte(bits_);
    // A class without symbols still carries a size, so its bytes are skipped to keep the reader in
    // step.
    if (first_in_class_ == decoded_) return bits_.skip_bytes(bytes);
    auto whole = Bitmap::make(class_width_, height_);
    if (!whole) return fail(whole.error());
    if (bytes == 0) {
        // Stored rows are padded to whole bytes: a class width of 31 takes 4 bytes a row.
        const std::uint64_t row_bytes = (std::uint64_t(class_width_) + 7) / 8;
        if (bits_.bytes_left() < row_bytes * height_) return fail(DecodeError::parse());
        Bytes src = bits_.rest();
        for (std::uint32_t y = 0; y < height_; ++y) {
            std::uint32_t* row = whole->row(y);
            const std::uint8_t* p = src.data() + std::size_t(y) * row_bytes;
            // Packs bytes into words with the first byte highest. Byte 5 goes to word 1, shifted
            // left by 16.
            for (std::uint64_t j = 0; j < row_bytes; ++j)
                row[j / 4] |= std::uint32_t(p[j]) << (24 - 8 * (j % 4));
            // Clears the padding bits past the class width. A bitmap of width 0 has no last word
            // to mask.
            if (whole->stride()) row[whole->stride() - 1] &= whole->last_word_mask();
        }
        (void)bits_.skip_bytes(row_bytes * height_);
    } else {
        if (bits_.bytes_left() < bytes) return fail(DecodeError::parse());
        auto used = generic::decode_bitmap_mmr(*whole, bits_.rest().first(std::size_t(bytes)));
        if (!used) return fail(used.error());
        (void)bits_.skip_bytes(bytes);
    }
    std::uint32_t x = 0;
    for (std::uint32_t i = first_in_class_; i < decoded_; ++i) {
        const std::uint32_t w = widths_[i];
        auto b = Bitmap::make(w, height_);
        if (!b) return fail(b.error());
        // Shifting the whole bitmap left by x brings the symbol to column 0. Widths 10, 12 and 9
        // are cut at x = 0, 10 and 22.
        Bitmap::combine(*b, *whole, -std::int32_t(x), 0, CombinationOperator::Replace);
        new_.push_back(std::move(*b));
        x += w;
    }
    return {};
}

// Walks all symbol numbers in runs that alternate between skipped and exported, starting with
// skipped. With 5 symbols, runs of 2 and 3 export numbers 2 to 4, and runs of 0 and 5 export them
// all.
Result<std::vector<Bitmap>> SymbolDecodeState::exports() {
    std::vector<Bitmap> out;
    out.reserve(h_.num_exported);
    std::uint64_t count = 0;
    if (total_ == 0) {
        if (h_.num_exported != 0) return fail(symbol_error(Symbol::NoSymbols));
        return out;
    }
    // Runs of length 0 make no progress, so their number is capped: 5 symbols allow 1035 runs.
    std::uint64_t runs_left = 2 * std::uint64_t(total_) + kExtraExportRuns;
    std::uint64_t words = 0;
    std::uint32_t index = 0;
    bool exporting = false;
    for (;;) {
        if (auto c = charge(budget_, kClassWork); !c) return fail(c.error());
        auto run = read_value(&standard_.table(1), iaex_);
        if (!run) return fail(run.error());
        if (run->out_of_band) return fail(huffman_error(Huffman::OutOfBand));
        if (run->value < 0) return fail(huffman_error(Huffman::InvalidCode));
        std::uint32_t end;
        if (__builtin_add_overflow(index, std::uint32_t(run->value), &end))
            return fail(overflow_error(Overflow::Index));
        if (end > total_) return fail(symbol_error(Symbol::IdRange));
        if (exporting)
            for (std::uint32_t i = index; i < end; ++i) {
                // Every number below total_ exists by now, because height_classes succeeds only
                // when all announced symbols are decoded.
                const Bitmap& b = *symbol(i);
                words = sat_add(words, symbol_words(b.width(), b.height()));
                if (words > in_.retention_allowance)
                    return fail(overflow_error(Overflow::Retained));
                // More than announced fails once the runs end; nothing is
                // copied beyond the reserved room meanwhile.
                if (++count <= h_.num_exported) out.push_back(b);
            }
        index = end;
        if (index == total_) break;
        exporting = !exporting;
        if (--runs_left == 0) return fail(symbol_error(Symbol::Invalid));
    }
    if (count != h_.num_exported) return fail(symbol_error(Symbol::NoSymbols));
    return out;
}

// The exports are copies of the symbols, so the result doesn't depend on the inputs or on this
// object. The statistics are moved out last, when nothing will read them again.
Result<SymbolDictionary> SymbolDecodeState::run() {
    if (auto s = set_up(); !s) return fail(s.error());
    if (auto s = height_classes(); !s) return fail(s.error());
    auto exported = exports();
    if (!exported) return fail(exported.error());
    SymbolDictionary out;
    out.exported = std::move(*exported);
    if (h_.context_retained) out.retained = RetainedStatistics{std::move(gb_), std::move(gr_)};
    return out;
}

}  // namespace

std::uint32_t symbol_code_length(std::uint64_t n) {
    // 5 symbols need bit_width(4) = 3 bits and 4 need bit_width(3) = 2. The early 0 also keeps n -
    // 1 from wrapping at n = 0.
    return n <= 1 ? 0 : std::uint32_t(std::bit_width(n - 1));
}

std::uint64_t retained_words(const SymbolDictionary& dict) {
    std::uint64_t words = kRetainedPerResult;
    for (const Bitmap& b : dict.exported)
        words = sat_add(words, symbol_words(b.width(), b.height()));
    // The statistics are bytes, so four of them make one word.
    if (dict.retained)
        words =
            sat_add(words, (dict.retained->generic.size() + dict.retained->refinement.size()) / 4);
    return words;
}

// Reads the fields in stream order. The optional pixel lists sit between the flags and the counts,
// so the flags must be decoded first for the counts to be found.
Result<SymbolDictionaryHeader> parse_header(Bytes data) {
    Reader r(data);
    SymbolDictionaryHeader h;
    auto flags = r.u16();
    if (!flags) return fail(flags.error());
    const std::uint16_t f = *flags;
    h.huffman = f & 1;
    h.refine_aggregate = (f >> 1) & 1;
    // Values 0 and 1 select tables 4 and 5 for heights and 2 and 3 for widths; 3 asks for a user
    // table and 2 is refused.
    const unsigned dh = (f >> 2) & 3, dw = (f >> 4) & 3;
    if (dh == 2 || dw == 2) return fail(huffman_error(Huffman::TableSelection));
    h.dh_table = dh == 3 ? kUserTable : std::uint8_t(4 + dh);
    h.dw_table = dw == 3 ? kUserTable : std::uint8_t(2 + dw);
    h.bmsize_table = (f >> 6) & 1 ? kUserTable : 1;
    h.agginst_table = (f >> 7) & 1 ? kUserTable : 1;
    h.context_used = (f >> 8) & 1;
    h.context_retained = (f >> 9) & 1;
    h.gb_template = std::uint8_t((f >> 10) & 3);
    h.refinement_template1 = (f >> 12) & 1;
    if (!h.huffman) {
        auto at = generic::parse_adaptive_template_pixels(r, h.gb_template);
        if (!at) return fail(at.error());
        h.at = *at;
    }
    if (h.refine_aggregate && !h.refinement_template1) {
        auto at = generic_refinement::parse_refinement_pixels(r);
        if (!at) return fail(at.error());
        h.refinement_at = std::move(*at);
    }
    auto ex = r.u32();
    if (!ex) return fail(ex.error());
    auto nw = r.u32();
    if (!nw) return fail(nw.error());
    // The limit applies to the sum of both counts, and it also bounds what set_up and exports
    // reserve.
    if (sat_add(*ex, *nw) > kMaxDictionarySymbols)
        return fail(overflow_error(Overflow::TooManySymbols));
    h.num_exported = *ex;
    h.num_new = *nw;
    h.data = r.rest();
    return h;
}

Result<SymbolDictionary> decode(const SymbolDictionaryHeader& header, const Inputs& inputs,
                                StandardHuffmanTables& standard, std::uint64_t& budget) {
    // Checked before the state is built, because its constructor narrows this size to 32 bits.
    if (inputs.symbols.size() > kMaxReferredSymbols)
        return fail(overflow_error(Overflow::TooManySymbols));
    SymbolDecodeState state(header, inputs, standard, budget);
    return state.run();
}

}  // namespace lurra_jbig2::decode::symbol
