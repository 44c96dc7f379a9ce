#include "fonts/shaping.h"

#include <array>
#include <mutex>
#include <unordered_map>

#include "fonts/pdf/sfnt.h"
#include "fonts/source_shaping.h"

namespace dovel_fonts::shaping {

namespace {

std::mutex table_mutex;
std::array<std::shared_ptr<const Face>, 3> table;

bool face_maps(ShapedScript script, char32_t c) {
    auto f = face(script);
    return f && f->shaper && f->shaper->maps(c);
}

std::expected<script::GlyphOutline, int> outline_kind(const pdf::FtFace& ft, std::uint32_t id) {
    auto outline = script::outline_of_glyph(ft, id, 0.0, kMaxShapedAdvance);
    if (!outline)
        return std::unexpected(outline.error().kind == script::GlyphError::NoGlyph ? kGlyphOutside : kGlyphTooComplex);
    return std::move(*outline);
}

// The outcome of reading each glyph's outline (0 when it can be drawn, else
// the reader's error) for the face this thread shaped with last: many runs
// shaped with one face read each glyph once. The face is only watched, not
// held (and no font object is kept past the call), so nothing of it is left
// for the thread's end; a face set later is never taken for it.
struct CheckedGlyphs {
    std::weak_ptr<const Face> face;
    std::unordered_map<std::uint32_t, int> outcome;
};

CheckedGlyphs& checked_glyphs(const std::shared_ptr<const Face>& f) {
    thread_local CheckedGlyphs checked;
    if (checked.face.lock() != f) {
        checked.outcome.clear();
        checked.face = f;
    }
    return checked;
}

}  // namespace

std::shared_ptr<const Face> face(ShapedScript script) {
    std::lock_guard lock(table_mutex);
    return table[static_cast<std::size_t>(script) % table.size()];
}

void set_face(ShapedScript script, std::shared_ptr<const std::vector<std::uint8_t>> program) {
    std::shared_ptr<const Face> f;
    if (program) {
        auto shaper = std::make_shared<const source_shaping::Shaper>(program);
        f = std::make_shared<const Face>(Face{script, std::move(program), std::move(shaper)});
    }
    std::lock_guard lock(table_mutex);
    table[static_cast<std::size_t>(script) % table.size()] = std::move(f);
}

bool arabic_has(char32_t c) { return face_maps(ShapedScript::Arabic, c); }
bool hebrew_has(char32_t c) { return face_maps(ShapedScript::Hebrew, c); }
bool thai_has(char32_t c) { return face_maps(ShapedScript::Thai, c); }

GlyphReader::GlyphReader(const Face& face) {
    if (!face.program || !pdf::sfnt_header_ok(*face.program)) return;
    if (auto ft = pdf::FtFace::open_borrowed(*face.program, pdf::Maps::ProgramOwn))
        ft_ = std::make_unique<pdf::FtFace>(std::move(*ft));
}

GlyphReader::~GlyphReader() = default;

std::expected<script::GlyphOutline, int> GlyphReader::glyph(std::uint32_t id) const {
    if (!ft_) return std::unexpected(kGlyphOutside);
    return outline_kind(*ft_, id);
}

std::expected<script::GlyphOutline, int> glyph(const Face& face, std::uint32_t id) {
    return GlyphReader(face).glyph(id);
}

namespace {

std::expected<std::vector<ShapedCluster>, int> shape_fresh(const std::shared_ptr<const Face>& f, std::string_view text,
                                                           bool right_to_left, ShapedScript script) {
    auto run = f->shaper->shape(text, false,
                                right_to_left ? source_shaping::Direction::RightToLeft
                                              : source_shaping::Direction::LeftToRight);
    if (!run) return std::unexpected(kFaceLacksCharacter);
    if (run->glyphs.size() > kMaxScriptGlyphs) return std::unexpected(kTooComplex);
    std::vector<ShapedCluster> out;
    for (std::size_t i = 0; i < run->glyphs.size(); ++i) {
        const source_shaping::ShapedGlyph& g = run->glyphs[i];
        if (i == 0 || run->glyphs[i - 1].cluster != g.cluster) out.push_back(ShapedCluster{script, g.text, {}, 0});
        out.back().glyphs.push_back(ClusterGlyph{g.glyph, 0, g.y});
        out.back().advance += g.advance;
    }
    // Offsets from each cluster's origin: the pen where the cluster begins.
    double pen = 0;
    std::size_t k = 0;
    for (ShapedCluster& c : out) {
        double within = 0;
        for (ClusterGlyph& cg : c.glyphs) {
            const source_shaping::ShapedGlyph& g = run->glyphs[k++];
            cg.dx = g.x - pen;
            within += g.advance;
        }
        pen += within;
    }
    CheckedGlyphs& checked = checked_glyphs(f);
    std::unique_ptr<GlyphReader> reader;  // opened at the first glyph not yet read
    for (const ShapedCluster& c : out)
        for (const ClusterGlyph& cg : c.glyphs) {
            auto [at, fresh] = checked.outcome.try_emplace(cg.glyph, 0);
            if (fresh) {
                if (!reader) reader = std::make_unique<GlyphReader>(*f);
                auto outline = reader->glyph(cg.glyph);
                at->second = outline ? 0 : outline.error();
            }
            if (at->second != 0)
                return std::unexpected(at->second == kGlyphOutside ? kFaceLacksCharacter : kTooComplex);
        }
    return out;
}

// What each short text shaped on this thread gave with the face of its
// script (the face watched, not held, as for the glyph outcomes): the same
// words recur within one text box and across the comments of a document.
// Shaping is a function of the face and the text alone, so a remembered
// outcome is the one shaping again would give. Bounded by entries and
// bytes; emptied when full.
struct ShapeMemo {
    std::weak_ptr<const Face> face;
    std::unordered_map<std::string, std::expected<std::vector<ShapedCluster>, int>> outcome;
    std::size_t bytes = 0;
};

std::size_t memo_bytes(std::string_view key, const std::expected<std::vector<ShapedCluster>, int>& outcome) {
    std::size_t bytes = key.size() + sizeof(ShapeMemo) / 2;
    if (outcome)
        for (const ShapedCluster& c : *outcome)
            bytes += sizeof(ShapedCluster) + c.text.size() + c.glyphs.size() * sizeof(ClusterGlyph);
    return bytes;
}

ShapeMemo& shape_memo(ShapedScript script, const std::shared_ptr<const Face>& f) {
    thread_local std::array<ShapeMemo, 3> memos;
    ShapeMemo& memo = memos[static_cast<std::size_t>(script) % memos.size()];
    if (memo.face.lock() != f) {
        memo.outcome.clear();
        memo.bytes = 0;
        memo.face = f;
    }
    return memo;
}

}  // namespace

std::expected<std::vector<ShapedCluster>, int> shape_script(std::string_view text, bool right_to_left,
                                                            ShapedScript script) {
    auto f = face(script);
    if (!f || !f->program || !f->shaper) return std::unexpected(kNoFace);
    if (text.size() > source_shaping::kMaxShapeBytes) return std::unexpected(kTooComplex);
    if (text.size() > kMaxRememberedText) return shape_fresh(f, text, right_to_left, script);
    ShapeMemo& memo = shape_memo(script, f);
    std::string key;
    key.reserve(text.size() + 1);
    key.push_back(right_to_left ? 'r' : 'l');
    key += text;
    if (auto it = memo.outcome.find(key); it != memo.outcome.end()) return it->second;
    auto outcome = shape_fresh(f, text, right_to_left, script);
    const std::size_t bytes = memo_bytes(key, outcome);
    if (memo.outcome.size() >= kMaxRememberedTexts || memo.bytes + bytes > kMaxRememberedBytes) {
        memo.outcome.clear();
        memo.bytes = 0;
    }
    memo.bytes += bytes;
    memo.outcome.emplace(std::move(key), outcome);
    return outcome;
}

}  // namespace dovel_fonts::shaping
