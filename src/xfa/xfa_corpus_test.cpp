// The XFA readers against the corpus, with qpdf and xmllint as independent
// oracles (the data tree and field values: the data element xmllint selects
// in the packets qpdf decodes; the date conversions: every date picture the
// templates hold): the packet text of every file whose catalog has /AcroForm /XFA
// (as qpdf reads it) is exactly the concatenation of the packet streams qpdf
// decodes, and exactly those files have an XFA shape, with qpdf's
// /NeedsRendering and "Form: XFA" for pdfinfo; the templates are well-formed for xmllint exactly when they parse,
// and the tree holds the fields, draws, subforms and exclusion groups
// xmllint counts; the form model's fields (names, widgets, choice lists,
// scripts), page sizes, rich text and plain values (the text of a value's
// child as written) agree with what xmllint selects from the same template.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <variant>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"
#include "xfa/data/dates.h"
#include "xfa/data/path.h"
#include "xfa/lib.h"
#include "xfa/packets.h"
#include "xfa/pdf/strip.h"
#include "xfa/parse.h"
#include "xfa/picture.h"
#include "xfa/proto.h"
#include "xfa/text.h"

namespace {

using dovel_testing::QpdfObjects;
using nlohmann::json;

// One corpus file on its way through the checks. The relative path labels failure messages, while
// the full path and the password go to the outside tools.
struct XfaFile {
    std::string rel;
    std::filesystem::path path;
    std::optional<std::string> password;
    std::string text;  // our packet text
};

// A file that cannot be read and a file that does not open both give std::nullopt; the callers
// treat the two alike. The password is used only when the manifest has one, since the two ways of
// opening are separate calls.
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

// Reads a reference as qpdf's JSON writes it: "5 0 R" gives (5, 0). All three parts must be found
// and the letter must be R, so a text value such as "u:template" fails at the first number.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ref_of(const json& v) {
    if (!v.is_string()) return std::nullopt;
    unsigned num = 0, gen = 0;
    char r = 0;
    if (std::sscanf(v.get<std::string>().c_str(), "%u %u %c", &num, &gen, &r) != 3 || r != 'R') return std::nullopt;
    return std::pair{num, gen};
}

// The text of one packet stream as qpdf decodes it.
std::optional<std::string> qpdf_packet(const XfaFile& f, std::uint32_t num, std::uint32_t gen) {
    // The filtered stream data is the content after qpdf has undone the stream's filters, so our
    // own filter code has no part in it.
    auto run = dovel_testing::peer_run(
        dovel_testing::qpdf_with_password(
            {"qpdf", fmt::format("--show-object={},{}", num, gen), "--filtered-stream-data", f.path.string()},
            f.password),
        120);
    // qpdf exits with 3 when it succeeded with warnings, and its output is complete enough to
    // compare. Other non-zero codes mean there is no oracle for this packet.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(run.out.data()), run.out.size());
    // The bytes are qpdf's but the step to characters uses the library's own decoder, strict first
    // and then the lenient one. The comparison thus tests which bytes are found and how they are
    // joined, not the character decoding.
    if (auto strict = dovel_xfa::packets::decode(bytes)) return strict->first;
    return dovel_xfa::packets::to_text(bytes);
}

// The packet text qpdf's objects give, joined as the reader joins packets.
std::optional<std::string> qpdf_text(const XfaFile& f, const QpdfObjects& q, const json& xfa) {
    std::string text;
    if (q.is_stream(xfa)) {
        // Streams are indirect objects in PDF, so a value that qpdf reports as a stream is written
        // as a reference and r holds one.
        const auto r = ref_of(xfa);
        auto t = qpdf_packet(f, r->first, r->second);
        if (!t) return std::nullopt;
        text = *t;
    } else if (const json a = q.resolve(xfa); a.is_array()) {
        std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
        // A text entry is a packet name and is consumed with the value after it; any other entry
        // stands for itself. From "u:template", "5 0 R", "7 0 R" the loop takes 5 0 R with a step
        // of two and then 7 0 R with a step of one. A name at the very end has no value and ends
        // the loop.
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
            // Entries that are no reference or no stream are passed over, and a stream listed
            // twice is joined only the first time.
            if (!r || !seen.insert(*r).second || !q.is_stream(entry)) continue;
            auto t = qpdf_packet(f, r->first, r->second);
            if (!t) return std::nullopt;
            // The line feed follows the last packet as well, unlike the single-stream branch,
            // which adds none. The test compares exact text, so this has to match the reader's
            // joining.
            text += *t + "\n";
        }
    }
    // Text without a template start tag counts as no text at all, and our reader must then return
    // an empty string too.
    if (text.find("<template") == std::string::npos) text.clear();
    return text;
}

// The files of the corpus whose packet text our reader finds non-empty.
std::vector<XfaFile> xfa_files() {
    std::vector<XfaFile> files;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string rel = row.get("path");
        if (!rel.ends_with(".pdf")) continue;
        // The password, where a file needs one, is taken from the notes column of the manifest.
        XfaFile f{rel, row.path(), dovel_testing::manifest_password(row.get("notes")), {}};
        const auto doc = open_corpus(f.path, f.password);
        // Files that do not open are left out quietly. The tests that use this list demand at
        // least 11 entries, so a reader that stopped working would still be noticed.
        if (!doc) continue;
        auto r = dovel_xfa::packets::read_packets(*doc);
        // Three separate outcomes are skipped here: reading failed, the file has no XFA, or the
        // XFA holds no text.
        if (!r || !*r || (*r)->text.empty()) continue;
        f.text = std::move((*r)->text);
        files.push_back(std::move(f));
    }
    return files;
}

