// The XFA readers against the corpus, with qpdf and xmllint as independent
// oracles: the packet text of every file whose catalog has /AcroForm /XFA
// (as qpdf reads it) is exactly the concatenation of the packet streams qpdf
// decodes; the templates are well-formed for xmllint exactly when they parse,
// and the tree holds the fields, draws, subforms and exclusion groups
// xmllint counts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"
#include "xfa/lib.h"
#include "xfa/packets.h"
#include "xfa/parse.h"
#include "xfa/proto.h"

namespace {

using dovel_testing::QpdfObjects;
using nlohmann::json;

struct XfaFile {
    std::string rel;
    std::filesystem::path path;
    std::optional<std::string> password;
    std::string text;  // our packet text
};

std::optional<dovel_cos::document::Document> open_corpus(const std::filesystem::path& path,
                                                         const std::optional<std::string>& password) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto doc = password ? dovel_cos::document::Document::open_with_password(buffer, *password)
                        : dovel_cos::document::Document::open(buffer);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ref_of(const json& v) {
    if (!v.is_string()) return std::nullopt;
    unsigned num = 0, gen = 0;
    char r = 0;
    if (std::sscanf(v.get<std::string>().c_str(), "%u %u %c", &num, &gen, &r) != 3 || r != 'R') return std::nullopt;
    return std::pair{num, gen};
}

// The text of one packet stream as qpdf decodes it.
std::optional<std::string> qpdf_packet(const XfaFile& f, std::uint32_t num, std::uint32_t gen) {
    auto run = dovel_testing::peer_run(
        dovel_testing::qpdf_with_password(
            {"qpdf", fmt::format("--show-object={},{}", num, gen), "--filtered-stream-data", f.path.string()},
            f.password),
        120);
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(run.out.data()), run.out.size());
    if (auto strict = dovel_xfa::packets::decode(bytes)) return strict->first;
    return dovel_xfa::packets::to_text(bytes);
}

// The packet text qpdf's objects give, joined as the reader joins packets.
std::optional<std::string> qpdf_text(const XfaFile& f, const QpdfObjects& q, const json& xfa) {
    std::string text;
    if (q.is_stream(xfa)) {
        const auto r = ref_of(xfa);
        auto t = qpdf_packet(f, r->first, r->second);
        if (!t) return std::nullopt;
        text = *t;
    } else if (const json a = q.resolve(xfa); a.is_array()) {
        std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
        for (std::size_t i = 0; i < a.size();) {
            json entry = a[i];
            if (entry.is_string() && entry.get<std::string>().starts_with("u:")) {
                if (i + 1 >= a.size()) break;
                entry = a[i + 1];
                i += 2;
            } else {
                i += 1;
            }
            const auto r = ref_of(entry);
            if (!r || !seen.insert(*r).second || !q.is_stream(entry)) continue;
            auto t = qpdf_packet(f, r->first, r->second);
            if (!t) return std::nullopt;
            text += *t + "\n";
        }
    }
    if (text.find("<template") == std::string::npos) text.clear();
    return text;
}

// The files of the corpus whose packet text our reader finds non-empty.
std::vector<XfaFile> xfa_files() {
    std::vector<XfaFile> files;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string rel = row.get("path");
        if (!rel.ends_with(".pdf")) continue;
        XfaFile f{rel, row.path(), dovel_testing::manifest_password(row.get("notes")), {}};
        const auto doc = open_corpus(f.path, f.password);
        if (!doc) continue;
        auto r = dovel_xfa::packets::read_packets(*doc);
        if (!r || !*r || (*r)->text.empty()) continue;
        f.text = std::move((*r)->text);
        files.push_back(std::move(f));
    }
    return files;
}

