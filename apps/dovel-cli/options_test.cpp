/*
 * Pins down the option grammar and the helpers the commands build on: page lists, edit requests,
 * file reading and writing, key=value pairs and base64. Most tests run a table of inputs and
 * compare whole error messages, so rewording a message fails here. Expected failures are asserted
 * before the error is read, because error() on a result that holds a value is undefined. The file
 * tests work in a temporary directory of their own.
 */
#include "options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base64.h"
#include "commands.h"
#include "run.h"
#include "testing/corpus.h"

namespace dovel_cli {
namespace {

using options::OptionSpec;

// Has no --root, so the separate --root check is not run for it; --out is its one path-valued
// option.
constexpr OptionSpec kRender[] = {
    {"--page", true}, {"--dpi", true}, {"--out", true}, {"--password", true}};
// --report is the entry without a value, which lets the tests show that the argument after it is
// left alone.
constexpr OptionSpec kRun[] = {
    {"--root", true}, {"--script", true}, {"--out", true}, {"--report", false}};

// Folds success and failure into one string, so a table row can expect either "ok" or a message.
std::string check(std::string_view command, const Args& args, options::Table table) {
    auto r = options::validate_options(command, args, table);
    return r ? "ok" : r.error().message();
}

TEST(ValidateOptions, Messages) {
    struct Case {
        Args args;
        options::Table table;
        std::string command, expected;
    };
    // The rows pair up around the path rule: a trailing "--out" fails but a trailing "--page"
    // passes, as a page value is not checked here. "-" and "-x" are accepted as paths because one
    // hyphen does not make an option, while "--" does. Repeating --page is fine; repeating --root
    // is not.
    const Case cases[] = {
        {{"x.pdf", "--out", "--page", "2"}, kRender, "render",
         "render: --out needs a value and `--page` is another option; write `./--page` for a file "
         "of that name"},
        {{"x.pdf", "--out"}, kRender, "render", "render: --out needs a value"},
        {{"x.pdf", "--out", ""}, kRender, "render", "render: --out needs a value"},
        {{"x.pdf", "--page"}, kRender, "render", "ok"},
        {{"x.pdf", "--Page", "2"}, kRender, "render", "render: unknown option --Page"},
        {{"--"}, kRender, "text", "text: unknown option --"},
        {{"x.pdf", "--page=3"}, kRender, "render", "render: unknown option --page=3"},
        {{"x.pdf", "--out", "-"}, kRender, "render", "ok"},
        {{"x.pdf", "--out", "-x"}, kRender, "render", "ok"},
        {{"x.pdf", "--out", "--"}, kRender, "render",
         "render: --out needs a value and `--` is another option; write `./--` for a file of that "
         "name"},
        {{"x.pdf", "--page", "--out", "a.png"}, kRender, "render", "ok"},  // any non-path value
        {{"--root", "a", "--root", "b"}, kRun, "run", "run: --root may only be supplied once"},
        {{"--root", "--out"}, kRun, "run", "run: --root needs a directory value"},
        {{"--root"}, kRun, "run", "run: --root needs a directory value"},
        {{"--root", ""}, kRun, "run", "run: --root needs a directory value"},
        {{"--root", "-"}, kRun, "run", "ok"},
        {{"--page", "2", "--page", "3"}, kRender, "render", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.command, c.args, c.table), c.expected);
}

TEST(Positional, KeepsOrderAndSkipsOptionValues) {
    constexpr OptionSpec combine[] = {{"--out", true}};
    EXPECT_EQ(options::positional({"a.pdf", "-b.pdf", "--out", "c.pdf"}, combine),
              (Args{"a.pdf", "-b.pdf"}));
    // --report takes no value, so "t" stays. "--x" is unknown and skipped alone, so "k=v" stays
    // too. The final "--out" has no value to skip, and the loop simply ends.
    EXPECT_EQ(options::positional({"--report", "t", "--x", "k=v", "--out"}, kRun),
              (Args{"t", "k=v"}));
}

TEST(Flag, FirstOccurrenceAndMissingValue) {
    // The first occurrence wins here, unlike --out in parse_edit, where the last one counts.
    EXPECT_EQ(options::flag({"--page", "2", "--page", "3"}, "--page"), "2");
    EXPECT_EQ(options::flag({"x", "--page"}, "--page"), std::nullopt);
    EXPECT_EQ(options::flag({"x"}, "--page"), std::nullopt);
}

TEST(Numbers, PositiveWholeAndFloat) {
    EXPECT_EQ(options::positive_whole_number("007"), 7u);
    EXPECT_EQ(options::positive_whole_number("+2"), 2u);
    // The largest 64-bit value is accepted; the bad list below holds the number one above it,
    // which overflows.
    EXPECT_EQ(options::positive_whole_number("18446744073709551615"), 18446744073709551615u);
    for (const char* bad : {"0", "+", "", " 1", "-1", "1.0", "18446744073709551616", "++1", "1a"}) {
        EXPECT_FALSE(options::positive_whole_number(bad)) << bad;
    }
    EXPECT_EQ(options::positive_float("1e2"), 100.0f);
    EXPECT_EQ(options::positive_float("150.5"), 150.5f);
    EXPECT_EQ(options::positive_float("+72"), 72.0f);
    // "1e50" is too large and "1e-50" too small for a 32-bit float, so both are refused rather
    // than turned into infinity or zero. The spaces show that nothing is trimmed.
    for (const char* bad : {"0", "-5", "inf", "NaN", "abc", "", "1e50", "1e-50", " 1", "1 "}) {
        EXPECT_FALSE(options::positive_float(bad)) << bad;
    }
}

TEST(PageList, IndicesAndMessages) {
    using commands::page_list;
    // Page numbers count from 1 and the results from 0. Order and repeats are kept: "3,1,2-4"
    // gives 2, then 0, then 1 to 3, so page 3 appears twice.
    EXPECT_EQ(*page_list("3,1,2-4"), (std::vector<std::uint64_t>{2, 0, 1, 2, 3}));
    EXPECT_EQ(*page_list(" 5 - 7 "), (std::vector<std::uint64_t>{4, 5, 6}));
    EXPECT_EQ(*page_list("+2"), (std::vector<std::uint64_t>{1}));
    // The largest range allowed; "1-1000001" in the table below is one page over.
    EXPECT_EQ(page_list("1-1000000")->size(), 1'000'000u);
    struct Case {
        const char* text;
        const char* message;
    };
    // A message quotes the whole faulty entry, not the part that failed: "3-" and "1-2-3" appear
    // in full. In "1,,2" the faulty entry is the empty one between the commas, hence the empty
    // quotes.
    for (const Case c : {Case{"0", "bad page number \"0\""}, Case{"-3", "bad page number \"-3\""},
                         Case{"3-", "bad page number \"3-\""},
                         Case{"1-2-3", "bad page number \"1-2-3\""},
                         Case{"a b", "bad page number \"a b\""}, Case{"", "bad page number \"\""},
                         Case{"1,,2", "bad page number \"\""},
                         Case{"5-3", "bad page range \"5-3\": it ends before it starts"},
                         Case{"1-1000001", "bad page range \"1-1000001\": more than 1000000 pages"}}) {
        auto r = page_list(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message(), c.message);
    }
    // Many large ranges are refused before they exhaust memory.
    std::string many = "1-1000000";
    // Makes eleven ranges of a million pages, 11,000,000 in all, each within the limit for a
    // single range but together over the 10,000,000 for a list.
    for (int i = 0; i < 10; ++i) many += ",1-1000000";
    auto r = page_list(many);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "page list names more than 10000000 pages");
}

TEST(EditParse, RequestsAndMessages) {
    // Mixes settings with edits: --out and --full fill fields of the plan, while the other five
    // options become requests in command-line order.
    auto plan = commands::parse_edit({"in.pdf", "--rotate", "1,3:90", "--out", "a.pdf", "--delete",
                                      "2", "--move", "5:1", "--insert-blank", "1", "--title",
                                      "--T", "--out", "b.pdf", "--full"});
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->out, "b.pdf");  // the last one counts
    EXPECT_TRUE(plan->full);
    // Must stop the test on failure, since the lines below index up to requests[4].
    ASSERT_EQ(plan->requests.size(), 5u);
    EXPECT_EQ(plan->requests[0].degrees, 90);
    EXPECT_EQ(plan->requests[0].pages, (std::vector<std::uint64_t>{0, 2}));
    // A title may begin with two hyphens, because it is not held to the rule for path values.
    EXPECT_EQ(plan->requests[4].value, "--T");
    struct Case {
        Args args;
        const char* message;
    };
    // Each row reaches one message, and several rows also fix which error comes first. "0:-90" has
    // valid degrees, so the page is what gets reported; "1:x" is not a number while "1:45" is one
    // but no multiple of 90, and the two get different messages.
    const Case cases[] = {
        {{"in.pdf", "--rotate"}, "edit: --rotate needs a value"},
        {{"in.pdf", "--out", ""}, "edit: --out needs a value"},
        {{"in.pdf", "--out", "--x"},
         "edit: --out needs a value and `--x` is another option; write `./--x` for a file of that "
         "name"},
        {{"in.pdf", "--spin", "1"},
         "edit: unknown option \"--spin\" (expected one of: --out, --password, --full, --rotate, "
         "--delete, --move, --insert-blank, --title, --author)"},
        {{"a.pdf", "b.pdf"}, "edit: unexpected argument \"b.pdf\" (one input file, then options)"},
        {{"in.pdf", "--rotate", "1"}, "--rotate PAGES:DEGREES"},
        {{"in.pdf", "--rotate", "1:x"},
         "bad --rotate degrees: expected a whole number of degrees, got \"x\""},
        {{"in.pdf", "--rotate", "1:45"},
         "bad --rotate degrees: expected a multiple of 90 (such as 90, -90 or 180), got 45"},
        {{"in.pdf", "--rotate", "0:-90"}, "bad page number \"0\""},
        {{"in.pdf", "--move", "3"}, "--move PAGES:TO"},
        {{"in.pdf", "--move", "3:0"}, "bad --move target: expected a page number of at least 1, got \"0\""},
        {{"in.pdf", "--insert-blank", "-1"},
         "bad --insert-blank position: expected a page position of at least 1, got \"-1\""},
        {{"--out", "o.pdf"}, "edit: missing file"},
        {{"in.pdf"}, "edit: missing --out"},
        {{"--rotate", "1:7"},  // the option error comes before the missing-file check
         "bad --rotate degrees: expected a multiple of 90 (such as 90, -90 or 180), got 7"},
    };
    for (const auto& c : cases) {
        auto r = commands::parse_edit(c.args);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(EditParse, PageEntriesAreBoundedAcrossOptions) {
    // Ten ranges of a million pages fill one list; the options of one command
    // line share the same bound, checked before the pages are stored.
    std::string full = "1-1000000";
    // Nine more ranges bring the list to exactly 10,000,000 pages, the most that is accepted.
    for (int i = 0; i < 9; ++i) full += ",1-1000000";
    const std::string total = "the page lists name more than 10000000 pages in total";
    struct Case {
        Args args;
        const char* message;  // nullptr: accepted
    };
    // The rows sit on either side of the bound. Five million deleted, five million rotated and one
    // moved make 10,000,001 and fail; with 4,999,999 rotated the sum is exactly 10,000,000 and
    // passes, which also shows that --title and --insert-blank add nothing to it. In the 1-5000000
    // row the limit on a single range is hit before any total matters.
    const Case cases[] = {
        {{"in.pdf", "--out", "o.pdf", "--delete", full}, nullptr},
        {{"in.pdf", "--out", "o.pdf", "--delete", full, "--delete", "1"}, total.c_str()},
        {{"in.pdf", "--out", "o.pdf", "--rotate", "1-5000000:90", "--move", "1-5000000:1"},
         "bad page range \"1-5000000\": more than 1000000 pages"},
        {{"in.pdf", "--out", "o.pdf", "--delete", "1-1000000,1-1000000,1-1000000,1-1000000,1-1000000",
          "--rotate", "1-1000000,1-1000000,1-1000000,1-1000000,1-1000000:90", "--move", "7:1"},
         total.c_str()},
        {{"in.pdf", "--out", "o.pdf", "--delete", "1-1000000,1-1000000,1-1000000,1-1000000,1-1000000",
          "--rotate", "1-1000000,1-1000000,1-1000000,1-1000000,1-999999:90", "--move", "7:1",
          "--title", "t", "--insert-blank", "1"},
         nullptr},
        // A single list over the bound keeps its own message.
        {{"in.pdf", "--out", "o.pdf", "--delete", full + ",1"},
         "page list names more than 10000000 pages"},
    };
    for (const auto& c : cases) {
        auto r = commands::parse_edit(c.args);
        if (c.message == nullptr) {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(r.has_value()) << r.error().message();
        } else {
            ASSERT_FALSE(r.has_value()) << c.message;
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
}

TEST(FileReader, MessagesAndRefusals) {
    dovel_testing::TempDir dir;
    const auto big = dir / "big.pdf";
    std::ofstream(big) << "";
    // One byte over 512 MiB (536,870,912). truncate extends the file without writing the data,
    // which keeps the test quick; the file has to exist first, hence the empty write above.
    ASSERT_EQ(::truncate(big.c_str(), 536'870'913), 0);
    EXPECT_EQ(commands::read(big.string()).error().message(),
              big.string() + ": the file is larger than 512 MiB");
    // Shrinking the same file shows that its size was the reason for the refusal.
    ASSERT_EQ(::truncate(big.c_str(), 3), 0);
    EXPECT_EQ((*commands::read(big.string()))->size(), 3u);
    const auto fifo = dir / "fifo.pdf";
    // Nobody writes to this pipe, so a reader that opened it in the ordinary blocking way would
    // hang the test instead of returning the message.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(commands::read(fifo.string()).error().message(), fifo.string() + ": not a regular file");
    EXPECT_EQ(commands::read((dir / "none").string()).error().message(),
              (dir / "none").string() + ": No such file or directory (os error 2)");
}

TEST(PdfWriter, ReplacesAndNamesThePathOnFailure) {
    dovel_testing::TempDir dir;
    const std::string data = "%PDF-1.7";
    // The span only borrows the bytes, so data has to outlive both writes.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                              data.size());
    ASSERT_TRUE(commands::write_pdf(dir / "out.pdf", bytes).has_value());
    // The directory "no" is never created, so this also shows that write_pdf does not make missing
    // parent directories.
    const auto missing = dir / "no" / "out.pdf";
    EXPECT_EQ(commands::write_pdf(missing, bytes).error().message(),
              missing.string() + ": No such file or directory (os error 2)");
}

TEST(FileStem, Rules) {
    EXPECT_EQ(commands::file_stem("dir/report.pdf"), "report");
    EXPECT_EQ(commands::file_stem("a.b.c"), "a.b");
    // A leading dot belongs to the name and starts no extension; in "a.b.c" just the last part is
    // cut off.
    EXPECT_EQ(commands::file_stem(".hidden"), ".hidden");
    EXPECT_EQ(commands::file_stem("noext"), "noext");
    EXPECT_EQ(commands::file_stem("a/.."), "a/..");
}

TEST(KeyValue, JsonOrString) {
    // A value that parses as JSON keeps its type, so 10 is a number and "1" in quotes a string
    // without them. Text that does not parse, such as OK or nothing at all, is kept as a string.
    // The later x=11 replaces x=10, and e=a=b splits at the first equals sign.
    const Args pairs{"x=10", "y=20", "label=OK", "v=", "q=\"1\"", "ids=[1,2]", "x=11", "e=a=b"};
    auto obj = run::key_value_object("ui", pairs);
    ASSERT_TRUE(obj.has_value());
    EXPECT_EQ((*obj)["x"], 11);
    EXPECT_EQ((*obj)["label"], "OK");
    EXPECT_EQ((*obj)["v"], "");
    EXPECT_EQ((*obj)["q"], "1");
    EXPECT_EQ((*obj)["ids"], nlohmann::json::array({1, 2}));
    EXPECT_EQ((*obj)["e"], "a=b");
    auto bad = run::key_value_object("ui", Args{"x10"});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "ui: expected key=value, got \"x10\"");
}

TEST(Base64, DecodeAndErrors) {
    auto ok = base64::decode("aGVsbG8=");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(std::string(ok->begin(), ok->end()), "hello");
    EXPECT_TRUE(base64::decode("")->empty());
    // The symbol is given as its byte value, 33 for "!", and the offset counts from 0.
    EXPECT_EQ(base64::decode("aGV!").error(), "Invalid symbol 33, offset 3.");
    EXPECT_EQ(base64::decode("aGVsbG8").error(), "Invalid padding");
    // "8" stands for 60, whose low two bits are zero; "9" stands for 61, which sets a bit that
    // belongs to no output byte. The decoder refuses it instead of dropping the bit, so two
    // spellings cannot decode to the same bytes here.
    EXPECT_EQ(base64::decode("aGVsbG9=").error(), "Invalid last symbol 57, offset 6.");
    // One symbol carries six bits, too few for a byte, so the length itself is at fault rather
    // than the padding.
    EXPECT_EQ(base64::decode("a").error(), "Invalid input length.");
}

}  // namespace
}  // namespace dovel_cli
