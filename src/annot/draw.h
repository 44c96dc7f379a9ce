// The appearance pipeline: a comment's normal appearance drawn afresh from
// its dictionary (referenced values made direct within an allowance) and
// stored as its /AP /N, a trial drawing that changes nothing, and a redraw
// that puts the old dictionary back when the new state can't be drawn. Also
// display copies, in which comments without a normal appearance get one,
// and the cache of drawn appearances a document keeps between its copies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <unordered_map>
#include <vector>

#include "annot/error.h"
#include "cos/document/document.h"
#include "cos/document/same.h"
#include "fonts/shaping.h"

namespace dovel_annot::draw {

using dovel_cos::object::ObjRef;

// Values one annotation's references may bring in at most.
inline constexpr std::uint64_t kValueAllowance = 65'536;
// Levels below an entry's value where references are replaced.
inline constexpr int kDirectDepth = 4;
// Bytes of a string or name charged as one value.
inline constexpr std::size_t kBytesPerValue = 1'024;
// Ancestors of a page read for inherited boxes at most.
inline constexpr std::size_t kMaxBoxAncestors = 64;
// A note or attachment icon's side, and the largest rectangle coordinate
// the icon box is made from.
inline constexpr double kIconSide = 20;
inline constexpr double kMaxIconCoordinate = 10'000'000;

// One drawn appearance, ready to be stored.
struct Built {
    std::optional<std::array<double, 4>> rect;  // the grown rectangle to store
    dovel_cos::object::Stream stream;
    std::optional<std::vector<double>> rect_numbers;  // Text and FileAttachment only
    std::optional<char32_t> undrawn;

