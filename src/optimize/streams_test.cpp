// Stream re-encoding: LZW folded into Flate, unfiltered streams compressed,
// ASCII wrappers removed; every doubtful case left alone.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cos/writer.h"
#include "filters/encode.h"
#include "filters/flate.h"
#include "filters/predictor.h"
#include "optimize/lib.h"
#include "optimize/pool.h"
#include "optimize/test_fixture.h"

namespace dovel_optimize {
namespace {

using namespace fixture;
using dovel_filters::Filter;
using dovel_filters::Params;

// The text is 112 bytes, so the cuts of 60, 63, 64 and 96 bytes taken from it below all lie inside
// it. Its repeated words and path operators give LZW and Flate something to shorten.
const std::string kText = "BT /F1 12 Tf 72 712 Td (Hello, hello, hello, hello) Tj ET\n"
                          "0 0 m 100 100 l S 0 0 m 100 100 l S 0 0 m 100 100 l S\n";

// Encodes test input and reports a failure without ending the test: gtest's ASSERT macros need a
// function that returns void, so this one uses EXPECT and hands back an empty vector. A test that
// goes on after such a failure is working on empty data.
std::vector<std::uint8_t> enc(Filter f, std::vector<std::uint8_t> data, Params p = {}) {
    auto out = dovel_filters::encode(f, p, data);
    EXPECT_TRUE(out.has_value());
    return out ? *out : std::vector<std::uint8_t>{};
}

// Objects are compared as the writer spells them, so expected strings must follow its spacing: a
// dictionary reads "<</Predictor 12/Columns 4>>", while names in an array stand one space apart,
// as in "[/FlateDecode /DCTDecode]".
std::string text_of(const Object& o) {
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(o, out);
    return {out.begin(), out.end()};
}

// A missing key gives the bare word "absent", which no name, dictionary or array serializes to, so
// one string comparison covers both a value and its absence.
std::string entry(const Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    return v ? text_of(*v) : "absent";
}

// The default of 1 for `early` is what PDF assumes when /EarlyChange is not given. A test passes 0
// when its LZW data must be coded the other way, and its dictionary then has to say /EarlyChange 0
// as well.
Params predictor(std::int64_t p, std::int64_t columns, std::int64_t early = 1) {
    Params out;
    out.predictor = p;
    out.columns = columns;
    out.early_change = early;
    return out;
}

// The stream listing reads the objects the file's bodies and the edits
// hold, not the members of object streams, and lists what a read of every
// object would.
TEST(StreamNumbers, MembersOfObjectStreamsAreNotRead) {
    // Objects 5 to 24 are twenty small dictionaries that the catalog's /Extra array refers to.
    // They are the ones meant to end up inside an object stream, while the streams 4 and 25 have
    // to stay outside, since a stream cannot be a member of an object stream.
    Doc d;
    std::string extra;
    for (std::uint32_t n = 5; n < 25; ++n) extra += fmt::format("{} 0 R ", n);
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /Extra [" + extra + "] >>");
    d.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    d.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R "
             "/Resources << /XObject << /X 25 0 R >> >> >>");
    d.put_stream(4, "<< >>", kText);
    for (std::uint32_t n = 5; n < 25; ++n) d.put(n, fmt::format("<< /N {} >>", n));
    d.put_stream(25, "<< /Subtype /Form /BBox [0 0 1 1] >>", "0 0 m");
    dovel_cos::writer::WriteOptions options;
    options.object_streams = true;
    auto written = dovel_cos::writer::write_full(d.doc, options);
    ASSERT_TRUE(written) << written.error().message();
    // The document is opened again from its written bytes because only then does it have
    // cross-reference entries that mark objects as compressed. `*written` is moved from here and
    // must not be read afterwards.
    auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*written)));
    ASSERT_TRUE(opened) << opened.error().message();
    Document& doc = *opened;
    // An edit over an object stream's member is read as the edit holds it.
    std::uint32_t member = 0;
    // Keeps the last compressed object that has no /Type, which leaves out the catalog, the page
    // tree node and the page, so the edit below hits one of the small /N dictionaries. Zero can
    // mean "none found", as object 0 is never an ordinary object. The unchecked as_dict() relies
    // on all compressed objects here being dictionaries.
    for (std::uint32_t n : doc.object_numbers()) {
        const auto e = doc.xref_entry(n);
        if (e && e->as_compressed() && !doc.get(n, 0)->as_dict()->contains("Type")) member = n;
    }
    ASSERT_NE(member, 0u) << "no object stream written";
    // The edit turns a dictionary that was a member of an object stream into a stream. A listing
    // that skipped members by their cross-reference entry alone would miss it.
    doc.set(member, 0, Object(stream("<< >>", bytes("q Q"))));

    // `every` is the reference answer, taken from a scan that reads all objects. `bodies` holds
    // the objects the listing is expected to read: those not marked as compressed, plus the edited
    // member, which is added by number whatever its entry says.
    std::vector<std::uint32_t> every, bodies;
    auto walk = dovel_cos::document::scan_objects(doc);
    while (auto item = walk.next()) {
        if (item->object->as_stream()) every.push_back(item->ref.num);
        const auto e = doc.xref_entry(item->ref.num);
        if (!(e && e->as_compressed()) || item->ref.num == member) bodies.push_back(item->ref.num);
    }
    // The counter runs on from earlier calls, so the test takes the difference around a single
    // stream_numbers call. Another listing between the two readings would spoil the count.
    const std::uint64_t before = stream_listing_reads();
    EXPECT_EQ(stream_numbers(doc), every);
    // The content, the form, the edit, the object stream and the
    // cross-reference stream.
    EXPECT_EQ(every.size(), 5u);
    // One read for each expected object: a second read of the same object would fail here just as
    // a read of a member would.
    EXPECT_EQ(stream_listing_reads() - before, bodies.size());
    // At least eleven objects must have been skipped. The margin stays well under the twenty small
    // dictionaries, so the check does not depend on which of the other objects the writer packs.
    EXPECT_LT(bodies.size(), doc.object_numbers().size() - 10);
}

