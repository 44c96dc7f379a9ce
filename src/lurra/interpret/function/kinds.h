// The four function kinds behind a `Function` handle.
#pragma once

#include <variant>

#include "lurra/interpret/function/type0.h"
#include "lurra/interpret/function/type2.h"
#include "lurra/interpret/function/type3.h"
#include "lurra/interpret/function/type4.h"

namespace lurra_interpret::function {

class FunctionType {
public:
    using Value = std::variant<type0::Type0, type2::Type2, type3::Type3, type4::Type4>;
    explicit FunctionType(Value v) : value(std::move(v)) {}
    Value value;
};

}  // namespace lurra_interpret::function
