#include "automation/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "automation/json.h"
#include "sign/der.h"
#include "automation/tools/tools.h"

namespace dovel_automation::dispatch {
namespace {

using nlohmann::json;

// Tools that answer for real without an open document or a family still to come.
const std::vector<std::string_view> kWorkingNow = {
    "doc_close",      "doc_info",          "doc_inspect",       "doc_list",        "doc_open",        "doc_revisions",
    "doc_save",       "render_preview",    "page_render",       "sign_keychain_ids", "sign_windows_ids",
    "edit_undo",      "edit_redo",         "doc_open_revision", "doc_unprotect",   "doc_set_info", "xfa_to_static",
    "standards_remove_id", "doc_flatten", "doc_combine", "doc_create_multiple", "page_extract", "doc_split", "doc_bates_multi", "doc_audit_space",
    // page tools
    "page_delete", "page_duplicate", "page_move", "page_reverse", "page_rotate", "page_number",
    "page_set_box", "page_transition_set", "doc_initial_view", "page_insert_blank",
    "page_insert_file", "doc_protect", "page_replace",
    // document comparison tools
    "doc_compare", "doc_compare_mark", "doc_compare_report",
    "ocr_dictionary", "ocr_recognize", "ocr_status", "ocr_words", "ocr_review_apply", "ocr_recognize_files",
    // attachment tools
    "attachment_add", "attachment_delete", "attachment_edit",
    // bookmark tools
    "bookmark_add", "bookmark_delete", "bookmark_move", "bookmark_rename", "bookmark_set_page",
    "bookmark_set_style", "bookmark_export", "bookmark_import", "bookmark_copy", "bookmark_list",
    "bookmark_from_text_styles", "bookmark_from_structure",
    // text tools
    "text_extract", "text_find", "text_lines", "text_paragraphs", "text_styles", "text_word_count",
    // paragraph and font tools; text_replace checks its arguments and
    // answers that the planner is not built yet
    "text_edit", "text_edit_layout", "text_fonts", "text_font_files", "text_font_import", "text_prepare",
    "text_replace", "text_script",
    // added content tools
    "content_list", "page_add_text", "page_add_image", "content_update", "content_copy", "content_delete",
    // object selection tools
    "object_list", "object_move", "object_copy", "object_paste",
    // the tagging preview
    "accessibility_autotag_preview",
    // accessibility tools
    "accessibility_check", "accessibility_report", "accessibility_find_untagged", "accessibility_fix",
    "accessibility_review_save", "accessibility_review_load", "accessibility_review_record",
    "accessibility_review_html", "accessibility_tags", "accessibility_tag_content", "accessibility_figures",
    "accessibility_set_alt", "accessibility_set_tag_property", "accessibility_move_tag",
    "accessibility_mark_tag_artifact", "accessibility_layout_table_to_blocks", "accessibility_autotag_apply",
    "accessibility_autotag_form_fields",
    // link tools
    "link_list", "link_add", "link_edit", "link_delete", "links_remove", "links_from_urls",
    "link_open",
    // desktop commands
    "command_list", "command_run", "command_batch",
    // form tools
    "form_fields", "form_fill", "form_reset", "form_focus", "form_tab_order", "form_calculation_order",
    "js_document_scripts", "js_set_document_script", "js_run", "js_event", "js_enabled", "form_add_field", "form_add_field_table", "form_delete_field", "form_set_image", "form_set_props", "form_detect_fields", "form_actions", "form_set_actions", "form_set_script",
    // view tools
    "layer_set", "view_reading_colors",
    // comment listing tools and the comment exchange
    "comment_list", "comments_hide", "comments_copy", "comments_paste", "comment_add", "comment_image_preview",
    // comment editing tools; comment_edit's look and geometry edits answer
    // that their operations are not built yet
    "comment_delete", "comment_edit", "comment_lock", "comment_mark", "comment_popup", "comment_reply",
    "comment_set_status",
    // picture stamps, Fill & Sign and 3D models
    "stamp_custom", "fill_sign_add", "fill_sign_date_format", "model_add", "model_render",
    // measurements
    "measure_distance", "measure_perimeter", "measure_area", "measure_info", "measure_list", "measure_export",
    "measure_scale", "measure_snap",
    // signature tools
    "sign_list", "sign_document", "sign_trust", "sign_id_create",
    // redaction audit
    "doc_audit_redactions",
    // redaction and hidden information
    "redact_mark", "redact_apply", "redact_clear", "doc_hidden_info", "doc_remove_hidden",
    // new documents
    "doc_create", "comments_summarize",
    // page image tools, photographed and scanned pages
    "page_images", "image_hit", "image_edit", "image_save", "page_enhance_camera", "page_enhance_scan",
    // page marks
    "doc_header_footer", "doc_watermark", "doc_remove_marks", "doc_background", "doc_printer_marks", "doc_backdrops", "doc_fix_hairlines", "doc_convert_colours",
    // form data exchange
    "doc_export_data", "doc_import_data", "form_merge_data",
    // office export
    "doc_export_office",
    // optimised copies
    "doc_optimize", "doc_reduce",
    // page images, pictures and text
    "doc_export_images", "doc_export_all_images", "doc_export_text",
    // PDF/A and print readiness
    "pdfa_verify", "pdfa_convert", "print_readiness",
    // printing
    "doc_print", "printers", "printer_options", "printer_papers",
    // the action wizard
    "action_list", "action_run",
    // batches of files
    "doc_batch"};

std::string err_of(const Output& r) {
    return r ? std::string("ok") : r.error().message();
}

json only_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    EXPECT_EQ(r->size(), 1u);
    return std::get<json>(r->front());
}

TEST(Dispatch, OneArmForEveryCatalogueTool) {
    ASSERT_EQ(arms().size(), tools::kToolCount);
    std::vector<std::string_view> catalogue;
    for (const auto& tool : tools::TOOLS) catalogue.push_back(tool.name);
    std::sort(catalogue.begin(), catalogue.end());
    for (std::size_t i = 0; i < arms().size(); ++i) EXPECT_EQ(arms()[i].name, catalogue[i]);
    EXPECT_TRUE(std::is_sorted(arms().begin(), arms().end(),
                               [](const Arm& a, const Arm& b) { return a.name < b.name; }));
    for (std::string_view name : kWorkingNow) EXPECT_FALSE(is_pending(name)) << name;
    std::size_t pending = 0;
    for (const Arm& arm : arms()) pending += is_pending(arm.name);
    EXPECT_EQ(pending, tools::kToolCount - kWorkingNow.size());
}

TEST(Dispatch, PendingFamiliesFailAsToolFailuresNeverAsUnknownTools) {
    Automation a;
    for (const Arm& arm : arms()) {
        if (!is_pending(arm.name)) continue;
        // Give every required argument so that the arm itself answers.
        json args = json::object();
        const tools::ToolDef& tool = *tools::find(arm.name);
        if (auto req = tool.input_schema.find("required"); req != tool.input_schema.end()) {
            for (const json& name : *req) args[name.get<std::string>()] = 1;
        }
        auto r = a.call(arm.name, args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), error::ToolError::Kind::Failure) << arm.name;
        EXPECT_TRUE(r.error().message().starts_with(std::string(arm.name) +
                                                    ": this tool is not built yet ("))
            << r.error().message();
    }
}

