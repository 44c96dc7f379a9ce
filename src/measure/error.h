// The error of measurement operations: a message, or the error of the comment
// that carries the measurement, passed on unchanged.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "annot/error.h"

namespace dovel_measure {

class MeasureError {
public:
    explicit MeasureError(std::string text) : v_(std::move(text)) {}
    explicit MeasureError(dovel_annot::AnnotError e) : v_(std::move(e)) {}
    std::string message() const {
        if (auto* s = std::get_if<std::string>(&v_)) return *s;
        return std::get<dovel_annot::AnnotError>(v_).message();
    }

private:
    std::variant<std::string, dovel_annot::AnnotError> v_;
};

}  // namespace dovel_measure
