// Signing a dynamic form's signature field with its own preSign and postSign
// scripts: skipped unless asked, what preSign changes is signed and listed,
// postSign's change stays unsaved, and a failed write takes the preSign
// change back (also with a stand-in for the session's script runner).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/signing.h"
#include "engine/edit.h"
#include "forms/field.h"
#include "forms/value.h"
#include "sign/pkcs12.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace signing_scripts_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Wraps one script in the event element of the given activity. The source goes into the XML as it
// stands, so a script passed here must hold no "<" or "&". Braces in it are fine, since fmt reads
// only the format string.
std::string script(const std::string& activity, const std::string& source) {
    return fmt::format("<event activity=\"{}\"><script contentType=\"application/x-javascript\">{}</script></event>",
                       activity, source);
}

// A laid-out form with a text field "t" and a signature field "sig" whose
// preSign script makes t read-only and whose postSign script says so and
// hides t.
std::shared_ptr<const std::vector<std::uint8_t>> form_pdf() {
    // Both scripts belong to sig but act on its sibling t, so the tests can read what a script did
    // from t, apart from the signature itself.
    const std::string xfa =
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
        "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\"><pageSet>"
        "<pageArea><contentArea w=\"500\" h=\"700\"/><medium short=\"612\" long=\"792\"/></pageArea></pageSet>"
        "<field name=\"t\" w=\"200\" h=\"20\"><ui><textEdit/></ui></field>"
        "<field name=\"sig\" w=\"200\" h=\"40\"><ui><signature/></ui>" +
        script("preSign", "form1.t.access = 'readOnly';") +
        script("postSign", "xfa.host.messageBox('signed'); form1.t.presence = 'hidden';") +
        "</field></subform></template><xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\">"
        "<xfa:data><form1><t>draft</t></form1></xfa:data></xfa:datasets></xdp:xdp>";
    // Object 4 is the XFA stream the AcroForm points to. /Fields is empty and the page is blank,
    // so the fields the tests find come from laying out the template.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /NeedsRendering true /AcroForm << /Fields [] /XFA 4 0 R >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    b.stream(4, "", xfa);
    const std::string pdf = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
}

// One digital ID for every test of this file.
const fs::path& id_file() {
    // Function statics: the key is made at the first call and the folder lasts until the process
    // ends. dir must be declared before path, whose initializer writes into it.
    static const dovel_testing::TempDir dir;
    static const fs::path path = [] {
        Automation a;
        const fs::path p = dir / "id.p12";
        auto made = a.call("sign_id_create",
                           {{"name", "Form Signer"}, {"password", "longenough"}, {"key", "p256"}, {"path", p.string()}});
        // EXPECT, because ASSERT returns without a value and this lambda has to return a path.
        EXPECT_TRUE(made) << made.error().message();
        return p;
    }();
    return path;
}

// A session with the form opened, a folder for its output and the shared digital ID. When opening
// fails, id stays 0 and the names stay empty, so a test checks sig before it uses the rest.
struct Form {
    Automation a;
    DocId id = 0;
    std::string sig, t;
    dovel_testing::TempDir dir;
    fs::path p12 = id_file();

    Form() {
        auto opened = a.session().open("form.pdf", std::nullopt, form_pdf(), std::nullopt);
        EXPECT_TRUE(opened);
        if (!opened) return;
        id = *opened;
        // The names are taken from the document's own list. Searching for ".t[" finds a name such
        // as form1[0].t[0] and passes over others that merely contain a t.
        for (const auto& f : *a.session().get(id)->fields) {
            if (f.name.find("sig") != std::string::npos) sig = f.name;
            if (f.name.find(".t[") != std::string::npos || f.name == "t") t = f.name;
        }
    }

    // An empty run leaves run_form_scripts out altogether, so a test can tell an absent argument
    // from an explicit false.
    json args(const fs::path& out, std::optional<bool> run) const {
        json j = {{"doc", id}, {"id", p12.string()}, {"password", "longenough"}, {"field", sig}, {"out", out.string()}};
        if (run) j["run_form_scripts"] = *run;
        return j;
    }

    // A field that is gone gives a marker and not an empty list, so it can't pass for a field
    // without a value.
    std::vector<std::string> value(const std::string& name) const {
        for (const auto& f : *a.session().get(id)->fields) {
            if (f.name == name) return f.values;
        }
        return {"(no field)"};
    }
};

// Unpacks the first output of a call that must succeed. A failed call is recorded with its message
// and gives a null json, so the error is never read as a result.
json result_of(const Output& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    if (!r) return json();
    return std::get<json>(r->front());
}

TEST(SignFormScripts, SkippedUnlessAsked) {
    Form f;
    ASSERT_FALSE(f.sig.empty()) << "the form has a signature field";
    // Leaving the argument out and passing false must give the same answer. Each round opens a
    // form of its own, because signing uses up the signature field.
    for (const std::optional<bool> run : {std::optional<bool>{}, std::optional<bool>{false}}) {
        Form g;
        const json got = result_of(g.a.call("sign_document", g.args(g.dir / "out.pdf", run)));
        EXPECT_EQ(got["form_scripts"],
                  json({{"skipped", true},
                        {"why", "the field has signing scripts; pass run_form_scripts: true to run them"}}));
        EXPECT_EQ(got["signature"]["field"], g.sig);
        EXPECT_EQ(got["signature"]["signed"], true);
        EXPECT_EQ(g.value(g.t), std::vector<std::string>{"draft"}) << "no script ran";
    }
}

