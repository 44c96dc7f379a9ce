// The text recognition tools: the recognition arguments and their messages,
// the page region, the status report, recognition into the document and
// into a new editable file, and the user dictionary file. A recogniser of
// fixed words stands in for the engines, so no outside program reads a page.
#include "automation/ocr_tools.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "engine/edit.h"
#include "engine/ocr.h"
#include "engine/protection.h"
#include "platform/cpu.h"
#include "engine/ocr_fixed_words_testing.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

#include <sys/stat.h>

namespace dovel_automation {
namespace ocr_tools_test {

using nlohmann::json;
namespace eocr = dovel_engine::ocr;

// Gives assertion messages something to stream for either outcome: a successful result holds no
// error to read, so it yields "ok" instead.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Returns the first item of a tool's output as JSON and looks at no later items. A failed call is
// recorded without ending the test and gives a null value, so the checks after it still run and
// may fail as well. A first item of another type makes std::get throw.
json only_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return json();
    return std::get<json>(r->front());
}

// Pages of US Letter: drawings only, or Helvetica text; `page_extra` goes
// into every page dictionary.
std::string document(const std::vector<std::string>& contents, const std::string& page_extra = "") {
    // Objects 1 to 3 are the catalog, the page tree and the font. Page i is object 10 + 2i and its
    // contents the object after it, so two pages take 10 and 12 with contents 11 and 13, and Kids
    // reads "10 0 R 12 0 R ".
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // This must be the same formula as in the loop that builds Kids, or the page tree points
        // at objects that don't exist. Even numbers leave room for the content stream at n + 1.
        const auto n = static_cast<std::uint32_t>(10 + 2 * i);
        b.object(n, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                                "/Resources << /Font << /F 3 0 R >> >> {}>>",
                                n + 1, page_extra));
        b.stream(n + 1, "", contents[i]);
    }
    return b.build();
}

// A page with this content already has text, so recognition skips it by default. The tests use it
// wherever a page has to be passed over.
const std::string kText = "BT /F 12 Tf 72 700 Td (Hello world) Tj ET";
// A filled blue square from (100, 100) to (300, 300) with no text on the page, so recognition does
// read it.
const std::string kDrawing = "0 0 1 rg 100 100 200 200 re f";

using dovel_engine::ocr::test_engines::FixedWords;
using dovel_engine::ocr::test_engines::WithFixedWords;

// One scratch folder, one Automation and one document opened through doc_open. Members are
// destroyed in reverse order, so the Automation goes before the folder object that its file lives
// in. The document handle stays JSON because the tests pass it straight back as the doc argument;
// those calling the session directly convert it to a DocId.
struct Opened {
    dovel_testing::ScratchDir dir;
    Automation a;
    json doc;
    std::filesystem::path file;
    explicit Opened(const std::vector<std::string>& pages, const std::string& page_extra = "") {
        file = dir / "scan.pdf";
        dovel_testing::write_file(file, document(pages, page_extra));
        doc = only_json(a.call("doc_open", {{"path", file.string()}}))["doc"];
    }
};

// An empty argument object gives the defaults, and the later blocks change one or two arguments at
// a time to show how spelling, null and out-of-range numbers are taken.
TEST(OcrSettings, DefaultsAndEachArgument) {
    auto none = Automation::ocr_settings(json::object());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->languages, "en");
    EXPECT_EQ(none->dpi, 300.0f);
    EXPECT_EQ(none->engine, eocr::OcrEngine::Both);
    EXPECT_EQ(none->strategy, eocr::Strategy::Confidence);
    EXPECT_EQ(none->output_mode, eocr::OcrOutput::Searchable);
    EXPECT_FALSE(none->auto_rotate || none->deskew || none->denoise || none->binarize);
    EXPECT_TRUE(none->skip_text_pages);
    EXPECT_FALSE(none->skip_text_files || none->force_ocr);
    EXPECT_EQ(none->confidence_threshold, 60.0f);
    EXPECT_FALSE(none->region || none->tesseract_path);

    // Resolution is clamped to 72 to 600 rather than refused: 50 and even -3 become 72, and 1000
    // becomes 600. A fraction such as 150.5 is kept, and null counts as not given, so the default
    // of 300 applies.
    const std::pair<json, float> dpis[] = {{50, 72}, {1000, 600}, {150.5, 150.5f}, {-3, 72}, {nullptr, 300}};
    for (const auto& [given, want] : dpis) {
        auto s = Automation::ocr_settings({{"dpi", given}});
        ASSERT_TRUE(s) << given;
        EXPECT_EQ(s->dpi, want) << given;
    }
    // Engine names are trimmed and compared without case. Naming a single engine also changes the
    // default strategy to Primary, while "auto" keeps Confidence, the default when no engine is
    // named.
    auto tess = Automation::ocr_settings({{"engine", " Tesseract "}});
    ASSERT_TRUE(tess);
    EXPECT_EQ(tess->engine, eocr::OcrEngine::Tesseract);
    EXPECT_EQ(tess->strategy, eocr::Strategy::Primary);
    auto both = Automation::ocr_settings({{"engine", "AUTO"}});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->strategy, eocr::Strategy::Confidence);
    // A strategy that is given wins over the one the engine implies: "neural" is a single engine,
    // yet the result is Rover and not Primary. "Rover_Vote" and "vote" are accepted as further
    // spellings of the same strategy.
    auto rover = Automation::ocr_settings({{"engine", "neural"}, {"strategy", "Rover_Vote"}});
    ASSERT_TRUE(rover);
    EXPECT_EQ(rover->engine, eocr::OcrEngine::BuiltIn);
    EXPECT_EQ(rover->strategy, eocr::Strategy::Rover);
    auto vote = Automation::ocr_settings({{"strategy", "vote"}});
    ASSERT_TRUE(vote);
    EXPECT_EQ(vote->strategy, eocr::Strategy::Rover);
    // "Editable-Text" is accepted as a spelling of editable; "Text" alone is refused in the next
    // test.
    auto editable = Automation::ocr_settings({{"output_mode", "Editable-Text"}});
    ASSERT_TRUE(editable);
    EXPECT_EQ(editable->output_mode, eocr::OcrOutput::Editable);
    auto keep = Automation::ocr_settings({{"skip_text_pages", false}, {"force_ocr", true}, {"deskew", true}});
    ASSERT_TRUE(keep);
    EXPECT_FALSE(keep->skip_text_pages);
    EXPECT_TRUE(keep->force_ocr && keep->deskew);
    // The default here is true, so this tells null apart from false: a null flag leaves the
    // default in place instead of switching it off.
    auto null_skip = Automation::ocr_settings({{"skip_text_pages", nullptr}});
    ASSERT_TRUE(null_skip);
    EXPECT_TRUE(null_skip->skip_text_pages);
}

