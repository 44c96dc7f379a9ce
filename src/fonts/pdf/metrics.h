// `Metrics`: a PDF font as the editing side needs it — how shown strings
// split into codes, how wide each code is, which text each code stands for,
// which code shows a character — read from a font resource dictionary.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "cos/object.h"
#include "fonts/pdf/unicode.h"
#include "fonts/std14.h"

namespace dovel_fonts::pdf {

using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;
using std14::Std14;
using Bytes = std::vector<std::uint8_t>;

// Limits of reading one font dictionary.
inline constexpr std::uint64_t kFontStreamLimit = 16777216;    // font programs, CMaps, ToUnicode
inline constexpr std::uint64_t kSmallStreamLimit = 131072;     // CIDToGIDMap, Reads::decode
inline constexpr std::size_t kMaxCodespaceRanges = 65536;
inline constexpr std::size_t kMaxCidEntries = 65536;           // cidchar and cidrange together
inline constexpr std::size_t kMaxWidthRanges = 1048576;        // range entries of /W
inline constexpr std::size_t kMaxType3Procs = 256;
inline constexpr std::uint64_t kType3ProcLimit = 65536;
inline constexpr std::uint64_t kType3TotalLimit = 4194304;

struct CodespaceRange {
    std::size_t n = 0;
    Bytes low;
    Bytes high;
    friend bool operator==(const CodespaceRange&, const CodespaceRange&) = default;
};

// How shown strings split into codes.
struct Codes {
    enum Kind : std::uint8_t { OneByte, TwoByte, Ranges };
    Kind kind = OneByte;
    std::vector<CodespaceRange> ranges;  // Ranges: sorted by byte count (stable), not empty
};

struct CidRange {
    std::uint32_t low = 0, high = 0, cid = 0;
};
struct WidthRange {
    std::uint32_t first = 0, last = 0;
    double width = 0;
};

// Items looked up by code through sorted breaks; earlier items win overlaps.
template <class Item>
struct Spans {
    std::vector<Item> items;
    std::vector<Stretch> breaks;

    static Spans build(std::vector<Item> items) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> iv;
        iv.reserve(items.size());
        for (const Item& it : items) iv.emplace_back(lo(it), hi(it));
        Spans s;
        s.breaks = stretches(iv, false);
        s.items = std::move(items);
        return s;
    }
    const Item* find(std::uint32_t k) const {
        auto it = std::upper_bound(breaks.begin(), breaks.end(), std::uint64_t{k},
                                   [](std::uint64_t key, const Stretch& s) { return key < s.start; });
        if (it == breaks.begin()) return nullptr;
        --it;
        if (!it->covered || it->index >= items.size()) return nullptr;
        return &items[it->index];
    }

  private:
    static std::uint32_t lo(const CidRange& r) { return r.low; }
    static std::uint32_t hi(const CidRange& r) { return r.high; }
    static std::uint32_t lo(const WidthRange& r) { return r.first; }
    static std::uint32_t hi(const WidthRange& r) { return r.last; }
};

// The context of reading one font: the document, the operation's budget and
// whether the budget refused a stream.
struct Reads {
    const Document& doc;
    DecodeBudget& budget;
    bool truncated = false;

    // The stream's data within 131,072 bytes; none on any failure.
    std::optional<Bytes> decode(const Stream& stream);
    // Decodes with the given per-call limit; sets `truncated` when the
    // budget refused the stream.
    std::optional<Bytes> decode_within(const Stream& stream, std::uint64_t limit);
};

// A code and how many bytes of the shown string it covers.
using CodeList = std::vector<std::pair<std::uint32_t, std::size_t>>;

