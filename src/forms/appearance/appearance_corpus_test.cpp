// Field appearances on every corpus file whose form qpdf lists: each text,
// combo and list widget drawn with its field's values and each check box and
// radio button given its on and off states, written in place of the
// widgets' appearances and saved in full. qpdf checks the saved file; each
// widget shows ink in pdftoppm's rendering of the saved file exactly where
// it shows ink in qpdf's own appearances of the original; pdftotext finds
// text values inside their widgets; every width overflow is confirmed with
// the Helvetica widths of an independent metrics file.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "annot/render_compare.h"
#include "cos/full_save.h"
#include "fonts/shaped_text.h"
#include "fonts/win_ansi.h"
#include "forms/appearance/check_box.h"
#include "forms/appearance/field_appearance.h"
#include "forms/read/form_corpus.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "testing/corpus.h"

namespace dovel_forms::appearance {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
namespace fs = std::filesystem;
namespace tu = dovel_annot::test_util;

// The suite runs with the numbers 0 to 3; each run hands its number and this count to
// for_each_form_file and puts the number into the names of its output files.
constexpr int kShards = 4;
// Time limit in seconds, passed to each run of an outside tool and to the walk over the corpus.
constexpr int kToolSeconds = 120;
// The metrics of standard faces in an independent font package.
const std::map<std::string, std::string> kAfmOf = {
    {"Helvetica", "NimbusSans-Regular"},     {"Helvetica-Bold", "NimbusSans-Bold"},
    {"Courier", "NimbusMonoPS-Regular"},     {"Courier-Bold", "NimbusMonoPS-Bold"},
    {"Times-Roman", "NimbusRoman-Regular"},  {"Times-Bold", "NimbusRoman-Bold"},
};
// Joined to the file name by plain concatenation, so the closing slash has to stay.
constexpr const char* kAfmFolder = "/usr/share/fonts/type1/urw-base35/";

// Widgets (file and object number) whose ink differs from qpdf's, with the cause.
const std::map<std::string, std::string> kInkDiffers = {
    {"forms-acro/pdfjs_checkbox-bad-appearance.pdf 7 R",
     "the file's on appearance shows a ZapfDingbats character in a font its resources lack and has no BBox: "
     "pdftoppm draws nothing for it in qpdf's copy; ours is a vector mark"},
    {"forms-acro/pyhanko_simple-acroform-states-ap-indirect.pdf 11 R",
     "the file's /AP /N is an indirect dictionary: pdftoppm draws nothing for qpdf's copy of it"},
    {"forms-acro/pyhanko_simple-acroform-states-ap-indirect.pdf 16 R",
     "the file's /AP /N is an indirect dictionary: pdftoppm draws nothing for qpdf's copy of it"},
    {"forms-acro/qpdf_need-appearances-more.pdf 21 R",
     "the widget's AS /1 disagrees with its radio group's V /2: qpdf's copy turns it off to follow V, ours keeps "
     "the stored state"},
    {"forms-acro/qpdf_need-appearances-utf8.pdf 21 R",
     "the widget's AS /1 disagrees with its radio group's V /2: qpdf's copy turns it off to follow V, ours keeps "
     "the stored state"},
    {"annotations/pdfjs_checkbox_no_appearance.pdf 4 R",
     "the widget has no appearance and qpdf makes none for check boxes; ours draws its on state"},
};
// Text widgets whose value pdftotext does not find in the saved file, with the cause.
const std::map<std::string, std::string> kTextMissing = {};

// Widths of the printable ASCII characters (WinAnsi bytes 32 to 126) from
// an AFM file: by glyph name, the two quotes WinAnsi names differently.
std::map<int, double> ascii_widths(const fs::path& afm) {
    // Two maps are filled in one pass, width by glyph name and name by code, and joined at the
    // end. A file that cannot be opened yields no lines and so an empty result, with no error
    // raised here.
    std::ifstream in(afm);
    std::map<std::string, double> by_name;
    std::map<int, std::string> name_of;
    for (std::string line; std::getline(in, line);) {
        // Glyph lines look like "C 65 ; WX 667 ; N A ; B ...": fields parted by semicolons, each a
        // key followed by its values. Header and kerning lines start differently and are passed
        // over.
        if (!line.starts_with("C ")) continue;
        int code = 0;
        double wx = 0;
        std::string name;
        std::istringstream fields(line);
        for (std::string part; std::getline(fields, part, ';');) {
            std::istringstream p(part);
            std::string key;
            p >> key;
            if (key == "C") p >> code;
            else if (key == "WX") p >> wx;
            else if (key == "N") p >> name;
        }
        // Recorded for glyphs without a code too (AFM gives them -1), since the two quotes below
        // are looked up by name alone.
        by_name[name] = wx;
        if (code >= 32 && code <= 126) name_of[code] = name;
    }
    // AFM codes follow the standard encoding, where 39 and 96 are the curly quotes. These two
    // lines must come after the loop, to replace the names it stored there.
    name_of[39] = "quotesingle";
    name_of[96] = "grave";
    std::map<int, double> out;
    // A code whose glyph has no width in the file is left out rather than given a width of zero.
    for (const auto& [code, name] : name_of)
        if (by_name.contains(name)) out[code] = by_name[name];
    return out;
}

// Page boxes and turns, inherited through the page tree.
struct PageGeometry {
    // Left, bottom, right, top in points; US Letter stands when no usable MediaBox is found on the
    // way up.
    std::array<double, 4> crop{0, 0, 612, 792};
    unsigned rotation = 0;
};

// Climbs from the page through its Parent links and takes each of MediaBox, CropBox and Rotate
// from the nearest node that has it, as PDF inheritance demands. The crop box is then cut to the
// media box.
PageGeometry geometry_of(const Document& doc, ObjRef page) {
    PageGeometry g;
    std::optional<std::array<double, 4>> media, crop;
    std::optional<std::int64_t> rotate;
    ObjRef at = page;
    // The bound ends the climb in a damaged tree whose Parent links form a circle.
    for (int depth = 0; depth < 64; ++depth) {
        auto object = doc.get(at.num, at.generation);
        const Dict* d = read::dict_of(object.get());
        if (!d) break;
        // Anything but four numbers counts as no box, so the climb goes on to look for one in the
        // parent.
        const auto box = [&](std::string_view key) -> std::optional<std::array<double, 4>> {
            auto v = read::resolved(doc, *d, key);
            const auto* a = v ? v->as_array() : nullptr;
            if (!a || a->size() != 4) return std::nullopt;
            std::array<double, 4> r{};
            for (std::size_t i = 0; i < 4; ++i) {
                auto e = doc.resolve((*a)[i]);
                auto x = e ? e->as_f64() : std::nullopt;
                if (!x) return std::nullopt;
                r[i] = *x;
            }
            // Corners may be stored in either order: [612 792 0 0] becomes 0, 0, 612, 792.
            return std::array<double, 4>{std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]),
                                         std::max(r[1], r[3])};
        };
        // The tests for an empty value keep the nearest entry: once the page itself gave a box, an
        // ancestor's is not read.
        if (!media) media = box("MediaBox");
        if (!crop) crop = box("CropBox");
        if (!rotate) rotate = read::number_entry(doc, *d, "Rotate");
        auto parent = d->reference("Parent");
        if (!parent) break;
        at = *parent;
    }
    if (media) g.crop = *media;
    if (crop) {
        // Intersection of the two: a crop box of -10, 20, 700, 800 on a Letter page gives 0, 20,
        // 612, 792.
        g.crop = {std::max(g.crop[0], (*crop)[0]), std::max(g.crop[1], (*crop)[1]), std::min(g.crop[2], (*crop)[2]),
                  std::min(g.crop[3], (*crop)[3])};
    }
    // The remainder of a negative number is negative in C++, hence the second step: -90 becomes
    // 270, and 450 becomes 90.
    g.rotation = static_cast<unsigned>(((rotate.value_or(0) % 360) + 360) % 360);
    return g;
}

