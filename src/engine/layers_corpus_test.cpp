// Layers of every corpus file with optional content against the peers: the
// session's layer list against `mutool draw -Y`, the print states against an
// independent reading of qpdf's JSON, a print copy with written default
// states against `qpdf --check` and `mutool draw -Y`, and pages drawn with a
// layer hidden for display against `mutool draw -z`.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "engine/layers.h"
#include "engine/session.h"
#include "render/raster.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"
#include "testing/qpdf_objects.h"

namespace {

using dovel_engine::session::Session;
using dovel_testing::QpdfObjects;
using nlohmann::json;

using Listed = std::vector<std::pair<std::string, bool>>;

// Password options go before the file name, since mutool reads what follows the file as page
// ranges. Only page 1 is asked for and the drawing goes to /dev/null, because callers want just
// the layer lines, which they read from the error output.
std::vector<std::string> mutool_layers_argv(const std::string& file,
                                            const std::optional<std::string>& password) {
    std::vector<std::string> argv{"mutool", "draw", "-Y", "-o", "/dev/null"};
    if (password) {
        argv.push_back("-p");
        argv.push_back(*password);
    }
    argv.push_back(file);
    argv.push_back("1");
    return argv;
}

// "layer N (on): name" lines of `mutool draw -Y`.
Listed mutool_layers(const std::string& err) {
    // The space after the colon is optional, so a layer with an empty name still gives an entry
    // instead of shortening the list. "layer 2 (off): Notes" becomes {"Notes", false}.
    static const std::regex line(R"(^layer \d+ \((on|off)\): ?(.*)$)");
    Listed out;
    std::istringstream in(err);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        // Warnings and other messages share this output with the layer lines. A line that does not
        // match as a whole is passed over.
        if (std::regex_match(text, m, line)) out.emplace_back(m[2], m[1] == "on");
    }
    return out;
}

// Brings the session's layers into the shape mutool_layers() returns, so that == compares order,
// names and flags at once.
Listed ours(const std::vector<dovel_engine::layers::Layer>& layers) {
    Listed out;
    for (const auto& l : layers) out.emplace_back(l.name, l.visible);
    return out;
}

// Used in failure messages only: a shown layer Five and a hidden Six give "[Five on][Six off]".
std::string layer_text(const Listed& list) {
    std::string out;
    for (const auto& [name, on] : list) out += fmt::format("[{} {}]", name, on ? "on" : "off");
    return out;
}

// Follows a reference first. The JSON holds a PDF name as a string with its slash, so callers
// compare with "/Print" or "/ON"; a value of another type gives "", which matches none of those.
std::string name_of(const QpdfObjects& q, const json& v) {
    json r = q.resolve(v);
    return r.is_string() ? r.get<std::string>() : "";
}

