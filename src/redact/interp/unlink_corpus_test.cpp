// Unlinking on every corpus file that opens. The first image or form page 1
// draws is taken as doomed after a rewrite of page 1 that drops its Do; the
// rewritten file (A) and the file after `unlink_doomed` (B) are saved whole
// and read by the independent tools. The test's own scan of every content
// in qpdf's decoded reading of A (pages, appearances, and the forms, tiling
// patterns, Type 3 glyphs and soft-mask groups they lead to) tells whether
// anything still draws the doomed object: when something does, qpdf's
// reading of B must still reach it; when nothing does, no /XObject of a
// page-tree node or of a form reached from them may still hold it (what
// keeps it reachable otherwise is reported). qpdf --check finds no error in
// B it doesn't find in A, and pdftoppm draws every page of B as it draws A.
//
// The names drawn through each resource holder are checked against
// pdfimages -list: each image pdfimages lists on a holder's page has one of
// its names in the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "content/ops.h"
#include "content/pieces.h"
#include "content/writer.h"
#include "cos/full_save.h"
#include "model/document_source.h"
#include "redact/corpus_files.h"
#include "redact/interp/unlink.h"
#include "redact/interp/walk.h"
#include "redact/page.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace {
namespace unlink_corpus {

namespace fs = std::filesystem;
using namespace dovel_redact;
using json = nlohmann::json;
using dovel_cos::object::Array;
using dovel_cos::object::Stream;
using dovel_testing::QpdfObjects;

// The corpus is split over this many test parameters, 0 to 7, and each takes its own share of the
// files, so a runner can spread them.
constexpr int kShards = 8;
constexpr int kPeerSeconds = 300;
// Put into the doomed stream's dictionary before saving, as the object may have another number in
// the saved files. `marked` looks for it with the slash qpdf writes before names.
constexpr const char* kMarkKey = "UnlinkCheckMark";

// `data` asks for the stream bytes inline, decoded as far as the generalized filters go, which
// `draws` needs; without it the reading is about structure alone and stays small. Exit code 3 is
// qpdf's success with warnings, to be expected from damaged files, so that output is used; any
// other non-zero code gives none.
std::optional<QpdfObjects> qpdf_json(const fs::path& file, bool data, const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"qpdf", "--json", "--json-key=qpdf"};
    if (data) argv.insert(argv.end(), {"--json-stream-data=inline", "--decode-level=generalized"});
    argv.push_back(file.string());
    argv = dovel_testing::qpdf_with_password(std::move(argv), password);
    const auto run = dovel_testing::run_tool(argv, "", kPeerSeconds);
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    return dovel_testing::qpdf_objects(run.out);
}

// ---- the test's own scan of qpdf's reading ----

// Whether some content of the file draws the object `target`; none when a
// content that could draw it can't be decoded by qpdf.
struct Drawing {
    bool drawn = false;
    std::vector<std::string> undecoded;
};

