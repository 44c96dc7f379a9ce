#include "fonts/shaping.h"

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "fonts/pdf/sfnt.h"
#include "fonts/source_shaping.h"
#include "fonts/trelk.h"

namespace dovel_fonts::shaping {

namespace {

std::mutex table_mutex;
std::array<std::shared_ptr<const Face>, kShapedScripts> table;
// Which slots hold the build's face (or a face set since): each is read on
// first use, so that shaping one script never reads the other scripts' faces.
std::array<bool, kShapedScripts> slot_filled{};
// Counts the table's changes, so that each thread keeps a copy of it and
// takes the lock only after a change.
std::atomic<std::uint64_t> table_changes{1};

std::shared_ptr<const Face> make_face(ShapedScript script, std::shared_ptr<const std::vector<std::uint8_t>> program) {
    if (!program) return nullptr;
    auto shaper = std::make_shared<const source_shaping::Shaper>(program);
    return std::make_shared<const Face>(Face{script, std::move(program), std::move(shaper)});
}

// The build's own face of a script (read from its fonts folder), or null.
std::shared_ptr<const Face> builtin_face(ShapedScript script) {
    static constexpr std::string_view kTags[kShapedScripts] = {"Arab", "Hebr", "Thai", "Jpan", "Latn", "Deva", "Hans"};
    const std::string_view tag = kTags[static_cast<std::size_t>(script) % kShapedScripts];
    const trelk::TrelkFont* font = trelk::own_document_face(tag);
    if (!font) font = trelk::script_face(tag);
    if (!font || font->program()->empty()) return nullptr;
    return make_face(script, font->program());
}

// Puts the build's face of one script in its slot once; the caller holds the
// lock.
void fill_slot(std::size_t i) {
    if (slot_filled[i]) return;
    slot_filled[i] = true;
    table[i] = builtin_face(static_cast<ShapedScript>(i));
}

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

// The outlines this thread read of the face it read glyphs of last (or the
// reader's error for each glyph): many runs shaped with one face read each
// glyph once. The face is only watched, not held (and no font object is kept
// past a call), so nothing of it is left for the thread's end; a face set
// later is never taken for it.
struct ReadGlyphs {
    std::weak_ptr<const Face> face;
    std::unordered_map<std::uint32_t, std::expected<std::shared_ptr<const script::GlyphOutline>, int>> outcome;
    std::size_t points = 0;
};

ReadGlyphs& read_glyphs(const std::shared_ptr<const Face>& f) {
    // One per script, so that text drawn from two faces reads each once.
    thread_local std::array<ReadGlyphs, kShapedScripts> reads;
    ReadGlyphs& read = reads[static_cast<std::size_t>(f->script) % kShapedScripts];
    if (read.face.lock() != f) {
        read.outcome.clear();
        read.points = 0;
        read.face = f;
    }
    return read;
}

}  // namespace

std::shared_ptr<const Face> face(ShapedScript script) {
    // The table as this thread saw it last, watched rather than held (the
    // table holds each face for as long as the copy is current).
    // A slot is copied when first asked for after a change.
    thread_local std::uint64_t seen = 0;
    thread_local std::array<std::weak_ptr<const Face>, kShapedScripts> copy;
    thread_local std::array<bool, kShapedScripts> copied{};
    const std::size_t i = static_cast<std::size_t>(script) % kShapedScripts;
    const std::uint64_t now = table_changes.load(std::memory_order_acquire);
    if (seen != now) {
        copied.fill(false);
        seen = now;
    }
    if (!copied[i]) {
        std::lock_guard lock(table_mutex);
        fill_slot(i);
        copy[i] = table[i];
        copied[i] = true;
    }
    return copy[i].lock();
}

void set_face(ShapedScript script, std::shared_ptr<const std::vector<std::uint8_t>> program) {
    std::shared_ptr<const Face> f = make_face(script, std::move(program));
    const std::size_t i = static_cast<std::size_t>(script) % table.size();
    std::lock_guard lock(table_mutex);
    slot_filled[i] = true;
    table[i] = std::move(f);
    table_changes.fetch_add(1, std::memory_order_release);
}

void reset_faces() {
    // The build's faces come back as each is next asked for.
    std::array<std::shared_ptr<const Face>, kShapedScripts> old;
    std::lock_guard lock(table_mutex);
    old.swap(table);
    slot_filled.fill(false);
    table_changes.fetch_add(1, std::memory_order_release);
}

std::uint64_t faces_version() { return table_changes.load(std::memory_order_acquire); }

bool arabic_has(char32_t c) { return face_maps(ShapedScript::Arabic, c); }
bool hebrew_has(char32_t c) { return face_maps(ShapedScript::Hebrew, c); }
bool thai_has(char32_t c) { return face_maps(ShapedScript::Thai, c); }
bool face_has(ShapedScript script, char32_t c) { return face_maps(script, c); }

namespace {

thread_local std::uint64_t program_opens = 0;

// The programs a thread's GlyphProgramScope keeps open: one per script,
// with the face it was opened from (held, so that its bytes outlive the
// reader).
struct OpenPrograms {
    int depth = 0;
    std::array<std::shared_ptr<const Face>, kShapedScripts> face;
    std::array<std::unique_ptr<GlyphReader>, kShapedScripts> reader;
};

OpenPrograms& open_programs() {
    thread_local OpenPrograms open;
    return open;
}

}  // namespace

std::uint64_t glyph_program_opens() { return program_opens; }

GlyphProgramScope::GlyphProgramScope() { ++open_programs().depth; }

GlyphProgramScope::~GlyphProgramScope() {
    OpenPrograms& open = open_programs();
    if (--open.depth > 0) return;
    for (auto& r : open.reader) r.reset();
    for (auto& f : open.face) f.reset();
}

GlyphReader::GlyphReader(const Face& face) {
    ++program_opens;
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

RememberedGlyphs::RememberedGlyphs(std::shared_ptr<const Face> face) : face_(std::move(face)) {}

RememberedGlyphs::~RememberedGlyphs() = default;

const GlyphReader& RememberedGlyphs::reader() {
    OpenPrograms& open = open_programs();
    if (open.depth == 0) {
        if (!reader_) reader_ = std::make_unique<GlyphReader>(*face_);
        return *reader_;
    }
    const std::size_t i = static_cast<std::size_t>(face_->script) % kShapedScripts;
    if (open.face[i] != face_ || !open.reader[i]) {
        open.reader[i] = std::make_unique<GlyphReader>(*face_);
        open.face[i] = face_;
    }
    return *open.reader[i];
}

std::expected<std::shared_ptr<const script::GlyphOutline>, int> RememberedGlyphs::glyph(std::uint32_t id) {
    if (!face_) return std::unexpected(kGlyphOutside);
    ReadGlyphs& read = read_glyphs(face_);
    if (auto it = read.outcome.find(id); it != read.outcome.end()) return it->second;
    std::expected<std::shared_ptr<const script::GlyphOutline>, int> outcome = std::unexpected(kGlyphOutside);
    std::size_t points = 1;
    if (auto outline = reader().glyph(id)) {
        for (const auto& contour : outline->contours) points += contour.size();
        outcome = std::make_shared<const script::GlyphOutline>(std::move(*outline));
    } else {
        outcome = std::unexpected(outline.error());
    }
    if (read.outcome.size() >= kMaxRememberedGlyphs || read.points + points > kMaxRememberedPoints) {
        read.outcome.clear();
        read.points = 0;
    }
    read.points += points;
    read.outcome.emplace(id, outcome);
    return outcome;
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
    RememberedGlyphs glyphs(f);
    for (const ShapedCluster& c : out)
        for (const ClusterGlyph& cg : c.glyphs)
            if (auto outline = glyphs.glyph(cg.glyph); !outline)
                return std::unexpected(outline.error() == kGlyphOutside ? kFaceLacksCharacter : kTooComplex);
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
    // Shared, so that a caller may keep clusters past the memo's emptying.
    std::unordered_map<std::string, std::shared_ptr<const std::expected<std::vector<ShapedCluster>, int>>> outcome;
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
    thread_local std::array<ShapeMemo, kShapedScripts> memos;
    ShapeMemo& memo = memos[static_cast<std::size_t>(script) % memos.size()];
    if (memo.face.lock() != f) {
        memo.outcome.clear();
        memo.bytes = 0;
        memo.face = f;
    }
    return memo;
}

}  // namespace

namespace {

// The remembered outcome of shaping the text, shaping it first when it is
// not remembered; null for a text too long to remember (the outcome then
// goes to `fresh`).
const std::shared_ptr<const std::expected<std::vector<ShapedCluster>, int>>* remembered_outcome(
    std::string_view text, bool right_to_left, ShapedScript script,
    std::expected<std::vector<ShapedCluster>, int>& fresh) {
    auto f = face(script);
    if (!f || !f->program || !f->shaper) {
        fresh = std::unexpected(kNoFace);
        return nullptr;
    }
    if (text.size() > source_shaping::kMaxShapeBytes) {
        fresh = std::unexpected(kTooComplex);
        return nullptr;
    }
    if (text.size() > kMaxRememberedText) {
        fresh = shape_fresh(f, text, right_to_left, script);
        return nullptr;
    }
    ShapeMemo& memo = shape_memo(script, f);
    // One key buffer per thread: most texts are found, and need no key of
    // their own.
    thread_local std::string key;
    key.clear();
    key.push_back(right_to_left ? 'r' : 'l');
    key += text;
    if (auto it = memo.outcome.find(key); it != memo.outcome.end()) return &it->second;
    auto outcome = shape_fresh(f, text, right_to_left, script);
    const std::size_t bytes = memo_bytes(key, outcome);
    if (memo.outcome.size() >= kMaxRememberedTexts || memo.bytes + bytes > kMaxRememberedBytes) {
        memo.outcome.clear();
        memo.bytes = 0;
    }
    memo.bytes += bytes;
    auto shared = std::make_shared<const std::expected<std::vector<ShapedCluster>, int>>(std::move(outcome));
    return &memo.outcome.emplace(key, std::move(shared)).first->second;
}

const std::expected<std::vector<ShapedCluster>, int>* shaped_outcome(
    std::string_view text, bool right_to_left, ShapedScript script,
    std::expected<std::vector<ShapedCluster>, int>& fresh) {
    const auto* remembered = remembered_outcome(text, right_to_left, script, fresh);
    return remembered ? remembered->get() : nullptr;
}

}  // namespace

std::optional<int> shape_failure(std::string_view text, bool right_to_left, ShapedScript script) {
    std::expected<std::vector<ShapedCluster>, int> fresh;
    const auto* outcome = shaped_outcome(text, right_to_left, script, fresh);
    if (!outcome) outcome = &fresh;
    if (*outcome) return std::nullopt;
    return outcome->error();
}

ShapedView shape_in_place(std::string_view text, bool right_to_left, ShapedScript script) {
    ShapedView view;
    view.remembered_ = shaped_outcome(text, right_to_left, script, view.fresh_);
    return view;
}

std::shared_ptr<const std::expected<std::vector<ShapedCluster>, int>> shape_shared(std::string_view text,
                                                                                  bool right_to_left,
                                                                                  ShapedScript script) {
    std::expected<std::vector<ShapedCluster>, int> fresh;
    if (const auto* remembered = remembered_outcome(text, right_to_left, script, fresh)) return *remembered;
    return std::make_shared<const std::expected<std::vector<ShapedCluster>, int>>(std::move(fresh));
}

std::expected<std::vector<ShapedCluster>, int> shape_script(std::string_view text, bool right_to_left,
                                                            ShapedScript script) {
    std::expected<std::vector<ShapedCluster>, int> fresh;
    if (const auto* outcome = shaped_outcome(text, right_to_left, script, fresh)) return *outcome;
    return fresh;
}

}  // namespace dovel_fonts::shaping
