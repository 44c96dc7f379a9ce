#include <gtest/gtest.h>

#include <linux/perf_event.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cos/document/test_file.h"
#include "cos/file_id.h"
#include "cos/full_save.h"
#include "cos/incremental.h"
#include "cos/save_memo.h"
#include "cos/save_order.h"
#include "cos/document/reader.h"
#include "cos/document/reference_walks.h"
#include "cos/xref_out.h"
#include "crypt/handler.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_cos::writer {
namespace {

using document::Document;
using object::Array;
using object::Dict;
using object::Object;
using object::ObjRef;
using object::PdfString;

std::string text(const Buffer& b) { return {b.begin(), b.end()}; }

// Opens through the document store's opener and expects no repair.
Document open(const std::string& file) {
    auto d = Document::open(std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()));
    EXPECT_TRUE(d.has_value()) << d.error().message();
    if (!d) return Document(nullptr);
    EXPECT_TRUE(d->notes->empty()) << d->notes->front();
    return *d;
}

std::uint64_t last_startxref(const std::string& file) {
    auto at = file.rfind("startxref");
    return std::stoull(file.substr(at + 10));
}

std::string hex_of(const Object& o) {
    const PdfString* s = o.as_string();
    std::string out;
    for (auto b : s->bytes) out += fmt::format("{:02X}", b);
    return out;
}

// ---- identifiers and dates ------------------------------------------------

TEST(FileId, EmptyInputHashesTheSeedAlone) {
    std::uint64_t h = kFnvOffset ^ 7;
    Object id = new_file_id({}, 7);
    const Array& a = *id.as_array();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0], a[1]);
    EXPECT_TRUE(a[0].as_string()->hex);
    std::uint64_t second = std::rotl(h, 29) * 0x9E3779B97F4A7C15ULL;
    EXPECT_EQ(hex_of(a[0]), fmt::format("{:016X}{:016X}", h, second));
}

TEST(FileId, SamplesEveryKthByteAndTheTailBackwards) {
    struct Case {
        std::size_t size, changed;
        bool differs;
    };
    // 8,192 bytes: every second byte sampled; 4,095: every byte.
    for (Case c : {Case{8192, 1001, false}, Case{8192, 1000, true}, Case{4095, 1001, true},
                   Case{8192, 8191, true}, Case{8192, 8129, true}}) {
        std::vector<std::uint8_t> a(c.size, 'x'), b = a;
        b[c.changed] = 'y';
        EXPECT_EQ(new_file_id(a, 1) != new_file_id(b, 1), c.differs) << c.size << " " << c.changed;
    }
    std::vector<std::uint8_t> bytes(100, 'a');
    EXPECT_NE(new_file_id(bytes, 1), new_file_id(bytes, 2));
}

TEST(FileId, EnsureIdKeepsOnlyADirectPair) {
    auto s = [](const char* t) { return Object(PdfString::from_bytes(t)); };
    struct Case {
        std::optional<Object> id;
        bool kept;
    };
    std::vector<Case> cases = {{Object(Array{s("a"), s("b")}), true},
                               {Object(Array{s("a")}), false},
                               {Object(Array{s("a"), s("b"), s("c")}), false},
                               {Object::reference(4, 0), false},
                               {std::nullopt, false}};
    for (const Case& c : cases) {
        Dict t;
        if (c.id) t.set("ID", *c.id);
        ensure_id(t, 3, std::vector<std::uint8_t>{1, 2, 3});
        if (c.kept) { EXPECT_EQ(*t.get("ID"), *c.id); }
        else EXPECT_EQ(*t.get("ID"), new_file_id(std::vector<std::uint8_t>{1, 2, 3}, 3));
    }
}

TEST(FileId, FreshIdentifierFollowsInstanceBytes) {
    WriteOptions o;
    o.instance_bytes = std::array<std::uint8_t, 16>{1};
    std::vector<std::uint8_t> bytes{'a', 'b'};
    EXPECT_EQ(fresh_identifier(o, bytes), fresh_identifier(o, bytes));
    EXPECT_EQ(fresh_identifier(o, bytes).bytes.size(), 16u);
    WriteOptions random;
    EXPECT_NE(fresh_identifier(random, bytes), fresh_identifier(random, bytes));
}

TEST(FileId, FreshIdentifierIsTwoHashesOfEveryByte) {
    // Each state on its own: v, its tag byte, the seed, the length and
    // every byte, as the identifier is defined.
    const auto fnv = [](std::uint64_t h, std::span<const std::uint8_t> s) {
        for (std::uint8_t b : s) h = (h ^ b) * kFnvPrime;
        return h;
    };
    const auto be = [](std::uint64_t v) {
        std::vector<std::uint8_t> out;
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return out;
    };
    WriteOptions o;
    o.instance_bytes = std::array<std::uint8_t, 16>{3, 1, 4, 1, 5, 9, 2, 6};
    o.id_seed = 0x0102030405060708ULL;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{70000}}) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + (i >> 9));
        const std::uint64_t v = fnv(kFnvOffset, *o.instance_bytes);
        std::vector<std::uint8_t> want;
        for (std::uint8_t tag : {0, 1}) {
            std::uint64_t h = fnv(kFnvOffset, be(v));
            h = fnv(h, std::vector<std::uint8_t>{tag});
            h = fnv(h, be(o.id_seed));
            h = fnv(h, be(size));
            h = fnv(h, bytes);
            for (std::uint8_t b : be(h)) want.push_back(b);
        }
        const PdfString got = fresh_identifier(o, bytes);
        EXPECT_EQ(got.bytes, want) << size;
        EXPECT_TRUE(got.hex);
    }
}

TEST(FileId, PiecesHashAsTheirBytesJoined) {
    // Each piece is told of once its bytes were read, in order.
    {
        const std::vector<std::uint8_t> bytes(10000, 7);
        const std::span<const std::uint8_t> all(bytes);
        const std::span<const std::uint8_t> parts[] = {all.first(6000), all.subspan(6000)};
        std::vector<std::size_t> told;
        const Object id = new_file_id_over(parts, 5, [&](std::span<const std::uint8_t> p) { told.push_back(p.size()); });
        EXPECT_EQ(id, new_file_id(all, 5));
        EXPECT_EQ(told, (std::vector<std::size_t>{6000, 4000}));
    }
    // Split points around the sample stride, the 64-byte tail and the ends.
    struct Case {
        std::size_t size;
        std::vector<std::size_t> cuts;
    };
    const std::vector<Case> cases = {{0, {0, 0}},           {1, {0, 1}},         {63, {1, 62}},
                                     {65, {1, 2, 64}},      {4096, {4095}},      {8193, {2, 3, 8130, 8192}},
                                     {20000, {0, 4, 4, 19999}}, {100000, {50000, 99937, 99990}}};
    WriteOptions o;
    o.instance_bytes = std::array<std::uint8_t, 16>{9};
    o.id_seed = 5;
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(c.size);
        for (std::size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
        std::vector<std::span<const std::uint8_t>> pieces;
        std::size_t from = 0;
        for (std::size_t cut : c.cuts) {
            pieces.emplace_back(bytes.data() + from, cut - from);
            from = cut;
        }
        pieces.emplace_back(bytes.data() + from, c.size - from);
        EXPECT_EQ(new_file_id_over(pieces, 5), new_file_id(bytes, 5)) << c.size;
        EXPECT_EQ(fresh_identifier_over(o, pieces), fresh_identifier(o, bytes)) << c.size;
        Dict t;
        ensure_id_over(t, 5, pieces);
        EXPECT_EQ(*t.get("ID"), new_file_id(bytes, 5)) << c.size;
    }
}

TEST(PdfDate, Table) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    for (Case c : {Case{0, "D:19700101000000Z"}, Case{86399, "D:19700101235959Z"},
                   Case{-1, "D:19691231235959Z"}, Case{1706745599, "D:20240131235959Z"},
                   Case{951782400, "D:20000229000000Z"}}) {
        EXPECT_EQ(pdf_date(c.seconds), c.text);
    }
    auto [y, m, d] = civil_from_days(-354286);  // the day before 1000-01-01
    EXPECT_EQ(y, 999);
    EXPECT_EQ(m, 12u);
    EXPECT_EQ(d, 31u);
    EXPECT_EQ(pdf_date(-354286LL * 86400), "D:09991231000000Z");
    EXPECT_EQ(pdf_date(253402300800LL), "D:100000101000000Z");
}

TEST(ModDate, StampsIntoACopyOfTheInformationDictionary) {
    WriteOptions o;
    o.mod_date = "D:20240131235959Z";
    {  // a direct /Info with /Title becomes an indirect one: Title, ModDate
        document::testing::TestFile f;
        f.object(1, "<< /Type /Catalog >>");
        Document d = f.document();
        d.trailer.set("Root", Object::reference(1, 0));
        Dict info;
        info.set("Title", Object(PdfString::from_bytes("T")));
        d.trailer.set("Info", Object(info));
        stamp_mod_date(d, o);
        auto ref = d.trailer.reference("Info");
        ASSERT_TRUE(ref);
        const Dict& got = *d.get(ref->num, ref->generation)->as_dict();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got.iter()[0].first, "Title");
        EXPECT_EQ(got.iter()[1].first, "ModDate");
        EXPECT_FALSE(got.get("ModDate")->as_string()->hex);
    }
    {  // an /Info reference to nothing: no stamp
        document::testing::TestFile f;
        f.object(1, "<< /Type /Catalog >>");
        Document d = f.document();
        d.trailer.set("Info", Object::reference(9, 0));
        stamp_mod_date(d, o);
        EXPECT_TRUE(d.overlay.empty());
    }
    {  // an existing /Info is replaced in place under its reference
        document::testing::TestFile f;
        f.object(1, "<< /Type /Catalog >>");
        f.object(2, "<< /ModDate (old) /Producer (p) >>");
        Document d = f.document();
        d.trailer.set("Info", Object::reference(2, 0));
        stamp_mod_date(d, o);
        const Dict& got = *d.get(2, 0)->as_dict();
        EXPECT_EQ(got.iter()[0].first, "ModDate");
        EXPECT_EQ(got.get("ModDate")->as_string()->bytes, dovel_testing::to_bytes(*o.mod_date));
    }
}

// ---- save order -----------------------------------------------------------

