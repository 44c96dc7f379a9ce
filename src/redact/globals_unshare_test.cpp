// Shared JBIG2 symbol data after a rewrite: images that share global data
// with a removed image are stored again without it, and the run refuses
// when the data would stay reachable.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cos/image_budget.h"
#include "cos/save_order.h"
#include "filters/jbig2/encode.h"
#include "redact/globals.h"
#include "redact/page.h"
#include "redact/test_util.h"
#include "testing/corpus.h"

namespace {
namespace globals_unshare {

using namespace dovel_redact;
using namespace dovel_redact::globals;
using dovel_cos::budget::ImageBudget;
using dovel_cos::object::Stream;

// Builds small PDFs in which images name a common globals object, takes image 10 off the page and
// checks what unshare does with the images left. Fixture records the reachable object numbers
// while the page still draws its images. The order matters: fill before, then edit the page or an
// image, then call unshare with the old list and the edited document. Some tests call content and
// fingerprint directly instead, to check the read limit and the hash. Expected pixels come from
// decoding the same object earlier, not from the raster.
constexpr std::uint32_t kW = 64, kH = 16;

// A 1-bit raster with small marks repeated at the given x offsets.
std::vector<std::uint8_t> raster(std::vector<std::uint32_t> xs) {
    // Rows are packed into whole bytes with the leftmost pixel in the high bit: 64 pixels make 8
    // bytes a row, 128 bytes in all. For x = 30, y = 2, set reaches byte 2 * 8 + 3 = 19 and ors in
    // 0x80 >> 6 = 0x02. Nothing checks the range, and a dash ends at x0 + 5, so an offset above 58
    // would spill into the next row.
    std::vector<std::uint8_t> r(kW / 8 * kH, 0);
    const auto set = [&](std::uint32_t x, std::uint32_t y) { r[y * (kW / 8) + x / 8] |= std::uint8_t(0x80 >> (x % 8)); };
    for (const auto x0 : xs) {
        for (std::uint32_t y = 2; y < 8; ++y) set(x0, y);         // a bar
        for (std::uint32_t x = x0 + 3; x < x0 + 6; ++x) set(x, 7); // a dash
        for (std::uint32_t y = 10; y < 13; ++y)
            for (std::uint32_t x = x0; x < x0 + 3; ++x) set(x, y);  // a square
    }
    return r;
}

// pages[i] becomes the data of image object 10 + i. encoded leaves globals as constructed, and
// Fixture stores it under both 20 and 21.
struct Shared {
    std::string globals;
    std::vector<std::string> pages;
};

// Each image coded alone, naming a globals stream without segments: the
// decoder reads the image with it, and the data is what the images share.
Shared encoded(std::size_t images) {
    Shared out;
    for (std::size_t i = 0; i < images; ++i) {
        // The first mark moves by 4 pixels per image (2, 6 and 10 for three images), so no two
        // images have the same pixels and a mix-up would show.
        const auto r = raster({2u + std::uint32_t(i) * 4, 30, 50});
        auto enc = dovel_filters::jbig2::encode_jbig2_generic(r, kW, kH);
        // A failed encode gives up the whole list, not just one image. The constructor then adds
        // no image objects, and a check of pages.size() shows it.
        if (!enc) return {};
        out.pages.emplace_back(enc->begin(), enc->end());
    }
    return out;
}

// Catalog 1 (with `catalog_extra`), pages 2, page 3 drawing images 10, 11
// (and 12 with three) that share globals 20; `image_extra[i]` goes into
// image i's dictionary; `globals_of` names each image's globals object.
struct Fixture {
    Document doc = Document::new_empty();
    Shared shared;
    // Lets unshare tell what an edit has cut off, so a test that swaps doc must take this list
    // again.
    std::vector<std::uint32_t> before;

    Fixture(std::size_t images, const std::vector<std::string>& image_extra = {}, const std::string& catalog_extra = "",
            const std::vector<std::uint32_t>& globals_of = {}) {
        shared = encoded(images);
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        std::string xobjects;
        for (std::size_t i = 0; i < images; ++i) xobjects += fmt::format("/I{} {} 0 R ", i, 10 + i);
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << " + xobjects +
                        ">> >> >>");
        for (std::size_t i = 0; i < images && i < shared.pages.size(); ++i) {
            const std::uint32_t g = i < globals_of.size() ? globals_of[i] : 20;
            // The extra text goes after the fixed entries, so a key it repeats, such as
            // /ColorSpace, stands in the dictionary twice with the test's value last.
            b.stream(static_cast<std::uint32_t>(10 + i),
                     fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /BitsPerComponent 1 "
                                 "/ColorSpace /DeviceGray /Filter /JBIG2Decode /DecodeParms << /JBIG2Globals {} 0 R >> {}",
                                 kW, kH, g, i < image_extra.size() ? image_extra[i] : ""),
                     shared.pages[i]);
        }
        b.stream(20, "", shared.globals);
        b.stream(21, "", shared.globals);  // the same content under another number
        doc = test_util::open_built(b);
        before = *dovel_cos::writer::reachable_objects(doc);
    }

