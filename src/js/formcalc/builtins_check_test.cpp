// The built-in library against independent references: GNU date for the
// calendar and clock functions, identities between the financial
// functions, python's urllib and html.entities for the encodings, and a
// word reader for WordNum written from the number-word tables.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "js/formcalc/ast.h"
#include "js/formcalc/dates.h"
#include "js/formcalc/fixture_test.h"
#include "js/formcalc/interp.h"
#include "js/formcalc/words.h"
#include "js/unicode.h"
#include "js/xfa/host.h"
#include "testing/corpus.h"

namespace builtins_check_test {

namespace ast = dovel_js::formcalc::ast;
using dovel_js::formcalc::Interp;
using dovel_js::formcalc::value::Val;

// Calls built-in functions with literal arguments, renewing the
// interpreter before its work budget runs out.
class Caller {
public:
    // Turns each value into a literal node and calls the built-in directly, so texts need no
    // quoting and no parser takes part. A failed call comes back as text starting with "ERR ",
    // which then shows up as a wrong value in the comparison.
    Val operator()(const std::string& name, const std::vector<Val>& values) {
        if (!in_ || in_->work > 4000000) {
            // The interpreter works on the host it was built with, so it has to go before the
            // assignment below destroys that host.
            in_.reset();
            host_ = std::make_unique<dovel_js::xfa::host::XHost>(formcalc_test::sample_form(), "",
                                                                 dovel_js::xfa::host::Settings{});
            in_ = std::make_unique<Interp>(*host_, dovel_js::xfa::model::XfaEvent{"click", "", "", ""},
                                           std::chrono::seconds(600), 1000000, 64);
        }
        std::vector<ast::Expr> args;
        for (const Val& v : values) {
            if (const auto* x = v.num())
                args.emplace_back(ast::Number{*x});
            else if (const auto* t = v.text())
                args.emplace_back(ast::Str{*t});
            else
                args.emplace_back(ast::Null{});
        }
        auto r = in_->builtin_inner(name, args);
        if (!r) return Val("ERR " + r.error());
        return std::move(*r);
    }
    // A result that is not a number becomes NaN, which equals nothing, so an EXPECT_EQ or a
    // tolerance check on it fails.
    double num(const std::string& name, const std::vector<Val>& values) {
        const Val v = (*this)(name, values);
        return v.num() ? *v.num() : std::nan("");
    }
    std::string text(const std::string& name, const std::vector<Val>& values) {
        const Val v = (*this)(name, values);
        return v.text() ? *v.text() : std::string("<not text>");
    }

private:
    // Declared before the interpreter because members are destroyed in reverse order, so the host
    // outlives the interpreter that refers to it.
    std::unique_ptr<dovel_js::xfa::host::XHost> host_;
    std::unique_ptr<Interp> in_;
};

// An empty line stays as an empty string, so output line i still belongs to query i. The newline
// after the last line adds no extra entry.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Runs GNU date over one input line per query; its output lines.
std::optional<std::vector<std::string>> gnu_date(const std::vector<std::string>& queries, const std::string& format) {
    std::string input;
    for (const auto& q : queries) input += q + "\n";
    // The C locale gives English month and weekday names, and UTC keeps a local offset out of the
    // seconds.
    const auto run =
        dovel_testing::run_tool({"env", "LC_ALL=C", "TZ=UTC", "date", "-u", "-f", "-", "+" + format}, input, 120);
    // One refused line drops the whole batch, since a missing answer would shift the ones after
    // it.
    if (run.exit_code != 0) return std::nullopt;
    return lines_of(run.out);
}

// C++ division truncates toward zero, so an inexact negative quotient is one too high:
// floor_div(-1, 86400) takes 0 and subtracts 1, giving the day before the epoch. An exact quotient
// such as -86400 / 86400 = -1 is left alone.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

TEST(FormCalcBuiltinsCheck, DatesAgreeWithGnuDate) {
    if (!dovel_testing::have_tool("date")) GTEST_SKIP() << "GNU date not found; skipping the date comparison";
    std::mt19937_64 rng(1155);
    std::vector<std::string> texts;
    for (int i = 0; i < 5000; ++i) {
        const int y = std::uniform_int_distribution<int>(1, 9999)(rng);
        const unsigned m = std::uniform_int_distribution<unsigned>(1, 12)(rng);
        // The upper bound follows the month and the leap year, because one impossible date would
        // make the tool fail for the whole batch.
        const unsigned d = std::uniform_int_distribution<unsigned>(1, dovel_js::formcalc::dates::days_in(y, m))(rng);
        texts.push_back(fmt::format("{:04}-{:02}-{:02}", y, m, d));
    }
    texts.push_back("0001-01-01");
    texts.push_back("9999-12-31");
    // This date and the next lie on either side of the historical change to the Gregorian
    // calendar. Day numbers extend the Gregorian rules backward, which puts the two 11 days apart.
    texts.push_back("1582-10-04");
    texts.push_back("1582-10-15");
    const auto secs = gnu_date(texts, "%s");
    ASSERT_TRUE(secs) << "date failed";
    ASSERT_EQ(secs->size(), texts.size());
    Caller call;
    std::vector<std::string> at;
    std::vector<double> days;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Day 1 is 1900-01-01, which puts 1970-01-01 at 25568. So 0 seconds gives 25568 and -86400
        // seconds gives 25567.
        const double want = static_cast<double>(floor_div(std::stoll((*secs)[i]), 86400) + 25568);
        EXPECT_EQ(call.num("Date2Num", {Val(texts[i])}), want) << texts[i];
        days.push_back(want);
        at.push_back(fmt::format("@{}", std::stoll((*secs)[i])));
    }
    // Num2Date with the pictures whose fields date writes too.
    const std::vector<std::pair<std::string, std::string>> pictures = {
        {"YYYY-MM-DD", "%Y-%m-%d"},
        {"MMMM D, YYYY", "%B %-d, %Y"},
        {"EEEE, MMM DD YY", "%A, %b %d %y"},
        {"EEE M/D", "%a %-m/%-d"},
    };
    for (const auto& [picture, format] : pictures) {
        const auto want = gnu_date(at, format);
        ASSERT_TRUE(want && want->size() == at.size()) << format;
        std::size_t same = 0;
        for (std::size_t i = 0; i < at.size(); ++i) {
            const std::string got = call.text("Num2Date", {Val(days[i]), Val(picture)});
            EXPECT_EQ(got, (*want)[i]) << days[i] << " " << picture;
            same += got == (*want)[i];
        }
        std::printf("Num2Date with %s: %zu of %zu as date writes them\n", picture.c_str(), same, at.size());
    }
    // Before year 1 date cannot follow: every 400 years are 146,097 days.
    const double first = call.num("Date2Num", {Val(std::string("0001-01-01"))});
    for (int i = 0; i < 500; ++i) {
        const double n = first - std::uniform_int_distribution<int>(1, 40000000)(rng);
        // Rounding up gives the fewest 400-year cycles that bring n to year 1 or later. One day
        // before year 1 needs k = 1 and lands on 0400-12-31; taking 400 off the year gives
        // 0000-12-31 for n itself.
        const std::int64_t k = static_cast<std::int64_t>(std::ceil((first - n) / 146097.0));
        const std::string later = call.text("Num2Date", {Val(n + 146097.0 * k), Val(std::string("YYYY-MM-DD"))});
        const std::string got = call.text("Num2Date", {Val(n), Val(std::string("YYYY-MM-DD"))});
        const auto dash = later.find('-');
        const std::int64_t year = std::stoll(later.substr(0, dash)) - 400 * k;
        // The width of four includes the minus sign, so year -1 is expected as -001.
        EXPECT_EQ(got, fmt::format("{:04}{}", year, later.substr(dash))) << n;
    }
}

