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
#include "xfa/corpus_testing.h"
#include "xfa/form_testing.h"
#include "xfa/lib.h"
#include "xfa/pdf_testing.h"
#include "xfa/pdf/strip.h"
#include "xfa/packets.h"
#include "xfa/text.h"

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

// Each leaf of the datasets packet's data with a value that is not blank,
// as xmllint reads the packet text (none when xmllint cannot read it).
std::optional<std::vector<std::string>> xmllint_data_values(const std::filesystem::path& xml) {
    const std::string leaves = "(//*[local-name()='datasets'])[1]/*[local-name()='data'][1]//*[not(*)]";
    const auto counted = dovel_testing::run_tool({"xmllint", "--xpath", "count(" + leaves + ")", xml.string()}, "", 120);
    if (counted.exit_code != 0) return std::nullopt;
    const std::size_t n = std::stoul(counted.out);
    std::vector<std::string> out;
    constexpr std::string_view kApart = "#~#";
    for (std::size_t at = 1; at <= n; at += 100) {
        std::string expr = "concat(''";
        for (std::size_t i = at; i < std::min(n + 1, at + 100); ++i)
            expr += fmt::format(",string(({})[{}]),'{}'", leaves, i, kApart);
        expr += ")";
        const auto run = dovel_testing::run_tool({"xmllint", "--xpath", expr, xml.string()}, "", 120);
        if (run.exit_code != 0) return std::nullopt;
        std::string_view rest = run.out;
        for (std::size_t stop = rest.find(kApart); stop != std::string_view::npos; stop = rest.find(kApart)) {
            const std::string value(dovel_xfa::text::trim(rest.substr(0, stop)));
            if (!value.empty()) out.push_back(value);
            rest.remove_prefix(stop + kApart.size());
        }
    }
    return out;
}

