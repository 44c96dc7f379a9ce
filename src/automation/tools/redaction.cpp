// Redaction, hidden-information and measurement tools.
#include "automation/tools/rows.h"

namespace dovel_automation::tools::detail {
namespace {

// The names and their order feed the enum that doc_remove_hidden accepts, and the doc_hidden_info
// description repeats them as literal text, so a renamed or added category has to be changed there
// by hand too. The array takes its size from the strings, but category_names indexes it from 0 to
// 9. An eleventh string would therefore compile and still be absent from the enum, while with only
// nine strings the last index would read past the end.
constexpr const char* kCategories[] = {"metadata",      "attachments",  "comments",
                                       "form-fields",   "hidden-text",  "hidden-layers",
                                       "bookmarks",     "links-actions-scripts", "private-data",
                                       "thumbnails"};

// Gives a string schema whose enum holds the ten categories in array order. Each element is
// written out because one_of takes an initializer_list, which can't be made from an array or a
// loop. The chain works on a temporary P, and the return converts it through the rvalue operator
// Json, which moves the finished JSON out before the temporary is destroyed.
Json category_names() {
    return Str().one_of({kCategories[0], kCategories[1], kCategories[2], kCategories[3],
                         kCategories[4], kCategories[5], kCategories[6], kCategories[7],
                         kCategories[8], kCategories[9]});
}

// Entries fill Row by position. Name and title are both string_views, so swapping them still
// compiles. The lambdas capture nothing, which lets them convert to the plain function pointer
// build_schema; the JSON is built when that pointer is called, anew each time. Adjacent
// description literals are joined without a separator, so the space between two words must stand
// inside one of the pieces. The destructive flag doesn't mean that undo is impossible:
// redact_clear carries it and is described as undoable. measure_export writes a file and
// measure_scale can add a viewport, so neither is read_only.
const Row kRedactionRows[] = {
    {"redact_mark", "Mark for redaction", nullptr, Flag::none,
     "Mark content for redaction (nothing is removed until redact_apply). Exactly one way of "
     "marking is used: rect with page; find (text, every match); words (a list of words or "
     "phrases, every match of each; the result's matched_words says how many marks each made); "
     "pattern (phone, email, credit-card, ssn, date, iban: every match); regex (your own regular "
     "expression, every match, on the page text with words and lines separated by one space; "
     "linear-time syntax without look-around or back-references, case-sensitive unless (?i), at "
     "most 1024 bytes, more than 10000 matches on one page fail the call, matches of the empty "
     "string are refused), with optional validate (luhn, mod97, iban: keep a match only if its "
     "checksum holds); or whole_pages. find and words accept case_sensitive and whole_words "
     "(both default false). Select one page with page or multiple with pages (default all); do "
     "not pass both. rect requires page. The marked box shows overlay text once applied, or the "
     "chosen codes of code_set (foia: U.S. FOIA (b)(1)(A)…(b)(9); privacy-act: U.S. Privacy Act "
     "(d)(5), (j)(1)…(k)(7)), joined by a comma and a space, as in \"(b)(6), (b)(7)(C)\"; fill "
     "is the box colour (default black). Undoable.",
     [] {
         // Only doc is required, so the rules between arguments live in the description text
         // alone: one way of marking per call, page or pages but not both, and rect together with
         // page. By this schema {"doc": 1} is valid, and so is find next to regex. The regex limit
         // is also looser here than in the text: 1024 two-byte UTF-8 characters satisfy maxLength
         // but take 2048 bytes. When an argument is added or its rule changes, update both the
         // property and the row's description.
         return schema(
             {{"doc", doc()},
              {"page", Int().min(1).d("Single page to mark; mutually exclusive with pages.")},
              {"rect", Arr(Num()).count(4).d("[x0, y0, x1, y1], points from the top-left of the "
                                             "displayed page; needs page.")},
              {"find", Str().min_len(1).d("Text to mark: every match.")},
              {"words", Arr(Str().min_len(1)).min_items(1).max_items(1000).d(
                            "Words or phrases to mark: every match of each.")},
              {"case_sensitive", Bool().d("Match letter case for find or words (default "
                                          "false).")},
              {"whole_words", Bool().d("Match whole words for find or words (default false).")},
              {"pattern", Str().one_of({"phone", "email", "credit-card", "ssn", "date", "iban"})
                              .d("A built-in pattern: every match.")},
              {"regex", Str().min_len(1).max_len(1024).d(
                            "Your own regular expression, at most 1024 bytes (maxLength counts "
                            "characters, the limit is bytes); every match is marked.")},
              {"validate", Str().one_of({"luhn", "mod97", "iban"}).d(
                               "With regex: keep a match only if its checksum is valid (spaces "
                               "and hyphens ignored).")},
              {"whole_pages", Bool().d("Mark the whole of each selected page.")},
              {"pages", pages("to search or mark (default: all); mutually exclusive with page, "
                              "and not valid with rect")},
              {"overlay", Str().d("text shown on the box once applied")},
              {"code_set", Str().one_of({"foia", "privacy-act"}).d("The set codes come from.")},
              {"codes", Arr(Str()).min_items(1).d("Redaction codes from code_set, such as "
                                                  "(b)(6).")},
              {"fill", Str().d("#RRGGBB or a colour name. Box colour (default black).")},
              {"author", Str().d("The marks' author.")}},
             {"doc"});
     }},
    {"redact_apply", "Apply redactions", nullptr, Flag::destructive,
     "Apply the redaction marks (all, or those on pages): text, images, vectors, comments and "
     "form fields under them are removed for good and boxes are drawn in their place. A "
     "verification pass fails the operation if anything readable remains. Document metadata "
     "(Info entries, the document's and pages' XMP) that repeats the removed text is removed "
     "too; when the document XMP goes, identification says what became of its PDF/A and PDF/UA "
     "claims (pdfa, pdfua: none, kept when written back in a packet holding only the "
     "identification, or lost). still_holding counts the places applying leaves as they are "
     "that still hold the removed text: bookmarks (titles), attachments (names, file names, "
     "descriptions), comments (text, rich text, subject or author of those that remain) and xmp "
     "(XMP on images, fonts, forms, annotations and other objects), with their total; "
     "doc_remove_hidden removes them. unsearched: true means the removed text couldn't be "
     "searched for, so every such place holding any text is counted. Undoable until saved; the "
     "saved file no longer contains the content. The result's save_as is the document's name "
     "with _Redacted before the extension (contract.pdf gives contract_Redacted.pdf; a name that "
     "already ends in _Redacted is unchanged); pass it to doc_save as path to save under that "
     "name. removed_whole lists, per page, the images and paths removed whole because a mark "
     "touched them (a JPEG, inline or masked image and any path a mark touches go whole, also "
     "where they reach beyond the mark): look at those pages before saving.",
     [] {
         // Leaving pages out selects the marks of all pages. An empty list is not another way to
         // say that, because the shared pages builder sets minItems to 1. The phrase passed in
         // lands in the middle of a sentence, giving "1-based page numbers whose marks to apply
         // (default: all).", so it starts in lower case and has no full stop of its own.
         return schema({{"doc", doc()}, {"pages", pages("whose marks to apply (default: all)")}},
                       {"doc"});
     }},
    {"redact_clear", "Remove redaction marks", nullptr, Flag::destructive,
     "Remove every redaction mark without applying it. Undoable.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"doc_hidden_info", "Find hidden information", nullptr, Flag::read_only,
     "What Remove Hidden Information would remove, by category (metadata, attachments, "
     "comments, form-fields, hidden-text, hidden-layers, bookmarks, links-actions-scripts, "
     "private-data, thumbnails: pages carrying a picture of how they looked) with counts. A page that can't be read in full (its content streams don't "
     "decode, or they or a form they draw hold bytes the parser can't read or an inline image "
     "whose end is a guess) counts as one item of hidden-text and of hidden-layers: removing "
     "either category then fails on that page. With form-fields removed too, a field's "
     "appearance becomes page content and is read the same way, though it isn't counted here.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"doc_remove_hidden", "Remove hidden information / Sanitize", nullptr, Flag::destructive,
     "Sanitize the document: remove the listed categories (see doc_hidden_info), or every "
     "category when none are listed. Fails when the listed categories hold nothing. Form fields "
     "are flattened so their values stay visible. The next save rewrites the whole file. "
     "Undoable until saved.",
     [] {
         // The array has no minItems, unlike pages, so an empty list fits the schema just as an
         // absent one does; the description gives both the same meaning, every category.
         // uniqueItems isn't set either, so ["comments", "comments"] is valid. A name outside
         // kCategories isn't, since each item must match the enum.
         return schema({{"doc", doc()},
                        {"categories", Arr(category_names()).d(
                                           "The categories to remove (default: all).")}},
                       {"doc"});
     }},
    {"doc_audit_redactions", "Audit faux redactions", nullptr, Flag::read_only,
     "Find faux redactions: opaque filled rectangles painted over text that is still "
     "extractable, and /Redact annotations that were marked but never applied. Paint-order and "
     "colour-aware: a rectangle counts only when painted after the text and dark enough to hide "
     "it (page backgrounds and light shading are not flagged). Each finding reports the 1-based "
     "page, the kind (covered-text or unapplied-mark), the rectangle (points from the top-left "
     "of the displayed page, like comment_list), and the hidden text. Fails closed: unreadable "
     "content is an error, never a clean bill. A properly applied redaction removes the text and "
     "never flags.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"measure_distance", "Measure distance", "measure.distance", Flag::none,
     "Add an undoable two-point distance annotation using the scale of the first point's "
     "viewport. points are [x, y] in points from the top-left of the displayed page; label and "
     "author at most 512 characters.",
     measure_schema},
    {"measure_perimeter", "Measure perimeter", "measure.perimeter", Flag::none,
     "Add an undoable connected-line length annotation. To include a closing edge, repeat the "
     "first point at the end. points are [x, y] in points from the top-left of the displayed "
     "page; label and author at most 512 characters.",
     measure_schema},
    {"measure_area", "Measure area", "measure.area", Flag::none,
     "Add an undoable area annotation from a simple polygon. The last edge closes "
     "automatically. points are [x, y] in points from the top-left of the displayed page; label "
     "and author at most 512 characters.",
     measure_schema},
    {"measure_info", "Read a measurement", "measure.info", Flag::read_only,
     "Calculate a live distance, perimeter or area, deltas, angle and scale without adding an "
     "annotation. Incomplete paths are allowed.",
     [] {
         // Written out instead of using measure_schema because this tool takes type and has no
         // label or author: it saves no annotation that could carry them. The type is optional and
         // the schema states no default for it. A single point is accepted, since measure_points
         // starts at one item, which fits the incomplete paths the description allows.
         return schema({{"doc", doc()},
                        {"page", Int().min(1).d("The 1-based page.")},
                        {"points", measure_points()},
                        {"type", Str().one_of({"distance", "perimeter", "area"}).d(
                                     "The kind of measurement.")}},
                       {"doc", "page", "points"});
     }},
    {"measure_list", "List measurements", nullptr, Flag::read_only,
     "Saved measurement annotations with calculated values, scale and vertices in display "
     "coordinates. Measurements with unsupported imported formats (compound or fractional "
     "units, non-rectilinear scales) or invalid geometry are listed under unsupported with a "
     "reason.",
     [] {
         // Here page is a filter and stays out of the required list, whereas the tools that
         // measure or snap at a place on a page require it. Omitting it lists every page.
         return schema({{"doc", doc()},
                        {"page", Int().min(1).d("The 1-based page to list (every page when "
                                                "omitted).")}},
                       {"doc"});
     }},
    {"measure_scale", "Set or read a measurement scale", "measure.scale", Flag::none,
     "Read the scale at a point, or add a rectangular viewport using a ratio (page_distance in "
     "page_unit on the page = distance in unit, e.g. 1 mm = 50 mm for a 1:50 plan; page_unit "
     "defaults to unit), units_per_point or two calibration points and their real-world "
     "distance. Existing measurements retain their original scales. Undoable.",
     [] {
         // The value is moved into its pair below and must not be read after that. The pairs sit
         // in an initializer_list, whose elements are const, so obj still copies each one into the
         // properties object.
         Json at = point();
         // One schema serves both reading and setting, so only doc and page are required and the
         // description tells which of the rest belong together. The argument distance has two
         // uses: the real-world side of a ratio and the length between calibration points. For a
         // 1:50 plan, page_distance 1 with page_unit mm goes with distance 50 and unit mm. The
         // xmin(0) bounds are exclusive, so a zero or negative length or scale doesn't fit. The
         // limit of two calibration points is in the description only, as measure_points admits 1
         // to 2048.
         return schema(
             {{"doc", doc()},
              {"page", Int().min(1).d("The 1-based page.")},
              {"at", std::move(at)},
              {"rect", Arr(Num()).count(4).d("The new viewport's rectangle, in points from the "
                                             "top-left of the displayed page.")},
              {"name", Str().d("The viewport's name.")},
              {"unit", Str().d("The real-world unit.")},
              {"precision", Int().min(0).max(6).d("Decimal places shown.")},
              {"units_per_point", Num().xmin(0).d("Real-world units per page point.")},
              {"page_distance", Num().xmin(0).d("With page_unit, the page side of a ratio.")},
              {"page_unit", Str().one_of({"pt", "in", "mm", "cm"}).d(
                                "The unit of page_distance; page_unit defaults to unit.")},
              {"points", measure_points()},
              {"distance", Num().xmin(0).d("The real-world distance between the calibration "
                                           "points.")}},
             {"doc", "page"});
     }},
    {"measure_snap", "Snap a measurement vertex", "measure.snap", Flag::read_only,
     "Snap a point to vector paths, endpoints, midpoints or intersections. Coordinates and "
     "tolerance are in display points. Bounded extraction reports truncated geometry.",
     [] {
         // Takes one point under at, not a points list. The tolerance bounds are inclusive, so 0
         // is a valid value, in contrast to the xmin(0) lengths of measure_scale. The four
         // switches carry neither a description nor a default in the schema, and they are
         // optional.
         return schema({{"doc", doc()},
                        {"page", Int().min(1).d("The 1-based page.")},
                        {"at", point()},
                        {"tolerance", Num().min(0).max(10000).d("The snap distance, in display "
                                                                "points.")},
                        {"endpoints", Bool()},
                        {"midpoints", Bool()},
                        {"intersections", Bool()},
                        {"paths", Bool()}},
                       {"doc", "page", "at"});
     }},
    {"measure_export", "Export measurements as CSV", "measure.export", Flag::none,
     "Atomically write saved measurement values, labels, authors and scale ratios as "
     "spreadsheet-safe CSV. Returns how many unsupported measurements were left out.",
     [] { return schema({{"doc", doc()}, {"out", path_arg()}}, {"doc", "out"}); }},
};

}  // namespace

// The span points straight at the static table, so it stays valid for the whole run and callers
// own nothing. Its length comes from the array type: a row added to the table is included without
// a change here, in the place where it was written.
std::span<const Row> redaction_rows() { return kRedactionRows; }

}  // namespace dovel_automation::tools::detail
