// The memo of large inflations: what it keeps and answers, and a hostile
// object stream that every reader refuses at its limit, inflated once for
// all three.
#include "filters/inflate_memo/memo.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "carbel/reader.h"
#include "cos/document/document.h"
#include "lurra/syntax/data.h"
#include "lurra/syntax/test_doc.h"

namespace {

using dovel_inflate_memo::Bytes;

Bytes bytes_of(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(InflateMemo, KeepsLargeOutputsOfTheSameBytes) {
    const std::string a(1000, 'a'), b(1000, 'b'), c(10, 'c');
    constexpr std::uint64_t kFar = dovel_inflate_memo::kNotedOutput + 10;
    dovel_inflate_memo::note_produced(bytes_of(a), kFar);
    dovel_inflate_memo::note_produced(bytes_of(c), dovel_inflate_memo::kNotedOutput - 1);  // too small a figure
    struct Case {
        const std::string* data;
        std::uint64_t limit;
        bool past;
    };
    const std::vector<Case> cases = {
        {&a, kFar - 1, true}, {&a, kFar, false}, {&a, 0, true}, {&b, 0, false}, {&c, 0, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(dovel_inflate_memo::known_past(bytes_of(*k.data), k.limit), k.past) << k.data->front() << k.limit;
    // A larger figure for the same bytes replaces the smaller.
    dovel_inflate_memo::note_produced(bytes_of(a), kFar + 5);
    EXPECT_TRUE(dovel_inflate_memo::known_past(bytes_of(a), kFar + 4));
    // The oldest entry leaves once more are noted than are kept.
    for (std::size_t i = 0; i < dovel_inflate_memo::kKeptEntries; ++i)
        dovel_inflate_memo::note_produced(bytes_of(std::string(500, static_cast<char>('0' + i))), kFar);
    EXPECT_FALSE(dovel_inflate_memo::known_past(bytes_of(a), 0));
    EXPECT_TRUE(dovel_inflate_memo::known_past(bytes_of(std::string(500, '0')), 0));
}

TEST(InflateMemo, ZlibHeadersInflatedPast) {
    struct Case {
        std::string data;
        std::size_t deflate;  // length of the raw deflate part, 0 for none
    };
    const std::vector<Case> cases = {
        {"\x78\x9c" "abc", 3},   // default window
        {"\x78\xda" "abc", 3},   // strongest level
        {"\x08\x1d" "abc", 3},   // 256-byte window
        {"\x78\x9d" "abc", 0},   // check bits wrong
        {"\x88\x98" "abc", 0},   // window past 32 KiB
        {"\x79\x9c" "abc", 0},   // method 9
        {"\x78\xbb" "abc", 0},   // preset dictionary
        {"\x78", 0},
    };
    for (const auto& k : cases) {
        const Bytes got = dovel_inflate_memo::deflate_of_zlib(bytes_of(k.data));
        EXPECT_EQ(got.size(), k.deflate) << k.data;
        if (k.deflate) {
            EXPECT_EQ(got.data(), bytes_of(k.data).data() + 2);
        }
    }
}

// zlib data of `head` followed by `zeros` zero bytes.
std::string deflated(const std::string& head, std::size_t zeros) {
    z_stream z{};
    deflateInit(&z, 1);
    std::string out;
    std::vector<char> piece(1 << 20);
    const std::string block(1 << 20, '\0');
    auto feed = [&](const std::string& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(piece.data());
            z.avail_out = static_cast<uInt>(piece.size());
            deflate(&z, flush);
            out.append(piece.data(), piece.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    for (std::size_t n = 0; n < zeros; n += block.size()) feed(block, Z_NO_FLUSH);
    feed("", Z_FINISH);
    deflateEnd(&z);
    return out;
}

// A one-page file whose page (object 3) is the only member of object
// stream 4, which goes on with `zeros` zero bytes; a cross-reference
// stream indexes it.
std::string page_in_an_object_stream(const std::string& packed, std::size_t first) {
    std::string text = "%PDF-1.5\n";
    std::vector<std::uint64_t> at(8, 0);
    auto object = [&](std::uint32_t n, const std::string& body) {
        at[n] = text.size();
        text += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object(4, "<< /Type /ObjStm /N 1 /First " + std::to_string(first) + " /Filter /FlateDecode /Length " +
                  std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream");
    const std::uint64_t xref = text.size();
    std::string rows;
    auto row = [&](int type, std::uint64_t field2, int field3) {
        rows += static_cast<char>(type);
        for (int k = 3; k >= 0; --k) rows += static_cast<char>((field2 >> (8 * k)) & 0xFF);
        rows += static_cast<char>((field3 >> 8) & 0xFF);
        rows += static_cast<char>(field3 & 0xFF);
    };
    row(0, 0, 65535);
    for (std::uint32_t n = 1; n < 5; ++n) {
        if (n == 3) row(2, 4, 0);
        else row(1, at[n], 0);
    }
    row(1, xref, 0);
    text += "5 0 obj\n<< /Type /XRef /Size 6 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) +
            " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return text;
}

// Each reader refuses the object stream at its limit and so reads no page
// from it; the data is inflated as far as the limit once, not once a reader.
TEST(InflateMemo, AnObjectStreamPastEveryLimitIsInflatedOnce) {
    constexpr std::uint64_t kLimit = 80u << 20;
    const std::string head = "3 0 ";
    const std::string member = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\n";
    const std::string packed = deflated(head + member, 96u << 20);
    const std::string text = page_in_an_object_stream(packed, head.size());
    const auto file = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    const std::uint64_t before = dovel_inflate_memo::inflated();

    // The renderer's reader, its decoded-container cache holding kLimit.
    lurra_syntax::testing::TestDoc doc;
    doc.obj(4, "<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length " + std::to_string(packed.size()) +
                   " >>stream\n" + packed + "\nendstream");
    doc.map[{3, 0}] = lurra_syntax::xref::EntryType::Compressed(4, 0);
    auto store = doc.store();
    store.repr()->data->decoded_limit = kLimit;
    EXPECT_FALSE(store.repr()->data->get_with({4, 0}, lurra_syntax::testing::context_of(store)));
    const std::uint64_t first = dovel_inflate_memo::inflated() - before;
    EXPECT_GT(first, kLimit);

    // The COS store under the same limit.
    auto cos = dovel_cos::document::Document::open_with_stream_limit(file, std::nullopt, kLimit);
    ASSERT_TRUE(cos) << cos.error().message();
    auto page = cos->try_get(3);
    EXPECT_TRUE(!page || !(*page)->as_dict());

    // The inspection reader under the same limit.
    carbel::reader::ReadOptions options;
    options.decode_limit = kLimit;
    carbel::reader::Reader reader(file, options);
    auto inspected = std::move(reader).read(nullptr);
    ASSERT_TRUE(inspected);
    EXPECT_FALSE(inspected->get_dictionary(carbel::ObjectId{3, 0}));

    EXPECT_LT(dovel_inflate_memo::inflated() - before, first + (1u << 20));
}

}  // namespace
