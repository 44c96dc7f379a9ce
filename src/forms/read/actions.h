// A field's AF scripts and a push button's action, as the form reader keeps
// them with the field.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "forms/af/actions.h"

namespace dovel_forms::read {

// SetOCGState elements read at most.
inline constexpr std::size_t kMaxLayerStates = 1024;

// The field names an action lists: references by their qualified names
// (or the referenced string or name), strings and names by their texts.
std::vector<std::string> action_fields(const dovel_cos::document::Document& doc,
                                       const dovel_cos::object::Object& value);

af::Actions actions_of(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& field,
                       const std::vector<dovel_cos::object::ObjRef>& widgets, dovel_cos::budget::DecodeBudget& budget);

std::optional<af::ButtonAction> button_action(const dovel_cos::document::Document& doc,
                                              const dovel_cos::object::Dict& field,
                                              const std::vector<dovel_cos::object::ObjRef>& widgets,
                                              dovel_cos::budget::DecodeBudget& budget,
                                              const std::vector<dovel_cos::object::ObjRef>* pages = nullptr);

}  // namespace dovel_forms::read