TEST(OcrSettings, MessagesInOrder) {
    // Without tesseract English alone is offered.
    dovel_testing::EnvVar no_tesseract("DOVEL_TESSERACT", "/nonexistent/tesseract");
    // Forgets what was cached about the engines, which has to happen after the environment
    // variable is set or an earlier lookup could still answer. The reset at the end of the test
    // keeps this setup from reaching later tests.
    eocr::detail::reset_caches();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rows with two bad arguments fix which is reported: dpi before language, auto_rotate before
    // force_ocr. Engine, strategy and output mode are quoted in normalised form, so " Builtin "
    // appears as "builtin", but a language is quoted as given and "EN" is not taken for "en". NaN
    // is refused like a string, although out-of-range numbers are clamped, and 0 and 1 don't pass
    // as booleans.
    const std::pair<json, std::string> cases[] = {
        {{{"dpi", "300"}}, "dpi must be a number"},
        {{{"dpi", nan}}, "dpi must be a number"},
        {{{"dpi", "x"}, {"language", 3}}, "dpi must be a number"},
        {{{"language", "EN"}}, "unsupported language \"EN\" (supported: en)"},
        {{{"language", 3}}, "language must be a string"},
        {{{"engine", ""}}, "unsupported engine \"\" (neural, tesseract or auto)"},
        {{{"engine", " Builtin "}}, "unsupported engine \"builtin\" (neural, tesseract or auto)"},
        {{{"engine", true}}, "engine must be a string"},
        {{{"strategy", "Best"}}, "unsupported strategy \"best\" (primary, confidence or rover)"},
        {{{"strategy", 1}}, "strategy must be a string"},
        {{{"output_mode", "Text"}}, "unsupported output mode \"text\" (searchable or editable)"},
        {{{"output_mode", 1}}, "output_mode must be a string"},
        {{{"auto_rotate", 1}, {"force_ocr", 1}}, "auto_rotate must be true or false"},
        {{{"deskew", "yes"}}, "deskew must be true or false"},
        {{{"denoise", 0}}, "denoise must be true or false"},
        {{{"binarize", "x"}}, "binarize must be true or false"},
        {{{"skip_text_pages", 1}}, "skip_text_pages must be true or false"},
        {{{"skip_text_files", 1}}, "skip_text_files must be true or false"},
        {{{"force_ocr", "true"}}, "force_ocr must be true or false"},
    };
    for (const auto& [args, want] : cases) {
        auto s = Automation::ocr_settings(args);
        ASSERT_FALSE(s) << args;
        // The kind is checked as well as the text, so these refusals stay recognisable as argument
        // errors.
        EXPECT_EQ(s.error().kind(), ToolError::Kind::Argument) << args;
        EXPECT_EQ(s.error().message(), want) << args;
    }
    eocr::detail::reset_caches();
}

// A tesseract that lists English, German and the orientation data.
TEST(OcrSettings, EveryInstalledLanguageAndCombinations) {
    dovel_testing::ScratchDir dir;
    // The script answers --list-langs and prints nothing for other arguments. Its first output
    // line is a heading, which must not be taken for a language.
    const auto program = dovel_testing::write_script(
        dir / "tesseract", "#!/bin/sh\nif [ \"$1\" = --list-langs ]; then printf 'List of available languages (3):\\ndeu\\neng\\nosd\\n'; fi\n");
    dovel_testing::EnvVar tesseract("DOVEL_TESSERACT", program.string());
    eocr::detail::reset_caches();
    // The three-letter codes are mapped to two-letter ones with names, deu to de and eng to en.
    // The orientation data, osd, is in the script's list but is not offered as a language.
    EXPECT_EQ(eocr::installed_languages({}),
              (std::vector<dovel_ocr::Language>{{"de", "German"}, {"en", "English"}}));
    // Two-letter and three-letter codes are both accepted and may be mixed with "+". The settings
    // keep the spelling and order they were given: "en+deu" stays "en+deu".
    for (const std::string good : {"en", "de", "deu", "eng", "de+en", "eng+deu", "en+deu"}) {
        auto s = Automation::ocr_settings({{"language", good}});
        // Streaming s.error() is fine here because googletest evaluates the streamed part after
        // the check has failed, when an error is present.
        ASSERT_TRUE(s) << good << ": " << s.error().message();
        EXPECT_EQ(s->languages, good);
    }
    // One bad part refuses the whole combination: an unknown code as in "de+fr", or an empty part
    // as in "de+", "+en" and "de++en". The message quotes the full argument, not the part at
    // fault.
    for (const std::string bad : {"fr", "EN", "osd", "de+", "+en", "de++en", "de+fr", ""}) {
        auto s = Automation::ocr_settings({{"language", bad}});
        ASSERT_FALSE(s) << bad;
        EXPECT_EQ(s.error().message(), fmt::format("unsupported language \"{}\" (supported: de, en)", bad));
    }
    // The status report has to offer the same languages that the settings accept, so a caller can
    // pick a code from it and pass it back.
    const json status = only_json(Automation().call("ocr_status", json::object()));
    EXPECT_EQ(status["languages"],
              json::parse(R"([{"code": "de", "name": "German"}, {"code": "en", "name": "English"}])"));
    eocr::detail::reset_caches();
}

TEST(OcrRegion, PointsToRenderPixels) {
    Opened o({kDrawing});
    const DocId id = o.doc.get<DocId>();
    auto settings = Automation::ocr_settings(json::object());
    ASSERT_TRUE(settings);
    // A null region succeeds with an empty optional, hence the two checks: the outer one for an
    // error, the inner one for a region being present.
    auto none = o.a.ocr_region({{"region", nullptr}}, id, 0, *settings);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto r = o.a.ocr_region({{"region", {10, 20, 110, 70}}}, id, 0, *settings);
    ASSERT_TRUE(r && *r) << (r ? "" : r.error().message());
    // Points become pixels by dpi / 72, here 300 / 72 = 4.1667: 10 gives 41.67, 20 gives 83.33,
    // 110 gives 458.33 and 70 gives 291.67. The y values are scaled like the x values and not
    // flipped against the page height.
    const float want[] = {41.67f, 83.33f, 458.33f, 291.67f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR((**r)[i], want[i], 0.01) << i;
    // Corners given in reverse are neither refused nor put in order at this stage: x0 stays the
    // larger value, 110 points or 458.33 pixels.
    auto reversed = o.a.ocr_region({{"region", {110, 70, 10, 20}}}, id, 0, *settings);
    ASSERT_TRUE(reversed && *reversed);
    EXPECT_NEAR((**reversed)[0], 458.33f, 0.01);
    // 1e308 is a valid double but lies beyond the range of float. The coordinate becomes exactly 0
    // and the call still succeeds, so no infinity reaches the pixel region.
    auto huge = o.a.ocr_region({{"region", {1e308, 0, 10, 10}}}, id, 0, *settings);
    ASSERT_TRUE(huge && *huge);
    EXPECT_EQ((**huge)[0], 0.0f);
    // Too few values, a string among the numbers, a string in place of the array, and too many
    // values share one message. The array needs exactly four numbers.
    const json bad[] = {json{10, 20, 110}, json{10, "20", 110, 70}, json("10 20 110 70"), json{10, 20, 110, 70, 1}};
    for (const auto& region : bad) {
        auto e = o.a.ocr_region({{"region", region}}, id, 0, *settings);
        ASSERT_FALSE(e) << region;
        EXPECT_EQ(e.error().message(), "region must be [x0, y0, x1, y1] in points");
    }
    // Converting a region needs the document, so an id that was not opened is an error even though
    // the four numbers are well formed.
    auto gone = o.a.ocr_region({{"region", {1, 2, 3, 4}}}, id + 100, 0, *settings);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "the document could not be read");
}

TEST(OcrStatus, KeysAndFixedLanguage) {
    dovel_testing::EnvVar no_tesseract("DOVEL_TESSERACT", "/nonexistent/tesseract");
    dovel_testing::EnvVar models("DOVEL_MODELS", "/nonexistent/models");
    eocr::detail::reset_caches();
    Automation a;
    const json status = only_json(a.call("ocr_status", json::object()));
    // nlohmann::json keeps object keys sorted, so this list can be compared as a whole, and a key
    // added to or dropped from the report fails the test.
    std::vector<std::string> keys;
    for (const auto& [k, v] : status.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"available", "engines", "languages", "search_dirs"}));
    EXPECT_EQ(status["available"], false);
    // English is listed even though neither engine can run, so a caller must look at "available"
    // and not at the language list to learn whether recognition will work.
    EXPECT_EQ(status["languages"], json::parse(R"([{"code": "en", "name": "English"}])"));
    ASSERT_EQ(status["engines"].size(), 2u);
    EXPECT_EQ(status["engines"][0]["id"], "neural");
    EXPECT_EQ(status["engines"][1]["id"], "tesseract");
    // An engine that can't run still has its entry, with an "unavailable" key beside the false
    // flag.
    for (const auto& e : status["engines"]) {
        EXPECT_EQ(e["available"], false) << e;
        EXPECT_TRUE(e.contains("unavailable")) << e;
    }
    ASSERT_FALSE(status["search_dirs"].empty());
    // The folder named by DOVEL_MODELS comes first in the search list and is reported even when it
    // does not exist.
    EXPECT_EQ(status["search_dirs"][0], "/nonexistent/models");
    eocr::detail::reset_caches();
}

