// Real page content from the shared corpus, extracted with qpdf: every page's
// joined content tokenizes with ordered, in-bounds ranges, splicing with no
// replacement gives back each stream byte for byte, and the operations
// written back tokenize to the same operators and operands.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "content/pieces.h"
#include "content/writer.h"
#include "testing/corpus.h"

namespace dovel_content {
namespace {

using dovel_testing::run_tool;

// Files sampled from the corpus and pages read per file, to keep the test quick.
constexpr std::size_t kSampleFiles = 40;
constexpr int kPagesPerFile = 3;

// The content stream object numbers of the first pages, as qpdf lists them.
std::vector<std::vector<std::string>> page_contents(const std::string& file) {
    auto run = run_tool({"qpdf", "--show-pages", file}, "", 20);
    std::vector<std::vector<std::string>> pages;
    if (run.exit_code != 0 && run.exit_code != 3) return pages;
    std::istringstream in(run.out);
    std::string line;
    bool in_content = false;
    while (std::getline(in, line)) {
        if (line.rfind("page ", 0) == 0) {
            if (static_cast<int>(pages.size()) == kPagesPerFile) break;
            pages.emplace_back();
            in_content = false;
        } else if (line.find("content:") != std::string::npos) {
            in_content = true;
        } else if (in_content && !pages.empty() && line.size() > 4 && line.rfind(" R") == line.size() - 2) {
            std::istringstream ref(line);
            std::string num;
            ref >> num;
            pages.back().push_back(num);
        } else {
            in_content = false;
        }
    }
    return pages;
}

// Equal values, numbers compared by value (a whole Real is written like an
// integer and reads back as an Integer) and strings by their bytes (the
// serializer picks the literal or hexadecimal form itself).
bool same_value(const Object& a, const Object& b) {
    if (a.as_string() && b.as_string()) return a.as_string()->bytes == b.as_string()->bytes;
    auto is_number = [](const Object& o) {
        return o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real;
    };
    if (is_number(a) && is_number(b)) return *a.as_f64() == *b.as_f64();
    if (a.as_array() && b.as_array()) {
        const auto &x = *a.as_array(), &y = *b.as_array();
        if (x.size() != y.size()) return false;
        for (std::size_t k = 0; k < x.size(); ++k)
            if (!same_value(x[k], y[k])) return false;
        return true;
    }
    if (a.as_dict() && b.as_dict()) {
        const auto &x = a.as_dict()->iter(), &y = b.as_dict()->iter();
        if (x.size() != y.size()) return false;
        for (std::size_t k = 0; k < x.size(); ++k)
            if (x[k].first != y[k].first || !same_value(x[k].second, y[k].second)) return false;
        return true;
    }
    return a == b;
}

bool same_operands(const std::vector<Object>& a, const std::vector<Object>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!same_value(a[k], b[k])) return false;
    return true;
}

std::optional<std::vector<std::uint8_t>> stream_data(const std::string& file, const std::string& num) {
    auto run = run_tool({"qpdf", "--show-object=" + num, "--filtered-stream-data", file}, "", 20);
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    return std::vector<std::uint8_t>(run.out.begin(), run.out.end());
}

TEST(CorpusContent, TokenizeAndSpliceRoundTrip) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping corpus content test";
    auto files = dovel_testing::corpus_pdfs();
    const std::size_t step = std::max<std::size_t>(1, files.size() / kSampleFiles);
    std::size_t pages_checked = 0, ops = 0, skipped = 0, uncertain = 0;
    for (std::size_t f = 0; f < files.size(); f += step) {
        const std::string file = files[f].string();
        for (const auto& contents : page_contents(file)) {
            std::vector<std::vector<std::uint8_t>> streams;
            for (const auto& num : contents)
                if (auto data = stream_data(file, num)) streams.push_back(std::move(*data));
            if (streams.empty()) continue;
            Pieces pieces = Pieces::join(streams);
            Parsed parsed = pieces.parse();
            std::size_t previous_end = 0;
            for (const auto& op : parsed.ops) {
                ASSERT_LE(previous_end, op.start) << file;
                ASSERT_LE(op.start, op.end) << file;
                ASSERT_LE(op.end, pieces.bytes.size()) << file;
                previous_end = op.end;
            }
            EXPECT_EQ(parsed.edges.size(), streams.size()) << file;
            EXPECT_EQ(pieces.splice(std::span<const Replacement>()), streams) << file;
            Parsed again = parse(serialize_ops(parsed.ops));
            ASSERT_EQ(again.ops.size(), parsed.ops.size()) << file;
            for (std::size_t k = 0; k < again.ops.size(); ++k) {
                EXPECT_EQ(again.ops[k].operator_, parsed.ops[k].operator_) << file;
                EXPECT_TRUE(same_operands(again.ops[k].operands, parsed.ops[k].operands))
                    << file << " operation " << k << " " << parsed.ops[k].operator_;
            }
            ++pages_checked;
            ops += parsed.ops.size();
            skipped += parsed.skipped;
            uncertain += parsed.uncertain_images;
        }
    }
    RecordProperty("pages", static_cast<int>(pages_checked));
    RecordProperty("operations", static_cast<int>(ops));
    RecordProperty("skipped", static_cast<int>(skipped));
    RecordProperty("uncertain_images", static_cast<int>(uncertain));
    std::printf("corpus content: %zu pages, %zu operations, %zu bytes skipped, %zu uncertain images\n",
                pages_checked, ops, skipped, uncertain);
    EXPECT_GT(pages_checked, 0u);
}

}  // namespace
}  // namespace dovel_content
