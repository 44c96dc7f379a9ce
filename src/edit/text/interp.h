// The text half of the content interpreter: walks parsed operations with the
// graphics, text and marked-content state and reports every text show in
// drawing order with its glyphs placed in page space, its text state, the
// row-break marker in front of it and the block tag around it. Fonts are read
// once per font dictionary through a cache that shares the page's budget.
//
// C++ spelling: `Carry::new` is Carry's default constructor.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "content/matrix.h"
#include "content/ops.h"
#include "cos/budget.h"
#include "cos/document/document.h"
#include "cos/object.h"
#include "fonts/pdf/metrics.h"

namespace dovel_edit::text::lines {
struct FormWalk;
}

namespace dovel_edit::text::interp {

using dovel_content::Matrix;
using dovel_content::Op;
using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;
using dovel_cos::document::SharedObject;

// The dictionary `object` stands for (a stream's dictionary for a stream),
// as `Document::dict` reads it but without copying it: an object read from
// the document is held by `hold`.
const Dict* borrowed_dict(const Document& doc, const dovel_cos::object::Object& object, SharedObject& hold);

// Characters of page text one interpretation reports at most (shown text and
// the spaces soft row breaks stand for); the rest of the page is left out.
inline constexpr std::uint64_t kMaxPageChars = 8388608;
// Text shows one interpretation reports at most.
inline constexpr std::size_t kMaxShows = 1048576;
// Graphics states saved inside one another; deeper "q"s are not saved.
inline constexpr std::size_t kMaxSaveDepth = 4096;
// Marked-content sequences open inside one another that are remembered.
inline constexpr std::size_t kMaxMarkDepth = 4096;
// Graphics-state operations a text state remembers (the latest ones).
inline constexpr std::size_t kMaxStateOps = 16;

// A short list of operations, its storage shared by copies until one of
// them changes it (text states are copied for every show).
class OpList {
public:
    OpList() = default;
    OpList(std::initializer_list<Op> ops) {
        if (ops.size() != 0) ops_ = std::make_shared<std::vector<Op>>(ops);
    }
    explicit OpList(std::vector<Op> ops) {
        if (!ops.empty()) ops_ = std::make_shared<std::vector<Op>>(std::move(ops));
    }

    const std::vector<Op>& ops() const { return ops_ ? *ops_ : empty_ops(); }
    auto begin() const { return ops().begin(); }
    auto end() const { return ops().end(); }
    std::size_t size() const { return ops_ ? ops_->size() : 0; }
    bool empty() const { return size() == 0; }
    // Whether a copy holds the same storage (so `edit` would copy it).
    bool shared() const { return ops_ && ops_.use_count() > 1; }
    const Op& operator[](std::size_t i) const { return (*ops_)[i]; }

    // The list to change, no longer shared with any copy.
    std::vector<Op>& edit() {
        if (!ops_)
            ops_ = std::make_shared<std::vector<Op>>();
        else if (ops_.use_count() > 1)
            ops_ = std::make_shared<std::vector<Op>>(*ops_);
        return *ops_;
    }
    template <class... Args>
    Op& emplace_back(Args&&... args) {
        return edit().emplace_back(std::forward<Args>(args)...);
    }
    // The list to change, no longer shared, holding only the operations
    // `keep` accepts (in order); a shared list copies only those.
    template <class Keep>
    std::vector<Op>& edit_keeping(Keep&& keep) {
        if (ops_ && ops_.use_count() > 1) {
            auto fresh = std::make_shared<std::vector<Op>>();
            fresh->reserve(ops_->size() + 1);
            for (const Op& op : *ops_)
                if (keep(op)) fresh->push_back(op);
            ops_ = std::move(fresh);
            return *ops_;
        }
        std::vector<Op>& list = edit();
        std::erase_if(list, [&](const Op& op) { return !keep(op); });
        return list;
    }

    friend bool operator==(const OpList& a, const OpList& b) { return a.ops_ == b.ops_ || a.ops() == b.ops(); }

private:
    static const std::vector<Op>& empty_ops() {
        static const std::vector<Op> none;
        return none;
    }
    std::shared_ptr<std::vector<Op>> ops_;
};

// The text state of a run, with the paint it is drawn in.
struct TextState {
    std::optional<std::string> font;  // resource name
    double size = 0;
    double char_spacing = 0;
    double word_spacing = 0;
    double h_scale = 1;  // Tz / 100
    double leading = 0;
    double rise = 0;
    int render_mode = 0;
    OpList fill_ops;    // colour-space, fill-colour and "gs" operations in force
    OpList stroke_ops;  // colour-space and stroke-colour operations in force
    std::optional<double> line_width;  // as set ("w"); absent until set
    std::vector<double> dash;
    double dash_phase = 0;
    int line_cap = 0;

