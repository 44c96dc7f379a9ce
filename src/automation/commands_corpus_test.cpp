// Command enablement and command running checked on the corpus: the permission-bound
// commands of every encrypted file against qpdf's reading of its permissions, the comment and
// redaction commands against the annotations qpdf lists, and every command with a tool run
// with empty params against the direct call of that tool.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iostream>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/json.h"
#include "automation/tools/tools.h"
#include "engine/commands.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace cmds = dovel_engine::commands;

// An absent and an empty password both give no argument, because qpdf tries the empty password by
// itself. The result is a list so that callers can append it to an argument vector without a
// special case.
std::vector<std::string> password_args(const std::optional<std::string>& password) {
    if (!password || password->empty()) return {};
    return {"--password=" + *password};
}

// The "key: value" and "key = value" lines of qpdf --show-encryption.
std::map<std::string, std::string> qpdf_encryption(const fs::path& file,
                                                   const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"qpdf", "--show-encryption"};
    for (auto& a : password_args(password)) argv.push_back(a);
    argv.push_back(file.string());
    const auto run = dovel_testing::peer_run(argv, 60);
    // Each line is split once into key and value, so "R = 3" becomes R with value 3 and "extract
    // for any purpose: not allowed" keeps the whole text "not allowed" as its value. If a key
    // repeats, the later line wins.
    std::map<std::string, std::string> out;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        // This line has no separator, so its whole text becomes the key. The permission test looks
        // that exact text up to learn that the owner password was used.
        if (line.starts_with("Supplied password is owner password")) out[line] = "yes";
        // " = " is tried first, and the break stops after the first separator found. A value that
        // itself holds ": " is therefore not cut again.
        for (std::string_view sep : {" = ", ": "}) {
            const auto at = line.find(sep);
            if (at == std::string::npos) continue;
            out[line.substr(0, at)] = line.substr(at + sep.size());
            break;
        }
    }
    return out;
}

// Annotation kinds that are not comments: links, form widgets, pop-ups, and the media and
// page-mark kinds the comment model leaves out.
const std::set<std::string> kNotComments = {"/Link",  "/Widget", "/Popup",       "/3D",
                                            "/RichMedia", "/Watermark", "/PrinterMark",
                                            "/Movie", "/Screen", "/TrapNet"};

// What qpdf --json says of a file: whether any page lists a comment (an annotation with a
// subtype that is not in kNotComments), a /Redact one, and whether the form lists a field;
// none when qpdf gives no JSON.
struct QpdfMarks {
    bool annotation = false;
    bool redaction = false;
    bool field = false;
};

// Runs qpdf once for its page list, object table and form summary, then walks from each page
// through /Annots to the annotation dictionaries. References are followed by hand, since the JSON
// keeps them as strings.
std::optional<QpdfMarks> qpdf_marks(const fs::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"qpdf", "--json", "--json-key=pages", "--json-key=qpdf",
                                     "--json-key=acroform"};
    for (auto& a : password_args(password)) argv.push_back(a);
    argv.push_back(file.string());
    const auto run = dovel_testing::peer_run(argv, 120);
    // The false argument turns parse exceptions off. Empty or broken output then gives a discarded
    // value, which the next check turns into nullopt.
    const json doc = json::parse(run.out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("qpdf") || !doc["qpdf"].is_array() ||
        doc["qpdf"].size() < 2) {
        return std::nullopt;
    }
    // In this JSON layout "qpdf" is a pair: element 0 holds header data and element 1 maps object
    // names to objects. That is why fewer than two elements is rejected above.
    const json& objects = doc["qpdf"][1];
    // Resolves one level of indirection. The string "4 0 R" is looked up as "obj:4 0 R" and gives
    // that object's "value"; something that is not a string is returned as it stands. A missing
    // object, or a stream, which has "stream" in place of "value", gives null, so callers must
    // check the pointer.
    const auto value_of = [&](const json& v) -> const json* {
        if (!v.is_string()) return &v;
        const auto it = objects.find("obj:" + v.get<std::string>());
        if (it == objects.end()) return nullptr;
        if (it->contains("value")) return &(*it)["value"];
        return nullptr;
    };
    QpdfMarks out;
    for (const json& page : doc.value("pages", json::array())) {
        const json* dict = value_of(page.value("object", json()));
        if (!dict || !dict->is_object() || !dict->contains("/Annots")) continue;
        const json* annots = value_of((*dict)["/Annots"]);
        if (!annots || !annots->is_array()) continue;
        for (const json& entry : *annots) {
            const json* annot = value_of(entry);
            if (!annot || !annot->is_object()) continue;
            const json subtype = annot->value("/Subtype", json());
            // An annotation without a readable subtype is not counted, nor is a kind in the
            // exclusion set. A page with just links and form widgets therefore leaves both flags
            // false.
            if (!subtype.is_string() || kNotComments.contains(subtype.get<std::string>())) continue;
            out.annotation = true;
            // A redaction mark has already counted as an annotation by this point, so redaction
            // being true implies that annotation is true.
            if (subtype == "/Redact") out.redaction = true;
        }
    }
    // The defaults make a file without the "acroform" key, or without a field list in it, read as
    // having no fields.
    out.field = !doc.value("acroform", json::object()).value("fields", json::array()).empty();
    return out;
}

