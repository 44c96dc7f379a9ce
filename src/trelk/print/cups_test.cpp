/*
 * Tests the CUPS layer on three levels: the readers on literal answers, the arguments and outcome
 * of a job, and the queries run against stub shell scripts. The first two start no process. The
 * third needs a live `Stub`, which replaces PATH until it is destroyed; its files can be rewritten
 * between calls, and the next run picks them up. The run limit is process-wide, so the test that
 * shortens it also puts it back.
 */
#include "trelk/print/cups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trelk/print/cups_stub.h"

namespace cups_test {

using namespace trelk_print;
using namespace trelk_print::cups;
using trelk_print::cups_stub::Stub;
using namespace std::chrono_literals;

// `two_sided` and `papers` use only the name, so the other fields are filler.
Printer device(std::string name) { return Printer{std::move(name), false, std::nullopt}; }

TEST(CupsAnswers, QueuesAndDefault) {
    // Names stay untrimmed: the blank line is kept as an empty name, and "  \r" loses only its
    // carriage return.
    EXPECT_EQ(read_queues("Office\n-odd\nwith space\n\n  \r\nlast"),
              (std::vector<std::string>{"Office", "-odd", "with space", "", "  ", "last"}));
    EXPECT_TRUE(read_queues("").empty());
    EXPECT_EQ(read_default("system default destination: Office\n"), "Office");
    EXPECT_EQ(read_default("system default destination: a \"b\"\r\n"), "a \"b\"");
    // This line merely contains the words; the reader wants the lead at the start. The next case
    // has the lead but no name after it.
    EXPECT_FALSE(read_default("no system default destination\n"));
    EXPECT_FALSE(read_default("system default destination: \n"));
    EXPECT_FALSE(read_default(""));
}

TEST(CupsAnswers, OptionLines) {
    // Six lines go in and four come out: one has no colon, and another has nothing before its
    // slash and so no key.
    const auto o = read_options(
        "PageSize/Media Size: Letter *A4 w288h432\n"
        "Duplex/2-Sided Printing: *None DuplexNoTumble\n"
        "no colon here\n"
        "/Label only: a\n"
        "sides: one-sided\n"
        "ColorModel/Output Mode: *Gray *RGB\n");
    ASSERT_EQ(o.size(), 4u);
    // The mark is an index into the choices, with the "*" removed from the text: A4 is at 1.
    EXPECT_EQ(o[0], (Option{"PageSize", "Media Size", {"Letter", "A4", "w288h432"}, 1}));
    EXPECT_EQ(o[1], (Option{"Duplex", "2-Sided Printing", {"None", "DuplexNoTumble"}, 0}));
    EXPECT_EQ(o[2], (Option{"sides", "", {"one-sided"}, std::nullopt}));
    EXPECT_EQ(o[3].marked, 0u);  // the first "*" counts
}

TEST(CupsAnswers, KeywordSizes) {
    struct Case {
        const char* keyword;
        std::optional<std::pair<double, double>> size;
    };
    // Millimetres are scaled by 72 / 25.4 and inches by 72, so 8.5 becomes 612. The refused ones
    // include an unknown unit, a missing, zero or negative side, a second point, and a number
    // longer than the 16 characters `decimal` takes.
    const Case cases[] = {
        {"iso_a4_210x297mm", std::pair(595.2755905511812, 841.8897637795277)},
        {"na_letter_8.5x11in", std::pair(612.0, 792.0)},
        {"oe_photo-l_3.5x5in", std::pair(252.0, 360.0)},
        {"w288h432", std::pair(288.0, 432.0)},
        {"w612.5h792", std::pair(612.5, 792.0)},
        {"Letter", std::nullopt},
        {"Custom.WIDTHxHEIGHT", std::nullopt},
        {"iso_a4_210x297cm", std::nullopt},
        {"iso_a4_x297mm", std::nullopt},
        {"iso_a4_0x297mm", std::nullopt},
        {"iso_a4_1.2.3x297mm", std::nullopt},
        {"iso_a4_-210x297mm", std::nullopt},
        {"w288", std::nullopt},
        {"whh", std::nullopt},
        {"_99999999999999999x1in", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = keyword_size(c.keyword);
        ASSERT_EQ(got.has_value(), c.size.has_value()) << c.keyword;
        if (got) {
            // Compared with a tolerance because the unit conversion rounds.
            EXPECT_NEAR(got->first, c.size->first, 1e-9) << c.keyword;
            EXPECT_NEAR(got->second, c.size->second, 1e-9) << c.keyword;
        }
    }
}

TEST(CupsAnswers, PapersAndTwoSided) {
    // The media line is put first on purpose, to show that the key and not the line order decides.
    auto papers = read_papers(read_options("media/Media: *iso_a4_210x297mm Letter\nPageSize/Size: A4 *w288h432\n"));
    ASSERT_EQ(papers.size(), 2u);  // PageSize wins over media
    EXPECT_EQ(papers[0].name, "A4");
    EXPECT_EQ(papers[0].keyword, "A4");
    EXPECT_FALSE(papers[0].size);  // sized by the paper table, not here
    EXPECT_FALSE(papers[0].is_default);
    EXPECT_EQ(papers[1].size, std::pair(288.0, 432.0));
    EXPECT_TRUE(papers[1].is_default);
    // Without a PageSize line, the media choices are used.
    papers = read_papers(read_options("media/Media: *iso_a4_210x297mm\n"));
    ASSERT_EQ(papers.size(), 1u);
    EXPECT_TRUE(papers[0].is_default);
    EXPECT_TRUE(read_papers(read_options("Resolution/Res: *300dpi\n")).empty());

    struct Case {
        const char* text;
        bool yes;
    };
    // The last case has a Duplex line with only None, followed by a sides line that does offer
    // two-sided printing, so the scan must not stop at the first.
    const Case cases[] = {
        {"Duplex/2-Sided: *None DuplexNoTumble DuplexTumble\n", true},
        {"Duplex/2-Sided: *None\n", false},
        {"sides/Sides: *one-sided two-sided-long-edge\n", true},
        {"sides/Sides: *one-sided\n", false},
        {"PageSize/Size: *A4\n", false},
        {"", false},
        {"Duplex/2-Sided: None\nsides: one-sided two-sided-short-edge\n", true},
    };
    for (const auto& c : cases) EXPECT_EQ(reads_two_sided(read_options(c.text)), c.yes) << c.text;
}

TEST(CupsJob, Arguments) {
    Job job;
    job.title = "-report \"June\"";
    // Differs from the printer passed below, which is the one expected after "-d".
    job.printer = "ignored here";
    // Above the limit, so "999" is expected; the zero further down becomes "1".
    job.copies = 1500;
    job.collate = true;
    job.sides = 1;
    job.grayscale = true;
    // The second value holds a space, both kinds of quote and a backslash. It must come out as one
    // argument with the last three escaped.
    job.options = {{"media", "iso_a4_210x297mm"}, {"job-sheets", "a b'c\"d\\e"}};
    auto a = lp_arguments("/usr/bin/lp", job, "-Office 2", "/tmp/x/r.pdf");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (std::vector<std::string>{"/usr/bin/lp", "-d", "-Office 2", "-n", "999", "-o", "collate=true", "-o",
                                            "sides=two-sided-long-edge", "-o", "print-color-mode=monochrome", "-o",
                                            "media=\"iso_a4_210x297mm\"", "-o",
                                            "job-sheets=\"a b\\'c\\\"d\\\\e\"", "-t", "-report \"June\"",
                                            "/tmp/x/r.pdf"}));
    // A default job gets no sides option, as the expected list shows.
    job = Job{};
    job.copies = 0;
    job.grayscale = true;
    job.grey_pages = true;  // already grey: nothing asked
    a = lp_arguments("lp", job, "Office", "/s.pdf");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (std::vector<std::string>{"lp", "-d", "Office", "-n", "1", "-o", "collate=false", "-t", "",
                                            "/s.pdf"}));
    job.sides = 2;
    // Index 8 is the value after the second "-o": the program, "-d", queue, "-n", count, "-o" and
    // collate take 0 to 6.
    EXPECT_EQ((*lp_arguments("lp", job, "O", "/s"))[8], "sides=two-sided-short-edge");
    job.sides = 0;
    EXPECT_EQ((*lp_arguments("lp", job, "O", "/s"))[8], "sides=one-sided");
    // A job option whose name would split or break the option is refused.
    for (const char* key : {"", "a b", "a=b", "a\"", "a\\"}) {
        job.options = {{key, "v"}};
        auto r = lp_arguments("lp", job, "O", "/s");
        ASSERT_FALSE(r) << key;
        EXPECT_NE(r.error().text.find("can't be passed to the printer; nothing was sent"), std::string::npos);
    }
    // The explicit length keeps the NUL in the value; a plain literal would end at "a".
    job.options = {{"k", std::string("a\0b", 3)}};
    EXPECT_FALSE(lp_arguments("lp", job, "O", "/s"));
}

