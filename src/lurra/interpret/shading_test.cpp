/*
 * Feeds small PDF objects, written as text, to the shading reader and checks what comes out: the
 * variant chosen, the defaults filled in, the mesh geometry and the cache key. Most tests go
 * through build(), which stores the text as numbered objects and reads object 1 as a shading; the
 * mesh helpers below it assemble stream bodies for it byte by byte. Two outcomes are kept apart
 * throughout: a refused shading has no value, while an accepted mesh may still hold zero triangles
 * or patches. One test skips the objects and drives the bit-level decoding directly.
 */
#include "lurra/interpret/shading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lurra/interpret/test_objects.h"

namespace lurra_interpret::shading {
namespace {

namespace obj = lurra_syntax::object;
using testing::Objects;
using testing::stream_body;

// Bytes of the given values, one byte each.
std::string bytes(std::initializer_list<int> v) {
    // The cast keeps the low eight bits, so 255 becomes the byte FF, and zeros are stored like
    // other values because the string is not built from a C string.
    std::string s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return s;
}

// The object store and the shading read from it travel together, so a test that holds the result
// keeps both alive. Members are destroyed in reverse order, the shading before the store.
struct Built {
    Objects o;
    std::optional<ShadingRef> shading;
};

// Object 1 is the shading; `extra` objects follow from number 2.
std::unique_ptr<Built> build(const std::string& body, const std::vector<std::string>& extra = {},
                             cache::Cache* cache = nullptr,
                             const std::string& page_resources = "") {
    // Only this heap object reaches the caller; the resources and default colour spaces made below
    // are locals and end with the function.
    auto b = std::make_unique<Built>();
    b->o.obj(1, body);
    // extra[0] becomes object 2, which is why bodies refer to it as "2 0 R".
    for (std::size_t k = 0; k < extra.size(); ++k) b->o.obj(static_cast<int>(k + 2), extra[k]);
    // The page's resource dictionary sits at number 90, leaving 2 to 89 for the extras.
    b->o.obj(90, "<< " + page_resources + " >>");
    const obj::Object res = b->o.get(90);
    const auto resources = lurra_syntax::page::Resources::make(*res.as<obj::Dict>(), nullptr,
                                                               res.as<obj::Dict>()->context());
    // Takes the address of the local resources, so it must be used before this function returns.
    color::DefaultColorSpaces defaults(cache, &resources);
    // Read last, when the objects that the body can refer to have been added.
    b->shading = Shading::from_object(b->o.get(1), cache, defaults);
    return b;
}

// Includes the key itself: "/Function " is ten characters, so substr(10) leaves the bare
// dictionary for use inside an array. With N 1 the function is linear and returns its input as the
// grey value.
const std::string GRAY_FN = "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";

TEST(ShadingDictionary, AxialRadialAndFunctionBasedEntries) {
    struct Case {
        std::string body;
        bool built;
        std::size_t kind;  // index of the ShadingType variant
    };
    // These prefixes leave the dictionary open; each case adds its own entries and the closing
    // brackets.
    const std::string axial = "<< /ShadingType 2 /ColorSpace /DeviceGray " + GRAY_FN;
    const std::string radial = "<< /ShadingType 3 /ColorSpace /DeviceGray " + GRAY_FN;
    // Nearly collapsed geometry is accepted but becomes variant 5 instead of 1. An axis 0.003 long
    // collapses and one of 0.004 does not; about one centre, radii 1 and 1.002 collapse while 1
    // and 2 do not. Missing coordinates, function or colour space, and a type outside the known
    // ones, refuse the shading.
    const Case cases[] = {
        {axial + " /Coords [0 0 0.003 0] >>", true, 5},
        {axial + " /Coords [0 0 0.004 0] >>", true, 1},
        {radial + " /Coords [0 0 1 0 0 2] >>", true, 1},
        {radial + " /Coords [0 0 1 0 0 1.002] >>", true, 5},
        {axial + " >>", false, 0},
        {"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] >>", false, 0},
        {"<< /ShadingType 8 /ColorSpace /DeviceGray " + GRAY_FN + " /Coords [0 0 1 0] >>", false,
         0},
        {"<< /ShadingType 2 " + GRAY_FN + " /Coords [0 0 1 0] >>", false, 0},
        {"<< /ShadingType 1 /ColorSpace /DeviceGray " + GRAY_FN + " >>", true, 0},
        // Two functions for an RGB space.
        {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function [" +
             GRAY_FN.substr(10) + " " + GRAY_FN.substr(10) + "] >>",
         false, 0},
        // A mesh as a plain dictionary.
        {"<< /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
         "/BitsPerFlag 8 "
         "/Decode [0 1 0 1 0 1] >>",
         false, 0},
    };
    for (const auto& c : cases) {
        auto b = build(c.body);
        // Stops the test on a mismatch, because the next lines dereference the optional.
        ASSERT_EQ(b->shading.has_value(), c.built) << c.body;
        // The kind of a refused case is a filler 0 and is not looked at.
        if (c.built) {
            EXPECT_EQ((*b->shading)->shading_type->index(), c.kind) << c.body;
        }
    }
}

// Each absent entry must fall back to a fixed value, and a malformed Extend must count as absent
// instead of refusing the shading.
TEST(ShadingDictionary, DefaultsOfDomainMatrixAndExtend) {
    auto f = build("<< /ShadingType 1 /ColorSpace /DeviceGray " + GRAY_FN + " >>");
    const auto& fb = std::get<FunctionBased>(*(*f->shading)->shading_type);
    EXPECT_EQ(fb.domain, (std::array<float, 4>{0, 1, 0, 1}));
    EXPECT_EQ(fb.matrix, types::Affine::identity());
    // Extend needs exactly two values: none, one and three all leave both ends unextended, even
    // where the values given are true.
    for (const char* extend : {"", "/Extend [true]", "/Extend [true true true]"}) {
        auto a = build("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] " + GRAY_FN +
                       " " + extend + " >>");
        EXPECT_EQ(std::get<RadialAxial>(*(*a->shading)->shading_type).extend,
                  (std::array<bool, 2>{false, false}))
            << extend;
    }
    // Extend is an indirect reference here, and BBox names its corners in reverse order; both must
    // still be read.
    auto a = build("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] " + GRAY_FN +
                       " /Extend 2 0 R /Background [0.5] /BBox [10 10 0 0] >>",
                   {"[true false]"});
    EXPECT_EQ(std::get<RadialAxial>(*(*a->shading)->shading_type).extend,
              (std::array<bool, 2>{true, false}));
    ASSERT_TRUE((*a->shading)->background);
    EXPECT_EQ((*(*a->shading)->background)[0], 0.5f);
    ASSERT_TRUE((*a->shading)->clip_path);
    // Five elements is what a move, three lines and a close make, so the reversed corners still
    // give a clip.
    EXPECT_EQ((*(*a->shading)->clip_path).size(), 5u);
    // A collapsed shading still reads BBox and Background.
    auto d = build("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 0 0] " + GRAY_FN +
                   " /Background [1] /BBox [0 0 1 1] >>");
    EXPECT_TRUE((*d->shading)->background && (*d->shading)->clip_path);
}

// A free-form mesh: BitsPerFlag, BitsPerCoordinate and BitsPerComponent 8,
// coordinates 0 to 255, one colour value (no function).
std::string type4(const std::string& data, const std::string& decode = "[0 255 0 255 0 1]",
                  const std::string& extra = "") {
    // Each vertex takes four bytes: flag, x, y and colour. `extra` comes last, so a key repeated
    // there, such as /BitsPerFlag 0, is the second one in the dictionary, and the cases that do
    // this expect the later value to count.
    return stream_body(
        "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
        "/BitsPerFlag 8 /Decode " +
            decode + " " + extra,
        data);
}

std::optional<std::size_t> triangle_count(const std::unique_ptr<Built>& b) {
    // No value means the shading was refused, 0 that it was accepted with nothing to draw.
    // std::get throws if the shading is of another variant, which fails the test.
    if (!b->shading) return std::nullopt;
    return std::get<TriangleMesh>(*(*b->shading)->shading_type).triangles.size();
}

TEST(MeshReading, FreeFormTriangles) {
    // Vertices (0, 0), (100, 0) and (0, 100). Decode 0 to 255 leaves the coordinates equal to
    // their bytes, while the colour bytes 0, 255 and 128 are scaled to 0, 1 and about 0.5.
    const std::string tri = bytes({0, 0, 0, 0, 0, 100, 0, 255, 0, 0, 100, 128});
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::size_t> triangles;
    };
    // A flag of 0 starts a triangle and needs two more vertices, so a lone one after a full
    // triangle refuses the mesh, whereas a cut-off vertex with flag 1 just ends it and keeps what
    // was read. Flags 1 and 2 add one triangle per vertex, hence 1 + 2 = 3. A triangle is dropped
    // when its first two vertices coincide but kept when the first and third do.
    const Case cases[] = {
        {"one triangle", type4(tri), 1},
        {"first flag 1", type4(bytes({1, 0, 0, 0}) + tri.substr(4)), std::nullopt},
        {"a flag-0 vertex after a triangle", type4(tri + bytes({0, 5, 5, 5})), std::nullopt},
        {"flag 1 and flag 2", type4(tri + bytes({1, 50, 50, 9, 2, 90, 10, 9})), 3},
        {"flag 5 repeats", type4(tri + bytes({5, 1, 2, 3})), 2},
        {"a partial vertex at a step ends reading", type4(tri + bytes({1, 50})), 1},
        {"first two vertices coincide", type4(bytes({0, 10, 10, 0, 0, 10, 10, 0, 0, 90, 90, 0})),
         0},
        {"first and third coincide", type4(bytes({0, 10, 10, 0, 0, 90, 10, 0, 0, 10, 10, 0})), 1},
        {"component width 0, ten Decode values",
         type4(tri, "[0 255 0 255 0 1 0 1 0 1]", "/BitsPerComponent 0"), 0},
        {"flag width 0", type4(tri, "[0 255 0 255 0 1]", "/BitsPerFlag 0"), 0},
        {"flag width 33", type4(tri, "[0 255 0 255 0 1]", "/BitsPerFlag 33"), 0},
        {"Decode of three values", type4(tri, "[0 255 0]"), std::nullopt},
        {"with a function and four Decode values", type4(tri, "[0 255 0 255]", GRAY_FN), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(triangle_count(build(c.body)), c.triangles) << c.what;
}

TEST(MeshReading, FreeFormVerticesAreByteAligned) {
    // 4-bit flags, 8-bit coordinates, 2-bit colour: 22 bits and 2 of padding.
    const std::string body = stream_body(
        "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 2 "
        "/BitsPerFlag 4 /Decode [0 255 0 255 0 1]",
        bytes({0x00, 0x00, 0x0C, 0x0C, 0x80, 0x84, 0x00, 0x00, 0xF0}));
    // Each vertex fills three bytes. In the second, 0C 80 84, the flag takes the first 4 bits, x
    // the next 8 (C8, 200), y the next 8 (08, 8) and the colour 2 bits. If the padding were not
    // skipped, later vertices would start two bits early and these positions would not come out.
    auto b = build(body);
    ASSERT_EQ(triangle_count(b), 1u);
    const auto& t = std::get<TriangleMesh>(*(*b->shading)->shading_type).triangles[0];
    EXPECT_EQ(t.p0.position, (Point{0, 0}));
    EXPECT_EQ(t.p1.position, (Point{200, 8}));
    EXPECT_EQ(t.p2.position, (Point{0, 15}));
    // Two colour bits reach at most 3, so 3 decodes to 1.0 and 0 to 0.0.
    EXPECT_FLOAT_EQ(t.p0.color[0], 1.0f);
    EXPECT_FLOAT_EQ(t.p2.color[0], 0.0f);
}

TEST(MeshReading, LatticeTriangles) {
    // Lattice vertices carry no flag: three bytes each, row by row, with x = column * 10, y = row
    // * 10 and a constant colour.
    auto lattice = [](std::uint32_t per_row, int rows,
                      const std::string& decode = "[0 255 0 255 0 1]",
                      const std::string& extra = "") {
        std::string data;
        for (int r = 0; r < rows; ++r)
            for (std::uint32_t k = 0; k < per_row; ++k) data += bytes({int(k) * 10, r * 10, 7});
        return stream_body(
            "/ShadingType 5 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
            "/VerticesPerRow " +
                std::to_string(per_row) + " /Decode " + decode + " " + extra,
            data);
    };
    // Each cell between neighbouring rows and columns gives two triangles: 3 * 2 * 2 = 12.
    EXPECT_EQ(triangle_count(build(lattice(4, 3))), 12u);
    // One vertex per row can form no cell and is refused, while a single row of four, checked
    // further down, is accepted as an empty mesh.
    EXPECT_EQ(triangle_count(build(lattice(1, 3))), std::nullopt);
    // Sample sizes a mesh may not have are refused, not read at that size.
    for (const char* bad : {"/BitsPerCoordinate 5", "/BitsPerCoordinate 3", "/BitsPerCoordinate 0",
                            "/BitsPerCoordinate 20", "/BitsPerCoordinate 33", "/BitsPerCoordinate 64"}) {
        std::string body = lattice(4, 3);
        const std::string key = std::string(bad).substr(0, std::string(bad).find(' '));
        const auto at = body.find(key);
        ASSERT_NE(at, std::string::npos);
        // The first find locates the space between key and value, the second the space after the
        // value, so exactly the old "key value" pair is swapped. The stream data keeps its length.
        body.replace(at, body.find(' ', body.find(' ', at) + 1) - at, bad);
        EXPECT_EQ(triangle_count(build(body)), std::nullopt) << bad;
    }
    EXPECT_EQ(triangle_count(build(lattice(4, 1))), 0u);
    EXPECT_EQ(triangle_count(build(lattice(4, 3, "[0 255 0 255]", GRAY_FN))), 0u);
    auto b = build(lattice(3, 2));
    const auto& t = std::get<TriangleMesh>(*(*b->shading)->shading_type).triangles;
    ASSERT_EQ(t.size(), 4u);
    // The second triangle of the first cell. Counting vertices row by row from 0, it uses 4, 3 and
    // 1, so both the split diagonal and the vertex order are fixed here.
    EXPECT_EQ(t[1].p0.position, (Point{10, 10}));
    EXPECT_EQ(t[1].p1.position, (Point{0, 10}));
    EXPECT_EQ(t[1].p2.position, (Point{10, 0}));
}

// A Coons patch (flag byte, 12 points, 4 colours) with 8-bit everything.
std::string coons_patch(int flag, int points, int colors) {
    // A starting patch takes 1 + 2 * 12 + 4 = 29 bytes, a continuing one 1 + 2 * 8 + 2 = 19. With
    // the 16 points of a tensor patch, k * 20 passes 255 from k = 13 on and bytes() keeps the low
    // eight bits, 260 becoming 4; those cases look at the patch count alone.
    std::string s = bytes({flag});
    for (int k = 0; k < points; ++k) s += bytes({k * 20, (k * 7) % 200});
    for (int k = 0; k < colors; ++k) s += bytes({k * 60});
    return s;
}

std::optional<std::size_t> patch_count(const std::string& body) {
    auto b = build(body);
    if (!b->shading) return std::nullopt;
    // Tries the Coons variant first; anything but a tensor mesh after that makes std::get throw.
    if (const auto* c = std::get_if<CoonsPatchMesh>(&*(*b->shading)->shading_type))
        return c->patches.size();
    return std::get<TensorProductPatchMesh>(*(*b->shading)->shading_type).patches.size();
}

TEST(MeshReading, PatchMeshes) {
    auto mesh = [](int type, const std::string& data,
                   const std::string& decode = "[0 255 0 255 0 1]", const std::string& extra = "") {
        return stream_body(
            "/ShadingType " + std::to_string(type) +
                " /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
                "/Decode " +
                decode + " " + extra,
            data);
    };
    const std::string one = coons_patch(0, 12, 4);
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::size_t> patches;
    };
    // Unlike a triangle mesh, a patch mesh cut off inside a patch is refused as a whole. A second
    // patch with flag 4 is not added, but the first stays. An opening patch with flag 1 has no
    // earlier edge to share and is refused, while empty data is simply an empty mesh.
    const Case cases[] = {
        {"one patch", mesh(6, one), 1},
        {"one and a half patches", mesh(6, one + coons_patch(0, 6, 0)), std::nullopt},
        {"second patch flag 4", mesh(6, one + coons_patch(4, 12, 4)), 1},
        {"second patch shares an edge", mesh(6, one + coons_patch(2, 8, 2)), 2},
        {"first patch flag 1", mesh(6, coons_patch(1, 8, 2)), std::nullopt},
        {"empty data", mesh(6, ""), 0},
        {"flag width 0", mesh(6, one, "[0 255 0 255 0 1]", "/BitsPerFlag 0"), 0},
        {"coordinate width 0", mesh(6, one, "[0 255 0 255 0 1]", "/BitsPerCoordinate 0"),
         std::nullopt},
        {"coordinate width 33", mesh(6, one, "[0 255 0 255 0 1]", "/BitsPerCoordinate 33"),
         std::nullopt},
        {"function and four Decode values", mesh(6, one, "[0 255 0 255]", GRAY_FN), std::nullopt},
        {"tensor, function and four Decode values",
         mesh(7, coons_patch(0, 16, 4), "[0 255 0 255]", GRAY_FN), std::nullopt},
        {"tensor patch", mesh(7, coons_patch(0, 16, 4)), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(patch_count(c.body), c.patches) << c.what;
    // Patches are not byte-aligned: 4-bit flags run straight into the points.
    auto b = build(mesh(6, one + coons_patch(2, 8, 2)));
    const auto& p = std::get<CoonsPatchMesh>(*(*b->shading)->shading_type).patches;
    // With flag 2 the first edge of the new patch is points 6 to 9 of the previous one, with its
    // colours 2 and 3; the stream supplies just the other 8 points and 2 colours. The two ends of
    // that edge are compared.
    EXPECT_EQ(p[1].p[0], p[0].p[6]);
    EXPECT_EQ(p[1].p[3], p[0].p[9]);
    EXPECT_EQ(p[1].c[0], p[0].c[2]);
    EXPECT_EQ(p[1].c[1], p[0].c[3]);
}

TEST(MeshReading, BitWidthsUpTo32) {
    for (int bits : {1, 7, 12, 16, 31, 32}) {
        std::vector<std::uint8_t> data;
        std::uint64_t acc = 0;
        int held = 0;
        // Appends the low n bits of v, highest bit first, and moves a byte to `data` whenever
        // eight have gathered.
        auto put = [&](std::uint64_t v, int n) {
            for (int k = n - 1; k >= 0; --k) {
                acc = (acc << 1) | ((v >> k) & 1);
                if (++held == 8) data.push_back(static_cast<std::uint8_t>(acc)), acc = 0, held = 0;
            }
        };
        // All bits set, the sample that Decode must map to the upper end of its range whatever the
        // width.
        const std::uint64_t max = (bits == 32) ? 0xFFFFFFFFull : (1ull << bits) - 1;
        lurra_syntax::bit_reader::BitReader r({});
        // The samples are x, y and colour in reading order. The loop after them pads with zeros
        // until the last byte is flushed: at width 7, 21 bits gain 3 and make three bytes.
        put(max, bits), put(0, bits), put(max, bits);
        while (held) put(0, 1);
        // Made only now, since the vector may move its storage while it grows.
        r = lurra_syntax::bit_reader::BitReader(data);
        const float decode[] = {0, 10, 0, 20, 0, 1};
        const InterpolationHelpers h(static_cast<std::uint8_t>(bits),
                                     static_cast<std::uint8_t>(bits), decode);
        auto p = h.read_point(r);
        ASSERT_TRUE(p) << bits;
        EXPECT_FLOAT_EQ(static_cast<float>(p->x), 10) << bits;
        EXPECT_FLOAT_EQ(static_cast<float>(p->y), 0) << bits;
        const function::F32Pair range[] = {{0, 1}};
        auto c = h.read_colors(r, false, range);
        ASSERT_TRUE(c) << bits;
        EXPECT_FLOAT_EQ((*c)[0], 1) << bits;
    }
}

TEST(ShadingKey, DefaultSpacesAndStreamData) {
    const std::string axial =
        "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << "
        "/FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >> >>";
    auto plain = build(axial);
    // Same shading text, but the page's DefaultRGB replaces DeviceRGB. The key has to reflect
    // that, or pages with different defaults would share one cached shading.
    auto with_default = build(axial, {"[/CalRGB << /WhitePoint [0.95 1 1.09] >>]"}, nullptr,
                              "/ColorSpace << /DefaultRGB 2 0 R >>");
    ASSERT_TRUE(plain->shading && with_default->shading);
    EXPECT_EQ((*plain->shading)->color_space.kind(), color::ColorSpaceKind::DeviceRGB);
    EXPECT_EQ((*with_default->shading)->color_space.kind(), color::ColorSpaceKind::CalRGB);
    EXPECT_NE((*plain->shading)->cache_key, (*with_default->shading)->cache_key);
    // Two mesh streams with the same dictionary text but different data are
    // different shadings, also through one cache.
    const std::string tri_a = bytes({0, 0, 0, 0, 0, 100, 0, 255, 0, 0, 100, 128});
    const std::string tri_b = bytes({0, 9, 9, 0, 0, 200, 9, 255, 0, 9, 200, 128});
    cache::Cache shared;
    auto a = build(type4(tri_a), {}, &shared);
    // Both bodies have the same dictionary and twelve data bytes, so the contents of the data
    // alone can tell them apart.
    auto b = build(type4(tri_b), {}, &shared);
    ASSERT_TRUE(a->shading && b->shading);
    EXPECT_NE((*a->shading)->cache_key, (*b->shading)->cache_key);
    const auto& ta = std::get<TriangleMesh>(*(*a->shading)->shading_type).triangles;
    const auto& tb = std::get<TriangleMesh>(*(*b->shading)->shading_type).triangles;
    ASSERT_EQ(ta.size(), 1u);
    ASSERT_EQ(tb.size(), 1u);
    // The first mesh has (100, 0) here, so this shows that the second was not answered with the
    // first.
    EXPECT_EQ(tb[0].p1.position, (Point{200, 9}));
    // The same definition is built once per cache.
    auto again = build(type4(tri_a), {}, &shared);
    // Pointer equality: the repeated definition comes from a separate object store and still finds
    // the first shading. `a` is alive, so the address cannot be a reused one.
    EXPECT_EQ(again->shading->get(), a->shading->get());
}

TEST(ShadingFunctionList, EachFunctionGivesOneComponent) {
    // An RGB space takes three one-output functions, one per channel: a rising ramp, a falling
    // ramp and the calculator function in object 2.
    auto b = build("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function [" +
                       GRAY_FN.substr(10) +
                       " << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> 2 0 R ] >>",
                   {stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ pop pop }")});
    ASSERT_TRUE(b->shading);
    const auto& ra = std::get<RadialAxial>(*(*b->shading)->shading_type);
    EXPECT_TRUE(ra.function.is_multiple());
    EXPECT_EQ(ra.function.function_count(), 3u);
    // The two ramps alone would give 0.25 and 0.75. The calculator starts with this single input,
    // so its first pop succeeds and its second finds nothing.
    const float in[] = {0.25f};
    // The calculator function fails on its empty stack, so the list does.
    EXPECT_FALSE(ra.function.eval(in));
}

}  // namespace
}  // namespace lurra_interpret::shading