    // The page draws image 10 no more.
    void remove_first() {
        // The dictionaries are copied from the page inwards and put back from the inside out,
        // because a changed copy reaches the document only through set_existing. Object 10 stays
        // stored; the page just has no reference to it.
        auto page = doc.get(3, 0);
        Dict d = *page->as_dict();
        Dict res = *d.get("Resources")->as_dict();
        Dict x = *res.get("XObject")->as_dict();
        x.remove("I0");
        res.set("XObject", Object(std::move(x)));
        d.set("Resources", Object(std::move(res)));
        // A failed ASSERT returns from this function alone, and the calling test runs on.
        ASSERT_TRUE(doc.set_existing(3, 0, Object(std::move(d))));
    }

    std::vector<std::uint8_t> pixels(std::uint32_t n) {
        // A fresh budget per call, so decoding here takes nothing from the allowance a test hands
        // to unshare.
        ImageBudget budget(doc);
        auto held = doc.get(n, 0);
        auto decoded = budget.decode(doc, *held->as_stream(), 1 << 20);
        // A failed decode comes back as an empty vector. Two failures would compare equal, so a
        // test must also check that the expected pixels are not empty.
        return decoded ? *decoded : std::vector<std::uint8_t>{};
    }

    bool reachable(std::uint32_t n) const {
        // Walks the document anew on each call, so the answer includes what unshare has stored,
        // unlike before.
        auto r = dovel_cos::writer::reachable_objects(doc);
        return r && std::ranges::find(*r, n) != r->end();
    }
};

TEST(Unshare, StoresTheOtherImagesAgainWithoutTheGlobals) {
    // Two images leave one to store again and three leave two, so the count has to follow the
    // images.
    for (const std::size_t images : {std::size_t{2}, std::size_t{3}}) {
        SCOPED_TRACE(images);
        Fixture f(images);
        ASSERT_EQ(f.shared.pages.size(), images);
        std::vector<std::vector<std::uint8_t>> drawn;
        // Decoded before the removal, while the images still use their globals. Image 10 is left
        // out, so drawn[i - 1] belongs to object 10 + i.
        for (std::size_t i = 1; i < images; ++i) drawn.push_back(f.pixels(static_cast<std::uint32_t>(10 + i)));
        f.remove_first();
        ImageBudget allowance(f.doc);
        auto n = unshare(f.doc, f.before, allowance);
        ASSERT_TRUE(n) << n.error().message();
        EXPECT_EQ(*n, images - 1);
        EXPECT_FALSE(f.reachable(20)) << "the shared data left with the image";
        for (std::size_t i = 1; i < images; ++i) {
            auto held = f.doc.get(static_cast<std::uint32_t>(10 + i), 0);
            // The parameters held the image's reference to object 20, so they must go.
            EXPECT_FALSE(held->as_stream()->dict.contains("DecodeParms"));
            EXPECT_EQ(held->as_stream()->dict.int_("BitsPerComponent"), 1);
            EXPECT_FALSE(drawn[i - 1].empty());
            EXPECT_EQ(f.pixels(static_cast<std::uint32_t>(10 + i)), drawn[i - 1]) << "the same pixels";
        }
    }
}

// Image 10 names object 20 and image 11 names object 21, two streams with equal bytes. Matching by
// object number alone would leave image 11 as it is; the count of 1 needs a comparison by content.
TEST(Unshare, DataOfTheSameContentUnderAnotherNumberGoesToo) {
    Fixture f(2, {}, "", {20, 21});
    f.remove_first();
    ImageBudget allowance(f.doc);
    auto n = unshare(f.doc, f.before, allowance);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 1u);
    EXPECT_FALSE(f.reachable(21));
}

