/*
 * Turns the JSON arguments of three tool calls into edits on an open document: adding an
 * attachment, deleting one and changing a description. Each handler checks its arguments in a
 * fixed order, stops at the first error before any edit is applied, and hands a single edit to
 * a.apply. Adding also compares the attachment keys before and after the edit to learn which key
 * the new file got. Changing a description looks the attachment up by key or by name, but always
 * passes a key on to the edit.
 */
#include "automation/attachment_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

#include "automation/args.h"
#include "automation/destinations.h"
#include "automation/json.h"
#include "engine/edit.h"
#include "organize/attachments.h"

namespace dovel_automation::attachment_tools {

namespace {

using Json = nlohmann::json;
using Args = dovel_automation::json::Args;
using dovel_render::inspect::model::Attachment;
using Doc = dovel_engine::document::Document;

std::unexpected<ToolError> refused(std::string text) {
    return std::unexpected(ToolError::argument(std::move(text)));
}

std::vector<std::string> keys_of(const Doc& doc) {
    return dovel_automation::json::document_attachment_keys(document_attachments(doc));
}

// The last component of the given path as text; empty when it has none.
std::string file_name_of(std::string_view given) {
    const std::filesystem::path path{std::string(given)};
    const auto name = path.filename();
    // A path with a trailing slash has an empty last component, and "." or ".." names a directory,
    // so "/tmp/table.csv" gives "table.csv" while "/tmp/" gives an empty name.
    if (name.empty() || name == "." || name == "..") return {};
    return dovel_engine::document::path_text(name);
}

}  // namespace

// Returned by value, so a caller can keep the list while the document is edited.
std::vector<Attachment> document_attachments(const Doc& doc) { return doc.info().attachments; }

Output attachment_add(Automation& a, std::string_view, const Json& args) {
    const Args given(args);
    auto path = given.str("path");
    if (!path) return std::unexpected(path.error());
    auto resolved = a.resolve_for(*path, false, false);
    if (!resolved) return std::unexpected(resolved.error());
    // The file is read before "name" and the document are checked, so a missing file is the error
    // reported even when those are wrong too.
    auto bytes = a.read_input(*resolved);
    if (!bytes) return std::unexpected(bytes.error());
    auto name_arg = given.opt_str("name");
    if (!name_arg) return std::unexpected(name_arg.error());
    // Only an absent name falls back to the path, taken as given and not as resolved. A blank name
    // is passed on as it is, and the edit refuses it.
    std::string name = *name_arg ? std::string(**name_arg) : file_name_of(*path);
    std::optional<std::string> mime;
    // The type follows the attachment's final name, not the file read, and stays unset when the
    // name gives none. This has to come before the name is moved into the edit.
    if (auto m = dovel_organize::attachments::mime_for_name(name)) mime = std::string(*m);
    auto description = given.opt_str("description");
    if (!description) return std::unexpected(description.error());
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    // Taken before the edit is applied; afterwards the old keys could not be told from the new
    // one.
    const auto before = keys_of(**found);

    dovel_engine::edit::AddAttachment edit;
    edit.name = std::move(name);
    edit.contents = std::move(*bytes);
    if (*description) edit.description = std::string(**description);
    edit.mime = std::move(mime);
    auto document = a.apply(args, std::move(edit));
    if (!document) return std::unexpected(document.error());

    // Fetched again so that the keys below are read from the document as the edit left it.
    found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const std::unordered_set<std::string> old_keys(before.begin(), before.end());
    // The new attachment is filed under a key no attachment had before. A
    // tree that held one key twice has its second entry renamed in the same
    // write, which also gives a key not seen before; the new attachment's
    // name is its key, the renamed entry keeps its old name, so a new key
    // that is also the attachment's name is taken first.
    std::optional<std::string> first_new, named_new;
    for (auto& attachment : document_attachments(**found)) {
        const auto* file = std::get_if<Attachment::EmbeddedFile>(&attachment.source);
        // Files of attachment comments have no key, and keys known before the edit cannot be the
        // new one.
        if (!file || old_keys.contains(file->key)) continue;
        if (!first_new) first_new = file->key;
        // With "dup" held twice and new.txt added, the new keys are "dup (2)", whose attachment is
        // still named "dup", and "new.txt". The first sets first_new, the second matches its own
        // name and is reported.
        if (attachment.name == file->key) {
            named_new = file->key;
            break;
        }
    }
    // When no new key equals its attachment's name, the first new key is reported; the result is
    // empty if there is no new key at all.
    std::string key = named_new ? *named_new : first_new.value_or("");
    Json out = Json::object();
    out["document"] = std::move(*document);
    out["name"] = std::move(key);
    return one(std::move(out));
}

Output attachment_delete(Automation& a, std::string_view, const Json& args) {
    auto name = Args(args).str("name");
    if (!name) return std::unexpected(name.error());
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    // The "name" given here is the key that attachment_add reports, not the displayed file name:
    // "k2" deletes the entry shown as "same.txt". No lookup is made first, since the edit itself
    // refuses an unknown key.
    return one(a.apply(args, dovel_engine::edit::DeleteAttachment{std::string(*name)}));
}

Output attachment_edit(Automation& a, std::string_view, const Json& args) {
    const Args given(args);
    auto key = given.opt_str("key");
    if (!key) return std::unexpected(key.error());
    auto name = given.opt_str("name");
    if (!name) return std::unexpected(name.error());
    // Equal states mean both or neither were given. A JSON null counts as absent, and this check
    // comes before the document is looked up.
    if (key->has_value() == name->has_value()) return refused("provide exactly one of key or name");
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());

    std::vector<std::string> matches;
    for (const auto& attachment : document_attachments(**found)) {
        const auto* file = std::get_if<Attachment::EmbeddedFile>(&attachment.source);
        if (!file) continue;
        // Keys are collected in both cases, so the edit below need not know how the attachment was
        // found.
        if (*key ? file->key == **key : attachment.name == **name) matches.push_back(file->key);
    }
    if (matches.empty()) {
        if (*key) {
            return refused(fmt::format("there is no document attachment with key {}",
                                       dovel_automation::json::quote(**key)));
        }
        return refused(fmt::format("there is no document attachment named {}; use a name from doc_info",
                                   dovel_automation::json::quote(**name)));
    }
    // Only a name can be ambiguous: matches found by key all hold the same string.
    if (*name && matches.size() > 1) {
        return refused(fmt::format(
            "more than one document attachment is named {}; provide its key from doc_info",
            dovel_automation::json::quote(**name)));
    }
    // Read last, so a failed lookup is reported ahead of a missing description. An empty string is
    // accepted and clears the description.
    auto description = given.str("description");
    if (!description) return std::unexpected(description.error());
    dovel_engine::edit::SetAttachmentDescription edit;
    edit.name = matches.front();
    edit.description = std::string(*description);
    return one(a.apply(args, std::move(edit)));
}

}  // namespace dovel_automation::attachment_tools