TEST(FormCalcBuiltinsCheck, TimesAgreeWithGnuDate) {
    if (!dovel_testing::have_tool("date")) GTEST_SKIP() << "GNU date not found; skipping the time comparison";
    std::mt19937_64 rng(2024);
    std::vector<double> ms;
    std::vector<std::string> at;
    for (int i = 0; i < 5000; ++i) {
        // The range spans more than 4,600 days, so the clock functions have to drop whole days
        // before they write the time.
        const double x = static_cast<double>(std::uniform_int_distribution<std::int64_t>(0, 400000000000LL)(rng));
        ms.push_back(x);
        at.push_back(fmt::format("@{}", static_cast<std::int64_t>(x) / 1000));
    }
    const auto want = gnu_date(at, "%H:%M:%S");
    ASSERT_TRUE(want && want->size() == at.size());
    Caller call;
    std::vector<std::string> clocks;
    for (std::size_t i = 0; i < ms.size(); ++i) {
        EXPECT_EQ(call.text("Num2Time", {Val(ms[i])}), (*want)[i]) << ms[i];
        EXPECT_EQ(call.text("Num2GMTime", {Val(ms[i])}), (*want)[i]) << ms[i];
        // On the first day of the epoch %s prints the seconds since midnight: 07:05:09 gives
        // 25509, and Time2Num must return 25509000.
        clocks.push_back("1970-01-01 " + (*want)[i]);
    }
    const auto secs = gnu_date(clocks, "%s");
    ASSERT_TRUE(secs && secs->size() == clocks.size());
    for (std::size_t i = 0; i < clocks.size(); ++i)
        EXPECT_EQ(call.num("Time2Num", {Val((*want)[i])}), std::stod((*secs)[i]) * 1000) << (*want)[i];
}