// Works through a list of content streams, each paired with the resources its names are looked up
// in. The page tree with its appearances and resource dictionaries fills the list first, then each
// scanned stream adds the forms it draws. Patterns, Type 3 glyphs and soft-mask groups are taken
// from the resources whether or not the content uses them, so the answer leans towards drawn.
Drawing draws(const QpdfObjects& q, const std::string& target) {
    Drawing out;
    struct Context {
        std::string stream;  // object key
        json resources;
    };
    std::vector<Context> work;
    // Pairs the stream with a hash of its resources: a form without its own /Resources has to be
    // scanned again for each different dictionary it inherits, while the same pair a second time
    // adds nothing, which ends cycles.
    std::set<std::pair<std::string, std::size_t>> seen;
    // Resource dictionaries already searched, by their serialized text, so pages with equal ones
    // don't repeat the work.
    std::set<std::string> resources_seen;
    const auto push = [&](const std::string& key, const json& resources) {
        if (seen.insert({key, std::hash<std::string>{}(resources.dump())}).second) work.push_back({key, resources});
    };
    // Streams a resource dictionary leads to that draw with their own
    // resources (or, for Type 3 glyphs without, the drawer's).
    const auto resources_streams = [&](const json& r) {
        if (!r.is_object() || !resources_seen.insert(r.dump()).second) return;
        if (r.contains("/Pattern")) {
            const json ps = q.resolve(r["/Pattern"]);
            if (ps.is_object())
                for (const auto& [n, p] : ps.items()) {
                    auto key = dovel_testing::qpdf_ref_key(p);
                    const json d = q.resolve(p);
                    // Tiling patterns (type 1) have content of their own; shading patterns have
                    // none. A pattern without /Resources gets an empty dictionary, since it
                    // doesn't inherit the page's.
                    if (key && q.is_stream(p) && d.value("/PatternType", json()) == 1)
                        push(*key, q.resolve(d.value("/Resources", json::object())));
                }
        }
        if (r.contains("/Font")) {
            const json fs_ = q.resolve(r["/Font"]);
            if (fs_.is_object())
                for (const auto& [n, f] : fs_.items()) {
                    const json d = q.resolve(f);
                    if (!d.is_object() || d.value("/Subtype", json()) != "/Type3") continue;
                    // Glyph procedures use the font's own resources when it has them, else those
                    // of the content showing the text. The push below falls back in the same way
                    // when the font's entry isn't a dictionary.
                    const json own = d.contains("/Resources") ? q.resolve(d["/Resources"]) : r;
                    const json procs = q.resolve(d.value("/CharProcs", json()));
                    if (procs.is_object())
                        for (const auto& [g, proc] : procs.items())
                            if (auto key = dovel_testing::qpdf_ref_key(proc); key && q.is_stream(proc))
                                push(*key, own.is_object() ? own : r);
                }
        }
        if (r.contains("/ExtGState")) {
            const json gs = q.resolve(r["/ExtGState"]);
            if (gs.is_object())
                for (const auto& [n, g] : gs.items()) {
                    const json d = q.resolve(g);
                    if (!d.is_object() || !d.contains("/SMask")) continue;
                    const json m = q.resolve(d["/SMask"]);
                    if (!m.is_object() || !m.contains("/G")) continue;
                    if (auto key = dovel_testing::qpdf_ref_key(m["/G"]); key && q.is_stream(m["/G"]))
                        push(*key, q.resolve(q.objects[*key]["stream"]["dict"].value("/Resources", json::object())));
                }
        }
    };
    // Pages with their inherited resources, and their appearances.
    const json catalog = q.catalog();
    // Each node travels with the resources inherited so far, null at the root.
    std::vector<std::pair<json, json>> nodes;
    if (catalog.is_object() && catalog.contains("/Pages")) nodes.emplace_back(catalog["/Pages"], json());
    std::set<std::string> nodes_seen;
    while (!nodes.empty()) {
        auto [value, inherited] = nodes.back();
        nodes.pop_back();
        auto key = dovel_testing::qpdf_ref_key(value);
        // A node met by reference a second time is dropped, which ends loops in /Kids; a direct
        // node has no key to remember.
        if (key && !nodes_seen.insert(*key).second) continue;
        const json d = q.resolve(value);
        if (!d.is_object()) continue;
        // A node's own /Resources replace the inherited ones whole; the two aren't merged.
        const json resources = d.contains("/Resources") ? q.resolve(d["/Resources"]) : inherited;
        if (d.contains("/Kids") && d.value("/Type", json()) != "/Page") {
            const json kids = q.resolve(d["/Kids"]);
            if (kids.is_array())
                for (const auto& k : kids) nodes.emplace_back(k, resources);
            continue;
        }
        // /Contents comes in three shapes: a direct array, a reference to a stream and a reference
        // to an array. The stream is tried before resolving, so that the reference, and with it
        // the key `push` needs, isn't lost.
        const json contents = d.value("/Contents", json());
        std::vector<json> list;
        if (contents.is_array()) {
            for (const auto& c : contents) list.push_back(c);
        } else if (q.is_stream(contents)) {
            list.push_back(contents);
        } else if (const json r = q.resolve(contents); r.is_array()) {
            for (const auto& c : r) list.push_back(c);
        }
        for (const auto& c : list)
            if (auto ck = dovel_testing::qpdf_ref_key(c); ck && q.is_stream(c)) push(*ck, resources);
        resources_streams(resources);
        const json annots = q.resolve(d.value("/Annots", json()));
        if (!annots.is_array()) continue;
        for (const auto& a : annots) {
            const json ad = q.resolve(a);
            if (!ad.is_object() || !ad.contains("/AP")) continue;
            const json ap = q.resolve(ad["/AP"]);
            if (!ap.is_object()) continue;
            // An appearance entry is a stream itself or a dictionary from state names to streams,
            // such as /Off and /Yes of a check box. Every state is scanned, shown or not, because
            // a viewer may switch to it.
            for (const auto& [k, v] : ap.items()) {
                std::vector<json> streams;
                if (q.is_stream(v)) {
                    streams.push_back(v);
                } else if (const json states = q.resolve(v); states.is_object()) {
                    for (const auto& [s, sv] : states.items())
                        if (q.is_stream(sv)) streams.push_back(sv);
                }
                for (const auto& s : streams) {
                    const auto sk = dovel_testing::qpdf_ref_key(s);
                    push(*sk, q.resolve(q.objects[*sk]["stream"]["dict"].value("/Resources", json::object())));
                }
            }
        }
    }
    while (!work.empty()) {
        const Context c = work.back();
        work.pop_back();
        const json& o = q.objects[c.stream];
        const json xobjects = c.resources.is_object() ? q.resolve(c.resources.value("/XObject", json())) : json();
        if (!o["stream"].contains("data")) {
            // Undecodable content matters only where it could draw the target.
            if (xobjects.dump().find(target.substr(4)) != std::string::npos) out.undecoded.push_back(c.stream);
            continue;
        }
        const auto decoded = dovel_testing::base64(o["stream"]["data"].get<std::string>());
        if (!decoded) continue;
        const std::vector<std::uint8_t>& bytes = *decoded;
        for (const auto& op : dovel_content::parse(bytes).ops) {
            if (op.operator_ != "Do" || op.operands.empty()) continue;
            const auto name = op.operands.back().as_name();
            if (!name || !xobjects.is_object()) continue;
            // qpdf keeps the slash in names and the content parser doesn't, so Im0 in the content
            // is looked up as /Im0.
            const std::string n = "/" + std::string(*name);
            if (!xobjects.contains(n)) continue;
            const auto key = dovel_testing::qpdf_ref_key(xobjects[n]);
            if (!key) continue;
            // Noted before the type checks, as the target may be an image. The search goes on
            // after a hit, and a target that is a form is followed like any other.
            if (*key == target) out.drawn = true;
            if (!q.is_stream(xobjects[n])) continue;
            const json d = q.objects[*key]["stream"]["dict"];
            if (d.value("/Subtype", json()) != "/Form") continue;
            // A form without usable resources of its own is scanned with the drawer's, the same
            // inheritance `names_content_draws` follows.
            const json own = d.contains("/Resources") ? q.resolve(d["/Resources"]) : json();
            push(*key, own.is_object() ? own : c.resources);
        }
        // The patterns, fonts and graphics states of a form's own resources turn up here, as the
        // page pass above went through the pages' dictionaries.
        resources_streams(c.resources);
    }
    return out;
}

