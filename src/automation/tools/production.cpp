// Document production tools: Bates numbering and batch processing across files, combining,
// creating and splitting documents, page marks, print-production fixes, flattening, size
// reduction and optimisation, and export of page images, embedded images and text.
#include "automation/tools/rows.h"

namespace dovel_automation::tools::detail {
namespace {

// Schema for one entry of doc_bates_multi's files list; it is nested there as the item type of the
// array. Input and output must both be present, and min_len(1) also turns away an empty string,
// which a presence check alone would accept. The rule that the output must not exist is given as
// text, because a schema can check the shape of a value but not the state of the disk.
Json bates_file() {
    return schema({{"input", Str().min_len(1).d("Input PDF path.")},
                   {"output", Str().min_len(1).d("New output PDF path; must not exist.")},
                   {"password", Str().d("Open or permissions password, if needed.")}},
                  {"input", "output"});
}

// Gives the color, gray and mono arguments of doc_optimize the same shape: an object with a
// description and no declared properties. The keys a caller may put inside, such as ppi, above_ppi
// and compression, are therefore documented only in that tool's long description, so a change to
// the accepted keys has to be made in that text.
Json image_settings(const char* what) { return Obj().d(what); }

// Rows are filled by position: tool name, title, a dotted string or nullptr, a flag, the
// description and a captureless lambda. The lambda is stored, not called, so a schema is built
// when something invokes it. The dotted string need not be unique: doc_background and
// doc_backdrops share one. Descriptions are mostly adjacent literals that the language joins
// without a separator, so each piece carries its own trailing space. Many defaults and
// cross-argument rules are stated only there, so text and schema must change together.
const Row kProductionRows[] = {
    {"doc_bates_multi", "Add Bates numbering across files", nullptr, Flag::destructive,
     "Apply one consecutive Bates sequence to an ordered list of PDFs. The tool first validates "
     "every input/output and computes inclusive numeric intervals; dry_run returns that "
     "allocation without writing. Existing output files are never replaced. On application, "
     "files that cannot be edited or saved are reported individually and later files continue. "
     "start_number defaults to 1 and digits (the zero-padded width, 1-12) to 6; prefix and "
     "suffix (at most 128 characters each) cannot contain # or >>. Output collisions are judged "
     "conservatively: Windows compares case-insensitively, while Unix preserves case, so a dry "
     "run on unusual volumes can differ from a normal run.",
     [] {
         // Array order is the numbering order: with the defaults, files of 3 and 5 pages take the
         // intervals 1 to 3 and 4 to 8, the first number printed as 000001. The ban on # and >>
         // fits the Bates token shown under doc_header_footer, where # parts the fields and >>
         // closes the token, so either one inside a prefix would break the token up. The schema
         // bounds the length of prefix and suffix and leaves that ban to the text. Twelve digits
         // go beyond a 32-bit integer.
         return schema(
             {{"files", Arr(bates_file()).min_items(1).max_items(1000).d(
                            "PDFs in Bates sequence order.")},
              {"start_number", Int().min(1).d("First number in the sequence (default 1).")},
              {"digits", Int().min(1).max(12).d("Zero-padded number width (default 6).")},
              {"prefix", Str().max_len(128).d("Text before the number; cannot contain # or >>.")},
              {"suffix", Str().max_len(128).d("Text after the number; cannot contain # or >>.")},
              {"dry_run", Bool().d("Return each file's inclusive number interval without "
                                   "writing (default false).")}},
             {"files"});
     }},
    {"doc_batch", "Process files and folders", nullptr, Flag::none,
     "Run the steps (convert, ocr, optimize) over files and folders, one file at a time, "
     "writing the results into out_dir. recursive defaults to false. Preserve paths relative to "
     "each selected folder inside out_dir; duplicate inputs run once. Skip unsupported files, "
     "links and the output subtree. Existing outputs receive numbered names and are never "
     "replaced. Continue after per-file errors unless stop_on_error is true. Return "
     "completed/failed/skipped counts and per-file results. Discovery is bounded to 10000 "
     "entries and 64 folder levels. Convert must be first; each step can appear once. OCR uses "
     "the installed models (dpi, language, skip_text_pages); optimize uses the reduce-file-size "
     "settings of doc_reduce, optionally overriding target ppi (threshold 1.5 times ppi; "
     "black-and-white images go to the larger of ppi and 300) and JPEG quality; a larger "
     "candidate keeps the original bytes. Sources and open documents are unchanged.",
     [] {
         // The enum, the limit of 3 and unique() together mean that each step can appear once, but
         // a schema like this can't express that convert comes first: ocr followed by convert
         // passes here and still breaks the described rule. ppi and quality belong to optimize,
         // while dpi, language and skip_text_pages belong to ocr. With ppi 150, images above 225
         // are resampled to 150 and black-and-white ones go to 300; with ppi 400 the threshold is
         // 600 and black-and-white images also go to 400.
         return schema(
             {{"paths", Arr(Str()).min_items(1).max_items(1000).d("Files and folders.")},
              {"out_dir", Str().d("The folder the results are written into.")},
              {"steps", Arr(Str().one_of({"convert", "ocr", "optimize"}))
                            .min_items(1)
                            .max_items(3)
                            .unique()
                            .d("The steps to run, in order.")},
              {"recursive", Bool()},
              {"stop_on_error", Bool()},
              {"dry_run", Bool()},
              {"ppi", Num().min(9).max(1600).d("Target resolution of the optimize step.")},
              {"quality", Int().min(1).max(100).d("JPEG quality of the optimize step.")},
              {"dpi", Num().min(72).max(600).d("Resolution of the ocr step.")},
              {"language", Str().d("Recognition language.")},
              {"skip_text_pages", Bool()}},
             {"paths", "out_dir", "steps"});
     }},
    {"doc_fix_hairlines", "Fix hairlines", "prepress.hairlines", Flag::none,
     "Print production: strokes narrower than narrower_than points on the page (after every "
     "transformation; zero-width lines always) are given width points, in page content and form "
     "XObjects; Type 3 glyphs and tiling patterns only when asked, changed in place wherever "
     "they are used. Both widths at most 10. Returns fixed (strokes), pages, and elsewhere "
     "(glyphs and patterns changed that something outside pages also uses); nothing to fix "
     "gives 0 and no edit.",
     [] {
         // narrower_than may be 0, which still catches zero-width lines, since they count whatever
         // the threshold. width must be above 0, because a zero width would just make another
         // hairline. Widths are measured after scaling: a 0.5 point stroke under a 0.4 scale is
         // 0.2 points on the page, below 0.216, so it is widened to 0.72, a hundredth of an inch.
         // Type 3 glyphs and patterns are opt-in because they are changed in place, which also
         // alters other spots that use them.
         return schema({{"doc", doc()},
                        {"pages", pages("to fix (default: all)")},
                        {"narrower_than", Num().min(0).d("Points on the page (default 0.216).")},
                        {"width", Num().xmin(0).d("Points on the page (default 0.72).")},
                        {"type3", Bool().d("Also fix Type 3 glyphs.")},
                        {"patterns", Bool().d("Also fix tiling patterns.")}},
                       {"doc"});
     }},
    {"doc_convert_colours", "Convert colours", "prepress.convert_colors", Flag::none,
     "Rewrite every colour operator in the pages' content and the artwork it draws in the target "
     "space (to: gray, rgb or cmyk) by the standard device formulas (device spaces, ICC by "
     "component count, Lab, Indexed, Separation and DeviceN tints; patterns, shadings and inline "
     "images stay). Not a prepress separation: no ICC profile and no output intent is used. Spot "
     "colours are converted, not kept: exact through a Type 2 tint, otherwise a gray of their "
     "darkness; /None stays. preserve_black (default true) keeps pure black as 100% K / gray 0. "
     "images (default true) re-encodes 8-bit gray and RGB pictures (JPEG stays JPEG, compressed "
     "again at quality 80; CMYK written lossless; soft masks kept), and leaves indexed, CMYK, "
     "masked and other pictures as they are. annotations also converts the pages' comment and "
     "field appearances. Returns the numbers of colours and pictures changed and pages touched, "
     "images_left and loses_conformance (the PDF/A level and output intents the file still "
     "declares though it may no longer meet them). Undoable.",
     [] {
         // The three switches carry no text of their own, so their meaning and the defaults of
         // preserve_black and images live in the row's description. preserve_black matters most
         // for cmyk: pure black becomes 100% K, which keeps black text on a single plate. The
         // conversion can cost a file its PDF/A conformance while the file goes on declaring it,
         // which is why the result has loses_conformance for the caller to look at.
         return schema({{"doc", doc()},
                        {"pages", pages("to convert (default: all)")},
                        {"to", Str().one_of({"gray", "rgb", "cmyk"})},
                        {"preserve_black", Bool()},
                        {"images", Bool()},
                        {"annotations", Bool()}},
                       {"doc"});
     }},
    {"doc_combine", "Combine files", "page.combine", Flag::none,
     "Combine the given files in order, into one PDF (bookmarks are kept under one entry per "
     "file). Images (PNG, JPEG, TIFF, GIF, BMP, JPEG 2000), .txt files and office documents "
     "(through an installed LibreOffice) are made into PDFs first. pages holds each file's page "
     "range, such as \"1-3, 6\", or null for all pages. passwords holds for each file the open "
     "password, or the permissions password where a file's security doesn't allow copying pages; "
     "null for none. The result is not encrypted. Passwords are never echoed back. Entries with "
     "the same group number (they must name the same path) are one file, copied once, so it "
     "keeps one bookmark at its first page, its links and its form fields; null for a file of "
     "its own. A group uses its first entry's password. When two files' forms name the same "
     "field, field_conflicts rename (the default) keeps the fields separate by renaming the later "
     "one (Text1 becomes Text1-1) and the result lists renamed_fields as pairs of old and new "
     "name (scripts that refer to the old name are not rewritten); merge makes them one field. "
     "With out the result is written there; without it, it opens as a new unsaved document.",
     [] {
         // pages, passwords and groups run parallel to paths, so entry i of each belongs to file
         // i. Null holds a place where a file needs no value; leaving the entry out would shift
         // the later ones onto the wrong files. Example: paths a, b, a with pages "1-2", null, "5"
         // and groups 1, null, 1 give pages 1 and 2 of a, all of b, then page 5 of a, with a
         // copied once and bookmarked once. min(0) limits the integers and lets null through, as a
         // JSON Schema minimum applies to numbers alone.
         return schema(
             {{"paths", Arr(Str()).min_items(2).d("The files to combine, in order.")},
              {"pages", Arr(Types({"string", "null"}))
                            .d("Each file's page range, in step with paths; null for all "
                               "pages.")},
              {"passwords", Arr(Types({"string", "null"}))
                                .d("Each file's password, in step with paths; null for none.")},
              {"groups", Arr(Types({"integer", "null"}).min(0))
                             .d("Group numbers in step with paths; entries of one group are one "
                                "file.")},
              {"field_conflicts", Str().one_of({"rename", "merge"}).d(
                                      "What happens when two files' forms name the same field "
                                      "(default rename).")},
              {"out", out_arg()},
              {"open", open_arg()}},
             {"paths"});
     }},
    {"doc_create_multiple", "Create PDF from multiple files", "create.multiple", Flag::none,
     "Convert several files (PDFs, PNG, JPEG, JPEG 2000, TIFF, GIF and BMP images, .txt files, "
     "office documents through an installed LibreOffice) to PDF in one run. mode combine (the "
     "default) joins them in order, into one PDF with a bookmark per file, written to out or "
     "opened as a new unsaved document; separate writes one PDF per file into out_dir (files "
     "that are already PDFs are skipped; existing files are never overwritten) and reports each "
     "file's result.",
     [] {
         // One path is enough here, unlike doc_combine's two, since converting a single file is
         // useful by itself. Only paths is required because the destination depends on mode:
         // combine takes out, or opens the result when out is absent, while separate takes
         // out_dir. The schema does not tie these together. pages follows the same rule as in
         // doc_combine, one entry per path with null for all pages.
         return schema(
             {{"paths", Arr(Str()).min_items(1).d("The files to convert, in order.")},
              {"mode", Str().one_of({"combine", "separate"}).d("combine (default) or separate.")},
              {"pages", Arr(Types({"string", "null"}))
                            .d("Page ranges in step with paths; null for all pages.")},
              {"out", out_arg()},
              {"open", open_arg()},
              {"out_dir", Str().d("The folder for mode separate.")}},
             {"paths"});
     }},
    {"doc_split", "Split a document", "page.split", Flag::none,
     "Split into several files written to out_dir: every N pages, before given pages, at "
     "top-level bookmarks (bookmarks: true; files named after them, repeated titles get -2, -3), "
     "or by file size (max_mb). Files are <name>-partK.pdf.",
     [] {
         // every, before, bookmarks and max_mb are alternative ways to choose the cuts, so all are
         // optional and the schema does not insist on one. For a 10-page document, every 4 gives
         // parts of 4, 4 and 2 pages. before names the first page of a new part, not the last page
         // of the old one: "4, 8" gives 1 to 3, 4 to 7 and 8 to 10. out_dir is required because
         // the result is a set of files, not one document.
         return schema({{"doc", doc()},
                        {"every", Int().min(1).d("Pages per part.")},
                        {"before", pages("that start a new part")},
                        {"bookmarks", Bool().d("Split at top-level bookmarks.")},
                        {"max_mb", Num().xmin(0).d("Size limit per part in megabytes.")},
                        {"out_dir", Str().d("The folder the parts are written into.")}},
                       {"doc", "out_dir"});
     }},
    {"doc_header_footer", "Add header and footer", "edit.header_footer", Flag::none,
     "Add a header and footer from six text boxes (header_left, header_center, header_right, "
     "footer_left, footer_center, footer_right) with tokens <<1>> page number, <<n>> page count, "
     "<<1 of n>>, <<Page 1 of n>>, <<1/n>>, dates <<m/d/yyyy>> <<yyyy-mm-dd>> <<mmmm d, yyyy>> "
     "<<dd.mm.yyyy>> (and more), Bates <<Bates Number#6#1#PREFIX#SUFFIX>>. font is Helvetica "
     "(default), Times or Courier; margins are top, bottom, left, right in points (default 36, "
     "36, 72, 72); start_number is the first page number shown. shrink: true scales the page "
     "content down evenly into the room the header and footer leave free, so they don't cover "
     "it. Arabic, Hebrew, Thai, Devanagari, Greek, Cyrillic, Japanese, Chinese and Korean are "
     "drawn from Dovel's built-in faces beside it (a build without the face refuses it). replace: "
     "true swaps out existing ones (Update). Undoable.",
     [] {
         // margins must hold exactly four numbers in the order top, bottom, left, right, which
         // differs from the clockwise order used in CSS. The default 36, 36, 72, 72 is half an
         // inch above and below and one inch at the sides. A margin may be 0, but font_size may
         // not. start_number shifts the numbers shown, so with 5 the first one printed is 5. The
         // six text boxes are all optional, so a caller can fill just one corner.
         return schema(
             {{"doc", doc()},
              {"pages", pages("to mark (default: all)")},
              {"header_left", Str()},
              {"header_center", Str()},
              {"header_right", Str()},
              {"footer_left", Str()},
              {"footer_center", Str()},
              {"footer_right", Str()},
              {"font", Str().one_of({"Helvetica", "Times", "Courier"}).d("Default Helvetica.")},
              {"font_size", Num().xmin(0)},
              {"color", Str().d("#RRGGBB or a colour name.")},
              {"margins", Arr(Num().min(0)).count(4).d(
                              "Top, bottom, left, right in points (default 36, 36, 72, 72).")},
              {"start_number", Int().min(1).d("The first page number shown.")},
              {"shrink", Bool().d("(default false)")},
              {"replace", Bool()}},
             {"doc"});
     }},
    {"doc_watermark", "Add watermark", "edit.watermark", Flag::none,
     "Add a watermark: text, or a picture from file (an image, or a page file_page of a PDF), "
     "at `scale` of the page (default 0.5); rotated (degrees counter-clockwise, default 45), "
     "semi-transparent (opacity 0–1, default 0.5), text fitted to the page unless font_size is "
     "given (Arabic, Hebrew, Thai, Devanagari, Greek, Cyrillic, Japanese, Chinese and Korean drawn from "
     "Dovel's built-in faces; a build without the face refuses it), on top "
     "unless behind: true; moved from the page centre by offset_x and offset_y (default 0). "
     "replace: true swaps out existing ones. Undoable.",
     [] {
         // text and file are the two sources for the mark; neither is listed as required, because
         // which one is needed depends on the call. Both ends of opacity are accepted, while scale
         // must be above 0, as a mark of no size can't be drawn. rotation and the offsets have no
         // bounds because negative values have a meaning: offset_x 72 with offset_y -36 puts the
         // mark one inch right of and half an inch below the page centre. file_page counts from 1
         // and applies when file is a PDF.
         return schema(
             {{"doc", doc()},
              {"pages", pages("to mark (default: all)")},
              {"text", Str().min_len(1)},
              {"file", Str().d("An image, or a PDF.")},
              {"file_page", Int().min(1).d("The page of a PDF file.")},
              {"scale", Num().xmin(0).max(1).d("Of the page (default 0.5).")},
              {"font_size", Num().xmin(0)},
              {"color", Str()},
              {"opacity", Num().min(0).max(1)},
              {"rotation", Num().d("Degrees counter-clockwise (default 45).")},
              {"behind", Bool()},
              {"offset_x", Num().d("Points right of the page centre (negative: left).")},
              {"offset_y", Num().d("Points above the page centre (negative: below).")},
              {"replace", Bool()}},
             {"doc"});
     }},
    {"doc_background", "Add background", "edit.background", Flag::none,
     "Fill page backgrounds with a colour or a picture from file (file_page for a PDF), fitted "
     "at `scale` (default 1), behind the content. A page's own opaque white backdrop is replaced "
     "unless replace_backdrop is false; removing the background later turns that backdrop back "
     "on where that is still safe, and doc_remove_marks warns about the pages where it isn't; a "
     "scanned page's picture still hides it (doc_backdrops lists both). replace: true swaps out "
     "existing ones. Undoable.",
     [] {
         // replace and replace_backdrop act on different things. replace takes out backgrounds
         // added earlier; replace_backdrop deals with an opaque white fill in the page's own
         // content. That fill is painted after the background, which lies behind the content, so
         // leaving it in place would hide the new background completely. The scale default is 1,
         // filling the page, where doc_watermark uses 0.5. The colour or picture is optional in
         // the schema because either one can supply the fill.
         return schema(
             {{"doc", doc()},
              {"pages", pages("to fill (default: all)")},
              {"color", Str()},
              {"file", Str()},
              {"file_page", Int().min(1)},
              {"scale", Num().xmin(0).max(1)},
              {"opacity", Num().min(0).max(1)},
              {"replace", Bool()},
              {"replace_backdrop",
               Bool().d("Replace a white backdrop the page paints itself, which would hide the "
                        "background. Default true.")}},
             {"doc"});
     }},
    {"doc_printer_marks", "Add printer marks", "prepress.marks", Flag::none,
     "Add trim marks, bleed marks (dashed, at the bleed box), registration targets, colour bars "
     "and a page-information line (label, page n of N, date) drawn outside the trim box as a "
     "removable page mark, in registration colour (Separation All, so on every plate) except the "
     "process-ink colour bars; the page is widened by make_room points a side when the marks "
     "would fall outside it (the trim box stays). replace (default true) replaces marks added "
     "before. Undoable; doc_remove_marks kind printer_marks takes them off. line_weight is in "
     "points (0.1 to 4).",
     [] {
         // make_room has an upper limit of 288 points, four inches a side, and no lower one,
         // because a negative value is an instruction to leave the page size alone. The widening
         // applies to both sides: with the default 36, a page 612 points wide becomes 684 when the
         // marks would not fit. The trim box stays where it was, so the finished size of the print
         // does not change. date is free text and is not parsed as a date by the schema.
         return schema(
             {{"doc", doc()},
              {"pages", pages("to mark (default: all)")},
              {"trim", Bool()},
              {"bleed", Bool()},
              {"registration", Bool()},
              {"color_bars", Bool()},
              {"page_info", Bool()},
              {"line_weight", Num().min(0.1).max(4).d("Points.")},
              {"make_room", Num().max(288).d("Points to widen the page by on each side when "
                                             "needed (default 36); negative leaves the page as "
                                             "it is.")},
              {"label", Str().d("The page-information line's label (default: the file's "
                                "name).")},
              {"date", Str().d("The page-information line's date (default: today).")},
              {"replace", Bool()}},
             {"doc"});
     }},
    {"doc_backdrops", "List page backdrops", "edit.background", Flag::read_only,
     "List the pages that paint their own backdrop, which hides a background added behind the "
     "content: fill (an opaque white fill doc_background can replace) or image (a page-sized "
     "picture, e.g. a scan, that still hides it). Pages are 1-based; pages without one are left "
     "out.",
     [] { return schema({{"doc", doc()}, {"pages", pages("to check (default: all)")}}, {"doc"}); }},
    {"doc_remove_marks", "Remove header & footer, watermark, background or printer marks",
     nullptr, Flag::destructive,
     "Remove every header and footer, watermark, background or printer marks Dovel (or a "
     "compatible tool) added. Undoable.",
     [] {
         // kind is required and takes one value, so clearing both a watermark and a background
         // takes two calls. The values correspond to what doc_header_footer, doc_watermark,
         // doc_background and doc_printer_marks add, so a new sort of page mark would need its own
         // value here. There is no pages argument: the removal covers the whole document.
         return schema(
             {{"doc", doc()},
              {"kind", Str().one_of({"header_footer", "watermark", "background",
                                     "printer_marks"})}},
             {"doc", "kind"});
     }},
    {"doc_export_images", "Export pages as images", "export.image", Flag::none,
     "Write pages as PNG, JPEG or TIFF files named <name>_page_<n>.png|jpg|tif into the folder, "
     "at a resolution (default 150 dpi). JPEG and TIFF are flattened onto white paper. A page "
     "too large for the renderer at that resolution is drawn at the most it allows, listed in "
     "`lower_dpi` ({page, dpi}). Includes unsaved edits.",
     [] {
         // The format value and the file ending differ for two of the three: jpeg writes .jpg and
         // tiff writes .tif. Pixel size is points times dpi over 72, so a 612 by 792 point page
         // comes out as 1275 by 1650 pixels at 150 dpi and 10200 by 13200 at 1200. Large pages
         // near the upper limit can therefore exceed what the renderer allows, and callers who
         // need an exact resolution have to check lower_dpi. quality matters for JPEG output
         // alone.
         return schema({{"doc", doc()},
                        {"folder", Str().d("The folder to write into.")},
                        {"format", Str().one_of({"png", "jpeg", "tiff"})},
                        {"quality", Int().min(1).max(100).d("JPEG quality (default 85).")},
                        {"dpi", Num().min(18).max(1200)},
                        {"pages", pages("to export (default: all)")}},
                       {"doc", "folder"});
     }},
    {"doc_export_all_images", "Export all images", "export.all_images", Flag::none,
     "Write the images the pages use into the folder as <name>_Page_<n>_Image_<k>.jpg|png, n "
     "zero-padded to the page count's digits, each once: JPEG images unchanged, others as PNG "
     "with their soft mask as alpha. Images that can't be decoded yet (JPEG 2000, separations), "
     "or past what one export may decode or hold, are listed under skipped, with the reason. "
     "Includes unsaved edits.",
     [] {
         // min_size is compared with the shorter side, so 100 drops an image of 80 by 2000 pixels
         // and keeps one of 100 by 100. The default 0 filters nothing out. The page number in the
         // name is padded to the width of the page count, so page 7 of a 120-page document becomes
         // 007 and the files sort in page order. An image used on several pages is written once,
         // so a page may have fewer files than pictures.
         return schema(
             {{"doc", doc()},
              {"folder", Str().d("The folder to write into.")},
              {"pages", pages("whose images to export (default: all)")},
              {"min_size", Int().min(0).d("Skip images smaller than this many pixels on their "
                                          "shorter side (default 0).")}},
             {"doc", "folder"});
     }},
    {"doc_export_text", "Export text", "export.text", Flag::none,
     "Write the reading-order text of pages to a .txt file (pages separated by form feeds).",
     [] {
         // Takes a file path, not a folder as the image exports do, because all pages go into one
         // file. The form feed stands between pages, so three exported pages hold two of them, and
         // a reader can split the text back into pages at that character.
         return schema({{"doc", doc()},
                        {"path", Str().d("The .txt file to write.")},
                        {"pages", pages("to export (default: all)")}},
                       {"doc", "path"});
     }},
    {"doc_create", "Create a PDF", nullptr, Flag::none,
     "Create a new, unsaved document and return it like doc_open: from blank pages (default 1 US "
     "Letter page; width and height in points), images (PNG, JPEG, TIFF (every page), GIF or "
     "BMP files, one page each at the image's resolution) or text (from a .txt path or text), "
     "set in Helvetica, or in the built-in Inter face when the text has Latin, Greek or Cyrillic "
     "letters outside Western European (WinAnsi); other characters are refused. Save it with "
     "doc_save and a path.",
     [] {
         // from decides which other arguments count: pages, width and height for blank, paths and
         // dpi for images, text or path for text. Only from is required, so the schema does not
         // enforce these pairings. pages is a number of pages here, not a page range as in the
         // tools that take doc, and path is a file to read, not one to write. dpi changes the page
         // size and not the pixels: a 600 by 300 image makes a 600 by 300 point page at 72 and a
         // 144 by 72 point page at 300.
         return schema(
             {{"from", Str().one_of({"blank", "images", "text"})},
              {"paths", Arr(Str()).min_items(1).d("The image files.")},
              {"dpi", Num().min(1).max(1200).d(
                          "For images: override the embedded resolution without resampling. 72 "
                          "gives one point per pixel; omit to use each image's resolution (72 "
                          "when absent).")},
              {"text", Str().d("The text itself.")},
              {"path", Str().d("A .txt file.")},
              {"pages", Int().min(1).max(10000).d("Blank pages (default 1).")},
              {"width", Num().min(3).d("Points.")},
              {"height", Num().min(3).d("Points.")},
              {"name", Str().d("Name for the new document (default derived from the source).")}},
             {"from"});
     }},
    {"doc_reduce", "Reduce file size", "optimize.reduce", Flag::none,
     "Write a smaller copy to path, shrinking the file: colour and grey images above 225 ppi "
     "downsampled to 150 ppi "
     "and JPEG-compressed (medium quality), black-and-white images averaged down to 300 ppi "
     "above 450 ppi and each stored as CCITT Group 4 (or 1-bit Flate, once resampled or packed "
     "from more bits) whenever that is smaller, thumbnails dropped, identical fonts and images "
     "merged, unused objects dropped, compressed object streams. If the copy wouldn't be "
     "smaller, nothing is written and `written` is false. Images past what one run may decode "
     "stay as they are, counted in images_refused; streams it only stores with Flate past that "
     "stay LZW, uncounted. The open document is unchanged.",
     [] {
         // There are no tuning arguments because the settings are fixed; doc_optimize starts from
         // the same ones and lets the caller change them. Each resampling threshold is 1.5 times
         // its target, 225 for 150 and 450 for 300, so a 200 ppi colour image keeps its pixels
         // instead of losing quality for a small gain. A successful call may leave no file at
         // path, so callers must look at `written` before they use the copy.
         return schema({{"doc", doc()}, {"path", Str().d("The copy to write.")}},
                       {"doc", "path"});
     }},
    {"doc_audit_space", "Audit space usage", "optimize.advanced", Flag::read_only,
     "Report how many bytes each kind of content takes and its share of the file: images, "
     "content streams, fonts, forms, comments, structure, bookmarks, … and document overhead.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"doc_optimize", "Optimize PDF", "optimize.advanced", Flag::none,
     R"~(Write an optimised copy to path, to shrink the file or fit target_bytes. The open document is unchanged. Signed documents are refused.
preset: standard (the default) uses the choices of doc_reduce; mobile sends images to 96 ppi above 144, JPEG high quality; the other options change the preset.
compatibility: retain (default; keeps the document's version, or 1.5 when object streams are written), 1.4, 1.5, 1.6, 1.7 or 2.0; object_streams is always off for 1.4.
merge_fragments (default true) first puts a page picture drawn as many stacked image strips (as some PDF printers write it) back together into one image, so it can be resampled (merged_images, fragments_merged).
color and gray: { downsample, ppi, above_ppi, compression: jpeg|zip|retain, quality 1–100 }, default downsample to 150 ppi above 225, JPEG 60. mono: { downsample, ppi, above_ppi, compression: ccitt_g4|jbig2|retain } for black-and-white images and image masks, by default averaged down to 300 ppi above 450 ppi and stored losslessly as CCITT Group 4 or JBIG2 (or 1-bit Flate) when that is smaller, with up to 16 JBIG2 images sharing one symbol dictionary (/JBIG2Globals) where that is smaller still (only image masks and DeviceGray images named directly, of at most 64 Mi pixels). With retain, a CCITT image staying CCITT, a JBIG2 image JBIG2 and any other becoming Flate.
Images past what one run may decode stay as they are, counted in images_refused. Images are measured where pages draw them and replaced only when smaller.
Switches: discard_thumbnails (default true), discard_alternate_images (true), flate_unencoded (true), object_streams (default true), lzw_to_flate (true; LZW streams it can't decode stay unchanged), remove_invalid_links and remove_unreferenced_dests (true). discard_search_index removes the catalog's /PieceInfo entries whose application name contains the word index in any letter case (counted as search_indexes); discard_tags removes the structure tags; discard_print_settings removes the print settings; discard_form_actions removes submit, import and reset actions (the fields and links stay, and the actions chained after one still run); discard_external_refs takes GoToR, GoToE, Launch and ImportData actions, and Thread actions with /F, out of links and bookmarks, removes a link left with nothing to do, and keeps links within the document and web links; images and forms the pages list but never draw are always dropped (unused_xobjects).
discard: categories of hidden information to remove: metadata, attachments, comments, form-fields, hidden-text, hidden-layers, bookmarks, links-actions-scripts, private-data, thumbnails.
target_bytes: if the copy is larger, retry with up to 5 progressively stronger image settings (downsample to at most 110, 96, 72, 54, 36 ppi, applied to colour and grey images; images set to JPEG also get JPEG quality at most 45, 35, 28, 20, 12, while zip and retain images keep their encoding and only get the lower ppi) and stop at the first copy that fits; reports target_reached, attempts and target_settings, and writes the smallest copy with target_reached false when none fits.)~",
     [] {
         // The raw string above keeps its line breaks as part of the description, unlike the
         // joined literals of the other rows. compatibility takes strings, since 2.0 as a number
         // could lose its last digit. 1.4 overrides object_streams, because object streams arrived
         // with PDF 1.5. The target_bytes steps are ceilings: colour images already set to 100 ppi
         // stay at 100 in the 110 step and drop to 96 in the next. Category names in discard are
         // plain strings here, so the list of valid ones is in the description.
         return schema(
             {{"doc", doc()},
              {"path", Str().d("The copy to write.")},
              {"preset", Str().one_of({"standard", "mobile"})},
              {"compatibility", Str().one_of({"retain", "1.4", "1.5", "1.6", "1.7", "2.0"})},
              {"merge_fragments", Bool()},
              {"color", image_settings("Settings for colour images.")},
              {"gray", image_settings("Settings for grey images.")},
              {"mono", image_settings("Settings for black-and-white images and image masks.")},
              {"target_bytes", Int().min(1)},
              {"discard_thumbnails", Bool()},
              {"discard_alternate_images", Bool()},
              {"discard_tags", Bool()},
              {"discard_search_index", Bool()},
              {"discard_print_settings", Bool()},
              {"discard_form_actions", Bool()},
              {"flate_unencoded", Bool()},
              {"object_streams", Bool()},
              {"lzw_to_flate", Bool()},
              {"remove_invalid_links", Bool()},
              {"remove_unreferenced_dests", Bool()},
              {"discard_external_refs", Bool()},
              {"discard", Arr(Str()).d("Hidden-information categories to remove.")}},
             {"doc", "path"});
     }},
    {"doc_flatten", "Flatten", nullptr, Flag::destructive,
     "Merge comment and form-field appearances into the page content, so they print and display "
     "everywhere but can no longer be edited. Flattening the fields of an XFA form also takes "
     "the XFA out (its template, data and scripts), so viewers that lay XFA forms out show the "
     "flattened pages instead of laying the form out again. Undoable until saved.",
     [] {
         // Both switches default to true, so a call with just doc flattens comments and fields
         // together; to keep the form fillable, fields has to be passed as false. Removal of the
         // XFA data is tied to flattening the fields: if it stayed, a viewer that lays out XFA
         // would rebuild the form and ignore the flattened pages. No page range is offered, so the
         // choice is by kind and not by page.
         return schema({{"doc", doc()},
                        {"comments", Bool().d("Default true.")},
                        {"fields", Bool().d("Default true.")}},
                       {"doc"});
     }},
};

}  // namespace

// The one function here visible outside the unnamed namespace. The span takes its length from the
// array, so a row added to the table is picked up without a count to update. It does not own the
// rows, but the array has static storage duration, so callers may keep the span after the call
// returns.
std::span<const Row> production_rows() { return kProductionRows; }

}  // namespace dovel_automation::tools::detail