// Takes each PDF of the manifest through qpdf and through our reader, and first compares whether
// there is XFA at all. Only files where both find it go on to the packet text, the rendering flag,
// the shape and pdfinfo. Messages are collected and reported after the summary line has been
// printed.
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
        // This makes qpdf print the objects of the file as JSON, from which the catalog and the
        // form are looked up below.
        const auto run = dovel_testing::peer_run(
            dovel_testing::qpdf_with_password({"qpdf", "--json=2", "--json-key=qpdf", f.path.string()}, f.password),
            120);
        const auto q = dovel_testing::qpdf_objects(run.out);
        json xfa, catalog, form;
        // When qpdf gives no objects, xfa stays null and the file is treated as one without XFA,
        // so our reader must not find any in it.
        if (q) {
            catalog = q->catalog();
            if (catalog.is_object() && catalog.contains("/AcroForm")) form = q->resolve(catalog["/AcroForm"]);
            // The value is kept as written and not resolved, because qpdf_text recognises a single
            // stream by its reference.
            if (form.is_object() && form.contains("/XFA")) xfa = form["/XFA"];
        }
        const auto doc = open_corpus(f.path, f.password);
        std::optional<dovel_xfa::packets::Packets> ours;
        if (doc) {
            auto r = dovel_xfa::packets::read_packets(*doc);
            // An error from our reader counts only where qpdf did find /XFA; a damaged file
            // without it may fail without harm to the test.
            if (r) ours = *r;
            else if (!xfa.is_null()) failures.push_back(rel + ": " + r.error().message());
        }
        if (excused.contains(rel)) continue;
        const auto shape = doc ? dovel_xfa::pdf::strip::xfa_shape(*doc) : std::nullopt;
        // The packet reader, the shape and the dynamic check are separate entry points, and all of
        // them have to agree that there is nothing here.
        if (xfa.is_null()) {
            if (ours) failures.push_back(rel + ": our reader finds XFA that qpdf does not");
            if (shape) failures.push_back(rel + ": an XFA shape without /XFA");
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
        // The catalog's entry has priority, and the form's is consulted only when the catalog
        // gives no boolean. Both values are objects at this point, since xfa was found through
        // them, so value() can be called on them.
        json nr = q->resolve(catalog.value("/NeedsRendering", json()));
        if (!nr.is_boolean()) nr = q->resolve(form.value("/NeedsRendering", json()));
        const bool needs = nr.is_boolean() && nr.get<bool>();
        if (needs != ours->needs_rendering) {
            failures.push_back(rel + ": /NeedsRendering differs from qpdf's");
            ok = false;
        }
        if (!shape || shape->needs_rendering != needs) {
            failures.push_back(rel + ": the XFA shape differs from qpdf's /XFA and /NeedsRendering");
            ok = false;
        }
        {
            std::vector<std::string> argv = {"pdfinfo", f.path.string()};
            // The option goes in directly after the program name, ahead of the file path.
            if (f.password) argv.insert(argv.begin() + 1, {"-upw", *f.password});
            const auto info = dovel_testing::peer_run(argv, 60);
            if (!std::regex_search(info.out, std::regex("Form: +XFA"))) {
                failures.push_back(rel + ": XFA, but pdfinfo does not say the form is XFA");
                ok = false;
            }
        }
        // A file counts as matched only when the text, the flag, the shape and pdfinfo all agree,
        // which makes the final equality cover the four checks together.
        if (ok) ++matched;
    }
    std::printf("XFA packets: %zu files scanned, %zu with /XFA, %zu match qpdf\n", scanned, with_xfa, matched);
    // A floor on the number of files, because an empty corpus or an oracle that finds nothing
    // would otherwise pass with 0 equal to 0.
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
    // Each missing step yields a null value instead of an error, so a file without a form or
    // without /XFA falls through to the array check and returns std::nullopt there.
    const json form = catalog.is_object() ? q->resolve(catalog.value("/AcroForm", json())) : json();
    const json xfa = form.is_object() ? form.value("/XFA", json()) : json();
    if (q->is_stream(xfa)) {
        const auto r = ref_of(xfa);
        const auto text = qpdf_packet(f, r->first, r->second);
        if (!text) return std::nullopt;
        // The search for the end runs from the back, so an end tag quoted earlier in the text does
        // not cut the element short. From the last end tag it goes on to the closing bracket,
        // which allows white space before it.
        const std::size_t start = text->find("<template");
        const std::size_t close = text->rfind("</template");
        const std::size_t end = close == std::string::npos ? close : text->find('>', close);
        // A missing end tag has already turned end into npos, so testing start and end covers a
        // missing start tag, a missing end tag and an unclosed one.
        if (start == std::string::npos || end == std::string::npos || end < start) return std::nullopt;
        return text->substr(start, end + 1 - start);
    }
    const json a = q->resolve(xfa);
    if (!a.is_array()) return std::nullopt;
    // Moves one entry at a time, not in pairs, and stops one short of the end so that a[i + 1]
    // exists. If the value after the name is no reference, the search goes on.
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == "u:template")
            if (const auto r = ref_of(a[i + 1])) return qpdf_packet(f, r->first, r->second);
    return std::nullopt;
}

// Compared as a whole, so one differing kind makes the file disagree.
struct Counts {
    std::size_t field = 0, draw = 0, subform = 0, excl = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
};

// Adds to c and does not reset it, so the recursion can share one total. Areas are entered but not
// counted. The fields of an exclusion group lie in a list of their own and are added by its size,
// while the group itself counts once.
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
    // The template goes in on standard input and xmllint prints one number. Output that does not
    // start with a number is read as 0.
    const auto run = dovel_testing::run_tool({"xmllint", "--xpath", expr, "-"}, text, 120);
    return static_cast<std::size_t>(std::strtoull(run.out.c_str(), nullptr, 10));
}

TEST(XfaCorpus, TemplatesParseExactlyWhenXmllintFindsThemWellFormed) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("xmllint"))
        GTEST_SKIP() << "qpdf or xmllint not found; skipping the XFA template check";
    // These are files for which our own reader gave text, but the template checked below is qpdf's
    // extraction of it.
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
        // With --noout xmllint prints no document, and its exit code alone tells whether the text
        // is well-formed.
        const bool well_formed = dovel_testing::run_tool({"xmllint", "--noout", "-"}, *t, 120).exit_code == 0;
        const auto parsed = dovel_xfa::parse::parse(*t);
        // Agreement works both ways: a template that xmllint rejects must fail to parse here as
        // well.
        if (parsed.has_value() == well_formed)
            ++agreed;
        else
            ADD_FAILURE() << f.rel << ": xmllint says " << (well_formed ? "well-formed" : "not well-formed")
                          << ", parse " << (parsed ? "succeeds" : "fails: " + parsed.error().message());
        if (!parsed) continue;
        const auto tree = dovel_xfa::xml::Document::parse(*t);
        if (!tree) continue;
        // The records' reading finds what the walk of the handles finds, at
        // the document element and at each of its children.
        EXPECT_EQ(dovel_xfa::parse::names_prototypes(*tree, tree->root()),
                  dovel_xfa::proto::uses_prototypes(tree->root()))
            << f.rel;
        // The document element alone could hide a difference further down, since one use of a
        // prototype anywhere makes the whole answer true. The children are therefore asked one by
        // one.
        for (dovel_xfa::xml::Node c = tree->root().first_element(); c; c = c.next_element())
            EXPECT_EQ(dovel_xfa::parse::names_prototypes(*tree, c), dovel_xfa::proto::uses_prototypes(c)) << f.rel;
        // Prototypes are resolved while the tree is built, so its nodes need not be the elements
        // written in the text. Such templates are left out of the counts, and counted can be lower
        // than templates.
        if (dovel_xfa::proto::uses_prototypes(tree->root())) continue;
        ++counted;
        Counts ours;
        // count_nodes sees only the children passed to it, whereas the XPath counts the root too.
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
    // The two equalities have different bases: agreement on well-formedness is asked of all
    // templates, the element counts only of those without prototypes.
    EXPECT_EQ(agreed, templates);
    EXPECT_EQ(counts_agreed, counted);
}

