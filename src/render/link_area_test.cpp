/*
 * Checks link_quads and resolve_uri on literal values, with no document involved. The first test
 * starts from one good and one flat quadrilateral and joins or damages copies of them; the second
 * runs a table of base, URI and expected result.
 */
#include "render/link_area.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace dovel_render::link_area;

std::vector<std::optional<float>> values(std::initializer_list<float> v) {
    return std::vector<std::optional<float>>(v.begin(), v.end());
}

// With the slack of 0.01, x may run from -0.01 to 100.01 and y from -0.01 to 20.01.
const std::array<float, 4> kRect{0, 0, 100, 20};

TEST(LinkQuads, Filters) {
    auto quad = values({0, 10, 50, 10, 0, 0, 50, 0});
    auto flat = values({0, 5, 10, 5, 20, 5, 30, 5});
    // Only 0.02 high but with area, so it is kept, while all of `flat` lies at y = 5.
    auto sliver = values({0, 0, 1, 0, 0, 0.02f, 1, 0.02f});
    EXPECT_EQ(link_quads(quad, kRect).size(), 1u);
    EXPECT_TRUE(link_quads(flat, kRect).empty());
    EXPECT_EQ(link_quads(sliver, kRect).size(), 1u);
    auto three = quad;
    three.insert(three.end(), flat.begin(), flat.end());
    three.insert(three.end(), quad.begin(), quad.end());
    EXPECT_EQ(link_quads(three, kRect).size(), 2u);
    EXPECT_TRUE(link_quads(values({0, 1, 2, 3, 4, 5, 6}), kRect).empty());
    // A ninth value rejects the whole list; the complete quadrilateral before it is not salvaged.
    auto nine = quad;
    nine.push_back(1);
    EXPECT_TRUE(link_quads(nine, kRect).empty());
    auto with_nan = three;
    // Index 9 falls in the flat quadrilateral, which would be dropped anyway, yet the NaN still
    // empties the result.
    with_nan[9] = NAN;
    EXPECT_TRUE(link_quads(with_nan, kRect).empty());
    auto missing = three;
    missing[3].reset();
    EXPECT_TRUE(link_quads(missing, kRect).empty());
    EXPECT_EQ(link_quads(values({-0.005f, 10, 50, 10, 0, 0, 50, 0}), kRect).size(), 1u);
    EXPECT_TRUE(link_quads(values({-0.02f, 10, 50, 10, 0, 0, 50, 0}), kRect).empty());
    std::vector<std::optional<float>> many;
    // 1024 times 8 values is exactly kMaxQuadValues; one more quadrilateral makes 8200 and nothing
    // is returned.
    for (int i = 0; i < 1024; ++i) many.insert(many.end(), quad.begin(), quad.end());
    EXPECT_EQ(link_quads(many, kRect).size(), 1024u);
    many.insert(many.end(), quad.begin(), quad.end());
    EXPECT_TRUE(link_quads(many, kRect).empty());
}

TEST(ResolveUri, Edges) {
    struct Case {
        std::optional<std::string> base;
        std::string uri;
        std::optional<std::string> want;
    };
    const std::string b = "http://Example.COM:80/docs/a/index.html";
    const Case cases[] = {
        {std::nullopt, "x.html", std::nullopt},
        {b, "mailto:a@b.example", std::nullopt},
        {b, "javascript:alert(1)", std::nullopt},
        {b, "C:\\file.pdf", std::nullopt},
        {b, "page.html", "http://example.com/docs/a/page.html"},
        {b, "  ../up.html  ", "http://example.com/docs/up.html"},
        {b, "..\\back\\x.html", "http://example.com/docs/back/x.html"},
        {b, "//other.example/p", "http://other.example/p"},
        {b, "//other.example", "http://other.example/"},
        {"https://a.example:443", "x?q=1#f", "https://a.example/x?q=1#f"},
        {"https://a.example:8443/", "y", "https://a.example:8443/y"},
        {"https://a.example/", "//b\xC3\xBC" "cher.example/z", "https://xn--bcher-kva.example/z"},
        {"file:///tmp/x", "y", std::nullopt},
        {"ftp://a.example/", "y", std::nullopt},
        {"a.example/base", "y", std::nullopt},
        {"http:///x", "y", std::nullopt},
        {b, "a b.html", std::nullopt},
        {b, "a\tb.html", std::nullopt},
        {b, "", std::nullopt},
        {"http://a.example/" + std::string(8192 - 17, 'x'), "y", "http://a.example/y"},
        {"http://a.example/" + std::string(8193 - 17, 'x'), "y", std::nullopt},
        {"  http://a.example/" + std::string(8192 - 17, 'x') + "  ", "y", "http://a.example/y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_uri(c.base, c.uri), c.want) << (c.base ? c.base->substr(0, 40) : "-") << " + " << c.uri;
    }
}

}  // namespace
