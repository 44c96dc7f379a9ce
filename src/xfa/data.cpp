#include "xfa/data.h"

namespace dovel_xfa::data {

bool has_password_values(const dovel_cos::document::Document&) { return false; }

std::expected<void, dovel_xfa::XfaError> clear_password_values(dovel_cos::document::Document&) { return {}; }

}  // namespace dovel_xfa::data