// What qpdf's objects say prints: (number, generation) → flag, or none
// without a print usage application. Read straight from the definitions of
// usage applications: the first 1,024 /AS entries with /Event /Print, their
// View, Print and Export categories, and each listed group's state for
// them; a group prints only when every state found says ON.
std::optional<std::map<std::pair<std::uint32_t, std::uint32_t>, bool>> qpdf_print_states(
    const QpdfObjects& q) {
    json catalog = q.catalog();
    // From here to /AS, a missing or wrongly typed step means there is no print usage at all, so
    // the answer is none and not an empty map. The caller tells the two apart.
    if (!catalog.is_object() || !catalog.contains("/OCProperties")) return std::nullopt;
    json properties = q.resolve(catalog["/OCProperties"]);
    if (!properties.is_object() || !properties.contains("/D")) return std::nullopt;
    json d = q.resolve(properties["/D"]);
    if (!d.is_object() || !d.contains("/AS")) return std::nullopt;
    json as = q.resolve(d["/AS"]);
    if (!as.is_array()) return std::nullopt;
    // Gives each category the key that holds its state inside the group's usage. A category
    // outside this table contributes no state.
    static const std::map<std::string, std::string> kState{
        {"/View", "/ViewState"}, {"/Print", "/PrintState"}, {"/Export", "/ExportState"}};
    // References stand in the JSON as text such as "12 0 R". The whole string has to match, so
    // names and other strings in /OCGs are not taken for groups.
    static const std::regex ref(R"((\d+) (\d+) R)");
    std::map<std::pair<std::uint32_t, std::uint32_t>, bool> states;
    bool seen = false;
    // The limit counts entries of each kind, not print applications alone: a print application at
    // index 1024 is not read even when the 1,024 entries before it are all for viewing.
    for (std::size_t i = 0; i < as.size() && i < 1024; ++i) {
        json app = q.resolve(as[i]);
        if (!app.is_object() || !app.contains("/Event") || name_of(q, app["/Event"]) != "/Print") continue;
        // Set before /Category and /OCGs are looked at. A print application lacking either still
        // makes the result a map, possibly an empty one.
        seen = true;
        std::vector<std::string> categories;
        if (app.contains("/Category")) {
            json c = q.resolve(app["/Category"]);
            // /Category is accepted as one name or as an array of names; both end up in the same
            // list.
            if (c.is_string()) categories.push_back(c.get<std::string>());
            if (c.is_array()) {
                for (const auto& e : c) categories.push_back(name_of(q, e));
            }
        }
        if (!app.contains("/OCGs")) continue;
        json groups = q.resolve(app["/OCGs"]);
        if (!groups.is_array()) continue;
        for (const auto& g : groups) {
            std::smatch m;
            if (!g.is_string()) continue;
            // The match results point into this string, and m[1] and m[2] are read further down,
            // so it has to be a named variable that lives as long as they do.
            const std::string text = g.get<std::string>();
            if (!std::regex_match(text, m, ref)) continue;
            json group = q.resolve(g);
            if (!group.is_object() || !group.contains("/Usage")) continue;
            json usage = q.resolve(group["/Usage"]);
            if (!usage.is_object()) continue;
            // Started anew for each group of each application, so a category repeated in one list
            // is consulted once there, while a second application can consult it again.
            std::set<std::string> done;
            for (const auto& category : categories) {
                auto key = kState.find(category);
                if (key == kState.end() || !done.insert(category).second) continue;
                if (!usage.contains(category)) continue;
                json entry = q.resolve(usage[category]);
                if (!entry.is_object() || !entry.contains(key->second)) continue;
                std::string state = name_of(q, entry[key->second]);
                // Other values leave no entry. A group left without one falls back to its display
                // flag where the test compares.
                if (state != "/ON" && state != "/OFF") continue;
                std::pair<std::uint32_t, std::uint32_t> id{std::stoul(m[1]), std::stoul(m[2])};
                // The first state found is stored, and later ones can only turn true into false.
                // ON then OFF gives false, and OFF then ON stays false, so the order of
                // applications does not matter.
                auto [it, inserted] = states.try_emplace(id, state == "/ON");
                if (!inserted && it->second) it->second = state == "/ON";
            }
        }
    }
    // Separates "no print application" (none) from "an application that states nothing" (an empty
    // map), a difference the test compares with ours.
    if (!seen) return std::nullopt;
    return states;
}

// A corpus file whose catalog, as qpdf reads it, has optional content.
struct LayeredFile {
    std::filesystem::path path;
    // The path as the manifest writes it. The tables of excused and listed files use it as their
    // key, so it must match them exactly.
    std::string name;
    // Taken from the manifest's notes. The session, the page renderer and the peer tools each open
    // the file on their own and need it again.
    std::optional<std::string> password;
    QpdfObjects objects;
};

// Every such file of the corpus, in manifest order.
std::vector<LayeredFile> layered_files() {
    std::vector<LayeredFile> out;
    for (const auto& row : dovel_testing::read_manifest()) {
        const auto path = row.path();
        if (path.extension() != ".pdf") continue;
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        auto run = dovel_testing::peer_run(dovel_testing::qpdf_with_password(
            {"qpdf", "--json", "--json-key=qpdf", path.string()}, password), 120);
        // qpdf exits with 3 when it succeeded with warnings, which is usual for damaged files.
        // Their JSON is still usable; other failures drop the file from the list.
        if (run.exit_code != 0 && run.exit_code != 3) continue;
        auto q = dovel_testing::qpdf_objects(run.out);
        if (!q) continue;
        json catalog = q->catalog();
        if (!catalog.is_object() || !catalog.contains("/OCProperties")) continue;
        // The parsed objects are moved into the entry, so q must not be used after this. Keeping
        // them spares the print state check a second qpdf run.
        out.push_back({path, row.get("path"), password, std::move(*q)});
    }
    return out;
}

