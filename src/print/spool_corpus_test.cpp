// The spool front over the corpus: every print-ready PDF the imposition
// writes from the basic, text and large files, sent to a stub CUPS queue.
// The spool file `lp` was given passes qpdf --check, has the sheets as its
// pages (pdfinfo) and begins with the bytes the print library was handed:
// the print-ready bytes, or, when embedded fonts were given names of their
// own, the renamed file (a full save); no "trelk-print-" folder is left.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cos/budget.h"
#include "print/font_names.h"
#include "print/spool.h"
#include "testing/corpus.h"
#include "testing/pdfinfo.h"
#include "trelk/print/cups_stub.h"
#include "trelk/print/sheets/print_ready_test.h"
#include "trelk/print/sheets/read.h"

namespace spool_corpus {
namespace {

namespace fs = std::filesystem;

using dovel_testing::pdfinfo_pages;

// TMPDIR pointed at a folder for one scope.
class TempDirVariable {
public:
    explicit TempDirVariable(const fs::path& dir) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TempDirVariable() {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

// The stub queue in place for one scope.
struct QueueInPlace {
    trelk_print::cups_stub::StubQueue queue;
    QueueInPlace() { trelk_print::platform::use_printer_system(&queue); }
    ~QueueInPlace() { trelk_print::platform::use_printer_system(nullptr); }
};

class SpoolCorpus : public testing::TestWithParam<std::string> {};

TEST_P(SpoolCorpus, PrintReadyFilesReachTheQueueWhole) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfinfo"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found";
    trelk_print::cups_stub::Stub stub({"lp", "lpstat", "lpoptions"}, true);
    stub.write("lp.out", "request id is Office-1 (1 file(s))\n");
    QueueInPlace in_place;
    const fs::path tmp = stub.dir() / "tmp";
    fs::create_directory(tmp);
    TempDirVariable tmpdir(tmp);
    std::size_t sent = 0, renamed = 0, written = 0, turned = 0;
    for (const fs::path& p : dovel_testing::corpus_pdfs(GetParam())) {
        const std::string name = p.filename().string();
        auto ready = trelk_print::sheets::print_ready::of(p);
        if (!ready) continue;
        ++written;
        auto sheets = trelk_print::sheets::read(ready->bytes);
        ASSERT_TRUE(sheets) << name;
        stub.forget("lp");
        trelk_print::Job job;
        job.title = name;
        auto buffer = std::make_shared<const std::vector<std::uint8_t>>(ready->bytes);
        auto r = dovel_print::spool::submit(buffer, job);
        if (!r) {
            ADD_FAILURE() << name << ": " << r.error().message();
            continue;
        }
        ++sent;
        EXPECT_EQ(*r, fmt::format("spooled {} sheet(s)", sheets->pages.size())) << name;
        ASSERT_TRUE(stub.ran("lp")) << name;
        // What the library was handed.
        dovel_cos::budget::DecodeBudget budget(dovel_print::font_names::kSpoolBudgetBytes,
                                               dovel_cos::budget::kUnbounded);
        auto distinct = dovel_print::font_names::distinct_within(buffer, budget);
        const bool fonts_renamed = distinct && *distinct;
        const std::vector<std::uint8_t>& handed = fonts_renamed ? **distinct : ready->bytes;
        renamed += fonts_renamed;
        const std::string spooled = stub.read("spool.pdf");
        const std::string expected(handed.begin(), handed.end());
        ASSERT_GE(spooled.size(), handed.size()) << name;
        EXPECT_TRUE(spooled.starts_with(expected)) << name << ": the bytes handed over are not its start";
        turned += spooled.size() != handed.size();
        const fs::path kept = stub.dir() / "spool.pdf";
        auto check = dovel_testing::run_tool({"qpdf", "--check", kept.string()}, "", 300);
        EXPECT_EQ(check.exit_code, 0) << name << ": " << check.out << check.err;
        EXPECT_EQ(pdfinfo_pages(kept), sheets->pages.size()) << name;
        EXPECT_TRUE(fs::is_empty(tmp)) << name;
    }
    std::printf("%s: %zu print-ready files, %zu sent (%zu with fonts renamed, %zu with sheets turned)\n",
                GetParam().c_str(), written, sent, renamed, turned);
    EXPECT_EQ(sent, written);
}

INSTANTIATE_TEST_SUITE_P(Categories, SpoolCorpus, testing::Values("basic", "text", "large"));

}  // namespace
}  // namespace spool_corpus
