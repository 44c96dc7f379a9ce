// Test-only: assembling small TrueType programs in memory (head, hhea, maxp,
// hmtx, loca, glyf, cmap, post and any extra tables), so font tests need no
// third-party font file. Glyphs are empty or rectangle outlines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dovel_testing {

class SfntBuilder {
public:
    struct Glyph {
        std::uint16_t advance = 500;
        bool outline = true;
        std::uint16_t contours = 1;  // rectangles side by side
    };
    // Replaces the glyph list (glyph 0 is the first).
    SfntBuilder& glyphs(std::vector<Glyph> g);
    SfntBuilder& units_per_em(std::uint16_t u);
    SfntBuilder& long_loca(bool on);
    // A cmap subtable: format 4 when every code is at most 0xFFFF, else 12.
    SfntBuilder& cmap(std::uint16_t platform, std::uint16_t encoding,
                      const std::map<std::uint32_t, std::uint16_t>& mapping);
    // A format 0 subtable (codes 0-255).
    SfntBuilder& cmap0(std::uint16_t platform, std::uint16_t encoding,
                       const std::map<std::uint32_t, std::uint16_t>& mapping);
    SfntBuilder& no_cmap();
    // The OS/2 table's embedding permissions (fsType; 0 by default).
    SfntBuilder& fs_type(std::uint16_t bits);
    // name table records (Windows, Unicode BMP, US English), by name ID.
    SfntBuilder& names(const std::map<std::uint16_t, std::string>& ascii_names);
    // post version 2.0 with these names per glyph (standard Macintosh names
    // take their index, others become custom names), or version 3.0.
    SfntBuilder& post_names(const std::vector<std::string>& names);
    SfntBuilder& post_v3();
    // Any other table, or a replacement of a built one, by tag.
    SfntBuilder& table(const std::string& tag, std::vector<std::uint8_t> bytes);
    // A GPOS table whose script `script` (e.g. "thai") has the features `features`.
    SfntBuilder& gpos(const std::string& script, const std::vector<std::string>& features);

    std::vector<std::uint8_t> build() const;

private:
    // An empty .notdef and one rectangle, built out of line (GCC 12 warns of
    // a maybe-uninitialized copy when the list is inlined into callers).
    static std::vector<Glyph> default_glyphs();
    std::vector<Glyph> glyphs_ = default_glyphs();
    std::uint16_t upem_ = 1000;
    bool long_loca_ = false;
    bool no_cmap_ = false;
    std::uint16_t fs_type_ = 0;
    std::map<std::uint16_t, std::string> names_;
    struct Sub {
        std::uint16_t platform, encoding;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Sub> subtables_;
    std::vector<std::uint8_t> post_;
    std::map<std::string, std::vector<std::uint8_t>> extra_;
};

// Sums a buffer as big-endian 32-bit words (a final partial word zero-padded).
std::uint32_t sfnt_checksum(const std::vector<std::uint8_t>& bytes);

}  // namespace dovel_testing
