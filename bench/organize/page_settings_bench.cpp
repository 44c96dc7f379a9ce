// Page boxes of a 100,000-page document (opened from its bytes, as pdfinfo
// -box reads the same file) and adding an attachment to a tree of 100,000
// names, at two sizes to show the growth.
//
// The page file is written to $DOVEL_BENCH_BOXES_OUT (when set) so that
// `pdfinfo -box -f 1 -l 100000` can be timed on the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "organize/attachments.h"
#include "organize/boxes.h"
#include "organize/import/carry.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using namespace dovel_organize;

constexpr std::uint32_t kPages = 100000;

Document pages_doc(std::uint32_t pages) {
    Document doc = Document::new_empty();
    auto root = doc.root().value();
    Array kids;
    std::uint32_t tree = doc.get(root.num, root.generation)->as_dict()->reference("Pages")->num;
    for (std::uint32_t i = 0; i < pages; ++i) {
        Dict p;
        p.set("Type", Object::name("Page"));
        p.set("Parent", Object(ObjRef{tree, 0}));
        p.set("MediaBox", Object(Array{Object(0), Object(0), Object(612), Object(792)}));
        if (i % 2) p.set("CropBox", Object(Array{Object(10), Object(10), Object(600), Object(780)}));
        if (i % 3 == 0) p.set("TrimBox", Object(Array{Object(20), Object(20), Object(590.5), Object(770)}));
        kids.push_back(Object(ObjRef{doc.add(Object(std::move(p))), 0}));
    }
    (void)doc.update_dict(ObjRef{tree, 0}, [&](Dict& d) {
        d.set("Kids", Object(std::move(kids)));
        d.set("Count", Object(static_cast<std::int64_t>(pages)));
    });
    return doc;
}

const std::shared_ptr<const std::vector<std::uint8_t>>& pages_file() {
    static const auto bytes = [] {
        dovel_cos::writer::WriteOptions options;
        options.mod_date = "D:20261217000000Z";
        auto out = dovel_cos::writer::write_full(pages_doc(kPages), options).value();
        if (const char* path = std::getenv("DOVEL_BENCH_BOXES_OUT")) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        }
        return std::make_shared<const std::vector<std::uint8_t>>(std::move(out));
    }();
    return bytes;
}

void BM_OpenAndPageBoxes(benchmark::State& state) {
    const auto& bytes = pages_file();
    for (auto _ : state) {
        auto doc = Document::open(bytes).value();
        auto boxes = boxes::page_boxes(doc);
        benchmark::DoNotOptimize(boxes);
    }
    state.counters["pages"] = kPages;
}
BENCHMARK(BM_OpenAndPageBoxes)->Unit(benchmark::kMillisecond);

// A document whose tree holds `names` attachments (direct file
// specifications, so the tree is the only object of note).
Document attachments_doc(std::int64_t names) {
    Document doc = pages_doc(1);
    std::vector<import::carry::AttachmentEntry> list;
    list.reserve(static_cast<std::size_t>(names));
    for (std::int64_t i = 0; i < names; ++i) {
        Dict filespec;
        filespec.set("Type", Object::name("Filespec"));
        list.emplace_back("file-" + std::to_string(i) + ".txt", Object(std::move(filespec)));
    }
    (void)import::carry::write_attachments(doc, list, false);
    return doc;
}

void BM_AddAttachment(benchmark::State& state) {
    const Document base = attachments_doc(state.range(0));
    const std::vector<std::uint8_t> file(1000, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        Document doc = base.clone();
        state.ResumeTiming();
        auto name = attachments::add_attachment(doc, "file-7.txt", file, {}, {}, {});
        benchmark::DoNotOptimize(name);
    }
    state.counters["names"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_AddAttachment)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
