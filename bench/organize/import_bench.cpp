// Page import and page deletion on large generated documents, each followed
// by a full save (the work `qpdf --empty --pages in.pdf -- out.pdf` and
// `qpdf in.pdf --pages . 50001-z -- out.pdf` do).
//
// With $DOVEL_BENCH_OUT set to a folder, the generated inputs are written
// there as import-5000.pdf and delete-100000.pdf so that qpdf can be timed
// on the same files. DOVEL_BENCH_ONE=import|delete runs one case once
// (for measuring peak memory with /usr/bin/time).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "organize/deletion.h"
#include "organize/import/import.h"
#include "organize/outline.h"
#include "organize/pages.h"
#include "bench_docs.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;

using organize_bench::ref;
using organize_bench::saved;

// `pages` pages sharing one font and one image, each with its own content,
// a link to the next page and, when `fields`, a text field; `bookmarks`
// top-level bookmarks spread over the pages.
std::vector<std::uint8_t> generate(std::uint32_t pages, bool fields, std::uint32_t bookmarks) {
    Document doc = Document::new_empty();
    const ObjRef catalog = *doc.root();
    const ObjRef tree = *doc.get(catalog.num, 0)->as_dict()->reference("Pages");
    const auto shared = organize_bench::add_font_and_image(doc);
    std::vector<std::uint32_t> page_nums(pages);
    // Reserves a number with a null placeholder for each page, so that links and widgets can refer
    // to pages whose dictionaries are set later in the loop.
    for (auto& n : page_nums) n = doc.allocate_num(), doc.set(n, 0, Object());
    Array kids, form_fields;
    for (std::uint32_t i = 0; i < pages; ++i) {
        std::string text = "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET q 20 0 0 20 72 600 cm /Im1 Do Q";
        const std::uint32_t content = doc.add(Object(Stream::from_raw(Dict{}, {text.begin(), text.end()})));
        // The link target wraps round, so the last page points at the first and no link is left
        // without a page.
        Array annots{ref(doc.add(Object(organize_bench::link_to(page_nums[(i + 1) % pages]))))};
        if (fields) {
            const std::uint32_t w =
                doc.add(Object(organize_bench::text_widget("field" + std::to_string(i), page_nums[i])));
            annots.push_back(ref(w));
            // One object serves as both widget and field: the page's Annots and the form's Fields
            // refer to the same number.
            form_fields.push_back(ref(w));
        }
        doc.set(page_nums[i], 0, Object(organize_bench::page_with(tree, shared, content, std::move(annots))));
        kids.push_back(ref(page_nums[i]));
    }
    (void)doc.update_dict(tree, [&](Dict& d) {
        d.set("Kids", Object(std::move(kids)));
        d.set("Count", Object(static_cast<std::int64_t>(pages)));
    });
    // Without fields the catalog gets no AcroForm entry at all, rather than an empty form.
    if (fields) {
        Dict form;
        form.set("Fields", Object(std::move(form_fields)));
        const std::uint32_t f = doc.add(Object(std::move(form)));
        (void)doc.update_dict(catalog, [&](Dict& d) { d.set("AcroForm", ref(f)); });
    }
    if (bookmarks) {
        std::vector<std::uint32_t> targets(bookmarks);
        // Spreads the targets evenly: with 100,000 pages and 10,000 bookmarks, b = 1 gives page 10
        // and b = 9999 gives page 99990. As b stays below bookmarks, the index stays below pages.
        // The product is taken in 64 bits so that larger counts cannot overflow.
        for (std::uint32_t b = 0; b < bookmarks; ++b)
            targets[b] = page_nums[static_cast<std::uint64_t>(b) * pages / bookmarks];
        const std::uint32_t outlines = organize_bench::add_outline(doc, "Bookmark", targets);
        (void)doc.update_dict(catalog, [&](Dict& d) { d.set("Outlines", ref(outlines)); });
    }
    return saved(doc);
}

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

Bytes written(const char* name, std::vector<std::uint8_t> bytes) {
    // The folder must already exist, since opening an ofstream creates a file but no folder. The
    // write comes before the return because the bytes are moved away there.
    if (const char* dir = std::getenv("DOVEL_BENCH_OUT")) {
        std::ofstream(std::string(dir) + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// A file written by an earlier run, when $DOVEL_BENCH_IN names its folder.
Bytes read_back(const char* name) {
    const char* dir = std::getenv("DOVEL_BENCH_IN");
    if (!dir) return nullptr;
    std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
    // The extra parentheses round the first argument keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that is missing reads as no bytes, so it is treated like an empty one: null tells
    // input() to generate the document instead.
    if (bytes.empty()) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// Each case has its own function-local statics, so a run of one case never builds the other's
// document. `bytes` is reached only when nothing was stored. A stored file must have the page
// count of the generated one, because the two cases below use fixed page indices.
const Bytes& input(bool import_case) {
    if (import_case) {
        static const Bytes stored = read_back("import-5000.pdf");
        if (stored) return stored;
        static const Bytes bytes = written("import-5000.pdf", generate(5000, true, 0));
        return bytes;
    }
    static const Bytes stored = read_back("delete-100000.pdf");
    if (stored) return stored;
    // One bookmark per 10 pages, so deleting the first 50,000 pages takes away the targets of
    // 5,000 of the 10,000 bookmarks.
    static const Bytes bytes = written("delete-100000.pdf", generate(100000, false, 10000));
    return bytes;
}

std::size_t import_and_save() {
    Document source = Document::open(input(true)).value();
    Document target = Document::new_empty();
    // Zero-based indices of every page in the generated source; the size must follow the 5,000
    // passed to generate.
    std::vector<std::uint64_t> all(5000);
    for (std::uint64_t i = 0; i < all.size(); ++i) all[i] = i;
    auto r = dovel_organize::import::import_pages_with(target, source, all, 0, false);
    if (!r) std::abort();
    return saved(target).size();
}

std::size_t delete_and_save() {
    // Opened afresh on each call because delete_pages changes the document in place; a second pass
    // on the same one would start from 50,000 pages.
    Document doc = Document::open(input(false)).value();
    std::vector<std::uint64_t> first_half(50000);
    for (std::uint64_t i = 0; i < first_half.size(); ++i) first_half[i] = i;
    if (!dovel_organize::delete_pages(doc, first_half)) std::abort();
    return saved(doc).size();
}

void BM_ImportWholeAndSave(benchmark::State& state) {
    // Builds or loads the input before the loop, so only opening, importing and saving are timed.
    input(true);
    for (auto _ : state) benchmark::DoNotOptimize(import_and_save());
}
BENCHMARK(BM_ImportWholeAndSave)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeleteHalfAndSave(benchmark::State& state) {
    // As in the import case, the first and costly call happens outside the timed loop.
    input(false);
    for (auto _ : state) benchmark::DoNotOptimize(delete_and_save());
}
BENCHMARK(BM_DeleteHalfAndSave)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (const char* one = std::getenv("DOVEL_BENCH_ONE")) {
        // Any value other than "import" selects the delete case.
        const bool import_case = std::string(one) == "import";
        // Generation still counts towards peak memory when it happens here. Setting DOVEL_BENCH_IN
        // to a folder with the stored file avoids it.
        input(import_case);
        // The comparison turns into the exit code: 0 when the saved file has bytes, 1 when it is
        // empty.
        return static_cast<int>(import_case ? import_and_save() == 0 : delete_and_save() == 0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
