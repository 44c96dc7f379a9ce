// Accessibility, OCR, compare and standards tools.
#include "automation/tools/rows.h"
#include "automation/tools/tools.h"

namespace dovel_automation::tools::detail {
namespace {

constexpr const char* kColourContrast = "Include rules that are off by default (colour contrast).";

Json object_number() { return Int().min(1); }
Json generation() { return Int().min(0).max(65535); }
Json before_doc() { return doc(); }

Json language() { return Str().enum_values(language_enum()); }
Json engine() { return Str().one_of({"auto", kBuiltinOcrEngine, "tesseract"}); }
Json strategy() { return Str().one_of({"primary", "confidence", "rover"}); }
Json ocr_dpi() { return Num().min(72).max(600); }
Json region() { return Arr(Num()).count(4); }

// The listing arguments of accessibility_tags, also taken by the tools that
// answer with its listing.
#define LISTING_PROPS                                                                                   \
    {"offset", Int().min(0).d("Where the page starts, counted from 0 (the previous page's next)")},     \
        {"limit", Int().min(1).max(1000).d("Tags in the page (default 200)")},                          \
        {"types", Arr(Str()).d("Only tags of these types, as listed in type (such as H1, H2, Table)")}, \
        {"pages", Arr(Int().min(1)).d("Only tags on these pages")},                                     \
        {"max_depth", Int().min(0).d("Only tags at most this deep (0 = top level)")}

const Row kAccessibilityRows[] = {
    {"accessibility_autotag_preview", "Preview automatic tags", nullptr, Flag::read_only,
     "Propose paragraph and heading tags for the visible text blocks on one page and return the "
     "page bounds, tentative roles and reasons. Does not change the PDF or claim accessibility "
     "compliance. Images, tables, lists, annotations and existing structure require separate "
     "review.",
     [] {
         return schema({{"doc", doc()}, {"page", Int().min(1).d("The 1-based page.")}},
                       {"doc", "page"});
     }},
    {"accessibility_autotag_apply", "Automatically tag text-only PDF", nullptr, Flag::none,
     "Write marked content, a Document structure element, paragraph tags and a parent tree for "
     "every text object in an untagged, text-only PDF. Refuses graphics, images, annotations, "
     "forms, existing tags and malformed streams before changing anything. The resulting roles "
     "still need a person's review, and the tool certifies no accessibility. Undoable.",
     [] { return schema({{"doc", doc()}, LISTING_PROPS}, {"doc"}); }},
    {"accessibility_autotag_form_fields", "Tag form fields", "a11y.autotag_fields", Flag::none,
     "Write /Form tags, widget structure-parent keys and a parent tree for all page widgets in "
     "an untagged AcroForm. Existing tag trees are refused for review. Text, figures, links, and "
     "other content are not tagged.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"accessibility_check", "Check for accessibility", "a11y.check", Flag::read_only,
     "Run the Accessibility Checker's full check (32 rules in 7 categories: document, "
     "page_content, forms, alternate_text, tables, lists, headings). Each rule is passed, failed "
     "(with findings and pages), manual (needs a person) or skipped. Findings on locatable "
     "figures, annotations and form widgets include bbox_user_space in PDF coordinates. Colour "
     "contrast is off unless all is true; rules (ids such as tagged-pdf, figures-alt-text) or "
     "categories narrow the check; pages limit the page rules.",
     [] {
         return schema(
             {{"doc", doc()},
              {"rules", Arr(Str()).d("Rule ids, such as tagged-pdf.")},
              {"categories", Arr(Str().one_of({"document", "page_content", "forms",
                                               "alternate_text", "tables", "lists",
                                               "headings"}))},
              {"all", Bool().d(kColourContrast)},
              {"pages", pages("for the page rules (default: all)")}},
             {"doc"});
     }},
    {"accessibility_find_untagged", "Find untagged content", "a11y.find_untagged",
     Flag::read_only,
     "Find untagged painted page content, annotations and form widgets. A focused check that "
     "does not modify the PDF or claim that its other accessibility rules pass.",
     [] { return schema({{"doc", doc()}, {"pages", pages("to search (default: all)")}}, {"doc"}); }},
    {"accessibility_report", "Accessibility report", "a11y.report", Flag::destructive,
     "Run the full accessibility check and write the accessibility report as HTML to path; "
     "returns the results too. Takes the same options as accessibility_check.",
     [] {
         return schema({{"doc", doc()},
                        {"path", Str().d("The HTML file to write.")},
                        {"rules", Arr(Str())},
                        {"categories", Arr(Str())},
                        {"all", Bool()},
                        {"pages", pages("for the page rules (default: all)")}},
                       {"doc", "path"});
     }},
    {"accessibility_review_record", "Accessibility review record", nullptr, Flag::destructive,
     "Compare the same accessibility rules on two open versions of a PDF (before, after) and "
     "write a JSON record to path, holding document SHA-256 hashes, before/after rule statuses "
     "and finding counts, changed rules, and rules still needing review. Changes neither "
     "document and claims no compliance. Open the original and edited copies as separate "
     "documents.",
     [] {
         return schema({{"before", before_doc()},
                        {"after", doc()},
                        {"path", Str().d("The JSON file to write.")},
                        {"all", Bool().d(kColourContrast)}},
                       {"before", "after", "path"});
     }},
    {"accessibility_review_save", "Save accessibility review decisions", nullptr,
     Flag::destructive,
     "Write a local JSON sidecar for an open PDF with rule-level human review decisions "
     "(accepted, needs_work or skipped, with an optional page and note). The sidecar records the "
     "PDF SHA-256; replacing one tied to different bytes requires replace: true. Changes nothing "
     "in the PDF and asserts no compliance.",
     [] {
         Json decision = schema({{"rule", Str()},
                                 {"decision", Str().one_of({"accepted", "needs_work", "skipped"})},
                                 {"page", Int().min(1)},
                                 {"note", Str()}},
                                {"rule", "decision"});
         return schema({{"doc", doc()},
                        {"path", Str().d("The sidecar file.")},
                        {"decisions", Arr(std::move(decision))},
                        {"replace", Bool()}},
                       {"doc", "path", "decisions"});
     }},
    {"accessibility_review_load", "Open accessibility review decisions", nullptr,
     Flag::read_only,
     "Read a local review sidecar only when its recorded SHA-256 matches the open PDF, and "
     "return its decisions without changing the PDF.",
     [] {
         return schema({{"doc", doc()}, {"path", Str().d("The sidecar file.")}}, {"doc", "path"});
     }},
    {"accessibility_review_html", "Accessibility review summary", nullptr, Flag::destructive,
     "Compare two open versions of a PDF (before, after) and write a self-contained HTML "
     "summary of the same evidence as accessibility_review_record: document hashes, outcome "
     "counts, rule changes, and rules still requiring review. Changes neither document and "
     "claims no compliance.",
     [] {
         return schema({{"before", before_doc()},
                        {"after", doc()},
                        {"path", Str().d("The HTML file to write.")},
                        {"all", Bool().d(kColourContrast)}},
                       {"before", "after", "path"});
     }},
    {"accessibility_fix", "Fix an accessibility problem", nullptr, Flag::none,
     "Apply the checker's automatic fix for a rule: primary-language (value: the language, e.g. "
     "en-US), title (value: the title; default the current title or file name; also shows it in "
     "the title bar) or tab-order (every page tabs in structure order). Returns the rule's new "
     "status. Undoable.",
     [] {
         return schema({{"doc", doc()},
                        {"rule", Str().one_of({"primary-language", "title", "tab-order"})},
                        {"value", Str().d("The language or the title.")}},
                       {"doc", "rule"});
     }},
    {"accessibility_figures", "List figures", "a11y.alt_text", Flag::read_only,
     "List the tagged figures (Figure elements, through the role map) in document order with "
     "figure number, page, alternate text and where the figure is drawn (top-left-origin "
     "points).",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"accessibility_set_alt", "Set alternate text", "a11y.alt_text", Flag::none,
     "Set a figure's alternate text (alt; empty or omitted clears it) or mark it decorative "
     "(decorative: true: its content becomes an artifact and the figure leaves the tags); "
     "figure is a number from accessibility_figures. Returns the figures. Undoable.",
     [] {
         return schema({{"doc", doc()},
                        {"figure", Int().min(1).d("The figure number from "
                                                  "accessibility_figures.")},
                        {"alt", Str().d("The alternate text.")},
                        {"decorative", Bool()}},
                       {"doc", "figure"});
     }},
    {"accessibility_tags", "List structure tags", "a11y.tags", Flag::read_only,
     "List the reachable indirect structure tags in document order with PDF object number, "
     "generation, nearest indirect parent, depth, page, type, title, actual text, alternate "
     "text, language, a table's summary and a header cell's scope, one page at a time: count is "
     "how many tags match, next the offset of the following page (null at the end). types, "
     "pages and max_depth keep only some tags. Inline tag dictionaries have no stable object "
     "reference and are not listed.",
     [] {
         return schema(
             {{"doc", doc()},
              LISTING_PROPS},
             {"doc"});
     }},
    {"accessibility_tag_content", "List tag content", "a11y.tags", Flag::read_only,
     "List the marked-content references directly owned by one reachable indirect structure "
     "tag, each with page, MCID and extracted text; object and generation come from "
     "accessibility_tags.",
     [] {
         return schema({{"doc", doc()}, {"object", object_number()}, {"generation", generation()}},
                       {"doc", "object", "generation"});
     }},
    {"accessibility_set_tag_property", "Edit tag property", nullptr, Flag::none,
     "Set or clear one property of a reachable indirect structure tag. Use object and generation "
     "from accessibility_tags. Properties: type, title, actual_text, alternate_text, language, "
     "summary (Table tags: the table's Summary attribute), scope (TH tags: Row, Column or Both). "
     "Summary and scope are written in the tag's Table attribute object (/A, /O /Table); the "
     "role map decides a tag's type. Empty or omitted value clears text properties, summary and "
     "scope; type requires a nonempty PDF name. Undoable.",
     [] {
         return schema(
             {{"doc", doc()},
              {"object", object_number()},
              {"generation", generation()},
              {"property", Str().one_of({"type", "title", "actual_text", "alternate_text",
                                         "language", "summary", "scope"})},
              {"value", Str().d("The new value.")}},
             {"doc", "object", "generation", "property"});
     }},
    {"accessibility_mark_tag_artifact", "Mark tag content as artifact", nullptr, Flag::none,
     "Mark a reachable leaf structure tag's direct marked content as an artifact and remove the "
     "tag from the reading structure; object and generation come from accessibility_tags. Tags "
     "with child structure elements, no direct marked content, content not found on its page, or "
     "content that a damaged or undecodable content stream may hide or change are rejected. "
     "Undoable.",
     [] {
         return schema({{"doc", doc()}, {"object", object_number()}, {"generation", generation()}},
                       {"doc", "object", "generation"});
     }},
    {"accessibility_layout_table_to_blocks", "Change layout table to blocks", nullptr,
     Flag::none,
     "Turn a table used only for layout (label and value pairs, a letterhead grid) into plain "
     "blocks in one step: the Table tag, its THead/TBody/TFoot and TR tags become Div, its TH, "
     "TD and Caption tags P (Div when they hold tags of their own). Content, reading order and "
     "the tags inside cells stay; a table nested in a cell stays a table; Table attributes "
     "(Summary, Scope, spans) are removed, other attributes kept. The tag's type must be Table "
     "after the role map; object and generation come from accessibility_tags. Undoable; returns "
     "the tags as accessibility_tags does.",
     [] {
         return schema({{"doc", doc()}, {"object", object_number()}, {"generation", generation()}},
                       {"doc", "object", "generation"});
     }},
    {"accessibility_move_tag", "Move structure tag", nullptr, Flag::none,
     "Move a reachable indirect structure tag before or after a direct sibling in their "
     "parent's /K array, changing tagged reading order without changing page appearance. Use "
     "object and generation values from accessibility_tags. Rejects distinct parents, duplicate "
     "references and positions that are already current. Undoable.",
     [] {
         return schema(
             {{"doc", doc()},
              {"object", object_number()},
              {"generation", generation()},
              {"anchor", Int().min(1).d("The sibling's object number.")},
              {"anchor_generation", Int().min(0).max(65535).d("The sibling's generation.")},
              {"placement", Str().one_of({"before", "after"})}},
             {"doc", "object", "generation", "anchor", "anchor_generation", "placement"});
     }},
    {"doc_export_office", "Export to Word, PowerPoint, HTML, RTF or Markdown", "export.docx",
     Flag::none,
     "Export to Word (.docx), PowerPoint (.pptx, one slide per page), HTML (.html, one file with "
     "images inline), RTF (.rtf) or Markdown (.md or .markdown: pipe tables, images left out), "
     "chosen by path's extension: text, headings, bold and italic. HTML uses rich styling by "
     "default; set html_mode to simple for CSS-free headings, paragraphs, emphasis and tables. "
     "Simple HTML keeps text and inline images but omits colour and layout styling. Word uses "
     "inferred tables, bordered only along the grid lines the page draws, and positioned "
     "editable shapes on pages with artwork, rotated or large text; each source page retains "
     "its size. Font matching and vector graphics remain limited. Export reads forms 50 deep and "
     "up to 50 000 a page, counting forms the page draws itself. Pages that go past either "
     "limit, or that have pictures past what one export may hold or decode, are listed in "
     "truncated_pages, with a warning; what was left out is missing.",
     [] {
         return schema({{"doc", doc()},
                        {"path", Str().d("The file to write; its extension picks the format.")},
                        {"html_mode", Str().one_of({"rich", "simple"}).def("rich")},
                        {"scanned", Str().one_of({"image", "text"}).def("text").d(
                                        "A scanned page (one picture covering it, invisible recognised text "
                                        "over it) as its words (text, the picture left out) or as its "
                                        "picture (image, the invisible words left out). Elsewhere "
                                        "invisible text beside a picture is left out.")}},
                       {"doc", "path"});
     }},
    {"pdfa_verify", "Verify PDF/A", "standards.pdfa", Flag::read_only,
     "Verify PDF/A compliance: the PDF/A-2b or 3b rules the document breaks (ISO 19005 clause, "
     "message, page, whether Save as PDF/A can fix it), plus what it declares.",
     [] {
         return schema(
             {{"doc", doc()},
              {"level", Str().one_of({"2b", "3b", "2u", "3u"}).d("Default 2b; 2u and 3u also need Unicode text.")}},
             {"doc"});
     }},
    {"print_readiness", "Print readiness", nullptr, Flag::read_only,
     "Verification only. Reports effective image resolution where each image is drawn (not "
     "against the page size), page boxes and bleed past the trim, output intents, fonts that are "
     "not embedded, and the PDF/A-2b structural result. Does not modify the document, embed "
     "fonts, invent a press profile, or check PDF/X.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"pdfa_convert", "Save as PDF/A", "standards.pdfa", Flag::none,
     "Fix what can be fixed for PDF/A-2b or 3b (XMP identification and metadata, an sRGB output "
     "intent, forbidden actions and JavaScript, annotation print flags, image interpolation, "
     "encryption, the file header, the file identifier). Returns what was fixed and what remains "
     "(e.g. fonts that aren't embedded). Undoable; save the document to keep it.",
     [] { return schema({{"doc", doc()}, {"level", Str().one_of({"2b", "3b", "2u", "3u"})}}, {"doc"}); }},
    {"standards_remove_id", "Remove PDF/A or PDF/X identification", nullptr, Flag::none,
     "Remove what identifies the document as PDF/A (its pdfaid: XMP properties) or PDF/X "
     "(GTS_PDFXVersion and GTS_PDFXConformance, in the document information and as pdfxid: or "
     "pdfx: XMP properties), e.g. after edits it no longer meets. Output intents and other "
     "metadata stay. Fails when the document declares nothing of the kind. Undoable.",
     [] {
         return schema({{"doc", doc()}, {"standard", Str().one_of({"pdfa", "pdfx"})}},
                       {"doc", "standard"});
     }},
    {"doc_compare", "Compare files", "doc.compare", Flag::read_only,
     "Compare the text of two open documents, where other is the older version, doc the newer, "
     "and return counts and each change (replaced, inserted, deleted) with the old and new text, "
     "pages (1-based) and rectangles (points, origin bottom-left); with visual, also the regions "
     "that differ visually.",
     [] {
         return schema(
             {{"doc", doc()},
              {"other", Int().d("The older document (from doc_open).")},
              {"limit", Int().min(1).d("List at most this many changes (default 500).")},
              {"visual", Bool().d("Also compare how pages look (page n with page n): regions "
                                  "that differ visually.")}},
             {"doc", "other"});
     }},
    {"doc_compare_report", "Compare report", "doc.compare", Flag::none,
     "Write the compare summary report of two open documents (other the older, doc the newer), "
     "a PDF listing every change, to path.",
     [] {
         return schema({{"doc", doc()},
                        {"other", Int().d("The older document's id.")},
                        {"path", Str().d("The PDF file to write.")}},
                       {"doc", "other", "path"});
     }},
    {"doc_compare_mark", "Mark differences as comments", "doc.compare", Flag::none,
     "Add the differences from other (older) to doc (newer) as comments in doc: highlights over "
     "replaced (blue) and inserted (green) text, notes where text was deleted (red), authored "
     "Compare. Undoable.",
     [] {
         return schema({{"doc", doc()}, {"other", Int().d("The older document's id.")}},
                       {"doc", "other"});
     }},
    {"ocr_recognize", "Recognize text (OCR)", "ocr.recognize", Flag::none,
     "Render pages, read the words in them and add them as invisible text over the page image, "
     "so that scanned pages become searchable and selectable (a searchable image; the image is "
     "not changed). Pages that already have text are skipped unless skip_text_pages or "
     "force_ocr say otherwise; words overlapping existing text are omitted and counted as "
     "already_on_page. With output_mode editable nothing is applied to the document: a new "
     "document of visible text at the recognised boxes is written to out, which must not be the "
     "source; empty pages stay blank. engine and strategy choose the readers (an engine that "
     "cannot run is an error named up front); the four preprocessing flags clean the raster "
     "first. region reads just that part of one page. Returns each page's recognised text, word "
     "count or why it was skipped. It needs the engines (see ocr_status). Searchable output is "
     "undoable as one step.",
     [] {
         return schema(
             {{"doc", doc()},
              {"pages", pages("to recognise (default: all)")},
              {"dpi", Num().min(72).max(600).d(
                          "Resolution pages are read at (default 300; a scanned page is read at "
                          "most at its own resolution).")},
              {"language", Str().enum_values(language_enum()).d("Document language (default "
                                                                "en).")},
              {"engine", Str()
                             .one_of({"auto", kBuiltinOcrEngine, "tesseract"})
                             .d("Which engine reads the pages (default: auto); with "
                                "auto the built-in engine reads first and tesseract is the second "
                                "engine, combined by strategy (only the engines that can run take "
                                "part).")},
              {"strategy", Str()
                               .one_of({"primary", "confidence", "rover"})
                               .d("primary = the first engine alone; confidence = the second "
                                  "engine joins when the first reading's mean confidence is under "
                                  "70 or unknown; rover = both always read, merged. Default: "
                                  "confidence with engine auto, primary otherwise.")},
              {"output_mode", Str().one_of({"searchable", "editable"}).d(
                                  "searchable (default): invisible text over the pages of the "
                                  "open document. editable: a NEW <document>_ocr-style file of "
                                  "visible text written to out; the source is not touched.")},
              {"out", Str().d("Where the editable output is written (required with output_mode "
                              "editable; a new file: never the source path, never an existing "
                              "file).")},
              {"region", Arr(Num()).count(4).d(
                             "[x0, y0, x1, y1] in points from the top-left of the displayed "
                             "page: read only that part. Needs exactly one page.")},
              {"skip_text_pages", Bool().d("Leave pages that already contain text alone (default "
                                           "true).")},
              {"skip_text_files", Bool().d("Batch: leave whole files that already contain text "
                                           "alone (they come back skipped, not read).")},
              {"force_ocr", Bool().d("Read pages and files even when the skip options would "
                                     "leave them alone (default false).")},
              {"auto_rotate", Bool().d("Turn pages scanned sideways or upside down upright "
                                       "before reading (default false).")},
              {"deskew", Bool().d("Straighten skewed text lines before reading (default "
                                  "false).")},
              {"denoise", Bool().d("A 3×3 median filter against scan speckle (default false).")},
              {"binarize", Bool().d("Sauvola binarization: ink to black, paper to white "
                                    "(default false).")}},
             {"doc"});
     }},
    {"ocr_words", "Words of a recognition (for review)", nullptr, Flag::read_only,
     "The words a recognition finds, for inspection without the desktop editor: per page, each "
     "word's text, its box ([x, y, w, h] in points from the top-left of the displayed page), "
     "its confidence and band (high >= 90, medium 70–89, low < 70), which engine read it, and "
     "whether it is a suspect (low band). suspects counts the words a reviewer should look at "
     "first. Changes nothing on the document. retain_review returns a session-local handle for "
     "ocr_review_apply (one per document, at most eight; a new retained recognition replaces "
     "the old one). Takes the reading options of ocr_recognize. It needs the engines (see "
     "ocr_status).",
     [] {
         return schema(
             {{"doc", doc()},
              {"retain_review", Bool()},
              {"region", region()},
              {"pages", pages("to read (default: all)")},
              {"dpi", ocr_dpi()},
              {"language", language()},
              {"engine", engine()},
              {"strategy", strategy()},
              {"auto_rotate", Bool()},
              {"deskew", Bool()},
              {"denoise", Bool()},
              {"binarize", Bool()},
              {"skip_text_pages", Bool().d("Leave pages that already contain text alone (default "
                                           "true).")},
              {"force_ocr", Bool().d("Read pages even when the skip options would leave them "
                                     "alone (default false).")}},
             {"doc"});
     }},
    {"ocr_review_apply", "Apply or discard reviewed OCR words", "ocr.correct", Flag::none,
     "Accept corrected recognition from a review that ocr_words retained. Corrections use "
     "1-based page/word positions and text only; empty text removes a word, omitted words keep "
     "their original text and boxes. The stored document guard refuses stale, foreign or "
     "consumed reviews. Searchable output is one undoable step; editable requires out and "
     "writes a new document (out must not exist yet; the review is kept when it does). discard "
     "releases the review without applying it. Input is capped at 65536 words and 4 MiB, never "
     "truncated.",
     [] {
         Json correction = schema({{"page", Int().min(1)}, {"word", Int().min(1)}, {"text", Str()}},
                                  {"page", "word", "text"});
         return schema({{"doc", doc()},
                        {"review", Int().min(1).d("The handle from ocr_words.")},
                        {"discard", Bool()},
                        {"output_mode", Str().one_of({"searchable", "editable"})},
                        {"out", Str().d("The new file for editable output.")},
                        {"corrections", Arr(std::move(correction)).max_items(65536)}},
                       {"doc", "review"});
     }},
    {"ocr_dictionary", "Read or update an OCR review dictionary", "ocr.correct",
     Flag::destructive,
     "Read, or add and remove words in, an OCR review dictionary file (one case-insensitive word "
     "per UTF-8 line); the caller chooses its per-language path ocr-dictionary-<language>.txt. "
     "Paths honor root; updates are atomic. Refuses invalid words, over 65536 entries or over 4 "
     "MiB. No document changes.",
     [] {
         return schema({{"path", Str().d("The dictionary file.")},
                        {"add", Arr(Str()).max_items(65536).d("Words to add.")},
                        {"remove", Arr(Str()).max_items(65536).d("Words to remove.")}},
                       {"path"});
     }},
    {"ocr_recognize_files", "Recognize text in multiple files", "ocr.recognize_batch",
     Flag::none,
     "Read every page of each PDF in paths and write the searchable result into folder under "
     "the same name. skip_text_files leaves whole files that already contain text alone (they "
     "are their own skipped bucket, nothing is written); skip_text_pages leaves single text "
     "pages alone; force_ocr reads regardless of both. Every output name is checked before the "
     "first page is read: two paths sharing a file name (from different folders) are refused, "
     "and a file of that name already in folder aborts the batch, with the names in the error. "
     "Each written file carries a low_confidence note when words at or under 60 confidence sit "
     "on it (1-based sorted pages). Returns, per file, the output path, word count, skipped "
     "pages or the error, plus recognized/words/skipped_files totals. Takes the reading options "
     "of ocr_recognize. It needs the engines (see ocr_status).",
     [] {
         return schema(
             {{"paths", Arr(Str()).min_items(1).d("The PDF files.")},
              {"folder", Str().d("The output folder.")},
              {"dpi", ocr_dpi()},
              {"language", language()},
              {"engine", engine()},
              {"strategy", strategy()},
              {"skip_text_pages", Bool().d("Leave pages that already contain text alone (default "
                                           "true).")},
              {"skip_text_files", Bool().d("Leave whole files that already contain text alone "
                                           "(default false).")},
              {"force_ocr", Bool().d("Read even where the skip options would leave things alone "
                                     "(default false).")},
              {"auto_rotate", Bool()},
              {"deskew", Bool()},
              {"denoise", Bool()},
              {"binarize", Bool()}},
             {"paths", "folder"});
     }},
    {"ocr_status", "OCR status", "ocr.recognize", Flag::read_only,
     "Whether text recognition is available, where it looks for models (release packages "
     "include them; the environment variable DOVEL_MODELS overrides where it looks), its "
     "languages, and the engines: the built-in one, under its keyword, with its models, and "
     "tesseract (an installed program, with its path).",
     [] { return schema({}, {}); }},
};

}  // namespace

std::span<const Row> accessibility_rows() { return kAccessibilityRows; }

}  // namespace dovel_automation::tools::detail
