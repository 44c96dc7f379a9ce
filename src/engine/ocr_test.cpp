/*
 * Exercises the OCR engine layer with Google Test: default settings, the words accepted for each
 * option, page and file totals, and above all which recogniser is chosen and how a refusal is
 * worded. The selection tests share a fixture that points the environment at a scratch folder,
 * where a small shell script plays tesseract and one-letter files play the models. Search results
 * and version lines are cached across calls, so a test that changes the disk after a failed search
 * must reset the caches or move the probe clock forward before the change shows. Script runs are
 * logged to a file, which lets the tests tell a cached answer from a fresh one.
 */
#include "engine/ocr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ocr/ocr.h"
#include "testing/scratch.h"

namespace engine_ocr_test {

namespace fs = std::filesystem;
namespace o = dovel_engine::ocr;
using dovel_testing::EnvVar;
using dovel_testing::ScratchDir;
using namespace std::chrono_literals;

TEST(OcrSettings, Defaults) {
    const o::OcrSettings s;
    EXPECT_EQ(s.languages, "en");
    EXPECT_FALSE(s.tesseract_path);
    EXPECT_FALSE(s.region);
    EXPECT_EQ(s.dpi, 300);
    EXPECT_EQ(s.confidence_threshold, 60);
    EXPECT_TRUE(s.skip_text_pages);
    EXPECT_FALSE(s.render_flag || s.skip_text_files || s.force_ocr || s.auto_rotate || s.deskew || s.denoise ||
                 s.binarize);
    EXPECT_EQ(s.output_mode, o::OcrOutput::Searchable);
    EXPECT_EQ(s.engine, o::OcrEngine::Both);  // "auto" in this build
    EXPECT_EQ(s.strategy, o::Strategy::Primary);
    // The size and the numbers are pinned as well as the names, so reordering the enumerators or
    // widening the underlying type fails here.
    EXPECT_EQ(sizeof(o::OcrEngine), 1u);
    EXPECT_EQ(static_cast<int>(o::OcrEngine::Both), 2);
    EXPECT_EQ(static_cast<int>(o::Strategy::Rover), 2);
    EXPECT_EQ(static_cast<int>(o::OcrOutput::Editable), 1);
}

TEST(OcrSettings, WordsOfEachValueIgnoringCase) {
    const std::pair<std::string_view, o::OcrEngine> engines[] = {
        {"neural", o::OcrEngine::BuiltIn}, {"NEURAL", o::OcrEngine::BuiltIn}, {"tesseract", o::OcrEngine::Tesseract},
        {"Tesseract", o::OcrEngine::Tesseract}, {"auto", o::OcrEngine::Both}, {"Automatic", o::OcrEngine::Both},
        {"ENSEMBLE", o::OcrEngine::Both},
    };
    for (const auto& [w, v] : engines) EXPECT_EQ(o::engine_from_word(w), v) << w;
    const std::pair<std::string_view, o::Strategy> strategies[] = {
        {"primary", o::Strategy::Primary},        {"Primary-Only", o::Strategy::Primary},
        {"primary_only", o::Strategy::Primary},   {"confidence", o::Strategy::Confidence},
        {"confidence-weighted", o::Strategy::Confidence}, {"CONFIDENCE_WEIGHTED", o::Strategy::Confidence},
        {"rover", o::Strategy::Rover},            {"rover-vote", o::Strategy::Rover}, {"vote", o::Strategy::Rover},
        {"Rover_Vote", o::Strategy::Rover},
    };
    for (const auto& [w, v] : strategies) EXPECT_EQ(o::strategy_from_word(w), v) << w;
    const std::pair<std::string_view, o::OcrOutput> outputs[] = {
        {"searchable", o::OcrOutput::Searchable}, {"Searchable-Image", o::OcrOutput::Searchable},
        {"searchable_image", o::OcrOutput::Searchable}, {"editable", o::OcrOutput::Editable},
        {"editable-text", o::OcrOutput::Editable}, {"EDITABLE_TEXT", o::OcrOutput::Editable},
    };
    for (const auto& [w, v] : outputs) EXPECT_EQ(o::output_from_word(w), v) << w;
    // Each of these must be refused by all three parsers. Matching covers the whole word without
    // trimming, so a leading or trailing space is an error, and a space does not stand in for the
    // hyphen or underscore accepted above. The enumerator's own name, "builtin", is not an
    // accepted word either; "neural" is.
    for (std::string_view bad : {"", "builtin", " auto", "auto ", "rover vote", "searchable image", "édit"}) {
        EXPECT_FALSE(o::engine_from_word(bad)) << bad;
        EXPECT_FALSE(o::strategy_from_word(bad)) << bad;
        EXPECT_FALSE(o::output_from_word(bad)) << bad;
    }
}

dovel_ocr::PlacedWord placed(std::string text, std::optional<float> confidence) {
    dovel_ocr::PlacedWord w;
    w.text = std::move(text);
    w.confidence = confidence;
    return w;
}

TEST(OcrResults, PageTextMeanConfidenceAndFileWords) {
    o::OcrPage page;
    EXPECT_EQ(page.text(), "");
    EXPECT_FALSE(page.mean_confidence());
    page.words = {placed("a", std::nullopt), placed("b", std::nullopt), placed("c", std::nullopt)};
    EXPECT_EQ(page.text(), "a b c");
    // With no word scored the mean is absent rather than 0, so callers must test it before use.
    EXPECT_FALSE(page.mean_confidence());
    page.words = {placed("x", 50), placed("y", std::nullopt)};
    // The unscored word is left out of the divisor too: 50 over one word gives 50, not 25. Adding
    // a 75 below gives (50 + 75) / 2 = 62.5.
    EXPECT_EQ(page.mean_confidence(), 50.0f);
    page.words.push_back(placed("z", 75));
    EXPECT_EQ(page.mean_confidence(), 62.5f);
    o::FileResult file;
    file.pages = {page, o::OcrPage{}, page};
    // Unscored words count here, and an empty page adds nothing: 3 + 0 + 3 = 6.
    EXPECT_EQ(file.words(), 6u);
}

// Each test starts with empty caches, an empty PATH folder, no configured
// tesseract and a models folder without models.
class EngineChoice : public testing::Test {
protected:
    // Must stay the first member: members are initialised in declaration order, and the variables
    // below build their values from this folder.
    ScratchDir dir;
    EnvVar path{"PATH", (dir / "bin").string()};
    EnvVar configured{"DOVEL_TESSERACT", std::nullopt};
    EnvVar models{"DOVEL_MODELS", (dir / "models").string()};
    EnvVar tmpdir{"TMPDIR", dir.path().string()};

