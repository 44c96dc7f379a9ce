// Pages written by the page emitter from every laid-out template of the
// corpus's XFA forms, and a generated page holding one item of every kind,
// checked with independent tools: qpdf --check passes; pdffonts lists only
// the standard faces the text uses, none embedded, WinAnsi; pdftotext finds
// the words of the drawn texts; pdfimages lists one image per distinct
// picture with its size and soft mask; qpdf's JSON shows every widget's
// field type, value, options, states and markers; pdftoppm renders ink
// where items are drawn and honours the optional content of view-limited
// items.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "fonts/win_ansi.h"
#include "testing/corpus.h"
#include "xfa/corpus_testing.h"
#include "xfa/data/path.h"
#include "xfa/image.h"
#include "xfa/layout.h"
#include "xfa/packets.h"
#include "xfa/parse.h"
#include "xfa/pdf/common.h"
#include "xfa/pdf_testing.h"
#include "xfa/text.h"

namespace {

namespace pdf_corpus {

namespace items = dovel_xfa::layout::items;
namespace pt = dovel_xfa::pdf_testing;
namespace common = dovel_xfa::pdf::common;
using nlohmann::json;
using Kind = items::WidgetKind;

// One laid-out form. The name is the template's path in the corpus and serves only to label
// failures; the pages are both the input of the writer and the source of what the tools are
// expected to report.
struct Case {
    std::string name;
    std::vector<items::Page> pages;
};

// Every forms-xfa template laid out with its data (a form whose whole text
// does not read is laid out from its template element alone).
std::vector<Case> corpus_cases() {
    std::vector<Case> out;
    for (const auto& t : dovel_xfa::corpus_testing::templates()) {
        const std::string& rel = t.rel;
        std::string text = t.text;
        auto parsed = dovel_xfa::parse::parse(text);
        if (!parsed) {
            // A packet text that does not read as a whole (a bare "&" in the
            // datasets of pdfjs_xfa_filled_imm1344e.pdf): its template
            // element alone, without data.
            if (auto element = dovel_xfa::corpus_testing::template_element(text)) {
                // Replacing text itself, and not just the parse result, also affects
                // parse_datasets below, which then sees the template element alone.
                text = std::move(*element);
                parsed = dovel_xfa::parse::parse(text);
            }
        }
        // A form that does not parse or lay out fails the test but is skipped, so the remaining
        // forms are still checked.
        EXPECT_TRUE(parsed.has_value()) << rel;
        if (!parsed) continue;
        const auto data = dovel_xfa::data::path::parse_datasets(text);
        // The data is optional: without datasets the layout gets a null pointer.
        auto form = dovel_xfa::layout::layout_inner(parsed->first, data ? &*data : nullptr);
        EXPECT_TRUE(form.has_value()) << rel;
        if (form) out.push_back({rel, std::move(form->pages)});
    }
    return out;
}

// Calls f on every item of a page that is drawn, with the view-limited
// flag (0 both, 1 screen only, 2 print only) and whether it is turned.
template <class F>
void each_item(const items::Page& p, F&& f) {
    for (const auto& i : p.items) {
        // A turned group is not passed on itself. Its members are handed over one by one with the
        // turned flag set, since their coordinates do not say where they end up on the page.
        if (const auto* t = i.turned()) {
            for (const auto& k : t->items) {
                const auto* r = k.relevant();
                // f receives the item inside the view limit, never the wrapper found here, so
                // callers can test for span or fill directly and read the limit from the flag.
                f(r ? *r->item : k, r ? (r->screen ? 1 : 2) : 0, true);
            }
            continue;
        }
        const auto* r = i.relevant();
        f(r ? *r->item : i, r ? (r->screen ? 1 : 2) : 0, false);
    }
}

// The file on disk is what the command-line tools read; written keeps the writer's own outcome,
// including the warnings that the generated page counts.
struct Saved {
    std::filesystem::path file;
    pt::Written written;
};

// Failures here are recorded without stopping, so the caller always gets a Saved and the tools
// then judge whatever reached the disk. The name must be unique within dir, or a later form
// overwrites an earlier file.
Saved save(const dovel_testing::TempDir& dir, const std::string& name, const std::vector<items::Page>& pages) {
    Saved s{dir / (name + ".pdf"), pt::write_pages(pages)};
    EXPECT_EQ(s.written.error, "") << name;
    const auto bytes = pt::saved(s.written.doc);
    EXPECT_TRUE(dovel_testing::write_file(s.file, bytes.data(), bytes.size()));
    return s;
}

// Brings compatibility forms to one spelling before text is compared: a single "fi" ligature
// character becomes the two letters f and i. If ICU reports an error the input comes back
// unchanged. The normalizer instance belongs to ICU and must not be deleted.
std::string nfkc(const std::string& s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return s;
    icu::UnicodeString out = n->normalize(icu::UnicodeString::fromUTF8(s), status);
    std::string utf8;
    out.toUTF8String(utf8);
    return U_FAILURE(status) ? s : utf8;
}

// Layout mode of pdftotext puts in spaces of its own to imitate positions, so words can be
// compared reliably only once white space is gone from both sides.
std::string without_spaces(const std::string& s) {
    std::string out;
    for (const auto piece : dovel_xfa::text::split_spaces(s)) out += piece;
    return out;
}

// pdftotext ends a page with a form feed, so "A\fB\f" gives "A", "B" and a trailing empty piece.
// Callers index by page number, which makes the extra piece harmless.
std::vector<std::string> pages_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t ff = text.find('\f', start);
        // Without a further form feed the count is huge, and substr cuts it to the rest of the
        // text.
        out.push_back(text.substr(start, ff - start));
        if (ff == std::string::npos) break;
        start = ff + 1;
    }
    return out;
}

