// Test helpers of the layout tests: templates from their inner XML, laid
// out with optional data.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>

#include "xfa/data/path.h"
#include "xfa/layout.h"
#include "xfa/parse.h"

namespace dovel_xfa::layout_testing {

// The template element holding `inner`.
inline model::Template form_of(const std::string& inner) {
    auto r = parse::parse("<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\">" +
                          inner + "</template>");
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? std::move(r->first) : model::Template{};
}

// The layout of that template with the data element's content `data`
// (none when empty).
inline std::expected<layout::items::Form, XfaError> lay(const std::string& inner,
                                                        const std::string& data = "") {
    const model::Template t = form_of(inner);
    const auto d = data.empty()
                       ? std::nullopt
                       : data::parse_datasets("<datasets><data>" + data + "</data></datasets>");
    return layout::layout_inner(t, d ? &*d : nullptr);
}

}  // namespace dovel_xfa::layout_testing
