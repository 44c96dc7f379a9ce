// CMaps of real files: every /ToUnicode of the corpus's font dictionaries and
// every /Encoding of its Type 0 fonts goes through our parser with the
// built-in bundle as loader; failures are listed by file.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <ctime>
#include <iostream>
#include <map>

#include "lurra/interpret/cmap_bundle/bundle.h"
#include "lurra/interpret/font/cmap.h"
#include "lurra/interpret/font/glyph_names.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/pdf.h"
#include "testing/corpus.h"

namespace lurra_interpret::font::cmap {
namespace {

// Puts the CMaps of real font dictionaries through the parser and bounds the share that fails.
// Each test instance takes every fourth corpus file from its own starting index, and scan_file
// adds that file's counts and failure lines to the instance's Tally. The test then prints the
// tally and requires that at most 2% of the maps of either kind fail. A file that cannot be read
// or opened as a PDF adds nothing to the counts.
constexpr std::size_t kShards = 4;
constexpr double kFileCpuSeconds = 20.0;

// Processor time of the calling thread, so waiting for the disk or for other processes does not
// use up a file's budget.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Tally {
    std::size_t files = 0, to_unicode = 0, to_unicode_parsed = 0, to_unicode_with_text = 0;
    std::size_t encodings = 0, encodings_parsed = 0, identity = 0;
    std::map<std::string, std::size_t> named;  // predefined encodings by name
    std::vector<std::string> failures;
};

void scan_file(const std::filesystem::path& path, Tally& t) {
    using namespace lurra_syntax::object;
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return;
    auto pdf = lurra_syntax::pdf::Pdf::new_with_password(
        std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), {});
    if (!pdf) return;
    ++t.files;
    const Loader loader = &cmap_bundle::load;
    const auto ctx = lurra_syntax::reader::ReaderContext::make((*pdf)->xref, false);
    const double start = cpu_seconds();
    const std::string file = path.filename().string();
    for (const auto& o : (*pdf)->xref.objects()) {
        // Looked at before each object: one slow object can overrun the budget, after which the
        // rest of the file is dropped and its counts so far stay.
        if (cpu_seconds() - start > kFileCpuSeconds) {
            ADD_FAILURE() << path << ": over " << kFileCpuSeconds << " s of processor time";
            return;
        }
        auto d = lurra_syntax::reader::resolve<Dict>(o.id, ctx);
        if (!d) continue;
        auto type = d->get<Name>("Type");
        if (!type || !type->is("Font")) continue;
        // A ToUnicode of another type is not counted, since read_to_unicode gives nothing for it
        // by contract.
        if (d->get<Stream>("ToUnicode") || d->get<Name>("ToUnicode")) {
            ++t.to_unicode;
            if (auto m = read_to_unicode(*d, loader)) {
                ++t.to_unicode_parsed;
                bool any = false;
                // Stops at the first code with text. A map whose texts all lie above 0xFFFF counts
                // as parsed but without text.
                for (std::uint32_t c = 0; c < 0x10000 && !any; ++c) any = m->lookup_unicode(c).has_value();
                t.to_unicode_with_text += any;
            } else {
                t.failures.push_back(fmt::format("{} {}: ToUnicode", file, o.id.num));
            }
        }
        auto sub = d->get<Name>("Subtype");
        if (!sub || !sub->is("Type0")) continue;
        ++t.encodings;
        std::optional<CMap> enc;
        if (auto n = d->get<Name>("Encoding")) {
            const std::string name(n->view());
            if (name == "Identity-H" || name == "Identity-V") {
                enc = CMap::identity(name == "Identity-V");
                ++t.identity;
            } else {
                ++t.named[name];
                // A name the loader does not know leaves enc empty and so counts as a failed
                // encoding below.
                if (auto b = loader(name)) enc = CMap::parse(**b, loader, 0);
            }
        } else if (auto s = d->get<Stream>("Encoding")) {
            ++t.named["(embedded)"];
            if (auto data = s->decoded_within(CMAP_DECODE_LIMIT)) enc = CMap::parse(data->bytes(), loader, 0);
        }
        if (enc)
            ++t.encodings_parsed;
        else
            t.failures.push_back(fmt::format("{} {}: Encoding", file, o.id.num));
    }
}

class CMapCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CMapCorpus, ToUnicodeAndEncodingCMapsParse) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const auto files = dovel_testing::corpus_pdfs();
    Tally t;
    // With 10 files, shard 1 scans files 1, 5 and 9.
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) scan_file(files[i], t);
    std::string named;
    for (const auto& [k, n] : t.named) named += fmt::format(" {} {},", k, n);
    std::cout << fmt::format(
        "[ shard {} ] {} files; ToUnicode {} parsed {} (with text {}); Type 0 encodings {} parsed {} "
        "(Identity {},{})\n",
        GetParam(), t.files, t.to_unicode, t.to_unicode_parsed, t.to_unicode_with_text, t.encodings,
        t.encodings_parsed, t.identity, named);
    for (const auto& f : t.failures) std::cout << "    failed: " << f << "\n";
    // Multiplying avoids a division by zero: no maps gives 0 <= 0, 49 maps allow no failure and
    // 100 allow two.
    EXPECT_LE((t.to_unicode - t.to_unicode_parsed) * 50, t.to_unicode);
    EXPECT_LE((t.encodings - t.encodings_parsed) * 50, t.encodings);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CMapCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace lurra_interpret::font::cmap
