// Every FormCalc script of every XFA template in the corpus parses. The
// templates are read independently of our own readers: qpdf finds the
// catalog's /AcroForm /XFA and decodes the packet streams, pugixml reads
// the template, and every <script> element whose contentType is absent or
// application/x-formcalc is handed to the parser.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "js/formcalc/parser.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace {

using nlohmann::json;

std::optional<std::pair<unsigned, unsigned>> ref_of(const json& v) {
    if (!v.is_string()) return std::nullopt;
    unsigned num = 0, gen = 0;
    char r = 0;
    if (std::sscanf(v.get<std::string>().c_str(), "%u %u %c", &num, &gen, &r) != 3 || r != 'R') return std::nullopt;
    return std::pair{num, gen};
}

std::string stream_of(const std::string& path, const std::optional<std::string>& password, unsigned num,
                      unsigned gen) {
    const auto run = dovel_testing::peer_run(
        dovel_testing::qpdf_with_password(
            {"qpdf", fmt::format("--show-object={},{}", num, gen), "--filtered-stream-data", path}, password),
        120);
    return run.exit_code == 0 || run.exit_code == 3 ? run.out : std::string();
}

// The packet texts that may hold the template: the "template" stream of an
// /XFA array, or the single /XFA stream.
std::vector<std::string> template_packets(const std::string& path, const std::optional<std::string>& password) {
    const auto run = dovel_testing::peer_run(
        dovel_testing::qpdf_with_password({"qpdf", "--json=2", "--json-key=qpdf", path}, password), 120);
    const auto q = dovel_testing::qpdf_objects(run.out);
    if (!q) return {};
    const json catalog = q->catalog();
    const json form = catalog.is_object() ? q->resolve(catalog.value("/AcroForm", json())) : json();
    const json xfa = form.is_object() ? form.value("/XFA", json()) : json();
    if (xfa.is_null()) return {};
    if (q->is_stream(xfa)) {
        const auto r = ref_of(xfa);
        return {stream_of(path, password, r->first, r->second)};
    }
    const json a = q->resolve(xfa);
    std::vector<std::string> out;
    if (!a.is_array()) return out;
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == "u:template")
            if (const auto r = ref_of(a[i + 1])) out.push_back(stream_of(path, password, r->first, r->second));
    return out;
}

std::string_view local_name(std::string_view n) {
    const std::size_t colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The FormCalc scripts below a template element.
void collect(const pugi::xml_node& node, std::vector<std::string>& out) {
    for (const pugi::xml_node& c : node.children()) {
        if (c.type() != pugi::node_element) continue;
        if (local_name(c.name()) == "script") {
            const std::string type = c.attribute("contentType").value();
            if (!c.attribute("contentType") || type == "application/x-formcalc") {
                std::string text;
                for (const pugi::xml_node& t : c.children())
                    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) text += t.value();
                out.push_back(std::move(text));
            }
            continue;
        }
        collect(c, out);
    }
}

TEST(FormCalcCorpus, EveryTemplateScriptParses) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the FormCalc corpus check";
    // Scripts that do not parse, by file and position, with the reason.
    const std::map<std::string, std::string> excused = {};
    std::size_t files = 0, with_template = 0, scripts = 0, parsed = 0;
    std::vector<std::string> failures;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string rel = row.get("path");
        if (!rel.ends_with(".pdf")) continue;
        ++files;
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        bool found = false;
        for (const std::string& packet : template_packets(row.path().string(), password)) {
            pugi::xml_document doc;
            if (!doc.load_buffer(packet.data(), packet.size(), pugi::parse_default, pugi::encoding_auto)) continue;
            std::vector<pugi::xml_node> templates;
            if (local_name(doc.document_element().name()) == "template") templates.push_back(doc.document_element());
            for (const pugi::xml_node& c : doc.document_element().children())
                if (local_name(c.name()) == "template") templates.push_back(c);
            for (const pugi::xml_node& t : templates) {
                found = true;
                std::vector<std::string> texts;
                collect(t, texts);
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    ++scripts;
                    const auto r = dovel_js::formcalc::parser::parse(texts[i]);
                    const std::string key = fmt::format("{} #{}", rel, i);
                    if (r) {
                        ++parsed;
                    } else if (!excused.contains(key)) {
                        failures.push_back(fmt::format("{}: {}", key, r.error()));
                    }
                }
            }
        }
        if (found) ++with_template;
    }
    std::printf("FormCalc corpus: %zu files, %zu with an XFA template, %zu FormCalc scripts, %zu parse\n", files,
                with_template, scripts, parsed);
    EXPECT_GE(with_template, 13u);
    EXPECT_GE(scripts, 8u);
    EXPECT_EQ(parsed + excused.size(), scripts);
    for (const auto& f : failures) ADD_FAILURE() << f;
}

}  // namespace
