// doc_optimize and doc_reduce: optimised copies of an open document written
// to a file. The session optimises a private copy; the open document, its
// history and its unsaved state stay as they were.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

#include "automation/args.h"
#include "automation/documents.h"
#include "automation/json.h"
#include "automation/paths.h"
#include "cos/document/open.h"
#include "engine/document.h"
#include "engine/session.h"

namespace dovel_automation::documents {

namespace optimizing {
namespace {

using Json = nlohmann::json;
namespace js = dovel_automation::json;
using dovel_optimize::Compatibility;
using dovel_optimize::ImageCompression;
using dovel_optimize::ImageSettings;
using dovel_optimize::MonoCompression;
using dovel_optimize::Settings;

// The result carries no value type, so the same call can be returned from functions whose success
// types differ, void in the readers and OptimizeRequest in the request.
std::unexpected<ToolError> wrong(std::string message) {
    return std::unexpected(ToolError::argument(std::move(message)));
}

// A key left out and a key set to null read alike, so a caller can pass null to keep the preset's
// value.
bool absent(const Json* v) { return !v || v->is_null(); }

// A resolution outside the range is moved to the nearer bound, not refused, in both the lenient
// and the strict reader.
double clamp_ppi(double v) { return std::clamp(v, kMinPpi, kMaxPpi); }

// The lenient reading of "color" and "gray": keys of the wrong type are
// ignored.
std::expected<void, ToolError> read_image(const Json* given, ImageSettings& image) {
    // Returning here leaves the preset's values as they are, including how its above_ppi relates
    // to its ppi.
    if (absent(given)) return {};
    if (given->is_object()) {
        if (auto v = given->find("downsample"); v != given->end() && v->is_boolean()) image.downsample = v->get<bool>();
        if (auto v = given->find("ppi"); v != given->end() && v->is_number()) image.ppi = clamp_ppi(v->get<double>());
        if (auto v = given->find("above_ppi"); v != given->end() && v->is_number()) {
            image.above_ppi = clamp_ppi(v->get<double>());
        }
    }
    // The threshold must not lie below the resolution pictures are brought to. With ppi 300 and
    // above_ppi 200 the threshold becomes 300. This also runs for a value that is not an object,
    // which otherwise changes nothing.
    image.above_ppi = std::max(image.above_ppi, image.ppi);
    if (!given->is_object()) return {};
    const auto c = given->find("compression");
    // Quality counts only together with a compression: { "quality": 40 } alone leaves the preset's
    // compression and its quality untouched.
    if (c == given->end() || !c->is_string()) return {};
    std::uint8_t quality = kDefaultQuality;
    // A negative or fractional quality is ignored and the default set above stays; the preset's
    // own quality is not consulted once a compression is named.
    if (auto q = given->find("quality");
        q != given->end() && (q->is_number_unsigned() || (q->is_number_integer() && q->get<std::int64_t>() >= 0))) {
        const auto n = q->get<std::uint64_t>();
        // The clamp works on 64 bits before the narrowing, so 256 becomes 100 and does not wrap to
        // 0. A quality of 0 becomes 1.
        quality = static_cast<std::uint8_t>(std::clamp<std::uint64_t>(n, 1, 100));
    }
    const std::string& text = c->get_ref<const std::string&>();
    if (text == "jpeg") {
        image.compression = ImageCompression::jpeg(quality);
    } else if (text == "zip" || text == "flate") {
        image.compression = {ImageCompression::Kind::Zip, quality};
    } else if (text == "retain") {
        image.compression = {ImageCompression::Kind::Retain, quality};
    } else {
        // Wrong types are ignored, but an unknown compression name is an error. The fields above
        // may already have been changed by then; the caller drops the whole request, so the
        // half-read settings go no further.
        return wrong(fmt::format("unknown compression {} (jpeg, zip, retain)", js::quote(text)));
    }
    return {};
}

// The strict reading of "mono".
std::expected<void, ToolError> read_mono(const Json* given, dovel_optimize::MonoSettings& mono) {
    if (absent(given)) return {};
    if (!given->is_object()) {
        return wrong("mono must be an object: { downsample, ppi, above_ppi, compression: ccitt_g4|jbig2|retain }");
    }
    constexpr std::array<std::string_view, 4> kKeys = {"downsample", "ppi", "above_ppi", "compression"};
    for (const auto& [key, value] : given->items()) {
        // An unknown key is let through when its value is null, in keeping with null meaning
        // absent everywhere else.
        if (!value.is_null() && std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
            return wrong(fmt::format("unknown mono key {} (downsample, ppi, above_ppi, compression)", js::quote(key)));
        }
    }
    // The pointer returned points into the caller's JSON, so it holds only while the arguments
    // live. Missing and null both give nullptr.
    auto member = [&](std::string_view key) -> const Json* {
        auto it = given->find(key);
        return it == given->end() || it->is_null() ? nullptr : &*it;
    };
    if (const Json* v = member("downsample")) {
        if (!v->is_boolean()) {
            return wrong(fmt::format("mono downsample must be true or false, not {}", js::write_compact(*v)));
        }
        mono.downsample = v->get<bool>();
    }
    // Pairing each key with a member pointer puts both resolutions through the same type check and
    // clamp.
    for (auto [key, field] : {std::pair{"ppi", &dovel_optimize::MonoSettings::ppi},
                              std::pair{"above_ppi", &dovel_optimize::MonoSettings::above_ppi}}) {
        const Json* v = member(key);
        if (!v) continue;
        if (!v->is_number()) return wrong(fmt::format("mono {} must be a number, not {}", key, js::write_compact(*v)));
        mono.*field = clamp_ppi(v->get<double>());
    }
    // Done after both keys are read, so a ppi given alone also lifts a lower threshold that came
    // from the preset.
    mono.above_ppi = std::max(mono.above_ppi, mono.ppi);
    if (const Json* v = member("compression")) {
        // Calling get on a value that is not a string would throw, so such a value skips the
        // conversion. Each branch below tests the type again, which sends it to the error with its
        // own JSON text.
        const std::string text = v->is_string() ? v->get<std::string>() : std::string();
        if (v->is_string() && (text == "ccitt_g4" || text == "ccitt" || text == "g4")) {
            mono.compression = MonoCompression::ccitt_g4;
        } else if (v->is_string() && text == "jbig2") {
            mono.compression = MonoCompression::jbig2;
        } else if (v->is_string() && text == "retain") {
            mono.compression = MonoCompression::retain;
        } else {
            return wrong(
                fmt::format("unknown mono compression {} (ccitt_g4, jbig2, retain)", js::write_compact(*v)));
        }
    }
    return {};
}

// The thirteen switches in their reading order.
constexpr std::array<std::pair<const char*, bool Settings::*>, 13> kSwitches = {{
    {"merge_fragments", &Settings::merge_fragments},
    {"discard_thumbnails", &Settings::discard_thumbnails},
    {"discard_alternate_images", &Settings::discard_alternate_images},
    {"discard_tags", &Settings::discard_tags},
    {"discard_search_index", &Settings::discard_search_index},
    {"discard_print_settings", &Settings::discard_print_settings},
    {"discard_form_actions", &Settings::discard_form_actions},
    {"flate_unencoded", &Settings::flate_unencoded},
    {"object_streams", &Settings::object_streams},
    {"lzw_to_flate", &Settings::lzw_to_flate},
    {"remove_invalid_links", &Settings::remove_invalid_links},
    {"remove_unreferenced_dests", &Settings::remove_unreferenced_dests},
    {"discard_external_refs", &Settings::discard_external_refs},
}};

// The settings of one size-target step, built from the base settings.
Settings step_settings(const Settings& base, const TargetStep& step) {
    // Each step starts from the base settings and not from the step before. The mono settings, the
    // switches, the compatibility and the compression kinds stay as the caller chose them.
    Settings s = base;
    for (ImageSettings* image : {&s.color, &s.gray}) {
        // A size target turns downsampling on for colour and grey even where the request or the
        // preset had it off.
        image->downsample = true;
        // The step is a cap: a base resolution already below it stays, so no step raises the
        // resolution.
        image->ppi = std::min(image->ppi, step.max_ppi);
        // This needs the ppi lowered just above. With base ppi 150, base above_ppi 225 and a cap
        // of 100, ppi becomes 100 and the threshold min(225, 150) = 150. The outer max keeps the
        // threshold from falling below ppi.
        image->above_ppi = std::max(std::min(image->above_ppi, 1.5 * step.max_ppi), image->ppi);
        // With zip or retain a step changes only the resolution, since the quality cap applies to
        // JPEG alone.
        if (image->compression.kind == ImageCompression::Kind::Jpeg) {
            image->compression.quality = std::min(image->compression.quality, step.max_quality);
        }
    }
    return s;
}

// "1.4" ... from a name object of exactly three bytes of that form.
std::optional<std::string> catalog_version(const SharedBytes& bytes, const std::optional<std::string>& password) {
    namespace cd = dovel_cos::document;
    // The finished bytes are parsed again to see what the copy itself says. A failure here is no
    // error for the caller: it gives no catalog version and the header decides alone.
    auto cos = cd::Document::open_as(bytes, cd::Credentials::password(password), kVersionDecodeLimit);
    if (!cos) return std::nullopt;
    const auto* root = cos->trailer.get("Root");
    // The root has to be an indirect reference; a catalog written directly in the trailer gives no
    // version.
    if (!root || !root->as_ref()) return std::nullopt;
    const auto r = *root->as_ref();
    auto loaded = cos->try_get_reference(r.num, r.generation);
    // Two cases end here: the load failed, or it worked and found no object.
    if (!loaded || !*loaded) return std::nullopt;
    const dovel_cos::object::Object& catalog = **loaded;
    const dovel_cos::object::Dict* dict =
        catalog.as_dict() ? catalog.as_dict() : catalog.as_stream() ? &catalog.as_stream()->dict : nullptr;
    // The key is looked for first because the next line dereferences what get returns.
    if (!dict || !dict->position("Version")) return std::nullopt;
    // The version may itself be an indirect reference, so it is resolved before its type is
    // tested.
    const auto version = cos->resolve(*dict->get("Version"));
    if (!version) return std::nullopt;
    const auto name = version->as_name();
    if (!name) return std::nullopt;
    const std::string text(name->begin(), name->end());
    // The whole name has to match: 1.7 is accepted, 1.10 is not and counts as no version.
    return valid_version(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), true);
}

// This object is the base of doc_optimize's answer. optimize_copy adds its own keys to it by
// assignment, so a counter with one of those names would be overwritten.
Json stats_json(const dovel_optimize::Stats& s) {
    return Json{{"merged_images", s.merged_images},
                {"fragments_merged", s.fragments_merged},
                {"images", s.images},
                {"images_resampled", s.images_resampled},
                {"images_recompressed", s.images_recompressed},
                {"images_refused", s.images_refused},
                {"image_bytes_before", s.image_bytes_before},
                {"image_bytes_after", s.image_bytes_after},
                {"thumbnails", s.thumbnails},
                {"alternate_images", s.alternate_images},
                {"search_indexes", s.search_indexes},
                {"print_settings", s.print_settings},
                {"form_actions", s.form_actions},
                {"tags_removed", s.tags_removed},
                {"streams_compressed", s.streams_compressed},
                {"streams_recompressed", s.streams_recompressed},
                {"lzw_streams", s.lzw_streams},
                {"invalid_links", s.invalid_links},
                {"invalid_bookmarks", s.invalid_bookmarks},
                {"unreferenced_dests", s.unreferenced_dests},
                {"external_links", s.external_links},
                {"external_bookmarks", s.external_bookmarks},
                {"unused_xobjects", s.unused_xobjects}};
}

}  // namespace
}  // namespace optimizing