// The elements of a kind the form tree reads, as an XPath for xmllint: below
// the root subform (or the template's page set when the root has none),
// through containers the readers descend into; a field may sit directly in
// an exclusion group, other kinds not; page sets count only as a subform's
// last one, and page areas only in page sets.
std::string readable(const std::string& kind) {
    // The expression is built from two small pieces: is("field") gives one name test, and any_of
    // joins several with "or". Local names are used so that the template's namespace need not be
    // declared to xmllint.
    auto is = [](const std::string& name) { return fmt::format("local-name()=\"{}\"", name); };
    auto any_of = [&](std::initializer_list<const char*> names) {
        std::string out;
        for (const char* n : names) out += (out.empty() ? "" : " or ") + is(n);
        return out;
    };
    std::string x = fmt::format("//*[{}]", is(kind));
    const bool page_area = kind == "pageArea";
    // The double negation reads as "every ancestor is one of these". It reaches up to the document
    // element, so the expression works only on a file whose top element is the template itself,
    // not on a full XDP document. Page areas get the shorter list, because they may not lie in an
    // area, a group or another page area.
    x += fmt::format("[not(ancestor::*[not({})])]",
                     page_area ? any_of({"subform", "subformSet", "pageSet", "template"})
                               : any_of({"subform", "subformSet", "area", "exclGroup", "pageArea", "pageSet",
                                         "template"}));
    // For a field the search starts above its parent. A field directly in a group passes, as the
    // group is the parent and not above it, while a field in a subform inside a group is refused.
    if (kind == "field")
        x += fmt::format("[not(../ancestor::*[{}])]", is("exclGroup"));
    else
        x += fmt::format("[not(ancestor::*[{}])]", is("exclGroup"));
    // A page area must sit directly in a page set, and the other kinds must not; their content
    // belongs in the page areas.
    x += page_area ? fmt::format("[parent::*[{}]]", is("pageSet")) : fmt::format("[not(parent::*[{}])]", is("pageSet"));
    // The same rule applied to ancestors: content inside a page area counts only if that page area
    // is itself in a page set.
    x += fmt::format("[not(ancestor::*[{}][not(parent::*[{}])])]", is("pageArea"), is("pageSet"));
    x += fmt::format("[not(ancestor::*[{}][not(parent::*[{}])])]", is("pageSet"),
                     any_of({"subform", "subformSet", "pageSet", "template"}));
    // A page set below a subform that is followed by another page set next to it is overridden, so
    // whatever lies inside it is dropped.
    x += fmt::format("[not(ancestor::*[{0}][parent::*[{1}]][following-sibling::*[{0}]])]", is("pageSet"),
                     any_of({"subform", "subformSet"}));
    // Ties the selection to one root. Either the element lies in the template's first subform, or
    // it lies in the template's first page set, and the latter only if that subform has no page
    // set of its own. Further subforms next to the first are thus ignored.
    x += fmt::format(
        "[ancestor::*[{0}][parent::*[{1}]][not(preceding-sibling::*[{0}])] or "
        "ancestor::*[{2}][parent::*[{1}]][not(preceding-sibling::*[{2}])][not(../*[{0}][1]/*[{2}])]]",
        is("subform"), is("template"), is("pageSet"));
    return x;
}

// The nodes xmllint selects, as it writes them, read back as children of
// one element; empty when it selects none.
struct Selected {
    // Owns the memory that the nodes below point into, so a node may not be kept longer than its
    // Selected. Handing the struct around by unique_ptr keeps both together.
    pugi::xml_document doc;
    std::vector<pugi::xml_node> nodes;
};

// Distinguishes two outcomes: an empty result when xmllint exits with an error, which it also does
// when nothing matches, and a null pointer when its output cannot be read back.
std::unique_ptr<Selected> xmllint_select(const std::filesystem::path& file, const std::string& xpath) {
    auto out = std::make_unique<Selected>();
    const auto run = dovel_testing::run_tool({"xmllint", "--xpath", xpath, file.string()}, "", 120);
    if (run.exit_code != 0) return out;
    // xmllint writes the matches one after another, which is not a document with a single top
    // element, so a wrapper is put around them before parsing.
    const std::string wrapped = "<selected>" + run.out + "</selected>";
    // pugixml drops text nodes of white space only unless parse_ws_pcdata is set. The value
    // comparisons need them, for example a space between two styled words.
    if (!out->doc.load_buffer(wrapped.data(), wrapped.size(), pugi::parse_default | pugi::parse_ws_pcdata))
        return nullptr;
    // Text between the matches, such as line feeds, is now a child of the wrapper as well, so only
    // elements are kept.
    for (pugi::xml_node n : out->doc.document_element().children())
        if (n.type() == pugi::node_element) out->nodes.push_back(n);
    return out;
}

// pugixml does not interpret namespaces, so a name arrives with its prefix: "xfa:data" gives
// "data", and "data" stays as it is. The view points into the argument.
std::string_view local(const char* qname) {
    std::string_view q(qname);
    const std::size_t colon = q.find(':');
    return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

// Looks at direct children only. Without a match it returns a null node, which pugixml treats as
// an empty one, so calls can be nested without a test in between.
pugi::xml_node first_named(pugi::xml_node e, std::string_view name) {
    for (pugi::xml_node c : e.children())
        if (c.type() == pugi::node_element && local(c.name()) == name) return c;
    return {};
}

// An empty name accepts any element; the order is that of the document.
std::vector<pugi::xml_node> elements(pugi::xml_node e, std::string_view name = {}) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c : e.children())
        if (c.type() == pugi::node_element && (name.empty() || local(c.name()) == name)) out.push_back(c);
    return out;
}

// Gathers the text at all depths in document order, without recursion, so deep nesting costs no
// stack. For an element holding "a", a child with "b", then "c", it gives "abc".
std::string all_text(pugi::xml_node e) {
    std::string out;
    for (pugi::xml_node n = e.first_child(); n;) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && n != e && !n.next_sibling()) n = n.parent();
        // The climb has come back to the starting element, so all of its content has been seen.
        // Its own siblings must not be visited.
        if (!n || n == e) break;
        n = n.next_sibling();
    }
    return out;
}