    Built(dovel_cos::object::Stream stream, const dovel_cos::object::Dict& dict);
};

// Redraws the annotation and stores the result; refuses a comment drawn by
// other software whose text the standard fonts can't draw.
std::expected<void, AnnotError> set_appearance(dovel_cos::document::Document& doc, ObjRef annot);
// The same without the refusal.
std::expected<void, AnnotError> draw_appearance(dovel_cos::document::Document& doc, ObjRef annot);
// The annotation's new state stored and redrawn: the same as storing
// `next` (Document::set_existing) and then set_appearance, `next` given
// over to the store instead of copied again for the appearance. When it
// can't be drawn, `next` is stored as it is and the refusal returned.
std::expected<void, AnnotError> store_and_draw(dovel_cos::document::Document& doc, ObjRef annot,
                                               dovel_cos::object::Object next);
// set_appearance; on failure the saved dictionary is the annotation again.
std::expected<void, AnnotError> redraw_or_restore(dovel_cos::document::Document& doc,
                                                  ObjRef annot, dovel_cos::object::Dict saved);
// Whether the annotation can be drawn (no rectangle growth). Reads only.
bool can_draw(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& annot);
// The dispatcher on the resolved dictionary, then once more on the stored
// one when something was resolved; a picture stamp keeps its Matrix.
std::optional<dovel_cos::object::Stream> build_appearance(
    const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& annot,
    const dovel_cos::object::Dict& resolved, const std::optional<std::array<double, 4>>& crop);
// Stores a drawn appearance into the annotation.
std::expected<void, AnnotError> apply_appearance(dovel_cos::document::Document& doc,
                                                 ObjRef annot,
                                                 const dovel_cos::object::Dict& dict,
                                                 Built built);
// The same with the annotation's object as `doc` resolves it now, already
// at hand (null: resolved here).
std::expected<void, AnnotError> apply_appearance(dovel_cos::document::Document& doc,
                                                 ObjRef annot,
                                                 const dovel_cos::object::Dict& dict,
                                                 Built built,
                                                 dovel_cos::document::SharedObject current);

// A dictionary with referenced values made direct.
struct Resolved {
    std::optional<dovel_cos::object::Dict> copy;  // none: nothing was replaced
    const dovel_cos::object::Dict& of(const dovel_cos::object::Dict& original) const {
        return copy ? *copy : original;
    }
};
// Replaces references in every entry but P, AP, IRT, Popup and Parent, down
// to kDirectDepth levels, copying at most kValueAllowance values (and no
// more than `allowance` holds, which is charged what was used).
Resolved with_direct_values_within(const dovel_cos::document::Document& doc,
                                   const dovel_cos::object::Dict& dict,
                                   std::uint64_t& allowance);
// Whether the annotation can be drawn, with its values already made
// direct: `resolved` is what `with_direct_values_within` gives for it with
// an allowance of kValueAllowance (or more) on the same document state.
// The same answer as can_draw(doc, annot).
bool can_draw(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& annot,
              const Resolved& resolved);
// The value to put in place of `value`, or none when it stays. A string or
// name costs one value per started kBytesPerValue bytes.
std::optional<dovel_cos::object::Object> direct_value(const dovel_cos::document::Document& doc,
                                                      const dovel_cos::object::Object& value,
                                                      int depth, std::uint64_t& allowance);
// The crop box of the page whose /Annots lists the annotation.
std::optional<std::array<double, 4>> annotation_crop(const dovel_cos::document::Document& doc,
                                                     ObjRef annot,
                                                     const dovel_cos::object::Dict& dict);

// Values the references of all annotations of one display copy may bring
// in at most.
inline constexpr std::uint64_t kDisplayAllowance = 4'194'304;
// Entries a cache holds at most (it is emptied before the next insertion),
// and stream bytes it caches at most (later appearances are applied but not
// cached until it is cleared).
inline constexpr std::size_t kMaxCacheEntries = 1'000'000;
inline constexpr std::uint64_t kMaxCachedBytes = 67'108'864;
// Estimated bytes of annotation objects a cache holds at most; later
// entries keep no object and read the annotation again when used.
inline constexpr std::uint64_t kMaxKeptObjectBytes = 67'108'864;

// The appearances drawn for one document's display copies, by annotation
// reference, each with the crop box it was drawn with and what its drawing
// read. An entry serves a later copy only while everything it was drawn
// from is unchanged: the objects the drawing consulted (the annotation's
// own dictionary, the values it refers to, the form's fonts), each still
// in the same edit-overlay slot holding the very same stored object (or
// still without one, read from the same file), the crop box, the
// resolution allowance left to it, and the built-in script faces. So a
// copy after an edit draws again only the comments the edit touched, and
// equals a copy drawn with an empty cache.
class AppearanceCache {
public:
    // One object number a drawing consulted, with the overlay slot it had
    // then (none: the object came from the file). The slot holds its
    // stored object, so an equal address later is the same object.
    using Read = dovel_cos::document::SlotRead;
    struct Entry {
        std::optional<std::array<double, 4>> crop;
        Built built;
        std::vector<Read> reads;
        // The allowance the drawing's resolution was given, and what it used.
        std::uint64_t limit = 0;
        std::uint64_t charged = 0;
        // Whether the drawing follows the page's crop box (drawn from
        // points), and the annotation's object as it was read (null past
        // kMaxKeptObjectBytes): a later copy stores the drawing into it
        // without reading the annotation again.
        bool from_points = false;
        dovel_cos::document::SharedObject object;
        // What storing this drawing put into the last copy, when it added
        // nothing but the appearance stream and took the annotation's
        // appearance dictionary from the annotation itself: the stream's
        // number and slot and the annotation's slot. A later copy that gives
        // the stream the same number takes both slots as they are (the very
        // objects), another number only renames the stream in the kept
        // annotation.
        struct Stored {
            std::uint32_t stream = 0;
            dovel_cos::document::state::Slot stream_slot;
            dovel_cos::document::state::Slot annot_slot;
        };
        std::optional<Stored> stored;
        // Estimated bytes of `object` and of the stored annotation.
        std::uint64_t object_bytes = 0;
        // The same when the stored objects did not fit in
        // kMaxKeptObjectBytes: the copy made by call `lent_run` (0: none)
        // holds them, the stream under `lent_stream`, and the next call
        // takes both from that copy while it is the last one.
        std::uint64_t lent_run = 0;
        std::uint32_t lent_stream = 0;
    };
    // A hash of references mixed with a seed drawn at each clear.
    struct Hash {
        std::uint64_t seed = 0;
        std::size_t operator()(const ObjRef& r) const noexcept;
    };
    using Map = std::unordered_map<ObjRef, Entry, Hash>;
    // Which built-in script faces the table held (its version): told
    // without loading them, so a document without such text never reads them.
    using Faces = std::uint64_t;

