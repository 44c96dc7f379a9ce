// Comments read out of a document for display: the listing of every comment
// with its reply, group, review and popup links, the editable properties of
// one comment, the one writer here (author, subject, note icon), and the small
// readers the editing code shares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "annot/error.h"
#include "annot/types.h"
#include "cos/document/document.h"
#include "cos/document/same.h"

namespace dovel_annot::info {

using dovel_cos::object::ObjRef;

// Bytes the records of one listing may take; each comment costs
// kRecordBaseCost plus its subtype and texts, kQuadCost a quadrilateral and
// kPointCost a point, and never less than the stored size of its T, Contents,
// M, NM, State and DA. The listing stops where the budget runs out, as the
// inspection model's reader of the same records does.
inline constexpr std::uint64_t kRecordBudget = 67'108'864;
inline constexpr std::uint64_t kRecordBaseCost = 360;
inline constexpr std::uint64_t kQuadCost = 32;
inline constexpr std::uint64_t kPointCost = 8;
// Colour components at or beyond this magnitude are unusable.
inline constexpr double kMaxColourMagnitude = 10'000'000;
// References followed from one reference to its final object at most.
inline constexpr int kMaxFinalRefSteps = 8;

using Rect32 = std::array<float, 4>;

// One comment of the listing.
struct Summary {
    std::size_t page = 0;   // 0-based, page-tree order
    std::size_t index = 0;  // 0-based position in the page's /Annots (every entry)
    std::string subtype;
    Rect32 rect{};  // min x, min y, max x, max y; all zero unless /Rect has four entries
    std::optional<std::array<float, 3>> color;
    std::vector<std::array<float, 8>> quads;
    std::vector<std::array<float, 2>> points;
    std::optional<Rect32> text_box;
    std::optional<std::string> author;
    std::optional<std::string> contents;  // line breaks as LF
    std::optional<std::string> modified;  // /M as stored
    std::optional<std::string> name;
    std::optional<std::pair<std::size_t, std::size_t>> in_reply_to;  // (page, index)
    std::optional<std::string> parent_name;
    bool grouped = false;
    std::optional<std::string> state;
    std::optional<std::string> intent;
    bool locked = false;
    bool fill_sign = false;
    bool no_rotate = false;
    std::optional<std::pair<Rect32, bool>> popup;  // own popup's rectangle and open flag

    friend bool operator==(const Summary&, const Summary&) = default;
};

using Rgb = std::array<double, 3>;

// The editable properties of one comment.
struct Props {
    std::string subtype;
    std::string author;
    std::string subject;
    std::optional<std::string> modified;
    std::optional<Rgb> color;
    std::optional<double> font_size;
    std::optional<Rgb> fill_color;
    bool has_fill = false;
    double opacity = 1;
    std::optional<double> fill_opacity;
    std::optional<double> text_opacity;
    std::optional<double> border_width;
    std::optional<types::BorderShape> border_shape;
    std::optional<Rgb> da_border;
    std::optional<std::vector<types::LineEnding>> line_endings;
    std::optional<types::NoteIcon> icon;
    bool locked = false;
    bool can_draw = false;
};

// Comment records kept between listings of one document, by the reference
// its /Annots entry names. A record serves a later listing only while every
// object its reading consulted (the entry's reference chain, the annotation
// with the values it refers to, the answered comment, the popup) still has
// the edit-overlay slot it had then, holding the very same stored object,
// or still has none and comes from the same opening of the file. What
// depends on the listing as a whole (where each comment is first named,
// the page of an answered comment, the budget) is worked out again each
// time, so a listing with the cache equals one without it.
class SummaryCache {
public:
    // One object number consulted, with its overlay slot then (none: read
    // from the file).
    using Read = dovel_cos::document::SlotRead;
    struct Entry {
        enum class Kind : std::uint8_t { NoDict, NoComment, Comment };
        Kind kind = Kind::NoDict;
        ObjRef final;          // the entry's final reference
        std::uint64_t stored = 0;  // the stored size of its texts
        // page, index and in_reply_to unset; parent_name as read.
        Summary summary;
        std::optional<ObjRef> reply_target;  // /IRT's final reference
        std::vector<Read> reads;
    };
    struct Hash {
        std::size_t operator()(const ObjRef& r) const noexcept;
    };