TEST(XfaCorpus, PacketsMatchQpdfForEveryFileWithXfa) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the XFA packet check";
    // Files whose reading differs from qpdf's for a reason of their own.
    const std::map<std::string, std::string> excused = {};
    std::size_t scanned = 0, with_xfa = 0, matched = 0;
    std::vector<std::string> failures;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string rel = row.get("path");
        if (!rel.ends_with(".pdf")) continue;
        ++scanned;
        XfaFile f{rel, row.path(), dovel_testing::manifest_password(row.get("notes")), {}};
        const auto run = dovel_testing::peer_run(
            dovel_testing::qpdf_with_password({"qpdf", "--json=2", "--json-key=qpdf", f.path.string()}, f.password),
            120);
        const auto q = dovel_testing::qpdf_objects(run.out);
        json xfa, catalog, form;
        if (q) {
            catalog = q->catalog();
            if (catalog.is_object() && catalog.contains("/AcroForm")) form = q->resolve(catalog["/AcroForm"]);
            if (form.is_object() && form.contains("/XFA")) xfa = form["/XFA"];
        }
        const auto doc = open_corpus(f.path, f.password);
        std::optional<dovel_xfa::packets::Packets> ours;
        if (doc) {
            auto r = dovel_xfa::packets::read_packets(*doc);
            if (r) ours = *r;
            else if (!xfa.is_null()) failures.push_back(rel + ": " + r.error().message());
        }
        if (excused.contains(rel)) continue;
        if (xfa.is_null()) {
            if (ours) failures.push_back(rel + ": our reader finds XFA that qpdf does not");
            if (doc && dovel_xfa::is_dynamic(*doc)) failures.push_back(rel + ": dynamic without XFA");
            continue;
        }
        ++with_xfa;
        if (!ours) {
            failures.push_back(rel + ": qpdf finds /XFA, our reader none");
            continue;
        }
        f.text = ours->text;
        const auto expected = qpdf_text(f, *q, xfa);
        bool ok = expected && *expected == ours->text;
        if (!ok) failures.push_back(fmt::format("{}: the packet text differs from qpdf's ({} and {} bytes)", rel,
                                                ours->text.size(), expected ? expected->size() : 0));
        json nr = q->resolve(catalog.value("/NeedsRendering", json()));
        if (!nr.is_boolean()) nr = q->resolve(form.value("/NeedsRendering", json()));
        const bool needs = nr.is_boolean() && nr.get<bool>();
        if (needs != ours->needs_rendering) {
            failures.push_back(rel + ": /NeedsRendering differs from qpdf's");
            ok = false;
        }
        if (dovel_xfa::is_dynamic(*doc)) {
            std::vector<std::string> argv = {"pdfinfo", f.path.string()};
            if (f.password) argv.insert(argv.begin() + 1, {"-upw", *f.password});
            const auto info = dovel_testing::peer_run(argv, 60);
            if (!std::regex_search(info.out, std::regex("Form: +XFA"))) {
                failures.push_back(rel + ": dynamic, but pdfinfo does not say the form is XFA");
                ok = false;
            }
        }
        if (ok) ++matched;
    }
    std::printf("XFA packets: %zu files scanned, %zu with /XFA, %zu match qpdf\n", scanned, with_xfa, matched);
    EXPECT_GE(with_xfa, 11u);
    EXPECT_EQ(matched, with_xfa);
    for (const auto& f : failures) ADD_FAILURE() << f;
}

// The template packet of a file as qpdf decodes it: the stream named
// "template" in an /XFA array, or the template element of a single /XFA
// stream (from its start tag to its last end tag).
std::optional<std::string> template_text(const XfaFile& f) {
    const auto run = dovel_testing::peer_run(
        dovel_testing::qpdf_with_password({"qpdf", "--json=2", "--json-key=qpdf", f.path.string()}, f.password), 120);
    const auto q = dovel_testing::qpdf_objects(run.out);
    if (!q) return std::nullopt;
    const json catalog = q->catalog();
    const json form = catalog.is_object() ? q->resolve(catalog.value("/AcroForm", json())) : json();
    const json xfa = form.is_object() ? form.value("/XFA", json()) : json();
    if (q->is_stream(xfa)) {
        const auto r = ref_of(xfa);
        const auto text = qpdf_packet(f, r->first, r->second);
        if (!text) return std::nullopt;
        const std::size_t start = text->find("<template");
        const std::size_t close = text->rfind("</template");
        const std::size_t end = close == std::string::npos ? close : text->find('>', close);
        if (start == std::string::npos || end == std::string::npos || end < start) return std::nullopt;
        return text->substr(start, end + 1 - start);
    }
    const json a = q->resolve(xfa);
    if (!a.is_array()) return std::nullopt;
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == "u:template")
            if (const auto r = ref_of(a[i + 1])) return qpdf_packet(f, r->first, r->second);
    return std::nullopt;
}