// The value must be exactly "allowed". "not allowed" fails the comparison, and a key that qpdf did
// not print counts as denied.
bool allowed(const std::map<std::string, std::string>& q, const std::string& key) {
    const auto it = q.find(key);
    return it != q.end() && it->second == "allowed";
}

bool peers_present() { return dovel_testing::have_tool("qpdf"); }

struct Opened {
    Automation automation;
    std::optional<DocId> id;
};

// The corpus manifest has no password column that is read here; the password is taken out of the
// row's notes text.
std::optional<std::string> password_of(const dovel_testing::ManifestRow& row) {
    return dovel_testing::manifest_password(row.get("notes"));
}

// An unreadable file and a file the session refuses both come back as nullopt, so the tests treat
// them alike and skip the comparison. The bytes are moved into shared, constant storage rather
// than copied.
std::optional<DocId> open_file(Automation& a, const fs::path& file,
                               const std::optional<std::string>& password) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    auto id = a.session().open(file.filename().string(), file,
                               std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                               password);
    if (!id) return std::nullopt;
    return *id;
}

// Takes one snapshot of the enablement of the whole command table for one document, keyed by id,
// so a test can look up several commands without asking the engine again.
std::map<std::string, bool> enabled(const Automation& a, DocId id) {
    std::map<std::string, bool> out;
    for (const cmds::Command& cmd : cmds::table()) {
        out[std::string(cmd.id)] = cmds::is_enabled(cmd, a.session(), id);
    }
    return out;
}

// Whether the session lists form fields at all: a one-page file with one text field.
bool session_lists_fields() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R /AcroForm <</Fields [4 0 R]>>>>");
    b.object(2, "<</Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792]>>");
    b.object(3, "<</Type /Page /Parent 2 0 R /Annots [4 0 R]>>");
    b.object(4, "<</Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [10 10 90 30] /P 3 0 R>>");
    const std::string file = b.build();
    Automation a;
    auto id = a.session().open("form.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()),
                               std::nullopt);
    if (!id) return false;
    const auto* doc = a.session().get(*id);
    return doc->fields && !doc->fields->empty();
}