// Runs of white space (the Unicode White_Space characters) as one space,
// none at the ends.
std::string collapsed(std::string_view s) {
    std::string out;
    // The space is only remembered here and written when another character follows. That drops
    // trailing white space, and the test on out drops leading white space: "  a \n b " becomes "a
    // b".
    bool space = false;
    for (std::size_t i = 0; i < s.size();) {
        // The result is the length in bytes of the white space character at this position, or 0.
        // Wide ones beyond ASCII are skipped whole.
        if (const std::size_t n = dovel_xfa::text::space_at(s.substr(i))) {
            space = !out.empty();
            i += n;
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += s[i++];
    }
    return out;
}

// Whether xmllint's text (collapsed) reads as the plain text when each
// paragraph break stands for one space or for nothing: the XHTML may break
// a paragraph (a "br", adjacent "p" elements) with or without white space.
bool agrees_but_for_breaks(std::string_view plain, std::string_view theirs) {
    // The plain text as characters, single spaces and breaks.
    std::string ours;
    // Stands for a paragraph break in the rewritten text. It has to be a character that does not
    // otherwise turn up in the values.
    constexpr char kBreak = '\x01';
    bool space = false, brk = false;
    for (std::size_t i = 0; i < plain.size();) {
        // Tested before white space in general, because a line feed is white space too and would
        // otherwise lose its meaning as a break.
        if (plain[i] == '\n') {
            brk = !ours.empty();
            ++i;
            continue;
        }
        if (const std::size_t n = dovel_xfa::text::space_at(plain.substr(i))) {
            space = !ours.empty();
            i += n;
            continue;
        }
        // When both a break and a space are pending, the break wins, so "a \nb" becomes a, break,
        // b. That form accepts both "a b" and "ab", while a plain space in ours demands a space in
        // theirs.
        if (brk) ours += kBreak;
        else if (space) ours += ' ';
        brk = space = false;
        ours += plain[i++];
    }
    std::size_t j = 0;
    for (char c : ours) {
        // A break takes one space from the other text if there is one, and otherwise nothing.
        if (c == kBreak) {
            if (j < theirs.size() && theirs[j] == ' ') ++j;
            continue;
        }
        if (j >= theirs.size() || theirs[j] != c) return false;
        ++j;
    }
    // Left-over text on xmllint's side is a difference too, so theirs must be used up to its end.
    return j == theirs.size();
}

// The widget kind of a widget element's name, by the table of kinds.
dovel_xfa::model::UiKind kind_of(std::string_view name) {
    using dovel_xfa::model::UiKind;
    // The empty name stands for a field that states no widget, which counts as a text edit. A name
    // outside the table gives Other, so the test also checks how the model treats unknown widgets.
    static const std::map<std::string_view, UiKind> kinds = {
        {"", UiKind::TextEdit},
        {"textEdit", UiKind::TextEdit},
        {"numericEdit", UiKind::NumericEdit},
        {"dateTimeEdit", UiKind::DateTimeEdit},
        {"checkButton", UiKind::CheckButton},
        {"choiceList", UiKind::ChoiceList},
        {"button", UiKind::Button},
        {"signature", UiKind::Signature},
        {"imageEdit", UiKind::ImageEdit},
        {"barcode", UiKind::Barcode},
        {"passwordEdit", UiKind::PasswordEdit},
    };
    const auto it = kinds.find(name);
    return it == kinds.end() ? UiKind::Other : it->second;
}

// Filled by one walk over a parsed template. The pointers lead into that template, which therefore
// has to outlive this struct.
struct ModelParts {
    std::vector<const dovel_xfa::model::Field*> body_fields, page_fields;
    // Fields and draws, page areas' first, then in the order of the tree.
    std::vector<std::variant<const dovel_xfa::model::Field*, const dovel_xfa::model::Draw*>> objects;
    // In the order of the walk, which must be xmllint's document order, as the sizes are compared
    // by index.
    std::vector<const dovel_xfa::model::PageArea*> page_areas;
};

// Declared ahead because walk_subform and walk_model call each other.
void walk_model(const std::vector<dovel_xfa::model::Node>& nodes, bool in_page, ModelParts& m);

// A subform's page set is visited before its children. The objects are later matched by index with
// xmllint's document order, so the two agree where a template writes the page set ahead of the
// subform's other content.
void walk_subform(const dovel_xfa::model::Subform& s, bool in_page, ModelParts& m) {
    if (s.page_set)
        for (const auto& a : s.page_set->areas) {
            m.page_areas.push_back(&a);
            // Everything below a page area counts as page content, and the flag is handed down
            // unchanged through nested subforms and areas.
            walk_model(a.children, true, m);
        }
    walk_model(s.children, in_page, m);
}

// Puts a field into one of the two field lists and, in either case, into the common list of
// objects.
void field_of(const dovel_xfa::model::Field& f, bool in_page, ModelParts& m) {
    (in_page ? m.page_fields : m.body_fields).push_back(&f);
    m.objects.emplace_back(&f);
}

void walk_model(const std::vector<dovel_xfa::model::Node>& nodes, bool in_page, ModelParts& m) {
    using namespace dovel_xfa::model;
    for (const Node& n : nodes) {
        if (const auto* s = n.as<Subform>()) {
            walk_subform(*s, in_page, m);
        } else if (const auto* a = n.as<Area>()) {
            walk_model(a->children, in_page, m);
        } else if (const auto* f = n.as<Field>()) {
            field_of(*f, in_page, m);
        } else if (const auto* d = n.as<Draw>()) {
            m.objects.emplace_back(d);
        } else if (const auto* g = n.as<ExclGroup>()) {
            // The group leaves no entry of its own; its fields are added as if they stood in its
            // place, just as xmllint selects them.
            for (const Field& gf : g->fields) field_of(gf, in_page, m);
        }
    }
}

// xmllint's view of one template: its readable fields (in and out of page
// areas), page areas and draws.
struct Oracle {
    std::unique_ptr<Selected> body_fields, page_fields, page_areas, objects;
};

std::optional<Oracle> oracle_of(const std::filesystem::path& file) {
    Oracle o;
    // One base expression is used for both lists, and the test for a page area ancestor splits it
    // in two, so each readable field falls into exactly one of them.
    const std::string fields = readable("field");
    const std::string in_page = fmt::format("[ancestor::*[local-name()=\"pageArea\"]]");
    o.body_fields = xmllint_select(file, fields + "[not(ancestor::*[local-name()=\"pageArea\"])]");
    o.page_fields = xmllint_select(file, fields + in_page);
    o.page_areas = xmllint_select(file, readable("pageArea"));
    // An XPath union returns its nodes in document order and not one operand after the other,
    // which lets fields and draws be matched with the model by index.
    o.objects = xmllint_select(file, fields + " | " + readable("draw"));
    // Null stands for output that could not be read back. An empty selection is a valid answer and
    // passes, so the caller can use all four pointers without a test.
    if (!o.body_fields || !o.page_fields || !o.page_areas || !o.objects) return std::nullopt;
    return o;
}

// The rich value a value element holds for the form model: the body of the
// first recognised child when it is exData with an HTML content type or a
// body.
std::optional<std::string> rich_value_text(pugi::xml_node value) {
    static const std::set<std::string_view> recognised = {"text",    "date",    "time",    "dateTime", "float",
                                                          "integer", "decimal", "boolean", "exData",   "image",
                                                          "line",    "rectangle"};
    // Unknown children are skipped, and the first recognised one decides. A text element ahead of
    // an exData therefore means there is no rich value, even if the exData holds a body.
    for (pugi::xml_node c : elements(value)) {
        if (!recognised.contains(local(c.name()))) continue;
        if (local(c.name()) != "exData") return std::nullopt;
        const pugi::xml_node body = first_named(c, "body");
        const bool html = std::string_view(c.attribute("contentType").value()).find("html") != std::string_view::npos;
        // An HTML content type such as text/html is enough by itself: the text comes from the body
        // if there is one, else from the whole exData.
        if (html) return collapsed(all_text(body ? body : c));
        if (body) return collapsed(all_text(body));
        return std::nullopt;
    }
    return std::nullopt;
}

// The plain text a value element holds for the form model: all the text
// of its first recognised child when that is a text, number, date, time or
// boolean, or an exData that is neither HTML nor holds a body; none for
// every other value (rich text, pictures, shapes, nothing recognised).
std::optional<std::string> plain_value_text(pugi::xml_node value) {
    // The counterpart to rich_value_text: for an exData, exactly one of the two functions gives a
    // text. The names in both sets together with exData make up the same list of recognised
    // children.
    static const std::set<std::string_view> textual = {"text",  "date",    "time",    "dateTime",
                                                       "float", "integer", "decimal", "boolean"};
    static const std::set<std::string_view> others = {"image", "line", "rectangle"};
    for (pugi::xml_node c : elements(value)) {
        const std::string_view name = local(c.name());
        // Returned as written. White space is neither trimmed nor collapsed here, unlike in the
        // rich texts, so the model's value must match to the last space.
        if (textual.contains(name)) return all_text(c);
        if (others.contains(name)) return std::nullopt;
        if (name != "exData") continue;
        const bool html = std::string_view(c.attribute("contentType").value()).find("html") != std::string_view::npos;
        if (html || first_named(c, "body")) return std::nullopt;
        return all_text(c);
    }
    return std::nullopt;
}

// (name, widget) of a field element as xmllint wrote it.
std::pair<std::optional<std::string>, dovel_xfa::model::UiKind> name_and_widget(pugi::xml_node field) {
    // Stays empty when the attribute is missing, which differs from a name that is present but has
    // no characters.
    std::optional<std::string> name;
    for (pugi::xml_attribute a : field.attributes())
        if (local(a.name()) == "name") {
            name = a.value();
            break;
        }
    // Stays empty without a ui element, or when that holds only a picture or extras; kind_of then
    // answers with the text edit.
    std::string widget;
    if (const pugi::xml_node ui = first_named(field, "ui"))
        for (pugi::xml_node c : elements(ui))
            if (local(c.name()) != "picture" && local(c.name()) != "extras") {
                widget = std::string(local(c.name()));
                break;
            }
    return {name, kind_of(widget)};
}

// What was compared and what matched. Most of the pairs must end up equal, while the rich texts
// are judged by their share.
struct Counted {
    std::size_t total = 0, agreed = 0;
};

// The model's fields against xmllint's: names and widgets in document
// order, choice-list sizes and the scripts and their languages.
void compare_fields(const std::string& rel, const std::vector<const dovel_xfa::model::Field*>& ours,
                    const std::vector<pugi::xml_node>& theirs, Counted& fields, Counted& lists, Counted& scripts) {
    using namespace dovel_xfa::model;
    // Added before the sizes are compared, so a mismatch in size also shows in the totals that the
    // test checks at the end.
    fields.total += theirs.size();
    // Fields are paired by index, which means nothing once the lists differ in length, so a single
    // message is given and not one for each shifted field.
    if (ours.size() != theirs.size()) {
        ADD_FAILURE() << fmt::format("{}: {} fields in the model, {} selected by xmllint", rel, ours.size(),
                                     theirs.size());
        return;
    }
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        const Field& f = *ours[i];
        const auto [name, widget] = name_and_widget(theirs[i]);
        if (f.common.name == name && f.ui == widget)
            ++fields.agreed;
        else
            ADD_FAILURE() << fmt::format("{}: field {} is {} (kind {}) in the model, {} (kind {}) for xmllint", rel, i,
                                         f.common.name.value_or("(unnamed)"), static_cast<int>(f.ui),
                                         name.value_or("(unnamed)"), static_cast<int>(widget));
        // Choice lists: the display list is the first not marked as saved,
        // the save list the next marked one; 1,000 entries at most.
        if (widget == UiKind::ChoiceList) {
            ++lists.total;
            const auto items = elements(theirs[i], "items");
            // A list counts as saved when it says so itself or when it is hidden from the user.
            auto is_save = [](pugi::xml_node e) {
                return std::string_view(e.attribute("save").value()) == "1" ||
                       std::string_view(e.attribute("presence").value()) == "hidden";
            };
            pugi::xml_node display, save;
            for (pugi::xml_node e : items)
                if (!display && !is_save(e)) display = e;
            // With every list marked as saved, the first one is displayed after all. The next loop
            // leaves it out, so of two lists that are both marked, the first is shown and the
            // second saved.
            if (!display && !items.empty()) display = items.front();
            for (pugi::xml_node e : items)
                if (!save && e != display && is_save(e)) save = e;
            const std::size_t shown = display ? std::min<std::size_t>(elements(display).size(), 1000) : 0;
            std::size_t saved = save ? std::min<std::size_t>(elements(save).size(), 1000) : 0;
            // A save list shorter than the display list is filled up to its length: 3 shown and 2
            // saved give 3 saved. No save list at all stays at 0, and a longer one keeps its size.
            if (saved > 0 && saved < shown) saved = shown;
            if (f.items.size() == shown && f.save_items.size() == saved)
                ++lists.agreed;
            else
                ADD_FAILURE() << fmt::format("{}: choice list {} has {} and {} entries, xmllint's items {} and {}",
                                             rel, name.value_or("(unnamed)"), f.items.size(), f.save_items.size(),
                                             shown, saved);
        }
        // Scripts: the first script of each of the first 64 events, of
        // calculate and of validate, by language.
        std::size_t js = 0, fc = 0, events = 0;
        // A null script, from an event without one, is ignored. The content type is lowered first
        // and searched for "javascript"; whatever does not contain it, a missing type included,
        // counts as FormCalc.
        auto count = [&](pugi::xml_node script) {
            if (!script) return;
            std::string ct = script.attribute("contentType").value();
            for (char& c : ct) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            ++(ct.find("javascript") != std::string::npos ? js : fc);
        };
        // The counter moves on for each event, with or without a script, so the limit is on the
        // first 64 events and not on 64 scripts.
        for (pugi::xml_node e : elements(theirs[i], "event"))
            if (events++ < 64) count(first_named(e, "script"));
        // A missing calculate gives a null node, on which the inner lookup finds nothing either,
        // and count returns at once.
        count(first_named(first_named(theirs[i], "calculate"), "script"));
        count(first_named(first_named(theirs[i], "validate"), "script"));
        std::size_t our_js = 0, our_fc = 0;
        // Sorts the model's scripts by the same rule of two languages, so only the numbers per
        // language are compared and not the script texts.
        auto tally = [&](const Script& s) { ++(s.language == ScriptLanguage::JavaScript ? our_js : our_fc); };
        for (const Script& s : f.events) tally(s);
        if (f.calculate) tally(*f.calculate);
        if (f.validate) tally(*f.validate);
        ++scripts.total;
        if (js == our_js && fc == our_fc)
            ++scripts.agreed;
        else
            ADD_FAILURE() << fmt::format("{}: field {} has {} JavaScript and {} FormCalc scripts, xmllint {} and {}",
                                         rel, name.value_or("(unnamed)"), our_js, our_fc, js, fc);
    }
}

