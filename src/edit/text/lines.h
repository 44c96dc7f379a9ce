// Page content for editing: a page's content streams read within a decode
// budget with each stream's damage, joined and parsed as one operation list,
// changed operations spliced back byte for byte, and changed streams stored
// as new Flate streams while unchanged, missing, damaged and undecodable
// streams keep their objects and references. Forms drawn by a page are
// entered only through `form_call`, whose walk context bounds nesting, the
// number of Forms entered and the decoding of the whole walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "content/matrix.h"
#include "content/ops.h"
#include "content/pieces.h"
#include "cos/budget.h"
#include "cos/object.h"
#include "edit/error.h"
#include "edit/text/interp.h"
#include "model/pages.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_edit::text::lines {

using dovel_content::Matrix;
using dovel_content::Op;
using dovel_content::Pieces;
using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using Bytes = std::vector<std::uint8_t>;

// Largest decoded size of one content stream of a page.
inline constexpr std::uint64_t kStreamLimit = 268435456;
// Forms open inside one another in one walk.
inline constexpr std::size_t kMaxFormDepth = 50;
// Forms entered during one walk.
inline constexpr std::uint64_t kMaxFormsEntered = 50000;

inline constexpr const char* kTooLarge = "the page content is too large to read: {}";
inline constexpr const char* kChangeInDamaged =
    "this change is in a content stream that is damaged partway, and rewriting it would lose "
    "what follows the damage";
inline constexpr const char* kChangeInUnread =
    "this change is in a content stream that can't be read, and rewriting it would lose what "
    "it holds";
inline constexpr const char* kAfterDamage =
    "this change comes after a content stream that is damaged or can't be decoded, and what "
    "wasn't read can change how the rest of the page reads";

// The page dictionary of the page walk (inherited /Resources, /MediaBox,
// /CropBox and /Rotate filled in) with its reference; the Page error past
// the last page.
std::expected<dovel_model::Page, EditError> page_dict(const Document& doc, std::uint64_t page);

enum class Damage : std::uint8_t {
    None,
    Missing,      // the entry names no stream: read as empty
    Damaged,      // decoded up to damaged data: `data` is what came before it
    Undecodable,  // its filters failed: read as empty
};

// One content stream of a page as read.
struct ContentStream {
    Bytes data;         // decoded bytes
    Object entry;       // the /Contents entry as written (normally a reference)
    Dict dict;          // the stream's dictionary (empty when missing)
    Damage damage = Damage::None;

    bool damaged() const { return damage != Damage::None; }
};

// The page's content streams in /Contents order within the page budget.
std::expected<std::vector<ContentStream>, EditError> content_streams(const Document& doc,
                                                                     const Dict& page);
// The same within a given budget: one item per stream, each at most
// kStreamLimit bytes; a spent budget fails with kTooLarge.
std::expected<std::vector<ContentStream>, EditError> content_streams_within(const Document& doc,
                                                                            const Dict& page,
                                                                            DecodeBudget& budget);

// Handed the content streams that `content_streams_within` inflates whole on
// this thread while it is set: the compressed bytes read (still where the
// stream holds them) and what they inflated to. Only streams with one
// FlateDecode filter and no predictor whose zlib data decoded to its end
// without an error are handed on.
using InflatedSink = std::function<void(std::span<const std::uint8_t> raw, const Bytes& inflated)>;
class HandOnInflated {
public:
    explicit HandOnInflated(const InflatedSink* sink);
    ~HandOnInflated();
    HandOnInflated(const HandOnInflated&) = delete;
    HandOnInflated& operator=(const HandOnInflated&) = delete;

private:
    const InflatedSink* outer_;
};

// While one of these lives on a thread, reading the content streams of the
// very page dictionary `page` within a budget that stands as `before` gives
// a copy of `streams` (what that reading gave) and leaves the budget as
// `after`, without decoding them again: several readers of one page share
// one decoding with the same results and charges.
class ReuseContentStreams {
public:
    // `parsed`, when given, is the operations of those streams joined, which
    // a reader of the page's text then takes instead of parsing them again.
    ReuseContentStreams(const Dict& page, const std::vector<ContentStream>& streams, const DecodeBudget& before,
                        const DecodeBudget& after, const dovel_content::Parsed* parsed = nullptr);
    ~ReuseContentStreams();
    ReuseContentStreams(const ReuseContentStreams&) = delete;
    ReuseContentStreams& operator=(const ReuseContentStreams&) = delete;

