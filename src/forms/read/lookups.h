// Read-only lookups the whole form layer shares: the interactive form, the
// pages in page-tree order, the qualified name of a field-tree node and the
// script text of a JavaScript action.
//
// Reading conventions of the form reader: "resolved" follows references;
// "direct" is the entry as stored; a text is a string (its text) or a name
// (`name_text`); a dictionary may be a stream's dictionary. Nothing here
// fails or changes the document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "forms/read/ref_table.h"

namespace dovel_forms::read {

// Nodes of the page tree one walk takes at most.
inline constexpr std::size_t kMaxPageNodes = 1000000;
// Nodes of a Parent chain `qualified_name` looks at.
inline constexpr std::size_t kMaxNameNodes = 65;
// The decode allowance of one operation's scripts or values.
inline constexpr std::uint64_t kDecodeBudgetBytes = 67108864;

dovel_cos::budget::DecodeBudget form_budget();

// The dictionary of an object, or of a stream; null otherwise.
const dovel_cos::object::Dict* dict_of(const dovel_cos::object::Object* object);

// An entry resolved through references (null when absent).
dovel_cos::document::SharedObject resolved(const dovel_cos::document::Document& doc,
                                           const dovel_cos::object::Dict& dict, std::string_view key);

// A value resolved and read as a text: a string's text or a name's `name_text`.
std::optional<std::string> text_of(const dovel_cos::document::Document& doc, const dovel_cos::object::Object* value);
std::optional<std::string> text_entry(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& dict,
                                      std::string_view key);

// A value resolved and read as a number: an integer, or a finite whole real
// (saturated); anything else is absent.
std::optional<std::int64_t> number_entry(const dovel_cos::document::Document& doc,
                                         const dovel_cos::object::Dict& dict, std::string_view key);

// A copy of the AcroForm dictionary; the trailer's Root must be a reference.
std::optional<dovel_cos::object::Dict> acroform(const dovel_cos::document::Document& doc);
// The same dictionary without a copy (its Fields may list every field): it
// lives in `keep`, the catalog or the form object.
const dovel_cos::object::Dict* acroform_in(const dovel_cos::document::Document& doc,
                                           dovel_cos::document::SharedObject& keep);

// The page objects of the page tree, without recursion; each node is taken
// once, at most `kMaxPageNodes` of them.
class PageWalk {
  public:
    explicit PageWalk(const dovel_cos::document::Document& doc);
    std::optional<dovel_cos::object::ObjRef> next();
    // The object of the page `next` gave last, as it was loaded for the
    // walk (its Kids, Type, Annots and Tabs entries hold).
    const dovel_cos::document::SharedObject& page() const { return page_; }

  private:
    const dovel_cos::document::Document& doc_;
    dovel_cos::document::SharedObject page_;
    // Kids arrays being walked, innermost last (the shared object keeps the
    // array alive).
    std::vector<std::pair<dovel_cos::document::SharedObject, std::size_t>> stack_;
    RefSet seen_;
};

std::vector<dovel_cos::object::ObjRef> page_refs(const dovel_cos::document::Document& doc);

// The T texts of the node and its Parent chain, outermost first, joined
// with "."; none when no node of the chain has a T or the node is no
// dictionary.
std::optional<std::string> qualified_name(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef node);

// The text of an action's JS: a string's text, or a stream's bytes decoded
// under the budget and read as UTF-8.
std::optional<std::string> script(const dovel_cos::document::Document& doc, const dovel_cos::object::Object& action,
                                  dovel_cos::budget::DecodeBudget& budget);

// The decoded bytes of a stream under the budget, or none.
std::optional<std::vector<std::uint8_t>> decoded(const dovel_cos::object::Stream& stream,
                                                 dovel_cos::budget::DecodeBudget& budget);

}  // namespace dovel_forms::read