// Collects many small checks into one ratio, so a test can tolerate a share of misses and still
// name examples. At most 20 misses are kept, while the counts cover all checks.
struct Tally {
    std::size_t checked = 0, passed = 0;
    std::vector<std::string> misses;
    void add(bool ok, const std::string& what) {
        ++checked;
        if (ok) ++passed;
        else if (misses.size() < 20) misses.push_back(what);
    }
    // With nothing checked the ratio is 1, which also avoids dividing by zero. A ratio of 1
    // therefore proves something only together with a look at checked.
    double ratio() const { return checked ? static_cast<double>(passed) / static_cast<double>(checked) : 1; }
};

// Words of the drawn texts that pdftotext must find on their page: every
// WinAnsi word of a shown text.
void check_words(const Saved& s, const std::vector<items::Page>& pages, Tally& t) {
    const auto run = dovel_testing::run_tool({"pdftotext", "-layout", "-enc", "UTF-8", s.file.string(), "-"});
    // A fatal assertion leaves this function alone; the calling test goes on, with the words of
    // this file not tallied.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto texts = pages_of(run.out);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        // If the tool printed fewer pages than were written, the missing page counts as empty and
        // its words become misses.
        const std::string page = p < texts.size() ? without_spaces(nfkc(texts[p])) : "";
        each_item(pages[p], [&](const items::Item& i, int view, bool) {
            const auto* span = i.span();
            // Text limited to print is not demanded, because its group is off in the default
            // configuration. Turned text is demanded like the rest.
            if (!span || view == 2) return;
            for (const auto word : dovel_xfa::text::split_spaces(span->text)) {
                // A standard face with WinAnsi encoding cannot show a word outside that set, so
                // such a word is not expected in the output.
                if (!dovel_fonts::fits_win_ansi(word) || word.find('?') != std::string_view::npos) continue;
                const std::string w = without_spaces(nfkc(std::string(word)));
                if (w.empty()) continue;
                // The word is searched in the whole page with its spaces removed. A word the tool
                // broke into pieces is still found; where on the page it stands is not tested.
                t.add(page.find(w) != std::string::npos, fmt::format("{} page {}: {}", s.file.filename().string(), p + 1, w));
            }
        });
    }
}

// The faces the pages' texts use, as base fonts.
std::set<std::string> faces_used(const std::vector<items::Page>& pages) {
    std::set<std::string> out;
    for (const auto& p : pages)
        each_item(p, [&](const items::Item& i, int, bool) {
            if (const auto* s = i.span())
                out.insert(std::string(*common::base_font_of(common::face_name(s->family, s->bold, s->italic))));
        });
    return out;
}

// Compares the two sets in both directions: a listed font that no text uses fails just as a used
// one that is not listed. On success why keeps whatever it held before.
bool fonts_agree(const Saved& s, const std::vector<items::Page>& pages, std::string& why) {
    const auto run = dovel_testing::run_tool({"pdffonts", s.file.string()});
    if (run.exit_code != 0) {
        why = run.err;
        return false;
    }
    std::istringstream in(run.out);
    std::string line;
    std::set<std::string> listed;
    int row = 0;
    while (std::getline(in, line)) {
        // The first two lines are the column titles and the rule under them.
        if (row++ < 2) continue;
        std::istringstream cols(line);
        std::string name, type1, type2, encoding, emb;
        // The type "Type 1" contains a space and so fills two variables. Any one-word type shifts
        // the later columns and fails the test below.
        cols >> name >> type1 >> type2 >> encoding >> emb;
        if (type1 != "Type" || type2 != "1" || encoding != "WinAnsi" || emb != "no") {
            why = "pdffonts row: " + line;
            return false;
        }
        listed.insert(name);
    }
    if (listed != faces_used(pages)) {
        why = fmt::format("pdffonts lists {} fonts, the text uses {}", listed.size(), faces_used(pages).size());
        return false;
    }
    return true;
}

// --- qpdf's JSON of the widgets ---

std::string json_text(const json& v) {
    if (!v.is_string()) return v.dump();
    const std::string s = v.get<std::string>();
    return s.starts_with("u:") ? s.substr(2) : s;
}

// qpdf's table of objects, keyed "obj:5 0 R" for the reference "5 0 R". A returned pointer leads
// into this table and is good only as long as it lives.
struct Objects {
    json objects;
    const json* get(const json& ref) const {
        if (!ref.is_string()) return nullptr;
        const std::string key = "obj:" + ref.get<std::string>();
        // Both lookups must be tested first, because indexing a const JSON object with a missing
        // key is undefined. Streams have no "value" entry and so give null, like unknown
        // references.
        if (!objects.contains(key) || !objects[key].contains("value")) return nullptr;
        return &objects[key]["value"];
    }
};

