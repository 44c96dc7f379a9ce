#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testing/peer_cache.h"
#include "testing/scratch.h"

namespace {

TEST(TestingHelpers, RunToolCollectsOutputAndExitCode) {
    auto r = dovel_testing::run_tool({"sh", "-c", "cat; echo err >&2; exit 3"}, "hello");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "hello");
    EXPECT_EQ(r.err, "err\n");
}

TEST(TestingHelpers, MissingProgramReportsMinusOne) {
    auto r = dovel_testing::run_tool({"/nonexistent/program"});
    EXPECT_EQ(r.exit_code, -1);
}

TEST(TestingHelpers, ManifestPasswordIsTheQuotedTextOfTheNote) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"(R4; user password "view"; owner password "master")", "view"},
        {R"(user password ""; owner password "x")", ""},
        {R"(user password unknown; owner password "x")", "x"},
        {R"(owner password unknown; user password "a\"b\\c")", "a\"b\\c"},
        {R"(user password "pässwört")", "pässwört"},
        {R"(as typed: "S\u00aaSL\u00adprep")", std::nullopt},
        {R"(user password "S\u00aaSL")", "S\xC2\xAASL"},
        {R"(password unknown)", std::nullopt},
        {R"(user password "unterminated)", std::nullopt},
    };
    for (const auto& [note, want] : cases) EXPECT_EQ(dovel_testing::manifest_password(note), want) << note;
}

TEST(TestingHelpers, ManifestRowsPointAtFiles) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    auto rows = dovel_testing::read_manifest();
    ASSERT_FALSE(rows.empty());
    EXPECT_FALSE(rows.front().get("path").empty());
}


// The peer cache keeps only answers that depend on nothing but the tool and
// corpus files, and gives a stored answer back only for the same question.
class PeerCache : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("DOVEL_PEER_CACHE");
        if (old) saved_ = old;
        ::setenv("DOVEL_PEER_CACHE", (dir_.path() / "cache").c_str(), 1);
    }
    void TearDown() override {
        if (saved_) ::setenv("DOVEL_PEER_CACHE", saved_->c_str(), 1);
        else ::unsetenv("DOVEL_PEER_CACHE");
    }
    dovel_testing::TempDir dir_;
    std::optional<std::string> saved_;
};

TEST_F(PeerCache, OnlyReadOnlyQuestionsAboutCorpusFilesAreKept) {
    namespace pc = dovel_testing::peer_cache;
    const auto own = (dir_.path() / "own.pdf").string();
    ASSERT_TRUE(dovel_testing::write_file(dir_.path() / "own.pdf", "%PDF-1.4\n", 9));
    const std::vector<std::vector<std::string>> never = {
        {"qpdf", "--check", own},                   // not a corpus file
        {"qpdf", "--check", "/nonexistent/x.pdf"},  // no file at all
        {"pdftotext", own, "-"},
        {"sh", "-c", "echo"},  // not a peer tool
        {"nonexistent-peer", "--check"},
    };
    for (const auto& argv : never) EXPECT_FALSE(pc::key_of(argv)) << argv[0] << " " << argv.back();
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const auto pdfs = dovel_testing::corpus_pdfs("basic");
    ASSERT_FALSE(pdfs.empty());
    const std::string corpus_file = pdfs.front().string();
    struct Case {
        std::vector<std::string> argv;
        bool kept;
    };
    const Case cases[] = {
        {{"qpdf", "--check", corpus_file}, true},
        {{"qpdf", "--json=2", "--json-key=outlines", corpus_file}, true},
        {{"qpdf", corpus_file, own}, false},                     // writes a file
        {{"qpdf", "--decrypt", corpus_file, "out.pdf"}, false},  // writes out.pdf
        {{"qpdf", "--replace-input", corpus_file}, false},
        {{"qpdf", "--split-pages", corpus_file}, false},
        {{"pdfinfo", "-box", corpus_file}, true},
        {{"pdffonts", corpus_file}, true},
        {{"pdftotext", "-f", "1", "-l", "1", corpus_file, "-"}, true},
        {{"pdftotext", corpus_file, own}, false},  // writes own
        {{"pdftotext", corpus_file}, false},       // writes beside the input
        {{"mutool", "trace", corpus_file, "1"}, true},
        {{"mutool", "draw", "-F", "txt", "-o", "-", corpus_file}, true},
        {{"mutool", "draw", "-o", own, corpus_file}, false},
        {{"mutool", "clean", corpus_file, own}, false},
        {{"qpdf", "--check", corpus_file, own}, false},  // an own file among the arguments
        {{"pdfimages", "-list", corpus_file}, true},
        {{"pdfimages", "-list", "-f", "1", "-l", "1", corpus_file}, true},
        {{"pdfimages", "-png", corpus_file, "image"}, false},  // writes image-000.png...
        {{"pdfimages", "-list", corpus_file, own}, false},
        {{"pdfsig", "-nocert", "-no-ocsp", corpus_file}, true},
        {{"pdfsig", corpus_file}, false},                       // checks certificates against a database
        {{"pdfsig", "-nocert", corpus_file}, false},            // may ask a responder
        {{"pdfsig", "-nocert", "-no-ocsp", "-dump", corpus_file}, false},  // writes the signatures
        {{"pdfsig", "-nocert", "-no-ocsp", "-add-signature", corpus_file, own}, false},
    };
    for (const auto& c : cases) {
        if (!dovel_testing::have_tool(c.argv[0])) continue;
        EXPECT_EQ(pc::key_of(c.argv).has_value(), c.kept) << c.argv[0] << " " << c.argv[1];
    }
    // With the cache turned off nothing is kept.
    ::setenv("DOVEL_PEER_CACHE", "", 1);
    EXPECT_FALSE(pc::key_of({"pdfinfo", corpus_file}));
}

