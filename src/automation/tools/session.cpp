// Session, document and command tools: open, list, inspect, close and save documents, their
// metadata, protection and opening view, revisions, undo and redo, attachments, printing,
// previews and the desktop editor's commands.
#include "automation/tools/rows.h"

namespace dovel_automation::tools::detail {
namespace {

// Each row has the same order: tool name, title, a command id or nullptr where the row names none,
// a flag, the description, and a lambda that returns the argument schema. The lambda captures
// nothing, and its body runs when it is called, not while the table is filled. The rows meet in
// the document id: doc_open returns it, many other rows take it as doc, edits change the open
// document, and doc_save writes the result out. Adjacent description literals are joined with
// nothing between them, so a piece that breaks inside a sentence must keep its trailing space.
const Row kSessionRows[] = {
    {"attachment_add", "Attach a file", "edit.attach", Flag::none,
     "Attach a file to the document at document level, the Attachments panel; not a paper-clip "
     "comment on a page. name defaults to the file's name. Returns the attachment's key, unique "
     "in the document. Undoable.",
     [] {
         // The name may be left out because the path supplies it: reports/plan.xlsx without a name
         // is listed as plan.xlsx. The key that comes back is worth keeping, since it is unique in
         // the document while a displayed name need not be, and attachment_edit accepts it.
         return schema({{"doc", doc()},
                        {"path", Str().d("The file to attach.")},
                        {"name", Str().d("The attachment's name (default: the file's name).")},
                        {"description", Str().d("The attachment's description.")}},
                       {"doc", "path"});
     }},
    {"attachment_delete", "Delete an attachment", nullptr, Flag::destructive,
     "Delete the document-level attachment with this name (as doc_info lists it). Undoable.",
     [] {
         // Deletion goes by name, not by the key that attachment_add returns, so a caller holding
         // just a key must look the name up in doc_info first. Both arguments are required, which
         // leaves no call that deletes by default.
         return schema({{"doc", doc()}, {"name", Str().d("The attachment's name.")}},
                       {"doc", "name"});
     }},
    {"attachment_edit", "Edit an attachment description", nullptr, Flag::none,
     "Change the description of one attachment, chosen by its exact key from doc_info, or by a "
     "unique displayed name. An empty description clears it. The file and other attachment data "
     "are preserved. Undoable.",
     [] {
         // Neither key nor name is in the required list, because either one can choose the
         // attachment and a schema list of required names can't say "one of these". The
         // description is required although it may be empty: an empty string clears the text, so
         // leaving it out must not mean the same thing.
         return schema({{"doc", doc()},
                        {"key", Str().d("The attachment's key, as doc_info lists it.")},
                        {"name", Str().d("The attachment's displayed name.")},
                        {"description", Str().d("The new description.")}},
                       {"doc", "description"});
     }},
    {"doc_open", "Open a PDF", "file.open", Flag::none,
     "Open a PDF file and return its document id, page count and whether it can be edited. A "
     "path that ends in open parameters, as help systems pass them (`manual.pdf#page=12`, "
     "`#nameddest=Intro` or `#Intro`), opens the file and reports its destination as link_open "
     "does; a path that names a file opens as it is.",
     [] {
         // The path is first taken as a file name and then as a name with open parameters. If a
         // file is really called a#page=2.pdf, it opens as it stands; manual.pdf#page=2 opens
         // manual.pdf and reports page 2 as the destination. Which password is given matters
         // later, since doc_unprotect needs the document to have been opened with the permissions
         // password if it has one.
         return schema(
             {{"path", Str().d("The PDF file, optionally followed by open parameters.")},
              {"password", Str().d("User or owner password for encrypted files.")}},
             {"path"});
     }},
    {"doc_list", "List open documents", nullptr, Flag::read_only,
     "List the open documents with their ids, page counts and unsaved state.",
     [] { return schema({}, {}); }},
    {"doc_info", "Inspect a document", "file.properties", Flag::read_only,
     "Return the document report: metadata, page sizes and labels, bookmarks, annotations, form "
     "fields, links, layers and the Layers panel's tree (layer_order), page transitions and "
     "display times, the destination the document opens at, attachments (for a PDF portfolio "
     "also the one it presents first), fonts, security, repair notes and the objects that could "
     "not be read.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"doc_close", "Close a document", "file.close", Flag::none,
     "Close a document. Fails if it has unsaved changes unless discard_changes is true.",
     [] {
         // Leaving out discard_changes is the same as passing false, so a document with unsaved
         // edits stays open and the call fails. A caller that wants to keep the edits runs
         // doc_save first and then closes; passing true loses them.
         return schema({{"doc", doc()},
                        {"discard_changes", Bool().d("Close even with unsaved changes.")}},
                       {"doc"});
     }},
    {"doc_save", "Save a document", "file.save", Flag::destructive,
     "Save to its own file (an incremental update, which keeps signatures valid) or to a new "
     "path (a full rewrite). The write is atomic. flatten_fill_sign bakes Fill & Sign text, "
     "marks and signatures into the page first and removes those annotations; other comments "
     "and form fields stay. Omit it, or pass false, to leave them editable.",
     [] {
         // The full argument has three states, so it must not be given a default here. Left out,
         // the choice follows path: no path means an incremental update of the document's own
         // file, and a path means a full rewrite. True or false overrides that choice. The
         // flattening happens before the write, so the saved page holds the baked marks and no
         // longer the annotations they came from.
         return schema(
             {{"doc", doc()},
              {"path", Str().d("Save as this file. Omit to save in place.")},
              {"full", Bool().d("Force a full rewrite (or, with false, an incremental update).")},
              {"flatten_fill_sign", Bool().d("Default false.")}},
             {"doc"});
     }},
    {"doc_set_info", "Set document metadata", nullptr, Flag::none,
     "Set a document information entry, such as Title, Author, Subject or Keywords, or a custom "
     "property under any other name (no spaces, delimiters, / or #; at most 127 bytes; doc_info "
     "lists them under custom); an empty value removes it. When the file has XMP metadata, the "
     "matching XMP property (dc:title, dc:creator, dc:description, pdf:Keywords, "
     "xmp:CreatorTool, pdf:Producer) is changed too, and a custom property is kept there as "
     "pdfx:<name> when its name can be an XML name (in a PDF/A file only one already there is "
     "changed). Undoable.",
     [] {
         // The value is required even though empty is allowed, because an empty string removes the
         // entry and a forgotten argument must not do that. For the same reason it has no minimum
         // length. For example, Title with "Report" also changes dc:title when the file has XMP
         // metadata, and Title with "" removes the entry.
         return schema({{"doc", doc()},
                        {"key", Str().d("The entry's name.")},
                        {"value", Str().d("Its value; empty removes it.")}},
                       {"doc", "key", "value"});
     }},
    {"printers", "List printers", nullptr, Flag::read_only,
     "The printers the system's print spooler knows (CUPS on macOS and Linux), with the default "
     "marked.",
     [] { return schema({}, {}); }},
    {"printer_options", "List printer options", nullptr, Flag::read_only,
     "List the printer driver's own job options (with CUPS, from its PPD), such as the paper "
     "tray, paper type or finishing, each with key, label, group, default and choices. Pass "
     "chosen values to doc_print as options. Empty on Windows, where the driver's preferences "
     "window holds them.",
     [] { return schema({{"printer", Str().d("A printer name.")}}, {"printer"}); }},
    {"printer_papers", "List printer paper sizes", nullptr, Flag::read_only,
     "List the media sizes (names and dimensions in points) and the default paper of a printer "
     "driver; with CUPS, its PPD's, by the driver's names, the default being its "
     "*DefaultPageSize; a job on one, or on a standard size of one, is fed it under the PPD's "
     "own keyword.",
     [] {
         // The word default is accepted beside the names from the printers tool, so a caller can
         // ask for paper sizes without listing printers first. The driver's paper names returned
         // here can be passed on as paper in doc_print.
         return schema({{"printer", Str().d("A name from printers, or the word default.")}},
                       {"printer"});
     }},
    {"doc_print", "Print", nullptr, Flag::none,
     "Print with the options of a print dialog, or save the print-ready PDF (path). pages is a "
     "range such as \"1-3, 6, 9-\" with page labels allowed and \"(n)\" for the nth page "
     "whatever its label (labels are looked up first, so a page labelled exactly \"(n)\" wins); "
     "default all. subset goes by page number: pages 2, 7-10 with even prints 2, 8 and 10, not "
     "every second page of the range. layout is fit (default), actual, shrink, custom (scale, "
     "percent), multiple, booklet or poster (scale, overlap, cut_marks). multiple takes "
     "per_sheet 2, 4, 6, 9 or 16, which turns the sheet to suit the grid, or a custom grid of "
     "cols by rows on the sheet as oriented (auto prints portrait), with order, border and "
     "auto_rotate; cut-stack order arranges single-sided sheets for cutting into piles and "
     "stacking left to right, top to bottom, keeping sheet order within each pile; duplex must "
     "be off. A booklet sets two-sided printing itself: both flips on the short edge, front or "
     "back prints one-sided. comments_forms defaults to document-and-markups. paper accepts "
     "Letter/Legal/Tabloid, ARCH A/B/C/D/E1/E, ANSI C/D/E, A0/A1/A2/A3/A4/A5/A6, US #10 "
     "Envelope, a driver paper name from printer_papers, or dimensions; when printer is given "
     "and paper is omitted, uses the printer's default paper if available; use layout actual "
     "for 100% in the print-ready PDF; printer drivers may still substitute paper or scale. "
     "Then path saves, or printer prints with copies, collate, duplex, grayscale and options "
     "(CUPS).",
     [] {
         // Just doc is required, since path or printer decides where the output goes. Several
         // arguments count for one layout: cols 3 with rows 2 puts 6 pages on a sheet, so 13 pages
         // need 3 sheets, and per_sheet must then be left out. An area is two corners, not a
         // corner and a size: [72, 72, 288, 216] is 216 by 144 points, or 3 by 2 inches. With
         // as_image at the default 300 dpi, a Letter page becomes 2550 by 3300 pixels. Driver
         // options stay an open map with string values, because their keys come from the printer.
         return schema(
             {{"doc", doc()},
              {"pages", Str().d("Page range such as \"1-3, 6, 9-\"; labels and \"(n)\" allowed "
                                "(default: all).")},
              {"subset", Str().one_of({"all", "odd", "even"})},
              {"reverse", Bool()},
              {"layout", Str()
                             .one_of({"fit", "actual", "shrink", "custom", "multiple", "booklet",
                                      "poster"})
                             .d("Page scaling (default fit).")},
              {"scale", Num().xmin(0).d("Percent, for custom and poster.")},
              {"per_sheet", Int().min(1).max(256).d("Pages per sheet for multiple.")},
              {"cols", Int().min(1).max(99).d("columns across the sheet; give rows too, and no "
                                               "per_sheet")},
              {"rows",
               Int().min(1).max(99).d("rows down the sheet; give cols too, and no per_sheet")},
              {"order", Str().one_of({"horizontal", "horizontal-reversed", "vertical",
                                      "vertical-reversed", "cut-stack"})},
              {"border", Bool()},
              {"auto_rotate", Bool()},
              {"booklet_subset", Str().one_of({"both", "front", "back"})},
              {"binding", Str().one_of({"left", "right"})},
              {"creep", Num().min(0).max(10).d(
                            "Booklet creep compensation: points each sheet's pages move toward "
                            "the fold, times the sheet's place from the outside (default 0).")},
              {"overlap", Num().min(0).d("Poster overlap in points.")},
              {"cut_marks", Bool().d("Poster cut marks.")},
              {"orientation", Str().one_of({"auto", "portrait", "landscape"})},
              {"comments_forms",
               Str()
                   .one_of({"document", "document-and-markups", "document-and-stamps",
                            "form-fields-only"})
                   .d("What to print besides the document (default document-and-markups).")},
              {"paper", Str().d("A paper name (US Letter, A4…) or a size of its own such as "
                                "8.5x14in, 210x297mm, 10x15cm or 612x792pt (1 to 200 inches a "
                                "side).")},
              {"path", Str().d("Save the print-ready PDF here instead of printing.")},
              {"printer", Str().d("A printer name, or default.")},
              {"copies", Int().min(1).max(999)},
              {"collate", Bool()},
              {"duplex",
               Str()
                   .one_of({"off", "long-edge", "short-edge", "printer"})
                   .d("Two-sided printing (default off); printer uses the printer's current "
                      "default: Windows sends its duplex setting when supported, otherwise "
                      "preserves the driver default, including manual two-sided preferences; "
                      "CUPS leaves the setting unspecified.")},
              {"grayscale", Bool()},
              {"area", Arr(Num()).count(4).d(
                           "Print a selected area: [x0, y0, x1, y1] in points from the top-left "
                           "of the displayed page, of the one page in pages, sized by layout "
                           "fit/actual/shrink/custom.")},
              {"as_image",
               Bool().d("Render every page to a picture at dpi before placing it on the paper, "
                        "for printers that skip text, shading or transparency; the print is no "
                        "longer searchable text, and with grayscale the pictures are grey, so "
                        "the printer isn't asked for grayscale.")},
              {"dpi", Num().min(72).max(600).d("Resolution for as_image (default 300).")},
              {"options", Obj()
                              .values(Str())
                              .d("Printer driver options from printer_options: key → choice "
                                 "value.")}},
             {"doc"});
     }},
    {"doc_protect", "Protect with passwords", "protect.password", Flag::none,
     "Encrypt the document (applied by the next doc_save, a full rewrite). The restrictions "
     "(printing, changes, copy, accessibility) and their defaults apply only when "
     "permissions_password is given. With open_password alone the document is encrypted and "
     "everything stays allowed, so passing a restriction without permissions_password is an "
     "error. Passwords are never echoed back. Undoable.",
     [] {
         // The two passwords are optional and do different work, and their minimum length of 1
         // means that leaving one out is the way to say there is none. The rule that ties the four
         // restrictions to permissions_password can't be put in the required list, so it is told
         // in their descriptions. With permissions_password alone, printing is high, changes is
         // none, copy is false and accessibility is true. Nothing is encrypted on disk until
         // doc_save runs, and that save is a full rewrite.
         return schema(
             {{"doc", doc()},
              {"open_password",
               Str().min_len(1).d("Required to open the document. On its own it restricts "
                                  "nothing.")},
              {"permissions_password",
               Str().min_len(1).d("Required to change security; enables "
                                  "printing/changes/copy/accessibility and their defaults.")},
              {"printing", Str()
                               .one_of({"none", "low", "high"})
                               .d("Needs permissions_password. Default high.")},
              {"changes", Str()
                              .one_of({"none", "pages", "fill-sign", "comment-fill-sign",
                                       "any-except-extract"})
                              .d("Needs permissions_password. Default none.")},
              {"copy", Bool().d("Allow copying text and images (needs permissions_password; "
                                "default false).")},
              {"accessibility", Bool().d("Allow screen readers to read the text (needs "
                                         "permissions_password; default true).")},
              {"compatibility", Str()
                                    .one_of({"aes-256", "aes-128", "rc4-128", "rc4-40"})
                                    .d("Encryption (default aes-256).")},
              {"encrypt_metadata", Bool().d("Default true.")}},
             {"doc"});
     }},
    {"doc_unprotect", "Remove security", "protect.remove", Flag::destructive,
     "Remove password security (the document must have been opened with its permissions "
     "password, or have none). Applied by the next doc_save. Undoable.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"doc_initial_view", "Initial view", nullptr, Flag::none,
     "Read or change how the document opens and its reading options: the navigation panel, the "
     "page layout, the magnification, the page it opens at, the window options (fit_window, "
     "center_window, full_screen, display_title), the interface options (hide_menubar, "
     "hide_toolbar, hide_window_ui), the language and the binding. Only the given ones change; "
     "returns the result. Undoable.",
     [] {
         // Leaving an argument out keeps the present setting, so a call with doc alone just reads
         // the view. Declaring default values here would blur that, because an absent hide_toolbar
         // and a false one mean different things: the first keeps the toolbar setting and the
         // second turns the hiding off. The magnification is typed Any since it takes either a
         // word such as fit_width or a percentage such as 125.
         return schema(
             {{"doc", doc()},
              {"navigation",
               Str().one_of({"page", "bookmarks", "pages", "attachments", "layers"})},
              {"layout", Str().one_of({"default", "single", "continuous", "two_up",
                                       "two_up_continuous", "two_up_cover",
                                       "two_up_continuous_cover"})},
              {"magnification", Any().d("default, actual, fit_page, fit_width, fit_height, "
                                        "fit_visible, or a percentage")},
              {"page", Int().min(1)},
              {"fit_window", Bool().d("Window option.")},
              {"center_window", Bool().d("Window option.")},
              {"full_screen", Bool().d("Window option.")},
              {"display_title", Bool().d("Window option.")},
              {"hide_menubar", Bool().d("Interface option.")},
              {"hide_toolbar", Bool().d("Interface option.")},
              {"hide_window_ui", Bool().d("Interface option.")},
              {"language", Str()},
              {"binding", Str().one_of({"left", "right"})}},
             {"doc"});
     }},
    {"doc_revisions", "List revisions", nullptr, Flag::none,
     "List the document's saved revisions (oldest first): each incremental update is one. "
     "Returns revision number, where it ends in the file and its size, and which signatures sign "
     "exactly that revision.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"doc_open_revision", "Open a revision", nullptr, Flag::none,
     "Open a saved revision of the document (from doc_revisions; 1 = the oldest) as a new, "
     "unsaved document, to see the file as it was then.",
     [] {
         // Numbers count upward from the oldest state, so a file first written whole and then
         // updated twice incrementally has revisions 1, 2 and 3, with 1 the file before both
         // updates. The result is a separate unsaved document with its own place among the open
         // ones, so it needs a doc_save with a path if it is to be kept.
         return schema({{"doc", doc()}, {"revision", Int().min(1).d("1 = the oldest")}},
                       {"doc", "revision"});
     }},
    {"edit_undo", "Undo", "edit.undo", Flag::none, "Undo the last edit of a document.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"edit_redo", "Redo", "edit.redo", Flag::none, "Redo the last undone edit of a document.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"command_list", "List commands", nullptr, Flag::read_only,
     "Every registered Dovel command with its menu, shortcut, whether it is enabled now, and "
     "the tool that automates it.",
     [] {
         // The required list is empty, so a bare call lists the whole registry. The enabled state
         // holds for the moment of the call: an edit or an undo in between can change it, so an
         // earlier listing is no proof that command_run will find the command enabled.
         return schema(
             {{"doc", doc()},
              {"filter", Str().d("Narrows the listing.")},
              {"enabled_only", Bool()}},
             {});
     }},
    {"command_run", "Run a command", nullptr, Flag::destructive,
     "Run a registry command through its headless tool. Pass that tool's arguments in params "
     "(see command_list). Unknown params are ignored with warnings; path confinement still "
     "applies.",
     [] {
         // The params object is left open because its shape depends on the id, which names a
         // command whose own tool defines the arguments. A misspelt argument therefore doesn't
         // stop the call; it comes back as a warning and the tool runs without it, so callers
         // should read the warnings. The row carries the destructive flag since the id decides
         // what is done.
         return schema({{"id", Str().d("A command id from command_list.")},
                        {"params", Obj().d("The arguments of the command's tool.")}},
                       {"id"});
     }},
    {"command_batch", "Run several commands", nullptr, Flag::destructive,
     "Run steps in order (at most 1000). Returns completed/failed counts and per-step "
     "ok/result/error; stop_on_error defaults to true.",
     [] {
         // A step has the same two fields as a command_run call, with the id required and the
         // params optional for commands that need none. It is a named local so that it can be
         // moved into the array schema below.
         Json step = schema({{"id", Str()}, {"params", Obj()}}, {"id"});
         // Moving the step hands its contents to the array schema without a copy, and the local
         // isn't used after that. With stop_on_error left out, a failure in the second of three
         // steps means the third is not tried; with false, the third still runs and the result
         // reports both outcomes.
         return schema({{"steps", Arr(std::move(step))}, {"stop_on_error", Bool()}}, {"steps"});
     }},
    {"doc_inspect", "Inspect open documents", nullptr, Flag::read_only,
     "With doc, return doc_info; otherwise return information for every open document (empty "
     "documents array when none are open).",
     [] { return schema({{"doc", doc()}}, {}); }},
    {"render_preview", "Render a preview", nullptr, Flag::read_only,
     "Render a PNG bounded by max_side (default 1024), without changing or saving the document. "
     "Page defaults to 1; doc may be omitted when exactly one document is open. Render warnings "
     "follow the image as page_render gives them.",
     [] {
         // The larger side sets the size, whichever way the page is turned: for a 612 by 792 point
         // page, 1024 pixels on the long side leaves about 791 on the short one. Leaving doc out
         // works while exactly one document is open, so a caller that opens a second one must
         // begin to pass it.
         return schema({{"doc", doc()},
                        {"page", Int().min(1)},
                        {"max_side", Int().min(1).max(4096).d(
                                         "The largest side of the PNG, in pixels.")}},
                       {});
     }},
};

}  // namespace

// The span carries the table's address and row count and copies no rows. It stays valid after the
// return because the array has static storage duration, and its length follows the initialiser, so
// a new row needs no change here. The array itself has internal linkage, which makes this function
// the way to reach it from other source files.
std::span<const Row> session_rows() { return kSessionRows; }

}  // namespace dovel_automation::tools::detail