// The keys of every object reachable from the trailer in qpdf's reading.
std::set<std::string> reachable(const QpdfObjects& q) {
    std::set<std::string> out;
    std::vector<json> work{q.objects["trailer"]["value"]};
    while (!work.empty()) {
        const json v = work.back();
        work.pop_back();
        if (auto key = dovel_testing::qpdf_ref_key(v)) {
            if (!q.objects.contains(*key) || !out.insert(*key).second) continue;
            const json& o = q.objects[*key];
            work.push_back(o.contains("stream") ? o["stream"]["dict"] : o.value("value", json()));
        } else if (v.is_object() || v.is_array()) {
            for (const auto& e : v) work.push_back(e);
        }
    }
    return out;
}

// The key of the marked object in qpdf's reading.
std::optional<std::string> marked(const QpdfObjects& q) {
    for (const auto& [key, o] : q.objects.items())
        if (o.contains("stream") && o["stream"]["dict"].contains(std::string("/") + kMarkKey)) return key;
    return std::nullopt;
}

// Where the object is still referred to from: "/XObject of a holder or
// form", or the key of the entry that refers to it elsewhere.
std::vector<std::string> referrers(const QpdfObjects& q, const std::string& target, const std::set<std::string>& live) {
    std::vector<std::string> out;
    const std::string ref = target.substr(4);
    std::function<void(const json&, const std::string&)> visit = [&](const json& v, const std::string& key) {
        if (v.is_string() && v.get<std::string>() == ref) out.push_back(key);
        if (v.is_object())
            for (const auto& [k, e] : v.items()) visit(e, k);
        if (v.is_array())
            for (const auto& e : v) visit(e, key);
    };
    for (const auto& key : live) {
        const json& o = q.objects[key];
        // Marks where this object's findings start, so that the loop below puts its number before
        // those alone.
        const auto before = out.size();
        visit(o.contains("stream") ? o["stream"]["dict"] : o.value("value", json()), "");
        for (auto i = before; i < out.size(); ++i) out[i] = key.substr(4) + " " + out[i];
    }
    return out;
}