TEST(LzwToFlate, ConvertsAndRewritesTheChain) {
    const auto plain = bytes(kText);
    // These bytes serve as the input of a /DCTDecode stage. Whether that stage can decode them
    // does not matter: the Flate stage is compared by itself, and the whole chain need only
    // succeed or fail alike before and after.
    const std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 0xFF, 0xD9};
    struct Case {
        const char* what;
        const char* dict;
        std::vector<std::uint8_t> data;
        const char* filter;  // the new /Filter as written
        const char* parms;   // the new /DecodeParms as written, or "absent"
        std::vector<std::uint8_t> first;  // what the new first (Flate) stage decodes to
    };
    // Leading ASCII and LZW stages fold into one Flate stage, and the filters after them stay.
    // /Predictor and /Columns move to the new stage, but /EarlyChange has a meaning for LZW alone
    // and goes. Parameters that would say nothing without a predictor, or that are all null, leave
    // no /DecodeParms; a later filter's parameters survive whole, even the unknown key /Odd. The
    // 96-byte texts fill whole predictor rows: 24 of 4 bytes, or 12 of 8.
    const Case cases[] = {
        {"plain LZW", "<< /Filter /LZWDecode /Length 3 >>", lzw(kText), "/FlateDecode", "absent", plain},
        {"short name", "<< /Filter /LZW >>", lzw(kText), "/FlateDecode", "absent", plain},
        {"ASCII85 then LZW", "<< /Filter [/ASCII85Decode /LZWDecode] >>",
         enc(Filter::Ascii85, lzw(kText)), "/FlateDecode", "absent", plain},
        {"LZW then DCT", "<< /Filter [/LZWDecode /DCTDecode] >>", lzw(std::string(jpeg.begin(), jpeg.end())),
         "[/FlateDecode /DCTDecode]", "absent", jpeg},
        {"predictor kept, early change dropped",
         "<< /Filter /LZWDecode /DecodeParms << /Predictor 12 /Columns 4 /EarlyChange 0 >> >>",
         lzw(kText.substr(0, 96), predictor(12, 4, 0)), "/FlateDecode", "<</Predictor 12/Columns 4>>",
         bytes(kText.substr(0, 96))},
        {"TIFF predictor", "<< /Filter /LZWDecode /DecodeParms << /Predictor 2 /Columns 8 >> >>",
         lzw(kText.substr(0, 96), predictor(2, 8)), "/FlateDecode", "<</Predictor 2/Columns 8>>",
         bytes(kText.substr(0, 96))},
        {"parameters without a predictor dropped", "<< /Filter /LZWDecode /DecodeParms << /Columns 4 >> >>",
         lzw(kText), "/FlateDecode", "absent", plain},
        {"early change 0 without a predictor", "<< /Filter /LZWDecode /DecodeParms << /EarlyChange 0 >> >>",
         lzw(kText, predictor(1, 1, 0)), "/FlateDecode", "absent", plain},
        {"two LZW stages fold", "<< /Filter [/LZWDecode /LZWDecode] >>", lzw(std::string(
             [] { auto v = lzw(kText); return std::string(v.begin(), v.end()); }())),
         "/FlateDecode", "absent", plain},
        {"null parameters", "<< /Filter [/LZWDecode /FlateDecode] /DecodeParms [null null] >>",
         lzw([] { auto v = enc(Filter::Flate, bytes(kText)); return std::string(v.begin(), v.end()); }()),
         "[/FlateDecode /FlateDecode]", "absent", enc(Filter::Flate, bytes(kText))},
        {"later parameters kept", "<< /Filter [/LZWDecode /FlateDecode] /DecodeParms [null << /Predictor 12 /Columns 3 /Odd /Name >>] >>",
         lzw([] { auto v = enc(Filter::Flate, bytes(kText.substr(0, 60)), predictor(12, 3)); return std::string(v.begin(), v.end()); }()),
         "[/FlateDecode /FlateDecode]", "[null <</Predictor 12/Columns 3/Odd /Name>>]",
         enc(Filter::Flate, bytes(kText.substr(0, 60)), predictor(12, 3))},
    };
    Doc d;
    for (const Case& c : cases) {
        // A fresh budget for each case keeps the work charged to one conversion from starving the
        // next. The document is empty and serves just to build the budget.
        dovel_cos::budget::ImageBudget budget(d.doc);
        const Stream in = stream(c.dict, c.data);
        auto out = lzw_to_flate(in, budget);
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(entry(out->dict, "Filter"), c.filter) << c.what;
        EXPECT_EQ(entry(out->dict, "DecodeParms"), c.parms) << c.what;
        // The old /Length counted the LZW bytes, so carrying it over would describe the new data
        // wrongly.
        EXPECT_FALSE(out->dict.contains("Length")) << c.what;
        // Decodes one stage, its predictor included: the predictor cases expect the text itself,
        // not the predicted rows. The limit is 1 MiB, far above any data here.
        auto first = out->decoded_first_filter_strict(1 << 20);
        ASSERT_TRUE(first) << c.what;
        EXPECT_EQ(*first, c.first) << c.what;
        // The whole chain reads the same as before wherever it can be read.
        auto before = in.decoded_strict_within(1 << 20), after = out->decoded_strict_within(1 << 20);
        // A chain ending in /DCTDecode may fail to decode, so the results are compared by success
        // first and by bytes when both succeeded.
        EXPECT_EQ(before.has_value(), after.has_value()) << c.what;
        if (before && after) {
            EXPECT_EQ(*before, *after) << c.what;
        }
    }
}

TEST(LzwToFlate, DoubtfulStreamsStay) {
    // The same valid LZW data goes into all cases of the table, so a refusal must come from the
    // dictionary and not from the bytes.
    const auto data = lzw(kText);
    struct Case {
        const char* what;
        const char* dict;
    };
    // The refusals fall into a few groups: data kept in another file, the streams that carry the
    // file's own structure, chains with no LZW stage or with a filter that cannot be folded, a
    // /Filter that is not a name or a list of names, and parameters that are not plain integers or
    // cannot be matched to the filters one to one. A single dictionary beside two filters is of
    // the last kind, as it does not say which filter it belongs to.
    const Case cases[] = {
        {"external file", "<< /Filter /LZWDecode /F (x.bin) >>"},
        {"object stream", "<< /Type /ObjStm /Filter /LZWDecode /N 1 /First 4 >>"},
        {"cross-reference stream", "<< /Type /XRef /Filter /LZWDecode >>"},
        {"no filter", "<< >>"},
        {"not LZW", "<< /Filter /FlateDecode >>"},
        {"filter not a name", "<< /Filter 5 >>"},
        {"array with a non-name", "<< /Filter [/LZWDecode 3] >>"},
        {"empty array", "<< /Filter [] >>"},
        {"crypt", "<< /Filter [/Crypt /LZWDecode] >>"},
        {"name in the parameters", "<< /Filter /LZWDecode /DecodeParms << /Predictor /Twelve >> >>"},
        {"real in the parameters", "<< /Filter /LZWDecode /DecodeParms << /Columns 4.5 >> >>"},
        {"reference in the parameters", "<< /Filter /LZWDecode /DecodeParms << /Columns 9 0 R >> >>"},
        {"dictionary for two filters", "<< /Filter [/ASCII85Decode /LZWDecode] /DecodeParms << >> >>"},
        {"array of the wrong length", "<< /Filter [/LZWDecode] /DecodeParms [null null] >>"},
        {"array element a name", "<< /Filter [/LZWDecode] /DecodeParms [/X] >>"},
        {"parameters a number", "<< /Filter /LZWDecode /DecodeParms 5 >>"},
        {"parameters a reference", "<< /Filter /LZWDecode /DecodeParms 9 0 R >>"},
        {"unknown filter before", "<< /Filter [/Foo /LZWDecode] >>"},
    };
    Doc d;
    for (const Case& c : cases) {
        dovel_cos::budget::ImageBudget budget(d.doc);
        EXPECT_FALSE(lzw_to_flate(stream(c.dict, data), budget)) << c.what;
    }
    // The reverse of the table: a dictionary that would be accepted, with bytes that do not decode
    // as LZW.
    dovel_cos::budget::ImageBudget budget(d.doc);
    EXPECT_FALSE(lzw_to_flate(stream("<< /Filter /LZWDecode >>", bytes("\xff\xff\xff\xff")), budget)) << "junk";
}

