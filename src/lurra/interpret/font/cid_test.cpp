// W and W2 of CID fonts: both entry forms, the 65,535 cap, the end of
// reading, the incomplete triple, and large overlapping ranges.
#include "lurra/interpret/font/cid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <zlib.h>

#include "lurra/interpret/cmap_bundle/bundle.h"

#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"
#include "testing/heap/heap_count.h"

namespace lurra_interpret::font::cid {
namespace {

template <class F>
auto with_array(const std::string& text, F&& f) {
    lurra_syntax::testing::TestDoc doc;
    doc.obj(1, text);
    doc.obj(2, "750");
    doc.obj(3, "[1 2]");
    auto store = doc.store();
    auto ctx = lurra_syntax::testing::context_of(store);
    auto a = lurra_syntax::reader::resolve<lurra_syntax::object::Array>({1, 0}, ctx);
    EXPECT_TRUE(a) << text;
    return f(*a);
}

TEST(CidWidthsTest, Forms) {
    using O = std::optional<float>;
    struct Case {
        const char* w;
        std::vector<std::pair<std::uint32_t, O>> want;
    };
    const Case cases[] = {
        {"[1 [500 600 700]]", {{0, O{}}, {1, 500}, {3, 700}, {4, O{}}}},
        {"[10 20 300]", {{9, O{}}, {10, 300}, {20, 300}, {21, O{}}}},
        {"[0 65535 500 10 [100] 20 30 2 0 R]", {{0, 500}, {10, 100}, {20, 750}, {65535, 500}}},
        {"[5 3 100 7 [70]]", {{3, O{}}, {5, O{}}, {7, 70}}},             // cfirst > clast: skipped
        {"[65534 [1 2 3 4]]", {{65534, 1}, {65535, 2}, {0, O{}}}},       // stops at CID 65,536
        {"[65530 70000 9]", {{65535, 9}, {65529, O{}}}},                 // clast lowered
        {"[70000 [5]]", {{65535, O{}}}},
        {"[1 [10 /x 30] 5 [50]]", {{1, 10}, {2, O{}}, {3, O{}}, {5, 50}}},  // inner array ends
        {"[1 [10] /Bad 5 [50]]", {{1, 10}, {5, O{}}}},                  // reading ends
        {"[1 [10] 2]", {{1, 10}, {2, O{}}}},
        {"[1.5 [10]]", {{1, O{}}}},
        {"[]", {{0, O{}}}},
    };
    for (const auto& c : cases) {
        with_array(c.w, [&](const auto& a) {
            const CidWidths w = read_widths(a);
            for (auto [cid, want] : c.want) EXPECT_EQ(w.get(cid), want) << c.w << " cid " << cid;
            return 0;
        });
    }
}

// Fault: a range entry used to store one map entry per CID, so a W of many
// 0..65535 entries cost 65,536 insertions each. Filling from the last entry
// back writes each slot once; the result is the same.
TEST(CidWidthsTest, ManyFullRangesLastWins) {
    std::string w = "[";
    for (int i = 0; i < 20000; ++i) w += "0 65535 " + std::to_string(i) + " ";
    w += "100 [1 2 3]]";
    with_array(w, [&](const auto& a) {
        const CidWidths r = read_widths(a);
        EXPECT_EQ(r.get(0), 19999.0f);
        EXPECT_EQ(r.get(65535), 19999.0f);
        EXPECT_EQ(r.get(101), 2.0f);
        return 0;
    });
}

// Fault: the runs were made through a slot for each of the 65,536 CIDs (and
// a link per slot), about half a megabyte and a pass over every slot for each
// font however short its W. They come from the entries now: a short W holds
// a few bytes, and every CID still answers as the last entry naming it says.
TEST(CidWidthsTest, RunsFromTheEntriesAsTheLastEntryNamingEachCid) {
    with_array("[1 [500 500 500] 5 8 1000]", [](const auto& a) {
        const dovel_testing::heap::PeakMeter meter;
        const CidWidths w = read_widths(a);
        EXPECT_LT(meter.peak(), 16'384);
        EXPECT_EQ(w.runs.size(), 2u);
        EXPECT_EQ(w.get(3), 500.0f);
        EXPECT_EQ(w.get(4), std::nullopt);
        EXPECT_EQ(w.get(8), 1000.0f);
        return 0;
    });
    // Random overlapping entries against a table filled in entry order.
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t span = round % 2 ? 64 : MAX_METRIC_CID + 1;
        std::vector<std::optional<float>> want(MAX_METRIC_CID + 1);
        std::string text = "[";
        const int n = 1 + static_cast<int>(next(12));
        for (int k = 0; k < n; ++k) {
            const std::uint32_t lo = next(span), len = next(round % 3 ? 8 : span);
            const std::uint32_t hi = std::min(lo + len, MAX_METRIC_CID);
            const float v = static_cast<float>(next(3) * 100);  // equal values meet and merge
            if (next(2)) {
                text += fmt::format("{} {} {} ", lo, hi, v);
                for (std::uint32_t c = lo; c <= hi; ++c) want[c] = v;
            } else {
                text += fmt::format("{} [", lo);
                for (std::uint32_t c = lo; c <= std::min(hi, lo + 3); ++c) {
                    text += fmt::format("{} ", v + static_cast<float>(c % 2));
                    want[c] = v + static_cast<float>(c % 2);
                }
                text += "] ";
            }
        }
        text += "]";
        with_array(text, [&](const auto& a) {
            const CidWidths w = read_widths(a);
            for (std::uint32_t c = 0; c <= MAX_METRIC_CID; ++c) ASSERT_EQ(w.get(c), want[c]) << text << " cid " << c;
            for (std::size_t r = 1; r < w.runs.size(); ++r)
                ASSERT_FALSE(w.runs[r - 1].last + 1 == w.runs[r].first && w.runs[r - 1].value == w.runs[r].value)
                    << text << ": neighbours of one value share a run";
        });
    }
}

// Tables by CID are held as runs: every CID answers as the dense table it
// came from, equal neighbours share a run, and values that only compare
// equal (0 and -0) keep their own.
TEST(CidRunsTest, AnswersAsTheTableAtEveryCid) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, float>> slots;  // in CID order
        std::size_t runs;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"ends", {{0, 1}, {MAX_METRIC_CID, 2}}, 2},
        {"equal neighbours", {{5, 7}, {6, 7}, {7, 7}, {8, 9}, {10, 9}}, 3},
        {"signed zero", {{1, 0.0f}, {2, -0.0f}, {3, -0.0f}}, 2},
        {"first two", {{0, 3}, {1, 3}}, 1},
        {"last two", {{MAX_METRIC_CID - 1, 4}, {MAX_METRIC_CID, 5}}, 2},
    };
    for (const auto& c : cases) {
        std::vector<float> values(MAX_METRIC_CID + 1, 0);
        std::vector<bool> set(MAX_METRIC_CID + 1, false);
        for (auto [cid, v] : c.slots) {
            values[cid] = v;
            set[cid] = true;
        }
        const CidWidths w = CidWidths::from_table(values, set);
        EXPECT_EQ(w.runs.size(), c.runs) << c.name;
        for (std::uint32_t cid = 0; cid <= MAX_METRIC_CID + 1; ++cid) {
            const auto got = w.get(cid);
            const bool want = cid <= MAX_METRIC_CID && set[cid];
            ASSERT_EQ(got.has_value(), want) << c.name << " cid " << cid;
            if (want) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(*got), std::bit_cast<std::uint32_t>(values[cid]))
                    << c.name << " cid " << cid;
            }
        }
    }
}