// Whether an /XObject of a page-tree node or page, or of a form with its
// own resources reached from them through /XObject, still holds `target`.
bool held_by_holders(const QpdfObjects& q, const std::string& target) {
    std::vector<json> work;
    const json catalog = q.catalog();
    std::vector<json> nodes;
    if (catalog.is_object() && catalog.contains("/Pages")) nodes.push_back(catalog["/Pages"]);
    std::set<std::string> seen;
    while (!nodes.empty()) {
        const json v = nodes.back();
        nodes.pop_back();
        auto key = dovel_testing::qpdf_ref_key(v);
        // Nodes given directly are skipped, as `walk_tree` takes up kids by reference alone.
        if (!key || !seen.insert(*key).second) continue;
        const json d = q.resolve(v);
        if (!d.is_object()) continue;
        if (d.contains("/Resources")) work.push_back(q.resolve(d["/Resources"]));
        if (const json kids = q.resolve(d.value("/Kids", json())); kids.is_array())
            for (const auto& k : kids) nodes.push_back(k);
    }
    while (!work.empty()) {
        const json r = work.back();
        work.pop_back();
        if (!r.is_object()) continue;
        const json xs = q.resolve(r.value("/XObject", json()));
        if (!xs.is_object()) continue;
        for (const auto& [n, x] : xs.items()) {
            auto key = dovel_testing::qpdf_ref_key(x);
            if (!key) continue;
            if (*key == target) return true;
            // Entering each XObject once keeps forms that list each other from looping.
            if (!seen.insert(*key).second || !q.is_stream(x)) continue;
            const json d = q.objects[*key]["stream"]["dict"];
            if (d.value("/Subtype", json()) == "/Form" && d.contains("/Resources")) work.push_back(q.resolve(d["/Resources"]));
        }
    }
    return false;
}

// ---- the rewrite and the files ----

struct Doomed {
    ObjRef ref;
    std::string name;
};

// The first image or form page 1 draws by a name of its resources.
std::optional<Doomed> first_drawn(const Document& doc, const Dict& page, const std::vector<std::vector<std::uint8_t>>& content) {
    Dict resources;
    if (const Object* value = page.get("Resources")) {
        auto held = doc.resolve(*value);
        if (const Dict* d = dict_of(held.get())) resources = *d;
    }
    const Dict xobjects = interp::res_dict(doc, resources, "XObject");
    const auto joined = dovel_content::Pieces::join(content);
    auto reader = dovel_content::ops(joined.bytes);
    dovel_content::Op op;
    while (reader.next_into(op)) {
        if (op.operator_ != "Do") continue;
        const auto name = op.name_back(0);
        if (!name) continue;
        const Object* v = xobjects.get(*name);
        const auto ref = v ? v->as_ref() : std::nullopt;
        if (!ref) continue;
        auto held = doc.get(ref->num, ref->generation);
        const Stream* s = held ? held->as_stream() : nullptr;
        if (s && (s->dict.name("Subtype") == "Image" || s->dict.name("Subtype") == "Form"))
            return Doomed{*ref, std::string(*name)};
    }
    return std::nullopt;
}

std::optional<fs::path> save(const Document& doc, const fs::path& path) {
    dovel_cos::writer::WriteOptions options;
    // A and B are written with the same seed, as the test later compares their bytes to tell
    // whether the pages need drawing at all.
    options.id_seed = 1;
    auto bytes = dovel_cos::writer::write_full(doc, options);
    if (!bytes) return std::nullopt;
    dovel_testing::write_file(path, bytes->data(), bytes->size());
    return path;
}

std::string read(const fs::path& p) {
    auto b = dovel_testing::read_file(p);
    return b ? std::string(b->begin(), b->end()) : std::string();
}

