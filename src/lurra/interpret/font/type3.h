// Type 3 fonts: glyphs drawn by content streams (CharProcs). Glyph ids are
// made up per glyph name (`GlyphSimulator`, from 1 in first-mapping order);
// widths come from /Widths, or once per code from the procedure's d0/d1;
// decoded procedures are cached per name within the limits below, and so is
// what a procedure that only fills one path fills (`PlainFill`), charged to
// the same total.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/context.h"
#include "lurra/interpret/font/cmap.h"
#include "lurra/interpret/font/simple_font.h"
#include "lurra/interpret/font/true_type.h"
#include "lurra/syntax/object/stream.h"

namespace lurra_interpret::font::type3 {

// A procedure is cached only when it is at most this long, when more than
// this was left of the page's content allowance before decoding it, and
// while a thread's cached procedures stay within PROC_CACHE_TOTAL bytes.
inline constexpr std::uint64_t PROC_CACHE_ENTRY_LIMIT = 65'536;
inline constexpr std::uint64_t PROC_CACHE_TOTAL = 33'554'432;
inline constexpr std::uint64_t PROC_CACHE_OVERHEAD = 64;

class GlyphSimulator {
public:
    GlyphSimulator();
    std::uint32_t glyph_for(const std::string& name);
    std::optional<std::string> glyph_to_string(std::uint32_t glyph) const;

private:
    std::unordered_map<std::uint32_t, std::string> glyph_to_name_;
    std::unordered_map<std::string, std::uint32_t> name_to_glyph_;
    std::uint32_t next_glyph_ = 1;
};

// What a procedure that does nothing but fill one path fills: the path as
// the interpreter builds it from the procedure, and the fill's rule; or no
// rule for a procedure that paints nothing at all. The path is kept as its
// verbs and the points they use (a fraction of its elements' size) and made
// again for each glyph drawn.
class PlainFill {
public:
    explicit PlainFill(std::uint64_t source) : source_(source) {}
    PlainFill(const types::Path& path, types::FillRule rule, std::uint64_t source);
    // The path, in `out` (emptied first).
    void path_into(types::Path& out) const;
    types::Path path() const {
        types::Path out;
        path_into(out);
        return out;
    }
    const std::optional<types::FillRule>& rule() const { return rule_; }
    // The path's fast bounding box (util::fast_bounding_box).
    const types::Rect& bounds() const { return bounds_; }
    // The decoded procedure's length, which a glyph holds of the page's
    // content allowance while it is drawn.
    std::uint64_t source_size() const { return source_; }
    // The bytes kept.
    std::uint64_t size() const;
    friend bool operator==(const PlainFill&, const PlainFill&) = default;

private:
    std::vector<types::PathVerb> verbs_;
    std::vector<types::Point> points_;
    std::optional<types::FillRule> rule_;
    types::Rect bounds_;
    std::uint64_t source_ = 0;
};

// A remembered plain fill is charged its size and this.
inline constexpr std::uint64_t PLAIN_FILL_OVERHEAD = 96;

struct DecodedProc {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    context::HeldContent hold;
};

class Type3 {
public:
    // Never fails: missing entries take their defaults.
    static Type3 make(const lurra_syntax::object::Dict& font_dict, const cmap::Loader& loader);

    std::uint32_t map_code(std::uint8_t code) const;
    // Thousandths of text space: the width times FontMatrix's a times 1000.
    float glyph_width(std::uint8_t code) const;
    std::optional<std::string> glyph_to_string(std::uint32_t glyph) const {
        return simulator_.glyph_to_string(glyph);
    }
    // The glyph name of a code: Differences, else the base encoding.
    std::optional<std::string> code_name(std::uint8_t code) const;
    std::optional<std::u32string> as_unicode(std::uint32_t code) const;
    std::optional<DecodedProc> decoded_proc(const std::string& name, const lurra_syntax::object::Stream& proc,
                                            cache::Type3Procs& counters) const;
    const lurra_syntax::object::Stream* char_proc(const std::string& name) const;
    // What the procedure of `name` was found to be: its plain fill, or null
    // when it is some other procedure; none when it was not looked at (or
    // what was found could not be kept).
    std::optional<std::shared_ptr<const PlainFill>> remembered_fill(const std::string& name) const;
    // Whether what a procedure of `size` bytes is found to be may be kept:
    // one no longer than PROC_CACHE_ENTRY_LIMIT while the thread's cached
    // procedures leave room.
    static bool may_remember_fill(std::uint64_t size, const cache::Type3Procs& counters);
    // Keeps what the procedure of `name` was found to be (null: not a plain
    // fill) while the total stays within PROC_CACHE_TOTAL.
    void remember_fill(const std::string& name, std::shared_ptr<const PlainFill> fill,
                       cache::Type3Procs& counters) const;
    // Whether the decoded procedure of `name` is cached.
    bool proc_cached(const std::string& name) const { return proc_cache_.contains(name); }
    // Drops the cached decoded procedure of `name` (one whose plain fill is
    // kept), giving back what it was charged.
    void forget_proc(const std::string& name, cache::Type3Procs& counters) const;

    bool has_widths() const { return widths_.slots.has_value(); }
    const std::array<double, 6>& font_matrix() const { return font_matrix_; }
    const std::array<double, 4>& font_bbox() const { return font_bbox_; }
    const lurra_syntax::object::Dict& font_dict() const { return font_dict_; }

    Type3(Type3&&) noexcept = default;

private:
    Type3() = default;
    bool numbered_names() const;

    true_type::Widths widths_;
    mutable std::array<std::optional<std::optional<float>>, 256> width_cache_{};
    std::optional<cmap::CMap> to_unicode_;
    true_type::EncodingInfo encoding_;
    std::unordered_map<std::string, lurra_syntax::object::Stream> char_procs_;
    lurra_syntax::object::Dict font_dict_;
    mutable GlyphSimulator simulator_;
    std::array<double, 4> font_bbox_{};
    std::array<double, 6> font_matrix_{0.001, 0, 0, 0.001, 0, 0};
    mutable std::unordered_map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> proc_cache_;
    mutable std::unordered_map<std::string, std::shared_ptr<const PlainFill>> fill_cache_;
    std::unique_ptr<OnceFlag> numbered_ = std::make_unique<OnceFlag>();
};

}  // namespace lurra_interpret::font::type3