using Json = nlohmann::json;
namespace js = dovel_automation::json;
using namespace optimizing;

// With whole set the text must be exactly three bytes; without it, the first three are checked and
// the rest ignored, as a header is followed by the rest of the file. A result is always digit,
// dot, digit, and written_version's comparison relies on that.
std::optional<std::string> valid_version(std::span<const std::uint8_t> text, bool whole) {
    if (whole && text.size() != 3) return std::nullopt;
    if (text.size() < 3) return std::nullopt;
    if (text[0] < '1' || text[0] > '9' || text[1] != '.' || text[2] < '0' || text[2] > '9') return std::nullopt;
    return std::string(text.begin(), text.begin() + 3);
}

std::optional<std::string> header_version(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kHeader = "%PDF-";
    // The marker must stand at the very first byte. The size test comes first because the
    // comparison reads as many bytes as the marker has.
    if (bytes.size() < kHeader.size() || !std::equal(kHeader.begin(), kHeader.end(), bytes.begin())) {
        return std::nullopt;
    }
    return valid_version(bytes.subspan(kHeader.size()), false);
}

std::optional<std::string> written_version(const SharedBytes& bytes, bool retain,
                                           const std::optional<std::string>& password) {
    auto header = header_version(*bytes);
    // Under a fixed compatibility the header is the answer and the copy is not parsed again.
    if (!retain) return header;
    auto catalog = catalog_version(bytes, password);
    if (!header) return catalog;
    if (!catalog) return header;
    // Comparing as strings is right because both have the form digit, dot, digit. Header 1.4 with
    // catalog 1.7 gives 1.7; header 1.5 with catalog 1.3 gives 1.5.
    return std::max(*header, *catalog);
}

