// Page organisation hot paths: exporting a large outline, validating and
// carrying page labels without per-page work, and XMP packet edits.
//
// The outline file is also written to $DOVEL_BENCH_OUT (when set) so that
// qpdf --json=2 --json-key=outlines can be timed on the same file.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "organize/info.h"
#include "organize/labels.h"
#include "organize/outline.h"
#include "organize/outline_io.h"
#include "organize/standard_id.h"
#include "organize/xmp.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;
using namespace dovel_organize;

// Only reported as a counter, so it must be kept in step by hand with outline_doc(): 1,000
// chapters + 1,000 * 99 sections = 100,000.
constexpr std::size_t kBookmarks = 100000;

// Builds blank pages without content, enough for outlines, labels and metadata to attach to.
// Returned by value, so each caller can go on changing its own document.
Document base(std::uint32_t pages) {
    Document doc = Document::new_empty();
    auto root = doc.root().value();
    Array kids;
    // Only the object number is kept; generation 0 is assumed wherever the tree is referred to
    // below.
    std::uint32_t tree = doc.get(root.num, root.generation)->as_dict()->reference("Pages")->num;
    for (std::uint32_t i = 0; i < pages; ++i) {
        Dict p;
        p.set("Type", Object::name("Page"));
        p.set("Parent", Object(ObjRef{tree, 0}));
        p.set("MediaBox", Object(Array{Object(0), Object(0), Object(612), Object(792)}));
        kids.push_back(Object(ObjRef{doc.add(Object(std::move(p))), 0}));
    }
    (void)doc.update_dict(ObjRef{tree, 0}, [&](Dict& d) {
        d.set("Kids", Object(std::move(kids)));
        d.set("Count", Object(static_cast<std::int64_t>(pages)));
    });
    return doc;
}

// 100,000 bookmarks: 1,000 chapters of 99 sections, each pointing at a page.
const Document& outline_doc() {
    static const Document doc = [] {
        Document d = base(100);
        std::vector<outline_io::OutlineNode> chapters(1000);
        for (std::size_t c = 0; c < chapters.size(); ++c) {
            chapters[c].title = "Chapter " + std::to_string(c + 1);
            // The base document has 100 pages, so the targets wrap to stay in range: chapter index
            // 101 points at page 1, and its section index 5 at page (101 + 5) % 100 = 6.
            chapters[c].page = c % 100;
            // Alternates open and closed chapters, so the outline contains both states.
            chapters[c].open = c % 2 == 0;
            chapters[c].children.resize(99);
            for (std::size_t s = 0; s < 99; ++s) {
                chapters[c].children[s].title = "Section " + std::to_string(s + 1);
                chapters[c].children[s].page = (c + s) % 100;
            }
        }
        (void)outline_io::import_outline(d, {}, 0, std::move(chapters), true);
        return d;
    }();
    return doc;
}

const std::shared_ptr<const std::vector<std::uint8_t>>& outline_file() {
    static const auto bytes = [] {
        dovel_cos::writer::WriteOptions options;
        // A fixed date keeps the modification time from varying between runs.
        options.mod_date = "D:20261217000000Z";
        auto out = dovel_cos::writer::write_full(outline_doc(), options).value();
        // Here the variable is used as the path of the output file itself, not as a folder to
        // which a name is added.
        if (const char* path = std::getenv("DOVEL_BENCH_OUT")) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        }
        return std::make_shared<const std::vector<std::uint8_t>>(std::move(out));
    }();
    return bytes;
}

void BM_OutlineTree(benchmark::State& state) {
    // Fetched before the loop, so building the 100,000 bookmarks is not timed.
    const Document& doc = outline_doc();
    for (auto _ : state) {
        auto tree = outline_io::outline_tree(doc, {});
        benchmark::DoNotOptimize(tree);
    }
    state.counters["bookmarks"] = kBookmarks;
}
BENCHMARK(BM_OutlineTree)->Unit(benchmark::kMillisecond);