    AppearanceCache();
    // Drops every entry, sets cached_bytes to 0 and draws a new seed; the
    // kept copy goes too.
    void clear();
    std::size_t size() const { return entries.size(); }

    Map entries;
    // Stream bytes inserted since the last clear (replacements not
    // subtracted).
    std::uint64_t cached_bytes = 0;
    // Estimated bytes of the annotation objects the entries hold (an entry
    // replaced gives its share back).
    std::uint64_t object_bytes = 0;
    // Annotations a walk passed over without drawing (no subtype, a widget,
    // pop-up or link, or one with a normal appearance), with what that
    // decision read: while every read is unchanged a later walk passes
    // over them without loading them again. At most kMaxCacheEntries
    // (emptied before the next insertion).
    using Skips = std::unordered_map<ObjRef, std::vector<Read>, Hash>;
    Skips skipped;

    // The opening the entries were read from (its edit overlay dropped)
    // and the faces they were drawn with; another opening, trailer or face
    // empties the cache.
    std::optional<dovel_cos::document::Document> base;
    Faces faces = 0;
    // The last call's document (holding its objects, so no later edit can
    // leave it looking unchanged) and the copy it returned: the very same
    // document, drawn with the same faces, gets the same copy again.
    struct LastCopy {
        dovel_cos::document::Document doc;
        std::optional<dovel_cos::document::Document> copy;
        Faces faces = 0;
        // The call that made the copy, and the annotation numbers it stored
        // more than once (the first storing no longer there), in order.
        std::uint64_t run = 0;
        std::vector<std::uint32_t> restored;
    };
    std::optional<LastCopy> last;
    // The last walk of the page tree: every page it yielded with the page's
    // /Annots items, and what each step consulted (`steps[i]`: the walk up
    // to yielding page i, then the reading of its list; `lead` the finding
    // of the tree, `tail` the walk past the last page). A later walk takes
    // it while all of that is unchanged; a page whose list reads changed has
    // its list read again, and a step changed only in the page's own object
    // stands while that object still ends the step as a page. Anything else
    // walks again. Not kept when a step's reads were too many to track.
    struct WalkStep {
        std::vector<Read> to_page;
        std::vector<Read> list;
    };
    struct Walk {
        std::vector<Read> lead;
        std::vector<Read> tail;
        std::vector<WalkStep> steps;
        std::vector<std::pair<dovel_cos::object::ObjRef, std::vector<dovel_cos::object::Object>>> pages;
        bool tracked = true;
    };
    std::optional<Walk> walk;
    // Calls that drew a copy with this cache (never reset).
    std::uint64_t runs = 0;
};

// A copy of the document in which every comment listed by reference on a
// page, without a normal appearance and drawable, has one (standard stamps
// of other programs included); none when nothing needed drawing. Reads the
// document only; the cache is updated in place. Never fails.
std::optional<dovel_cos::document::Document> with_missing_appearances_cached(
    const dovel_cos::document::Document& doc, AppearanceCache& cache);
// The same with a fresh cache, for one-off copies.
std::optional<dovel_cos::document::Document> with_missing_appearances(
    const dovel_cos::document::Document& doc);
// The appearance of another program's stamp that carries a standard stamp
// name (the framed label), or of any other such stamp (a grey crossed box);
// none for the program's own stamps and for rectangles below 1 by 1.
std::optional<dovel_cos::object::Stream> standard_stamp(const dovel_cos::object::Dict& annot);

}  // namespace dovel_annot::draw