std::optional<Objects> qpdf_objects(const std::filesystem::path& file) {
    const auto run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=qpdf", file.string()});
    if (run.exit_code != 0) return std::nullopt;
    // The last argument turns parse exceptions off; bad JSON comes back as a discarded value and
    // is reported as no result.
    json j = json::parse(run.out, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    // The "qpdf" array holds a header first and the table of objects second.
    return Objects{j["qpdf"][1]};
}

// What a widget shows to another reader: its SOM path, field type, value,
// options, state and markers.
std::string described(const std::string& som, const std::string& ft, const std::string& v, std::size_t opts,
                      const std::string& as, std::set<std::string> markers) {
    // The markers come from a set and are thus sorted, so the expected and the found side build
    // the same line whatever order the keys were met in. A text field reads "form1[0].name[0]
    // FT=/Tx V=Ada Opt=0 AS= [/DVSom,]".
    std::string m;
    for (const auto& k : markers) m += k + ",";
    return fmt::format("{} FT={} V={} Opt={} AS={} [{}]", som, ft, v, opts, as, m);
}

// Gives the value in the exact spelling qpdf_widgets produces, so that the lines can be compared
// as plain text. An absent value and a missing /V entry both come out empty.
std::string expected_value(const items::Widget& w) {
    if (const auto* c = std::get_if<Kind::Choice>(&w.kind.v)) {
        if (!w.value) return "";
        if (!c->multi) return *w.value;
        std::vector<std::string> lines;
        std::stringstream in(*w.value);
        std::string l;
        while (std::getline(in, l)) {
            // getline splits at the line feed only, so a carriage return before it is removed
            // here; otherwise it would become part of the choice.
            if (!l.empty() && l.back() == '\r') l.pop_back();
            if (!l.empty()) lines.push_back(l);
        }
        // A single selection is expected as a plain string and anything else as an array.
        if (lines.size() == 1) return lines[0];
        json a = json::array();
        for (const auto& x : lines) a.push_back("u:" + x);
        // Array elements keep their "u:" prefix because the other side dumps the array without
        // stripping it: "1\n2" becomes ["u:1","u:2"].
        return a.dump();
    }
    // Whether the box is on depends on a value being present, not on what it says. The name is
    // that of the on state, so "yes please" gives "/yes_please".
    if (const auto* c = std::get_if<Kind::Check>(&w.kind.v)) return "/" + (w.value ? common::state_name(c->on) : "Off");
    // A radio button's value belongs to its group, so expected_widgets fills it in from
    // group_value.
    if (std::holds_alternative<Kind::Radio>(w.kind.v)) return "";
    if (std::holds_alternative<Kind::Signature>(w.kind.v) || std::holds_alternative<Kind::Image>(w.kind.v) ||
        std::holds_alternative<Kind::Button>(w.kind.v))
        return "";
    return w.value.value_or("");
}

// Builds one descriptive line per widget straight on a page; widgets inside turned or view-limited
// items are not looked for. A multiset keeps equal lines apart, so a widget written twice shows up
// as a difference.
std::multiset<std::string> expected_widgets(const std::vector<items::Page>& pages) {
    // The state of each radio group's last button that is on.
    std::map<std::string, std::string> group_value;
    // This pass has to finish before any line is built, because a button that comes before the
    // selected one shows the group's value too.
    for (const auto& p : pages)
        for (const auto& i : p.items)
            if (const auto* w = i.widget())
                if (const auto* r = std::get_if<Kind::Radio>(&w->kind.v); r && w->value)
                    group_value[r->group] = "/" + common::state_name(r->on);
    std::multiset<std::string> out;
    for (const auto& p : pages)
        for (const auto& i : p.items) {
            const auto* w = i.widget();
            if (!w) continue;
            std::set<std::string> m{"/DVSom"};
            std::string ft, as;
            std::size_t opts = 0;
            std::string v = expected_value(*w);
            std::visit(
                [&](const auto& k) {
                    using K = std::decay_t<decltype(k)>;
                    if constexpr (std::is_same_v<K, Kind::Text> || std::is_same_v<K, Kind::Password>) {
                        ft = "/Tx";
                    } else if constexpr (std::is_same_v<K, Kind::Date>) {
                        ft = "/Tx";
                        m.insert("/DVXfaDate");
                    } else if constexpr (std::is_same_v<K, Kind::Choice>) {
                        ft = "/Ch";
                        // The number of options is compared, not their texts.
                        opts = k.options.size();
                    } else if constexpr (std::is_same_v<K, Kind::Signature>) {
                        ft = "/Sig";
                    } else if constexpr (std::is_same_v<K, Kind::Image>) {
                        ft = "/Btn";
                        m.insert("/DVXfaImage");
                    } else if constexpr (std::is_same_v<K, Kind::Check>) {
                        ft = "/Btn";
                        as = "/" + (w->value ? common::state_name(k.on) : std::string("Off"));
                        m.insert("/DVItems");
                        if (k.round) m.insert("/DVXfaRound");
                    } else if constexpr (std::is_same_v<K, Kind::Radio>) {
                        ft = "/Btn";
                        as = "/" + (w->value ? common::state_name(k.on) : std::string("Off"));
                        // V is shared by the group while AS belongs to the button: in the
                        // generated form the button "s" is off with AS=/Off, yet has V=/M from its
                        // neighbour. A group with no button on has /Off.
                        v = group_value.contains(k.group) ? group_value[k.group] : "/Off";
                        m.insert("/DVOn");
                        if (k.round) m.insert("/DVXfaRound");
                    } else {
                        // What remains is the push button. A script action adds a marker; another
                        // action, such as a URL, adds none.
                        ft = "/Btn";
                        if (w->action && std::holds_alternative<items::Action::Script>(w->action->v))
                            m.insert("/DVXfaClick");
                    }
                },
                w->kind.v);
            out.insert(described(w->som, ft, v, opts, as, m));
        }
    return out;
}

// Finds widgets by scanning the whole object table and not by walking pages or the field tree, so
// a widget that no page refers to would be noticed as well.
std::multiset<std::string> qpdf_widgets(const Objects& o) {
    std::multiset<std::string> out;
    for (const auto& [key, entry] : o.objects.items()) {
        // Entries without a value are streams, and values that are not objects cannot be widgets.
        if (!entry.contains("value") || !entry["value"].is_object()) continue;
        const json& d = entry["value"];
        if (!d.contains("/Subtype") || d["/Subtype"] != "/Widget") continue;
        const json* parent = d.contains("/Parent") ? o.get(d["/Parent"]) : nullptr;
        // Looks in the widget first and then one level up, since a field with several widgets,
        // such as a radio group, keeps its type and value in the parent.
        const auto field = [&](const char* k) -> const json* {
            if (d.contains(k)) return &d[k];
            if (parent && parent->contains(k)) return &(*parent)[k];
            return nullptr;
        };
        std::set<std::string> m;
        // /DV alone is the standard key for a default value and not a marker, so it is excluded by
        // name.
        for (const auto& [k, v] : d.items())
            if (k.starts_with("/DV") && k != "/DV") m.insert(k);
        const json* ft = field("/FT");
        const json* v = field("/V");
        std::string value = v ? (v->is_array() ? v->dump() : json_text(*v)) : "";
        // expected_value gives nothing for signatures, so a value found here is dropped before the
        // comparison.
        if (ft && *ft == "/Sig") value = "";
        const json* opt = field("/Opt");
        out.insert(described(json_text(d["/DVSom"]), ft ? json_text(*ft) : "", value,
                             opt && opt->is_array() ? opt->size() : 0, d.contains("/AS") ? json_text(d["/AS"]) : "", m));
    }
    return out;
}

// --- Ink in pdftoppm's rendering ---

struct Gray {
    std::size_t w = 0, h = 0;
    std::vector<std::uint8_t> px;
    // The box is widened to whole pixels and cut to the page: x from 36.4 to 36.6 still covers
    // column 36. One pixel below 200 is enough. A box of no extent, or one off the page, covers
    // nothing and gives false.
    bool ink(double x0, double y0, double x1, double y1) const {
        const auto clampx = [&](double v) { return static_cast<std::size_t>(std::clamp(v, 0.0, static_cast<double>(w))); };
        const auto clampy = [&](double v) { return static_cast<std::size_t>(std::clamp(v, 0.0, static_cast<double>(h))); };
        for (std::size_t y = clampy(std::floor(y0)); y < clampy(std::ceil(y1)); ++y)
            for (std::size_t x = clampx(std::floor(x0)); x < clampx(std::ceil(x1)); ++x)
                if (px[y * w + x] < 200) return true;
        return false;
    }
};

std::optional<Gray> read_pgm(const std::filesystem::path& path) {
    const auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    // The header fits well within 64 bytes, so the pixel data need not be copied into a stream.
    std::string head(bytes->begin(), bytes->begin() + std::min<std::size_t>(bytes->size(), 64));
    std::istringstream in(head);
    std::string magic;
    std::size_t w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // A maximum of 255 guarantees one byte per pixel, on which the size test below relies.
    if (magic != "P5" || max != 255) return std::nullopt;
    // Exactly one white-space byte separates the header from the pixels. For "P5 612 792 255" with
    // single separators the read position is 14, so the pixels begin at byte 15.
    const std::size_t offset = static_cast<std::size_t>(in.tellg()) + 1;
    if (bytes->size() < offset + w * h) return std::nullopt;
    return Gray{w, h, std::vector<std::uint8_t>(bytes->begin() + offset, bytes->begin() + offset + w * h)};
}

std::vector<Gray> render(const Saved& s, const dovel_testing::TempDir& dir) {
    // The "-r" after the stem keeps forms apart in the shared folder: files of form10 do not start
    // with "form1-r".
    const std::string prefix = (dir / (s.file.stem().string() + "-r")).string();
    const auto run = dovel_testing::run_tool({"pdftoppm", "-r", "72", "-gray", s.file.string(), prefix});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<Gray> out;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().string().starts_with(prefix) && e.path().extension() == ".pgm") files.push_back(e.path());
    // Shorter names go first, then alphabetical order, which puts page 2 before page 10 whether or
    // not the tool pads its numbers with zeros.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return a.string().size() != b.string().size() ? a.string().size() < b.string().size() : a < b;
    });
    // An unreadable picture is left out; the page count assertion in check_ink then reports it.
    for (const auto& f : files)
        if (auto g = read_pgm(f)) out.push_back(std::move(*g));
    return out;
}

