// The text recognition tools: the recognition arguments and their messages,
// the page region, the status report, recognition into the document and
// into a new editable file, and the user dictionary file. A recogniser of
// fixed words stands in for the engines, so no outside program reads a page.
#include "automation/ocr_tools.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ocr.h"
#include "engine/ocr_fixed_words_testing.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace dovel_automation {
namespace ocr_tools_test {

using nlohmann::json;
namespace eocr = dovel_engine::ocr;

std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

json only_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return json();
    return std::get<json>(r->front());
}

// Pages of US Letter: drawings only, or Helvetica text.
std::string document(const std::vector<std::string>& contents) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(10 + 2 * i);
        b.object(n, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                                "/Resources << /Font << /F 3 0 R >> >> >>",
                                n + 1));
        b.stream(n + 1, "", contents[i]);
    }
    return b.build();
}

const std::string kText = "BT /F 12 Tf 72 700 Td (Hello world) Tj ET";
const std::string kDrawing = "0 0 1 rg 100 100 200 200 re f";

using dovel_engine::ocr::test_engines::FixedWords;
using dovel_engine::ocr::test_engines::WithFixedWords;

struct Opened {
    dovel_testing::ScratchDir dir;
    Automation a;
    json doc;
    std::filesystem::path file;
    explicit Opened(const std::vector<std::string>& pages) {
        file = dir / "scan.pdf";
        dovel_testing::write_file(file, document(pages));
        doc = only_json(a.call("doc_open", {{"path", file.string()}}))["doc"];
    }
};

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

    const std::pair<json, float> dpis[] = {{50, 72}, {1000, 600}, {150.5, 150.5f}, {-3, 72}, {nullptr, 300}};
    for (const auto& [given, want] : dpis) {
        auto s = Automation::ocr_settings({{"dpi", given}});
        ASSERT_TRUE(s) << given;
        EXPECT_EQ(s->dpi, want) << given;
    }
    auto tess = Automation::ocr_settings({{"engine", " Tesseract "}});
    ASSERT_TRUE(tess);
    EXPECT_EQ(tess->engine, eocr::OcrEngine::Tesseract);
    EXPECT_EQ(tess->strategy, eocr::Strategy::Primary);
    auto both = Automation::ocr_settings({{"engine", "AUTO"}});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->strategy, eocr::Strategy::Confidence);
    auto rover = Automation::ocr_settings({{"engine", "neural"}, {"strategy", "Rover_Vote"}});
    ASSERT_TRUE(rover);
    EXPECT_EQ(rover->engine, eocr::OcrEngine::BuiltIn);
    EXPECT_EQ(rover->strategy, eocr::Strategy::Rover);
    auto vote = Automation::ocr_settings({{"strategy", "vote"}});
    ASSERT_TRUE(vote);
    EXPECT_EQ(vote->strategy, eocr::Strategy::Rover);
    auto editable = Automation::ocr_settings({{"output_mode", "Editable-Text"}});
    ASSERT_TRUE(editable);
    EXPECT_EQ(editable->output_mode, eocr::OcrOutput::Editable);
    auto keep = Automation::ocr_settings({{"skip_text_pages", false}, {"force_ocr", true}, {"deskew", true}});
    ASSERT_TRUE(keep);
    EXPECT_FALSE(keep->skip_text_pages);
    EXPECT_TRUE(keep->force_ocr && keep->deskew);
    auto null_skip = Automation::ocr_settings({{"skip_text_pages", nullptr}});
    ASSERT_TRUE(null_skip);
    EXPECT_TRUE(null_skip->skip_text_pages);
}

TEST(OcrSettings, MessagesInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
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
        EXPECT_EQ(s.error().kind(), ToolError::Kind::Argument) << args;
        EXPECT_EQ(s.error().message(), want) << args;
    }
}