    // "Tf" (only with a font), "Tc", "Tw", "Tz", "TL", "Ts", then the fill ops.
    std::vector<Op> ops() const;
    // The paint operations that turn `base` into this state under `matrix`
    // (the CTM the operations run under): changed fill and stroke colours
    // and "gs", the stroke settings, and "Tr" for a visible mode that differs.
    std::vector<Op> paint_ops(const TextState& base, const Matrix& matrix) const;

    friend bool operator==(const TextState&, const TextState&) = default;
};

// What a marker in front of a show says about the row it begins.
enum class RowBreak : std::uint8_t { None, Soft, Hard };

// One glyph of a show: its page-space box, whether it is a space character
// and where its text (possibly empty) ends in the show's text.
struct Glyph {
    std::array<double, 4> box{};
    bool space = false;
    std::size_t text_end = 0;  // the end of its text in the show's text
};

// A font as the interpreter uses it.
struct FontEntry {
    bool found = false;  // the resource names a font dictionary
    dovel_fonts::pdf::Metrics metrics;
    std::string base_font;
    bool vertical = false;
    std::optional<std::string> encoding_error;  // the vertical-encoding check's message
    bool type3_fallback = false;
};

// Fonts shared by the pages one listing reads from one unchanged document.
// A page takes a font another page read only where reading it again under
// its own budget gives the same entry, and its budget is charged what that
// read spent: the read went without a refusal from its budget (so no limit
// of the budget shaped it) and this page has what that read started with
// left, less the read's slack (`Kept::serves`). Otherwise it reads the font.
class FontMemo;
class FontShare {
public:
    // Fonts kept at most; later fonts are read by each page as before.
    static constexpr std::size_t kMaxFonts = 256;

    FontShare() = default;
    // Pages also take fonts from `memo`, and fonts they read are kept there.
    explicit FontShare(FontMemo* memo) : memo_(memo) {}

    struct Kept {
        std::shared_ptr<const FontEntry> entry;
        std::uint64_t remaining_before = 0;  // the budget left when it was read
        std::uint64_t spent = 0;             // what the read charged
        // How much less than `remaining_before` a budget may have left and
        // read it the same (the budget's slack over the read).
        std::uint64_t slack = 0;
        // Whether a budget with `remaining` left reads it the same: every
        // decoding the read made ran under its own limit with that much
        // less left too.
        bool serves(std::uint64_t remaining) const {
            return remaining >= remaining_before - std::min(slack, remaining_before);
        }
    };
    // The font read for `ref`, when a page with `remaining` left may take it.
    const Kept* usable(ObjRef ref, std::uint64_t remaining) const;
    // Keeps a read that went without a refusal from its budget, in place of
    // one that needed more left.
    void keep(ObjRef ref, Kept kept);
    std::size_t size() const { return kept_.size(); }
    FontMemo* memo() const { return memo_; }

private:
    std::map<ObjRef, Kept> kept_;
    FontMemo* memo_ = nullptr;
};

// One Metrics per font dictionary per page read, within the page budget;
// through `share`, fonts other pages of a listing read (and those of its
// memo, earlier reads of the same document).
class FontCache {
public:
    FontCache(const Document& doc, DecodeBudget& budget, FontShare* share = nullptr)
        : doc_(doc), budget_(budget), share_(share) {}
    // The font `name` of `resources`' /Font; an entry with `found` false
    // (Helvetica metrics) for a missing one.
    // Sets `again` (when given) to whether asking again with the same
    // arguments gives the same entry and charges nothing.
    const FontEntry& get(const Dict& resources, std::string_view name, bool* again = nullptr);
    const Document& doc() const { return doc_; }
    bool truncated() const { return truncated_; }

private:
    const FontEntry& missing();