struct Metrics {
    Codes code_space;
    std::uint32_t first_char = 0;
    std::vector<double> widths;
    std::unordered_map<std::uint32_t, double> cid_widths;
    Spans<WidthRange> width_ranges;
    Spans<CidRange> cid_ranges;
    bool has_dw = false;
    std::optional<Std14> std14;
    double default_width = 500;
    double scale = 0.001;
    double ascent = 0.9;
    double descent = -0.25;
    bool composite = false;
    Unicode unicode;
    Bytes base_font;
    bool subset = false;
    bool bold = false;
    bool italic = false;
    bool legacy_indic = false;
    std::size_t max_code_len = 1;
    std::unordered_map<char32_t, std::uint32_t> encode_map;
    std::vector<std::uint64_t> outlines;
    bool truncated = false;
    // A standard face's width of each one-byte code, found through the
    // encoding texts once rather than per code; valid while
    // `std14_widths_settled` holds (0: the face has no width for it).
    std::array<std::uint16_t, 256> std14_byte_widths{};
    bool std14_widths_settled = false;

    // The Helvetica substitute for a missing font.
    static Metrics fallback();
    // The same substitute, shared (made once, never copied).
    static const std::shared_ptr<const Metrics>& shared_fallback();
    // An independent copy (nothing shared).
    Metrics clone() const { return *this; }
    // What the dictionary (and a Type 0 font's CMap and descendant) says directly.
    static Metrics read_metrics(const Document& doc, const Dict& font, Reads& reads);
    // The whole reading: metrics, name, Unicode map, outlines, encode map.
    static Metrics from_dict(const Document& doc, const Dict& font);
    static Metrics from_dict_within(const Document& doc, const Dict& font, DecodeBudget& budget);
    // The reading for codes, widths and text alone: a subset Type 0 font's
    // program is not decoded for its outlines, so has_glyph, shows and
    // has_outline answer as they do where the outlines are unknown, and no
    // encode map is made (encode finds no code for any text).
    static Metrics for_text(const Document& doc, const Dict& font);

    CodeList codes(ByteView bytes) const;
    double width(std::uint32_t code) const;
    std::string decode(ByteView bytes) const;
    std::optional<Bytes> encode(std::string_view text) const;
    bool shows(std::uint32_t code, char32_t c) const;
    bool has_glyph(std::uint32_t code) const;
    std::optional<bool> has_outline(std::uint32_t code) const;

    // The CID of a code of a composite font; none when the CID ranges miss it.
    std::optional<std::uint32_t> cid_of(std::uint32_t code) const;
    // Fills `std14_byte_widths` from the face and encoding texts as they are
    // now; called once they are final.
    void settle_std14_widths();

private:
    // The substitute with neither encoding texts nor encode map: the start
    // of a whole reading, which makes both itself (the substitute's copies
    // would only be thrown away).
    static const Metrics& fallback_without_texts();
    // read_metrics starting from `start` in place of the substitute.
    static Metrics read_metrics_from(Metrics start, const Document& doc, const Dict& font, Reads& reads);
    friend Metrics read_whole_metrics(const Document& doc, const Dict& font, DecodeBudget& budget, bool outlines);

    // The standard face's width of a code (0 when it has none).
    std::uint16_t std14_width(std::uint32_t code) const;
};

// A resolved object that borrows direct objects and holds loaded ones.
struct Resolved {
    dovel_cos::document::SharedObject hold;
    const Object* obj = nullptr;
    const Object& operator*() const { return *obj; }
    const Object* operator->() const { return obj; }
};
Resolved resolve(const Document& doc, const Object& o);
// The entry of a dictionary, resolved; null when absent.
Resolved entry_of(const Document& doc, const Dict& d, std::string_view key);

// A copy of the dictionary an object resolves to (a stream gives its dictionary).
std::optional<Dict> dict(const Document& doc, const Object* o);
// The numbers of an array (non-numbers as 0); empty for anything else.
std::vector<double> nums(const Document& doc, const Object* o);
// An unsigned 32-bit decimal CMap word ("+" allowed), or none.
std::optional<std::uint32_t> number(const Tok& t);
// A numeric object as f64.
std::optional<double> numeric(const Object& o);
// The single character of a text, or none.
std::optional<char32_t> single_char(std::string_view text);

}  // namespace dovel_fonts::pdf
