// The 3D render tool: its arguments and refusals in their order, the
// orbit description, and the picture of a small PRC model added to a page.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "automation/automation.h"
#include "automation/model3d.h"
#include "prc/render/render.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/png_read.h"
#include "testing/prc.h"
#include "testing/prc_tess.h"

namespace dovel_automation {
namespace model_render_test {

using nlohmann::json;
namespace mr = dovel_automation::model_render;
namespace enc = dovel_testing::prc::tess;

std::string two_pages() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R >>");
    b.object(11, "<< /Type /Page /Parent 2 0 R >>");
    return b.build();
}

// A PRC stream without a tree holding one mesh: a unit square in the z = 0
// plane as a fan of two triangles, and a second square lifted to z = 1.
std::vector<std::uint8_t> square_model() {
    dovel_testing::prc::BitWriter g;
    dovel_testing::prc::write_schema(g, std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>{});
    enc::Mesh m;
    m.coordinates = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    m.normals = {0, 0, 1};
    enc::Face f;
    f.used_entities = 0x0040;
    f.sizes = {2, 0x40000004, 0x40000004};
    m.faces = {f};
    m.indices = {0, 0, 3, 6, 9, 0, 12, 15, 18, 21};
    dovel_testing::prc::BitWriter t;
    enc::section(t, {[&](dovel_testing::prc::BitWriter& w) { enc::mesh(w, m, 8137, {}); }}, {});
    dovel_testing::prc::ContainerLayout layout;
    layout.file_structures[0].globals = g.data();
    layout.file_structures[0].tessellation = t.data();
    return dovel_testing::prc::write_container(layout).bytes;
}

struct Fixture {
    Automation a;
    DocId id = 0;
    dovel_testing::TempDir dir;

