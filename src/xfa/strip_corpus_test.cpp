// Taking the XFA out of the corpus's XFA forms (the dynamic ones laid out
// first, the static ones as they are): the saved file passes qpdf --check,
// qpdf's JSON of the whole file holds no /XFA and no key beginning with /DV
// but the ones the removal leaves on pages and pictures (kLeft),
// pdfinfo calls it an AcroForm (or no form without fields), and the field
// values of qpdf's form JSON are those before.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "testing/corpus.h"
#include "xfa/form_testing.h"
#include "xfa/lib.h"
#include "xfa/pdf_testing.h"
#include "xfa/pdf/strip.h"

namespace {

namespace strip_corpus {

using dovel_cos::document::Document;

// Private keys the removal leaves: the pages, their content and pictures
// stay as laid out (the page area's name on each page, each picture's digest,
// and the resource names of the screen-only and print-only groups the
// content's marked sections use); of the keys on fields and widgets only
// the six XFA ties go, so a radio button keeps its data value and a round
// check box its shape flag, which the form layer draws by.
const std::set<std::string> kLeft = {"/DVXfaArea", "/DVXfaSHA256", "/DVXfaScreen", "/DVXfaPrint", "/DVOn",
                                     "/DVXfaRound"};

// The first key of the JSON that is /XFA or another private key, or "".
std::string private_key(const nlohmann::json& j) {
    if (j.is_object()) {
        for (const auto& [k, v] : j.items()) {
            if (k == "/XFA" || (k.starts_with("/DV") && !kLeft.contains(k))) return k;
            if (auto found = private_key(v); !found.empty()) return found;
        }
    } else if (j.is_array()) {
        for (const auto& v : j)
            if (auto found = private_key(v); !found.empty()) return found;
    }
    return "";
}

// Full name -> value (as qpdf's JSON writes it) of every field qpdf lists.
std::map<std::string, std::string> values_of(const std::filesystem::path& file) {
    const auto run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=acroform", file.string()});
    std::map<std::string, std::string> out;
    if (run.exit_code != 0 && run.exit_code != 3) return out;
    const auto j = nlohmann::json::parse(run.out, nullptr, false);
    if (j.is_discarded()) return out;
    for (const auto& f : j["acroform"]["fields"]) out[f["fullname"].get<std::string>()] = f["value"].dump();
    return out;
}

TEST(XfaStripCorpus, FormsWithoutXfaReadAsPlainForms) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* t : {"qpdf", "pdfinfo"})
        if (!dovel_testing::have_tool(t)) GTEST_SKIP() << t << " not installed; skipping";
    dovel_testing::TempDir dir;
    std::vector<std::string> checked;
    std::size_t passed = 0, values = 0;
    // The corpus's forms, then a generated one with pictures and usage rights.
    const auto png = dovel_xfa::pdf_testing::png(8, 8, {0, 90, 0});
    const std::string generated = dovel_xfa::form_testing::dynamic_form_pdf(
        {.rows = 30, .pictures = {{"p.png", std::string(png.begin(), png.end())}}, .catalog_extra = "/Perms << /UR3 << >> >>"});
    auto inputs = dovel_xfa::form_testing::corpus_forms_and(generated);
    for (auto& [name, bytes] : inputs) {
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
        if (!opened || !dovel_xfa::pdf::strip::xfa_shape(*opened)) continue;
        Document doc = opened->clone();
        bool dynamic = dovel_xfa::is_dynamic(doc);
        if (dynamic && !dovel_xfa::render_into(doc)) {
            doc = opened->clone();
            dynamic = false;
        }
        const auto before = dir / ("before-" + name), after = dir / ("after-" + name);
        const auto laid = dovel_cos::writer::write_full(doc, {});
        ASSERT_TRUE(laid) << name;
        ASSERT_TRUE(dovel_testing::write_file(before, laid->data(), laid->size()));
        const auto stripped = dovel_xfa::pdf::strip::strip(doc);
        ASSERT_TRUE(stripped) << name << ": " << stripped.error().message();
        EXPECT_FALSE(stripped->packets.empty()) << name;
        EXPECT_FALSE(dovel_xfa::pdf::strip::xfa_shape(doc)) << name;
        const auto saved = dovel_cos::writer::write_full(doc, {});
        ASSERT_TRUE(saved) << name;
        ASSERT_TRUE(dovel_testing::write_file(after, saved->data(), saved->size()));
        bool ok = true;
        const auto check = dovel_testing::run_tool({"qpdf", "--check", after.string()});
        if (check.exit_code != 0) {
            ok = false;
            ADD_FAILURE() << name << ": qpdf --check: " << check.out << check.err;
        }
        const auto whole = dovel_testing::run_tool({"qpdf", "--json=2", after.string()});
        const auto j = nlohmann::json::parse(whole.out, nullptr, false);
        if (const std::string key = j.is_discarded() ? "(no JSON)" : private_key(j); !key.empty()) {
            ok = false;
            ADD_FAILURE() << name << ": " << key << " left";
        }
        const auto old_values = values_of(before), new_values = values_of(after);
        values += new_values.size();
        if (old_values != new_values) {
            ok = false;
            ADD_FAILURE() << name << ": the field values changed";
        }
        const auto info = dovel_testing::run_tool({"pdfinfo", after.string()});
        const std::size_t at = info.out.find("Form:");
        const std::string form =
            at == std::string::npos ? "" : info.out.substr(at + 5, info.out.find('\n', at) - at - 5);
        const std::string expected = new_values.empty() ? "none" : "AcroForm";
        if (form.find(expected) == std::string::npos &&
            !(new_values.empty() && form.find("AcroForm") != std::string::npos)) {
            ok = false;
            ADD_FAILURE() << name << ": pdfinfo says Form:" << form;
        }
        if (ok) ++passed;
        checked.push_back(fmt::format("{}{}", name, dynamic ? " (laid out)" : ""));
    }
    std::cout << fmt::format("XFA taken out of {} forms, {} pass, {} field values kept: {}\n", checked.size(), passed,
                             values, fmt::join(checked, ", "));
    EXPECT_GE(checked.size(), 9u);
    EXPECT_EQ(passed, checked.size());
}

}  // namespace strip_corpus

}  // namespace