// Weighted brightness with a limit of 0.6, about 153 of 255, which stays clear of the ink limit of
// 200. The red (0.8, 0, 0) has brightness 0.239 and counts as dark; the pale blue (0.9, 0.9, 1)
// has 0.911 and does not.
bool dark(const dovel_xfa::model::Color& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b < 0.6; }

// Items drawn with dark ink, outside turned content, shown in the view: the
// rendering has ink in their box.
void check_ink(const Saved& s, const std::vector<items::Page>& pages, const std::vector<Gray>& rendered, Tally& t) {
    // The rendered pages are matched to the laid-out ones by index below, so the counts must agree
    // first.
    ASSERT_EQ(rendered.size(), pages.size()) << s.file;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const Gray& g = rendered[p];
        each_item(pages[p], [&](const items::Item& i, int view, bool turned) {
            // The rendering follows the default configuration, in which print-only content is off.
            if (turned || view == 2) return;
            const std::string where = fmt::format("{} page {}", s.file.filename().string(), p + 1);
            // A fill thinner than a point may colour its pixels too faintly to count.
            if (const auto* f = i.fill(); f && dark(f->color) && f->rect.w >= 1 && f->rect.h >= 1)
                t.add(g.ink(f->rect.x, f->rect.y, f->rect.x + f->rect.w, f->rect.y + f->rect.h), where + " fill");
            // y is the baseline, so the box reaches one size up and 0.3 of it down: 12-point text
            // at 100 is looked for from 88 to 103.6. Very small and blank text is passed over.
            if (const auto* sp = i.span(); sp && dark(sp->color) && sp->size >= 4 && !dovel_xfa::text::blank(sp->text)) {
                const double w = sp->width();
                t.add(g.ink(sp->x, sp->y - sp->size, sp->x + w, sp->y + 0.3 * sp->size), where + " text " + sp->text);
            }
            // The end points may come in either order, hence min and max. The extra point on each
            // side gives a horizontal or vertical line, which has no thickness of its own here, an
            // area to search.
            if (const auto* l = i.line(); l && dark(l->color))
                t.add(g.ink(std::min(l->x1, l->x2) - 1, std::min(l->y1, l->y2) - 1, std::max(l->x1, l->x2) + 1,
                            std::max(l->y1, l->y2) + 1),
                      where + " line");
            // The stroke is centred on the rectangle's edge in part outside it, so the search box
            // grows by one point.
            if (const auto* b = i.border(); b && b->stroke_style != 2 && dark(b->stroke))
                t.add(g.ink(b->rect.x - 1, b->rect.y - 1, b->rect.x + b->rect.w + 1, b->rect.y + b->rect.h + 1),
                      where + " border");
        });
    }
}

