// The tab order a page asks for and the ranking that gives every widget
// its place in the document's tab order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "cos/document/document.h"
#include "forms/field.h"

namespace dovel_forms::tab_order {

// A page's Tabs: R, C, S; anything else (or none) is the Annots order.
enum class TabOrder : std::uint8_t { Row, Column, Structure, Annotations };

// The page's Tabs (followed through references); never fails.
TabOrder of_page(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef page);

// An annotation's first page and its place in that page's Annots.
struct AnnotPlace {
    std::uint64_t page = 0;
    std::uint64_t position = 0;
};

// Sets every widget's `tab`: page after page, each page's widgets in the
// order its Tabs asks for (rows or columns of rectangles, mirrored for a
// right-to-left document, or the Annots order). `placed` gives each
// widget's place in its page's Annots.
void rank_tabs(const dovel_cos::document::Document& doc, const std::vector<dovel_cos::object::ObjRef>& pages,
               const std::function<const AnnotPlace*(dovel_cos::object::ObjRef)>& placed, std::vector<Field>& fields);

}  // namespace dovel_forms::tab_order

#include <expected>
#include <string>

#include "forms/error.h"

namespace dovel_forms::tab_order {

// Every page's tab order, in page-tree order.
std::vector<TabOrder> tab_orders(const dovel_cos::document::Document& doc);

// Sets the order of the 0-based pages in turn (Annotations removes Tabs);
// stops at the first page that does not exist.
std::expected<void, FormError> set_tab_order(dovel_cos::document::Document& doc,
                                             const std::vector<std::uint64_t>& pages, TabOrder order);

// Moves the first field of that name one place earlier (or later) in its
// page's order: the page's widget slots of Annots are rewritten and its
// Tabs removed.
std::expected<void, FormError> move_in_tab_order(dovel_cos::document::Document& doc, const std::string& name,
                                                 bool earlier);

}  // namespace dovel_forms::tab_order
