// What the form's scripts are handed of the XFA: the parsed template of a
// document, its data, and the maps from SOM paths to the AcroForm fields the
// form writer made (their /DVSom).
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "xfa/data.h"
#include "xfa/error.h"
#include "xfa/model.h"
#include "xfa/packets.h"

namespace dovel_xfa::script {

// The template of the document's XFA: the packets' error, `NotXfa` without
// XFA, a template error when the packets hold only white space, or the
// parser's error. The parse's warnings are not returned.
std::expected<model::Template, XfaError> template_of(const dovel_cos::document::Document& doc);
// The same over packets already read from the document.
std::expected<model::Template, XfaError> template_from(const dovel_cos::document::Document& doc,
                                                       const packets::Packets& packets);

// The data tree of the document's datasets packet; none without XFA, without
// datasets or when they do not read.
std::optional<data::DataNode> data_of(const dovel_cos::document::Document& doc);

// The document's interactive form dictionary (a copy) and its reference when
// the catalog holds it indirectly; none when the catalog (a reference in the
// trailer) or the form dictionary is missing or of another type.
struct AcroForm {
    dovel_cos::object::Dict dict;
    std::optional<dovel_cos::object::ObjRef> reference;
};
std::optional<AcroForm> acroform(const dovel_cos::document::Document& doc);

// Limits of the field-tree walk behind the SOM maps.
inline constexpr std::size_t kMaxFieldVisits = 1048576;
inline constexpr std::size_t kMaxSomPaths = 100000;
inline constexpr std::size_t kMaxFieldDepth = 64;

// SOM path -> (full field name, field dictionary) of every field with both
// /T and /DVSom as strings; a later field of the same path wins.
using FieldObjects = std::map<std::string, std::pair<std::string, dovel_cos::object::ObjRef>>;
FieldObjects field_objects_by_som(const dovel_cos::document::Document& doc);
// The same without the references.
std::map<std::string, std::string> fields_by_som(const dovel_cos::document::Document& doc);

// Calls `visit` with the event scripts of every subform, field and
// exclusion group of the template, page sets included, with the field
// itself for a field (null for the others).
using EventVisit =
    std::function<void(const model::Common&, const std::vector<model::Script>&, const model::Field*)>;
void visit_events(const model::Template& form, const EventVisit& visit);

// Whether any node of the template has a non-blank "enter" or "exit" script.
bool has_focus_scripts(const model::Template& form);

}  // namespace dovel_xfa::script