// A length of a medium attribute converted by hand.
double hand_measure(std::string_view v, double fallback) {
    // The white space is removed at both ends; text of nothing but white space becomes empty and
    // ends at the fallback below.
    std::string s(v);
    s.erase(0, s.find_first_not_of(" \t\r\n"));
    s.erase(s.find_last_not_of(" \t\r\n") + 1);
    char* end = nullptr;
    const double n = std::strtod(s.c_str(), &end);
    // No number was read, which is also how a missing attribute ends, since its value is the empty
    // string.
    if (end == s.c_str()) return fallback;
    std::string unit = end;
    unit.erase(0, unit.find_first_not_of(' '));
    double pt;
    // A bare number is taken as points. As an example, "210mm" gives 210 * 72 / 25.4, about 595.28
    // points, and an unknown unit gives the fallback.
    if (unit.empty() || unit == "pt")
        pt = n;
    else if (unit == "in")
        pt = n * 72;
    else if (unit == "mm")
        pt = n * 72 / 25.4;
    else if (unit == "cm")
        pt = n * 72 / 2.54;
    else
        return fallback;
    // The limits hold for converted lengths only; the fallbacks return before they reach this
    // line.
    return std::clamp(pt, 1.0, 14400.0);
}

// Runs each template through two independent views, the model from our parser and the elements
// xmllint selects from the same text, and compares them list by list: fields, page areas, then the
// values of fields and draws. A file whose lists differ in length gets one message for that list.
TEST(XfaCorpus, FormModelAgreesWithXmllint) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("xmllint"))
        GTEST_SKIP() << "qpdf or xmllint not found; skipping the XFA form model check";
    const std::vector<XfaFile> files = xfa_files();
    EXPECT_GE(files.size(), 11u);
    dovel_testing::TempDir dir;
    Counted fields, lists, scripts, pages, rich, plain;
    std::size_t templates = 0, rich_breaks = 0;
    for (const XfaFile& f : files) {
        const auto t = template_text(f);
        if (!t) {
            ADD_FAILURE() << f.rel << ": qpdf gives no template packet";
            continue;
        }
        const auto parsed = dovel_xfa::parse::parse(*t);
        if (!parsed) {
            ADD_FAILURE() << f.rel << ": " << parsed.error().message();
            continue;
        }
        ++templates;
        const auto file = dir / "template.xml";
        // The same file name serves each template in turn. This works because xmllint's selections
        // are loaded into memory before the next one is written.
        dovel_testing::write_file(file, t->data(), t->size());
        const auto oracle = oracle_of(file);
        if (!oracle) {
            ADD_FAILURE() << f.rel << ": xmllint's selection could not be read back";
            continue;
        }
        ModelParts m;
        // Starts at the root as a subform, not at its children, so that the page set of the root
        // is taken in. The pointers in m are valid as long as parsed is.
        walk_subform(parsed->first.root, false, m);
        compare_fields(f.rel + " (body)", m.body_fields, oracle->body_fields->nodes, fields, lists, scripts);
        compare_fields(f.rel + " (page areas)", m.page_fields, oracle->page_fields->nodes, fields, lists, scripts);

        const auto& areas = oracle->page_areas->nodes;
        pages.total += areas.size();
        if (areas.size() != m.page_areas.size()) {
            ADD_FAILURE() << fmt::format("{}: {} page areas in the model, {} for xmllint", f.rel, m.page_areas.size(),
                                         areas.size());
        } else {
            for (std::size_t i = 0; i < areas.size(); ++i) {
                const pugi::xml_node medium = first_named(areas[i], "medium");
                // The short side is the width and the long side the height, 612 by 792 points when
                // not given, and landscape swaps them. Without a medium element both attributes
                // are empty and the defaults apply.
                double w = hand_measure(medium.attribute("short").value(), 612);
                double h = hand_measure(medium.attribute("long").value(), 792);
                if (std::string_view(medium.attribute("orientation").value()) == "landscape") std::swap(w, h);
                const auto& a = *m.page_areas[i];
                // The tolerance of a hundredth of a point absorbs rounding in the unit conversion.
                if (std::abs(a.width - w) <= 0.01 && std::abs(a.height - h) <= 0.01)
                    ++pages.agreed;
                else
                    ADD_FAILURE() << fmt::format("{}: page area {} is {} x {}, by hand {} x {}", f.rel, i, a.width,
                                                 a.height, w, h);
            }
        }

        // Rich text: the plain text of each rich value of a field, its
        // caption or a draw against the text xmllint writes for the same
        // value, white space collapsed.
        const auto& objects = oracle->objects->nodes;
        // Without equal lengths the pairing by index breaks down, so the values of this file are
        // skipped. Its fields and page areas have been compared by then.
        if (objects.size() != m.objects.size()) {
            ADD_FAILURE() << fmt::format("{}: {} fields and draws in the model, {} for xmllint", f.rel,
                                         m.objects.size(), objects.size());
            continue;
        }
        auto compare = [&](const dovel_xfa::model::Value* ours, pugi::xml_node value, std::size_t i) {
            const auto theirs = rich_value_text(value);
            const auto* r = ours ? ours->rich() : nullptr;
            // Neither side has rich text, so there is nothing to count. Most plain values leave
            // here and do not inflate the share.
            if (!theirs && !r) return;
            ++rich.total;
            // One side only is a real disagreement about what the value is, and is reported apart
            // from a difference in the text.
            if (!theirs || !r) {
                ADD_FAILURE() << fmt::format("{}: object {} has rich text for {} only", f.rel, i,
                                             r ? "the model" : "xmllint");
                return;
            }
            // Both sides are collapsed: theirs was when it was read, ours is here. If that fails,
            // the looser comparison gets the uncollapsed text, because it needs the line feeds.
            if (collapsed(r->plain()) == *theirs) {
                ++rich.agreed;
            } else if (agrees_but_for_breaks(r->plain(), *theirs)) {
                // A paragraph break (a "br" or adjacent "p" elements) without
                // white space: a line feed in the plain text, nothing in
                // xmllint's.
                ++rich_breaks;
            } else {
                ADD_FAILURE() << fmt::format("{}: object {}'s rich text \"{}\" differs from xmllint's \"{}\"", f.rel,
                                             i, collapsed(r->plain()).substr(0, 200), theirs->substr(0, 200));
            }
        };
        // Plain values: the text of the value's child as written, not
        // trimmed, against xmllint's.
        auto compare_plain = [&](const dovel_xfa::model::Value* ours, pugi::xml_node value, std::size_t i) {
            const auto theirs = plain_value_text(value);
            const std::string* text = ours ? ours->text() : nullptr;
            // Rich values, pictures and missing values give no text on either side and are not
            // counted.
            if (!theirs && !text) return;
            ++plain.total;
            if (theirs && text && *theirs == *text)
                ++plain.agreed;
            else
                ADD_FAILURE() << fmt::format("{}: object {}'s value is \"{}\" in the model, \"{}\" for xmllint", f.rel,
                                             i, text ? text->substr(0, 200) : "(not text)",
                                             theirs ? theirs->substr(0, 200) : "(not text)");
        };
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const std::string_view kind = local(objects[i].name());
            // The variant and the element name must both say field. Either one alone would let a
            // field be compared with a draw after a shift in the lists.
            if (const auto* fp = std::get_if<const dovel_xfa::model::Field*>(&m.objects[i]); fp && kind == "field") {
                const pugi::xml_node caption = first_named(first_named(objects[i], "caption"), "value");
                // A missing caption is passed as null and meets a null node on xmllint's side,
                // which compare takes as nothing on both sides.
                compare((*fp)->caption ? &(*fp)->caption->value : nullptr, caption, i);
                compare(&(*fp)->value, first_named(objects[i], "value"), i);
                compare_plain((*fp)->caption ? &(*fp)->caption->value : nullptr, caption, i);
                compare_plain(&(*fp)->value, first_named(objects[i], "value"), i);
            } else if (const auto* dp = std::get_if<const dovel_xfa::model::Draw*>(&m.objects[i]);
                       dp && kind == "draw") {
                compare(&(*dp)->value, first_named(objects[i], "value"), i);
                compare_plain(&(*dp)->value, first_named(objects[i], "value"), i);
            } else {
                ADD_FAILURE() << fmt::format("{}: object {} is a {} for xmllint, not in the model", f.rel, i, kind);
                // Once one kind is off, the two lists are out of step, and each further object
                // would only repeat the same failure.
                break;
            }
        }
    }
    // No values at all counts as full agreement, which also avoids a division by zero.
    auto share = [](const Counted& c) { return c.total ? 100.0 * c.agreed / c.total : 100.0; };
    std::printf("XFA form model on %zu templates: fields %zu/%zu, choice lists %zu/%zu, fields' scripts %zu/%zu, "
                "page areas %zu/%zu, rich values %zu/%zu (%.1f%%), %zu more agreeing but for paragraph breaks without "
                "white space; plain values %zu/%zu\n",
                templates, fields.agreed, fields.total, lists.agreed, lists.total, scripts.agreed, scripts.total,
                pages.agreed, pages.total, rich.agreed, rich.total, share(rich), rich_breaks, plain.agreed, plain.total);
    // Templates are counted only after they were extracted and parsed, so a file lost on the way
    // fails here too.
    EXPECT_EQ(templates, files.size());
    EXPECT_EQ(fields.agreed, fields.total);
    EXPECT_EQ(lists.agreed, lists.total);
    EXPECT_EQ(scripts.agreed, scripts.total);
    EXPECT_EQ(pages.agreed, pages.total);
    EXPECT_EQ(plain.agreed, plain.total);
    // Measured 93.5% (804 of 860); each of the other 56 values differs only
    // at paragraph breaks the XHTML writes without white space, checked
    // value by value above.
    EXPECT_GE(share(rich), 93.0);
    // The share above has a margin, this line has none: each rich value either agrees outright or
    // differs only at paragraph breaks.
    EXPECT_EQ(rich.agreed + rich_breaks, rich.total);
}

