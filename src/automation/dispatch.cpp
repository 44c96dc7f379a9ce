/*
 * Finds the handler for a tool name and runs it on JSON arguments that have been checked against
 * the tool's schema. Automation::call is the checked entry: it tests the kind of the arguments,
 * the tool name and the argument names, in that order, then hands over to Automation::run_tool.
 * run_tool calls the hook, finds the arm by binary search in the sorted table, refuses lost
 * documents and calls the handler. Errors come back as ToolError values, so the first failing
 * check decides what the caller sees. A few handlers that need little beyond the session are
 * defined here too.
 */
#include "automation/text_tools.h"
#include "automation/dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "automation/action_tools.h"
#include "automation/args.h"
#include "automation/signing.h"
#include "automation/mark_tools.h"
#include "automation/object_tools.h"
#include "automation/assemble.h"
#include "automation/bates.h"
#include "automation/batch.h"
#include "automation/attachment_tools.h"
#include "automation/compare_tools.h"
#include "automation/ocr_tools.h"
#include "automation/office_tools.h"
#include "automation/forms/data_tools.h"
#include "automation/forms/form_fields.h"
#include "automation/audit_tools.h"
#include "automation/a11y_tools.h"
#include "automation/autotag_tools.h"
#include "automation/forms/form_fill.h"
#include "automation/forms/action_tools.h"
#include "automation/forms/detect_tools.h"
#include "automation/forms/field_tools.h"
#include "automation/forms/js_tools.h"
#include "automation/forms/order_tools.h"
#include "automation/forms/props_tools.h"
#include "automation/comment_tools.h"
#include "automation/content_tools.h"
#include "automation/view_tools.h"
#include "automation/bookmark_io.h"
#include "automation/bookmark_tools.h"
#include "automation/commands.h"
#include "automation/create_tools.h"
#include "automation/documents.h"
#include "automation/edit_tools.h"
#include "automation/fill_sign_tools.h"
#include "automation/flatten_tools.h"
#include "automation/image_tools.h"
#include "automation/info.h"
#include "automation/links.h"
#include "automation/measure_tools.h"
#include "automation/model3d.h"
#include "automation/page_tools.h"
#include "automation/printing.h"
#include "automation/redaction.h"
#include "automation/protect.h"
#include "automation/render_tools.h"
#include "automation/standards_tools.h"
#include "automation/summary.h"
#include "automation/tools/tools.h"

