// The document tools of the session: opening, saving, closing and listing
// the revisions of a document (`doc_open`, `doc_save`, `doc_close`,
// `doc_revisions`), the publishing step every save shares, and the exports of
// page images, pictures and text (`doc_export_images`,
// `doc_export_all_images`, `doc_export_text`).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/automation.h"
#include "optimize/lib.h"
#include "redact/sanitize.h"

namespace dovel_automation::documents {

// "#" characters of a path tried as the start of open parameters, at most.
inline constexpr std::size_t kMaxFragmentTries = 32;

Output doc_open(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_save(Automation& a, std::string_view tool, const nlohmann::json& args);

// doc_save's refusal of a whole new file for a signed document, naming the
// two saves that keep its signatures.
inline constexpr std::string_view kSignedFullSaveHow =
    "this document is signed: rewriting it would invalidate its signatures (save it "
    "incrementally instead: pass \"full\": false, or save it in place without a path)";
Output doc_close(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_revisions(Automation& a, std::string_view tool, const nlohmann::json& args);
// doc_export_images, doc_export_all_images and doc_export_text.
Output doc_export(Automation& a, std::string_view tool, const nlohmann::json& args);

// Verifies saved bytes, writes them over the target through a temporary
// file and adopts them as the document's baseline; gives {"bytes",
// "document", "incremental", "path"}. `written_whole`: the bytes are the
// session's full write of the document as it stands.
std::expected<nlohmann::json, ToolError> publish_save(Automation& a, DocId id,
                                                      const std::filesystem::path& target,
                                                      const SharedBytes& bytes, bool incremental,
                                                      bool written_whole = false);

// Whether two paths name the same file: both made canonical (links
// resolved; a missing last component kept as written after its resolved
// folder) and compared component by component, "." and empty components
// ignored. A backslash is an ordinary name character.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// ---- optimised copies (documents_optimize.cpp) ----
//
// `doc_optimize` reads its preset, compatibility, image settings, switches,
// hidden-information categories and size target, has the session optimise a
// copy (retrying with stronger image steps while a size target is missed),
// writes the smallest copy and reports its counts; `doc_reduce` writes the
// Standard copy only when it is smaller than the file as last opened or
// saved.
Output doc_optimize(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_reduce(Automation& a, std::string_view tool, const nlohmann::json& args);

// Colour, grey and black-and-white resolutions are clamped to this range.
inline constexpr double kMinPpi = 9;
inline constexpr double kMaxPpi = 2400;
// The JPEG quality of a compression given without a usable quality.
inline constexpr std::uint8_t kDefaultQuality = 60;
// Bytes one stream may decode to while the written copy's catalog is read.
inline constexpr std::uint64_t kVersionDecodeLimit = 1073741824;

// One stronger image step toward a size target.
struct TargetStep {
    double max_ppi;
    std::uint8_t max_quality;
};
inline constexpr std::array<TargetStep, 5> kTargetSteps = {{{110, 45}, {96, 35}, {72, 28}, {54, 20}, {36, 12}}};

// What `doc_optimize` reads from its arguments after "doc" and "path".
struct OptimizeRequest {
    dovel_optimize::Settings settings;
    std::vector<dovel_redact::sanitize::Hidden> hidden;
    std::optional<std::uint64_t> target;
};
// Every argument error is the tool's own message.
std::expected<OptimizeRequest, ToolError> read_optimize_request(const nlohmann::json& args);

// The three bytes of a version ("1.7": a digit 1 to 9, a full stop, a digit)
// at the start of `text`; with `whole`, `text` must be exactly those bytes.
std::optional<std::string> valid_version(std::span<const std::uint8_t> text, bool whole);
// The version a "%PDF-" header gives, or none.
std::optional<std::string> header_version(std::span<const std::uint8_t> bytes);
// The version written bytes declare: the header's and, with `retain`, the
// catalog's /Version (read with the password), the greater in byte order.
std::optional<std::string> written_version(const SharedBytes& bytes, bool retain,
                                           const std::optional<std::string>& password);

}  // namespace dovel_automation::documents