// Decoding costs the input plus the output, and the re-encoding costs about eight units more for
// each decoded byte. With 100,000 decoded bytes that is the input size plus 900,000 in all.
TEST(LzwToFlate, ReencodingWorkIsChargedAndARefusalEmptiesTheBudget) {
    Doc d;
    const std::string big(100000, 'a');
    const Stream s = stream("<< /Filter /LZWDecode >>", lzw(big));
    struct Case {
        std::uint64_t remaining;
        bool converted;
        std::uint64_t refused;
    };
    const std::uint64_t input = s.data.size();
    const std::uint64_t decode = input + big.size();
    // The first budget covers the whole price with 1,000 to spare. The second is one unit short of
    // decoding plus eight times the output, so the decoding is paid and the re-encoding refused.
    // The third is half the price of the decoding, which ends the attempt earlier and is not
    // counted in `refused`.
    const Case cases[] = {
        {decode + 8 * big.size() + 1000, true, 0},
        {decode + 8 * big.size() - 1, false, 1},  // decoded, then the re-encoding cannot be paid
        {decode / 2, false, 0},                   // the decoding itself is refused
    };
    for (const Case& c : cases) {
        dovel_cos::budget::ImageBudget budget(d.doc);
        // Both fields are set by hand, replacing whatever the constructor worked out, so the
        // outcome depends on the case's numbers alone.
        budget.remaining = c.remaining;
        budget.refused = 0;
        EXPECT_EQ(lzw_to_flate(s, budget).has_value(), c.converted) << c.remaining;
        EXPECT_EQ(budget.refused, c.refused) << c.remaining;
        // A refused re-encoding takes the rest of the budget with it. Otherwise the next stream
        // could be decoded in full and then refused in the same way, over and over.
        if (!c.converted && c.refused) {
            EXPECT_EQ(budget.remaining, 0u);
        }
        if (c.converted) {
            // Nine units for each decoded byte, one for decoding and eight for encoding, are the
            // least a conversion takes; the LZW input comes on top.
            EXPECT_LE(budget.remaining, c.remaining - 9 * big.size());
        }
    }
}

TEST(LzwPass, TenThousandBombsStopAtTheSpentBudget) {
    // One LZW stream of 256 MiB of zeros, its bytes shared by 10,000 objects.
    const std::vector<std::uint8_t> zeros(kLzwOutputLimit, 0);
    auto data = dovel_filters::encode(Filter::Lzw, Params{}, zeros);
    ASSERT_TRUE(data);
    // One buffer behind all the streams keeps the test's memory at a single copy of the coded data
    // instead of 10,000.
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
    Doc d = pages_doc({""});
    constexpr std::uint32_t kBombs = 10000;
    for (std::uint32_t i = 0; i < kBombs; ++i)
        d.doc.set(100 + i, 0,
                  Object(Stream{parse_dict("<< /Filter /LZWDecode >>"),
                                dovel_cos::bytes::Bytes(buffer, 0, buffer->size())}));
    dovel_cos::budget::ImageBudget budget(d.doc);
    // 1 GiB pays for one decoding of 256 MiB, but the re-encoding at eight units a byte would need
    // 2 GiB. The first stream is therefore refused and empties the budget, and the remaining 9,999
    // must fail without being decoded.
    budget.remaining = 1ull << 30;  // one decoding, not its re-encoding
    budget.refused = 0;
    Stats stats;
    std::uint64_t asked = 0;
    // Counts the call through the comma operator and answers true, so nothing is cancelled. The
    // count shows below that the pass still asks before each stream once the budget is spent.
    Progress progress = [&](const Stage&) { return ++asked, true; };
    ASSERT_TRUE(reencode_lzw(d.doc, budget, stats, progress));
    EXPECT_EQ(stats.lzw_streams, 0u);
    EXPECT_EQ(budget.remaining, 0u);
    EXPECT_GE(budget.refused, 1u);
    EXPECT_EQ(asked, kBombs);
    // The last object is looked at because it was met long after the budget ran out: a stream that
    // cannot be paid for keeps its LZW filter and is no error for the pass.
    EXPECT_EQ(dict_at(d.doc, 100 + kBombs - 1).name("Filter"), std::optional<std::string_view>("LZWDecode"));
}

TEST(LzwPass, CancelledBeforeTheNextStream) {
    Doc d = pages_doc({""});
    d.put_stream(10, "<< /Filter /LZWDecode >>", lzw(kText));
    d.put_stream(11, "<< /Filter /LZWDecode >>", lzw(kText));
    d.put_stream(12, "<< /Filter /FlateDecode >>", enc(Filter::Flate, bytes(kText)));
    dovel_cos::budget::ImageBudget budget(d.doc);
    Stats stats;
    int calls = 0;
    // The first call answers true and the second false, so stream 10 is converted and stream 11 is
    // not. A cancelled pass does not roll back: the stream already stored stays Flate and stays
    // counted.
    Progress progress = [&](const Stage& s) {
        EXPECT_EQ(s, Stage::cleanup());
        return ++calls < 2;
    };
    auto r = reencode_lzw(d.doc, budget, stats, progress);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), OptimizeError::Cancelled);
    EXPECT_EQ(stats.lzw_streams, 1u);
    EXPECT_EQ(dict_at(d.doc, 10).name("Filter"), std::optional<std::string_view>("FlateDecode"));
    EXPECT_EQ(dict_at(d.doc, 11).name("Filter"), std::optional<std::string_view>("LZWDecode"));
}

TEST(StripAsciiWrapper, OnlyFullNamesInArraysAndOnlyWhenShorter) {
    // Both ASCII forms wrap the same Flate bytes, so whichever wrapper is taken off, the result
    // can be compared with `flate` directly.
    const auto flate = enc(Filter::Flate, bytes(kText));
    const auto hex = enc(Filter::AsciiHex, flate);
    const auto a85 = enc(Filter::Ascii85, flate);
    struct Case {
        const char* what;
        const char* dict;
        std::vector<std::uint8_t> data;
        const char* filter;  // nullptr: left alone
    };
    // The wrapper goes only when it is spelled in full, comes first in an array and has another
    // filter after it. /DecodeParms stops it even when all null, since the array would no longer
    // match the shorter filter list. In the "two remain" case the data was not run-length coded,
    // which does no harm: the filters left behind are not run.
    const Case cases[] = {
        {"hex then flate", "<< /Filter [/ASCIIHexDecode /FlateDecode] /Length 7 >>", hex, "[/FlateDecode]"},
        {"85 then flate", "<< /Filter [/ASCII85Decode /FlateDecode] >>", a85, "[/FlateDecode]"},
        {"two remain", "<< /Filter [/ASCIIHexDecode /FlateDecode /RunLengthDecode] >>", hex,
         "[/FlateDecode /RunLengthDecode]"},
        {"single name", "<< /Filter /ASCIIHexDecode >>", hex, nullptr},
        {"short name", "<< /Filter [/AHx /FlateDecode] >>", hex, nullptr},
        {"short 85 name", "<< /Filter [/A85 /FlateDecode] >>", a85, nullptr},
        {"wrapper alone in an array", "<< /Filter [/ASCIIHexDecode] >>", hex, nullptr},
        {"not first", "<< /Filter [/FlateDecode /ASCIIHexDecode] >>", hex, nullptr},
        {"parameters", "<< /Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms [null null] >>", hex, nullptr},
        {"image", "<< /Subtype /Image /Filter [/ASCIIHexDecode /FlateDecode] >>", hex, nullptr},
        {"object stream", "<< /Type /ObjStm /Filter [/ASCIIHexDecode /FlateDecode] >>", hex, nullptr},
        {"crypt later", "<< /Filter [/ASCIIHexDecode /Crypt] >>", hex, nullptr},
        {"non-name element", "<< /Filter [/ASCIIHexDecode 4] >>", hex, nullptr},
        {"damaged hex", "<< /Filter [/ASCIIHexDecode /FlateDecode] >>", bytes("0q1w2e3r"), nullptr},
        {"empty array", "<< /Filter [] >>", hex, nullptr},
    };
    for (const Case& c : cases) {
        const Stream in = stream(c.dict, c.data);
        auto out = strip_ascii_wrapper(in);
        // A case with no expected filter ends here, because there is no output stream to look at.
        if (!c.filter) {
            EXPECT_FALSE(out) << c.what;
            continue;
        }
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(entry(out->dict, "Filter"), c.filter) << c.what;
        EXPECT_FALSE(out->dict.contains("Length")) << c.what;
        // Taking the wrapper off must give back the Flate bytes untouched, not a new coding of
        // them.
        EXPECT_EQ(out->data.to_vector(), flate) << c.what;
        EXPECT_LT(*stored_len(*out), *stored_len(in)) << c.what;
    }
    // A wrapper whose removal would not shrink the stream stays: hex of one
    // byte is two bytes, but "[/ASCIIHexDecode /X]" → "[/X]" always saves
    // more, so only a stored length past the dictionary's saving keeps it.
    const Stream tiny = stream("<< /Filter [/ASCIIHexDecode /FlateDecode] >>", bytes(">"));
    // The lone ">" is the end mark of hex data, so the wrapped data is empty. Both outcomes are
    // accepted; a stream that does come back has to be the shorter one.
    auto out = strip_ascii_wrapper(tiny);
    if (out) {
        EXPECT_LT(*stored_len(*out), *stored_len(tiny));
    }
}