// --- Pictures in pdfimages' list ---

struct Picture {
    std::uint32_t w = 0, h = 0;
    bool alpha = false;
    friend auto operator<=>(const Picture&, const Picture&) = default;
};

// The distinct pictures the pages draw (by digest), with their decoded sizes.
std::multiset<Picture> expected_pictures(const std::vector<items::Page>& pages) {
    // Keyed by the full bytes of the picture, so one drawn several times counts once. Two
    // different pictures of equal size remain two, as the result is a multiset.
    std::map<std::vector<std::uint8_t>, Picture> by_data;
    for (const auto& p : pages)
        each_item(p, [&](const items::Item& i, int, bool) {
            const auto* img = std::get_if<items::Image>(&i.v);
            if (!img || !img->data || by_data.contains(*img->data)) return;
            const auto kind = dovel_xfa::image::kind(*img->data);
            if (kind == dovel_xfa::image::ImageKind::Jpeg) {
                // For a JPEG the header gives the size and no soft mask is expected.
                if (const auto j = common::jpeg_info(*img->data)) by_data[*img->data] = {j->width, j->height, false};
            } else if (kind) {
                // Other formats are decoded to learn their size and whether they have an alpha
                // channel. Pictures that cannot be decoded, or are of no known kind, are not
                // expected in the list.
                if (const auto d = dovel_xfa::image::decode(*img->data))
                    by_data[*img->data] = {d->width, d->height, d->alpha.has_value()};
            }
        });
    std::multiset<Picture> out;
    for (const auto& [data, pic] : by_data) out.insert(pic);
    return out;
}

std::optional<std::multiset<Picture>> listed_pictures(const Saved& s) {
    const auto run = dovel_testing::run_tool({"pdfimages", "-list", s.file.string()});
    if (run.exit_code != 0) return std::nullopt;
    std::istringstream in(run.out);
    std::string line;
    std::map<std::string, Picture> images;
    std::string last;
    int row = 0;
    while (std::getline(in, line)) {
        // Two heading lines, as in the font list.
        if (row++ < 2) continue;
        std::istringstream cols(line);
        std::string page, num, type, color, comp, bpc, enc, interp, object, generation;
        std::uint32_t w = 0, h = 0;
        cols >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc >> interp >> object >> generation;
        if (type == "image") {
            // Keyed by object number, because the tool lists a picture again for each use, and a
            // shared object must count once.
            images[object] = {w, h, false};
            last = object;
        }
        // A soft mask is listed right after the image it belongs to.
        if (type == "smask" && !last.empty()) images[last].alpha = true;
    }
    std::multiset<Picture> out;
    for (const auto& [object, pic] : images) out.insert(pic);
    return out;
}

