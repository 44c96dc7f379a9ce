// Streams: delimiting, raw data, filter lists with their parameters, the
// filter chain and its limits.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "lurra/syntax/crypto.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_syntax::object {
namespace {

using filter::Filter;
using filter::FilterFailure;
using testing::bytes_of;
using testing::TestDoc;
using testing::text_of;

std::optional<Stream> stream_of(std::string_view s, const ReaderContext& c = {}, std::size_t* pos = nullptr) {
    Reader r(bytes_of(s));
    auto v = reader::read<Stream>(r, c);
    if (pos) *pos = r.pos;
    return v;
}

// zlib data of `n` copies of `plain`, compressed with run-length matches.
std::string zlib(const std::string& plain, std::size_t copies = 1, int strategy = Z_RLE) {
    z_stream z{};
    deflateInit2(&z, strategy == Z_RLE ? 1 : 9, Z_DEFLATED, 15, 8, strategy);
    std::string out;
    char buf[65536];
    for (std::size_t k = 0; k < copies; ++k) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        z.avail_in = static_cast<uInt>(plain.size());
        const int flush = k + 1 == copies ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

TEST(Streams, LineEndsAfterTheKeyword) {
    std::size_t pos = 0;
    static const std::string crlf = "<</Length 3>>stream  \r\nabc\nendstream";
    auto s = stream_of(crlf, {}, &pos);
    ASSERT_TRUE(s);
    EXPECT_EQ(text_of(s->data), "abc");
    EXPECT_EQ(pos, crlf.size());
    EXPECT_FALSE(stream_of("<</Length 3>>stream abc\nendstream"));
    EXPECT_FALSE(stream_of("<</Length 3 /F (x)>>stream\nabc\nendstream"));
}

// White space of any length between the declared data and "endstream".
TEST(Streams, PaddingBeforeEndstream) {
    for (const char pad : {'\0', ' ', '\n'}) {
        for (std::size_t len = 0; len <= 40; ++len) {
            const std::string text = "<</Length 3>>stream\nabc" + std::string(len, pad) + "\nendstream";
            std::size_t pos = 0;
            auto s = stream_of(text, {}, &pos);
            ASSERT_TRUE(s) << int(pad) << " " << len;
            EXPECT_EQ(text_of(s->data), "abc");
            EXPECT_EQ(pos, text.size());
        }
    }
}

TEST(Streams, LengthTooShortFallsBackToTheSearch) {
    static const std::string s = "<</Length 2>>stream\nabc \n endstream";
    auto v = stream_of(s);
    ASSERT_TRUE(v);
    EXPECT_EQ(text_of(v->data), "abc");
    // "endstream" followed by a letter inside the data does not count.
    static const std::string inner = "<<>>stream\nab endstreamX cd\nendstream";
    EXPECT_EQ(text_of(stream_of(inner)->data), "ab endstreamX cd");
    // Trailing white space of binary data is lost to the search.
    static const std::string binary("<<>>stream\nab\x00\x20\nendstream", 25);
    EXPECT_EQ(stream_of(binary)->data.size(), 2u);
}

TEST(Streams, StrictDeclaredLengthBeforeEndobj) {
    // Attempt 2: the data is followed by "endobj" and an object header.
    static const std::string ok = "<</Length 3>>stream\nabcendobj 4 0 obj";
    auto a = stream_of(ok);
    ASSERT_TRUE(a);
    EXPECT_EQ(text_of(a->data), "abc");
    // Refused there, the search takes the data up to a later "endstream".
    static const std::string later = "<</Length 3>>stream\nabcendobj junk <<>>stream\nx\nendstream";
    auto b = stream_of(later);
    ASSERT_TRUE(b);
    EXPECT_EQ(text_of(b->data), "abcendobj junk <<>>stream\nx");
    // No "endstream" at all: attempt 4 takes the declared length.
    static const std::string none = "<</Length 3>>stream\nabcendobj junk";
    EXPECT_EQ(text_of(stream_of(none)->data), "abc");
}

TEST(Streams, IndirectLengthFollowsHeldReferences) {
    TestDoc doc;
    doc.obj(2, "3 0 R");
    doc.obj(3, "4");
    doc.obj(1, "<</Length 2 0 R>>\nstream\nabcd\nendstream");
    auto store = doc.store();
    auto v = store.fetch<Stream>({1, 0}, testing::context_of(store));
    ASSERT_TRUE(v.is_value());
    EXPECT_EQ(text_of(v.value->data), "abcd");
}

TEST(Streams, EndstreamPositionsAreFoundOncePerBuffer) {
    // Thousands of "stream" keywords without "endstream": each stream's
    // search is a lookup, and the answers equal a plain search.
    TestDoc doc;
    for (int k = 1; k <= 3000; ++k) doc.obj(k, "<<>>stream\nxx");
    auto store = doc.store();
    auto c = testing::context_of(store);
    for (int k = 1; k <= 3000; k += 500) {
        auto v = store.fetch<Stream>({k, 0}, c);
        EXPECT_FALSE(v.is_value()) << k;
    }
    TestDoc two;
    two.obj(1, "<<>>stream\nfirst\nendstream");
    two.obj(2, "<<>>stream\nsecond endstreamer\nendstream");
    auto s2 = two.store();
    auto c2 = testing::context_of(s2);
    EXPECT_EQ(text_of(s2.fetch<Stream>({1, 0}, c2).value->data), "first");
    EXPECT_EQ(text_of(s2.fetch<Stream>({2, 0}, c2).value->data), "second endstreamer");
}

TEST(Streams, FiltersAndTheirParameters) {
    auto fp = [](std::string_view s) { return stream_of(s)->filters_and_params(); };
    auto a = fp("<</Length 0 /Filter /FlateDecode /DecodeParms [<< /Predictor 12 >>]>>stream\n\nendstream");
    ASSERT_EQ(a.filters.size(), 1u);
    EXPECT_EQ(a.params[0].get<std::uint8_t>("Predictor"), 12);
    auto b = fp("<</Length 0 /Filter [/ASCIIHexDecode /Foo /FlateDecode] "
                "/DecodeParms [null null << /Columns 4 >>]>>stream\n\nendstream");
    ASSERT_EQ(b.filters.size(), 2u);
    EXPECT_EQ(b.filters[0], Filter::AsciiHexDecode);
    EXPECT_TRUE(b.params[0].empty());
    EXPECT_EQ(b.filters[1], Filter::FlateDecode);
    EXPECT_EQ(b.params[1].get<std::uint64_t>("Columns"), 4u);
    EXPECT_TRUE(fp("<</Length 0 /Filter /Foo>>stream\n\nendstream").filters.empty());
    // A stream with /F is not read from a file; its dictionary still names
    // its filters.
    static const std::string external = "<</F /Foo /Filter [/FlateDecode]>>";
    Reader er(bytes_of(external));
    EXPECT_FALSE(stream_of(external + "stream\n\nendstream"));
    auto c = Stream{*Dict::read(er, {}), {}}.filters_and_params();
    ASSERT_EQ(c.filters.size(), 1u);
    EXPECT_EQ(c.filters[0], Filter::FlateDecode);
    auto d = fp("<</Length 0 /Filter [/Foo /AHx] /DecodeParms <</X 1>>>>stream\n\nendstream");
    ASSERT_EQ(d.filters.size(), 1u);
    EXPECT_TRUE(d.params[0].empty());
    auto e = fp("<</Length 0 /Filter [/AHx 5 /Fl]>>stream\n\nendstream");
    EXPECT_EQ(e.filters.size(), 1u);
}

std::string hex_of(const std::string& bin) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : bin) {
        out += digits[ch >> 4];
        out += digits[ch & 15];
    }
    return out;
}

