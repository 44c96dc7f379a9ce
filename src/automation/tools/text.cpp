// Page rendering, object and text tools: rendering a page, page objects, word counts, text
// extraction, search and replacement, lines and paragraphs, fonts for text editing, and the
// inline text editor.
#include "automation/tools/rows.h"

namespace dovel_automation::tools::detail {
namespace {



// Builds the array argument that object_move and object_copy share, so both accept the same
// references and the same limits. The text passed in is the one part that differs between them.
Json object_refs(const char* what) {
    // A reference needs both fields, because the index counts within its kind: text 3 and image 3
    // are two different objects. Indexes start at 1, as object_list gives them, so 0 is refused by
    // the schema.
    Json ref = schema({{"kind", Str().one_of({"added", "text", "image"})}, {"index", Int().min(1)}},
                      {"kind", "index"});
    // An empty list is refused, since taking the whole page is asked for with all instead.
    // Uniqueness applies to the reference as a whole: text 3 beside image 3 passes, while text 3
    // given twice doesn't, so one object can't be named twice in a single move or copy. Both tools
    // describe 1000 as their limit, so a change here has to reach their descriptions too.
    return Arr(std::move(ref)).min_items(1).max_items(1000).unique().d(what);
}

// Describes one formatted stretch of the replacement text in text_edit. The fields mirror the
// character formatting that the tool also takes for a whole paragraph; alignment, line spacing,
// movement and width are absent because they belong to the paragraph, not to some of its
// characters.
Json style_range() {
    // The range is the one required field, and what is left out keeps the source formatting. Its
    // two numbers are UTF-8 byte offsets, not character counts: in "aéb" the é takes two bytes, so
    // it lies at bytes 1 to 3 and b begins at 3. A caller that counts characters would cut into
    // the é or format the wrong letter. Ranges in one call must not overlap.
    return Obj()
        .props(obj({{"range", Arr(Int().min(0)).count(2)},
                    {"font", Str().one_of({"helvetica", "times", "courier"})},
                    {"bold", Bool()},
                    {"italic", Bool()},
                    {"font_resource", Str()},
                    {"size", Num().xmin(0)},
                    {"color", Str()},
                    {"underline", Bool()},
                    {"char_spacing", Num()},
                    {"scale", Num()}}))
        .req({"range"});
}

// Shared by object_move and object_copy, so the two explain the generation in the same words. The
// order is object_list first, then the call with the number it returned. If the list said 7 and
// the document has since gone on to 8, the references are stale and the call is refused; without
// the number, an index could quietly name another object.
constexpr const char* kStaleSelection = "Use generation returned by object_list to reject a stale selection.";

// The rows follow the column order of the table in session.cpp. Most work on text starts with a
// listing: text_lines and text_paragraphs give the numbers that text_edit takes, text_paragraphs
// also serves text_edit_layout and text_script, and object_list gives references to object_move
// and object_copy. Such numbers belong to one page as it was listed, so after edits the page
// should be listed again. Several rows name the same command, edit.edit_text, so a command id
// doesn't pick out a single row here, whereas the tool name does.
const Row kTextRows[] = {
    {"page_render", "Render a page", nullptr, Flag::read_only,
     "Render one page to a PNG image (default 96 dpi, at most 600). When the picture is "
     "incomplete or approximate (content cut at the page's safety budget, a picture left out "
     "because its JBIG2 mask is past a decoder limit, a colour painted in a fallback colour), a "
     "JSON part follows the image: { page, warnings: [sentence, ...] }.",
     [] {
         // Page sizes are in points, 72 to the inch, so at the default 96 dpi a 612 by 792 point
         // page gives 816 by 1056 pixels, and at 600 dpi it gives 5100 by 6600. The two hide
         // arguments take numbers from different listings, text_paragraphs and object_list, and
         // can't be used together; the schema lists both as optional, so that rule is told in the
         // description.
         return schema(
             {{"doc", doc()},
              {"page", page_arg()},
              {"dpi", Num().min(1).max(600).d("Resolution, default 96 dpi, at most 600.")},
              {"hide_text_block",
               Int().min(1).d("Render an inline editor background without this paragraph "
                              "(number from text_paragraphs, resolved as text_edit does: refused "
                              "once an edit merged that paragraph into a neighbour). Does not "
                              "modify the document.")},
              {"hide_added_text",
               Int().min(1).d("Render a retyping background without this added text item (added "
                              "index from object_list). Mutually exclusive with hide_text_block. "
                              "Does not modify the document.")}},
             {"doc", "page"});
     }},
    {"object_list", "List editable objects", nullptr, Flag::read_only,
     "List the page's existing paragraphs, Image/Form artwork and added content once, with "
     "source kind/index references, displayed rectangles and document generation. Indexes "
     "change when content changes; use generation in object_move to reject stale references.",
     [] { return schema({{"doc", doc()}, {"page", page_arg()}}, {"doc", "page"}); }},
    {"object_move", "Move objects together", nullptr, Flag::none,
     "Atomically translate 1–1000 mixed references from object_list (or with all: true every "
     "object on the page) by [dx, dy] in displayed points (right/down). Preserves glyph codes, "
     "fonts, image data and relative spacing; success is one undo step. Text used as a clipping "
     "path and vertical text are refused. A bad/stale reference refuses the entire move.",
     [] {
         // The offset is measured on the displayed page, with y growing downward: [10, -5] moves
         // the objects 10 points right and 5 points up. That is the opposite of dy in text_edit,
         // where the same upward move is 5. Neither objects nor all is required, because each
         // stands in for the other. One bad reference refuses the whole call, so no partial move
         // has to be undone.
         return schema(
             {{"doc", doc()},
              {"page", page_arg()},
              {"objects", object_refs("References from object_list.")},
              {"all", Bool().d("Every object on the page, instead of objects.")},
              {"offset", Arr(Num()).count(2).d("[dx, dy] in displayed points (right/down).")},
              {"generation", Int().min(0).d(kStaleSelection)}},
             {"doc", "page", "offset"});
     }},
    {"object_copy", "Copy or cut objects together", nullptr, Flag::none,
     "The desktop Copy (with cut: Cut) of 1–1000 mixed references from object_list, or with "
     "all: true every object on the page, as select-all then copy does in the page editor. The "
     "copy keeps their content operators and every resource they use (fonts, images, ExtGStates, "
     "colour spaces, patterns, shadings) and is kept for object_paste into any open document, "
     "also after this one changes or closes. cut then deletes them as one undo step. Refused "
     "when the document doesn't allow copying (cut: or changes), or when text used as a "
     "clipping path is drawn before them. Returns the count copied and their text.",
     [] {
         // The arguments match object_move without the offset, so one object_list result serves
         // both. The content is copied before cut deletes anything, and just the deletion is an
         // edit that can be undone. The copied content is held apart from the document, so a later
         // undo or close here doesn't take it away from object_paste.
         return schema(
             {{"doc", doc()},
              {"page", page_arg()},
              {"objects", object_refs("References from object_list, as for object_move.")},
              {"all", Bool().d("Every object on the page, instead of objects.")},
              {"cut", Bool().d("Delete them after copying (one undo step).")},
              {"generation", Int().min(0).d(kStaleSelection)}},
             {"doc", "page"});
     }},
    {"object_paste", "Paste copied objects", nullptr, Flag::none,
     "Edit ▸ Paste of what object_copy copied, onto page of doc as page content that draws the "
     "same: where it was, or on the page it came from 18 points down and to the right, and 18 "
     "more for each further paste onto the same page; centred when that would leave it off the "
     "page. Resources join the page's under names that don't clash; into another document the "
     "fonts, images and other objects they use are copied (each once, sharing what is there; "
     "refused past 20,000 objects or 256 MB). Pasted content is untagged and in no layer. One "
     "undo step.",
     [] {
         // Takes no position, since the place follows from where the content came from. Pasted
         // again and again onto its own source page, it lands 18, then 36, then 54 points down and
         // to the right, so the copies don't hide one another. An object_copy has to come first.
         // The page has a description of its own to say that it is the target, not the page copied
         // from.
         return schema({{"doc", doc()}, {"page", Int().min(1).d("The 1-based page to paste onto.")}},
                       {"doc", "page"});
     }},
    {"text_word_count", "Word count", "file.word_count", Flag::read_only,
     "Count Unicode words and characters on selected pages (default all), with totals and "
     "per-page counts. Table/code exclusions use PDF structure tags, not visual guesses; "
     "unclassified text is retained. Image exclusion removes Figure-tagged and invisible/OCR "
     "text. Does not run OCR. Copy permission is required. Fails rather than returning a partial "
     "total when a page cannot be read.",
     [] {
         // The three exclusions are independent and off unless asked for, so a plain call counts
         // the text of the whole selection. They rely on structure tags: a table drawn with lines
         // and loose text but not tagged is still counted in full with exclude_tables set. A page
         // that can't be read fails the call, so a total that does come back covers the pages
         // asked for.
         return schema(
             {{"doc", doc()},
              {"pages", pages("to count (default: all)")},
              {"exclude_tables", Bool().d("Leave out text tagged as tables.")},
              {"exclude_code", Bool().d("Leave out text tagged as code.")},
              {"exclude_images", Bool().d("Leave out Figure-tagged and invisible (OCR) text.")}},
             {"doc"});
     }},
    {"text_extract", "Extract text", "edit.column_select", Flag::read_only,
     "Return the text of some or all pages in reading order. With rect, only the text inside it "
     "on each page, one row per visual line, side-by-side pieces (table cells) separated by a "
     "tab. With format html, each page also carries html, the same text as the desktop's copy "
     "with formatting puts on the clipboard (paragraphs, bold, italic, size, colour and font "
     "family), and styles_incomplete when some styles had to be left out. With rect, the html "
     "is that text in line order, not split into the column's rows and cells. A page whose "
     "content was cut at the renderer's limits carries truncated: true; its text is incomplete. "
     "The HTML of one call is capped at 32 MiB in total; pages past the cap carry empty html "
     "with styles_incomplete. html_truncated is set when that cap is reached or when a page's "
     "own copy was cut at its span or size cap.",
     [] {
         // The rectangle is two corners with the origin at the top left of the displayed page. A
         // glyph is judged by its centre: with a right edge at 200, one that spans 195 to 203 has
         // its centre at 199 and is kept, while one from 198 to 206 has it at 202 and is dropped.
         // The format adds to the answer instead of replacing it, since the plain text comes back
         // with html as well. A caller joining pages must check the truncation fields, because a
         // capped page still returns normally.
         return schema(
             {{"doc", doc()},
              {"pages", pages("to extract (default: all)")},
              {"rect", Arr(Num()).count(4).d(
                           "Column select: [x0, y0, x1, y1] in points from the top-left of the "
                           "displayed page; a glyph counts when its centre is inside.")},
              {"format", Str().one_of({"text", "html"}).d(
                             "text (default) or html: also return each page's text as formatted "
                             "HTML.")}},
             {"doc"});
     }},
    {"text_find", "Find text", "edit.find", Flag::read_only,
     "Find a phrase (case-insensitive, whitespace-normalised) and return matches in page order "
     "with page and line rectangles in points (origin top-left). Reads growing batches, looking "
     "one match past the limit for a continuation. Failed pages do not discard readable matches: "
     "warnings contains up to 100 {page, error, error_truncated} entries (errors capped at 1024 "
     "UTF-8 bytes), warning_count counts failed pages, and warnings_truncated reports a capped "
     "list. complete is false after a page failure or when more matches exist; next is present "
     "only for a match-limit continuation. With stop_at_limit the search ends at the limit-th "
     "match instead of looking for one more, so a lone early match doesn't read the rest of the "
     "document.",
     [] {
         // The start_page and skip arguments exist to resume a search. If the limit falls on the
         // fifth match of page 3, the next call passes start_page 3 and skip 5, so the page is
         // searched again without repeating those five. Pages are the unit of restart because
         // matches are counted in page order. An empty query is refused by the minimum length. To
         // decide whether to go on, a caller should look for next, not at complete, which is also
         // false when a page failed.
         return schema(
             {{"doc", doc()},
              {"query", Str().min_len(1).d("The phrase to find.")},
              {"limit", Int().min(1).d(
                            "Maximum matches (default 500); when another match exists, next "
                            "holds start_page and skip to continue. complete is false for either "
                            "additional matches or failed pages; an exhausted search with "
                            "warnings has no next.")},
              {"start_page", Int().min(1).d("Page to start searching from (default 1).")},
              {"skip", Int().min(0).d("Matches to pass over on start_page before returning any "
                                      "(default 0).")},
              {"stop_at_limit", Bool().d(
                                    "Stop at the limit-th match without looking for another "
                                    "(default false). The answer then has stopped_at_limit; when "
                                    "true, complete is false and next is only where to resume, so "
                                    "following it may find nothing more.")}},
             {"doc", "query"});
     }},
    {"text_replace", "Replace text", "edit.replace", Flag::none,
     "Find and replace in the page editor: each match of find, with the find bar's rules "
     "(whitespace-normalised; case-insensitive unless case_sensitive; whole_words: no letter or "
     "digit may adjoin a match), is rewritten inside its own paragraph, which keeps its fonts, "
     "sizes and colours and rewraps; the replacement takes the style of the run it lands in; "
     "replace may be empty (deletes the match). A longer replacement is measured in the "
     "paragraph's fonts and is not shrunk or hyphenated: one row grows right to the page's "
     "margin, then wraps; several rows keep their width. New rows go below and nothing else "
     "moves, so they can overlap what follows, unreported; a word wider than the width overruns "
     "it. all (default true) replaces every match on pages (default all) as one undo step; false "
     "only the first match the find bar shows (page text order; when no paragraph holds it "
     "nothing is replaced and it is reported as not_editable). Matches are left alone and "
     "counted in skipped_by when they span two paragraphs (spans_paragraphs), would need another "
     "font because the paragraph's own can't "
     "draw the new text (missing_glyphs), the paragraph can't be rewritten (refused, with "
     "refusals), or the page text holds them outside any editable paragraph, such as form "
     "fields or comments (not_editable, counted when all); text a paragraph draws inside a form "
     "XObject is made page text first. A page "
     "whose text can't be read is counted once as refused and named in refusals. Invisible text "
     "over a scan is corrected word by word over a cover of the paper. Returns "
     "replaced, skipped, skipped_by, the 1-based pages changed and whether the document "
     "changed.",
     [] {
         // The search text must have at least one character, whereas the replacement is required
         // but may be empty, so that deleting matches is stated and not the effect of a forgotten
         // argument. With whole_words, a search for cat leaves concat and cat2 alone, as a letter
         // or digit adjoins the match, but takes the one in "the Cat." because case is ignored by
         // default. With all left out, the matches on the selected pages are replaced, so a caller
         // who wants one change must pass false.
         return schema(
             {{"doc", doc()},
              {"find", Str().min_len(1).d("The text to find.")},
              {"replace", Str().d("The replacement; replace may be empty (deletes the match).")},
              {"pages", pages("to search (default: all)")},
              {"case_sensitive", Bool()},
              {"whole_words", Bool().d("no letter or digit may adjoin a match")},
              {"all", Bool().d("Every match (default) or only the first.")}},
             {"doc", "find", "replace"});
     }},
    {"text_lines", "List text lines", "edit.edit_text", Flag::read_only,
     "The lines of existing text on a page: number, text, box (top-left-origin points), font "
     "and size. Use the number with text_edit.",
     [] { return schema({{"doc", doc()}, {"page", page_arg()}}, {"doc", "page"}); }},
    {"text_font_files", "List installed document fonts", "edit.edit_text", Flag::read_only,
     "Discover openly licensed, embeddable TrueType/OpenType files on request. Optional "
     "directories (at most 16) restrict the scan; with --root, only that root is scanned by "
     "default and supplied folders must stay inside it. The scan skips symlinks, collections and "
     "invalid/licence-restricted fonts, with depth, entry and byte budgets. Select a returned "
     "path with text_font_import.",
     [] {
         // With no arguments the tool scans its default places, so the required list is empty.
         // Folders given here narrow the scan, and under a root they can't lead outside it. A font
         // that is missing from the result may have been skipped for its licence or format, or
         // because a scan budget ran out.
         return schema({{"directories", Arr(Str()).max_items(16).d("Folders to scan, at most 16.")}},
                       {});
     }},
    {"text_font_import", "Load document font", "edit.edit_text", Flag::none,
     "Load an explicitly selected, openly licensed full TrueType/OpenType face into a page. The "
     "program's family, embedding permissions and licence declaration are validated. Completes "
     "source subsets of the same face without replacing existing glyphs. Returns a font "
     "resource usable with text_edit.font_resource. Undoable; respects root confinement. No "
     "system-interface fallback is exported.",
     [] {
         // The second of three steps: text_font_files finds a path, this call loads the face into
         // one page, and text_edit uses the returned resource as font_resource. The page matters
         // because the resource is registered there, so editing text on another page calls for its
         // own import. The document is changed at this point, before any text uses the font, and
         // undo takes the font out again.
         return schema({{"doc", doc()},
                        {"page", Int().min(1).d("The 1-based page the face is loaded into.")},
                        {"path", Str().d("A font file text_font_files returned.")}},
                       {"doc", "page", "path"});
     }},
    {"text_fonts", "List document fonts", "edit.edit_text", Flag::read_only,
     "List validated embedded source faces and approved full preview faces for a page. Full "
     "registered resources and the program's own built-in choices can be selected through "
     "text_edit's font_resource. The choice \"builtin:thai\" replaces a paragraph or range with "
     "the built-in Noto Sans Thai face; a build without that face never lists it and text_edit "
     "refuses it there (a page whose fonts fill the listing budget may also omit it, but "
     "text_edit still accepts it). preview_only faces cannot be selected.",
     [] { return schema({{"doc", doc()}, {"page", page_arg()}}, {"doc", "page"}); }},
    {"text_prepare", "Prepare grouped text", "edit.edit_text", Flag::none,
     "Make existing text inside supported Form XObjects directly editable on one page. Replaces "
     "placements with their original operators and resources, preserving position, clipping and "
     "other pages. Refuses unsafe transparency, tags or malformed content. Adds no text or cover "
     "boxes. Returns prepared_groups (placements made editable), repaired_fonts (damaged legacy "
     "Thai maps repaired) and refused_groups ('name: reason' for each group left as it was). "
     "Also repairs the page's own damaged legacy Thai maps, grouped or not. Fails when the page "
     "has nothing to prepare or repair. Undoable; list text_paragraphs again afterwards.",
     [] { return schema({{"doc", doc()}, {"page", page_arg()}}, {"doc", "page"}); }},
    {"text_paragraphs", "List paragraphs", "edit.edit_text", Flag::read_only,
     "The paragraphs on a page (adjacent source runs grouped into aligned visual rows, including "
     "mixed fonts, sizes and colours): number, text, editor_text (visual rows separated by "
     "newlines), rows and source line numbers, box (top-left-origin points), font and size. Use "
     "the number with text_edit's paragraph: until you list the page again, a number names the "
     "paragraph listed here, even after edits regroup the page.",
     [] { return schema({{"doc", doc()}, {"page", page_arg()}}, {"doc", "page"}); }},
    {"text_edit_layout", "Measure text draft", "edit.edit_text", Flag::read_only,
     "Measure a paragraph draft using the same PDF rewrite as Apply, without changing the "
     "document. Returns source_rect, draft_rect (top-left-origin points), overflow, and the "
     "embedded sfnt source faces available to the inline editor. Optional size, width, "
     "font_resource and disjoint UTF-8 ranges preview formatting changes. Text defaults to the "
     "unchanged paragraph.",
     [] {
         // Takes a paragraph and no line number, unlike text_edit, and the paragraph is therefore
         // required. The ranges are declared as plain objects that refer to text_edit for their
         // fields, so style_range remains the one place where those fields are listed. Since the
         // measuring runs the same rewrite as the edit, a draft that reports overflow here can be
         // shortened or widened before anything in the document changes.
         return schema(
             {{"doc", doc()},
              {"page", page_arg()},
              {"paragraph", Int().min(1).d("The paragraph number from text_paragraphs.")},
              {"text", Str().d("The draft text. Text defaults to the unchanged paragraph.")},
              {"size", Num()},
              {"width", Num()},
              {"font_resource", Str()},
              {"ranges", Arr(Obj()).max_items(1024).d(
                             "Disjoint UTF-8 byte ranges with formatting, as text_edit takes "
                             "them.")}},
             {"doc", "page", "paragraph"});
     }},
    {"text_edit", "Edit text", "edit.edit_text", Flag::none,
     "Replace the text of one paragraph (paragraph, from text_paragraphs: rewrapped to the "
     "paragraph's width with its line spacing) or one line (line, from text_lines) in place, "
     "keeping position, size and colour. For a mixed-style region, editor_text supplies visual "
     "row breaks; surviving text keeps its source-run styles and inserted text inherits the "
     "surrounding run. A paragraph's formatting can change too (font helvetica, times or courier "
     "with bold or italic, size, colour, alignment, underline, line spacing, character spacing "
     "and horizontal scale), and it can be moved (up is +dy) and rewrapped to a new width. Font "
     "choice: Its own font is reused when it can show every character and no font/weight change "
     "is requested; otherwise it uses a standard font matching the source style or, for text no "
     "standard font can show, real fallback outlines from Dovel's own faces, from the one that "
     "has every character: the trelk-fonts Japanese faces (Mincho/Gothic matching the "
     "requested/source family and available weight) or, behind them, the built-in Inter face, "
     "which carries the Latin, Greek and Cyrillic letters they lack (Uzbek қ, Kazakh ә). Missing "
     "Japanese weights use Regular, not synthetic bold; the small web build has only Gothic "
     "Regular. Paragraph bold may be set without font to keep the source family. Text that no "
     "available font can show is refused. A paragraph number is refused when an earlier edit "
     "merged that paragraph into a neighbour (list the page again); the result's "
     "stale_paragraphs names the numbers gone. The result shows the font used, and for a "
     "paragraph its text unless the document's security doesn't allow copying. Undoable.",
     [] {
         // Either line or paragraph names the target, so neither is in the required list, and text
         // is optional because formatting or moving can be the whole edit. The dx, dy and width
         // arguments need a paragraph. A positive dy moves up, the reverse of the downward offset
         // in object_move. Line spacing is a multiple, not a distance: 1.2 with 12 point text sets
         // the rows 14.4 points apart. Character spacing is in points, while scale is a
         // percentage, so 100 leaves the width as it is.
         return schema(
             {{"doc", doc()},
              {"page", page_arg()},
              {"line", Int().min(1).d("A line number from text_lines.")},
              {"paragraph", Int().min(1).d("A paragraph number from text_paragraphs.")},
              {"font_resource",
               Str().d("For paragraphs: a source or full page resource or a built-in "
                       "document-font choice from text_fonts (\"builtin:thai\" selects the "
                       "built-in Thai face); also accepts text_font_import resources.")},
              {"ranges", Arr(style_range()).max_items(1024).d(
                             "Disjoint UTF-8 byte ranges in replacement text; unspecified source "
                             "formatting survives.")},
              {"text", Str().d("The new text; with formatting or moving only, it may be "
                               "omitted.")},
              {"font", Str().one_of({"helvetica", "times", "courier"})},
              {"bold", Bool()},
              {"italic", Bool()},
              {"size", Num().xmin(0).d("size (points)")},
              {"color", Str().d("#rrggbb")},
              {"align", Str().one_of({"left", "center", "right", "justify"})},
              {"aligns", aligns()},
              {"underline", Bool()},
              {"line_spacing", Num().d("Multiple of the font size (1.2 is ordinary).")},
              {"dx", Num().d("Paragraph only: move right by this many points (negative: "
                             "left).")},
              {"dy", Num().d("Paragraph only: move up by this many points (negative: down).")},
              {"width", Num().d("Paragraph only: rewrap to this width in points (dragging the "
                                "box's edge).")},
              {"char_spacing", Num().d("Points.")},
              {"scale", Num().d("Horizontal scale in percent.")}},
             {"doc", "page"});
     }},
    {"text_script", "Superscript or subscript", "edit.edit_text", Flag::none,
     "Turn a paragraph (or range of it) into superscript or subscript. The characters take the "
     "Unicode superscript or subscript forms (2 → ², 2 → ₂; the font must have those glyphs, "
     "and extracted text contains them); text already in that script goes back to plain "
     "characters. Characters Unicode has no such form for (q, a space) stay unchanged and do "
     "not determine the selection's script state. Mixed plain and target-script characters "
     "normalize to that script, then to plain text on the next call (H₂2 → H₂₂ → H22); a second "
     "toggle does not reconstruct the original mixture. Use Undo to restore the exact prior "
     "text. The paragraph is then rewritten as text_edit rewrites it, with the same result "
     "fields. Refused when no character would change. Undoable. Mathematical minus U+2212 has "
     "its own script mapping; ASCII hyphen-minus stays unchanged.",
     [] {
         // There is no value for plain text, because asking for the same script again turns it
         // back. Offsets are UTF-8 bytes and change as the text does: in "x2" the digit is [1, 2),
         // but once it is ² it takes two bytes, so turning it back needs [1, 3). As a subscript it
         // takes three bytes and needs [1, 4). A caller that toggles twice must therefore work out
         // the range again from the new editor_text.
         return schema(
             {{"doc", doc()},
              {"page", page_arg()},
              {"paragraph", Int().min(1).d("The paragraph number from text_paragraphs.")},
              {"script", Str().one_of({"superscript", "subscript"})},
              {"range", Arr(Int().min(0)).count(2).d(
                            "UTF-8 byte offsets [start, end) of the paragraph's editor_text; the "
                            "whole paragraph when omitted.")}},
             {"doc", "page", "paragraph", "script"});
     }},
};

}  // namespace

// Gives access to the table without copying it; the rows live as long as the program, so the span
// may be kept. Rows appear in the order written above. The schema helpers and the table sit in an
// unnamed namespace, so their names can't clash with those in another source file, and this
// function alone is visible outside.
std::span<const Row> text_rows() { return kTextRows; }

}  // namespace dovel_automation::tools::detail
