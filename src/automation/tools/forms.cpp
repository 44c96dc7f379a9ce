// Form and script tools: form fields, field and document JavaScript, form data exchange, the
// action wizard and XFA conversion.
#include <cstdint>

#include "automation/tools/rows.h"

namespace dovel_automation::tools::detail {
namespace {

// Field ids are document-local 48-bit identities.
constexpr std::uint64_t kMaxFieldId = 281474976710655ULL;  // 2^48 - 1

// Builds the schema of a field_id argument; what is the description that the caller shows for it.
// Both bounds are inclusive, so 0 and 2^48 - 1 pass and 2^48 doesn't. That range lies below 2^53,
// so an id survives a trip through a JSON reader that keeps numbers as doubles. The three tools
// that use it (form_set_image, js_run, js_event) leave it optional and take the field name beside
// it.
Json field_id(const char* what) { return Int().min(0).max(kMaxFieldId).d(what); }
// The trigger names accepted inside one item of form_set_actions. js_event spells out the same six
// in its own list, and the descriptions of form_actions and form_set_actions name them again, so a
// name added or changed here has to change in those places too. form_focus uses other words
// (enter, exit) and doesn't share this list.
Json triggers() {
    return Str().one_of(
        {"mouse_up", "mouse_down", "mouse_enter", "mouse_exit", "on_focus", "on_blur"});
}
// Schema of one item of form_set_actions: a trigger plus the action it gets. Only trigger is
// required, because which of the other keys appears depends on the kind of action. That an item
// carries one action is said in the tool's description and isn't expressed here: {"trigger":
// "mouse_up", "url": "...", "page": 2} fits this schema. reset has no minimum length because []
// has a meaning there, all fields. page starts at 1, as page numbers do in the other tools.
Json field_action() {
    return Obj()
        .props(obj({{"trigger", triggers()},
                    {"javascript", Str()},
                    {"url", Str()},
                    {"reset", Arr(Str())},
                    {"menu", Str()},
                    {"page", Int().min(1)},
                    {"show", Arr(Str())},
                    {"hide", Arr(Str())},
                    {"submit", Str()}}))
        .req({"trigger"});
}

// One row per tool, filled by position: name, title, a dotted id or nullptr, flag, description,
// and a captureless lambda that builds the argument schema when called. The dotted id isn't a
// unique key; three rows share form.prepare. A row has one flag for all its uses, so a tool that
// merely reads when called without a change, such as form_tab_order or js_enabled, still isn't
// read_only. Descriptions are adjacent literals that the compiler joins, so each piece needs its
// own space before the next word.
const Row kFormRows[] = {
    {"form_fields", "List form fields", nullptr, Flag::read_only,
     "List every interactive form field with its name, type (\"text\", \"checkbox\", \"radio\", "
     "\"combo\", \"list\", \"button\" or \"signature\"), value, options, page, rect "
     "(top-left-origin points), rotation (0, 90, 180 or 270 degrees counterclockwise), and "
     "read-only and required flags. A calculated field also carries calculate as {op, fields} "
     "or {notation} in the form form_set_props takes them, or {script} for a custom Calculate "
     "script (set with form_set_script). Push buttons carry caption (the first widget's normal "
     "label) and captions [{widget, caption}] for all widgets, 1-based. Radio groups carry "
     "on_widgets, the 1-based numbers of the buttons that are on (the only way to tell apart "
     "buttons that share an option). A check box whose widgets have different on states lists "
     "them as options, with the one that is checked (null when none). Combo and list boxes carry "
     "selected, the 1-based positions in options of the selected items, which tells apart "
     "options that share an export value.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"form_fill", "Fill in form fields", nullptr, Flag::none,
     "Set several fields at once as one undo step. values maps field names (as form_fields gives "
     "them) to a string for text fields, combo boxes and radio groups (an option); true or false "
     "for check boxes, or one of a check box's options to check that widget and clear the "
     "others; an array of strings for multi-select lists; or {\"widget\": n}, which turns on "
     "button n (1-based) of a check box or radio group and never turns it off (to clear, null "
     "for a radio group that allows it, false for a check box). Of radio buttons that share an "
     "option only the named one is on, unless the group has RadiosInUnison. A radio option is an "
     "export value as form_fields lists it in options; where one button's on-state name equals "
     "another button's export value, the export value wins, and an on-state name that no export "
     "value matches still selects its button. A radio option may also be a JSON number: a whole "
     "number names the option spelled as that integer (1, 1.0 and 1e0 all name the option 1), "
     "any other number only an option spelled exactly as JSON prints it (1.5). A value that "
     "names no option is refused with the options listed. Appearances are regenerated so that "
     "every viewer shows the values. Thai that the field's font can't hold is drawn from Dovel's "
     "built-in Thai face (a build without one refuses it); any other value whose characters the "
     "field's font can't draw (Chinese in a Helvetica field) is still saved, and warnings in the "
     "result names the field and the character: the program draws ? there and asks other "
     "viewers to redraw the field from its value.",
     [] {
         // The second list passed to schema names the required arguments, here and in the other
         // rows. values lists no properties because its keys are the document's own field names,
         // and it puts no type on the values because that depends on the field: {"Name": "Ann",
         // "Agree": true, "Size": {"widget": 2}} mixes three kinds in one call. Whether a value
         // suits its field can be decided only against the document, not by this schema.
         return schema({{"doc", doc()}, {"values", Obj().d("Field name → value.")}},
                       {"doc", "values"});
     }},
    {"form_focus", "Move the focus into or out of a field", nullptr, Flag::none,
     "The field gains (event enter) or loses (event exit) the focus, as when someone clicks or "
     "tabs into or out of it. On a dynamic XFA form the form's enter or exit scripts for the "
     "field run; on another form the widget's own On Focus or On Blur JavaScript runs, if it has "
     "one (js_event runs the same scripts by trigger name). What the scripts change is one "
     "undoable edit, and none when they change nothing. Changing a field's value (form_fill) "
     "runs its exit scripts already, so the next exit of that field doesn't run them again. "
     "Returns changed and the scripts' alerts, console output, requests and errors.",
     [] {
         // event has no default, so a caller must say which way the focus moves. The words differ
         // from those of js_event: enter here matches on_focus there and exit matches on_blur, and
         // neither tool's list contains the other's words. The default of widget is stated only in
         // its description; the schema carries no default value, so whoever changes the default
         // has to change the text too.
         return schema(
             {{"doc", doc()},
              {"field", Str().d("Field name (from form_fields).")},
              {"event", Str().one_of({"enter", "exit"})},
              {"widget", Int().min(1).d("The radio button of the group or the copy of the field "
                                        "(1-based, default 1).")}},
             {"doc", "field", "event"});
     }},
    {"form_reset", "Clear form", nullptr, Flag::destructive,
     "Reset fields to their default values: all of them, or only those listed. Undoable.",
     [] {
         // fields is optional because leaving it out is the way to reset the whole form. The
         // description gives that meaning to a missing list. The rule that [] stands for all
         // fields is written for the reset action of form_set_actions, so don't carry it over to
         // this argument.
         return schema({{"doc", doc()}, {"fields", Arr(Str()).d("The fields to reset.")}},
                       {"doc"});
     }},
    {"form_add_field", "Prepare form: add a field", nullptr, Flag::none,
     "Add a form field on a page at rect [x0, y0, x1, y1] (points from the top-left of the "
     "displayed page); type image is a picture placeholder that form_set_image fills. name "
     "defaults to the next free name of the field's kind, in the series Text1, Check Box1, "
     "Group1, Dropdown1, List Box1, Button1, Image1, Signature1, Date1 (for text, checkbox, "
     "radio, combo, list, button, image, signature and date in that order); a dotted name such "
     "as MASTER.first makes the field first under the parent field MASTER. Radio buttons join "
     "the radio group named by group (a new group otherwise) with the export value export. "
     "Returns the field's name. Undoable.",
     [] {
         // The required four are what every kind of field needs; the rest apply to some types
         // only, such as group and export to radio, options to combo and list, editable to combo.
         // The schema doesn't tie them to type. A new type has to be added both to this list and
         // to the series of default names in the description, which is in a different order. rect
         // is two corners with y growing downwards: [72, 72, 272, 92] is a field 200 points wide
         // and 20 high, one inch below the top edge.
         return schema(
             {{"doc", doc()},
              {"page", Int().min(1).d("The 1-based page.")},
              {"type", Str().one_of({"text", "date", "checkbox", "radio", "combo", "list",
                                     "button", "image", "signature"})},
              {"rect", rect4("The field's rectangle [x0, y0, x1, y1] in points from the "
                             "top-left of the displayed page.")},
              {"name", Str().d("The field name.")},
              {"multiline", Bool()},
              {"group", Str().d("Radio group to join.")},
              {"export", Str().d("Radio button export value (default Choice1).")},
              {"options", Arr(Str()).d("Combo box / list box items.")},
              {"editable", Bool().d("Combo box accepts typed text.")},
              {"multi_select", Bool()},
              {"caption", Str().d("Button label.")}},
             {"doc", "page", "type", "rect"});
     }},
    {"form_add_field_table", "Prepare form: add a table of text fields", "form.add.text_table",
     Flag::none,
     "Divide rect into rows and columns of text fields, one per cell, as one undo step. rect in "
     "points from the top-left of the displayed page [x0, y0, x1, y1]; rows 1-100 from the top; "
     "columns 1-50, or as many as names or widths list. Each column names its cells from its "
     "pattern in names: an N on its own after _ - / or : (price_N), # or {row} is the row "
     "number, {col} the column number, {seq} counts every cell along the rows, starting at "
     "first_row; with none of them the row number goes at the end. Rows count from first_row "
     "(default 1). Without names the columns are Table1_N, Table1_c2_N, … using the first free "
     "TableK. widths are relative (default equal); row_gap and column_gap are points between "
     "cells (default 0). Nothing is added if a cell would be under 4 points or a name would "
     "contain a period, repeat, or already exist; the error says which. Returns the fields' "
     "names. Undoable.",
     [] {
         // columns is optional because the length of names or widths can supply it, while rows has
         // no other source. widths must be above 0 (xmin excludes the bound), but the gaps may be
         // 0. Widths are shares: over 200 points without gaps, [1, 3] gives columns of 50 and 150.
         // With first_row 5 and 3 rows, price_N yields price_5, price_6 and price_7. The limits
         // allow 100 x 50 = 5000 fields in one undo step. Cell size and name clashes depend on the
         // page and document, so they are refused at run time, not here.
         return schema(
             {{"doc", doc()},
              {"page", Int().min(1).d("The 1-based page.")},
              {"rect", rect4("The table's rectangle.")},
              {"rows", Int().min(1).max(100)},
              {"columns", Int().min(1).max(50)},
              {"names", Arr(Str()).d("One name pattern per column.")},
              {"widths", Arr(Num().xmin(0)).d("Relative column widths, one per column.")},
              {"row_gap", Num().min(0)},
              {"column_gap", Num().min(0)},
              {"first_row", Int().min(0).max(99999)}},
             {"doc", "page", "rect", "rows"});
     }},
    {"form_set_image", "Set an image field's picture", nullptr, Flag::none,
     "Show an image file (PNG, JPEG, TIFF, GIF or BMP) in an image field or a button, scaled to "
     "fit and centred, as clicking an image field does. On an XFA form the picture is also kept "
     "in the form's data, base64-encoded, and the form shows it from there. Undoable.",
     [] {
         // field stays required even when field_id is given, because the id must agree with the
         // name: the id narrows the choice and doesn't replace the name. An id is local to its
         // document, so one read from form_fields for one document says nothing about a field in
         // another.
         return schema(
             {{"doc", doc()},
              {"field", Str().d("The field name.")},
              {"field_id", field_id("Optional exact document-local identity from form_fields; "
                                    "requires matching field name.")},
              {"path", Str().d("The image file.")}},
             {"doc", "field", "path"});
     }},
    {"form_set_props", "Field properties", nullptr, Flag::none,
     "Change the given properties of one field (field) or of a list of unique field names "
     "(fields, 1–1000). A bulk change is atomic and one Undo step; an invalid or locked field "
     "leaves every field unchanged. Only the given properties change, and partial appearance "
     "changes preserve each field's other colours and font. name, rect, rotation and caption "
     "require a single field. A dotted name such as MASTER.first is the full name and moves the "
     "field under those parent fields; a plain name renames it within its parent. A rename also "
     "renames the field in the calculations that read it (calculate field lists and notation, "
     "and getField calls naming it in a string literal; names built at run time are not "
     "rewritten), in the same undo step, and formulas_updated lists the fields whose calculation "
     "changed. caption changes one push-button normal label; other widgets and icon-only layouts "
     "are preserved. max_length 0 = no limit; font_size 0 = auto; options are combo and list "
     "items; format, validate and calculate follow the standard AF rules of form scripts. "
     "default is the value Reset form gives (check boxes and radio buttons use their on state, "
     "the empty string for off). flags takes the names scroll, rich_text, password, "
     "file_select, spell_check, comb (needs max_length), sort, editable, multi_select and "
     "commit_immediately. Undoable.",
     [] {
         // Only doc is required because the target may come as field or as fields, a choice that a
         // plain list of required names can't express. A property left out stays as it is, which
         // differs from an empty or zero value: caption "" clears the label, max_length 0 lifts
         // the limit and font_size 0 means auto. format, validate and calculate are Any because
         // each takes an object or the string "none", as in {"op": "sum", "fields": ["Price",
         // "Tax"]} against "none". flags fixes only the type of its values; the accepted names are
         // in the description. unique keeps a field from being listed twice in one atomic edit.
         return schema(
             {{"doc", doc()},
              {"field", Str().d("The field's current name.")},
              {"fields", Arr(Str()).min_items(1).max_items(1000).unique().d(
                             "Apply the same changes to these fields in one atomic edit. Use "
                             "either field or fields.")},
              {"name", Str().d("The new name.")},
              {"tooltip", Str()},
              {"export_value", Str().d("Checkbox/radio export value; preserves appearance states "
                                       "and selection. Requires a single field.")},
              {"caption", Str().d("Normal push-button label; an empty string clears it. "
                                  "Requires a single field.")},
              {"widget", Int().min(1).d("The widget whose caption or export value changes "
                                        "(1-based, default 1; only with caption or export_value; "
                                        "the numbering of form_fields' captions and export "
                                        "values).")},
              {"read_only", Bool()},
              {"required", Bool()},
              {"multiline", Bool()},
              {"max_length", Int().min(0)},
              {"options", Arr(Str())},
              {"align", Str().one_of({"left", "center", "right"})},
              {"locked", Bool().d("Lock the field's properties (only unlocking is accepted "
                                  "while locked).")},
              {"default", Str()},
              {"check_style", Str()
                                  .one_of({"check", "circle", "cross", "diamond", "square", "star"})
                                  .d("Check boxes and radio buttons: the mark shown when on.")},
              {"flags", Obj().values(Bool())},
              {"font_size", Num().min(0)},
              {"rect", rect4("Move/resize: points from the top-left of the displayed page.")},
              {"rotation", Int().one_of_ints({0, 90, 180, 270}).d(
                               "Widget rotation in degrees, counterclockwise. The field keeps "
                               "its rectangle; its content turns inside it.")},
              {"appearance", Obj().d(
                                 "The Appearance tab: border, fill and text_color (#RRGGBB, a "
                                 "colour name or \"none\"), width (0–12 points; 1 thin, 2 medium, "
                                 "3 thick), style (solid, dashed, beveled, inset, underline) and "
                                 "font (helvetica, times, courier).")},
              {"format", Any().d(
                             "The Format tab: an object with type \"number\" and decimals, "
                             "currency, separator (0–4) and negative (0–3), type \"percent\", "
                             "type \"date\" or \"time\" with a pattern (such as mm/dd/yyyy), type "
                             "\"zip\", \"zip4\", \"phone\" or \"ssn\", type \"mask\" with a mask "
                             "(such as AA-9999), or the string \"none\".")},
              {"validate", Any().d("The Validate tab: an object with min and max (either may be "
                                   "left out, or null) or \"none\".")},
              {"calculate", Any().d(
                                "The Calculate tab: an object with op (\"sum\", \"product\", "
                                "\"average\", \"min\" or \"max\") and fields (a list of field "
                                "names), an object with notation (simplified field notation, "
                                "such as Price * Qty), or \"none\".")}},
             {"doc"});
     }},
    {"form_tab_order", "Set the tab order", nullptr, Flag::none,
     "Set the tab order of the pages: row (top to bottom, left to right; right to left in a "
     "document bound on the right), column, structure, or annotations (unspecified); or order "
     "tabs by hand: field with move earlier or later moves that field one place on its page. "
     "Without `order` or `field` it only reads. Returns the resulting order of fields "
     "(tab_order) and each page's tab order (page_tabs, as the page properties show it). "
     "Undoable.",
     [] {
         // With only doc required, a call without changes serves as the reading form of the tool.
         // order sets whole pages, while field and move shift one field by one place; move without
         // field names nothing to shift, so such a call only reads. pages is given a phrase, not a
         // sentence, as in form_detect_fields, so keep the lower-case wording when you edit it.
         return schema(
             {{"doc", doc()},
              {"order", Str().one_of({"row", "column", "structure", "annotations"})},
              {"pages", pages("to set (default: all)")},
              {"field", Str().d("The field to move.")},
              {"move", Str().one_of({"earlier", "later"})}},
             {"doc"});
     }},
    {"form_calculation_order", "Read or set the calculation order", "form.calculation_order",
     Flag::none,
     "List the calculated fields in the order in which they calculate, each with its formula "
     "(as form_fields shows calculate), the fields it reads (reads; a script's names built at "
     "run time aren't known) and its issues: missing_field (it reads field, which the form "
     "doesn't have, so it gets no value there), runs_too_early (it reads field, which "
     "calculates after it, so it shows a stale value), cycle (it reads fields, which read it "
     "back; no order fixes that, a formula has to change), not_in_order (the document's order "
     "leaves it out, so other viewers may not calculate it) and built_names (its script also "
     "reads fields by names it builds at run time, which aren't checked). extra lists the "
     "entries of the document's order that calculate nothing. Without a change it only reads. "
     "Changes, one at a time: order (these fields first, in this order, then the other "
     "calculated fields in their order), field with move earlier or later (one place), or fix "
     "true (only what must move moves, so every field calculates after the fields it reads, and "
     "the extra entries go). A change recalculates the form. Undoable.",
     [] {
         // order is a list of field names here, but one of four words in form_tab_order. It may be
         // partial: if the current order is A, B, C, then ["C"] gives C, A, B. fix is for fields
         // that run too early: if Total reads Tax but comes before it, fix moves them so that Tax
         // calculates first. Two fields that read each other can't be put right by any order. That
         // order, move and fix exclude one another is stated in the description and isn't enforced
         // by this schema.
         return schema({{"doc", doc()},
                        {"order", Arr(Str()).d("Field names to calculate first.")},
                        {"field", Str()},
                        {"move", Str().one_of({"earlier", "later"})},
                        {"fix", Bool()}},
                       {"doc"});
     }},
    {"doc_export_data", "Export comments or form data", nullptr, Flag::destructive,
     "Write comments and/or form data to path (what: all, the default, comments or fields); the "
     "extension picks the format: .xfdf or .fdf (comments and/or fields), .xml, .csv or .txt "
     "(form data). For an XFA form, .xml is its data alone, rooted at the form's root data node, "
     "and .xdp an XML Data Package holding the whole datasets.",
     [] {
         // There is no format argument because the extension of path decides it, so path does two
         // jobs: report.xfdf and report.csv give different kinds of file from the same call. what
         // matters for .xfdf and .fdf, which can hold comments, fields or both; the .xml, .csv and
         // .txt formats carry form data. Its default, all, is stated in the description and isn't
         // part of the schema.
         return schema({{"doc", doc()},
                        {"path", Str().d("The file to write.")},
                        {"what", Str().one_of({"all", "comments", "fields"})}},
                       {"doc", "path"});
     }},
    {"doc_import_data", "Import comments or form data", nullptr, Flag::none,
     "Import comments and/or field values from an XFDF, FDF, XML, CSV or tab-delimited text "
     "file (detected from its content), or the comments of another PDF, each onto the page with "
     "the same number (comments on pages past this document's last page are left out). Comments "
     "with the same name are replaced; values go through the form's formats and validation. For "
     "an XFA form, an XDP, datasets or data XML file replaces the form's data: a laid-out form is "
     "laid out again from it (rows included) and its calculations run. Undoable.",
     [] {
         // Unlike doc_export_data, this tool goes by the content of the file and not by its
         // extension, so a renamed file is still recognised and no format argument is needed.
         // Comments are matched by name, so importing the same named comments a second time
         // replaces them and doesn't add copies. Pages are matched by number: from a 10-page
         // source into a 6-page document, the comments of pages 7 to 10 are left out.
         return schema({{"doc", doc()}, {"path", Str().d("The file to read.")}}, {"doc", "path"});
     }},
    {"form_delete_field", "Delete a field", nullptr, Flag::destructive,
     "Delete a form field and all its widgets, or with widget only that one: one radio button "
     "of a group (widget n is the nth of the radio group's options in form_fields), or one copy "
     "of a duplicated field. A field's last widget takes the field with it. Undoable.",
     [] {
         return schema({{"doc", doc()},
                        {"field", Str().d("The field name.")},
                        {"widget", Int().min(1).d("Delete only this widget (1-based).")}},
                       {"doc", "field"});
     }},
    {"form_merge_data", "Merge data files into spreadsheet", "form.merge_data", Flag::none,
     "Collect the field values of form data files (FDF, XFDF) or filled-in PDF forms into one "
     "CSV file at path: a column per field name, a row per file. Returns the row and column "
     "counts.",
     [] {
         // This tool takes no doc: it works from files on disk, not from an open document, and
         // writes a new file. At least one input is required, since the columns come from the
         // field names found in the inputs. Two files with the fields A, B and B, C give three
         // columns and two rows, B being shared.
         return schema({{"paths", Arr(Str()).min_items(1).d("The data files or filled-in "
                                                            "forms.")},
                        {"path", Str().d("The CSV file to write.")}},
                       {"paths", "path"});
     }},
    {"js_run", "Run JavaScript", "tools.js_console", Flag::none,
     "Run Acrobat JavaScript in the document as the JavaScript console does, or as push button "
     "field's Mouse Up script when field is given; on a laid-out XFA form field runs that "
     "button's XFA click script instead, in JavaScript or FormCalc, which can add and remove "
     "rows and show or hide subforms. The script sees the form object model: this/getField, "
     "event, app, util, console, display, color, and the document-level scripts (except the PDF "
     "container scripts when XFA layout is active; they remain available through "
     "js_document_scripts). Field changes and resetForm are applied as one undoable step. "
     "Returns the alerts of the script and of the field scripts that follow it (each with its "
     "message, title, icon and buttons, in order; AcroForm replies consume the ordered answers; "
     "missing replies cancel input or use the alert button set's safe default), the console "
     "output, the requests (print, page, url, submit, attachment), the error, the errors of "
     "document-level scripts that failed (the rest still ran), and the warnings from applying "
     "the changes.",
     [] {
         // answers is a queue: each popup, response or alert takes the next entry, so null is
         // needed to hold a place. [null, "yes"] cancels the first prompt and answers the second.
         // The schema's limit of 4096 and the one applied at run time use different units,
         // characters against UTF-8 bytes. A Thai letter takes 3 bytes, so 1500 of them are within
         // the first limit but make 4500 bytes and exceed the second. field is optional, unlike in
         // js_event, because a script can also run as in the console, without a button.
         return schema(
             {{"doc", doc()},
              {"script", Str().d("The JavaScript source.")},
              {"field", Str().d("Run as this button's Mouse Up event.")},
              {"field_id", field_id("Optional exact field identity from form_fields; requires "
                                    "matching field name and is scoped to this document.")},
              {"answers",
               Arr(Types({"string", "null"}).max_len(4096))
                   .max_items(32)
                   .d("Ordered popup, response and alert answers; strings are limited to 4096 "
                      "UTF-8 bytes at runtime; null cancels a popup or response, and selects an "
                      "alert default (OK, Cancel or No, by button set).")}},
             {"doc", "script"});
     }},
    {"js_event", "Run a field's pointer or focus script", nullptr, Flag::none,
     "Run the JavaScript action that widget widget of AcroForm field field has for event, as "
     "when the pointer enters (mouse_enter), leaves (mouse_exit), presses (mouse_down) or "
     "releases (mouse_up) it, or it gains (on_focus) or loses (on_blur) the focus, in the "
     "document's script realm (variables document scripts and earlier scripts left are kept), "
     "with event.name Mouse Enter, Mouse Exit, Mouse Down, Mouse Up, Focus or Blur. Nothing "
     "runs when the widget has no JavaScript for that event, JavaScript is off, or the form is a "
     "laid-out XFA form (use form_focus and js_run there). What it changes is one undoable edit. "
     "Pointer-over and focus scripts run unasked in a viewer, so their requests to print, open "
     "Save As or show a panel are dropped and noted on the console; mouse_down and mouse_up keep "
     "them. Returns changed and the script's alerts, console output, requests and errors.",
     [] {
         // The target is found in two steps: field_id tells apart fields that share a name, then
         // widget picks a button or copy within that field. Both are optional, and widget counts
         // from 1. The events are the same six as in triggers(), written out here in another
         // order, so the two lists have to be kept equal by hand. Unlike js_run, this tool takes
         // no script, since it runs the one the widget already has, and it offers no answers
         // argument.
         return schema(
             {{"doc", doc()},
              {"field", Str().d("Field name (from form_fields).")},
              {"event", Str().one_of({"mouse_enter", "mouse_exit", "mouse_down", "mouse_up",
                                      "on_focus", "on_blur"})},
              {"field_id", field_id("Optional exact field identity from form_fields: of fields "
                                    "sharing the name, the one to run.")},
              {"widget", Int().min(1).d("The radio button of the group or the copy of the field "
                                        "(1-based, default 1).")}},
             {"doc", "field", "event"});
     }},
    {"js_document_scripts", "Document JavaScripts", "tools.document_js", Flag::read_only,
     "List the document-level JavaScripts (name and source), which define functions field "
     "scripts use.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"js_set_document_script", "Edit a document JavaScript", "tools.document_js", Flag::none,
     "Add or replace the document-level JavaScript `name` with `script`, or delete it (script "
     "omitted). Undoable.",
     [] {
         // script isn't required because leaving it out is the request to delete. A caller that
         // drops the argument by accident therefore removes the document script of that name, so
         // don't treat a missing script as a harmless no-op. name has a minimum length of 1, which
         // rules out an empty name as the key to replace or delete.
         return schema({{"doc", doc()},
                        {"name", Str().min_len(1).d("The script's name.")},
                        {"script", Str().d("The JavaScript source.")}},
                       {"doc", "name"});
     }},
    {"form_set_script", "Set a field's JavaScript", "form.prepare", Flag::none,
     "Set the field's custom JavaScript for keystroke, format, validate or calculate (the "
     "field's additional actions; calculated fields join the calculation order) or mouse_up (a "
     "button's action). Omit script to remove it. The scripts use the Acrobat JavaScript object "
     "model (event.value, event.rc, getField, util.printf, …) and run when the field changes. "
     "Undoable.",
     [] {
         // As in js_set_document_script, a missing script means removal, so script must stay out
         // of the required list. mouse_up is the one event shared with the triggers of
         // form_set_actions. That tool replaces the field's whole set of actions, so a mouse_up
         // script set here is lost if a later form_set_actions call lists only on_focus.
         return schema(
             {{"doc", doc()},
              {"field", Str().d("The field name.")},
              {"event", Str().one_of({"keystroke", "format", "validate", "calculate", "mouse_up"})},
              {"script", Str().d("The JavaScript source; omit to remove it.")}},
             {"doc", "field", "event"});
     }},
    {"action_list", "List actions", "actions.wizard", Flag::read_only,
     "The action wizard's built-in actions (name, description, steps) and every step an action "
     "can use (id, label, whether it takes a text argument).",
     [] { return schema({}, {}); }},
    {"action_run", "Run an action", "actions.wizard", Flag::none,
     "Run a built-in action (action: its name) or a list of steps ([{step, arg}], ids from "
     "action_list) on each PDF in paths, writing the results into folder under the same names. "
     "Returns each file's step log or error.",
     [] {
         // step describes one item of steps; arg is optional because not every step takes text. It
         // is built as a local to keep the property list readable and then moved into the array
         // schema, so it must not be used after that line. action and steps are two ways to say
         // what to run, which is why neither is required. There is no doc argument: the tool works
         // on the files in paths, and folder is required because the results go there under the
         // input names.
         Json step = Obj().props(obj({{"step", Str()}, {"arg", Str()}})).req({"step"});
         return schema({{"action", Str().d("The name of a built-in action.")},
                        {"steps", Arr(std::move(step))},
                        {"paths", Arr(Str()).min_items(1).d("The PDF files.")},
                        {"folder", Str().d("The output folder.")}},
                       {"paths", "folder"});
     }},
    {"form_detect_fields", "Detect form fields", "form.detect", Flag::none,
     "Automatic field detection: find the blanks a printed form asks to be filled (underscore "
     "runs, lines, empty boxes, rows of comb boxes, small squares for check boxes; on scanned "
     "pages read from the pixels) and name each field from its label. With add (default true) "
     "the fields are created as one undoable step; otherwise they are only proposed. Returns "
     "page (1-based), kind, name and rect (points, origin bottom-left); a row of comb boxes is "
     "one text field with comb set to its number of cells, created with the comb flag and that "
     "character limit.",
     [] {
         // Leaving out add creates the fields, so a caller who only wants proposals must pass
         // false; that is also why the row isn't read_only. The returned rects have their origin
         // at the bottom left, while form_add_field takes points from the top left, so y has to be
         // flipped before reuse. On an unrotated page 792 points high, [72, 700, 272, 720] becomes
         // [72, 72, 272, 92]. A row of 8 comb boxes comes back as one text field with comb 8, not
         // as eight fields.
         return schema({{"doc", doc()},
                        {"pages", pages("to look at (default: all)")},
                        {"add", Bool()}},
                       {"doc"});
     }},
    {"form_actions", "Field actions", "form.prepare", Flag::read_only,
     "The field's action for each trigger (mouse_up, mouse_down, mouse_enter, mouse_exit, "
     "on_focus, on_blur), as the Actions tab of the field properties shows them.",
     [] {
         // This is the reading half of form_set_actions. Because that tool replaces the whole set,
         // read the actions here first and send back the ones to keep together with the change.
         return schema({{"doc", doc()}, {"field", Str().d("The field name.")}}, {"doc", "field"});
     }},
    {"form_set_actions", "Set field actions", "form.prepare", Flag::none,
     "Replace the field's actions. Each item names its trigger (mouse_up, mouse_down, "
     "mouse_enter, mouse_exit, on_focus, on_blur) and one action: javascript (the source), url, "
     "reset (field names; [] for all), menu (\"Print\", \"NextPage\", \"PrevPage\", "
     "\"FirstPage\" or \"LastPage\"), page (1-based), show or hide (field names), or submit (a "
     "URL). Triggers not listed lose their action. Undoable.",
     [] {
         // actions is the complete new set, not a patch. If a field has mouse_up and on_blur
         // actions and the call lists only mouse_up, the on_blur action goes. An empty list fits
         // the schema and, by the same rule, leaves the field with no action for any trigger. The
         // argument is required so that clearing has to be asked for openly.
         return schema({{"doc", doc()},
                        {"field", Str().d("The field name.")},
                        {"actions", Arr(field_action())}},
                       {"doc", "field", "actions"});
     }},
    {"js_enabled", "JavaScript on or off", nullptr, Flag::none,
     "Set the JavaScript preference (whether form JavaScript runs at all) with enabled, or read "
     "it when enabled is absent. With JavaScript off, field scripts other than the standard AF "
     "calls don't run.",
     [] { return schema({{"enabled", Bool()}}, {}); }},
    {"xfa_to_static", "Convert an XFA form to a static form", nullptr, Flag::destructive,
     "Make an XFA form an ordinary PDF form: the XFA packets (template, data, scripts) and "
     "Dovel's private keys go; the pages as laid out and the fields with their values stay, so "
     "every viewer shows the same form and none lays it out again. Its scripts no longer run. "
     "Undoable until saved.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
};

}  // namespace

// The way out for the table, which has internal linkage. The span refers to the static array
// without copying it, so it stays valid for as long as the program runs, and it takes its length
// from the array type. A row added to kFormRows is therefore included without any count to update.
std::span<const Row> form_rows() { return kFormRows; }

}  // namespace dovel_automation::tools::detail
