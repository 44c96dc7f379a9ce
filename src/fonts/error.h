// The error of the font operations that can refuse: a fixed sentence, or
// the font parser's own description of a program it can't open.
#pragma once

#include <string>
#include <utility>

namespace dovel_fonts {

class FontError {
  public:
    explicit FontError(std::string text) : text_(std::move(text)) {}
    const std::string& message() const { return text_; }
    friend bool operator==(const FontError&, const FontError&) = default;

  private:
    std::string text_;
};

}  // namespace dovel_fonts
