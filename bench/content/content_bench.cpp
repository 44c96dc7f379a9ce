// Tokenizing typical page content, and walking a large page tree.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content/ops.h"
#include "model/memory_source.h"
#include "model/pages.h"

namespace {

using dovel_content::ByteView;

// Text-heavy content: lines of positioned, kerned text.
std::string text_content(std::size_t target) {
    std::string s;
    for (int line = 0; s.size() < target; ++line) {
        s += "BT\n/F1 9.5 Tf\n1 0 0 1 72 " + std::to_string(720 - line % 60 * 12) + " Tm\n";
        s += "[(The quick brown) -250 (fox jumps over) -333.5 (the lazy dog) 120 (, again.)] TJ\n";
        s += "0 -11.4 Td\n(Plain shown text with \\(escapes\\) in it) Tj\nET\n";
    }
    return s;
}

// Path-heavy content: curves, lines, rectangles and painting.
std::string path_content(std::size_t target) {
    std::string s;
    for (int k = 0; s.size() < target; ++k) {
        double x = k % 500 * 1.25, y = k % 700 * 0.75;
        s += "q 0.5 w 0.2 0.4 0.6 RG " + std::to_string(x) + " " + std::to_string(y) + " m\n";
        s += "10.5 20.25 30.125 40 50.5 60.75 c 100 200 l 12 13 14 15 re\n";
        s += "1 0 0 1 3.5 -2.25 cm 0 0 1 1 re f* S Q\n";
    }
    return s;
}

// Operations one at a time through the iterator (the tokenizer itself).
void tokenize(benchmark::State& state, const std::string& content) {
    ByteView bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    for (auto _ : state) {
        dovel_content::Ops ops(bytes);
        std::size_t n = 0;
        while (auto op = ops.next()) n += op->operands.size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}

// Every operation of the buffer collected into a Parsed.
void parse_all(benchmark::State& state, const std::string& content) {
    ByteView bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    for (auto _ : state) {
        auto parsed = dovel_content::parse(bytes);
        benchmark::DoNotOptimize(parsed.ops.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}

const std::string& text_sample() {
    static const std::string content = text_content(4 << 20);
    return content;
}

const std::string& path_sample() {
    static const std::string content = path_content(4 << 20);
    return content;
}

void BM_TokenizeText(benchmark::State& state) { tokenize(state, text_sample()); }
BENCHMARK(BM_TokenizeText)->Unit(benchmark::kMillisecond);

void BM_TokenizePaths(benchmark::State& state) { tokenize(state, path_sample()); }
BENCHMARK(BM_TokenizePaths)->Unit(benchmark::kMillisecond);

void BM_ParseText(benchmark::State& state) { parse_all(state, text_sample()); }
BENCHMARK(BM_ParseText)->Unit(benchmark::kMillisecond);

void BM_ParsePaths(benchmark::State& state) { parse_all(state, path_sample()); }
BENCHMARK(BM_ParsePaths)->Unit(benchmark::kMillisecond);

// A balanced tree: 100 intermediate nodes of 1,000 pages each, resources and
// media box inherited from the root.
dovel_model::MemorySource big_tree(std::uint32_t pages) {
    using dovel_cos::object::Array;
    using dovel_cos::object::Dict;
    using dovel_cos::object::Object;
    dovel_model::MemorySource doc;
    doc.trailer_dict.set("Root", Object::reference(1, 0));
    Dict catalog;
    catalog.set("Type", Object::name("Catalog"));
    catalog.set("Pages", Object::reference(2, 0));
    doc.put(1, Object(std::move(catalog)));
    const std::uint32_t per_node = 1000;
    Array nodes;
    std::uint32_t next = 10;
    for (std::uint32_t first = 0; first < pages; first += per_node) {
        std::uint32_t node = next++;
        Array kids;
        for (std::uint32_t k = first; k < std::min(pages, first + per_node); ++k) {
            Dict page;
            page.set("Type", Object::name("Page"));
            page.set("Parent", Object::reference(node, 0));
            page.set("Contents", Object::reference(next + 1, 0));
            kids.push_back(Object::reference(next, 0));
            doc.put(next, Object(std::move(page)));
            next += 2;
        }
        Dict n;
        n.set("Type", Object::name("Pages"));
        n.set("Kids", Object(std::move(kids)));
        nodes.push_back(Object::reference(node, 0));
        doc.put(node, Object(std::move(n)));
    }
    Dict font;
    font.set("F1", Object::reference(3, 0));
    Dict resources;
    resources.set("Font", Object(std::move(font)));
    Dict root;
    root.set("Type", Object::name("Pages"));
    root.set("Kids", Object(std::move(nodes)));
    root.set("Resources", Object(std::move(resources)));
    root.set("MediaBox", Object(Array{0, 0, 612, 792}));
    doc.put(2, Object(std::move(root)));
    return doc;
}

void BM_PageTreeWalk100k(benchmark::State& state) {
    static const auto doc = big_tree(100'000);
    for (auto _ : state) {
        auto pages = dovel_model::pages(doc);
        benchmark::DoNotOptimize(pages.data());
        if (pages.size() != 100'000) state.SkipWithError("wrong page count");
    }
}
BENCHMARK(BM_PageTreeWalk100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