TEST(CommandsCorpus, PermissionBoundCommandsFollowQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!peers_present()) GTEST_SKIP() << "qpdf not found; skipping";
    // The commands that need a form field (form.clear, form.flatten) are expected
    // where qpdf lists one and the session reads fields (it does: the probe below
    // opens a one-field form); the files where qpdf lists a field are counted.
    const bool fields_read = session_lists_fields();
    std::size_t files = 0, opened = 0, editable = 0, with_fields = 0;
    std::vector<std::string> differences;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != "encrypted") continue;
        ++files;
        const fs::path file = row.path();
        const auto password = password_of(row);
        // A new session for each file keeps documents and their state from one row out of the
        // next.
        Automation a;
        const auto id = open_file(a, file, password);
        // Files that do not open stay in the files count but are not compared, which is why the
        // summary prints both numbers.
        if (!id) continue;
        ++opened;
        auto q = qpdf_encryption(file, password);
        if (q.find("R") == q.end()) continue;  // qpdf reads it as not encrypted or not at all
        const auto* doc = a.session().get(*id);
        const bool has_editor = doc->editor.has_value();
        // With the owner password every permission is granted, whatever /P says.
        if (q.contains("Supplied password is owner password")) {
            // These are the keys read by the expectations below. Low-resolution printing is left
            // out because print.dialog accepts either resolution, so allowing the high one is
            // enough.
            for (const char* key : {"modify document assembly", "extract for any purpose",
                                    "modify other", "modify annotations", "modify forms",
                                    "print high resolution"}) {
                q[key] = "allowed";
            }
        }
        editable += has_editor;
        const auto marks = qpdf_marks(file, password);
        with_fields += marks && marks->field;
        // Both sides must see a field before a form command is expected to be enabled. When qpdf
        // gives no JSON, marks is empty and the form commands are expected to be disabled.
        const bool field = fields_read && marks && marks->field;
        const bool modify = allowed(q, "modify other");
        // Each row pairs a command with the enablement that qpdf's answers imply. Without an
        // editor the whole list is expected to be disabled. For example, when assembly is allowed
        // but extraction is not, page.cut is expected to be enabled and page.extract disabled,
        // since the latter needs both.
        const std::vector<std::pair<std::string, bool>> expected = {
            {"page.cut", has_editor && allowed(q, "modify document assembly")},
            {"page.extract", has_editor && allowed(q, "modify document assembly") &&
                                 allowed(q, "extract for any purpose")},
            {"edit.text", has_editor && modify},
            {"comment.note", has_editor && allowed(q, "modify annotations")},
            {"edit.copy", has_editor && allowed(q, "extract for any purpose")},
            {"print.dialog", has_editor && (allowed(q, "print high resolution") ||
                                            allowed(q, "print low resolution"))},
            {"form.clear", has_editor && allowed(q, "modify forms") && field},
            {"form.flatten", has_editor && modify && field},
        };
        const auto now = enabled(a, *id);
        for (const auto& [cmd, want] : expected) {
            // at() throws for an id that is missing from the command table, so a renamed command
            // breaks the test instead of being read as disabled.
            if (now.at(cmd) == want) continue;
            differences.push_back(fmt::format("{}: {} is {} (qpdf: {})", row.get("path"), cmd,
                                              now.at(cmd) ? "enabled" : "disabled",
                                              want ? "allowed" : "not allowed"));
        }
    }
    std::cout << "encrypted files " << files << ", opened " << opened << ", editable " << editable
              << ", with fields (qpdf) " << with_fields << ", fields read by the session "
              << (fields_read ? "yes" : "not yet") << ", differences " << differences.size() << "\n";
    // Differences are collected and reported after the summary, so one run lists each mismatch in
    // the corpus instead of ending at the first.
    for (const auto& d : differences) ADD_FAILURE() << d;
    // Without this check the test would pass when no encrypted file could be opened, having
    // compared nothing.
    EXPECT_GT(opened, 0u);
}