Document order_doc() {
    document::testing::TestFile f;
    f.object(1, "<< /Type /Catalog /Pages 3 0 R /Missing 40 0 R >>");
    f.object(2, "<< /Producer (x) >>");
    f.object(3, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    f.object(4, "<< /Type /Page /Parent 3 0 R >>");
    f.object(5, "<< /Orphan true >>");
    f.object(6, "<< /Custom true >>");
    f.object(7, "<< /Filter /Standard >>");
    Document d = f.document();
    d.trailer.set("Size", Object(8));
    d.trailer.set("Custom", Object::reference(6, 0));
    d.trailer.set("Encrypt", Object::reference(7, 0));
    d.trailer.set("Info", Object::reference(2, 0));
    d.trailer.set("Root", Object::reference(1, 0));
    return d;
}

TEST(SaveOrder, BreadthFirstFromTheTrailerInItsFixedOrder) {
    Document d = order_doc();
    auto reader = d.object_reader();
    auto order = full_save_order(reader, d.trailer, true);
    ASSERT_TRUE(order);
    std::vector<std::uint32_t> nums;
    for (auto& e : order->order) nums.push_back(e.num);
    // Root, Info, Encrypt, then the custom key's object, then the walk; 5 is
    // unreachable and 40 missing.
    EXPECT_EQ(nums, (std::vector<std::uint32_t>{1, 2, 7, 6, 3, 4}));
    EXPECT_EQ(order->map.number(ObjRef{4, 0}), 6u);
    EXPECT_FALSE(order->map.contains(ObjRef{40, 0}));
    Object renumbered = renumber(*d.get(1, 0), order->map);
    EXPECT_EQ(*renumbered.as_dict()->get("Pages"), Object::reference(5, 0));
    // A reference to a missing object leaves its entry out.
    EXPECT_FALSE(renumbered.as_dict()->contains("Missing"));
    Object cycle = renumber(*d.get(4, 0), order->map);
    EXPECT_EQ(*cycle.as_dict()->get("Parent"), Object::reference(5, 0));
    EXPECT_EQ(*reachable_objects(d), (std::vector<std::uint32_t>{1, 2, 7, 6, 3, 4}));
}

// Writing an object renumbered in one pass gives exactly the bytes of the
// renumbered copy serialised, with and without nested streams hoisted.
TEST(SaveOrder, RenumberedWritingMatchesTheRenumberedCopy) {
    const RenumberMap map{{ObjRef{4, 0}, 9u}, {ObjRef{5, 0}, 10u}};
    auto stream = [](const char* data, Dict dict = {}) {
        std::string_view v(data);
        return Object(object::Stream{std::move(dict), bytes::Bytes(std::vector<std::uint8_t>(v.begin(), v.end()))});
    };
    Dict inner;
    inner.set("Gone", Object::reference(7, 0));
    inner.set("Kept", Object::reference(5, 0));
    Dict stream_dict;
    stream_dict.set("Length", Object(99));
    stream_dict.set("Font", Object::reference(4, 0));
    stream_dict.set("Lost", Object::reference(8, 0));
    Dict full;
    full.set("Type", Object::name("Page"));
    full.set("Mapped", Object::reference(4, 0));
    full.set("Missing", Object::reference(40, 0));
    full.set("Empty", Object());
    full.set("List", Object(Array{Object::reference(40, 0), Object(), Object(1.5), Object::reference(5, 0)}));
    full.set("Inner", Object(inner));
    full.set("Text", Object(PdfString::from_bytes("a (b)")));
    Dict streams;
    streams.set("First", stream("abc", stream_dict));
    streams.set("Both", Object(Array{stream("de"), Object::reference(4, 0), stream("fgh", stream_dict)}));
    streams.set("After", Object(Dict{}));
    const struct {
        const char* what;
        Object object;
    } cases[] = {
        {"dictionary", Object(full)},
        {"array", Object(Array{Object::reference(5, 0), Object(Array{}), Object(Dict{}), Object::reference(6, 0)})},
        {"nested streams", Object(streams)},
        {"mapped reference", Object::reference(4, 0)},
        {"missing reference", Object::reference(41, 0)},
        {"name", Object::name("A B")},
    };
    for (const auto& c : cases) {
        for (const bool hoist : {false, true}) {
            Buffer copy;
            serialize(hoist ? renumber_hoisting(c.object, map, 20) : renumber(c.object, map), copy);
            Buffer direct{'x'};  // appended to, not replaced
            write_renumbered(c.object, map, hoist, 20, direct);
            EXPECT_EQ(std::string(direct.begin() + 1, direct.end()), std::string(copy.begin(), copy.end()))
                << c.what << (hoist ? ", hoisted" : "");
        }
    }
    // Whole objects, streams among them: the /Length the serializer sets in
    // place or appends, and the data's place.
    auto with_length = [&](Object length) {
        Dict d = stream_dict;
        d.set("Length", std::move(length));
        d.set("After", Object(Array{stream("ij"), Object::reference(5, 0)}));
        return d;
    };
    Dict nested_length;
    nested_length.set("Deep", stream("kl"));
    Dict no_length = stream_dict;
    no_length.remove("Length");
    const struct {
        const char* what;
        Object object;
    } whole[] = {
        {"stream, direct length", stream("abcdef", with_length(Object(99)))},
        {"stream, no length", stream("abc", no_length)},
        {"stream, length mapped", stream("abc", with_length(Object::reference(4, 0)))},
        {"stream, length not written", stream("abc", with_length(Object::reference(40, 0)))},
        {"stream, length null", stream("abc", with_length(Object()))},
        {"stream, length nesting a stream", stream("abc", with_length(Object(nested_length)))},
        {"stream, empty", stream("")},
        {"dictionary", Object(full)},
        {"nested streams", Object(streams)},
        {"mapped reference", Object::reference(4, 0)},
    };
    for (const auto& c : whole) {
        for (const bool hoist : {false, true}) {
            Buffer copy;
            const auto copy_at = write_indirect_around_data(
                30, 0, hoist ? renumber_hoisting(c.object, map, 30) : renumber(c.object, map), copy);
            Buffer direct{'x'};
            const auto direct_at = write_renumbered_indirect(c.object, map, hoist, 30, direct);
            EXPECT_EQ(std::string(direct.begin() + 1, direct.end()), std::string(copy.begin(), copy.end()))
                << c.what << (hoist ? ", hoisted" : "");
            EXPECT_EQ(direct_at ? std::optional(*direct_at - 1) : std::nullopt, copy_at)
                << c.what << (hoist ? ", hoisted" : "");
        }
    }
}

// Every insertion pattern against a hash map of the same references: each
// reference asked (and its neighbours), the answers to each insertion, the
// count.
TEST(RenumberMap, AnswersAsAHashMapOfTheSameReferences) {
    using Refs = std::vector<ObjRef>;
    Refs dense, scrambled, far, generations, late, again;
    for (std::uint32_t n = 1; n <= 3000; ++n) dense.push_back({n, 0});
    for (std::uint32_t n = 1; n <= 5000; ++n) scrambled.push_back({(n * 2654435761u) % 5003u, 0});
    for (std::uint32_t n : {4294967295u, 7u, 2147483648u, 1000000000u, 8u, 1025u, 4294967294u, 3u})
        far.push_back({n, 0});
    generations = {{5, 1}, {5, 0}, {5, 65535}, {6, 3}, {6, 0}, {6, 3}, {7, 2}, {0, 0}, {0, 1}};
    // Met past the table's room first, then inside it once the table grew.
    late = {{1500, 0}, {1500, 2}};
    for (std::uint32_t n = 1; n <= 1600; ++n) late.push_back({n, 0});
    late.push_back({1500, 0});
    late.push_back({1500, 2});
    for (std::uint32_t n = 0; n < 4000; ++n) again.push_back({n % 700, static_cast<std::uint16_t>(n % 3)});
    const struct {
        const char* what;
        const Refs& refs;
    } cases[] = {{"dense", dense}, {"scrambled", scrambled}, {"far", far},
                 {"generations", generations}, {"late", late}, {"again", again}};
    for (const auto& c : cases) {
        RenumberMap map;
        std::unordered_map<ObjRef, std::uint32_t> oracle;
        std::uint32_t next = 1;
        for (const ObjRef& r : c.refs) {
            const std::uint32_t number = next++;
            EXPECT_EQ(map.emplace(r, number), oracle.emplace(r, number).second) << c.what << " " << r.display();
        }
        EXPECT_EQ(map.size(), oracle.size()) << c.what;
        for (const ObjRef& r : c.refs) {
            for (const ObjRef& q : {r, ObjRef{r.num + 1, r.generation}, ObjRef{r.num - 1, r.generation},
                                    ObjRef{r.num, static_cast<std::uint16_t>(r.generation + 1)}}) {
                const auto it = oracle.find(q);
                EXPECT_EQ(map.number(q), it == oracle.end() ? 0u : it->second) << c.what << " " << q.display();
                EXPECT_EQ(map.contains(q), it != oracle.end()) << c.what << " " << q.display();
            }
        }
    }
    const RenumberMap listed{{ObjRef{4, 0}, 9u}, {ObjRef{4, 0}, 10u}, {ObjRef{4, 1}, 11u}};
    EXPECT_EQ(listed.number(ObjRef{4, 0}), 9u);
    EXPECT_EQ(listed.number(ObjRef{4, 1}), 11u);
    EXPECT_EQ(listed.size(), 2u);
}

// The table takes room by the references held, never by how large their
// numbers are.
TEST(RenumberMap, RoomFollowsTheReferencesHeld) {
    RenumberMap far;
    for (std::uint32_t k = 0; k < 100; ++k) far.emplace(ObjRef{4294967295u - k * 1000, 0}, k + 1);
    EXPECT_EQ(far.table_slots(), 0u);
    EXPECT_EQ(far.number(ObjRef{4294967295u, 0}), 1u);
    RenumberMap dense;
    for (std::uint32_t n = 1; n <= 20000; ++n) dense.emplace(ObjRef{n, 0}, n);
    EXPECT_GT(dense.table_slots(), 20000u);
    EXPECT_LE(dense.table_slots(), 2u * 20000u);
    RenumberMap spread;
    for (std::uint32_t n = 1; n <= 1000; ++n) spread.emplace(ObjRef{n * 16, 0}, n);
    EXPECT_LE(spread.table_slots(), RenumberMap::kRoomPerReference * 1000u);
    RenumberMap sparse;
    for (std::uint32_t n = 1; n <= 100; ++n) sparse.emplace(ObjRef{n * 5000, 0}, n);
    EXPECT_LE(sparse.table_slots(), RenumberMap::kMinRoom);
    for (std::uint32_t n = 1; n <= 100; ++n) EXPECT_EQ(sparse.number(ObjRef{n * 5000, 0}), n);
}

TEST(SaveOrder, TwoAcceptedGenerationsShareOneNumber) {
    document::testing::TestFile f;
    f.object(1, "<< /Type /Catalog /A 5 0 R /B 5 1 R /C 6 1 R >>");
    std::uint64_t at = f.object(5, "<< /Five true >>", 1);
    f.entry(5, document::xref::XrefEntry::in_use(at, 0));  // the header says 1
    f.object(6, "<< /Six true >>");
    Document d = f.document();
    d.trailer.set("Root", Object::reference(1, 0));
    auto reader = d.object_reader();
    auto order = full_save_order(reader, d.trailer, false);
    ASSERT_TRUE(order);
    ASSERT_EQ(order->order.size(), 2u);
    EXPECT_EQ(order->map.number(ObjRef{5, 0}), 2u);
    EXPECT_EQ(order->map.number(ObjRef{5, 1}), 2u);
    // Only generation 0 is accepted for 6: "6 1 R" reads as null.
    Object catalog = renumber(*d.get(1, 0), order->map);
    EXPECT_EQ(*catalog.as_dict()->get("B"), Object::reference(2, 0));
    EXPECT_FALSE(catalog.as_dict()->contains("C"));
}

// The page walk of a full save takes the objects the order kept: the same
// nodes, counts and arrays as reading them again.
TEST(SaveOrder, PageWalkFromTheOrderReadsAsAFreshWalk) {
    document::testing::TestFile f;
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, "<< /Type /Pages /Kids 3 0 R /Count 9 >>");
    f.object(3, "[4 0 R 5 0 R 40 0 R 6 0 R 5 1 R]");
    f.object(4, "<< /Type /Pages /Kids [7 0 R 8 0 R 4 0 R] >>");
    f.object(5, "<< /Type /Page /Contents [9 0 R 41 0 R] >>");
    f.object(6, "<< /Type /Page /Contents 10 0 R >>");
    f.object(7, "<< /Type /Page >>");
    f.object(8, "<< /Type /Pages /Kids null >>");
    f.object(9, "<< /Nine true >>");
    f.object(10, "[9 0 R 42 0 R]");
    Document d = f.document();
    d.trailer.set("Root", Object::reference(1, 0));
    SaveMemo memo;
    memo.begin(d);
    auto reader = d.object_reader();
    auto order = full_save_order(reader, d.trailer, true, false, &memo);
    ASSERT_TRUE(order);
    const PageTreeNodes fresh = page_tree_nodes(reader, d.trailer, &memo);
    const PageTreeNodes taken = page_tree_nodes(reader, d.trailer, &memo, &*order);
    EXPECT_EQ(taken.counts, fresh.counts);
    EXPECT_EQ(taken.kids_arrays, fresh.kids_arrays);
    EXPECT_EQ(taken.content_pages, fresh.content_pages);
    EXPECT_EQ(taken.contents_arrays, fresh.contents_arrays);
    EXPECT_EQ(taken.counts, (std::unordered_map<std::uint32_t, std::uint64_t>{{2, 3}, {4, 1}, {8, 0}}));
    EXPECT_EQ(taken.kids_arrays, (std::unordered_set<std::uint32_t>{3}));
    EXPECT_EQ(taken.content_pages, (std::unordered_set<std::uint32_t>{5}));
    EXPECT_EQ(taken.contents_arrays, (std::unordered_set<std::uint32_t>{10}));
}

TEST(FullSave, DirectInformationDictionaryIsKept) {
    auto b = dovel_testing::PdfBuilder::minimal();
    b.object(5, "(made by hand)").trailer("/Info << /Producer 5 0 R /Title (direct) >>");
    auto out = write_full(open(b.build()), {});
    ASSERT_TRUE(out);
    Document again = open(text(*out));
    const Dict* info = again.trailer.get("Info")->as_dict();
    ASSERT_TRUE(info);
    EXPECT_EQ(*info->get("Title"), Object(PdfString::from_bytes("direct")));
    auto producer = again.resolve(*info->get("Producer"));
    EXPECT_EQ(*producer, Object(PdfString::from_bytes("made by hand")));
}