// The 1-based pages (first, last) whose drawing what unlinking changed can
// reach: those taking their resources from a changed holder, or every page
// when a form changed; none when nothing changed.
std::optional<std::pair<std::size_t, std::size_t>> affected(const Document& before, const Document& after) {
    std::map<std::uint32_t, std::vector<ObjRef>> holders;
    for (const auto& h : interp::prune::resource_holders(after).list) holders[h.holder.num] = h.pages;
    const auto index = interp::prune::page_index(after);
    std::optional<std::pair<std::size_t, std::size_t>> out;
    const auto add = [&](std::size_t page) {
        out = out ? std::pair{std::min(out->first, page), std::max(out->second, page)} : std::pair{page, page};
    };
    for (const std::uint32_t n : after.modified_objects()) {
        auto was = before.try_get(n);
        auto now = after.try_get(n);
        // The rewrite's own changes may be listed as modified as well, since both documents
        // contain them; equal values on the two sides drop those.
        if (was && now && *was && *now && **was == **now) continue;
        const auto it = holders.find(n);
        // A changed object that isn't a holder is taken to be a form, which any page may draw, so
        // the answer is the whole document and the remaining objects can't widen it.
        if (it == holders.end()) return std::pair<std::size_t, std::size_t>{1, index.size()};
        for (const ObjRef p : it->second)
            if (auto at = index.find(p); at != index.end()) add(at->second + 1);
    }
    return out;
}

// The pages first…last drawn by pdftoppm at 50 dpi, in order.
std::optional<std::vector<std::string>> drawn(const fs::path& file, const std::optional<std::string>& password,
                                              const fs::path& folder, std::pair<std::size_t, std::size_t> range) {
    fs::create_directories(folder);
    std::vector<std::string> argv = {"pdftoppm", "-r", "50", "-f", std::to_string(range.first), "-l",
                                     std::to_string(range.second)};
    // The same password is offered as owner and as user password, as it may be either.
    if (password) argv.insert(argv.end(), {"-opw", *password, "-upw", *password});
    argv.push_back(file.string());
    argv.push_back((folder / "p").string());
    if (dovel_testing::run_tool(argv, "", 900).exit_code != 0) return std::nullopt;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    std::ranges::sort(files);
    std::vector<std::string> out;
    for (const auto& p : files) out.push_back(read(p));
    return out;
}

class UnlinkCorpus : public testing::TestWithParam<int> {};