TEST(UnencodedPass, FloorMetadataXrefImagesAndWrappers) {
    const std::string text64 = kText.substr(0, 64);
    // A fixed generator makes the same 64 noisy bytes on each run. They have no repeats worth
    // coding, so the zlib frame alone would make the Flate form longer and the stream has to stay
    // as it was.
    const std::string random64 = [] {
        std::string s;
        std::uint32_t x = 12345;
        for (int i = 0; i < 64; ++i) s.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 24));
        return s;
    }();
    const auto hex = enc(Filter::AsciiHex, enc(Filter::Flate, bytes(kText)));
    struct Case {
        const char* what;
        const char* dict;
        std::vector<std::uint8_t> data;
        bool changed;
    };
    // The first two rows mark the size floor: 63 bytes are left alone, 64 are tried. Metadata and
    // cross-reference streams are left alone although 500 equal bytes would shrink well. An
    // unfiltered image is compressed, yet an image keeps its hex wrapper. A /Filter that is
    // present but null is not taken for a missing one.
    const Case cases[] = {
        {"63 bytes", "<< >>", bytes(kText.substr(0, 63)), false},
        {"64 compressible bytes", "<< >>", bytes(std::string(64, 'a')), true},
        {"64 incompressible bytes", "<< >>", bytes(random64), false},
        {"longer text", "<< /Length 9 >>", bytes(kText), true},
        {"metadata", "<< /Type /Metadata /Subtype /XML >>", bytes(std::string(500, ' ')), false},
        {"xref stream", "<< /Type /XRef >>", bytes(std::string(500, ' ')), false},
        {"unfiltered image", "<< /Subtype /Image /Width 10 /Height 50 >>", bytes(std::string(500, 0)), true},
        {"parameters without a filter", "<< /DecodeParms << /Columns 4 >> >>", bytes(std::string(500, 'z')), true},
        {"hex wrapper", "<< /Filter [/ASCIIHexDecode /FlateDecode] >>", hex, true},
        {"hex wrapper on an image", "<< /Subtype /Image /Filter [/ASCIIHexDecode /FlateDecode] >>", hex, false},
        {"filter null", "<< /Filter null >>", bytes(std::string(500, 'q')), false},
    };
    for (const Case& c : cases) {
        Doc d = pages_doc({""});
        d.put_stream(10, c.dict, c.data);
        // Copied before the pass runs, since the pass puts a new stream in the place of object 10.
        const Stream before = *at(d.doc, 10).as_stream();
        Stats stats;
        ASSERT_TRUE(compress_unencoded(d.doc, stats));
        // Removing an ASCII wrapper counts under streams_compressed too, as the "hex wrapper" case
        // shows.
        EXPECT_EQ(stats.streams_compressed, c.changed ? 1u : 0u) << c.what;
        const Stream after = *at(d.doc, 10).as_stream();
        if (!c.changed) {
            EXPECT_EQ(after, before) << c.what;
            continue;
        }
        EXPECT_LT(after.data.size(), before.data.size()) << c.what;
        // /DecodeParms that stood without a filter meant nothing; kept beside the new
        // /FlateDecode, they would start to apply to it and change what is read.
        EXPECT_FALSE(after.dict.contains("DecodeParms")) << c.what;
        auto a = after.decoded_strict_within(1 << 20), b = before.decoded_strict_within(1 << 20);
        ASSERT_TRUE(a && b) << c.what;
        EXPECT_EQ(*a, *b) << c.what;
    }
}

TEST(UnencodedPass, DataOutsideTheBufferIsSkipped) {
    Doc d = pages_doc({""});
    // The view reaches past the end of its 100-byte buffer. The bytes would compress well if they
    // were there, so a count of zero shows the stream was skipped, and the pass itself still
    // succeeds.
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(100, 'a');
    d.doc.set(10, 0, Object(Stream{parse_dict("<< >>"), dovel_cos::bytes::Bytes(buffer, 10, 200)}));
    Stats stats;
    ASSERT_TRUE(compress_unencoded(d.doc, stats));
    EXPECT_EQ(stats.streams_compressed, 0u);
}

}  // namespace
}  // namespace dovel_optimize

