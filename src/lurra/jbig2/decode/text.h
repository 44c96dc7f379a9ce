// Text regions: instances of referred symbols placed strip by strip at S/T
// coordinates, each drawn as it is or refined against its symbol, read in
// Huffman or arithmetic form. Symbol dictionaries reuse the procedure for
// their aggregate symbols.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lurra/jbig2/arithmetic_decoder.h"
#include "lurra/jbig2/bitmap.h"
#include "lurra/jbig2/decode/generic.h"
#include "lurra/jbig2/huffman_table.h"
#include "lurra/jbig2/integer_decoder.h"
#include "lurra/jbig2/symbol_id_decoder.h"

namespace lurra_jbig2::decode::text {

using generic::AdaptivePixel;

// The most instances one region may place.
inline constexpr std::uint32_t kMaxInstances = 10'000;
// What placing one instance costs besides its words, and what a refined
// instance costs besides its pixels.
inline constexpr std::uint64_t kInstanceWork = 152;
// Units per symbol of a Huffman-coded region (its symbol ID table).
inline constexpr std::uint64_t kHuffmanWorkPerSymbol = 10;

// Reference corners.
enum class Corner : std::uint8_t { BottomLeft = 0, TopLeft = 1, BottomRight = 2, TopRight = 3 };

// The Huffman flags of a region: FS, DS, DT, RDW, RDH, RDX, RDY, RSIZE.
struct HuffmanSelections {
    std::uint8_t fs = 0, ds = 0, dt = 0, rdw = 0, rdh = 0, rdx = 0, rdy = 0, rsize = 0;
};

struct TextRegionHeader {
    std::vector<AdaptivePixel> refinement_at;  // two pixels for refinement template 0
    Bytes data;
    std::optional<HuffmanTable> symbol_ids;  // Huffman form only
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint8_t external_operator = 0;
    std::uint32_t num_instances = 0;
    bool huffman = false;
    bool refine = false;
    bool transposed = false;
    bool default_pixel = false;
    bool refinement_template1 = false;
    Corner ref_corner = Corner::BottomLeft;
    CombinationOperator combination_operator = CombinationOperator::Or;
    std::uint8_t log_strips = 0;
    std::int8_t ds_offset = 0;
    std::optional<HuffmanSelections> selections;  // Huffman form only
};

// Reads the segment data of a region that refers to `symbols` symbols.
Result<TextRegionHeader> parse(Bytes data, std::uint32_t symbols);

// The adaptive contexts of one region's integer and symbol ID reads.
struct TextRegionContexts {
    explicit TextRegionContexts(std::uint32_t code_length) : iaid(code_length) {}
    IntegerDecoder iadt, iafs, iads, iait;
    SymbolIdDecoder iaid;
    IntegerDecoder iari, iardw, iardh, iardx, iardy;
};

// Where a region's values come from: a bit reader with nine tables, or an
// arithmetic decoder with its contexts and refinement statistics.
class DecodeContext {
  public:
    // The tables a Huffman-coded header selects, user tables in order.
    static Result<DecodeContext> new_huffman(Reader& bits, const TextRegionHeader& header,
                                             std::span<const HuffmanTable> user_tables,
                                             StandardHuffmanTables& standard);
    static DecodeContext arithmetic(ArithmeticDecoder& decoder, TextRegionContexts& contexts,
                                    ContextStore refinement) {
        DecodeContext c;
        c.decoder_ = &decoder;
        c.contexts_ = &contexts;
        c.refinement_ = refinement;
        return c;
    }

    bool huffman() const { return bits_ != nullptr; }
    // A strip delta T times the strip count.
    Result<std::int32_t> read_strip_delta_t(std::uint32_t strips);
    Result<std::int32_t> read_first_s();
    // Out-of-band at the end of a strip.
    Result<huffman_table::HuffmanValue> read_delta_s();
    Result<std::int32_t> read_t(std::uint8_t log_strips);
    Result<std::uint32_t> read_symbol_id();
    Result<bool> read_refinement_flag();
    Result<std::int32_t> read_refinement_width();
    Result<std::int32_t> read_refinement_height();
    Result<std::int32_t> read_refinement_x_offset();
    Result<std::int32_t> read_refinement_y_offset();
    // Refines into an all-0 target against `reference` at (dx, dy).
    Status decode_refinement_bitmap(Bitmap& target, const Bitmap& reference, std::int32_t dx,
                                    std::int32_t dy, bool template1,
                                    std::span<const AdaptivePixel> at);

  private:
    // A value with a table or an integer decoder; out-of-band fails with the
    // form's error.
    Result<std::int32_t> value(const HuffmanTable* table, IntegerDecoder TextRegionContexts::*ia);

    Reader* bits_ = nullptr;
    const HuffmanTable* fs_ = nullptr;
    const HuffmanTable* ds_ = nullptr;
    const HuffmanTable* dt_ = nullptr;
    const HuffmanTable* rdw_ = nullptr;
    const HuffmanTable* rdh_ = nullptr;
    const HuffmanTable* rdx_ = nullptr;
    const HuffmanTable* rdy_ = nullptr;
    const HuffmanTable* rsize_ = nullptr;
    const HuffmanTable* ids_ = nullptr;
    ArithmeticDecoder* decoder_ = nullptr;
    TextRegionContexts* contexts_ = nullptr;
    ContextStore refinement_;
};

using Symbols = std::span<const Bitmap* const>;

// The bitmap of one instance: none for the symbol itself, or a refined copy.
Result<std::optional<Bitmap>> decode_symbol_instance_bitmap(DecodeContext& context,
                                                            Symbols symbols,
                                                            const TextRegionHeader& header,
                                                            std::uint32_t id,
                                                            std::uint64_t& budget);

// The decoding procedure over a ready context; draws into `target`.
Status decode_with(DecodeContext& context, Symbols symbols, const TextRegionHeader& header,
                   Bitmap& target, std::uint64_t& budget);

// Decodes into a target that already holds the region's default pixels.
Status decode_into(const TextRegionHeader& header, Symbols symbols,
                   std::span<const HuffmanTable> user_tables, StandardHuffmanTables& standard,
                   Bitmap& target, std::vector<std::uint8_t>& context_store,
                   std::uint64_t& budget);

// The region bitmap at its position with the external operator.
Result<generic::Decoded> decode(const TextRegionHeader& header, Symbols symbols,
                                std::span<const HuffmanTable> user_tables,
                                StandardHuffmanTables& standard,
                                std::vector<std::uint8_t>& context_store, std::uint64_t& budget);

// The work charged for a parsed region before it is decoded.
std::uint64_t region_work(const TextRegionHeader& header, std::uint64_t symbols);

}  // namespace lurra_jbig2::decode::text