// Makes three comparisons for each file and gathers mismatches in a list instead of stopping at
// the first, so one run reports them all. The ASSERT lines are for failures of the test's own
// reading and writing of files.
TEST(LayersCorpus, ListsPrintStatesAndPrintCopiesMatchPeers) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("mutool")) {
        GTEST_SKIP() << "qpdf or mutool not found; skipping";
    }
    // Files whose layers mutool reads differently, with the cause.
    const std::map<std::string, std::string> kExcused{
        {"damaged/opf_govdocs-421197.pdf",
         "its /OCProperties has no /D; mutool refuses the whole configuration (\"No default Layer "
         "config\") and lists no layer"},
        {"text-rtl-cjk/pdfminer_issue-625-identity-cmap.pdf",
         "its /AS holds a View usage application that turns u:print off and u:view on; the "
         "session applies it on opening as viewers do, mutool lists /ON and /OFF alone"},
    };
    std::size_t files = 0, same = 0, with_print = 0, print_same = 0, copies = 0, copies_same = 0;
    std::vector<std::string> differences;
    dovel_testing::TempDir dir;
    for (const auto& file : layered_files()) {
        const auto& path = file.path;
        const std::string& name = file.name;
        const auto& password = file.password;
        const QpdfObjects* q = &file.objects;
        ++files;

        auto data = dovel_testing::read_file(path);
        ASSERT_TRUE(data) << name;
        Session s;
        auto id = s.open(name, std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(*data),
                         password);
        if (!id) {
            differences.push_back(fmt::format("{}: we cannot open it: {}", name, id.error().message()));
            continue;
        }
        auto* doc = s.get(*id);
        // Read before anything is switched, so this is the state the session gave the layers on
        // opening.
        const Listed mine = ours(doc->info().layers);
        const Listed peer = mutool_layers(
            dovel_testing::peer_run(mutool_layers_argv(path.string(), password)).err);
        if (mine == peer) {
            ++same;
        } else if (!kExcused.contains(name)) {
            differences.push_back(fmt::format("{}: ours {} mutool {}", name, layer_text(mine), layer_text(peer)));
        }
        // Print states and the print copy both need the editor's document. A file without one
        // takes part in the list comparison alone.
        if (!doc->editor) continue;

        // Print states.
        auto expected = qpdf_print_states(*q);
        auto got = dovel_engine::layers::print_layer_states(doc->editor->cos, doc->info().layers);
        // Both sides must first agree on whether print usage exists. Only then can the branch
        // below read both optionals.
        if (expected.has_value() != got.has_value()) {
            differences.push_back(fmt::format("{}: print usage ours {} qpdf {}", name,
                                              got.has_value(), expected.has_value()));
        } else if (got) {
            ++with_print;
            bool agree = true;
            // The states come back in the order of the layer list, one per layer, so index i names
            // the same layer in both.
            for (std::size_t i = 0; i < got->size(); ++i) {
                const auto& layer = doc->info().layers[i];
                auto it = expected->find({layer.id.num, layer.id.gen});
                // A layer qpdf's objects give no state for prints as it is displayed. A hidden
                // layer without /Usage is therefore expected not to print.
                const bool want = it == expected->end() ? layer.visible : it->second;
                if ((*got)[i].visible != want) {
                    agree = false;
                    differences.push_back(fmt::format("{}: layer {} prints ours {} qpdf {}", name,
                                                      layer.name, (*got)[i].visible, want));
                }
            }
            if (agree) ++print_same;
            // Opening must have handed the renderer a print preview list too, with an entry for
            // each layer and not just for those that have a print state.
            auto preview = doc->render_config.print_layers;
            EXPECT_TRUE(preview && (*preview)->size() == got->size()) << name;
        }

        // A print copy with the first layer switched.
        if (doc->info().layers.empty()) continue;
        auto layers = doc->info().layers;
        // Flipping one layer makes the wanted states differ from the source's. With unchanged
        // flags, a copy whose defaults were never written could pass as well.
        layers[0].visible = !layers[0].visible;
        // The states are written into a clone, so the open document keeps its own configuration.
        auto copy = doc->editor->cos.clone();
        dovel_engine::layers::set_default_layer_state(copy, layers);
        auto bytes = Session::write_unchecked({}, copy);
        if (!bytes) {
            differences.push_back(fmt::format("{}: the print copy is not written: {}", name,
                                              bytes.error().message()));
            continue;
        }
        // Counted before the file is named, which gives each copy a name of its own in the
        // temporary directory.
        ++copies;
        const auto file = dir.path() / fmt::format("copy{}.pdf", copies);
        ASSERT_TRUE(dovel_testing::write_file(file, (*bytes)->data(), (*bytes)->size()));
        auto check = dovel_testing::run_tool(
            dovel_testing::qpdf_with_password({"qpdf", "--check", file.string()}, password), "", 120);
        auto source_check = dovel_testing::peer_run(
            dovel_testing::qpdf_with_password({"qpdf", "--check", path.string()}, password), 120);
        // A damaged source can carry its faults into the copy. The copy's check therefore counts
        // only when qpdf found nothing to report in the source.
        if (check.exit_code != 0 && source_check.exit_code == 0) {
            differences.push_back(fmt::format("{}: qpdf --check of the print copy: {}", name,
                                              check.out.substr(0, 300)));
        }
        // The switched list, not the one from opening: mutool must see the first layer flipped and
        // the others unchanged.
        Listed want = ours(layers);
        Listed copy_peer = mutool_layers(
            dovel_testing::run_tool(mutool_layers_argv(file.string(), password)).err);
        if (copy_peer == want) {
            ++copies_same;
        } else {
            differences.push_back(fmt::format("{}: print copy ours {} mutool {}", name, layer_text(want),
                                              layer_text(copy_peer)));
        }
    }
    // The excused figure is the size of the table, not the number of excused files met in this
    // run.
    std::cout << fmt::format(
        "layers: {} files with optional content, {} lists equal to mutool's ({} excused); {} with "
        "print usage, {} equal to qpdf's objects; {} print copies, {} as mutool reads them\n",
        files, same, kExcused.size(), with_print, print_same, copies, copies_same);
    for (const auto& d : differences) ADD_FAILURE() << d;
    // With no layered file found, the loop would compare nothing and the test would otherwise
    // pass.
    EXPECT_GT(files, 0u);
}