namespace dovel_optimize {
namespace {

using namespace fixture;

// A zlib stream of `data` at zlib's `level` (1: fast and long).
std::vector<std::uint8_t> zlib_at(const std::vector<std::uint8_t>& data, int level) {
    // compressBound gives the largest size zlib may need. compress2 takes `size` as the room
    // available and sets it to the length written, which is why the vector is cut down afterwards.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level), Z_OK);
    out.resize(size);
    return out;
}

// Text that repeats with variations: level 1 leaves a lot to gain.
std::vector<std::uint8_t> page_text(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i)
        s += fmt::format("BT /F1 {} Tf {} {} Td (Line {} of the page, more or less the same) Tj ET\n", 9 + i % 4,
                         72 + i % 7, 700 - i % 50, i * 37 % 101);
    return bytes(s);
}

TEST(RecompressFlate, ExactFlateDataIsCompressedAgainAndOnlyWhenShorter) {
    const auto text = page_text(300);
    const auto weak = zlib_at(text, 1);
    const auto strong = dovel_filters::flate::encode_strongest(text);
    auto truncated = weak;
    truncated.resize(weak.size() / 2);
    auto bad_check = weak;
    // Flips one bit in the last byte, which belongs to the Adler-32 checksum at the end of a zlib
    // stream. The deflate data before it stays whole, so only a check of the sum can notice.
    bad_check.back() ^= 1;
    const std::vector<std::uint8_t> raw(weak.begin() + 2, weak.end() - 4);  // deflate data without the zlib frame
    const std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 0xFF, 0xD9};
    std::vector<std::uint8_t> jpeg_text = jpeg;
    // The ten marker bytes are followed by 200 copies of the same 40 bytes, 8,010 bytes in all, so
    // the Flate stage in front of /DCTDecode has much to gain.
    for (int i = 0; i < 200; ++i) jpeg_text.insert(jpeg_text.end(), text.begin(), text.begin() + 40);
    // Stray bytes after a complete zlib stream do not stop the recoding. The new stream is made
    // from the inflated bytes, so the extra ones are gone from it.
    auto weak_then_garbage = weak;
    weak_then_garbage.insert(weak_then_garbage.end(), {'\r', '\n', 'x'});
    // At 37 bytes the text is so short that the zlib frame and the /Filter entry cost more than
    // the coding saves.
    const auto potato = bytes("BT /F1 24 Tf 72 720 Td (Potato) Tj ET");
    struct Case {
        const char* what;
        const char* dict;
        std::vector<std::uint8_t> data;
        bool changed;
        bool plain = false;  // stored without a filter
    };
    // Changed cases are those whose first filter is Flate and whose zlib stream is complete with a
    // right checksum, provided the result is shorter. Later filters such as /DCTDecode may follow,
    // but /Crypt anywhere in the chain or data in another file stops it. Short content goes back
    // to plain storage just when it has no parameters, as a predictor still has to be undone by
    // the filter that carries it.
    const Case cases[] = {
        {"short content stored plain", "<< /Filter /FlateDecode /Length 5 >>", zlib_at(potato, 9), true, true},
        {"short with parameters stays Flate", "<< /Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 2 >> >>",
         zlib_at(potato, 9), false},
        {"weak Flate", "<< /Filter /FlateDecode /Length 5 >>", weak, true},
        {"short name", "<< /Filter /Fl >>", weak, true},
        {"predictor parameters kept", "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >> >>",
         zlib_at(text, 1), true},
        {"Flate before DCT", "<< /Filter [/FlateDecode /DCTDecode] >>", zlib_at(jpeg_text, 1), true},
        {"bytes after the zlib stream", "<< /Filter /FlateDecode >>", weak_then_garbage, true},
        {"already at its shortest", "<< /Filter /FlateDecode >>", strong, false},
        {"truncated", "<< /Filter /FlateDecode >>", truncated, false},
        {"wrong checksum", "<< /Filter /FlateDecode >>", bad_check, false},
        {"no zlib header", "<< /Filter /FlateDecode >>", raw, false},
        {"Flate second", "<< /Filter [/ASCIIHexDecode /FlateDecode] >>", weak, false},
        {"Crypt in the chain", "<< /Filter [/FlateDecode /Crypt] >>", weak, false},
        {"external data", "<< /Filter /FlateDecode /F (x.bin) >>", weak, false},
        {"not Flate", "<< /Filter /LZWDecode >>", weak, false},
    };
    for (const Case& c : cases) {
        const Stream in = stream(c.dict, c.data);
        std::uint64_t inflated = 0;
        auto out = recompress_flate(in, 1 << 20, &inflated);
        ASSERT_EQ(out.has_value(), c.changed) << c.what;
        if (!out) continue;
        EXPECT_LT(*stored_len(*out), *stored_len(in)) << c.what;
        // Apart from /Length the dictionary must come back as it was: the short name /Fl is not
        // spelled out, and predictor parameters stay because the recoding works on the bytes
        // before the predictor is undone.
        Dict expected = in.dict;
        expected.remove("Length");
        // A stream stored plain has no zlib data to inflate, so it is compared with the text
        // itself and leaves the loop before the checks on deflate data.
        if (c.plain) {
            expected.remove("Filter");
            EXPECT_EQ(out->dict, expected) << c.what;
            EXPECT_EQ(out->data.view().size(), potato.size()) << c.what;
            EXPECT_TRUE(std::equal(potato.begin(), potato.end(), out->data.view().begin())) << c.what;
            continue;
        }
        EXPECT_LT(out->data.size(), in.data.size()) << c.what;
        EXPECT_EQ(out->dict, expected) << c.what;
        // The deflate data inflate to the same bytes: what any predictor
        // or later filter reads is unchanged.
        auto before = dovel_filters::flate::inflate_zlib_exact(in.data.view(), 1 << 20);
        auto after = dovel_filters::flate::inflate_zlib_exact(out->data.view(), 1 << 20);
        ASSERT_TRUE(before && after) << c.what;
        EXPECT_EQ(*after, *before) << c.what;
        // The caller learns through the optional pointer how many bytes were inflated, which is
        // the work done and not the size stored.
        EXPECT_EQ(inflated, before->size()) << c.what;
    }
    // More than the limit inflates to: left alone.
    EXPECT_FALSE(recompress_flate(stream("<< /Filter /FlateDecode >>", weak), text.size() - 1));
    // The limit is inclusive: data of exactly that many bytes is recoded, while one byte less
    // refuses it.
    EXPECT_TRUE(recompress_flate(stream("<< /Filter /FlateDecode >>", weak), text.size()));
}

// A stream inflating past the strongest level's size is compressed at
// level 9, the shorter of the two compressors' output; a short one still
// takes the strongest level.
TEST(RecompressFlate, LongStreamsTakeLevelNine) {
    const auto long_text = page_text(12000);
    // Guards the test itself: were the threshold raised above this text's size, both texts would
    // take the same path and the long case would prove nothing.
    ASSERT_GT(long_text.size(), kStrongestInflatedBytes);
    const auto short_text = page_text(300);
    for (const auto* text : {&long_text, &short_text}) {
        const bool is_long = text == &long_text;
        const Stream in = stream("<< /Filter /FlateDecode >>", zlib_at(*text, 1));
        auto out = recompress_flate(in, 64u << 20);
        ASSERT_TRUE(out) << is_long;
        const auto level9 = dovel_filters::flate::encode_level9_shorter(*text);
        const auto expected = is_long ? level9 : dovel_filters::flate::encode_strongest(*text);
        // Only the sizes are compared to tell which coder ran; the decoding on the next line
        // checks the content.
        EXPECT_EQ(out->data.size(), expected.size()) << is_long;
        EXPECT_EQ(*out->decoded_strict_within(64u << 20), *text) << is_long;
    }
}

// The page lists streams 10 to 52 as its contents; 60 and 61 are reached
// by nothing.
Doc listed_streams() {
    // Builds "/Contents [10 0 R 11 0 R ... 52 0 R ]". A test need not fill all 43 numbers, since a
    // reference to an object that does not exist reads as null in PDF.
    std::string contents = "/Contents [";
    for (std::uint32_t n = 10; n <= 52; ++n) contents += std::to_string(n) + " 0 R ";
    return pages_doc({contents + "]"});
}

// A smooth RGB image stored as plain Flate: behind PNG predictors it takes
// less, and reads the same samples; a filter array gets its parameters as
// an array.
TEST(RecompressFlate, ImagesBehindPngPredictors) {
    // A sample is 3 more than its left neighbour and 2 more than the one above, modulo 256, so
    // prediction leaves long runs of equal bytes. The 64 x 64 pixels of three components make
    // 12,288 samples.
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c) samples.push_back(static_cast<std::uint8_t>(x * 3 + y * 2 + c * 40));
    for (const char* filter : {"/FlateDecode", "[/FlateDecode]"}) {
        const Stream in = stream(fmt::format("<< /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB "
                                             "/BitsPerComponent 8 /Filter {} >>",
                                             filter),
                                 zlib_at(samples, 9));
        auto out = recompress_flate(in, 1 << 20);
        ASSERT_TRUE(out) << filter;
        const Object* parms = out->dict.get("DecodeParms");
        ASSERT_TRUE(parms) << filter;
        // With a filter array the parameters are an array too, one element for one filter; with a
        // single name they are a bare dictionary. Reading either form here lets the checks below
        // serve both.
        const Dict* d = parms->as_array() ? (*parms->as_array())[0].as_dict() : parms->as_dict();
        ASSERT_TRUE(d) << filter;
        EXPECT_EQ(parms->as_array() != nullptr, filter[0] == '[') << filter;
        // Predictor 15 declares PNG prediction in which a row may pick its own filter type; the
        // type actually used stands in the byte before the row.
        EXPECT_EQ(d->int_("Predictor"), 15) << filter;
        EXPECT_EQ(*out->decoded_strict_within(1 << 20), samples) << filter;
        EXPECT_LT(*stored_len(*out), *stored_len(in)) << filter;
    }
}

