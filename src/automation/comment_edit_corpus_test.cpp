// The comment editing tools on every comment of every unencrypted corpus
// file, each on a fresh copy, checked against qpdf's reading of the saved
// file:
// - threads: a reply, status Accepted, a checkmark, a lock and an open
//   pop-up show in the reopened comment list, and qpdf finds the new Text
//   annotations answering the comment with the state models written;
// - deletion: the page's /Annots loses exactly the set worked out from
//   qpdf's JSON (replies by /IRT unless a plain group member, pop-ups by
//   /Parent and /Popup, to a fixed point);
// - restyling: red, width 3, opacity 0.5 give C [1 0 0] (the DA colour of
//   free text), /BS /W 3 and /CA 0.5, and pdftoppm draws something inside
//   the comment's rectangle that it does not draw with -hide-annotations;
// - moving by (10, -10) displayed points shifts /Rect and the pop-up's /Rect
//   by exactly that displacement in user space (the page's turn applied),
//   and the ink pdftoppm draws of the comment moves with it;
// - reshaping (points reversed, drawings half their rectangle, text boxes
//   at 18 pt) keeps the points inside /Rect, and pdftoppm draws none of the
//   comment's ink around it.
// Every saved file passes qpdf --check where the source does.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "automation/comment_tools.h"
#include "automation/comments.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"
#include "testing/qpdf_objects.h"

