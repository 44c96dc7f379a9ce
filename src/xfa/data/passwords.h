// Typed password values kept out of written files: the password fields of
// an XFA form are found in its template (fields whose widget is a password
// edit) and in its AcroForm (text fields with the password flag, carrying
// their XFA path in /DVSom); where a field's data node holds a typed value
// other than the field's default, the default is written over it through
// the datasets writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "xfa/data/values.h"
#include "xfa/error.h"

namespace dovel_xfa::data::passwords {

// Field-tree levels below /Fields the AcroForm walk enters.
inline constexpr std::size_t kMaxFieldDepth = 64;
// Template depth, node and instance visits, and instances from occurrences.
inline constexpr std::size_t kMaxTemplateDepth = 64;
inline constexpr std::uint64_t kMaxVisits = 200000;
inline constexpr std::uint64_t kMaxOccurInstances = 1000;
// The password flag of a text field (bit 14).
inline constexpr std::int64_t kPasswordFlag = 8192;

inline constexpr std::string_view kTooDeep =
    "the form's fields nest too deeply to find every password field, so typed passwords could not "
    "be removed from "
    "its XFA data";
inline constexpr std::string_view kNotCleared =
    "the XFA datasets password values could not be cleared";

namespace acro_password_fields {

// What a field passes down to its kids.
struct AcroInherited {
    std::string full_name;
    std::optional<std::string> field_type;
    std::int64_t flags = 0;
    std::optional<std::string> default_value;
    friend bool operator==(const AcroInherited&, const AcroInherited&) = default;
};

// The walk over the AcroForm field tree.
struct AcroWalk {
    const dovel_cos::document::Document& document;
    std::vector<std::pair<dovel_cos::object::ObjRef, AcroInherited>> too_deep;
    std::vector<std::pair<std::string, std::string>> passwords;  // (SOM, default)
    std::map<dovel_cos::object::ObjRef, AcroInherited> visited;

    void walk(const std::vector<dovel_cos::object::Object>& kids, const AcroInherited& inherited,
              std::size_t depth);
};

}  // namespace acro_password_fields

// The element naming a template field's password widget.
inline constexpr std::string_view kPasswordWidget = "passwordEdit";

// One want per typed password value, holding the field's default.
std::expected<std::vector<values::Want>, XfaError> password_dataset_wants(
    const dovel_cos::document::Document& doc);
// The templates `password_dataset_wants` has parsed in this process.
std::uint64_t template_parses();
// Whether the datasets hold typed passwords (also on any error).
bool has_password_values(const dovel_cos::document::Document& doc);
// The values replaced by the fields' defaults (0: nothing to do, the
// document untouched).
std::expected<std::uint64_t, XfaError> clear_password_values(dovel_cos::document::Document& doc);

}  // namespace dovel_xfa::data::passwords
