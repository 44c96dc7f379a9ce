/*
 * Runs the PDF/A checks over one document and returns what they find, as a list without
 * duplicates. verify() reads the objects once into a list, derives pages, referenced content and
 * roles from it, and hands these to the later stages, so those must come after the list is built.
 * The stages write to a Sink, whose catalogue entries supply clause and template; the Collector
 * turns each report into an Issue with its message filled in. Order matters to callers: issues
 * stay in the order reported, and the first of several equal ones is kept.
 */
#include "preflight/verify.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "cos/document/document.h"
#include "model/document_source.h"
#include "platform/progress.h"
#include "preflight/actions.h"
#include "preflight/catalog.h"
#include "preflight/direct.h"
#include "preflight/font_rules.h"
#include "preflight/colour.h"
#include "preflight/gstate.h"
#include "preflight/header.h"
#include "preflight/held.h"
#include "preflight/inline_images.h"
#include "preflight/limits.h"
#include "preflight/objects.h"
#include "preflight/rules.h"
#include "preflight/spot.h"
#include "preflight/text_use.h"
#include "preflight/trailer.h"
#include "preflight/transparency.h"
#include "preflight/xmp_checks.h"

namespace dovel_preflight {

namespace {

using dovel_cos::document::Document;

// The page model reading through the object list: pages are walked
// without reading their objects again.
class ListSource final : public dovel_model::Source {
public:
    // Keeps a reference only, so the lookup has to outlive this source.
    explicit ListSource(const Lookup& lookup) : lookup_(lookup) {}
    const Dict& trailer() const override { return lookup_.document().trailer; }
    dovel_model::SharedObject load(ObjRef ref) const override {
        const SharedObject* found = lookup_.listed(ref);
        // An entry marked unreadable() is treated like one not listed: the document is asked again
        // rather than the marker being handed out as an object.
        if (found != nullptr && *found != unreadable()) return *found;
        const auto loaded = lookup_.document().try_get_reference(ref.num, ref.generation);
        // A failed load becomes a null pointer, so users of this source must expect null.
        return loaded ? *loaded : nullptr;
    }

private:
    const Lookup& lookup_;
};

// The catalog's actions, document JavaScript and form appearances.
void check_catalog(const Document& doc, Sink& sink) {
    const Dict cat = catalog(doc);
    // The key's presence is enough; its value isn't looked at.
    if (cat.contains("AA")) sink.report(Finding::DocumentActions);
    if (const auto* names = cat.get("Names")) {
        // The held value is a named local because d points into it and is used after this line.
        const Held v = held(doc, *names);
        const Dict* d = dict_of(*v);
        if (d != nullptr && d->contains("JavaScript")) sink.report(Finding::DocumentJavaScript);
    }
    if (const auto* form = cat.get("AcroForm")) {
        const Held v = held(doc, *form);
        const Dict* d = dict_of(*v);
        const auto* need = d ? d->get("NeedAppearances") : nullptr;
        // A missing entry and an explicit false both pass; only a true value is reported.
        if (need != nullptr && need->as_bool() == true) sink.report(Finding::NeedAppearances);
    }
}

void check_file_structure(const Document& doc, Sink& sink) {
    // The two header flags are independent, so one file can get both findings, while the
    // identifier yields at most one.
    const auto h = header::check(doc);
    if (h.version_bad) sink.report(Finding::BadHeader);
    if (h.comment_bad) sink.report(Finding::BadBinaryComment);
    switch (trailer::check(doc)) {
        case trailer::Id::IdMissing: sink.report(Finding::NoId); break;
        case trailer::Id::IdMalformed: sink.report(Finding::MalformedId); break;
        case trailer::Id::IdValid: break;
    }
    if (doc.trailer.contains("Encrypt")) sink.report(Finding::Encrypted);
}

// Calls `each` with (page index, element) for every element of every
// page's /Annots array.
template <class F>
void each_annotation(const Lookup& lookup, const std::vector<dovel_model::Page>& pages, F&& each) {
    // A page without /Annots, or whose entry isn't an array, is skipped, and i remains the page's
    // index in the document.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto* annots = pages[i].dict.get("Annots");
        if (annots == nullptr) continue;
        // Only the array itself is resolved. Elements are passed on as written, so a callback can
        // tell a reference from a direct dictionary; both callers depend on that.
        const Held v = lookup.held(*annots);
        if (const auto* a = v->as_array())
            for (const auto& e : *a) each(i, e);
    }
}

// Annotation references mapped to the first page listing them.
std::unordered_map<ObjRef, std::size_t> annotation_pages(const Lookup& lookup,
                                                          const std::vector<dovel_model::Page>& pages) {
    std::unordered_map<ObjRef, std::size_t> out;
    each_annotation(lookup, pages, [&](std::size_t i, const Object& e) {
        // emplace leaves an existing key alone, so an annotation listed on pages 0 and 2 maps to
        // 0. Direct elements have no reference and are left to the last loop of check_objects.
        if (const auto r = e.as_ref()) out.emplace(*r, i);
    });
    return out;
}

// Every dictionary and stream of the object list, then the dictionaries
// written directly inside each (resources and their fonts, annotations'
// nested dictionaries, file specifications in name trees); direct
// annotations of the pages' /Annots arrays come last, with their pages.
void check_objects(const Document& doc, Level level, const ObjectList& list, const DirectRoles& roles,
                   const std::vector<dovel_model::Page>& pages, const TextUse& use, Sink& sink) {
    const bool pdfa3 = level.part() == 3;
    const Lookup lookup(doc, list);
    const auto annotation_page = annotation_pages(lookup, pages);
    DirectFound found;
    for (const auto& [ref, object] : list) {
        const Dict* d = dict_of(*object);
        // Arrays go on although they aren't checked themselves, because dictionaries may be
        // written inside them.
        if (d == nullptr && object->as_array() == nullptr) continue;
        if (d != nullptr) {
            std::optional<std::size_t> page;
            if (const auto it = annotation_page.find(ref); it != annotation_page.end()) page = it->second;
            // A font whose text is only ever invisible (rendering mode 3)
            // isn't used for rendering.
            const auto shown = use.find(ref);
            // One visible use anywhere clears this. A font missing from `use` isn't invisible-only
            // either, so it is still checked as a font.
            const bool invisible_only =
                shown != use.end() && shown->second.invisible && !shown->second.visible;
            check_one_object(lookup, pdfa3, *d, *object, roles.fonts.contains(ref) && !invisible_only, page, sink);
        }
        // Emptied for each object, so nothing found in the previous one is checked again under
        // this one.
        found = DirectFound();
        walk_direct(*object, roles.role(ref), found);
        for (const Nested& n : found.dicts) {
            // Direct annotations are left out here because the loop at the end checks them with
            // their page; otherwise they would be checked twice, once without a page.
            if (n.annots_entry) continue;
            // n.font is passed without the invisible-text test: text use is keyed by reference,
            // and a nested dictionary has none.
            check_one_object(lookup, pdfa3, *n.dict, false, n.font, std::nullopt, sink);
        }
    }
    each_annotation(lookup, pages, [&](std::size_t i, const Object& e) {
        // References fail as_dict() here and have already been checked with their page in the loop
        // over the list.
        if (const auto* d = e.as_dict()) check_one_object(lookup, pdfa3, *d, e, false, i, sink);
    });
}

}  // namespace

