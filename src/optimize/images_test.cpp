// The image inventory: effective resolutions over every placement, the
// colour-remapped XObjects, where references live, and the walk's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "filters/encode.h"
#include "optimize/images.h"
#include "optimize/test_fixture.h"

namespace dovel_optimize::images {
namespace {

using namespace fixture;

// An image's resolution reads as infinity once the walk had to leave part of the content out, so
// no finite value can pass for the true minimum. Infinity equals itself, so the tests can compare
// it exactly.
constexpr double kInf = std::numeric_limits<double>::infinity();
// With 100 samples a side, a placement s points wide gives 100 * 72 / s: 72 points read 100, 144
// read 50, and a single point reads 7200.
constexpr std::string_view kImage100 =
    "<< /Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8 >>";

// Pages are expected at consecutive numbers from 3, so a test's other objects must start after its
// last page: two pages take 3 and 4, four take 3 to 6.
std::vector<ObjRef> refs(std::uint32_t pages) {
    std::vector<ObjRef> out;
    for (std::uint32_t k = 0; k < pages; ++k) out.push_back({3 + k, 0});
    return out;
}

// The callback always agrees to go on, so cancellation cannot occur here. A failed walk is
// recorded as a test failure and yields an empty inventory, which lets the caller run on instead
// of dereferencing an error.
Inventory walk(const Doc& d, std::uint32_t pages = 1) {
    auto r = walk_pages(d.doc, refs(pages), [](std::uint64_t) { return true; });
    EXPECT_TRUE(r.has_value());
    return r ? std::move(*r) : Inventory{};
}

// Page 3 with content 4 drawing image 10 (/Im) and listing Form 20 (/F).
Doc one_page(std::string_view content, std::string_view page_extra = "",
             std::string_view image = kImage100) {
    // The resources name object 20 but it is not written here; a test that draws /F has to put
    // that Form itself. The extra text lands inside the page dictionary, after /Resources.
    Doc d = pages_doc({"/Contents 4 0 R /Resources << /XObject << /Im 10 0 R /F 20 0 R >> >> " +
                       std::string(page_extra)});
    d.put_stream(4, "<< >>", content);
    d.put_stream(10, image, "x");
    return d;
}

struct ResolutionCase {
    const char* name;
    std::string content;
    std::string page_extra;
    std::string image;
    double expected;  // NaN: no entry
};

// The expected figures follow one rule: samples * 72 / points on each axis, the lower axis taken,
// then the lowest over all placements, divided by the user unit. A unit below 1 or of the wrong
// type counts as 1, and a large one is capped at 75000.
TEST(ImageInventory, EffectiveResolutions) {
    const double none = std::nan("");
    // On a 72 point square this image reads 300 across and 100 down, so the case fails if the walk
    // picks the wrong axis.
    const std::string wide =
        "<< /Subtype /Image /Width 300 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8 >>";
    const std::vector<ResolutionCase> cases = {
        {"an inch square", "q 72 0 0 72 0 0 cm /Im Do Q", "", std::string(kImage100), 100},
        {"twice, the larger placement wins", "q 72 0 0 72 0 0 cm /Im Do Q q 144 0 0 144 0 0 cm /Im Do Q", "",
         std::string(kImage100), 50},
        {"the smaller axis", "q 72 0 0 72 0 0 cm /Im Do Q", "", wide, 100},
        {"rotated a quarter turn", "q 0 72 -72 0 10 10 cm /Im Do Q", "", std::string(kImage100), 100},
        {"translation plays no part", "q 72 0 0 72 500 -300 cm /Im Do Q", "", std::string(kImage100), 100},
        {"nested cm multiply", "q 2 0 0 2 0 0 cm 36 0 0 36 0 0 cm /Im Do Q", "", std::string(kImage100), 100},
        {"user unit 2 halves", "q 72 0 0 72 0 0 cm /Im Do Q", "/UserUnit 2", std::string(kImage100), 50},
        {"user unit 0.5 reads 1", "q 72 0 0 72 0 0 cm /Im Do Q", "/UserUnit 0.5", std::string(kImage100), 100},
        {"user unit 0 reads 1", "q 72 0 0 72 0 0 cm /Im Do Q", "/UserUnit 0", std::string(kImage100), 100},
        {"user unit capped", "q 72 0 0 72 0 0 cm /Im Do Q", "/UserUnit 100000", std::string(kImage100),
         100.0 / 75000},
        {"a name user unit reads 1", "q 72 0 0 72 0 0 cm /Im Do Q", "/UserUnit /Two", std::string(kImage100), 100},
        {"an unbalanced Q keeps the initial matrix", "Q Q 72 0 0 72 0 0 cm /Im Do", "", std::string(kImage100),
         100},
        {"Q restores", "q 144 0 0 144 0 0 cm Q 72 0 0 72 0 0 cm /Im Do", "", std::string(kImage100), 100},
        {"a short cm is ignored", "72 0 0 72 0 cm 72 0 0 72 0 0 cm /Im Do", "", std::string(kImage100), 100},
        {"zero width placement", "q 0 0 0 72 0 0 cm /Im Do Q", "", std::string(kImage100), none},
        {"indirect width", "q 72 0 0 72 0 0 cm /Im Do Q", "",
         "<< /Subtype /Image /Width 30 0 R /Height 100 >>", none},
        {"whole real width", "q 72 0 0 72 0 0 cm /Im Do Q", "", "<< /Subtype /Image /Width 100.0 /Height 100 >>",
         100},
        {"listed, never drawn", "", "", std::string(kImage100), none},
        {"an unknown name", "/Nope Do", "", std::string(kImage100), none},
        {"inline images are not images", "BI /W 1 /H 1 /CS /G /BPC 8 ID x EI", "", std::string(kImage100), none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d = one_page(c.content, c.page_extra, c.image);
        // This is the target of the "indirect width" case. It resolves to a usable 100, so the
        // missing entry there shows that a referenced width is not followed.
        d.put(30, "100");
        Inventory inv = walk(d);
        auto it = inv.resolutions.find({10, 0});
        // NaN compares unequal to everything, itself included, so the marker has to be tested with
        // isnan.
        if (std::isnan(c.expected)) {
            EXPECT_EQ(it, inv.resolutions.end());
        } else {
            ASSERT_NE(it, inv.resolutions.end());
            // The tolerance scales with the value because the expected figures run from 100 down
            // to about 0.0013 in the capped case.
            EXPECT_NEAR(it->second, c.expected, 1e-9 * c.expected);
        }
        // An incomplete walk also marks images as colour bound, so an empty set shows both that
        // nothing remaps colours and that no case was cut short.
        EXPECT_TRUE(inv.colour_bound.empty());
    }
}

// The page's scale of 2 and the Form's /Matrix of 18 multiply to 36 points, half an inch, so 100
// samples read 200. Dropping either matrix would change the figure.
TEST(ImageInventory, FormsCarryTheirMatrices) {
    Doc d = one_page("q 2 0 0 2 0 0 cm /F Do Q");
    d.put_stream(20, "<< /Subtype /Form /BBox [0 0 1 1] /Matrix [18 0 0 18 0 0] >>", "/Im Do");
    Inventory inv = walk(d);
    EXPECT_NEAR(inv.resolutions.at({10, 0}), 200, 1e-9);
}

TEST(ImageInventory, FormsWithOwnResources) {
    // The Form names the image under its own resources, drawn at 72 and 144.
    Doc d = one_page("q 72 0 0 72 0 0 cm /F Do Q q 144 0 0 144 0 0 cm /F Do Q q 72 0 0 72 9 9 cm /F Do Q");
    d.put_stream(20, "<< /Subtype /Form /BBox [0 0 1 1] /Resources 21 0 R >>", "/Own Do");
    d.put(21, "<< /XObject << /Own 10 0 R >> >>");
    Inventory inv = walk(d);
    // The placements read 100, 50 and 100, and the lowest is kept. The Form must therefore be
    // walked again at a new scale, not just the first time it is met.
    EXPECT_NEAR(inv.resolutions.at({10, 0}), 50, 1e-9);
    // A holding names the child, the object whose body contains the reference, and the entry it
    // sits under. Here 20 refers to 21 as its resources, and 21 refers to the image as /Own.
    EXPECT_TRUE(inv.read.entries.contains(Holding{21, 20, Entry::resources()}));
    EXPECT_TRUE(inv.read.entries.contains(Holding{10, 21, Entry::name("Own")}));
}

TEST(ImageInventory, CyclesAreWalkedOnceAndStayComplete) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::string>> forms;
    };
    // The longest chain runs 20, then 30 to 39: eleven Forms, within the twelve that NestingLimit
    // allows. The walk has to stop because a Form is already open, and that must not count as lost
    // content, or the image would read infinity instead of 100.
    const std::vector<Case> cases = {
        {"a Form drawing itself", {{20, "/Im Do /F Do"}}},
        {"through another", {{20, "/G Do"}, {21, "/Im Do /F Do"}}},
        {"through ten others",
         {{20, "/H0 Do"}, {30, "/H1 Do"}, {31, "/H2 Do"}, {32, "/H3 Do"}, {33, "/H4 Do"}, {34, "/H5 Do"},
          {35, "/H6 Do"}, {36, "/H7 Do"}, {37, "/H8 Do"}, {38, "/H9 Do"}, {39, "/Im Do /F Do"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d = pages_doc({"/Contents 4 0 R /Resources 5 0 R"});
        d.put(5, "<< /XObject << /Im 10 0 R /F 20 0 R /G 21 0 R /H0 30 0 R /H1 31 0 R /H2 32 0 R /H3 33 0 R /H4 34 0 R "
                 "/H5 35 0 R /H6 36 0 R /H7 37 0 R /H8 38 0 R /H9 39 0 R >> >>");
        d.put_stream(4, "<< >>", "72 0 0 72 0 0 cm /F Do");
        d.put_stream(10, kImage100, "x");
        // These Forms have no /Resources, so their names are looked up in the page's object 5.
        // That is how /F inside a Form leads back to object 20.
        for (const auto& [n, content] : c.forms) d.put_stream(n, "<< /Subtype /Form /BBox [0 0 1 1] >>", content);
        Inventory inv = walk(d);
        EXPECT_NEAR(inv.resolutions.at({10, 0}), 100, 1e-9);
        EXPECT_TRUE(inv.colour_bound.empty());
    }
}

// Forms 20.. nested `depth` deep, the innermost drawing the image.
Doc nested(std::uint32_t depth) {
    Doc d = pages_doc({"/Contents 4 0 R"});
    // The first /Im is drawn before the cm, one point wide, and reads 7200. The image thus has an
    // entry even when the nested drawing is never reached, and the test can tell a cut walk from
    // an undrawn image.
    d.put_stream(4, "<< >>", "/Im Do 72 0 0 72 0 0 cm /N Do");
    // Object 3 is written a second time, now with /Resources. The later put has to win, since the
    // text given to pages_doc held only /Contents and the names /Im and /N need a dictionary.
    d.put(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /Im 10 0 R /N 20 0 R >> >> >>");
    d.put_stream(10, kImage100, "x");
    for (std::uint32_t k = 0; k < depth; ++k) {
        const std::uint32_t n = 20 + k;
        // The innermost Form draws the image instead of /N. Its /N names an object that is not
        // written, which does no harm because it is not drawn.
        const bool last = k + 1 == depth;
        d.put_stream(n,
                     "<< /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im 10 0 R /N " +
                         std::to_string(n + 1) + " 0 R >> >> >>",
                     last ? "/Im Do" : "/N Do");
    }
    return d;
}

// Twelve nested Forms are walked to the end and the innermost placement gives 100. At thirteen the
// finite 7200 seen on the page must be replaced by infinity, and the image marked colour bound,
// because a lower resolution may lie beyond the cut.
TEST(ImageInventory, NestingLimit) {
    struct Case {
        std::uint32_t depth;
        bool complete;
    };
    for (const Case c : {Case{12, true}, Case{13, false}}) {
        SCOPED_TRACE(c.depth);
        Inventory inv = walk(nested(c.depth));
        ASSERT_TRUE(inv.resolutions.contains({10, 0}));
        if (c.complete) {
            EXPECT_NEAR(inv.resolutions.at({10, 0}), 100, 1e-9);
            EXPECT_FALSE(inv.colour_bound.contains(10));
        } else {
            EXPECT_EQ(inv.resolutions.at({10, 0}), kInf);
            EXPECT_TRUE(inv.colour_bound.contains(10));
        }
    }
}

TEST(ImageInventory, ColourRemappingBindsEveryListedXObject) {
    struct Case {
        const char* colour_space;
        bool bound;
    };
    // Only a default for RGB or gray binds, whether the dictionary is direct or reached through
    // object 7. A CMYK default or an ordinary named space leaves the images free.
    const std::vector<Case> cases = {
        {"<< /DefaultRGB /DeviceRGB >>", true},
        {"<< /DefaultGray /DeviceGray >>", true},
        {"7 0 R", true},
        {"<< /DefaultCMYK /DeviceCMYK >>", false},
        {"<< /CS0 /DeviceRGB >>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour_space);
        Doc d = pages_doc({std::string("/Contents 4 0 R /Resources << /ColorSpace ") + c.colour_space +
                           " /XObject << /Im 10 0 R /Other 11 0 R /F 20 0 R >> >>"});
        d.put(7, "<< /DefaultGray /DeviceGray >>");
        d.put_stream(4, "<< >>", "72 0 0 72 0 0 cm /F Do");
        d.put_stream(10, kImage100, "x");
        d.put_stream(11, kImage100, "x");
        // The Form's own image inherits the flag from where it is drawn.
        d.put_stream(20, "<< /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /In 12 0 R >> >> >>",
                     "/In Do");
        d.put_stream(12, kImage100, "x");
        Inventory inv = walk(d);
        // Object 11 is listed but not drawn and 20 is a Form, yet both follow the flag; 12 gets it
        // only through the Form that lists it.
        for (std::uint32_t n : {10u, 11u, 20u, 12u}) EXPECT_EQ(inv.colour_bound.contains(n), c.bound) << n;
        EXPECT_NEAR(inv.resolutions.at({12, 0}), 100, 1e-9);
    }
}

// The first page alone would give 100. The second lists the same image but its content cannot be
// read, so it might draw it at any size: the walk still succeeds, and the image turns infinite and
// colour bound.
TEST(ImageInventory, ADamagedPageMakesTheInventoryIncomplete) {
    Doc d = pages_doc({"/Contents 6 0 R /Resources << /XObject << /Im 10 0 R >> >>",
                       "/Contents 7 0 R /Resources << /XObject << /Im 10 0 R >> >>"});
    d.put_stream(6, "<< >>", "72 0 0 72 0 0 cm /Im Do");
    d.put_stream(10, kImage100, "x");
    // A zlib header, then a block of the reserved type.
    const std::vector<std::uint8_t> broken = {0x78, 0x9C, 0xFF, 0xFF, 0xFF};
    for (const auto& [name, dict, data] : std::vector<std::tuple<std::string, std::string, std::vector<std::uint8_t>>>{
             {"damaged flate", "<< /Filter /FlateDecode >>", broken},
             {"an unknown filter", "<< /Filter /Unheard >>", bytes("q Q")}}) {
        SCOPED_TRACE(name);
        d.put_stream(7, dict, data);
        auto budget = dovel_cos::budget::DecodeBudget::page();
        // The same stream is decoded directly first, which ties the walk's result to a content
        // failure and not to some other cause.
        EXPECT_FALSE(content_bytes(d.doc, parse("7 0 R"), budget));
        Inventory inv = walk(d, 2);
        EXPECT_EQ(inv.resolutions.at({10, 0}), kInf);
        EXPECT_TRUE(inv.colour_bound.contains(10));
    }
}

TEST(ImageInventory, ProgressAndCancellation) {
    Doc d = one_page("72 0 0 72 0 0 cm /Im Do");
    std::vector<std::uint64_t> seen;
    // The page is given twice on purpose: the callback runs once per list item, with the number of
    // items already passed, so repeats are not merged and the counts are 0 and 1.
    auto r = walk_pages(d.doc, {{3, 0}, {3, 0}}, [&](std::uint64_t n) {
        seen.push_back(n);
        return true;
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1}));
    auto stopped = walk_pages(d.doc, refs(1), [](std::uint64_t) { return false; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), OptimizeError::Cancelled);
    // The refusal comes at the second call, after one page has been walked; the partial inventory
    // is not returned.
    auto later = walk_pages(d.doc, {{3, 0}, {3, 0}}, [](std::uint64_t n) { return n < 1; });
    ASSERT_FALSE(later);
    EXPECT_TRUE(effective_resolutions(d.doc, refs(1)).contains({10, 0}));
}

TEST(ImageInventory, WhereReferencesLive) {
    Doc d;
    d.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    d.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 6 0 R >>");
    d.put(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources 5 0 R >>");
    d.put_stream(4, "<< >>", "");
    d.put(5, "<< /XObject 7 0 R >>");
    // /Direct holds a dictionary in place, not a reference, so it adds no holding; /Up does.
    // Object 6 is recorded although page 3 has resources of its own that hide it.
    d.put(6, "<< /XObject << /Up 11 0 R /Direct << >> >> >>");
    d.put(7, "<< /Im 10 0 R /Dict << /A 1 >> >>");
    d.put_stream(10, kImage100, "x");
    d.put_stream(11, kImage100, "x");
    Inventory inv = walk(d);
    const std::vector<Holding> expected = {
        {5, 3, Entry::resources()}, {7, 5, Entry::xobject()}, {10, 7, Entry::name("Im")},
        {6, 2, Entry::resources()}, {11, 6, Entry::name("Up")},
    };
    // The size check together with the lookups below makes the match exact: an extra holding fails
    // here, a missing one there.
    EXPECT_EQ(inv.read.entries.size(), expected.size());
    for (const auto& h : expected) EXPECT_TRUE(inv.read.entries.contains(h)) << h.child << " in " << h.holder;
    // The nodes are the page and the tree node above it, both visited for resources; the catalog
    // and the resource dictionaries are not among them.
    EXPECT_EQ(inv.read.nodes, (std::unordered_set<std::uint32_t>{2, 3}));
    EXPECT_TRUE(inv.resolutions.empty());
}

TEST(ImageInventory, HeldPageResources) {
    Doc d;
    d.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    d.put(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 8 0 R] /Count 3 /Resources << /Font << >> >> >>");
    d.put(3, "<< /Type /Page /Parent 2 0 R >>");
    d.put(4, "<< /Type /Page /Parent 2 0 R /Resources 5 0 R >>");
    d.put(5, "<< /XObject << >> >>");
    d.put(8, "<< /Type /Page /Parent 2 0 R /Resources 9 0 R >>");
    d.put(9, "[1 2]");
    auto inherited = held_page_resources(d.doc, {3, 0});
    ASSERT_TRUE(inherited);
    // The second member is the object whose body contains the dictionary. Page 3 inherits a direct
    // one, so that is the tree node 2, while page 4's is the referenced object 5.
    EXPECT_EQ(inherited->second, (ObjRef{2, 0}));
    EXPECT_TRUE(inherited->first.contains("Font"));
    auto own = held_page_resources(d.doc, {4, 0});
    ASSERT_TRUE(own);
    EXPECT_EQ(own->second, (ObjRef{5, 0}));
    // Page 8 has a /Resources entry that resolves to an array. The lookup fails there and does not
    // fall back to the usable dictionary on the parent.
    EXPECT_FALSE(held_page_resources(d.doc, {8, 0}));
    EXPECT_FALSE(held_page_resources(d.doc, {99, 0}));
}

TEST(ImageInventory, ContentBytesJoinStreams) {
    Doc d;
    d.put_stream(4, "<< >>", "q");
    d.put_stream(5, "<< >>", "Q");
    d.put_stream(6, "<< /Filter /FlateDecode >>", "broken");
    d.put(7, "[4 0 R 9 0 R 5 0 R]");
    auto budget = dovel_cos::budget::DecodeBudget::page();
    auto joined = content_bytes(d.doc, parse("7 0 R"), budget);
    ASSERT_TRUE(joined);
    // Each stream is followed by a space, the last one too, so tokens of neighbouring streams
    // cannot run together. Object 9 does not exist and is skipped.
    EXPECT_EQ(std::string(joined->begin(), joined->end()), "q Q ");
    // A stream that exists but does not decode fails the whole join, where a missing one is passed
    // over.
    EXPECT_FALSE(content_bytes(d.doc, parse("[4 0 R 6 0 R]"), budget));
    // A value that is neither a stream nor an array counts as empty content, which callers can
    // tell apart from a failure.
    auto none = content_bytes(d.doc, parse("12"), budget);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// The walk keeps what it decodes whole, stream by stream, for the
// unused-entry scan: page contents met through references and Forms, with
// the same inventory as a walk that keeps nothing.
TEST(ImageInventory, KeepsTheContentItDecodes) {
    Doc d = pages_doc({"/Contents [4 0 R 5 0 R] /Resources << /XObject << /Im 10 0 R /F 20 0 R >> >>",
                       "/Contents 6 0 R /Resources << /XObject << /Im 10 0 R >> >>"});
    const std::string drawn = "q 50 0 0 50 0 0 cm /Im Do Q";
    auto packed = dovel_filters::encode(dovel_filters::Filter::Flate, {}, bytes(drawn));
    ASSERT_TRUE(packed);
    d.put_stream(4, "<< /Filter /FlateDecode >>", *packed);
    d.put_stream(5, "<< >>", "/F Do");
    // Predictor 1 means no prediction, so these bytes would decode just like object 4's. The
    // presence of parameters is enough to keep the stream out of the store.
    d.put_stream(6, "<< /Filter /FlateDecode /DecodeParms << /Predictor 1 >> >>", *packed);
    d.put_stream(10, kImage100, "x");
    d.put_stream(20, "<< /Subtype /Form /BBox [0 0 1 1] >>", "/Im Do");
    DecodedContents kept;
    auto with = walk_pages(d.doc, refs(2), [](std::uint64_t) { return true; }, &kept);
    ASSERT_TRUE(with);
    EXPECT_EQ(with->resolutions, walk(d, 2).resolutions);
    const auto text = [&](std::uint32_t num) {
        const auto obj = d.doc.get(num, 0);
        const std::vector<std::uint8_t>* held = kept.find(num, *obj->as_stream());
        // The marker separates a stream that was not kept from one kept with no bytes.
        return held ? std::string(held->begin(), held->end()) : std::string("(none)");
    };
    EXPECT_EQ(text(4), drawn);
    EXPECT_EQ(text(5), "/F Do");
    EXPECT_EQ(text(20), "/Im Do");
    EXPECT_EQ(text(6), "(none)") << "a stream with parameters is decoded again";
    EXPECT_EQ(kept.size(), 3u);
}

// A Form chain of seven levels, each drawing the next ten times at scales no
// other path reaches: ten million placements, cut short by the limits.
Doc fan_out(std::uint32_t pages) {
    std::vector<std::string> entries(pages, "/Contents 9 0 R /Resources << /XObject << /F 20 0 R >> >>");
    Doc d = pages_doc(entries);
    d.put_stream(9, "<< >>", "/F Do");
    // The cm operators at a level are not wrapped in q and Q, so they pile up: the first level
    // draws at 2, 4, 8 up to 1024. With a different prime per level, all products of the seven
    // powers differ, and remembering Forms by matrix cannot merge any of the paths.
    const int primes[] = {2, 3, 5, 7, 11, 13, 17};
    for (int level = 0; level < 7; ++level) {
        const std::uint32_t n = 20 + level;
        std::string content;
        for (int k = 0; k < 10; ++k) content += std::to_string(primes[level]) + " 0 0 1 0 0 cm /N Do ";
        const std::string next = level == 6 ? "10" : std::to_string(n + 1);
        d.put_stream(n, "<< /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /N " + next + " 0 R >> >> >>",
                     content);
    }
    d.put_stream(10, kImage100, "x");
    return d;
}

TEST(ImageInventory, AFormDrawnTenMillionTimesStopsAtTheBudgets) {
    for (std::uint32_t pages : {1u, 4u}) {
        SCOPED_TRACE(pages);
        Inventory inv = walk(fan_out(pages), pages);
        ASSERT_TRUE(inv.resolutions.contains({10, 0}));
        // Seven levels stay within the nesting limit, so it is the amount of work that ends the
        // walk, and the image must then read infinity and not the lowest value found so far.
        EXPECT_EQ(inv.resolutions.at({10, 0}), kInf);
        EXPECT_TRUE(inv.colour_bound.contains(10));
    }
}

TEST(ImageInventory, HundredThousandNestedSaves) {
    std::string content(100000, 'q');
    std::string spaced;
    // The spaces are needed because adjacent letters would read as one long unknown operator
    // instead of 100000 saves.
    for (char c : content) (spaced += c) += ' ';
    spaced += "72 0 0 72 0 0 cm /Im Do";
    for (int k = 0; k < 100000; ++k) spaced += " Q";
    spaced += " /Im Do";
    Doc d = one_page(spaced);
    Inventory inv = walk(d);
    // The last drawing follows the final restore, at one point and 7200, so the 100 from the
    // deepest level stays the lowest. A finite result also shows that such deep saves do not make
    // the walk incomplete.
    EXPECT_NEAR(inv.resolutions.at({10, 0}), 100, 1e-9);
}

}  // namespace
}  // namespace dovel_optimize::images