// Warnings count as failure too, since qpdf then exits with a code other than 0. why receives the
// tool's output in either case.
bool qpdf_check(const Saved& s, std::string& why) {
    const auto run = dovel_testing::run_tool({"qpdf", "--check", s.file.string()});
    why = run.out + run.err;
    return run.exit_code == 0;
}

// pnmtojpeg is not in the list; without it the generated page simply has no JPEG.
bool tools_missing() {
    for (const char* t : {"qpdf", "pdffonts", "pdftotext", "pdfimages", "pdftoppm"})
        if (!dovel_testing::have_tool(t)) return true;
    return false;
}

TEST(XfaPdfCorpus, LaidOutTemplatesWriteAsPdfTheToolsRead) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (tools_missing()) GTEST_SKIP() << "qpdf or poppler-utils not installed; skipping";
    const auto cases = corpus_cases();
    // Guards the ratios below, which would be 1 with no forms at all.
    ASSERT_GE(cases.size(), 11u);
    dovel_testing::TempDir dir;
    Tally checks, fonts, words, widgets, ink, pictures;
    std::size_t n = 0, widget_count = 0;
    for (const auto& c : cases) {
        // Files get running numbers, since the corpus path in c.name may contain separators.
        const Saved s = save(dir, fmt::format("form{}", n++), c.pages);
        std::string why;
        checks.add(qpdf_check(s, why), c.name + ": " + why);
        fonts.add(fonts_agree(s, c.pages, why), c.name + ": " + why);
        check_words(s, c.pages, words);
        const auto objects = qpdf_objects(s.file);
        ASSERT_TRUE(objects) << c.name;
        const auto want = expected_widgets(c.pages), got = qpdf_widgets(*objects);
        widget_count += want.size();
        // The multisets decide the result. The loops after this only name the lines that differ,
        // and contains does not notice a line that merely occurs a different number of times.
        widgets.add(want == got, c.name);
        for (const auto& x : want)
            if (!got.contains(x)) ADD_FAILURE() << c.name << ": qpdf does not show " << x;
        for (const auto& x : got)
            if (!want.contains(x)) ADD_FAILURE() << c.name << ": qpdf shows " << x;
        check_ink(s, c.pages, render(s, dir), ink);
        // If the tool fails, the empty optional equals no multiset and the form counts as a miss.
        pictures.add(listed_pictures(s) == expected_pictures(c.pages), c.name);
    }
    const auto report = [](const char* what, const Tally& t) {
        std::string misses;
        for (const auto& m : t.misses) misses += "\n  " + m;
        return fmt::format("{}: {} of {} ({:.2f}%){}", what, t.passed, t.checked, 100 * t.ratio(), misses);
    };
    std::cout << report("qpdf --check", checks) << "\n" << report("pdffonts", fonts) << "\n"
              << report("pdftotext words", words) << "\n" << report("qpdf widgets (files)", widgets) << " of "
              << widget_count << " widgets\n" << report("ink", ink) << "\n"
              << report("pdfimages (files)", pictures) << "\n";
    // Comparing with exactly 1 is sound: equal counts divide to 1 without rounding error.
    EXPECT_EQ(checks.ratio(), 1) << report("qpdf --check", checks);
    EXPECT_EQ(fonts.ratio(), 1) << report("pdffonts", fonts);
    // One word in a hundred may go unfound, because text extraction can reorder or split what is
    // drawn close together.
    EXPECT_GE(words.ratio(), 0.99) << report("pdftotext words", words);
    EXPECT_EQ(widgets.ratio(), 1);
    EXPECT_EQ(ink.ratio(), 1) << report("ink", ink);
    EXPECT_EQ(pictures.ratio(), 1) << report("pdfimages", pictures);
}


// --- A generated form with one item of every kind ---

items::Widget widget(Kind kind, const std::string& name) {
    items::Widget w;
    w.name = name;
    w.som = "form1[0]." + name + "[0]";
    w.kind = std::move(kind);
    w.style.family = dovel_xfa::text::Family::Helvetica;
    w.border_style = 1;
    w.border_color = dovel_xfa::model::Color{0, 0, 0};
    return w;
}