// Accepts loose spellings by dropping separators and case first: "PDF/A-2b" becomes "pdfa2b", then
// "2b". Levels other than the four below, such as "1b", and empty text give nullopt.
std::optional<Level> Level::from_id(std::string_view text) {
    std::string id;
    for (const char c : text) {
        if (c == ' ' || c == '-' || c == '/') continue;
        id.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    // At most one prefix is removed, and the longer is tried first: "A-3u" becomes "a3u", then
    // "3u", while "aa2b" keeps an a and is refused.
    if (id.starts_with("pdfa")) id.erase(0, 4);
    else if (id.starts_with("a")) id.erase(0, 1);
    if (id == "2b") return Level(A2b);
    if (id == "3b") return Level(A3b);
    if (id == "2u") return Level(A2u);
    if (id == "3u") return Level(A3u);
    return std::nullopt;
}

std::string fill(std::string_view template_, const std::optional<std::string>& argument,
                 const std::vector<NamedValue>& values) {
    // Inserted text goes straight to `out` and is never scanned again, so braces in a name taken
    // from the document stay as they are.
    std::string out;
    bool used = false;
    std::string_view rest = template_;
    while (true) {
        const auto open = rest.find('{');
        if (open == std::string_view::npos) {
            out.append(rest);
            return out;
        }
        out.append(rest.substr(0, open));
        const auto close = rest.find('}', open);
        if (close == std::string_view::npos) {
            // An opening brace that is never closed is copied with everything after it.
            out.append(rest.substr(open));
            return out;
        }
        const std::string_view placeholder = rest.substr(open, close - open + 1);
        const std::string* text = nullptr;
        // The argument fills the first "{}" only. With "{} and {}" and the argument X the result
        // is "X and {}", unless a named value supplies the second.
        if (placeholder == "{}" && argument && !used) {
            text = &*argument;
            used = true;
        } else {
            // Names are compared with their braces, so a value must be named "{key}", not "key".
            // The first match wins.
            for (const auto& [name, value] : values) {
                if (name == placeholder) {
                    text = &value;
                    break;
                }
            }
        }
        // A placeholder nobody fills stays in the message as written.
        out.append(text ? std::string_view(*text) : placeholder);
        rest = rest.substr(close + 1);
    }
}

// Looks up the fixed parts of a finding and passes them to the longer report(). The argument is
// text for the message while the page is an index from 0: page actions on the first page come with
// "1" and 0.
void Sink::report(Finding f, std::optional<std::string> argument, std::optional<std::size_t> page) {
    const CatalogueEntry& e = entry(f);
    report(e.clause, e.template_, std::move(argument), page, e.fixable);
}

void Collector::report(std::string_view clause, std::string_view template_, std::optional<std::string> argument,
                       std::optional<std::size_t> page, bool fixable) {
    Issue issue;
    issue.clause = clause;
    issue.template_ = template_;
    // Filled before the argument is moved away on the next line; the other way round the message
    // would be built from a moved-from string.
    issue.message = fill(template_, argument, {});
    issue.argument = std::move(argument);
    issue.page = page;
    issue.fixable = fixable;
    issues.push_back(std::move(issue));
}

void Collector::report_xmp(std::string_view clause, std::string_view template_, std::vector<NamedValue> values,
                           ObjRef object) {
    Issue issue;
    issue.clause = clause;
    issue.template_ = template_;
    // Filled before the values are moved, for the same reason. These issues carry an object
    // instead of a page.
    issue.message = fill(template_, std::nullopt, values);
    issue.values = std::move(values);
    issue.object = object;
    issues.push_back(std::move(issue));
}

void remove_duplicates(std::vector<Issue>& issues) {
    struct Key {
        // Views into the issues' own strings, valid only while those issues are neither moved nor
        // changed.
        std::string_view clause;
        std::string_view message;
        std::optional<std::size_t> page;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const noexcept {
            std::size_t h = std::hash<std::string_view>{}(k.clause);
            h = h * 31 + std::hash<std::string_view>{}(k.message);
            // The added 1 keeps page 0 apart from no page even where the hash of an integer is the
            // integer itself.
            return h * 31 + (k.page ? std::hash<std::size_t>{}(*k.page) + 1 : 0);
        }
    };
    // Decides first and moves afterwards. Moving an issue while the set still held views of its
    // message could leave them pointing at changed text, so the set goes out of scope before the
    // second loop.
    std::vector<bool> keep(issues.size());
    {
        std::unordered_set<Key, Hash> seen;
        for (std::size_t i = 0; i < issues.size(); ++i)
            keep[i] = seen.insert(Key{issues[i].clause, issues[i].message, issues[i].page}).second;
    }
    std::vector<Issue> kept;
    kept.reserve(issues.size());
    for (std::size_t i = 0; i < issues.size(); ++i)
        if (keep[i]) kept.push_back(std::move(issues[i]));
    issues = std::move(kept);
}

std::vector<Issue> verify(const Document& doc, Level level) {
    Collector sink;
    // Each stage is reported as a step naming it; a caller called off
    // looks at the progress once the verdict is in.
    std::uint64_t at = 0;
    // The 11 is the number of stage() calls below, numbered 0 to 10; adding or removing a stage
    // means changing it.
    auto stage = [&at](std::string_view name) { dovel_platform::progress::step(at++, 11, name); };
    // 1, 2: the catalog's metadata packet, then its identification and title.
    if (const auto packet = metadata(doc))
        check_identification(*packet, doc, level, sink);
    else
        sink.report(Finding::NoMetadata);
    // 3: header, identifier, encryption.
    check_file_structure(doc, sink);
    // The first step reported: the checks above run before any progress is shown.
    stage("objects");
    // 4: every object, read once; the pages (step 8) and the content they
    // reach are taken now for the steps that read content.
    const ObjectList list = objects(doc);
    // Built on the list, which therefore has to stay alive and unchanged until the last stage is
    // done.
    const Lookup lookup(doc, list);
    const auto pages = dovel_model::pages(ListSource(lookup));
    const RefSet content = referenced_content(doc, pages, list);
    const DirectRoles roles = direct_roles(lookup, list);
    stage("metadata");
    // 5: metadata packets.
    check_xmp_packets(doc, list, sink);
    stage("colour");
    // 6: device colour and output intents.
    report_device_colour(uses_device_colour(doc, list, content), pdfa_intent_profile(doc), sink);
    report_profiles(lookup, roles.profiles, sink);
    stage("catalog");
    // 7: the catalog's actions, JavaScript and form.
    check_catalog(doc, sink);
    // 8, 9: page actions.
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i].dict.contains("AA")) sink.report(Finding::PageActions, fmt::format("{}", i + 1), i);
    stage("transparency");
    // 10: transparency.
    transparency::check(lookup, pages, sink);
    stage("fonts and objects");
    // 11, 12: used fonts, then the checks of every object.
    const TextUse use = text_use(lookup, list, pages);
    check_objects(doc, level, list, roles, pages, use, sink);
    // One finding for the whole document, however many streams interpolate.
    if (!interpolating_streams(lookup, list, content).empty()) sink.report(Finding::Interpolate);
    stage("limits");
    // 13: implementation limits.
    limits::scan(doc, list, pages, content, sink);
    stage("spot colours");
    // 14: spot colours.
    spot::check(lookup, list, sink);
    stage("graphics states");
    // 15: graphics states and halftones.
    gstate::check(lookup, sink);
    stage("font programs");
    // Fonts against their CMaps and programs.
    font_rules::check(lookup, list, use, level.unicode(), sink);
    stage("other rules");
    // The other rules over the object list.
    rules::check(lookup, list, content, sink);
    // 16: duplicates.
    remove_duplicates(sink.issues);
    // A member isn't moved implicitly on return, so without std::move the whole list would be
    // copied.
    return std::move(sink.issues);
}

}  // namespace dovel_preflight