TEST(Unshare, RefusesWhenTheDataStaysReachable) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string catalog;
        // The number of images the error reports as not stored again; 0 means that something other
        // than an image keeps the data reachable.
        std::uint64_t unfixable;
    };
    // extra[0] belongs to image 10, which is removed, so the obstacle sits in extra[1] for image
    // 11. In the last case no image is in the way, but the catalog itself still holds object 20.
    const std::vector<Case> cases = {
        {"the other image's data is in a file", {"", "/F (elsewhere.jb2)"}, "", 1},
        {"the other image is in colour", {"", "/ColorSpace /DeviceRGB"}, "", 1},
        {"the catalog refers to the data", {}, "/Private 20 0 R", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(2, c.extra, c.catalog);
        f.remove_first();
        ImageBudget allowance(f.doc);
        auto n = unshare(f.doc, f.before, allowance);
        ASSERT_FALSE(n);
        const auto* shared = n.error().as<RedactError::SharedJbig2Data>();
        ASSERT_NE(shared, nullptr) << n.error().message();
        EXPECT_EQ(shared->images, c.unfixable);
    }
}

// Sharing alone is no reason to rewrite: with before still matching the document, the count is 0
// and image 11 keeps its parameters.
TEST(Unshare, NothingRemovedNamingGlobalsReadsNoImage) {
    Fixture f(2);
    ImageBudget allowance(f.doc);
    auto n = unshare(f.doc, f.before, allowance);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_TRUE(f.doc.get(11, 0)->as_stream()->dict.contains("DecodeParms"));
}

// Global data is named only through decode parameters: a document whose
// reachable streams have none is not walked (a page of text losing its
// content stream), one whose removed image names global data is walked
// before and after storing the others again.
TEST(Unshare, WalksOnlyWhereAStreamHasDecodeParameters) {
    struct Case {
        const char* name;
        std::string stream;  // object 4, drawn by the page and then replaced
        bool remove_image;
        std::uint64_t walks;
    };
    const Case cases[] = {
        {"no stream with parameters", "/Filter /FlateDecode", false, 0},
        {"a stream with parameters, none removed", "/DecodeParms << /Predictor 12 /Columns 4 >>", false, 1},
        {"an image naming global data removed", "", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without an image to remove, the fixture is only a shell. Its document and its reachable
        // list are replaced together below, since the numbers in before belong to one document.
        Fixture f(c.remove_image ? 2 : 0);
        if (!c.remove_image) {
            dovel_testing::PdfBuilder b;
            b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
            b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
            b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
            b.stream(4, c.stream, "");
            f.doc = test_util::open_built(b);
            f.before = *dovel_cos::writer::reachable_objects(f.doc);
            auto page = f.doc.get(3, 0);
            Dict d = *page->as_dict();
            // Leaves object 4 stored but without a reference. In the second case its parameters
            // name no globals, so one walk settles it and nothing is stored that would call for
            // another.
            d.remove("Contents");
            ASSERT_TRUE(f.doc.set_existing(3, 0, Object(std::move(d))));
        } else {
            f.remove_first();
        }
        ImageBudget allowance(f.doc);
        globals::Run run;
        auto n = unshare(f.doc, f.before, allowance, run);
        ASSERT_TRUE(n) << n.error().message();
        EXPECT_EQ(*n, c.remove_image ? 1u : 0u);
        EXPECT_EQ(run.walks, c.walks);
    }
}

TEST(Unshare, ASmallRunAllowanceRefuses) {
    Fixture f(2);
    f.remove_first();
    // Each call here gets its own Run, so the charge of a refused one cannot count against the
    // next.
    globals::Run run;
    run.limit = 0;  // the decoded size's one unit is already too much
    ImageBudget allowance(f.doc);
    auto fp = content(run, f.doc, 20, allowance);
    ASSERT_FALSE(fp);
    EXPECT_EQ(fp.error().kind(), RedactError::Kind::Jbig2ReadLimit);
    globals::Run whole;
    whole.limit = 0;
    auto n = unshare(f.doc, f.before, allowance, whole);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind(), RedactError::Kind::Jbig2ReadLimit) << "the caller's run and its limit";
    globals::Run fresh;
    // The same document passes with the default limit, so the refusals above come from the limit.
    ASSERT_TRUE(unshare(f.doc, f.before, allowance, fresh));
    EXPECT_GT(fresh.used, 0u) << "the run keeps its charge";
}