TEST(OcrRegion, PointsToRenderPixels) {
    Opened o({kDrawing});
    const DocId id = o.doc.get<DocId>();
    auto settings = Automation::ocr_settings(json::object());
    ASSERT_TRUE(settings);
    auto none = o.a.ocr_region({{"region", nullptr}}, id, 0, *settings);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto r = o.a.ocr_region({{"region", {10, 20, 110, 70}}}, id, 0, *settings);
    ASSERT_TRUE(r && *r) << (r ? "" : r.error().message());
    const float want[] = {41.67f, 83.33f, 458.33f, 291.67f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR((**r)[i], want[i], 0.01) << i;
    auto reversed = o.a.ocr_region({{"region", {110, 70, 10, 20}}}, id, 0, *settings);
    ASSERT_TRUE(reversed && *reversed);
    EXPECT_NEAR((**reversed)[0], 458.33f, 0.01);
    auto huge = o.a.ocr_region({{"region", {1e308, 0, 10, 10}}}, id, 0, *settings);
    ASSERT_TRUE(huge && *huge);
    EXPECT_EQ((**huge)[0], 0.0f);
    const json bad[] = {json{10, 20, 110}, json{10, "20", 110, 70}, json("10 20 110 70"), json{10, 20, 110, 70, 1}};
    for (const auto& region : bad) {
        auto e = o.a.ocr_region({{"region", region}}, id, 0, *settings);
        ASSERT_FALSE(e) << region;
        EXPECT_EQ(e.error().message(), "region must be [x0, y0, x1, y1] in points");
    }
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
    std::vector<std::string> keys;
    for (const auto& [k, v] : status.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"available", "engines", "languages", "search_dirs"}));
    EXPECT_EQ(status["available"], false);
    EXPECT_EQ(status["languages"], json::parse(R"([{"code": "en", "name": "English"}])"));
    ASSERT_EQ(status["engines"].size(), 2u);
    EXPECT_EQ(status["engines"][0]["id"], "neural");
    EXPECT_EQ(status["engines"][1]["id"], "tesseract");
    for (const auto& e : status["engines"]) {
        EXPECT_EQ(e["available"], false) << e;
        EXPECT_TRUE(e.contains("unavailable")) << e;
    }
    ASSERT_FALSE(status["search_dirs"].empty());
    EXPECT_EQ(status["search_dirs"][0], "/nonexistent/models");
    eocr::detail::reset_caches();
}

TEST(OcrRecognize, SearchableLayerAndPages) {
    WithFixedWords fixed;
    Opened o({kDrawing, kText});
    const json r = only_json(o.a.call("ocr_recognize", {{"doc", o.doc}, {"engine", "neural"}, {"dpi", 72}}));
    EXPECT_EQ(r["words"], 2);
    ASSERT_EQ(r["pages"].size(), 2u);
    EXPECT_EQ(r["pages"][0], json::parse(R"({"already_on_page": 0, "page": 1, "text": "Recognised words", "words": 2})"));
    EXPECT_EQ(r["pages"][1], json::parse(R"({"page": 2, "skipped": "the page already contains text"})"));
    EXPECT_FALSE(r.contains("warnings"));
    const json undo = only_json(o.a.call("edit_undo", {{"doc", o.doc}}));
    EXPECT_NE(undo.dump().find("Recognize text"), std::string::npos) << undo;
}

TEST(OcrRecognize, AllPagesWithTextAddNoStep) {
    WithFixedWords fixed;
    Opened o({kText, kText});
    const json r = only_json(o.a.call("ocr_recognize", {{"doc", o.doc}, {"engine", "neural"}, {"out", nullptr}}));
    EXPECT_EQ(r["words"], 0);
    for (const auto& p : r["pages"]) EXPECT_TRUE(p.contains("skipped")) << p;
    EXPECT_EQ(fixed.engine->calls, 0);
    EXPECT_FALSE(o.a.call("edit_undo", {{"doc", o.doc}}));
}

TEST(OcrRecognize, RefusalsBeforeAnyPageIsRead) {
    WithFixedWords fixed;
    Opened o({kDrawing, kDrawing, kDrawing});
    dovel_testing::write_file(o.dir / "taken.pdf", "keep");
    struct Case {
        json args;
        std::string error;
    };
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
    const auto out = o.dir / "new" / "folder" / "text.pdf";
    const json r = only_json(o.a.call("ocr_recognize", {{"doc", o.doc},
                                                        {"engine", "neural"},
                                                        {"output_mode", "editable"},
                                                        {"pages", {2}},
                                                        {"region", {0, 0, 612, 792}},
                                                        {"out", out.string()}}));
    EXPECT_EQ(r["out"], out.string());
    EXPECT_EQ(r["words"], 2);
    ASSERT_EQ(r["pages"].size(), 1u);
    EXPECT_EQ(r["pages"][0]["page"], 2);
    EXPECT_EQ(r["pages"][0]["text"], "Recognised words");
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_TRUE(dovel_testing::read_text(out).starts_with("%PDF-"));
    EXPECT_EQ(dovel_testing::read_text(o.file), before);
    EXPECT_FALSE(o.a.call("edit_undo", {{"doc", o.doc}}));
}

