// Changing comments: their flags, modification date and opacities.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "annot/error.h"
#include "annot/text_style.h"
#include "annot/types.h"
#include "cos/document/document.h"

namespace dovel_annot::modify {

// Annotation flag bits.
inline constexpr std::int64_t kHidden = 2;
inline constexpr std::int64_t kNoView = 32;
inline constexpr std::int64_t kLocked = 128;

// The /F flags; a Real counts only when finite and whole; anything else 0.
std::int64_t flags(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef annot);
// The flags of a dictionary's /F (resolved), as `flags` reads them.
std::int64_t flags_of(const dovel_cos::document::Document& doc,
                      const dovel_cos::object::Dict& annot);
// The flags of the annotation's object as resolved, as `flags` reads them
// (a stream's dictionary has none); 0 for no object.
std::int64_t flags_of_object(const dovel_cos::document::Document& doc, const dovel_cos::object::Object* held);
// Sets /M to the edit's date, when it has one.
void touch(dovel_cos::object::Dict& annot, const types::Meta& meta);

// The opacity keys: /CA the stroke value unless it is 1, /ca the fill value
// unless it equals the stroke value, /DVTextOpacity the text value unless it
// equals the fill value (a NaN always differs); a key not written is
// removed, an existing one keeps its place.
void set_part_keys(dovel_cos::object::Dict& annot, double stroke, double fill, double text);

// The comment's text: Contents, the rich text of a free-text comment (RC
// dropped from any other), M; a free-text comment is redrawn. Allowed on
// locked comments; Thai a free-text comment can't lay out is refused.
std::expected<void, AnnotError> set_contents(dovel_cos::document::Document& doc, std::uint64_t page,
                                             std::uint64_t index, std::string_view text, const types::Meta& meta);
// DS and RC (an XHTML body of one paragraph a line) from the dictionary's
// direct Contents and the style.
void rich_text_in(dovel_cos::object::Dict& annot, const text_style::TextStyle& style);

// Callout coordinates at or beyond this magnitude are unusable.
inline constexpr double kMaxCalloutCoordinate = 10'000'000;
// The points of a callout's /CL (resolved): exactly 4 or 6 finite numbers
// give 2 or 3 points.
std::optional<std::vector<types::Point>> callout_line(const dovel_cos::document::Document& doc,
                                                      const dovel_cos::object::Dict& annot);
// A callout's text box: /Rect less its /RD margins (values followed through
// references); none when either can't be read.
std::optional<types::Rect> callout_text_box(const dovel_cos::document::Document& doc,
                                            const dovel_cos::object::Dict& annot);

// Refuses to redraw a comment another program drew (it has a normal
// appearance and no DVUndrawn mark) when its drawn text holds a character
// the standard fonts can't draw; the redraw would show it as "?".
std::expected<void, AnnotError> refuse_foreign_text(const dovel_cos::document::Document& doc,
                                                    const dovel_cos::object::Dict& annot);
// A character as a debugging escape shows it: itself, or \0 \t \n \r \"
// \' \\, or \u{hex} for combining marks and characters that don't print.
std::string debug_escaped(char32_t c);

// ---- edit steps: the dictionary change of every annotation edit ----

// Loads the object (a missing one reads as Null), changes a copy of its
// dictionary (a stream keeps its bytes) and stores it back with
// set_existing; "object {} is not a dictionary" for anything else, with
// nothing stored.
std::expected<void, AnnotError> edit_step(dovel_cos::document::Document& doc, dovel_cos::object::ObjRef ref,
                                          const std::function<void(dovel_cos::object::Dict&)>& change);
// The same with the object as `doc.get(ref)` gives it now, already loaded
// by the caller (null when missing): a large object is then read once. The
// `replaced` keys, which `change` always sets, are not copied: they keep
// their places holding null until it sets them.
std::expected<void, AnnotError> edit_step_from(dovel_cos::document::Document& doc, dovel_cos::object::ObjRef ref,
                                               const dovel_cos::object::Object* held,
                                               const std::function<void(dovel_cos::object::Dict&)>& change,
                                               std::span<const std::string_view> replaced = {});

// edit_step_from's changed copy, not stored.
std::expected<dovel_cos::object::Object, AnnotError> edited_copy(
    dovel_cos::object::ObjRef ref, const dovel_cos::object::Object* held,
    const std::function<void(dovel_cos::object::Dict&)>& change, std::span<const std::string_view> replaced = {});

// Below 0 gives 0, above 1 gives 1 (NaN gives 0).
double clamp01(double v);
// [clamp01(r) clamp01(g) clamp01(b)] as Reals.
dovel_cos::object::Array clamped_rgb(const types::Rgb& c);

// The key's Array when every element is an Integer or a Real (direct values).
std::optional<std::vector<double>> number_array(const dovel_cos::object::Dict& d, std::string_view key);
// The same with the value and each element followed through references.
std::optional<std::vector<double>> resolved_number_array(const dovel_cos::document::Document& doc,
                                                         const dovel_cos::object::Dict& d, std::string_view key);
// A copy of the elements of a resolved Array.
std::optional<dovel_cos::object::Array> array_copy(const dovel_cos::document::Document& doc,
                                                   const dovel_cos::object::Object& value);
// The array with dx added to numbers at even and dy at odd positions (as
// Reals), only the first four unless `all`; other elements copied.
std::optional<dovel_cos::object::Array> shifted_array(const dovel_cos::object::Object& value, double dx, double dy,
                                                      bool all);
// << /W w /S /S >> with w the width when above 0, else 0.
dovel_cos::object::Dict border_style(double width);
// <p dir="ltr">line</p>: trailing CRs trimmed, & < > " as entities.
std::string rich_text_paragraph(std::string_view line);
// The first element of the array that is a Reference equal to `ref`.
std::optional<std::size_t> position_of(const dovel_cos::object::Array& items, dovel_cos::object::ObjRef ref);
// RT /Group and an IRT reference found in the set.
bool is_group_member(const dovel_cos::object::Dict& d, const std::unordered_set<dovel_cos::object::ObjRef>& set);
// Where a callout line from the point meets the box (any corner order).
types::Point callout_anchor(const types::Rect& box, const types::Point& p);

// The steps, each on the dictionary its operation names.
// Points: K := the flat points, Rect := the fitted box; touch.
void points_step(dovel_cos::object::Dict& d, std::string_view key, std::span<const types::Point> points,
                 const types::Rect& rect, const types::Meta& meta);
// A move: Rect and L (first four numbers) and QuadPoints, CL, Vertices and
// every InkList stroke shifted; touch.
void move_step(dovel_cos::object::Dict& d, double dx, double dy, const types::Meta& meta);
// The popup of a moved comment: its Rect (an array) shifted, first four
// numbers; /M stays.
void popup_move_step(dovel_cos::object::Dict& popup, double dx, double dy);
// Opacities: the current ones with the given fill and text values (each
// clamp01) written through set_part_keys; touch.
void opacity_step(dovel_cos::object::Dict& d, std::optional<double> fill, std::optional<double> text,
                  const types::Meta& meta);
// Fill: C for a text box, IC otherwise, removed without a colour; touch.
void fill_step(dovel_cos::object::Dict& d, const std::optional<types::Rgb>& colour, const types::Meta& meta);
// Rect := the four numbers; touch.
void rect_step(dovel_cos::object::Dict& d, const types::Rect& rect, const types::Meta& meta);
// InkList := the strokes, Rect := the given box; touch.
void ink_step(dovel_cos::object::Dict& d, std::span<const types::Stroke> strokes, const types::Rect& rect,
              const types::Meta& meta);
// The same with the strokes given over: each is let go once written.
void ink_step(dovel_cos::object::Dict& d, std::vector<types::Stroke>&& strokes, const types::Rect& rect,
              const types::Meta& meta);
// The eraser's box: the points' bounds grown by half the BS W width plus 1
// (1.5 without a numeric W).
std::optional<types::Rect> erased_ink_rect(const dovel_cos::object::Dict& d, std::span<const types::Stroke> strokes);
// An existing pop-up: Rect and Open when given; /M stays.
void popup_step(dovel_cos::object::Dict& popup, const std::optional<types::Rect>& rect, std::optional<bool> open);

// The style change `set_style` hands over.
struct StyleChange {
    std::optional<types::Rgb> colour;
    std::optional<double> opacity;
    std::optional<double> width;
    std::optional<std::vector<types::LineEnding>> endings;
};
// What the style step needs besides the change: the comment's border style
// (copied, followed through a reference), its border width, and for text
// boxes the two text-box routines of the caller (the resize for a new width
// and the text colour change).
struct StyleContext {
    std::optional<dovel_cos::object::Dict> border;
    double border_width = 1;
    std::function<void(dovel_cos::object::Dict&, double)> resize_text_box;
    std::function<void(dovel_cos::object::Dict&, const types::Rgb&)> text_colour;
};
void style_step(dovel_cos::object::Dict& d, const StyleChange& change, const StyleContext& context,
                const types::Meta& meta);

// ---- text boxes of free-text comments ----

// Wrap width of a circle text box refitted snug around its text, and the
// width bounds of a box fitted to text when its own width is unusable.
inline constexpr double kSnugWrapWidth = 300;
inline constexpr double kMinFittedWidth = 40;
inline constexpr double kMaxFittedWidth = 300;

// The text box inside a free-text comment's Rect (direct numbers): Rect less
// RD for callouts, ovals and circles, Rect itself otherwise.
std::optional<types::Rect> text_box_of(const dovel_cos::object::Dict& d);
// Width and height of the wrapped Contents at DA's size.
std::array<double, 2> text_extent(const dovel_cos::object::Dict& d, double wrap_width);
// The rectangle's width as displayed: its height when the text is turned a
// quarter.
double displayed_sides(const dovel_cos::object::Dict& d, const types::Rect& r);
// The circle's text box that just holds the text, around the given box's
// centre, and the text rotation.
std::pair<types::Rect, std::int64_t> snug_text_box(const dovel_cos::object::Dict& d, const types::Rect& box,
                                                   double width, double wrap_width);
// A circle text box whose box has the size its text needs.
bool is_snug(const dovel_cos::object::Dict& d);
std::optional<types::Rect> snug_refit(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef comment);
// A box fitted to the text: left and top edges kept, grown or shrunk downwards.
std::optional<types::Rect> fitted_box(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef comment,
                                      std::string_view text);
// Rect, DVBorderShape and RD for the shape drawn around the box.
void shape_text_box(dovel_cos::object::Dict& d, const types::Rect& box, types::BorderShape shape, double width);
// Puts the text box (and a callout's line) in place: Rect, RD, CL, M, then
// the comment is drawn (fresh text) or redrawn with the old state kept when
// that fails.
std::expected<void, AnnotError> place_text_box(dovel_cos::document::Document& doc, dovel_cos::object::ObjRef comment,
                                               const types::Rect& box,
                                               const std::optional<std::vector<types::Point>>& points,
                                               const types::Meta& meta, bool fresh);
// DA from the style and border colour, then DS and RC.
void restyle_text_bordered(dovel_cos::object::Dict& d, const text_style::TextStyle& style,
                           const std::optional<types::Rgb>& border);

// ---- styles, points, ink, moves, font sizes and rectangles ----

inline constexpr std::size_t kMaxEditPoints = 100'000;
inline constexpr std::uint64_t kMaxInkPoints = 1'000'000;
inline constexpr std::uint64_t kMaxEraseSamples = 4'000'000;
inline constexpr std::uint64_t kMaxSegmentSamples = 2'000;
inline constexpr double kMaxEditCoordinate = 10'000'000;
inline constexpr double kMinFontSize = 1;
inline constexpr double kMaxFontSize = 400;
inline constexpr std::uint64_t kStyleDirectBudget = 65'536;

std::expected<void, AnnotError> style_one(dovel_cos::document::Document& doc, dovel_cos::object::ObjRef comment,
                                          const StyleChange& change, const types::Meta& meta);
// Restyles the comment and, for a text replacement, the rest of its group.
std::expected<void, AnnotError> set_style(dovel_cos::document::Document& doc, std::uint64_t page,
                                          std::uint64_t index, const StyleChange& change, const types::Meta& meta);
std::expected<void, AnnotError> set_border_color(dovel_cos::document::Document& doc, std::uint64_t page,
                                                 std::uint64_t index, const std::optional<types::Rgb>& colour,
                                                 const types::Meta& meta);
std::expected<void, AnnotError> set_border_shape(dovel_cos::document::Document& doc, std::uint64_t page,
                                                 std::uint64_t index, types::BorderShape shape,
                                                 const types::Meta& meta);
std::expected<void, AnnotError> set_part_opacity(dovel_cos::document::Document& doc, std::uint64_t page,
                                                 std::uint64_t index, std::optional<double> fill,
                                                 std::optional<double> text, const types::Meta& meta);
std::expected<void, AnnotError> set_fill(dovel_cos::document::Document& doc, std::uint64_t page, std::uint64_t index,
                                         const std::optional<types::Rgb>& colour, const types::Meta& meta);

std::expected<void, AnnotError> set_points(dovel_cos::document::Document& doc, std::uint64_t page,
                                           std::uint64_t index, std::span<const types::Point> points,
                                           const types::Meta& meta);
// The strokes of InkList; refused past kMaxInkPoints points.
std::expected<std::vector<types::Stroke>, AnnotError> ink_strokes(const dovel_cos::document::Document& doc,
                                                                  const dovel_cos::object::Dict& d);
// A direct array of at least four finite numbers, an even count, as points.
std::optional<std::vector<types::Point>> pair_points(const dovel_cos::object::Dict& d, std::string_view key);
// Grows the Rect of a line or polyline to hold its line endings.
void ensure_ending_room(dovel_cos::object::Dict& d);
// Erases what lies within the radius of the eraser path; whether anything was.
std::expected<bool, AnnotError> erase_ink(dovel_cos::document::Document& doc, std::uint64_t page, std::uint64_t index,
                                          std::span<const types::Point> path, double radius,
                                          const types::Meta& meta);
// Shifts the comment and its pop-up; nothing is redrawn.
std::expected<void, AnnotError> move_annotation(dovel_cos::document::Document& doc, std::uint64_t page,
                                                std::uint64_t index, double dx, double dy, const types::Meta& meta);
std::expected<void, AnnotError> set_font_size(dovel_cos::document::Document& doc, std::uint64_t page,
                                              std::uint64_t index, double size, const types::Meta& meta);
std::expected<void, AnnotError> set_rect(dovel_cos::document::Document& doc, std::uint64_t page, std::uint64_t index,
                                         const types::Rect& rect, const types::Meta& meta);

// ---- threads: replies, review and marked states, pop-ups, locks ----

// Flags of a plain reply and of a new pop-up (Print, NoZoom, NoRotate) and of
// state replies (Hidden as well).
inline constexpr std::int64_t kReplyFlags = 28;
inline constexpr std::int64_t kStateReplyFlags = 30;
// Pop-up geometry: the default pop-up sits this far right of the comment,
// with this size; coordinates at or beyond kMaxPopupCoordinate are unusable.
inline constexpr double kPopupGap = 10;
inline constexpr double kPopupWidth = 200;
inline constexpr double kPopupHeight = 120;
inline constexpr double kMaxPopupCoordinate = 10'000'000;
inline constexpr double kMinPopupSide = 1;

// What a pop-up change does to the open state.
enum class PopupOpen : std::uint8_t { Close, Open, Leave };

// Adds a reply (a Text annotation with IRT) or, given a state, a review-state
// reply that answers the author's previous state; its /Annots index.
std::expected<std::uint64_t, AnnotError> reply(dovel_cos::document::Document& doc, std::uint64_t page,
                                               std::uint64_t index, std::string_view contents,
                                               std::string_view author, const types::Meta& meta,
                                               std::optional<types::ReviewState> state);
std::expected<std::uint64_t, AnnotError> add_reply(dovel_cos::document::Document& doc, std::uint64_t page,
                                                   std::uint64_t index, std::string_view contents,
                                                   std::string_view author, const types::Meta& meta);
// A review-state reply whose text is "{state} set by {author}".
std::expected<std::uint64_t, AnnotError> set_review_state(dovel_cos::document::Document& doc,
                                                          std::uint64_t page, std::uint64_t index,
                                                          types::ReviewState state, std::string_view author,
                                                          const types::Meta& meta);
// A reply of the Marked state model, "Marked" or "Unmarked".
std::expected<std::uint64_t, AnnotError> set_marked(dovel_cos::document::Document& doc, std::uint64_t page,
                                                    std::uint64_t index, bool marked, std::string_view author,
                                                    const types::Meta& meta);
// The author's state reply under the model ("Review" or "Marked") that no
// other of the author's state replies on this comment answers.
std::optional<dovel_cos::object::ObjRef> last_state_reply(const dovel_cos::document::Document& doc,
                                                          dovel_cos::object::ObjRef page,
                                                          dovel_cos::object::ObjRef comment,
                                                          std::string_view author, std::string_view model);
// Gives the comment a pop-up, moves it and opens or closes it; nothing is
// redrawn and /M stays.
std::expected<void, AnnotError> set_popup(dovel_cos::document::Document& doc, std::uint64_t page,
                                          std::uint64_t index, const std::optional<types::Rect>& rect,
                                          PopupOpen open);
// Sets or clears the Locked flag; every other flag is kept.
std::expected<void, AnnotError> set_locked(dovel_cos::document::Document& doc, std::uint64_t page,
                                           std::uint64_t index, bool locked);

// ---- deleting comments and text replacements ----

using RefSet = std::unordered_set<dovel_cos::object::ObjRef>;

// A plain group member (RT /Group with an IRT reference) that is no half of
// a text replacement: deleted on its own, released when its group goes.
bool own_deletion(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& annot);
// The Caret a text-replacement StrikeOut entry belongs to.
std::optional<dovel_cos::object::ObjRef> replaced_by(const dovel_cos::document::Document& doc,
                                                     const dovel_cos::object::Object& entry);
// The start of an entry's deletion set: its reference (a direct dictionary's
// Popup reference) and its text-replacement Caret.
std::vector<dovel_cos::object::ObjRef> seed(const dovel_cos::document::Document& doc,
                                            const dovel_cos::object::Object& entry);
// Whether an /Annots entry goes with a deletion set.
bool goes_with(const dovel_cos::document::Document& doc, const dovel_cos::object::Object& entry,
               const RefSet& set);
// The IRT target (unless the annotation is deleted on its own) and the
// Parent target of an annotation: the edges of a deletion set.
std::pair<std::optional<dovel_cos::object::ObjRef>, std::optional<dovel_cos::object::ObjRef>> hangs_off(
    const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& annot);
// The seeds with their replies, replies of replies and every pop-up of any of
// them among the page's entries; each reference is expanded once.
RefSet with_replies_and_popups(const dovel_cos::document::Document& doc,
                               std::span<const dovel_cos::object::Object> entries,
                               std::span<const dovel_cos::object::ObjRef> seeds);
// The staying entries with the group members of the deletion set released
// (their IRT removed, RT kept).
std::expected<std::vector<dovel_cos::object::Object>, AnnotError> release_members(
    dovel_cos::document::Document& doc, std::vector<dovel_cos::object::Object> staying, const RefSet& set);
// Checks a deletion; the index of the entry really deleted (the partner of a
// text-replacement half).
std::expected<std::uint64_t, AnnotError> deleted_index(const dovel_cos::document::Document& doc,
                                                       std::uint64_t page, std::uint64_t index);
// Takes the entry and everything that goes with it off the page; no lock is
// tested.
std::expected<void, AnnotError> lift_annotation(dovel_cos::document::Document& doc, std::uint64_t page,
                                                std::uint64_t index);
// Deletes a comment with its pop-ups, replies and text-replacement partner;
// refused when any of them is locked.
std::expected<void, AnnotError> delete_annotation(dovel_cos::document::Document& doc, std::uint64_t page,
                                                  std::uint64_t index);

// Caret size of a text replacement: 0.6 of the old text's height, within
// these bounds.
inline constexpr double kCaretShare = 0.6;
inline constexpr double kMinCaret = 4;
inline constexpr double kMaxCaret = 24;

struct TextReplacement {
    std::vector<types::Quad> quads;
    std::string text;
    std::string author;
    types::Style strike_style;
    types::Style caret_style;
    types::Meta strike_meta;
    types::Meta caret_meta;
    std::uint64_t page = 0;
};
// A StrikeOut over the old text grouped with a Caret holding the new text;
// the Caret's index.
std::expected<std::uint64_t, AnnotError> add_text_replacement(dovel_cos::document::Document& doc,
                                                              const TextReplacement& replacement);
// The caret's rectangle at the right end of the last quadrilateral.
types::Rect caret_rect(const types::Quad& last);

}  // namespace dovel_annot::modify
