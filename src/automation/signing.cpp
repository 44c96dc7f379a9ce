/*
 * Answers the signing tools: listing a document's signatures, signing it into a file, choosing the
 * trusted certificates and making or listing digital IDs. The free functions at the top turn JSON
 * arguments into typed values or refusals, and the Automation members below use them and do their
 * work through session_. Signing runs in a fixed order: the digital ID, the remaining arguments,
 * the field's script before signing, the signature, a checked write to disk, adoption of the
 * signed bytes by the session, and the script after signing. Up to the moment the file is
 * replaced, a failure undoes the first script's changes; after that the signature stands.
 * Signature reports are built by sig_json, which takes its certificate entries from a cache keyed
 * by their DER bytes.
 */
#include "automation/signing.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "automation/args.h"
#include "automation/documents.h"
#include "automation/forms/js_tools.h"
#include "automation/json.h"
#include "automation/view.h"
#include "cos/incremental.h"
#include "cos/utf8.h"
#include "engine/fill_sign.h"
#include "engine/signature_image.h"
#include "fonts/script.h"
#include "fonts/undrawn.h"
#include "forms/field.h"
#include "platform/fd.h"
#include "platform/held_file.h"
#include "platform/input.h"
#include "platform/progress.h"
#include "platform/staging.h"
#include "sign/keys.h"
#include "sign/pdf/signing.h"
#include "sign/pkcs12.h"