// Opening the saved file and exporting: what qpdf does on the same file.
void BM_OpenAndOutlineTree(benchmark::State& state) {
    // The bytes are already in memory when the loop starts, so parsing is measured and disk
    // reading is not.
    const auto& bytes = outline_file();
    for (auto _ : state) {
        auto doc = Document::open(bytes).value();
        auto tree = outline_io::outline_tree(doc, {});
        benchmark::DoNotOptimize(tree);
    }
    state.counters["bytes"] = static_cast<double>(bytes->size());
}
BENCHMARK(BM_OpenAndOutlineTree)->Unit(benchmark::kMillisecond);

void BM_CheckSpansFourBillionPages(benchmark::State& state) {
    // No document is needed, as the check takes only the ranges and a page count. Three ranges
    // over 4,000,000,000 pages make any per-page work obvious: such a loop would take far longer
    // than the microseconds reported here.
    std::vector<labels::LabelRange> ranges = {{0, labels::LabelStyle::LowerRoman, "", 1},
                                              {1000000, labels::LabelStyle::Decimal, "A-", 1},
                                              {2000000000, labels::LabelStyle::UpperAlpha, "", 1}};
    for (auto _ : state) {
        auto r = labels::check_spans(ranges, 4000000000ULL);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CheckSpansFourBillionPages)->Unit(benchmark::kMicrosecond);

// 199,999 ranges; 100,000 one-page runs (every other page, in reverse).
void BM_CollectPageLabels(benchmark::State& state) {
    static const Document doc = [] {
        Document d = base(1);
        std::vector<labels::LabelRange> ranges;
        ranges.reserve(199999);
        for (std::uint64_t i = 0; i < 199999; ++i) {
            // Styles alternate, decimal on even and roman on odd starts, so no two neighbouring
            // ranges are alike and each stays a range of its own.
            ranges.push_back({i, i % 2 ? labels::LabelStyle::LowerRoman : labels::LabelStyle::Decimal, "", 1});
        }
        // Written straight into a number tree: the one-page document would
        // not check the ranges past its end.
        Array nums;
        for (const auto& r : ranges) {
            Dict l;
            l.set("S", Object::name(r.style == labels::LabelStyle::Decimal ? "D" : "r"));
            // Keys and values alternate in the array. The ranges were made in ascending order of
            // start, which a number tree requires of its keys.
            nums.push_back(Object(static_cast<std::int64_t>(r.start)));
            nums.push_back(Object(std::move(l)));
        }
        Dict tree;
        tree.set("Nums", Object(std::move(nums)));
        auto root = d.root().value();
        (void)d.update_dict(root, [&](Dict& c) { c.set("PageLabels", Object(std::move(tree))); });
        return d;
    }();
    std::vector<std::uint64_t> pages;
    // Gives 199998, 199996 and so on down to 199998 - 2 * 99999 = 0. No two entries are
    // consecutive pages, so none can be joined into a longer run, and the descending order rules
    // out a single forward pass over the ranges.
    for (std::uint64_t i = 0; i < 100000; ++i) pages.push_back(199998 - 2 * i);
    for (auto _ : state) {
        // Fresh outputs in every pass, so results do not pile up from one iteration to the next;
        // creating them is part of the measured time.
        std::vector<labels::LabelRange> out;
        bool had = false;
        auto r = labels::collect_page_labels(doc, pages, 0, out, had);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CollectPageLabels)->Unit(benchmark::kMillisecond);

// A 16 MiB packet: a million pdfaid:part elements around one dc:title.
const std::string& big_packet() {
    static const std::string p = [] {
        std::string s = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>";
        const std::string element = "<pdfaid:part>1</pdfaid:part>\n";
        bool titled = false;
        // Stops 512 bytes short of 16 MiB, which leaves room for the title and the closing tags.
        // An element is 29 bytes long, so about 578,000 of them fit.
        while (s.size() + element.size() < (16u << 20) - 512) {
            s += element;
            // The title goes in once, just past the 8 MiB mark, so an edit has about half of the
            // packet in front of it and half behind.
            if (!titled && s.size() > (8u << 20)) {
                s += "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Old</rdf:li></rdf:Alt></dc:title>";
                titled = true;
            }
        }
        s += "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
        return s;
    }();
    return p;
}

void BM_XmpSetTitle(benchmark::State& state) {
    const std::string& p = big_packet();
    for (auto _ : state) {
        // The packet is passed as a const string and the edited one comes back as the result, so
        // every pass starts from the same input.
        auto r = xmp::set_property(p, "dc:title", xmp::kDcUri, xmp::Form::Alt, "New title");
        benchmark::DoNotOptimize(r);
    }
    // Lets the library report throughput in bytes per second, which can be compared across packets
    // of different sizes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
}
BENCHMARK(BM_XmpSetTitle)->Unit(benchmark::kMillisecond);

void BM_XmpRemoveAll(benchmark::State& state) {
    const std::string& p = big_packet();
    for (auto _ : state) {
        // Unlike the title edit, this has a match about every 29 bytes, so the cost of the single
        // removal dominates; moving the rest of the text for each one would be quadratic.
        auto r = xmp::remove_all(p, "pdfaid:part");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
}
BENCHMARK(BM_XmpRemoveAll)->Unit(benchmark::kMillisecond);

// 16 MiB of attributes whose removal joins the text around them into new
// elements (each removed at once, before the next attribute), and of
// attributes inside a start tag whose end tag only the last cut completes.
const std::string& tangled_packet(int which) {
    static const std::array<std::string, 2> p = [] {
        // The second text starts with an element whose end tag is broken off after "</p:a".
        std::string made, late = "<p:art>x</p:a";
        while (made.size() < (16u << 20)) made += "<a p:a p:art='1'rt p:art='1'rt></p:art>";
        while (late.size() < (16u << 20)) late += " p:art='1'";
        late += "rt>";
        return std::array<std::string, 2>{made, late};
    }();
    // `which` must be 0 or 1, the two values registered with Arg below; there is no range check.
    return p[which];
}

void BM_XmpRemoveAllTangled(benchmark::State& state) {
    const std::string& p = tangled_packet(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto r = xmp::remove_all(p, "p:art");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
}
BENCHMARK(BM_XmpRemoveAllTangled)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Wraps the large packet as the metadata stream of a one-page document, either compressed or as
// raw bytes, so a benchmark can include or leave out the cost of decompression.
Document packet_doc(bool flate) {
    Document d = base(1);
    const std::string& p = big_packet();
    Dict sd;
    sd.set("Type", Object::name("Metadata"));
    sd.set("Subtype", Object::name("XML"));
    std::vector<std::uint8_t> bytes(p.begin(), p.end());
    std::uint32_t n = d.add(flate ? Object(Stream::flate(sd, bytes)) : Object(Stream::from_raw(sd, bytes)));
    (void)d.update_dict(d.root().value(), [&](Dict& c) { c.set("Metadata", Object(ObjRef{n, 0})); });
    return d;
}

void BM_RemoveStandardIdPdfa(benchmark::State& state) {
    const Document doc = packet_doc(false);
    for (auto _ : state) {
        // The removal changes the document, so each pass works on a copy; otherwise only the first
        // would find anything to remove. Making the copy is inside the measured time.
        Document copy = doc;
        auto r = remove_standard_id(copy, false);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_packet().size()));
}
BENCHMARK(BM_RemoveStandardIdPdfa)->Unit(benchmark::kMillisecond);

// The six summary fields of a compressed 16 MiB packet: decoded once.
void BM_SixSummaryReads(benchmark::State& state) {
    const Document doc = packet_doc(true);
    for (auto _ : state) {
        // Decoding for each key would produce 6 * 16 = 96 MiB per pass instead of 16, which would
        // show clearly in the time. Of these keys, only Title has a matching property in the
        // packet.
        for (auto key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"}) {
            auto v = info(doc, key);
            benchmark::DoNotOptimize(v);
        }
    }
}
BENCHMARK(BM_SixSummaryReads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