// Drawings are kept only where a test asks for them, and only when the
// picture comes on pdftoppm's standard output.
TEST_F(PeerCache, DrawingsOfCorpusPagesAreKeptOnlyOnTheirOwnKey) {
    namespace pc = dovel_testing::peer_cache;
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
    const auto pdfs = dovel_testing::corpus_pdfs("basic");
    ASSERT_FALSE(pdfs.empty());
    const std::string corpus_file = pdfs.front().string();
    const auto own = (dir_.path() / "own.pdf").string();
    ASSERT_TRUE(dovel_testing::write_file(dir_.path() / "own.pdf", "%PDF-1.4\n", 9));
    const std::string root = (dir_.path() / "page").string();
    struct Case {
        std::vector<std::string> argv;
        bool drawing;
    };
    const Case cases[] = {
        {{"pdftoppm", "-r", "300", "-png", "-f", "1", "-l", "1", "-singlefile", corpus_file}, true},
        {{"pdftoppm", "-r", "300", "-f", "1", "-l", "1", "-singlefile", corpus_file}, true},
        {{"pdftoppm", "-r", "300", "-png", "-singlefile", corpus_file, root}, false},  // writes page.png
        {{"pdftoppm", "-r", "300", "-png", "-singlefile", corpus_file, "page"}, false},  // writes ./page.png
        {{"pdftoppm", "-r", "300", own}, false},                                         // not a corpus file
        {{"pdftoppm", "-r", "300", "-"}, false},                                         // standard input
        {{"pdfinfo", corpus_file}, false},  // a printed answer, kept on the ordinary key
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pc::drawing_key_of(c.argv).has_value(), c.drawing) << c.argv.back();
        if (c.argv[0] == "pdftoppm") EXPECT_FALSE(pc::key_of(c.argv)) << c.argv.back();
    }
    ::setenv("DOVEL_PEER_CACHE", "", 1);
    EXPECT_FALSE(pc::drawing_key_of(cases[0].argv));
}

// Without $DOVEL_PEER_CACHE the cache is the machine's folder under the
// user's cache folder, once it has been made; set and empty, there is none.
TEST_F(PeerCache, TheMachinesFolderIsTheCacheOnceItIsMade) {
    namespace pc = dovel_testing::peer_cache;
    dovel_testing::EnvVar xdg{"XDG_CACHE_HOME", (dir_.path() / "user-cache").string()};
    ::unsetenv("DOVEL_PEER_CACHE");
    EXPECT_FALSE(pc::folder()) << "a folder not yet made";
    const auto machine = dir_.path() / "user-cache" / pc::kMachineFolder;
    std::filesystem::create_directories(machine);
    EXPECT_EQ(pc::folder(), machine);
    ::setenv("DOVEL_PEER_CACHE", "", 1);
    EXPECT_FALSE(pc::folder());
    ::setenv("DOVEL_PEER_CACHE", (dir_.path() / "cache").c_str(), 1);
    EXPECT_EQ(pc::folder(), dir_.path() / "cache");
}