// Builds two pages that reach the branches of the checks above. Without a JPEG the rest stays the
// same, and the expected picture list is derived from the pages, so it adapts by itself.
std::vector<items::Page> every_kind(const std::optional<std::vector<std::uint8_t>>& jpeg) {
    items::Page p;
    auto& list = p.items;
    list.push_back(items::Fill{{36, 36, 100, 20}, {0.8, 0, 0}});
    list.push_back(items::Line{36, 70, 300, 70, 1, {0, 0, 0}, items::Dash::Dashed});
    items::BorderBox box;
    box.rect = {36, 80, 200, 60};
    box.fill = dovel_xfa::model::Color{0.9, 0.9, 1};
    box.stroke_width = 2;
    // With the inverted flags below, one box mixes round, inverted and square corners.
    box.radii = {8, 8, 0, 4};
    box.inverted = {false, true, false, false};
    list.push_back(box);
    auto styled = pt::span("Bold Times words", 40, 100, 12);
    styled.family = dovel_xfa::text::Family::Times;
    styled.bold = true;
    list.push_back(styled);
    auto mono = pt::span("Courier italic", 40, 120, 10);
    mono.family = dovel_xfa::text::Family::Courier;
    mono.italic = true;
    mono.scale = 0.8;
    list.push_back(mono);
    auto link = pt::span("Visit example.com", 300, 100, 10);
    link.link = std::make_shared<const std::string>("https://example.com/");
    list.push_back(link);
    auto bad = pt::span("run javascript", 300, 120, 10);
    // This target is refused with a warning, but the words are still drawn and must be found on
    // the page.
    bad.link = std::make_shared<const std::string>("javascript:alert(1)");
    list.push_back(bad);
    // The Cyrillic letter lies outside WinAnsi and causes the second warning, while the euro sign
    // is inside it and is drawn.
    list.push_back(pt::span("Cyrillic \xD0\x96 and euro \xE2\x82\xAC", 300, 140, 10));
    // Drawn twice on this page and once on the next, yet it must be stored as one image.
    const auto red = pt::png(20, 10, {200, 0, 0});
    list.push_back(pt::image_item(red, {36, 160, 40, 20}));
    list.push_back(pt::image_item(red, {86, 160, 40, 20}));
    list.push_back(pt::image_item(pt::png(8, 8, {0, 0, 200}, 100), {136, 160, 16, 16}));
    if (jpeg) list.push_back(pt::image_item(*jpeg, {160, 160, 32, 16}, "image/jpeg"));
    items::Turned t;
    t.x = 500;
    t.y = 300;
    t.turns = 1;
    // The words and fonts checks include this text; the ink check passes over it.
    t.items = {pt::span("turned text", 500, 300, 10)};
    list.push_back(items::Item(t));
    items::Relevant on_screen;
    on_screen.item = dovel_xfa::model::Boxed<items::Item>(items::Item(items::Fill{{36, 700, 50, 30}, {0.8, 0, 0}}));
    on_screen.screen = true;
    list.push_back(items::Item(std::move(on_screen)));
    items::Relevant on_paper;
    on_paper.item = dovel_xfa::model::Boxed<items::Item>(items::Item(items::Fill{{136, 700, 50, 30}, {0, 0, 0.6}}));
    on_paper.print = true;
    list.push_back(items::Item(std::move(on_paper)));

    double y = 200;
    // Sets the position itself, overwriting any given before, and moves 24 points down for rows 18
    // high. The twelve widgets end at 200 + 11 * 24 + 18 = 482, well above the view-limited fills
    // at 700.
    const auto add = [&](items::Widget w) {
        w.rect = {300, y, 150, 18};
        y += 24;
        list.push_back(items::Item(std::move(w)));
    };
    items::Widget text = widget(Kind{Kind::Text{}}, "name");
    text.value = "Ada";
    text.tooltip = "Your name";
    text.max_chars = 20;
    add(text);
    add(widget(Kind{Kind::Password{}}, "secret"));
    Kind::Choice combo;
    combo.options = {{"1", "One"}, {"2", "Two"}};
    items::Widget choice = widget(Kind{combo}, "pick");
    choice.value = "2";
    add(choice);
    Kind::Choice multi = combo;
    multi.list = multi.multi = true;
    items::Widget many = widget(Kind{multi}, "several");
    many.value = "1\n2";
    add(many);
    add(widget(Kind{Kind::Signature{}}, "sign"));
    add(widget(Kind{Kind::Image{}}, "photo"));
    items::Widget date = widget(Kind{Kind::Date{"yyyy-mm-dd"}}, "when");
    date.value = "2024-01-31";
    add(date);
    // The space in the on value makes the state name differ from it, so the test shows that the
    // name is converted.
    items::Widget check = widget(Kind{Kind::Check{"yes please", true}}, "agree");
    check.value = "yes please";
    check.items = {"yes please", "no"};
    add(check);
    items::Widget r1 = widget(Kind{Kind::Radio{"size", "S", false}}, "s");
    r1.som = "form1[0].size[0].s[0]";
    add(r1);
    // The selected button comes second, so the one before it must learn the group's value from a
    // later widget.
    items::Widget r2 = widget(Kind{Kind::Radio{"size", "M", true}}, "m");
    r2.som = "form1[0].size[0].m[0]";
    r2.value = "M";
    add(r2);
    items::Widget go = widget(Kind{Kind::Button{"Go"}}, "go");
    go.action = items::Action{items::Action::Url{"https://example.com"}};
    add(go);
    items::Widget run = widget(Kind{Kind::Button{"Run"}}, "run");
    run.action = items::Action{items::Action::Script{"x = 1"}};
    add(run);
    p.area = "Page1";

    items::Page second;
    second.items = {pt::image_item(red, {36, 36, 20, 10}), pt::span("Second page", 36, 80, 10)};
    return {std::move(p), std::move(second)};
}

