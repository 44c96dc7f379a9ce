// Test-only: a recogniser that reads every image as the same two words, with
// boxes in pixels of an image drawn at 72 dpi (one pixel per point), and a
// scope that installs it as the built-in engine.
#pragma once

#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/ocr.h"
#include "ocr/ocr.h"

namespace dovel_engine::ocr::test_engines {

class FixedWords : public dovel_ocr::Recognizer {
public:
    std::string_view id() const override { return dovel_ocr::kBuiltinOcrEngine; }
    bool available() const override { return true; }
    std::vector<dovel_ocr::Language> languages() const override { return {{"en", "English"}}; }
    std::expected<std::vector<dovel_ocr::Line>, dovel_ocr::OcrError> recognize(const dovel_ocr::OcrImage&,
                                                                              std::string_view) const override {
        ++calls;
        dovel_ocr::Line line;
        line.words = {{"Recognised", "neural", 95, 72, 100, 160, 116}, {"words", "neural", 40, 170, 100, 220, 116}};
        return std::vector<dovel_ocr::Line>{line};
    }
    mutable int calls = 0;
};

// Installs the fixed recogniser as the built-in engine for one test.
struct WithFixedWords {
    std::shared_ptr<FixedWords> engine = std::make_shared<FixedWords>();
    WithFixedWords() { detail::install_builtin(engine); }
    ~WithFixedWords() { detail::reset_caches(); }
    WithFixedWords(const WithFixedWords&) = delete;
    WithFixedWords& operator=(const WithFixedWords&) = delete;
};

}  // namespace dovel_engine::ocr::test_engines