// Settings are built in layers: the preset first, then each argument that is present over it. The
// first bad argument ends the reading, and optimize_copy calls this before any optimising.
std::expected<OptimizeRequest, ToolError> read_optimize_request(const Json& args) {
    const js::Args given(args);
    OptimizeRequest out;
    dovel_optimize::Preset preset = dovel_optimize::Preset::Standard;
    if (const Json* p = given.get("preset"); !absent(p)) {
        if (!p->is_string()) return wrong("preset must be a string");
        const std::string& text = p->get_ref<const std::string&>();
        auto named = dovel_optimize::Preset::from_name(text);
        if (!named) return wrong(fmt::format("unknown preset {} (standard, mobile)", js::quote(text)));
        preset = *named;
    }
    // This replaces all the settings, so it has to come before every single override below.
    out.settings = preset.settings();
    auto compat = given.opt_str("compatibility");
    if (!compat) return std::unexpected(compat.error());
    if (*compat) {
        auto c = Compatibility::from_name(**compat);
        if (!c) {
            return wrong(
                fmt::format("unknown compatibility {} (retain, 1.4, 1.5, 1.6, 1.7, 2.0)", js::quote(**compat)));
        }
        out.settings.compatibility = *c;
    }
    if (auto r = read_image(given.get("color"), out.settings.color); !r) return std::unexpected(r.error());
    if (auto r = read_image(given.get("gray"), out.settings.gray); !r) return std::unexpected(r.error());
    if (auto r = read_mono(given.get("mono"), out.settings.mono); !r) return std::unexpected(r.error());
    for (const auto& [key, field] : kSwitches) {
        auto v = given.opt_bool(key);
        if (!v) return std::unexpected(v.error());
        // The outer value is the type check, the inner one tells whether the switch was given. An
        // explicit false therefore turns off a switch the preset has on, while an absent one
        // leaves it.
        if (*v) out.settings.*field = **v;
    }
    if (const Json* d = given.get("discard"); !absent(d)) {
        if (!d->is_array()) return wrong("discard must be an array");
        for (const Json& e : *d) {
            // Anything but a string becomes no category and meets the same error as an unknown
            // name. A category listed twice is passed on twice.
            auto kind = e.is_string() ? dovel_redact::sanitize::from_id(e.get_ref<const std::string&>()) : std::nullopt;
            if (!kind) return wrong(fmt::format("unknown discard category {}", js::write_compact(e)));
            out.hidden.push_back(*kind);
        }
    }
    auto target = given.opt_int("target_bytes");
    if (!target) return std::unexpected(target.error());
    if (*target) {
        // Checked while still signed, since a negative number cast to unsigned would become a huge
        // target that any copy meets.
        if (**target < 1) return wrong(fmt::format("target_bytes must be at least 1, not {}", **target));
        out.target = static_cast<std::uint64_t>(**target);
    }
    return out;
}