    Fixture() {
        const std::string text = two_pages();
        auto opened = a.session().open("f.pdf", std::nullopt,
                                       std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                                       std::nullopt);
        EXPECT_TRUE(opened);
        id = opened ? *opened : 0;
        const auto prc = square_model();
        const std::string u3d = std::string("U3D\0", 4) + "model body";
        EXPECT_TRUE(dovel_testing::write_file(dir.path() / "m.prc", prc.data(), prc.size()));
        EXPECT_TRUE(dovel_testing::write_file(dir.path() / "m.u3d", u3d.data(), u3d.size()));
        const std::string bad = "PRC and nothing more";
        EXPECT_TRUE(dovel_testing::write_file(dir.path() / "bad.prc", bad.data(), bad.size()));
        // Page 1: the PRC model, a U3D one and a broken PRC stream. The tool
        // refuses the broken one, so it goes in through the edit itself, as
        // a file written elsewhere would hold it.
        for (const char* name : {"m.prc", "m.u3d"}) {
            auto r = a.call("model_add", json{{"doc", id}, {"page", 1}, {"rect", {10, 10, 200, 200}},
                                              {"path", (dir.path() / name).string()}});
            EXPECT_TRUE(r) << (r ? "" : r.error().message());
        }
        const auto refused = a.call("model_add", json{{"doc", id}, {"page", 1}, {"rect", {10, 10, 200, 200}},
                                                      {"path", (dir.path() / "bad.prc").string()}});
        EXPECT_FALSE(refused);
        dovel_engine::edit::Add3DModel edit;
        edit.page = 0;
        edit.model = dovel_engine::pictures::MarkFile{
            "bad.prc", std::make_shared<const std::vector<std::uint8_t>>(bad.begin(), bad.end()), 0};
        edit.rect = {10, 10, 200, 200};
        edit.description = "bad";
        EXPECT_TRUE(a.session().apply(id, std::move(edit)));
    }
    Output render(json args) {
        args["doc"] = id;
        if (!args.contains("page")) args["page"] = 1;
        return a.call("model_render", args);
    }
};

std::string outcome(const Output& r) {
    if (!r) return (r.error().kind() == error::ToolError::Kind::Argument ? "argument: " : "failure: ") +
                   r.error().message();
    return "ok";
}

// model_add reads a PRC model's header and file structures and refuses what
// can't be read: bytes that only start with "PRC" get no 3D annotation.
TEST(ModelAdd, RefusesPrcThatCannotBeRead) {
    Fixture f;
    const auto before = f.a.session().get(f.id)->model_3d_annotations(0);
    std::string random = "PRC";
    std::uint32_t x = 7;
    while (random.size() < 40) {
        x = x * 1103515245u + 12345u;
        random.push_back(static_cast<char>(x >> 24));
    }
    ASSERT_TRUE(dovel_testing::write_file(f.dir.path() / "random.prc", random.data(), random.size()));
    const auto r = f.a.call("model_add", json{{"doc", f.id}, {"page", 1}, {"rect", {10, 10, 200, 200}},
                                              {"path", (f.dir.path() / "random.prc").string()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("random.prc: the PRC model can't be read: ", 0), 0u)
        << r.error().message();
    const auto after = f.a.session().get(f.id)->model_3d_annotations(0);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->size(), before->size());
}

TEST(ModelRender, RefusalsInTheirOrder) {
    Fixture f;
    struct Case {
        json args;
        std::string want;
    };
    const std::string u3d = "failure: this 3D model is in U3D, which can't be drawn yet; only PRC models can";
    const std::vector<Case> cases{
        {{{"page", 3}}, "argument: page 3 is out of range: the document has 2 pages"},
        {{{"width", 0}}, "argument: width must be between 1 and 4096"},
        {{{"width", 4097}}, "argument: width must be between 1 and 4096"},
        {{{"height", -1}}, "argument: height must be between 1 and 4096"},
        {{{"width", 100.5}}, "argument: width must be an integer"},
        {{{"height", "512"}}, "argument: height must be an integer"},
        {{{"width", 0}, {"perspective", "yes"}}, "argument: width must be between 1 and 4096"},
        {{{"perspective", "yes"}}, "argument: perspective must be true or false"},
        {{{"model", 0}}, "argument: model must be a positive integer"},
        {{{"model", 4}}, "argument: page 1 has 3 3D models, not 4"},
        {{{"model", 1.5}}, "argument: model must be an integer"},
        {{{"page", 2}}, "failure: page 2 has no 3D model"},
        {{{"page", 2}, {"model", 1}}, "argument: page 2 has 0 3D models, not 1"},
        {{{"model", 2}}, u3d},
        {{{"model", 2}, {"direction", {0, 0, 0}}}, u3d},
        {{{"model", 3}}, "failure: the 3D model could not be read: "},
    };
    for (const auto& c : cases) {
        const std::string got = outcome(f.render(c.args));
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.args.dump();
    }
}

// The tool's picture equals the model drawn directly (both may refuse the
// same way in a build without the compressed-double table).
TEST(ModelRender, ToolGivesTheDirectPicture) {
    Fixture f;
    const auto bytes = square_model();
    for (const json& args : {json::object(), json{{"width", 64}, {"height", 32}, {"perspective", false}},
                             json{{"orbit", {{"view", "top"}, {"zoom", 2}}}, {"width", 40}, {"height", 40}}}) {
        SCOPED_TRACE(args.dump());
        const auto w = static_cast<std::uint32_t>(args.value("width", 512));
        const auto h = static_cast<std::uint32_t>(args.value("height", 512));
        auto direct = mr::picture(bytes, args, w, h, args.value("perspective", true));
        auto tool = f.render(args);
        if (!direct) {
            ASSERT_FALSE(tool);
            EXPECT_EQ(tool.error().message(), direct.error().message());
            continue;
        }
        ASSERT_TRUE(tool) << tool.error().message();
        const auto& image = std::get<Image>(tool->front());
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        const auto png = f.dir.path() / "out.png";
        ASSERT_TRUE(dovel_testing::write_file(png, image.png->data(), image.png->size()));
        const auto read = dovel_testing::read_png_rgba(png);
        ASSERT_TRUE(read);
        mr::premultiplied(direct->rgba);
        EXPECT_EQ(read->rgba, direct->rgba);
    }
}

TEST(ModelRender, PicturesOfTheModel) {
    const auto bytes = square_model();
    const auto* table = &dovel_testing::prc::complete_double_table();
    auto draw = [&](const json& args, std::uint32_t w = 32, std::uint32_t h = 32, bool perspective = true) {
        return mr::picture(bytes, args, w, h, perspective, table);
    };
    auto drawn = [](const dovel_prc_render::render::Image& im) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < im.rgba.size(); i += 4) n += im.rgba[i] != 255 || im.rgba[i + 2] != 255;
        return n;
    };
    // Every way of framing draws the model on white.
    for (const json& args :
         {json::object(), json{{"direction", {0, 0, -1}}}, json{{"direction", {1e-9, 0, -1}}},
          json{{"orbit", json::object()}}, json{{"orbit", {{"up", "+y"}}}}, json{{"orbit", {{"view", "back"}, {"turn", {0, -30}}}}},
          json{{"orbit", {{"turn", {370, 120}}, {"zoom", 1000}, {"zoom_at", {0.1, 0.1}}, {"pan", {0.1, 0}}}}},
          json{{"orbit", {{"zoom", 0.001}}}}, json{{"orbit", nullptr}}, json{{"orbit", {{"pan", {1e308, 0}}}}}}) {
        SCOPED_TRACE(args.dump());
        for (bool perspective : {true, false}) {
            auto r = draw(args, 32, 32, perspective);
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->rgba[3], 255);
            // Far panned or zoomed out to a speck, the model may leave the picture.
            const bool may_vanish = args.contains("orbit") && args["orbit"].is_object() &&
                                    (args["orbit"].contains("pan") || args["orbit"].value("zoom", 1.0) < 1);
            if (!may_vanish) EXPECT_GT(drawn(*r), 0u);
        }
    }
    // A turn of 370° looks as one of 10°.
    auto a = draw(json{{"orbit", {{"turn", {370, 5}}}}});
    auto b = draw(json{{"orbit", {{"turn", {10, 5}}}}});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->rgba, b->rgba);
    // Looking straight down z, the model's two squares fill the middle.
    auto down = draw(json{{"direction", {0, 0, -1}}}, 32, 32, false);
    EXPECT_EQ(down->rgba[0], 255);  // the fit leaves 5% of white about it
    EXPECT_LT(down->rgba[(2 * 32 + 2) * 4], 255);
    EXPECT_EQ(down->rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(ModelRender, OrbitAndDirectionRefusals) {
    const auto bytes = square_model();
    const auto* table = &dovel_testing::prc::complete_double_table();
    const std::string keys = "view, up, front, turn, zoom, zoom_at, pan";
    struct Case {
        json args;
        std::string want;
    };
    const std::string o = "argument: orbit must be ";
    const std::vector<Case> cases{
        {{{"direction", {0, 0, 0}}}, "argument: direction must be three numbers [x, y, z], not all zero"},
        {{{"direction", {1, 2}}}, "argument: direction must be three numbers [x, y, z], not all zero"},
        {{{"direction", {1, "2", 3}}}, "argument: direction must be three numbers [x, y, z], not all zero"},
        {{{"direction", 3}}, "argument: direction must be three numbers [x, y, z], not all zero"},
        {{{"orbit", json::object()}, {"direction", {1, 1, 1}}}, o + "left out when direction is given"},
        {{{"orbit", 3}}, o + "an object"},
        {{{"orbit", {{"spin", 1}, {"zoom", 2}, {"ahead", 1}}}}, o + "an object without ahead; its keys are " + keys},
        {{{"orbit", {{"up", 1}}}}, o + "up as a string"},
        {{{"orbit", {{"up", nullptr}}}}, o + "up as a string"},
        {{{"orbit", {{"up", "z"}}}}, o + "up as one of +x, +y, +z, -x, -y, -z"},
        {{{"orbit", {{"front", "+Y"}}}}, o + "front as one of +x, +y, +z, -x, -y, -z"},
        {{{"orbit", {{"front", "-z"}}}}, o + "front perpendicular to up"},
        {{{"orbit", {{"up", "+y"}, {"front", "-y"}}}}, o + "front perpendicular to up"},
        {{{"orbit", {{"view", nullptr}}}}, o + "view as a string"},
        {{{"orbit", {{"view", "side"}}}}, o + "view as one of iso, front, right, top, back"},
        {{{"orbit", {{"turn", {1}}}}}, o + "turn as [yaw, pitch] in degrees"},
        {{{"orbit", {{"turn", nullptr}}}}, o + "turn as [yaw, pitch] in degrees"},
        {{{"orbit", {{"zoom", 0}}}}, o + "zoom as a positive number"},
        {{{"orbit", {{"zoom", -2}}}}, o + "zoom as a positive number"},
        {{{"orbit", {{"zoom", nullptr}}}}, o + "zoom as a positive number"},
        {{{"orbit", {{"zoom", 2}, {"zoom_at", {1, "a"}}}}}, o + "zoom_at as [right, up] in picture heights"},
        {{{"orbit", {{"zoom_at", {0, 0}}}}}, o + "an object with zoom when it has zoom_at"},
        {{{"orbit", {{"pan", {0, 0, 0}}}}}, o + "pan as [right, up] in model radii"},
        {{{"orbit", {{"pan", nullptr}}}}, o + "pan as [right, up] in model radii"},
    };
    for (const auto& c : cases) {
        auto r = mr::picture(bytes, c.args, 16, 16, true, table);
        const std::string got =
            r ? "ok"
              : (r.error().kind() == error::ToolError::Kind::Argument ? "argument: " : "failure: ") +
                    r.error().message();
        EXPECT_EQ(got, c.want) << c.args.dump();
    }
}

TEST(ModelRender, SidesPairsAndPremultiplying) {
    struct Side {
        json value;
        std::string want;
    };
    const std::vector<Side> sides{
        {nullptr, "512"}, {1, "1"}, {4096, "4096"}, {0, "width must be between 1 and 4096"},
        {-5, "width must be between 1 and 4096"}, {std::numeric_limits<std::uint64_t>::max(), "width must be between 1 and 4096"},
        {12.0, "width must be an integer"}, {"7", "width must be an integer"}, {true, "width must be an integer"},
    };
    for (const auto& s : sides) {
        auto r = mr::side(json{{"width", s.value}}, "width");
        EXPECT_EQ(r ? std::to_string(*r) : r.error().message(), s.want) << s.value.dump();
    }
    EXPECT_EQ(*mr::side(json::object(), "height"), 512u);
    EXPECT_EQ(*mr::direction(json::object()), (std::array<double, 3>{-1, 1, -1}));
    EXPECT_EQ(*mr::direction(json{{"direction", nullptr}}), (std::array<double, 3>{-1, 1, -1}));

    EXPECT_EQ(mr::pair(json{1, 2.5}), (std::array<double, 2>{1, 2.5}));
    for (const json& bad : {json{1}, json{1, 2, 3}, json{1, nullptr}, json("12"), json(nullptr)})
        EXPECT_FALSE(mr::pair(bad)) << bad.dump();

    std::vector<std::uint8_t> px{200, 100, 1, 128, 255, 255, 255, 255, 9, 9, 9, 0, 77};
    mr::premultiplied(px);
    EXPECT_EQ(px, (std::vector<std::uint8_t>{100, 50, 1, 128, 255, 255, 255, 255, 0, 0, 0, 0, 77}));
}

namespace corpus {

// Each basic-category file with the square model added to its first page,
// saved and reopened: the tool draws what drawing the model directly gives
// (or both refuse alike in a build without the compressed-double table).
TEST(ModelRenderCorpus, ModelsAddedToBasicFilesDrawAfterSaving) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const auto model = square_model();
    const dovel_testing::TempDir dir;
    const auto model_path = dir.path() / "m.prc";
    ASSERT_TRUE(dovel_testing::write_file(model_path, model.data(), model.size()));
    const json args{{"width", 48}, {"height", 32}};
    auto direct = mr::picture(model, args, 48, 32, true);
    if (direct) mr::premultiplied(direct->rgba);
    std::size_t files = 0, same = 0;
    std::map<std::string, std::string> failing;
    for (const auto& path : dovel_testing::corpus_pdfs("basic")) {
        ++files;
        const std::string name = path.filename().string();
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << name;
        Automation a;
        auto id = a.session().open(name, std::nullopt,
                                   std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
        if (!id) {
            failing[name] = "does not open";
            continue;
        }
        auto added = a.call("model_add", json{{"doc", *id}, {"page", 1}, {"rect", {10, 10, 110, 110}},
                                              {"path", model_path.string()}});
        if (!added) {
            failing[name] = "model_add: " + added.error().message();
            continue;
        }
        const auto out = (dir.path() / "out.pdf").string();
        auto saved = a.call("doc_save", json{{"doc", *id}, {"path", out}});
        if (!saved) {
            failing[name] = "doc_save: " + saved.error().message();
            continue;
        }
        Automation again;
        auto reread = dovel_testing::read_file(out);
        ASSERT_TRUE(reread) << name;
        auto reopened = again.session().open("out.pdf", out,
                                             std::make_shared<const std::vector<std::uint8_t>>(std::move(*reread)),
                                             std::nullopt);
        if (!reopened) {
            failing[name] = "the saved file does not reopen";
            continue;
        }
        const auto listed = again.session().get(*reopened)->model_3d_annotations(0);
        json call = args;
        call["doc"] = *reopened;
        call["page"] = 1;
        call["model"] = listed ? listed->size() : 1;  // the one added last
        auto drawn = again.call("model_render", call);
        if (!direct) {
            if (drawn || drawn.error().message() != direct.error().message())
                failing[name] = drawn ? "drew a picture" : drawn.error().message();
            else
                ++same;
            continue;
        }
        if (!drawn) {
            failing[name] = drawn.error().message();
            continue;
        }
        const auto& image = std::get<Image>(drawn->front());
        const auto png = dir.path() / "out.png";
        ASSERT_TRUE(dovel_testing::write_file(png, image.png->data(), image.png->size()));
        const auto read = dovel_testing::read_png_rgba(png);
        if (read && read->rgba == direct->rgba) ++same;
        else failing[name] = "the pixels differ";
    }
    for (const auto& [name, why] : failing) ADD_FAILURE() << name << ": " << why;
    EXPECT_EQ(same, files);
    std::cout << fmt::format("model_render after model_add and saving: {} of {} basic files as drawn directly\n", same,
                             files);
}

}  // namespace corpus

}  // namespace model_render_test
}  // namespace dovel_automation
