// The XFA form of an open document kept in step with its AcroForm: data
// files recognised and decoded for the import, values copied from the
// datasets into the fields and written back, the document's XFA state
// refreshed after edits, the XFA taken out of a form, widgets redrawn and
// the notes the form's preparation and edits raise.
//
// Sources: xfa_form/data_files.cpp (decoding and recognising data files,
// picture types), xfa_form/sync.cpp (values between datasets and fields,
// the state after edits), xfa_form/strip.cpp (taking XFA out, redrawing,
// undrawn-field warnings) and xfa_form/notes.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "engine/document.h"
#include "engine/error.h"
#include "forms/field.h"
#include "xfa/data/values.h"
#include "xfa/model.h"

namespace dovel_engine::edit::run {
struct EditCtx;
}  // namespace dovel_engine::edit::run

namespace dovel_engine::xfa_form {

using dovel_xfa::data::values::FieldDatum;

// Notices `note_warnings` lets a document hold at most.
inline constexpr std::size_t kMaxNotices = 50;
// What the encoding and root-element sniffing look at.
inline constexpr std::size_t kPrologBytes = 256;
inline constexpr std::size_t kRootSniffBytes = 65536;
inline constexpr std::size_t kMaxPrologItems = 100;
// The budget of a run after the datasets changed.
inline constexpr std::uint64_t kDataChangeMillis = 3000;

inline constexpr const char* kNotText = "the data file is not UTF-8, UTF-16 or ISO-8859-1 text";
inline constexpr const char* kEncodingNotSupported =
    "the data file's encoding {} is not supported (UTF-8, UTF-16 and ISO-8859-1 are)";
inline constexpr const char* kLayoutFailed = "laying the form out again failed unexpectedly ({})";
inline constexpr const char* kValuesTaken = "{} field value(s) taken from the imported data";
inline constexpr const char* kNotEmptied = "{}: not emptied by the import: {}";
inline constexpr const char* kValuesLost =
    "{} field(s) held a value other than the form's XFA data (data Dovel could not read into "
    "them); the data's version is gone";
inline constexpr const char* kUndrawn =
    "form field {} holds \"{}\" (U+{:04X}), which its font can't draw: it shows ? in its place";

// ---- data files ----

// A data file that starts "%FDF": left to the AcroForm importer.
struct FdfFile {
    friend bool operator==(const FdfFile&, const FdfFile&) = default;
};
using DataFile = std::variant<std::string, FdfFile>;

// The data file's text (UTF-8, UTF-16 with its byte order mark, or
// ISO-8859-1 when its declaration says so), an FDF file, or the error.
std::expected<DataFile, std::string> decode_data_file(std::span<const std::uint8_t> bytes);
// Whether the text's root element makes it XFA form data (not XFDF, HTML
// or a field list).
bool is_xfa_data_file(std::string_view text);
// The MIME type of a picture an image field can store, by its signature.
std::optional<std::string> image_content_type(std::span<const std::uint8_t> bytes);

// ---- values between the datasets and the AcroForm ----

// A field's values as one data text, a line feed between them.
std::string lines_of(const std::vector<std::string>& values);

// One datum per AcroForm field, in the form reader's order.
std::vector<FieldDatum> xfa_field_data(const dovel_cos::document::Document& doc);
std::vector<FieldDatum> xfa_field_data(const std::vector<dovel_forms::Field>& fields);
// The on-state a radio group (or check box) turns on for a data item.
std::string radio_button(const dovel_cos::document::Document& doc, const dovel_forms::Field& field,
                         const FieldDatum* datum, std::string_view item);
// Copies every field's value from the datasets into the AcroForm fields;
// the names of the fields set. `packets`, when given, are the document's
// packets already read.
std::vector<std::string> xfa_values_from_datasets(dovel_cos::document::Document& doc,
                                                  const dovel_xfa::packets::Packets* packets = nullptr);
// After an import (`import` true) or a stored picture: the form's layout
// and calculations run again and the values follow the datasets. Never
// fails: what it has to say goes into the context's report lines (`notes`)
// and warnings (`xfa_notes`).
void xfa_after_data_change(dovel_cos::document::Document& doc, edit::run::EditCtx& ctx,
                           bool import);
// Writes every AcroForm value into the datasets; `state` is where the
// writer last wrote them, updated from what it reports.
std::expected<std::vector<std::string>, std::string> xfa_sync_datasets(
    dovel_cos::document::Document& doc, const dovel_xfa::model::Template* form,
    std::optional<dovel_cos::object::ObjRef>& state);
// Refreshes the document's layout report, cached template and "XFA
// removed: " notices from the layout marker, after an edit.
void sync_xfa_state(document::Document& doc);

// ---- taking XFA out, redrawing and warnings ----

// Takes the XFA out, leaving the static AcroForm; what was lost goes into
// the context's `xfa_removals`. A failure leaves both untouched.
std::expected<void, error::EditError> strip_xfa(dovel_cos::document::Document& doc,
                                                edit::run::EditCtx& ctx);
// Draws every field's widgets again (signed signature fields keep theirs);
// the first failure is "{name}: {error}".
std::expected<void, std::string> xfa_redraw(dovel_cos::document::Document& doc);
// One warning per field whose value holds a character its font can't draw.
std::vector<std::string> undrawn_field_warnings(const dovel_cos::document::Document& doc);

// Appends each line not yet in the list while it holds fewer than 50.
void note_warnings(std::vector<std::string>& notices, const std::vector<std::string>& lines);
// The same into the document's warnings, and each line once into its
// inspection model's notes (at most 50).
void note_warnings(document::Document& doc, const std::vector<std::string>& lines);

}  // namespace dovel_engine::xfa_form