// A stream object's text with its Length.
std::string stream_text(const std::string& entries, const std::string& data) {
    return "<<" + entries + " /Length " + std::to_string(data.size()) + ">>stream\n" + data +
           "\nendstream";
}

// Keeps stream texts alive for the values that borrow them.
struct Texts {
    std::vector<std::unique_ptr<std::string>> all;
    std::string_view keep(std::string s) {
        all.push_back(std::make_unique<std::string>(std::move(s)));
        return *all.back();
    }
};

std::string decoded(const Stream& s) {
    auto d = s.decoded();
    return d ? text_of(d->bytes()) : "<failed>";
}

TEST(Chain, DataFilters) {
    Texts t;
    const std::string plain = "hello, hello, hello";
    auto hexflate = stream_of(t.keep(stream_text("/Filter [/ASCIIHexDecode /FlateDecode]", hex_of(zlib(plain)) + ">")));
    EXPECT_EQ(decoded(*hexflate), plain);
    auto bad_hex = stream_of(t.keep(stream_text("/Filter [/AHx /Fl]", "78G9>")));
    EXPECT_EQ(bad_hex->decoded().error(), FilterFailure::DataFilter);
    EXPECT_EQ(decoded(*stream_of(t.keep(stream_text("/Filter /AHx", "61 6")))), "\x61\x60");
    struct Case {
        std::string filter, data, out;
    } cases[] = {
        {"/A85", "z", std::string(4, '\0')},
        {"/A85", "!!!!~", std::string(3, '\0')},
        {"/A85", "s8W-!", "\xFF\xFF\xFF\xFF"},
        {"/A85", "s8W-#", "<failed>"},
        {"/A85", "!!!!!!", "<failed>"},
        {"/RL", "\x02" "abc\xFE" "x\x80", "abcxxx"},
        {"/RL", "\x02" "abc\xFE" "x", "<failed>"},
        {"/RL", "\x02" "abc\x05" "de", "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decoded(*stream_of(t.keep(stream_text("/Filter " + c.filter, c.data)))), c.out) << c.data;
}

TEST(Chain, LimitsCutWithoutFailing) {
    Texts t;
    const std::string big(1'000'000, 'a');
    auto image = stream_of(t.keep(stream_text("/Filter /FlateDecode", zlib(big))));
    filter::ImageHints hints;
    hints.width = 100;
    hints.height = 100;
    hints.bits_per_component = 8;
    hints.component_count = 3;
    EXPECT_EQ(image->decoded_image(hints)->data.size(), 60'000u);
    EXPECT_EQ(image->decoded_within(100)->size(), 100u);
    EXPECT_EQ(image->decoded()->size(), big.size());
    auto crypt_first = stream_of(t.keep(stream_text("/Filter [/Crypt /FlateDecode]", zlib(big))));
    EXPECT_EQ(crypt_first->decoded_image(hints)->data.size(), 60'000u);
    auto crypt_last = stream_of(t.keep(stream_text("/Filter [/FlateDecode /Crypt]", zlib(big))));
    EXPECT_EQ(crypt_last->decoded_image(hints)->data.size(), big.size());
    // An image codec's rows are cut to a caller's limit as a data filter's
    // bytes are (eight white rows of 8,000 pixels, each one vertical code).
    auto fax = stream_of(
        t.keep(stream_text("/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 8000 /Rows 8 >>", "\xFF")));
    EXPECT_EQ(fax->decoded()->size(), 64'000u);
    EXPECT_EQ(fax->decoded_within(100)->size(), 100u);
}

// An image's data filter reserves the image's size when the hints give its
// geometry: room for it exactly, not a grown buffer's spare half.
TEST(Chain, ImageDataDecodedIntoItsOwnSize) {
    Texts t;
    std::string rows;
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 900; ++x) rows += static_cast<char>((x / 50) * 10 + y / 100);
    std::string png;  // each row coded as the difference from the row above
    for (std::size_t y = 0; y < 700; ++y) {
        png += '\x02';
        for (std::size_t x = 0; x < 900; ++x)
            png += static_cast<char>(rows[y * 900 + x] - (y == 0 ? 0 : rows[(y - 1) * 900 + x]));
    }
    struct Case {
        const char* name;
        std::string text;
        std::uint8_t components;
        std::uint64_t room;
    } cases[] = {
        {"grey", stream_text("/Filter /FlateDecode", zlib(rows)), 1, 630'000},
        {"after hex", stream_text("/Filter [/AHx /Fl]", hex_of(zlib(rows)) + ">"), 1, 630'000},
        {"png rows", stream_text("/Filter /Fl /DecodeParms <</Predictor 12 /Columns 900>>", zlib(png)), 1, 630'700},
        {"rgb over grey data", stream_text("/Filter /FlateDecode", zlib(rows)), 3, 1'890'000},
    };
    for (const auto& c : cases) {
        filter::ImageHints hints;
        hints.width = 900;
        hints.height = 700;
        hints.bits_per_component = 8;
        hints.component_count = c.components;
        auto s = stream_of(t.keep(c.text));
        ASSERT_TRUE(s) << c.name;
        auto r = s->decoded_image(hints);
        ASSERT_TRUE(r) << c.name;
        auto bytes = std::move(r->data).into_vec();
        EXPECT_TRUE(text_of(bytes) == rows) << c.name;
        EXPECT_LE(bytes.capacity(), c.room) << c.name;
    }
}

// A stream stating its decoded length (a font program's /Length1 to
// /Length3) is decoded into room for that length; a wrong statement changes
// no byte, and one far past what the data could give reserves no more.
TEST(Chain, StatedDecodedLengthReservesRoom) {
    Texts t;
    std::string program;
    for (int k = 0; k < 40'000; ++k) program += "glyph" + std::to_string(k % 700) + ' ';
    const std::string z = zlib(program);
    const std::string size = std::to_string(program.size());
    const std::string part = std::to_string(program.size() - 1000);
    struct Case {
        const char* name;
        std::string entries;
        std::uint64_t room;  // most capacity allowed, 0: no bound
    } cases[] = {
        {"Length1", "/Length1 " + size, program.size()},
        {"parts", "/Length1 " + part + " /Length2 600 /Length3 400", program.size()},
        {"a part not a number", "/Length1 " + size + " /Length2 /X", program.size()},
        {"too small", "/Length1 1000", 0},
        {"far too large", "/Length1 1099511627776", z.size() * 1032 + 65536},
        {"negative", "/Length1 -5", 0},
        {"none", "", 0},
    };
    for (const auto& c : cases) {
        auto s = stream_of(t.keep(stream_text("/Filter /FlateDecode " + c.entries, z)));
        ASSERT_TRUE(s) << c.name;
        auto d = s->decoded();
        ASSERT_TRUE(d) << c.name;
        auto bytes = std::move(*d).into_vec();
        EXPECT_TRUE(text_of(bytes) == program) << c.name;
        if (c.room != 0) {
            EXPECT_LE(bytes.capacity(), c.room) << c.name;
        }
    }
}

// zlib data of `bytes` zeros: one fixed-Huffman block of a literal and
// back-references of 258 bytes at distance 1 (13 bits each), no checksum.
std::string zeros_stream(std::uint64_t bytes) {
    std::string out = "\x78\x01";
    std::uint64_t acc = 0;
    int n = 0;
    auto bits = [&](std::uint32_t v, int count) {  // least significant first
        acc |= static_cast<std::uint64_t>(v) << n;
        n += count;
        while (n >= 8) {
            out += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            n -= 8;
        }
    };
    auto code = [&](std::uint32_t v, int count) {  // most significant first
        std::uint32_t r = 0;
        for (int k = 0; k < count; ++k) r |= ((v >> k) & 1u) << (count - 1 - k);
        bits(r, count);
    };
    bits(1, 1);
    bits(1, 2);
    code(0x30, 8);  // literal 0
    for (std::uint64_t k = 0; k < bytes / 258; ++k) {
        code(0xC5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    code(0, 7);
    bits(0, 7);
    return out;
}

TEST(Chain, BombStopsAtTheStepLimit) {
    Texts t;
    // Two layers: about 2 KB that inflate to 1.7 MB that inflate to 300 MB.
    const std::string inner = zeros_stream(300'000'000);
    const std::string bomb = zlib(inner, 1, Z_DEFAULT_STRATEGY);
    EXPECT_LT(bomb.size(), 20'000u);
    auto b = stream_of(t.keep(stream_text("/Filter [/FlateDecode /FlateDecode]", bomb)));
    EXPECT_EQ(b->decoded()->size(), filter::STEP_OUTPUT_LIMIT);
}

TEST(Chain, NoFiltersBorrowsAndCodecsAreNotBuilt) {
    Texts t;
    auto raw = stream_of(t.keep(stream_text("", "abc")));
    auto d = raw->decoded();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->is_borrowed());
    auto dct = stream_of(t.keep(stream_text("/Filter /DCTDecode", "\xFF\xD8")));
    EXPECT_EQ(dct->decoded().error(), FilterFailure::ImageCodec);
}

// Flips every byte and records what it was asked.
struct FlipDecryptor : crypto::Decryptor {
    mutable std::vector<std::string> calls;
    std::optional<std::vector<std::uint8_t>> decrypt(std::int32_t num, std::int32_t gen, Bytes data,
                                                     const xref::DecryptTarget& target) const override {
        std::string what = target.kind == xref::DecryptTarget::Kind::String   ? "string"
                           : target.kind == xref::DecryptTarget::Kind::Stream ? "stream"
                                                                              : "named " + std::string(target.name);
        calls.push_back(std::to_string(num) + " " + std::to_string(gen) + " " + what);
        if (data.size() == 1) return std::nullopt;
        std::vector<std::uint8_t> out(data.begin(), data.end());
        for (auto& b : out) b ^= 0x20;
        return out;
    }
};

TEST(Decryption, OnlyInsideObjectsOutsideContentAndObjectStreams) {
    TestDoc doc;
    doc.obj(7, "<</T (abc) /One (q)>>");
    doc.obj(8, "<</Length 3>>stream\nabc\nendstream");
    doc.obj(9, "<</Type /XRef /Length 3>>stream\nabc\nendstream");
    doc.obj(10, "<</Length 3 /Filter /Crypt /DecodeParms <</Name /Identity>>>>stream\nabc\nendstream");
    doc.obj(11, "<</Length 1>>stream\na\nendstream");
    auto store = doc.store();
    auto flip = std::make_shared<FlipDecryptor>();
    store.repr()->decryptor = flip;
    auto c = testing::context_of(store);
    auto seven = store.fetch<Dict>({7, 0}, c).value;
    EXPECT_EQ(text_of(seven->get<String>("T")->bytes()), "ABC");
    EXPECT_EQ(text_of(seven->get<String>("One")->bytes()), "q");  // kept as read
    EXPECT_EQ(flip->calls.front(), "7 0 string");
    auto eight = store.fetch<Stream>({8, 0}, c).value;
    EXPECT_EQ(text_of(eight->raw_data()->bytes()), "ABC");
    EXPECT_EQ(flip->calls.back(), "8 0 stream");
    EXPECT_EQ(text_of(store.fetch<Stream>({9, 0}, c).value->raw_data()->bytes()), "abc");
    store.fetch<Stream>({10, 0}, c).value->raw_data();
    EXPECT_EQ(flip->calls.back(), "10 0 named Identity");
    EXPECT_TRUE(store.fetch<Stream>({11, 0}, c).value->raw_data()->bytes().empty());
    // Content streams, object-stream members, detached contexts and
    // contexts naming no object read as stored.
    static const std::string text = "(abc)";
    Reader r1(bytes_of(text));
    EXPECT_EQ(text_of(String::read(r1, reader::ReaderContext::make(store, true))->bytes()), "abc");
    auto in_objstm = testing::context_of(store);
    in_objstm.make_mut().object_id = ObjectIdentifier{7, 0};
    in_objstm.make_mut().in_object_stream = true;
    Reader r2(bytes_of(text));
    EXPECT_EQ(text_of(String::read(r2, in_objstm)->bytes()), "abc");
    Reader r3(bytes_of(text));
    EXPECT_EQ(text_of(String::read(r3, c)->bytes()), "abc");
}

}  // namespace
}  // namespace lurra_syntax::object
