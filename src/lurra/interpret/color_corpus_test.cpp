// The corpus: every colour space and ExtGState that pages name (page
// resources and their images) is built and timed, with counts per kind; every
// ICC profile is converted on a 9-step grid per channel and compared with
// lcms2's transicc tool (perceptual, to sRGB), within one level.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <map>
#include <sstream>

#include "lurra/interpret/color.h"
#include "lurra/interpret/color/icc.h"
#include "lurra/interpret/context.h"
#include "lurra/interpret/interpret/ext_g_state.h"
#include "lurra/syntax/pdf.h"
#include "testing/corpus.h"

namespace lurra_interpret::color {
namespace {

using lurra_syntax::object::Array;
using lurra_syntax::object::Dict;
using lurra_syntax::object::Name;
using lurra_syntax::object::Object;
using lurra_syntax::object::Stream;

// Shard s takes files s, s + 4, s + 8 and so on, and the suite is instantiated over the same
// constant, so each corpus file belongs to exactly one shard whatever the value.
constexpr std::size_t kShards = 4;
constexpr std::size_t kPagesPerFile = 40;
// The report of slow builds spells this limit out as literal text, so the two have to change
// together.
constexpr double kSlowMs = 10.0;

// Processor time of the calling thread: time spent waiting or in other threads does not count.
// Just the difference between two readings has a meaning.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The enumerator's number indexes the table unchecked, so the names have to stand in the
// enumerators' order, with one for each.
const char* kind_name(ColorSpaceKind k) {
    static const char* names[] = {"DeviceCMYK", "DeviceGray", "DeviceRGB", "Pattern", "Indexed", "ICCBased",
                                  "CalGray", "CalRGB", "Lab", "Separation", "DeviceN"};
    return names[static_cast<int>(k)];
}

// Holds its own copy of the bytes, because the document they came from is released when scan_file
// returns and the profiles are compared after that.
struct Profile {
    std::vector<std::uint8_t> bytes;
    std::uint32_t n = 0;
    std::string where;
};

struct Totals {
    std::map<std::string, std::size_t> kinds;
    std::size_t ext_g_states = 0;
    double slowest_space = 0, slowest_gs = 0;
    std::string slowest_space_at, slowest_gs_at;
    std::vector<std::string> slow;
    // The key is the profile's bytes followed by one byte for N: the same data declared with N 1
    // and with N 3 gives two entries, since the conversion depends on both.
    std::map<std::string, Profile> profiles;  // by content
    // Counts every sighting, repeats included, so it is at least the number of distinct profiles.
    std::size_t icc_streams = 0;
};

// Looks at the outermost array alone: a profile that serves as the base of an Indexed or
// Separation space is not collected. A stream without a readable N, or one that gives no data
// within the size limit, is passed over uncounted.
void note_profile(const Object& o, const std::string& where, Totals& t) {
    const Array* a = o.as<Array>();
    if (!a) return;
    auto it = a->flex_iter();
    auto family = it.next<Name>();
    if (!family || !family->is("ICCBased")) return;
    auto stream = it.next<Stream>();
    if (!stream) return;
    auto n = stream->dict.get<std::uint32_t>("N");
    auto decoded = stream->decoded_within(icc::ICC_PROFILE_SIZE_LIMIT);
    if (!n || !decoded) return;
    ++t.icc_streams;
    auto b = decoded->bytes();
    std::string key(b.begin(), b.end());
    key += static_cast<char>(*n);
    // The first sighting wins, so a failure names the first place where the profile was found.
    t.profiles.try_emplace(key, Profile{{b.begin(), b.end()}, *n, where});
}

// A space that cannot be built is tallied as "refused" and is not a failure. The profile is noted
// after the clock has stopped, so decoding and copying it here does not add to the measured time.
void build_space(const Object& o, cache::Cache& cache, const std::string& where, Totals& t) {
    const double start = cpu_ms();
    auto cs = ColorSpace::new_allowing_tableless(o, &cache);
    const double ms = cpu_ms() - start;
    ++t.kinds[cs ? kind_name(cs->kind()) : "refused"];
    if (ms > t.slowest_space) t.slowest_space = ms, t.slowest_space_at = where;
    if (ms > kSlowMs) t.slow.push_back(fmt::format("{}: colour space {:.1f} ms", where, ms));
    note_profile(o, where, t);
}

// Adds one file's findings to the totals. A file that cannot be read or opened is passed over
// silently, so the totals cover just the documents that open.
void scan_file(const std::filesystem::path& path, Totals& t) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return;
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto pdf = lurra_syntax::pdf::Pdf::new_with_password(data, {});
    if (!pdf) return;
    // One set of caches serves all scanned pages of the file, for colour spaces and ExtGStates
    // alike, so a space met again may be answered from the cache and its time is then that of a
    // lookup.
    cache::InterpreterCache caches;
    const auto& pages = (*pdf)->pages.pages();
    for (std::size_t p = 0; p < pages.size() && p < kPagesPerFile; ++p) {
        const std::string where = fmt::format("{} page {}", path.filename().string(), p + 1);
        auto resources = pages[p].dict().get<Dict>("Resources");
        if (!resources) continue;
        if (auto spaces = resources->get<Dict>("ColorSpace"))
            for (const auto& key : spaces->keys())
                if (auto o = spaces->get<Object>(key.view())) build_space(*o, *caches.resources, where, t);
        if (auto xobjects = resources->get<Dict>("XObject"))
            for (const auto& key : xobjects->keys()) {
                auto s = xobjects->get<Stream>(key.view());
                if (!s) continue;
                auto subtype = s->dict.get<Name>("Subtype");
                // Form XObjects stop here too: their own resources are not entered.
                if (!subtype || !subtype->is("Image")) continue;
                if (auto o = s->dict.get<Object>("ColorSpace")) build_space(*o, *caches.resources, where, t);
            }
        if (auto states = resources->get<Dict>("ExtGState")) {
            auto view = lurra_syntax::page::Resources::make(*resources, nullptr, resources->context());
            for (const auto& key : states->keys()) {
                auto d = states->get<Dict>(key.view());
                if (!d) continue;
                // A fresh context for each ExtGState keeps the settings of one from carrying over
                // into the next. It is made before the clock starts.
                auto ctx = context::Context::new_page(types::Affine::identity(), types::Rect{0, 0, 612, 792},
                                                      caches, &(*pdf)->xref, interpret::InterpreterSettings());
                const double start = cpu_ms();
                interpret::state::handle_gs(*d, ctx, view);
                const double ms = cpu_ms() - start;
                ++t.ext_g_states;
                if (ms > t.slowest_gs) t.slowest_gs = ms, t.slowest_gs_at = where;
                if (ms > kSlowMs) t.slow.push_back(fmt::format("{}: ExtGState {:.1f} ms", where, ms));
            }
        }
    }
}

class ColorCorpus : public testing::TestWithParam<std::size_t> {};

// Asserts nothing about the spaces themselves: the test passes when the whole shard is scanned
// without a crash, and its result is the printed summary.
TEST_P(ColorCorpus, SpacesAndExtGStatesBuild) {
    const auto files = dovel_testing::corpus_pdfs();
    if (files.empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    Totals t;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) scan_file(files[i], t);
    std::string kinds;
    for (const auto& [k, n] : t.kinds) kinds += fmt::format(" {} {},", k, n);
    std::cout << fmt::format("shard {}: colour spaces{} slowest {:.2f} ms ({}); ExtGStates {}, slowest {:.2f} ms ({})\n",
                             GetParam(), kinds, t.slowest_space, t.slowest_space_at, t.ext_g_states, t.slowest_gs,
                             t.slowest_gs_at);
    // Builds are timed in processor time; on a loaded machine a slow one is
    // listed, not failed.
    for (const auto& s : t.slow) std::cout << "  over 10 ms: " << s << "\n";
}

// Our 8-bit conversion against transicc on a 9-step grid per channel.
TEST_P(ColorCorpus, IccProfilesMatchTransicc) {
    const auto files = dovel_testing::corpus_pdfs();
    if (files.empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // Asked before the scan, which is the long part of the work.
    if (!dovel_testing::have_tool("transicc")) GTEST_SKIP() << "transicc (liblcms2-utils) not found; skipping";
    Totals t;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) scan_file(files[i], t);
    dovel_testing::TempDir dir;
    std::size_t compared = 0, refused = 0, lab = 0, points = 0;
    std::vector<std::string> differ;
    for (const auto& [key, p] : t.profiles) {
        auto profile = icc::ICCProfile::make(p.bytes, p.n);
        if (!profile) {
            ++refused;
            std::cout << fmt::format("  profile refused (N {}, {} bytes): {}\n", p.n, p.bytes.size(), p.where);
            continue;
        }
        if (profile->is_lab()) {
            ++lab;  // Lab data: transicc reads other number forms
            continue;
        }
        const auto file = dir / "p.icc";
        // Each profile overwrites the same file, so a failed write has to end the test: transicc
        // would otherwise read the previous profile.
        ASSERT_TRUE(dovel_testing::write_file(file, p.bytes.data(), p.bytes.size()));
        std::vector<std::uint8_t> grid;
        std::string input;
        // Nine to the power of N: 9, 729 or 6561 colours. The last branch stands for four
        // channels, so another channel count would need its own case.
        const std::size_t count = p.n == 1 ? 9 : p.n == 3 ? 729 : 6561;
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t rest = k;
            std::string line;
            for (std::uint32_t c = 0; c < p.n; ++c) {
                // The base-9 digits of k are the steps, first channel fastest. For N 3, k = 100
                // gives steps 1, 2, 1 and so bytes 32, 64, 32.
                const int step = static_cast<int>(rest % 9);
                rest /= 9;
                // Rounds step * 255 / 8 to the nearest integer: step 1 gives 259 / 8 = 32, step 8
                // gives 2044 / 8 = 255, so both ends of the range are hit exactly.
                const int byte = (step * 255 + 4) / 8;
                grid.push_back(static_cast<std::uint8_t>(byte));
                // CMYK goes in as percentages (transicc's -e misreads ink data).
                line += p.n == 4 ? fmt::format("{} ", byte * 100.0 / 255.0) : fmt::format("{} ", byte);
            }
            input += line + "\n";
        }
        std::vector<std::uint8_t> ours(count * 3);
        // The grid goes in as one run, in the order of the text lines, so colour k here answers
        // colour k of the tool.
        profile->convert_u8(grid, ours);
        std::vector<std::string> argv = {"transicc", "-i" + file.string(), "-o*sRGB", "-t0"};
        argv.push_back(p.n == 4 ? "-s" : "-e");
        auto run = dovel_testing::run_tool(argv, input, 120);
        std::istringstream lines(run.out);
        std::string line;
        std::size_t k = 0, bad = 0;
        double worst = 0;
        while (std::getline(lines, line) && k < count) {
            double r, g, b;
            // Lines that are not a colour are skipped without advancing k, which keeps both sides
            // aligned.
            if (std::sscanf(line.c_str(), "R=%lf G=%lf B=%lf", &r, &g, &b) != 3) continue;
            const double theirs[3] = {r, g, b};  // as levels: rounded
            // The limit applies to the rounded value, while the worst difference is kept
            // unrounded. Against our 126, 127.4 rounds to 127 and passes; 127.6 rounds to 128,
            // fails and is reported as 1.60.
            for (int c = 0; c < 3; ++c)
                if (std::abs(std::round(theirs[c]) - ours[3 * k + c]) > 1.0)
                    ++bad, worst = std::max(worst, std::abs(theirs[c] - ours[3 * k + c]));
            ++k;
        }
        // A tool that fails or stops early lands here: the profile becomes a failure and is left
        // out of the compared counts.
        if (k != count) {
            differ.push_back(fmt::format("{}: transicc gave {} of {} colours", p.where, k, count));
            continue;
        }
        ++compared;
        points += count;
        if (bad) differ.push_back(fmt::format("{} (N {}): {} channels differ by more than 1 (by up to {:.2f})", p.where, p.n, bad, worst));
    }
    std::cout << fmt::format("shard {}: {} ICC streams, {} distinct profiles; {} compared ({} colours), {} refused, "
                             "{} with Lab data\n",
                             GetParam(), t.icc_streams, t.profiles.size(), compared, points, refused, lab);
    // Reported after the summary, one failure per profile, so a single bad profile hides neither
    // the counts nor the others.
    for (const auto& d : differ) ADD_FAILURE() << d;
}