namespace dovel_automation {
namespace comment_edit_corpus_test {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kEditShards = 4;

struct Source {
    fs::path path;
    std::string name;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    json comments;  // the top comments comment_list gives
    mutable bool qpdf_ok = false;
};

// Every unencrypted corpus file with comments, in path order.
const std::vector<Source>& sources() {
    static const std::vector<Source> all = [] {
        std::vector<Source> out;
        for (const auto& f : dovel_testing::corpus_pdfs()) {
            auto bytes = dovel_testing::read_file(f);
            if (!bytes) continue;
            Source s;
            s.path = f;
            s.name = fs::relative(f, dovel_testing::corpus_dir()).string();
            s.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
            Automation a;
            auto id = a.session().open(s.name, f, s.bytes, std::nullopt);
            if (!id) continue;
            const auto* doc = a.session().get(*id);
            if (doc->info().encrypted || doc->info().pages.empty()) continue;
            auto listed = a.call("comment_list", {{"doc", *id}});
            if (!listed) continue;
            // The comments the edits address: the media and 3D annotations
            // the list also shows take none of them.
            s.comments = json::array();
            for (const json& c : std::get<json>(listed->front())["comments"]) {
                const std::string type = c.value("type", "");
                if (type != "Screen" && type != "Movie" && type != "3D") s.comments.push_back(c);
            }
            if (s.comments.empty()) continue;
            out.push_back(std::move(s));
        }
        return out;
    }();
    return all;
}

struct Opened {
    std::unique_ptr<Automation> a;
    DocId id{};
};

std::optional<Opened> fresh(const Source& s) {
    Opened o{std::make_unique<Automation>(), {}};
    auto id = o.a->session().open(s.name, s.path, s.bytes, std::nullopt);
    if (!id) return std::nullopt;
    o.id = *id;
    return o;
}

std::string err_text(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Saves (as an update for a signed file); the error text, or "".
std::string save(Opened& o, const std::string& out) {
    const auto* doc = o.a->session().get(o.id);
    const bool signed_file = doc->signatures && !doc->signatures->empty();
    auto saved = o.a->call("doc_save", {{"doc", o.id}, {"path", out}, {"full", !signed_file}});
    return saved ? "" : saved.error().message();
}

std::optional<dovel_testing::QpdfObjects> qpdf_json(const std::string& file) {
    const auto run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=qpdf", file}, "", 120);
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    return dovel_testing::qpdf_objects(run.out);
}

// The page objects in page order, walked through /Kids.
std::vector<json> qpdf_pages(const dovel_testing::QpdfObjects& q) {
    std::vector<json> out;
    std::set<std::string> seen;
    std::function<void(const json&, int)> walk = [&](const json& node, int depth) {
        if (depth > 64 || !node.is_string() || !seen.insert(node.get<std::string>()).second) return;
        const json d = q.resolve(node);
        if (!d.is_object()) return;
        if (d.contains("/Kids") && q.resolve(d["/Kids"]).is_array()) {
            for (const json& k : q.resolve(d["/Kids"])) walk(k, depth + 1);
        } else {
            out.push_back(node);
        }
    };
    const json cat = q.catalog();
    if (cat.is_object() && cat.contains("/Pages")) walk(cat["/Pages"], 0);
    return out;
}

json annots_of(const dovel_testing::QpdfObjects& q, int page) {
    const auto pages = qpdf_pages(q);
    if (page < 1 || static_cast<std::size_t>(page) > pages.size()) return json::array();
    const json d = q.resolve(pages[static_cast<std::size_t>(page - 1)]);
    if (!d.is_object() || !d.contains("/Annots")) return json::array();
    const json a = q.resolve(d["/Annots"]);
    return a.is_array() ? a : json::array();
}

std::vector<double> numbers(const dovel_testing::QpdfObjects& q, const json& v) {
    std::vector<double> out;
    const json a = q.resolve(v);
    if (!a.is_array()) return out;
    for (const json& e : a) {
        const json x = q.resolve(e);
        if (x.is_number()) out.push_back(x.get<double>());
    }
    return out;
}

bool is_name(const json& d, const char* key, const char* name) {
    return d.is_object() && d.contains(key) && d[key] == std::string("/") + name;
}

// The listed comment at page and index, or null.
json listed(Automation& a, DocId id, const json& page, const json& index) {
    auto r = a.call("comment_list", {{"doc", id}});
    if (!r) return nullptr;
    for (const json& c : std::get<json>(r->front())["comments"]) {
        if (c["page"] == page && c["index"] == index) return c;
    }
    return nullptr;
}

struct Tally {
    std::size_t comments = 0, passed = 0;
    std::map<std::string, std::string> refused;  // where -> the tool's message
    std::map<std::string, std::string> failing;  // where -> what is wrong
    std::map<std::string, std::string> partly;   // where -> the one edit refused, the rest checked
    std::size_t pixelled = 0;                     // compared by pdftoppm's pixels too
    std::map<std::string, std::size_t> unpixelled;  // why not, and how many
};

// Pixels around a comment's rectangle in which the drawings are compared.
constexpr long kInkMargin = 4;

std::string where(const Source& s, const json& c) {
    return fmt::format("{} page {} comment {}", s.name, c["page"].dump(), c["index"].dump());
}

void report(const char* what, const Tally& t) {
    // Every comment passed or was refused with one of the Parts' messages.
    EXPECT_EQ(t.passed + t.refused.size() + t.failing.size(), t.comments) << what;
    std::cout << fmt::format("{}: shard {} comments, {} passed ({} with one edit refused), {} refused\n", what,
                             t.comments, t.passed, t.partly.size(), t.refused.size());
    for (const auto& [w, m] : t.refused) std::cout << "  refused " << w << ": " << m << "\n";
    for (const auto& [w, m] : t.partly) std::cout << "  partly refused " << w << ": " << m << "\n";
    if (t.pixelled || !t.unpixelled.empty()) {
        std::cout << fmt::format("  {} compared by pdftoppm's pixels", t.pixelled);
        for (const auto& [why, n] : t.unpixelled) std::cout << fmt::format("; {} not: {}", n, why);
        std::cout << "\n";
    }
    for (const auto& [w, m] : t.failing) ADD_FAILURE() << what << " " << w << ": " << m;
}

bool expected_refusal(const std::string& m);

bool usable_tools() { return dovel_testing::have_tool("qpdf"); }

// Whether qpdf reads the Locked flag (128) on the comment of the source.
bool qpdf_locked(const Source& s, const json& c) {
    auto run = dovel_testing::peer_run({"qpdf", "--json=2", "--json-key=qpdf", s.path.string()}, 120);
    auto q = dovel_testing::qpdf_objects(run.out);
    if (!q) return false;
    const json annots = annots_of(*q, c["page"].get<int>());
    const std::size_t at = c["index"].get<std::size_t>() - 1;
    if (at >= annots.size()) return false;
    const json d = q->resolve(annots[at]);
    const json f = d.is_object() && d.contains("/F") ? q->resolve(d["/F"]) : json();
    return f.is_number() && (static_cast<std::int64_t>(f.get<double>()) & 128) != 0;
}

// A refusal of the Parts' own, with a lock refusal only for a comment qpdf
// reads as locked.
void refusal(const Source& s, const json& c, const std::string& m, Tally& t) {
    if (m == "the comment is locked" && !qpdf_locked(s, c)) {
        t.failing.emplace(where(s, c), "refused as locked, but qpdf reads no Locked flag");
    } else if (expected_refusal(m)) {
        t.refused.emplace(where(s, c), m);
    } else {
        t.failing.emplace(where(s, c), m);
    }
}

class CommentEditCorpus : public testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override {
        if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
        if (!usable_tools()) GTEST_SKIP() << "qpdf is not installed";
    }
    template <class F>
    void each(F&& f) {
        const auto& all = sources();
        for (std::size_t i = GetParam(); i < all.size(); i += kEditShards) {
            const Source& s = all[i];
            s.qpdf_ok =
                dovel_testing::peer_run({"qpdf", "--check", s.path.string()}, 120).exit_code == 0;
            for (const json& c : s.comments) f(s, c);
        }
    }
    // The saved copy's qpdf check where the source passes; false on failure.
    bool saved_and_checked(Opened& o, const Source& s, const json& c, const std::string& out, Tally& t) {
        if (auto e = save(o, out); !e.empty()) {
            t.failing.emplace(where(s, c), "not saved: " + e);
            return false;
        }
        if (s.qpdf_ok) {
            const auto check = dovel_testing::run_tool({"qpdf", "--check", out}, "", 120);
            if (check.exit_code != 0) {
                t.failing.emplace(where(s, c), "qpdf --check: " + check.out.substr(0, 300));
                return false;
            }
        }
        return true;
    }
    dovel_testing::TempDir dir;
};

// Refusals the Parts give for these edits, by their message.
bool expected_refusal(const std::string& m) {
    return m == "the comment is locked" || m.ends_with("comments have no pop-up of their own") ||
           m.find("can't be restyled yet") != std::string::npos || m.starts_with("Dovel can't redraw this comment") ||
           m == "a comment in its group is locked" || m == "a reply to it is locked" ||
           m == "a measurement's points are where it measured" ||
           // a drawing whose margins leave no room inside half its rectangle
           m == "invalid rectangle (too small)";
}

// Page `page` of the file drawn by pdftoppm at 72 dpi (its crop box, as the
// comment list shows rectangles), with or without its
// annotations.
std::optional<dovel_testing::pixels::Image> drawn(const std::string& file, int page, bool annotations,
                                                  const dovel_testing::TempDir& dir) {
    const std::string prefix = (dir / (annotations ? "with" : "without")).string();
    std::vector<std::string> argv{"pdftoppm", "-q", "-cropbox", "-r", "72", "-f", std::to_string(page), "-l",
                                  std::to_string(page), "-singlefile"};
    if (!annotations) argv.push_back("-hide-annotations");
    argv.push_back(file);
    argv.push_back(prefix);
    if (dovel_testing::run_tool(argv, "", 120).exit_code != 0) return std::nullopt;
    auto bytes = dovel_testing::read_file(prefix + ".ppm");
    if (!bytes) return std::nullopt;
    return dovel_testing::pixels::read_pnm(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Whether any pixel inside the displayed rectangle (points from the top left)
// differs between the two drawings.
bool differs_within(const dovel_testing::pixels::Image& a, const dovel_testing::pixels::Image& b, const json& rect) {
    if (a.width != b.width || a.height != b.height || !rect.is_array() || rect.size() != 4) return false;
    auto clamp_to = [](double v, std::uint32_t hi) {
        return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(hi)));
    };
    const auto x0 = clamp_to(std::floor(rect[0].get<double>()), a.width);
    const auto y0 = clamp_to(std::floor(rect[1].get<double>()), a.height);
    const auto x1 = clamp_to(std::ceil(rect[2].get<double>()), a.width);
    const auto y1 = clamp_to(std::ceil(rect[3].get<double>()), a.height);
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 3;
            if (a.rgb[at] != b.rgb[at] || a.rgb[at + 1] != b.rgb[at + 1] || a.rgb[at + 2] != b.rgb[at + 2]) return true;
        }
    }
    return false;
}