namespace dovel_automation {

namespace signing {

namespace {

using Json = nlohmann::json;
namespace types = dovel_sign::pdf::types;

// These two lists appear only in messages. The keys really accepted are spelled out in labels_arg
// and appearance_arg, so a new key has to be added in both places.
constexpr std::string_view kLabelKeys = "signed_by, distinguished_name, reason, location, date";
constexpr std::string_view kAppearanceItems = "name, date, reason, location, distinguished_name, labels";
constexpr std::string_view kGraphicShape =
    "graphic must be an object with exactly one of image (a PNG or JPEG path), text, or strokes";
// The object identifier of the emailAddress attribute in a certificate's subject, from PKCS #9.
constexpr std::string_view kEmailOid = "1.2.840.113549.1.9.1";
// Counted in characters by chars(), not in bytes.
constexpr std::size_t kMinPasswordChars = 8;
constexpr std::int64_t kDefaultYears = 5, kMinYears = 1, kMaxYears = 50;
// Narrowest and lowest a new visible signature may be, in points.
constexpr float kMinSignatureSide = 4;

// The result converts to std::expected of any value type with ToolError, so helpers and members
// with different results can all return it directly.
std::unexpected<ToolError> refuse(std::string_view message) {
    return std::unexpected(bad(message));
}

// The number of Unicode characters of UTF-8 text (bytes that start one).
std::size_t chars(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é", stored as C3 A9,
    // counts once. The text is not validated here.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The characters with the Unicode White_Space property. Zero-width characters such as U+200B don't
// have it, so trimming leaves them in place.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The text without the Unicode white space at either end.
std::string_view trimmed(std::string_view text) {
    const auto bytes = [](std::string_view s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    while (!text.empty()) {
        // Decodes whole characters instead of bytes, since several of the spaces take two or three
        // bytes in UTF-8.
        const auto st = dovel_cos::utf8::step(bytes(text));
        if (!white_space(st.c)) break;
        text.remove_prefix(st.used);
    }
    while (!text.empty()) {
        // Steps back from the last byte to the one that starts its character. For "a" followed by
        // C2 A0, start moves from 2 to 1, the no-break space is decoded there and both bytes are
        // removed. The test for 0 ends the walk in text made of continuation bytes alone.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const auto st = dovel_cos::utf8::step(bytes(text.substr(start)));
        if (!white_space(st.c)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// Only the text is folded to lower case, so the suffix must be passed in lower case. Other than
// ASCII letters, bytes are compared as they are.
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == b;
    });
}

// A path named as a digital ID file by its suffix.
bool digital_id_path(std::string_view path) {
    return path.size() >= 4 && (ends_with_ascii_ci(path, ".p12") || ends_with_ascii_ci(path, ".pfx"));
}

Json finite_or_null(float v) {
    // JSON can't express NaN or infinity, so such a coordinate is given as null.
    if (!std::isfinite(v)) return nullptr;
    return static_cast<double>(v);
}

// Turns a missing value into null, so the answer keeps the same keys whether or not the signature
// has the value.
template <class T>
Json text_or_null(const std::optional<T>& v) {
    if (!v) return nullptr;
    return *v;
}

std::string character_text(char32_t c) {
    std::string out;
    dovel_cos::utf8::append(c, out);
    return out;
}

std::string_view status_word(const dovel_sign::pdf::SignatureInfo& info) {
    // An unsigned field is answered before the verdict is looked at, so whatever its verdict holds
    // never reaches the caller.
    if (!info.signed_) return "unsigned";
    switch (info.verdict) {
        case types::Status::Valid: return "valid";
        case types::Status::Unknown: return "unknown";
        case types::Status::Invalid: return "invalid";
    }
    // Reached only by a value outside the enumeration, which gets the strictest answer.
    return "invalid";
}

std::string_view summary_text(const dovel_sign::pdf::SignatureInfo& info) {
    if (!info.signed_) return "Unsigned signature field";
    switch (info.verdict) {
        case types::Status::Valid: return "Signature is valid";
        case types::Status::Unknown: return "Signature validity is unknown";
        case types::Status::Invalid: return "Signature is invalid";
    }
    return "Signature is invalid";
}

std::string_view modification_word(types::Modification::Kind kind) {
    switch (kind) {
        case types::Modification::Kind::None: return "none";
        case types::Modification::Kind::Allowed: return "allowed";
        case types::Modification::Kind::Disallowed: return "disallowed";
    }
    return "none";
}

// A field's values and read-only flag, by full name (a later field of the
// same name wins).
struct FieldState {
    std::vector<std::string> values;
    bool read_only = false;
    // The default comparison covers values and flag alike, so changed_fields also reports a field
    // that a script only locked. A member added later joins the comparison by itself.
    bool operator==(const FieldState&) const = default;
};
using Snapshot = std::map<std::string, FieldState>;

// A null document or one without fields gives an empty snapshot, so the result of session_.get can
// be passed in unchecked.
Snapshot snapshot(const dovel_engine::document::Document* doc) {
    Snapshot out;
    if (!doc || !doc->fields) return out;
    for (const auto& f : *doc->fields) {
        out[f.name] = FieldState{f.values, (f.flags & dovel_forms::kFlagReadOnly) != 0};
    }
    return out;
}

// Compares by walking the later snapshot. A field that is new there is reported with an empty
// `before` and read_only_before false; one found only in the earlier snapshot gets no entry.
Json changed_fields(const Snapshot& before, const Snapshot& after) {
    Json out = Json::array();
    for (const auto& [name, now] : after) {
        const auto was = before.find(name);
        if (was != before.end() && was->second == now) continue;
        Json entry = Json::object();
        entry["after"] = now.values;
        entry["before"] = was == before.end() ? std::vector<std::string>{} : was->second.values;
        entry["field"] = name;
        entry["read_only"] = now.read_only;
        entry["read_only_before"] = was != before.end() && was->second.read_only;
        out.push_back(std::move(entry));
    }
    return out;
}

// "certify": 1 to 3, or one of the three names.
std::expected<std::optional<std::uint8_t>, ToolError> certify_arg(const Json* value) {
    // An absent argument is no error: the empty optional asks for a signature without a certify
    // level.
    if (!value) return std::nullopt;
    if (value->is_string()) {
        const auto& name = value->get_ref<const std::string&>();
        if (name == "no_changes") return std::uint8_t{1};
        if (name == "form_fill") return std::uint8_t{2};
        if (name == "comments") return std::uint8_t{3};
        return refuse(
            fmt::format("unknown certify level {} (no_changes, form_fill, comments)", json::quote(name)));
    }
    if (value->is_number_integer()) {
        // The unsigned and signed cases are read in their own types, so a number too large for
        // int64 is not wrapped into the range before the test. 0, 4 and -1 are refused, and so is
        // 2.0, which JSON parses as a floating-point number.
        if (value->is_number_unsigned()) {
            const auto n = value->get<std::uint64_t>();
            if (n >= 1 && n <= 3) return static_cast<std::uint8_t>(n);
        } else {
            const auto n = value->get<std::int64_t>();
            if (n >= 1 && n <= 3) return static_cast<std::uint8_t>(n);
        }
    }
    return refuse("certify must be 1, 2 or 3");
}

}  // namespace

// Marks the error as one in the caller's arguments. Failures of the work itself, such as a file
// that can't be written, are built with error::failed instead.
ToolError bad(std::string_view message) {
    return ToolError::argument(std::string(message));
}

Json cert_json(const dovel_sign::x509::Certificate& c) {
    Json out = Json::object();
    std::optional<std::string> email;
    // The first e-mail attribute wins if the subject has several. With none, the answer's email is
    // null.
    for (const auto& [oid, value] : c.subject.attributes) {
        if (oid == kEmailOid) {
            email = value;
            break;
        }
    }
    out["email"] = text_or_null(email);
    out["issuer"] = c.issuer.display();
    out["key"] = c.public_key.describe();
    out["name"] = c.subject.display_name();
    out["self_signed"] = c.is_self_signed();
    out["serial"] = c.serial_hex();
    out["sha256"] = c.fingerprint();
    out["subject"] = c.subject.display();
    out["valid_from"] = c.not_before.display();
    out["valid_to"] = c.not_after.display();
    return out;
}

// Converts from PDF user space to the displayed page, as the tools take their coordinates. The
// numbers are narrowed first because the page conversion works on floats.
Json view_rect_json(const dovel_render::inspect::model::PageInfo& page, const std::array<double, 4>& user) {
    const dovel_render::inspect::model::Rect4 narrowed = {static_cast<float>(user[0]), static_cast<float>(user[1]),
                                                          static_cast<float>(user[2]), static_cast<float>(user[3])};
    const auto view = dispatch::user_rect_to_view(page, narrowed);
    Json out = Json::array();
    for (float v : view) out.push_back(finite_or_null(v));
    return out;
}

Json windows_ids_json(const dovel_sign::windows::Listing& listing) {
    Json ids = Json::array();
    for (const auto& id : listing.ids) {
        Json entry = Json::object();
        entry["certificate"] = cert_json(id.certificate);
        // This reference is the text to pass to sign_document as `id`; find() there looks the
        // certificate up again from it.
        entry["id"] = dovel_sign::windows::reference(id.certificate);
        ids.push_back(std::move(entry));
    }
    Json unusable = Json::array();
    for (const auto& u : listing.unusable) {
        Json entry = Json::object();
        entry["no_private_key"] = u.no_private_key;
        entry["reason"] = u.reason;
        entry["sha256"] = u.sha256;
        entry["subject"] = u.subject;
        unusable.push_back(std::move(entry));
    }
    Json out = Json::object();
    // Counts the usable IDs only. The others are listed under `unusable` with the reason, so a
    // count of 0 can still come with an explanation.
    out["count"] = listing.ids.size();
    out["ids"] = std::move(ids);
    out["unusable"] = std::move(unusable);
    return out;
}

// Keys that are left out keep the defaults of AppearanceLabels, and an empty string is accepted as
// a label. The first problem found refuses the whole object.
std::expected<types::AppearanceLabels, ToolError> labels_arg(const Json& value) {
    if (!value.is_object()) return refuse(fmt::format("labels must be an object of strings ({})", kLabelKeys));
    types::AppearanceLabels labels;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (!it->is_string()) return refuse(fmt::format("labels.{} must be a string", key));
        const auto& text = it->get_ref<const std::string&>();
        if (chars(text) > kMaxLabelChars) {
            return refuse(fmt::format("labels.{} is longer than {} characters", key, kMaxLabelChars));
        }
        // Maps the key to the member it sets; a null slot means the key is unknown. It is tested
        // before the write below, which would otherwise go through a null pointer.
        std::string* slot = key == "signed_by"            ? &labels.signed_by
                             : key == "distinguished_name" ? &labels.distinguished_name
                             : key == "reason"             ? &labels.reason
                             : key == "location"           ? &labels.location
                             : key == "date"               ? &labels.date
                                                           : nullptr;
        if (!slot) return refuse(fmt::format("unknown label {} ({})", json::quote(key), kLabelKeys));
        *slot = text;
    }
    // Runs after every label has been stored, so one call covers the whole set and the refusal
    // names both the label and the character.
    if (auto undrawable = labels.first_undrawable()) {
        const auto& [key, c] = *undrawable;
        return refuse(fmt::format(
            "labels.{}: {}", key,
            dovel_fonts::undrawable_message(fmt::format("the {} label of the visible signature", key), c)));
    }
    return labels;
}

// Items that are left out keep the defaults Shown starts with. Only real booleans are accepted; 0,
// 1 or "true" are refused.
std::expected<Shown, ToolError> appearance_arg(const Json& value) {
    if (!value.is_object()) {
        return refuse(fmt::format("appearance must be an object of true/false items ({})", kAppearanceItems));
    }
    Shown shown;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (!it->is_boolean()) return refuse(fmt::format("appearance.{} must be true or false", key));
        bool* slot = key == "name"                 ? &shown.name
                     : key == "date"               ? &shown.date
                     : key == "reason"             ? &shown.reason
                     : key == "location"           ? &shown.location
                     : key == "distinguished_name" ? &shown.distinguished_name
                     : key == "labels"             ? &shown.labels
                                                   : nullptr;
        if (!slot) return refuse(fmt::format("unknown appearance item {} ({})", json::quote(key), kAppearanceItems));
        *slot = it->get<bool>();
    }
    return shown;
}

std::expected<dovel_sign::graphic::Strokes, ToolError> strokes_arg(const Json& value) {
    // Each refusal gives the position counted from 0: a bad y in the first point of the second
    // stroke is reported at graphic.strokes[1][0][1].
    const auto wrong = [](std::string what) {
        return refuse(fmt::format("graphic.strokes must be strokes of [x, y] points: {}", what));
    };
    if (!value.is_array()) return wrong("expected an array of strokes at graphic.strokes");
    dovel_sign::graphic::Strokes out;
    out.strokes.reserve(value.size());
    for (std::size_t s = 0; s < value.size(); ++s) {
        const Json& stroke = value[s];
        if (!stroke.is_array()) return wrong(fmt::format("expected an array of points at graphic.strokes[{}]", s));
        std::vector<dovel_sign::graphic::Point> points;
        points.reserve(stroke.size());
        for (std::size_t p = 0; p < stroke.size(); ++p) {
            const Json& point = stroke[p];
            // Exactly two numbers make a point, so extra values such as pressure are refused
            // rather than dropped. Empty strokes and an empty list pass this check.
            if (!point.is_array() || point.size() != 2) {
                return wrong(fmt::format("expected [x, y] at graphic.strokes[{}][{}]", s, p));
            }
            for (std::size_t k = 0; k < 2; ++k) {
                if (!point[k].is_number()) {
                    return wrong(fmt::format("expected a number at graphic.strokes[{}][{}][{}]", s, p, k));
                }
            }
            points.push_back({point[0].get<double>(), point[1].get<double>()});
        }
        out.strokes.push_back(std::move(points));
    }
    return out;
}

// This and the next three handlers only adapt an Automation member to the common handler
// signature; the second parameter is not used.
Output sign_list(Automation& a, std::string_view, const Json& args) {
    return one(a.sign_list(args));
}

Output sign_document(Automation& a, std::string_view, const Json& args) {
    return one(a.sign_document(args));
}

Output sign_trust(Automation& a, std::string_view, const Json& args) {
    return one(a.sign_trust(args));
}

Output sign_id_create(Automation& a, std::string_view, const Json& args) {
    return one(a.sign_id_create(args));
}

// Needs neither a document nor any Automation state, so it is answered here without a member
// function.
Output sign_windows_ids(Automation&, std::string_view, const Json&) {
    auto listing = dovel_sign::windows::list();
    if (!listing) return std::unexpected(error::failed(listing.error()));
    return one(windows_ids_json(*listing));
}

}  // namespace signing

using Json = nlohmann::json;

// Describes a certificate once and keeps the result, as the same issuers tend to recur across
// signatures. The returned reference may die in a later call that clears the cache, so callers
// must copy it at once, as sig_json does.
const Json& Automation::cert_record(const dovel_sign::x509::Certificate& certificate) const {
    const std::string_view der(reinterpret_cast<const char*>(certificate.der.data()), certificate.der.size());
    if (auto it = cert_records_.find(der); it != cert_records_.end()) return it->second;
    // A full cache is emptied as a whole, which keeps it bounded without tracking use; entries
    // still needed are simply built again.
    if (cert_records_.size() >= kMaxCertRecords) cert_records_.clear();
    return cert_records_.emplace(std::string(der), signing::cert_json(certificate)).first->second;
}

// `args` is needed only to find the document, whose page geometry places the rectangle. Values
// that are missing become null instead of being left out.
std::expected<Json, ToolError> Automation::sig_json(const Json& args, const dovel_sign::pdf::SignatureInfo& info) const {
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    Json out = Json::object();
    out["algorithm"] = signing::text_or_null(info.algorithm);
    out["certificate"] = info.certificate ? cert_record(*info.certificate) : Json(nullptr);
    // A level is given only for a certifying signature with a value from 1 to 3; anything else
    // reads as null.
    out["certify"] = info.certified && info.certify >= 1 && info.certify <= 3 ? Json(info.certify) : Json(nullptr);
    Json chain = Json::array();
    // Starts at 1 because the signer's certificate has its own entry above. A chain with no more
    // than one element gives an empty array.
    for (std::size_t i = 1; i < info.chain.size(); ++i) chain.push_back(cert_record(info.chain[i]));
    out["chain"] = std::move(chain);
    out["claimed_signer"] = signing::text_or_null(info.claimed_signer);
    // The list of changes is shown only together with a modification verdict other than none, so
    // the two keys can't contradict each other.
    out["changes"] = info.modification == dovel_sign::pdf::types::Modification::Kind::None
                         ? Json::array()
                         : Json(info.changes);
    out["contact"] = signing::text_or_null(info.contact);
    out["date"] = signing::text_or_null(info.date);
    Json details = Json::array();
    for (const auto& d : info.details) details.push_back(d.text);
    out["details"] = std::move(details);
    out["field"] = info.field;
    out["location"] = signing::text_or_null(info.location);
    out["modification"] = signing::modification_word(info.modification);
    // Pages are counted from 0 inside and from 1 in the answer; widening before the addition keeps
    // it from overflowing.
    out["page"] = info.page ? Json(std::uint64_t{*info.page} + 1) : Json(nullptr);
    out["reason"] = signing::text_or_null(info.reason);
    const auto& pages = (*found)->info().pages;
    // The page number is checked against the page list before it is used as an index, so a
    // signature naming a page the document lacks gets a null rectangle.
    out["rect"] = info.page && info.rect && info.visible && *info.page < pages.size()
                      ? signing::view_rect_json(pages[*info.page], *info.rect)
                      : Json(nullptr);
    out["revision"] = info.revision;
    out["signed"] = info.signed_;
    out["signer"] = signing::text_or_null(info.signer);
    out["status"] = signing::status_word(info);
    out["sub_filter"] = signing::text_or_null(info.sub_filter);
    out["summary"] = signing::summary_text(info);
    out["timestamp"] = info.timestamp;
    out["timestamp_time"] = info.timestamp_time ? Json(info.timestamp_time->display()) : Json(nullptr);
    out["verdict_shown"] = info.verdict_shown;
    out["visible"] = info.visible;
    return out;
}

// Lists signature fields whether signed or not. With three fields, two of them signed and valid,
// count is 3, signed is 2 and all_valid is true.
std::expected<Json, ToolError> Automation::sign_list(const Json& args) const {
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    Json signatures = Json::array();
    std::uint64_t signed_count = 0;
    bool all_valid = true;
    if (const auto& list = (*found)->signatures) {
        // Each signature checked is a step; a listing called off answers
        // nothing.
        std::uint64_t done = 0;
        for (const auto& info : *list) {
            auto entry = sig_json(args, info);
            if (!entry) return std::unexpected(entry.error());
            if (!dovel_platform::progress::step(++done, list->size(), fmt::format("signature {}", info.field))) {
                return std::unexpected(ToolError::failure(std::string(dovel_platform::progress::kCancelled)));
            }
            signatures.push_back(std::move(*entry));
            // Unsigned fields are listed but have no say in signed_count or all_valid.
            if (!info.signed_) continue;
            ++signed_count;
            // An unknown verdict counts against all_valid just as an invalid one does.
            if (info.verdict != dovel_sign::pdf::types::Status::Valid) all_valid = false;
        }
    }
    Json out = Json::object();
    // Without this count a document with no signatures would be reported as all valid.
    out["all_valid"] = signed_count > 0 && all_valid;
    out["count"] = signatures.size();
    out["signatures"] = std::move(signatures);
    out["signed"] = signed_count;
    return out;
}

std::expected<dovel_sign::pkcs12::DigitalId, ToolError> Automation::open_id(std::span<const std::uint8_t> bytes,
                                                                           std::string_view password) {
    auto opened = dovel_sign::pkcs12::open(bytes, password);
    if (opened) return std::move(*opened);
    // A wrong password is the caller's to correct, so it becomes an argument error; a damaged or
    // unsupported file is reported as a failure.
    if (opened.error().kind() == dovel_sign::SignError::Kind::WrongPassword) {
        return std::unexpected(signing::bad("the digital ID password is incorrect"));
    }
    return std::unexpected(error::failed(opened.error()));
}

// The object must have exactly one member, which selects the kind of graphic. Two kinds at once
// are refused instead of ranked.
std::expected<dovel_sign::graphic::Graphic, ToolError> Automation::signature_graphic(const Json& value) {
    if (!value.is_object() || value.size() != 1) return signing::refuse(signing::kGraphicShape);
    const auto entry = value.begin();
    const std::string& key = entry.key();
    if (key == "image") {
        if (!entry->is_string()) return signing::refuse("graphic.image must be a path");
        // Paths that are read pass false for both flags, here and below; paths that are to be
        // written, such as `out`, pass true for both.
        auto resolved = resolve_for(entry->get_ref<const std::string&>(), false, false);
        if (!resolved) return std::unexpected(resolved.error());
        auto file = open_input(*resolved);
        if (!file) return signing::refuse("graphic.image " + file.error().message());
        auto image = dovel_engine::signature_image::SignatureImage::read(std::move(*file));
        if (!image) return signing::refuse(image.error().message());
        return dovel_sign::graphic::Image{image->width, image->height, image->rgba};
    }
    if (key == "text") {
        if (!entry->is_string()) return signing::refuse("graphic.text must be a string");
        const auto& text = entry->get_ref<const std::string&>();
        // Checked before the outline is built so that the refusal can name the exact character.
        // What then still fails below is text with nothing to draw or text that is too long.
        if (auto missing = dovel_fonts::script::script_missing(text)) {
            return signing::refuse(fmt::format(
                "the signature script font can't draw {} (U+{:04X}) in graphic.text; type it in Latin, Cyrillic or "
                "Greek letters, or pass graphic.image instead",
                json::quote(signing::character_text(*missing)), static_cast<std::uint32_t>(*missing)));
        }
        auto typed = dovel_engine::fill_sign::typed_signature_graphic(text);
        if (!typed) {
            return signing::refuse(fmt::format("graphic.text {} has nothing the script font can draw (at most {} characters)",
                                               json::quote(text), dovel_fonts::script::kMaxScriptChars));
        }
        return std::move(*typed);
    }
    if (key == "strokes") {
        auto strokes = signing::strokes_arg(*entry);
        if (!strokes) return std::unexpected(strokes.error());
        return std::move(*strokes);
    }
    return signing::refuse(signing::kGraphicShape);
}

// All arguments are read and checked before the first script runs, so a refused call leaves both
// the document and the disk untouched. From then on every early return before the file is replaced
// has to go through take_back, except the one for the first script itself.
std::expected<Json, ToolError> Automation::sign_document(const Json& args) {
    namespace types = dovel_sign::pdf::types;
    const json::Args in(args);

    // The digital ID comes first: its refusal is reported before anything
    // about the document.
    auto id_text = in.str("id");
    if (!id_text) return std::unexpected(id_text.error());
    std::optional<dovel_sign::pkcs12::DigitalId> signer;
    // Recognised only to give a clear refusal; otherwise the text would be taken for a file path
    // and fail with a misleading message.
    if (id_text->starts_with("keychain:")) {
        return std::unexpected(error::failed(fmt::format("keychain:{}: Keychain identities are only available on macOS",
                                                         id_text->substr(9))));
    }
    if (id_text->starts_with(dovel_sign::windows::kReferencePrefix)) {
        auto found = dovel_sign::windows::find(*id_text);
        if (!found) return std::unexpected(error::failed(found.error()));
        signer = std::move(*found);
    } else {
        auto resolved = resolve_for(*id_text, false, false);
        if (!resolved) return std::unexpected(resolved.error());
        auto bytes = read_input(*resolved);
        if (!bytes) return std::unexpected(bytes.error());
        auto password = in.opt_str("password");
        if (!password) return std::unexpected(password.error());
        // The password is read only for an ID file, and a missing one is tried as the empty
        // password.
        auto opened = open_id(**bytes, password->value_or(""));
        if (!opened) return std::unexpected(opened.error());
        signer = std::move(*opened);
    }

    // Where the signature goes.
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    // The later steps use this id and look the document up afresh, because scripts and signing
    // change the session's document in between.
    const DocId id = (*found)->id;
    const auto& pages = (*found)->info().pages;
    std::optional<std::string> field;
    if (const Json* f = in.get("field")) {
        if (!f->is_string()) return std::unexpected(json::Args::wrong("field", "a string"));
        field = f->get<std::string>();
    }
    auto page_arg = in.opt_int("page");
    if (!page_arg) return std::unexpected(page_arg.error());
    // The test for less than 1 comes first, so a negative number is never cast to an unsigned one.
    // On a document without pages any page number is refused.
    if (*page_arg && (**page_arg < 1 || static_cast<std::uint64_t>(**page_arg) > pages.size())) {
        return signing::refuse(fmt::format("page {} does not exist", **page_arg));
    }
    // Counted from 0 from here on: page 3 becomes 2, and no argument means the first page.
    const std::uint64_t page = *page_arg ? static_cast<std::uint64_t>(**page_arg - 1) : 0;
    auto rect_arg = in.nums<4>("rect");
    if (!rect_arg) return std::unexpected(rect_arg.error());
    std::optional<types::SignRect> rect;
    if (*rect_arg) {
        // Catches a rectangle without a page argument on a document with no pages, where page is 0
        // and indexing would run off the list.
        if (page >= pages.size()) return signing::refuse("the document has no page to put the signature on");
        const auto& r = **rect_arg;
        const auto user = pages[page].view_rect_to_user(
            {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]), static_cast<float>(r[3])});
        // Written as a negated >= so that NaN, for which every comparison is false, is refused
        // too. A side of exactly 4 points passes and one of 3.5 does not. The test is made in user
        // space, after the conversion.
        if (!(user[2] - user[0] >= signing::kMinSignatureSide) || !(user[3] - user[1] >= signing::kMinSignatureSide)) {
            return signing::refuse("the signature rectangle is too small");
        }
        rect = types::SignRect{user[0], user[1], user[2], user[3]};
    }
    auto certify = signing::certify_arg(in.get("certify"));
    if (!certify) return std::unexpected(certify.error());

    // How a visible signature looks.
    const bool visible = field || rect;
    types::SignOptions request;
    if (const Json* g = in.get("graphic")) {
        if (!visible) {
            return signing::refuse(fmt::format("graphic {} needs a visible signature: pass rect or field", g->dump()));
        }
        auto graphic = signature_graphic(*g);
        if (!graphic) return std::unexpected(graphic.error());
        request.graphic = std::move(*graphic);
    }
    // Without this argument the SignOptions defaults stay. Once it is given, all six switches are
    // set, those left out of it from the defaults of Shown.
    if (const Json* v = in.get("appearance")) {
        if (!visible) return signing::refuse("appearance needs a visible signature: pass rect or field");
        auto shown = signing::appearance_arg(*v);
        if (!shown) return std::unexpected(shown.error());
        request.show_name = shown->name;
        request.show_date = shown->date;
        request.show_reason = shown->reason;
        request.show_location = shown->location;
        request.show_distinguished_name = shown->distinguished_name;
        request.show_labels = shown->labels;
    }
    if (const Json* v = in.get("labels")) {
        if (!visible) return signing::refuse("labels needs a visible signature: pass rect or field");
        auto labels = signing::labels_arg(*v);
        if (!labels) return std::unexpected(labels.error());
        request.labels = std::move(*labels);
    }

    auto out = in.str("out");
    if (!out) return std::unexpected(out.error());
    // The target is resolved before anything is signed, so an unusable path costs neither a script
    // run nor a signature.
    auto target = resolve_for(*out, true, true);
    if (!target) return std::unexpected(target.error());
    auto run_scripts = in.opt_bool("run_form_scripts");
    if (!run_scripts) return std::unexpected(run_scripts.error());
    const bool scripts = run_scripts->value_or(false);
    for (const char* key : {"reason", "location", "contact"}) {
        auto text = in.opt_str(key);
        if (!text) return std::unexpected(text.error());
        if (!*text) continue;
        // The first letter tells the three keys apart, which works only while no two of them begin
        // alike.
        std::optional<std::string>& slot = key[0] == 'r'   ? request.reason
                                           : key[0] == 'l' ? request.location
                                                           : request.contact;
        slot = std::string(**text);
    }
    request.field = field;
    request.page = static_cast<std::uint32_t>(page);
    request.rect = rect;
    request.certify = *certify;

    // The field's own signing scripts, then the signature.
    const bool has_scripts =
        field && (session_.sign_event_som(id, *field, false) || session_.sign_event_som(id, *field, true));
    // Has to be taken before the script runs, since the list of changed fields is the difference
    // between this and the state afterwards.
    const signing::Snapshot before = signing::snapshot(session_.get(id));
    bool pre_changed = false;
    Json changed = Json::array();
    if (field && scripts) {
        auto ran = run_sign_event(id, *field, false);
        if (!ran) return std::unexpected(error::failed(ran.error()));
        // True means that the script left a change to be undone if signing fails, which is what
        // take_back tests.
        pre_changed = *ran;
        if (pre_changed) changed = signing::changed_fields(before, signing::snapshot(session_.get(id)));
    }
    // Returns the document to its state before the script and discards the script's alerts and
    // errors, so they don't turn up in a later answer. Called on both failures that can occur
    // before the target is replaced.
    const auto take_back = [&] {
        if (!pre_changed) return;
        (void)session_.undo(id);
        (void)session_.take_js_output(id);
    };
    // Builds the signed file without making it the document's; that happens in mark_signed, after
    // the file has been written and read back.
    auto update = session_.sign_update(id, *signer, std::move(request));
    if (!update) {
        take_back();
        const std::string message = update.error().message();
        // A message with this beginning concerns the caller's graphic and becomes an argument
        // error. The test depends on the wording of the message, so the two must change together.
        if (message.starts_with("the signature graphic")) return signing::refuse(message);
        return std::unexpected(error::failed(message));
    }
    // The signed file is stored a piece at a time, read back from the
    // temporary file before it replaces the target, and that file's bytes
    // (mapped, as an opened file's are) become the document's: the signed
    // file is never held whole in memory.
    dovel_cos::bytes::Buffer stored;
    // Keeps the message of a failed check, so the caller gets that reason itself rather than the
    // write error that follows from it.
    std::optional<std::string> unreadable;
    dovel_platform::staging::Replacement replacement;
    replacement.write = [&](int fd) -> std::expected<void, dovel_platform::SystemError> {
        // put_pieces reports only true or false, so the error number is carried out of the lambda
        // in this variable.
        int failure = 0;
        const bool all = dovel_cos::writer::put_pieces(update->file, [&](std::span<const std::uint8_t> piece) {
            failure = dovel_platform::write_all(fd, piece);
            return failure == 0;
        });
        if (!all) return std::unexpected(dovel_platform::SystemError::os(failure));
        return {};
    };
    // Called with the finished temporary file while the target is still the old one. An error
    // returned from here stops the replacement, so a file that doesn't read back as signed never
    // takes the target's place.
    replacement.staged = [&](int folder, const std::string& name) -> std::expected<void, dovel_platform::SystemError> {
        namespace input = dovel_platform::input;
        const auto failed = [](const input::InputError& e) { return std::unexpected(e.error); };
        // The name is opened relative to the folder's descriptor, so a folder renamed meanwhile
        // doesn't lead elsewhere, and O_NOFOLLOW refuses a symbolic link put in the file's place.
        dovel_platform::UniqueFd fd(
            ::openat(folder, name.c_str(), input::kInputOpenFlags | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) return std::unexpected(dovel_platform::SystemError::last());
        auto opened = input::check_regular(std::move(fd), input::kInputLimit);
        if (!opened) return failed(opened.error());
        auto held = input::hold_opened(std::move(*opened));
        if (!held) return failed(held.error());
        // Both kinds of buffer share ownership with `held`, so the bytes outlive it. The cast
        // relies on the owner being a byte vector whenever the file was not mapped.
        stored = held->mapped ? dovel_cos::bytes::Buffer::mapped(held->owner, held->bytes)
                              : dovel_cos::bytes::Buffer(
                                    std::static_pointer_cast<const std::vector<std::uint8_t>>(held->owner));
        if (auto read = session_.check_signed(id, *update, stored); !read) {
            unreadable = read.error().message();
            // Lets go of the rejected file's bytes, so nothing below can take them for the signed
            // document.
            stored.reset();
            return std::unexpected(dovel_platform::SystemError::text(*unreadable));
        }
        return {};
    };
    dovel_platform::FileIdentity written_identity;
    replacement.written = &written_identity;
    // The content argument is empty because replacement.write supplies the bytes. written_identity
    // is filled during this call and used for the stamp further down.
    if (auto written = write_file(*target, {}, replacement); !written) {
        take_back();
        if (unreadable) return std::unexpected(error::failed(std::move(*unreadable)));
        return std::unexpected(error::failed(std::move(written.error())));
    }
    // Read here because the next statement moves `stored` away.
    const std::size_t size = stored->size();
    // The signed file is already on disk at this point, so a failure is reported without
    // take_back.
    if (auto adopted = session_.mark_signed(id, std::move(stored), *target, &*update); !adopted) {
        return std::unexpected(error::failed(adopted.error()));
    }
    // The document's file is now the signed one: a later save over it checks
    // it against this file, not the one it was opened from.
    if (auto* doc = session_.get(id); doc && doc->path && documents::same_path(*target, *doc->path)) {
        doc->file_stamp = dovel_engine::disk_stamp::stamp(written_identity, doc->file_bytes);
    }
    bool post_ran = false;
    std::optional<std::string> post_failure;
    // Runs after the file is written, so what this script changes is not part of the signed file
    // and shows up as unsaved_changes. Its failure goes into the report instead of failing the
    // call, because the signature has been made.
    if (field && scripts) {
        auto ran = run_sign_event(id, *field, true);
        if (ran) {
            post_ran = *ran;
        } else {
            post_failure = fmt::format("the postSign step couldn't finish: {}", ran.error().message());
        }
    }
    // Collects the output of both scripts in one go, and also empties it when no report is made.
    dovel_engine::js::JsOutput output = session_.take_js_output(id);

    Json result = Json::object();
    result["bytes"] = size;
    if (pre_changed || post_ran || post_failure) {
        Json alerts = Json::array();
        for (const auto& alert : output.alerts) alerts.push_back(forms::alert_json(alert));
        std::vector<std::string> errors = output.errors;
        if (post_failure) errors.push_back(*post_failure);
        const auto* now = session_.get(id);
        Json report = Json::object();
        // Also true when the script failed, since it was started; the reason is then the last
        // entry of `errors`.
        report["after_signing"] = post_ran || post_failure.has_value();
        report["alerts"] = std::move(alerts);
        report["before_signing"] = pre_changed;
        report["changed"] = std::move(changed);
        report["errors"] = std::move(errors);
        report["unsaved_changes"] = now && now->dirty;
        result["form_scripts"] = std::move(report);
    } else if (has_scripts) {
        result["form_scripts"] = {{"skipped", true},
                                  {"why", "the field has signing scripts; pass run_form_scripts: true to run them"}};
    }
    result["path"] = dovel_engine::document::path_text(*target);
    // Looked up again because the signature list now belongs to the signed version of the
    // document.
    auto signed_doc = doc(args);
    if (!signed_doc) return std::unexpected(signed_doc.error());
    const dovel_sign::pdf::SignatureInfo* newest = nullptr;
    if (const auto& list = (*signed_doc)->signatures) {
        for (const auto& info : *list) {
            // The highest revision is the signature just made. With >= the later entry wins when
            // two share a revision.
            if (info.signed_ && (!newest || info.revision >= newest->revision)) newest = &info;
        }
    }
    result["signature"] = nullptr;
    if (newest) {
        auto described = sig_json(args, *newest);
        if (!described) return std::unexpected(described.error());
        result["signature"] = std::move(*described);
        // A signature made with a certificate outside its validity stands,
        // but every validator will say so: the answer says it at once.
        const auto& cert = newest->certificate;
        const auto& at = newest->claimed_time;
        // Both ends of the validity period count as valid, and without a certificate or a claimed
        // time there is no warning.
        if (cert && at && (*at < cert->not_before || *at > cert->not_after)) {
            result["warnings"] = Json::array({fmt::format(
                "the digital ID's certificate is not valid at the signing time {} (it is valid from {} to "
                "{}): the document is signed, but validators report the signer's certificate as not "
                "valid at the time of signing",
                *at, cert->not_before, cert->not_after)});
        }
    }
    return result;
}