TEST(OcrRecognize, SearchableLayerAndPages) {
    WithFixedWords fixed;
    Opened o({kDrawing, kText});
    const json r = only_json(o.a.call("ocr_recognize", {{"doc", o.doc}, {"engine", "neural"}, {"dpi", 72}}));
    EXPECT_EQ(r["words"], 2);
    ASSERT_EQ(r["pages"].size(), 2u);
    // Page numbers in the result count from 1. The skipped page gets an entry with a reason
    // instead of a word count, so the list has one entry for each page asked for.
    EXPECT_EQ(r["pages"][0], json::parse(R"({"already_on_page": 0, "page": 1, "text": "Recognised words", "words": 2})"));
    EXPECT_EQ(r["pages"][1], json::parse(R"({"page": 2, "skipped": "the page already contains text"})"));
    EXPECT_FALSE(r.contains("warnings"));
    // The undo succeeds because recognition left a step in the document's history, and the undo
    // output names that step.
    const json undo = only_json(o.a.call("edit_undo", {{"doc", o.doc}}));
    EXPECT_NE(undo.dump().find("Recognize text"), std::string::npos) << undo;
}

TEST(OcrRecognize, AllPagesWithTextAddNoStep) {
    WithFixedWords fixed;
    Opened o({kText, kText});
    // A null out counts as not given. A real path would be refused here, because the output mode
    // is searchable.
    const json r = only_json(o.a.call("ocr_recognize", {{"doc", o.doc}, {"engine", "neural"}, {"out", nullptr}}));
    EXPECT_EQ(r["words"], 0);
    for (const auto& p : r["pages"]) EXPECT_TRUE(p.contains("skipped")) << p;
    // Pages with text are found before recognition, so the engine is not called, and with no words
    // to add the history stays empty and the undo fails.
    EXPECT_EQ(fixed.engine->calls, 0);
    EXPECT_FALSE(o.a.call("edit_undo", {{"doc", o.doc}}));
}

TEST(OcrRecognize, RefusalsBeforeAnyPageIsRead) {
    WithFixedWords fixed;
    Opened o({kDrawing, kDrawing, kDrawing});
    // The content is compared at the end, which shows that the refused editable output did not
    // touch a file already at that path.
    dovel_testing::write_file(o.dir / "taken.pdf", "keep");
    struct Case {
        json args;
        std::string error;
    };
    // The first row has two faults, an unknown engine and pages that is not an array, and the
    // engine is reported. A region needs exactly one named page, so both leaving pages out and
    // naming two are refused. The row that gives no message expects the engine's own
    // kTesseractNotFound.
    const Case cases[] = {
        {{{"engine", "x"}, {"pages", "1"}}, "unsupported engine \"x\" (neural, tesseract or auto)"},
        {{{"pages", {0}}}, "page numbers start at 1 (got 0)"},
        {{{"pages", {4}}}, "page 4 is out of range: the document has 3 pages"},
        {{{"region", {1, 2, 3, 4}}}, "region reads one page: name it in pages"},
        {{{"region", {1, 2, 3, 4}}, {"pages", {2, 3}}}, "region reads one page: name it in pages"},
        {{{"region", {1, 2, 3}}, {"pages", {2}}}, "region must be [x0, y0, x1, y1] in points"},
        {{{"out", "x.pdf"}}, "out is only used with output_mode editable; remove it, or choose editable"},
        {{{"output_mode", "editable"}}, "missing argument out"},
        {{{"output_mode", "editable"}, {"out", o.file.string()}},
         "out is the source document; the editable output is a new file, so choose another path"},
        {{{"output_mode", "editable"}, {"out", (o.dir / "taken.pdf").string()}},
         fmt::format("out already exists ({}); the editable output is a new file, so choose a path that does not "
                     "exist yet",
                     (o.dir / "taken.pdf").string())},
        {{{"engine", "tesseract"}, {"out", nullptr}}, ""},
    };
    dovel_testing::EnvVar no_tesseract("DOVEL_TESSERACT", "/nonexistent/tesseract");
    for (const auto& c : cases) {
        json args = c.args;
        args["doc"] = o.doc;
        // Rows that test something else name the neural engine, so the missing tesseract can't be
        // the reason for their refusal.
        if (!args.contains("engine")) args["engine"] = "neural";
        auto r = o.a.call("ocr_recognize", args);
        ASSERT_FALSE(r) << args;
        if (!c.error.empty()) EXPECT_EQ(r.error().message(), c.error) << args;
        else EXPECT_EQ(r.error().message(), eocr::kTesseractNotFound) << args;
    }
    EXPECT_EQ(fixed.engine->calls, 0);
    EXPECT_EQ(dovel_testing::read_text(o.dir / "taken.pdf"), "keep");
    EXPECT_FALSE(o.a.call("edit_undo", {{"doc", o.doc}}));
}

TEST(OcrRecognize, EditableIsANewFile) {
    WithFixedWords fixed;
    Opened o({kDrawing, kDrawing});
    const auto before = dovel_testing::read_text(o.file);
    // Neither of the two folders exists yet; the tool has to create them on the way to the new
    // file.
    const auto out = o.dir / "new" / "folder" / "text.pdf";
    const json r = only_json(o.a.call("ocr_recognize", {{"doc", o.doc},
                                                        {"engine", "neural"},
                                                        {"output_mode", "editable"},
                                                        {"pages", {2}},
                                                        {"region", {0, 0, 612, 792}},
                                                        {"out", out.string()}}));
    EXPECT_EQ(r["out"], out.string());
    EXPECT_EQ(r["words"], 2);
    // The result lists the requested page alone, under its number in the source document, 2, and
    // not its position in the new file.
    ASSERT_EQ(r["pages"].size(), 1u);
    EXPECT_EQ(r["pages"][0]["page"], 2);
    EXPECT_EQ(r["pages"][0]["text"], "Recognised words");
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_TRUE(dovel_testing::read_text(out).starts_with("%PDF-"));
    // Editable output leaves the source alone in both senses: the file keeps its bytes, and the
    // open document gets no undo step.
    EXPECT_EQ(dovel_testing::read_text(o.file), before);
    EXPECT_FALSE(o.a.call("edit_undo", {{"doc", o.doc}}));
}