// The tolerance is relative to the larger magnitude, so large amounts and small rates are held to
// the same number of digits. Two zeros pass; a NaN on either side fails because the comparison is
// then false.
bool near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)); }

TEST(FormCalcBuiltinsCheck, FinanceIdentities) {
    std::mt19937_64 rng(42);
    // The rate keeps clear of zero. Recovering r from 1 + r loses leading digits, but at 1e-4 a
    // rounding error near 1e-16 is still only about 1e-12 of r.
    std::uniform_real_distribution<double> principal(100, 1e6), rate(1e-4, 0.05);
    std::uniform_int_distribution<int> periods(1, 360);
    Caller call;
    std::size_t checked = 0;
    for (int i = 0; i < 10000; ++i) {
        const double P = principal(rng), r = rate(rng), n = periods(rng), p = principal(rng) / 100;
        const double pmt = call.num("Pmt", {Val(P), Val(r), Val(n)});
        // Pmt turns a loan into its payment and PV turns that payment back into the loan, so the
        // pair has to return P.
        EXPECT_TRUE(near(call.num("PV", {Val(pmt), Val(r), Val(n)}), P)) << P << " " << r << " " << n;
        const double fv = call.num("FV", {Val(p), Val(r), Val(n)});
        const double pv = call.num("PV", {Val(p), Val(r), Val(n)});
        EXPECT_TRUE(near(fv, pv * std::pow(1 + r, n))) << p << " " << r << " " << n;
        EXPECT_TRUE(near(call.num("Rate", {Val(fv), Val(pv), Val(n)}), r)) << p << " " << r << " " << n;
        // Term starts from the regular payment and CTerm from the single sum pv, yet both must
        // find the n that leads to fv.
        EXPECT_TRUE(near(call.num("Term", {Val(p), Val(r), Val(fv)}), n)) << p << " " << r << " " << n;
        EXPECT_TRUE(near(call.num("CTerm", {Val(r), Val(fv), Val(pv)}), n)) << p << " " << r << " " << n;
        // the interest and principal of every month add up to the payments
        if (i % 10 == 0) {
            const double interest = call.num("IPmt", {Val(P), Val(r), Val(pmt), Val(1.0), Val(n)});
            const double repaid = call.num("PPmt", {Val(P), Val(r), Val(pmt), Val(1.0), Val(n)});
            // The bound is looser than in near() because the roundings of up to 360 months add up.
            EXPECT_NEAR(repaid, P, 1e-6 * P);
            EXPECT_NEAR(interest + repaid, pmt * n, 1e-6 * P);
        }
        ++checked;
    }
    EXPECT_EQ(checked, 10000u);
}

// Random Unicode texts, as UTF-8.
std::vector<std::string> unicode_texts(std::size_t count) {
    std::mt19937_64 rng(7);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::u32string s;
        const int len = std::uniform_int_distribution<int>(0, 24)(rng);
        for (int k = 0; k < len; ++k) {
            char32_t c = 0;
            // The range is picked first, because a uniform draw over all code points would hardly
            // ever give ASCII. The second range includes newline and NUL, so these texts cannot go
            // raw to a tool that reads lines.
            switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
                case 0: c = std::uniform_int_distribution<char32_t>(0x20, 0x7E)(rng); break;
                case 1: c = std::uniform_int_distribution<char32_t>(0x00, 0x7FF)(rng); break;
                case 2: c = std::uniform_int_distribution<char32_t>(0x800, 0xFFFD)(rng); break;
                default: c = std::uniform_int_distribution<char32_t>(0x10000, 0x10FFFF)(rng);
            }
            // UTF-8 cannot carry surrogates, so they are replaced before encoding.
            if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
            s += c;
        }
        out.push_back(dovel_js::unicode::encode(s));
    }
    return out;
}