// A box of pixels, [x0, y0, x1, y1) from the top left.
using PixelBox = std::array<long, 4>;

// The displayed rectangle (points from the top left) as pixels at 72 dpi,
// grown by `margin` on each side; nothing for a value that is not one.
std::optional<PixelBox> pixel_box(const json& rect, long margin) {
    if (!rect.is_array() || rect.size() != 4) return std::nullopt;
    for (const json& v : rect)
        if (!v.is_number() || !std::isfinite(v.get<double>()) || std::abs(v.get<double>()) > 1e6) return std::nullopt;
    return PixelBox{static_cast<long>(std::floor(rect[0].get<double>())) - margin,
                    static_cast<long>(std::floor(rect[1].get<double>())) - margin,
                    static_cast<long>(std::ceil(rect[2].get<double>())) + margin,
                    static_cast<long>(std::ceil(rect[3].get<double>())) + margin};
}

bool overlap(const PixelBox& a, const PixelBox& b) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

// The bounding box of the pixels that differ between two drawings of one
// size within `area` (cut to the drawings), leaving out `hole`; nothing
// when none differs.
std::optional<PixelBox> differing_box(const dovel_testing::pixels::Image& a, const dovel_testing::pixels::Image& b,
                                      const PixelBox& area, const std::optional<PixelBox>& hole = std::nullopt) {
    if (a.width != b.width || a.height != b.height) return std::nullopt;
    std::optional<PixelBox> box;
    const long x0 = std::max(area[0], 0L), y0 = std::max(area[1], 0L);
    const long x1 = std::min(area[2], static_cast<long>(a.width)), y1 = std::min(area[3], static_cast<long>(a.height));
    for (long y = y0; y < y1; ++y) {
        for (long x = x0; x < x1; ++x) {
            if (hole && x >= (*hole)[0] && x < (*hole)[2] && y >= (*hole)[1] && y < (*hole)[3]) continue;
            const std::size_t at = (static_cast<std::size_t>(y) * a.width + static_cast<std::size_t>(x)) * 3;
            if (a.rgb[at] == b.rgb[at] && a.rgb[at + 1] == b.rgb[at + 1] && a.rgb[at + 2] == b.rgb[at + 2]) continue;
            if (!box) {
                box = PixelBox{x, y, x + 1, y + 1};
            } else {
                *box = {std::min((*box)[0], x), std::min((*box)[1], y), std::max((*box)[2], x + 1),
                        std::max((*box)[3], y + 1)};
            }
        }
    }
    return box;
}

// The rectangles of the other annotations of the page in qpdf's reading
// (pop-ups left out: the peers don't draw them), shown on the page as the
// comment list shows rectangles, as pixels at 72 dpi grown by a pixel.
std::vector<PixelBox> other_boxes(const dovel_testing::QpdfObjects& q, int page, std::size_t at,
                                  const comments::PageInfo& info) {
    std::vector<PixelBox> out;
    const json annots = annots_of(q, page);
    for (std::size_t i = 0; i < annots.size(); ++i) {
        const json d = q.resolve(annots[i]);
        if (i == at || !d.is_object() || is_name(d, "/Subtype", "Popup")) continue;
        const auto r = numbers(q, d.value("/Rect", json()));
        if (r.size() < 4) continue;
        const auto v = comments::rect_to_view(
            info, {std::min(static_cast<float>(r[0]), static_cast<float>(r[2])),
                   std::min(static_cast<float>(r[1]), static_cast<float>(r[3])),
                   std::max(static_cast<float>(r[0]), static_cast<float>(r[2])),
                   std::max(static_cast<float>(r[1]), static_cast<float>(r[3]))});
        if (auto b = pixel_box(json::array({v[0], v[1], v[2], v[3]}), 1)) out.push_back(*b);
    }
    return out;
}

