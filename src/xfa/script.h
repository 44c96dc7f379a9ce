// What the form's scripts are handed of the XFA: the parsed template of a
// document, its data, and the maps from SOM paths to the AcroForm fields the
// form writer made (their /DVSom); the live form scripts read.
//
// `has_scripts::walk` and `has_focus_scripts::walk` of one template node are
// `node_has_scripts` and `node_has_focus_scripts`.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "xfa/data.h"
#include "xfa/xml.h"
#include "xfa/error.h"
#include "xfa/layout.h"
#include "xfa/model.h"
#include "xfa/packets.h"
#include "xfa/pdf.h"
#include "xfa/pdf/markers.h"
#include "xfa/report.h"

namespace dovel_xfa::script {

// The template of the document's XFA: the packets' error, `NotXfa` without
// XFA, a template error when the packets hold only white space, or the
// parser's error. The parse's warnings are not returned.
std::expected<model::Template, XfaError> template_of(const dovel_cos::document::Document& doc);
// The same over packets already read from the document.
// `joined`, when given, is the XML of the packets' joined text already
// read (as `parse::parse` takes it).
std::expected<model::Template, XfaError> template_from(const dovel_cos::document::Document& doc,
                                                       const packets::Packets& packets,
                                                       std::optional<xml::Document> joined = std::nullopt);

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

// --- Stored overrides and field identity ---

// The presence and access words and the choice list items scripts stored,
// by SOM path.
using Overrides = pdf::markers::Overrides;

// A value's text as scripts read it: plain text as stored, rich text
// flattened, anything else empty.
std::string value_text(const model::Value& value);

// The stored overrides of the document (empty when none or unreadable).
Overrides overrides(const dovel_cos::document::Document& doc);
// Stores the overrides in the form dictionary (/DVXfaOverrides removed when
// both maps are empty); nothing without a catalog reference or a form
// dictionary.
std::expected<void, dovel_cos::CosError> set_overrides(dovel_cos::document::Document& doc,
                                                       const Overrides& overrides);
using ListItems = pdf::markers::ListItems;
// A copy of the properties whose items elements are the items given: the
// shown texts, then the saved ones (save="1"), where the first items
// element stood (at the end when there was none).
std::shared_ptr<const model::Props> props_with_items(const model::Props& props, const ListItems& items);
// A choice list field with the items given, in its lists and properties.
void set_items(model::Field& field, const ListItems& items);
// A copy of the template with the overrides applied to the root subform.
model::Template apply_overrides(const model::Template& form, const Overrides& overrides);
// Applies the overrides to the list and below (64 levels); `parent` is the
// SOM path of the list's parent.
void apply_overrides_to(std::vector<model::Node>& list, const std::string& parent, const Overrides& overrides,
                        std::size_t depth);

// Whether the overrides may change what the template lays out: a
// presence, access or list override of an object of the root subform that
// differs from what the object has, one no object of the root subform
// takes (so it may be an object of a page area's), or any override of a
// page area's content. False when every override is one the template
// already holds.
bool overrides_change(const model::Template& form, const Overrides& overrides);

struct EmbeddedField {
    std::string som;
    std::string value;
    friend bool operator==(const EmbeddedField&, const EmbeddedField&) = default;
};
// The fields rich text embeds, with their SOM paths and template values.
std::vector<EmbeddedField> embedded_fields(const model::Template& form);
bool path_is_embedded(const model::Template& form, const data::DataPath& path);
bool field_is_embedded(const model::Template& form, std::string_view som);
// The value a reset gives the object the path names, or none.
std::optional<std::string> reset_default(const model::Subform& root, std::string_view som);
// A multi-line text field whose height is not given.
bool field_grows_with_text(const model::Subform& root, std::string_view som);

// --- The live form ---

enum class NodeKind : std::uint8_t { Subform = 0, Field = 1, ExclGroup = 2, Draw = 3, Area = 4, Empty = 255 };

// One object of the live form: template nodes one to one, a repeated
// subform once per instance, and one node per page-area instance.
struct FormNode {
    NodeKind kind = NodeKind::Empty;
    std::string name;
    std::string som;
    std::uint64_t index = 0;
    std::string value;
    std::string presence;
    std::string access;
    std::optional<std::string> picture;
    bool numeric = false;
    bool repeatable = false;
    std::uint64_t occur_min = 1;
    std::optional<std::uint64_t> occur_max = 1;
    std::shared_ptr<const model::Props> props = model::empty_props();
    std::vector<FormNode> children;
};

// One script of one node.
struct ScriptEvent {
    std::string som;
    std::string activity;
    std::string source;
    std::optional<std::string> message;  // validate events only
    model::ScriptLanguage language = model::ScriptLanguage::JavaScript;
    friend bool operator==(const ScriptEvent&, const ScriptEvent&) = default;
};

struct LiveForm {
    FormNode root;
    std::vector<ScriptEvent> events;
    bool truncated = false;
};


// Limits of one build of the live form.
inline constexpr std::size_t kMaxLiveObjects = 200000;
inline constexpr std::size_t kMaxLiveEvents = 20000;
inline constexpr std::uint64_t kMaxScriptBytes = 67108864;
inline constexpr std::size_t kMaxLiveDepth = 64;
inline constexpr std::uint64_t kMaxInstances = 1000;
inline constexpr std::uint64_t kMaxPageAreaUses = 500;

// Page-area name -> the instances of it the laid-out document uses.
using PageAreaUses = std::map<std::string, std::uint64_t>;

LiveForm form_tree_paged(const model::Subform& root, const data::DataNode* data, const Overrides& overrides,
                         const PageAreaUses& uses);
PageAreaUses page_area_uses(const dovel_cos::document::Document& doc, const model::Subform& root);
// Whether the root subform, a node below it or a page area's content holds a
// script that is not blank; whether a field there holds an "enter" or "exit"
// one.
bool has_scripts(const model::Subform& root);
bool has_focus_scripts(const model::Subform& root);
bool node_has_scripts(const model::Node& node, std::size_t depth);
bool node_has_focus_scripts(const model::Node& node, std::size_t depth);

// The distinct JavaScript sources of the live form's events an opening
// runs, in the order it runs them: the initialize and docReady events, the
// ready events, the layoutReady events, then the calculations. At most
// `kMaxOpeningSources` sources of at most `kMaxOpeningSourceBytes` bytes
// each and `kMaxOpeningBytes` in all (larger ones are left out).
inline constexpr std::size_t kMaxOpeningSources = 64;
inline constexpr std::size_t kMaxOpeningSourceBytes = 16384;
inline constexpr std::size_t kMaxOpeningBytes = 262144;
std::vector<std::string> opening_sources(const std::vector<ScriptEvent>& events);

// Lays the form out again into the document from the given template, with
// the document's datasets and stored overrides; the earlier rendering's
// fields leave /Fields (signature fields and field nodes are kept as
// objects), and what it added since the document was opened is freed.
// `pages` and `pictures` as `render_into` takes them.
// A layout the template kept (`layout::take_layout`) that the document
// holds as written (its page tree's pages and /Fields those the write left,
// nothing changed since but the form dictionary's overrides) is not written
// again: the report says so (`wrote` false) and the document is unchanged.
std::expected<Report, XfaError> rerender(dovel_cos::document::Document& doc, const model::Template& form,
                                         std::optional<std::size_t> pages = std::nullopt,
                                         pdf::Pictures pictures = pdf::Pictures::Pixels);
// Where `written` left the layout it wrote into the document (for
// `layout::keep_layout`).
layout::WrittenLayout written_layout(const dovel_cos::document::Document& doc, const pdf::Written& written);
// Relayouts on this thread so far that found their layout written already.
std::uint64_t relayouts_unwritten();

// What refreshing one field's value in the live form did.
enum class Refresh : std::uint8_t { Unchanged = 0, Changed = 1, Rebuild = 2 };
// Recomputes the value of the fields the SOM path names in the live form
// from the data (or the template default); Rebuild when the path cannot be
// refreshed in place.
Refresh refresh_value(FormNode& live_root, const model::Subform& root, const data::DataNode* data,
                      std::string_view som);
// What changing the stored overrides from `before` to `after` does to a
// live form built with `before` (and the same data and page-area uses):
// Unchanged when every node keeps its presence and access words, Changed
// when some take new ones, Rebuild when that cannot be told in place (a
// word dropped, a list's items changed, or a path that may name a page
// area's instance). `refresh_overrides` also writes the new words.
Refresh overrides_refresh(const FormNode& live_root, const Overrides& before, const Overrides& after);
Refresh refresh_overrides(FormNode& live_root, const Overrides& before, const Overrides& after);

}  // namespace dovel_xfa::script