std::string hex(const std::string& s) {
    std::string out;
    // The unsigned type keeps bytes from 0x80 up positive; a negative char would be written with a
    // minus sign.
    for (unsigned char c : s) out += fmt::format("{:02x}", c);
    return out;
}

// Callers that match by index need one output line per entry, so an entry may not contain a
// newline. An uncaught exception in the script gives a nonzero exit code and so no result.
std::optional<std::vector<std::string>> python(const std::string& program, const std::vector<std::string>& input) {
    std::string text;
    for (const auto& l : input) text += l + "\n";
    const auto run = dovel_testing::run_tool({"python3", "-c", program}, text, 120);
    if (run.exit_code != 0) return std::nullopt;
    return lines_of(run.out);
}

TEST(FormCalcBuiltinsCheck, UrlEncodingAgreesWithPython) {
    if (!dovel_testing::have_tool("python3")) GTEST_SKIP() << "python3 not found; skipping the encoding comparison";
    const auto texts = unicode_texts(10000);
    Caller call;
    std::vector<std::string> encoded, hexes;
    for (const auto& t : texts) {
        encoded.push_back(call.text("Encode", {Val(t)}));
        hexes.push_back(hex(t));
    }
    // python decodes our encoding back to the text
    const auto back = python(
        "import sys, urllib.parse\n"
        "for l in sys.stdin:\n"
        "    print(urllib.parse.unquote(l.rstrip('\\n'), errors='strict').encode('utf-8').hex())\n",
        encoded);
    ASSERT_TRUE(back && back->size() == texts.size());
    // Both sides are compared as hex because the decoded text may itself contain newlines.
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ((*back)[i], hexes[i]) << encoded[i];
    // and its own encoding is ours byte for byte; we decode it back
    const auto quoted = python(
        "import sys, urllib.parse\n"
        "for l in sys.stdin:\n"
        "    print(urllib.parse.quote(bytes.fromhex(l.strip()).decode('utf-8'), safe=''))\n",
        hexes);
    ASSERT_TRUE(quoted && quoted->size() == texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The empty safe list in the script matters here: by default python leaves a slash alone,
        // while Encode writes %2F.
        EXPECT_EQ(encoded[i], (*quoted)[i]);
        EXPECT_EQ(call.text("Decode", {Val((*quoted)[i])}), texts[i]) << (*quoted)[i];
        for (const char* mode : {"html", "xml"}) {
            const std::string e = call.text("Encode", {Val(texts[i]), Val(std::string(mode))});
            EXPECT_EQ(call.text("Decode", {Val(e), Val(std::string(mode))}), texts[i]) << mode << " " << e;
        }
    }
}

TEST(FormCalcBuiltinsCheck, HtmlNamesAgreeWithPython) {
    if (!dovel_testing::have_tool("python3")) GTEST_SKIP() << "python3 not found; skipping the entity comparison";
    const auto table = python(
        "import html.entities\n"
        "for k, v in sorted(html.entities.name2codepoint.items()): print(k, v)\n",
        {});
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 252u);
    Caller call;
    for (const auto& line : *table) {
        const auto space = line.find(' ');
        const std::string name = line.substr(0, space);
        const auto cp = static_cast<char32_t>(std::stoul(line.substr(space + 1)));
        EXPECT_EQ(dovel_js::formcalc::words::html_entity(name), cp) << name;
        std::string want;
        dovel_js::unicode::encode(cp, want);
        EXPECT_EQ(call.text("Decode", {Val("&" + name + ";"), Val(std::string("html"))}), want) << name;
        // Of the names in this table XML knows just these four; its fifth, apos, is not in
        // python's HTML 4 table. In xml mode the other names must stay as written.
        const bool xml = name == "quot" || name == "amp" || name == "lt" || name == "gt";
        EXPECT_EQ(call.text("Decode", {Val("&" + name + ";"), Val(std::string("xml"))}),
                  xml ? want : "&" + name + ";")
            << name;
    }
}

