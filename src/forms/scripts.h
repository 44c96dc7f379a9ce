// The JavaScript a form stores: a field's event scripts (keystroke, format,
// validate and calculate in the field's AA, mouse-up as each widget's A),
// the scripts of an action and its Next chain, the document-level scripts
// of the catalog's JavaScript name tree and the document actions. Scripts
// are read and written here, never run.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "forms/error.h"
#include "forms/field.h"

namespace dovel_forms::scripting {

// Values one script chain walk takes, and elements of one array it takes.
inline constexpr std::size_t kMaxChainValues = 256;
inline constexpr std::size_t kMaxChainArray = 256;

// Name-tree nodes one walk visits, and Kids entries it examines in all.
inline constexpr std::size_t kMaxNameTreeNodes = 10000;
inline constexpr std::size_t kMaxNameTreeKids = 1048576;

// Sets (or, without a script, removes) one event script of `field`:
// "keystroke", "format", "validate", "calculate" or "mouse_up".
std::expected<void, FormError> set_script_of(dovel_cos::document::Document& doc, const Field& field,
                                             const std::string& event, const std::optional<std::string>& script);
// The same for the first field of that qualified name.
std::expected<void, FormError> set_field_script(dovel_cos::document::Document& doc, const std::string& name,
                                                const std::string& event, const std::optional<std::string>& script);

// The JavaScript texts of an action (or a reference to one, or an array of
// them) and of the actions its Next entries chain, depth first.
std::vector<std::string> chained_scripts(const dovel_cos::document::Document& doc,
                                         const std::optional<dovel_cos::object::Object>& first);

// (name, script) of the document-level scripts, sorted by name, then script.
std::vector<std::pair<std::string, std::string>> document_scripts_named(const dovel_cos::document::Document& doc);
std::vector<std::string> document_scripts(const dovel_cos::document::Document& doc);

// Gives the name that script (replacing any), or removes the name's script;
// the tree is rewritten as one sorted inline root.
std::expected<void, FormError> set_document_script(dovel_cos::document::Document& doc, const std::string& name,
                                                   const std::optional<std::string>& script);

// The scripts of the open action (0), the will-save action (1) or the
// will-print action (any other), with their Next chains.
std::vector<std::string> document_action_scripts(const dovel_cos::document::Document& doc, std::uint8_t event);

}  // namespace dovel_forms::scripting