TEST(Dispatch, StructuralChecksInOrder) {
    Automation a;
    EXPECT_EQ(err_of(a.call("no_such_tool", json::array())), "arguments must be a JSON object");
    EXPECT_EQ(err_of(a.call("no_such_tool", json(5))), "arguments must be a JSON object");
    auto unknown = a.call("no\"such", json::object());
    EXPECT_EQ(unknown.error().kind(), error::ToolError::Kind::UnknownTool);
    EXPECT_EQ(unknown.error().message(), "unknown tool \"no\\\"such\"");
    EXPECT_EQ(err_of(a.call("doc_list", {{"zeta", 1}, {"alpha", 2}})),
              "doc_list: unknown argument \"alpha\" (expected: )");
    EXPECT_EQ(err_of(a.call("page_rotate", {{"zeta", 1}, {"alpha", 2}})),
              "page_rotate: unknown argument \"alpha\" (expected: degrees, doc, orientation, "
              "pages, subset)");
    EXPECT_EQ(err_of(a.call("page_rotate", nullptr)), "page_rotate: missing argument doc");
    EXPECT_EQ(err_of(a.call("page_rotate", {{"doc", nullptr}})),
              "page_rotate: missing argument doc");
}

TEST(Dispatch, ToolsThatAnswerNow) {
    Automation a;
    EXPECT_EQ(dovel_automation::json::write_compact(only_json(a.call("doc_list", nullptr))),
              R"({"documents":[]})");
    EXPECT_EQ(dovel_automation::json::write_compact(
                  only_json(a.call("sign_keychain_ids", json::object()))),
              R"({"count":0,"ids":[]})");
    EXPECT_EQ(dovel_automation::json::write_compact(
                  only_json(a.call("sign_windows_ids", json::object()))),
              R"({"count":0,"ids":[],"unusable":[]})");
}