std::string without_spaces(std::string_view s) {
    std::string out;
    for (const char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') out += c;
    return out;
}

// Every XFA file of the corpus (any category), as a user would take it:
// opened, a dynamic form laid out, made static; the static copy passes
// qpdf --check, holds every data value of the datasets packet (xmllint's
// reading) in its fields, and page 1 of a laid-out form shows the value of
// every text field on it (pdftotext). Files that fall short are listed with
// their cause.
TEST(XfaStripCorpus, EveryXfaFileLaysOutAndKeepsItsValuesWhenMadeStatic) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* t : {"qpdf", "pdftotext", "xmllint"})
        if (!dovel_testing::have_tool(t)) GTEST_SKIP() << t << " not installed; skipping";
    dovel_testing::TempDir dir;
    std::size_t files = 0, dynamic = 0, laid_out = 0, data_values = 0, kept = 0, page_fields = 0, shown = 0;
    std::vector<std::string> short_of;
    for (auto& [rel, path, password, original] : dovel_xfa::corpus_testing::xfa_documents()) {
        const std::optional<Document> opened = std::move(original);
        ++files;
        const std::string name = std::filesystem::path(rel).filename().string();
        Document doc = opened->clone();
        const bool is_dynamic = dovel_xfa::is_dynamic(doc);
        bool laid = false;
        if (is_dynamic) {
            ++dynamic;
            if (auto r = dovel_xfa::render_into(doc)) {
                laid = true;
                ++laid_out;
            } else {
                short_of.push_back(fmt::format("{}: not laid out ({})", name, r.error().message()));
                doc = opened->clone();
            }
        }
        // The data values, read by xmllint from the packets as they were.
        std::optional<std::vector<std::string>> values;
        if (auto p = dovel_xfa::packets::read_packets(*opened); p && *p && !(*p)->text.empty()) {
            const auto xml = dir / (name + ".xml");
            ASSERT_TRUE(dovel_testing::write_file(xml, (*p)->text.data(), (*p)->text.size()));
            values = xmllint_data_values(xml);
            if (!values) short_of.push_back(fmt::format("{}: xmllint cannot read its packets, so no data", name));
        }
        const auto stripped = dovel_xfa::pdf::strip::strip(doc);
        ASSERT_TRUE(stripped) << name << ": " << stripped.error().message();
        const auto saved = dovel_cos::writer::write_full(doc, {});
        ASSERT_TRUE(saved) << name;
        const auto file = dir / ("static-" + name);
        ASSERT_TRUE(dovel_testing::write_file(file, saved->data(), saved->size()));
        const auto check = dovel_testing::run_tool({"qpdf", "--check", file.string()});
        EXPECT_EQ(check.exit_code, 0) << name << ": qpdf --check: " << check.out << check.err;
        // The static form's field values, and which fields are text fields
        // with a widget on page 1.
        const auto form = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=acroform", file.string()});
        const auto j = nlohmann::json::parse(form.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << name;
        std::multiset<std::string> field_values;
        std::set<std::string> first_page;
        bool button_off = false;
        for (const auto& f : j["acroform"]["fields"]) {
            if (f.value("fieldtype", "") == "/Btn" && (f["value"].is_null() || f["value"] == "/Off")) button_off = true;
            std::string v;
            if (f["value"].is_string()) v = f["value"].get<std::string>();
            if (f["value"].is_string() && v.starts_with("/")) v = v.substr(1);
            if (f["value"].is_string() && v.starts_with("u:")) v = v.substr(2);
            if (f["value"].is_array())
                for (const auto& item : f["value"])
                    if (item.is_string()) field_values.insert(item.get<std::string>().substr(2));
            field_values.insert(std::string(dovel_xfa::text::trim(v)));
            if (f.value("fieldtype", "") == "/Tx" && f.value("pageposfrom1", 0) == 1 && !v.empty())
                first_page.insert(v);
        }
        if (values) {
            std::vector<std::string> missing;
            for (const auto& v : *values) {
                ++data_values;
                // A check box that is off shows its off value.
                if (field_values.contains(v) || (button_off && (v == "0" || v == "Off")))
                    ++kept;
                else
                    missing.push_back(v);
            }
            // A form laid out here shows every value of its data; a static
            // form keeps the fields it came with, whose values may differ
            // from its data (the removal's note counts what no field showed).
            if (laid) EXPECT_EQ(missing, std::vector<std::string>{}) << name;
            if (!missing.empty())
                short_of.push_back(fmt::format("{}: {} data value(s) that no AcroForm field of the {} showed, such as "
                                               "'{}' (the removal counted {} no field showed)",
                                               name, missing.size(), laid ? "laid-out form" : "static form as it came",
                                               missing.front().substr(0, 60), stripped->values_lost.value_or(0)));
        }
        if (laid) {
            const auto text =
                dovel_testing::run_tool({"pdftotext", "-f", "1", "-l", "1", "-enc", "UTF-8", file.string(), "-"});
            const std::string all = without_spaces(text.out);
            std::vector<std::string> hidden;
            for (const auto& v : first_page) {
                ++page_fields;
                if (all.find(without_spaces(v)) != std::string::npos)
                    ++shown;
                else
                    hidden.push_back(v);
            }
            if (!hidden.empty())
                short_of.push_back(fmt::format("{}: {} text field value(s) of page 1 not drawn, such as '{}'", name,
                                               hidden.size(), hidden.front().substr(0, 60)));
        }
    }
    std::cout << fmt::format("{} XFA files: {} dynamic, {} laid out; data values kept {} of {}; page 1 text fields "
                             "showing their value {} of {}\n",
                             files, dynamic, laid_out, kept, data_values, shown, page_fields);
    for (const auto& s : short_of) std::cout << "  " << s << "\n";
    EXPECT_GE(files, 13u);
    EXPECT_EQ(laid_out, dynamic);
    EXPECT_EQ(shown, page_fields);
}

}  // namespace strip_corpus

}  // namespace
