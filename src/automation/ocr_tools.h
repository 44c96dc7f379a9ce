// The text recognition tools: `ocr_status` (which engines can run and where
// the model files are looked for), `ocr_recognize` (pages, or one region of a
// page, as an invisible text layer or a new editable document) and
// `ocr_dictionary` (a user dictionary file read or updated), `ocr_words`
// and `ocr_review_apply` (words listed for review, kept as an `OcrReview`
// whose guard is the job's `DocStamp`, and applied later with corrections
// unless the document changed) and `ocr_recognize_files` (searchable copies
// of files that are not open, each written as a new file). The shared
// readers of the recognition arguments are `Automation::ocr_settings` and
// `Automation::ocr_region`.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "automation/automation.h"
#include "engine/ocr.h"

namespace dovel_automation::ocr_tools {

// The most words one `add` or `remove` list may hold.
inline constexpr std::size_t kMaxDictionaryWords = 65'536;
// A dictionary file is read up to this many bytes: one over the limit
// shows that the file is too large.
inline constexpr std::size_t kDictionaryReadLimit = 4'194'305;

// The "pages" array of a recognition result; `with_text` allows each read
// page's recognised text.
nlohmann::json pages_json(const std::vector<dovel_engine::ocr::OcrPage>& pages, bool with_text);

// One page of a word listing for review: its words with boxes on the
// displayed page (`info` none: boxes of nulls), confidences and bands.
nlohmann::json review_page_json(const dovel_engine::ocr::OcrPage& page, const dovel_engine::ocr::PageInfo* info);

// Whether a file name (the last component) is one a user dictionary may have.
bool dictionary_name(std::string_view name);

Output ocr_status(Automation& a, std::string_view tool, const nlohmann::json& args);
Output ocr_recognize(Automation& a, std::string_view tool, const nlohmann::json& args);
Output ocr_dictionary(Automation& a, std::string_view tool, const nlohmann::json& args);
Output ocr_words(Automation& a, std::string_view tool, const nlohmann::json& args);
Output ocr_review_apply(Automation& a, std::string_view tool, const nlohmann::json& args);
Output ocr_recognize_files(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::ocr_tools