TEST(CommandsCorpus, CommentAndRedactionCommandsFollowQpdfsAnnotations) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!peers_present()) GTEST_SKIP() << "qpdf not found; skipping";
    // The manifest categories to compare; rows of another category are passed over before they are
    // counted.
    const std::set<std::string> categories = {"annotations", "basic", "forms-acro", "signatures"};
    std::size_t files = 0, compared = 0, annotated = 0, redacted = 0;
    std::vector<std::string> differences;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (!categories.contains(row.get("category"))) continue;
        ++files;
        const fs::path file = row.path();
        Automation a;
        const auto id = open_file(a, file, std::nullopt);
        if (!id) continue;
        const auto* doc = a.session().get(*id);
        // Encrypted files are left out because their permissions can disable these commands too,
        // and the test wants the annotations to be the sole cause. Without an editor there is
        // nothing to compare.
        if (!doc->editor || doc->info().encrypted) continue;
        const auto marks = qpdf_marks(file, std::nullopt);
        // Without qpdf's JSON there is no reference answer, so the file is skipped and not counted
        // as a difference.
        if (!marks) continue;
        ++compared;
        annotated += marks->annotation;
        redacted += marks->redaction;
        const auto now = enabled(a, *id);
        // A file whose one comment is a text note expects comment.flatten enabled and redact.apply
        // disabled; a file with a redaction mark expects both enabled.
        for (const auto& [cmd, want] :
             {std::pair<std::string, bool>{"comment.flatten", marks->annotation},
              std::pair<std::string, bool>{"redact.apply", marks->redaction}}) {
            if (now.at(cmd) == want) continue;
            differences.push_back(fmt::format("{}: {} is {} (qpdf lists {})", row.get("path"), cmd,
                                              now.at(cmd) ? "enabled" : "disabled",
                                              want ? "one" : "none"));
        }
    }
    std::cout << "files " << files << ", compared " << compared << ", with annotations "
              << annotated << ", with redaction marks " << redacted << ", differences "
              << differences.size() << "\n";
    for (const auto& d : differences) ADD_FAILURE() << d;
    // Requires at least one real comparison, so an empty selection cannot pass.
    EXPECT_GT(compared, 0u);
}

TEST(CommandsCorpus, CommandRunAnswersAsTheDirectCall) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // The first catalogue tool of each command id.
    std::vector<std::pair<std::string, std::string>> runs;
    std::set<std::string> seen;
    for (const tools::ToolDef& def : tools::TOOLS) {
        // Several tools may carry the same command. insert() reports true for the first sighting
        // alone, so the first tool in catalogue order is kept, which is the one command_run is
        // expected to use.
        if (def.command && seen.insert(std::string(*def.command)).second) {
            runs.emplace_back(*def.command, def.name);
        }
    }
    std::size_t files = 0;
    std::vector<std::string> differences;
    // Turns a result into one string so that successes and errors are compared in the same way.
    // JSON items are written compactly, while an image becomes a fixed marker: its presence and
    // position are compared but its pixels are not.
    const auto text_of = [](const Output& r) {
        if (!r) return "error: " + r.error().message();
        std::string out;
        for (const Content& item : *r) {
            if (const json* v = std::get_if<json>(&item)) out += dovel_automation::json::write_compact(*v);
            else out += "<image>";
        }
        return out;
    };
    for (const fs::path& file : dovel_testing::corpus_pdfs("basic")) {
        ++files;
        for (const auto& [command, tool] : runs) {
            // Two new sessions for each command. A command that changes or closes the document
            // then cannot affect the next one, and both sides start from the same state.
            Automation direct, through;
            const auto a = open_file(direct, file, std::nullopt);
            const auto b = open_file(through, file, std::nullopt);
            // The ids must agree, or the two answers would not be comparable. If neither session
            // opens the file, both ids are empty and equal, and the commands are still compared
            // without a document.
            if (a != b) {
                differences.push_back(file.string() + ": opens differently");
                break;
            }
            // With empty params a tool that needs arguments refuses, so for such tools this
            // compares the wording of the refusals as well as the fact of them.
            const auto want = text_of(direct.call(tool, json::object()));
            const auto got = text_of(
                through.call("command_run", {{"id", command}, {"params", json::object()}}));
            if (want != got) {
                // Cuts both answers to 200 bytes to keep the report readable; the comparison above
                // used the full text.
                differences.push_back(fmt::format("{}: {} gives {} ({} gives {})", file.string(),
                                                  command, got.substr(0, 200), tool,
                                                  want.substr(0, 200)));
            }
        }
    }
    std::cout << "basic files " << files << ", commands with a tool " << runs.size()
              << ", differences " << differences.size() << "\n";
    for (const auto& d : differences) ADD_FAILURE() << d;
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace dovel_automation
