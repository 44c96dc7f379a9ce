// Recognising files that are not open: each file gets a session of its own
// holding only its document, a job over all its pages and, once the caller
// has read the pages, one "Recognize text" step and a save. Files that
// can't be read, or that already hold text when such files are to be left
// alone, are settled before any page is drawn.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/ocr.h"
#include "engine/session.h"

namespace dovel_engine::ocr {

inline constexpr std::string_view kFileHasText = "the file already contains text";
inline constexpr std::string_view kFileUnreadable = "the document could not be read";

struct FileJob;
// What opening a file gave: its job, a finished result (left alone), or
// why it failed.
using FileOpen = std::variant<std::unique_ptr<FileJob>, FileResult, std::string>;

struct FileJob {
    session::Session session;  // holds only this file's document
    std::optional<OcrJob> job;  // every page; the caller takes it out
    Bytes bytes;                // the input, unchanged
    session::DocId doc = 0;

    // Opens the bytes (named `name`, no password) in a new session whose
    // JavaScript switch is `javascript`.
    static FileOpen open(std::string name, Bytes bytes, const OcrSettings& settings, bool javascript);
    // Applies the page results and saves: the saved bytes, or the input
    // bytes when no word was placed. The session is dropped in every case.
    static std::expected<FileResult, std::string> finish(std::unique_ptr<FileJob> job, std::vector<OcrPage> pages);
};

}  // namespace dovel_engine::ocr
