// doc_print over the automation layer on every corpus file of the document
// categories, one layout after another (fit, 2-up, booklet): each
// print-ready file passes qpdf's check with one page a planned sheet (one
// qpdf run gives both), and encrypted files are refused exactly where qpdf
// says low-resolution printing is not allowed (or the file opened view-only)
// and print as pictures where only high resolution is not allowed. The
// words of the sheets are the imposition corpus check's business.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "testing/corpus.h"
#include "testing/pdfimages_list.h"
#include "testing/scratch.h"

namespace dovel_automation::print_tools_corpus {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Files that are not printed, each with its cause.
const std::map<std::string, std::string> kExcused = {
    {"encrypted/pdfjs_auth-event-ef-open.pdf",
     "only its embedded files are encrypted, with a password of their own: the print copy is written without "
     "encryption, which needs that password (the writer's refusal)"},
};

std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

json json_of(const Output& r) { return r && !r->empty() ? std::get<json>(r->front()) : json(nullptr); }

struct Tally {
    std::size_t printed = 0, checked = 0, refused = 0, excused = 0, pictures = 0;
    std::size_t unopened = 0;
    std::vector<std::string> faults;
};

const json kLayouts[] = {
    json::object(),
    {{"layout", "multiple"}, {"per_sheet", 2}},
    {{"layout", "booklet"}},
};

// What qpdf says of the file's printing rights with the password.
struct Rights {
    bool low = true, high = true;
};

Rights qpdf_rights(const fs::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"qpdf", "--show-encryption"};
    if (password) argv.push_back("--password=" + *password);
    argv.push_back(file.string());
    const auto run = dovel_testing::peer_run(argv);
    Rights r;
    if (run.out.find("Supplied password is owner password") != std::string::npos) return r;
    r.low = run.out.find("print low resolution: not allowed") == std::string::npos;
    r.high = run.out.find("print high resolution: not allowed") == std::string::npos;
    return r;
}

void check_file(const dovel_testing::ManifestRow& row, const dovel_testing::ScratchDir& dir, Tally& t) {
    const std::string name = row.get("path");
    if (kExcused.contains(name)) {
        ++t.excused;
        return;
    }
    const auto password = dovel_testing::manifest_password(row.get("notes"));
    Automation a;
    json open{{"path", row.path().string()}};
    if (password) open["password"] = *password;
    const json opened = json_of(a.call("doc_open", open));
    if (!opened.is_object()) {  // files that don't open are the opening checks' business
        ++t.unopened;
        return;
    }
    const bool encrypted = opened.value("encrypted", false);
    const bool view_only = !opened.value("editable", true);
    Rights rights;
    if (encrypted) rights = qpdf_rights(row.path(), password);
    const bool may_print = !(encrypted && view_only) && rights.low;
    for (std::size_t i = 0; i < std::size(kLayouts); ++i) {
        const fs::path out = dir / fmt::format("print-{}.pdf", i);
        json args = kLayouts[i];
        args["doc"] = opened["doc"];
        args["path"] = out.string();
        const auto r = a.call("doc_print", args);
        if (!may_print) {
            if (r) t.faults.push_back(name + ": printed though printing is not allowed");
            else if (err_of(r).find("security settings don't allow printing") == std::string::npos)
                t.faults.push_back(name + ": " + err_of(r));
            else ++t.refused;
            break;
        }
        if (!r) {
            t.faults.push_back(fmt::format("{} (layout {}): {}", name, i, err_of(r)));
            break;
        }
        const json got = json_of(r);
        const auto check = dovel_testing::run_tool({"qpdf", "--check", "--show-npages", out.string()}, "", 120);
        std::istringstream lines(check.out);
        std::string line, last;
        while (std::getline(lines, line))
            if (!line.empty()) last = line;
        if ((check.exit_code != 0 && check.exit_code != 3) ||
            check.out.find("No syntax or stream encoding errors") == std::string::npos)
            t.faults.push_back(fmt::format("{} (layout {}): qpdf --check: {}{}", name, i, check.out, check.err));
        else if (last != std::to_string(got["sheets"].get<std::size_t>()))
            t.faults.push_back(fmt::format("{} (layout {}): {} pages, {} sheets", name, i, last, got["sheets"].dump()));
        else ++t.checked;
    }
    if (may_print && encrypted && !rights.high) {
        // At the page's own size the pictures' resolution is the rendering's.
        const fs::path out = dir / "actual.pdf";
        const json got = json_of(a.call("doc_print", {{"doc", opened["doc"]}, {"path", out.string()}, {"layout", "actual"}}));
        const auto rows = dovel_testing::pdfimages_rows(dovel_testing::run_tool({"pdfimages", "-list", out.string()}).out);
        if (!got.is_object() || rows.size() < got["sheets"].get<std::size_t>())
            t.faults.push_back(name + ": printed without pictures though high-resolution printing is not allowed");
        for (const auto& img : rows)
            if (img.xppi > 150.5 || img.yppi > 150.5) {
                t.faults.push_back(fmt::format("{}: a picture at {} by {} ppi", name, img.xppi, img.yppi));
                break;
            }
        ++t.pictures;
    }
    if (may_print) ++t.printed;
}

void run_category(const std::string& category) {
    if (!fs::exists(dovel_testing::corpus_dir())) GTEST_SKIP() << "the corpus is absent";
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfimages"))
        GTEST_SKIP() << "qpdf or pdfimages is not installed";
    dovel_testing::ScratchDir dir;
    Tally t;
    std::size_t files = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != category || row.path().extension() != ".pdf") continue;
        ++files;
        check_file(row, dir, t);
    }
    for (const auto& f : t.faults) ADD_FAILURE() << f;
    std::printf("%s: %zu files, %zu printed (%zu outputs checked, %zu as pictures), %zu refused, %zu excused, "
                "%zu not opened, %zu faults\n",
                category.c_str(), files, t.printed, t.checked, t.pictures, t.refused, t.excused, t.unopened,
                t.faults.size());
}

TEST(PrintToolsCorpus, Basic) { run_category("basic"); }
TEST(PrintToolsCorpus, Text) { run_category("text"); }
TEST(PrintToolsCorpus, Annotations) { run_category("annotations"); }
TEST(PrintToolsCorpus, FormsAcro) { run_category("forms-acro"); }
TEST(PrintToolsCorpus, Encrypted) { run_category("encrypted"); }
TEST(PrintToolsCorpus, Large) { run_category("large"); }

}  // namespace
}  // namespace dovel_automation::print_tools_corpus
