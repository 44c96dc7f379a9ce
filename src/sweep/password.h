// The password a corpus MANIFEST note gives for an encrypted file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dovel_sweep {

// The JSON string after `user password ` in the note (else after `owner
// password `), decoded; nothing when the note names neither.
std::optional<std::string> manifest_password(std::string_view notes);

}  // namespace dovel_sweep