// Each file goes through the same steps in order: rewrite page 1, save A, unlink, save B, compare.
// Refusals, files that don't save as A and files qpdf can't read are counted but don't fail the
// test, so the totals printed at the end are what shows how much a shard really checked.
TEST_P(UnlinkCorpus, NothingUndrawnStaysLinked) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping the unlinking check";
    std::size_t opened = 0, applicable = 0, unlinked = 0, kept = 0, refused = 0, other_refs = 0, unsaved = 0,
                uncertain = 0, rendered = 0, qpdf_unread = 0;
    std::pair<std::uint64_t, std::string> most_decoded{0, ""};
    std::size_t drawn_pages = 0;
    for (const auto& f : corpus_files::shard(GetParam(), kShards)) {
        auto original = corpus_files::open(f);
        if (!original) continue;
        ++opened;
        Document doc = std::move(*original);
        const auto pages = dovel_model::pages(doc);
        if (pages.empty()) continue;
        auto content = page_streams(doc, pages[0].dict, 0);
        if (!content) continue;
        const auto doomed = first_drawn(doc, pages[0].dict, content->bytes);
        if (!doomed) continue;
        SCOPED_TRACE(f.name);
        // The rewrite: page 1 without the Do of the doomed name, the doomed
        // object marked for finding it after renumbering.
        std::vector<dovel_content::Op> ops;
        {
            // Joined first, since an operator and its operands may sit in different content
            // streams.
            const auto joined = dovel_content::Pieces::join(content->bytes);
            auto reader = dovel_content::ops(joined.bytes);
            dovel_content::Op op;
            while (reader.next_into(op))
                if (!(op.operator_ == "Do" && op.name_back(0) == std::optional<std::string_view>(doomed->name)))
                    ops.push_back(op);
        }
        // The new content goes into an object of its own, so the old content stream, which other
        // pages may share, stays as it was.
        const std::uint32_t stream =
            doc.add(Object(Stream::from_raw(Dict(), dovel_content::serialize_ops(ops))));
        Object page = *doc.get(pages[0].reference.num, pages[0].reference.generation);
        page.as_dict_mut()->set("Contents", Object(ObjRef{stream, 0}));
        ASSERT_TRUE(doc.set_existing(pages[0].reference.num, pages[0].reference.generation, std::move(page)));
        Object target = *doc.get(doomed->ref.num, doomed->ref.generation);
        // The mark is set before A is saved, so both files carry it and it makes no difference
        // between them.
        target.as_stream_mut()->dict.set(kMarkKey, Object(true));
        ASSERT_TRUE(doc.set_existing(doomed->ref.num, doomed->ref.generation, std::move(target)));

        dovel_testing::TempDir dir;
        // `unlink_doomed` edits `doc` in place, so A has to be written first.
        const auto a = save(doc, dir / "a.pdf");
        if (!a) {
            ++unsaved;
            continue;
        }
        ++applicable;
        // Copied after the rewrite and before unlinking, so that `affected` sees the effect of
        // unlinking alone.
        const Document rewritten = doc;
        // An allowance of the test's own, with the same total the shorter overload uses, lets the
        // test read what the run spent: `total` less `remaining`.
        DecodeBudget allowance{interp::prune::kUnlinkAllowance, dovel_cos::budget::kUnbounded};
        auto done = interp::prune::unlink_doomed(doc, std::vector<ObjRef>{doomed->ref}, {}, allowance);
        if (allowance.total - allowance.remaining > most_decoded.first)
            most_decoded = {allowance.total - allowance.remaining, f.name};
        // Refusing is an accepted outcome, as unlinking does so whenever it can't decide a name.
        // It is printed with its reason, and there is no B to compare.
        if (!done) {
            ++refused;
            std::cout << "[refused] " << f.name << ": " << done.error().message() << "\n";
            continue;
        }
        const auto b = save(doc, dir / "b.pdf");
        EXPECT_TRUE(b) << "the unlinked document saves";
        if (!b) continue;
        // A needs its stream data for `draws`; B is asked for its structure alone.
        const auto qa = qpdf_json(*a, true, f.password);
        const auto qb = qpdf_json(*b, false, f.password);
        const auto key_a = qa ? marked(*qa) : std::nullopt;
        // When qpdf can't read the corpus file as it came either, the failure says nothing about
        // the rewrite, so the file is counted and left.
        if (!qa && !qpdf_json(f.path, false, f.password)) {
            ++qpdf_unread;
            std::cout << "[qpdf can't read the file] " << f.name << "\n";
            continue;
        }
        EXPECT_TRUE(qa && qb && key_a) << "qpdf reads both files";
        if (!qa || !qb || !key_a) continue;
        const Drawing drawing = draws(*qa, *key_a);
        const auto live = reachable(*qb);
        const auto key_b = marked(*qb);
        // Being present in B isn't enough: what counts is a path from the trailer.
        const bool still = key_b && live.contains(*key_b);
        // The order of the branches matters. A proven draw settles the case even when other
        // streams couldn't be decoded, and an undecoded stream that might draw the object rules
        // out the claims the last two branches make.
        if (drawing.drawn) {
            EXPECT_TRUE(still) << "an object some content draws must stay";
            ++kept;
        } else if (!drawing.undecoded.empty()) {
            ++uncertain;
            std::cout << "[qpdf can't decode] " << f.name << ": " << drawing.undecoded.front() << "\n";
        } else if (still) {
            // Only what unlinking looks after must let it go: /XObject
            // entries of the holders and the forms below them.
            const auto from = referrers(*qb, *key_b, live);
            EXPECT_FALSE(held_by_holders(*qb, *key_b)) << "nothing draws it, yet a holder or form still lists it";
            ++other_refs;
            std::cout << "[still referred to] " << f.name << ":";
            for (std::size_t i = 0; i < from.size() && i < 4; ++i) std::cout << " [" << from[i] << "]";
            if (from.size() > 4) std::cout << " and " << from.size() - 4 << " more";
            std::cout << "\n";
        } else {
            ++unlinked;
        }
        // Exit code 2 is qpdf's report of errors, 3 that of warnings alone. A is checked just when
        // B has errors, to see whether they were there before unlinking.
        const auto check_b = dovel_testing::run_tool(dovel_testing::qpdf_with_password({"qpdf", "--check", b->string()}, f.password), "", kPeerSeconds);
        if (check_b.exit_code == 2) {
            const auto check_a = dovel_testing::run_tool(dovel_testing::qpdf_with_password({"qpdf", "--check", a->string()}, f.password), "", kPeerSeconds);
            EXPECT_EQ(check_a.exit_code, 2) << "qpdf finds errors only after unlinking: " << check_b.out;
        }
        const auto range = affected(rewritten, doc);
        // With no page affected, or with files equal byte for byte, both runs of pdftoppm are
        // spared.
        if (range && read(*a) != read(*b)) {
            ++rendered;
            const auto da = drawn(*a, f.password, dir / "ra", *range);
            const auto db = drawn(*b, f.password, dir / "rb", *range);
            EXPECT_TRUE(da && db && da->size() == db->size()) << "pdftoppm draws both";
            if (!da || !db || da->size() != db->size()) continue;
            // The comparison is wrapped in EXPECT_TRUE so that a difference prints the page number
            // and not the image bytes. Index 0 is page `range->first`: for pages 3 to 7, index 2
            // is page 5.
            for (std::size_t i = 0; i < da->size(); ++i)
                EXPECT_TRUE((*da)[i] == (*db)[i]) << "page " << range->first + i;
            drawn_pages += da->size();
        }
    }
    std::cout << fmt::format(
        "[unlink corpus shard {}] opened {}, page 1 draws an XObject {}, unsaved {}, unlinked {}, kept (drawn "
        "elsewhere) {}, refused {}, referred to otherwise {}, qpdf can't decode {}, qpdf can't read {}, files drawn again {} ({} pages); most of the decode allowance one run used {} bytes ({})\n",
        GetParam(), opened, applicable, unsaved, unlinked, kept, refused, other_refs, uncertain, qpdf_unread, rendered,
        drawn_pages, most_decoded.first, most_decoded.second);
}