    // The streams when a reading of `page` within `budget` is the one read
    // beforehand (the budget then left as that reading left it).
    const std::vector<ContentStream>* take(const Dict& page, DecodeBudget& budget) const;
    // The operations of those streams when a reading of `page` within a
    // budget standing as `budget` takes the streams kept.
    static const dovel_content::Parsed* parsed_for(const Dict& page, const DecodeBudget& budget);

private:
    const Dict* page_;
    const std::vector<ContentStream>* streams_;
    DecodeBudget before_, after_;
    const dovel_content::Parsed* parsed_;
    const ReuseContentStreams* outer_;
};

// The decoded bytes of the streams in order, as one Pieces.
Pieces joined(std::span<const ContentStream> streams);

// The index of the first damaged, missing or undecodable stream.
std::optional<std::size_t> first_damaged(std::span<const ContentStream> streams);
// The index of the first operation whose last byte lies in a stream after
// the first damaged one; the number of operations when none is damaged.
std::size_t first_op_after_damage(std::span<const ContentStream> streams, const Pieces& joined,
                                  std::span<const Op> ops);
// kAfterDamage when `position` (a /Contents position) comes after the first
// damaged stream.
std::optional<EditError> drawn_before_damage(std::span<const ContentStream> streams,
                                             std::size_t position);

// What a splice rule does with one operation.
enum class Place : std::uint8_t { Replace, InsertBefore };
struct Change {
    std::vector<Op> ops;  // written with write_op; none with Replace removes the operation
    Place place = Place::Replace;
};
// For each operation (index, operation): a change, or nothing to keep its bytes.
using Rule = std::function<std::optional<Change>(std::size_t, const Op&)>;
// For each operation: the operations replacing it, or nothing to keep it.
using Visitor = std::function<std::optional<std::vector<Op>>(std::size_t, const Op&)>;

// The new bytes of every stream: changes applied in ascending order, each
// preceded by a line feed when the byte before its place is not white space;
// every other byte stays as it was.
std::vector<Bytes> splice(const Pieces& joined, std::span<const Op> ops, const Rule& rule);
std::vector<Bytes> splice(const Pieces& joined, std::span<const Op> ops, const Visitor& visit);

// How an edit that changes the words a page shows carries the /ActualText
// of the marked-content sequences around what it changes: a reader reads
// that text in place of the glyphs, so left as it was it would read the old
// words. The entry is rewritten with `from` replaced by `to` where it holds
// `from` (else the part between their common start and end) exactly once,
// and dropped otherwise, so that the glyphs read as themselves. `named`
// gives the property list a name operand stands for (none: not found).
struct ActualTextEdit {
    std::string from, to;
    std::function<std::optional<Dict>(std::string_view)> named;
};
// The /ActualText `actual` after the change `edit` describes: none to drop it.
std::optional<std::string> carried_actual_text(std::string_view actual, const ActualTextEdit& edit);
// As `splice`, and each "BDC" whose property list holds /ActualText and
// inside whose sequence the rule removes, replaces or inserts operations is
// written again with that entry carried by `actual` (a named property list
// written out in the operation, the page's own list left as it is).
std::vector<Bytes> splice_text(const Pieces& joined, std::span<const Op> ops, const Rule& rule,
                               const ActualTextEdit& actual);
std::vector<Bytes> splice_text(const Pieces& joined, std::span<const Op> ops, const Visitor& visit,
                               const ActualTextEdit& actual);

// Stores each stream whose new bytes differ as a new Flate stream (its
// dictionary copied, /Length, /Filter, /DecodeParms and /DL renewed) and
// gives the page's new /Contents value, one entry per stream in the same
// order (a single entry for one stream, else an array); refuses a change in
// or after a damaged stream. `fresh` must hold one entry per stream.
std::expected<Object, EditError> rewritten_contents(Document& doc,
                                                    std::span<const ContentStream> streams,
                                                    std::span<const Bytes> fresh);

// Sets one entry of the page object at `page` (a dictionary, or a stream's
// dictionary) and stores it back under its reference; "not a dictionary"
// for anything else, a missing object included.
std::expected<void, dovel_cos::CosError> set_page_entry(Document& doc, ObjRef page,
                                                        std::string_view key, Object value);