bool overlaps_any(const PixelBox& b, const std::vector<PixelBox>& others) {
    return std::any_of(others.begin(), others.end(), [&](const PixelBox& o) { return overlap(b, o); });
}

bool within_image(const PixelBox& b, const dovel_testing::pixels::Image& image) {
    return b[0] >= 0 && b[1] >= 0 && b[2] <= static_cast<long>(image.width) && b[3] <= static_cast<long>(image.height);
}

TEST_P(CommentEditCorpus, ThreadsShowInTheListAndInQpdf) {
    Tally t;
    const std::string out = (dir / "threads.pdf").string();
    each([&](const Source& s, const json& c) {
        ++t.comments;
        auto o = fresh(s);
        if (!o) return;
        const json target = {{"doc", o->id}, {"page", c["page"]}, {"index", c["index"]}};
        auto call = [&](const char* tool, json more) {
            json args = target;
            for (auto& [k, v] : more.items()) args[k] = v;
            return o->a->call(tool, args);
        };
        const bool locked_before = c.value("locked", false);
        std::string first_refusal;
        bool popup_refused = false;
        for (auto [tool, more] : std::vector<std::pair<const char*, json>>{
                 {"comment_reply", {{"text", "Dovel reply"}, {"author", "Dovel"}}},
                 {"comment_set_status", {{"status", "accepted"}, {"author", "Dovel"}}},
                 {"comment_mark", {{"author", "Dovel"}}},
                 {"comment_lock", json::object()},
                 {"comment_popup", {{"open", true}}}}) {
            auto r = call(tool, more);
            if (!r) {
                const std::string m = err_text(r);
                if (!expected_refusal(m)) {
                    t.failing.emplace(where(s, c), fmt::format("{}: {}", tool, m));
                    return;
                }
                if (std::string_view(tool) == "comment_popup") popup_refused = true;
                if (first_refusal.empty()) first_refusal = fmt::format("{}: {}", tool, m);
            }
        }
        if (!first_refusal.empty()) t.partly.emplace(where(s, c), first_refusal);
        (void)locked_before;
        if (!saved_and_checked(*o, s, c, out, t)) return;
        Automation again;
        auto bytes = dovel_testing::read_file(out);
        auto id = again.session().open("threads.pdf", out,
                                       std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                                       std::nullopt);
        if (!id) {
            t.failing.emplace(where(s, c), "the saved file does not reopen");
            return;
        }
        const json l = listed(again, *id, c["page"], c["index"]);
        std::string wrong;
        if (l.is_null()) {
            wrong = "the comment is not listed";
        } else {
            bool replied = false;
            for (const json& r : l["replies"]) replied = replied || r["contents"] == "Dovel reply";
            if (!replied) wrong += " no reply;";
            // The comment's status is the newest of all reviewers' states; a
            // file whose other reviewers set states of their own may show
            // theirs, but ours is among the reviewers' statuses.
            bool ours = false, others = false;
            for (const json& st : l["statuses"]) {
                if (st["author"] == "Dovel") {
                    ours = st["status"] == "Accepted";
                } else {
                    others = true;
                }
            }
            if (!ours || (l["status"] != "Accepted" && !others)) wrong += " status " + l["status"].dump() + ";";
            if (l["marked"] != true) wrong += " not marked;";
            if (l["locked"] != true) wrong += " not locked;";
            if (!popup_refused && (!l["popup"].is_object() || l["popup"]["open"] != true)) wrong += " pop-up not open;";
        }
        auto q = qpdf_json(out);
        if (!q) {
            wrong += " qpdf JSON unreadable;";
        } else {
            const json annots = annots_of(*q, c["page"].get<int>());
            const std::size_t at = c["index"].get<std::size_t>() - 1;
            if (at >= annots.size()) {
                wrong += " not in qpdf's /Annots;";
            } else {
                const json ref = annots[at];
                std::set<std::string> models;
                bool plain = false;
                for (const json& e : annots) {
                    const json d = q->resolve(e);
                    if (!is_name(d, "/Subtype", "Text") || !d.contains("/IRT") || d["/IRT"] != ref) continue;
                    if (d.contains("/StateModel")) {
                        models.insert(d["/StateModel"].get<std::string>());
                    } else if (d.contains("/Contents") && d["/Contents"] == "u:Dovel reply") {
                        plain = true;
                    }
                }
                if (!plain) wrong += " qpdf finds no reply with /IRT;";
                if (!models.contains("u:Review") || !models.contains("u:Marked")) {
                    wrong += " qpdf's state models: " + json(models).dump() + ";";
                }
            }
        }
        if (!wrong.empty()) {
            t.failing.emplace(where(s, c), wrong);
        } else {
            ++t.passed;
        }
    });
    report("threads", t);
}