INSTANTIATE_TEST_SUITE_P(Shards, UnlinkCorpus, testing::Range(0, kShards));

// ---- names drawn through a holder against pdfimages ----

// pdfimages -list: (1-based page, object number, generation) of each image.
std::vector<std::tuple<std::size_t, std::uint32_t, std::uint16_t>> listed(const fs::path& file,
                                                                          const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"pdfimages", "-list"};
    if (password) argv.insert(argv.end(), {"-opw", *password, "-upw", *password});
    argv.push_back(file.string());
    const auto run = dovel_testing::peer_run(argv, kPeerSeconds);
    std::vector<std::tuple<std::size_t, std::uint32_t, std::uint16_t>> out;
    if (run.exit_code != 0) return out;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream cols(line);
        std::vector<std::string> c;
        for (std::string w; cols >> w;) c.push_back(w);
        // page num type width height color comp bpc enc interp object ID ...
        const auto number = [](const std::string& w) { return !w.empty() && w.find_first_not_of("0123456789") == std::string::npos; };
        // A row such as "1 0 image 640 480 rgb 3 8 jpeg no 12 0" has the page in column 0, the
        // type in 2, the object number in 10 and the generation in 11, and gives (1, 12, 0). The
        // header, the line of dashes, mask rows and inline images, which have no object number,
        // each fail one of the tests.
        if (c.size() < 12 || c[2] != "image" || !number(c[0]) || !number(c[10]) || !number(c[11])) continue;
        out.emplace_back(std::stoul(c[0]), static_cast<std::uint32_t>(std::stoul(c[10])),
                         static_cast<std::uint16_t>(std::stoul(c[11])));
    }
    return out;
}