TEST(Unshare, BadImageEntries) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Object>> entries;
        // The refusal's image count, or none for success.
        std::optional<std::uint64_t> unfixable;
    };
    // 4294967296 is 2^32, so the product is 2^64 and would wrap to 0 in 64 bits. 8193 * 8193 is
    // 67,125,249, just past 8192 * 8192 = 67,108,864. With a number as DecodeParms, image 11 names
    // no globals, so the call succeeds with a count of 0.
    const std::vector<Case> cases = {
        {"a width times height past 64 bits", {{"Width", Object(4294967296)}, {"Height", Object(4294967296)}}, 1},
        {"past 67,108,864 pixels", {{"Width", Object(8193)}, {"Height", Object(8193)}}, 1},
        {"a negative width", {{"Width", Object(-1)}}, 1},
        {"a height of the wrong type", {{"Height", Object(dovel_cos::object::PdfString{})}}, 1},
        {"decode parameters of the wrong type name no globals", {{"DecodeParms", Object(5)}}, std::nullopt},
    };
    for (const Case& c : cases) {
        Fixture f(2);
        f.remove_first();
        // The entries are set on a copy that goes back under number 11, so the page's reference
        // and before still fit.
        Object image = *f.doc.get(11, 0);
        for (const auto& [key, value] : c.entries) image.as_stream_mut()->dict.set(key, value);
        ASSERT_TRUE(f.doc.set_existing(11, 0, std::move(image)));
        ImageBudget allowance(f.doc);
        auto n = unshare(f.doc, f.before, allowance);
        if (c.unfixable) {
            ASSERT_FALSE(n) << c.name;
            const auto* shared = n.error().as<RedactError::SharedJbig2Data>();
            ASSERT_TRUE(shared) << c.name << ": " << n.error().message();
            EXPECT_EQ(shared->images, *c.unfixable) << c.name;
        } else {
            ASSERT_TRUE(n) << c.name << ": " << n.error().message();
            EXPECT_EQ(*n, 0u) << c.name;
        }
    }
}

TEST(Unshare, GlobalsPast32MiBAreFingerprintedAsStored) {
    Fixture f(2);
    // One byte past the limit when decoded, yet small when stored, since zeros compress well.
    const std::vector<std::uint8_t> zeros(kGlobalsLimit + 1, 0);
    const Stream big = Stream::flate(Dict(), zeros);
    ASSERT_TRUE(f.doc.set_existing(20, 0, Object(big)));
    globals::Run run;
    ImageBudget allowance(f.doc);
    auto fp = content(run, f.doc, 20, allowance);
    // The result can hold an error or an empty value, so both layers are checked before the double
    // dereference.
    ASSERT_TRUE(fp && *fp) << (fp ? "" : fp.error().message());
    EXPECT_EQ(**fp, fingerprint(big.data.view())) << "the stored bytes";
    // The recorded size stops at the limit; it is not the decoded length, which is one more.
    EXPECT_EQ(run.sizes[20], kGlobalsLimit);
    EXPECT_GE(run.used, kUndecodedCharge);
}

TEST(Fingerprint, IsSipHash13OverTheLengthAndTheBytes) {
    const std::string text = "abc";
    const std::uint64_t fp = fingerprint(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    std::string hex;
    // Takes the low byte first, the order in which SipHash writes its result; printing fp as one
    // number would reverse the bytes.
    for (int i = 0; i < 8; ++i) hex += fmt::format("{:02X}", (fp >> (8 * i)) & 0xFF);
    EXPECT_EQ(hex, "C9E61644B3E4A34A") << "openssl mac SIPHASH, c-rounds 1, d-rounds 3, zero key";
    if (dovel_testing::have_tool("openssl")) {
        dovel_testing::TempDir dir;
        const auto in = dir / "in.bin";
        // The length goes in front as eight bytes, low byte first, so the tool reads 03, seven
        // zero bytes and then abc, 11 bytes in all.
        std::string bytes(8, '\0');
        bytes[0] = 3;
        bytes += text;
        dovel_testing::write_file(in, bytes.data(), bytes.size());
        const auto run = dovel_testing::run_tool({"openssl", "mac", "-macopt", "hexkey:00000000000000000000000000000000",
                                                  "-macopt", "size:8", "-macopt", "c-rounds:1", "-macopt", "d-rounds:3",
                                                  "-in", in.string(), "SIPHASH"});
        // Eight bytes print as 16 hex digits, and substr cuts off what follows them. If the tool
        // exits with an error, the fixed value above is the whole test.
        if (run.exit_code == 0) EXPECT_EQ(run.out.substr(0, 16), hex);
    }
}

}  // namespace globals_unshare
}  // namespace
