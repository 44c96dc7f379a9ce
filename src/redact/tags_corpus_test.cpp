// The structure tree after a redaction, on every tagged corpus file: every
// page walked with a mark over the upper half of its crop box, the marked
// content compared, the tree cleaned for the page and for each rewritten
// form, the result saved as an update and read back by qpdf --json:
// - no element whose marked content changed, nor any ancestor, keeps /Alt,
//   /ActualText, /T or /E;
// - no changed MCID that paints nothing any more is still referenced;
// - every other element is unchanged in qpdf's reading;
// - qpdf --check reports no new error.
// Refusals (an element written in place, a tree too large) are excused and
// listed with the element that caused them. Also: the comparison of every
// corpus page's content with itself reports nothing changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "content/pieces.h"
#include "cos/incremental.h"
#include "model/document_source.h"
#include "redact/corpus_files.h"
#include "redact/interp/test_page.h"
#include "redact/interp/walk.h"
#include "redact/tags.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace {
namespace tags_corpus {

namespace fs = std::filesystem;
using namespace dovel_redact;
using namespace dovel_redact::interp;
using json = nlohmann::json;
using dovel_testing::QpdfObjects;

constexpr int kShards = 8;
constexpr int kPeerSeconds = 300;
constexpr std::array<const char*, 4> kDescribed{"/Alt", "/ActualText", "/T", "/E"};

// A page's content may be split over several streams, and a marked sequence may begin in one and
// end in a later one, so touched() and by_mcid() are given the joined bytes.
std::vector<std::uint8_t> joined(const std::vector<std::vector<std::uint8_t>>& pieces) {
    return dovel_content::Pieces::join(pieces).bytes;
}

bool tagged(const Document& doc) {
    const auto root = doc.trailer.reference("Root");
    if (!root) return false;
    auto cat = doc.get(root->num, root->generation);
    const Dict* d = dict_of(cat.get());
    return d && d->contains("StructTreeRoot");
}

// Spells a reference the way qpdf's JSON keys its objects, so object 12 of generation 0 becomes
// obj:12 0 R. The keys of Changes must match those in QpdfTree exactly, or the lookups would find
// no change for an element.
std::string key_of(ObjRef r) { return fmt::format("obj:{} {} R", r.num, r.generation); }

// What the redaction changed, by page object and by rewritten form.
struct Changes {
    std::map<std::string, tags::Touched> pages;
    std::map<std::string, tags::Touched> new_forms;
    // Each replaced form with what its copies changed, together.
    std::map<std::string, tags::Touched> old_forms;
};

// One element of the tree as qpdf reads it.
struct Element {
    json dict;
    // The element's own /Pg, else the one handed down by the walk, else the first found by
    // climbing /P. Unset when none of the three gives a page.
    std::optional<std::string> page;
    // Filled from the /K entries that led here. The element's /P isn't included; with_ancestors
    // reads that separately, so a tree whose two directions disagree is followed both ways.
    std::set<std::string> parents;
};

// The elements of qpdf's reading of the tree, by object key.
class QpdfTree {
public:
    // Walks the tree with an explicit stack, so depth can't exhaust the call stack, then gives a
    // page to elements the walk left without one. A document without a usable root leaves elements
    // empty. Keeps a reference to q, which must outlive the tree.
    explicit QpdfTree(const QpdfObjects& q) : q_(q) {
        const json cat = q.catalog();
        if (!cat.is_object() || !cat.contains("/StructTreeRoot")) return;
        const json root = q.resolve(cat["/StructTreeRoot"]);
        if (!root.is_object()) return;
        // The stack is last in, first out: /K, pushed last, is read whole before the parent tree
        // and the ID tree. Elements below /K thus inherit page and parent from above, and the
        // other two only add what /K didn't reach.
        for (const char* k : {"/IDTree", "/ParentTree", "/K"})
            if (root.contains(k)) stack_.push_back({root[k], std::nullopt, std::nullopt});
        while (!stack_.empty() && visited_.size() < 3'000'000) step();
        for (auto& [key, e] : elements)
            if (!e.page) e.page = climbed_page(key);
    }