// A document whose catalog is missing or not named is refused: the save
// would otherwise write a file without /Root and report success.
TEST(FullSave, MissingCatalogIsRefused) {
    Document d = open(dovel_testing::PdfBuilder::minimal().build());
    d.trailer.set("Root", Object::reference(999, 0));
    auto missing = write_full(d, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "object 999 is missing");
    d.trailer.remove("Root");
    auto absent = write_full(d, {});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message(),
              "syntax error at byte 0: the document has no catalog; nothing was written");
}

TEST(SaveOrder, TrailerKeysRewritten) {
    for (const char* k : {"Size", "Prev", "Root", "Info", "Encrypt", "ID", "XRefStm", "Type", "W",
                          "Index", "Filter", "Length", "DecodeParms"})
        EXPECT_TRUE(trailer_key_rewritten(k)) << k;
    EXPECT_FALSE(trailer_key_rewritten("Custom"));
    EXPECT_FALSE(trailer_key_rewritten("size"));
}

// ---- cross-reference output ----------------------------------------------

TEST(XrefOut, TableSplitsIntoRuns) {
    TableRows rows;
    for (std::uint32_t n : {1u, 2u, 3u, 7u, 8u}) rows[n] = TableRow{n * 100, 0, true};
    rows[8] = TableRow{0, 3, false};
    Buffer out;
    write_xref_table(out, rows, true);
    EXPECT_EQ(text(out),
              "xref\n0 4\n0000000000 65535 f \n0000000100 00000 n \n0000000200 00000 n \n"
              "0000000300 00000 n \n7 2\n0000000700 00000 n \n0000000000 00003 f \n");
    Buffer empty;
    write_xref_table(empty, {}, false);
    EXPECT_EQ(text(empty), "xref\n0 0\n");
}

TEST(XrefOut, StreamWidthsIndexAndPredictor) {
    Rows rows;
    rows.set(1, Row::in_use(15, 0));
    rows.set(2, Row::compressed(4, 0));
    rows.set(3, Row::compressed(4, 1));
    Dict trailer;
    trailer.set("Root", Object::reference(1, 0));
    Buffer out(100, ' ');
    write_xref_stream(out, 0, trailer, rows, 5);
    EXPECT_EQ(*trailer.get("Size"), Object(6));
    auto parsed = document::syntax::parse_indirect_plain(out, 100);
    ASSERT_TRUE(parsed);
    const object::Stream& s = *parsed->second.as_stream();
    EXPECT_EQ(*s.dict.get("W"), Object(Array{Object(1), Object(1), Object(2)}));
    EXPECT_EQ(*s.dict.get("Index"), Object(Array{Object(0), Object(4), Object(5), Object(1)}));
    EXPECT_EQ(*s.dict.get("Size"), Object(6));
    std::vector<std::string> keys;
    for (auto& [k, _] : s.dict) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"Root", "Type", "Size", "W", "Index", "Filter",
                                              "DecodeParms", "Length"}));
    auto decoded = s.decoded_strict();
    ASSERT_TRUE(decoded);
    std::vector<std::uint8_t> rows_want{0, 0, 0xFF, 0xFF, 1, 15, 0, 0, 2, 4, 0, 0,
                                        2, 4, 0, 1, 1, 100, 0, 0};
    EXPECT_EQ(*decoded, rows_want);
    // Before the predictor is undone: the first row as it is, then each row
    // minus the one above.
    object::Stream raw = s;
    raw.dict.remove("DecodeParms");
    std::vector<std::uint8_t> want{2, 0, 0, 0xFF, 0xFF, 2, 1, 15, 1, 1, 2, 1, 0xF5, 0, 0,
                                   2, 0, 0, 0, 1, 2, 0xFF, 96, 0, 0xFF};
    EXPECT_EQ(*raw.decoded_strict(), want);
    std::string tail = text(out).substr(text(out).size() - 20);
    EXPECT_NE(tail.find("startxref\n100\n%%EOF\n"), std::string::npos);
}

