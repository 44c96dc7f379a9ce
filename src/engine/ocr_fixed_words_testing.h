// Test-only: a recogniser that reads every image as the same words (two by
// default, or the test's own), with boxes in pixels of an image drawn at
// 72 dpi (one pixel per point), and a scope that installs it as the
// built-in engine. `on_read` runs before every reading.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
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
        if (on_read) on_read();
        dovel_ocr::Line line;
        line.words = words;
        return std::vector<dovel_ocr::Line>{line};
    }
    std::vector<dovel_ocr::Word> words = {{"Recognised", "neural", 95, 72, 100, 160, 116},
                                          {"words", "neural", 40, 170, 100, 220, 116}};
    std::function<void()> on_read;
    // Pages may be read on several threads at once.
    mutable std::atomic<int> calls = 0;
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