    std::map<std::string, Element> elements;

    // (page, MCID, form key) of each marked-content kid of an element.
    struct Kid {
        std::optional<std::string> page;
        std::int64_t mcid;
        std::optional<std::string> stm;
    };
    // An integer kid belongs to the element's page; a /MCR dictionary may name another page or a
    // form. On an element of page 3, /K [5 << /Type /MCR /Pg 4 0 R /MCID 7 >>] gives MCID 5 on
    // page 3 and MCID 7 on page 4. Child elements and object references are left out.
    std::vector<Kid> kids(const Element& e) const {
        std::vector<Kid> out;
        json k = e.dict.contains("/K") ? q_.resolve(e.dict["/K"]) : json();
        std::vector<json> list;
        if (k.is_array()) {
            for (const auto& v : k) list.push_back(v);
        } else if (!k.is_null()) {
            list.push_back(e.dict["/K"]);
        }
        for (const json& kid : list) {
            const json v = q_.resolve(kid);
            if (v.is_number_integer()) {
                out.push_back({e.page, v.get<std::int64_t>(), std::nullopt});
            } else if (v.is_object() && v.value("/Type", json()) == "/MCR" && v.contains("/MCID") &&
                       v["/MCID"].is_number_integer()) {
                Kid m{e.page, v["/MCID"].get<std::int64_t>(), std::nullopt};
                if (auto pg = v.contains("/Pg") ? dovel_testing::qpdf_ref_key(v["/Pg"]) : std::nullopt) m.page = pg;
                if (auto stm = v.contains("/Stm") ? dovel_testing::qpdf_ref_key(v["/Stm"]) : std::nullopt) m.stm = stm;
                out.push_back(m);
            }
        }
        return out;
    }

    // The element and everything above it.
    std::set<std::string> with_ancestors(const std::set<std::string>& start) const {
        std::set<std::string> out(start.begin(), start.end());
        std::vector<std::string> work(start.begin(), start.end());
        while (!work.empty()) {
            const std::string at = work.back();
            work.pop_back();
            auto it = elements.find(at);
            if (it == elements.end()) continue;
            // A parent may be known from its /K or only from this element's /P, so both are
            // climbed. The structure tree root may enter the result through /P; it isn't in
            // elements, so the climb ends there.
            std::set<std::string> ups = it->second.parents;
            if (auto p = it->second.dict.contains("/P") ? dovel_testing::qpdf_ref_key(it->second.dict["/P"])
                                                        : std::nullopt)
                ups.insert(*p);
            for (const auto& up : ups)
                if (out.insert(up).second) work.push_back(up);
        }
        return out;
    }

private:
    struct Item {
        json value;
        std::optional<std::string> page;
        std::optional<std::string> parent;
    };

    void step() {
        Item item = std::move(stack_.back());
        stack_.pop_back();
        if (item.value.is_array()) {
            for (const auto& v : item.value) stack_.push_back({v, item.page, item.parent});
            return;
        }
        std::optional<std::string> key = dovel_testing::qpdf_ref_key(item.value);
        json value = item.value;
        if (key) {
            // A second way to a known element adds its parent but doesn't walk the element again;
            // the visited_ test below is also what ends a cycle of kids.
            if (item.parent && elements.contains(*key)) elements[*key].parents.insert(*item.parent);
            if (!visited_.insert(*key).second) {
                pending_parents_[*key].insert(item.parent.value_or(""));
                return;
            }
            value = q_.resolve(item.value);
            if (value.is_array()) {
                for (const auto& v : value) stack_.push_back({v, item.page, item.parent});
                return;
            }
        }
        if (!value.is_object()) return;
        // /S tells an element from the rest. A number or name tree node leads on through its
        // entries; a marked-content or object reference has none of these keys and is dropped, as
        // kids() reads the former later from the element's own /K.
        if (!value.contains("/S")) {
            for (const char* k : {"/Nums", "/Names", "/Kids"})
                if (value.contains(k)) stack_.push_back({value[k], item.page, item.parent});
            return;
        }
        std::optional<std::string> page = item.page;
        if (value.contains("/Pg"))
            if (auto pg = dovel_testing::qpdf_ref_key(value["/Pg"])) page = pg;
        // An element written in place has no key, so it isn't recorded and its kids get the
        // nearest ancestor that has one. If 11 holds a /Span in place whose /K is 12, then 12 gets
        // 11 as parent.
        std::optional<std::string> parent = item.parent;
        if (key) {
            Element& e = elements[*key];
            e.dict = value;
            e.page = page;
            if (item.parent) e.parents.insert(*item.parent);
            for (const auto& p : pending_parents_[*key])
                if (!p.empty()) e.parents.insert(p);
            parent = key;
        }
        if (value.contains("/K")) stack_.push_back({value["/K"], page, parent});
    }