std::expected<Json, ToolError> optimize_copy(Automation& a, const Json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    // The id, size and password are copied out here, so nothing after the session starts working
    // depends on the looked-up document.
    const DocId id = (*found)->id;
    const std::uint64_t before = (*found)->display_bytes ? (*found)->display_bytes->size() : 0;
    const std::optional<std::string> password = (*found)->render_password;
    auto path = js::Args(args).str("path");
    if (!path) return std::unexpected(path.error());
    auto target = a.resolve_for(*path, true, true);
    if (!target) return std::unexpected(target.error());
    auto request = read_optimize_request(args);
    if (!request) return std::unexpected(request.error());
    const Settings& base = request->settings;

    // Every attempt starts from the open document by its id, not from an earlier attempt's copy,
    // so losses do not pile up from step to step.
    auto run = [&](const Settings& s) { return a.session().optimized_bytes(id, s, request->hidden); };
    auto best = run(base);
    if (!best) return std::unexpected(error::failed(best.error()));
    std::size_t best_step = 0;
    std::uint64_t attempts = 1;
    if (request->target) {
        // The base is listed as tried, so a step whose caps change nothing is not run again.
        std::vector<Settings> tried{base};
        // Steps run in table order until the best copy fits. With a target of 500 and sizes 900,
        // 700 and 450, it stops after the second step with best_step 2 and attempts 3. If no step
        // fits, the smallest copy is still written and target_reached is false.
        for (std::size_t k = 0; k < kTargetSteps.size() && best->bytes->size() > *request->target; ++k) {
            Settings s = step_settings(base, kTargetSteps[k]);
            // A skipped step does not count as an attempt, but it keeps its number, so best_step
            // still points to the right table row.
            if (std::find(tried.begin(), tried.end(), s) != tried.end()) continue;
            auto made = run(s);
            // A failing step ends the whole call, even though an earlier copy exists; nothing has
            // been written by then.
            if (!made) return std::unexpected(error::failed(made.error()));
            tried.push_back(std::move(s));
            ++attempts;
            // Only the best and the newest copy are held at once.
            if (made->bytes->size() < best->bytes->size()) {
                // Only a strictly smaller copy replaces the best one, so on equal size the earlier
                // step stays.
                best = std::move(made);
                best_step = k + 1;
            }
        }
    }
    if (auto w = a.write_file(*target, *best->bytes); !w) return std::unexpected(error::failed(std::move(w.error())));

    // The base speaks for the chosen copy too, because the steps do not touch compatibility.
    const bool retain = base.compatibility.is_retain();
    const auto version = written_version(best->bytes, retain, password);
    Json out = stats_json(best->stats);
    out["path"] = js::lossy_utf8(target->string());
    out["pdf_version"] = version ? Json(*version) : Json(nullptr);
    // At compatibility 1.4 this is reported false even when the switch is on.
    out["object_streams"] = base.object_streams && base.compatibility != Compatibility::V1_4;
    out["bytes_before"] = before;
    out["bytes_after"] = best->bytes->size();
    out["merged_objects"] = best->merged_objects;
    Json discarded = Json::array();
    for (const auto& [kind, count] : best->hidden) {
        discarded.push_back(Json{{"category", std::string(dovel_redact::sanitize::id_of(kind))}, {"count", count}});
    }
    out["discarded"] = std::move(discarded);
    if (request->target) {
        out["target_bytes"] = *request->target;
        out["target_reached"] = best->bytes->size() <= *request->target;
        out["attempts"] = attempts;
        const bool jpeg = base.color.compression.kind == ImageCompression::Kind::Jpeg ||
                          base.gray.compression.kind == ImageCompression::Kind::Jpeg;
        Json chosen = Json{{"step", best_step}, {"max_ppi", nullptr}, {"max_jpeg_quality", nullptr}};
        // Step 0 is the base copy, which no cap shaped, so both limits stay null. Otherwise
        // best_step is one more than the table index.
        if (best_step > 0) {
            const TargetStep& step = kTargetSteps[best_step - 1];
            chosen["max_ppi"] = step.max_ppi;
            // The quality cap is reported only where colour or grey uses JPEG; with neither, it
            // had no effect on the copy.
            if (jpeg) chosen["max_jpeg_quality"] = step.max_quality;
        }
        out["target_settings"] = std::move(chosen);
    }
    return out;
}