// Adds a changed content stream as a new object: `dict` without /Length,
// /Filter, /DecodeParms and /DL, the bytes Flate-compressed.
ObjRef store_rewritten(Document& doc, Dict dict, std::span<const std::uint8_t> bytes);

// The operations that keep the state changes of a removed text show.
std::vector<Op> show_side_effects(const Op& op);

// "BT", "Tm" with the line matrix and a "TJ" moving the pen back to (x, y)
// (when a font is set and the pen has to move).
std::vector<Op> reopen_text_object(const Matrix& line_matrix, double pen_x, double pen_y,
                                   bool font_present, double font_size, double h_scale);

// The transformation the "cm" operations of [start, end) add to the CTM
// (some typesetters scale inside a text object): drawing put in before
// `start` under this "cm" lands in the space a show at `end` uses. None
// when one of them can't be read; "q" and "Q" among them are followed.
std::optional<Matrix> transform_between(std::span<const Op> ops, std::size_t start, std::size_t end);

// The state of one walk through a page and the Forms it draws.
struct FormWalk {
    DecodeBudget budget = DecodeBudget::page();
    std::uint64_t entered = 0;
    bool truncated = false;  // a Form was left out for the walk's limits
};

// A Form to enter.
struct FormCall {
    Bytes content;                   // decoded (empty when undecodable)
    Matrix matrix;                   // its /Matrix, then the CTM
    dovel_cos::object::Stream form;  // its stream object
    std::optional<Dict> resources;   // its /Resources, resolved
    ObjRef reference;
};

// The Form drawn by `name` in `resources`' /XObject, or nothing: no
// indirect Form under that name, the Form already being entered, or a limit
// reached (kMaxFormDepth open; kMaxFormsEntered or the budget spent, which
// also set the walk's truncation flag).
std::optional<FormCall> form_call(const Document& doc, const Dict& resources,
                                  std::string_view name, const Matrix& ctm,
                                  std::span<const ObjRef> entering, FormWalk& walk);

// The same Form as `form_call` finds, its stream object and resources held
// as the document has them instead of copied.
struct FormEntry {
    Bytes content;
    Matrix matrix;
    interp::SharedObject form;       // its stream object
    interp::SharedObject resources_hold;
    const Dict* resources = nullptr;  // its /Resources, resolved
    ObjRef reference;
};
std::optional<FormEntry> form_entry(const Document& doc, const Dict& resources,
                                    std::string_view name, const Matrix& ctm,
                                    std::span<const ObjRef> entering, FormWalk& walk);


// Lines one page gives at most; the rest of the page's text is left out.
inline constexpr std::size_t kMaxLines = 200000;

// Refusals of editing a line.
inline constexpr const char* kVerticalLine = "this line is written vertically, and vertical text can't be edited";
inline constexpr const char* kFormLine =
    "this line is drawn inside a Form XObject; prepare the page's grouped text to edit it";
inline constexpr const char* kTruncatedPage =
    "the page's text is too large to read whole, and editing it could lose what wasn't read";
inline constexpr const char* kUnreadGlyphs =
    "the text holds glyphs its font gives no characters for, which would be lost if it were set again";

// One text show joined into a line: its text, the index one past its last
// glyph box and whether a space was put into the line's text before it.
struct Run {
    std::string text;
    std::size_t glyph_end = 0;
    bool space_before = false;
    friend bool operator==(const Run&, const Run&) = default;
};

// One line of a page's existing text: shows that follow one another on one
// baseline in one font, size and paint.
struct TextLine {
    std::string text;
    std::string raw;               // the text as read, before reordering
    std::vector<std::size_t> ops;  // the showing operations over the joined content
    std::size_t start_op = 0;      // the "BT" of the first show's text object
    std::size_t stream = 0;        // the content stream holding the first show
    interp::TextState state;       // at its start
    interp::TextState end_state;   // after its last show
    std::string font;              // resource name
    std::string font_name;         // the font's own name (BaseFont)
    bool bold = false;
    bool italic = false;
    Matrix tm, tlm, ctm;           // at its start
    std::array<double, 2> direction{1, 0};  // advance direction before the CTM
    std::array<double, 2> origin{};         // start x and baseline y, page space
    std::array<double, 4> box{};            // x0, y0, x1, y1, page space
    std::vector<std::array<double, 4>> glyph_boxes;
    // Where each glyph's text ends in the text as read (before reordering).
    std::vector<std::size_t> glyph_ends;
    std::vector<Run> runs;
    double size = 0;    // effective size in points
    double scale = 1;   // points per text-space unit
    std::array<double, 3> colour{0, 0, 0};
    interp::OpList paint_ops;  // the operations that set its fill
    bool clip = false;
    bool visual_order = false;
    bool vertical = false;
    bool in_form = false;
    interp::RowBreak row_break = interp::RowBreak::None;
    std::uint64_t break_spaces = 0;
    std::optional<std::size_t> block_tag;
    std::optional<std::string> refusal;