    // Reads qpdf's objects rather than elements, so it can climb through ancestors the walk didn't
    // record. The element's own /Pg is passed over at step 0, because step() has already taken it
    // where it was a reference.
    std::optional<std::string> climbed_page(const std::string& key) const {
        std::string at = key;
        // The bound ends a /P loop; a page further up than that stays unknown, and the element's
        // kids are then skipped by affected_in unless they name a page themselves.
        for (int i = 0; i < 256; ++i) {
            auto it = q_.objects.find(at);
            if (it == q_.objects.end() || !it->contains("value")) return std::nullopt;
            const json& d = (*it)["value"];
            if (!d.is_object()) return std::nullopt;
            if (i > 0 && d.contains("/Pg")) return dovel_testing::qpdf_ref_key(d["/Pg"]);
            if (!d.contains("/P")) return std::nullopt;
            auto p = dovel_testing::qpdf_ref_key(d["/P"]);
            if (!p) return std::nullopt;
            at = *p;
        }
        return std::nullopt;
    }

    const QpdfObjects& q_;
    std::vector<Item> stack_;
    std::unordered_set<std::string> visited_;
    std::map<std::string, std::set<std::string>> pending_parents_;
};

std::optional<QpdfObjects> qpdf_json(const fs::path& file, const std::optional<std::string>& password, bool cached) {
    auto argv = dovel_testing::qpdf_with_password({"qpdf", "--json", "--json-key=qpdf", file.string()}, password);
    const auto run = cached ? dovel_testing::peer_run(argv, kPeerSeconds) : dovel_testing::run_tool(argv, "", kPeerSeconds);
    // Exit code 3 is qpdf's for warnings without errors, and its output is still usable; codes
    // other than 0 and 3 give no reading.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    return dovel_testing::qpdf_objects(run.out);
}

// The first element written in place, as "object N (its parent)", for the
// list of refusals.
std::string written_in_place(const QpdfObjects& q) {
    for (const auto& [key, o] : q.objects.items()) {
        if (!o.contains("value") || !o["value"].is_object() || !o["value"].contains("/K")) continue;
        const json k = o["value"]["/K"];
        std::vector<json> list;
        if (k.is_array()) {
            for (const auto& v : k) list.push_back(v);
        } else {
            list.push_back(k);
        }
        // A kid held by reference reads as a string in qpdf's JSON, so an object here is a
        // dictionary written in place; /S then rules out marked-content and object references.
        for (const auto& kid : list)
            if (kid.is_object() && kid.contains("/S"))
                return fmt::format("an element {} written in place in {}", kid["/S"].dump(), key);
    }
    return "no element written in place: a tree too large or too deep";
}

// Ends with exactly one of refusal, fault and saved set, whichever way redact_tagged returns. The
// test relies on this when it reads saved without a check after the other two.
struct Outcome {
    std::size_t pages = 0;
    std::size_t cleaned = 0;
    std::optional<std::string> refusal;
    std::optional<std::string> fault;
    Changes changes;
    std::optional<std::vector<std::uint8_t>> saved;
    bool renumbered = false;
};

// Rewrites the pages it can, cleans the tree for each at once, and saves at the end. Later pages
// thus work on a tree already cleaned for the earlier ones. The first refusal or fault ends the
// document and nothing is saved.
Outcome redact_tagged(const Document& original) {
    Outcome o;
    Document copy = original;
    const auto list = dovel_model::pages(copy);
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto content = page_streams(copy, list[i].dict, i);
        if (!content) continue;
        const auto crop = list[i].crop(copy);
        // The upper half: a crop box of 0 0 612 792 gives a mark of 0 396 612 792.
        const Rect mark{crop[0], (crop[1] + crop[3]) / 2, crop[2], crop[3]};
        const auto w = test_page::walk_page(copy, list[i].dict, *content, std::span<const Rect>(&mark, 1), false);
        // A page skipped here has been walked but not written, so it must also stay out of pages
        // and of the cleaning: its tags still describe its content.
        if (w.out.error || w.out.vertical_text || w.out.syntax_damage || w.out.inline_image_damage) continue;
        // One dictionary, read before the page is written, serves both sides of the comparison, so
        // a named property list gives the same MCID before and after.
        const Dict resources = test_page::page_resources(copy, list[i].dict);
        if (auto done = test_page::write_output(copy, list[i].reference, *content, w.out, resources); !done) {
            o.fault = done.error().message();
            return o;
        }
        ++o.pages;
        auto page = copy.get(list[i].reference.num, list[i].reference.generation);
        auto after = page_streams(copy, *dict_of(page.get()), i);
        if (!after) {
            o.fault = fmt::format("page {}: the rewritten content can't be read", i + 1);
            return o;
        }
        auto t = tags::touched(copy, resources, joined(content->bytes), joined(after->bytes));
        auto n = tags::clean_within(copy, list[i].reference, std::nullopt, t.changed_mcids, t.unpainted_mcids);
        if (!n) {
            o.refusal = fmt::format("page {}: {}", i + 1, n.error().message());
            return o;
        }
        o.cleaned += *n;
        o.changes.pages[key_of(list[i].reference)] = std::move(t);
        // MCIDs in a form are numbered apart from the page's, so a form is cleaned on its own,
        // with the pair that lets clean_within turn references to the old form into references to
        // the new one.
        for (const auto& form : w.out.rewritten_forms) {
            auto m = tags::clean_within(copy, list[i].reference, tags::StreamPair{form.old_form, form.new_form},
                                        form.changed_mcids, form.unpainted_mcids);
            if (!m) {
                o.refusal = fmt::format("page {} (a rewritten form): {}", i + 1, m.error().message());
                return o;
            }
            o.cleaned += *m;
            o.changes.new_forms[key_of(form.new_form)] = {form.changed_mcids, form.unpainted_mcids};
            // One form may be rewritten into several copies, while the tree before names only the
            // old one. If one copy changes MCID 1 and another MCID 2, the old form is recorded
            // with both.
            auto& old = o.changes.old_forms[key_of(form.old_form)];
            old.changed_mcids.insert(form.changed_mcids.begin(), form.changed_mcids.end());
            old.unpainted_mcids.insert(form.unpainted_mcids.begin(), form.unpainted_mcids.end());
        }
    }
    o.renumbered = dovel_cos::writer::needs_full_write(copy);
    dovel_cos::writer::WriteOptions options;
    options.id_seed = 1;
    auto bytes = dovel_cos::writer::write_incremental(copy, options);
    if (!bytes) {
        o.fault = fmt::format("the save was refused: {}", bytes.error().message());
        return o;
    }
    o.saved = std::vector<std::uint8_t>(bytes->begin(), bytes->end());
    return o;
}