TEST(OcrRecognize, EditableWithoutWordsFails) {
    WithFixedWords fixed;
    // The one page has text and is skipped, so no words are found. That is an error for editable
    // output, whereas searchable recognition of such pages succeeds with zero words.
    Opened o({kText});
    const auto out = o.dir / "text.pdf";
    auto r = o.a.call("ocr_recognize", {{"doc", o.doc}, {"engine", "neural"}, {"output_mode", "editable"},
                                        {"out", out.string()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the recognition found no words, so there is no editable text to write");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(OcrDictionary, NamesAndRefusals) {
    // The part between "ocr-dictionary" and ".txt" may be missing, and may hold '-' or '_'.
    for (std::string_view name : {"ocr-dictionary-en.txt", "ocr-dictionary.txt", "ocr-dictionary_de-AT.txt"})
        EXPECT_TRUE(ocr_tools::dictionary_name(name)) << name;
    // The prefix with its hyphen has 15 bytes and ".txt" has 4, so 46 letters make 65 and the 45
    // used below make 64, the longest name accepted.
    const std::string long_name = "ocr-dictionary-" + std::string(46, 'a') + ".txt";  // 65 bytes
    // In turn: the prefix is missing, the extension is wrong, a space is not an allowed character,
    // the prefix is one letter short, and the name is one byte too long.
    for (std::string_view name : std::vector<std::string_view>{"dictionary-en.txt", "ocr-dictionary-en.json",
                                                               "ocr-dictionary en.txt", "ocr-dictionar.txt", long_name})
        EXPECT_FALSE(ocr_tools::dictionary_name(name)) << name;
    EXPECT_TRUE(ocr_tools::dictionary_name("ocr-dictionary-" + std::string(45, 'a') + ".txt"));  // 64 bytes

    dovel_testing::ScratchDir dir;
    Automation a;
    const auto file = (dir / "ocr-dictionary-en.txt").string();
    const std::string bad_name =
        "path must name a dictionary file: ocr-dictionary-<language>.txt (letters, digits, '-', '_' and '.' only)";
    // The last component of the path is judged, so ending in "x" is refused even though a valid
    // name comes earlier. With neither add nor remove the call is a plain listing, which fails
    // when the file is missing. A word may not contain a tab, and 1025 bytes is one over the
    // limit.
    const std::pair<json, std::string> cases[] = {
        {{{"path", file}, {"add", "x"}}, "add must be an array of strings"},
        {{{"path", file}, {"remove", {1}}}, "remove must be an array of strings"},
        {{{"path", (dir / "words.txt").string()}, {"add", json::array()}}, bad_name},
        {{{"path", (dir / "ocr-dictionary-en.txt" / ".." / "x").string()}}, bad_name},
        {{{"path", file}}, "OCR dictionary: No such file or directory"},
        {{{"path", file}, {"add", {"tab\there"}}}, "dictionary words must be nonempty single lines of at most 1024 bytes"},
        {{{"path", file}, {"add", {std::string(1025, 'a')}}},
         "dictionary words must be nonempty single lines of at most 1024 bytes"},
    };
    for (const auto& [args, want] : cases) {
        auto r = a.call("ocr_dictionary", args);
        ASSERT_FALSE(r) << args;
        EXPECT_EQ(r.error().message(), want) << args;
    }
    // The file did not exist before the loop, so its absence shows that the refused additions
    // wrote nothing, not even an empty file.
    EXPECT_FALSE(std::filesystem::exists(file));
    json many = json::array();
    // One word over the limit of 65,536. The words are identical, so the limit applies to the
    // entries given and not to the distinct words left after merging.
    for (int i = 0; i < 65'537; ++i) many.push_back("w");
    auto too_many = a.call("ocr_dictionary", {{"path", file}, {"add", many}});
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().message(), "at most 65536 dictionary words are allowed");
}

TEST(OcrDictionary, AddRemoveAndList) {
    dovel_testing::ScratchDir dir;
    Automation a;
    const auto file = (dir / "ocr-dictionary-en.txt").string();
    // An empty add array still counts as a change and creates an empty file, unlike leaving add
    // out, which lists and fails on a missing file.
    const json empty = only_json(a.call("ocr_dictionary", {{"path", file}, {"add", json::array()}}));
    EXPECT_EQ(empty, (json{{"count", 0}, {"path", file}, {"words", json::array()}}));
    EXPECT_EQ(dovel_testing::read_text(file), "");
    // Words are trimmed and lower-cased before they are merged: "Hello" and "  hello " become one
    // entry, so three given words give a count of 2. The file holds one word on each line, with a
    // newline after the last.
    const json added = only_json(a.call("ocr_dictionary", {{"path", file}, {"add", {"Hello", "  hello ", "Zeta"}}}));
    EXPECT_EQ(added["count"], 2);
    EXPECT_EQ(added["words"], (json{"hello", "zeta"}));
    EXPECT_EQ(dovel_testing::read_text(file), "hello\nzeta\n");
    // Removal comes before addition: zeta is taken out and then put back, so both words remain. In
    // the opposite order only hello would be left. Words to remove are lower-cased too, which is
    // why "ZETA" matches.
    const json both = only_json(a.call("ocr_dictionary", {{"path", file}, {"add", {"zeta"}}, {"remove", {"ZETA"}}}));
    EXPECT_EQ(both["words"], (json{"hello", "zeta"}));
    const json removed = only_json(a.call("ocr_dictionary", {{"path", file}, {"remove", {"HELLO"}}}));
    EXPECT_EQ(removed["words"], (json{"zeta"}));
    const json listed = only_json(a.call("ocr_dictionary", {{"path", file}}));
    EXPECT_EQ(listed["words"], (json{"zeta"}));

    // The size limit: exactly 4 MiB in the tool's own form is listed, one byte more is refused.
    std::string text;
    // A line is 'w', 7 digits, 55 times 'x' and a newline, 64 bytes, and 65,536 × 64 = 4,194,304.
    // The zero padding keeps the lines equally long and in sorted order, so the file looks like
    // one the tool wrote.
    for (int i = 0; i < 65'536; ++i) text += fmt::format("w{:07}{}\n", i, std::string(55, 'x'));
    ASSERT_EQ(text.size(), 4'194'304u);
    dovel_testing::write_file(file, text);
    const json big = only_json(a.call("ocr_dictionary", {{"path", file}}));
    EXPECT_EQ(big["count"].get<std::size_t>(), static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    // This brings the file to 4,194,306 bytes and 65,537 words; of the two, the size is what the
    // error reports.
    dovel_testing::write_file(file, text + "y\n");
    auto over = a.call("ocr_dictionary", {{"path", file}});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "OCR dictionary exceeds 4 MiB");
}

}  // namespace ocr_tools_test
}  // namespace dovel_automation

namespace dovel_automation {
namespace ocr_review_test {

using nlohmann::json;
using ocr_tools_test::document;
using ocr_tools_test::err_of;
using ocr_tools_test::kDrawing;
using ocr_tools_test::kText;
using ocr_tools_test::only_json;
using ocr_tools_test::Opened;
using dovel_engine::ocr::test_engines::WithFixedWords;

// At 72 dpi one pixel is one point, so the pixel boxes given to the recogniser can be compared
// directly with the boxes in the results.
const json kNeural = {{"engine", "neural"}, {"dpi", 72}};

// Merges two argument objects, with the second winning: {"dpi": "300"} replaces the 72 of kNeural.
// The first is taken by value, so the shared constant stays as it is. A null is copied like other
// values and doesn't remove the key.
json with(json args, const json& more) {
    for (const auto& [k, v] : more.items()) args[k] = v;
    return args;
}

// ocr_words over the document with the fixed recogniser at one pixel per point.
json words_of(Opened& o, const json& more = json::object()) {
    return only_json(o.a.call("ocr_words", with(with(kNeural, {{"doc", o.doc}}), more)));
}

TEST(OcrWords, BandsConfidencesAndBoxes) {
    WithFixedWords fixed;
    // The confidences sit around the limit of 70: 70.0 is medium and no suspect, 69.99 is low and
    // a suspect. The last word has no confidence, which gives it no band, doesn't make it a
    // suspect and keeps it out of the mean.
    fixed.engine->words = {
        {"ninety", "neural", 89.96f, 72, 100, 160, 116},
        {"seventy", "neural", 70.0f, 170, 100, 220, 116},
        {"below", "neural", 69.99f, 230, 100, 260, 116},
        {"unknown", "neural", std::nullopt, 270, 100, 300, 116},
    };
    Opened o({kDrawing, kText});
    const json r = words_of(o);
    EXPECT_EQ(r["words"], 4);
    EXPECT_EQ(r["suspects"], 1);
    // A review handle appears in the result when retain_review asks for one; this call did not.
    EXPECT_FALSE(r.contains("review"));
    ASSERT_EQ(r["pages"].size(), 2u);
    const json& page = r["pages"][0];
    EXPECT_EQ(page["page"], 1);
    EXPECT_EQ(page["already_on_page"], 0);
    EXPECT_FALSE(page.contains("skipped"));
    // (89.96 + 70 + 69.99) / 3 is 76.65 in single precision, whose tenths
    // (766.5) round away from zero.
    EXPECT_EQ(page["mean_confidence"].dump(), "76.69999694824219");
    const json& w = page["words"];
    ASSERT_EQ(w.size(), 4u);
    // Confidences are shown to one decimal, but the band comes from the unrounded value: 89.96 is
    // shown as 90.0 and 69.99 as 70.0, and the latter is still low and a suspect.
    EXPECT_EQ(w[0]["confidence"].dump(), "90.0");
    EXPECT_EQ(w[0]["band"], "medium");
    EXPECT_EQ(w[0]["suspect"], false);
    EXPECT_EQ(w[0]["source"], "neural");
    EXPECT_EQ(w[0]["text"], "ninety");
    EXPECT_EQ(w[1]["band"], "medium");
    EXPECT_EQ(w[1]["suspect"], false);
    EXPECT_EQ(w[2]["band"], "low");
    EXPECT_EQ(w[2]["suspect"], true);
    EXPECT_EQ(w[2]["confidence"].dump(), "70.0");
    EXPECT_TRUE(w[3]["band"].is_null());
    EXPECT_TRUE(w[3]["confidence"].is_null());
    EXPECT_EQ(w[3]["suspect"], false);
    // The box is where the word was read on the displayed page.
    ASSERT_EQ(w[0]["box"].size(), 4u);
    // The word was read from (72, 100) to (160, 116). The result gives left, top, width and
    // height, hence 160 - 72 = 88 and 116 - 100 = 16.
    const double want[] = {72, 100, 88, 16};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(w[0]["box"][i].get<double>(), want[i], 0.01) << w[0]["box"];
    // Coordinates are written as floating point even when they are whole numbers, so clients see
    // one number type.
    EXPECT_TRUE(w[0]["box"][0].is_number_float());
    // The page with text is skipped and lists nothing.
    EXPECT_EQ(r["pages"][1], json::parse(R"({"already_on_page": 0, "mean_confidence": null, "page": 2,
                                             "skipped": "the page already contains text", "words": []})"));
    // Listing words is a pure reading: it leaves no step to undo.
    EXPECT_FALSE(o.a.call("edit_undo", {{"doc", o.doc}}));

    // A confidence that is not a number is low, a suspect, and leaves the mean without a value.
    fixed.engine->words = {{"odd", "neural", NAN, 72, 100, 160, 116}};
    const json odd = words_of(o, {{"pages", {1}}});
    EXPECT_EQ(odd["suspects"], 1);
    EXPECT_EQ(odd["pages"][0]["words"][0]["band"], "low");
    EXPECT_TRUE(odd["pages"][0]["words"][0]["confidence"].is_null());
    EXPECT_TRUE(odd["pages"][0]["mean_confidence"].is_null());
}

TEST(OcrWords, BoxesOnTurnedPages) {
    WithFixedWords fixed;
    fixed.engine->words = {{"corner", "neural", 95, 10, 20, 110, 40}};
    // Whatever the page's rotation, the box comes back as it was read on the displayed page, (10,
    // 20) with size 100 by 20. A conversion to user space and back that ignored /Rotate would move
    // it or swap its sides.
    for (int rotate : {90, 180, 270}) {
        Opened o({kDrawing}, fmt::format("/Rotate {} ", rotate));
        const json r = words_of(o);
        const json& box = r["pages"][0]["words"][0]["box"];
        const double want[] = {10, 20, 100, 20};
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[i].get<double>(), want[i], 0.01) << rotate << box;
    }
    // On a page turned by 90 the user space's bottom-left corner shows at the top-left.
    Opened o({kDrawing}, "/Rotate 90 ");
    auto& session = o.a.session();
    const auto id = o.doc.get<dovel_engine::document::DocId>();
    // The job supplies the geometry of page 0, counted from zero here, that review_page_json needs
    // to turn user-space points into a displayed box. No recognition is run.
    auto job = session.ocr_job(id, {0}, *Automation::ocr_settings(kNeural));
    ASSERT_TRUE(job);
    dovel_engine::ocr::OcrPage page;
    // A word placed by hand through three user-space points, (0, 0), (10, 0) and (0, 10), so the
    // expected corner doesn't depend on the conversion that recognition makes.
    page.words = {{"low", "neural", 90, {0, 0}, {10, 0}, {0, 10}, std::nullopt}};
    const json box = ocr_tools::review_page_json(page, &job->pages[0])["words"][0]["box"];
    EXPECT_NEAR(box[0].get<double>(), 0, 0.01) << box;
    EXPECT_NEAR(box[1].get<double>(), 0, 0.01) << box;
}

TEST(OcrWords, RefusalsBeforeAnyPageIsRead) {
    WithFixedWords fixed;
    Opened o({kDrawing, kDrawing});
    // Each row is laid over kNeural, so its "dpi" replaces the 72 there. A region with two named
    // pages is refused just like one with none.
    const std::pair<json, std::string> cases[] = {
        {{{"region", {1, 2, 3, 4}}}, "region reads one page: name it in pages"},
        {{{"region", {1, 2, 3, 4}}, {"pages", {1, 2}}}, "region reads one page: name it in pages"},
        {{{"retain_review", "yes"}}, "retain_review must be true or false"},
        {{{"dpi", "300"}}, "dpi must be a number"},
        {{{"pages", {3}}}, "page 3 is out of range: the document has 2 pages"},
    };
    for (const auto& [args, want] : cases) {
        auto r = o.a.call("ocr_words", with(with(kNeural, {{"doc", o.doc}}), args));
        ASSERT_FALSE(r) << args;
        EXPECT_EQ(r.error().message(), want) << args;
    }
    EXPECT_EQ(fixed.engine->calls, 0);
    // A region of one page is read from that page alone.
    const json one = words_of(o, {{"pages", {2}}, {"region", {0, 0, 612, 792}}, {"retain_review", nullptr}});
    EXPECT_EQ(one["pages"].size(), 1u);
    EXPECT_EQ(one["pages"][0]["page"], 2);
    EXPECT_FALSE(one.contains("review"));
}

TEST(OcrWords, AtMostEightReviewsWithFreshHandles) {
    WithFixedWords fixed;
    dovel_testing::ScratchDir dir;
    Automation a;
    std::vector<json> docs;
    // Nine documents because a document holds one review at a time: eight fill the limit and the
    // ninth goes over it.
    for (int i = 0; i < 9; ++i) {
        const auto file = dir / fmt::format("scan{}.pdf", i);
        dovel_testing::write_file(file, document({kDrawing}));
        docs.push_back(only_json(a.call("doc_open", {{"path", file.string()}}))["doc"]);
    }
    std::set<std::uint64_t> handles;
    for (int i = 0; i < 8; ++i) {
        const json r = only_json(a.call("ocr_words", with(kNeural, {{"doc", docs[i]}, {"retain_review", true}})));
        handles.insert(r["review"].get<std::uint64_t>());
    }
    EXPECT_EQ(handles, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Remembered so that the refusal of the ninth can be shown to come before its page is read.
    const int calls = fixed.engine->calls;
    auto ninth = a.call("ocr_words", with(kNeural, {{"doc", docs[8]}, {"retain_review", true}}));
    ASSERT_FALSE(ninth);
    EXPECT_EQ(ninth.error().message(), "at most 8 OCR reviews may be retained; discard one first");
    EXPECT_EQ(fixed.engine->calls, calls);
    // Without retaining, the ninth document is still read.
    EXPECT_TRUE(a.call("ocr_words", with(kNeural, {{"doc", docs[8]}})));
    // Retaining again replaces the document's review under a new handle.
    const json again = only_json(a.call("ocr_words", with(kNeural, {{"doc", docs[0]}, {"retain_review", true}})));
    // Replacing doesn't count against the limit, since document 0 already holds one of the eight
    // places. The new handle is 9: neither the refused call nor the one without retaining used up
    // a number.
    EXPECT_EQ(again["review"], 9);
    auto old = a.call("ocr_review_apply", {{"doc", docs[0]}, {"review", 1}});
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().message(), "unknown OCR review for this document; call ocr_words with retain_review");
    // Another document's handle, a negative one and zero are refused alike.
    for (const json& handle : {json(2), json(-1), json(0)}) {
        auto r = a.call("ocr_review_apply", {{"doc", docs[0]}, {"review", handle}});
        ASSERT_FALSE(r) << handle;
        EXPECT_EQ(r.error().message(), "unknown OCR review for this document; call ocr_words with retain_review");
    }
    // Closing a document drops its review, so another may be retained.
    ASSERT_TRUE(a.call("doc_close", {{"doc", docs[1]}, {"discard_changes", true}}));
    const json ninth_now = only_json(a.call("ocr_words", with(kNeural, {{"doc", docs[8]}, {"retain_review", true}})));
    EXPECT_EQ(ninth_now["review"], 10);
    // A discard frees a place too; handles keep counting.
    EXPECT_EQ(only_json(a.call("ocr_review_apply", {{"doc", docs[2]}, {"review", 3}, {"discard", true},
                                                    {"corrections", nullptr}})),
              (json{{"discarded", 3}}));
    EXPECT_EQ(only_json(a.call("ocr_words", with(kNeural, {{"doc", docs[2]}, {"retain_review", true}})))["review"], 11);
}

TEST(OcrWords, RefusedWithoutCopyPermission) {
    WithFixedWords fixed;
    Opened o({kDrawing});
    const auto id = o.doc.get<dovel_engine::document::DocId>();
    dovel_engine::protection::Protection p;
    p.open_password = "u";
    p.permissions_password = "o";
    p.changes = dovel_engine::protection::Changes::AnyExceptExtract;  // changes allowed, copying not
    ASSERT_TRUE(o.a.session().apply(id, dovel_engine::edit::Protect{p}));
    auto bytes = o.a.session().save_bytes(id);
    ASSERT_TRUE(bytes) << bytes.error().message();
    // The saved bytes are opened again with the open password. That gives the restricted
    // permissions, which the permissions password would lift.
    auto user = o.a.session().open("p.pdf", std::nullopt, *bytes, std::string("u"));
    ASSERT_TRUE(user);
    auto r = o.a.call("ocr_words", with(kNeural, {{"doc", *user}, {"retain_review", true}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the document's security settings don't allow copying text and images; open it "
                                   "with the owner password to make this change");
    // The refusal comes before recognition, so text that may not be copied is not even read from
    // the page.
    EXPECT_EQ(fixed.engine->calls, 0);
    // Searchable recognition may go on, but shows no text.
    const json recognised = only_json(o.a.call("ocr_recognize", with(kNeural, {{"doc", *user}})));
    EXPECT_EQ(recognised["words"], 2);
    EXPECT_FALSE(recognised["pages"][0].contains("text")) << recognised;
}

// A document of two drawn pages and one of text, its review retained.
struct Reviewed : Opened {
    std::int64_t review = 0;
    Reviewed() : Opened({kDrawing, kText, kDrawing}) {
        review = only_json(a.call("ocr_words", with(kNeural, {{"doc", doc}, {"retain_review", true}})))["review"];
    }
    // Sends the stored document and handle with the extra arguments laid over them. Without an
    // output_mode the review goes into the document itself as a searchable layer.
    Output apply(const json& more) { return a.call("ocr_review_apply", with({{"doc", doc}, {"review", review}}, more)); }
};

TEST(OcrReviewApply, CorrectionChecksInOrder) {
    WithFixedWords fixed;
    Reviewed r;
    json many = json::array();
    // One more than the limit. The entries are identical, so getting the count message also shows
    // that the limit is checked before duplicates are looked for.
    for (int i = 0; i < 65'537; ++i) many.push_back(json{{"page", 1}, {"word", 1}, {"text", "x"}});
    // 2 MiB and one byte. One such text fits under the limit, but two add up to 4,194,306 bytes
    // against 4,194,304, so the limit is on the sum of the texts.
    const std::string big(2'097'153, 'a');
    // A correction is addressed by page and word, both from 1. Repeating a word is refused even
    // with the same text. Page 4 is not in the review; page 2 is, but it was skipped and has no
    // words. A blank text removes its word, so blanking all four leaves nothing to apply. Unlike
    // in ocr_recognize, output_mode must be in exact lower case here.
    const std::pair<json, std::string> cases[] = {
        {{{"discard", 1}}, "discard must be true or false"},
        {{{"discard", true}, {"corrections", json::array()}}, "discard cannot include corrections"},
        {{{"corrections", json::object()}}, "corrections must be an array"},
        {{{"corrections", many}}, "at most 65536 OCR corrections are allowed"},
        {{{"corrections", {1}}}, "corrections accept only page, word and text"},
        {{{"corrections", {{{"page", 1}, {"word", 1}, {"text", "x"}, {"note", ""}}}}},
         "corrections accept only page, word and text"},
        {{{"corrections", {{{"word", 1}, {"text", "x"}}}}}, "missing argument page"},
        {{{"corrections", {{{"page", 1.5}, {"word", 1}, {"text", "x"}}}}}, "page must be an integer"},
        {{{"corrections", {{{"page", 0}, {"word", 1}, {"text", "x"}}}}}, "page must be a 1-based position"},
        {{{"corrections", {{{"page", 1}, {"word", 0}, {"text", "x"}}}}}, "word must be a 1-based position"},
        {{{"corrections", {{{"page", 1}, {"word", 1}, {"text", 5}}}}}, "text must be a string"},
        {{{"corrections", {{{"page", 1}, {"word", 1}, {"text", big}}, {{"page", 1}, {"word", 2}, {"text", big}}}}},
         "OCR corrections exceed 4 MiB"},
        {{{"corrections", {{{"page", 1}, {"word", 1}, {"text", "a"}}, {{"page", 1}, {"word", 1}, {"text", "a"}}}}},
         "duplicate OCR word correction"},
        {{{"corrections", {{{"page", 4}, {"word", 1}, {"text", "x"}}}}}, "page is not in this OCR review"},
        {{{"corrections", {{{"page", 1}, {"word", 3}, {"text", "x"}}}}}, "word is not in this OCR review"},
        {{{"corrections", {{{"page", 2}, {"word", 1}, {"text", "x"}}}}}, "word is not in this OCR review"},
        {{{"corrections", {{{"page", 1}, {"word", 1}, {"text", " "}}, {{"page", 1}, {"word", 2}, {"text", "\t"}},
                           {{"page", 3}, {"word", 1}, {"text", ""}}, {{"page", 3}, {"word", 2}, {"text", " \n"}}}}},
         "the OCR review has no words to apply"},
        {{{"output_mode", "Searchable"}}, "output_mode must be searchable or editable"},
        {{{"out", ""}}, "out is only for editable output"},
        {{{"output_mode", "editable"}}, "missing argument out"},
        {{{"output_mode", "editable"}, {"out", r.file.string()}}, "out is the source document; choose a new file"},
    };
    for (const auto& [args, want] : cases) {
        auto out = r.apply(args);
        // Some rows hold megabytes of text, so the failure message shows the first 200 characters.
        ASSERT_FALSE(out) << args.dump().substr(0, 200);
        EXPECT_EQ(out.error().message(), want) << args.dump().substr(0, 200);
    }
    // Every refusal left the review and the document as they were.
    EXPECT_FALSE(r.a.call("edit_undo", {{"doc", r.doc}}));
    // One word is replaced and one is blanked, which drops it: 4 - 1 = 3 words applied. Page 3's
    // other word goes in as it was recognised.
    const json applied = only_json(r.apply({{"corrections", {{{"page", 1}, {"word", 1}, {"text", "Corrected"}},
                                                             {{"page", 3}, {"word", 2}, {"text", "  "}}}}}));
    EXPECT_EQ(applied, (json{{"applied", 3}, {"review", r.review}}));
    const json undo = only_json(r.a.call("edit_undo", {{"doc", r.doc}}));
    EXPECT_NE(undo.dump().find("Recognize text"), std::string::npos) << undo;
    // An applied review is consumed.
    auto again = r.apply(json::object());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "unknown OCR review for this document; call ocr_words with retain_review");
}

TEST(OcrReviewApply, StaleReviewsAreRefusedAndKept) {
    WithFixedWords fixed;
    Reviewed r;
    // Changing the title leaves the pages alone, yet it makes the review stale: the check covers
    // the document's state and not just page content.
    ASSERT_TRUE(r.a.call("doc_set_info", {{"doc", r.doc}, {"key", "Title"}, {"value", "Edited"}}));
    auto stale = r.apply(json::object());
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message(), "the document changed since recognition started");
    // Undoing the edit does not bring the recognised state back.
    ASSERT_TRUE(r.a.call("edit_undo", {{"doc", r.doc}}));
    auto still = r.apply(json::object());
    ASSERT_FALSE(still);
    // The stale review is still there: a discard succeeds.
    EXPECT_EQ(only_json(r.apply({{"discard", true}})), (json{{"discarded", r.review}}));

    // A page rotation between the two calls.
    r.review = only_json(r.a.call("ocr_words", with(kNeural, {{"doc", r.doc}, {"retain_review", true}})))["review"];
    ASSERT_TRUE(r.a.call("page_rotate", {{"doc", r.doc}, {"pages", {1}}, {"degrees", 90}}));
    auto turned = r.apply(json::object());
    ASSERT_FALSE(turned);
    EXPECT_EQ(turned.error().message(), "the document changed since recognition started");
}

TEST(OcrReviewApply, EditableOutput) {
    WithFixedWords fixed;
    Reviewed r;
    const auto before = dovel_testing::read_text(r.file);
    const auto taken = r.dir / "taken.pdf";
    dovel_testing::write_file(taken, "keep");
    // The path is refused before anything is written, and the refusal doesn't consume the review,
    // so the next call can use the same handle.
    auto exists = r.apply({{"output_mode", "editable"}, {"out", taken.string()}});
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().message(),
              fmt::format("out already exists ({}); choose a path that does not exist yet", taken.string()));
    EXPECT_EQ(dovel_testing::read_text(taken), "keep");
    // The same handle again, into a new folder.
    const auto out = r.dir / "new" / "edited.pdf";
    const json done = only_json(r.apply({{"output_mode", "editable"},
                                         {"out", out.string()},
                                         {"corrections", {{{"page", 3}, {"word", 1}, {"text", "Third"}}}}}));
    // The correction replaces a word without adding or removing one, so the count stays at 4.
    EXPECT_EQ(done, (json{{"out", out.string()}, {"review", r.review}, {"words", 4}}));
    EXPECT_TRUE(dovel_testing::read_text(out).starts_with("%PDF-"));
    EXPECT_EQ(dovel_testing::read_text(r.file), before);
    EXPECT_FALSE(r.a.call("edit_undo", {{"doc", r.doc}}));
    // The output path is free this time; the call fails because the successful write consumed the
    // review.
    EXPECT_FALSE(r.apply({{"output_mode", "editable"}, {"out", (r.dir / "other.pdf").string()}}));
}

}  // namespace ocr_review_test

namespace ocr_files_test {

using nlohmann::json;
using ocr_tools_test::document;
using ocr_tools_test::kDrawing;
using ocr_tools_test::kText;
using ocr_tools_test::only_json;
using dovel_engine::ocr::test_engines::WithFixedWords;

const json kNeural = {{"engine", "neural"}, {"dpi", 72}};

// Arguments for ocr_recognize_files: the neural engine at 72 dpi, the inputs and the output
// folder, with the extra ones applied last so that they can replace any of these.
json args_for(const std::vector<std::string>& paths, const std::filesystem::path& folder, json more = json::object()) {
    json args = kNeural;
    args["paths"] = paths;
    args["folder"] = folder.string();
    for (const auto& [k, v] : more.items()) args[k] = v;
    return args;
}

TEST(OcrRecognizeFiles, NameRefusalsBeforeAnyFileIsRead) {
    WithFixedWords fixed;
    dovel_testing::ScratchDir dir;
    Automation a;
    const auto out = dir / "out";
    // Names are compared without case and without trailing dots or spaces. A path with no usable
    // name, such as "a/.." or "/", becomes document.pdf. Equal spellings are listed once,
    // different ones in order of appearance, and groups are ordered by name, so x comes before y
    // although y was given first. None of these files exist, so the check can't depend on opening
    // them.
    const std::pair<std::vector<std::string>, std::string> shared[] = {
        {{"a/report.pdf", "b/REPORT.pdf"}, "report.pdf, REPORT.pdf"},
        {{"a/x.pdf", "b/x.pdf"}, "x.pdf"},
        {{"Scan.pdf", "c/scan.pdf", "d/scan.pdf.", "e/other.pdf"}, "Scan.pdf, scan.pdf, scan.pdf."},
        {{"a/..", "/"}, "document.pdf"},
        {{"b/y.pdf", "a/x.pdf", "c/x.pdf ", "d/Y.PDF"}, "x.pdf, x.pdf , y.pdf, Y.PDF"},
    };
    for (const auto& [paths, names] : shared) {
        auto r = a.call("ocr_recognize_files", args_for(paths, out));
        ASSERT_FALSE(r) << names;
        EXPECT_EQ(r.error().message(), "several paths share a file name, so their outputs in folder would overwrite "
                                       "each other (rename or run them separately): " + names);
    }
    // 10,000 paths sharing one name give one short group.
    std::vector<std::string> many;
    // Index 0 is even, so "same" appears first and leads the message, followed by the one other
    // spelling.
    for (int i = 0; i < 10'000; ++i) many.push_back(fmt::format("d{}/{}.pdf", i, i % 2 ? "Same" : "same"));
    auto crowd = a.call("ocr_recognize_files", args_for(many, out));
    ASSERT_FALSE(crowd);
    EXPECT_TRUE(crowd.error().message().ends_with("separately): same.pdf, Same.pdf")) << crowd.error().message();
    EXPECT_FALSE(std::filesystem::exists(out));

    std::filesystem::create_directories(out);
    std::vector<std::string> paths;
    // Inputs a.pdf to h.pdf, with outputs already present for the first seven. The message names
    // five and counts the other two, and h.pdf stays free for the calls below.
    for (char c = 'a'; c <= 'h'; ++c) {
        const std::string name = fmt::format("{}.pdf", c);
        dovel_testing::write_file(dir / name, document({kDrawing}));
        paths.push_back((dir / name).string());
        if (c != 'h') dovel_testing::write_file(out / name, "old");
    }
    auto seven = a.call("ocr_recognize_files", args_for(paths, out));
    ASSERT_FALSE(seven);
    EXPECT_EQ(seven.error().message(), "the output folder already holds files of those names (delete or move them, or "
                                       "choose another folder): a.pdf, b.pdf, c.pdf, d.pdf, e.pdf, and 2 more");
    // One taken name refuses the whole call: the output for h.pdf would have been free, but it is
    // not written either.
    auto one = a.call("ocr_recognize_files", args_for({paths[0], paths[7]}, out));
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().message(), "the output folder already holds a file of that name (delete or move them, or "
                                     "choose another folder): a.pdf");
    EXPECT_EQ(fixed.engine->calls, 0);
    EXPECT_EQ(dovel_testing::read_text(out / "a.pdf"), "old");
    EXPECT_FALSE(std::filesystem::exists(out / "h.pdf"));

    // An engine that can't run ends the call once the names passed.
    dovel_testing::EnvVar no_tesseract("DOVEL_TESSERACT", "/nonexistent/tesseract");
    // h.pdf passes the name checks, so the call gets as far as the engine and reports that error.
    auto engine = a.call("ocr_recognize_files", args_for({paths[7]}, out, {{"engine", "tesseract"}}));
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().message(), dovel_engine::ocr::kTesseractNotFound);
}

TEST(OcrRecognizeFiles, EntriesAndTotals) {
    WithFixedWords fixed;
    dovel_testing::ScratchDir dir;
    Automation a;
    const auto scan = dir / "scan.pdf", text = dir / "text.pdf", junk = dir / "junk.pdf", pipe = dir / "pipe.pdf";
    dovel_testing::write_file(scan, document({kDrawing, kText, kDrawing}));
    dovel_testing::write_file(text, document({kText}));
    dovel_testing::write_file(junk, "not a pdf");
    // Opening a pipe that has no writer would block, so the tool has to look at the file type
    // before it reads. The call returning at all is part of what is tested.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string scan_bytes = dovel_testing::read_text(scan), text_bytes = dovel_testing::read_text(text);
    const auto out = dir / "made" / "out";
    const std::vector<std::string> paths = {scan.string(), (dir / "missing.pdf").string(), junk.string(),
                                            pipe.string(), text.string()};
    const json r = only_json(a.call("ocr_recognize_files", args_for(paths, out)));
    // Files with an output count as recognised, including text.pdf with its zero words. The three
    // that failed are in neither total, and they don't fail the call.
    EXPECT_EQ(r["recognized"], 2);
    EXPECT_EQ(r["skipped_files"], 0);
    EXPECT_EQ(r["words"], 4);
    ASSERT_EQ(r["files"].size(), 5u);
    // Two of the four words fall below the default threshold of 60, one on page 1 and one on page
    // 3.
    EXPECT_EQ(r["files"][0], (json{{"low_confidence", {{"count", 2}, {"pages", {1, 3}}, {"threshold", 60.0}}},
                                   {"output", (out / "scan.pdf").string()},
                                   {"path", scan.string()},
                                   {"skipped_pages", {2}},
                                   {"words", 4}}));
    // nlohmann::json treats 60 and 60.0 as equal, so the comparison above can't tell them apart;
    // the text shows that a floating-point number is written.
    EXPECT_EQ(r["files"][0]["low_confidence"]["threshold"].dump(), "60.0");
    for (std::size_t i : {1, 2, 3}) {
        EXPECT_EQ(r["files"][i]["path"], paths[i]);
        EXPECT_TRUE(r["files"][i].contains("error")) << r["files"][i];
        // A failed file reports its path and the error and nothing else, so no output path
        // suggests that something was written.
        EXPECT_EQ(r["files"][i].size(), 2u) << r["files"][i];
    }
    EXPECT_NE(r["files"][3]["error"].get<std::string>().find("not a regular file"), std::string::npos)
        << r["files"][3];
    // A file on which no word is found is written unchanged.
    EXPECT_EQ(r["files"][4], (json{{"output", (out / "text.pdf").string()},
                                   {"path", text.string()},
                                   {"skipped_pages", {1}},
                                   {"words", 0}}));
    EXPECT_EQ(dovel_testing::read_text(out / "text.pdf"), text_bytes);
    const std::string written = dovel_testing::read_text(out / "scan.pdf");
    EXPECT_TRUE(written.starts_with(scan_bytes)) << "an incremental update of the input";
    EXPECT_GT(written.size(), scan_bytes.size());
    EXPECT_EQ(dovel_testing::read_text(scan), scan_bytes);
    EXPECT_FALSE(std::filesystem::exists(out / "missing.pdf"));
    EXPECT_FALSE(std::filesystem::exists(out / "junk.pdf"));

    // Files with text skipped whole, unless forced.
    const auto out2 = dir / "second";
    const json skipped = only_json(a.call("ocr_recognize_files",
                                          args_for({scan.string(), text.string()}, out2, {{"skip_text_files", true}})));
    // One page with text is enough to skip a file whole: scan.pdf has two drawn pages, and yet its
    // pages 1, 2 and 3 are listed as skipped. No copy is written, unlike for a file that was read
    // without finding words.
    EXPECT_EQ(skipped["skipped_files"], 2);
    EXPECT_EQ(skipped["recognized"], 0);
    EXPECT_EQ(skipped["files"][0], (json{{"path", scan.string()},
                                         {"skipped", "the file already contains text"},
                                         {"skipped_pages", {1, 2, 3}}}));
    EXPECT_TRUE(std::filesystem::is_empty(out2));
    // force_ocr overrides both skips, the one for files and the default one for pages, so the text
    // page is read and gives two words.
    const json forced = only_json(a.call(
        "ocr_recognize_files", args_for({text.string()}, out2, {{"skip_text_files", true}, {"force_ocr", true}})));
    EXPECT_EQ(forced["recognized"], 1);
    EXPECT_EQ(forced["files"][0]["words"], 2);
    EXPECT_EQ(forced["files"][0]["skipped_pages"], json::array());

    // An empty list still makes the folder and returns zero totals.
    const auto out3 = dir / "third";
    EXPECT_EQ(only_json(a.call("ocr_recognize_files", args_for({}, out3))),
              (json{{"files", json::array()}, {"recognized", 0}, {"skipped_files", 0}, {"words", 0}}));
    EXPECT_TRUE(std::filesystem::is_directory(out3));
}

// Files are read side by side, one-page files too: each reading waits
// (up to 10 seconds) until another file's page is being read, so readings
// one after another never meet. The results keep the files' order.
TEST(OcrRecognizeFiles, FilesAreReadSideBySideInTheirOrder) {
    // With a single processor the readings may never overlap, and the test would spend its waiting
    // time and then fail.
    if (dovel_platform::usable_processor_count() < 2) GTEST_SKIP() << "needs 2 processors";
    WithFixedWords fixed;
    // Counts the page readings in progress and the highest number seen at once. Both are guarded
    // by the mutex, because the readings come from different threads.
    struct Meeting {
        std::mutex mutex;
        std::condition_variable met;
        int reading = 0, most = 0;
    } meeting;
    fixed.engine->on_read = [&] {
        std::unique_lock lock(meeting.mutex);
        // The peak is updated before waking the others, so a waiting reading sees it. The wait
        // tests the peak and not the current number: once two have met, later readings pass
        // without waiting, even the last one on its own. If none meet, the wait times out, the
        // peak stays at 1 and the check below fails.
        meeting.most = std::max(meeting.most, ++meeting.reading);
        meeting.met.notify_all();
        meeting.met.wait_for(lock, std::chrono::seconds(10), [&] { return meeting.most >= 2; });
        // wait_for holds the lock again when it returns, after a timeout too, so this is still
        // guarded.
        --meeting.reading;
    };
    dovel_testing::ScratchDir dir;
    std::vector<std::string> paths;
    // The names are out of alphabetical order, so keeping the given order and sorting by name give
    // different results.
    for (const char* name : {"c.pdf", "a.pdf", "b.pdf", "d.pdf"}) {
        paths.push_back((dir / name).string());
        dovel_testing::write_file(paths.back(), document({kDrawing}));
    }
    Automation a;
    struct Row {
        std::string tool;
        json args;
        std::vector<std::string> order;  // of the results
    };
    // A batch reports its files in the order it finds them, by name.
    auto by_name = paths;
    std::sort(by_name.begin(), by_name.end());
    const std::vector<Row> rows = {
        {"ocr_recognize_files", args_for(paths, dir / "files"), paths},
        {"doc_batch", json{{"paths", paths}, {"out_dir", (dir / "batch").string()}, {"steps", {"ocr"}}}, by_name},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tool);
        // Starts the second tool from zero; otherwise the peak left by the first would satisfy
        // both the wait and the check.
        meeting.most = 0;
        const json r = only_json(a.call(row.tool, row.args));
        EXPECT_GE(meeting.most, 2);
        ASSERT_EQ(r["files"].size(), paths.size()) << r;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(r["files"][i]["path"], row.order[i]) << r;
            EXPECT_FALSE(r["files"][i].contains("error")) << r;
        }
    }
}