    // The environment members are already in place when this runs, so whatever is looked up after
    // the reset sees the scratch folders.
    void SetUp() override {
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "models");
        o::detail::reset_caches();
    }
    void TearDown() override {
        // A test's clock may capture a local of its body by reference, and that local is gone by
        // now, so the clock has to be dropped before anything probes again.
        o::detail::set_probe_clock({});
        o::detail::reset_caches();
    }
    // A tesseract stand-in; every run appends a line to "calls".
    fs::path install_tesseract(const fs::path& at) {
        fs::create_directories(at.parent_path());
        // PATH holds just the scratch bin folder, so the script keeps to the shell built-ins echo
        // and case. It logs its first argument before answering, so a run with an option it
        // doesn't know is still counted.
        return dovel_testing::write_script(
            at, fmt::format("echo \"$1\" >> '{}'\ncase \"$1\" in --version) echo 'tesseract 9.9';; "
                            "--list-langs) echo eng;; esac",
                            (dir / "calls").string()));
    }
    fs::path install_on_path() { return install_tesseract(dir / "bin" / "tesseract"); }
    void install_models() {
        // The contents are not real models: the files are there to be found and then fail to load,
        // which yields the message built by load_failure().
        dovel_testing::write_file(dir / "models" / "text-detection.onnx", "d");
        dovel_testing::write_file(dir / "models" / "text-recognition.onnx", "r");
    }
    std::string load_failure() const {
        return "loading " + (dir / "models" / "text-detection.onnx").string() +
               ": this build has no ONNX inference runtime";
    }
    // Counts one newline per run. The tests also call this before the script has ever run, when
    // the log does not exist yet, and expect 0.
    int calls() const {
        const auto text = dovel_testing::read_text(dir / "calls");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    static o::OcrSettings with(o::OcrEngine engine) {
        o::OcrSettings s;
        s.engine = engine;
        return s;
    }
};

// A recogniser standing in for a loaded built-in engine.
struct LoadedBuiltin : dovel_ocr::Recognizer {
    std::string_view id() const override { return dovel_ocr::kBuiltinOcrEngine; }
    bool available() const override { return true; }
    std::vector<dovel_ocr::Language> languages() const override { return {{"en", "English"}}; }
    std::expected<std::vector<dovel_ocr::Line>, dovel_ocr::OcrError> recognize(const dovel_ocr::OcrImage&,
                                                                               std::string_view) const override {
        // An empty success is enough, because the tests look at which engine is chosen and never
        // at recognised text.
        return std::vector<dovel_ocr::Line>{};
    }
};

TEST_F(EngineChoice, TesseractAloneNeedsTheProgram) {
    // Models are present to show that they are no substitute when tesseract is asked for by name.
    install_models();
    auto r = o::recognizers(with(o::OcrEngine::Tesseract));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the tesseract program was not found (install it, or add it to the PATH)");
    // The failed search above is remembered, so without this reset the newly installed program
    // would not be noticed yet.
    o::detail::reset_caches();
    install_on_path();
    r = o::recognizers(with(o::OcrEngine::Tesseract));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->primary->id(), "tesseract");
    EXPECT_EQ(r->secondary, nullptr);
}

