// Other inputs turned into PDF bytes: images and plain text made into new
// documents, office files converted, PDFs proven to open. Nothing in the
// session changes; every made document is written and checked by reopening.
#include <fmt/format.h>

#include "create/decode_text.h"
#include "create/pictures.h"
#include "create/source_kind.h"
#include "create/text.h"
#include "engine/doc_state.h"
#include "engine/session.h"
#include "engine/sources.h"

namespace dovel_engine::session {

using error::EditError;

namespace converting {

// Builds the error for an input that can't be taken. The Source kind puts "couldn't use " in front
// of the text, so the problem should read on from the name, as in "couldn't use notes: this file
// type can't be converted".
EditError unusable(const std::string& name, std::string_view problem) {
    return EditError::Source{fmt::format("{}: {}", name, problem)};
}

// Tests the extension without regard to case, lowering only the ASCII letters A to Z so that the
// locale has no influence. "x.PDF" matches because 'P' - 'A' + 'a' is 'p'.
bool ends_pdf(std::string_view name) {
    // The size is unsigned, so subtracting 4 from a shorter name would wrap round and make substr
    // throw.
    if (name.size() < 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    constexpr std::string_view kPdf = ".pdf";
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != kPdf[i]) return false;
    }
    return true;
}

}  // namespace converting
using namespace converting;

std::expected<document::Bytes, EditError> Session::create_from_images_with_resolution(
    const std::vector<std::pair<std::string, document::Bytes>>& images, std::optional<double> dpi) const {
    // Stands in for a null buffer, so a missing image fails as an empty file instead of being
    // dereferenced. It is static and so outlives the list built below.
    static const std::vector<std::uint8_t> kNone;
    std::vector<dovel_create::ImageFile> files;
    files.reserve(images.size());
    for (const auto& [name, bytes] : images) files.push_back({name, bytes ? *bytes : kNone});
    auto doc = dovel_create::from_images_with_resolution(files, dpi);
    if (!doc) return std::unexpected(EditError(doc.error()));
    return write_new(std::move(*doc));
}

// Finds the kind of the input and brings it to PDF bytes in the way that fits, returning both.
// Each failure comes back as an EditError.
std::expected<std::pair<dovel_create::SourceKind, document::Bytes>, EditError> Session::convert(
    const std::string& name, const document::Bytes& bytes, bool refuse_office) const {
    using dovel_create::SourceKind;
    using Result = std::expected<std::pair<SourceKind, document::Bytes>, EditError>;
    // A null buffer is treated as an empty file, so the code below can dereference input without
    // checking.
    static const auto kEmpty = std::make_shared<const std::vector<std::uint8_t>>();
    const document::Bytes& input = bytes ? bytes : kEmpty;
    // The work sits in a lambda so that guard can run it as a whole. Errors returned inside are
    // kept as they are; only a failure of guard itself gets the general message further down.
    auto run = [&]() -> Result {
        const auto kind = dovel_create::source_kind(name, *input);
        if (!kind) {
            return std::unexpected(unusable(
                name, "this file type can't be converted; use a PDF, an image, a .txt file or a Word, Excel or "
                      "PowerPoint file"));
        }
        // This comes before any conversion, so LibreOffice is not started for a file that would be
        // refused anyway.
        if (*kind == SourceKind::Office && refuse_office) {
            return std::unexpected(unusable(name,
                                            "Word, Excel and PowerPoint files can't be added here yet; open it with "
                                            "File ▸ Open, which converts it to a PDF"));
        }
        // Without a dot rfind gives npos, which min brings down to the length, so the whole name
        // stays. Only the last extension goes: "report.TXT" gives "report" and "a.b.txt" gives
        // "a.b".
        const std::string stem = name.substr(0, std::min(name.rfind('.'), name.size()));
        switch (*kind) {
            case SourceKind::Pdf: {
                // The PDF is opened only to prove that it can be. The result is the buffer that
                // came in, not a rewritten copy. No password is passed, so a file that needs one
                // is refused here.
                auto opened = sources::open_source_with(name, input, std::nullopt);
                if (!opened) return std::unexpected(opened.error());
                return std::pair{*kind, input};
            }
            case SourceKind::Image: {
                auto made = create_from_images_with_resolution({{name, input}}, std::nullopt);
                if (!made) return std::unexpected(made.error());
                return std::pair{*kind, *made};
            }
            case SourceKind::Text: {
                // The stem becomes the document's title, and the page and text sizes are the
                // session's shared constants.
                auto doc = dovel_create::from_text(stem, dovel_create::decode_text(*input), kTextPageWidth,
                                                   kTextPageHeight, kTextSize);
                if (!doc) return std::unexpected(EditError(doc.error()));
                auto written = write_new(std::move(*doc));
                if (!written) return std::unexpected(written.error());
                return std::pair{*kind, *written};
            }
            case SourceKind::Office: {
                auto converted = sources::office_to_pdf(name, input);
                if (!converted) return std::unexpected(converted.error());
                return std::pair{*kind, *converted};
            }
        }
        // Reached only if the kind is none of the four handled above.
        return std::unexpected(unusable(name, "the file could not be read"));
    };
    auto guarded = doc_state::guard(run);
    // guard has two layers of result: this one says whether the lambda ran through, and the value
    // inside is the lambda's own success or error.
    if (!guarded) return std::unexpected(unusable(name, "the file could not be read"));
    return std::move(*guarded);
}

std::expected<std::pair<dovel_create::SourceKind, document::Bytes>, EditError> Session::convert_to_pdf(
    const std::string& name, const document::Bytes& bytes) const {
    return convert(name, bytes, false);
}

// Like convert, but PDFs are passed on without being opened, so a damaged or locked one is
// reported by whoever opens it later.
std::expected<document::Bytes, EditError> Session::as_pdf_with(const std::string& name, const document::Bytes& bytes,
                                                               bool refuse_office) const {
    static const std::vector<std::uint8_t> kNone;
    const auto kind = dovel_create::source_kind(name, bytes ? *bytes : kNone);
    // The .pdf name counts only when source_kind finds no kind. Junk called "x.PDF" then goes
    // through unchanged, and so does a null buffer, because the caller's pointer is returned as it
    // is.
    if (kind == dovel_create::SourceKind::Pdf || (!kind && ends_pdf(name))) return bytes;
    auto converted = convert(name, bytes, refuse_office);
    if (!converted) return std::unexpected(converted.error());
    // Only the bytes are moved out; the kind is of no use to these callers.
    return std::move(converted->second);
}

std::expected<document::Bytes, EditError> Session::as_pdf(const std::string& name,
                                                          const document::Bytes& bytes) const {
    return as_pdf_with(name, bytes, false);
}

}  // namespace dovel_engine::session
