// Device colour and page transparency of the corpus files against what
// independent tools show: the colour spaces of every drawing call in
// `mutool trace`, and a scan of the resources qpdf's JSON gives for each
// page. Sharded; every difference must have a reason the test names.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <array>
#include <initializer_list>

#include "cos/document/document.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "preflight/colour.h"
#include "preflight/objects.h"
#include "preflight/transparency.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_preflight::colour_peers {

using dovel_cos::document::Document;
using nlohmann::json;

// Shard s takes the manifest rows s, s + 4, s + 8 and so on, so each row falls to exactly one
// shard.
constexpr int kShards = 4;

// A file that can't be read and one that doesn't open as a document both give nothing, and the
// checks skip them without failing.
std::optional<Document> open(const dovel_testing::ManifestRow& row) {
    const auto data = dovel_testing::read_file(row.path());
    if (!data) return std::nullopt;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(*data));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

bool in_categories(const dovel_testing::ManifestRow& row, std::initializer_list<std::string_view> categories) {
    const std::string path = row.get("path");
    if (!path.ends_with(".pdf")) return false;
    // The slash makes the category match a whole folder name: "pdfa" takes "pdfa/a.pdf" but not
    // "pdfa2/a.pdf".
    for (const auto c : categories)
        if (path.starts_with(std::string(c) + "/")) return true;
    return false;
}

// The device families (0 gray, 1 rgb, 2 cmyk) named anywhere in the colour
// spaces of mutool's drawing calls (an Indexed base or a Separation
// alternate included), and whether some DeviceGray call paints other than
// black, the initial colour.
struct Traced {
    // The index order is shared with `Calibrated`, with `ours` and with `kFamily` in
    // `check_colour`; a change to one has to be made in all.
    std::array<bool, 3> family{};
    bool gray_not_black = false;
};

