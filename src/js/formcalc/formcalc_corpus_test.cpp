// Every FormCalc script of every XFA template in the corpus parses. The
// templates are read independently of our own readers: qpdf finds the
// catalog's /AcroForm /XFA and decodes the packet streams, pugixml reads
// the template, and every <script> element whose contentType is absent or
// application/x-formcalc is handed to the parser.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <set>
#include <type_traits>
#include <variant>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "js/formcalc/interp.h"
#include "js/formcalc/parser.h"
#include "js/formcalc/value.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace {

using nlohmann::json;

// qpdf's JSON writes an indirect reference as a string, so "12 0 R" becomes {12, 0}. All three
// parts must scan and the letter must be R; anything else gives none.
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
    // qpdf exits with 3 when it succeeded with warnings, so that output is kept. Any other failure
    // yields an empty text, which then does not load as XML and is passed over.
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
    // Each lookup falls back to null, so a file without a form or without XFA ends in an empty
    // result, not in an exception.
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
    // The array alternates packet names and streams. In [preamble, 3 0 R, template, 5 0 R] the
    // match at index 2 picks object 5. The bound i + 1 keeps the look at the following element
    // inside the array, and "u:" is the mark qpdf's JSON puts before text strings.
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == "u:template")
            if (const auto r = ref_of(a[i + 1])) out.push_back(stream_of(path, password, r->first, r->second));
    return out;
}

// Drops a namespace prefix, so "xfa:template" and "template" compare equal. The namespace itself
// is not checked.
std::string_view local_name(std::string_view n) {
    const std::size_t colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The FormCalc scripts below a template element.
void collect(const pugi::xml_node& node, std::vector<std::string>& out) {
    // Children are visited depth first in document order, which keeps the script numbers used in
    // the keys stable from run to run.
    for (const pugi::xml_node& c : node.children()) {
        if (c.type() != pugi::node_element) continue;
        if (local_name(c.name()) == "script") {
            const std::string type = c.attribute("contentType").value();
            // A missing attribute and an empty one differ here: the pugixml handle tests false
            // when the attribute is absent, while an empty contentType matches neither condition
            // and the script is skipped.
            if (!c.attribute("contentType") || type == "application/x-formcalc") {
                std::string text;
                // Script source may be split between plain text and CDATA sections, so the pieces
                // are joined in order before parsing.
                for (const pugi::xml_node& t : c.children())
                    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) text += t.value();
                out.push_back(std::move(text));
            }
            continue;
        }
        collect(c, out);
    }
}

// The number in the key starts at 0 for each template and counts its FormCalc scripts alone;
// scripts in other languages do not advance it.
struct Script {
    std::string key;  // file and position
    std::string text;
};

// `files` counts the PDF rows of the manifest, and `with_template` counts files, not templates.
struct Corpus {
    std::size_t files = 0, with_template = 0;
    std::vector<Script> scripts;
};

// Every FormCalc script of the corpus's templates, read once.
const Corpus& corpus_scripts() {
    // Both corpus tests share this result. The first caller pays for the qpdf runs, one for the
    // object dump and one more for each packet, and later callers get the same object.
    static const Corpus c = [] {
        Corpus out;
        for (const auto& row : dovel_testing::read_manifest()) {
            const std::string rel = row.get("path");
            if (!rel.ends_with(".pdf")) continue;
            ++out.files;
            const auto password = dovel_testing::manifest_password(row.get("notes"));
            bool found = false;
            for (const std::string& packet : template_packets(row.path().string(), password)) {
                pugi::xml_document doc;
                // A packet that is not well-formed XML is dropped without failing; the minimum
                // counts in the parsing test catch a wholesale loss.
                if (!doc.load_buffer(packet.data(), packet.size(), pugi::parse_default, pugi::encoding_auto)) continue;
                std::vector<pugi::xml_node> templates;
                // The root is the template itself when the packet was stored separately, while a
                // single XFA stream wraps it one level down, where the loop below finds it.
                if (local_name(doc.document_element().name()) == "template")
                    templates.push_back(doc.document_element());
                for (const pugi::xml_node& c : doc.document_element().children())
                    if (local_name(c.name()) == "template") templates.push_back(c);
                // The node handles point into `doc`, so the scripts have to be copied out before
                // this pass of the packet loop ends and the document is destroyed.
                for (const pugi::xml_node& t : templates) {
                    found = true;
                    std::vector<std::string> texts;
                    collect(t, texts);
                    for (std::size_t i = 0; i < texts.size(); ++i)
                        out.scripts.push_back({fmt::format("{} #{}", rel, i), std::move(texts[i])});
                }
            }
            if (found) ++out.with_template;
        }
        return out;
    }();
    return c;
}