namespace dovel_automation::dispatch {

namespace {

using nlohmann::json;

// Wraps one JSON value as the complete answer of a tool. The value is moved in, because building
// the vector from an initializer list would copy it.
std::vector<Content> one(json value) {
    std::vector<Content> out;
    out.emplace_back(std::move(value));
    return out;
}

// ---- tools answered here -------------------------------------------------------

Output doc_list(Automation& a, std::string_view, const json&) {
    // Made an array from the start: a json that is merely declared is null, and with no open
    // document the answer has to be {"documents":[]}.
    json documents = json::array();
    for (const auto& doc : a.session().documents())
        documents.push_back(dovel_automation::json::summary(doc));
    json out = json::object();
    out["documents"] = std::move(documents);
    return one(std::move(out));
}

// No keychain exists on this system: always empty.
Output sign_keychain_ids(Automation&, std::string_view, const json&) {
    // Both keys are filled even though nothing can be found, so a caller reads a count of 0 and
    // can walk ids like any other list.
    json out = json::object();
    out["count"] = 0u;
    out["ids"] = json::array();
    return one(std::move(out));
}

// A "doc" argument, when given, must be an integer naming an open document;
// answers whether one was given.
std::expected<bool, ToolError> given_doc(Automation& a, const json& args) {
    // There are three outcomes. false means that no doc was given, true that doc names an open
    // document, and an error stops the call. An id that names no open document is an error and not
    // false, so a wrong id cannot turn into a report on everything that is open.
    const dovel_automation::json::Args given(args);
    if (!given.get("doc")) return false;
    // The type is tested before the lookup so that 2.0 gets this message. Whole numbers that are
    // out of range, such as 0 or -1, pass here and are refused by the lookup on the next line in
    // its own words.
    if (!given.opt_int("doc")) return std::unexpected(ToolError::argument("doc must be an integer"));
    if (auto doc = a.doc(args); !doc) return std::unexpected(doc.error());
    return true;
}

// The report of one document after its font list is brought up to date:
// what doc_info and doc_inspect answer.
json current_info(Automation& a, dovel_engine::document::DocId id) {
    // The refresh has to come before the report, which is built from the document as get finds it.
    // The result of get is used without a test, so id must belong to a document that is open now;
    // the callers take it from the session just before.
    a.session().refresh_fonts(id);
    return dovel_automation::json::info(*a.session().get(id));
}

// Leaves the choice of the document to Automation::doc and fails where that cannot settle on one.
// doc_inspect differs here: without a doc argument it reports on all open documents.
Output doc_info(Automation& a, std::string_view, const json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    return one(current_info(a, (*doc)->id));
}

// The answer has two shapes. With doc it is one bare report, the same as doc_info gives; without
// doc it is an object whose "documents" array holds one report per open document, and may be
// empty.
Output doc_inspect(Automation& a, std::string_view, const json& args) {
    auto has_doc = given_doc(a, args);
    if (!has_doc) return std::unexpected(has_doc.error());
    // given_doc has just looked up the same arguments successfully, so this second lookup is used
    // without another test.
    if (*has_doc) return one(current_info(a, (**a.doc(args)).id));
    // The ids are copied out first because current_info works on the session. The loop that builds
    // the reports then does not walk the session's list of documents while fonts are being
    // refreshed.
    std::vector<dovel_engine::document::DocId> ids;
    for (const auto& doc : a.session().documents()) ids.push_back(doc.id);
    json reports = json::array();
    for (const auto id : ids) reports.push_back(current_info(a, id));
    // nlohmann takes a braced pair that starts with a string as a key with its value, so this
    // makes an object with one member and not a nested array.
    return one({{"documents", std::move(reports)}});
}

// find_arm searches this table by halves, so a new row must go at its place in byte order or it
// may not be found. '_' sorts before the lowercase letters: comment_set_status comes before
// comments_copy, and print_readiness before printer_options. The name must also be in the
// catalogue, because call looks there first. Rows may share a handler: the three that use
// documents::doc_export are told apart by the tool name passed along.
constexpr Arm kArms[] = {
    {"accessibility_autotag_apply", a11y::accessibility_autotag_apply},
    {"accessibility_autotag_form_fields", a11y::accessibility_autotag_form_fields},
    {"accessibility_autotag_preview", autotag_tools::accessibility_autotag_preview},
    {"accessibility_check", a11y::accessibility_check},
    {"accessibility_figures", a11y::accessibility_figures},
    {"accessibility_find_untagged", a11y::accessibility_find_untagged},
    {"accessibility_fix", a11y::accessibility_fix},
    {"accessibility_layout_table_to_blocks", a11y::accessibility_layout_table_to_blocks},
    {"accessibility_mark_tag_artifact", a11y::accessibility_mark_tag_artifact},
    {"accessibility_move_tag", a11y::accessibility_move_tag},
    {"accessibility_report", a11y::accessibility_report},
    {"accessibility_review_html", a11y::accessibility_review_html},
    {"accessibility_review_load", a11y::accessibility_review_load},
    {"accessibility_review_record", a11y::accessibility_review_record},
    {"accessibility_review_save", a11y::accessibility_review_save},
    {"accessibility_set_alt", a11y::accessibility_set_alt},
    {"accessibility_set_tag_property", a11y::accessibility_set_tag_property},
    {"accessibility_tag_content", a11y::accessibility_tag_content},
    {"accessibility_tags", a11y::accessibility_tags},
    {"action_list", action_tools::action_list},
    {"action_run", action_tools::action_run},
    {"attachment_add", attachment_tools::attachment_add},
    {"attachment_delete", attachment_tools::attachment_delete},
    {"attachment_edit", attachment_tools::attachment_edit},
    {"bookmark_add", bookmark_tools::bookmark_add},
    {"bookmark_copy", bookmark_io::bookmark_copy},
    {"bookmark_delete", bookmark_tools::bookmark_delete},
    {"bookmark_export", bookmark_io::bookmark_export},
    {"bookmark_from_structure", bookmark_tools::bookmark_from_structure},
    {"bookmark_from_text_styles", bookmark_tools::bookmark_from_text_styles},
    {"bookmark_import", bookmark_io::bookmark_import},
    {"bookmark_list", bookmark_tools::bookmark_list},
    {"bookmark_move", bookmark_tools::bookmark_move},
    {"bookmark_rename", bookmark_tools::bookmark_rename},
    {"bookmark_set_page", bookmark_tools::bookmark_set_page},
    {"bookmark_set_style", bookmark_tools::bookmark_set_style},
    {"command_batch", command_tools::command_batch},
    {"command_list", command_tools::command_list},
    {"command_run", command_tools::command_run},
    {"comment_add", comment_tools::comment_add},
    {"comment_delete", comment_tools::comment_delete},
    {"comment_edit", comment_tools::comment_edit},
    {"comment_image_preview", comment_tools::comment_image_preview},
    {"comment_list", comment_tools::comment_list},
    {"comment_lock", comment_tools::comment_lock},
    {"comment_mark", comment_tools::comment_mark},
    {"comment_popup", comment_tools::comment_popup},
    {"comment_reply", comment_tools::comment_reply},
    {"comment_set_status", comment_tools::comment_set_status},
    {"comments_copy", comment_tools::comments_copy},
    {"comments_hide", comment_tools::comments_hide},
    {"comments_paste", comment_tools::comments_paste},
    {"comments_summarize", create_tools::comments_summarize},
    {"content_copy", content_tools::content_copy},
    {"content_delete", content_tools::content_delete},
    {"content_list", content_tools::content_list},
    {"content_update", content_tools::content_update},
    {"doc_audit_redactions", audit_tools::doc_audit_redactions},
    {"doc_audit_space", audit_tools::doc_audit_space},
    {"doc_backdrops", mark_tools::doc_backdrops},
    {"doc_background", mark_tools::doc_background},
    {"doc_batch", batch::doc_batch},
    {"doc_bates_multi", bates::doc_bates_multi},
    {"doc_close", documents::doc_close},
    {"doc_combine", assemble::doc_combine},
    {"doc_compare", compare_tools::doc_compare},
    {"doc_compare_mark", compare_tools::doc_compare_mark},
    {"doc_compare_report", compare_tools::doc_compare_report},
    {"doc_convert_colours", printing::doc_convert_colours},
    {"doc_create", create_tools::doc_create},
    {"doc_create_multiple", assemble::doc_create_multiple},
    {"doc_export_all_images", documents::doc_export},
    {"doc_export_data", forms::doc_export_data},
    {"doc_export_images", documents::doc_export},
    {"doc_export_office", office_tools::doc_export_office},
    {"doc_export_text", documents::doc_export},
    {"doc_fix_hairlines", mark_tools::doc_fix_hairlines},
    {"doc_flatten", flatten_tools::doc_flatten},
    {"doc_header_footer", mark_tools::doc_header_footer},
    {"doc_hidden_info", redaction::doc_hidden_info},
    {"doc_import_data", forms::doc_import_data},
    {"doc_info", doc_info},
    {"doc_initial_view", page_tools::doc_initial_view},
    {"doc_inspect", doc_inspect},
    {"doc_list", doc_list},
    {"doc_open", documents::doc_open},
    {"doc_open_revision", edit_tools::doc_open_revision},
    {"doc_optimize", documents::doc_optimize},
    {"doc_print", printing::doc_print},
    {"doc_printer_marks", mark_tools::doc_printer_marks},
    {"doc_protect", protect::doc_protect},
    {"doc_reduce", documents::doc_reduce},
    {"doc_remove_hidden", redaction::doc_remove_hidden},
    {"doc_remove_marks", mark_tools::doc_remove_marks},
    {"doc_revisions", documents::doc_revisions},
    {"doc_save", documents::doc_save},
    {"doc_set_info", edit_tools::doc_set_info},
    {"doc_split", assemble::doc_split},
    {"doc_unprotect", edit_tools::doc_unprotect},
    {"doc_watermark", mark_tools::doc_watermark},
    {"edit_redo", edit_tools::edit_redo},
    {"edit_undo", edit_tools::edit_undo},
    {"fill_sign_add", comment_tools::fill_sign_add},
    {"fill_sign_date_format", comment_tools::fill_sign_date_format},
    {"form_actions", forms::form_actions},
    {"form_add_field", forms::form_add_field},
    {"form_add_field_table", forms::form_add_field_table},
    {"form_calculation_order", forms::form_calculation_order},
    {"form_delete_field", forms::form_delete_field},
    {"form_detect_fields", forms::form_detect_fields},
    {"form_fields", forms::form_fields},
    {"form_fill", forms::form_fill},
    {"form_focus", forms::form_focus},
    {"form_merge_data", forms::form_merge_data},
    {"form_reset", forms::form_reset},
    {"form_set_actions", forms::form_set_actions},
    {"form_set_image", forms::form_set_image},
    {"form_set_props", forms::form_set_props},
    {"form_set_script", forms::form_set_script},
    {"form_tab_order", forms::form_tab_order},
    {"image_edit", image_tools::image_edit},
    {"image_hit", image_tools::image_hit},
    {"image_save", image_tools::image_save},
    {"js_document_scripts", forms::js_document_scripts},
    {"js_enabled", forms::js_enabled},
    {"js_event", forms::js_event},
    {"js_run", forms::js_run},
    {"js_set_document_script", forms::js_set_document_script},
    {"layer_set", view_tools::layer_set},
    {"link_add", dovel_automation::links::link_add},
    {"link_delete", dovel_automation::links::link_delete},
    {"link_edit", dovel_automation::links::link_edit},
    {"link_list", dovel_automation::links::link_list},
    {"link_open", dovel_automation::links::link_open},
    {"links_from_urls", dovel_automation::links::links_from_urls},
    {"links_remove", dovel_automation::links::links_remove},
    {"measure_area", measure_tools::measure_area},
    {"measure_distance", measure_tools::measure_distance},
    {"measure_export", measure_tools::measure_export},
    {"measure_info", measure_tools::measure_info},
    {"measure_list", measure_tools::measure_list},
    {"measure_perimeter", measure_tools::measure_perimeter},
    {"measure_scale", measure_tools::measure_scale},
    {"measure_snap", measure_tools::measure_snap},
    {"model_add", model3d::model_add},
    {"model_render", model3d::model_render},
    {"object_copy", object_tools::object_copy},
    {"object_list", object_tools::object_list},
    {"object_move", object_tools::object_move},
    {"object_paste", object_tools::object_paste},
    {"ocr_dictionary", ocr_tools::ocr_dictionary},
    {"ocr_recognize", ocr_tools::ocr_recognize},
    {"ocr_recognize_files", ocr_tools::ocr_recognize_files},
    {"ocr_review_apply", ocr_tools::ocr_review_apply},
    {"ocr_status", ocr_tools::ocr_status},
    {"ocr_words", ocr_tools::ocr_words},
    {"page_add_image", content_tools::page_add_image},
    {"page_add_text", content_tools::page_add_text},
    {"page_delete", page_tools::page_delete},
    {"page_duplicate", page_tools::page_duplicate},
    {"page_enhance_camera", image_tools::page_enhance_camera},
    {"page_enhance_scan", image_tools::page_enhance_scan},
    {"page_extract", assemble::page_extract},
    {"page_images", image_tools::page_images},
    {"page_insert_blank", page_tools::page_insert_blank},
    {"page_insert_file", page_tools::page_insert_file},
    {"page_move", page_tools::page_move},
    {"page_number", page_tools::page_number},
    {"page_render", render_tools::page_render},
    {"page_replace", page_tools::page_replace},
    {"page_reverse", page_tools::page_reverse},
    {"page_rotate", page_tools::page_rotate},
    {"page_set_box", page_tools::page_set_box},
    {"page_transition_set", page_tools::page_transition_set},
    {"pdfa_convert", standards_tools::pdfa_convert},
    {"pdfa_verify", standards_tools::pdfa_verify},
    {"print_readiness", standards_tools::print_readiness},
    {"printer_options", printing::printer_options},
    {"printer_papers", printing::printer_papers},
    {"printers", printing::printers},
    {"redact_apply", redaction::redact_apply},
    {"redact_clear", redaction::redact_clear},
    {"redact_mark", redaction::redact_mark},
    {"render_preview", render_tools::render_preview},
    {"sign_document", signing::sign_document},
    {"sign_id_create", signing::sign_id_create},
    {"sign_keychain_ids", sign_keychain_ids},
    {"sign_list", signing::sign_list},
    {"sign_trust", signing::sign_trust},
    {"sign_windows_ids", signing::sign_windows_ids},
    {"stamp_custom", comment_tools::stamp_custom},
    {"standards_remove_id", edit_tools::standards_remove_id},
    {"text_edit", text_tools::text_edit},
    {"text_edit_layout", text_tools::text_edit_layout},
    {"text_extract", text_tools::text_extract},
    {"text_find", text_tools::text_find},
    {"text_font_files", text_tools::text_font_files},
    {"text_font_import", text_tools::text_font_import},
    {"text_fonts", text_tools::text_fonts},
    {"text_lines", text_tools::text_lines},
    {"text_paragraphs", text_tools::text_paragraphs},
    {"text_prepare", text_tools::text_prepare},
    {"text_replace", text_tools::text_replace},
    {"text_script", text_tools::text_script},
    {"text_styles", text_tools::text_styles},
    {"text_word_count", text_tools::text_word_count},
    {"view_reading_colors", view_tools::view_reading_colors},
    {"xfa_to_static", edit_tools::xfa_to_static},
};

// ---- structural checks ----------------------------------------------------------------

std::string joined_names(const json& properties) {
    // An nlohmann object keeps its keys sorted, so the names come out in that order, for example
    // "degrees, doc, orientation, pages, subset". An object without keys gives an empty string.
    std::string out;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (!out.empty()) out += ", ";
        out += it.key();
    }
    return out;
}

// Tests names, not types or values: a known name with a value of the wrong type passes and is left
// to the handler. args must be an object, which call ensures. Unknown names are looked for before
// missing ones, so a misspelt required argument is reported as it was typed: page_rotate with
// {"dco": 1} is refused for dco, not for the missing doc.
std::expected<void, ToolError> check_names(const tools::ToolDef& tool, const json& args) {
    // Takes the place of "properties" when the schema has none or it is not an object. The tool
    // then accepts no arguments, and the message shows an empty list of expected names. It is a
    // named variable because properties refers to it until the method ends.
    const json empty = json::object();
    const auto props = tool.input_schema.find("properties");
    const json& properties =
        props != tool.input_schema.end() && props->is_object() ? *props : empty;
    // Keys are visited in sorted order, not in the order they were written, and the first unknown
    // one ends the search: {"zeta": 1, "alpha": 2} is refused for alpha.
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (properties.contains(it.key())) continue;
        return std::unexpected(ToolError::argument(
            fmt::format("{}: unknown argument {} (expected: {})", tool.name,
                        dovel_automation::json::quote(it.key()), joined_names(properties))));
    }
    // A schema without a "required" array demands nothing, so a call that got past the name check
    // is accepted.
    const auto required = tool.input_schema.find("required");
    if (required == tool.input_schema.end() || !required->is_array()) return {};
    for (const json& name : *required) {
        // get_ref throws when the value is not a string, so other entries are passed over before
        // it is used.
        if (!name.is_string()) continue;
        // For a required argument, null counts as not given. An optional argument set to null gets
        // through, since this loop looks at the required names alone.
        const auto it = args.find(name.get_ref<const std::string&>());
        if (it == args.end() || it->is_null()) {
            return std::unexpected(ToolError::argument(fmt::format(
                "{}: missing argument {}", tool.name, name.get_ref<const std::string&>())));
        }
    }
    return {};
}

}  // namespace