TEST(RecompressFlatePass, EveryStreamButObjectAndXrefStreamsOnAnyNumberOfThreads) {
    const auto text = page_text(200);
    for (std::uint32_t threads : {1u, 4u}) {
        Doc d = listed_streams();
        // Forty streams: more than run on the calling thread alone.
        for (std::uint32_t n = 10; n < 50; ++n) d.put_stream(n, "<< /Filter /FlateDecode >>", zlib_at(text, 1));
        // Streams 50 and 51 hold the same weak data as the forty before them and are reachable as
        // well, so their unchanged size can be due only to their /Type.
        d.put_stream(50, "<< /Type /ObjStm /N 0 /First 0 /Filter /FlateDecode >>", zlib_at(text, 1));
        d.put_stream(51, "<< /Type /XRef /Filter /FlateDecode >>", zlib_at(text, 1));
        d.put_stream(52, "<< >>", text);
        // What a full save leaves out is not worked on.
        d.put_stream(60, "<< /Filter /FlateDecode >>", zlib_at(text, 1));
        d.put_stream(61, "<< >>", text);
        Settings s;
        s.threads = threads;
        Stats stats;
        Progress none;
        ASSERT_TRUE(recompress_flate_streams(d.doc, s, stats, none));
        EXPECT_EQ(stats.streams_recompressed, 40u) << threads;
        EXPECT_EQ(stats.streams_compressed, 0u) << threads;
        EXPECT_EQ(at(d.doc, 60).as_stream()->data.size(), zlib_at(text, 1).size());
        // Without the last argument the pass leaves unfiltered streams alone, even one the page
        // refers to.
        EXPECT_FALSE(at(d.doc, 52).as_stream()->dict.contains("Filter"));
        // With the unfiltered streams: the reachable one is compressed and
        // counted as such.
        Stats more;
        // Runs on the document the first call already changed, with fresh counters. Stream 61
        // shows that asking for unfiltered streams does not bring in unreachable ones.
        ASSERT_TRUE(recompress_flate_streams(d.doc, s, more, none, true));
        EXPECT_EQ(more.streams_compressed, 1u) << threads;
        const Stream packed = *at(d.doc, 52).as_stream();
        EXPECT_EQ(packed.dict.name("Filter"), "FlateDecode");
        EXPECT_EQ(*packed.decoded_strict_within(1 << 20), text);
        EXPECT_FALSE(at(d.doc, 61).as_stream()->dict.contains("Filter"));
        for (std::uint32_t n = 10; n < 50; ++n) {
            const Stream after = *at(d.doc, n).as_stream();
            EXPECT_LT(after.data.size(), zlib_at(text, 1).size());
            EXPECT_EQ(*after.decoded_strict_within(1 << 20), text);
        }
        EXPECT_EQ(at(d.doc, 50).as_stream()->data.size(), zlib_at(text, 1).size());
        EXPECT_EQ(at(d.doc, 51).as_stream()->data.size(), zlib_at(text, 1).size());
    }
}

// A group of streams one worker's share in size is worked on the calling
// thread, with no thread started; a larger one still spreads over workers.
TEST(RecompressFlatePass, OneWorkersShareStartsNoThread) {
    const auto text = page_text(200);
    // 64 KiB of noise hardly shrinks at all, so such a stream is about as large when stored as its
    // content, whereas the text streams are small when stored.
    std::vector<std::uint8_t> noise(64 * 1024);
    std::uint32_t x = 12345;
    for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    struct Case {
        std::uint32_t streams;
        bool noisy;
        bool threads_started;
    };
    // The number of streams does not decide: forty small text streams stay on the calling thread,
    // while eight of noise, about 512 KiB stored, start workers.
    for (const Case c : {Case{1, false, false}, Case{40, false, false}, Case{8, true, true}}) {
        Doc d = listed_streams();
        for (std::uint32_t n = 10; n < 10 + c.streams; ++n)
            d.put_stream(n, "<< /Filter /FlateDecode >>", zlib_at(c.noisy ? noise : text, 1));
        Settings s;
        s.threads = 4;
        Stats stats;
        Progress none;
        // The counter goes up for the whole process, so it is read before the pass and compared
        // after it. Other tests may have started workers already.
        const auto before = pool::detail::workers_started();
        ASSERT_TRUE(recompress_flate_streams(d.doc, s, stats, none));
        EXPECT_EQ(pool::detail::workers_started() > before, c.threads_started) << c.streams;
        // For noise the count is not checked, because a new coding of such data need not come out
        // shorter, and then the stored stream is kept.
        if (!c.noisy) EXPECT_EQ(stats.streams_recompressed, c.streams);
        for (std::uint32_t n = 10; n < 10 + c.streams; ++n)
            EXPECT_EQ(*at(d.doc, n).as_stream()->decoded_strict_within(1 << 20), c.noisy ? noise : text) << n;
    }
}

// Every stream of the pass is coded at level 9, the first ones met too:
// the strongest level would cost ten times the time for a few per cent.
TEST(RecompressFlatePass, EveryStreamIsCodedAtLevelNine) {
    const auto text = page_text(200);
    const auto strongest = dovel_filters::flate::encode_strongest(text);
    const auto level9 = dovel_filters::flate::encode_strong(text, false);
    // The streams are told apart by size alone further down, so the two levels must give different
    // sizes for this text or the test could not see which one was used.
    ASSERT_NE(strongest.size(), level9.size());
    for (std::uint32_t threads : {1u, 4u}) {
        Doc d = listed_streams();
        for (std::uint32_t n = 10; n < 50; ++n) d.put_stream(n, "<< /Filter /FlateDecode >>", zlib_at(text, 1));
        d.put_stream(50, "<< >>", text);
        Settings s;
        s.threads = threads;
        Stats stats;
        Progress none;
        ASSERT_TRUE(recompress_flate_streams(d.doc, s, stats, none, true));
        // The range includes stream 50, which came without a filter, so newly compressed streams
        // are held to the same level as the recoded ones.
        for (std::uint32_t n = 10; n <= 50; ++n) {
            const Stream after = *at(d.doc, n).as_stream();
            EXPECT_EQ(after.data.size(), level9.size()) << n << " " << threads;
            EXPECT_EQ(*after.decoded_strict_within(1 << 20), text);
        }
    }
}

