/*
 * Holds the application's fixed list of commands and works out, for a given document, whether a
 * command is available and what its label reads. The session-based calls look the document up,
 * reduce it to a set of plain facts and hand those to the pointer-based overloads, where the rules
 * live. A null pointer stands for "no document" all the way through, and then only commands that
 * need nothing stay available. Nothing is cached: the facts are gathered again on each
 * session-based call, so a caller asking about many commands can fetch them once with facts() and
 * pass the pointer itself. Command lookup and the table view both point into the one constant
 * array.
 */
#include "engine/commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "annot/info.h"
#include "engine/protection.h"
#include "engine/session.h"

namespace dovel_engine::commands {
namespace {

// Marks a row without a menu heading. Such a row is still part of table() and is found by
// command() like the others, and it may carry a shortcut, as view.fit_visible does.
constexpr std::optional<std::string_view> kNoMenu = std::nullopt;
// Marks a row without a key binding. Menu and shortcut are independent, so either, both or neither
// may be absent in a row.
constexpr std::optional<Shortcut> kNoShortcut = std::nullopt;

// The table in its fixed order (the trailing comment is the row's position). The four Help
// rows at 217-220 open the maker's web pages.
constexpr Command kTable[] = {
    {kNoMenu, "view.select_tool", "Select", "mouse-pointer", kNoShortcut, Needs::kOpen, true},  // 0
    {kNoMenu, "view.hand_tool", "Hand", "hand", kNoShortcut, Needs::kOpen, true},  // 1
    {"File", "file.open", "Open…", "folder-open", Shortcut{"O", true, false, false}, Needs::kAlways, true},  // 2
    {"File", "file.open_recent", "Open Recent", "history", kNoShortcut, Needs::kAlways, true},  // 3
    {kNoMenu, "file.clear_recent", "Clear Recent Files", "trash-2", kNoShortcut, Needs::kAlways, true},  // 4
    {"File", "file.pin_folder", "Pin folder to Home…", "pin", kNoShortcut, Needs::kAlways, true},  // 5
    {"File", "create.blank", "New blank PDF", "file-plus", kNoShortcut, Needs::kAlways, true},  // 6
    {kNoMenu, "measure.distance", "Measure distance", "ruler", kNoShortcut, Needs::kComment, true},  // 7
    {kNoMenu, "measure.perimeter", "Measure perimeter", "ruler", kNoShortcut, Needs::kComment, true},  // 8
    {kNoMenu, "measure.area", "Measure area", "ruler", kNoShortcut, Needs::kComment, true},  // 9
    {kNoMenu, "measure.scale", "Set measurement scale", "ruler", kNoShortcut, Needs::kComment, true},  // 10
    {kNoMenu, "measure.info", "Measurement information", "ruler", kNoShortcut, Needs::kOpen, true},  // 11
    {kNoMenu, "measure.snap", "Measurement snapping", "ruler", kNoShortcut, Needs::kOpen, true},  // 12
    {kNoMenu, "measure.export", "Export measurements as CSV", "ruler", kNoShortcut, Needs::kOpen, true},  // 13
    {kNoMenu, "page.copy", "Copy pages", "copy", kNoShortcut, Needs::kOpen, true},  // 14
    {kNoMenu, "page.cut", "Cut pages", "scissors", kNoShortcut, Needs::kAssemble, true},  // 15
    {kNoMenu, "page.paste", "Paste pages", "clipboard-paste", kNoShortcut, Needs::kAssemble, true},  // 16
    {"File", "create.file", "Create PDF from file…", "file-plus", kNoShortcut, Needs::kAlways, true},  // 17
    {"File", "create.multiple", "Create PDF from multiple files…", "file-plus", kNoShortcut, Needs::kAlways, true},  // 18
    {"File", "create.multiple_separate", "Create separate PDFs…", "file-plus", kNoShortcut, Needs::kAlways, true},  // 19
    {"File", "create.images", "Create PDF from images…", "image-plus", kNoShortcut, Needs::kAlways, true},  // 20
    {"File", "create.clipboard", "Create PDF from clipboard", "clipboard", kNoShortcut, Needs::kAlways, true},  // 21
    {"File", "page.combine", "Combine files…", "files", kNoShortcut, Needs::kAlways, true},  // 22
    {"File", "file.save", "Save", "save", Shortcut{"S", true, false, false}, Needs::kOpen, true},  // 23
    {"File", "file.save_as", "Save as…", "save", Shortcut{"S", true, true, false}, Needs::kOpen, true},  // 24
    {"File", "file.close", "Close file", "x", Shortcut{"W", true, false, false}, Needs::kOpen, true},  // 25
    {"File", "file.close_all", "Close all", "x", Shortcut{"W", true, true, false}, Needs::kOpen, true},  // 26
    {"File", "file.revert", "Revert", "rotate-ccw", kNoShortcut, Needs::kCanUndo, true},  // 27
    {"File", "print.dialog", "Print…", "printer", Shortcut{"P", true, false, false}, Needs::kPrint, true},  // 28
    {"File", "file.properties", "Document properties…", "info", Shortcut{"D", true, false, false}, Needs::kOpen, true},  // 29
    {"File", "file.word_count", "Word count…", "whole-word", kNoShortcut, Needs::kCopy, true},  // 30
    {"Edit", "edit.undo", "Undo", "undo-2", Shortcut{"Z", true, false, false}, Needs::kCanUndo, false},  // 31
    {"Edit", "edit.redo", "Redo", "redo-2", Shortcut{"Z", true, true, false}, Needs::kCanRedo, false},  // 32
    {"Edit", "edit.find", "Find…", "search", Shortcut{"F", true, false, false}, Needs::kOpen, true},  // 33
    {"Edit", "edit.replace", "Replace…", "replace", Shortcut{"H", true, true, false}, Needs::kModify, true},  // 34
    {"Edit", "edit.advanced_search", "Advanced search…", "search", Shortcut{"F", true, true, false}, Needs::kOpen, true},  // 35
    {"View", "view.palette", "Find tools and commands…", "search", Shortcut{"K", true, false, false}, Needs::kAlways, true},  // 36
    {kNoMenu, "view.layout.single", "Single page", "book-open", kNoShortcut, Needs::kOpen, true},  // 37
    {kNoMenu, "view.layout.two_up", "Two-page view", "book-open", kNoShortcut, Needs::kOpen, true},  // 38
    {kNoMenu, "view.continuous", "Continuous scrolling", "scroll", kNoShortcut, Needs::kOpen, true},  // 39
    {kNoMenu, "view.page_gaps", "Show gaps between pages", "separator-horizontal", kNoShortcut, Needs::kOpen, true},  // 40
    {kNoMenu, "view.layout.cover", "Show cover page in two-page view", "book-open", kNoShortcut, Needs::kOpenDocument, true},  // 41
    {kNoMenu, "view.fit_width_scrolling", "Fit to width scrolling", "maximize-2", kNoShortcut, Needs::kOpen, true},  // 42
    {kNoMenu, "view.fit_one_page", "Fit one full page", "maximize-2", kNoShortcut, Needs::kOpen, true},  // 43
    {kNoMenu, "view.fit_visible", "Fit visible", "scan", Shortcut{"3", true, false, false}, Needs::kOpen, true},  // 44
    {"View", "view.marquee_zoom", "Marquee zoom", "zoom-in", kNoShortcut, Needs::kOpen, true},  // 45
    {"Edit", "edit.copy", "Copy", "copy", kNoShortcut, Needs::kCopy, true},  // 46
    {"Edit", "comment.copy", "Copy comments", "copy", kNoShortcut, Needs::kOpen, true},  // 47
    {"Edit", "comment.paste", "Paste comments", "clipboard-paste", kNoShortcut, Needs::kComment, true},  // 48
    {"Edit", "edit.column_select", "Column select", "columns-3", kNoShortcut, Needs::kOpen, true},  // 49
    {"Edit", "edit.snapshot", "Take a snapshot", "camera", kNoShortcut, Needs::kCopy, true},  // 50
    {"View", "view.full_screen", "Full screen mode", "maximize", Shortcut{"L", true, false, false}, Needs::kOpen, true},  // 51
    {"View", "view.read_mode", "Read mode", "book-open", Shortcut{"H", true, false, true}, Needs::kOpen, true},  // 52
    {"View", "view.split", "Split", "columns-2", Shortcut{"\\", true, false, false}, Needs::kOpen, true},  // 53
    {"View", "view.toggle_interface", "Show or hide toolbars and panels", "panel-left", Shortcut{"F8", false, false, false}, Needs::kOpen, true},  // 54
    {"View", "view.next_tab", "Next tab", "chevron-right", Shortcut{"Tab", false, false, true}, Needs::kAlways, true},  // 55
    {"View", "view.previous_tab", "Previous tab", "chevron-left", Shortcut{"Tab", false, true, true}, Needs::kAlways, true},  // 56
    {kNoMenu, "view.previous_view", "Previous view", "chevron-left", Shortcut{"[", true, false, false}, Needs::kOpen, true},  // 57
    {kNoMenu, "view.next_view", "Next view", "chevron-right", Shortcut{"]", true, false, false}, Needs::kOpen, true},  // 58
    {"View", "view.focus_page_input", "Go to page…", "text-cursor-input", Shortcut{"N", true, true, false}, Needs::kOpen, true},  // 59
    {"View", "view.side_panel", "Show or hide the side panel", "panel-right", Shortcut{"F4", false, false, false}, Needs::kAlways, true},  // 60
    {"View", "view.tools_pane", "Show or hide the Tools panel", "panel-left", Shortcut{"F4", false, true, false}, Needs::kAlways, true},  // 61
    {"View", "ui.dock.reset", "Reset side panels", "layout-panel-left", kNoShortcut, Needs::kAlways, true},  // 62
    {kNoMenu, "view.theme", "Switch light / dark theme", "sun-moon", kNoShortcut, Needs::kAlways, true},  // 63
    {kNoMenu, "view.theme.system", "Use system setting", "sun-moon", kNoShortcut, Needs::kAlways, true},  // 64
    {kNoMenu, "view.theme.light", "Light gray", "sun-moon", kNoShortcut, Needs::kAlways, true},  // 65
    {kNoMenu, "view.theme.dark", "Dark gray", "sun-moon", kNoShortcut, Needs::kAlways, true},  // 66
    {"View", "comment.list", "Comments panel", "messages-square", kNoShortcut, Needs::kOpen, true},  // 67
    {kNoMenu, "comment.note", "Add a sticky note", "sticky-note", kNoShortcut, Needs::kComment, true},  // 68
    {kNoMenu, "comment.freetext", "Add a text box", "type", kNoShortcut, Needs::kComment, true},  // 69
    {kNoMenu, "comment.highlight", "Highlight text", "highlighter", kNoShortcut, Needs::kComment, true},  // 70
    {kNoMenu, "comment.underline", "Underline text", "underline", kNoShortcut, Needs::kComment, true},  // 71
    {kNoMenu, "comment.strikeout", "Strikethrough text", "strikethrough", kNoShortcut, Needs::kComment, true},  // 72
    {kNoMenu, "comment.squiggly", "Squiggly underline text", "spline", kNoShortcut, Needs::kComment, true},  // 73
    {kNoMenu, "comment.freehand_highlight", "Freehand-Highlight", "highlighter", kNoShortcut, Needs::kComment, true},  // 74
    {kNoMenu, "comment.ink", "Draw freehand", "pen-tool", kNoShortcut, Needs::kComment, true},  // 75
    {kNoMenu, "comment.line", "Draw a line", "minus", kNoShortcut, Needs::kComment, true},  // 76
    {kNoMenu, "comment.arrow", "Draw an arrow", "move-up-right", kNoShortcut, Needs::kComment, true},  // 77
    {kNoMenu, "comment.square", "Draw a rectangle", "square", kNoShortcut, Needs::kComment, true},  // 78
    {kNoMenu, "comment.circle", "Draw an oval", "circle", kNoShortcut, Needs::kComment, true},  // 79
    {kNoMenu, "comment.polygon", "Draw a polygon", "pentagon", kNoShortcut, Needs::kComment, true},  // 80
    {kNoMenu, "comment.polyline", "Draw connected lines", "waypoints", kNoShortcut, Needs::kComment, true},  // 81
    {kNoMenu, "comment.cloud", "Draw a cloud", "cloud", kNoShortcut, Needs::kComment, true},  // 82
    {kNoMenu, "comment.callout", "Add a callout", "message-square-quote", kNoShortcut, Needs::kComment, true},  // 83
    {kNoMenu, "comment.caret", "Insert text", "text-cursor", kNoShortcut, Needs::kComment, true},  // 84
    {kNoMenu, "comment.replace", "Replace text", "replace", kNoShortcut, Needs::kComment, true},  // 85
    {kNoMenu, "comment.attach", "Attach a file", "paperclip", kNoShortcut, Needs::kComment, true},  // 86
    {kNoMenu, "comment.eraser", "Erase drawings", "eraser", kNoShortcut, Needs::kComment, true},  // 87
    {"View", "form.fields", "Form fields panel", "list", kNoShortcut, Needs::kOpen, true},  // 88
    {"Edit", "form.clear", "Clear form", "eraser", kNoShortcut, Needs::kFillForms, true},  // 89
    {kNoMenu, "comment.flatten", "Flatten comments", "message-square", kNoShortcut, Needs::kModifyAnnotated, true},  // 90
    {kNoMenu, "comment.import", "Import comments…", "message-square", kNoShortcut, Needs::kModify, true},  // 91
    {kNoMenu, "comment.stamp", "Add a stamp", "stamp", kNoShortcut, Needs::kComment, true},  // 92
    {kNoMenu, "comment.export", "Export all comments to data file…", "message-square", kNoShortcut, Needs::kModifyAnnotated, true},  // 93
    {kNoMenu, "comment.hide_all", "Hide all comments", "eye-off", kNoShortcut, Needs::kOpen, true},  // 94
    {kNoMenu, "comment.summarize", "Summarize comments", "message-square", kNoShortcut, Needs::kModifyAnnotated, true},  // 95
    {kNoMenu, "form.import_data", "Import form data…", "text-cursor-input", kNoShortcut, Needs::kModifyWithFields, true},  // 96
    {kNoMenu, "form.export_data", "Export form data…", "text-cursor-input", kNoShortcut, Needs::kModifyWithFields, true},  // 97
    {kNoMenu, "standards.pdfa", "PDF/A…", "badge-check", kNoShortcut, Needs::kOpen, true},  // 98
    {kNoMenu, "actions.wizard", "Action Wizard…", "wand-2", kNoShortcut, Needs::kAlways, true},  // 99
    {kNoMenu, "actions.distribution", "Prepare for distribution…", "wand-2", kNoShortcut, Needs::kAlways, true},  // 100
    {kNoMenu, "actions.optimize_scans", "Optimize scanned documents…", "wand-2", kNoShortcut, Needs::kAlways, true},  // 101
    {kNoMenu, "doc.compare", "Compare files…", "git-compare", kNoShortcut, Needs::kOpen, true},  // 102
    {kNoMenu, "form.detect", "Detect form fields", "text-cursor-input", kNoShortcut, Needs::kModify, true},  // 103
    {kNoMenu, "form.merge_data", "Merge data files into spreadsheet…", "text-cursor-input", kNoShortcut, Needs::kAlways, true},  // 104
    {kNoMenu, "form.flatten", "Flatten form fields", "text-cursor-input", kNoShortcut, Needs::kModifyWithFields, true},  // 105
    {kNoMenu, "form.prepare", "Prepare a form", "text-cursor-input", kNoShortcut, Needs::kModify, true},  // 106
    {kNoMenu, "form.tab_order.row", "Tab order: by rows", "text-cursor-input", kNoShortcut, Needs::kModifyWithFields, true},  // 107
    {kNoMenu, "form.tab_order.column", "Tab order: by columns", "text-cursor-input", kNoShortcut, Needs::kModifyWithFields, true},  // 108
    {kNoMenu, "form.tab_order.structure", "Tab order: by document structure", "text-cursor-input", kNoShortcut, Needs::kModifyWithFields, true},  // 109
    {kNoMenu, "form.calculation_order", "Calculation order", "text-cursor-input", kNoShortcut, Needs::kOpen, true},  // 110
    {kNoMenu, "edit.text", "Add text", "type", kNoShortcut, Needs::kModify, true},  // 111
    {kNoMenu, "edit.edit_text", "Edit text & images", "pencil", kNoShortcut, Needs::kModify, true},  // 112
    {kNoMenu, "edit.link", "Add or edit links", "link", kNoShortcut, Needs::kModify, true},  // 113
    {"Edit", "edit.attach", "Attach a file…", "paperclip", kNoShortcut, Needs::kModify, true},  // 114
    {kNoMenu, "edit.links_from_urls", "Create links from URLs", "link", kNoShortcut, Needs::kModify, true},  // 115
    {kNoMenu, "edit.remove_links", "Remove all links", "unlink", kNoShortcut, Needs::kModify, true},  // 116
    {kNoMenu, "edit.bates", "Add Bates numbering…", "hash", kNoShortcut, Needs::kModify, true},  // 117
    {kNoMenu, "edit.image", "Add image…", "image", kNoShortcut, Needs::kModify, true},  // 118
    {kNoMenu, "redact.mark", "Redact text and images", "eraser", kNoShortcut, Needs::kModify, true},  // 119
    {kNoMenu, "redact.pages", "Redact pages…", "eraser", kNoShortcut, Needs::kModify, true},  // 120
    {kNoMenu, "redact.search", "Find text and redact…", "eraser", kNoShortcut, Needs::kModify, true},  // 121
    {kNoMenu, "redact.properties", "Redaction properties…", "eraser", kNoShortcut, Needs::kOpen, true},  // 122
    {kNoMenu, "redact.apply", "Apply redactions…", "eraser", kNoShortcut, Needs::kModifyWithRedactions, true},  // 123
    {kNoMenu, "redact.clear", "Clear redaction marks", "eraser", kNoShortcut, Needs::kModifyWithRedactions, true},  // 124
    {kNoMenu, "protect.remove_hidden", "Remove hidden information…", "eye-off", kNoShortcut, Needs::kModify, true},  // 125
    {kNoMenu, "redact.sanitize", "Sanitize document…", "eraser", kNoShortcut, Needs::kModify, true},  // 126
    {kNoMenu, "form.field.properties", "Field properties…", "text-cursor-input", kNoShortcut, Needs::kModifyWithFields, true},  // 127
    {kNoMenu, "form.add.text", "Add a text field", "text-cursor-input", kNoShortcut, Needs::kModify, true},  // 128
    {kNoMenu, "form.add.text_table", "Add text field table", "text-cursor-input", kNoShortcut, Needs::kModify, true},  // 129
    {kNoMenu, "form.add.checkbox", "Add a checkbox", "text-cursor-input", kNoShortcut, Needs::kModify, true},  // 130
    {kNoMenu, "form.add.radio", "Add a radio button", "text-cursor-input", kNoShortcut, Needs::kModify, true},  // 131
    {kNoMenu, "form.add.combo", "Add a drop-down list", "text-cursor-input", kNoShortcut, Needs::kModify, true},  // 132
    {kNoMenu, "form.add.list", "Add a list box", "text-cursor-input", kNoShortcut, Needs::kModify, true},  // 133
    {kNoMenu, "form.add.button", "Add a button", "text-cursor-input", kNoShortcut, Needs::kModify, true},  // 134
    {kNoMenu, "form.add.image", "Add an image field", "text-cursor-input", kNoShortcut, Needs::kModify, true},  // 135
    {kNoMenu, "form.add.date", "Add a date field", "text-cursor-input", kNoShortcut, Needs::kModify, true},  // 136
    {kNoMenu, "form.add.signature", "Add a digital signature field", "text-cursor-input", kNoShortcut, Needs::kModify, true},  // 137
    {kNoMenu, "sign.digital", "Digitally sign", "signature", kNoShortcut, Needs::kOpen, true},  // 138
    {kNoMenu, "sign.certify", "Certify (visible signature)", "signature", kNoShortcut, Needs::kOpen, true},  // 139
    {kNoMenu, "sign.certify_invisible", "Certify (invisible signature)", "signature", kNoShortcut, Needs::kOpen, true},  // 140
    {kNoMenu, "sign.validate", "Validate all signatures", "signature", kNoShortcut, Needs::kOpen, true},  // 141
    {"View", "sign.panel", "Signatures panel", "panel-right", kNoShortcut, Needs::kOpen, true},  // 142
    {kNoMenu, "sign.fill.text", "Fill & Sign: add text", "pen-line", kNoShortcut, Needs::kComment, true},  // 143
    {kNoMenu, "sign.fill.check", "Fill & Sign: checkmark", "pen-line", kNoShortcut, Needs::kComment, true},  // 144
    {kNoMenu, "sign.fill.cross", "Fill & Sign: cross", "pen-line", kNoShortcut, Needs::kComment, true},  // 145
    {kNoMenu, "sign.fill.dot", "Fill & Sign: dot", "pen-line", kNoShortcut, Needs::kComment, true},  // 146
    {kNoMenu, "sign.fill.line", "Fill & Sign: line", "pen-line", kNoShortcut, Needs::kComment, true},  // 147
    {kNoMenu, "sign.fill.date", "Fill & Sign: date", "pen-line", kNoShortcut, Needs::kComment, true},  // 148
    {kNoMenu, "sign.fill.signature", "Fill & Sign: sign", "pen-line", kNoShortcut, Needs::kComment, true},  // 149
    {kNoMenu, "sign.fill.initials", "Fill & Sign: initials", "pen-line", kNoShortcut, Needs::kComment, true},  // 150
    {kNoMenu, "sign.fill.signature.change", "Fill & Sign: change signature", "pen-line", kNoShortcut, Needs::kAlways, true},  // 151
    {kNoMenu, "sign.fill.signature.remove", "Fill & Sign: remove saved signature", "pen-line", kNoShortcut, Needs::kAlways, true},  // 152
    {kNoMenu, "sign.fill.initials.remove", "Fill & Sign: remove saved initials", "pen-line", kNoShortcut, Needs::kAlways, true},  // 153
    {kNoMenu, "sign.fill.initials.change", "Fill & Sign: change initials", "pen-line", kNoShortcut, Needs::kAlways, true},  // 154
    {"File", "export.image", "Export to image…", "file-output", kNoShortcut, Needs::kCopy, true},  // 155
    {"File", "optimize.reduce", "Reduce file size…", "gauge", kNoShortcut, Needs::kOpen, true},  // 156
    {"File", "optimize.advanced", "Optimize PDF…", "gauge", kNoShortcut, Needs::kOpen, true},  // 157
    {"File", "export.text", "Export to text…", "file-output", kNoShortcut, Needs::kCopy, true},  // 158
    {"File", "export.docx", "Export to Word…", "file-output", kNoShortcut, Needs::kCopy, true},  // 159
    {"File", "export.pptx", "Export to PowerPoint…", "file-output", kNoShortcut, Needs::kCopy, true},  // 160
    {"File", "export.html", "Export to HTML…", "file-output", kNoShortcut, Needs::kCopy, true},  // 161
    {"File", "export.rtf", "Export to RTF…", "file-output", kNoShortcut, Needs::kCopy, true},  // 162
    {"Edit", "app.preferences", "Preferences…", "settings", Shortcut{",", true, false, false}, Needs::kAlways, true},  // 163
    {kNoMenu, "tools.js_console", "JavaScript console…", "square-terminal", Shortcut{"J", true, false, false}, Needs::kOpen, true},  // 164
    {kNoMenu, "tools.document_js", "Document JavaScripts…", "code", kNoShortcut, Needs::kModify, true},  // 165
    {kNoMenu, "ocr.recognize", "Recognize text…", "scan-text", kNoShortcut, Needs::kModify, true},  // 166
    {kNoMenu, "ocr.enhance_camera", "Enhance camera image", "scan-text", kNoShortcut, Needs::kModify, true},  // 167
    {kNoMenu, "ocr.enhance", "Enhance scanned file…", "scan-text", kNoShortcut, Needs::kModify, true},  // 168
    {kNoMenu, "ocr.recognize_batch", "Recognize text in multiple files…", "scan-text", kNoShortcut, Needs::kAlways, true},  // 169
    {kNoMenu, "ocr.correct", "Correct recognized text…", "scan-text", kNoShortcut, Needs::kOpen, true},  // 170
    {kNoMenu, "a11y.check", "Check for accessibility…", "accessibility", kNoShortcut, Needs::kOpen, true},  // 171
    {kNoMenu, "a11y.find_untagged", "Find untagged content", "accessibility", kNoShortcut, Needs::kOpen, true},  // 172
    {kNoMenu, "a11y.autotag", "Automatically tag PDF", "accessibility", kNoShortcut, Needs::kOpen, true},  // 173
    {kNoMenu, "a11y.report", "Open accessibility report", "accessibility", kNoShortcut, Needs::kOpen, true},  // 174
    {kNoMenu, "a11y.reading_options", "Change reading options…", "contrast", kNoShortcut, Needs::kOpen, true},  // 175
    {kNoMenu, "a11y.alt_text", "Add alternate text…", "accessibility", kNoShortcut, Needs::kModify, true},  // 176
    {kNoMenu, "a11y.autotag_fields", "Tag form fields", "accessibility", kNoShortcut, Needs::kModify, true},  // 177
    {kNoMenu, "a11y.tags", "Tags panel", "accessibility", kNoShortcut, Needs::kOpen, true},  // 178
    {"File", "export.all_images", "Export all images…", "file-output", kNoShortcut, Needs::kCopy, true},  // 179
    {kNoMenu, "edit.header_footer", "Add header & footer…", "panel-top", kNoShortcut, Needs::kModify, true},  // 180
    {kNoMenu, "edit.header_footer.update", "Update header & footer…", "panel-top", kNoShortcut, Needs::kHeaderFooterMarks, true},  // 181
    {kNoMenu, "edit.header_footer.remove", "Remove header & footer", "panel-top", kNoShortcut, Needs::kHeaderFooterMarks, true},  // 182
    {kNoMenu, "edit.watermark", "Add watermark…", "droplet", kNoShortcut, Needs::kModify, true},  // 183
    {kNoMenu, "edit.watermark.update", "Update watermark…", "droplet", kNoShortcut, Needs::kWatermarkMarks, true},  // 184
    {kNoMenu, "edit.watermark.remove", "Remove watermark", "droplet", kNoShortcut, Needs::kWatermarkMarks, true},  // 185
    {kNoMenu, "edit.background", "Add background…", "paint-bucket", kNoShortcut, Needs::kModify, true},  // 186
    {kNoMenu, "edit.background.update", "Update background…", "paint-bucket", kNoShortcut, Needs::kBackgroundMarks, true},  // 187
    {kNoMenu, "edit.background.remove", "Remove background", "paint-bucket", kNoShortcut, Needs::kBackgroundMarks, true},  // 188
    {"File", "protect.password", "Protect using password…", "lock", kNoShortcut, Needs::kEditable, true},  // 189
    {"File", "protect.remove", "Remove security", "lock", kNoShortcut, Needs::kSecuritySummary, true},  // 190
    {kNoMenu, "protect.unlock", "Enter permissions password…", "lock", kNoShortcut, Needs::kRestricted, true},  // 191
    {"File", "protect.properties", "Security properties…", "lock", kNoShortcut, Needs::kOpen, true},  // 192
    {"Pages", "page.organize", "Organize pages", "layout-grid", kNoShortcut, Needs::kOpen, true},  // 193
    {"Pages", "bookmark.add", "New bookmark", "bookmark-plus", Shortcut{"B", true, false, false}, Needs::kAssemble, true},  // 194
    {"Pages", "bookmark.from_structure", "New bookmarks from structure", "bookmark", kNoShortcut, Needs::kAssemble, true},  // 195
    {"Pages", "bookmark.from_text_styles", "New bookmarks from text styles…", "bookmark", kNoShortcut, Needs::kAssemble, true},  // 196
    {"Pages", "page.rotate", "Rotate pages clockwise", "rotate-cw", kNoShortcut, Needs::kAssemble, true},  // 197
    {"Pages", "page.rotate_ccw", "Rotate pages counterclockwise", "rotate-ccw", kNoShortcut, Needs::kAssemble, true},  // 198
    {"Pages", "page.delete", "Delete pages", "trash-2", kNoShortcut, Needs::kAssemble, true},  // 199
    {"Pages", "page.insert_blank", "Insert blank page", "file-plus-2", kNoShortcut, Needs::kAssemble, true},  // 200
    {"Pages", "page.rotate_dialog", "Rotate pages…", "rotate-cw", kNoShortcut, Needs::kAssemble, true},  // 201
    {"Pages", "page.duplicate", "Duplicate pages", "copy-plus", kNoShortcut, Needs::kAssemble, true},  // 202
    {"Pages", "page.reverse", "Reverse pages", "arrow-up-down", kNoShortcut, Needs::kAssemble, true},  // 203
    {"Pages", "page.crop", "Crop pages", "crop", kNoShortcut, Needs::kAssemble, true},  // 204
    {"Pages", "page.boxes", "Set page boxes…", "frame", kNoShortcut, Needs::kAssemble, true},  // 205
    {"Pages", "page.insert", "Insert pages from file…", "file-input", kNoShortcut, Needs::kAssemble, true},  // 206
    {"Pages", "page.replace", "Replace pages…", "replace", kNoShortcut, Needs::kAssemble, true},  // 207
    {"Pages", "page.extract", "Extract pages…", "file-output", kNoShortcut, Needs::kExtract, true},  // 208
    {"Pages", "page.split", "Split document…", "split", kNoShortcut, Needs::kExtract, true},  // 209
    {"Pages", "page.number", "Number pages…", "list-ordered", kNoShortcut, Needs::kAssemble, true},  // 210
    {kNoMenu, "prepress.marks", "Add printer marks…", "crosshair", kNoShortcut, Needs::kModify, true},  // 211
    {kNoMenu, "prepress.marks.remove", "Remove printer marks", "crosshair", kNoShortcut, Needs::kPrinterMarks, true},  // 212
    {kNoMenu, "prepress.convert_colors", "Convert colours…", "palette", kNoShortcut, Needs::kModify, true},  // 213
    {kNoMenu, "prepress.hairlines", "Fix hairlines…", "minus", kNoShortcut, Needs::kModify, true},  // 214
    {"Pages", "page.properties", "Page properties…", "file-cog", kNoShortcut, Needs::kModify, true},  // 215
    {"Help", "help.shortcuts", "Keyboard shortcuts", "keyboard", kNoShortcut, Needs::kAlways, true},  // 216
    {"Help", "help.community", "Join the community chat", "external-link", kNoShortcut, Needs::kAlways, true},  // 217
    {"Help", "help.product", "Dovel product page", "external-link", kNoShortcut, Needs::kAlways, true},  // 218
    {"Help", "help.source", "Source code", "external-link", kNoShortcut, Needs::kAlways, true},  // 219
    {"Help", "help.website", "Dovel website", "external-link", kNoShortcut, Needs::kAlways, true},  // 220
    {"Help", "help.check_updates", "Check for updates…", "refresh-cw", kNoShortcut, Needs::kAlways, true},  // 221
    {"Help", "help.about", "About Dovel", "info", kNoShortcut, Needs::kAlways, true},  // 222
};
// Ties the table to the count declared in the header. Rows are numbered from 0 and the last is
// 222, so the constant has to be 223. Adding or dropping a row without changing it stops the
// build. Only the number of rows is checked: the order, the position comments and the uniqueness
// of the ids are left to whoever edits the table.
static_assert(std::size(kTable) == kCommandCount);

// The gate for nearly every rule that changes a document. A true result also proves that the
// pointer is not null, which is why callers may write editable(doc) && doc->... but must keep that
// order.
bool editable(const DocumentFacts* doc) { return doc != nullptr && doc->has_editor; }

// Joins the editor test to the permission of the same name. The bare field is not enough, because
// facts_of fills it whether or not there is an editor. Like editable(), a true result means doc
// can be dereferenced.
bool may_modify(const DocumentFacts* doc) { return editable(doc) && doc->may_modify; }

// Copy and print: a document without an editor can still be displayed, and only an
// unencrypted one may then be copied from or printed.
bool open_and(const DocumentFacts* doc, bool permitted) {
    // This covers only the function's own use of doc. The second argument is worked out before the
    // call, so callers that read it from doc need a null test of their own.
    if (doc == nullptr) return false;
    // With an editor the permission alone decides, even for an encrypted document. Without one the
    // permission is ignored: an unencrypted document gives true, an encrypted one false, whatever
    // was passed as permitted.
    return doc->has_editor ? permitted : !doc->encrypted;
}

// The page-mark flags come from the document's added-content scan.
DocumentFacts facts_of(const document::Document& doc) {
    using protection::Action;
    // Gathers everything the rules below may ask about, so that they can work on plain values
    // without touching the session or the document. A new rule that depends on document state
    // needs its fact filled in here first.
    DocumentFacts f;
    // The fact most rules start from, through editable(). The permissions further down are
    // recorded regardless of it, so they mean little until they are combined with it.
    f.has_editor = doc.editor.has_value();
    // Consulted by open_and() only when there is no editor. For a document that has one, the
    // separate permissions decide.
    f.encrypted = doc.info().encrypted;
    // Each permission is asked for separately and none is derived from another. A document may
    // therefore allow assembling or commenting while refusing general modification, and the
    // matching commands stay available.
    f.may_modify = protection::allows(doc, Action::Modify);
    f.may_assemble = protection::allows(doc, Action::Assemble);
    f.may_extract = protection::allows(doc, Action::Extract);
    f.may_comment = protection::allows(doc, Action::Comment);
    // Copying and printing go through open_and(), so these two values count only when the document
    // has an editor.
    f.may_copy = protection::allows(doc, Action::Copy);
    f.may_print = protection::allows(doc, Action::Print);
    // Permission alone doesn't enable a form command: kFillForms also asks for at least one field,
    // taken from the next fact.
    f.may_fill_forms = protection::allows(doc, Action::FillForms);
    // Missing field data and an empty list both count as "no fields". The first test has to stay
    // in front, since it guards the dereference in the second.
    f.has_form_field = doc.fields && !doc.fields->empty();
    // Comments, not the media and 3D annotations the comment list also shows.
    f.has_annotation = std::any_of(doc.info().annotations.begin(), doc.info().annotations.end(),
                                   [](const auto& a) { return dovel_annot::info::is_comment_subtype(a.subtype); });
    // Only the presence of marks matters to the rules, so the count is reduced to yes or no. It
    // decides whether applying and clearing redactions are offered.
    f.has_redaction_mark = doc.redaction_marks() > 0;
    // Records whether a summary exists, not what it says. Together with an editor it enables
    // protect.remove.
    f.has_security_summary = doc.security_summary().has_value();
    // Despite the name, this says that the document can be unlocked, not merely that some
    // permission is refused. It enables protect.unlock, so a document with refused permissions for
    // which can_unlock() is false does not offer that command.
    f.restricted = doc.can_unlock();
    // One scan result serves the four lookups that follow.
    const auto& scan = doc.added();
    using dovel_edit::marks::MarkKind;
    // One flag per kind of mark, each paired with its own Needs value. Finding a watermark, for
    // instance, enables the update and remove commands for watermarks but not those for
    // backgrounds.
    f.header_footer_added = scan.has(MarkKind::HeaderFooter);
    f.watermark_added = scan.has(MarkKind::Watermark);
    f.background_added = scan.has(MarkKind::Background);
    f.printer_marks_added = scan.has(MarkKind::PrinterMarks);
    // Without an editor there is no history to read, and both labels stay unset. The rules take an
    // unset label to mean that there is nothing to undo or redo.
    if (doc.editor) {
        // The emptiness test must come first, because back() on an empty container is undefined
        // behaviour. The last entry supplies the label, and setting it is also what makes
        // edit.undo and file.revert available.
        if (!doc.editor->undo.empty()) f.undo_label = doc.editor->undo.back().label.text;
        // Independent of the undo side: a document may have entries in both lists, in one or in
        // neither.
        if (!doc.editor->redo.empty()) f.redo_label = doc.editor->redo.back().label.text;
    }
    return f;
}

}  // namespace

// The single route from a session and an id to the facts. No id and an id the session doesn't know
// give the same empty result, so callers can't tell the two apart and treat both as "no document
// open".
std::optional<DocumentFacts> facts(const session::Session& session,
                                   std::optional<document::DocId> doc) {
    if (!doc) return std::nullopt;
    const document::Document* found = session.get(*doc);
    // An id may outlive its document, for example when a caller still holds it after the document
    // was closed. Testing here keeps the dereference below valid.
    if (!found) return std::nullopt;
    // The flags are a snapshot. After an edit, an unlock or a change of marks they have to be
    // fetched again, since nothing updates facts already handed out.
    return facts_of(*found);
}

// Convenience form for a single command. It gathers the full set of facts even when the rule needs
// none of them, as with kAlways.
bool is_enabled(const Command& cmd, const session::Session& session,
                std::optional<document::DocId> doc) {
    // Kept in a named local because the next line passes a pointer into it, which has to stay
    // valid during the call.
    const auto f = facts(session, doc);
    // Turns the optional into a pointer, or null when empty. That selects the overload holding the
    // rules, so both forms give the same answer for the same document state.
    return is_enabled(cmd, f ? &*f : nullptr);
}

// Follows the same path as the session form of is_enabled(). With no document, the label is the
// one written in the table.
std::string current_label(const Command& cmd, const session::Session& session,
                          std::optional<document::DocId> doc) {
    const auto f = facts(session, doc);
    return current_label(cmd, f ? &*f : nullptr);
}

// Writes the shortcut as text for display. The same key S with primary and shift set reads ⇧⌘S in
// the Apple form and Ctrl+Shift+S in the other one.
std::string Shortcut::label(bool apple) const {
    std::string out;
    if (apple) {
        // The order of these tests is the order on screen: control, shift, command, then the key,
        // with no separators between them. Control and primary are separate keys here, so H with
        // both set reads ⌃⌘H.
        if (control) out += "⌃";
        if (shift) out += "⇧";
        if (primary) out += "⌘";
        out += key;
        return out;
    }
    // Away from Apple, primary and control are the same key, so they share one test and the prefix
    // appears once even when both are set. H with both reads Ctrl+H. Two shortcuts that differ
    // only in which of the two flags they set would therefore look identical in this form.
    if (primary || control) out += "Ctrl+";
    // Comes after Ctrl, whereas a shortcut with shift alone starts here: F4 gives Shift+F4.
    if (shift) out += "Shift+";
    // The key is added exactly as the table spells it. With no modifier set it is the whole label,
    // as for F8.
    out += key;
    return out;
}

// A view of the constant array in row order. The array lasts for the whole run of the program, so
// the span and pointers to its rows stay valid and nothing has to be freed.
std::span<const Command> table() { return kTable; }

// Finds a row by its id with a scan from the top. Ids are compared exactly, including case, and if
// two rows shared an id the first would win and the second could not be reached this way.
const Command* command(std::string_view id) {
    // The loop variable has to be a reference. Its address is handed to the caller, and a copy
    // would be gone once the function returned.
    for (const Command& cmd : kTable) {
        if (cmd.id == id) return &cmd;
    }
    // An unknown id gives null, so callers must test the result before passing the row to
    // is_enabled() or current_label(), which take a reference.
    return nullptr;
}

// The rules themselves. In each case that reads a fact, a helper or a null test stands to the left
// of && and shields the dereference to its right, so the operands can't be swapped. With a null
// doc, kAlways is the only need that is met.
bool is_enabled(const Command& cmd, const DocumentFacts* doc) {
    switch (cmd.needs) {
        // The four mark rules share one shape: the document must allow modification and must
        // already carry marks of that kind. The commands that add such marks use plain kModify
        // instead, since they have to work on a document that has none yet.
        case Needs::kHeaderFooterMarks: return may_modify(doc) && doc->header_footer_added;
        case Needs::kWatermarkMarks: return may_modify(doc) && doc->watermark_added;
        case Needs::kBackgroundMarks: return may_modify(doc) && doc->background_added;
        case Needs::kPrinterMarks: return may_modify(doc) && doc->printer_marks_added;
        case Needs::kAlways: return true;
        // Needs no editor and no permission, so a document that can only be displayed passes too.
        case Needs::kOpen: return doc != nullptr;
        // Doesn't look at may_modify. Where assembling is allowed but modifying is not, rotating
        // or deleting pages is available while adding a watermark is not.
        case Needs::kAssemble: return editable(doc) && doc->may_assemble;
        case Needs::kExtract: return editable(doc) && doc->may_extract;
        // The plain form, for commands that need no particular content. The kModifyWith... rules
        // below add one condition each to it.
        case Needs::kModify: return may_modify(doc);
        // Commenting has its own permission, so drawing tools can be available in a document that
        // refuses general changes.
        case Needs::kComment: return editable(doc) && doc->may_comment;
        // The null test inside the argument is needed because arguments are evaluated before
        // open_and() can make its own check. An unencrypted document without an editor passes here
        // whatever may_copy says.
        case Needs::kCopy: return open_and(doc, doc != nullptr && doc->may_copy);
        case Needs::kPrint: return open_and(doc, doc != nullptr && doc->may_print);
        // Three conditions together: an editor, the form-filling permission and at least one
        // field. may_modify plays no part, so clearing a form can be available where editing its
        // fields is not.
        case Needs::kFillForms: return editable(doc) && doc->may_fill_forms && doc->has_form_field;
        // Exporting and summarizing comments use this rule as well as flattening, so all three
        // need the permission to modify and at least one real comment. A document holding just
        // media or 3D annotations doesn't qualify.
        case Needs::kModifyAnnotated: return may_modify(doc) && doc->has_annotation;
        // Applies to exporting form data too, not just to commands that alter fields: without the
        // permission to modify, or without a field, both stay off.
        case Needs::kModifyWithFields: return may_modify(doc) && doc->has_form_field;
        case Needs::kModifyWithRedactions: return may_modify(doc) && doc->has_redaction_mark;
        case Needs::kUnknownMarks: return false;
        // An editor is enough here and no permission is asked for, which sets this rule apart from
        // kModify.
        case Needs::kEditable: return editable(doc);
        case Needs::kSecuritySummary: return editable(doc) && doc->has_security_summary;
        // Relies on can_unlock() through the restricted fact, so it is about the chance to lift
        // restrictions and not about any one of them.
        case Needs::kRestricted: return editable(doc) && doc->restricted;
        // Tests the label itself instead of a separate flag, so availability and the text from
        // current_label() come from the same value and can't disagree.
        case Needs::kCanUndo: return editable(doc) && doc->undo_label.has_value();
        case Needs::kCanRedo: return editable(doc) && doc->redo_label.has_value();
        // Gives the same answer as kOpen: any document that was found will do, with or without an
        // editor.
        case Needs::kOpenDocument: return doc != nullptr;
    }
    // Reached only for a value that matches no case above. Such a command stays disabled. Because
    // the switch has no default, a compiler that warns about unhandled enumerators can point out a
    // newly added need that lacks a rule.
    return false;
}

// Gives the text to show for a command. Two rows have a label that depends on the document; the
// others show their table text unchanged.
std::string current_label(const Command& cmd, const DocumentFacts* doc) {
    // Guards the dereferences inside, as in is_enabled(), and keeps the plain labels for a
    // document without an editor.
    if (editable(doc)) {
        // With an undo entry labelled "Rotate pages" this reads "Undo Rotate pages". The id is
        // matched as text, so renaming it in the table alone would still compile, but the label
        // would then stay a plain "Undo".
        if (cmd.id == "edit.undo" && doc->undo_label) return fmt::format("Undo {}", *doc->undo_label);
        if (cmd.id == "edit.redo" && doc->redo_label) return fmt::format("Redo {}", *doc->redo_label);
    }
    // Also the result for undo and redo when there is no entry to name, which are the cases where
    // is_enabled() reports them as unavailable.
    return std::string(cmd.label);
}

}  // namespace dovel_engine::commands