// The table has static storage, so this span and the pointers that find_arm gives stay valid for
// the whole run.
std::span<const Arm> arms() {
    return kArms;
}

const Arm* find_arm(std::string_view name) {
    const auto it =
        std::lower_bound(std::begin(kArms), std::end(kArms), name,
                         [](const Arm& arm, std::string_view n) { return arm.name < n; });
    // lower_bound gives the first arm whose name is not less than the one sought, which can be a
    // neighbour: "doc_inf" lands on doc_info. So the names are compared as well, and the end is
    // tested first because it must not be dereferenced.
    return it != std::end(kArms) && it->name == name ? &*it : nullptr;
}

}  // namespace dovel_automation::dispatch

namespace dovel_automation {

// The entry for arguments that nobody has checked yet. null stands for no arguments. A list,
// number or string is refused even when the tool does not exist, because the kind is tested before
// the name.
Output Automation::call(std::string_view name, const nlohmann::json& args) {
    if (!args.is_null() && !args.is_object()) {
        return std::unexpected(ToolError::argument("arguments must be a JSON object"));
    }
    // Only this tool's definition: a call does not build the whole catalogue.
    const tools::ToolDef* tool = tools::entry_named(name);
    if (!tool) return std::unexpected(ToolError::unknown_tool(std::string(name)));
    // When args is null, the checks and the handler work on this local object instead. It outlives
    // the call to run_tool, so a reference to it is enough, and a handler reached this way gets an
    // object in both cases.
    const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json& object = args.is_null() ? empty : args;
    // A call that is refused here does not reach the hook or a handler.
    if (auto checked = dispatch::check_names(*tool, object); !checked) {
        return std::unexpected(checked.error());
    }
    return run_tool(name, object);
}

// Runs a tool without the structural checks of call. It therefore tests for itself what it depends
// on: a name without an arm is refused, and arguments that are not an object skip the search for
// lost documents.
Output Automation::run_tool(std::string_view name, const nlohmann::json& args) {
    // The hook hears of the call before the arm is looked up and before lost documents are
    // refused, so it is also told of calls that fail on either count.
    if (call_hook_) call_hook_(name);
    const dispatch::Arm* arm = dispatch::find_arm(name);
    if (!arm) return std::unexpected(ToolError::unknown_tool(std::string(name)));
    // A document whose file's bytes were lost is refused by every tool that
    // names it, but the one that closes it.
    if (name != "doc_close" && args.is_object()) {
        // Looks up positive integers alone. Zero, negative numbers, fractions, strings and null
        // pass untouched, so that the handler can refuse them in its own words, such as "doc must
        // be positive".
        const auto check = [&](const nlohmann::json& v) -> std::expected<void, ToolError> {
            if (v.is_number_integer() && v.get<std::int64_t>() > 0)
                return lost_document(static_cast<dovel_engine::document::DocId>(v.get<std::int64_t>()));
            return {};
        };
        for (const auto& [key, value] : args.items()) {
            // Goes by the key and not by the tool: a key that contains "doc" anywhere is taken to
            // name documents. A new argument that holds document ids needs "doc" in its name to be
            // covered here.
            if (key.find("doc") == std::string::npos) continue;
            if (auto ok = check(value); !ok) return std::unexpected(ok.error());
            // A list is tested element by element before the handler starts. With [1, 4, 7] and
            // document 4 lost, the call is refused before anything is done to document 1.
            if (!value.is_array()) continue;
            for (const auto& each : value)
                if (auto ok = check(each); !ok) return std::unexpected(ok.error());
        }
    }
    // The name goes along because one handler can serve several tools and has to know which one
    // was called.
    return arm->handler(*this, name, args);
}

}  // namespace dovel_automation
