/*
 * Turns an open PDF document into one that can claim a PDF/A level by editing its trailer,
 * catalog, pages and objects in a fixed order, then verifying the outcome. The early steps edit a
 * working copy of the catalog, which is stored once before the pages are touched. The later stages
 * read objects through a snapshot list, store changed copies back into the document and refresh
 * the list in between, so that one stage builds on the repairs of another. A shared set of
 * counters collects what the later stages did and becomes report lines at the end. Failed stores
 * and a cancelled progress step end the run at once, leaving a half-edited document behind.
 */
#include "preflight/convert.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>
#include <utility>

#include "cos/document/document.h"
#include "cos/file_id.h"
#include "model/pages.h"
#include "platform/progress.h"
#include "preflight/actions.h"
#include "preflight/catalog.h"
#include "preflight/colour.h"
#include "preflight/direct.h"
#include "preflight/font_embed.h"
#include "preflight/header.h"
#include "preflight/held.h"
#include "preflight/icc.h"
#include "preflight/inline_images.h"
#include "preflight/objects.h"
#include "preflight/trailer.h"

namespace dovel_preflight {

namespace {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;
using Result = std::expected<void, CosError>;

// The output condition of the sRGB intent, in both of its text entries.
constexpr std::string_view kSrgbCondition = "sRGB IEC61966-2.1";

// The counters of one run, in the order of their lines.
struct Counters {
    // Counts dictionaries rather than entries: one that loses both /AA and /A adds 1. Pages that
    // lose /AA and whole action objects replaced by null are added here too.
    std::uint64_t removed_actions = 0;
    std::uint64_t flag_changes = 0;
    // Shared by two stages: image objects whose dictionary changed, and content streams rewritten
    // for their inline images.
    std::uint64_t image_changes = 0;
    std::uint64_t removed_multimedia = 0;
    std::uint64_t relationships = 0;
    // Assigned once from the result of the font stage, while the other counters grow as objects
    // are repaired.
    std::uint64_t fonts = 0;
};

// A missing subtype is not multimedia, and the comparison is exact, so "movie" does not match
// "Movie".
bool multimedia(std::optional<std::string_view> subtype) {
    static constexpr std::array<std::string_view, 5> kMultimedia = {"3D", "Sound", "Movie", "Screen", "RichMedia"};
    return subtype && std::find(kMultimedia.begin(), kMultimedia.end(), *subtype) != kMultimedia.end();
}

Object name(std::string_view n) { return Object::name(n); }

// The object at `ref` with its dictionary replaced (a stream keeps its data).
Object with_dict(const Object& old, Dict dict) {
    // The stream's data is carried over as it is, so the new dictionary must still describe its
    // encoding.
    if (const auto* s = old.as_stream()) return Object(Stream{std::move(dict), s->data});
    return Object(std::move(dict));
}

// Replaces an object under its existing number and generation, so references to it stay valid. The
// result has to be passed on by callers, since a failed store ends the conversion.
Result store(Document& doc, ObjRef ref, Object object) {
    return doc.set_existing(ref.num, ref.generation, std::move(object));
}

// The dictionary of the object at `ref` (unreadable reads as null), or the
// not-a-dictionary error naming it.
std::expected<std::pair<SharedObject, Dict>, CosError> load_dict(const Document& doc, ObjRef ref) {
    SharedObject o = doc.get(ref.num, ref.generation);
    const Dict* d = dict_of(*o);
    if (d == nullptr) return std::unexpected(CosError::not_dictionary(ref));
    // The caller edits this copy and stores it. The loaded object is returned beside it because
    // `with_dict` needs the old object to keep a stream's data.
    Dict copy = *d;
    return std::pair{std::move(o), std::move(copy)};
}


// Shared by the direct annotations of a page and by annotations and fields that are objects of
// their own. Works on the caller's copy, and the return value tells the caller whether that copy
// is worth storing.
bool fix_with(const Lookup& lookup, Dict& dict, bool annotation, std::optional<std::string_view> subtype,
              std::uint64_t& removed_actions, std::uint64_t& flag_changes) {
    bool removed = dict.remove("AA").has_value();
    // The removal stands before `|| removed` so that it runs even when /AA has already set the
    // flag; the other way round, short-circuiting would leave the forbidden /A in place.
    if (const auto* a = dict.get("A"); a != nullptr && forbidden(lookup, *a)) removed = dict.remove("A").has_value() || removed;
    if (removed) ++removed_actions;
    // Plain form fields and popups stop here: their flags stay as they are, and only the action
    // removal counts as a change.
    if (!annotation || subtype == "Popup") return removed;
    // A value that does not read as an integer counts as 0.
    const std::int64_t before = dict.int_("F").value_or(0);
    // Other bits survive. For example, /F 66 (64 + 2) loses the 2 and gains the 4, giving 68; /F
    // 35 (32 + 2 + 1) becomes 4; a missing /F counts as 0 and also becomes 4.
    const std::int64_t after = (before & ~kClearedFlags) | kPrintFlag;
    // An /F that already has the print bit and none of the cleared ones, such as 4 or 68, is left
    // alone and not counted.
    if (dict.contains("F") && after == before) return removed;
    dict.set("F", Object(after));
    ++flag_changes;
    return true;
}

// ---- steps 1 to 3: the file ----

void remove_encryption(Document& doc, std::vector<std::string>& changes) {
    // Without /Encrypt nothing is done and no line is reported.
    if (!doc.trailer.contains("Encrypt")) return;
    doc.remove_encryption();
    changes.emplace_back("Removed encryption");
}

// Tells whether a version can stay. Only the first three characters are looked at: "1.4" and "1.7"
// pass, while "1.8", "2.0" and the too short "1." do not.
bool version_kept(std::string_view v) {
    return v.size() >= 3 && v[0] == '1' && v[1] == '.' && v[2] >= '0' && v[2] <= '7';
}

// Acts when either the version or the comment of the header is bad. A version from 1.0 to 1.7 is
// kept even then, so a file with a bad comment alone is marked for a full rewrite without changing
// its version.
void repair_header(Document& doc, std::vector<std::string>& changes) {
    const auto verdict = header::check(doc);
    if (!verdict.version_bad && !verdict.comment_bad) return;
    if (!version_kept(doc.version)) doc.set_version("1.7");
    doc.full_rewrite = true;
    changes.emplace_back("Rewrote the file header");
}

// Builds a fresh pair of identifiers and puts the old first string back into it when that string
// is usable. An old first string of 16 bytes is kept beside a fresh second one; an empty one, one
// longer than `kMaxKeptIdBytes`, or a value that is not a string gives two fresh entries.
void repair_id(Document& doc, std::vector<std::string>& changes) {
    if (trailer::check(doc) == trailer::Id::IdValid) return;
    Object fresh = dovel_cos::writer::new_file_id(doc.bytes(), 0);
    std::optional<Object> kept;
    if (const auto* id = doc.trailer.get("ID")) {
        // Both the array and its first entry may be references, so each is resolved before its
        // type is tested.
        const SharedObject v = doc.resolve(*id);
        if (const auto* a = v->as_array(); a != nullptr && !a->empty()) {
            const SharedObject first = doc.resolve(a->front());
            if (const auto* s = first->as_string(); s != nullptr && !s->bytes.empty() && s->bytes.size() <= kMaxKeptIdBytes)
                kept = Object(*s);
        }
    }
    Array pair = *fresh.as_array();
    if (kept) {
        pair[0] = std::move(*kept);
        changes.emplace_back("Completed the file identifier (ID)");
    } else {
        changes.emplace_back("Added a file identifier (ID)");
    }
    doc.trailer.set("ID", Object(std::move(pair)));
}

// ---- steps 5 to 9: the catalog copy ----

void remove_document_actions(Document& doc, Dict& cat, std::vector<std::string>& changes) {
    if (cat.remove("AA")) changes.emplace_back("Removed the document's additional actions");
    if (const auto* open = cat.get("OpenAction")) {
        const Held v = held(doc, *open);
        // An open action that is not a dictionary, such as a destination array, is kept. The test
        // comes before the removal because `open` points into the catalog copy.
        if (v->as_dict() != nullptr && forbidden(doc, *open)) {
            cat.remove("OpenAction");
            changes.emplace_back("Removed the open action");
        }
    }
    if (const auto* names = cat.get("Names")) {
        const Held v = held(doc, *names);
        if (const auto* d = v->as_dict(); d != nullptr && d->contains("JavaScript")) {
            // The names dictionary is copied because it may belong to another object. The edited
            // copy goes directly into the catalog, so a /Names that was a reference becomes a
            // direct dictionary, with its other name trees still there.
            Dict copy = *d;
            copy.remove("JavaScript");
            cat.set("Names", Object(std::move(copy)));
            changes.emplace_back("Removed document-level JavaScript");
        }
    }
}

// Where the form lives decides where the edit goes: a referenced form is stored back under its own
// number, a direct one is replaced inside the catalog copy. A reference to something other than a
// dictionary is an error, while a direct value of another type is passed over.
Result clear_need_appearances(Document& doc, Dict& cat, std::vector<std::string>& changes) {
    const auto* form = cat.get("AcroForm");
    if (form == nullptr) return {};
    bool removed = false;
    if (const auto ref = form->as_ref()) {
        auto loaded = load_dict(doc, *ref);
        if (!loaded) return std::unexpected(loaded.error());
        removed = loaded->second.remove("NeedAppearances").has_value();
        // This store happens even when the flag was absent; `removed` alone decides whether a line
        // is reported.
        if (auto r = store(doc, *ref, with_dict(*loaded->first, std::move(loaded->second))); !r) return r;
    } else if (const auto* d = form->as_dict()) {
        Dict copy = *d;
        removed = copy.remove("NeedAppearances").has_value();
        if (removed) cat.set("AcroForm", Object(std::move(copy)));
    }
    if (removed) changes.emplace_back("Cleared NeedAppearances");
    return {};
}

// The built-in sRGB profile added as a new stream; its object number.
std::uint32_t add_srgb_profile(Document& doc) {
    Dict profile_dict;
    // /N is the number of colour components, three for an RGB profile.
    profile_dict.set("N", Object(3));
    const auto profile = icc::srgb();
    return doc.add(Object(Stream::flate(std::move(profile_dict), profile)));
}

// An output intent's entries made the sRGB intent's.
void make_srgb_intent(Dict& intent, std::uint32_t profile_num) {
    intent.set("OutputConditionIdentifier", Object(PdfString::text(kSrgbCondition)));
    intent.set("Info", Object(PdfString::text(kSrgbCondition)));
    // A newly added object has generation 0, so the number alone is enough to build the reference.
    intent.set("DestOutputProfile", Object(ObjRef{profile_num, 0}));
}

// The first PDF/A output intent, when its profile can't be used, made the
// sRGB intent: in place when the intent is an object of its own, else in a
// copy of the intents array put into the catalog.
Result replace_broken_profile(Document& doc, Dict& cat, std::vector<std::string>& changes) {
    // Caps the work the profile check may spend on this one call.
    std::uint64_t allowance = kProfileCheckBudget;
    if (!intent_profile_problem(Lookup(doc), allowance)) return {};
    const auto* intents = cat.get("OutputIntents");
    if (intents == nullptr) return {};
    const Held list = held(doc, *intents);
    const auto* a = list->as_array();
    if (a == nullptr) return {};
    for (std::size_t i = 0; i < a->size(); ++i) {
        const Object& e = (*a)[i];
        const Held v = held(doc, e);
        const Dict* d = dict_of(*v);
        // Intents of another subtype, and a PDF/A intent without a profile, are skipped. The loop
        // ends at the first match, so at most one intent is replaced.
        if (d == nullptr || d->name("S") != "GTS_PDFA1" || !d->contains("DestOutputProfile")) continue;
        // The profile is added only once an intent to carry it has been found; adding it earlier
        // could leave a stream that nothing refers to.
        const std::uint32_t profile_num = add_srgb_profile(doc);
        if (const auto ref = e.as_ref()) {
            auto loaded = load_dict(doc, *ref);
            if (!loaded) return std::unexpected(loaded.error());
            make_srgb_intent(loaded->second, profile_num);
            if (auto r = store(doc, *ref, with_dict(*loaded->first, std::move(loaded->second))); !r) return r;
        } else {
            // A direct intent has no number to store it under, so the array around it is copied,
            // entry `i` is swapped and the copy goes into the catalog. The other intents keep
            // their places.
            Array copy = *a;
            Dict intent = *d;
            make_srgb_intent(intent, profile_num);
            copy[i] = Object(std::move(intent));
            cat.set("OutputIntents", Object(std::move(copy)));
        }
        changes.emplace_back("Replaced the output intent's unusable ICC profile with the built-in sRGB profile");
        return {};
    }
    return {};
}

void add_output_intent(Document& doc, const ObjectList& list, Dict& cat, std::vector<std::string>& changes) {
    const DeviceColour colour = uses_device_colour(doc, list);
    // An sRGB intent is added only where no PDF/A intent exists already and it can account for the
    // device colour found. DeviceCMYK is not covered by an RGB profile, and unreadable content
    // could hide a use of it, so both leave the catalog as it is.
    if (pdfa_intent_profile(doc).kind != IntentProfile::Kind::None || colour.cmyk || colour.unreadable) return;
    const std::uint32_t profile_num = add_srgb_profile(doc);
    Dict intent;
    intent.set("Type", name("OutputIntent"));
    intent.set("S", name("GTS_PDFA1"));
    make_srgb_intent(intent, profile_num);
    Array intents;
    // Intents already present are kept and the new one goes after them. If the old value is not an
    // array, the new array holds the sRGB intent alone.
    if (const auto* old = cat.get("OutputIntents")) {
        const Held v = held(doc, *old);
        if (const auto* a = v->as_array()) intents = *a;
    }
    intents.emplace_back(std::move(intent));
    cat.set("OutputIntents", Object(std::move(intents)));
    changes.emplace_back("Added an sRGB output intent");
}

// The packet's bytes are stored raw, without a compression filter.
Object metadata_stream(const std::string& packet) {
    Dict dict;
    dict.set("Type", name("Metadata"));
    dict.set("Subtype", name("XML"));
    return Object(Stream::from_raw(std::move(dict), std::vector<std::uint8_t>(packet.begin(), packet.end())));
}

// Writes the packet with the identification; the new metadata stream's
// number, which `withdraw_identification` rewrites.
std::uint32_t identify(Document& doc, Dict& cat, Level level) {
    // Must run before the catalog copy is stored: `metadata(doc)` then still reads the old packet,
    // whose other properties are carried into the new one. The packet becomes a new object, and
    // the old stream is not overwritten.
    const std::uint32_t num = doc.add(metadata_stream(pdfa_packet(doc, level, metadata(doc))));
    cat.set("Metadata", Object(ObjRef{num, 0}));
    return num;
}

// The same packet without any PDF/A identification, for a result that
// isn't PDF/A: a file must not claim a level it fails.
Result withdraw_identification(Document& doc, std::uint32_t num, Level level) {
    // By now the stored catalog points at the packet `identify` wrote, so `metadata(doc)` reads
    // that one. Storing under the same number leaves the catalog's reference valid.
    return store(doc, ObjRef{num, 0},
                 metadata_stream(pdfa_packet(doc, level, metadata(doc), PacketClaim::None)));
}

// ---- steps 12 to 15: pages and objects ----

// Rebuilds a page's direct annotation dictionaries; whether anything changed.
bool rebuild_annots(const Lookup& lookup, const Array& annots, Array& out, Counters& n) {
    // Entries that are not direct dictionaries, such as references, are copied through;
    // `repair_objects` deals with referenced annotations. An array holding a reference, a direct
    // Screen annotation and a direct Link annotation without /F comes out as the reference and the
    // Link with /F 4, with one multimedia removal and one flag change counted. When nothing
    // changed, the caller ignores `out`.
    bool changed = false;
    out.reserve(annots.size());
    for (const auto& e : annots) {
        const Dict* d = e.as_dict();
        if (d == nullptr) {
            out.push_back(e);
            continue;
        }
        const auto subtype = d->name("Subtype");
        bool annotation = d->name("Type") == "Annot";
        // /Type is optional in annotations, so a dictionary with /Subtype and a /Rect that reads
        // as an array is taken for one as well.
        if (!annotation && d->contains("Subtype")) {
            const auto* rect = d->get("Rect");
            annotation = rect != nullptr && lookup.held(*rect)->as_array() != nullptr;
        }
        if (annotation && multimedia(subtype)) {
            ++n.removed_multimedia;
            changed = true;
            continue;
        }
        // A dictionary with /FT that is not an annotation is a form field: its actions are
        // repaired and its flags left alone.
        if (annotation || d->contains("FT")) {
            Dict copy = *d;
            if (fix_with(lookup, copy, annotation, subtype, n.removed_actions, n.flag_changes)) {
                changed = true;
                out.emplace_back(std::move(copy));
                continue;
            }
        }
        out.push_back(e);
    }
    return changed;
}

Result set_annots(Document& doc, ObjRef page, Array annots) {
    // Reads the page again rather than using the page list's dictionary, which predates the
    // repairs made by `repair_pages` and would undo them if stored.
    auto loaded = load_dict(doc, page);
    if (!loaded) return std::unexpected(loaded.error());
    loaded->second.set("Annots", Object(std::move(annots)));
    return store(doc, page, with_dict(*loaded->first, std::move(loaded->second)));
}

bool has_direct_dict(const Array& a) {
    return std::any_of(a.begin(), a.end(), [](const Object& e) { return e.as_dict() != nullptr; });
}

// Every page stored without /AA, its direct annotations and merged fields
// repaired. Page objects are read through the object list.
// What a conversion called off midway answers: the edit is dropped whole.
std::unexpected<CosError> cancelled() {
    return std::unexpected(CosError::syntax(std::string(dovel_platform::progress::kCancelled), 0));
}

// The conversion's stages after the pages, each reported as a step naming it.
constexpr std::array<std::string_view, 7> kStages{"objects", "multimedia", "inline images", "embedded files",
                                                  "actions", "fonts", "verification"};

// Reports the stage about to start; false once the conversion is called off.
bool stage(std::string_view name) {
    // The position in `kStages` is the progress value, so "actions" reports 4 of 7. The name must
    // match an entry exactly; an unknown one would report 7, the value of the finished run.
    const auto at = std::find(kStages.begin(), kStages.end(), name) - kStages.begin();
    return dovel_platform::progress::step(static_cast<std::uint64_t>(at), kStages.size(), name);
}

Result repair_pages(Document& doc, const Lookup& lookup, const std::vector<dovel_model::Page>& pages, Counters& n) {
    RefSet done;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& page = pages[i];
        // Progress is reported before the page is touched, with a count from 0 and a label from 1.
        if (!dovel_platform::progress::step(i, pages.size(), fmt::format("page {}", i + 1))) return cancelled();
        // A damaged page tree can list one page object twice. Handling it once keeps its removals
        // from being counted again.
        if (!done.insert(page.reference).second) continue;
        const SharedObject loaded = lookup.get(page.reference);
        const Dict* d = dict_of(*loaded);
        if (d == nullptr) return std::unexpected(CosError::not_dictionary(page.reference));
        Dict dict = *d;
        if (dict.remove("AA")) ++n.removed_actions;
        if (const Object* annots = dict.get("Annots")) {
            const SharedObject a = lookup.resolve(*annots);
            Array rebuilt;
            // The rebuild runs only when the array holds a direct dictionary. A changed result is
            // written directly into the page, even if /Annots was a reference, so the array object
            // it pointed to is not altered.
            if (const auto* array = a->as_array(); array != nullptr && has_direct_dict(*array) &&
                                                   rebuild_annots(lookup, *array, rebuilt, n))
                dict.set("Annots", Object(std::move(rebuilt)));
        }
        if (auto r = store(doc, page.reference, with_dict(*loaded, std::move(dict))); !r) return r;
    }
    return {};
}

// The references the pages' /Annots arrays list.
RefSet listed_annotations(const Document& doc, const std::vector<dovel_model::Page>& pages) {
    RefSet out;
    for (const auto& page : pages) {
        const auto* annots = page.dict.get("Annots");
        if (annots == nullptr) continue;
        const Held a = held(doc, *annots);
        if (const auto* array = a->as_array())
            for (const auto& e : *array)
                if (const auto r = e.as_ref()) out.insert(*r);
    }
    return out;
}

// `kept`: the catalog and the pages, never removed however they look (a
// damaged file can name an annotation as its catalog or list a page among
// its annotations).
Result repair_objects(Document& doc, const ObjectList& list, Level level, const RefSet& listed, const RefSet& kept,
                      RefSet& doomed, Counters& n) {
    const Lookup lookup(doc, list);
    for (const auto& [ref, object] : list) {
        if (const Dict* d = object->as_dict()) {
            const auto type = d->name("Type");
            const auto subtype = d->name("Subtype");
            // A Widget counts as an annotation by its subtype alone. For the rest, being listed in
            // a page's /Annots is passed on as further evidence.
            const bool annotation =
                subtype == "Widget" || is_annotation(lookup, *d, type, subtype, listed.contains(ref));
            if (annotation && multimedia(subtype) && !kept.contains(ref)) {
                // The object is only marked here. `delete_multimedia` first takes the references
                // out of the pages and then clears the object. The set keeps a repeated reference
                // from being counted twice.
                if (doomed.insert(ref).second) ++n.removed_multimedia;
                continue;
            }
            if (annotation || d->contains("FT")) {
                Dict copy = *d;
                if (fix_with(lookup, copy, annotation, subtype, n.removed_actions, n.flag_changes))
                    if (auto r = store(doc, ref, Object(std::move(copy))); !r) return r;
                // Annotations and fields end here whether or not they changed, so the file
                // specification test below does not see them.
                continue;
            }
            // The relationship entry is added only for part 3, and an existing one is left with
            // its value.
            if (level.part() == 3 && type == "Filespec" && d->contains("EF") && !d->contains("AFRelationship")) {
                Dict copy = *d;
                copy.set("AFRelationship", name("Unspecified"));
                if (auto r = store(doc, ref, Object(std::move(copy))); !r) return r;
                ++n.relationships;
            }
        } else if (const auto* s = object->as_stream(); s != nullptr && s->dict.name("Subtype") == "Image") {
            // Only the dictionary is edited; the image data is stored back unchanged. An image
            // that loses all three entries still counts as one change.
            Dict copy = s->dict;
            bool changed = false;
            if (const auto* i = copy.get("Interpolate"); i != nullptr && i->as_bool() == true) {
                copy.set("Interpolate", Object(false));
                changed = true;
            }
            // As with the actions, the removal comes first in the expression so that an earlier
            // change cannot short-circuit it.
            changed = copy.remove("Alternates").has_value() || changed;
            changed = copy.remove("OPI").has_value() || changed;
            if (!changed) continue;
            if (auto r = store(doc, ref, Object(Stream{std::move(copy), s->data})); !r) return r;
            ++n.image_changes;
        }
    }
    return {};
}

bool needs_relationship(const Dict& d) {
    return d.name("Type") == "Filespec" && d.contains("EF") && !d.contains("AFRelationship");
}

// File specifications written directly inside `value` given
// /AFRelationship /Unspecified; how many.
std::uint64_t mark_direct_filespecs(Object& value, std::uint8_t depth) {
    // Stops the recursion on deeply nested values; whatever lies below the limit stays unmarked.
    if (depth >= kMaxDirectDepth) return 0;
    std::uint64_t n = 0;
    // Recurses into the containers among a dictionary's values. The keys are copied first, so the
    // loop over the dictionary has ended before its values are changed.
    auto nested = [&](Dict& d) {
        std::vector<std::string> keys;
        for (const auto& [key, v] : d)
            if (v.as_dict() != nullptr || v.as_array() != nullptr) keys.emplace_back(std::string_view(key));
        for (const auto& key : keys)
            if (Object* v = d.get_mut(key)) n += mark_direct_filespecs(*v, static_cast<std::uint8_t>(depth + 1));
    };
    if (auto* d = value.as_dict_mut()) {
        // Depth 0 is the object itself, which `repair_objects` has already dealt with. In a name
        // tree node whose /Names array holds a file specification, the node is depth 0, the array
        // 1 and the specification 2, so the specification is marked and counted.
        if (depth > 0 && needs_relationship(*d)) {
            d->set("AFRelationship", name("Unspecified"));
            ++n;
        }
        nested(*d);
    } else if (auto* a = value.as_array_mut()) {
        for (auto& e : *a) n += mark_direct_filespecs(e, static_cast<std::uint8_t>(depth + 1));
    }
    return n;
}

// At PDF/A-3b, file specifications written directly inside objects (in
// name trees, file attachment annotations) get their relationship too.
Result mark_nested_filespecs(Document& doc, const ObjectList& list, Counters& n) {
    for (const auto& [ref, object] : list) {
        if (dict_of(*object) == nullptr && object->as_array() == nullptr) continue;
        DirectFound found;
        // Looks for a candidate without changing anything, so objects that need no mark are not
        // copied.
        walk_direct(*object, Role::Plain, found);
        if (std::none_of(found.dicts.begin(), found.dicts.end(),
                         [](const Nested& d) { return needs_relationship(*d.dict); }))
            continue;
        Object copy = *object;
        std::uint64_t marked = 0;
        if (auto* s = copy.as_stream_mut()) {
            // The marking works on an object, so the stream's dictionary is moved into a temporary
            // one and moved back afterwards. The stream's data is not touched.
            Object dict(std::move(s->dict));
            marked = mark_direct_filespecs(dict, 0);
            s->dict = std::move(*dict.as_dict_mut());
        } else {
            marked = mark_direct_filespecs(copy, 0);
        }
        if (marked == 0) continue;
        if (auto r = store(doc, ref, std::move(copy)); !r) return r;
        n.relationships += marked;
    }
    return {};
}

// Content streams whose inline images ask to be interpolated, written anew
// with the flag false and compressed.
Result repair_inline_images(Document& doc, const ObjectList& list, Counters& n) {
    const Lookup lookup(doc, list);
    const auto streams = interpolating_streams(lookup, list, referenced_content(doc, list));
    for (const ObjRef ref : streams) {
        const SharedObject o = lookup.get(ref);
        const auto* s = o->as_stream();
        if (s == nullptr) continue;
        const auto decoded = s->decoded_within(kInlineImageBudget);
        // A stream that fails to decode, or decodes to more than the budget, is left as it was and
        // does not stop the conversion.
        if (!decoded) continue;
        auto rewritten = without_interpolation(*decoded);
        if (!rewritten) continue;
        Dict dict = s->dict;
        // These entries describe the old encoding and length. Left in place, old decode parameters
        // would be applied to the newly compressed data.
        for (const char* key : {"Filter", "DecodeParms", "Length", "DL"}) dict.remove(key);
        if (auto r = store(doc, ref, Object(Stream::flate(std::move(dict), *rewritten))); !r) return r;
        ++n.image_changes;
    }
    return {};
}

// Works in two passes: the pages' arrays lose their references to the marked objects, then the
// objects become null. With 9 0 marked, [8 0 R 9 0 R] becomes [8 0 R].
Result delete_multimedia(Document& doc, const std::vector<dovel_model::Page>& pages, const RefSet& doomed) {
    if (doomed.empty()) return {};
    for (const auto& page : pages) {
        // The page is read from the document because its stored /Annots may have been rebuilt
        // since the page list was made.
        const SharedObject p = doc.get(page.reference.num, page.reference.generation);
        const Dict* d = dict_of(*p);
        const auto* annots = d ? d->get("Annots") : nullptr;
        if (annots == nullptr) continue;
        const Held a = held(doc, *annots);
        const auto* array = a->as_array();
        if (array == nullptr) continue;
        Array kept;
        kept.reserve(array->size());
        for (const auto& e : *array) {
            const auto r = e.as_ref();
            if (!r || !doomed.contains(*r)) kept.push_back(e);
        }
        // Equal sizes mean nothing was dropped, so the page is not stored again.
        if (kept.size() == array->size()) continue;
        if (auto r = set_annots(doc, page.reference, std::move(kept)); !r) return r;
    }
    for (const ObjRef ref : doomed) doc.set(ref.num, ref.generation, Object());
    return {};
}

// An action dictionary: /S with /Type Action, or with no /Type name and not
// a structure element (which has both /P and /K).
bool is_action(const Dict& d) {
    // Without /S a dictionary names no action type and is not taken for an action.
    if (!d.contains("S")) return false;
    const auto type = d.name("Type");
    if (type) return *type == "Action";
    return !(d.contains("P") && d.contains("K"));
}

// The catalog is never taken for an action, whatever it holds: nulling it
// would leave the document without a catalog.
Result remove_forbidden_actions(Document& doc, ObjRef root, const ObjectList& list, Counters& n) {
    // Handles two forms: an action that is an object of its own becomes null, so references to it
    // read as null, and an action written directly in another dictionary's /A is removed with its
    // key. The whole chain is judged, so an action is removed as well when a later one in its
    // chain is forbidden.
    const Lookup lookup(doc, list);
    for (const auto& [ref, object] : list) {
        const Dict* d = object->as_dict();
        if (d == nullptr || ref == root) continue;
        if (is_action(*d)) {
            if (!chain_forbidden(lookup, *d)) continue;
            if (auto r = store(doc, ref, Object()); !r) return r;
            ++n.removed_actions;
            continue;
        }
        const auto* a = d->get("A");
        // A referenced /A gives no dictionary here and is skipped; the action it points to is
        // judged as an object in its own right.
        const Dict* action = a ? a->as_dict() : nullptr;
        if (action == nullptr || !chain_forbidden(lookup, *action)) continue;
        Dict copy = *d;
        copy.remove("A");
        if (auto r = store(doc, ref, Object(std::move(copy))); !r) return r;
        ++n.removed_actions;
    }
    return {};
}

void counted_lines(const Counters& n, std::vector<std::string>& changes) {
    // The order here is the order of the report lines. Counters at zero give no line; three
    // embedded fonts give "3: embedded fonts' programs".
    const std::array<std::pair<std::uint64_t, std::string_view>, 6> lines = {{
        {n.removed_actions, "removed forbidden or additional actions"},
        {n.flag_changes, "set annotations to print and show"},
        {n.image_changes, "cleared image interpolation and alternates"},
        {n.removed_multimedia, "removed multimedia annotations"},
        {n.relationships, "marked embedded files' relationship"},
        {n.fonts, "embedded fonts' programs"},
    }};
    for (const auto& [count, label] : lines)
        if (count > 0) changes.push_back(fmt::format("{}: {}", count, label));
}

}  // namespace