// Only the missing corpus prints a reason here; a missing qpdf just returns false, and the
// caller's skip message names both.
bool corpus_ready() {
    if (!dovel_testing::corpus_available()) {
        std::printf("%s\n", dovel_testing::kNoCorpus);
        return false;
    }
    return dovel_testing::have_tool("qpdf");
}

TEST(FormCalcCorpus, EveryTemplateScriptParses) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the FormCalc corpus check";
    // Scripts that do not parse, by file and position, with the reason.
    const std::map<std::string, std::string> excused = {};
    const Corpus& c = corpus_scripts();
    std::size_t parsed = 0;
    std::vector<std::string> failures;
    for (const Script& s : c.scripts) {
        const auto r = dovel_js::formcalc::parser::parse(s.text);
        if (r)
            ++parsed;
        else if (!excused.contains(s.key))
            failures.push_back(fmt::format("{}: {}", s.key, r.error()));
    }
    std::printf("FormCalc corpus: %zu files, %zu with an XFA template, %zu FormCalc scripts, %zu parse\n", c.files,
                c.with_template, c.scripts.size(), parsed);
    // These minimums keep the test from passing on nothing, for example when every packet fails to
    // decode and there is no script left to reject.
    EXPECT_GE(c.with_template, 13u);
    EXPECT_GE(c.scripts.size(), 8u);
    // The sum also exposes a stale excuse: once an excused script parses, it is counted on both
    // sides and the total becomes too large.
    EXPECT_EQ(parsed + excused.size(), c.scripts.size());
    for (const auto& f : failures) ADD_FAILURE() << f;
}

namespace calls {

namespace ast = dovel_js::formcalc::ast;

struct Names {
    std::vector<std::string> called;  // plain-name callees, as written
    std::set<std::string> declared;   // user functions, lower-cased
};

// Declared ahead because exprs and expr call each other.
void expr(const ast::Expr& e, Names& n);

void body(const ast::Body& b, Names& n);

void exprs(const std::vector<ast::Expr>& es, Names& n) {
    for (const auto& e : es) expr(e, n);
}

// Collects call names from one expression tree. Kinds without a branch, such as numbers, strings
// and names that are not called, hold nothing to descend into and fall through.
void expr(const ast::Expr& e, Names& n) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, ast::Member> || std::is_same_v<T, ast::Descendants>) {
                expr(*x.object, n);
            } else if constexpr (std::is_same_v<T, ast::Index>) {
                expr(*x.object, n);
                // Only a computed selector holds an expression, as in z[Abs(1)]; other selectors
                // have nothing to walk.
                if (const auto* c = std::get_if<ast::Computed>(&x.selector)) expr(*c->expr, n);
            } else if constexpr (std::is_same_v<T, ast::Call>) {
                // The callee's name is recorded before its arguments are walked, so f(-Max(2))
                // gives f, then Max. A callee such as x.y is not recorded, but calls inside its
                // object are still found.
                if (const auto* id = std::get_if<ast::Ident>(&x.callee->v))
                    n.called.push_back(id->name);
                else
                    expr(*x.callee, n);
                exprs(x.args, n);
            } else if constexpr (std::is_same_v<T, ast::Neg> || std::is_same_v<T, ast::Not>) {
                expr(*x.operand, n);
            } else if constexpr (std::is_same_v<T, ast::Infix>) {
                expr(*x.left, n);
                expr(*x.right, n);
            }
        },
        e.v);
}

