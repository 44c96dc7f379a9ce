/*
 * Tests tool dispatch from the arm table to the answers: the table against the catalogue, the
 * order and wording of the structural checks, and what is kept of an error that is passed on. One
 * broad test sends every catalogue tool through Automation::call with small generated arguments
 * and accepts ordinary refusals. The others compare exact messages or compact JSON, so a change of
 * wording breaks them. err_of and only_json reduce an Output to a value that can be compared.
 */
#include "automation/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/json.h"
#include "automation/print_stub_queue.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"
#include "trelk/print/cups_stub.h"
#include "sign/der.h"
#include "automation/tools/tools.h"

namespace dovel_automation::dispatch {
namespace {

using nlohmann::json;

// A success becomes "ok", so a call that wrongly succeeds shows up as a readable difference from
// the expected message, and error() is not read on a result that has none.
std::string err_of(const Output& r) {
    return r ? std::string("ok") : r.error().message();
}

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one.
json only_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    EXPECT_EQ(r->size(), 1u);
    return std::get<json>(r->front());
}

TEST(Dispatch, OneArmForEveryCatalogueTool) {
    // ASSERT stops the test here, because the loop below uses the arms' positions to index the
    // catalogue and the sizes must agree for that.
    ASSERT_EQ(arms().size(), tools::kToolCount);
    std::vector<std::string_view> catalogue;
    for (const auto& tool : tools::TOOLS) catalogue.push_back(tool.name);
    std::sort(catalogue.begin(), catalogue.end());
    for (std::size_t i = 0; i < arms().size(); ++i) EXPECT_EQ(arms()[i].name, catalogue[i]);
    EXPECT_TRUE(std::is_sorted(arms().begin(), arms().end(),
                               [](const Arm& a, const Arm& b) { return a.name < b.name; }));
}

// A value of the schema's type for one argument: the fixture's id for
// "doc", the first choice of an enumeration, a file name for paths.
json minimal_value(const std::string& name, const json& schema, DocId doc) {
    // The order of the tests matters. doc needs the id of a document that is open, whatever its
    // schema says, and an enumeration goes before its type, since a plain "x" would not be one of
    // its choices.
    if (name == "doc") return doc;
    if (auto e = schema.find("enum"); e != schema.end() && e->is_array() && !e->empty()) return e->front();
    std::string type;
    if (auto t = schema.find("type"); t != schema.end()) {
        if (t->is_string()) type = t->get<std::string>();
        // A schema may give a list of types, such as ["string", "null"]; the first one is taken.
        if (t->is_array() && !t->empty() && t->front().is_string()) type = t->front().get<std::string>();
    }
    if (type == "string") return name.find("path") != std::string::npos ? "out.pdf" : "x";
    // A declared minimum is by definition in range; without one, 1 is used.
    if (type == "integer") return schema.value("minimum", 1);
    if (type == "number") return 1.0;
    if (type == "boolean") return false;
    if (type == "array") return json::array();
    if (type == "object") return json::object();
    return 1;
}

// A one-page document showing a line of text.
std::shared_ptr<const std::vector<std::uint8_t>> fixture() {
    // The object numbers must agree with the references: catalog 1 names page tree 2, which lists
    // page 4, which uses font 3 and content stream 5. The page has no MediaBox of its own and
    // inherits the one in object 2.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 3 0 R >> >> /Contents 5 0 R >>");
    b.stream(5, "", "BT /F 12 Tf 72 700 Td (Hello there) Tj ET");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

TEST(Dispatch, EveryCatalogueToolAnswers) {
    // Files the tools write stay in a scratch folder; printing reaches a
    // stand-in queue only.
    dovel_testing::ScratchDir scratch;
    trelk_print::cups_stub::Stub cups({"lp", "lpstat", "lpoptions"}, true);
    print_stub::office_queue(cups, "");
    Automation a;
    a.set_root(std::filesystem::canonical(scratch.path()));
    const auto pdf = fixture();
    std::optional<DocId> doc;
    for (const auto& tool : tools::TOOLS) {
        // The tools run one after another on the same Automation, so their changes add up, and
        // doc_close takes the document away. The fixture is opened again whenever the last id no
        // longer names an open document.
        if (!doc || !a.session().get(*doc)) {
            auto opened = a.session().open("fixture.pdf", std::nullopt, pdf, std::nullopt);
            ASSERT_TRUE(opened);
            doc = *opened;
        }
        json args = json::object();
        const json& props = tool.input_schema.contains("properties") ? tool.input_schema["properties"] : json::object();
        if (auto req = tool.input_schema.find("required"); req != tool.input_schema.end()) {
            for (const json& name : *req) {
                const std::string key = name.get<std::string>();
                args[key] = minimal_value(key, props.contains(key) ? props[key] : json::object(), *doc);
            }
        }
        // doc and page are filled in even where the schema leaves them optional, so the call names
        // the fixture and a page in it.
        for (const char* key : {"doc", "page"})
            if (props.contains(key) && !args.contains(key)) args[key] = minimal_value(key, props[key], *doc);
        const auto r = a.call(tool.name, args);
        // A refusal counts as an answer, since generated values need not make sense to a tool. The
        // test fails on a name without an arm and on a message that says "not built yet".
        if (r) continue;
        EXPECT_NE(r.error().kind(), error::ToolError::Kind::UnknownTool) << tool.name;
        EXPECT_EQ(r.error().message().find("not built yet"), std::string::npos)
            << tool.name << ": " << r.error().message();
    }
}

TEST(Dispatch, StructuralChecksInOrder) {
    Automation a;
    // Tool name and argument kind are both wrong here; the kind is the one reported.
    EXPECT_EQ(err_of(a.call("no_such_tool", json::array())), "arguments must be a JSON object");
    EXPECT_EQ(err_of(a.call("no_such_tool", json(5))), "arguments must be a JSON object");
    auto unknown = a.call("no\"such", json::object());
    EXPECT_EQ(unknown.error().kind(), error::ToolError::Kind::UnknownTool);
    EXPECT_EQ(unknown.error().message(), "unknown tool \"no\\\"such\"");
    EXPECT_EQ(err_of(a.call("doc_list", {{"zeta", 1}, {"alpha", 2}})),
              "doc_list: unknown argument \"alpha\" (expected: )");
    // doc is missing as well, but unknown names are reported before missing ones.
    EXPECT_EQ(err_of(a.call("page_rotate", {{"zeta", 1}, {"alpha", 2}})),
              "page_rotate: unknown argument \"alpha\" (expected: degrees, doc, orientation, "
              "pages, subset)");
    // null is treated as an empty object, so the call gets as far as the required names.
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
    // 2.0 is stored as a floating-point number, so it is refused although its value is whole.
    EXPECT_EQ(err_of(a.call("doc_inspect", {{"doc", 2.0}})), "doc must be an integer");
    EXPECT_EQ(err_of(a.call("doc_inspect", {{"doc", -1}})), "doc must be positive");
    EXPECT_EQ(err_of(a.call("doc_inspect", {{"doc", 0}})), "doc must be positive");
    // The message comes from the document lookup and not from the structural check, which would
    // have said "missing argument doc" if the schema required it.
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
    // The innermost words survive two wrappings without a prefix, while the kind becomes Failure.
    const auto via_comment =
        error::failed(dovel_measure::MeasureError(dovel_annot::AnnotError::invalid("comment 3 is locked")));
    EXPECT_EQ(via_comment.message(), "comment 3 is locked");
    EXPECT_EQ(via_comment.kind(), error::ToolError::Kind::Failure);
}

}  // namespace
}  // namespace dovel_automation::dispatch