// A process out of file descriptors can't start tesseract: it says so
// rather than that the program is missing, and the next call, with
// descriptors again, finds the program.
TEST_F(EngineChoice, NoDescriptorsLeftIsSaidAsSuch) {
    install_on_path();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    // Lowers the soft limit to at most 256 so that the loop below ends quickly. The hard limit is
    // untouched, which is what lets an unprivileged process raise the soft one back afterwards.
    low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    // Opens until the process has no descriptor left; the first failing open returns -1 and ends
    // the loop.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
    const auto r = o::recognizers(with(o::OcrEngine::Tesseract));
    // Descriptors and limit are restored before the result is checked, since a failing ASSERT
    // leaves the test body at once and would leave later tests starved.
    for (const int fd : held) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), o::kTesseractNoDescriptors);
    // Neither the caches nor the clock are touched in between, so this passes just because running
    // out of descriptors is not remembered as a failed search.
    const auto again = o::recognizers(with(o::OcrEngine::Tesseract));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->primary->id(), "tesseract");
}

TEST_F(EngineChoice, AutoFallsBackToTesseractWhileTheBuiltInEngineCannotLoad) {
    install_on_path();
    auto r = o::recognizers(o::OcrSettings{});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->primary->id(), "tesseract");
    EXPECT_EQ(r->secondary, nullptr);
    install_models();  // found, but this build cannot load them
    r = o::recognizers(o::OcrSettings{});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->primary->id(), "tesseract");
}

TEST_F(EngineChoice, BuiltInEngineUnavailableSaysWhy) {
    // Asked for by name, the built-in engine says what this build lacks;
    // the default engine falls back to tesseract, so without the program it
    // names the program, models or not.
    auto r = o::recognizers(with(o::OcrEngine::BuiltIn));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), o::kBuiltinNeedsRuntime);
    r = o::recognizers(with(o::OcrEngine::Both));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the tesseract program was not found (install it, or add it to the PATH)");
    // No reset follows, so the answer for the built-in engine must change from the missing runtime
    // to the load failure as soon as model files exist.
    install_models();
    r = o::recognizers(with(o::OcrEngine::BuiltIn));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), load_failure());
    r = o::recognizers(with(o::OcrEngine::Both));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), o::kTesseractNotFound);
    // A program on the PATH changes nothing for the built-in engine asked for by name: falling
    // back belongs to the default choice.
    install_on_path();
    r = o::recognizers(with(o::OcrEngine::BuiltIn));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), load_failure());
}

TEST_F(EngineChoice, LoadedBuiltInEngineLeadsAndTesseractSeconds) {
    o::detail::install_builtin(std::make_shared<LoadedBuiltin>());
    auto r = o::recognizers(o::OcrSettings{});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->primary->id(), "neural");
    EXPECT_EQ(r->secondary, nullptr);
    install_on_path();
    // The call above remembered that tesseract was missing. A clock one hour ahead is past the
    // thirty-second wait, so the next call searches again and finds the program.
    o::detail::set_probe_clock([] { return std::chrono::steady_clock::now() + 1h; });
    r = o::recognizers(o::OcrSettings{});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->primary->id(), "neural");
    ASSERT_NE(r->secondary, nullptr);
    EXPECT_EQ(r->secondary->id(), "tesseract");
    // Naming the built-in engine leaves the second slot empty even though tesseract is now known.
    r = o::recognizers(with(o::OcrEngine::BuiltIn));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->secondary, nullptr);
    EXPECT_TRUE(o::available());
    EXPECT_TRUE(o::engines_status()[0].available);
}

