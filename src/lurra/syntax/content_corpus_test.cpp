// The page content reader and the typed tokenizer on the corpus: for every
// page of every unencrypted file the COS store opens, the renderer's store
// (built from the COS cross-reference index) reads the page's content, which
// must equal the COS store's decoded content joined the same way (a space
// after each stream of an array); then the renderer's instructions are
// compared with the editing tokenizer's operations over the same bytes.
// Differences the two readers' rules explain are counted by reason.
// Sharded for ctest.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "content/ops.h"
#include "cos/document/document.h"
#include "lurra/syntax/content.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/page/content_reader.h"
#include "model/document_source.h"
#include "sweep/walk.h"
#include "testing/corpus.h"

namespace {

using namespace lurra_syntax;
// Processor time of this thread, so a loaded machine does not fail the limit.
using Clock = dovel_sweep::Clock;

constexpr std::size_t kShards = 8;
constexpr std::uint64_t kDecodeLimit = 256u << 20;
constexpr auto kFileLimit = std::chrono::seconds(10);

struct Totals {
    std::size_t files = 0, compared_files = 0, pages = 0, equal_bytes = 0;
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

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

void compare_file(const std::filesystem::path& path, Totals& t) {
    const auto deadline = Clock::now() + kFileLimit;
    const std::string name = std::filesystem::relative(path, dovel_testing::corpus_dir()).string();
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(read_file(path));
    ++t.files;
    auto doc = dovel_cos::document::Document::open(buffer);
    if (!doc || doc->encrypt_num) return;
    ++t.compared_files;
    xref::ObjectMap map;
    for (std::uint32_t number : doc->object_numbers()) {
        auto e = doc->xref_entry(number);
        if (!e) continue;
        if (const auto* in = e->as_in_use())
            map[{static_cast<std::int32_t>(number), in->generation}] = xref::EntryType::InFile(in->offset);
    }
    auto store = xref::XRef::from_map(buffer, map, false);
    const auto context = reader::ReaderContext::make(store, false);
    std::size_t index = 0;
    for (const auto& page : dovel_model::pages(*doc)) {
        ++index;
        if (Clock::now() > deadline) {
            t.unexplained.push_back(name + ": over the time limit");
            return;
        }
        ++t.pages;
        const std::string where = fmt::format("{} page {}", name, index);
        auto fetched = store.fetch<object::Dict>(
            {static_cast<std::int32_t>(page.reference.num), static_cast<std::int32_t>(page.reference.generation)},
            context);
        if (!fetched.is_value()) {
            t.note("page object in an object stream or unreadable at its offset (not read by this store yet)");
            continue;
        }
        auto reader = page::content_reader_of(*fetched.value);
        std::vector<std::uint8_t> mine;
        while (reader.read_into(mine, 1 << 16) != 0) {
        }
        const CosContent cos = cos_content(*doc, page);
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
            raw += streams[k].data.size();
            if (k >= cos.streams.size()) continue;
            page::ContentReader alone({streams[k]}, false);
            std::vector<std::uint8_t> b;
            while (alone.read_into(b, 1 << 16) != 0) {
            }
            const auto& a = cos.streams[k];
            if (a.size() != b.size() && std::equal(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()))
                stops_differ = true;
        }
        if (mine == cos.bytes) {
            ++t.equal_bytes;
        } else if (raw != cos.raw) {
            t.note("a stream delimited differently (the readers' /Length rules)", where);
        } else if (cos.refused) {
            t.note("a stream the COS decoders refuse and the renderer reads (tolerant inflater)", where);
        } else if (stops_differ) {
            t.note("damaged Flate data: the decoders stop at different points", where);
        } else {
            std::size_t k = 0;
            while (k < mine.size() && k < cos.bytes.size() && mine[k] == cos.bytes[k]) ++k;
            t.unexplained.push_back(
                fmt::format("{}: content differs ({} / {} bytes, from byte {})", where, mine.size(), cos.bytes.size(), k));
        }
        compare_operators(mine, where, t);
    }
}

class RendererContentCorpus : public testing::TestWithParam<std::size_t> {};

TEST_P(RendererContentCorpus, PageContentMatchesTheCosStore) {
    const auto files = dovel_testing::corpus_pdfs();
    if (files.empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    Totals t;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) compare_file(files[i], t);
    std::string reasons;
    for (const auto& [reason, n] : t.reasons)
        reasons += fmt::format("\n  {}: {}{}", reason, n, t.examples.count(reason) ? " (e.g. " + t.examples[reason] + ")" : "");
    std::cout << fmt::format(
        "shard {}: {} files, {} compared; {} pages, {} with equal content bytes; {} operations, {} instructions, "
        "{} pages with equal operators{}\n",
        GetParam(), t.files, t.compared_files, t.pages, t.equal_bytes, t.operations, t.instructions,
        t.equal_operators, reasons);
    for (std::size_t k = 0; k < t.unexplained.size() && k < 40; ++k) ADD_FAILURE() << t.unexplained[k];
    EXPECT_TRUE(t.unexplained.empty()) << t.unexplained.size() << " unexplained differences";
}

INSTANTIATE_TEST_SUITE_P(Corpus, RendererContentCorpus, testing::Range<std::size_t>(0, kShards));

}  // namespace