// Compressed as short as possible, a cross-reference stream of a few
// thousand rows at most is written without the predictor (and its
// /DecodeParms) when that object is shorter, as a short table's is; a
// longer table keeps the predictor untried. Both read back as the rows the
// ordinary writer writes, object 0's generation aside.
TEST(XrefOut, StrongestStreamKeepsTheShorterOfPredictedAndPlain) {
    struct Case {
        std::string label;
        std::uint32_t objects;
        bool predicted;
    };
    const Case cases[] = {{"a short table", 3, false}, {"a table of 5,000 rows", 5000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Rows rows, same;
        for (std::uint32_t n = 1; n <= c.objects; ++n) {
            // Every third object in an object stream, the others at offsets
            // that grow by a fixed step.
            const Row r = n % 3 == 0 ? Row::compressed(c.objects + 1, n / 3 % 200) : Row::in_use(15 + 21 * n, 0);
            rows.set(n, r);
            same.set(n, r);
        }
        Dict trailer;
        trailer.set("Root", Object::reference(1, 0));
        Dict trailer_again = trailer;
        Buffer strongest, plain;
        write_xref_stream(strongest, 0, trailer, rows, c.objects + 2, true);
        write_xref_stream(plain, 0, trailer_again, same, c.objects + 2, false);
        auto a = document::syntax::parse_indirect_plain(strongest, 0);
        auto b = document::syntax::parse_indirect_plain(plain, 0);
        ASSERT_TRUE(a && b);
        const object::Stream& sa = *a->second.as_stream();
        const object::Stream& sb = *b->second.as_stream();
        EXPECT_EQ(sa.dict.contains("DecodeParms"), c.predicted);
        auto rows_a = sa.decoded_strict();
        auto rows_b = sb.decoded_strict();
        ASSERT_TRUE(rows_a && rows_b);
        // The same rows but for object 0's generation, 0 here, 65535 in the
        // plain writer's wider third column.
        auto widths = [](const object::Stream& st) {
            std::vector<std::size_t> w;
            for (const Object& o : *st.dict.get("W")->as_array()) w.push_back(static_cast<std::size_t>(*o.as_int()));
            return w;
        };
        auto field = [](const std::vector<std::uint8_t>& data, const std::vector<std::size_t>& w, std::size_t row,
                        std::size_t f) {
            std::size_t at = row * (w[0] + w[1] + w[2]);
            for (std::size_t i = 0; i < f; ++i) at += w[i];
            std::uint64_t v = 0;
            for (std::size_t i = 0; i < w[f]; ++i) v = v << 8 | data[at + i];
            return v;
        };
        const auto wa = widths(sa), wb = widths(sb);
        EXPECT_EQ(wa[2], 1u);
        const std::size_t count = rows_a->size() / (wa[0] + wa[1] + wa[2]);
        ASSERT_EQ(count, rows_b->size() / (wb[0] + wb[1] + wb[2]));
        for (std::size_t i = 1; i < count; ++i)
            for (std::size_t f = 0; f < 3; ++f) EXPECT_EQ(field(*rows_a, wa, i, f), field(*rows_b, wb, i, f)) << i;
        EXPECT_LE(strongest.size(), plain.size());
    }
}

// ---- full save ------------------------------------------------------------

std::string builder_file() {
    auto b = dovel_testing::PdfBuilder::minimal();
    b.object(5, "<< /Producer (p) >>").object(6, "<< /Unused true >>").trailer("/Info 5 0 R");
    return b.build();
}

TEST(FullSave, CatalogFirstUnreachableLeftOutLengthCorrected) {
    std::string f = dovel_testing::PdfBuilder::minimal()
                        .object(1, "<</Type /Catalog /Pages 2 0 R>>")
                        .object(4, "<</Length 9 0 R>>\nstream\nabc\nendstream")
                        .object(9, "99")
                        .object(7, "<< /Unused true >>")
                        .build();
    Document d = open(f);
    auto out = write_full(d, {});
    ASSERT_TRUE(out) << out.error().message();
    std::string s = text(*out);
    EXPECT_EQ(s.substr(0, 9), "%PDF-1.7\n");
    EXPECT_NE(s.find("1 0 obj\n<</Type /Catalog/Pages 2 0 R>>"), std::string::npos);
    EXPECT_NE(s.find("<</Length 3>>\nstream\nabc\nendstream"), std::string::npos);
    EXPECT_EQ(s.find("Unused"), std::string::npos);
    EXPECT_NE(s.find("/Size 5"), std::string::npos);
    Document again = open(s);
    EXPECT_EQ(*again.get(4, 0)->as_stream()->dict.get("Length"), Object(3));
}

TEST(FullSave, MissingObjectsLeaveNoNullWherePdfRequiresAValue) {
    // References to missing objects (40, 41, 9) in a catalog, a page and a
    // page-tree /Kids, and a /Count claiming 80 pages where the walk reads 2.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 40 0 R /Arr [41 0 R 1 null] >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R 9 0 R null 5 0 R] /Count 80 /Parent 41 0 R >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Thumb 41 0 R >>")
        .object(5, "<< /Type /Pages /Kids 6 0 R /Parent 2 0 R >>")
        .object(6, "[7 0 R 42 0 R]")
        .object(7, "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 10 10] /Rotate null >>");
    Document d = open(b.build());
    auto out = write_full(d, {});
    ASSERT_TRUE(out) << out.error().message();
    const std::string s = text(*out);
    EXPECT_NE(s.find("<</Type /Catalog/Pages 2 0 R/Arr [null 1 null]>>"), std::string::npos) << s;
    EXPECT_NE(s.find("<</Type /Pages/Kids [3 0 R 4 0 R]/Count 2>>"), std::string::npos) << s;
    EXPECT_NE(s.find("<</Type /Pages/Kids 5 0 R/Parent 2 0 R/Count 1>>"), std::string::npos) << s;
    EXPECT_NE(s.find("obj\n[6 0 R]\nendobj"), std::string::npos) << s;
    EXPECT_EQ(s.find("/Thumb"), std::string::npos);
    EXPECT_EQ(s.find("/Rotate"), std::string::npos);
    EXPECT_EQ(s.find("/Outlines"), std::string::npos);
    if (dovel_testing::have_tool("qpdf")) {
        dovel_testing::TempDir tmp;
        ASSERT_TRUE(dovel_testing::write_file(tmp / "f.pdf", s.data(), s.size()));
        auto run = dovel_testing::run_tool({"qpdf", "--check", (tmp / "f.pdf").string()});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        auto pages = dovel_testing::run_tool({"qpdf", "--show-npages", (tmp / "f.pdf").string()});
        EXPECT_EQ(pages.out, "2\n");
    }
}

// Numbers past the 64-bit range (a damaged writer's) are read as reals and
// written as reals, which other readers take; the file itself is one they
// only read with warnings.
TEST(FullSave, NumbersPastSixtyFourBitsAreWrittenAsReals) {
    std::string f = dovel_testing::PdfBuilder::minimal()
                        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R "
                                   "/Big 1148459113265361704491147283 /Small -99999999999999999999 >>")
                        .build();
    Document d = open(f);
    auto out = write_full(d, {});
    ASSERT_TRUE(out) << out.error().message();
    const std::string s = text(*out);
    EXPECT_NE(s.find("/Big 1148459113265361700000000000."), std::string::npos) << s;
    EXPECT_NE(s.find("/Small -100000000000000000000."), std::string::npos) << s;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found";
    dovel_testing::TempDir tmp;
    ASSERT_TRUE(dovel_testing::write_file(tmp / "source.pdf", f.data(), f.size()));
    ASSERT_TRUE(dovel_testing::write_file(tmp / "saved.pdf", s.data(), s.size()));
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", (tmp / "source.pdf").string()}).exit_code, 3);
    auto run = dovel_testing::run_tool({"qpdf", "--check", (tmp / "saved.pdf").string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

TEST(FullSave, StreamsNestedInDictionariesAreWrittenAsObjectsOfTheirOwn) {
    // An annotation whose normal appearance is a direct dictionary followed
    // by stream data, and inside that stream's dictionary another one.
    dovel_testing::PdfBuilder b = dovel_testing::PdfBuilder::minimal();
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Annots [5 0 R] >>")
        .object(5, "<< /Type /Annot /Subtype /Square /Rect [0 0 50 50] /AP << /N << /Type /XObject "
                   "/Subtype /Form /BBox [0 0 50 50] /Resources << /Inner << /Length 2 >> stream\nxy\n"
                   "endstream >> /Length 18 >> stream\n0 0 50 50 re f Q q\nendstream /D 6 0 R >> >>")
        .object(6, "<< /Length 3 >>\nstream\nabc\nendstream");
    Document d = open(b.build());
    auto out = write_full(d, {});
    ASSERT_TRUE(out) << out.error().message();
    const std::string s = text(*out);
    // Catalog 1, pages 2, page 3, contents 4, annotation 5, then its nested
    // streams in order (6 and the one inside it, 7), then what it refers to.
    EXPECT_NE(s.find("5 0 obj\n<</Type /Annot/Subtype /Square/Rect [0 0 50 50]/AP <</N 6 0 R/D 8 0 R>>>>"),
              std::string::npos) << s;
    Document again = open(s);
    auto normal = again.get(6, 0);
    ASSERT_TRUE(normal->as_stream()) << s;
    auto data = normal->as_stream()->data.view();
    EXPECT_EQ(std::string(data.begin(), data.end()), "0 0 50 50 re f Q q");
    const Object* inner = normal->as_stream()->dict.get("Resources")->as_dict()->get("Inner");
    EXPECT_EQ(*inner, Object::reference(7, 0));
    auto inner_stream = again.get(7, 0);
    ASSERT_TRUE(inner_stream->as_stream()) << s;
    EXPECT_EQ(inner_stream->as_stream()->data.size(), 2u);
    ASSERT_TRUE(again.get(8, 0)->as_stream());
    if (dovel_testing::have_tool("qpdf")) {
        dovel_testing::TempDir tmp;
        ASSERT_TRUE(dovel_testing::write_file(tmp / "f.pdf", s.data(), s.size()));
        auto run = dovel_testing::run_tool({"qpdf", "--check", (tmp / "f.pdf").string()});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    }
}

TEST(FullSave, HeaderVersion) {
    struct Case {
        const char* read;
        bool streams;
        const char* written;
    };
    for (Case c : {Case{"1.4", true, "1.5"}, Case{"1.4", false, "1.4"}, Case{"2.0", true, "2.0"},
                   Case{"1.7", true, "1.7"}, Case{"x.y", false, "1.7"}, Case{"1", false, "1.7"},
                   Case{"", true, "1.7"}, Case{"1.", false, "1.7"}, Case{"1.33", false, "1.3"}}) {
        EXPECT_EQ(header_version(c.read, c.streams), c.written) << c.read;
    }
    Document d = open(builder_file());
    d.version = "\x01\x02garbage";
    auto out = write_full(d, {});
    ASSERT_TRUE(out);
    EXPECT_EQ(text(*out).substr(0, 9), "%PDF-1.7\n");
    EXPECT_EQ(d.version, "\x01\x02garbage");
}

TEST(FullSave, ObjectStreamsHoldEveryNonStream) {
    // 40 objects, 3 of them streams: one object stream 41, the xref stream 42.
    dovel_testing::PdfBuilder b;
    std::string kids;
    b.object(1, "<</Type /Catalog /Pages 2 0 R /Extra 6 0 R>>");
    std::string extra = "[";
    for (int n = 7; n <= 40; ++n) {
        b.object(n, fmt::format("<< /N {} >>", n));
        extra += fmt::format("{} 0 R ", n);
    }
    b.object(6, extra + "]");
    b.object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents [4 0 R 5 0 R 39 0 R]>>")
        .stream(4, "", "q Q")
        .stream(5, "", "q Q")
        .object(39, "<</Length 3>>\nstream\nq Q\nendstream");
    Document d = open(b.build());
    WriteOptions o;
    o.object_streams = true;
    auto out = write_full(d, o);
    ASSERT_TRUE(out);
    std::string s = text(*out);
    EXPECT_EQ(s.substr(0, 9), "%PDF-1.7\n");
    EXPECT_NE(s.find("41 0 obj\n<</Type /ObjStm/N 37/First"), std::string::npos);
    EXPECT_NE(s.find("42 0 obj\n<</Root 1 0 R"), std::string::npos);
    EXPECT_NE(s.find("/Size 43/W [1 2 2]/Index [0 43]"), std::string::npos);
    Document again = open(s);
    // Catalog 1, pages 2, the array 3, page 4, then 7 ... 40 as 5 ... 38.
    ASSERT_TRUE(again.get(38, 0)->as_dict());
    EXPECT_EQ(again.get(38, 0)->as_dict()->int_("N"), 40);
    EXPECT_EQ(again.xref_entry(38), document::xref::XrefEntry::compressed(41, 36));
    EXPECT_TRUE(again.get(39, 0)->as_stream());
}

TEST(FullSave, HundredAndOneObjectsMakeTwoObjectStreams) {
    document::testing::TestFile f;
    std::string kids = "[";
    for (int n = 2; n <= 101; ++n) {
        f.object(n, "<< /A 1 >>");
        kids += fmt::format("{} 0 R ", n);
    }
    f.object(1, "<< /Type /Catalog /All " + kids + "] >>");
    Document d = f.document();
    d.trailer.set("Root", Object::reference(1, 0));
    WriteOptions o;
    o.object_streams = true;
    auto out = write_full(d, o);
    ASSERT_TRUE(out);
    std::string s = text(*out);
    EXPECT_NE(s.find("102 0 obj\n<</Type /ObjStm/N 100"), std::string::npos);
    EXPECT_NE(s.find("103 0 obj\n<</Type /ObjStm/N 1/"), std::string::npos);
    EXPECT_NE(s.find("104 0 obj\n<</Root 1 0 R"), std::string::npos);
    Document again = open(s);
    EXPECT_EQ(again.get(101, 0)->as_dict()->int_("A"), 1);
}

// Uncompressed: the same objects in the same object streams, which with
// the cross-reference stream hold their bytes as they are, without a filter.
TEST(FullSave, UncompressedObjectStreamsHoldTheSameObjects) {
    Document d = open(dovel_testing::PdfBuilder::helvetica_pages({"BT /F1 12 Tf (a) Tj ET", "q Q"}).build());
    WriteOptions packed;
    packed.object_streams = true;
    WriteOptions plain = packed;
    plain.uncompressed = true;
    auto a = write_full(d, packed);
    auto b = write_full(d, plain);
    ASSERT_TRUE(a && b);
    const std::string s = text(*b);
    EXPECT_EQ(s.substr(0, 9), text(*a).substr(0, 9));
    EXPECT_NE(s.find("/Type /ObjStm"), std::string::npos);
    EXPECT_NE(s.find("/Type /XRef"), std::string::npos);
    EXPECT_EQ(s.find("/FlateDecode"), std::string::npos);
    EXPECT_EQ(s.find("/DecodeParms"), std::string::npos);
    EXPECT_NE(text(*a).find("/FlateDecode"), std::string::npos);
    Document x = open(text(*a));
    Document y = open(s);
    const auto numbers = x.object_numbers();
    ASSERT_EQ(numbers, y.object_numbers());
    for (const std::uint32_t n : numbers) {
        const auto p = x.get(n, 0);
        const auto q = y.get(n, 0);
        // Every object where it was: in the same object stream at the same
        // index, or at the same offset (the cross-reference stream, last,
        // aside).
        if (n != numbers.back()) EXPECT_EQ(x.xref_entry(n), y.xref_entry(n)) << n;
        if (const auto* ps = p->as_stream()) {
            // The object streams and the cross-reference stream differ in
            // their filters (and the identifier in the bytes it is made
            // from); every other stream is the same.
            const auto* qs = q->as_stream();
            ASSERT_TRUE(qs) << n;
            const Object* type = ps->dict.get("Type");
            if (type && (type->is_name("ObjStm") || type->is_name("XRef"))) continue;
            EXPECT_EQ(ps->dict, qs->dict) << n;
            EXPECT_EQ(ps->data.view().size(), qs->data.view().size()) << n;
        } else {
            EXPECT_EQ(*p, *q) << n;
        }
    }
    if (dovel_testing::have_tool("qpdf")) {
        dovel_testing::TempDir tmp;
        ASSERT_TRUE(dovel_testing::write_file(tmp / "f.pdf", s.data(), s.size()));
        auto run = dovel_testing::run_tool({"qpdf", "--check", (tmp / "f.pdf").string()});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    }
}

TEST(FullSave, InfoAndIdentifier) {
    Document d = open(dovel_testing::PdfBuilder::minimal().build());
    WriteOptions o;
    o.mod_date = "D:20240101000000Z";
    o.id_seed = 11;
    auto out = write_full(d, o);
    ASSERT_TRUE(out);
    EXPECT_TRUE(d.overlay.empty());
    Document again = open(text(*out));
    EXPECT_EQ(*again.trailer.get("Info"), Object::reference(2, 0));
    EXPECT_TRUE(again.get(2, 0)->as_dict()->get("ModDate"));
    const Array& id = *again.trailer.get("ID")->as_array();
    EXPECT_EQ(id[0], id[1]);
    // Made from everything written before the cross-reference table.
    const std::size_t xref_at = last_startxref(text(*out));
    EXPECT_EQ(*again.trailer.get("ID"),
              new_file_id(std::span(out->data(), xref_at), o.id_seed));
    // The same document and options give the same bytes.
    EXPECT_EQ(*write_full(d, o), *out);
    // A fresh identity remakes the second element.
    d.fresh_id = true;
    o.instance_bytes = std::array<std::uint8_t, 16>{};
    auto fresh = write_full(d, o);
    Document f = open(text(*fresh));
    EXPECT_EQ(*write_full(d, o), *fresh);
    const Array& fid = *f.trailer.get("ID")->as_array();
    EXPECT_EQ(fid[0], fid[1]);
    EXPECT_NE(fid[0], id[0]);
}

TEST(FullSave, IndirectIdMadeDirect) {
    auto b = dovel_testing::PdfBuilder::minimal();
    b.object(5, "(abc)").object(6, "[5 0 R 7]").trailer("/ID 6 0 R");
    auto out = write_full(open(b.build()), {});
    ASSERT_TRUE(out);
    Document again = open(text(*out));
    const Array& id = *again.trailer.get("ID")->as_array();
    ASSERT_EQ(id.size(), 2u);
    EXPECT_EQ(id[0].as_string()->bytes, dovel_testing::to_bytes("abc"));
    EXPECT_TRUE(id[1].as_string()->bytes.empty());
}

TEST(FullSave, NewDocumentInMemoryPassesQpdf) {
    Document d = Document::new_empty();
    d.version = "1.4";
    WriteOptions o;
    o.object_streams = true;
    o.mod_date = "D:20261217000000Z";
    auto out = write_full(d, o);
    ASSERT_TRUE(out);
    EXPECT_EQ(text(*out).substr(0, 9), "%PDF-1.5\n");
    // Without revisions the update is the same full save.
    EXPECT_EQ(*write_incremental(d, o), *out);
    Document again = open(text(*out));
    EXPECT_EQ(*again.trailer.get("Root"), Object::reference(1, 0));
    EXPECT_EQ(*again.trailer.get("Info"), Object::reference(2, 0));
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found";
    dovel_testing::TempDir tmp;
    for (bool streams : {false, true}) {
        o.object_streams = streams;
        auto bytes = write_full(d, o);
        ASSERT_TRUE(dovel_testing::write_file(tmp / "new.pdf", bytes->data(), bytes->size()));
        auto run = dovel_testing::run_tool({"qpdf", "--check", (tmp / "new.pdf").string()});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    }
}

// Streams of every size around the point where the writer stops copying data
// and starts placing it, and enough small objects that the writer's own bytes
// fill several chunks: the output is exactly as large as its bytes, reopens
// without repair, and gives back every stream's data and the identifier over
// the bytes before the cross-reference section.
TEST(FullSave, OutputIsExactlyItsBytesWithEveryStreamInPlace) {
    Document d = Document::new_empty();
    const std::vector<std::size_t> sizes = {0, 1, 255, 256, 257, 4096, 300000, 1, 256, 700000, 2};
    Array refs;
    std::vector<std::vector<std::uint8_t>> datas;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::vector<std::uint8_t> data(sizes[i]);
        for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k * 7 + i);
        datas.push_back(data);
        Dict sd;
        sd.set("Index", Object(static_cast<std::int64_t>(i)));
        refs.push_back(Object::reference(d.add(Object(object::Stream::from_raw(std::move(sd), data))), 0));
        // Own bytes between the streams: about 600 KB in all.
        for (int j = 0; j < 500; ++j)
            refs.push_back(Object::reference(d.add(Object(PdfString(std::vector<std::uint8_t>(100, 'a' + j % 26), false))), 0));
    }
    const auto root = d.trailer.reference("Root");
    ASSERT_TRUE(root);
    Dict catalog = *d.get(root->num, root->generation)->as_dict();
    catalog.set("Extra", Object(std::move(refs)));
    ASSERT_TRUE(d.set_existing(root->num, root->generation, Object(std::move(catalog))));
    for (bool streams : {false, true}) {
        WriteOptions o;
        o.object_streams = streams;
        o.id_seed = 11;
        auto out = write_full(d, o);
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(out->capacity(), out->size()) << streams;
        const std::string file = text(*out);
        Document again = open(file);
        const auto r = again.trailer.reference("Root");
        ASSERT_TRUE(r);
        const auto held = again.get(r->num, r->generation);
        const Array& extra = *held->as_dict()->get("Extra")->as_array();
        std::size_t seen = 0;
        for (const Object& e : extra) {
            auto o2 = again.get(e.as_ref()->num, 0);
            const object::Stream* st = o2->as_stream();
            if (!st) continue;
            const auto index = static_cast<std::size_t>(*st->dict.int_("Index"));
            ASSERT_LT(index, datas.size());
            EXPECT_EQ(st->data.to_vector(), datas[index]) << streams << " " << index;
            ++seen;
        }
        EXPECT_EQ(seen, sizes.size()) << streams;
        const std::uint64_t xref_at = last_startxref(file);
        EXPECT_EQ(*again.trailer.get("ID"), new_file_id(std::span(out->data(), xref_at), 11)) << streams;
    }
}

// Documents of every kind the writer lets go of as it writes, and kinds it
// must not (objects read again for their nested streams, an identifier read
// at the end, a file's objects): saved from a handed-over document, each
// gives the bytes of the kept document's save, and a copy of the handle that
// was kept reads and saves as before.
TEST(FullSave, HandedOverDocumentWritesTheSameBytes) {
    struct Made {
        Document doc;
    };
    auto with_extra = [](Document& d, Array refs) {
        const auto root = d.trailer.reference("Root");
        Dict catalog = *d.get(root->num, root->generation)->as_dict();
        catalog.set("Extra", Object(std::move(refs)));
        EXPECT_TRUE(d.set_existing(root->num, root->generation, Object(std::move(catalog))));
    };
    auto streams_of = [&](const std::vector<std::size_t>& sizes) {
        Made m{Document::new_empty()};
        Array refs;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            std::vector<std::uint8_t> data(sizes[i]);
            for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k * 5 + i);
            Dict sd;
            sd.set("Index", Object(static_cast<std::int64_t>(i)));
            object::Stream st = object::Stream::from_raw(std::move(sd), std::move(data));
            refs.push_back(Object::reference(m.doc.add(Object(std::move(st))), 0));
            Dict small;
            small.set("N", Object(static_cast<std::int64_t>(i)));
            small.set("S", Object(PdfString::from_bytes("some text")));
            refs.push_back(Object::reference(m.doc.add(Object(std::move(small))), 0));
        }
        with_extra(m.doc, std::move(refs));
        return m;
    };
    struct Case {
        const char* name;
        std::function<Made()> make;
    };
    const std::vector<Case> cases = {
        {"no stream", [] { return Made{Document::new_empty()}; }},
        {"streams around the placing size", [&] { return streams_of({0, 1, 255, 256, 257, 5000, 70000, 3}); }},
        {"nested streams read again after their dictionary",
         [&] {
             Made m{Document::new_empty()};
             Dict inner;
             inner.set("Type", Object::name("XObject"));
             object::Stream a = object::Stream::from_raw(std::move(inner), std::vector<std::uint8_t>(3000, 'a'));
             Dict ap;
             ap.set("N", Object(std::move(a)));
             ap.set("D", Object(object::Stream::from_raw(Dict{}, std::vector<std::uint8_t>(400, 'd'))));
             Dict annot;
             annot.set("AP", Object(std::move(ap)));
             with_extra(m.doc, Array{Object::reference(m.doc.add(Object(std::move(annot))), 0)});
             return m;
         }},
        {"identifier read at the end",
         [&] {
             Made m = streams_of({300, 10});
             const std::uint32_t first = m.doc.add(Object(PdfString::from_bytes("0123456789abcdef")));
             m.doc.trailer.set("ID", Object(Array{Object::reference(first, 0), Object::reference(first, 0)}));
             return m;
         }},
        {"file with an added stream",
         [&] {
             Made m{open(dovel_testing::PdfBuilder::minimal().build())};
             object::Stream st = object::Stream::from_raw(Dict{}, std::vector<std::uint8_t>(1000, 'z'));
             with_extra(m.doc, Array{Object::reference(m.doc.add(Object(std::move(st))), 0)});
             return m;
         }},
    };
    for (const Case& c : cases) {
        for (bool object_streams : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (object_streams ? ", object streams" : ""));
            WriteOptions o;
            o.object_streams = object_streams;
            o.id_seed = 5;
            o.mod_date = "D:20261229000000Z";
            const Made kept = c.make();
            const auto expected = write_full(kept.doc, o);
            ASSERT_TRUE(expected) << expected.error().message();
            {
                Made m = c.make();
                auto out = write_full(std::move(m.doc), o);
                ASSERT_TRUE(out) << out.error().message();
                EXPECT_EQ(text(*out), text(*expected));
            }
            // A copy of the handle shares its edits: saving the other copy
            // handed over leaves this one whole.
            Document copy = kept.doc;
            auto from_copy = write_full(std::move(copy), o);
            ASSERT_TRUE(from_copy) << from_copy.error().message();
            EXPECT_EQ(text(*from_copy), text(*expected));
            auto again = write_full(kept.doc, o);
            ASSERT_TRUE(again) << again.error().message();
            EXPECT_EQ(text(*again), text(*expected));
        }
    }
}