    // Drops every record and the opening they were read from.
    void clear();
    std::size_t size() const { return entries.size(); }

    std::unordered_map<ObjRef, Entry, Hash> entries;
    // The opening the records were read from (its edit overlay dropped).
    std::optional<dovel_cos::document::Document> base;
    // Records the last listing read afresh.
    std::size_t rebuilt = 0;
};

// Records a cache holds at most; it is emptied before the next insertion.
inline constexpr std::size_t kMaxSummaryCacheEntries = 2'000'000;

// Every comment of the document, by page and then top edge (highest first;
// equal tops in /Annots order), within kRecordBudget; an annotation that
// /Annots arrays name more than once is listed where it is first named.
// Empty without a page tree.
std::vector<Summary> summaries(const dovel_cos::document::Document& doc);
// The same, reading afresh only the comments whose records in `cache` no
// longer serve, and keeping what it read there.
std::vector<Summary> summaries(const dovel_cos::document::Document& doc, SummaryCache& cache);

// The comment at a 0-based page and /Annots position; none when there is
// none there.
std::optional<Props> props(const dovel_cos::document::Document& doc, std::size_t page,
                           std::size_t position);

// Sets the author (/T), subject (/Subj) and, for sticky notes, the icon
// (redrawing it), stamping /M from the edit's meta.
std::expected<void, AnnotError> set_info(dovel_cos::document::Document& doc, std::size_t page,
                                         std::size_t position, std::optional<std::string> author,
                                         std::optional<std::string> subject,
                                         std::optional<types::NoteIcon> icon,
                                         const types::Meta& meta);

// /C as RGB clamped to 0..1; none when unreadable or a component is not
// finite or too large.
std::optional<Rgb> drawn_color(const dovel_cos::object::Dict& dict);

// The line endings of a Line or PolyLine (two) or of a callout (one); none
// for other comments and for a malformed /LE.
std::optional<std::vector<types::LineEnding>> line_endings_of(const dovel_cos::object::Dict& dict);

// /RT is the direct Name Group and /IRT a direct reference.
bool is_group_subordinate(const dovel_cos::object::Dict& dict);

// The reference reached by following references stored as whole objects, at
// most kMaxFinalRefSteps times.
ObjRef final_ref(const dovel_cos::document::Document& doc, ObjRef ref);

// The annotation's own popup (whose /Parent leads back to it).
std::optional<ObjRef> own_popup(const dovel_cos::document::Document& doc,
                                std::optional<ObjRef> annot, const dovel_cos::object::Dict& dict);

// The own popup's normalised rectangle and open flag.
std::optional<std::pair<Rect32, bool>> popup_info(const dovel_cos::document::Document& doc,
                                                  std::optional<ObjRef> annot,
                                                  const dovel_cos::object::Dict& dict);

// False for the subtypes that are no comment (3D, Link, Popup, Movie, Widget,
// Screen, TrapNet, RichMedia, Watermark, PrinterMark); true for every other
// name.
bool is_comment_subtype(std::string_view subtype);
// The subtypes the comment list shows: every comment and the media and 3D
// annotations (Screen, Movie, 3D) a reader sees on the page; links, widgets,
// pop-ups and the printing and trapping marks stay out.
bool is_listed_subtype(std::string_view subtype);

// The key's value resolved, as text: a string decoded, a name's bytes read as
// UTF-8; NULs at both ends and surrounding white space removed (not for the
// Contents of a typewriter box). None for a missing key, another kind of
// value or an empty result.
std::optional<std::string> text_value(const dovel_cos::document::Document& doc,
                                      const dovel_cos::object::Dict& dict, std::string_view key);

}  // namespace dovel_annot::info