TEST(OcrRecognizeFiles, NameThatAppearsMeanwhileIsNotReplaced) {
    WithFixedWords fixed;
    dovel_testing::ScratchDir dir;
    Automation a;
    const auto first = dir / "first.pdf", second = dir / "second.pdf", out = dir / "out";
    dovel_testing::write_file(first, document({kDrawing}));
    dovel_testing::write_file(second, document({kDrawing}));
    // While the first file is read, someone else writes the second output.
    fixed.engine->on_read = [&] {
        if (!std::filesystem::exists(out / "second.pdf")) dovel_testing::write_file(out / "second.pdf", "theirs");
    };
    auto r = a.call("ocr_recognize_files", args_for({first.string(), second.string()}, out));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "output appeared after preflight; refusing to replace it: " + (out / "second.pdf").string());
    EXPECT_EQ(dovel_testing::read_text(out / "second.pdf"), "theirs");
    // The output finished earlier stays in place although the call as a whole fails.
    EXPECT_TRUE(dovel_testing::read_text(out / "first.pdf").starts_with("%PDF-"));
    // Exactly two regular files may remain, first.pdf and the other writer's second.pdf; a third
    // would be a leftover of the refused write.
    std::size_t left = 0;
    for (const auto& e : std::filesystem::directory_iterator(out)) left += e.is_regular_file();
    EXPECT_EQ(left, 2u) << "no temporary file stays behind";
}

}  // namespace ocr_files_test
}  // namespace dovel_automation
