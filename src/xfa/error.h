// The error of XFA operations.
//
// Not built yet: until the XFA subsystem exists its error carries only its
// display text.
#pragma once

#include <string>
#include <utility>

namespace dovel_xfa {

class XfaError {
public:
    explicit XfaError(std::string text) : text_(std::move(text)) {}
    const std::string& message() const { return text_; }

private:
    std::string text_;
};

}  // namespace dovel_xfa
