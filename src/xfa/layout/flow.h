// The cut line of a block split across content areas.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "xfa/layout/items.h"

namespace dovel_xfa::layout::flow {

// One item of a block being distributed over areas, with the span of the
// keep range it belongs to (its items are moved together).
struct WorkItem {
    items::Item item;
    std::optional<std::pair<double, double>> keep;
};

// The lowest line at or above `usable_bottom` that passes through no atomic
// item (nor keep range) of the work list; the widget whose SOM path is
// `split_som` (when given) is not atomic.
double lowest_break(double usable_bottom, const std::vector<WorkItem>& work,
                    const std::string* split_som);

}  // namespace dovel_xfa::layout::flow