TEST(CupsJob, TitleCutAtACharacter) {
    EXPECT_EQ(lp_title(std::string("a\0b", 3)), "ab");
    // 254 bytes, leaving room for one more, while the next character needs two. The cut falls
    // before it, and "tail" is lost as well even though one of its letters would fit.
    std::string long_title(kMaxTitle - 1, 'x');
    long_title += "\xC3\xA9tail";
    EXPECT_EQ(lp_title(long_title), std::string(kMaxTitle - 1, 'x'));
    EXPECT_EQ(lp_title(std::string(1'000'000, 'y')).size(), kMaxTitle);
    // Bytes of no valid sequence are characters of their own: nothing is
    // lost but what doesn't fit.
    EXPECT_EQ(lp_title(std::string(300, '\x95')), std::string(kMaxTitle, '\x95'));
    // Three bytes each, so exactly 85 of the 100 fill the 255 bytes with none split.
    std::string euro;
    for (int i = 0; i < 100; ++i) euro += "\xE2\x82\xAC";
    EXPECT_EQ(lp_title(euro).size(), 255u);
    // An unfinished sequence at the front is kept byte for byte, not replaced.
    EXPECT_EQ(lp_title("\xE2\x82" + euro).substr(0, 2), "\xE2\x82");
}

TEST(CupsJob, Answers) {
    EXPECT_TRUE(read_lp_answer("request id is Office-12 (1 file(s))\n", 0));
    // Accepted in spite of the warning line and exit status 1, because the request id is there.
    EXPECT_TRUE(read_lp_answer("warning\nrequest id is Office-12 (1 file(s))\n", 1));
    auto r = read_lp_answer("lp: The printer or class does not exist.\nmore\n", 1);
    EXPECT_EQ(r.error().text, "the printer did not take the job: lp: The printer or class does not exist.");
    r = read_lp_answer(std::string(300, 'e') + "\n", 1);
    EXPECT_EQ(r.error().text, "the printer did not take the job: " + std::string(200, 'e'));
    // The quote is limited to 200 characters, not bytes: 199 letters and one two-byte character
    // fit, and the second is cut.
    r = read_lp_answer(std::string(199, 'e') + "\xC3\xA9\xC3\xA9", 1);
    EXPECT_EQ(r.error().text, "the printer did not take the job: " + std::string(199, 'e') + "\xC3\xA9");
    // Each of the two stray bytes turns into its own U+FFFD, so the error text is valid UTF-8.
    r = read_lp_answer("bad \xFF\xC3 byte", 1);
    EXPECT_EQ(r.error().text, "the printer did not take the job: bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
    // With no output the status is quoted; with no status either, the message speaks of time.
    EXPECT_EQ(read_lp_answer("", 2).error().text, "the printer did not take the job: lp ended with status 2 and no message");
    EXPECT_EQ(read_lp_answer("", std::nullopt).error().text, "the printer did not take the job: lp gave no answer in time");
}

TEST(CupsLayer, QueriesThroughStubPrograms) {
    // Has to exist before the first query, since programs are looked up on PATH at each call.
    Stub stub;
    Cups cups;
    EXPECT_EQ(cups.missing_program(), std::nullopt);
    stub.write("lpstat-e.out", "Office\n-dash\nsp ace\n");
    stub.write("lpstat-d.out", "system default destination: sp ace\n");
    stub.write("lpoptions.out", "PageSize/Media Size: Letter *A4\nDuplex/2-Sided: *None DuplexTumble\n");
    EXPECT_EQ(cups.devices(), (std::vector<std::string>{"Office", "-dash", "sp ace"}));
    // Checked right after the call, because the next `lpstat` run overwrites the recorded
    // arguments.
    EXPECT_EQ(stub.args("lpstat"), (std::vector<std::string>{"-e"}));
    EXPECT_EQ(cups.default_printer(), "sp ace");
    EXPECT_EQ(stub.args("lpstat"), (std::vector<std::string>{"-d"}));
    EXPECT_EQ(cups.two_sided(device("-dash")), true);
    // The leading "-" reaches the program unchanged, as a separate argument after "-p".
    EXPECT_EQ(stub.args("lpoptions"), (std::vector<std::string>{"-p", "-dash", "-l"}));
    auto papers = cups.papers(device("Office"));
    ASSERT_TRUE(papers);
    EXPECT_EQ(papers->size(), 2u);
    EXPECT_EQ(cups.xps_driver(device("Office")), std::nullopt);

    // The queue answers without a two-sided option: no. It fails: unknown.
    stub.write("lpoptions.out", "PageSize/Media Size: *A4\n");
    EXPECT_EQ(cups.two_sided(device("Office")), false);
    // The stub still prints its answer but exits with 1, so the answer must be discarded: unknown,
    // not false.
    stub.write("lpoptions.exit", "1");
    EXPECT_EQ(cups.two_sided(device("Office")), std::nullopt);
    EXPECT_FALSE(cups.papers(device("Office")));
    // One status file serves both `lpstat` questions, so the queue list and the default fail
    // together.
    stub.write("lpstat.exit", "1");
    EXPECT_FALSE(cups.devices());
    EXPECT_FALSE(cups.default_printer());
}

TEST(CupsLayer, MissingProgramsAndHostileAnswers) {
    {
        // Each block has its own stub, whose destructor restores PATH before the next one is made.
        Stub stub({"lpstat", "lpoptions"});
        EXPECT_EQ(Cups().missing_program(), "lp");
    }
    {
        Stub stub({"lp", "lpoptions"});
        EXPECT_EQ(Cups().missing_program(), "lpstat");
        EXPECT_FALSE(Cups().devices());
    }
    {
        Stub stub({"lp", "lpstat"});
        EXPECT_EQ(Cups().missing_program(), "lpoptions");
        EXPECT_EQ(Cups().two_sided(device("Office")), std::nullopt);
    }
    Stub stub;
    Cups cups;
    // A program that outlives the limit is killed: no answer.
    set_run_limit_for_tests(300ms);
    // The given body replaces the standard script, so this one neither records arguments nor
    // prints anything.
    stub.install("lpstat", "sleep 30\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(cups.devices());
    // Far above the 300 ms limit to allow for a slow machine, yet well below the 30 seconds the
    // script would sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Zero brings back the normal limit, which the slower scripts below and later tests in this
    // process rely on.
    set_run_limit_for_tests(0ms);
    // 100 MiB of answer: the first 16 MiB are read, the rest is drained.
    stub.install("lpstat", "head -c 104857600 /dev/zero | tr '\\0' 'q'\n");
    auto queues = cups.devices();
    // A truncated answer from a program that exits with zero still counts. It has no line end, so
    // it reads as a single name.
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->size(), 1u);
    EXPECT_EQ(queues->front().size(), std::size_t{16} << 20);
    // 100,000 queues, and names of invalid UTF-8, kept as given.
    stub.install("lpstat", "i=0; while [ $i -lt 100000 ]; do echo \"q$i\"; i=$((i+1)); done; printf '\\377\\n'\n");
    queues = cups.devices();
    ASSERT_TRUE(queues);
    // The 100,000 numbered names plus the final line, a lone 0xFF byte that `read_queues` passes
    // on without a UTF-8 check.
    EXPECT_EQ(queues->size(), 100001u);
    EXPECT_EQ(queues->back(), "\xFF");
}

}  // namespace cups_test