TEST(CidRunsTest, WidthsOfWholeRangesTakeOneRun) {
    struct Case {
        const char* w;
        std::size_t runs;
    };
    const Case cases[] = {
        {"[0 65535 500]", 1},
        {"[0 65535 500 10 [100] 20 30 2 0 R]", 5},
        {"[1 [5 5 5 6]]", 2},
        {"[1 [5] 2 [5] 3 3 5]", 1},
    };
    for (const auto& c : cases) {
        with_array(c.w, [&](const auto& a) {
            EXPECT_EQ(read_widths(a).runs.size(), c.runs) << c.w;
            return 0;
        });
    }
    with_array("[1 [-1000 500 880 -1000 500 880] 3 3 -1000 500 881]", [](const auto& a) {
        const CidVerticalMetrics m = read_vertical_metrics(a);
        EXPECT_EQ(m.runs.size(), 2u);
        EXPECT_EQ(m.get(2), (std::array<float, 3>{-1000, 500, 880}));
        EXPECT_EQ(m.get(3), (std::array<float, 3>{-1000, 500, 881}));
        return 0;
    });
}

TEST(CidVerticalMetricsTest, TriplesAndTheIncompleteTriple) {
    with_array("[1 [-1000 500 880 -900 400 800] 10 12 -500 250 440]", [](const auto& a) {
        const CidVerticalMetrics m = read_vertical_metrics(a);
        EXPECT_EQ(m.get(1), (std::array<float, 3>{-1000, 500, 880}));
        EXPECT_EQ(m.get(2), (std::array<float, 3>{-900, 400, 800}));
        EXPECT_EQ(m.get(12), (std::array<float, 3>{-500, 250, 440}));
        EXPECT_EQ(m.get(3), std::nullopt);
        return 0;
    });
    // A w1y without its vx and vy empties W2, entries before it included.
    for (const char* w2 : {"[10 12 -500 250 440 1 [-1000 500 880 -900 400]]", "[1 [-1000 500 /x]]"}) {
        with_array(w2, [&](const auto& a) {
            const CidVerticalMetrics m = read_vertical_metrics(a);
            EXPECT_EQ(m.get(10), std::nullopt) << w2;
            EXPECT_EQ(m.get(1), std::nullopt) << w2;
            return 0;
        });
    }
    // A range missing its vy ends the reading; what came stays.
    with_array("[1 [-1000 500 880] 5 6 -1 2]", [](const auto& a) {
        const CidVerticalMetrics m = read_vertical_metrics(a);
        EXPECT_TRUE(m.get(1));
        EXPECT_FALSE(m.get(5));
        return 0;
    });
}