    const Document& doc_;
    DecodeBudget& budget_;
    FontShare* share_ = nullptr;
    bool truncated_ = false;
    std::map<ObjRef, std::shared_ptr<const FontEntry>> by_ref_;
    std::vector<std::unique_ptr<FontEntry>> direct_;
    std::map<std::string, const FontEntry*, std::less<>> by_text_;  // direct fonts by their written form
    FontEntry missing_;
};

// One graphics state.
struct Graphics {
    Matrix ctm;
    TextState text;
    std::array<double, 3> fill_rgb{0, 0, 0};
};

// One open marked-content sequence: its tag and the operation opening it.
struct Mark {
    std::string tag;
    std::size_t op = 0;
};

// What the interpreter carries from one stretch of content to the next.
struct Carry {
    Graphics gs;
    std::vector<Graphics> saved;
    std::vector<Mark> marks;
    Matrix tm, tlm;
    bool in_text = false;
    std::size_t text_start = 0;  // the "BT" of the open text object
    RowBreak pending = RowBreak::None;
    std::uint64_t pending_spaces = 0;
    std::uint64_t chars = 0;
    std::size_t shows = 0;
    bool truncated = false;  // a limit left text out
};

// One text show.
struct Show {
    std::size_t op = 0;          // the showing operation (its Form's "Do" inside a Form)
    std::size_t text_start = 0;  // the "BT" of its text object
    Matrix tm, tlm, ctm;         // at its start
    std::string font;            // resource name
    const FontEntry* font_entry = nullptr;
    TextState state;             // at its start
    TextState end_state;         // after it (not set with `Options::bounds_only`)
    std::array<double, 3> fill_rgb{0, 0, 0};
    std::vector<Glyph> glyphs;   // empty with `Options::bounds_only`
    // With `Options::bounds_only`: how many glyphs it has, and the box
    // growing from the first glyph's over the others' in order (each bound
    // kept until a later one is strictly beyond it).
    std::size_t glyph_count = 0;
    std::array<double, 4> bounds{};
    std::string text;            // glyph texts, with a space for each wide gap inside it
    std::array<double, 2> origin{};  // pen start, page space
    std::array<double, 2> end{};     // pen end, page space
    std::array<double, 2> direction{1, 0};  // text advance direction before the CTM
    double point_size = 0;       // effective size in points
    double scale = 1;            // points per text-space unit
    double advance = 0;          // pen advance in text space
    RowBreak row_break = RowBreak::None;
    std::uint64_t break_spaces = 0;
    std::optional<std::size_t> block_tag;
    bool in_form = false;
};

struct Options {
    // Enter Forms drawn by "Do" (through the walk's limits); else pass over them.
    lines::FormWalk* forms = nullptr;
    // The resources' /Properties resolve named property lists of markers.
    bool properties = false;
    // Shows carry their glyphs' count and bounds instead of the glyph list,
    // no end state and no fill operations (their states' `fill_ops` stay
    // empty; the fill colour is kept).
    bool bounds_only = false;
};

// The RGB (0 to 1) of a colour-setting operation from the count of its
// numbers (gray, RGB or CMYK); none for other operations.
std::optional<std::array<double, 3>> rgb_of(const Op& op);

// `m.then(n)`, the same arithmetic in the same order, always inlined for
// the per-glyph placement (the pen moves once a glyph).
[[gnu::always_inline]] inline Matrix glyph_then(const Matrix& m, const Matrix& n) {
    return Matrix{m.a * n.a + m.b * n.c,       m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
                  m.c * n.b + m.d * n.d,       (m.e * n.a + m.f * n.c) + n.e, (m.e * n.b + m.f * n.d) + n.f};
}

// Receives each show as it is read.
using ShowSink = std::function<void(Show&&)>;

// Interprets `ops` under `resources` and hands every text show to `sink`.
void interpret(std::span<const Op> ops, const Dict& resources, FontCache& fonts, Carry& carry,
               const ShowSink& sink, const Options& options = {});
// Hands out a stretch's operations one at a time: the next one (valid until
// the next call), or null once there are no more.
using OpSource = std::function<const Op*()>;
// The same as `interpret` over operations read one at a time, so that a
// stretch's operation list need not be held whole; operations are numbered
// from 0 in the order handed out.
void interpret_each(const OpSource& next, const Dict& resources, FontCache& fonts, Carry& carry,
                    const ShowSink& sink, const Options& options = {});
// The same, appending the shows to `out`.
void interpret(std::span<const Op> ops, const Dict& resources, FontCache& fonts, Carry& carry,
               std::vector<Show>& out, const Options& options = {});

}  // namespace dovel_edit::text::interp