bool fix_annot_or_field(const Document& doc, Dict& dict, bool is_annotation, std::optional<std::string_view> subtype,
                        std::uint64_t& removed_actions, std::uint64_t& flag_changes) {
    // The lookup is built from the document alone, without an object list, so one dictionary can
    // be repaired outside a full conversion.
    return fix_with(Lookup(doc), dict, is_annotation, subtype, removed_actions, flag_changes);
}

// Errors are returned where they happen and nothing is rolled back, so the document must not be
// used after a failure. For instance, the trailer may already have changed when a missing /Root is
// noticed.
std::expected<Report, CosError> convert(Document& doc, Level level) {
    Report report;
    auto& changes = report.changes;
    remove_encryption(doc, changes);
    repair_header(doc, changes);
    repair_id(doc, changes);

    const auto* root_value = doc.trailer.get("Root");
    // /Root has to be a reference, because the edited catalog is stored back under its number.
    const auto root = root_value ? root_value->as_ref() : std::nullopt;
    if (!root) return std::unexpected(CosError::syntax("no catalog", 0));
    // From here to the store below, catalog edits go into this copy. Functions given `doc` alone
    // still see the old catalog until then.
    Dict cat = catalog(doc);
    remove_document_actions(doc, cat, changes);
    if (auto r = clear_need_appearances(doc, cat, changes); !r) return std::unexpected(r.error());
    const ObjectList list = objects(doc);
    if (auto r = replace_broken_profile(doc, cat, changes); !r) return std::unexpected(r.error());
    add_output_intent(doc, list, cat, changes);
    const std::uint32_t packet_num = identify(doc, cat, level);
    // The position is remembered because this line may have to be replaced after verification.
    // Later lines are appended behind it, so the index stays valid.
    const std::size_t identified_line = changes.size();
    changes.push_back(fmt::format("Identified the file as {} in its XMP metadata", level.text()));
    {
        auto loaded = load_dict(doc, *root);
        if (!loaded) return std::unexpected(loaded.error());
        if (auto r = store(doc, *root, with_dict(*loaded->first, std::move(cat))); !r) return std::unexpected(r.error());
    }

    Counters n;
    const auto pages = dovel_model::pages(doc);
    const RefSet listed = listed_annotations(doc, pages);
    // The lists are snapshots, and the stages store copies made from their objects. Refreshing
    // after a stage that changed the document matters: a stale entry would write back a dictionary
    // without the earlier repair.
    const ObjectList paged = refreshed(doc, list);
    if (auto r = repair_pages(doc, Lookup(doc, paged), pages, n); !r) return std::unexpected(r.error());
    RefSet doomed;
    if (!stage("objects")) return cancelled();
    const ObjectList stored = refreshed(doc, paged);
    // Protects the catalog and the pages from being marked as multimedia, since a marked object is
    // replaced by null.
    RefSet kept{*root};
    for (const auto& page : pages) kept.insert(page.reference);
    if (auto r = repair_objects(doc, stored, level, listed, kept, doomed, n); !r) return std::unexpected(r.error());
    if (!stage("multimedia")) return cancelled();
    if (auto r = delete_multimedia(doc, pages, doomed); !r) return std::unexpected(r.error());
    if (!stage("inline images")) return cancelled();
    if (auto r = repair_inline_images(doc, refreshed(doc, stored), n); !r) return std::unexpected(r.error());
    const ObjectList cleaned = refreshed(doc, stored);
    if (!stage("embedded files")) return cancelled();
    if (level.part() == 3)
        if (auto r = mark_nested_filespecs(doc, cleaned, n); !r) return std::unexpected(r.error());
    if (!stage("actions")) return cancelled();
    if (auto r = remove_forbidden_actions(doc, *root, refreshed(doc, cleaned), n); !r) return std::unexpected(r.error());
    if (!stage("fonts")) return cancelled();
    auto fonts = font_embed::embed_fonts(doc, refreshed(doc, cleaned));
    if (!fonts) return std::unexpected(fonts.error());
    n.fonts = *fonts;
    counted_lines(n, changes);
    if (!stage("verification")) return cancelled();
    // Runs after the last repair, so what it finds is what the conversion could not remove.
    report.issues = verify(doc, level);
    if (!dovel_platform::progress::step(kStages.size(), kStages.size(), "verification")) return cancelled();
    if (!report.issues.empty()) {
        // What remains keeps the file from the level: it claims none.
        if (auto r = withdraw_identification(doc, packet_num, level); !r) return std::unexpected(r.error());
        changes[identified_line] = fmt::format(
            "Wrote the XMP metadata without a PDF/A identification: the file isn't {} while findings remain",
            level.text());
        // The packet has just changed, so the findings are taken again to describe the document as
        // it is returned.
        report.issues = verify(doc, level);
    }
    return report;
}

}  // namespace dovel_preflight