TEST(Ucs2Test, ParsedOnceOnFirstUseAndShared) {
    EXPECT_EQ(ucs2_map_name(cmap::Family::AdobeJapan1), "Adobe-Japan1-UCS2");
    EXPECT_EQ(ucs2_map_name(cmap::Family::AdobeKorea1), "Adobe-Korea1-UCS2");
    EXPECT_EQ(ucs2_map_name(cmap::Family::AdobeIdentity), std::nullopt);
    EXPECT_EQ(ucs2_map_name(cmap::Family::Other), std::nullopt);
    // The usecmap parent is asked for only when the map is parsed.
    std::atomic<int> asked{0};
    const std::string parent = "1 beginbfchar <0002> <3042> endbfchar";
    cmap::Loader loader = [&](std::string_view) -> std::optional<std::shared_ptr<const std::vector<std::uint8_t>>> {
        ++asked;
        return std::make_shared<const std::vector<std::uint8_t>>(parent.begin(), parent.end());
    };
    const std::string text = "/P usecmap 1 beginbfchar <0001> <4E00> endbfchar";
    const Ucs2 u(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()), loader);
    EXPECT_EQ(asked, 0);
    const cmap::CMap* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&u, &s] { s = u.cmap(); });
    for (auto& th : threads) th.join();
    ASSERT_TRUE(seen[0]);
    for (auto* s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(seen[0]->lookup_unicode(1), U"\u4E00");
    EXPECT_EQ(seen[0]->lookup_unicode(2), U"\u3042");
    // A failed parse stays failed and is not tried again.
    const std::string bad = ")";
    const Ucs2 f(std::make_shared<const std::vector<std::uint8_t>>(bad.begin(), bad.end()), loader);
    EXPECT_EQ(f.cmap(), nullptr);
    EXPECT_EQ(f.cmap(), nullptr);
    // The bundled map of a collection.
    auto b = cmap_bundle::load(*ucs2_map_name(cmap::Family::AdobeGB1));
    ASSERT_TRUE(b);
    const Ucs2 gb(*b, &cmap_bundle::load);
    ASSERT_TRUE(gb.cmap());
    EXPECT_EQ(gb.cmap()->lookup_unicode(34), U"A");  // CID 34 of Adobe-GB1
}