// Builds the complete list first and installs it at the end, so an error in the third file leaves
// the trusted certificates as they were, with nothing from the first two added.
std::expected<Json, ToolError> Automation::sign_trust(const Json& args) {
    const json::Args in(args);
    auto clear = in.opt_bool("clear");
    if (!clear) return std::unexpected(clear.error());
    std::vector<dovel_sign::x509::Certificate> list;
    // New certificates are added to those already trusted unless `clear` is true. `clear` without
    // paths therefore empties the store, and a call with no arguments only reports it.
    if (!clear->value_or(false) && session_.trust_store()) list = session_.trust_store()->certificates;
    // The DER encodings already listed.
    std::set<std::string> seen;
    const auto der_of = [](const dovel_sign::x509::Certificate& c) { return std::string(c.der.begin(), c.der.end()); };
    for (const auto& c : list) seen.insert(der_of(c));

    if (const Json* given = in.get("paths")) {
        if (!given->is_array()) return signing::refuse("paths must be an array");
        // All entries are checked to be strings before the first file is opened.
        std::vector<std::string> paths;
        for (const Json& p : *given) {
            if (!p.is_string()) return signing::refuse("paths must be strings");
            paths.push_back(p.get<std::string>());
        }
        for (const std::string& path : paths) {
            auto resolved = resolve_for(path, false, false);
            if (!resolved) return std::unexpected(resolved.error());
            auto bytes = read_input(*resolved);
            if (!bytes) return std::unexpected(bytes.error());
            std::vector<dovel_sign::x509::Certificate> found;
            // The suffix as the caller wrote it decides how the file is read, and one password
            // serves all digital ID files in the call.
            if (signing::digital_id_path(path)) {
                auto password = in.opt_str("password");
                if (!password) return std::unexpected(password.error());
                auto opened = dovel_sign::pkcs12::open(**bytes, password->value_or(""));
                if (!opened) return std::unexpected(error::failed(opened.error()));
                // Only certificates are taken from a digital ID, its own and those of its chain;
                // the private key is dropped with `opened`.
                found.push_back(std::move(opened->certificate));
                for (auto& c : opened->chain) found.push_back(std::move(c));
            } else {
                auto loaded = dovel_sign::x509::load_certificates(**bytes);
                if (!loaded) return std::unexpected(error::failed(loaded.error()));
                found = std::move(*loaded);
            }
            for (auto& c : found) {
                // insert reports true only for an encoding not seen before, so a certificate found
                // in several files, or already trusted, is listed once. The encoding is copied
                // before the certificate is moved.
                if (seen.insert(der_of(c)).second) list.push_back(std::move(c));
            }
        }
    }
    session_.set_trusted_certificates(dovel_sign::pdf::types::TrustStore{std::move(list)});
    Json trusted = Json::array();
    // The answer is read back from the session, so it shows what is really in force.
    if (const auto& store = session_.trust_store()) {
        for (const auto& c : store->certificates) trusted.push_back(signing::cert_json(c));
    }
    return Json{{"trusted", std::move(trusted)}};
}