// The elements of a tree whose marked content changed, and the references
// still there to changed content that paints nothing any more.
std::set<std::string> affected_in(const QpdfTree& tree, const Changes& changes, bool before,
                                  std::vector<std::string>* faults, const std::string& name) {
    std::set<std::string> affected;
    const auto& forms = before ? changes.old_forms : changes.new_forms;
    for (const auto& [key, e] : tree.elements) {
        for (const auto& kid : tree.kids(e)) {
            if (!kid.page) continue;
            const tags::Touched* t = nullptr;
            // A kid in a form is looked up by the form alone and never falls back to the page's
            // set, where the same MCID would mean other content. One in a form that wasn't
            // rewritten finds nothing and is passed over.
            if (kid.stm) {
                auto it = forms.find(*kid.stm);
                if (it != forms.end()) t = &it->second;
            } else if (auto it = changes.pages.find(*kid.page); it != changes.pages.end()) {
                t = &it->second;
            }
            if (!t) continue;
            const bool changed = t->changed_mcids.contains(kid.mcid);
            // In the tree before, a kid in a replaced form counts even if its own content stayed:
            // its /Stm is redirected, so the element may read differently and must not be compared
            // as untouched.
            if (changed || (kid.stm && before)) affected.insert(key);
            // unpainted_mcids also lists page content that painted nothing to begin with. If MCID
            // 4 only sets a colour before and after, it is unpainted but not changed, and its
            // reference may stay.
            const bool dropped = kid.stm ? t->unpainted_mcids.contains(kid.mcid)
                                         : changed && t->unpainted_mcids.contains(kid.mcid);
            if (faults && dropped)
                faults->push_back(fmt::format("{}: {} still refers to MCID {} of {}{}, which paints nothing any more",
                                              name, key, kid.mcid, kid.stm ? "a rewritten form on " : "",
                                              *kid.page));
        }
    }
    return affected;
}