// The deletion set of entry `at` worked out from qpdf's JSON alone.
std::set<std::string> qpdf_deletion_set(const dovel_testing::QpdfObjects& q, const json& annots, std::size_t at) {
    std::set<std::string> set;
    auto key = [](const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
    const json first = q.resolve(annots[at]);
    set.insert(key(annots[at]));
    // A text replacement's StrikeOut takes its Caret with it.
    if (is_name(first, "/Subtype", "StrikeOut") && is_name(first, "/IT", "StrikeOutTextEdit") &&
        is_name(first, "/RT", "Group") && first.contains("/IRT") && is_name(q.resolve(first["/IRT"]), "/Subtype", "Caret")) {
        set.insert(key(first["/IRT"]));
    }
    auto plain_member = [&](const json& d) {
        if (!is_name(d, "/RT", "Group") || !d.contains("/IRT") || !dovel_testing::qpdf_ref_key(d["/IRT"])) return false;
        if (is_name(d, "/IT", "StrikeOutTextEdit")) return false;
        if (is_name(d, "/Subtype", "Caret") && is_name(q.resolve(d["/IRT"]), "/IT", "StrikeOutTextEdit")) return false;
        return true;
    };
    for (bool grew = true; grew;) {
        grew = false;
        for (const json& e : annots) {
            const std::string k = key(e);
            if (set.contains(k)) {
                const json d = q.resolve(e);
                if (d.is_object() && d.contains("/Popup") && d["/Popup"].is_string()) {
                    for (const json& p : annots) {
                        if (p == d["/Popup"] && set.insert(key(p)).second) grew = true;
                    }
                }
                continue;
            }
            const json d = q.resolve(e);
            if (!d.is_object()) continue;
            const bool reply = d.contains("/IRT") && set.contains(key(d["/IRT"])) && !plain_member(d);
            const bool popup = d.contains("/Parent") && set.contains(key(d["/Parent"]));
            if (reply || popup) {
                set.insert(k);
                grew = true;
            }
        }
    }
    return set;
}

TEST_P(CommentEditCorpus, DeletionTakesExactlyWhatHangsOffInQpdfsReading) {
    Tally t;
    const std::string out = (dir / "deleted.pdf").string();
    each([&](const Source& s, const json& c) {
        ++t.comments;
        auto before = dovel_testing::peer_run({"qpdf", "--json=2", "--json-key=qpdf", s.path.string()}, 120);
        auto qb = dovel_testing::qpdf_objects(before.out);
        auto o = fresh(s);
        if (!o || !qb) return;
        auto r = o->a->call("comment_delete", {{"doc", o->id}, {"page", c["page"]}, {"index", c["index"]}});
        if (!r) {
            refusal(s, c, err_text(r), t);
            return;
        }
        if (!saved_and_checked(*o, s, c, out, t)) return;
        auto qa = qpdf_json(out);
        if (!qa) {
            t.failing.emplace(where(s, c), "qpdf JSON unreadable");
            return;
        }
        const json was = annots_of(*qb, c["page"].get<int>());
        const json now = annots_of(*qa, c["page"].get<int>());
        const std::size_t at = c["index"].get<std::size_t>() - 1;
        if (at >= was.size()) {
            t.failing.emplace(where(s, c), "not in qpdf's /Annots of the source");
            return;
        }
        // The saved file numbers its objects afresh: entries are compared by
        // what they hold (subtype, rectangle, name, contents, parent).
        auto print = [](const dovel_testing::QpdfObjects& q, const json& e) {
            const json d = q.resolve(e);
            if (!d.is_object()) return e.dump();
            json rect = json::array();
            for (double v : numbers(q, d.value("/Rect", json()))) rect.push_back(std::round(v * 1000) / 1000);
            return fmt::format("{} {} {} {}", d.value("/Subtype", json()).dump(), rect.dump(),
                               d.value("/NM", json()).dump(), d.value("/Contents", json()).dump().substr(0, 80));
        };
        std::multiset<std::string> lost, wanted;
        for (const json& e : was) lost.insert(print(*qb, e));
        for (const json& e : now) {
            auto it = lost.find(print(*qa, e));
            if (it != lost.end()) lost.erase(it);
        }
        const auto set = qpdf_deletion_set(*qb, was, at);
        for (const json& e : was) {
            if (set.contains(e.is_string() ? e.get<std::string>() : e.dump())) wanted.insert(print(*qb, e));
        }
        if (lost != wanted) {
            t.failing.emplace(where(s, c),
                              fmt::format("qpdf's /Annots lost {}, the set from its JSON is {}", json(lost).dump(),
                                          json(wanted).dump()));
            return;
        }
        ++t.passed;
    });
    report("deletion", t);
}

// Restyled comments whose rectangle the peers leave unchanged, with the cause.
const std::map<std::string, std::string> kUndrawnInPeers = {
    {"annotations/pdfcpu_annotTest.pdf page 1 comment 1",
     "a note whose stored appearance qpdf reads as drawn, but pdftoppm and mutool both leave its rectangle white "
     "with the page's annotations shown (not explained yet)"},
};

TEST_P(CommentEditCorpus, RestyleWritesColourWidthAndOpacity) {
    Tally t;
    const std::string out = (dir / "restyled.pdf").string();
    each([&](const Source& s, const json& c) {
        ++t.comments;
        auto o = fresh(s);
        if (!o) return;
        auto r = o->a->call("comment_edit", {{"doc", o->id},
                                             {"page", c["page"]},
                                             {"index", c["index"]},
                                             {"color", "#FF0000"},
                                             {"width", 3},
                                             {"opacity", 0.5}});
        if (!r) {
            refusal(s, c, err_text(r), t);
            return;
        }
        if (!saved_and_checked(*o, s, c, out, t)) return;
        auto q = qpdf_json(out);
        const json annots = q ? annots_of(*q, c["page"].get<int>()) : json::array();
        const std::size_t at = c["index"].get<std::size_t>() - 1;
        if (at >= annots.size()) {
            t.failing.emplace(where(s, c), "not in qpdf's /Annots");
            return;
        }
        const json d = q->resolve(annots[at]);
        std::string wrong;
        if (is_name(d, "/Subtype", "FreeText")) {
            const std::string da = d.value("/DA", std::string());
            if (da.find("1 0 0 rg") == std::string::npos) wrong += " DA " + da + ";";
        } else if (numbers(*q, d.value("/C", json())) != std::vector<double>{1, 0, 0}) {
            wrong += " C " + d.value("/C", json()).dump() + ";";
        }
        const json bs = d.contains("/BS") ? q->resolve(d["/BS"]) : json();
        if (!bs.is_object() || !bs.contains("/W") || q->resolve(bs["/W"]) != json(3)) wrong += " BS " + bs.dump() + ";";
        if (!d.contains("/CA") || std::abs(q->resolve(d["/CA"]).get<double>() - 0.5) > 1e-9) wrong += " CA;";
        // pdftoppm draws the new appearance inside the comment's rectangle.
        const json now = listed(*o->a, o->id, c["page"], c["index"]);
        const auto with = drawn(out, c["page"].get<int>(), true, dir);
        const auto without = drawn(out, c["page"].get<int>(), false, dir);
        if (!with || !without) {
            wrong += " pdftoppm can't draw the page;";
        } else if (!kUndrawnInPeers.contains(where(s, c)) &&
                   !differs_within(*with, *without, now.value("rect", json()))) {
            wrong += " pdftoppm draws nothing inside " + now.value("rect", json()).dump() + ";";
        }
        if (!wrong.empty()) {
            t.failing.emplace(where(s, c), wrong);
        } else {
            ++t.passed;
        }
    });
    report("restyle", t);
}

TEST_P(CommentEditCorpus, MoveShiftsRectAndPopupByTheDisplayedOffset) {
    Tally t;
    const std::string out = (dir / "moved.pdf").string();
    each([&](const Source& s, const json& c) {
        ++t.comments;
        auto before = dovel_testing::peer_run({"qpdf", "--json=2", "--json-key=qpdf", s.path.string()}, 120);
        auto qb = dovel_testing::qpdf_objects(before.out);
        auto o = fresh(s);
        if (!o || !qb) return;
        const int page = c["page"].get<int>();
        const unsigned turn = o->a->session().get(o->id)->info().pages[static_cast<std::size_t>(page - 1)].rotation;
        const json listed_before = listed(*o->a, o->id, c["page"], c["index"]);
        auto r = o->a->call("comment_edit",
                            {{"doc", o->id}, {"page", c["page"]}, {"index", c["index"]}, {"move", {10, -10}}});
        if (!r) {
            refusal(s, c, err_text(r), t);
            return;
        }
        if (!saved_and_checked(*o, s, c, out, t)) return;
        auto qa = qpdf_json(out);
        const std::size_t at = c["index"].get<std::size_t>() - 1;
        const json was = annots_of(*qb, page), now = qa ? annots_of(*qa, page) : json::array();
        if (at >= was.size() || at >= now.size()) {
            t.failing.emplace(where(s, c), "not in qpdf's /Annots");
            return;
        }
        // Right 10 and up 10 on the displayed page, in user space.
        const double dx = turn == 0 ? 10 : turn == 90 ? -10 : turn == 180 ? -10 : 10;
        const double dy = turn == 0 ? 10 : turn == 90 ? 10 : turn == 180 ? -10 : -10;
        const json d0 = qb->resolve(was[at]), d1 = qa->resolve(now[at]);
        std::string wrong;
        auto shifted = [&](const json& a, const json& b, const char* what, bool direct_only) {
            // A rectangle held in an object of its own moves too: the moved
            // comment holds its new rectangle itself.
            (void)direct_only;
            const auto x = numbers(*qb, a), y = numbers(*qa, b);
            if (x.size() < 4 || y.size() < 4) return;
            for (std::size_t i = 0; i < 4; ++i) {
                if (std::abs(y[i] - (x[i] + (i % 2 == 0 ? dx : dy))) > 1e-6 * std::max(1.0, std::abs(x[i]))) {
                    wrong += fmt::format(" {} {} -> {};", what, json(x).dump(), json(y).dump());
                    return;
                }
            }
        };
        shifted(d0.value("/Rect", json()), d1.value("/Rect", json()), "Rect", true);
        if (d0.contains("/Popup") && d1.contains("/Popup")) {
            const json p0 = qb->resolve(d0["/Popup"]), p1 = qa->resolve(d1["/Popup"]);
            if (p0.is_object() && p1.is_object()) {
                shifted(p0.value("/Rect", json()), p1.value("/Rect", json()), "pop-up Rect", true);
            }
        }
        // The ink pdftoppm draws moves with it: the box of the pixels the
        // comment adds to its page, around its rectangle before and after,
        // moves right 10 and up 10 pixels at 72 dpi, within a pixel. Not
        // compared where another annotation's rectangle reaches either place,
        // or where the moved one leaves the page.
        // A /Rect held by reference moves as a direct one does.
        const bool rect_moves = true;
        const auto old_area = pixel_box(listed_before.value("rect", json()), kInkMargin);
        const auto new_area = pixel_box(listed(*o->a, o->id, c["page"], c["index"]).value("rect", json()), kInkMargin);
        const auto& info = o->a->session().get(o->id)->info().pages[static_cast<std::size_t>(page - 1)];
        if (!old_area || !new_area || kUndrawnInPeers.contains(where(s, c))) {
            ++t.unpixelled["no rectangle to compare, or not drawn by the peers"];
        } else if (overlaps_any(*old_area, other_boxes(*qb, page, at, info)) ||
                   overlaps_any(*new_area, other_boxes(*qa, page, at, info))) {
            ++t.unpixelled["another annotation's rectangle reaches it"];
        } else {
            const auto before_with = drawn(s.path.string(), page, true, dir);
            const auto before_without = drawn(s.path.string(), page, false, dir);
            const auto after_with = drawn(out, page, true, dir);
            const auto after_without = drawn(out, page, false, dir);
            if (!before_with || !before_without || !after_with || !after_without) {
                wrong += " pdftoppm can't draw the page;";
            } else if (!within_image(*old_area, *before_with) || !within_image(*new_area, *after_with)) {
                ++t.unpixelled["it reaches the page's edge"];
            } else {
                const auto ink0 = differing_box(*before_with, *before_without, *old_area);
                const auto ink1 = differing_box(*after_with, *after_without, *new_area);
                if (ink0.has_value() != ink1.has_value()) {
                    wrong += ink0 ? " its ink is gone;" : " ink appeared;";
                } else if (ink0) {
                    const long mx = rect_moves ? 10 : 0, my = rect_moves ? -10 : 0;
                    const PixelBox want{(*ink0)[0] + mx, (*ink0)[1] + my, (*ink0)[2] + mx, (*ink0)[3] + my};
                    for (std::size_t i = 0; i < 4; ++i) {
                        if (std::abs((*ink1)[i] - want[i]) > 1) {
                            wrong += fmt::format(" ink at {} moved to {};", json(*ink0).dump(), json(*ink1).dump());
                            break;
                        }
                    }
                }
                ++t.pixelled;
            }
        }
        if (!wrong.empty()) {
            t.failing.emplace(where(s, c), wrong);
        } else {
            ++t.passed;
        }
    });
    report("move", t);
}

// Lines, polylines, polygons and callouts get their own points reversed,
// drawings half their rectangle and text boxes an 18 pt font: the saved
// files pass qpdf's check, qpdf finds the points inside the stored /Rect and
// the new size in DA.
TEST_P(CommentEditCorpus, ReshapeResizeAndFontSize) {
    Tally t;
    const std::string out = (dir / "reshaped.pdf").string();
    each([&](const Source& s, const json& c) {
        const std::string type = c["type"].get<std::string>();
        json edit;
        if ((type == "Line" || type == "PolyLine" || type == "Polygon" ||
             (type == "FreeText" && c.contains("text_box"))) &&
            c.contains("points")) {
            json points = c["points"];
            if (type == "FreeText") {
                if (points.size() < 2) return;
                points = json::array({points[1], points[0]});
            } else {
                std::reverse(points.begin(), points.end());
            }
            edit = {{"points", points}};
        } else if (type == "Ink" && c["rect"].is_array()) {
            const json& r = c["rect"];
            const double x0 = r[0].get<double>(), y0 = r[1].get<double>();
            edit = {{"rect", {x0, y0, x0 + (r[2].get<double>() - x0) / 2, y0 + (r[3].get<double>() - y0) / 2}}};
        } else if (type == "FreeText") {
            edit = {{"font_size", 18}};
        } else {
            return;
        }
        ++t.comments;
        auto o = fresh(s);
        if (!o) return;
        json args = {{"doc", o->id}, {"page", c["page"]}, {"index", c["index"]}};
        for (auto& [k, v] : edit.items()) args[k] = v;
        auto r = o->a->call("comment_edit", args);
        if (!r) {
            refusal(s, c, err_text(r), t);
            return;
        }
        if (!saved_and_checked(*o, s, c, out, t)) return;
        auto q = qpdf_json(out);
        const json annots = q ? annots_of(*q, c["page"].get<int>()) : json::array();
        const std::size_t at = c["index"].get<std::size_t>() - 1;
        if (at >= annots.size()) {
            t.failing.emplace(where(s, c), "not in qpdf's /Annots");
            return;
        }
        const json d = q->resolve(annots[at]);
        const auto rect = numbers(*q, d.value("/Rect", json()));
        std::string wrong;
        auto inside = [&](const std::vector<double>& v) {
            if (rect.size() < 4) return false;
            const double x0 = std::min(rect[0], rect[2]), x1 = std::max(rect[0], rect[2]);
            const double y0 = std::min(rect[1], rect[3]), y1 = std::max(rect[1], rect[3]);
            for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
                if (v[i] < x0 - 1e-6 || v[i] > x1 + 1e-6 || v[i + 1] < y0 - 1e-6 || v[i + 1] > y1 + 1e-6) return false;
            }
            return true;
        };
        if (edit.contains("font_size")) {
            if (d.value("/DA", std::string()).find(" 18 Tf") == std::string::npos) wrong = "DA " + d.value("/DA", json()).dump();
        } else if (type == "Ink") {
            const json list = q->resolve(d.value("/InkList", json()));
            for (const json& stroke : list) {
                if (!inside(numbers(*q, stroke))) wrong = "a stroke lies outside /Rect " + json(rect).dump();
            }
        } else {
            const char* key = type == "Line" ? "/L" : type == "FreeText" ? "/CL" : "/Vertices";
            auto v = numbers(*q, d.value(key, json()));
            if (type == "FreeText" && v.size() >= 2) v.resize(v.size() - 2);  // the end lies on the box
            if (!inside(v)) wrong = fmt::format("{} {} outside /Rect {}", key, json(v).dump(), json(rect).dump());
        }
        // pdftoppm draws no ink of the comment around its stored rectangle:
        // no pixel differs from the page drawn without its comments in a
        // band of kInkMargin pixels outside it (a pixel of rounding left
        // out). Not compared where another annotation's rectangle reaches the
        // band, or where the band leaves the page.
        const json now = listed(*o->a, o->id, c["page"], c["index"]);
        const auto hole = pixel_box(now.value("rect", json()), 1);
        const auto band = pixel_box(now.value("rect", json()), kInkMargin);
        if (!hole || !band || kUndrawnInPeers.contains(where(s, c))) {
            ++t.unpixelled["no rectangle to compare, or not drawn by the peers"];
        } else if (overlaps_any(*band, other_boxes(*q, c["page"].get<int>(), at,
                                                   o->a->session().get(o->id)->info().pages[static_cast<std::size_t>(
                                                       c["page"].get<int>() - 1)]))) {
            ++t.unpixelled["another annotation's rectangle reaches it"];
        } else {
            const auto with = drawn(out, c["page"].get<int>(), true, dir);
            const auto without = drawn(out, c["page"].get<int>(), false, dir);
            if (!with || !without) {
                wrong += " pdftoppm can't draw the page;";
            } else if (!within_image(*band, *with)) {
                ++t.unpixelled["it reaches the page's edge"];
            } else {
                if (auto outside = differing_box(*with, *without, *band, *hole))
                    wrong += fmt::format(" ink at {} outside the rectangle {};", json(*outside).dump(),
                                         now.value("rect", json()).dump());
                ++t.pixelled;
            }
        }
        if (!wrong.empty()) {
            t.failing.emplace(where(s, c), wrong);
        } else {
            ++t.passed;
        }
    });
    report("reshape", t);
}

