// The parsed template of a dynamic XFA form.
//
// Not built yet: XFA templates are never parsed, so no document holds one.
#pragma once

namespace dovel_xfa::model {

struct Template {};

}  // namespace dovel_xfa::model
