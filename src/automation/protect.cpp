/*
 * Turns the JSON arguments of a `doc_protect` call into one protection edit and answers with the
 * edit's result plus the document's security summary. Settings start from fixed defaults, and each
 * argument given overrides its own field. An error at any step returns at once, before the edit is
 * applied, so a refused argument leaves the document as it was. The edit itself can still refuse,
 * for example when both passwords are the same.
 */
#include "automation/protect.h"

#include <fmt/format.h>

#include <string>

#include "automation/args.h"
#include "automation/json.h"
#include "automation/summary.h"
#include "engine/edit.h"
#include "engine/protection.h"

namespace dovel_automation::protect {

namespace {

using Json = nlohmann::json;
using Args = dovel_automation::json::Args;
namespace protection = dovel_engine::protection;

std::unexpected<ToolError> refused(std::string text) {
    return std::unexpected(ToolError::argument(std::move(text)));
}

// For values put into messages: quotes and backslashes in the caller's text are escaped.
std::string in_quotes(std::string_view text) {
    return dovel_automation::json::quote(text);
}

}  // namespace

// The arguments are all checked before the document is looked up, and no
// password is ever echoed.
Output doc_protect(Automation& a, std::string_view, const Json& args) {
    const Args given(args);
    std::string_view restriction;
    // Finds the first restriction in this fixed order, not the caller's, so the message is
    // predictable: with both accessibility and printing given, printing is named. Presence counts,
    // not value, so `copy` set to false also needs the permissions password. A null counts as
    // absent.
    for (std::string_view key : {"printing", "changes", "copy", "accessibility"}) {
        if (given.get(key)) {
            restriction = key;
            break;
        }
    }
    const Json* owner = given.get("permissions_password");
    // Checked before the missing-password test, so a password of the wrong type is reported as
    // such. The message names the key and leaves the value out.
    if (owner && !owner->is_string()) return refused("permissions_password must be a string");
    if (!owner && !restriction.empty()) {
        return refused(fmt::format("`{}` needs `permissions_password`: with open_password alone the "
                                   "document is encrypted but nothing is restricted",
                                   restriction));
    }
    // The values for arguments left out. A call with just a permissions password therefore forbids
    // changes and copying but keeps high-resolution printing and accessibility.
    protection::Protection settings;
    settings.accessibility = true;
    settings.printing = protection::Printing::High;
    settings.changes = protection::Changes::None;
    settings.compatibility = protection::Compatibility::Aes256;
    settings.encrypt_metadata = true;
    settings.copy = false;
    if (const Json* user = given.get("open_password")) {
        if (!user->is_string()) return refused("open_password must be a string");
        settings.open_password = user->get<std::string>();
    }
    if (owner) settings.permissions_password = owner->get<std::string>();
    if (const Json* printing = given.get("printing")) {
        if (!printing->is_string()) return refused("printing must be a string");
        const std::string& text = printing->get_ref<const std::string&>();
        if (text == "none") {
            settings.printing = protection::Printing::None;
        } else if (text == "low") {
            settings.printing = protection::Printing::Low;
        } else if (text == "high") {
            settings.printing = protection::Printing::High;
        } else {
            return refused(fmt::format("unknown printing {}", in_quotes(text)));
        }
    }
    // Two layers: the outer one holds an error for a wrong type, the inner one is empty when the
    // argument is absent. Hence `*changes` asks whether it was given and `**changes` reads it.
    auto changes = given.opt_str("changes");
    if (!changes) return std::unexpected(changes.error());
    if (*changes) {
        const std::string_view text = **changes;
        if (text == "none") {
            settings.changes = protection::Changes::None;
        } else if (text == "pages") {
            settings.changes = protection::Changes::Pages;
        } else if (text == "fill-sign") {
            settings.changes = protection::Changes::FillSign;
        } else if (text == "comment-fill-sign") {
            settings.changes = protection::Changes::CommentFillSign;
        } else if (text == "any-except-extract") {
            settings.changes = protection::Changes::AnyExceptExtract;
        } else {
            return refused(fmt::format("unknown changes {}", in_quotes(text)));
        }
    }
    auto copy = given.opt_bool("copy");
    if (!copy) return std::unexpected(copy.error());
    // The test is for presence, so an explicit false is stored too, not mistaken for a missing
    // argument.
    if (*copy) settings.copy = **copy;
    auto accessibility = given.opt_bool("accessibility");
    if (!accessibility) return std::unexpected(accessibility.error());
    if (*accessibility) settings.accessibility = **accessibility;
    auto compatibility = given.opt_str("compatibility");
    if (!compatibility) return std::unexpected(compatibility.error());
    if (*compatibility) {
        // Matched exactly, so "AES-256" is refused.
        const std::string_view text = **compatibility;
        if (text == "aes-256") {
            settings.compatibility = protection::Compatibility::Aes256;
        } else if (text == "aes-128") {
            settings.compatibility = protection::Compatibility::Aes128;
        } else if (text == "rc4-128") {
            settings.compatibility = protection::Compatibility::Rc4_128;
        } else if (text == "rc4-40") {
            settings.compatibility = protection::Compatibility::Rc4_40;
        } else {
            return refused(fmt::format("unknown compatibility {}", in_quotes(text)));
        }
    }
    auto metadata = given.opt_bool("encrypt_metadata");
    if (!metadata) return std::unexpected(metadata.error());
    if (*metadata) settings.encrypt_metadata = **metadata;

    // The document is first looked up here, so an unknown id is reported only once the arguments
    // have passed. `settings` is moved from and must not be read below.
    auto result = a.apply(args, dovel_engine::edit::Protect{std::move(settings)});
    if (!result) return std::unexpected(result.error());
    // Looked up after the edit, so that the summary shows the new protection as pending.
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    (*result)["security"] = dovel_automation::json::security(**found);
    std::vector<Content> out;
    // Moved in last, once "security" has been added; a braced list would copy the JSON instead.
    out.emplace_back(std::move(*result));
    return out;
}

}  // namespace dovel_automation::protect