// A long unfiltered stream level 9 codes to a small share of its size is
// also coded at the strongest level, the shorter kept; a shorter one, or one
// coded to a larger share, at level 9 alone.
TEST(RecompressFlatePass, LongRepetitiveUnfilteredStreamsTryTheStrongestLevel) {
    // Frames of noise, each the one before with a few bytes changed: the
    // long matches of a raw video.
    auto frames = [](std::size_t count, std::size_t frame, std::size_t changes) {
        std::vector<std::uint8_t> out;
        std::uint32_t seed = 2024;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, static_cast<std::uint8_t>(seed >> 16); };
        for (std::size_t i = 0; i < frame; ++i) out.push_back(next());
        for (std::size_t k = 1; k < count; ++k) {
            out.insert(out.end(), out.end() - static_cast<std::ptrdiff_t>(frame), out.end());
            // The position counts back from the end and is taken modulo the frame size, so changes
            // fall in the newest frame and leave the older ones as they are. The sum runs up to
            // 255 * 131 + 255 = 33,660, enough to reach all of a 16,384-byte frame.
            for (std::size_t c = 0; c < changes; ++c) out[out.size() - 1 - (next() * 131u + next()) % frame] = next();
        }
        return out;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        bool strongest;
    };
    // The first and last data are both 1,048,576 bytes long and differ in how much changes between
    // frames: 24 bytes of 4,096, or 1,200 of 16,384. The middle one repeats as well as the first
    // but has just 245,760 bytes, so its length alone decides.
    const Case cases[] = {
        {"long, a small share", frames(256, 4096, 24), true},
        {"short", frames(60, 4096, 24), false},
        {"long, a larger share", frames(64, 16384, 1200), false},
    };
    for (const Case& c : cases) {
        const auto level9 = dovel_filters::flate::encode_strong(c.data, false);
        const auto strongest = dovel_filters::flate::encode_strongest(c.data);
        // The strongest level has to win in all three cases, or the size at the end could not show
        // whether it was tried.
        ASSERT_LT(strongest.size(), level9.size()) << c.what;
        // Ties the case to the constants: if the length or share threshold moves so that a case
        // changes sides, the test stops here and prints the sizes instead of failing later on an
        // unclear mismatch.
        ASSERT_EQ(c.data.size() >= kStrongestTrialBytes && level9.size() <= c.data.size() / kStrongestTrialShare,
                  c.strongest)
            << c.what << ": " << c.data.size() << " coded to " << level9.size();
        Doc d = listed_streams();
        d.put_stream(50, "<< >>", c.data);
        Settings s;
        Stats stats;
        Progress none;
        ASSERT_TRUE(recompress_flate_streams(d.doc, s, stats, none, true)) << c.what;
        const Stream after = *at(d.doc, 50).as_stream();
        EXPECT_EQ(after.data.size(), (c.strongest ? strongest : level9).size()) << c.what;
        EXPECT_EQ(*after.decoded_strict_within(8 << 20), c.data) << c.what;
    }
}

// 64 x 64 grey samples of a few levels of noise: data that code shorter
// without PNG predictors than behind them.
std::vector<std::uint8_t> grey_noise() {
    std::vector<std::uint8_t> samples;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 64 * 64; ++i) {
        // Masking with 15 keeps values from 0 to 15. The difference of two such samples runs from
        // -15 to 15, up to 31 values in place of 16, which is why prediction makes this noise
        // longer to code.
        seed = seed * 1103515245u + 12345u;
        samples.push_back(static_cast<std::uint8_t>((seed >> 16) & 15));
    }
    return samples;
}

// An image that codes shorter without PNG predictors than behind them (a
// few grey levels of noise) is kept without them at level 9 too.
TEST(RecompressFlate, ImagesCodedWithAndWithoutPredictors) {
    const std::vector<std::uint8_t> samples = grey_noise();
    // Level 0 stores the samples without compressing them, so either way of coding is shorter than
    // the input and the recoding cannot be refused for lack of gain.
    const Stream in = stream("<< /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                             "/Filter /FlateDecode >>",
                             zlib_at(samples, 0));
    for (const bool strongest : {true, false}) {
        auto out = recompress_flate(in, 1 << 20, nullptr, strongest);
        ASSERT_TRUE(out) << strongest;
        EXPECT_FALSE(out->dict.contains("DecodeParms")) << strongest;
        // Equal sizes show that the samples were coded by themselves and at the level asked for
        // through the last argument.
        EXPECT_EQ(out->data.size(), dovel_filters::flate::encode_strong(samples, strongest).size()) << strongest;
        EXPECT_EQ(*out->decoded_strict_within(1 << 20), samples) << strongest;
    }
}

// An image stored behind PNG predictors whose samples code shorter without
// them (a few grey levels of noise behind the Up filter) is stored as its
// samples alone, without /DecodeParms; data that are not exactly the
// image's rows with filter types 0-4 keep their predictors.
TEST(RecompressFlate, PredictedImagesTriedAsTheirSamples) {
    const std::vector<std::uint8_t> samples = grey_noise();
    dovel_filters::Params up;
    up.predictor = 12;
    up.columns = 64;
    const auto predicted = *dovel_filters::predictor::encode(up, samples);
    // Each of the 64 rows is one filter type byte followed by 64 samples, 65 bytes in all, so the
    // data has 4,160 bytes.
    ASSERT_EQ(predicted.size(), 64u * 65u);
    auto bad_type = predicted;
    // Index 65 is the type byte of the second row. PNG defines types 0 to 4, so a 5 there means
    // the row cannot be turned back into samples.
    bad_type[65] = 5;
    auto short_rows = predicted;
    // Leaves 63 whole rows where the dictionary still says /Height 64.
    short_rows.resize(63 * 65);
    const std::string dict = "<< /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                             "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 64 >> >>";
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* data;
        bool unpredicted;
    };
    for (const Case& c : {Case{"whole rows", &predicted, true}, Case{"filter type 5", &bad_type, false},
                          Case{"a row short", &short_rows, false}}) {
        const Stream in = stream(dict, zlib_at(*c.data, 0));
        auto out = recompress_flate(in, 1 << 20, nullptr, false);
        ASSERT_TRUE(out) << c.name;
        EXPECT_EQ(out->dict.contains("DecodeParms"), !c.unpredicted) << c.name;
        if (c.unpredicted) {
            EXPECT_EQ(out->data.size(), dovel_filters::flate::encode_strong(samples, false).size());
            EXPECT_EQ(*out->decoded_strict_within(1 << 20), samples);
        } else {
            // Data that cannot be taken as rows is still recoded, as the predicted bytes it is:
            // the size is that of coding the same bytes at level 9, and the old parameters go on
            // describing them.
            EXPECT_EQ(out->data.view().size(), dovel_filters::flate::encode_strong(*c.data, false).size()) << c.name;
        }
    }
}

// An image past the trial size is coded the way a band of its rows codes
// shorter: noise without predictors, a smooth ramp behind them; either way
// it reads the same samples.
TEST(RecompressFlate, LargeImagesCodedTheWayTheirBandCodesShorter) {
    constexpr int kWidth = 640, kHeight = 480;
    // 640 x 480 is 307,200 bytes. The assertion makes sure the image is past the size up to which
    // both codings are tried in full, so the choice really comes from the band.
    ASSERT_GT(std::uint64_t{kWidth} * kHeight, kPredictorTrialBytes);
    std::vector<std::uint8_t> noise, ramp;
    std::uint32_t seed = 777;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            noise.push_back(static_cast<std::uint8_t>((seed >> 16) & 15));
            // Going right, the value grows by 7 plus a small part that depends on the row, modulo
            // 256, so what prediction leaves is small and nearly constant. The plain samples have
            // no such regularity.
            ramp.push_back(static_cast<std::uint8_t>((x * 7 + y * 3 + (x * y) / 97) & 255));
        }
    const std::string dict = fmt::format("<< /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                                         "/BitsPerComponent 8 /Filter /FlateDecode >>",
                                         kWidth, kHeight);
    for (const auto* samples : {&noise, &ramp}) {
        const bool is_noise = samples == &noise;
        auto out = recompress_flate(stream(dict, zlib_at(*samples, 0)), 1 << 22, nullptr, false);
        ASSERT_TRUE(out) << is_noise;
        EXPECT_EQ(out->dict.contains("DecodeParms"), !is_noise);
        // Noise must match the plain coding's size exactly, while the ramp only has to beat it, so
        // the test does not fix how the rows are predicted.
        if (is_noise) EXPECT_EQ(out->data.size(), dovel_filters::flate::encode_strong(noise, false).size());
        else EXPECT_LT(out->data.size(), dovel_filters::flate::encode_strong(ramp, false).size());
        EXPECT_EQ(*out->decoded_strict_within(1 << 22), *samples) << is_noise;
    }
}