TEST_F(EngineChoice, ConfiguredLocationAloneIsUsed) {
    install_on_path();
    // The file is called "tess", so a configured program is taken by its path and need not be
    // named tesseract.
    const auto other = install_tesseract(dir / "other" / "tess");
    auto s = with(o::OcrEngine::Tesseract);
    s.tesseract_path = other.string();
    auto r = o::recognizers(s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(o::configured_tesseract(s), other.string());
    s.tesseract_path = (dir / "missing").string();
    // The program on the PATH is still there, but a configured location that fails is not replaced
    // by a search.
    EXPECT_FALSE(o::recognizers(s));
    // An empty DOVEL_TESSERACT is a configured location: PATH is not searched.
    EnvVar empty("DOVEL_TESSERACT", "");
    EXPECT_EQ(o::configured_tesseract(o::OcrSettings{}), "");
    EXPECT_FALSE(o::recognizers(with(o::OcrEngine::Tesseract)));
    EXPECT_FALSE(o::available());
}

TEST_F(EngineChoice, StatusOfBothEngines) {
    // The order is fixed, with the built-in engine at index 0 and tesseract at index 1; other
    // tests index into it directly.
    auto status = o::engines_status();
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0], (o::EngineStatus{"neural", false, std::nullopt, std::nullopt,
                                          std::string(o::kBuiltinNeedsRuntime)}));
    EXPECT_EQ(status[1], (o::EngineStatus{"tesseract", false, std::nullopt, std::nullopt,
                                          std::string(o::kTesseractNotFound)}));
    EXPECT_FALSE(o::available());

    install_models();
    // The first status call has already recorded a failed search for tesseract, which would
    // otherwise hide the program installed next.
    o::detail::reset_caches();
    const auto program = install_on_path();
    status = o::engines_status();
    EXPECT_EQ(status[0], (o::EngineStatus{"neural", false, std::nullopt, std::nullopt, load_failure()}));
    // An available engine carries its path and version and no reason; an unavailable one carries a
    // reason instead.
    EXPECT_EQ(status[1], (o::EngineStatus{"tesseract", true, program.string(), "tesseract 9.9", std::nullopt}));
    EXPECT_TRUE(o::available());  // tesseract alone counts

    o::OcrSettings s;
    s.tesseract_path = (dir / "nowhere").string();
    status = o::engines_status_for(s);
    // The configured path is reported even though it is unusable, and the working program on the
    // PATH is not offered in its place.
    EXPECT_EQ(status[1], (o::EngineStatus{"tesseract", false, s.tesseract_path, std::nullopt,
                                          "the configured tesseract location is not an absolute path to an "
                                          "existing, executable file: " +
                                              *s.tesseract_path}));
    // A data file is no program.
    dovel_testing::write_file(dir / "data", "x", 0644);
    s.tesseract_path = (dir / "data").string();
    EXPECT_FALSE(o::engines_status_for(s)[1].available);
}

TEST_F(EngineChoice, AFailedSearchIsRepeatedAfterThirtySeconds) {
    auto now = std::chrono::steady_clock::now();
    // The clock reads the local variable by reference, so changing it below moves time without
    // sleeping.
    o::detail::set_probe_clock([&] { return now; });
    EXPECT_EQ(o::tesseract_engine(std::nullopt), nullptr);
    install_on_path();
    now += 29s;
    EXPECT_EQ(o::tesseract_engine(std::nullopt), nullptr);
    // At 29 seconds the earlier failure is still the answer, and the program now on disk has not
    // been run.
    EXPECT_EQ(calls(), 0);
    // Exactly 30 seconds is enough: the limit itself counts as expired.
    now += 1s;
    ASSERT_NE(o::tesseract_engine(std::nullopt), nullptr);
    EXPECT_EQ(calls(), 1);  // --list-langs
    // A found program stays; another location probes again.
    now += 1h;
    EXPECT_NE(o::tesseract_engine(std::nullopt), nullptr);
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(o::tesseract_engine(std::string("relative")), nullptr);
    // The clock stood at start + 30 s + 1 h, so this puts it 59 min 30 s before the start. The
    // negative age must not be taken for an expired one.
    now -= 2h;  // a clock reading before the failed probe: no new probe
    fs::remove(dir / "bin" / "tesseract");
    EXPECT_EQ(o::tesseract_engine(std::string("relative")), nullptr);
}

TEST_F(EngineChoice, VersionLinesAreRememberedForSixteenPrograms) {
    std::vector<std::string> paths;
    // Seventeen separate paths, one more than the store holds.
    for (int i = 0; i < 17; ++i) paths.push_back(install_tesseract(dir / fmt::format("t{}", i) / "tesseract").string());
    for (const auto& p : paths) EXPECT_EQ(o::tesseract_version(p), "tesseract 9.9");
    EXPECT_EQ(calls(), 17);
    EXPECT_EQ(o::detail::stored_versions(), 16u);
    // The first sixteen are answered from the store, so the count stays at 17. A full store
    // therefore keeps what it has instead of dropping the oldest entry.
    for (int i = 0; i < 16; ++i) o::tesseract_version(paths[i]);
    EXPECT_EQ(calls(), 17);
    // The seventeenth was never stored, so each of these two calls runs the program: 17 + 2 = 19.
    o::tesseract_version(paths[16]);
    o::tesseract_version(paths[16]);
    EXPECT_EQ(calls(), 19);
    // Not an absolute path to a regular file: none, without running anything.
    fs::create_symlink(paths[0], dir / "link");
    // The link leads to a working program whose version is already stored, yet it is refused,
    // because the path itself must be a regular file.
    EXPECT_EQ(o::tesseract_version((dir / "link").string()), std::nullopt);
    EXPECT_EQ(o::tesseract_version("tesseract"), std::nullopt);
    EXPECT_EQ(calls(), 19);
}

}  // namespace engine_ocr_test