CidMetrics metrics_of(const std::string& dict) {
    lurra_syntax::testing::TestDoc doc;
    doc.obj(1, dict);
    auto store = doc.store();
    auto ctx = lurra_syntax::testing::context_of(store);
    auto d = lurra_syntax::reader::resolve<lurra_syntax::object::Dict>({1, 0}, ctx);
    EXPECT_TRUE(d) << dict;
    return d ? read_metrics(*d) : CidMetrics{};
}

TEST(CidMetricsTest, DefaultsAndBrokenEntries) {
    const CidMetrics none = metrics_of("<<>>");
    EXPECT_EQ(none.default_width, 1000.0f);
    EXPECT_EQ(none.default_vertical_metrics, (std::array<float, 2>{880, -1000}));
    const CidMetrics set = metrics_of("<</DW 500 /DW2 [900 -1100] /W [258 [600]] /W2 [258 [-800 300 850]]>>");
    EXPECT_EQ(set.default_width, 500.0f);
    EXPECT_EQ(set.default_vertical_metrics, (std::array<float, 2>{900, -1100}));
    EXPECT_EQ(set.widths.get(258), 600.0f);
    for (const char* bad : {"<</DW /x /DW2 [900]>>", "<</DW2 [900 -1100 5]>>", "<</DW2 [900 /x]>>"}) {
        const CidMetrics m = metrics_of(bad);
        EXPECT_EQ(m.default_width, 1000.0f) << bad;
        EXPECT_EQ(m.default_vertical_metrics, (std::array<float, 2>{880, -1000})) << bad;
    }
}

TEST(CidMetricsTest, AdvanceAndOriginDisplacement) {
    const CidMetrics m = metrics_of("<</DW 500 /W [258 [600] 0 [111]] /W2 [259 [-800 300 850]]>>");
    const cmap::CMap h = cmap::CMap::identity(false);
    EXPECT_EQ(code_advance(h, m, true, 0x0102), (Vector2{600, 0}));  // CID 258
    EXPECT_EQ(code_advance(h, m, true, 0x0103), (Vector2{500, 0}));  // DW
    EXPECT_EQ(origin_displacement(h, m, true, 0x0102), (Vector2{0, 0}));
    const cmap::CMap v = cmap::CMap::identity(true);
    EXPECT_EQ(code_advance(v, m, false, 0x0103), (Vector2{0, -800}));
    EXPECT_EQ(code_advance(v, m, false, 0x0102), (Vector2{0, -1000}));  // DW2's w1y
    EXPECT_EQ(origin_displacement(v, m, false, 0x0103), (Vector2{-300, -850}));
    EXPECT_EQ(origin_displacement(v, m, false, 0x0102), (Vector2{-300, -880}));  // -w/2, -DW2's vy
    EXPECT_EQ(origin_displacement(v, m, false, 0x0104), (Vector2{-250, -880}));
    // A code no length maps is measured as CID 0.
    const std::string text = "1 begincidrange <00> <80> 258 endcidrange 1 begincidrange <0000> <00ff> 0 endcidrange";
    auto mixed = cmap::CMap::parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, nullptr, 0);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(code_advance(*mixed, m, true, 0x00), (Vector2{600, 0}));  // the 1-byte mapping: CID 258
    EXPECT_EQ(code_advance(*mixed, m, true, 0xff), (Vector2{500, 0}));  // as a 2-byte code: CID 255, DW
    EXPECT_EQ(code_advance(*mixed, m, true, 0x1234), (Vector2{111, 0}));  // unmapped: CID 0
}