// The checks on qpdf's reading of the saved file; faults in `faults`.
void check_saved(const std::string& name, const Changes& changes, const QpdfObjects& before, const QpdfObjects& after,
                 bool renumbered, std::vector<std::string>& faults, std::size_t& compared) {
    const QpdfTree tree(after);
    const auto affected = affected_in(tree, changes, false, &faults, name);
    // What the saved tree itself shows as affected. An element whose only changed kid was dropped
    // doesn't show up here any more, which is why the tree before is read too where numbers allow.
    std::set<std::string> cleared = tree.with_ancestors(affected);
    std::optional<QpdfTree> old_tree;
    if (!renumbered) {
        // Numbers are kept: what changed is read from the tree before too.
        old_tree.emplace(before);
        const auto earlier = affected_in(*old_tree, changes, true, nullptr, name);
        const auto above = old_tree->with_ancestors(earlier);
        const auto above_now = tree.with_ancestors(earlier);
        cleared.insert(above.begin(), above.end());
        cleared.insert(above_now.begin(), above_now.end());
    }
    for (const auto& key : cleared) {
        auto it = tree.elements.find(key);
        if (it == tree.elements.end()) continue;
        for (const char* k : kDescribed)
            if (it->second.dict.contains(k))
                faults.push_back(fmt::format("{}: {} keeps {} after its content changed", name, key, k));
    }
    if (!old_tree) return;
    // Elements untouched by the mark read the same as before.
    for (const auto& [key, e] : old_tree->elements) {
        if (cleared.contains(key)) continue;
        auto it = tree.elements.find(key);
        ++compared;
        if (it == tree.elements.end()) {
            faults.push_back(fmt::format("{}: {} is no longer in the tree", name, key));
        } else if (it->second.dict != e.dict) {
            faults.push_back(fmt::format("{}: {} changed though the mark didn't touch it", name, key));
        }
    }
}

class TagsCorpus : public testing::TestWithParam<int> {};