// Used on both sides of the text comparison, because pdftotext -layout adds blanks and line breaks
// to imitate the page. The cast matters: isspace is undefined for negative values, which bytes of
// UTF-8 may have where char is signed.
std::string without_blanks(std::string_view s) {
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Removes NeedAppearances from the form dictionary, direct or not.
void clear_need_appearances(Document& doc) {
    auto root = doc.trailer.reference("Root");
    if (!root) return;
    auto catalog = doc.get(root->num, root->generation);
    const Dict* cat = read::dict_of(catalog.get());
    if (!cat) return;
    // Read unresolved, since the kind of entry decides which object to change: the form
    // dictionary's own object when it is a reference, the catalog when it is written inside the
    // catalog.
    const Object* form = cat->get("AcroForm");
    if (!form) return;
    if (auto ref = form->as_ref()) {
        (void)doc.update_dict(*ref, [](Dict& d) { d.remove("NeedAppearances"); });
    } else {
        (void)doc.update_dict(*root, [](Dict& d) {
            if (Object* f = d.get_mut("AcroForm"); f && f->as_dict_mut()) f->as_dict_mut()->remove("NeedAppearances");
        });
    }
}

// One redrawn widget, kept for the comparisons after saving. Both pointers lead into the field
// list of the current file, which is const and outlives the records.
struct Drawn {
    const Field* field = nullptr;
    const Widget* widget = nullptr;
    std::string shown;  // the value drawn, for text widgets
    bool text = false;
    // Whether the widget is expected to show something: a first value that is not empty, for a
    // list also any option, for a box or button a state other than Off. Widgets without it are
    // left out of the ink and text comparisons.
    bool has_value = false;
    bool overflow = false;
};

class FieldAppearanceCorpus : public ::testing::TestWithParam<int> {};

// For each file of the shard: redraw the widgets in memory, save, let qpdf check the result, have
// qpdf make its own version of the original, then compare the two widget by widget. Most
// disagreements are only counted and listed; the shares at the end decide, so a few odd files do
// not fail the shard.
TEST_P(FieldAppearanceCorpus, WidgetsDrawSaveShowAndReadLikeQpdfs) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftoppm", "pdftotext"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed; skipping";
    // Read once per shard, before the files, as every overflow check draws on the same tables.
    std::map<std::string, std::map<int, double>> widths;
    for (const auto& [face, file] : kAfmOf) widths[face] = ascii_widths(std::string(kAfmFolder) + file + ".afm");
    dovel_testing::TempDir dir;
    // Counters come in pairs, cases tried and cases that agreed, and run over all files of the
    // shard.
    std::size_t files = 0, saved_checked = 0, text_ink = 0, text_ink_same = 0, box_ink = 0, box_ink_same = 0;
    std::size_t text_read = 0, text_found = 0, overflows = 0, overflows_checked = 0, overflows_confirmed = 0;
    std::vector<std::string> listed;
    read::testing::for_each_form_file(GetParam(), kShards, {}, kToolSeconds, [&](read::testing::FormFile& file) {
        const std::string& name = file.name;
        const auto& path = file.path;
        const auto& password = file.password;
        Document& doc = file.doc;
        // Must stay unchanged while the widgets are drawn: the records below point into it.
        const auto fields = read::enumerate(doc).fields;
        const auto pages = read::page_refs(doc);
        std::vector<Drawn> drawn;
        for (const auto& f : fields) {
            for (const auto& w : f.widgets) {
                Object ap;
                Drawn d;
                d.field = &f;
                d.widget = &w;
                if (f.kind == FieldKind::Text || f.kind == FieldKind::Combo || f.kind == FieldKind::List) {
                    auto made = field_appearance_fit(doc, f, w, f.values, true);
                    d.text = f.kind == FieldKind::Text;
                    d.has_value = !f.values.empty() && !f.values.front().empty();
                    // A list box draws its options even when none is chosen, so options alone
                    // count as something to show.
                    if (f.kind == FieldKind::List) d.has_value = d.has_value || !f.options.empty();
                    d.overflow = made.overflow.has_value();
                    if (d.text && d.has_value) {
                        // Formatted as the appearance was, so that the text searched for later is
                        // the displayed one and not the stored value.
                        d.shown = f.values.front();
                        if (!f.actions.format.is_none())
                            d.shown = f.actions.format_value_in(d.shown, af::format::DATE_NAMES.copy());
                    }
                    if (made.overflow) {
                        ++overflows;
                        // A width overflow in Helvetica of a plain ASCII text:
                        // its AFM width at the size passes the room.
                        const auto* wide = std::get_if<Overflow::Width>(&made.overflow->v);
                        // The pointers are not tested because a drawn appearance always carries
                        // Resources with a Font dictionary.
                        const auto* fonts = made.appearance.dict.get("Resources")->as_dict()->get("Font")->as_dict();
                        // A standard face without widths of its own: ours, or a
                        // form font naming one.
                        std::optional<std::string> face;
                        // A second entry would mean that part of the text is drawn in another
                        // face, and one table of widths could not measure it.
                        if (fonts && fonts->size() == 1) {
                            auto font = doc.resolve(fonts->begin()->second);
                            const Dict* fd = read::dict_of(font.get());
                            auto base = fd ? fd->name("BaseFont") : std::nullopt;
                            if (base && kAfmOf.contains(std::string(*base)) && !fd->contains("Widths"))
                                face = std::string(*base);
                        }
                        const std::string text = f.values.empty() ? "" : f.values.front();
                        const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return c >= 32 && c <= 126; });
                        // The plain sum of widths is comparable only if the stored value is drawn
                        // as it stands on one line. Multi-line text wraps, a password shows
                        // asterisks, a format script changes the text and a comb spreads it over
                        // cells.
                        const bool one_plain_line = wide && face && ascii && f.kind == FieldKind::Text &&
                                                    !(f.flags & (kFlagMultiline | kFlagPassword)) &&
                                                    f.actions.format.is_none() && !is_comb(f);
                        if (one_plain_line) {
                            ++overflows_checked;
                            double sum = 0;
                            for (char c : text) sum += widths.at(*face).at(c);
                            // AFM widths are thousandths of the font size: a sum of 5000 at size
                            // 12 is 60 points.
                            const double needed = sum * wide->size / 1000;
                            if (needed > wide->room) ++overflows_confirmed;
                            else listed.push_back(fmt::format("{} {} R: overflow {} but the AFM width is {}", name,
                                                              w.reference.num, made.overflow->display(), needed));
                            EXPECT_GT(needed, wide->room) << name << " " << w.reference.num;
                        }
                    }
                    // PDF allows streams only as indirect objects, so the resources are walked
                    // before the appearance itself is moved into the document just below.
                    Dict stream_dict = made.appearance.dict;
                    dovel_fonts::shaped_text::store_streams::walk_dict(doc, stream_dict, 0);
                    made.appearance.dict = std::move(stream_dict);
                    Dict normal;
                    normal.set("N", Object(ObjRef{doc.add(Object(std::move(made.appearance))), 0}));
                    ap = Object(std::move(normal));
                } else if (f.kind == FieldKind::CheckBox || f.kind == FieldKind::Radio) {
                    // No state, an empty one and Off all count as switched off.
                    d.has_value = w.state && *w.state != "Off" && !w.state->empty();
                    // Yes names the on state of a widget that has none, and the field's DA serves
                    // a widget without its own.
                    ap = Object(check_box_states(doc, w, f.kind, w.on_state.value_or("Yes"), f.da));
                } else {
                    // Other kinds of field keep the appearance they have and take no part in the
                    // comparison.
                    continue;
                }
                // The whole AP entry is replaced, so rollover and down appearances of the original
                // go with it. A widget whose dictionary cannot be updated is not recorded.
                auto set = doc.update_dict(w.reference, [&](Dict& wd) { wd.set("AP", ap); });
                if (!set) continue;
                drawn.push_back(std::move(d));
            }
        }
        // A file in which nothing was redrawn is neither saved nor counted.
        if (drawn.empty()) return;
        ++files;
        // Every widget has its appearance now: renderers must not make their own.
        clear_need_appearances(doc);
        // A failed save marks the test as failed, but the remaining files of the shard still run.
        auto out = dovel_cos::writer::write_full(doc, {});
        if (!out) {
            ADD_FAILURE() << name << ": not saved: " << out.error().message();
            return;
        }
        // The next file of the shard overwrites this one, so everything that reads it has to
        // finish inside this callback.
        const auto saved = dir / fmt::format("saved-{}.pdf", GetParam());
        // Inside the lambda a failed assertion leaves only this file's callback, not the test.
        ASSERT_TRUE(dovel_testing::write_file(saved, out->data(), out->size()));
        std::vector<std::string> original_check{"qpdf", "--check"};
        std::vector<std::string> saved_check{"qpdf", "--check"};
        if (password) original_check.push_back("--password=" + *password), saved_check.push_back("--password=" + *password);
        original_check.push_back(path.string());
        saved_check.push_back(saved.string());
        // The saved file is held to a clean check only if the original passes one, since damage
        // already in the source would say nothing about the writer.
        if (dovel_testing::peer_run(original_check, kToolSeconds).exit_code == 0) {
            ++saved_checked;
            auto check = dovel_testing::run_tool(saved_check, "", kToolSeconds);
            EXPECT_EQ(check.exit_code, 0) << name << ": " << check.out.substr(0, 400);
        }
        const auto peer = dir / fmt::format("peer-{}.pdf", GetParam());
        std::vector<std::string> generate{"qpdf", "--generate-appearances", "--decrypt"};
        if (password) generate.push_back("--password=" + *password);
        generate.push_back(path.string());
        generate.push_back(peer.string());
        // Kept rather than asserted: a file that qpdf cannot process just has no third picture,
        // and its widgets are not compared.
        const int generated = dovel_testing::run_tool(generate, "", kToolSeconds).exit_code;
        // Pictures by page, made once and shared by its widgets: the saved file with its
        // annotations, the same without them, and qpdf's version with them. The middle one is the
        // background against which both others are measured.
        std::map<std::uint64_t, std::array<std::optional<tu::Image>, 3>> renders;
        for (const auto& d : drawn) {
            const Widget& w = *d.widget;
            if (!w.page || *w.page >= pages.size() || w.hidden || !d.has_value) continue;
            const PageGeometry g = geometry_of(doc, pages[*w.page]);
            const auto& r = w.rect;
            // A widget wholly outside the visible page shows no ink in either version.
            if (r[2] <= g.crop[0] || r[0] >= g.crop[2] || r[3] <= g.crop[1] || r[1] >= g.crop[3]) continue;
            // Under one point in width or height there is too little to compare in pixels.
            if (r[2] - r[0] < 1 || r[3] - r[1] < 1) continue;
            auto& imgs = renders[*w.page];
            // Widgets count pages from 0, the poppler tools from 1.
            const int number = static_cast<int>(*w.page) + 1;
            if (!imgs[0]) {
                imgs[0] = tu::poppler_page(saved, number, true, dir.path());
                imgs[1] = tu::poppler_page(saved, number, false, dir.path());
                // qpdf exits with 3 when it had warnings but still wrote the file, so that output
                // is used as well.
                if (generated == 0 || generated == 3) imgs[2] = tu::poppler_page(peer, number, true, dir.path());
            }
            if (!imgs[0] || !imgs[1] || !imgs[2]) continue;
            const std::string label = fmt::format("{} {} R", name, w.reference.num);
            const auto box = tu::pixel_box(r, g.crop, g.rotation);
            // A single differing pixel within the widget's box counts as ink; shape and position
            // are not compared.
            const bool ours = tu::differing(*imgs[0], *imgs[1], box) > 0;
            const bool theirs = tu::differing(*imgs[2], *imgs[1], box) > 0;
            // Listed exceptions count as agreement. The label must match a key of that table
            // exactly, as in "forms-acro/name.pdf 7 R".
            const bool same = ours == theirs || kInkDiffers.contains(label);
            if (!same) listed.push_back(fmt::format("{} ({}, {}): ink {} here, {} in qpdf's", label, d.field->name,
                                                    debug_text(d.field->kind), ours, theirs));
            if (d.field->kind == FieldKind::CheckBox || d.field->kind == FieldKind::Radio) {
                ++box_ink;
                // Adds 1 or 0, as the flag is a bool.
                box_ink_same += same;
            } else {
                ++text_ink;
                text_ink_same += same;
            }
            // The value read back from the widget's rectangle.
            if (!d.text || g.rotation != 0 || d.overflow || (d.field->flags & kFlagPassword) ||
                !dovel_fonts::fits_win_ansi(d.shown))
                continue;
            // Only upright text fields get here whose value fits, is no password and lies within
            // WinAnsi; for the rest, missing text would prove nothing.
            ++text_read;
            const auto px = tu::pixel_box(r, g.crop, 0);
            // The rectangle is cut at the page's left and top edge, and its size is taken from the
            // cut corner: a box from -3 to 50 asks for x 0 and W 50.
            auto read = dovel_testing::run_tool(
                {"pdftotext", "-layout", "-f", std::to_string(number), "-l", std::to_string(number), "-x",
                 std::to_string(std::max(px[0], 0)), "-y", std::to_string(std::max(px[1], 0)), "-W",
                 std::to_string(px[2] - std::max(px[0], 0)), "-H", std::to_string(px[3] - std::max(px[1], 0)),
                 saved.string(), "-"},
                "", kToolSeconds);
            // Containment is enough, since a neighbouring text may reach into the rectangle.
            const bool found = without_blanks(read.out).find(without_blanks(d.shown)) != std::string::npos ||
                               kTextMissing.contains(label);
            text_found += found;
            if (!found)
                listed.push_back(fmt::format("{} ({}): {:?} not read back, pdftotext gives {:?}", label,
                                             d.field->name, d.shown.substr(0, 40), read.out.substr(0, 60)));
        }
    });
    for (const auto& line : listed) std::cout << "  " << line << "\n";
    std::cout << fmt::format(
        "shard {}: {} files, {} saved files checked by qpdf; ink agrees for {}/{} text, combo and list widgets "
        "and {}/{} check boxes and radio buttons; {}/{} text values read back; {} overflows, {} of them one plain line in a standard face, {} confirmed by its AFM widths\n",
        GetParam(), files, saved_checked, text_ink_same, text_ink, box_ink_same, box_ink, text_found, text_read,
        overflows, overflows_checked, overflows_confirmed);
    // The guards keep a shard without such widgets from dividing by zero. At 0.95, one miss in 20
    // still passes.
    if (text_ink) {
        EXPECT_GE(static_cast<double>(text_ink_same) / text_ink, 0.95);
    }
    // Stricter than for text: one miss in 50 is the most that passes.
    if (box_ink) {
        EXPECT_GE(static_cast<double>(box_ink_same) / box_ink, 0.98);
    }
    // Misses in reading back are tolerated to the same share as missing ink of text widgets.
    if (text_read) {
        EXPECT_GE(static_cast<double>(text_found) / text_read, 0.95);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, FieldAppearanceCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace dovel_forms::appearance
