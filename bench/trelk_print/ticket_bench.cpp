// Print tickets: `verify_ticket`, `verify_job_options` and `respell` on a
// ticket of about 100 KB and of 1 MB, each beside pugixml's parse of the
// same text alone (at most 3x its time; ten times the text within twelve
// times the time), with the peak of heap memory against the text's size.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include <pugixml.hpp>

#include "testing/heap/heap_count.h"
#include "trelk/print/ticket.h"

namespace {

namespace t = trelk_print::ticket;

// The ticket built below and the driver ticket in BM_Respell both carry these declarations, so
// psf, psk, xsi and xsd are bound alike in the two texts and only the vendor prefix differs.
constexpr std::string_view kDeclarations =
    "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";

// A ticket with the checked features first, then vendor features until it
// holds `bytes` bytes.
std::string ticket(std::size_t bytes, std::string_view vendor_prefix) {
    // These values have to agree with what the benchmarks ask for: 2 copies, collated, in
    // BM_VerifyJobOptions, and A4 as 210000 by 297000 micrometres in BM_VerifyTicket. Change both
    // sides together, or verification may report an error instead of a timing.
    std::string body =
        "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">2</psf:Value>"
        "</psf:ParameterInit><psf:Feature name=\"psk:DocumentCollate\"><psf:Option name=\"psk:Collated\"/>"
        "</psf:Feature><psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\"><psf:ScoredProperty "
        "name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">210000</psf:Value></psf:ScoredProperty>"
        "<psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value xsi:type=\"xsd:integer\">297000</psf:Value>"
        "</psf:ScoredProperty></psf:Option></psf:Feature><psf:Feature name=\"psk:PageOrientation\"><psf:Option "
        "name=\"psk:Portrait\"/></psf:Feature>";
    // The size is tested before each append, so the body overshoots `bytes` by less than one
    // feature, and a target below the fixed part adds none. The counter keeps feature and option
    // names distinct.
    for (int i = 0; body.size() < bytes; ++i)
        body += fmt::format("<psf:Feature name=\"{0}:Feature{1}\"><psf:Option name=\"{0}:Option{1}\" "
                            "constrained=\"psk:None\"><psf:ScoredProperty name=\"{0}:Level\"><psf:Value "
                            "xsi:type=\"xsd:QName\">{0}:High</psf:Value></psf:ScoredProperty></psf:Option>"
                            "</psf:Feature>\n",
                            vendor_prefix, i);
    // The wrapper comes on top of the measured body, so the text is a little longer than `bytes`;
    // the figures therefore use text.size().
    return fmt::format("<psf:PrintTicket version=\"1\" {} xmlns:{}=\"urn:vendor\">{}</psf:PrintTicket>", kDeclarations,
                       vendor_prefix, body);
}

// `peak` comes from the last iteration alone, not a maximum over the run. A peak of 3,000,000
// bytes on a text of 1,000,000 shows as 3.0.
void report(benchmark::State& state, const std::string& text, std::int64_t peak) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["peak_over_text"] = static_cast<double>(peak) / static_cast<double>(text.size());
}

void BM_PugixmlParse(benchmark::State& state) {
    const std::string text = ticket(static_cast<std::size_t>(state.range(0)), "ns0000");
    std::int64_t peak = 0;
    for (auto _ : state) {
        // The meter starts before the document exists and is read while the document is still
        // alive, so the whole tree falls within the peak. load_buffer works on its own copy of the
        // text, which counts too.
        dovel_testing::heap::PeakMeter meter;
        pugi::xml_document d;
        benchmark::DoNotOptimize(d.load_buffer(text.data(), text.size()));
        peak = meter.peak();
    }
    report(state, text, peak);
}

void BM_VerifyTicket(benchmark::State& state) {
    const std::string text = ticket(static_cast<std::size_t>(state.range(0)), "ns0000");
    std::int64_t peak = 0;
    for (auto _ : state) {
        dovel_testing::heap::PeakMeter meter;
        auto r = t::verify_ticket(text, std::pair<std::uint32_t, std::uint32_t>{210000, 297000}, false);
        if (!r) state.SkipWithError(r.error().text.c_str());
        peak = meter.peak();
    }
    report(state, text, peak);
}

void BM_VerifyJobOptions(benchmark::State& state) {
    const std::string text = ticket(static_cast<std::size_t>(state.range(0)), "ns0000");
    // Copies and collation repeat what the generated ticket states, so the check runs through a
    // matching job.
    trelk_print::Job job;
    job.copies = 2;
    job.collate = true;
    std::int64_t peak = 0;
    for (auto _ : state) {
        dovel_testing::heap::PeakMeter meter;
        auto r = t::verify_job_options(text, job, 4, t::Offered{});
        if (!r) state.SkipWithError(r.error().text.c_str());
        peak = meter.peak();
    }
    report(state, text, peak);
}

// The respelling alone, over texts its caller parsed once.
void BM_Respell(benchmark::State& state) {
    const std::string text = ticket(static_cast<std::size_t>(state.range(0)), "ns0000");
    // An empty ticket that binds ns0001 to the same urn:vendor the long text binds to ns0000: one
    // namespace under two prefixes, which gives the respelling something to change.
    const std::string driver = fmt::format("<psf:PrintTicket version=\"1\" {} xmlns:ns0001=\"urn:vendor\"/>", kDeclarations);
    std::int64_t peak = 0;
    for (auto _ : state) {
        dovel_testing::heap::PeakMeter meter;
        // Both parses run inside the loop, so their time and their trees are part of the figures
        // reported here.
        auto ours = trelk_print::xml::Doc::parse(text);
        auto theirs = trelk_print::xml::Doc::parse(driver);
        auto r = t::respell(text, *ours, *theirs);
        if (!r) state.SkipWithError("the ticket was not respelled");
        benchmark::DoNotOptimize(r);
        peak = meter.peak();
    }
    report(state, text, peak);
}

// pugixml allocates through the counted allocator too, so that both sides'
// peaks count its tree.
void* counted(std::size_t n) { return ::operator new(n); }
void uncounted(void* p) { ::operator delete(p); }
// Initialising this constant installs the hooks before main runs, hence before pugixml allocates
// for a benchmark. Switching later could hand a block from one allocator to the other's release
// function.
const bool kAllocatorSet = [] {
    pugi::set_memory_management_functions(counted, uncounted);
    return true;
}();

// Each benchmark runs at two sizes ten times apart so that growth can be read from the output: 2
// ms at 100,000 bytes allows 24 ms at 1,000,000 under the twelvefold limit. The limits are not
// asserted in this code.
BENCHMARK(BM_PugixmlParse)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyTicket)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyJobOptions)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Respell)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