// PAM bytes of a rendered page (premultiplied RGBA).
std::string pam_of(const dovel_render::raster::RenderedPage& page) {
    // Wraps our pixels in a header so that they go through the same reader as mutool's output. The
    // header promises four samples of 8 bits per pixel, and the bytes must follow row by row
    // without a gap.
    std::string out = fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                                  page.width, page.height);
    auto bytes = page.pixels.bytes();
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return out;
}

// Pages 1 to 3 of every file with layers, drawn with its first shown layer
// hidden by the display choices, against `mutool draw -z` of the original.
TEST(LayersCorpus, HiddenLayersAreGoneAsMutoolHidesThem) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("mutool")) {
        GTEST_SKIP() << "qpdf or mutool not found; skipping";
    }
    constexpr std::uint64_t kPages = 3;
    // PDF user space has 72 units to the inch, so 72 dpi draws one pixel per unit. Our scale is
    // then 72 / 72 = 1, and both drawings come out in the same size.
    constexpr float kDpi = 72;
    // Pages drawn differently from mutool's drawing, with the cause ("file#page").
    const std::map<std::string, std::string> kListed{
        {"incremental/pdfjs_issue13520.pdf#1",
         "the page's own transparency group is DeviceCMYK and its highlights are radial shadings drawn with "
         "Screen: shadings have no ink form, so the page renderer blends this page in sRGB, mutool blends it in "
         "inks (2.9% of pixels differ, with the layer shown or hidden alike)"},
        {"encrypted/pdfjs_issue17069.pdf#1",
         "the watermark is marked by a membership dictionary (/OCMD) over the hidden layer: we hide it, "
         "mutool -z keeps it (0.95% of pixels differ, just inside the 1% the comparison allows)"},
        {"damaged/opf_govdocs-421197.pdf#2",
         "a slide of large text, the same to the eye: 1.2% of pixels differ at the glyph edges (mutool "
         "ignores this file's layers, which draw nothing on this page)"},
    };
    std::size_t pages = 0, agree = 0, listed = 0;
    std::vector<std::string> differences;
    dovel_testing::TempDir dir;
    for (const auto& file : layered_files()) {
        const auto& path = file.path;
        const std::string& name = file.name;
        const auto& password = file.password;
        auto data = dovel_testing::read_file(path);
        ASSERT_TRUE(data) << name;
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(*data);
        Session s;
        auto id = s.open(name, std::nullopt, bytes, password);
        if (!id) continue;
        auto* doc = s.get(*id);
        auto layers = doc->info().layers;
        // A file whose layers are all hidden has nothing left to hide and is skipped.
        auto shown_layer = std::find_if(layers.begin(), layers.end(), [](const auto& l) { return l.visible; });
        if (shown_layer == layers.end()) continue;
        const std::size_t hidden = static_cast<std::size_t>(shown_layer - layers.begin());
        // The layer was shown, so the switch must report a change; false here would mean the
        // choices below are still the old ones.
        ASSERT_TRUE(s.set_layer_visible(*id, hidden, false)) << name;
        dovel_render::raster::RenderConfig config;
        // Taken after the switch. The renderer reads the original bytes, so this list is the only
        // thing that tells it about the hidden layer.
        config.layers = doc->render_config.layers;
        if (password) config.password = std::make_shared<const std::string>(*password);
        dovel_render::raster::PageRenderer renderer(bytes, config);
        const std::uint64_t count = std::min<std::uint64_t>(kPages, doc->info().page_count());
        for (std::uint64_t page = 0; page < count; ++page) {
            const std::string key = fmt::format("{}#{}", name, page + 1);
            dovel_render::raster::RenderRequest request;
            request.page = page;
            request.scale = kDpi / 72;
            auto drawn = renderer.render(request);
            if (drawn.error) {
                // A page we cannot draw is reported as a difference, whereas a page mutool cannot
                // draw is skipped below and not counted.
                differences.push_back(fmt::format("{}: we draw nothing: {}", key, *drawn.error));
                continue;
            }
            // The count grows only with a compared page, so a skipped page leaves its file name to
            // the next one.
            const auto out = dir.path() / fmt::format("m{}.pam", pages);
            // mutool numbers layers from 1, hence hidden + 1: our index 0 is its layer 1. This
            // relies on both lists having the same order. The .pam ending of the output name
            // selects the format.
            std::vector<std::string> argv{"mutool", "draw", "-r", fmt::format("{}", kDpi), "-c", "rgb",
                                          "-z", fmt::format("{}", hidden + 1), "-o", out.string()};
            if (password) {
                argv.push_back("-p");
                argv.push_back(*password);
            }
            argv.push_back(path.string());
            argv.push_back(fmt::format("{}", page + 1));
            auto peer = dovel_testing::run_tool(argv, "", 180);
            auto peer_bytes = dovel_testing::read_file(out);
            if (peer.exit_code != 0 || !peer_bytes) continue;
            auto theirs = dovel_testing::pixels::read_pnm(
                std::string_view(reinterpret_cast<const char*>(peer_bytes->data()), peer_bytes->size()));
            auto mine = dovel_testing::pixels::read_pnm(pam_of(drawn));
            if (!theirs || !mine) continue;
            ++pages;
            auto c = dovel_testing::pixels::compare(*mine, *theirs);
            // The comparison has a tolerance. A listed page that falls within it counts as
            // agreeing, so the table matters only for pages that really differ.
            if (c.agrees()) {
                ++agree;
            } else if (kListed.contains(key)) {
                ++listed;
            } else {
                differences.push_back(fmt::format("{}: layer {} hidden, {:.1f}% of pixels differ from mutool's{}",
                                                  key, hidden + 1, 100 * c.differing,
                                                  c.sizes_agree ? "" : " (sizes differ)"));
            }
        }
    }
    std::cout << fmt::format("hidden layers: {} pages, {} as mutool draws them, {} listed\n", pages, agree,
                             listed);
    // Without this, a run that compared no page would meet the share below, since 0 is at least
    // 0.95 * 0.
    EXPECT_GT(pages, 0u);
    // Listed pages count as explained. Of 40 compared pages, at least 38 must agree or be listed.
    EXPECT_GE(static_cast<double>(agree + listed), 0.95 * static_cast<double>(pages))
        << "too few pages agree with mutool";
    for (const auto& d : differences) ADD_FAILURE() << d;
}

}  // namespace
