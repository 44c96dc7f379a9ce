// The optimiser's records and driver: names, presets, equality, error
// texts, the size measure, the version check and the order of the steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "crypt/create.h"
#include "optimize/lib.h"
#include "optimize/test_fixture.h"

namespace dovel_optimize {
namespace {

using namespace fixture;
using C = Compatibility;

// White space at both ends is ignored, one "pdf " prefix in any mix of cases may follow, and the
// rest must be a listed version or "retain". So "  pdf 2.0  " gives V2_0, while "pdf1.7" lacks the
// space, "PDF  1.7" has one too many and "pdf pdf 1.7" repeats the prefix; all three give nullopt.
TEST(CompatibilityFromName, TrimsPrefixAndCase) {
    struct Case {
        const char* text;
        std::optional<C> want;
    };
    // The byte escapes stand in literals of their own because a hex escape takes in every hex
    // digit that follows, here the first digit of the version. The last row is a lone lead byte:
    // it must not be trimmed as if it were half of a no-break space.
    const Case cases[] = {
        {"1.4", C::V1_4},
        {"1.5", C::V1_5},
        {"1.6", C::V1_6},
        {"1.7", C::V1_7},
        {"2.0", C::V2_0},
        {"retain", C::Retain},
        {"RETAIN", C::Retain},
        {"Retain", C::Retain},
        {"PDF 1.7", C::V1_7},
        {"  pdf 2.0  ", C::V2_0},
        {"Pdf retain", C::Retain},
        {"pDf 1.5", C::V1_5},
        {"\t\n1.6\r", C::V1_6},
        {"\xC2\xA0" "1.4" "\xE3\x80\x80", C::V1_4},     // no-break space, ideographic space
        {"\xE2\x80\x83PDF 1.7\xE2\x80\xA8", C::V1_7},   // em space, line separator
        {"PDF  1.7", std::nullopt},
        {"1.70", std::nullopt},
        {"pdf", std::nullopt},
        {"pdf ", std::nullopt},
        {"PDF", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"pdf1.7", std::nullopt},
        {"1.3", std::nullopt},
        {"2", std::nullopt},
        {"pdf pdf 1.7", std::nullopt},
        {"1.7 x", std::nullopt},
        {"\xE2\x80\x8B" "1.7", std::nullopt},  // zero-width space is not white space
        {"\xC2" "1.7", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(C::from_name(c.text), c.want) << '"' << c.text << '"';
}

// Retain names no version, so its text is empty and the order checks leave it out.
TEST(CompatibilityFromName, VersionTextsAndOrder) {
    EXPECT_EQ(C(C::Retain).text(), "");
    EXPECT_EQ(C(C::V1_4).text(), "1.4");
    EXPECT_EQ(C(C::V2_0).text(), "2.0");
    EXPECT_LT(C(C::V1_4), C(C::V1_5));
    EXPECT_LT(C(C::V1_7), C(C::V2_0));
}

// Unlike compatibility names, preset names must match exactly: neither case nor a stray blank is
// forgiven, and an unknown name gives an empty optional, not a default.
TEST(PresetFromName, CaseSensitive) {
    EXPECT_EQ(Preset::from_name("standard"), Preset(Preset::Standard));
    EXPECT_EQ(Preset::from_name("mobile"), Preset(Preset::Mobile));
    for (const char* t : {"Standard", "STANDARD", "Mobile", " standard", "mobile ", "", "screen"})
        EXPECT_FALSE(Preset::from_name(t).has_value()) << t;
}

// In both presets above_ppi is one and a half times the target: 150 gives 225, 96 gives 144 and
// 300 gives 450. A double holds these whole numbers exactly, so plain equality is enough.
TEST(PresetSettings, ExactValues) {
    struct Case {
        Preset preset;
        double ppi, above;
        std::uint8_t quality;
    };
    const Case cases[] = {{Preset::Standard, 150, 225, 60}, {Preset::Mobile, 96, 144, 80}};
    for (const Case& c : cases) {
        const Settings s = c.preset.settings();
        EXPECT_FALSE(s.threads.has_value());
        for (const ImageSettings& im : {s.color, s.gray}) {
            EXPECT_EQ(im.ppi, c.ppi);
            EXPECT_EQ(im.above_ppi, c.above);
            EXPECT_EQ(im.compression.kind, ImageCompression::Jpeg);
            EXPECT_EQ(im.compression.quality, c.quality);
            EXPECT_TRUE(im.downsample);
        }
        EXPECT_EQ(s.mono.ppi, 300);
        EXPECT_EQ(s.mono.above_ppi, 450);
        EXPECT_EQ(s.mono.compression, MonoCompression::ccitt_g4);
        EXPECT_TRUE(s.mono.downsample);
        // The loop sees copies of the flags, so a failure tells that one is wrong but not which.
        for (bool on : {s.merge_fragments, s.discard_thumbnails, s.discard_alternate_images, s.flate_unencoded,
                        s.object_streams, s.lzw_to_flate, s.remove_invalid_links, s.remove_unreferenced_dests})
            EXPECT_TRUE(on);
        for (bool off : {s.discard_tags, s.discard_search_index, s.discard_print_settings, s.discard_form_actions,
                         s.discard_external_refs})
            EXPECT_FALSE(off);
        EXPECT_EQ(s.compatibility, C(C::Retain));
    }
}

// Each row changes a copy of Standard and says whether it still equals the original. Only the
// first row expects equality; it catches a comparison that always answers false.
TEST(SettingsEquality, JpegQualityNanAndThreads) {
    const Settings base = Preset(Preset::Standard).settings();
    struct Case {
        const char* what;
        void (*change)(Settings&);
        bool equal;
    };
    const Case cases[] = {
        {"nothing", [](Settings&) {}, true},
        {"jpeg quality", [](Settings& s) { s.color.compression.quality = 61; }, false},
        {"zip with another quality",
         [](Settings& s) {
             s.color.compression = ImageCompression::zip();
             s.color.compression.quality = 7;
         },
         false},  // compared with Jpeg 60: the variant differs
        {"ppi", [](Settings& s) { s.gray.ppi = 151; }, false},
        {"nan ppi", [](Settings& s) { s.gray.above_ppi = std::nan(""); }, false},
        {"threads", [](Settings& s) { s.threads = 2; }, false},
        {"mono", [](Settings& s) { s.mono.compression = MonoCompression::jbig2; }, false},
        {"flag", [](Settings& s) { s.discard_tags = true; }, false},
        {"compatibility", [](Settings& s) { s.compatibility = C::V1_5; }, false},
    };
    for (const Case& c : cases) {
        Settings s = base;
        c.change(s);
        EXPECT_EQ(s == base, c.equal) << c.what;
    }
    // The quality counts only for Jpeg.
    ImageCompression a = ImageCompression::zip(), b = ImageCompression::zip();
    // Only one side changes, so equality shows that a quality left in a zip record is ignored.
    b.quality = 40;
    EXPECT_EQ(a, b);
    ImageCompression r1 = ImageCompression::retain(), r2 = ImageCompression::retain();
    r2.quality = 1;
    EXPECT_EQ(r1, r2);
    EXPECT_NE(ImageCompression::jpeg(50), ImageCompression::jpeg(51));
    // NaN differs from itself, and the comparison of settings follows that rule: settings that
    // hold one are unequal even to their own copy.
    Settings nan1 = base, nan2 = base;
    nan1.color.ppi = nan2.color.ppi = std::nan("");
    EXPECT_NE(nan1, nan2);
    Settings t1 = base, t2 = base;
    t1.threads = t2.threads = 3;
    EXPECT_EQ(t1, t2);
}

TEST(StatsRecord, NewIsZero) {
    const Stats s;
    EXPECT_EQ(s, Stats{});
    EXPECT_EQ(s.merged_images + s.unused_xobjects + s.lzw_streams, 0u);
    EXPECT_FALSE(s.tags_removed);
    // Stops the build if the flag is turned into a counter, which the run-time checks above would
    // let through.
    static_assert(std::is_same_v<decltype(Stats::tags_removed), bool>);
}

// The messages are compared in full, so a change of wording has to be made here too. The reference
// {12, 3} prints as "12 3 R", while missing carries only the object number. The Cos kind passes on
// the text of the error it wraps with nothing added.
TEST(OptimizeErrorText, ByteForByte) {
    const ObjRef r{12, 3};
    struct Case {
        OptimizeError error;
        const char* text;
        OptimizeError::Kind kind;
    };
    const Case cases[] = {
        {OptimizeError::no_page_tree(), "the document has no page tree", OptimizeError::NoPageTree},
        {OptimizeError::form_actions_too_deep(r),
         "object 12 3 R nests or chains its form actions too deeply, or the document holds too many actions, to "
         "discard them",
         OptimizeError::FormActionsTooDeep},
        {OptimizeError::encryption_needs_version("1.6", "1.5"),
         "the document's encryption requires PDF 1.6 or later (chosen: PDF 1.5)", OptimizeError::EncryptionNeedsVersion},
        {OptimizeError::cos(CosError::missing(7)), "object 7 is missing", OptimizeError::Cos},
        {OptimizeError::cos(CosError::not_dictionary(r)), "object 12 3 R is not a dictionary", OptimizeError::Cos},
        {OptimizeError::external_refs_too_deep(r),
         "object 12 3 R holds too many actions or bookmarks to take out its links to other documents",
         OptimizeError::ExternalRefsTooDeep},
        {OptimizeError::cancelled(), "the optimization was cancelled", OptimizeError::Cancelled},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(c.error.kind(), c.kind);
    }
}

// The measure is the compact dictionary with /Length set to the real data size, plus the data. For
// "abcdef" under a stale /Length 999 the dictionary is the 17 bytes "<</Length 6/N 1>>", so the
// result is 23. An existing /Length keeps its place, a missing one comes last, and a reference is
// counted as a direct number.
TEST(StoredLen, DictionaryWithLengthPlusData) {
    struct Case {
        const char* dict;
        std::string data;
        std::string written;  // the dictionary as measured
    };
    const Case cases[] = {
        {"<< /Filter /FlateDecode >>", "abc", "<</Filter /FlateDecode/Length 3>>"},
        {"<< /Length 999 /N 1 >>", "abcdef", "<</Length 6/N 1>>"},
        {"<< >>", "", "<</Length 0>>"},
        {"<< /Length 5 0 R >>", "12345", "<</Length 5>>"},
    };
    for (const Case& c : cases) {
        const Stream s = stream(c.dict, bytes(c.data));
        EXPECT_EQ(stored_len(s), c.written.size() + c.data.size()) << c.dict;
    }
    // The measured stream keeps its own /Length.
    const Stream s = stream("<< /Length 999 >>", bytes("xyz"));
    (void)stored_len(s);
    EXPECT_EQ(s.dict.int_("Length"), 999);
}

// A range not wholly inside the ten-byte buffer counts as empty and is not clipped: 5..100 gives
// 0, not 5, and the reversed 9..3 gives 0 without wrapping round. For 2..8 the dictionary
// "<</Length 6>>" has 13 bytes and the total is 19.
TEST(StoredLen, DataOutsideTheBufferCountsZero) {
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(10, 'x');
    struct Case {
        std::size_t start, end, data;
    };
    const Case cases[] = {{2, 8, 6}, {5, 100, 0}, {9, 3, 0}, {11, 12, 0}, {0, 10, 10}};
    for (const Case& c : cases) {
        Stream s{parse_dict("<< >>"), dovel_cos::bytes::Bytes(buffer, c.start, c.end)};
        const std::string dict = "<</Length " + std::to_string(c.data) + ">>";
        EXPECT_EQ(stored_len(s), dict.size() + c.data) << c.start << ".." << c.end;
    }
}

// V sets a floor, the methods can raise it, and the highest demand wins. V 4 alone needs 1.5,
// AesV2 lifts that to 1.6 and AesV3 to 1.7. V 5 and 6 need 1.7 even with Rc4 or an empty list. An
// empty optional means no demand, which is what V 0 gives even with AesV2.
TEST(VersionForEncryption, FromVAndCryptFilters) {
    using M = dovel_crypt::Method;
    struct Case {
        std::int64_t v;
        std::vector<M> methods;
        std::optional<C> want;
    };
    const Case cases[] = {
        {1, {}, std::nullopt},         {2, {}, std::nullopt},        {3, {M::Rc4}, std::nullopt},
        {3, {M::AesV3}, C::V1_7},      {4, {}, C::V1_5},             {4, {M::Rc4}, C::V1_5},
        {4, {M::Identity}, C::V1_5},   {4, {M::Rc4, M::AesV2}, C::V1_6},
        {4, {M::AesV2, M::AesV3}, C::V1_7}, {5, {}, C::V1_7},        {6, {M::Rc4}, C::V1_7},
        {0, {M::AesV2}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(version_for_encryption(c.v, c.methods), c.want) << c.v;
}

// The catalog is object 1, the page tree 2 and the page 3. The thumbnail serves as a marker:
// Standard discards thumbnails, so a /Thumb still on the page shows that this step did not run.
Doc one_page() {
    Doc d = pages_doc({"/Thumb 9 0 R /Contents 4 0 R"});
    d.put_stream(4, "<< >>", "0 0 m 10 10 l S\n");
    d.put_stream(9, "<< /Width 1 /Height 1 >>", "x");
    return d;
}

// The version check must come before any step that changes the document: after a failure the
// modified objects, the header version and the thumbnail are all as before. A version above the
// needed one passes, as 2.0 does for Aes256.
TEST(DriverVersionCheck, EncryptionAgainstTheChosenVersion) {
    using E = dovel_crypt::EncryptionMethod;
    struct Case {
        E method;
        C chosen;
        const char* error;  // nullptr: the run goes on
    };
    const Case cases[] = {
        {E::Aes128, C::V1_5, "the document's encryption requires PDF 1.6 or later (chosen: PDF 1.5)"},
        {E::Aes128, C::V1_4, "the document's encryption requires PDF 1.6 or later (chosen: PDF 1.4)"},
        {E::Aes128, C::V1_6, nullptr},
        {E::Aes128, C::Retain, nullptr},
        {E::Aes256, C::V2_0, nullptr},
        {E::Aes256, C::V1_7, nullptr},
        {E::Aes256, C::V1_6, "the document's encryption requires PDF 1.7 or later (chosen: PDF 1.6)"},
        {E::Rc4_128, C::V1_4, nullptr},
        {E::Rc4_40, C::V1_4, nullptr},
    };
    std::array<std::uint8_t, dovel_crypt::kSeedSize> seed{};
    for (const Case& c : cases) {
        Doc d = one_page();
        auto enc = dovel_crypt::NewEncryption::make(seed, "u", "o", -4, c.method, true);
        ASSERT_TRUE(enc);
        d.doc.set_encryption(*enc);
        // Taken after the encryption is set, so that the set-up does not count as a change.
        const auto before = d.doc.modified_objects();
        Settings s = Preset(Preset::Standard).settings();
        s.compatibility = c.chosen;
        auto r = optimize_with_progress(d.doc, s, {});
        if (c.error) {
            // An assert and not an expectation, because error() may be read only when the result
            // holds no value.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.error);
            EXPECT_EQ(d.doc.modified_objects(), before);
            EXPECT_EQ(d.doc.version, "1.7");
            EXPECT_TRUE(dict_at(d.doc, 3).contains("Thumb"));
        } else {
            EXPECT_TRUE(r) << r.error().message();
        }
    }
}

// Standard with a lower target would leave marks in both the objects and the header, so an
// unchanged document shows that the page tree is looked for before either is touched. The third
// row fails although its catalog has /Pages: /Root has to be a reference.
TEST(DriverPageTree, MissingTreeFailsUnchanged) {
    struct Case {
        const char* what;
        void (*make)(Doc&);
    };
    const Case cases[] = {
        {"catalog without /Pages", [](Doc& d) { d.put(1, "<< /Type /Catalog >>"); }},
        {"no catalog", [](Doc& d) { d.doc.trailer.remove("Root"); }},
        {"root not a reference",
         [](Doc& d) { d.doc.trailer.set("Root", parse("<< /Type /Catalog /Pages 2 0 R >>")); }},
        {"catalog not a dictionary", [](Doc& d) { d.put(1, "[1 2]"); }},
    };
    for (const Case& c : cases) {
        Doc d = one_page();
        c.make(d);
        const auto before = d.doc.modified_objects();
        Settings s = Preset(Preset::Standard).settings();
        s.compatibility = C::V1_4;
        auto r = optimize_with_progress(d.doc, s, {});
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind(), OptimizeError::NoPageTree) << c.what;
        EXPECT_EQ(r.error().message(), "the document has no page tree");
        EXPECT_EQ(d.doc.modified_objects(), before) << c.what;
        EXPECT_EQ(d.doc.version, "1.7") << c.what;
    }
}

// In PDF a catalog /Version later than the header overrides it, so a /Version /1.7 left behind
// would undo the header's 1.4. Lowering therefore changes both, and the other catalog entries must
// survive the rewrite.
TEST(DriverVersion, LowerTargetSetsHeaderAndDropsCatalogVersion) {
    Doc d = one_page();
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /Version /1.7 >>");
    Settings s = nothing();
    s.compatibility = C::V1_4;
    ASSERT_TRUE(optimize_with_progress(d.doc, s, {}));
    EXPECT_EQ(d.doc.version, "1.4");
    EXPECT_FALSE(dict_at(d.doc, 1).contains("Version"));
    EXPECT_TRUE(dict_at(d.doc, 1).contains("Pages"));
    // Retain leaves both alone.
    Doc e = one_page();
    e.put(1, "<< /Type /Catalog /Pages 2 0 R /Version /1.7 >>");
    e.doc.version = "1.6";
    ASSERT_TRUE(optimize_with_progress(e.doc, nothing(), {}));
    EXPECT_EQ(e.doc.version, "1.6");
    EXPECT_TRUE(dict_at(e.doc, 1).contains("Version"));
}

// Two pages, one thumbnail, one LZW stream and one long unfiltered stream:
// enough to see each step's mark.
Doc marked() {
    Doc d = pages_doc({"/Thumb 9 0 R /Contents 4 0 R /StructParents 0", "/Contents 5 0 R"});
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 20 0 R /MarkInfo << /Marked true >> >>");
    // The structure tree is the mark for discarding tags; Standard alone leaves it in place.
    d.put(20, "<< /Type /StructTreeRoot >>");
    d.put_stream(4, "<< >>", std::string(200, ' '));
    d.put_stream(5, "<< /Filter /LZWDecode >>", lzw("-----A-----A"));
    d.put_stream(9, "<< /Width 1 /Height 1 >>", "x");
    return d;
}

TEST(DriverOrder, ProgressStagesInStepOrder) {
    Doc d = marked();
    std::vector<Stage> seen;
    Settings s = Preset(Preset::Standard).settings();
    auto r = optimize_with_progress(d.doc, s, [&](const Stage& st) {
        seen.push_back(st);
        return true;
    });
    ASSERT_TRUE(r) << r.error().message();
    // Strip merging per page, the image inventory per page, the image pass's
    // final report, then the clean-up steps: unused entries, the LZW
    // stream, the one group of Flate streams compressed again.
    const std::vector<Stage> want{Stage::pages(0, 2), Stage::pages(0, 2), Stage::pages(0, 2), Stage::pages(1, 2),
                                  Stage::images(0, 0),  Stage::cleanup(),   Stage::cleanup(),   Stage::cleanup()};
    // Both strip merging calls carry 0 of 2, and only the inventory moves the page number on. The
    // image pass reports images(0, 0) even though the document has no image.
    EXPECT_EQ(seen, want);
    EXPECT_EQ(r->thumbnails, 1u);
    EXPECT_EQ(r->lzw_streams, 1u);
    EXPECT_EQ(r->streams_compressed, 1u);
    // The document has no images, links or form actions to count.
    EXPECT_EQ(r->merged_images + r->fragments_merged + r->images + r->images_resampled + r->images_recompressed +
                  r->images_refused + r->image_bytes_before + r->image_bytes_after + r->form_actions +
                  r->invalid_links + r->invalid_bookmarks + r->unreferenced_dests + r->external_links +
                  r->external_bookmarks,
              0u);
}

// A callback comes before the work it announces, so answering false leaves that work undone.
// Cancelled at call 5, the thumbnail is still there; cancelled at 6, thumbnail and tags are gone
// but the LZW stream is as it was. Work already done is not rolled back.
TEST(DriverOrder, CancellingAtEachStageKeepsTheLaterStepsUndone) {
    struct Case {
        std::size_t cancel_at;  // the call that answers false, from 0
        bool thumb_gone, lzw_done, compressed, tags_gone;
    };
    // Calls: 0, 1 strip merging per page; 2, 3 the image inventory per page;
    // 4 the image pass's final report; 5 before unused entries; 6 before the
    // LZW stream.
    const Case cases[] = {
        {0, false, false, false, false}, {1, false, false, false, false}, {2, false, false, false, false},
        {3, false, false, false, false}, {4, false, false, false, false}, {5, false, false, false, false},
        {6, true, false, false, true},
    };
    for (const Case& c : cases) {
        Doc d = marked();
        const auto before = d.doc.modified_objects();
        Settings s = Preset(Preset::Standard).settings();
        // Standard keeps tags, so without this line tags_gone could not become true.
        s.discard_tags = true;
        std::size_t calls = 0;
        // The counter grows after the comparison: with cancel_at 2, calls 0 and 1 answer true,
        // call 2 answers false and calls ends at 3. A further call after the refusal would make it
        // 4 and fail the count below.
        auto r = optimize_with_progress(d.doc, s, [&](const Stage&) { return calls++ != c.cancel_at; });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), OptimizeError::Cancelled);
        EXPECT_EQ(r.error().message(), "the optimization was cancelled");
        EXPECT_EQ(calls, c.cancel_at + 1);
        EXPECT_EQ(!dict_at(d.doc, 3).contains("Thumb"), c.thumb_gone) << c.cancel_at;
        EXPECT_EQ(!dict_at(d.doc, 1).contains("StructTreeRoot"), c.tags_gone) << c.cancel_at;
        EXPECT_EQ(dict_at(d.doc, 5).name("Filter") == std::optional<std::string_view>("FlateDecode"), c.lzw_done);
        EXPECT_EQ(dict_at(d.doc, 4).contains("Filter"), c.compressed) << c.cancel_at;
        // Up to call 5 this document has only been looked at, so no object may count as modified.
        if (c.cancel_at < 6) {
            EXPECT_EQ(d.doc.modified_objects(), before) << c.cancel_at;
        }
    }
}

}  // namespace
}  // namespace dovel_optimize