TEST(SignFormScripts, PreSignChangesAreSignedAndPostSignStaysUnsaved) {
    Form f;
    ASSERT_FALSE(f.sig.empty());
    ASSERT_FALSE(f.t.empty());
    const fs::path out = f.dir / "signed.pdf";
    const json got = result_of(f.a.call("sign_document", f.args(out, true)));
    ASSERT_TRUE(got.contains("form_scripts")) << got.dump();
    const json& fs_ = got["form_scripts"];
    EXPECT_EQ(fs_["before_signing"], true);
    EXPECT_EQ(fs_["after_signing"], true);
    ASSERT_EQ(fs_["changed"].size(), 1u) << fs_.dump();
    // preSign sets the access alone, so before and after hold the same text and the entry is there
    // because read_only went from false to true. postSign's hiding of t adds no entry here; it
    // shows as unsaved_changes.
    EXPECT_EQ(fs_["changed"][0], json({{"after", {"draft"}},
                                       {"before", {"draft"}},
                                       {"field", f.t},
                                       {"read_only", true},
                                       {"read_only_before", false}}));
    ASSERT_EQ(fs_["alerts"].size(), 1u) << fs_.dump();
    EXPECT_EQ(fs_["alerts"][0]["message"], "signed");
    EXPECT_EQ(fs_["errors"], json::array());
    EXPECT_EQ(fs_["unsaved_changes"], true);
    EXPECT_EQ(f.a.session().get(f.id)->path, out) << "the document is the signed file";
    // The saved file holds what preSign set, signed.
    Automation b;
    // A second session reads the bytes back from disk, so nothing still held by the signing
    // session can answer for the file.
    auto bytes = dovel_testing::read_file(out);
    ASSERT_TRUE(bytes);
    auto reopened = b.session().open("signed.pdf", std::nullopt,
                                     std::make_shared<const std::vector<std::uint8_t>>(*bytes), std::nullopt);
    ASSERT_TRUE(reopened);
    bool seen = false;
    for (const auto& field : *b.session().get(*reopened)->fields) {
        if (field.name != f.t) continue;
        seen = true;
        EXPECT_NE(field.flags & dovel_forms::kFlagReadOnly, 0u) << "preSign's change is in the signed file";
    }
    // Without this check the loop would also pass if no field had the name.
    EXPECT_TRUE(seen);
    EXPECT_EQ(got["signature"]["field"], f.sig);
    EXPECT_EQ(got["signature"]["signed"], true);
}

TEST(SignFormScripts, AFailedWriteTakesThePreSignChangeBack) {
    Form f;
    ASSERT_FALSE(f.sig.empty());
    // A folder at the output path lets preSign run and then makes the write fail, the moment at
    // which its change has to be undone.
    fs::create_directory(f.dir / "folder.pdf");
    auto got = f.a.call("sign_document", f.args(f.dir / "folder.pdf", true));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), (f.dir / "folder.pdf").string() + ": is a folder, not a file");
    EXPECT_EQ(f.value(f.t), std::vector<std::string>{"draft"});
    // Taking the change back must also clear the mark of unsaved changes, or the document would
    // ask to be saved for nothing.
    EXPECT_FALSE(f.a.session().get(f.id)->dirty);
    EXPECT_TRUE(f.a.session().take_js_output(f.id).empty()) << "the script output is dropped";
}

TEST(SignFormScripts, AStandInRunnerSeesBothStepsAndItsChangeIsUndone) {
    Form f;
    ASSERT_FALSE(f.sig.empty());
    std::vector<std::string> seen;
    // Stands in for the session's runner: preSign fills t through an
    // ordinary edit; postSign fails.
    f.a.set_sign_event_runner([&](dovel_engine::session::Session& s, DocId id, std::string_view field, bool post)
                                  -> std::expected<bool, dovel_engine::error::EditError> {
        // The calls are recorded in order, which later proves that postSign isn't reached after a
        // failed write.
        seen.push_back(fmt::format("{} {}", post ? "post" : "pre", field));
        if (post) return std::unexpected(dovel_engine::error::EditError::NoSuchDocument{});
        // Unlike the form's own preSign this edit changes t's text, so the undo can be read from
        // the value itself.
        dovel_engine::edit::FillField fill{f.t, dovel_forms::FieldValue::Text{"stand-in"}};
        auto applied = s.apply(id, dovel_engine::edit::Edit{std::move(fill)});
        if (!applied) return std::unexpected(applied.error());
        return true;
    });
    // A failing write: the stand-in's edit is undone.
    fs::create_directory(f.dir / "folder.pdf");
    ASSERT_FALSE(f.a.call("sign_document", f.args(f.dir / "folder.pdf", true)));
    EXPECT_EQ(f.value(f.t), std::vector<std::string>{"draft"});
    EXPECT_EQ(seen, std::vector<std::string>{"pre " + f.sig});
    // A signing that succeeds: postSign's failure is reported, not raised.
    const json got = result_of(f.a.call("sign_document", f.args(f.dir / "ok.pdf", true)));
    // One call from the failed write, then preSign and postSign of the signing that went through.
    EXPECT_EQ(seen.size(), 3u);
    const json& report = got["form_scripts"];
    // after_signing says that the step was run, not that it went well: it stays true beside the
    // error listed next.
    EXPECT_EQ(report["after_signing"], true);
    EXPECT_EQ(report["errors"], json::array({"the postSign step couldn't finish: no such document"}));
    EXPECT_EQ(report["changed"][0]["after"], json::array({"stand-in"}));
}

}  // namespace signing_scripts_test
}  // namespace dovel_automation
