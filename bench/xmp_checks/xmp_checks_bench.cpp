// The metadata step over one generated packet (text, tree, value types and
// extension schemas) beside parsing the same packet with pugixml alone, at
// 1,000 and 10,000 properties (about 0.1 and 1 MiB); and the peak of heap
// bytes each holds, counted through the allocation functions.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <pugixml.hpp>
#include <string>

#include "preflight/xmp.h"
#include "preflight/xmp_checks.h"
#include "preflight/xmp_extension.h"

namespace {

// Bytes currently allocated and the highest value they have reached. Both are initialized at
// compile time, so allocations made before main by other static objects already find them usable.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

// Counts the size malloc really gave, which can be more than n, because counted_free can ask for
// that same size again from the pointer alone. Returns null on failure, as pugixml expects of its
// allocation function; operator new turns that into an exception.
void* counted_alloc(std::size_t n) {
    void* p = std::malloc(n);
    if (p == nullptr) return nullptr;
    // fetch_add returns the value from before the addition, so the size is added once more. With
    // 100 bytes live and a block of 24, now is 124.
    const std::size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    // A failed exchange loads the current peak into peak, so the loop ends either when this thread
    // has stored its value or when another has stored one at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

// Not inlined into the replaced operator delete, whose pointers come from
// counted_alloc (malloc) too.
[[gnu::noinline]] void counted_free(void* p) {
    if (p == nullptr) return;
    // The size has to be read before the block is freed; afterwards the pointer may no longer be
    // queried.
    g_live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

// A packet of `properties` properties: predefined ones of several types
// (some mistyped), private ones, and an extension schema describing them.
std::string packet(int properties) {
    std::string out =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
    // Properties are split into blocks of 100, each in its own Description element. For 250
    // properties the loop makes blocks of 100, 100 and 50.
    const int per_description = 100;
    for (int d = 0; d * per_description < properties; ++d) {
        out += "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
               "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:my='http://example.com/my/'>";
        for (int i = d * per_description; i < properties && i < (d + 1) * per_description; ++i) {
            switch (i % 5) {
                // The day runs from 1 to 28, so the date is valid: property 30 gets 2024-03-03.
                case 0: out += fmt::format("<xmp:CreateDate>2024-03-{:02}T10:00:00Z</xmp:CreateDate>", i % 28 + 1); break;
                case 1: out += fmt::format("<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Title {}</rdf:li></rdf:Alt></dc:title>", i); break;
                case 2: out += fmt::format("<dc:creator><rdf:Seq><rdf:li>Author {}</rdf:li></rdf:Seq></dc:creator>", i); break;
                // Of the properties that land here, one in seven is not a number, starting with 28
                // and then 63. These give the type check something to find.
                case 3: out += fmt::format("<xmp:Rating>{}</xmp:Rating>", i % 7 == 0 ? "bad" : "3"); break;
                default:
                    // The 200 filler characters make up most of the packet's size.
                    out += fmt::format("<my:private{}>value {} {}</my:private{}>", i, i, std::string(200, 'v'), i);
                    break;
            }
        }
        out += "</rdf:Description>";
    }
    out += "<rdf:Description rdf:about='' xmlns:pdfaExtension='http://www.aiim.org/pdfa/ns/extension/' "
           "xmlns:pdfaSchema='http://www.aiim.org/pdfa/ns/schema#' "
           "xmlns:pdfaProperty='http://www.aiim.org/pdfa/ns/property#'><pdfaExtension:schemas><rdf:Bag>"
           "<rdf:li rdf:parseType='Resource'><pdfaSchema:schema>My</pdfaSchema:schema><pdfaSchema:namespaceURI>"
           "http://example.com/my/</pdfaSchema:namespaceURI><pdfaSchema:prefix>my</pdfaSchema:prefix>"
           "<pdfaSchema:property><rdf:Seq>";
    // Starts at 4 and steps by 50, so i % 5 stays 4 and each name described here is a private
    // property written above. With 1,000 properties that is 20 descriptions for 200 private ones,
    // and the other 180 stay undescribed.
    for (int i = 4; i < properties; i += 50)
        out += fmt::format("<rdf:li rdf:parseType='Resource'><pdfaProperty:name>private{}</pdfaProperty:name>"
                           "<pdfaProperty:valueType>Text</pdfaProperty:valueType><pdfaProperty:category>external"
                           "</pdfaProperty:category><pdfaProperty:description>d</pdfaProperty:description></rdf:li>",
                           i);
    out += "</rdf:Seq></pdfaSchema:property></rdf:li></rdf:Bag></pdfaExtension:schemas></rdf:Description>"
           "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    return out;
}

// Runs the steps in order: bytes to text, text to tree, then the two checks on that tree. A packet
// that does not parse gives 0, the same as one without findings, so the findings counter should be
// above 0 for a meaningful time.
std::size_t findings_of(const std::string& bytes) {
    const std::string text = dovel_preflight::packet_text(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    const auto tree = dovel_preflight::xmp::parse(text);
    if (!tree) return 0;
    const auto types = dovel_preflight::type_findings(*tree, text, {5, 0});
    dovel_preflight::xmp_extension::Findings extension;
    dovel_preflight::xmp_extension::check(*tree, text, {5, 0}, extension);
    return types.size() + extension.size();
}

void BM_MetadataStep(benchmark::State& state) {
    const std::string bytes = packet(static_cast<int>(state.range(0)));
    std::size_t findings = 0;
    for (auto _ : state) benchmark::DoNotOptimize(findings = findings_of(bytes));
    const std::size_t base = g_live.load();
    // The peak is lowered to what is live now, and one more pass is run outside the timed loop.
    // The packet itself is already part of base, so the difference is what the pass adds.
    g_peak.store(base);
    findings_of(bytes);
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["findings"] = static_cast<double>(findings);
    state.counters["peak_heap_MB"] = static_cast<double>(g_peak.load() - base) / 1048576.0;
}
BENCHMARK(BM_MetadataStep)->Arg(1000)->Arg(10000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The tree alone (the pre-scan, pugixml and the conversion).
void BM_TreeOnly(benchmark::State& state) {
    const std::string bytes = packet(static_cast<int>(state.range(0)));
    // Takes the packet's bytes directly, without the packet_text step that findings_of runs first.
    for (auto _ : state) benchmark::DoNotOptimize(dovel_preflight::xmp::parse(bytes));
}
BENCHMARK(BM_TreeOnly)->Arg(1000)->Arg(10000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_PugixmlParse(benchmark::State& state) {
    const std::string bytes = packet(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document doc;
        // The extra flag keeps text nodes made of white space alone, which pugixml drops by
        // default.
        benchmark::DoNotOptimize(doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata));
    }
    const std::size_t base = g_live.load();
    g_peak.store(base);
    {
        pugi::xml_document doc;
        // load_buffer works on a copy of the const input, so the peak includes that copy as well
        // as the nodes. The document is gone after the block, but g_peak keeps its highest value.
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["peak_heap_MB"] = static_cast<double>(g_peak.load() - base) / 1048576.0;
}
BENCHMARK(BM_PugixmlParse)->Arg(1000)->Arg(10000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t n) {
    // A request for 0 bytes must still give a pointer that is not null, while malloc(0) may return
    // null, so 1 byte is asked for. The standard array forms call this one and are counted too.
    if (void* p = counted_alloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }

int main(int argc, char** argv) {
    // pugixml would otherwise call malloc itself and escape the count. It has to be set before the
    // first document allocates, hence this main in place of the library's macro.
    pugi::set_memory_management_functions(counted_alloc, counted_free);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