// A tool that writes a file is asked once for the same input bytes, wherever
// the input and output lie; other bytes or arguments are another question.
TEST_F(PeerCache, AFileAToolWroteComesBackForTheSameInputBytes) {
    namespace pc = dovel_testing::peer_cache;
    const auto dir = dir_.path();
    const auto runs = dir / "runs";
    const auto copy = [&](const std::filesystem::path& in, const std::filesystem::path& out, const char* flag) {
        return std::vector<std::string>{"/bin/sh", "-c", "cat \"$1\" > \"$2\"; echo run >> \"$3\"", "copy",
                                        in.string(), out.string(), runs.string(), flag};
    };
    for (const char* folder : {"a", "b", "c"}) std::filesystem::create_directories(dir / folder);
    dovel_testing::write_file(dir / "a" / "in.pdf", "one");
    dovel_testing::write_file(dir / "b" / "in.pdf", "one");
    dovel_testing::write_file(dir / "c" / "in.pdf", "two");
    const auto first = dovel_testing::peer_file_run(copy(dir / "a" / "in.pdf", dir / "a" / "out.pdf", "-x"),
                                                    dir / "a" / "in.pdf", dir / "a" / "out.pdf");
    EXPECT_EQ(first.exit_code, 0);
    // The same bytes elsewhere: the kept output, the tool not run again.
    const auto again = dovel_testing::peer_file_run(copy(dir / "b" / "in.pdf", dir / "b" / "out.pdf", "-x"),
                                                    dir / "b" / "in.pdf", dir / "b" / "out.pdf");
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(dovel_testing::read_text(dir / "b" / "out.pdf"), "one");
    EXPECT_EQ(dovel_testing::read_text(runs), "run\n");
    // Other bytes, other arguments: asked again.
    dovel_testing::peer_file_run(copy(dir / "c" / "in.pdf", dir / "c" / "out.pdf", "-x"), dir / "c" / "in.pdf",
                                 dir / "c" / "out.pdf");
    EXPECT_EQ(dovel_testing::read_text(dir / "c" / "out.pdf"), "two");
    dovel_testing::peer_file_run(copy(dir / "b" / "in.pdf", dir / "b" / "out.pdf", "-y"), dir / "b" / "in.pdf",
                                 dir / "b" / "out.pdf");
    EXPECT_EQ(dovel_testing::read_text(runs), "run\nrun\nrun\n");
    // The arguments must name both files.
    EXPECT_FALSE(pc::file_key_of({"/bin/sh", "-c", "true", (dir / "a" / "in.pdf").string()}, dir / "a" / "in.pdf",
                                 dir / "a" / "out.pdf"));
}

// LibreOffice is asked only about the office files whose bytes it has not
// drawn before, wherever they lie, at most `per_run` files a run; the
// others' drawings are written from the cache.
TEST_F(PeerCache, AnOfficeFileDrawnBeforeIsNotConvertedAgain) {
    const auto dir = dir_.path();
    const auto runs = dir / "runs";
    // A stand-in soffice: each input drawn as "drawn:" and its bytes, its
    // name and each run written to the log.
    std::filesystem::create_directories(dir / "bin");
    dovel_testing::write_script(
        dir / "bin" / "soffice",
        "out=\"\"\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in\n    --outdir) out=$2; shift ;;\n"
        "    --convert-to) shift ;;\n    --headless|-env:*) ;;\n"
        "    *) n=$(basename \"$1\"); { printf drawn:; cat \"$1\"; } > \"$out/${n%.*}.pdf\"; echo \"$n\" >> '" +
            runs.string() + "' ;;\n  esac\n  shift\ndone\necho run >> '" + runs.string() + "'\n");
    const char* path = std::getenv("PATH");
    dovel_testing::EnvVar on_path{"PATH", (dir / "bin").string() + ":" + (path ? path : "")};
    for (const char* folder : {"a", "b"}) std::filesystem::create_directories(dir / folder);
    dovel_testing::write_file(dir / "a" / "f0.docx", "one");
    dovel_testing::write_file(dir / "a" / "f1.docx", "two");
    dovel_testing::write_file(dir / "b" / "f0.docx", "one");
    dovel_testing::write_file(dir / "b" / "f7.docx", "three");
    const auto first = dovel_testing::office_to_pdf({(dir / "a" / "f0.docx").string(), (dir / "a" / "f1.docx").string()},
                                                    dir / "a-pdf", dir / "profile", 200, 60);
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(dovel_testing::read_text(runs), "f0.docx\nf1.docx\nrun\n");
    EXPECT_EQ(dovel_testing::read_text(dir / "a-pdf" / "f1.pdf"), "drawn:two");
    // The same bytes as a/f0.docx: written from the cache; f7 asked.
    std::filesystem::remove(runs);
    const auto again = dovel_testing::office_to_pdf({(dir / "b" / "f0.docx").string(), (dir / "b" / "f7.docx").string()},
                                                    dir / "b-pdf", dir / "profile", 200, 60);
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(dovel_testing::read_text(runs), "f7.docx\nrun\n");
    EXPECT_EQ(dovel_testing::read_text(dir / "b-pdf" / "f0.pdf"), "drawn:one");
    EXPECT_EQ(dovel_testing::read_text(dir / "b-pdf" / "f7.pdf"), "drawn:three");
    // Nothing new: no run; new files, one a run.
    std::filesystem::remove(runs);
    dovel_testing::write_file(dir / "b" / "f8.docx", "four");
    dovel_testing::write_file(dir / "b" / "f9.docx", "five");
    dovel_testing::office_to_pdf({(dir / "b" / "f7.docx").string()}, dir / "c-pdf", dir / "profile", 200, 60);
    EXPECT_FALSE(std::filesystem::exists(runs));
    dovel_testing::office_to_pdf({(dir / "b" / "f8.docx").string(), (dir / "b" / "f9.docx").string()}, dir / "d-pdf",
                                 dir / "profile", 1, 60);
    EXPECT_EQ(dovel_testing::read_text(runs), "f8.docx\nrun\nf9.docx\nrun\n");
}