TEST(OcrRecognize, EditableWithoutWordsFails) {
    WithFixedWords fixed;
    Opened o({kText});
    const auto out = o.dir / "text.pdf";
    auto r = o.a.call("ocr_recognize", {{"doc", o.doc}, {"engine", "neural"}, {"output_mode", "editable"},
                                        {"out", out.string()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the recognition found no words, so there is no editable text to write");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(OcrDictionary, NamesAndRefusals) {
    for (std::string_view name : {"ocr-dictionary-en.txt", "ocr-dictionary.txt", "ocr-dictionary_de-AT.txt"})
        EXPECT_TRUE(ocr_tools::dictionary_name(name)) << name;
    const std::string long_name = "ocr-dictionary-" + std::string(46, 'a') + ".txt";  // 65 bytes
    for (std::string_view name : std::vector<std::string_view>{"dictionary-en.txt", "ocr-dictionary-en.json",
                                                               "ocr-dictionary en.txt", "ocr-dictionar.txt", long_name})
        EXPECT_FALSE(ocr_tools::dictionary_name(name)) << name;
    EXPECT_TRUE(ocr_tools::dictionary_name("ocr-dictionary-" + std::string(45, 'a') + ".txt"));  // 64 bytes

    dovel_testing::ScratchDir dir;
    Automation a;
    const auto file = (dir / "ocr-dictionary-en.txt").string();
    const std::string bad_name =
        "path must name a dictionary file: ocr-dictionary-<language>.txt (letters, digits, '-', '_' and '.' only)";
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
    EXPECT_FALSE(std::filesystem::exists(file));
    json many = json::array();
    for (int i = 0; i < 65'537; ++i) many.push_back("w");
    auto too_many = a.call("ocr_dictionary", {{"path", file}, {"add", many}});
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().message(), "at most 65536 dictionary words are allowed");
}

TEST(OcrDictionary, AddRemoveAndList) {
    dovel_testing::ScratchDir dir;
    Automation a;
    const auto file = (dir / "ocr-dictionary-en.txt").string();
    const json empty = only_json(a.call("ocr_dictionary", {{"path", file}, {"add", json::array()}}));
    EXPECT_EQ(empty, (json{{"count", 0}, {"path", file}, {"words", json::array()}}));
    EXPECT_EQ(dovel_testing::read_text(file), "");
    const json added = only_json(a.call("ocr_dictionary", {{"path", file}, {"add", {"Hello", "  hello ", "Zeta"}}}));
    EXPECT_EQ(added["count"], 2);
    EXPECT_EQ(added["words"], (json{"hello", "zeta"}));
    EXPECT_EQ(dovel_testing::read_text(file), "hello\nzeta\n");
    const json both = only_json(a.call("ocr_dictionary", {{"path", file}, {"add", {"zeta"}}, {"remove", {"ZETA"}}}));
    EXPECT_EQ(both["words"], (json{"hello", "zeta"}));
    const json removed = only_json(a.call("ocr_dictionary", {{"path", file}, {"remove", {"HELLO"}}}));
    EXPECT_EQ(removed["words"], (json{"zeta"}));
    const json listed = only_json(a.call("ocr_dictionary", {{"path", file}}));
    EXPECT_EQ(listed["words"], (json{"zeta"}));

    // The size limit: exactly 4 MiB in the tool's own form is listed, one byte more is refused.
    std::string text;
    for (int i = 0; i < 65'536; ++i) text += fmt::format("w{:07}{}\n", i, std::string(55, 'x'));
    ASSERT_EQ(text.size(), 4'194'304u);
    dovel_testing::write_file(file, text);
    const json big = only_json(a.call("ocr_dictionary", {{"path", file}}));
    EXPECT_EQ(big["count"].get<std::size_t>(), static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    dovel_testing::write_file(file, text + "y\n");
    auto over = a.call("ocr_dictionary", {{"path", file}});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "OCR dictionary exceeds 4 MiB");
}

}  // namespace ocr_tools_test
}  // namespace dovel_automation