// Makes a key pair, a certificate signed with that same key and a password-protected PKCS #12 file
// holding both. The file can then be passed to sign_document as `id`.
std::expected<Json, ToolError> Automation::sign_id_create(const Json& args) {
    namespace sign = dovel_sign;
    const json::Args in(args);
    auto given_name = in.str("name");
    if (!given_name) return std::unexpected(given_name.error());
    // The trimmed name is the one checked, put in the certificate and stored as the ID's name, so
    // a name of spaces alone is refused.
    const std::string name(signing::trimmed(*given_name));
    if (name.empty()) return signing::refuse("name must not be empty");
    auto password = in.str("password");
    if (!password) return std::unexpected(password.error());
    // The password is used exactly as given, spaces included. "пароль12" is 14 bytes long but
    // passes as exactly 8 characters.
    if (signing::chars(*password) < signing::kMinPasswordChars) {
        return signing::refuse(
            fmt::format("the password must have at least {} characters", signing::kMinPasswordChars));
    }
    auto path = in.str("path");
    if (!path) return std::unexpected(path.error());
    auto target = resolve_for(*path, true, true);
    if (!target) return std::unexpected(target.error());
    auto key_arg = in.opt_str("key");
    if (!key_arg) return std::unexpected(key_arg.error());
    const std::string_view key_name = key_arg->value_or("rsa2048");
    // Stays 0 for p256, which is how the key generation below knows to make an elliptic-curve key.
    std::size_t rsa_bits = 0;
    if (key_name == "rsa2048") {
        rsa_bits = 2048;
    } else if (key_name == "rsa3072") {
        rsa_bits = 3072;
    } else if (key_name == "rsa4096") {
        rsa_bits = 4096;
    } else if (key_name != "p256") {
        return signing::refuse(
            fmt::format("unknown key {} (rsa2048, rsa3072, rsa4096, p256)", json::quote(key_name)));
    }
    // The remaining arguments are read before the key is made, so that a
    // bad one costs no key generation.
    std::array<std::string_view, 4> parts;
    // The order must match the arguments of Name::build after the name, since the parts are passed
    // on by position. Parts that weren't given are empty strings.
    constexpr std::array<const char*, 4> kPartKeys = {"unit", "organization", "email", "country"};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto part = in.opt_str(kPartKeys[i]);
        if (!part) return std::unexpected(part.error());
        parts[i] = part->value_or("");
    }
    auto years_arg = in.opt_int("years");
    if (!years_arg) return std::unexpected(years_arg.error());
    // Out-of-range years are brought to the nearest limit, not refused: 0 becomes 1, 100 becomes
    // 50, and no argument gives 5. The clamp also makes the cast to an unsigned type lossless.
    const auto years = static_cast<std::uint32_t>(
        std::clamp(years_arg->value_or(signing::kDefaultYears), signing::kMinYears, signing::kMaxYears));

    auto key = rsa_bits ? sign::keys::PrivateKey::generate_rsa(rsa_bits) : sign::keys::PrivateKey::generate_p256();
    if (!key) return std::unexpected(error::failed(key.error()));
    const sign::x509::Name subject = sign::x509::Name::build(name, parts[0], parts[1], parts[2], parts[3]);
    const std::int64_t t = session_.now_secs();
    std::array<std::uint8_t, 8> when{};
    for (std::size_t i = 0; i < when.size(); ++i) {
        // Writes the time with its highest byte first, the same on every machine: 258 gives six
        // zero bytes, then 1 and 2.
        when[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(t) >> (8 * (7 - i)));
    }
    const auto name_bytes = std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    // The serial number is the first 8 bytes of a SHA-256 digest over the name and the second of
    // creation, so it is derived from the inputs and not drawn at random.
    const sign::der::Bytes digest = sign::keys::DigestAlg(sign::keys::DigestAlg::Sha256).digest({name_bytes, when});
    const sign::der::Bytes serial(digest.begin(), digest.begin() + 8);
    auto certificate = sign::x509::Certificate::self_signed(subject, *key, sign::der::Time::from_unix(t), years, serial);
    if (!certificate) return std::unexpected(error::failed(certificate.error()));
    // The key is moved only now, after self_signed has used it; `key` must not be used past this
    // line. The empty braces are the chain, which a self-signed certificate doesn't have.
    const sign::pkcs12::DigitalId id{std::move(*key), *certificate, {}, name};
    auto file = sign::pkcs12::write(id, *password);
    if (!file) return std::unexpected(error::failed(file.error()));
    if (auto written = write_file(*target, *file); !written) {
        return std::unexpected(error::failed(std::move(written.error())));
    }
    Json out = Json::object();
    out["certificate"] = signing::cert_json(*certificate);
    out["path"] = dovel_engine::document::path_text(*target);
    return out;
}

// Both signing scripts go through here, `post` telling the one after signing from the one before.
// A runner that has been set replaces the session's own method and receives the same arguments
// plus the session, so it has to keep the same meaning of the returned bool.
std::expected<bool, dovel_engine::error::EditError> Automation::run_sign_event(DocId id, std::string_view field,
                                                                               bool post) {
    if (sign_event_runner_) return sign_event_runner_(session_, id, field, post);
    return session_.run_sign_event(id, field, post);
}

}  // namespace dovel_automation