// The boxes of the first three words of page 1 as pdftotext reads them
// (points from the top-left of the displayed page).
std::vector<std::array<double, 4>> first_words(const fs::path& file) {
    const auto run = dovel_testing::peer_run({"pdftotext", "-q", "-bbox-layout", "-f", "1", "-l", "1", file.string(), "-"}, 120);
    std::vector<std::array<double, 4>> out;
    std::size_t at = 0;
    while (out.size() < 3 && (at = run.out.find("<word ", at)) != std::string::npos) {
        std::array<double, 4> box{};
        bool ok = true;
        const char* keys[] = {"xMin=\"", "yMin=\"", "xMax=\"", "yMax=\""};
        const std::size_t end = run.out.find('>', at);
        for (int k = 0; k < 4; ++k) {
            const auto p = run.out.find(keys[k], at);
            if (p == std::string::npos || p > end) {
                ok = false;
                break;
            }
            box[k] = std::strtod(run.out.c_str() + p + std::strlen(keys[k]), nullptr);
        }
        at = end;
        if (ok && box[2] - box[0] > 1 && box[3] - box[1] > 1) out.push_back(box);
    }
    return out;
}

TEST_P(CommentEditCorpus, TextReplacementOverThreeWords) {
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
    Tally t;
    const std::string out = (dir / "replaced.pdf").string();
    std::vector<fs::path> files;
    for (const char* category : {"basic", "text"}) {
        for (const auto& f : dovel_testing::corpus_pdfs(category)) files.push_back(f);
    }
    for (std::size_t i = GetParam(); i < files.size(); i += kEditShards) {
        Source s;
        s.path = files[i];
        s.name = fs::relative(files[i], dovel_testing::corpus_dir()).string();
        auto bytes = dovel_testing::read_file(s.path);
        if (!bytes) continue;
        s.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto o = fresh(s);
        if (!o || o->a->session().get(o->id)->info().encrypted) continue;
        const auto words = first_words(s.path);
        if (words.size() < 3) continue;
        ++t.comments;
        const json c = {{"page", 1}, {"index", 0}};
        json quads = json::array();
        for (const auto& w : words) quads.push_back({w[0], w[1], w[2], w[1], w[0], w[3], w[2], w[3]});
        auto r = o->a->call("comment_add",
                            {{"doc", o->id}, {"page", 1}, {"type", "replace"}, {"quads", quads}, {"contents", "Dovel"}});
        if (!r) {
            t.failing.emplace(s.name, err_text(r));
            continue;
        }
        s.qpdf_ok = dovel_testing::peer_run({"qpdf", "--check", s.path.string()}, 120).exit_code == 0;
        if (!saved_and_checked(*o, s, c, out, t)) continue;
        auto q = qpdf_json(out);
        bool found = false;
        for (const json& e : q ? annots_of(*q, 1) : json::array()) {
            const json d = q->resolve(e);
            if (!is_name(d, "/Subtype", "StrikeOut") || !d.contains("/IRT")) continue;
            const json caret = q->resolve(d["/IRT"]);
            found = found || (is_name(caret, "/Subtype", "Caret") && caret.value("/Contents", json()) == "u:Dovel" &&
                              is_name(d, "/RT", "Group"));
        }
        const auto text_of = [](const std::string& f) {
            return dovel_testing::run_tool({"pdftotext", "-q", "-f", "1", "-l", "1", f, "-"}, "", 120).out;
        };
        std::string wrong;
        if (!found) wrong += " qpdf finds no StrikeOut grouped with a Caret holding the text;";
        if (text_of(s.path.string()) != text_of(out)) wrong += " pdftotext of page 1 changed;";
        if (!wrong.empty()) {
            t.failing.emplace(s.name, wrong);
        } else {
            ++t.passed;
        }
    }
    report("text replacement", t);
}

INSTANTIATE_TEST_SUITE_P(Shards, CommentEditCorpus, testing::Range<std::size_t>(0, kEditShards));

}  // namespace comment_edit_corpus_test
}  // namespace dovel_automation