// The XFA text of a file as qpdf decodes its packets.
std::optional<std::string> qpdf_xfa_text(const XfaFile& f) {
    const auto run = dovel_testing::peer_run(
        dovel_testing::qpdf_with_password({"qpdf", "--json=2", "--json-key=qpdf", f.path.string()}, f.password), 120);
    const auto q = dovel_testing::qpdf_objects(run.out);
    if (!q) return std::nullopt;
    const json catalog = q->catalog();
    const json form = catalog.is_object() ? q->resolve(catalog.value("/AcroForm", json())) : json();
    const json xfa = form.is_object() ? form.value("/XFA", json()) : json();
    // Tells a file without XFA from one whose packets hold no template; the latter gives an empty
    // text from qpdf_text.
    if (xfa.is_null()) return std::nullopt;
    return qpdf_text(f, *q, xfa);
}

using DataPath = dovel_xfa::data::DataPath;
using Leaves = std::vector<std::pair<DataPath, std::string>>;

// Takes the text directly inside the element and not that of its children, in contrast to
// all_text. Pieces split by a child element are joined without a separator.
std::string own_text(pugi::xml_node e) {
    std::string out;
    for (pugi::xml_node c : e.children())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    return out;
}

// Every leaf element below `e` (at most 64 levels below the data element)
// with its path and own text, in document order.
template <class Node, class Children, class Name, class Text>
void leaves_of(const Node& e, DataPath& path, Leaves& out, Children children, Name name, Text text) {
    // Numbers the children by name within one parent, from 0. Children row, note, row become row
    // 0, note 0 and row 1.
    std::map<std::string, std::uint64_t> seen;
    bool any = false;
    for (const Node& c : children(e)) {
        any = true;
        const std::string n = name(c);
        path.push_back({n, seen[n]++});
        // The limit stops the descent only. The parent has already been marked as having children,
        // so an element at the limit with children below it is not reported as a leaf.
        if (path.size() <= dovel_xfa::data::path::kMaxDataDepth) leaves_of(c, path, out, children, name, text);
        // The path is one object shared by the whole walk, so the step has to be taken off again
        // before the next child.
        path.pop_back();
    }
    // The data element itself has an empty path and is not a leaf, so data without any children
    // gives an empty list.
    if (!any && !path.empty()) out.emplace_back(path, text(e));
}

