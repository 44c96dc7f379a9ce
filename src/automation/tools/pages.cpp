// Page organisation and bookmark tools: rotating, deleting, moving, reversing, inserting,
// extracting, replacing and duplicating pages, transitions, boxes and labels, camera and scan
// clean-up, and the bookmark tools.
#include "automation/tools/rows.h"

namespace dovel_automation::tools::detail {
namespace {

constexpr const char* kParent = "Parent bookmark (omit for the top level)";
constexpr const char* kBookmark = "The bookmark";
constexpr const char* kPosition = "1-based position among the parent's children (default: last).";

Json text_style_level() {
    return Obj()
        .props(obj({{"font", Str().min_len(1)},
                    {"size", Num().xmin(0)},
                    {"bold", Bool()},
                    {"italic", Bool()}}))
        .req({"font", "size"});
}

const Row kPageRows[] = {
    {"page_rotate", "Rotate pages", "page.rotate", Flag::none,
     "Turn pages by degrees, a multiple of 90 degrees (positive is clockwise). subset (all, even "
     "or odd page numbers; default all) and orientation (all, landscape or portrait pages; "
     "default all) narrow the listed pages before the turn. Undoable.",
     [] {
         return schema(
             {{"doc", doc()},
              {"pages", pages("to rotate (default: all)")},
              {"degrees", Int().d("The turn: a multiple of 90 degrees (positive is clockwise).")},
              {"subset", Str().one_of({"all", "even", "odd"}).d(
                             "Keep only all, even or odd page numbers among the listed pages "
                             "(default all).")},
              {"orientation", Str().one_of({"all", "landscape", "portrait"}).d(
                                  "Keep only all, landscape or portrait pages among them "
                                  "(default all).")}},
             {"doc", "degrees"});
     }},
    {"page_enhance_camera", "Enhance camera image", "ocr.enhance_camera", Flag::none,
     "Straighten a photographed document on a page, as the desktop editor's camera-image "
     "enhancement does: the part of the page inside the four corners is warped to an upright "
     "rectangle that replaces what the page shows, at the page picture's own resolution (at "
     "most 600 dpi). Without corners the document's edges are found automatically; when they "
     "can't be found, the call fails with an error that says so. level (0–100, default 50) then "
     "evens the lighting so the paper turns white (casts, shadows, dark edges), raises contrast "
     "and, from 60, removes isolated specks; colour ink stays colour. mode is original, colour "
     "(default), greyscale or bw (black and white, stored losslessly); for bw, level is the "
     "threshold: higher keeps fainter strokes black. The page's comments, links and bookmarks "
     "stay. Undoable.",
     [] {
         return schema(
             {{"doc", doc()},
              {"page", Int().min(1).d("The 1-based page whose picture is straightened.")},
              {"corners", Arr(Num()).count(8).d(
                              "x1, y1, … x4, y4 in top-left-origin points, any order, a convex "
                              "quadrilateral; omit to find the document's edges automatically.")},
              {"level", Int().min(0).max(100).d(
                            "Clean-up strength (0–100, default 50); for bw the threshold.")},
              {"mode", Str().one_of({"original", "colour", "greyscale", "bw"}).d(
                           "How the result looks (default colour); bw is black and white, "
                           "stored losslessly.")}},
             {"doc", "page"});
     }},
    {"page_enhance_scan", "Enhance scanned file", "ocr.enhance", Flag::none,
     "Clean scanned pages in place. A page is a scan when its pictures cover at least half of "
     "it; the pictures covering at least a tenth of it are cleaned and written back into the "
     "same image objects at the same size and colour space (a JPEG stays a JPEG at quality 90, "
     "other grey/RGB images are stored losslessly, a 1-bit image stays 1-bit), so the page's "
     "invisible OCR text, comments, links and other content stay as they were, and an image "
     "drawn on several pages is cleaned once. level (0–100, default 50) evens the paper's "
     "illumination so a grey, yellowed or unevenly lit background turns white, then raises the "
     "contrast so faint strokes darken; colour ink stays colour. edge_shadows lightens shadows "
     "along the scan's edges (default: on unless level is 0); despeckle turns isolated dark "
     "specks white (default: from level 60); it is the only change a 1-bit scan takes. Returns "
     "pages_cleaned (1-based), images (rewritten), not_scanned (pages that are no scan) and "
     "skipped (a list of {pages, name, reason}: CMYK, indexed, JPEG 2000, JBIG2 or CCITT images, "
     "a scan drawn inside grouped Form artwork, broken data, or nothing to change). One "
     "undoable step; none when nothing changed.",
     [] {
         return schema(
             {{"doc", doc()},
              {"pages", pages("to clean up (default: all)")},
              {"level", Int().min(0).max(100).d("Background removal (0–100, default 50).")},
              {"edge_shadows", Bool().d("Lighten shadows along the scan's edges (book gutters, "
                                        "a copier's dark border) (default: on unless level is "
                                        "0).")},
              {"despeckle", Bool().d("Turn isolated dark specks white (default: from level 60); "
                                     "it is the only change a 1-bit scan takes.")}},
             {"doc"});
     }},
    {"page_delete", "Delete pages", "page.delete", Flag::destructive,
     "Delete pages. Undoable until saved.",
     [] { return schema({{"doc", doc()}, {"pages", pages("to delete")}}, {"doc", "pages"}); }},
    {"page_move", "Move pages", nullptr, Flag::none,
     "Move pages so the first of them lands at position `to` (1-based, counted before the "
     "move). Undoable.",
     [] {
         return schema({{"doc", doc()},
                        {"pages", pages("to move")},
                        {"to", Int().min(1).d("Target position, 1-based, counted before the "
                                              "move.")}},
                       {"doc", "pages", "to"});
     }},
    {"page_reverse", "Reverse pages", "page.reverse", Flag::none,
     "Reverse the order of pages among the positions they occupy: the listed pages (at least "
     "two), or the whole document when pages is omitted. Undoable.",
     [] { return schema({{"doc", doc()}, {"pages", pages("to reverse (default: all)")}}, {"doc"}); }},
    {"page_insert_blank", "Insert a blank page", "page.insert_blank", Flag::none,
     "Insert one blank page so it becomes page `at`. Size defaults to the neighbouring page. "
     "Undoable.",
     [] {
         return schema({{"doc", doc()},
                        {"at", Int().min(1).d("The 1-based number the new page gets.")},
                        {"width", Num().d("Points.")},
                        {"height", Num().d("Points.")}},
                       {"doc", "at"});
     }},
    {"page_insert_file", "Insert pages from a file", "page.insert", Flag::none,
     "Insert pages of another PDF so the first becomes page `at`. Its bookmarks come along, "
     "collapsed under one bookmark named after the file, placed among the document's bookmarks "
     "where the pages went. Undoable.",
     [] {
         return schema(
             {{"doc", doc()},
              {"path", Str().d("The PDF whose pages are inserted.")},
              {"at", Int().min(1).d("The 1-based number the first inserted page gets.")},
              {"pages", pages("of the source file (default: all)")}},
             {"doc", "path", "at"});
     }},
    {"page_extract", "Extract pages", "page.extract", Flag::none,
     "Copy pages into a new PDF; links, bookmarks, fields and layers that belong to them come "
     "along. With out the new PDF is written there; without out it is opened as a new unsaved "
     "document (open asks for both). separate: true writes each page as its own file into "
     "out_dir; delete: true removes the pages from this document afterwards (undoable).",
     [] {
         return schema(
             {{"doc", doc()},
              {"pages", pages("to extract")},
              {"out", out_arg()},
              {"open", open_arg()},
              {"separate", Bool().d("Write each page as its own file into out_dir.")},
              {"out_dir", Str().d("The folder for separate.")},
              {"delete", Bool().d("Remove the pages from this document afterwards "
                                  "(undoable).")}},
             {"doc", "pages"});
     }},
    {"bookmark_list", "List bookmarks", nullptr, Flag::read_only,
     "Return the bookmarks in outline order, one page at a time: each with its path (1-based, as "
     "the other bookmark tools take it), title, target page and open state, its colour ([r, g, "
     "b], 0-1) and bold or italic style when it has them, and its children on the same page. "
     "next is the offset of the following page, or null at the end. Bookmarks nested deeper "
     "than 33 levels are not listed.",
     [] {
         return schema(
             {{"doc", doc()},
              {"offset", Int().min(0).d("Where the page starts, counted from 0 (the previous "
                                        "page's next)")},
              {"limit", Int().min(1).max(1000).d("Bookmarks in the page (default 100)")}},
             {"doc"});
     }},
    {"bookmark_add", "Add a bookmark", nullptr, Flag::none,
     "Add a bookmark that goes to a page, under a parent bookmark (or at the top level), at a "
     "position. It goes to the top of the page, or to a place on it: `top` and `left` are "
     "points from the top-left of the displayed page (like the destination bookmark_list "
     "reports), each optional, and a coordinate left out keeps the reader's position that way. "
     "The zoom is kept. Undoable.",
     [] {
         return schema(
             {{"doc", doc()},
              {"title", Str().min_len(1).d("The bookmark's title.")},
              {"page", Int().min(1).d("The 1-based page it goes to.")},
              {"parent", path(kParent)},
              {"position", Int().min(1).d(kPosition)},
              {"top", Num().min(-1000000).max(1000000).d(
                          "Points from the top of the displayed page.")},
              {"left", Num().min(-1000000).max(1000000).d(
                           "Points from the left of the displayed page.")}},
             {"doc", "title", "page"});
     }},
    {"bookmark_export", "Export bookmarks", nullptr, Flag::destructive,
     "Return the bookmark tree, or the subtree at path, as a list of nodes bookmark_import "
     "takes back unchanged. A node has title, page (1-based, null when it goes nowhere), open, "
     "and when set view ({type, values}: a destination type of ISO 32000-2 §12.3.2.2 Table 149 "
     "and its values in PDF user space, as the file stores them), color ([r, g, b], 0-1), bold, "
     "italic and children. truncated is true when bookmarks nested deeper than 33 levels were "
     "left out. With out, the tree is also written there as a JSON file {\"bookmarks\": [...]}, "
     "with \"truncated\": true when that is so; out is overwritten.",
     [] {
         return schema({{"doc", doc()},
                        {"path", path("The bookmark whose subtree to export (omit for the "
                                      "whole outline)")},
                        {"out", path_arg()}},
                       {"doc"});
     }},
    {"bookmark_import", "Import bookmarks", nullptr, Flag::destructive,
     "Add a tree of bookmarks, as bookmark_export gives it (bookmarks) or as a JSON file it "
     "wrote (file), under a parent bookmark (or at the top level) at a position, or with "
     "replace in place of the whole outline. A bookmark whose page this document lacks is kept "
     "without a destination and listed in unmapped (1-based paths into the given tree). A view "
     "takes exactly its type's values (XYZ 3, FitR 4, FitH/FitV/FitBH/FitBV 1, Fit/FitB none). "
     "Give exactly one of bookmarks and file. A title may be empty but not missing; a key a node "
     "does not have is refused. Every node is checked before anything is written: at most "
     "100000 bookmarks, nested at most 33 levels counting the parent's. truncated is true when "
     "the file says its export left bookmarks out. Undoable.",
     [] {
         return schema(
             {{"doc", doc()},
              {"bookmarks", Arr(Obj()).min_items(1).d("Nodes as bookmark_export returns them.")},
              {"file", path_arg()},
              {"parent", path(kParent)},
              {"position", Int().min(1).d(kPosition)},
              {"replace", Bool().d("Replace the document's bookmarks instead of adding to them "
                                   "(default false; leave parent out).")}},
             {"doc"});
     }},
    {"bookmark_copy", "Copy bookmarks from another document", nullptr, Flag::destructive,
     "Copy the bookmarks of the open document from (or its subtree at path) into doc by page "
     "number: under a parent bookmark (or at the top level) at a position, or with replace in "
     "place of doc's outline. A bookmark whose page doc lacks is kept without a destination and "
     "listed in unmapped (1-based paths into the copied tree). truncated is true when bookmarks "
     "nested deeper than 33 levels were left out of the copy. Undoable.",
     [] {
         return schema(
             {{"doc", doc()},
              {"from", Int().min(1).d("Id of the document to copy from.")},
              {"path", path("The bookmark whose subtree to copy (omit for the whole outline)")},
              {"parent", path("Parent bookmark in doc (omit for the top level)")},
              {"position", Int().min(1).d(kPosition)},
              {"replace", Bool().d("Replace doc's bookmarks instead of adding to them (default "
                                   "false; leave parent out).")}},
             {"doc", "from"});
     }},
    {"bookmark_rename", "Rename a bookmark", nullptr, Flag::none,
     "Change a bookmark's title; path is 1-based positions from the top level. Undoable.",
     [] {
         return schema({{"doc", doc()},
                        {"path", path(kBookmark)},
                        {"title", Str().min_len(1).d("The new title.")}},
                       {"doc", "path", "title"});
     }},
    {"bookmark_delete", "Delete a bookmark", nullptr, Flag::destructive,
     "Delete a bookmark and the bookmarks under it; path is 1-based positions from the top "
     "level. Undoable.",
     [] { return schema({{"doc", doc()}, {"path", path(kBookmark)}}, {"doc", "path"}); }},
    {"bookmark_move", "Move a bookmark", nullptr, Flag::none,
     "Move a bookmark (with its children) under another parent, or within its level; path is "
     "1-based positions from the top level. Undoable.",
     [] {
         return schema(
             {{"doc", doc()},
              {"path", path("The bookmark to move")},
              {"parent", path("New parent (omit for the top level)")},
              {"position", Int().min(1).d("1-based position among the new parent's children, "
                                          "counted after the bookmark is removed (default: "
                                          "last).")}},
             {"doc", "path"});
     }},
    {"bookmark_set_page", "Set a bookmark's page", nullptr, Flag::none,
     "Point a bookmark at another page; path is 1-based positions from the top level. Undoable.",
     [] {
         return schema({{"doc", doc()},
                        {"path", path(kBookmark)},
                        {"page", Int().min(1).d("The new 1-based target page.")}},
                       {"doc", "path", "page"});
     }},
    {"bookmark_set_style", "Set a bookmark's style and colour", nullptr, Flag::none,
     "Colour a bookmark's title and make it bold or italic (ISO 32000-2 §12.3.3: the outline "
     "item's /C and /F entries), as bookmark_list reports them; path is 1-based positions from "
     "the top level. Give any of color ([r, g, b], each 0-1; [0, 0, 0] is the default black), "
     "bold and italic; what is left out stays as it is. Undoable.",
     [] {
         return schema({{"doc", doc()},
                        {"path", path(kBookmark)},
                        {"color", Arr(Num().min(0).max(1)).count(3).d(
                                      "[r, g, b], each 0-1; [0, 0, 0] is the default black")},
                        {"bold", Bool()},
                        {"italic", Bool()}},
                       {"doc", "path"});
     }},
    {"bookmark_from_structure", "New bookmarks from structure", nullptr, Flag::none,
     "Make bookmarks from the document's tagged headings (H, H1-H6), nested by level under a "
     "new first bookmark titled \"Untitled\". Fails if the document has no tagged headings. "
     "Returns the first page of the bookmark tree (see bookmark_list). Undoable.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"text_styles", "List text styles", nullptr, Flag::read_only,
     "The styles the document's text is set in, the largest first: font (without its subset "
     "tag), the size it is shown at in points, bold, italic, how many lines and pages use it, "
     "and the first line in it as a sample; choose from them the styles "
     "bookmark_from_text_styles makes bookmarks from (headings are usually the larger, rarer "
     "styles). Reads the first 5000 pages.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"bookmark_from_text_styles", "New bookmarks from text styles", nullptr, Flag::none,
     "Make bookmarks from the lines set in chosen text styles, for documents whose headings are "
     "not tagged: levels lists one style per bookmark level as text_styles gives them (sizes "
     "within a quarter point match), the first level 1, the next nested under the bookmark "
     "before it, and so on. A heading set on several lines is one bookmark, and each goes to "
     "the top of its heading. They go under a new first bookmark titled \"Untitled\". Fails if "
     "no text is set in the styles. Returns the first page of the bookmark tree (see "
     "bookmark_list). Undoable.",
     [] {
         return schema({{"doc", doc()},
                        {"levels", Arr(text_style_level()).min_items(1).max_items(9).d(
                                       "One style per bookmark level, as text_styles gives "
                                       "them.")}},
                       {"doc", "levels"});
     }},
    {"page_number", "Number pages", nullptr, Flag::none,
     "Label a range of pages from `from` to `to` (e.g. i, ii, iii for front matter, or A-1, A-2 "
     "for an appendix). Later pages keep their labels. Undoable.",
     [] {
         return schema(
             {{"doc", doc()},
              {"from", Int().min(1).d("The first 1-based page of the range.")},
              {"to", Int().min(1).d("The last 1-based page of the range.")},
              {"style", Str()
                            .one_of({"decimal", "upper-roman", "lower-roman", "upper-alpha",
                                     "lower-alpha", "none"})
                            .d("Numbering style (default decimal; none = prefix only).")},
              {"prefix", Str().d("Text put before each number.")},
              {"start", Int().min(1).d("Number of the first page in the range (default 1).")}},
             {"doc", "from", "to"});
     }},
    {"page_replace", "Replace pages", "page.replace", Flag::none,
     "Replace the content of pages with pages of another PDF (same count). Links, comments, "
     "form fields and bookmarks on the original pages stay. Undoable.",
     [] {
         return schema(
             {{"doc", doc()},
              {"pages", pages("to replace")},
              {"path", path_arg()},
              {"from_pages", pages("of the other file, in order (default: its first pages)")}},
             {"doc", "pages", "path"});
     }},
    {"page_duplicate", "Duplicate pages", "page.duplicate", Flag::none,
     "Insert copies of pages so the first copy becomes page `at`, or after the last of them "
     "when `at` is left out (fonts and images are shared, not copied). Undoable.",
     [] {
         return schema({{"doc", doc()},
                        {"pages", pages("to duplicate")},
                        {"at", Int().min(1).d("The 1-based number the first copy gets.")}},
                       {"doc", "pages"});
     }},
    {"page_transition_set", "Set page transitions", nullptr, Flag::none,
     "Set or remove the transition and display time pages play in a full-screen presentation "
     "(ISO 32000-2 §12.4.4). style none removes the transition; R (replace, no effect) is a "
     "style of its own. dimension is for Split and Blinds, motion for Split, Box and Fly, "
     "direction (0, 90, 180, 270, 315 or \"none\") for Wipe, Glitter, Fly, Cover, Uncover and "
     "Push, scale and opaque for Fly. doc_info lists the result under transitions.",
     [] {
         return schema(
             {{"doc", doc()},
              {"pages", pages("to change (default: all)")},
              {"style", Str()
                            .one_of({"none", "Split", "Blinds", "Box", "Wipe", "Dissolve",
                                     "Glitter", "R", "Fly", "Push", "Cover", "Uncover", "Fade"})
                            .d("The transition style; none removes the transition.")},
              {"duration", Num().min(0).d("in seconds (default 1)")},
              {"dimension", Str().one_of({"horizontal", "vertical"}).d("For Split and Blinds.")},
              {"motion", Str().one_of({"inward", "outward"}).d("For Split, Box and Fly.")},
              {"direction", Any().d("One of the numbers 0, 90, 180, 270, 315 or the string "
                                    "\"none\" (for Wipe, Glitter, Fly, Cover, Uncover, Push).")},
              {"scale", Num().xmin(0).d("For Fly.")},
              {"opaque", Bool().d("For Fly.")},
              {"display", Num().min(0).d("seconds the page stays before advancing; left out, "
                                         "the page waits for the presenter")}},
             {"doc"});
     }},
    {"page_set_box", "Set page boxes / crop", "page.boxes", Flag::none,
     "Set a page box (crop by default; also trim, bleed, art, media) on pages: either margins in "
     "points from the media box [left, bottom, right, top], or an absolute rect in points from "
     "the top-left of the displayed page. Omit both to reset the box to its default. Undoable.",
     [] {
         return schema(
             {{"doc", doc()},
              {"pages", pages("to change (default: all)")},
              {"box", Str().one_of({"crop", "trim", "bleed", "art", "media"}).d(
                          "Which box (default crop).")},
              {"margins", Arr(Num().min(0)).count(4).d(
                              "margins in points from the media box [left, bottom, right, top]")},
              {"rect", Arr(Num()).count(4).d(
                           "an absolute rect in points from the top-left of the displayed "
                           "page")}},
             {"doc"});
     }},
};

}  // namespace

std::span<const Row> page_rows() { return kPageRows; }

}  // namespace dovel_automation::tools::detail