std::optional<Traced> traced_families(const std::filesystem::path& path) {
    const auto run = dovel_testing::peer_run({"mutool", "trace", path.string()}, 120);
    if (run.exit_code != 0) return std::nullopt;
    Traced out;
    static const std::string_view kNames[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK"};
    std::size_t at = 0;
    while ((at = run.out.find("colorspace=\"", at)) != std::string::npos) {
        // Steps over the 12 characters of the search text, which also makes sure the next search
        // starts further on.
        at += 12;
        const auto end = run.out.find('"', at);
        const std::string_view cs(run.out.data() + at, (end == std::string::npos ? run.out.size() : end) - at);
        // Searches within the value instead of comparing it, so that a device space named inside a
        // composite one counts too.
        for (std::size_t k = 0; k < 3; ++k)
            if (cs.find(kNames[k]) != std::string_view::npos) out.family[k] = true;
        if (cs == "DeviceGray") {
            const auto line_end = run.out.find('>', at);
            const std::string_view rest(run.out.data() + at, (line_end == std::string::npos ? run.out.size() : line_end) - at);
            // The search text has both quotes, so color="0" counts as black while color="0.5"
            // doesn't. A gray call with no such attribute before the closing ">" counts as not
            // black.
            if (rest.find(" color=\"0\"") == std::string_view::npos) out.gray_not_black = true;
        }
    }
    return out;
}

// What qpdf's objects show that mutool draws as device colour without
// colour management: calibrated and ICC-based spaces of 1, 3 or 4
// components, JPX images without a colour space (theirs is in the data).
struct Calibrated {
    std::array<bool, 3> family{};
    // A device space written as the /ColorSpace of a dictionary nested in
    // another object (a pattern's shading), which is not examined.
    std::array<bool, 3> direct{};
    bool jpx_without_space = false;
    // A widget without an appearance stream, which mutool draws from its
    // own reading of /MK and /DA.
    bool widget_without_appearance = false;
};

// Gathers reasons why mutool may show device colour where our flags have none. The scan stays
// inside one object's JSON, where references are plain strings, and resolves just the stream of an
// ICCBased space to read its /N. Cycles between objects therefore can't trap it, and the depth
// limit bounds direct nesting.
Calibrated calibrated_spaces(const dovel_testing::QpdfObjects& q) {
    Calibrated out;
    std::function<void(const json&, int)> scan = [&](const json& v, int depth) {
        if (depth > 64) return;
        if (v.is_array()) {
            if (!v.empty() && v[0].is_string()) {
                const std::string family = v[0].get<std::string>();
                if (family == "/CalGray") out.family[0] = true;
                // Lab has three components and is counted with the RGB family.
                if (family == "/CalRGB" || family == "/Lab") out.family[1] = true;
                if (family == "/ICCBased" && v.size() > 1) {
                    const json d = q.resolve(v[1]);
                    const json n = d.is_object() ? d.value("/N", json()) : json();
                    if (n == 1) out.family[0] = true;
                    if (n == 3) out.family[1] = true;
                    if (n == 4) out.family[2] = true;
                }
            }
            // Goes on into the elements, so an ICCBased space used as the base of an Indexed one
            // is found as well.
            for (const auto& e : v) scan(e, depth + 1);
        } else if (v.is_object()) {
            // Depth 0 is the object's own dictionary, whose /ColorSpace `uses_device_colour` does
            // examine. Counting it here would excuse a flag we really missed.
            if (depth > 0 && v.contains("/ColorSpace")) {
                const json cs = v["/ColorSpace"];
                if (cs == "/DeviceGray") out.direct[0] = true;
                if (cs == "/DeviceRGB") out.direct[1] = true;
                if (cs == "/DeviceCMYK") out.direct[2] = true;
            }
            for (const auto& [k, e] : v.items()) scan(e, depth + 1);
        }
    };
    for (const auto& [key, o] : q.objects.items()) {
        if (o.contains("value")) {
            scan(o["value"], 0);
            const json& v = o["value"];
            if (v.is_object() && v.value("/Subtype", json()) == "/Widget" && !v.contains("/AP"))
                out.widget_without_appearance = true;
        }
        if (!o.contains("stream")) continue;
        const json& d = o["stream"]["dict"];
        scan(d, 0);
        const json f = d.value("/Filter", json());
        // In a list of filters the image codec comes last, as in [/FlateDecode /JPXDecode], so the
        // last entry decides.
        const bool jpx = f == "/JPXDecode" || (f.is_array() && !f.empty() && f.back() == "/JPXDecode");
        if (jpx && !d.contains("/ColorSpace")) out.jpx_without_space = true;
    }
    return out;
}

// `families` counts the traced families and equals `found` plus `explained_count` plus the number
// of differences. `reverse` counts families outside that sum: flags we set for which the trace has
// no call.
struct ColourTally {
    std::size_t files = 0, traced = 0, families = 0, found = 0, explained_count = 0, reverse = 0;
    std::vector<std::string> differences, explained, reverse_list;
};

// Compares family by family. A traced family that our flags lack must meet one of the
// explanations, tried in a fixed order with the first match taken, or it becomes a difference and
// fails the test.
void check_colour(const dovel_testing::ManifestRow& row, ColourTally& t) {
    const std::string name = row.get("path");
    const auto doc = open(row);
    if (!doc) return;
    ++t.files;
    const auto traced = traced_families(row.path());
    if (!traced) return;
    ++t.traced;
    const auto flags = uses_device_colour(*doc, objects(*doc));
    const std::array<bool, 3> ours = {flags.gray, flags.rgb, flags.cmyk};
    const auto& families = traced->family;
    static const char* const kFamily[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK"};
    std::optional<Calibrated> calibrated;
    for (std::size_t k = 0; k < 3; ++k) {
        if (!families[k]) {
            // Listed but not failed: the flags also cover resources that no page draws with, while
            // the trace shows drawing calls.
            if (ours[k]) {
                ++t.reverse;
                t.reverse_list.push_back(fmt::format("{}: {}", name, kFamily[k]));
            }
            continue;
        }
        ++t.families;
        if (ours[k]) {
            ++t.found;
            continue;
        }
        // qpdf is run at the first missing family and its answer kept for the others, so a file in
        // full agreement costs no second process. If its output can't be read, an empty
        // `Calibrated` explains nothing and the difference stands, unless the gray rule below
        // applies.
        if (!calibrated) {
            const auto q = dovel_testing::peer_run({"qpdf", "--json", "--json-key=qpdf", row.path().string()}, 120);
            const auto objects = dovel_testing::qpdf_objects(q.out);
            calibrated = objects ? calibrated_spaces(*objects) : Calibrated{};
        }
        // A page starts out with black in DeviceGray, so content that sets no colour still gives
        // gray calls in the trace. One gray call in another colour rules this explanation out for
        // the file.
        if (k == 0 && !traced->gray_not_black) {
            ++t.explained_count;
            t.explained.push_back(fmt::format("{}: every DeviceGray call in the trace paints black, the initial "
                                              "colour, which no operator of the file sets",
                                              name));
        } else if (calibrated->direct[k]) {
            ++t.explained_count;
            t.explained.push_back(fmt::format("{}: {} is the colour space of a dictionary written directly inside "
                                              "another object (a pattern's shading), which is not examined",
                                              name, kFamily[k]));
        } else if (calibrated->family[k]) {
            ++t.explained_count;
            t.explained.push_back(fmt::format("{}: {} in the trace is a calibrated or ICC-based space, which mutool "
                                              "draws as device colour without colour management",
                                              name, kFamily[k]));
        } else if (calibrated->jpx_without_space) {
            ++t.explained_count;
            t.explained.push_back(fmt::format("{}: {} in the trace is a JPX image's own colour space, given by its "
                                              "data and not by the document",
                                              name, kFamily[k]));
        } else if (calibrated->widget_without_appearance) {
            ++t.explained_count;
            t.explained.push_back(fmt::format("{}: {} in the trace is mutool's own appearance of a widget that has "
                                              "none",
                                              name, kFamily[k]));
        } else {
            t.differences.push_back(fmt::format("{}: mutool draws with {}; our flag is not set", name, kFamily[k]));
        }
    }
}

class ColourPeers : public ::testing::TestWithParam<int> {};

TEST_P(ColourPeers, DeviceColourAgainstMutoolTrace) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // Both tools are needed: mutool for the trace and qpdf for the explanations. A missing one
    // skips the shard and doesn't fail it.
    for (const char* tool : {"mutool", "qpdf"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping";
    const auto rows = dovel_testing::read_manifest();
    ColourTally t;
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards)
        if (in_categories(rows[k], {"pdfa", "graphics", "images", "basic"})) check_colour(rows[k], t);
    std::string listing, reasons, reverse;
    for (const auto& d : t.differences) listing += "\n  " + d;
    for (const auto& d : t.explained) reasons += "\n  explained: " + d;
    for (const auto& d : t.reverse_list) reverse += "\n  flag without a traced call: " + d;
    // Printed on success too, so the explained cases and the flags without a traced call can be
    // read in the log though they don't fail the test.
    std::printf("shard %d: %zu files, %zu traced; %zu traced device families, %zu with our flag set, %zu explained; "
                "%zu flags set without a traced call%s%s%s\n",
                GetParam(), t.files, t.traced, t.families, t.found, t.explained_count, t.reverse, reasons.c_str(),
                reverse.c_str(), listing.c_str());
    EXPECT_TRUE(t.differences.empty()) << listing;
}

// The end of the range isn't included, so the shards run from 0 to kShards - 1, as the stride in
// the test needs.
INSTANTIATE_TEST_SUITE_P(Shards, ColourPeers, ::testing::Range(0, kShards));

}  // namespace dovel_preflight::colour_peers

namespace dovel_preflight::colour_peers::transparency_scan {

// A scan of qpdf's objects for transparency a page's resources list.
struct Found {
    // The two are kept apart because a group by itself paints like ordinary content; `check_file`
    // compares our answer with `effects` alone.
    bool effects = false;  // CA/ca below 1, a soft mask, a blend mode other than Normal/Compatible, an image SMask
    bool groups = false;   // a transparency group on the page or a Form
};

// Walks what a page's resources reach and notes transparency on the way. The public method resets
// the state and starts the walk; the private ones call each other through forms, patterns, fonts
// and soft masks, and pass `enter` first, which ends cycles. It keeps a reference to the objects,
// so they must outlive it.
class Scanner {
public:
    explicit Scanner(const dovel_testing::QpdfObjects& q) : q_(q) {}

    Found page(const json& page_ref, bool annotations) {
        // State is reset for each page: without that, an object shared with an earlier page would
        // count as seen and its transparency would be missed here. The result is returned by
        // value, so a later call doesn't change one already taken.
        found_ = {};
        seen_.clear();
        const json page = q_.resolve(page_ref);
        if (!page.is_object()) return found_;
        if (group_transparent(page)) found_.groups = true;
        // Resources, inherited through /Parent.
        json at = page;
        // The nearest /Resources on the way up is the one that holds, so the walk stops there. The
        // limit of 32 steps equals kMaxInheritance in the scan under test and also ends a /Parent
        // loop.
        for (int i = 0; i < 32 && at.is_object(); ++i) {
            if (at.contains("/Resources")) {
                resources(at["/Resources"], 0);
                break;
            }
            at = q_.resolve(at.value("/Parent", json()));
        }
        if (annotations) {
            const json annots = q_.resolve(page.value("/Annots", json()));
            if (annots.is_array())
                for (const auto& a : annots) {
                    const json ad = q_.resolve(a);
                    if (!ad.is_object()) continue;
                    const json ap = q_.resolve(ad.value("/AP", json()));
                    if (!ap.is_object()) continue;
                    for (const auto& [k, v] : ap.items()) {
                        // An appearance entry is either a stream or a dictionary of states, each
                        // with its own stream. `xobject` drops values that aren't streams.
                        if (q_.is_stream(v)) {
                            xobject(v, 0);
                            continue;
                        }
                        const json states = q_.resolve(v);
                        if (states.is_object())
                            for (const auto& [s, x] : states.items()) xobject(x, 0);
                    }
                }
        }
        return found_;
    }

private:
    // A reference is a string such as "12 0 R" and is entered once for each page. A value written
    // in place has no key to remember; it is let through and belongs to an object that is itself
    // entered once.
    bool enter(const json& v) {
        if (!v.is_string()) return true;
        return seen_.insert(v.get<std::string>()).second;
    }
    bool group_transparent(const json& d) {
        const json g = q_.resolve(d.value("/Group", json()));
        return g.is_object() && g.value("/S", json()) == "/Transparency";
    }
    void resources(const json& value, int depth) {
        // The depth test is still needed beside `enter`, which doesn't hold back values nested in
        // place.
        if (depth > 64 || !enter(value)) return;
        const json r = q_.resolve(value);
        if (!r.is_object()) return;
        auto each = [&](const char* key, auto&& f) {
            const json c = q_.resolve(r.value(key, json()));
            if (c.is_object())
                for (const auto& [k, v] : c.items()) f(v);
        };
        each("/ExtGState", [&](const json& v) { gstate(v, depth); });
        each("/XObject", [&](const json& v) { xobject(v, depth + 1); });
        // A pattern can bring transparency in two ways: by a graphics state of its own, as shading
        // patterns do, or by the resources its tile is drawn with.
        each("/Pattern", [&](const json& v) {
            if (!enter(v)) return;
            const json p = q_.resolve(v);
            if (!p.is_object()) return;
            if (p.contains("/ExtGState")) gstate(p["/ExtGState"], depth + 1);
            if (p.contains("/Resources")) resources(p["/Resources"], depth + 1);
        });
        each("/Font", [&](const json& v) {
            if (!enter(v)) return;
            const json f = q_.resolve(v);
            // Glyphs of a Type3 font are drawn by content streams that use the font's own
            // resources, so they can reach graphics states and forms. Other fonts are passed over.
            if (f.is_object() && f.value("/Subtype", json()) == "/Type3" && f.contains("/Resources"))
                resources(f["/Resources"], depth + 1);
        });
    }
    void gstate(const json& value, int depth) {
        if (!enter(value)) return;
        const json g = q_.resolve(value);
        if (!g.is_object()) return;
        for (const char* key : {"/CA", "/ca"}) {
            const json a = q_.resolve(g.value(key, json()));
            // Full opacity, 1, has no effect; 0.5 does. A missing key gives null, which isn't a
            // number.
            if (a.is_number() && a.get<double>() < 1) found_.effects = true;
        }
        const json bm = q_.resolve(g.value("/BM", json()));
        auto plain = [](const json& n) { return n == "/Normal" || n == "/Compatible"; };
        if (bm.is_string() && !plain(bm)) found_.effects = true;
        // In an array the first name decides and the rest are ignored: [/Normal /Multiply] counts
        // as plain, [/Multiply /Normal] as an effect.
        if (bm.is_array())
            for (const auto& e : bm) {
                const json n = q_.resolve(e);
                if (n.is_string()) {
                    if (!plain(n)) found_.effects = true;
                    break;
                }
            }
        const json sm = q_.resolve(g.value("/SMask", json()));
        // /SMask /None is a name and so not an object, which leaves it without effect. For a mask
        // dictionary the group in /G is followed too, as its resources can hold more.
        if (sm.is_object()) {
            found_.effects = true;
            if (sm.contains("/G")) xobject(sm["/G"], depth + 1);
        }
    }
    void xobject(const json& value, int depth) {
        if (depth > 64 || !enter(value) || !q_.is_stream(value)) return;
        const json x = q_.resolve(value);
        // Images end the walk, having no resources to follow. Their mask counts when it is a
        // stream.
        if (x.value("/Subtype", json()) == "/Image") {
            if (q_.is_stream(x.value("/SMask", json()))) found_.effects = true;
            return;
        }
        // Sets `groups` and not `effects`; the form's resources still have to show an effect of
        // their own.
        if (group_transparent(x)) found_.groups = true;
        if (x.contains("/Resources")) resources(x["/Resources"], depth + 1);
    }

    const dovel_testing::QpdfObjects& q_;
    Found found_;
    std::set<std::string> seen_;
};

struct Tally {
    std::size_t files = 0, pages = 0, agree = 0;
    std::vector<std::string> differences, explained;
};

// Compares `page_uses_transparency` with the scan page by page, in page order. Files that don't
// open, or for which qpdf gives no usable JSON, are left out of the counts and don't fail.
void check_file(const dovel_testing::ManifestRow& row, Tally& t) {
    const std::string name = row.get("path");
    const auto doc = open(row);
    if (!doc) return;
    const auto run =
        dovel_testing::peer_run({"qpdf", "--json", "--json-key=pages", "--json-key=qpdf", row.path().string()}, 120);
    // qpdf ends with 3 when it succeeded with warnings, so its output is still used; other codes
    // apart from 0 mean an error.
    if (run.exit_code != 0 && run.exit_code != 3) return;
    // Parsing is told not to throw; bad JSON comes back as a discarded value, which is tested
    // before use.
    const json whole = json::parse(run.out, nullptr, false);
    const auto q = dovel_testing::qpdf_objects(run.out);
    if (whole.is_discarded() || !q || !whole.contains("pages")) return;
    ++t.files;
    const auto pages = dovel_model::pages(dovel_model::DocumentSource(*doc));
    const json& theirs = whole["pages"];
    if (theirs.size() != pages.size()) {
        t.explained.push_back(fmt::format("{}: qpdf lists {} pages, we walk {}; pages compared in order up to the "
                                          "fewer",
                                          name, theirs.size(), pages.size()));
    }
    Scanner scan(*q);
    // Stops at the shorter of the two page lists, so a differing count is noted as explained and
    // doesn't run past either end.
    for (std::size_t i = 0; i < pages.size() && i < theirs.size(); ++i) {
        ++t.pages;
        const bool ours = page_uses_transparency(*doc, pages[i]);
        const json ref = theirs[i].value("object", json());
        // The first scan leaves annotations out, so that a page where they are the sole source can
        // be told apart below.
        const Found found = scan.page(ref, false);
        if (ours == found.effects) {
            ++t.agree;
            // Agreement is on effects. A page with just a group counts as agreeing and is listed
            // so the case stays visible.
            if (!ours && found.groups)
                t.explained.push_back(fmt::format("{} page {}: a transparency group alone, which paints without "
                                                  "transparency effects",
                                                  name, i + 1));
            continue;
        }
        // Scans again with annotation appearances when we report transparency and the first scan
        // found none. The opposite case, effects in the scan and none from us, has no explanation
        // and becomes a difference.
        if (ours && scan.page(ref, true).effects) {
            t.explained.push_back(
                fmt::format("{} page {}: transparency reached only through annotation appearances", name, i + 1));
            continue;
        }
        t.differences.push_back(fmt::format("{} page {}: ours {}, the scan of qpdf's objects {}", name, i + 1, ours,
                                            found.effects));
    }
}

class TransparencyPeers : public ::testing::TestWithParam<int> {};

TEST_P(TransparencyPeers, PagesAgainstQpdfObjects) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping";
    const auto rows = dovel_testing::read_manifest();
    Tally t;
    // Takes the same stride as the colour test but leaves out the "basic" folder.
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards)
        if (in_categories(rows[k], {"graphics", "pdfa", "images"})) check_file(rows[k], t);
    std::string listing, reasons;
    for (const auto& d : t.differences) listing += "\n  " + d;
    for (const auto& d : t.explained) reasons += "\n  explained: " + d;
    std::printf("shard %d: %zu files, %zu pages, %zu agree%s%s\n", GetParam(), t.files, t.pages, t.agree,
                reasons.c_str(), listing.c_str());
    // Only the differences fail the shard; the explained pages are printed above for reading.
    EXPECT_TRUE(t.differences.empty()) << listing;
}

INSTANTIATE_TEST_SUITE_P(Shards, TransparencyPeers, ::testing::Range(0, kShards));

}  // namespace dovel_preflight::colour_peers::transparency_scan
