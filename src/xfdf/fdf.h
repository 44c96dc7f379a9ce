// FDF files: export of a document's field values and comments as a
// self-contained FDF file, import of an FDF file into a document, and the
// two readers the merge of data files reuses.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "xfdf/error.h"
#include "xfdf/format.h"

namespace dovel_xfdf::fdf {

// The decode limit the FDF file is opened with.
inline constexpr std::uint64_t kFdfDecodeLimit = 1'073'741'824;
// Levels of /Kids `walk_fdf` reads; deeper levels are ignored.
inline constexpr std::size_t kMaxFdfFieldDepth = 32;
// Nesting of a comment's objects the import copies.
inline constexpr std::size_t kMaxCopyDepth = 256;

// The allowance of reading one FDF file.
struct ImportBudget {
    static constexpr std::uint64_t kValues = 1'000'000;
    static constexpr std::uint64_t kBytes = 67'108'864;
    std::uint64_t values = kValues;
    std::uint64_t bytes = kBytes;

    // Takes one value (or `n`); the expansion error when not enough is left.
    std::expected<void, DataError> take(std::uint64_t n = 1);
    // Takes `n` bytes of text or data.
    std::expected<void, DataError> spend(std::uint64_t n);
};

// The refusal of a file that expands past its budget.
DataError expansion_error();

std::expected<Report, DataError> import_fdf(dovel_cos::document::Document& doc, std::span<const std::uint8_t> bytes);

// The FDF dictionary of an opened FDF file.
std::expected<dovel_cos::object::Dict, DataError> fdf_body(const dovel_cos::document::Document& fdf);

// Appends the field entries of an FDF field tree.
std::expected<void, DataError> walk_fdf(const dovel_cos::document::Document& fdf,
                                        const dovel_cos::object::Array& kids, const std::string& parent,
                                        std::vector<FieldEntry>& out, std::size_t depth,
                                        std::vector<dovel_cos::object::ObjRef>& stack, ImportBudget& budget);

// Where the objects of imported comments go: the target and the streams
// already copied there (a stream shared by comments is copied once).
struct CopyContext {
    dovel_cos::document::Document& target;
    std::unordered_map<dovel_cos::object::ObjRef, dovel_cos::object::ObjRef> copied;
};

// Copies a value of the FDF file into the target: references other than
// streams inline, streams as new objects, pages and page trees as null.
std::expected<dovel_cos::object::Object, DataError> deep(const dovel_cos::document::Document& fdf, CopyContext& ctx,
                                                         const dovel_cos::object::Object& value, std::size_t depth,
                                                         std::vector<dovel_cos::object::ObjRef>& stack,
                                                         ImportBudget& budget);

// ---- export ----

inline constexpr std::uint64_t kExportValues = 100'000;
inline constexpr std::uint64_t kExportData = 67'108'864;
// A file text longer than this is refused with the data limit at once.
inline constexpr std::uint64_t kMaxFileText = 8'388'608;
// Objects 2 to 100,001 at most.
inline constexpr std::size_t kMaxSlots = 100'000;
inline constexpr std::size_t kMaxComments = 100'000;
inline constexpr std::size_t kMaxDirectDepth = 64;
// Hops of a /Type chain followed after the first.
inline constexpr std::size_t kMaxTypeHops = 63;

inline constexpr std::string_view kLimitValues = "100,000 values";
inline constexpr std::string_view kLimitData = "64 MiB data";
inline constexpr std::string_view kLimitObjects = "100,000 objects";
inline constexpr std::string_view kLimitComments = "100,000 comments";
inline constexpr std::string_view kLimitDepth = "64 direct nesting levels";
inline constexpr std::string_view kLimitType = "64 Type reference levels";

// The PDF-syntax bytes of a text string.
std::vector<std::uint8_t> pdf_string(std::string_view text);

// The copier of exported comments: every object a comment reaches gets a
// number of the FDF file, within the two allowances.
class FdfCopy {
public:
    FdfCopy(const dovel_cos::document::Document& doc, std::uint64_t data) : data(data), doc_(doc) {}

    std::expected<dovel_cos::object::Object, DataError> copy(const dovel_cos::object::Object& value, std::size_t depth);
    std::expected<dovel_cos::object::Dict, DataError> dict(const dovel_cos::object::Dict& dict, std::size_t depth);
    std::expected<void, DataError> dict_entry(dovel_cos::object::Dict& target, const std::string& key,
                                              const dovel_cos::object::Object& value, std::size_t depth);

    std::expected<void, DataError> charge_values(std::uint64_t n);
    std::expected<void, DataError> charge_data(std::uint64_t n);
    std::expected<void, DataError> need_values(std::uint64_t n) const;
    // Reserves the next slot; its object number is the slot index plus 2.
    std::expected<std::size_t, DataError> reserve();

    // Slot i holds object number i + 2.
    std::vector<dovel_cos::object::Object> objects;
    std::unordered_map<dovel_cos::object::ObjRef, std::uint32_t> numbers;
    std::deque<std::pair<dovel_cos::object::ObjRef, std::size_t>> queue;
    std::uint64_t values = kExportValues;
    std::uint64_t data;

private:
    std::expected<bool, DataError> is_page_type(const dovel_cos::object::Dict& dict) const;
    const dovel_cos::document::Document& doc_;
};

std::expected<std::vector<std::uint8_t>, DataError> export_fdf(const dovel_cos::document::Document& doc,
                                                               std::string_view name, bool comments, bool fields);

// The comment subtypes FDF carries.
bool is_comment_subtype(std::string_view subtype);

}  // namespace dovel_xfdf::fdf
