// Internal to the CMS reader and writer.
#pragma once

#include <string_view>
#include <vector>

#include "sign/cms.h"

namespace dovel_sign::cms {

// The Malformed error "CMS: {text}".
SignError refusal(std::string_view text);

// The elements of the SignedData inside a ContentInfo element (the SEQUENCE
// of id-signedData and [0] holding exactly one element).
Result<std::vector<der::Tlv>> content_info(const der::Tlv& top);

}  // namespace dovel_sign::cms