TEST(Dispatch, InspectionAndPreviewWithoutDocuments) {
    Automation a;
    EXPECT_EQ(dovel_automation::json::write_compact(only_json(a.call("doc_inspect", nullptr))),
              R"({"documents":[]})");
    EXPECT_EQ(err_of(a.call("doc_inspect", {{"doc", 2.0}})), "doc must be an integer");
    EXPECT_EQ(err_of(a.call("doc_inspect", {{"doc", -1}})), "doc must be positive");
    EXPECT_EQ(err_of(a.call("doc_inspect", {{"doc", 0}})), "doc must be positive");
    EXPECT_EQ(err_of(a.call("render_preview", json::object())),
              "give doc from doc_list (a single open document is selected automatically)");
    EXPECT_EQ(err_of(a.call("render_preview", {{"doc", 3}})),
              "no open document with id 3 (see doc_list)");
}

TEST(ToolErrors, FailedKeepsTheSourceWords) {
    EXPECT_EQ(error::failed(error::ToolError::unknown_tool("x")).message(), "unknown tool \"x\"");
    EXPECT_EQ(error::failed(error::ToolError::unknown_tool("x")).kind(),
              error::ToolError::Kind::Failure);
    EXPECT_EQ(error::failed(dovel_render::OpenError::wrong_password()).message(),
              "the password is incorrect");
    EXPECT_EQ(error::failed(dovel_automation::json::ReadError{"expected value", 0, 0}).message(),
              "expected value");
    EXPECT_EQ(error::failed(dovel_automation::json::ReadError{"expected value", 3, 7}).message(),
              "expected value at line 3 column 7");
    EXPECT_EQ(error::ToolError::unknown_tool("a\tb\x01").message(), "unknown tool \"a\\tb\\u{1}\"");
    EXPECT_EQ(error::failed(dovel_sign::SignError::crypto("the certificate has expired")).message(),
              "the certificate has expired");
    EXPECT_EQ(error::failed(dovel_sign::SignError::pdf("no signature field \"Sig1\"")).message(),
              "no signature field \"Sig1\"");
    EXPECT_EQ(error::failed(dovel_sign::der::bad("truncated DER")).message(), "malformed data: truncated DER");
    EXPECT_EQ(error::failed(dovel_measure::MeasureError("no scale is set")).message(),
              "no scale is set");
    const auto via_comment =
        error::failed(dovel_measure::MeasureError(dovel_annot::AnnotError::invalid("comment 3 is locked")));
    EXPECT_EQ(via_comment.message(), "comment 3 is locked");
    EXPECT_EQ(via_comment.kind(), error::ToolError::Kind::Failure);
}

}  // namespace
}  // namespace dovel_automation::dispatch