std::optional<std::vector<std::uint8_t>> real_jpeg() {
    if (!dovel_testing::have_tool("pnmtojpeg")) return std::nullopt;
    // A binary PPM of 16 by 8 pixels in one colour, three bytes per pixel, passed to the tool on
    // its standard input.
    std::string ppm = "P6\n16 8\n255\n";
    for (int i = 0; i < 16 * 8; ++i) ppm += std::string{'\x20', '\x60', '\x10'};
    const auto run = dovel_testing::run_tool({"pnmtojpeg"}, ppm);
    if (run.exit_code != 0) return std::nullopt;
    return std::vector<std::uint8_t>(run.out.begin(), run.out.end());
}

TEST(XfaPdfCorpus, AGeneratedPageOfEveryKind) {
    if (tools_missing()) GTEST_SKIP() << "qpdf or poppler-utils not installed; skipping";
    dovel_testing::TempDir dir;
    const auto pages = every_kind(real_jpeg());
    const Saved s = save(dir, "every", pages);
    std::string why;
    EXPECT_TRUE(qpdf_check(s, why)) << why;
    EXPECT_TRUE(fonts_agree(s, pages, why)) << why;
    Tally words, ink;
    check_words(s, pages, words);
    EXPECT_EQ(words.ratio(), 1) << (words.misses.empty() ? "" : words.misses[0]);
    const auto rendered = render(s, dir);
    check_ink(s, pages, rendered, ink);
    EXPECT_EQ(ink.ratio(), 1) << (ink.misses.empty() ? "" : ink.misses[0]);
    // Ensures that the ratio of 1 rests on actual checks.
    EXPECT_GT(ink.checked, 8u);
    const auto listed = listed_pictures(s);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, expected_pictures(pages));
    // The red and the blue picture are two; the JPEG is a third when the tool can make one, which
    // the second call finds out.
    EXPECT_EQ(listed->size(), real_jpeg() ? 3u : 2u);
    const auto objects = qpdf_objects(s.file);
    ASSERT_TRUE(objects);
    EXPECT_EQ(qpdf_widgets(*objects), expected_widgets(pages));
    EXPECT_EQ(s.written.warnings.size(), 2u) << "the undrawable character and the refused link";

    // The two optional content groups, and the view-limited fills inside
    // marked content of their group.
    std::map<std::string, std::string> groups;  // relevance -> object
    for (const auto& [key, entry] : objects->objects.items()) {
        // Streams have no value and become null here, which the next line skips.
        const json& v = entry.contains("value") ? entry["value"] : json();
        if (!v.is_object() || !v.contains("/DVXfaRelevant")) continue;
        EXPECT_EQ(v["/Type"], "/OCG");
        const std::string r = v["/DVXfaRelevant"];
        const json& usage = v["/Usage"];
        EXPECT_EQ(usage["/View"]["/ViewState"], r == "/Screen" ? "/ON" : "/OFF");
        EXPECT_EQ(usage["/Print"]["/PrintState"], r == "/Screen" ? "/OFF" : "/ON");
        EXPECT_EQ(json_text(v["/Name"]), r == "/Screen" ? "Form: screen only" : "Form: print only");
        // Cutting off "obj:" leaves the form in which qpdf writes references, so the resource
        // entries below can be compared with it directly.
        groups[r] = key.substr(4);
    }
    ASSERT_EQ(groups.size(), 2u);
    // A second run is needed for the content itself: stream data comes inline as base64, and the
    // decode level undoes general compression so the operators can be read.
    const auto content = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf",
                                                  "--json-stream-data=inline", "--decode-level=generalized",
                                                  s.file.string()});
    ASSERT_EQ(content.exit_code, 0);
    const json cj = json::parse(content.out);
    const json& page1 = cj["qpdf"][1]["obj:" + cj["pages"][0]["object"].get<std::string>()]["value"];
    EXPECT_EQ(page1["/Resources"]["/Properties"]["/DVXfaScreen"], groups["/Screen"]);
    EXPECT_EQ(page1["/Resources"]["/Properties"]["/DVXfaPrint"], groups["/Print"]);
    const auto& stream = cj["qpdf"][1]["obj:" + cj["pages"][0]["contents"][0].get<std::string>()]["stream"];
    const auto data = dovel_testing::base64(stream["data"].get<std::string>());
    ASSERT_TRUE(data);
    const std::string text(data->begin(), data->end());
    // The fill at y 700 with height 30 on a page 792 high starts at 792 - 730 = 62 from the
    // bottom. The fill must be the sole content between BDC and EMC.
    EXPECT_NE(text.find("/OC /DVXfaScreen BDC\n0.8 0 0 rg 36 62 50 30 re f\nEMC\n"), std::string::npos);
    EXPECT_NE(text.find("/OC /DVXfaPrint BDC\n0 0 0.6 rg 136 62 50 30 re f\nEMC\n"), std::string::npos);
    // The default configuration turns the print-only group off: pdftoppm
    // draws the screen-only fill and not the print-only one.
    ASSERT_EQ(rendered.size(), 2u);
    EXPECT_TRUE(rendered[0].ink(36, 700, 86, 730));
    // The box is drawn in by a point on each side, because a single dark pixel from something next
    // to it would count as ink.
    EXPECT_FALSE(rendered[0].ink(137, 701, 185, 729));
}

}  // namespace pdf_corpus

}  // namespace