// The names under which `image` appears in the resources or in the
// resources of the forms, patterns and Type 3 fonts below them.
std::set<std::string> names_of(const Document& doc, const Dict& resources, ObjRef image) {
    std::set<std::string> out;
    std::vector<Dict> work{resources};
    std::unordered_set<ObjRef> seen;
    // The cap bounds the work on a huge file; the names found up to then are returned. It is
    // tested between dictionaries, so the last one may take `seen` past it.
    while (!work.empty() && seen.size() < 100'000) {
        const Dict r = std::move(work.back());
        work.pop_back();
        for (const char* category : {"XObject", "Pattern", "Font"})
            for (const auto& [name, value] : interp::res_dict(doc, r, category)) {
                const auto ref = value.as_ref();
                if (!ref) continue;
                // Comes before the `seen` test, so an image listed under two names yields both. A
                // reference under /Pattern or /Font is followed for its resources but gives no
                // name, as Do looks names up in /XObject.
                if (*ref == image && std::string_view(category) == "XObject") out.emplace(name.view());
                if (!seen.insert(*ref).second) continue;
                auto held = doc.get(ref->num, ref->generation);
                const Dict* d = dict_of(held.get());
                const Object* own = d ? d->get("Resources") : nullptr;
                if (!own) continue;
                auto rr = doc.resolve(*own);
                if (const Dict* rd = dict_of(rr.get())) work.push_back(*rd);
            }
    }
    return out;
}

// Excused: pdfimages -list decodes this file's JBIG2 bomb without bound
// (past 10 GB and 5 minutes).
constexpr const char* kBomb = "damaged/pdfjs_bomb_giant.pdf";

class NamesDrawnCorpus : public testing::TestWithParam<int> {};

// Checks one direction: an image pdfimages lists must be in the answer, while a name in the answer
// that matches no listed image is no failure, since the answer covers forms as well.
TEST_P(NamesDrawnCorpus, EveryListedImageIsAnswered) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfimages")) GTEST_SKIP() << "pdfimages not installed; skipping";
    std::size_t holders = 0, answered = 0, images = 0, found = 0, elsewhere = 0;
    for (const auto& f : corpus_files::shard(GetParam(), kShards)) {
        if (f.name == kBomb) continue;
        auto doc = corpus_files::open(f);
        if (!doc) continue;
        const auto list = listed(f.path, f.password);
        // Nothing listed means nothing to check, be it a file without images or a pdfimages run
        // that failed.
        if (list.empty()) continue;

        SCOPED_TRACE(f.name);
        const auto index = interp::prune::page_index(*doc);
        std::map<ObjRef, std::size_t> page_number;
        // pdfimages counts pages from 1 and `page_index` from 0, hence the added 1.
        for (const auto& [ref, i] : index) page_number[ref] = i + 1;
        for (const auto& h : interp::prune::resource_holders(*doc).list) {
            auto held = doc->get(h.holder.num, h.holder.generation);
            const Dict* hd = dict_of(held.get());
            // `walk_tree` records a node as a holder just when it has /Resources, so the key is
            // there to dereference.
            auto r = hd ? doc->resolve(*hd->get("Resources")) : SharedObject();
            const Dict* rd = dict_of(r.get());
            // pdfimages reports by page, so a holder no page takes its resources from has nothing
            // to be compared with.
            if (!rd || h.pages.empty()) continue;
            ++holders;
            const auto answer = interp::prune::names_drawn(*doc, *rd, h.pages, index);
            // No answer is accepted: it stands for content that couldn't be read on the way, and
            // is printed so that such holders stay visible.
            if (!answer) {
                std::cout << "[no answer] " << f.name << " holder " << h.holder.num << "\n";
                continue;
            }
            ++answered;
            std::set<std::size_t> numbers;
            for (const ObjRef p : h.pages)
                if (auto it = page_number.find(p); it != page_number.end()) numbers.insert(it->second);
            for (const auto& [page, num, gen] : list) {
                // Images of pages that take their resources from another holder are that holder's
                // to check.
                if (!numbers.contains(page)) continue;
                const auto names = names_of(*doc, *rd, ObjRef{num, gen});
                if (names.empty()) {
                    ++elsewhere;  // drawn through an appearance's own resources
                    continue;
                }
                ++images;
                // One of the names is enough, because the listing gives the object and not the
                // name it was drawn by.
                bool any = false;
                for (const auto& n : names) any = any || answer->contains(n);
                EXPECT_TRUE(any) << "page " << page << " image " << num << " " << gen;
                found += any ? 1 : 0;
            }
        }
    }
    std::cout << fmt::format(
        "[names drawn shard {}] holders with pages {}, answered {}, images listed {}, named in the answer {}, drawn "
        "through resources outside the holder's {}\n",
        GetParam(), holders, answered, images, found, elsewhere);
}

INSTANTIATE_TEST_SUITE_P(Shards, NamesDrawnCorpus, testing::Range(0, kShards));

}  // namespace unlink_corpus
}  // namespace