// Every distinct profile of the corpus: the check made where colours are not
// converted (text extraction) accepts exactly the profiles that link to sRGB.
TEST_P(ColorCorpus, CheckedProfilesAreTheLinkedOnes) {
    const auto files = dovel_testing::corpus_pdfs();
    if (files.empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    Totals t;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) scan_file(files[i], t);
    std::size_t linked = 0, refused = 0;
    for (const auto& [key, p] : t.profiles) {
        // Built with no UnconvertedColours alive, so this is the full link to sRGB. A refusal is
        // fine as long as the check below refuses as well.
        const bool links = icc::ICCProfile::make(p.bytes, p.n) != nullptr;
        bool checked = false;
        {
            // Acts on make for as long as it lives. The inner block ends it before the next
            // profile, whose first build would otherwise be a check too, and the comparison would
            // prove nothing.
            const icc::UnconvertedColours unconverted;
            checked = icc::ICCProfile::make(p.bytes, p.n) != nullptr;
        }
        EXPECT_EQ(checked, links) << p.where << " (N " << p.n << ")";
        ++(links ? linked : refused);
    }
    std::cout << fmt::format("shard {}: {} distinct profiles, {} link, {} refused by both\n", GetParam(),
                             t.profiles.size(), linked, refused);
}

// The range excludes its end, giving shards 0 to 3, each a separate test case.
INSTANTIATE_TEST_SUITE_P(Corpus, ColorCorpus, testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace lurra_interpret::color