std::optional<cmap::CMap> encoding_of(const std::string& font, const std::string& obj2, const cmap::Loader& loader) {
    lurra_syntax::testing::TestDoc doc;
    doc.obj(1, font);
    if (!obj2.empty()) doc.obj(2, obj2);
    auto store = doc.store();
    auto ctx = lurra_syntax::testing::context_of(store);
    auto d = lurra_syntax::reader::resolve<lurra_syntax::object::Dict>({1, 0}, ctx);
    if (!d) return std::nullopt;
    return read_encoding(*d, loader);
}

TEST(ReadEncoding, NamesStreamsAndFailures) {
    int asked = 0;
    cmap::Loader loader = [&](std::string_view n) -> std::optional<std::shared_ptr<const std::vector<std::uint8_t>>> {
        ++asked;
        return cmap_bundle::load(n);
    };
    auto h = encoding_of("<</Encoding /Identity-H>>", "", loader);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->lookup_cid(0x0041, 2), 0x41u);
    EXPECT_EQ(h->lookup_cid(0x41, 1), std::nullopt);
    auto v = encoding_of("<</Encoding 2 0 R>>", "/Identity-V", nullptr);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->vertical());
    EXPECT_EQ(asked, 0);  // the identity CMaps are built in
    auto rksj = encoding_of("<</Encoding /90ms-RKSJ-H>>", "", loader);
    ASSERT_TRUE(rksj);
    EXPECT_EQ(rksj->lookup_cid(0x41, 1), 264u);  // the 0x20-0x7e range from CID 231
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(encoding_of("<</Encoding /No-Such-CMap>>", "", loader));
    EXPECT_FALSE(encoding_of("<<>>", "", loader));
    EXPECT_FALSE(encoding_of("<</Encoding 5>>", "", loader));
    // An embedded CMap naming a bundled parent takes its mappings.
    const std::string text = "/Identity-H usecmap 1 begincidchar <0041> 7 endcidchar";
    auto emb = encoding_of("<</Encoding 2 0 R>>",
                           "<</Length " + std::to_string(text.size()) + ">>stream\n" + text + "\nendstream", loader);
    ASSERT_TRUE(emb);
    EXPECT_EQ(emb->lookup_cid(0x41, 2), 7u);
    EXPECT_EQ(emb->lookup_cid(0x42, 2), 0x42u);
    EXPECT_FALSE(encoding_of("<</Encoding 2 0 R>>", "<</Length 6 /Filter /ASCII85Decode>>stream\nvvvvvv\nendstream",
                             loader));
}

// Fault: encoding CMap streams were decoded with no output limit. A flate
// bomb now stops at 16 MiB; the mapping before it still counts.
TEST(ReadEncoding, DecodedWithinLimit) {
    std::string text = "1 begincidchar <01> 9 endcidchar ";
    text.resize(ENCODING_CMAP_DECODE_LIMIT + (4u << 20), ' ');
    text += "1 begincidchar <02> 10 endcidchar";
    uLongf n = compressBound(text.size());
    std::string z(n, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
    z.resize(n);
    auto m = encoding_of("<</Encoding 2 0 R>>",
                         "<</Length " + std::to_string(z.size()) + " /Filter /FlateDecode>>stream\n" + z + "\nendstream",
                         nullptr);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->lookup_cid(1, 1), 9u);
    EXPECT_EQ(m->lookup_cid(2, 1), std::nullopt);
}

}  // namespace
}  // namespace lurra_interpret::font::cid