// A document made in memory is ordered with tables of its own size and
// each reference queued once; its save must equal that of the same objects
// under the same numbers in a document read from a file, which takes the
// general walk. References met again, under another generation first, to
// missing numbers, far beyond the others and in cycles all keep their
// places.
TEST(FullSave, MadeDocumentWritesAsTheSameObjectsOverAFile) {
    struct Case {
        const char* name;
        std::vector<Object> extra;  // the catalog's /Extra array
        std::vector<Object> added;  // objects 3, 4, ... in order
    };
    auto ref = [](std::uint32_t n, std::uint16_t g = 0) { return Object::reference(n, g); };
    auto dict_of = [](std::vector<std::pair<const char*, Object>> entries) {
        Dict d;
        for (auto& [k, v] : entries) d.set(k, std::move(v));
        return Object(std::move(d));
    };
    const std::vector<Case> cases = {
        {"a reference met again", {ref(3), ref(4), ref(3)}, {dict_of({{"A", ref(4)}}), dict_of({{"B", ref(3)}})}},
        {"another generation met first",
         {ref(3, 1), ref(3), ref(4, 2)},
         {dict_of({{"N", Object(1)}}), dict_of({{"N", Object(2)}})}},
        {"missing numbers", {ref(9), ref(3), ref(9), ref(5)}, {dict_of({{"M", ref(9)}}), Object(Array{ref(9), ref(3)})}},
        {"a number far beyond the others", {ref(4000000), ref(3)}, {dict_of({{"F", ref(4000000)}})}},
        {"a cycle through the catalog", {ref(3)}, {dict_of({{"Up", ref(2)}, {"Self", ref(3)}})}},
        {"another generation met after its object",
         {ref(3), ref(4)},
         {dict_of({{"N", Object(1)}}), dict_of({{"Old", ref(3, 1)}, {"New", ref(3)}}),
          Object(Array{ref(3, 1), ref(3)})}},
        {"a page whose contents name a missing stream",
         {},
         {dict_of({{"Type", Object::name("Page")}, {"Parent", ref(1)}, {"Contents", Object(Array{ref(4), ref(9)})}}),
          Object(object::Stream::from_raw(Dict{}, std::vector<std::uint8_t>(300, 'c')))}},
        {"a stream nested in a dictionary",
         {ref(3)},
         {dict_of({{"AP", Object(object::Stream::from_raw(Dict{}, std::vector<std::uint8_t>(40, 'n')))},
                   {"Next", ref(4)}}),
          dict_of({{"Back", ref(3)}})}},
    };
    for (const Case& c : cases) {
        for (bool object_streams : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (object_streams ? ", object streams" : ""));
            auto fill = [&](Document& d) {
                for (std::size_t i = 0; i < c.added.size(); ++i)
                    d.set(static_cast<std::uint32_t>(3 + i), 0, c.added[i]);
                const auto root = d.trailer.reference("Root");
                Dict catalog = *d.get(root->num, root->generation)->as_dict();
                catalog.set("Extra", Object(Array(c.extra)));
                EXPECT_TRUE(d.set_existing(root->num, root->generation, Object(std::move(catalog))));
                if (const auto* page = c.added.front().as_dict(); page && page->name("Type") == "Page") {
                    Dict pages = *d.get(1, 0)->as_dict();
                    pages.set("Kids", Object(Array{ref(3)}));
                    EXPECT_TRUE(d.set_existing(1, 0, Object(std::move(pages))));
                }
            };
            Document made = Document::new_empty();  // pages 1, catalog 2
            fill(made);
            // The same numbers over a file of one object, replaced too.
            dovel_testing::PdfBuilder one;
            one.object(1, "<</Type /Catalog>>");
            Document over = open(one.build());
            over.trailer = made.trailer;
            over.version = made.version;
            for (std::uint32_t n : made.object_numbers()) over.set(n, 0, *made.get(n, 0));
            WriteOptions o;
            o.object_streams = object_streams;
            o.id_seed = 5;
            o.mod_date = "D:20261229000000Z";
            const auto expected = write_full(over, o);
            ASSERT_TRUE(expected) << expected.error().message();
            const auto got = write_full(made, o);
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(text(*got), text(*expected));
            auto handed = write_full(std::move(made), o);
            ASSERT_TRUE(handed) << handed.error().message();
            EXPECT_EQ(text(*handed), text(*expected));
        }
    }
}

TEST(Savers, RefuseReadOnlyHandles) {
    Document d = open(builder_file());
    d.decode_limit = 1000;
    for (auto r : {write_full(d, {}), write_incremental(d, {})}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  "this document was opened read-only with a decode limit and cannot be saved");
    }
}

// ---- incremental update ---------------------------------------------------

bool starts_with(const Buffer& b, const std::string& prefix) {
    return b.size() >= prefix.size() && text(b).compare(0, prefix.size(), prefix) == 0;
}

TEST(Incremental, UnchangedDocumentAppendsAnEmptySection) {
    std::string f = builder_file();
    auto b = dovel_testing::PdfBuilder::minimal();
    b.trailer("/ID [<01> <02>]");
    f = b.build();
    Document d = open(f);
    auto out = write_incremental(d, {});
    ASSERT_TRUE(out);
    ASSERT_TRUE(starts_with(*out, f)) << text(*out);
    std::string added = text(*out).substr(f.size());
    EXPECT_EQ(added, fmt::format("xref\n0 0\ntrailer\n<</Size 5/Root 1 0 R/ID [<01> <02>]/Prev {}>>"
                                 "\nstartxref\n{}\n%%EOF\n",
                                 last_startxref(f), f.size()));
}

// The update apart from the bytes it follows: the document's own buffer
// kept as it is (not copied), a line end where the file has none at its
// end, and joined the same file as write_incremental; a file that must be
// written whole keeps nothing.
TEST(Incremental, AnUpdateKeepsTheBytesItFollows) {
    std::string without_line_end = builder_file();
    without_line_end.pop_back();
    std::string rebuilt = builder_file();
    rebuilt.replace(rebuilt.rfind("startxref"), std::string::npos, "startxref\n999999\n%%EOF\n");
    const struct {
        std::string file;
        bool kept, join;
    } cases[] = {{builder_file(), true, false}, {without_line_end, true, true}, {rebuilt, false, false}};
    for (const auto& c : cases) {
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(c.file.begin(), c.file.end());
        auto opened = Document::open(bytes);
        ASSERT_TRUE(opened);
        Document& d = *opened;
        d.set(3, 0, Object(Dict::from_pairs({{"Type", Object::name("Page")}, {"Parent", Object::reference(2, 0)}})));
        WriteOptions o;
        o.mod_date = "D:20240101000000Z";
        auto update = write_incremental_update(d, o);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->kept.is(bytes), c.kept) << c.file;
        EXPECT_EQ(bool(update->kept), c.kept);
        EXPECT_EQ(update->join, c.join);
        const std::size_t size = update->size();
        const Buffer whole = joined(std::move(*update));
        EXPECT_EQ(whole.size(), size);
        EXPECT_EQ(whole, *write_incremental(d, o));
        if (c.kept) EXPECT_TRUE(starts_with(whole, c.file));
    }
}