// mutool's drawings go to the folder the next run starts without; other
// answers to the folder itself.
TEST_F(PeerCache, DrawingsOfWholeFilesServeTheirRunOnly) {
    namespace pc = dovel_testing::peer_cache;
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool") || !dovel_testing::have_tool("pdfinfo"))
        GTEST_SKIP() << "mutool or pdfinfo not installed";
    const auto pdfs = dovel_testing::corpus_pdfs("basic");
    ASSERT_FALSE(pdfs.empty());
    const auto cache = dir_.path() / "cache";
    const auto draw = pc::key_of({"mutool", "draw", "-r", "72", "-o", "-", "-F", "pnm", pdfs.front().string()});
    const auto info = pc::key_of({"pdfinfo", pdfs.front().string()});
    ASSERT_TRUE(draw && info);
    pc::store(*draw, {0, "P6 drawing", ""});
    pc::store(*info, {0, "Pages: 1", ""});
    std::size_t run_only = 0, kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(cache / pc::kRunFolder)) run_only += e.is_regular_file();
    for (const auto& e : std::filesystem::directory_iterator(cache)) kept += e.is_regular_file();
    EXPECT_EQ(run_only, 1u);
    EXPECT_EQ(kept, 1u);
    EXPECT_EQ(pc::find(*draw)->out, "P6 drawing");
    EXPECT_EQ(pc::find(*info)->out, "Pages: 1");
}

TEST_F(PeerCache, AStoredAnswerComesBackForTheSameQuestionOnly) {
    namespace pc = dovel_testing::peer_cache;
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfinfo")) GTEST_SKIP() << "pdfinfo not installed";
    const auto pdfs = dovel_testing::corpus_pdfs("basic");
    ASSERT_GE(pdfs.size(), 2u);
    const auto first = pc::key_of({"pdfinfo", pdfs[0].string()});
    const auto second = pc::key_of({"pdfinfo", pdfs[1].string()});
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_FALSE(pc::find(*first));
    pc::store(*first, {3, std::string("out\n\0with a NUL", 15), "err"});
    pc::store(*second, {-1, "killed", ""});  // never kept
    const auto answer = pc::find(*first);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->exit_code, 3);
    EXPECT_EQ(answer->out, std::string("out\n\0with a NUL", 15));
    EXPECT_EQ(answer->err, "err");
    EXPECT_FALSE(pc::find(*second));
    // run_tool answers from the cache: the real tool's answer is computed once.
    const auto real = dovel_testing::run_tool({"pdfinfo", pdfs[1].string()});
    ASSERT_EQ(real.exit_code, 0);
    const auto kept = pc::find(*second);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->out, real.out);
    const auto again = dovel_testing::run_tool({"pdfinfo", pdfs[1].string()});
    EXPECT_EQ(again.out, real.out);
    EXPECT_EQ(again.exit_code, real.exit_code);
}

}  // namespace