// Both this and our_leaves use the same walk and differ only in how they reach children, name and
// text. A difference between the lists therefore comes from the trees and not from the numbering.
Leaves xmllint_leaves(pugi::xml_node data) {
    Leaves out;
    DataPath path;
    leaves_of(
        data, path, out, [](pugi::xml_node e) { return elements(e); },
        [](pugi::xml_node e) { return std::string(local(e.name())); }, own_text);
    return out;
}

Leaves our_leaves(const dovel_xfa::data::DataNode& data) {
    Leaves out;
    DataPath path;
    leaves_of(
        data, path, out, [](const dovel_xfa::data::DataNode& e) -> const auto& { return e.children; },
        [](const dovel_xfa::data::DataNode& e) { return e.name; },
        [](const dovel_xfa::data::DataNode& e) { return e.text; });
    return out;
}

// The value xmllint's tree holds at a path, read as a field reads it.
std::optional<std::string> xmllint_value(pugi::xml_node data, const DataPath& path) {
    pugi::xml_node n = data;
    // An empty path leaves n at the data element. Each step looks among the children of that name
    // only, counting from 0, and a step without a match ends the reading with no value.
    for (const auto& step : path) {
        std::uint64_t k = 0;
        pugi::xml_node next;
        for (pugi::xml_node c : elements(n, step.name))
            if (k++ == step.index) {
                next = c;
                break;
            }
        if (!next) return std::nullopt;
        n = next;
    }
    // An element without element children, or with at least one child of another name, gives its
    // own text. Only when all children are named value are they read instead.
    const auto kids = elements(n);
    if (kids.empty() || !std::all_of(kids.begin(), kids.end(), [](pugi::xml_node c) { return local(c.name()) == "value"; }))
        return own_text(n);
    std::string out;
    for (pugi::xml_node c : kids) {
        const std::string_view v = dovel_xfa::text::trim(own_text(c));
        if (v.empty()) continue;
        if (!out.empty()) out += '\n';
        out += v;
    }
    return out;
}

// The SOM path of every field of the form tree, as the layout writes them.
void field_soms(const std::vector<dovel_xfa::model::Node>& nodes, const std::string& prefix,
                std::vector<std::string>& out) {
    using namespace dovel_xfa::model;
    // The index of a node depends on its siblings, so it is worked out for the whole list before
    // the single nodes are visited.
    const auto indices = SomIndices::of(nodes);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& name = nodes[i].common().name;
        // A node without a name adds nothing, and its children continue with the prefix. Under
        // "form1[0]" a node named a with index 0 becomes "form1[0].a[0]"; the dot is left out when
        // the prefix is empty.
        const std::string path = !name ? prefix : fmt::format("{}{}{}[{}]", prefix, prefix.empty() ? "" : ".", *name,
                                                              indices.indices[i]);
        if (const auto* s = nodes[i].as<Subform>())
            field_soms(s->children, path, out);
        else if (const auto* a = nodes[i].as<Area>())
            field_soms(a->children, path, out);
        else if (nodes[i].as<Field>())
            out.push_back(path);
        else if (const auto* g = nodes[i].as<ExclGroup>())
            for (std::size_t k = 0; k < g->fields.size(); ++k)
                if (g->fields[k].common.name) out.push_back(fmt::format("{}.{}[0]", path, *g->fields[k].common.name));
    }
}

struct DataFile {
    XfaFile file;
    std::string text;  // qpdf's
    // Null when xmllint found no data element. The nodes inside belong to it, so it is kept
    // together with the text it came from.
    std::unique_ptr<Selected> data;
};

// The forms-xfa files whose packets hold a datasets packet, and the data
// element xmllint selects in them (none when it selects none).
std::vector<DataFile> data_files(dovel_testing::TempDir& dir) {
    std::vector<DataFile> out;
    for (XfaFile& f : xfa_files()) {
        if (!f.rel.starts_with("forms-xfa/")) continue;
        auto text = qpdf_xfa_text(f);
        if (!text || text->find("datasets") == std::string::npos) continue;
        // Reused for each file; the selection no longer depends on it once xmllint_select has
        // returned.
        const auto file = dir / "xfa.xml";
        dovel_testing::write_file(file, text->data(), text->size());
        // The outer brackets make [1] apply to the whole document and not to each parent, so only
        // the first datasets element counts, and then only its first data child.
        auto data = xmllint_select(file, "(//*[local-name()=\"datasets\"])[1]/*[local-name()=\"data\"][1]");
        // An empty selection and output that could not be read both end as null, which leaves the
        // test a single condition to check. Text that xmllint rejects as ill-formed ends here too.
        if (data && data->nodes.empty()) data.reset();
        out.push_back({std::move(f), std::move(*text), std::move(data)});
    }
    return out;
}