// Growable joined bytes: an update over them is written in their room, the
// bytes before it and every range of them unchanged; a second update over
// the same bytes, whose room the first took, and an update over part of
// them get bytes of their own. Each gives the bytes `write_incremental`
// gives.
TEST(Incremental, GrowableBytesTakeTheNextUpdateInPlace) {
    const auto page = [](std::int64_t rotate) {
        return Object(Dict::from_pairs(
            {{"Type", Object::name("Page")}, {"Parent", Object::reference(2, 0)}, {"Rotate", Object(rotate)}}));
    };
    const auto str = [](const bytes::Buffer& b) {
        const auto s = *b;
        return std::string(s.begin(), s.end());
    };
    const auto at = [](const bytes::Buffer& b) { return (*b).data(); };
    WriteOptions o;
    o.mod_date = "D:20240101000000Z";
    const std::string f = builder_file();
    Document d = open(f);
    d.set(3, 0, page(90));
    const std::uint64_t copied = growable_bytes_copied(), in_place = growable_in_place();
    auto first = write_incremental_growable(d, o);
    ASSERT_TRUE(first);
    EXPECT_EQ(str(*first), text(*write_incremental(d, o)));
    EXPECT_EQ(growable_bytes_copied() - copied, f.size());
    const std::string first_bytes = str(*first);

    auto over = Document::open(*first);
    ASSERT_TRUE(over);
    struct Case {
        std::int64_t rotate;
        bool in_place;
    };
    std::vector<bytes::Buffer> made;
    for (const Case& c : {Case{180, true}, Case{270, false}}) {
        SCOPED_TRACE(c.rotate);
        Document changed = *over;
        changed.set(3, 0, page(c.rotate));
        const std::uint64_t before = growable_in_place();
        auto next = write_incremental_growable(changed, o);
        ASSERT_TRUE(next);
        EXPECT_EQ(growable_in_place() - before, c.in_place ? 1u : 0u);
        EXPECT_EQ(at(*next) == at(*first), c.in_place);
        EXPECT_EQ(str(*next), text(*write_incremental(changed, o)));
        made.push_back(*next);
    }
    // The first update over the bytes kept its own bytes.
    Document again = *over;
    again.set(3, 0, page(180));
    EXPECT_EQ(str(made[0]), text(*write_incremental(again, o)));
    EXPECT_EQ(str(*first), first_bytes);
    EXPECT_EQ(growable_in_place() - in_place, 1u);

    // An update over a prefix of growable bytes is no update at their end.
    auto part = Document::open(first->prefix(f.size()));
    ASSERT_TRUE(part);
    part->set(3, 0, page(90));
    const std::uint64_t before = growable_in_place();
    auto apart = write_incremental_growable(*part, o);
    ASSERT_TRUE(apart);
    EXPECT_EQ(growable_in_place(), before);
    EXPECT_EQ(str(*apart), text(*write_incremental(*part, o)));
}

// Growable bytes take the pages their copy fills at once: joining a
// 16 MiB file costs far fewer page faults than its 4,096 pages.
TEST(Incremental, GrowableBytesTakeTheirPagesAtOnce) {
    {
        void* probe = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(probe, MAP_FAILED);
        const bool populates = ::madvise(probe, 4096, MADV_POPULATE_WRITE) == 0;
        ::munmap(probe, 4096);
        if (!populates) GTEST_SKIP() << "the system does not populate pages on request";
    }
    constexpr std::size_t kPad = std::size_t{16} << 20;
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.stream(4, "", std::string(kPad, 'x'));
    Document d = open(b.build());
    d.set(3, 0, Object(Dict::from_pairs({{"Type", Object::name("Page")}, {"Parent", Object::reference(2, 0)}})));
    WriteOptions o;
    o.mod_date = "D:20240101000000Z";
    // The faults this thread takes in user space (the system's own filling
    // of pages is no fault).
    perf_event_attr attr{};
    attr.type = PERF_TYPE_SOFTWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_SW_PAGE_FAULTS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    const int counter = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    if (counter < 0) GTEST_SKIP() << "page faults cannot be counted here";
    const auto faults = [&] {
        std::uint64_t n = 0;
        return ::read(counter, &n, sizeof n) == sizeof n ? static_cast<long>(n) : -1L;
    };
    const long before = faults();
    auto joined = write_incremental_growable(d, o);
    const long taken = faults() - before;
    ::close(counter);
    ASSERT_TRUE(joined);
    EXPECT_GT((*joined)->size(), kPad);
    EXPECT_LT(taken, 512) << taken << " page faults";
}

TEST(Incremental, ChangesFreedAndUnlinkedObjects) {
    std::string f = builder_file();
    f.pop_back();  // no line end at the end: one "\n" is added
    Document d = open(f);
    d.set(3, 0, Object(Dict::from_pairs({{"Type", Object::name("Page")}, {"Parent", Object::reference(2, 0)}})));
    d.free(6, 0);
    std::uint32_t loose = d.add(Object(PdfString::from_bytes("loose")));
    WriteOptions o;
    o.mod_date = "D:20240101000000Z";
    auto out = write_incremental(d, o);
    ASSERT_TRUE(out);
    ASSERT_TRUE(starts_with(*out, f));
    EXPECT_EQ((*out)[f.size()], '\n');
    Document again = open(text(*out));
    EXPECT_EQ(again.revisions->size(), 2u);
    EXPECT_TRUE(again.get(6, 0)->is_null());
    EXPECT_EQ(again.xref_entry(6), document::xref::XrefEntry::free(1));
    EXPECT_TRUE(again.get(loose, 0)->as_string());
    EXPECT_TRUE(again.get(5, 0)->as_dict()->get("ModDate"));
    EXPECT_FALSE(again.get(3, 0)->as_dict()->contains("MediaBox"));
    EXPECT_EQ(*again.trailer.get("ID"), new_file_id(dovel_testing::to_bytes(f), 0));
    EXPECT_FALSE(d.overlay.contains(5));  // the caller's document is not stamped
    o.skip_unlinked_additions = true;
    Document skipped = open(text(*write_incremental(d, o)));
    EXPECT_TRUE(skipped.get(loose, 0)->is_null());
    EXPECT_TRUE(skipped.xref_entry(loose)->is_free());
}

TEST(Incremental, JunkBeforeTheHeaderShiftsOffsets) {
    std::string f = std::string(100, 'j') + builder_file();
    // The builder's offsets count from the header.
    auto d0 = Document::open(std::make_shared<const std::vector<std::uint8_t>>(f.begin(), f.end()));
    ASSERT_TRUE(d0);
    Document d = *d0;
    ASSERT_TRUE(d.revisions->back().shifted);
    d.set(5, 0, Object(Dict::from_pairs({{"Title", Object(PdfString::from_bytes("t"))}})));
    auto out = write_incremental(d, {});
    ASSERT_TRUE(out);
    std::string s = text(*out);
    auto at = s.find("5 0 obj", f.size());
    EXPECT_NE(s.find(fmt::format("{:010} 00000 n", at - 100)), std::string::npos);
    EXPECT_NE(s.find(fmt::format("/Prev {}", d.revisions->back().offset)), std::string::npos);
    EXPECT_EQ(d.revisions->back().offset, last_startxref(f));
}

TEST(Incremental, JunkBeforeTheHeaderWithAnOffsetLandingOnBlanksBeforeTheTable) {
    // 14 bytes before %PDF-, offsets counted from the header, and blank lines
    // before "xref": the stated offset read absolutely lands on those blanks,
    // where a reader still finds the table, but it counts from the header.
    const std::string junk = "leading junk\n\n";
    ASSERT_EQ(junk.size(), 14u);
    std::string body = builder_file();
    const std::size_t table = body.rfind("\nxref\n") + 1;
    body.insert(table, std::string(20, '\n'));
    const std::uint64_t stated = table + 20;
    body.replace(body.rfind("startxref\n"), std::string::npos, fmt::format("startxref\n{}\n%%EOF\n", stated));
    const std::string f = junk + body;
    ASSERT_EQ(f[stated], '\n');
    auto d0 = Document::open(std::make_shared<const std::vector<std::uint8_t>>(f.begin(), f.end()));
    ASSERT_TRUE(d0) << d0.error().message();
    Document d = *d0;
    EXPECT_TRUE(d.revisions->back().shifted);
    d.set(5, 0, Object(Dict::from_pairs({{"Title", Object(PdfString::from_bytes("t"))}})));
    auto out = write_incremental(d, {});
    ASSERT_TRUE(out);
    std::string s = text(*out);
    // The update is written in the file's own frame: its startxref plus the
    // junk lands on its "xref", its /Prev is the stated offset.
    EXPECT_EQ(s.substr(last_startxref(s) + junk.size(), 4), "xref");
    EXPECT_NE(s.find(fmt::format("/Prev {}", stated), f.size()), std::string::npos);
    auto at = s.find("5 0 obj", f.size());
    EXPECT_NE(s.find(fmt::format("{:010} 00000 n", at - junk.size())), std::string::npos);
    if (dovel_testing::have_tool("qpdf")) {
        dovel_testing::TempDir tmp;
        ASSERT_TRUE(dovel_testing::write_file(tmp / "u.pdf", s.data(), s.size()));
        auto run = dovel_testing::run_tool({"qpdf", "--check", (tmp / "u.pdf").string()});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_EQ((run.out + run.err).find("reconstruct"), std::string::npos) << run.out << run.err;
    }
}

TEST(Incremental, StreamSectionAfterAStreamSection) {
    Document d = open(builder_file());
    WriteOptions streams;
    streams.object_streams = true;
    Buffer packed = *write_full(d, streams);
    Document p = open(text(packed));
    ASSERT_TRUE(p.revisions->back().from_stream);
    p.set(2, 0, *p.get(2, 0));
    auto out = write_incremental(p, {});
    ASSERT_TRUE(out);
    ASSERT_TRUE(starts_with(*out, text(packed)));
    std::string added = text(*out).substr(packed.size());
    EXPECT_NE(added.find(fmt::format("{} 0 obj\n<</Root 1 0 R", p.next_num)), std::string::npos);
    EXPECT_NE(added.find("/W [1 2 1]"), std::string::npos);
    Document again = open(text(*out));
    EXPECT_EQ(again.revisions->size(), 2u);
    EXPECT_TRUE(again.get(2, 0)->as_dict());
}

// Every object of `numbers` as the handle reads it: its written form and
// stream data, or the failure.
std::vector<std::string> objects_read(const Document& d, const std::vector<std::uint32_t>& numbers) {
    std::vector<std::string> out;
    for (std::uint32_t n : numbers) {
        auto o = d.try_get(n);
        if (!o) {
            out.push_back(fmt::format("{}: {}", n, o.error().message()));
            continue;
        }
        Buffer b;
        serialize(**o, b);
        if (const auto* st = (*o)->as_stream()) {
            auto v = st->data.view();
            b.insert(b.end(), v.begin(), v.end());
        }
        out.push_back(fmt::format("{}: {}", n, text(b)));
    }
    return out;
}

// The revision as a cross-reference stream: catalog 1, an object stream 9
// holding the page tree (2) and its page (3) whose dictionary lost /Length
// and whose data runs to the end without endstream, then stream 10 with the
// rows, its data followed by endobj only.
std::string objects_in_a_stream_without_its_end() {
    std::string s = "%PDF-1.7\n";
    const std::uint64_t one = s.size();
    s += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const std::uint64_t nine = s.size();
    const std::string members = "<< /Type /Pages /Kids [3 0 R] /Count 1 >> "
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
    s += fmt::format("9 0 obj\n<< /Type /ObjStm /N 2 /First 10 /LengtFilter >>\nstream\n2 0 3 42 {}\n",
                     members);
    std::string rows;
    auto row = [&rows](int type, std::uint64_t f2, int f3) {
        rows += static_cast<char>(type);
        for (int k = 3; k >= 0; --k) rows += static_cast<char>((f2 >> (8 * k)) & 0xFF);
        rows += static_cast<char>((f3 >> 8) & 0xFF);
        rows += static_cast<char>(f3 & 0xFF);
    };
    const std::uint64_t ten = s.size();
    row(0, 0, 65535);
    row(1, one, 0);
    row(2, 9, 0);
    row(2, 9, 1);
    for (int i = 4; i < 9; ++i) row(0, 0, 0);
    row(1, nine, 0);
    row(1, ten, 0);
    s += fmt::format("10 0 obj\n<< /Type /XRef /W [1 4 2] /Size 11 /Root 1 0 R /Length {} >>\nstream\n",
                     rows.size());
    s += rows + "\nendobj\n";
    s += fmt::format("startxref\n{}\n%%EOF\n", ten);
    return s;
}