// Unlike optimize_copy this takes no settings, and it leaves the target unwritten unless the copy
// is smaller.
std::expected<Json, ToolError> reduce_copy(Automation& a, const Json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const DocId id = (*found)->id;
    const auto saved = (*found)->saved_bytes();
    // The file as last read or written, where there is one: the bytes
    // held may be a rewrite made on opening (a dynamic form laid out),
    // larger than the file.
    const auto& stamp = (*found)->file_stamp;
    // With neither a stamp nor saved bytes the size is 0, no copy can be smaller, and nothing is
    // written.
    const std::uint64_t before = stamp ? stamp->identity.size : saved ? saved->size() : 0;
    auto path = js::Args(args).str("path");
    if (!path) return std::unexpected(path.error());
    auto target = a.resolve_for(*path, true, true);
    if (!target) return std::unexpected(target.error());
    // Whether the copy is written is known only after the work: a target
    // that can never take it is refused first.
    if (auto usable = paths::check_file_target(*target); !usable)
        return std::unexpected(error::failed(std::move(usable.error())));
    auto reduced = a.session().reduced_bytes(id);
    if (!reduced) return std::unexpected(error::failed(reduced.error()));
    // A copy of equal size counts as no gain and is not written.
    const bool smaller = reduced->bytes->size() < before;
    if (smaller) {
        if (auto w = a.write_file(*target, *reduced->bytes); !w) {
            return std::unexpected(error::failed(std::move(w.error())));
        }
    }
    // Not writing is still a success: the answer then has written false, with the path and both
    // sizes given all the same.
    return Json{{"path", js::lossy_utf8(target->string())},
                {"written", smaller},
                {"bytes_before", before},
                {"bytes_after", reduced->bytes->size()},
                {"merged_objects", reduced->merged_objects},
                {"images_refused", reduced->images_refused}};
}

Output doc_optimize(Automation& a, std::string_view, const Json& args) { return dovel_automation::one(optimize_copy(a, args)); }

Output doc_reduce(Automation& a, std::string_view, const Json& args) { return dovel_automation::one(reduce_copy(a, args)); }

}  // namespace dovel_automation::documents