struct Counts {
    std::size_t field = 0, draw = 0, subform = 0, excl = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
};

void count_nodes(const std::vector<dovel_xfa::model::Node>& nodes, Counts& c) {
    using namespace dovel_xfa::model;
    for (const Node& n : nodes) {
        if (const auto* s = n.as<Subform>()) {
            ++c.subform;
            count_nodes(s->children, c);
        } else if (const auto* a = n.as<Area>()) {
            count_nodes(a->children, c);
        } else if (n.as<Field>()) {
            ++c.field;
        } else if (n.as<Draw>()) {
            ++c.draw;
        } else if (const auto* g = n.as<ExclGroup>()) {
            ++c.excl;
            c.field += g->fields.size();
        }
    }
}

std::size_t xpath_count(const std::string& text, const std::string& name) {
    // The elements the tree holds: those whose ancestors below the template
    // are all containers the reader descends into (page sets are read by the
    // page-set reader, prototypes by the resolution); a field counts inside
    // an exclusion group, other children of a group do not.
    const std::string expr = fmt::format(
        "count(/*/*[local-name()=\"subform\"][1]/descendant-or-self::*[local-name()=\"{0}\"][not(ancestor::*["
        "not(local-name()=\"subform\" or local-name()=\"subformSet\" or local-name()=\"area\" or "
        "local-name()=\"exclGroup\" or local-name()=\"template\")])][not(parent::*[local-name()=\"exclGroup\"]) or "
        "local-name()=\"field\"])",
        name);
    const auto run = dovel_testing::run_tool({"xmllint", "--xpath", expr, "-"}, text, 120);
    return static_cast<std::size_t>(std::strtoull(run.out.c_str(), nullptr, 10));
}

TEST(XfaCorpus, TemplatesParseExactlyWhenXmllintFindsThemWellFormed) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("xmllint"))
        GTEST_SKIP() << "qpdf or xmllint not found; skipping the XFA template check";
    const std::vector<XfaFile> files = xfa_files();
    EXPECT_GE(files.size(), 11u);
    std::size_t templates = 0, agreed = 0, counted = 0, counts_agreed = 0;
    for (const XfaFile& f : files) {
        const auto t = template_text(f);
        if (!t) {
            ADD_FAILURE() << f.rel << ": qpdf gives no template packet";
            continue;
        }
        ++templates;
        const bool well_formed = dovel_testing::run_tool({"xmllint", "--noout", "-"}, *t, 120).exit_code == 0;
        const auto parsed = dovel_xfa::parse::parse(*t);
        if (parsed.has_value() == well_formed)
            ++agreed;
        else
            ADD_FAILURE() << f.rel << ": xmllint says " << (well_formed ? "well-formed" : "not well-formed")
                          << ", parse " << (parsed ? "succeeds" : "fails: " + parsed.error().message());
        if (!parsed) continue;
        const auto tree = dovel_xfa::xml::Document::parse(*t);
        if (!tree || dovel_xfa::proto::uses_prototypes(tree->root())) continue;
        ++counted;
        Counts ours;
        ++ours.subform;  // the root subform
        count_nodes(parsed->first.root.children, ours);
        const Counts xmllint{xpath_count(*t, "field"), xpath_count(*t, "draw"), xpath_count(*t, "subform"),
                             xpath_count(*t, "exclGroup")};
        if (ours == xmllint)
            ++counts_agreed;
        else
            ADD_FAILURE() << fmt::format("{}: tree holds {} fields, {} draws, {} subforms, {} groups; xmllint counts "
                                         "{}, {}, {}, {}",
                                         f.rel, ours.field, ours.draw, ours.subform, ours.excl, xmllint.field,
                                         xmllint.draw, xmllint.subform, xmllint.excl);
    }
    std::printf("XFA templates: %zu, %zu agree with xmllint; %zu counted, %zu with xmllint's counts\n", templates,
                agreed, counted, counts_agreed);
    EXPECT_EQ(agreed, templates);
    EXPECT_EQ(counts_agreed, counted);
}

}  // namespace