// Sorts each tagged file into passed, excused or faulty, and goes on to the next file whichever it
// is. Failures are raised only at the end, after the summary is printed.
TEST_P(TagsCorpus, DescriptionsOfChangedContentAndReferencesToRemovedContentGo) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping the tags corpus check";
    std::size_t files = 0, passed = 0, pages = 0, cleaned = 0, compared = 0, renumbered = 0;
    std::vector<std::string> excused, faults;
    for (const auto& f : corpus_files::shard(GetParam(), kShards)) {
        auto doc = corpus_files::open(f);
        if (!doc || !tagged(*doc)) continue;
        ++files;
        Outcome o = redact_tagged(*doc);
        pages += o.pages;
        cleaned += o.cleaned;
        if (o.refusal) {
            const auto q = qpdf_json(f.path, f.password, true);
            excused.push_back(fmt::format("{}: refused at {} ({})", f.name, *o.refusal,
                                          q ? written_in_place(*q) : "qpdf can't read it"));
            continue;
        }
        if (o.fault) {
            faults.push_back(fmt::format("{}: {}", f.name, *o.fault));
            continue;
        }
        dovel_testing::TempDir dir;
        const auto saved = dir / "saved.pdf";
        dovel_testing::write_file(saved, o.saved->data(), o.saved->size());
        const auto before = qpdf_json(f.path, f.password, true);
        const auto after = qpdf_json(saved, f.password, false);
        if (!before) {
            excused.push_back(fmt::format("{}: qpdf --json can't read the original", f.name));
            continue;
        }
        if (!after) {
            faults.push_back(fmt::format("{}: qpdf --json can't read the saved file", f.name));
            continue;
        }
        if (o.renumbered) ++renumbered;
        // check_saved and the --check below add to one shared list, so the file passes only if its
        // length hasn't grown since here.
        const std::size_t faults_before = faults.size();
        check_saved(f.name, o.changes, *before, *after, o.renumbered, faults, compared);
        const auto check_before = dovel_testing::peer_run(
            dovel_testing::qpdf_with_password({"qpdf", "--check", f.path.string()}, f.password), kPeerSeconds);
        const auto check_after = dovel_testing::run_tool(
            dovel_testing::qpdf_with_password({"qpdf", "--check", saved.string()}, f.password), "", kPeerSeconds);
        // Exit code 2 means errors; warnings, code 3, are let through. A file that already failed
        // before the redaction isn't held against the save.
        if (check_after.exit_code == 2 && check_before.exit_code != 2)
            faults.push_back(fmt::format("{}: qpdf --check fails on the save: {}", f.name, check_after.out.substr(0, 300)));
        if (faults.size() == faults_before) ++passed;
    }
    std::cout << fmt::format("shard {}: {} tagged files, {} passed, {} refused; {} pages walked, {} elements cleaned, "
                             "{} untouched elements compared ({} files saved whole, not compared)\n",
                             GetParam(), files, passed, excused.size(), pages, cleaned, compared, renumbered);
    for (const auto& e : excused) std::cout << "  excused: " << e << "\n";
    for (const auto& fault : faults) ADD_FAILURE() << fault;
    EXPECT_EQ(passed + excused.size(), files) << "every tagged file that opens passes or is excused";
}

INSTANTIATE_TEST_SUITE_P(Shards, TagsCorpus, testing::Range(0, kShards));

class TouchedSelfCorpus : public testing::TestWithParam<int> {};

TEST_P(TouchedSelfCorpus, AContentComparedWithItselfChangedNothing) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t pages = 0, marked = 0, unpainted = 0;
    for (const auto& f : corpus_files::shard(GetParam(), kShards)) {
        auto doc = corpus_files::open(f);
        if (!doc) continue;
        const auto list = dovel_model::pages(*doc);
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto content = page_streams(*doc, list[i].dict, i);
            if (!content) continue;
            ++pages;
            const auto bytes = joined(content->bytes);
            const Dict resources = test_page::page_resources(*doc, list[i].dict);
            const auto t = tags::touched(*doc, resources, bytes, bytes);
            EXPECT_TRUE(t.changed_mcids.empty()) << f.name << " page " << i + 1;
            // Only sequences that paint nothing at all are reported, and
            // those are reported whatever the rewrite.
            const auto m = tags::by_mcid(*doc, resources, bytes);
            // Worked out separately from by_mcid and compared for equality, so both a missing MCID
            // and one too many fail.
            tags::McidSet idle;
            for (const auto& [mcid, seq] : m.sequences)
                if (!seq.painted) idle.insert(mcid);
            EXPECT_EQ(t.unpainted_mcids, idle) << f.name << " page " << i + 1;
            if (!m.sequences.empty()) ++marked;
            unpainted += idle.size();
        }
    }
    std::cout << fmt::format("shard {}: {} pages, {} with marked content, {} MCIDs that paint nothing\n", GetParam(),
                             pages, marked, unpainted);
}

INSTANTIATE_TEST_SUITE_P(Shards, TouchedSelfCorpus, testing::Range(0, kShards));

}  // namespace tags_corpus
}  // namespace