void body(const ast::Body& b, Names& n) {
    for (const ast::Stmt& s : b) {
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, ast::Var>) {
                    if (x.init) expr(*x.init, n);
                } else if constexpr (std::is_same_v<T, ast::Assign>) {
                    expr(x.target, n);
                    expr(x.value, n);
                } else if constexpr (std::is_same_v<T, ast::ExprStmt> || std::is_same_v<T, ast::Throw>) {
                    // The two kinds name their expression differently, so the inner test must also
                    // be resolved at compile time.
                    if constexpr (std::is_same_v<T, ast::ExprStmt>)
                        expr(x.expr, n);
                    else
                        expr(x.value, n);
                } else if constexpr (std::is_same_v<T, ast::If>) {
                    for (const auto& [cond, b2] : x.arms) {
                        expr(cond, n);
                        body(b2, n);
                    }
                    if (x.otherwise) body(*x.otherwise, n);
                } else if constexpr (std::is_same_v<T, ast::While>) {
                    expr(x.cond, n);
                    body(x.body, n);
                } else if constexpr (std::is_same_v<T, ast::For>) {
                    expr(x.start, n);
                    expr(x.end, n);
                    if (x.step) expr(*x.step, n);
                    body(x.body, n);
                } else if constexpr (std::is_same_v<T, ast::Foreach>) {
                    exprs(x.items, n);
                    body(x.body, n);
                } else if constexpr (std::is_same_v<T, ast::FuncStmt>) {
                    // Names are gathered from the whole script before anyone compares them, so a
                    // call placed ahead of its function's declaration still counts as known.
                    n.declared.insert(dovel_js::formcalc::value::ascii_lower(x.name));
                    body(x.func->body, n);
                } else if constexpr (std::is_same_v<T, ast::Return>) {
                    if (x.value) expr(*x.value, n);
                }
            },
            s.v);
    }
}

}  // namespace calls

// The walk the corpus check rests on finds every plain-name call.
TEST(FormCalcCorpus, NameWalkFindsCalls) {
    // The source puts a call inside nearly each construct the walk handles: function body,
    // condition, index, negation, loops and throw. A branch missing from the walk shows up as a
    // missing name.
    const auto r = dovel_js::formcalc::parser::parse(
        "func f(a) do return Sum(a) endfunc if (Foo(1)) then x.y(Len(z[Abs(1)])) else f(-Max(2)) endif\n"
        "var v = Concat(1) while (Floor(1)) do foreach i in (Ceil(2)) do throw Str(3) endfor endwhile");
    ASSERT_TRUE(r);
    calls::Names names;
    calls::body(*r, names);
    // The order is that of the walk, outer call before inner. y is absent because it is called
    // through x, not by a plain name.
    EXPECT_EQ(names.called, (std::vector<std::string>{"Sum", "Foo", "Len", "Abs", "f", "Max", "Concat", "Floor",
                                                      "Ceil", "Str"}));
    EXPECT_EQ(names.declared, (std::set<std::string>{"f"}));
}

TEST(FormCalcCorpus, EveryTemplateScriptCallsKnownNames) {
    if (!corpus_ready()) GTEST_SKIP() << "corpus or qpdf missing; skipping the FormCalc name check";
    // Names that are neither built-in nor declared, by script, with the reason.
    const std::map<std::string, std::string> excused = {};
    std::map<std::string, std::size_t> counts;
    std::size_t scripts = 0, calls_seen = 0;
    std::vector<std::string> failures;
    for (const Script& s : corpus_scripts().scripts) {
        const auto r = dovel_js::formcalc::parser::parse(s.text);
        // Scripts that do not parse are reported by the other test, so they are left out here.
        if (!r) continue;
        ++scripts;
        calls::Names names;
        calls::body(*r, names);
        for (const std::string& name : names.called) {
            ++calls_seen;
            const std::string low = dovel_js::formcalc::value::ascii_lower(name);
            // A script's own function is looked up before the built-ins, and the "(user) " prefix
            // keeps its count apart from a built-in of the same name.
            if (names.declared.contains(low)) {
                ++counts["(user) " + low];
                continue;
            }
            ++counts[low];
            if (!dovel_js::formcalc::find_builtin(name) && !excused.contains(s.key + " " + name))
                failures.push_back(fmt::format("{}: unknown function {}", s.key, name));
        }
    }
    std::printf("FormCalc corpus names: %zu scripts, %zu calls", scripts, calls_seen);
    for (const auto& [name, n] : counts) std::printf(", %s %zu", name.c_str(), n);
    std::printf("\n");
    for (const auto& f : failures) ADD_FAILURE() << f;
}

}  // namespace
