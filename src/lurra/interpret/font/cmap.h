// CMaps: our parser and loader for encoding CMaps (codes to CIDs, code
// lengths, writing mode, character collection), ToUnicode CMaps (codes to
// text) and the UCS-2 maps of the CJK collections (CIDs to text).
//
// The parser reads the PostScript CMap syntax, our compact encoded form
// ("bcmap" followed by the zlib-compressed CMap text) and our table form of
// a CMap's settled tables (TABLE_MAGIC, below), which the built-in bundle
// uses so that a font of a CJK collection costs a copy of its maps' tables,
// not the inflating and reading of their text. Mappings are kept as
// sorted, disjoint ranges (a later definition wins over an earlier one) and
// looked up by bisection; a CMap's own mappings come before its usecmap
// parent's. Hostile input stays bounded: 15 levels of parents, one usecmap
// tried per CMap, 1,024 unreadable objects, ranges never expanded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lurra_syntax::object::dict {
class Dict;
}

namespace lurra_interpret::font::cmap {

// A parse at this depth gives nothing: at most 15 levels of parents.
inline constexpr int MAX_DEPTH = 16;
// Unreadable objects skipped; at the next one the parser stops reading.
inline constexpr int MAX_UNREADABLE_OBJECTS = 1024;
// Embedded CMaps and the encoded form are inflated within this many bytes.
inline constexpr std::uint64_t CMAP_DECODE_LIMIT = 16'777'216;
// The encoded form's leading bytes.
inline constexpr std::string_view ENCODED_MAGIC = "bcmap";
// The table form's leading bytes. Then, little endian: u8 flags (1 vertical,
// 2 a character collection follows, 4 a usecmap parent's name follows; no
// other bit); with the collection, u8 length and the registry, u8 length and
// the ordering, i32 supplement; with the parent, u8 length and the name;
// u32 count and per codespace range u32 low, u32 high, u8 length (1 to 4,
// low <= high < 256^length); u32 count and the UTF-16 code units, u16 each;
// u32 count and per destination u32 offset, u32 length (at least one unit,
// all within the units); then nine lists of mappings, each a u32 count and
// per mapping u32 low, u32 high, u32 origin, u32 value, sorted and disjoint
// with low <= high: the CID mappings of 1- to 4-byte codes (origin <= low,
// codes within their length), the notdef mappings of 1- to 4-byte codes
// (the same, or origin 0xFFFFFFFF: the one CID for every code of the range)
// and the text mappings (origin <= low, the value a destination). Nothing
// after. Anything else, or a byte more or less, and the parse gives nothing;
// the parent is asked of the loader as a usecmap in the text would be.
inline constexpr std::string_view TABLE_MAGIC = "tcmap";

// The predefined-CMap loader: a CMap's bytes by name, or nothing. Shared,
// thread-safe; the bytes are borrowed for as long as the answer is held.
using Loader = std::function<std::optional<std::shared_ptr<const std::vector<std::uint8_t>>>(std::string_view)>;

enum class Family : std::uint8_t { AdobeJapan1, AdobeGB1, AdobeCNS1, AdobeKorea1, AdobeIdentity, Other };

// Registry "Adobe" with Ordering "Japan1", "GB1", "CNS1", "Korea1" or
// "Identity" (exact bytes); anything else is Other.
Family family_of(std::string_view registry, std::string_view ordering);

struct CharacterCollection {
    Family family = Family::Other;
    std::string registry;
    std::string ordering;
    std::int32_t supplement = 0;
    bool operator==(const CharacterCollection&) const = default;
};

// Whether a name is one of the predefined CMaps of the PDF standard, the two
// identity CMaps or the four UCS-2 maps. Other names are still handed to the
// loader.
bool is_predefined_name(std::string_view name);

struct CodespaceRange {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint8_t length = 0;  // 1 to 4 bytes
};

// One mapped run of codes: code c in [low, high] gives value + (c - origin).
// Pieces of an overlapped range keep the range's origin.
struct MappedRange {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint32_t origin = 0;
    std::uint32_t value = 0;
};

class CMap {
public:
    // Nothing at depth MAX_DEPTH or more, for "bcmap" bytes that do not
    // inflate, and when an unreadable object was met and no mapping and no
    // parent was collected. `usecmap` serves the name before usecmap; its
    // bytes are parsed at depth + 1 with the same callback.
    static std::optional<CMap> parse(std::span<const std::uint8_t> bytes, const Loader& usecmap, int depth);
    // Identity-H (vertical false) or Identity-V: 2-byte codes 0x0000 to
    // 0xFFFF map to the CID of the same value, Adobe-Identity supplement 0.
    static CMap identity(bool vertical);

    // The CID of a code of `length` bytes (1 to 4): the CID mappings, then
    // the notdef mappings, then the parent's.
    std::optional<std::uint32_t> lookup_cid(std::uint32_t code, int length) const;
    // The text of a code (bfchar, bfrange), then the parent's.
    std::optional<std::u32string> lookup_unicode(std::uint32_t code) const;

    bool vertical() const { return vertical_; }
    const std::optional<CharacterCollection>& collection() const { return collection_; }
    std::span<const CodespaceRange> codespace() const { return codespace_; }
    const CMap* parent() const { return parent_.get(); }
    // Bytes held by this CMap and its parents (tables, not the object).
    std::size_t memory_bytes() const;
    // The same code spaces, settled mappings and texts, collection, writing
    // mode and parents, level by level.
    bool same_tables(const CMap& other) const;

    CMap() = default;
    CMap(CMap&&) noexcept = default;
    CMap& operator=(CMap&&) noexcept = default;

private:
    friend class Builder;
    static std::optional<CMap> from_table(std::span<const std::uint8_t> bytes, const Loader& usecmap, int depth);
    struct Destination {
        std::uint32_t offset = 0;  // into units_
        std::uint32_t length = 0;
    };
    std::vector<CodespaceRange> codespace_;
    std::vector<MappedRange> cids_[4];     // by code length - 1
    std::vector<MappedRange> notdefs_[4];  // by code length - 1
    std::vector<MappedRange> unicode_;     // value: index into destinations_
    std::vector<Destination> destinations_;
    std::vector<char16_t> units_;          // UTF-16 code units of the destinations
    std::optional<CharacterCollection> collection_;
    bool vertical_ = false;
    std::unique_ptr<CMap> parent_;
};

// The font's /ToUnicode as a CMap: a stream decoded within
// TO_UNICODE_DECODE_LIMIT bytes and parsed (the loader serving usecmap); a
// name (directly or through references) handed to the loader and its bytes
// parsed; nothing otherwise, or when the stream does not decode or the
// parse gives nothing.
std::optional<CMap> read_to_unicode(const lurra_syntax::object::dict::Dict& font_dict, const Loader& loader);

}  // namespace lurra_interpret::font::cmap
