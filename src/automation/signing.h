// The digital signature tools: listing every signature field with its
// validation (sign_list), signing and saving (sign_document), replacing the
// trusted certificates (sign_trust) and making a self-signed digital ID
// file (sign_id_create); and the records the tools share: the JSON of one
// certificate and of one signature field, and the readers of a visible
// signature's labels, shown parts and graphic.
//
// Every object written here has its keys in ascending byte order (the JSON
// library keeps them so), each key always present, null for what is absent.
#pragma once

#include <array>
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"
#include "sign/pdf/types.h"
#include "sign/windows.h"
#include "sign/x509.h"

namespace dovel_automation::signing {

// The JSON of one certificate: "email", "issuer", "key", "name",
// "self_signed", "serial", "sha256", "subject", "valid_from", "valid_to".
nlohmann::json cert_json(const dovel_sign::x509::Certificate& certificate);

// The argument-kind error of a message.
ToolError bad(std::string_view message);

// The rectangle of a widget on the displayed page, in single precision and
// not rounded: four numbers (null where not finite).
nlohmann::json view_rect_json(const dovel_render::inspect::model::PageInfo& page,
                              const std::array<double, 4>& user);

// The records of sign_windows_ids: {"count", "ids": [{"certificate", "id"}],
// "unusable": [{"no_private_key", "reason", "sha256", "subject"}]}.
nlohmann::json windows_ids_json(const dovel_sign::windows::Listing& listing);

// The parts a visible signature shows.
struct Shown {
    bool name = true;
    bool date = true;
    bool reason = false;
    bool location = false;
    bool distinguished_name = false;
    bool labels = true;
    bool operator==(const Shown&) const = default;
};

// Labels longer than this many characters are refused.
inline constexpr std::size_t kMaxLabelChars = 200;

// "labels": an object of up to five label texts over the defaults.
std::expected<dovel_sign::pdf::types::AppearanceLabels, ToolError> labels_arg(const nlohmann::json& value);
// "appearance": an object of true/false items over the defaults.
std::expected<Shown, ToolError> appearance_arg(const nlohmann::json& value);

// The strokes of "graphic": an array of strokes of [x, y] points.
std::expected<dovel_sign::graphic::Strokes, ToolError> strokes_arg(const nlohmann::json& value);

// The dispatch arms of the four tools.
Output sign_list(Automation& a, std::string_view tool, const nlohmann::json& args);
Output sign_document(Automation& a, std::string_view tool, const nlohmann::json& args);
Output sign_trust(Automation& a, std::string_view tool, const nlohmann::json& args);
Output sign_id_create(Automation& a, std::string_view tool, const nlohmann::json& args);
Output sign_windows_ids(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::signing
