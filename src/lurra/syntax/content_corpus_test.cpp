// The page content reader and the typed tokenizer on the corpus: every file
// is opened by the renderer's own opener (its index, repair and decryption,
// with the manifest password) and by the COS store; each page the COS store
// lists is fetched by its reference through the renderer's store and its
// content read, which must equal the COS store's decoded content joined the
// same way (a space after each stream of an array); then the renderer's
// instructions are compared with the editing tokenizer's operations over the
// same bytes. Every image XObject of the pages' resources is decoded by both
// readers and compared (the data as stored, decrypted, for the image codecs
// the COS store leaves to image readers). Differences the two readers' rules
// explain are counted by reason. Sharded for ctest.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include "content/ops.h"
#include "cos/document/document.h"
#include "lurra/syntax/content.h"
#include "lurra/syntax/corpus_compare.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/page/content_reader.h"
#include "model/document_source.h"
#include "sweep/walk.h"
#include "testing/corpus.h"

namespace content_corpus_test {
namespace {

using namespace lurra_syntax;
// Processor time of this thread, so a loaded machine does not fail the limit.
using Clock = dovel_sweep::Clock;

constexpr std::size_t kShards = 8;
constexpr std::uint64_t kDecodeLimit = 256u << 20;
constexpr auto kFileLimit = std::chrono::seconds(10);

struct Totals {
    std::size_t files = 0, compared_files = 0, encrypted = 0, pages = 0, equal_bytes = 0;
    std::size_t encrypted_pages = 0, images = 0, equal_images = 0, encrypted_images = 0;
    std::size_t listed_pages = 0, equal_listed_pages = 0;  // through the renderer's page list
    std::uint64_t operations = 0, instructions = 0;
    std::size_t equal_operators = 0;
    std::map<std::string, std::size_t> reasons;
    std::map<std::string, std::string> examples;
    std::vector<std::string> unexplained;
    void note(const std::string& reason, const std::string& example = "") {
        ++reasons[reason];
        if (!example.empty() && !examples.count(reason)) examples[reason] = example;
    }
};

// The COS store's content: decoded streams, a space after each of an array.
struct CosContent {
    std::vector<std::uint8_t> bytes;
    std::vector<std::vector<std::uint8_t>> streams;  // each decoded alone
    bool refused = false;  // a stream the COS decoders refuse
    std::uint64_t raw = 0;  // stored bytes of the streams read
};

CosContent cos_content(const dovel_cos::document::Document& doc, const dovel_model::Page& page) {
    CosContent c;
    const auto* contents = page.dict.get("Contents");
    if (!contents) return c;
    auto value = doc.resolve(*contents);
    if (!value) return c;
    auto add = [&](const dovel_cos::object::Stream& s, bool separator) {
        c.raw += s.data.size();
        auto d = s.decoded_within(kDecodeLimit);
        if (!d) {
            c.refused = true;
            return;
        }
        c.bytes.insert(c.bytes.end(), d->begin(), d->end());
        c.streams.emplace_back(d->begin(), d->end());
        if (separator) c.bytes.push_back(' ');
    };
    if (const auto* s = value->as_stream()) {
        add(*s, false);
    } else if (const auto* a = value->as_array()) {
        for (const auto& e : *a) {
            auto r = doc.resolve(e);
            const auto* s = r ? r->as_stream() : nullptr;
            if (!s) break;
            add(*s, true);
        }
    }
    return c;
}

std::vector<std::string> editing_operators(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> out;
    dovel_content::Ops ops(bytes);
    while (auto op = ops.next()) out.push_back(op->operator_);
    return out;
}

std::vector<std::string> renderer_operators(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> out;
    content::TypedIter it(bytes);
    while (auto ins = it.next()) {
        const auto op = ins->op->bytes();
        out.emplace_back(op.begin(), op.end());
    }
    return out;
}

bool is_prefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void compare_operators(std::span<const std::uint8_t> bytes, const std::string& where, Totals& t) {
    const auto e = editing_operators(bytes);
    const auto r = renderer_operators(bytes);
    t.operations += e.size();
    t.instructions += r.size();
    if (e == r) {
        ++t.equal_operators;
        return;
    }
    std::size_t k = 0;
    while (k < e.size() && k < r.size() && e[k] == r[k]) ++k;
    const std::string at = fmt::format("{} (operation {}: editing {} / renderer {})", where, k,
                                       k < e.size() ? e[k] : "end", k < r.size() ? r[k] : "end");
    if (is_prefix(r, e))
        t.note("the renderer's tokenizer ends at an unreadable operand (unterminated string, array or "
               "dictionary) where the editing tokenizer skips on",
               at);
    else if (is_prefix(e, r))
        t.note("the editing tokenizer ends where the renderer's reads on", at);
    else if ((k < e.size() && (e[k] == "BI" || e[k] == "ID" || e[k] == "EI")) ||
             (k < r.size() && (r[k] == "BI" || r[k] == "ID" || r[k] == "EI")))
        t.note("an inline image delimited differently", at);
    else
        t.note("a damaged token read differently (the editing tokenizer's operand rules)", at);
}

using dovel_cos::document::Document;

using corpus_compare::encrypted;

bool image_codec(filter::Filter f) {
    return f == filter::Filter::DctDecode || f == filter::Filter::JpxDecode ||
           f == filter::Filter::CcittFaxDecode || f == filter::Filter::Jbig2Decode;
}

// One image XObject of both readers, paired by its reference.
void compare_image(const Document& doc, const dovel_cos::object::ObjRef& ref,
                   const xref::XRef& store, const reader::ReaderContext& context,
                   const std::string& where, Totals& t) {
    auto loaded = doc.try_get_reference(ref.num, ref.generation);
    if (!loaded || !*loaded) return;  // the COS store cannot read it either
    const auto* cos = (*loaded)->as_stream();
    if (!cos) return;
    ++t.images;
    if (encrypted(doc)) ++t.encrypted_images;
    const std::string at = fmt::format("{} image {} {} R", where, ref.num, ref.generation);
    auto fetched = store.fetch<object::Stream>(
        {static_cast<std::int32_t>(ref.num), static_cast<std::int32_t>(ref.generation)}, context);
    if (!fetched.is_value()) {
        t.unexplained.push_back(at + ": not a stream for the renderer");
        return;
    }
    const object::Stream& mine = *fetched.value;
    const auto raw = mine.raw_data();
    const auto fp = mine.filters_and_params();
    const bool codec = std::any_of(fp.filters.begin(), fp.filters.end(), image_codec);
    const auto stored = cos->data.view();
    if (codec) {
        // The COS store leaves these to image readers: the data as stored
        // (decrypted) must be the same bytes.
        const auto b = raw->bytes();
        if (std::equal(b.begin(), b.end(), stored.begin(), stored.end()))
            ++t.equal_images;
        else if (raw->size() != stored.size())
            t.note("an image stream delimited differently (the readers' /Length rules)", at);
        else
            t.unexplained.push_back(
                fmt::format("{}: stored image data differ ({} bytes)", at, stored.size()));
        return;
    }
    auto a = cos->decoded_within(kDecodeLimit);
    auto b = mine.decoded_within(kDecodeLimit);
    if (a && b && a->size() == b->size() && std::equal(a->begin(), a->end(), b->data())) {
        ++t.equal_images;
    } else if (raw->size() != stored.size()) {
        t.note("an image stream delimited differently (the readers' /Length rules)", at);
    } else if (!a && b) {
        t.note("an image stream the COS decoders refuse and the renderer reads (tolerant inflater)",
               at);
    } else if (!a && !b) {
        ++t.equal_images;  // both refuse
    } else if (a && !b) {
        t.unexplained.push_back(
            fmt::format("{}: the renderer's filters refuse an image the COS store decodes", at));
    } else if (a->size() != b->size() &&
               std::equal(a->begin(), a->begin() + std::min(a->size(), b->size()), b->data())) {
        t.note("damaged Flate data: the decoders stop at different points", at);
    } else {
        t.unexplained.push_back(
            fmt::format("{}: decoded image differs ({} / {} bytes)", at, b->size(), a->size()));
    }
}

// The image XObjects a COS page's resources name, by reference.
std::vector<dovel_cos::object::ObjRef> page_images(const Document& doc,
                                                   const dovel_model::Page& page) {
    std::vector<dovel_cos::object::ObjRef> out;
    const auto* resources = page.dict.get("Resources");
    auto res = resources ? doc.resolve(*resources) : nullptr;
    const auto* rd = res ? res->as_dict() : nullptr;
    const auto* x = rd ? rd->get("XObject") : nullptr;
    auto xobjects = x ? doc.resolve(*x) : nullptr;
    const auto* xd = xobjects ? xobjects->as_dict() : nullptr;
    if (!xd) return out;
    for (const auto& [key, value] : *xd) {
        auto ref = value.as_ref();
        if (!ref) continue;
        auto target = doc.resolve(value);
        const auto* s = target ? target->as_stream() : nullptr;
        const auto* sub = s ? s->dict.get("Subtype") : nullptr;
        if (sub && sub->as_name() && *sub->as_name() == "Image") out.push_back(*ref);
    }
    return out;
}

// Returns whether the page's content bytes, read through its reference,
// equal the COS store's.
bool compare_page(const Document& doc, const dovel_model::Page& page, const xref::XRef& store,
                  const reader::ReaderContext& context, const std::string& where, Totals& t) {
    auto fetched = store.fetch<object::Dict>({static_cast<std::int32_t>(page.reference.num),
                                              static_cast<std::int32_t>(page.reference.generation)},
                                             context);
    if (!fetched.is_value()) {
        t.unexplained.push_back(where + ": the page object is not a dictionary for the renderer");
        return false;
    }
    auto reader = page::content_reader_of(*fetched.value);
    std::vector<std::uint8_t> mine;
    while (reader.read_into(mine, 1 << 16) != 0) {
    }
    const CosContent cos = cos_content(doc, page);
    std::vector<object::Stream> streams;
    if (auto one = fetched.value->get<object::Stream>("Contents")) {
        streams.push_back(*one);
    } else if (auto array = fetched.value->get<object::Array>("Contents")) {
        auto it = array->iter<object::Stream>();
        while (auto s = it.next()) streams.push_back(*s);
    }
    std::uint64_t raw = 0;
    // A stream whose two decodings share their start but not their length.
    bool stops_differ = false;
    for (std::size_t k = 0; k < streams.size(); ++k) {
        raw += streams[k].raw_data()->size();
        if (k >= cos.streams.size()) continue;
        page::ContentReader alone({streams[k]}, false);
        std::vector<std::uint8_t> b;
        while (alone.read_into(b, 1 << 16) != 0) {
        }
        const auto& a = cos.streams[k];
        if (a.size() != b.size() &&
            std::equal(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()))
            stops_differ = true;
    }
    if (mine == cos.bytes) {
        ++t.equal_bytes;
    } else if (raw != cos.raw) {
        t.note("a stream delimited differently (the readers' /Length rules)", where);
    } else if (cos.refused) {
        t.note("a stream the COS decoders refuse and the renderer reads (tolerant inflater)",
               where);
    } else if (stops_differ) {
        t.note("damaged Flate data: the decoders stop at different points", where);
    } else {
        std::size_t k = 0;
        while (k < mine.size() && k < cos.bytes.size() && mine[k] == cos.bytes[k]) ++k;
        t.unexplained.push_back(fmt::format("{}: content differs ({} / {} bytes, from byte {})",
                                            where, mine.size(), cos.bytes.size(), k));
    }
    compare_operators(mine, where, t);
    return mine == cos.bytes;
}

// Files whose page lists differ in length between the two readers, with
// the cause (the page counts of qpdf and mutool in brackets).
const std::map<std::string, std::string> kPageListDifferences = {
    {"damaged/opf_T02-02_005_page-tree-no-kids.pdf",
     "the page tree's root has no /Kids (malformed on purpose): the renderer finds the page in "
     "file order (qpdf 1, "
     "mutool 1), the COS store's walk lists none"},
    {"xref-streams/qpdf_xref-compressed-in-compressed.pdf",
     "a page object listed twice in the tree: the renderer lists it twice (qpdf 30, mutool 30), "
     "the COS store once"},
    {"damaged/pysample_unreadablemetadata.pdf",
     "damaged file: each reader's repair finds another page tree (renderer 3, COS store 0, qpdf 0, "
     "mutool 2)"},
    {"damaged/pyhanko_broken-objstream1.pdf",
     "a broken object stream holding the page tree (malformed on purpose): renderer 1, COS store "
     "0, qpdf 0, mutool 2"},
    {"damaged/pdfjs_poppler-395-0-fuzzed.pdf",
     "a fuzzed file: each reader's repair finds another page tree (renderer 4, COS store 0, qpdf "
     "0, mutool 2)"},
};

// The renderer's own page list against the COS store's, page by page: the
// same length, and each page's content, read from the renderer's page
// (inherited entries and all), equal to the COS store's page at the same
// position, where the page read by its reference was equal.
void compare_page_lists(const Document& doc, const std::vector<dovel_model::Page>& cos_pages,
                        const std::vector<bool>& equal_by_reference, const pdf::Pdf& pdf,
                        const std::string& name, Totals& t) {
    const auto listed = kPageListDifferences.find(name);
    if (pdf.pages.len() != cos_pages.size()) {
        if (listed != kPageListDifferences.end())
            t.note("page lists of different lengths: " + name + ": " + listed->second);
        else
            t.unexplained.push_back(fmt::format("{}: the renderer lists {} pages, the COS store {}",
                                                name, pdf.pages.len(), cos_pages.size()));
        return;
    }
    if (listed != kPageListDifferences.end())
        t.unexplained.push_back(
            name + ": listed with page lists of different lengths, but they are equal now");
    for (std::size_t k = 0; k < cos_pages.size(); ++k) {
        if (!equal_by_reference[k]) continue;  // its difference has its cause above
        ++t.listed_pages;
        auto reader = pdf.pages.get(k).content_reader();
        std::vector<std::uint8_t> mine;
        while (reader.read_into(mine, 1 << 16) != 0) {
        }
        if (mine == cos_content(doc, cos_pages[k]).bytes)
            ++t.equal_listed_pages;
        else
            t.unexplained.push_back(fmt::format(
                "{} page {}: the renderer's page list reads other content", name, k + 1));
    }
}

void compare_file(const dovel_testing::ManifestRow& row, Totals& t) {
    const auto deadline = Clock::now() + kFileLimit;
    const std::string name = row.get("path");
    auto bytes = dovel_testing::read_file(row.path());
    if (!bytes) return;
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    ++t.files;
    const auto password = dovel_testing::manifest_password(row.get("notes"));
    auto doc = corpus_compare::open_cos(buffer, password);
    if (!doc) return;
    auto pdf = corpus_compare::open_renderer(buffer, password);
    if (!pdf) {
        // Listed with its cause by the opening check (pdf_corpus_test).
        t.note("a file the COS store opens and the renderer's opener refuses", name);
        return;
    }
    ++t.compared_files;
    if (encrypted(*doc)) ++t.encrypted;
    const auto& store = (*pdf)->xref;
    const auto context = reader::ReaderContext::make(store, false);
    std::set<std::pair<std::uint32_t, std::uint16_t>> images;
    std::size_t index = 0;
    const auto cos_pages = dovel_model::pages(*doc);
    std::vector<bool> equal_by_reference;
    for (const auto& page : cos_pages) {
        ++index;
        if (Clock::now() > deadline) {
            t.unexplained.push_back(name + ": over the time limit");
            return;
        }
        ++t.pages;
        if (encrypted(*doc)) ++t.encrypted_pages;
        const std::string where = fmt::format("{} page {}", name, index);
        equal_by_reference.push_back(compare_page(*doc, page, store, context, where, t));
        for (const auto& ref : page_images(*doc, page))
            if (images.insert({ref.num, ref.generation}).second)
                compare_image(*doc, ref, store, context, where, t);
    }
    compare_page_lists(*doc, cos_pages, equal_by_reference, **pdf, name, t);
}

class RendererContentCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RendererContentCorpus, PageContentMatchesTheCosStore) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const auto rows = dovel_testing::read_manifest();
    Totals t;
    for (std::size_t i = GetParam(); i < rows.size(); i += kShards)
        if (rows[i].path().extension() == ".pdf") compare_file(rows[i], t);
    std::string reasons;
    for (const auto& [reason, n] : t.reasons)
        reasons += fmt::format("\n  {}: {}{}", reason, n, t.examples.count(reason) ? " (e.g. " + t.examples[reason] + ")" : "");
    std::cout << fmt::format(
        "shard {}: {} files, {} compared ({} encrypted); {} pages ({} of encrypted files), {} with "
        "equal content bytes; {} operations, {} instructions, {} pages with equal operators; {} "
        "images ({} of encrypted files), {} equal; {} pages through the renderer's page list, {} "
        "equal{}\n",
        GetParam(), t.files, t.compared_files, t.encrypted, t.pages, t.encrypted_pages,
        t.equal_bytes, t.operations, t.instructions, t.equal_operators, t.images,
        t.encrypted_images, t.equal_images, t.listed_pages, t.equal_listed_pages, reasons);
    for (std::size_t k = 0; k < t.unexplained.size() && k < 40; ++k) ADD_FAILURE() << t.unexplained[k];
    EXPECT_TRUE(t.unexplained.empty()) << t.unexplained.size() << " unexplained differences";
}

INSTANTIATE_TEST_SUITE_P(Corpus, RendererContentCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace content_corpus_test