// Reads WordNum's words back into a number, from the tables of ones, tens
// and scales: groups of three, "Hundred", and the currency tail.
std::optional<double> read_words(const std::string& text) {
    // Built once, since the reader runs over a million times. Tens land on 20 + 10 * i, so Seventy
    // at i = 5 is 70.
    static const std::map<std::string, int> kSmall = [] {
        std::map<std::string, int> m;
        const char* ones[] = {"Zero",    "One",     "Two",       "Three",    "Four",    "Five",    "Six",
                              "Seven",   "Eight",   "Nine",      "Ten",      "Eleven",  "Twelve",  "Thirteen",
                              "Fourteen", "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
        const char* tens[] = {"Twenty", "Thirty", "Forty", "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};
        for (int i = 0; i < 20; ++i) m[ones[i]] = i;
        for (int i = 0; i < 8; ++i) m[tens[i]] = 20 + 10 * i;
        return m;
    }();
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    double total = 0, cents = 0;
    std::uint64_t group = 0;
    std::size_t end = words.size();
    // The shortest amount has five words, as in "One Dollar And 50 Cents", so the indexes down to
    // end - 4 are valid and at least one number word is left in front.
    if (end >= 5 && (words[end - 1] == "Cent" || words[end - 1] == "Cents")) {
        const std::string& c = words[end - 2];
        if (c.size() < 2 || c.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        cents = std::stod(c);
        // Singular and plural are part of the check: 01 goes with Cent, 00 and 02 with Cents.
        if ((cents == 1) != (words[end - 1] == "Cent") || words[end - 3] != "And") return std::nullopt;
        if (words[end - 4] != "Dollar" && words[end - 4] != "Dollars") return std::nullopt;
        // From here words[end] is the Dollar or Dollars that the last step compares with the
        // total.
        end -= 4;
    }
    if (end == 0) return std::nullopt;
    for (std::size_t i = 0; i < end; ++i) {
        const std::string& w = words[i];
        if (w == "Hundred") {
            // Multiplies only what the group holds so far: "Nine Hundred Ninety-Nine" goes 9, 900,
            // 990, 999.
            group *= 100;
        } else if (w == "Thousand" || w == "Million" || w == "Billion") {
            // A scale word closes its group: in "Two Million Three Hundred" the 2 becomes
            // 2,000,000 and the group restarts at 0 to collect 300.
            total += static_cast<double>(group) * (w == "Thousand" ? 1e3 : w == "Million" ? 1e6 : 1e9);
            group = 0;
        } else {
            // Without a hyphen dash is npos, and substr then returns the whole word.
            const auto dash = w.find('-');
            const auto a = kSmall.find(w.substr(0, dash));
            if (a == kSmall.end()) return std::nullopt;
            group += static_cast<std::uint64_t>(a->second);
            if (dash != std::string::npos) {
                const auto b = kSmall.find(w.substr(dash + 1));
                if (b == kSmall.end() || b->second == 0 || b->second > 9) return std::nullopt;
                group += static_cast<std::uint64_t>(b->second);
            }
        }
    }
    total += static_cast<double>(group);
    if (end < words.size()) {
        if ((total == 1) != (words[end] == "Dollar")) return std::nullopt;
        return total + cents / 100;
    }
    return total;
}

TEST(FormCalcBuiltinsCheck, NumberWordsReadBack) {
    using dovel_js::formcalc::words::word_num;
    for (std::uint64_t n = 0; n <= 1000000; ++n) {
        const auto back = read_words(word_num(static_cast<double>(n), false));
        // ASSERT stops at the first wrong number, where EXPECT could print a million failures.
        ASSERT_TRUE(back && *back == static_cast<double>(n)) << n << ": " << word_num(static_cast<double>(n), false);
    }
    std::mt19937_64 rng(99);
    Caller call;
    for (int i = 0; i < 10000; ++i) {
        // The upper bound is the largest whole number that WordNum spells out.
        const auto whole = std::uniform_int_distribution<std::uint64_t>(0, 999999999999ULL)(rng);
        const auto cents = std::uniform_int_distribution<std::uint64_t>(0, 99)(rng);
        const std::string plain = call.text("WordNum", {Val(static_cast<double>(whole))});
        const auto p = read_words(plain);
        ASSERT_TRUE(p && *p == static_cast<double>(whole)) << whole << ": " << plain;
        const double amount = static_cast<double>(whole) + static_cast<double>(cents) / 100;
        const std::string money = call.text("WordNum", {Val(amount), Val(2.0)});
        // The expected cents are rounded from the same double that WordNum receives. Near 1e12
        // neighbouring doubles are about 0.0001 apart, close enough to keep the cent.
        const auto h = static_cast<std::uint64_t>(std::round(amount * 100));
        const auto m = read_words(money);
        ASSERT_TRUE(m) << amount << ": " << money;
        EXPECT_EQ(std::round(*m * 100), static_cast<double>(h)) << amount << ": " << money;
    }
}

}  // namespace builtins_check_test