// Checks the data in two stages: first the leaves of both trees with their paths and texts, then
// the value of each template field read through its data path. The second stage needs the template
// to parse, and files where it does not are still covered by the first.
TEST(XfaCorpus, DataTreesHoldTheLeavesXmllintFinds) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("xmllint"))
        GTEST_SKIP() << "qpdf or xmllint not found; skipping the XFA data check";
    // Files whose data xmllint does not read, with the reason; neither do we.
    const std::map<std::string, std::string> excused = {
        {"forms-xfa/pdfjs_xfa_filled_imm1344e.pdf", "its datasets packet holds bare \"&\" characters"},
    };
    dovel_testing::TempDir dir;
    const auto files = data_files(dir);
    std::size_t leaves = 0, agreed = 0, fields = 0, values = 0, values_agreed = 0, with_data = 0;
    for (const DataFile& d : files) {
        const auto tree = dovel_xfa::data::path::parse_datasets(d.text);
        // Where xmllint finds no data, the file must be on the list above, and our own parser must
        // find nothing either.
        if (!d.data) {
            if (!excused.contains(d.file.rel)) ADD_FAILURE() << d.file.rel << ": xmllint finds no data element";
            if (tree) ADD_FAILURE() << d.file.rel << ": a data tree, but xmllint finds no data element";
            continue;
        }
        ++with_data;
        // An entry on the list that is no longer needed is a failure, which keeps the list from
        // hiding a later change.
        if (excused.contains(d.file.rel)) ADD_FAILURE() << d.file.rel << " is excused, but xmllint reads its data";
        if (!tree) {
            ADD_FAILURE() << d.file.rel << ": no data tree, but xmllint finds the data element";
            continue;
        }
        const pugi::xml_node data = d.data->nodes[0];
        const Leaves theirs = xmllint_leaves(data), ours = our_leaves(*tree);
        leaves += theirs.size();
        // Only for looking up single leaves, so that a message can name the missing one. Order and
        // surplus are settled by comparing the vectors further down.
        const std::set<std::pair<DataPath, std::string>> mine(ours.begin(), ours.end());
        for (const auto& leaf : theirs) {
            if (mine.contains(leaf))
                ++agreed;
            else
                ADD_FAILURE() << d.file.rel << ": a leaf xmllint finds is not in our tree: " << leaf.first.back().name
                              << " = '" << leaf.second << "'";
        }
        // Catches what the loop above cannot see: leaves that only our tree has, repeated ones,
        // and a different order.
        if (ours != theirs)
            ADD_FAILURE() << fmt::format("{}: {} leaves in our tree, {} for xmllint", d.file.rel, ours.size(),
                                         theirs.size());

        // Every field's value at its data path.
        const auto parsed = dovel_xfa::parse::parse(d.text);
        if (!parsed) continue;
        const auto& root = parsed->first.root;
        std::vector<std::string> soms;
        // field_soms is given the children, so the root's own step has to be supplied as the
        // prefix, "form1[0]" for a root named form1. A root without a name gives an empty prefix.
        field_soms(root.children, root.common.name ? *root.common.name + "[0]" : "", soms);
        for (const std::string& som : soms) {
            ++fields;
            // The path comes from the library and is used on both sides. The comparison therefore
            // tests the reading at a path, not the mapping from field to path.
            const DataPath path = dovel_xfa::data::path::data_path(root, som);
            const auto mine_value = tree->value_at(path);
            const auto their_value = xmllint_value(data, path);
            // A field without data on both sides is normal and only raises the number of fields. A
            // value on one side only goes on and is reported.
            if (!mine_value && !their_value) continue;
            ++values;
            if (mine_value == their_value)
                ++values_agreed;
            else
                ADD_FAILURE() << fmt::format("{}: {} reads '{}', xmllint '{}'", d.file.rel, som,
                                             mine_value.value_or("(none)"), their_value.value_or("(none)"));
        }
    }
    std::printf("XFA data: %zu files with datasets, %zu with data xmllint reads, %zu leaves, %zu as xmllint finds "
                "them; %zu fields, %zu with data, %zu values as xmllint reads them\n",
                files.size(), with_data, leaves, agreed, fields, values, values_agreed);
    // Keeps the equalities below from passing on an empty set, as when xmllint selected nothing in
    // any file.
    EXPECT_GE(with_data, 8u);
    EXPECT_EQ(agreed, leaves);
    EXPECT_EQ(values_agreed, values);
}

// Every date picture of the corpus templates (pictures of ui and format
// elements), each date written by it and read back.
TEST(XfaCorpus, DatePicturesGiveTheirDatesBack) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("xmllint"))
        GTEST_SKIP() << "qpdf or xmllint not found; skipping the XFA date picture check";
    // Pictures the date language does not take, or takes without giving
    // every date back, with the reason.
    const std::map<std::string, std::string> excused = {};
    // Dates chosen at the edges of the calendar: leap days in 2024 and 2000, the last of February
    // in 2023 and in 1900, which is no leap year, the first and last date with a four-digit year,
    // and the ends of months with 30 and 31 days.
    const std::vector<std::string> dates = {"2024-02-29", "2023-02-28", "2000-02-29", "1900-02-28",
                                            "0001-01-01", "9999-12-31", "2024-01-31", "2024-04-30",
                                            "2024-06-30", "2024-09-30", "2024-11-30", "2024-12-31"};
    dovel_testing::TempDir dir;
    // A set, since many fields share a picture and each one needs to be tried only once.
    std::set<std::string> pictures;
    for (const XfaFile& f : xfa_files()) {
        const auto t = template_text(f);
        if (!t) continue;
        const auto file = dir / "template.xml";
        dovel_testing::write_file(file, t->data(), t->size());
        const auto selected = xmllint_select(
            file, "//*[local-name()=\"picture\"][parent::*[local-name()=\"ui\" or local-name()=\"format\"]]");
        if (!selected) continue;
        for (pugi::xml_node p : selected->nodes) {
            // The text is copied into a string of its own, because the trimmed view refers to a
            // temporary that ends with this line.
            const std::string text(dovel_xfa::text::trim(all_text(p)));
            // One picture element may hold several alternatives. Each is judged by itself, and
            // only date clauses that contain the word "date" are kept, so time or number pictures
            // do not reach the date functions.
            for (std::string_view alt : dovel_xfa::picture::alternatives(text))
                if (dovel_xfa::picture::is_date_clause(alt) && alt.find("date") != std::string_view::npos)
                    pictures.insert(std::string(alt));
        }
    }
    std::size_t accepted = 0, round_trips = 0, checked = 0;
    for (const std::string& picture : pictures) {
        // Translates the picture into the letter pattern that both conversions below take. Without
        // one there is nothing to try, and the picture must be excused.
        const auto letters = dovel_xfa::data::dates::date_letters(picture);
        if (!letters) {
            if (!excused.contains(picture)) ADD_FAILURE() << "the date language does not take " << picture;
            continue;
        }
        ++accepted;
        bool all = true;
        for (const std::string& d : dates) {
            ++checked;
            // The round trip goes from the ISO date to the shown form and back. A picture that
            // leaves out part of the date cannot pass it and would need an excuse.
            const std::string shown = dovel_xfa::data::dates::iso_to_pattern(d, *letters);
            const auto back = dovel_xfa::data::dates::pattern_to_iso(shown, *letters);
            if (back == d) {
                ++round_trips;
                continue;
            }
            all = false;
            if (!excused.contains(picture))
                ADD_FAILURE() << fmt::format("{} writes {} as '{}', which reads back as {}", picture, d, shown,
                                             back.value_or("nothing"));
        }
        // An excuse holds only while the picture fails for at least one date; one that works
        // throughout has to be taken off the list.
        if (all && excused.contains(picture)) ADD_FAILURE() << picture << " is excused but gives every date back";
    }
    std::printf("XFA date pictures: %zu found, %zu taken by the date language, %zu of %zu dates back\n",
                pictures.size(), accepted, round_trips, checked);
    // With no picture found the loop above would have checked nothing and still passed.
    EXPECT_GE(pictures.size(), 1u);
}

}  // namespace
