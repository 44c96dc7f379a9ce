// Test helper: a COS document opened from the text of a whole file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"

namespace dovel_create::extract::testing {

inline dovel_cos::document::Document open(const std::string& file) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end());
    auto doc = dovel_cos::document::Document::open(bytes);
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
}

}  // namespace dovel_create::extract::testing