    // Whether a glyph of the line reads as no text (its font gives no
    // characters for it): the line's text alone can't draw it again. Text
    // that is shaped (marks, Hebrew to Tibetan, joiners) is left out: there
    // a glyph may come with the text of the one beside it (a mark, one of
    // a ligature's parts), and shaping draws both again from that text.
    bool holds_unread_glyphs() const;
    // The angle of the writing direction in page space, in degrees.
    double angle() const;
    // The page-space writing direction as a unit vector.
    std::array<double, 2> page_direction() const;
};

// The lines of one reading, with whether a limit left text out.
struct PageLines {
    std::vector<TextLine> lines;
    bool truncated = false;
    bool unreadable = false;  // a content stream is damaged or cannot be decoded
    bool page_truncated = false;  // the interpretation's own limits left text out
};

// Receives each line of a reading once it is complete.
using LineSink = std::function<void(TextLine&&)>;

// The page's text lines in drawing order, Forms entered (their lines refused).
std::expected<std::vector<TextLine>, EditError> text_lines(const Document& doc, std::uint64_t page);
// The same, each line cut into one line per word.
std::expected<std::vector<TextLine>, EditError> word_lines(const Document& doc, std::uint64_t page);
// The lines of a page within a budget of its own: `properties` enters Forms
// and resolves named marked-content properties; with it off a "Do" is passed
// over. `words` cuts lines into words.
std::expected<std::vector<TextLine>, EditError> text_lines_in(const Document& doc,
                                                              const dovel_model::Page& page,
                                                              bool properties, bool words,
                                                              interp::FontShare* fonts = nullptr);
// A page's content as one reading parsed it, for a caller that lists more
// than the page's text from the same operations.
struct ParsedContent {
    Pieces joined;
    dovel_content::Parsed parsed;
};

// For every text show of the page's own content (not inside a Form): the
// text matrix at its start and the rendering mode.
using PageShowStarts = std::map<std::size_t, std::pair<Matrix, std::int64_t>>;

// The same with the truncation flag; `keep`, when given, receives the
// page's parsed content, and `starts` the start of each of its shows.
std::expected<PageLines, EditError> page_lines(const Document& doc, const dovel_model::Page& page,
                                               bool properties, bool words, ParsedContent* keep = nullptr,
                                               PageShowStarts* starts = nullptr, interp::FontShare* fonts = nullptr);

// The lines `text_lines_in` gives (not cut into words), each handed to
// `sink` as soon as it is complete instead of all kept, so that one line is
// held at a time; the result's lines stay empty. Lines handed on lack the
// truncated page's refusal, which is known only at the end (the result's
// `page_truncated` tells).
std::expected<PageLines, EditError> each_line_in(const Document& doc, const dovel_model::Page& page,
                                                 bool properties, const LineSink& sink,
                                                 interp::FontShare* fonts = nullptr);

// The lines `page_lines` gives with properties and without words, holding
// only what grouping them into paragraphs reads: each line's text, box,
// look and place as there, but no glyph boxes or ends, runs, operations,
// end state, fill operations or text as read.
std::expected<PageLines, EditError> layout_lines_in(const Document& doc, const dovel_model::Page& page,
                                                    interp::FontShare* fonts = nullptr);

// Lines built from interpreted shows (drawing order kept).
std::vector<TextLine> build_lines(std::span<const interp::Show> shows, const Pieces& joined,
                                  std::span<const Op> ops);
// Each line cut at its spaces into one line per word.
std::vector<TextLine> split_words(std::span<const TextLine> lines);

// For each removed text show among `removed` whose pen advance is not zero,
// keyed by operation index: a "TJ" moving the pen by the same amount.
std::map<std::size_t, Op> dropped_advances(const Document& doc, std::span<const Op> ops,
                                           const Dict& resources, std::span<const std::size_t> removed);

}  // namespace dovel_edit::text::lines