// A large image whose middle band codes shorter behind predictors (rows
// that each add one to the row above) but whose other rows code far
// shorter without them (a few noisy rows repeated in no order): the predicted
// coding does not beat the stored stream, so it is coded without
// predictors as well, and that coding is kept.
TEST(RecompressFlate, LargeImagesWhoseBandMisleadsAreCodedTheOtherWay) {
    constexpr int kWidth = 512, kHeight = 1024, kBandRows = 128;
    ASSERT_GT(std::uint64_t{kWidth} * kHeight, kPredictorTrialBytes);
    std::vector<std::vector<std::uint8_t>> noisy(16, std::vector<std::uint8_t>(kWidth));
    std::uint32_t seed = 4242;
    for (auto& row : noisy)
        for (auto& b : row) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < kHeight; ++y) {
        // The band covers rows 448 to 575 of the 1,024, centred so that a trial on the middle of
        // the image sees these rows.
        const bool band = y >= (kHeight - kBandRows) / 2 && y < (kHeight + kBandRows) / 2;
        // The top four bits of the seed give 0 to 15, one of the 16 noisy rows. Deflate can copy a
        // row met a short way back as a whole, but the difference of two unlike rows depends on
        // the pair, so prediction breaks those repeats.
        const auto& pick = noisy[(seed = seed * 1103515245u + 12345u) >> 28];
        for (int x = 0; x < kWidth; ++x)
            samples.push_back(band ? static_cast<std::uint8_t>(x * 37 % 256 + y) : pick[x]);
    }
    const std::string dict = fmt::format("<< /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                                         "/BitsPerComponent 8 /Filter /FlateDecode >>",
                                         kWidth, kHeight);
    // This level 1 coding is the one to beat. The predicted coding fails to, and without a second
    // attempt the image would be left as stored.
    const auto stored = zlib_at(samples, 1);
    auto out = recompress_flate(stream(dict, stored), 1 << 22, nullptr, false);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->dict.contains("DecodeParms"));
    EXPECT_LT(out->data.size(), stored.size());
    EXPECT_EQ(*out->decoded_strict_within(1 << 22), samples);
}

// Long repeated runs (a diagonal line across a white raster) that zlib's
// level 9 codes much shorter than libdeflate's are coded by zlib; the
// stream reads the same bytes.
TEST(RecompressFlate, LongRepeatedRunsTakeZlibWhereItsBandIsShorter) {
    constexpr int kWidth = 893, kHeight = 765;
    ASSERT_GT(std::uint64_t{kWidth} * kHeight, kPredictorTrialBytes);
    std::vector<std::uint8_t> raster;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) raster.push_back(x == y * 7 % kWidth ? 0 : 255);
    const auto libdeflate = dovel_filters::flate::encode_strong(raster, false).size();
    // The same bytes are tried as an ordinary stream and as an image, since an image also goes
    // through the choice of predictors.
    for (const char* dict : {"<< /Filter /FlateDecode >>",
                             "<< /Subtype /Image /Width 893 /Height 765 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                             "/Filter /FlateDecode >>"}) {
        auto out = recompress_flate(stream(dict, zlib_at(raster, 1)), 1 << 22, nullptr, false);
        ASSERT_TRUE(out) << dict;
        // The result has to win clearly: with a further 1/kRepeatedBandMargin of its size added it
        // must still be below libdeflate's.
        EXPECT_LT(out->data.size() + out->data.size() / kRepeatedBandMargin, libdeflate) << dict;
        EXPECT_EQ(*out->decoded_strict_within(1 << 22), raster) << dict;
    }
}

// An image its writer stored behind the Sub filter on every row, whose
// rows each differ from the row above by 0 or 1 in each sample: behind
// Paeth prediction it codes far shorter, small or past the band trial's
// size, and reads the same samples.
TEST(RecompressFlate, ImagesBehindWeakPredictorsArePredictedAgain) {
    // The two sizes are 16,384 and 524,288 samples, one for the full trial and one for the trial
    // on a band.
    for (const auto [width, height] : {std::pair{256, 64}, std::pair{1024, 512}}) {
        std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * height);
        std::uint32_t seed = 99;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                seed = seed * 1103515245u + 12345u;
                const std::size_t at = static_cast<std::size_t>(y) * width + x;
                // The first row is noise, and a later sample is the one above it plus 0 or 1. The
                // difference to the left neighbour thus looks like noise, while the difference to
                // the row above carries a single bit.
                samples[at] = y == 0 ? static_cast<std::uint8_t>(seed >> 16)
                                     : static_cast<std::uint8_t>(samples[at - width] + ((seed >> 20) & 1));
            }
        dovel_filters::Params sub;
        sub.predictor = 11;
        sub.columns = width;
        const auto stored = *dovel_filters::predictor::encode(sub, samples);
        const std::string dict = fmt::format("<< /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                                             "/BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 11 "
                                             "/Columns {} >> >>",
                                             width, height, width);
        // The input is already at level 9, so the large gain asked for below cannot come from
        // stronger deflate alone; the predictor has to change.
        auto out = recompress_flate(stream(dict, zlib_at(stored, 9)), 1 << 22, nullptr, false);
        ASSERT_TRUE(out) << width;
        const Dict* parms = out->dict.get("DecodeParms") ? out->dict.get("DecodeParms")->as_dict() : nullptr;
        ASSERT_NE(parms, nullptr) << width;
        EXPECT_NE(parms->int_("Predictor"), 11) << width;
        // The new data must be less than half as long as a level 9 coding of the Sub rows.
        EXPECT_LT(out->data.size() * 2, dovel_filters::flate::encode_strong(stored, false).size()) << width;
        EXPECT_EQ(*out->decoded_strict_within(1 << 22), samples) << width;
    }
}

TEST(RecompressFlatePass, CancelledBeforeTheFirstGroupStoresNothing) {
    const auto text = page_text(200);
    Doc d = listed_streams();
    for (std::uint32_t n = 10; n < 30; ++n) d.put_stream(n, "<< /Filter /FlateDecode >>", zlib_at(text, 1));
    Settings s;
    Stats stats;
    // Answers false the first time it is asked, before any group has been worked on. The streams
    // keep their data and the counter stays at zero, unlike a cancellation between two groups,
    // which this test does not cover.
    Progress stop = [](const Stage&) { return false; };
    auto r = recompress_flate_streams(d.doc, s, stats, stop);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), OptimizeError::Cancelled);
    EXPECT_EQ(stats.streams_recompressed, 0u);
    EXPECT_EQ(at(d.doc, 10).as_stream()->data.size(), zlib_at(text, 1).size());
}

// Pins the default, so that turning the recoding off in either preset shows up as a failing test.
TEST(RecompressFlatePass, OnInBothPresets) {
    EXPECT_TRUE(Preset(Preset::Standard).settings().recompress_flate);
    EXPECT_TRUE(Preset(Preset::Mobile).settings().recompress_flate);
}

}  // namespace
}  // namespace dovel_optimize
