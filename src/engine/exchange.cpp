// Exporting form data and comments: the document in its current state is
// handed to the exchange's writers; the open document is not changed.
#include <fmt/format.h>

#include "cos/document/open.h"
#include "engine/doc_state.h"
#include "engine/session.h"
#include "xfa/data/import.h"
#include "xfdf/fdf.h"
#include "xfdf/merge.h"
#include "xfdf/table.h"
#include "xfdf/xfdf.h"

namespace dovel_engine::session {

using error::EditError;

namespace {

// Gives kind `Message`, not `WriteFailed`, though the wording is the same. Code that tells errors
// apart by kind sees an export failure as a plain message.
EditError not_written(std::string_view why) {
    return EditError::message(fmt::format("the edited document could not be written: {}", why));
}

constexpr std::string_view kNotXfa = "XDP holds XFA form data; this document is not an XFA form (use .xml, .csv or .txt)";

// Takes the vector by value and moves it on, so a large export isn't copied when the caller moves
// it in.
document::Bytes shared(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

}  // namespace

// Gives the exporters a document of their own, so whatever they do to it can't reach the open one.
std::expected<dovel_cos::document::Document, EditError> working_copy(const document::Document& doc) {
    // Once there is an editor, the edits live in its document and not in `file_bytes`; reading the
    // file's bytes here would export the values from before the edits.
    if (doc.editor) return doc.editor->cos.clone();
    // Without an editor the file's bytes are still current, and they are parsed again with the
    // password kept for rendering.
    auto reopened = dovel_cos::document::Document::open_as(
        doc.file_bytes, dovel_cos::document::Credentials::password(doc.render_password), kReopenDecodeLimit);
    if (!reopened)
        return std::unexpected(not_written(reopened.error().message()));
    return std::move(*reopened);
}

std::expected<document::Bytes, EditError> Session::export_data(DocId id, dovel_xfdf::Format format, bool comments,
                                                               bool fields) const {
    const document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    auto copy = working_copy(*doc);
    if (!copy) return std::unexpected(copy.error());
    // XML and XDP of an XFA form come from its datasets; XDP has nothing to
    // hold for any other document.
    const bool xfa = doc->info().xfa_dynamic.has_value();
    if (format == dovel_xfdf::Format::Xdp && !xfa) return std::unexpected(EditError::message(std::string(kNotXfa)));
    // Failures come on two levels. One that the guard reports has only a text and gets its prefix
    // below; one the lambda returns is already an `EditError` and is passed on inside the result.
    auto written = doc_state::guard([&]() -> std::expected<document::Bytes, EditError> {
        // An XFA form's other formats, such as CSV, skip this branch and are written by the
        // switch, like those of an ordinary form.
        if (xfa && (format == dovel_xfdf::Format::Xml || format == dovel_xfdf::Format::Xdp)) {
            auto text = dovel_xfa::data::import::export_data(*copy, format == dovel_xfdf::Format::Xdp, doc->name);
            if (!text) return std::unexpected(not_written(text.error().message()));
            return shared(std::vector<std::uint8_t>(text->begin(), text->end()));
        }
        // Only XFDF and FDF take `comments` and `fields`. The formats under `default` hold field
        // values alone, so both flags are ignored there.
        switch (format) {
            case dovel_xfdf::Format::Xfdf: {
                const std::string text = dovel_xfdf::xfdf::export_xfdf(*copy, comments, fields, doc->name);
                return shared(std::vector<std::uint8_t>(text.begin(), text.end()));
            }
            case dovel_xfdf::Format::Fdf: {
                auto fdf = dovel_xfdf::fdf::export_fdf(*copy, doc->name, comments, fields);
                if (!fdf) return std::unexpected(not_written(fdf.error().message()));
                return shared(std::move(*fdf));
            }
            default: return shared(dovel_xfdf::export_data(*copy, format));
        }
    });
    if (!written) return std::unexpected(not_written(written.error().text));
    return std::move(*written);
}

// Writes XFDF with the selected comments only. An empty selection isn't read as "all": the result
// is a valid file without comments.
std::expected<document::Bytes, EditError> Session::export_comments(
    DocId id, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& selection) const {
    const document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    auto copy = working_copy(*doc);
    if (!copy) return std::unexpected(copy.error());
    auto written = doc_state::guard([&] {
        const std::string text = dovel_xfdf::xfdf::export_xfdf_comments(*copy, selection, doc->name);
        return shared(std::vector<std::uint8_t>(text.begin(), text.end()));
    });
    if (!written) return std::unexpected(not_written(written.error().text));
    return std::move(*written);
}

}  // namespace dovel_engine::session

namespace dovel_engine::doc_state {

// Reads the files in the order given and stops at the first that can't be read, with its name
// before the reason, as in "dir/b.txt: ...". No partial table is returned.
std::expected<std::string, std::string> merge_data_files(
    const std::vector<std::pair<std::string, std::shared_ptr<const std::vector<std::uint8_t>>>>& files) {
    std::vector<std::vector<dovel_xfdf::FieldEntry>> values;
    values.reserve(files.size());
    for (const auto& [name, bytes] : files) {
        // A null pointer is read as an empty file. The named vector lets the conditional below
        // yield a reference on both sides, so the bytes aren't copied.
        static const std::vector<std::uint8_t> kNone;
        auto read = dovel_xfdf::data_values(bytes ? *bytes : kNone);
        if (!read) return std::unexpected(fmt::format("{}: {}", name, read.error().message()));
        values.push_back(std::move(*read));
    }
    return dovel_xfdf::merge_csv(values);
}

}  // namespace dovel_engine::doc_state