TEST(Incremental, AnUpdateNeverChangesWhatAnOlderRevisionReads) {
    // Each first revision holds a stream whose end cannot be found inside
    // it. The update appends a stream of its own (and, after a stream
    // section, a cross-reference stream), whose endstream must not end the
    // older stream, nor its size make an overlong /Length fit.
    const std::string content = "0 0 m 100 0 l 100 100 l h f\n";
    auto with_content = [](const std::string& body) {
        auto b = dovel_testing::PdfBuilder::minimal();
        b.object(4, body);
        return b.build();
    };
    std::string cut = with_content("<< >>\nstream\n" + content);
    cut.resize(cut.rfind("%%EOF"));
    struct Case {
        const char* name;
        std::string file;
        std::uint32_t unreadable;  // an object the first revision cannot read
    };
    const Case cases[] = {
        {"no /Length, no endstream", with_content("<< >>\nstream\n" + content), 4},
        {"a /Length past the revision's end", with_content("<< /Length 3000 >>\nstream\n" + content), 4},
        {"a /Length 9 0 R to nothing", with_content("<< /Length 9 0 R >>\nstream\n" + content), 4},
        {"no %%EOF after the last startxref", cut, 4},
        {"an object stream without /Length, in a stream section", objects_in_a_stream_without_its_end(), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Document::open(std::make_shared<const std::vector<std::uint8_t>>(c.file.begin(), c.file.end()));
        ASSERT_TRUE(d.has_value()) << d.error().message();
        ASSERT_EQ(d->revisions->size(), 1u);
        const std::vector<std::uint32_t> numbers = d->object_numbers();
        const std::vector<std::string> before = objects_read(*d, numbers);
        EXPECT_FALSE(d->try_get(c.unreadable).has_value());

        object::Stream added;
        added.data = bytes::Bytes(std::vector<std::uint8_t>(4000, ' '));
        added.dict.set("Length", Object(std::int64_t{4000}));
        d->add(Object(std::move(added)));
        WriteOptions options;
        options.id_seed = 1;
        auto out = write_incremental(*d, options);
        ASSERT_TRUE(out.has_value()) << out.error().message();
        ASSERT_TRUE(starts_with(*out, c.file));
        auto again = Document::open(std::make_shared<const std::vector<std::uint8_t>>(*out));
        ASSERT_TRUE(again.has_value()) << again.error().message();
        EXPECT_EQ(again->revisions->size(), 2u);
        EXPECT_EQ(objects_read(*again, numbers), before);
    }
}

TEST(Incremental, StreamsNestedInDictionariesReadBackAsTheyWereRead) {
    // A stream written inline inside the object that holds it (invalid, but
    // read from real files) must read back with its data, its dictionary and
    // the stream inside that when the object is stored again in an update.
    dovel_testing::PdfBuilder b = dovel_testing::PdfBuilder::minimal();
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Annots [5 0 R] >>")
        .object(5, "<< /Type /Annot /Subtype /Square /Rect [0 0 50 50] /AP << /N << /Type /XObject "
                   "/Subtype /Form /BBox [0 0 50 50] /Resources << /Inner << /Length 6 0 R >> stream\nxy\n"
                   "endstream >> >> stream\n0 0 50 50 re f Q q\nendstream /D 7 0 R >> >>")
        .object(6, "2")
        .object(7, "<< /Length 3 >>\nstream\nabc\nendstream");
    const std::string file = b.build();
    auto d = Document::open(std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()));
    ASSERT_TRUE(d.has_value()) << d.error().message();
    auto read = d->get(5, 0);
    ASSERT_TRUE(read);
    Buffer first;
    serialize(*read, first);
    ASSERT_NE(text(first).find("stream\nxy\nendstream"), std::string::npos) << text(first);
    ASSERT_NE(text(first).find("stream\n0 0 50 50 re f Q q\nendstream"), std::string::npos) << text(first);
    d->set(5, 0, *read);
    WriteOptions options;
    options.id_seed = 1;
    auto out = write_incremental(*d, options);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    auto again = Document::open(std::make_shared<const std::vector<std::uint8_t>>(*out));
    ASSERT_TRUE(again.has_value()) << again.error().message();
    ASSERT_EQ(again->revisions->size(), 2u);
    auto back = again->get(5, 0);
    ASSERT_TRUE(back);
    Buffer second;
    serialize(*back, second);
    EXPECT_EQ(text(second), text(first));
}

TEST(Incremental, UpdatedDamagedFileFoundByFuzzingReadsAsBefore) {
    // An object stream holding the page tree has a broken dictionary and no
    // endstream; the update's cross-reference stream ends with one.
    const auto path = dovel_testing::project_root() / "fuzz" / "regressions" / "save" /
                      "object_stream_ending_in_a_later_update";
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << "the input is not at " << path;
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    auto d = Document::open(std::make_shared<const std::vector<std::uint8_t>>(file));
    ASSERT_TRUE(d.has_value()) << d.error().message();
    const std::vector<std::uint32_t> numbers = d->object_numbers();
    const std::vector<std::string> before = objects_read(*d, numbers);
    WriteOptions options;
    options.id_seed = 1;
    options.instance_bytes = std::array<std::uint8_t, 16>{};
    auto out = write_incremental(*d, options);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    auto again = Document::open(std::make_shared<const std::vector<std::uint8_t>>(*out));
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(again->revisions->size(), 2u);
    EXPECT_EQ(objects_read(*again, numbers), before);
}

TEST(FullSave, PageTreeNodeWithNullKidsStaysANode) {
    // A node that is not /Type /Pages but has a /Kids entry holds no page;
    // its /Kids, null or naming a lost array, must not be left out, or the
    // node reads as a page.
    for (const char* kids : {"null", "9 0 R"}) {
        const std::string file =
            dovel_testing::PdfBuilder()
                .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                .object(2, fmt::format("<< /Type /Pase /Kids {} /Count 1 >>", kids))
                .build();
        auto d = Document::open(std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()));
        ASSERT_TRUE(d);
        auto out = write_full(*d, {});
        ASSERT_TRUE(out);
        EXPECT_NE(text(*out).find("/Kids []"), std::string::npos) << text(*out);
    }
}

TEST(FullSave, StreamsWhereThePageTreeWantsAReferenceStayOutOfTheTree) {
    // A broken dictionary can parse on into a stream. Where the page walk
    // wants a reference (the catalog's /Pages, a node's /Kids, a kid) such a
    // stream is passed by; written as an object of its own it would become a
    // reference the walk follows, and the saved file would gain a page. It
    // is written as its dictionary there; elsewhere it still becomes an
    // object of its own.
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
    const std::string direct = "<< /Kids [3 0 R] /Length 2 >>\nstream\nab\nendstream\n";
    struct Case {
        const char* what;
        std::string catalog, node;
    };
    const Case cases[] = {
        {"the catalog's /Pages", "<< /Type /Catalog /Pages " + direct + "/OpenAction [3 0 R /Fit] /PieceInfo 4 0 R >>",
         ""},
        {"a node's /Kids", "<< /Type /Catalog /Pages 2 0 R /PieceInfo 4 0 R >>",
         "<< /Type /Pages /Kids " + direct + ">>"},
        {"a kid", "<< /Type /Catalog /Pages 2 0 R /PieceInfo 4 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 1 >>"},
    };
    for (const Case& c : cases) {
        dovel_testing::PdfBuilder b;
        b.object(1, c.catalog);
        if (!c.node.empty()) b.object(2, c.node);
        b.object(3, page);
        // Object 4 holds the stream in an ordinary entry, which stays hoisted.
        b.object(4, "<< /Thumb " + direct + ">>");
        const std::string file = b.build();
        auto d = Document::open(std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()));
        ASSERT_TRUE(d) << c.what;
        if (std::string(c.what) == "a kid") {
            // The kid itself a stream: set in the overlay, as no parse gives it.
            Object node = *d->get(2, 0);
            (*node.as_dict_mut()->get_mut("Kids")->as_array_mut())[1] =
                Object(object::Stream{Dict::from_pairs({{"Type", Object::name("Page")}}),
                                      bytes::Bytes(std::vector<std::uint8_t>{'a', 'b'})});
            d->set(2, 0, std::move(node));
        }
        auto out = write_full(*d, {});
        ASSERT_TRUE(out) << c.what;
        // A save that remembers what it wrote (twice, so that the memo is
        // used) writes the same.
        WriteOptions remembering;
        remembering.memo = std::make_shared<SaveMemo>();
        for (int i = 0; i < 2; ++i) {
            auto again = write_full(*d, remembering);
            ASSERT_TRUE(again) << c.what;
            EXPECT_EQ(*again, *out) << c.what << i;
        }
        Document again = open(text(*out));
        const Dict* catalog = again.get(1, 0)->as_dict();
        ASSERT_TRUE(catalog) << c.what;
        const Object* pages = catalog->get("Pages");
        ASSERT_TRUE(pages) << c.what;
        if (!pages->as_ref()) {
            EXPECT_TRUE(pages->as_dict()) << c.what;
        } else {
            const Dict* node = again.get(pages->as_ref()->num, 0)->as_dict();
            ASSERT_TRUE(node) << c.what;
            const Object* kids = node->get("Kids");
            ASSERT_TRUE(kids) << c.what;
            EXPECT_FALSE(kids->as_ref()) << c.what;
            if (const Array* a = kids->as_array()) {
                for (const Object& k : *a) {
                    if (auto r = k.as_ref()) {
                        EXPECT_FALSE(again.get(r->num, 0)->as_stream()) << c.what;
                    }
                }
            }
        }
        EXPECT_NE(text(*out).find("/Thumb "), std::string::npos) << c.what;
        EXPECT_EQ(text(*out).find("/Thumb <<"), std::string::npos) << c.what;
    }
}

TEST(Savers, AStreamInTheTrailerIsWrittenAsItsDictionary) {
    // A broken trailer dictionary can parse on into a stream; a trailer is
    // no object of its own, so written in place the stream made the saved
    // trailer unreadable. Both writers write it as its dictionary.
    Document d = open(builder_file());
    Dict note = Dict::from_pairs({{"Kind", Object::name("Note")}});
    d.trailer.set("DVNote", Object(Array{Object(object::Stream{note, bytes::Bytes(std::vector<std::uint8_t>{'a', 'b'})})}));
    for (bool full : {true, false}) {
        auto out = full ? write_full(d, {}) : write_incremental(d, {});
        ASSERT_TRUE(out) << full;
        const std::string s = text(*out);
        const std::size_t trailer = s.rfind(full ? "trailer" : "/DVNote");
        ASSERT_NE(trailer, std::string::npos) << full;
        EXPECT_EQ(s.find("stream", trailer), std::string::npos) << s.substr(trailer);
        Document again = open(s);
        const Object* kept = again.trailer.get("DVNote");
        ASSERT_TRUE(kept && kept->as_array() && kept->as_array()->size() == 1) << full;
        EXPECT_EQ(*(*kept->as_array())[0].as_dict(), note) << full;
        if (dovel_testing::have_tool("qpdf")) {
            dovel_testing::TempDir tmp;
            ASSERT_TRUE(dovel_testing::write_file(tmp / "f.pdf", s.data(), s.size()));
            auto run = dovel_testing::run_tool({"qpdf", "--check", (tmp / "f.pdf").string()});
            EXPECT_EQ(run.exit_code, 0) << full << run.out << run.err;
        }
    }
}

TEST(Incremental, UpdateStreamIsNumberedAboveLostReferences) {
    // A stream section without /Size listing objects 0 to 3; the catalog's
    // page tree 4 is lost (only an unlisted object stream holds it). The
    // update's own stream must not become object 4, the page tree.
    std::string file = "%PDF-1.7\n";
    const std::size_t catalog = file.size();
    file += "1 0 obj\n<< /Type /Catalog /Pages 4 0 R >>\nendobj\n";
    const std::size_t objstm = file.size();
    const std::string members = "4 0 << /Type /Pages /Kids [] /Count 0 >>";
    file += fmt::format("2 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length {} >>\nstream\n{}\nendstream\nendobj\n",
                        members.size(), members);
    const std::size_t section = file.size();
    std::string rows{'\0', '\0', '\0', '\xff'};
    for (std::size_t at : {catalog, objstm, section})
        rows += std::string{'\1', char(at >> 8), char(at & 0xff), '\0'};
    file += fmt::format("3 0 obj\n<< /Type /XRef /W [1 2 1] /Root 1 0 R /Index [0 4] /Length {} >>\nstream\n",
                        rows.size());
    file += rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(section) + "\n%%EOF\n";
    Document d = open(file);
    ASSERT_TRUE(d.revisions->back().from_stream);
    ASSERT_FALSE(d.get(4, 0)->as_dict());
    auto out = write_incremental(d, {});
    ASSERT_TRUE(out);
    const std::string added = text(*out).substr(file.size());
    EXPECT_EQ(added.find("4 0 obj"), std::string::npos) << added;
    Document again = open(text(*out));
    EXPECT_FALSE(again.get(4, 0)->as_dict());
}

// A stream section without /Size listing objects 0 to 3, whose catalog
// names its page tree as `pages`: object 2 itself, or object 4, lost (only an
// unlisted object stream, object 2, holds it).
std::string stream_section_without_size(bool tree_lost) {
    std::string file = "%PDF-1.7\n";
    const std::size_t catalog = file.size();
    file += fmt::format("1 0 obj\n<< /Type /Catalog /Pages {} 0 R >>\nendobj\n", tree_lost ? 4 : 2);
    const std::size_t second = file.size();
    const std::string members = "4 0 << /Type /Pages /Kids [] /Count 0 >>";
    if (tree_lost)
        file += fmt::format("2 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length {} >>\nstream\n{}\nendstream\nendobj\n",
                            members.size(), members);
    else
        file += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const std::size_t section = file.size();
    std::string rows{'\0', '\0', '\0', '\xff'};
    for (std::size_t at : {catalog, second, section})
        rows += std::string{'\1', char(at >> 8), char(at & 0xff), '\0'};
    file += fmt::format("3 0 obj\n<< /Type /XRef /W [1 2 1] /Root 1 0 R /Index [0 4] /Length {} >>\nstream\n",
                        rows.size());
    return file + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(section) + "\n%%EOF\n";
}

// The update's stream takes the first number above every reference: where
// no reference in the bytes can name a number at or above the section's
// count, that count, found without the walk over every reachable object.
TEST(Incremental, UpdateStreamNumberNeedsTheWalkOnlyWhereABytesReferenceReachesIt) {
    struct Case {
        bool tree_lost;
        const char* stream;
        const char* size;
        std::size_t walks;
    };
    for (const Case& c : {Case{false, "4 0 obj\n", "/Type /XRef/Size 5/", 0}, Case{true, "5 0 obj\n", "/Type /XRef/Size 6/", 1}}) {
        const std::string file = stream_section_without_size(c.tree_lost);
        Document d = open(file);
        ASSERT_TRUE(d.revisions->back().from_stream);
        ASSERT_TRUE(d.numbers_above_references);
        const std::size_t before = document::reference_walks();
        auto out = write_incremental(d, {});
        ASSERT_TRUE(out);
        EXPECT_EQ(document::reference_walks() - before, c.walks) << c.tree_lost;
        const std::string added = text(*out).substr(file.size());
        EXPECT_TRUE(added.starts_with(c.stream)) << added;
        EXPECT_NE(added.find(c.size), std::string::npos) << added;
        Document again = open(text(*out));
        EXPECT_TRUE(again.get(1, 0)->as_dict()) << c.tree_lost;
    }
}

// A stream section of /Size 5 (the section's own stream, 4, unlisted) whose
// page tree also names 5 0 R, which the file lacks (cut away): an update's
// own stream must not take number 5, or the saved file reads it as a second
// page.
std::string page_named_past_the_table_file() {
    std::string file = "%PDF-1.7\n";
    std::vector<std::size_t> at;
    for (const char* body : {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}) {
        at.push_back(file.size());
        file += fmt::format("{} 0 obj\n{}\nendobj\n", at.size(), body);
    }
    const std::size_t section = file.size();
    std::string rows{'\0', '\0', '\0', '\xff'};
    for (std::size_t offset : at) rows += std::string{'\1', char(offset >> 8), char(offset & 0xff), '\0'};
    file += fmt::format("4 0 obj\n<< /Type /XRef /W [1 2 1] /Size 5 /Index [0 4] /Root 1 0 R /Length {} >>\nstream\n",
                        rows.size());
    return file + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(section) + "\n%%EOF\n";
}

TEST(Incremental, UpdateStreamIsNumberedAboveNumbersThePageTreeNames) {
    const std::string file = page_named_past_the_table_file();
    Document d = open(file);
    ASSERT_TRUE(d.revisions->back().from_stream);
    // The page walk reads the tree, which names the lost object.
    ASSERT_TRUE(d.get(2, 0)->as_dict());
    ASSERT_TRUE(d.get(5, 0)->is_null());
    auto out = write_incremental(d, {});
    ASSERT_TRUE(out);
    const std::string added = text(*out).substr(file.size());
    EXPECT_EQ(added.find("\n5 0 obj"), std::string::npos) << added;
    EXPECT_NE(added.find("/Size 7"), std::string::npos) << added;
    Document again = open(text(*out));
    EXPECT_TRUE(again.get(5, 0)->is_null());
}

// The same lost page-tree kid behind a cross-reference table: the update's
// table adds no object of its own, so its /Size stays one past the highest
// object the file holds (qpdf warns of any other), while a new object still
// takes a number above the one the tree names.
TEST(Incremental, TableUpdateKeepsItsSizeWhenTheTreeNamesALostObject) {
    std::string file = "%PDF-1.7\n";
    std::vector<std::size_t> at;
    for (const char* body : {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}) {
        at.push_back(file.size());
        file += fmt::format("{} 0 obj\n{}\nendobj\n", at.size(), body);
    }
    const std::size_t table = file.size();
    file += "xref\n0 4\n0000000000 65535 f \n";
    for (std::size_t offset : at) file += fmt::format("{:010} 00000 n \n", offset);
    file += fmt::format("trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", table);
    for (const bool add : {false, true}) {
        Document d = open(file);
        ASSERT_FALSE(d.revisions->back().from_stream);
        ASSERT_TRUE(d.get(2, 0)->as_dict());
        ASSERT_TRUE(d.get(7, 0)->is_null());
        Dict page = *d.get(3, 0)->as_dict();
        page.set("Rotate", Object(std::int64_t{90}));
        if (add) page.set("Extra", Object(ObjRef{d.add(Object(std::int64_t{1})), 0}));
        d.set(3, 0, Object(std::move(page)));
        auto out = write_incremental(d, {});
        ASSERT_TRUE(out);
        const std::string added = text(*out).substr(file.size());
        EXPECT_NE(added.find(add ? "/Size 9" : "/Size 4"), std::string::npos) << added;
        if (add) EXPECT_NE(added.find("\n8 0 obj"), std::string::npos) << added;
        if (dovel_testing::have_tool("qpdf")) {
            dovel_testing::TempDir tmp;
            ASSERT_TRUE(dovel_testing::write_file(tmp / "u.pdf", out->data(), out->size()));
            // The lost kid itself draws qpdf's warnings, as in the original.
            auto run = dovel_testing::run_tool({"qpdf", "--check", (tmp / "u.pdf").string()});
            EXPECT_EQ((run.out + run.err).find("reported number of objects"), std::string::npos) << run.out << run.err;
        }
    }
}

TEST(Incremental, FallsBackToAFullSaveExactlyWhereRequired) {
    Document base = open(builder_file());
    auto full_of = [](const Document& d) { return *write_full(d, {}); };
    struct Case {
        const char* what;
        std::function<void(Document&)> change;
        bool full;
    };
    std::vector<Case> cases = {
        {"unchanged", [](Document&) {}, false},
        {"full rewrite", [](Document& d) { d.full_rewrite = true; }, true},
        {"security changed", [](Document& d) { d.security_changed = true; }, true},
        {"no revisions",
         [](Document& d) { d.revisions = std::make_shared<const std::vector<document::xref::Revision>>(); },
         true},
        {"repaired slot",
         [](Document& d) {
             d.overlay.insert_or_assign(
                 3, document::state::Slot{document::state::Slot::Repaired{0, 1, d.get(3, 0)}});
         },
         true},
    };
    for (const Case& c : cases) {
        Document d = base;
        c.change(d);
        EXPECT_EQ(needs_full_write(d), c.full) << c.what;
        auto out = write_incremental(d, {});
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(*out == full_of(d), c.full) << c.what;
    }
    EXPECT_TRUE(needs_full_write(Document(nullptr)));
}

// An object stream whose header lists the numbers in another order than
// the cross-reference entries' positions: `header` is its header, the
// stream holds the catalog, the page tree and the page in that order, and
// the entries name positions 0, 1 and 2 for objects 2, 3 and 4.
std::size_t pairs_in(const std::string& header) {
    std::size_t words = 0;
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] != ' ' && (i == 0 || header[i - 1] == ' ')) ++words;
    return words / 2;
}

std::string misordered_member_file(const std::string& header) {
    const std::string catalog = "<< /Type /Catalog /Pages 3 0 R >>\n";
    const std::string tree = "<< /Type /Pages /Kids [4 0 R] /Count 1 >>\n";
    const std::string page = "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] >>\n";
    const std::string data = fmt::vformat(header, fmt::make_format_args(catalog.size(), catalog.size() + tree.size()));
    const std::string members = data + "\n" + catalog + tree + page;
    std::string file = "%PDF-1.7\n";
    const std::size_t objstm = file.size();
    file += fmt::format("1 0 obj\n<< /Type /ObjStm /N {} /First {} /Length {} >>\nstream\n{}\nendstream\nendobj\n",
                        pairs_in(data), data.size() + 1, members.size(), members);
    const std::size_t section = file.size();
    std::string rows{'\0', '\0', '\0', '\xff'};
    rows += std::string{'\1', char(objstm >> 8), char(objstm & 0xff), '\0'};
    for (char i : {'\0', '\1', '\2'}) rows += std::string{'\2', '\0', '\1', i};
    rows += std::string{'\1', char(section >> 8), char(section & 0xff), '\0'};
    file += fmt::format("5 0 obj\n<< /Type /XRef /W [1 2 1] /Size 6 /Root 2 0 R /Length {} >>\nstream\n",
                        rows.size());
    return file + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(section) + "\n%%EOF\n";
}

TEST(Incremental, MembersFoundAwayFromTheirPositionAskForAFullSave) {
    struct Case {
        const char* what;
        std::string header;
        bool full;
    };
    const Case cases[] = {
        {"in the entries' order", "2 0 3 {} 4 {}", false},
        // The stream lists itself first, so each member stands one place
        // after the position its entry gives (readers that go by the
        // position take the catalog for the page tree).
        {"listing itself first", "1 0 2 0 3 {} 4 {}", true},
        {"in reverse order", "4 {1} 3 {0} 2 0", true},
    };
    for (const Case& c : cases) {
        const std::string file = misordered_member_file(c.header);
        Document d = open(file);
        ASSERT_TRUE(d.get(4, 0)->as_dict()) << c.what;
        ASSERT_EQ(d.get(3, 0)->as_dict()->get("Count")->as_int(), 1) << c.what;
        EXPECT_EQ(d.full_save_required(), c.full) << c.what;
        // An edit of the page, on a copy: the copy shares what reading found.
        Document edited = d.clone();
        edited.set(4, 0, Object(Dict::from_pairs({{"Type", Object::name("Page")},
                                                  {"Parent", Object::reference(3, 0)},
                                                  {"Rotate", Object(std::int64_t{90})}})));
        auto out = write_incremental(edited, {});
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(starts_with(*out, file), !c.full) << c.what;
        Document again = open(text(*out));
        EXPECT_FALSE(again.full_save_required()) << c.what;
        const auto root = again.root();
        ASSERT_TRUE(root) << c.what;
        const auto tree = again.get(root->num, 0)->as_dict()->reference("Pages");
        ASSERT_TRUE(tree) << c.what;
        EXPECT_EQ(again.get(tree->num, 0)->as_dict()->get("Count")->as_int(), 1) << c.what;
    }
}

TEST(Savers, KeylessDocumentKeepsItsSecurity) {
    dovel_crypt::EncryptDict e;
    e.filter = "Standard";
    e.v = 4;
    e.r = 4;
    e.stmf = e.strf = "Identity";
    Document d = open(builder_file());
    auto keyless = dovel_crypt::SecurityHandler::without_key(e);
    ASSERT_TRUE(keyless);
    d.security = std::make_shared<const dovel_crypt::SecurityHandler>(*keyless);
    d.trailer.set("Encrypt", Object::reference(6, 0));
    // Saved under the security it was opened with.
    auto r = write_full(d, {});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(write_incremental(d, {}));
    // A keyless document's security can't change.
    d.trailer.remove("Encrypt");
    EXPECT_EQ(write_full(d, {}).error().message(),
              "unsupported security: the document's security can't change without the password of "
              "the document's embedded files: open it with the password");
}

}  // namespace
}  // namespace dovel_cos::writer
