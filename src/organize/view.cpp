/*
 * Reads a document's opening view out of its catalog and writes a changed one back. Both
 * directions share the tables kModes, kLayouts and kFlags, so a name added there is read and
 * written alike. Reading goes from catalog() through the simple entries to the opening
 * destination, and anything it can't use leaves the default in place. Writing first reads the
 * current view to learn whether the destination changed, then checks the catalog and pages, edits
 * a copy of the catalog object and stores it in one last step, so an error return before that step
 * leaves the document as it was.
 */
#include "organize/view.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "organize/outline.h"
#include "organize/pages.h"
#include "organize/text.h"

namespace dovel_organize::view {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
using Shared = std::shared_ptr<const Object>;

// A stream counts as its dictionary. The result points into `o`, so the caller must keep the
// object alive while using it, which is why callers hold the `Shared` in a local variable.
const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (const Dict* d = o->as_dict()) return d;
    if (const auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// The named key resolved, when present.
Shared resolved(const Document& doc, const Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    if (!v) return nullptr;
    return doc.resolve(*v);
}

// An absent key, an unresolved value and a value of another kind all give nullopt, so callers need
// only one test.
std::optional<std::string> name_at(const Document& doc, const Dict& d, std::string_view key) {
    Shared v = resolved(doc, d, key);
    if (!v) return std::nullopt;
    if (auto n = v->as_name()) return std::string(*n);
    return std::nullopt;
}

// PageOnly has no row: mode_name then gives nullopt and the writer removes /PageMode. "FullScreen"
// isn't here either, because it sets a flag of its own rather than a pane.
constexpr std::array<std::pair<Navigation, std::string_view>, 4> kModes = {{
    {Navigation::Bookmarks, "UseOutlines"},
    {Navigation::Pages, "UseThumbs"},
    {Navigation::Attachments, "UseAttachments"},
    {Navigation::Layers, "UseOC"},
}};

// Default has no row, so writing it removes /PageLayout instead of storing a name.
constexpr std::array<std::pair<Layout, std::string_view>, 6> kLayouts = {{
    {Layout::SinglePage, "SinglePage"},
    {Layout::SinglePageContinuous, "OneColumn"},
    {Layout::TwoUp, "TwoPageLeft"},
    {Layout::TwoUpContinuous, "TwoColumnLeft"},
    {Layout::TwoUpCoverPage, "TwoPageRight"},
    {Layout::TwoUpContinuousCoverPage, "TwoColumnRight"},
}};

// The viewer-preference flags in the order they are written.
struct Flag {
    std::string_view key;
    // A member pointer lets the reading loop and the writing loop work from the same row; a new
    // flag needs just a field and a row, with the array size raised.
    bool InitialView::*field;
};
constexpr std::array<Flag, 6> kFlags = {{
    {"FitWindow", &InitialView::fit_window},
    {"CenterWindow", &InitialView::center_window},
    {"DisplayDocTitle", &InitialView::display_title},
    {"HideMenubar", &InitialView::hide_menubar},
    {"HideToolbar", &InitialView::hide_toolbar},
    {"HideWindowUI", &InitialView::hide_window_ui},
}};

std::optional<std::string_view> mode_name(Navigation n) {
    for (const auto& [v, name] : kModes) {
        if (v == n) return name;
    }
    return std::nullopt;
}

std::optional<std::string_view> layout_name(Layout l) {
    for (const auto& [v, name] : kLayouts) {
        if (v == l) return name;
    }
    return std::nullopt;
}

bool is_goto(const Dict& d) {
    const Object* s = d.get("S");
    return s && s->is_name("GoTo");
}

// The opening destination as stored: the /OpenAction itself, or a GoTo's /D.
std::optional<Object> open_destination(const Document& doc, const Dict& cat) {
    Shared action = resolved(doc, cat, "OpenAction");
    if (!action) return std::nullopt;
    switch (action->kind()) {
        case Object::Kind::String:
        case Object::Kind::Name:
        // These kinds already are a destination, explicit or named, and are handed on whole.
        case Object::Kind::Array: return *action;
        default: break;
    }
    const Dict* d = dict_of(action.get());
    if (!d || !is_goto(*d)) return std::nullopt;
    const Object* dest = d->get("D");
    if (!dest) return std::nullopt;
    // Returned as stored: it may be a name or a string, which outline::explicit_dest turns into an
    // array later.
    return *dest;
}

// Gives the 0-based index of the page a destination names. A reference is looked up by walking the
// page list, and one that matches no page reads as page 0.
std::uint64_t page_of(const Document& doc, const Object& first) {
    if (auto r = first.as_ref()) {
        auto pages = walk(doc);
        if (!pages) return 0;
        for (std::uint64_t i = 0; i < pages->size(); ++i) {
            if ((*pages)[i].first == *r) return i;
        }
        return 0;
    }
    // Negative numbers become 0, but there is no upper check: 999 stays 999 in a document of four
    // pages, and set_initial_view relies on that to recognise an unchanged destination.
    if (first.kind() == Object::Kind::Integer) return static_cast<std::uint64_t>(std::max<std::int64_t>(*first.as_int(), 0));
    return 0;
}

// Reads the fit name in element 1, and for XYZ the zoom in element 4. Whatever has no counterpart,
// such as FitR, reads as Default.
Magnification magnification_of(const Array& dest) {
    if (dest.size() < 2) return {};
    auto fit = dest[1].as_name();
    if (!fit) return {};
    if (*fit == "FitB" || *fit == "FitBH" || *fit == "FitBV") return Magnification::FitVisible;
    if (*fit == "FitH") return Magnification::FitWidth;
    if (*fit == "FitV") return Magnification::FitHeight;
    if (*fit == "Fit") return Magnification::FitPage;
    if (*fit != "XYZ" || dest.size() < 5) return {};
    const Object& zoom = dest[4];
    if (zoom.kind() != Object::Kind::Integer && zoom.kind() != Object::Kind::Real) return {};
    const double z = *zoom.as_f64();
    // Written as a negation so that a NaN fails it too, along with zero and negative zooms.
    if (!(z > 0)) return {};
    // Must come before the Percent return: 1.0000001 is within 0.000001 of 1 and reads as
    // ActualSize, while 1.5 goes on to become Percent 150.
    if (std::fabs(z - 1) < kActualSizeTolerance) return Magnification::ActualSize;
    return {Magnification::Percent, z * 100};
}

// `Percent` within the tolerance of 100 counts as the actual size.
Magnification normalised(const Magnification& m) {
    if (m.kind == Magnification::Percent && std::fabs(m.percent / 100 - 1) < kActualSizeTolerance) {
        return Magnification::ActualSize;
    }
    return m;
}

// The reverse of magnification_of: builds the explicit destination for page object `p`. `page`
// serves only to tell the first page from the others.
std::optional<Object> destination(const Magnification& m, std::uint64_t page, ObjRef p) {
    const Object pr(p);
    auto xyz = [&](Object zoom) {
        return Object(Array{pr, Object::name("XYZ"), Object(), Object(), std::move(zoom)});
    };
    switch (m.kind) {
        case Magnification::Default:
            // Default on the first page needs no destination at all; on a later page an XYZ with
            // null position and zoom still has to name the page.
            if (page == 0) return std::nullopt;
            return xyz(Object());
        case Magnification::ActualSize: return xyz(Object(1.0));
        case Magnification::FitPage: return Object(Array{pr, Object::name("Fit")});
        case Magnification::FitWidth: return Object(Array{pr, Object::name("FitH"), Object()});
        case Magnification::FitHeight: return Object(Array{pr, Object::name("FitV"), Object()});
        case Magnification::FitVisible: return Object(Array{pr, Object::name("FitB")});
        case Magnification::Percent:
            // Percent 0.5 gives 0.005 and is raised to 0.01; percent 10000 gives 100 and is
            // lowered to 64.
            return xyz(Object(std::clamp(m.percent / 100, kMinZoom, kMaxZoom)));
    }
    return std::nullopt;
}

}  // namespace

std::string_view name_of(Navigation n) {
    switch (n) {
        case Navigation::PageOnly: return "PageOnly";
        case Navigation::Bookmarks: return "Bookmarks";
        case Navigation::Pages: return "Pages";
        case Navigation::Attachments: return "Attachments";
        case Navigation::Layers: return "Layers";
    }
    return "";
}

std::string_view name_of(Layout l) {
    switch (l) {
        case Layout::Default: return "Default";
        case Layout::SinglePage: return "SinglePage";
        case Layout::SinglePageContinuous: return "SinglePageContinuous";
        case Layout::TwoUp: return "TwoUp";
        case Layout::TwoUpContinuous: return "TwoUpContinuous";
        case Layout::TwoUpCoverPage: return "TwoUpCoverPage";
        case Layout::TwoUpContinuousCoverPage: return "TwoUpContinuousCoverPage";
    }
    return "";
}

std::string_view name_of(Magnification::Kind k) {
    // The order must match Magnification::Kind, since the enumerator's value is the index.
    static constexpr std::array<std::string_view, 7> kNames = {
        "Default", "ActualSize", "FitPage", "FitWidth", "FitHeight", "FitVisible", "Percent"};
    return k < kNames.size() ? kNames[k] : "";
}

// A missing root, a root that can't be loaded and a root without a dictionary all report
// NoPageTree.
std::expected<std::pair<ObjRef, Dict>, OrganizeError> catalog(const Document& doc) {
    auto root = doc.root();
    if (!root) return std::unexpected(OrganizeError(OrganizeError::NoPageTree{}));
    auto loaded = doc.try_get_reference(root->num, root->generation);
    Shared obj = loaded ? *loaded : nullptr;
    const Dict* d = dict_of(obj.get());
    if (!d) return std::unexpected(OrganizeError(OrganizeError::NoPageTree{}));
    return std::pair{*root, *d};
}

InitialView initial_view(const Document& doc) {
    InitialView v;
    auto cat = catalog(doc);
    if (!cat) return v;
    const Dict& c = cat->second;
    if (auto mode = name_at(doc, c, "PageMode")) {
        for (const auto& [n, name] : kModes) {
            // A name without a row changes nothing, so "UseNone" and unknown names leave PageOnly.
            if (*mode == name) v.navigation = n;
        }
        if (*mode == "FullScreen") v.full_screen = true;
    }
    if (auto layout = name_at(doc, c, "PageLayout")) {
        for (const auto& [l, name] : kLayouts) {
            if (*layout == name) v.layout = l;
        }
    }
    if (Shared lang = resolved(doc, c, "Lang")) {
        if (const auto* s = lang->as_string()) {
            std::string text = s->to_text();
            // An empty string counts as no language, so `language` is never set to an empty text
            // here.
            if (!text.empty()) v.language = std::move(text);
        }
    }
    Shared prefs = resolved(doc, c, "ViewerPreferences");
    if (const Dict* p = dict_of(prefs.get())) {
        for (const Flag& f : kFlags) {
            Shared b = resolved(doc, *p, f.key);
            // Only a real boolean true counts; an integer 1 doesn't.
            if (b && b->as_bool() == true) v.*f.field = true;
        }
        if (auto dir = name_at(doc, *p, "Direction"); dir && *dir == "R2L") v.right_to_left = true;
        if (v.full_screen) {
            auto m = name_at(doc, *p, "NonFullScreenPageMode").value_or("");
            // "UseAttachments" isn't among the names accepted here and falls to PageOnly, unlike
            // in /PageMode.
            v.non_full_screen_navigation = m == "UseOutlines" ? Navigation::Bookmarks
                                           : m == "UseThumbs" ? Navigation::Pages
                                           : m == "UseOC"     ? Navigation::Layers
                                                              : Navigation::PageOnly;
        }
    }
    if (auto dest = open_destination(doc, c)) {
        outline::Targets targets;
        if (auto arr = outline::explicit_dest(doc, targets, *dest, 0)) {
            if (!arr->empty()) v.page = page_of(doc, (*arr)[0]);
            v.magnification = magnification_of(*arr);
        }
    }
    return v;
}

std::expected<void, OrganizeError> set_initial_view(Document& doc, const InitialView& view) {
    // Comparing with the view as read protects destinations that InitialView can't express: a FitR
    // reads as Default, and as long as page and magnification stay the same the stored array isn't
    // rebuilt.
    const InitialView current = initial_view(doc);
    const bool unchanged = view.page == current.page &&
                           normalised(view.magnification) == normalised(current.magnification);
    auto cat = catalog(doc);
    if (!cat) return std::unexpected(cat.error());
    auto pages = walk(doc);
    if (!pages) return std::unexpected(pages.error());
    // An unchanged destination is left as it stands, even when it names a
    // page past the end; only a new destination needs its page.
    if (!unchanged && view.page >= pages->size()) {
        return std::unexpected(OrganizeError(OrganizeError::PageMissing{view.page}));
    }
    const Dict& c = cat->second;

    Dict prefs;
    Shared old_prefs = resolved(doc, c, "ViewerPreferences");
    // Starting from a copy of the old preferences keeps entries that aren't handled here, such as
    // /PrintScaling.
    if (const Dict* p = dict_of(old_prefs.get())) prefs = *p;
    for (const Flag& f : kFlags) {
        if (view.*f.field) {
            prefs.set(f.key, Object(true));
        } else {
            // A flag that is off is removed, not written as false, so that preferences without
            // content end up empty and can be dropped below.
            prefs.remove(f.key);
        }
    }
    if (view.right_to_left) {
        prefs.set("Direction", Object::name("R2L"));
    } else {
        prefs.remove("Direction");
    }

    // Stays true for destinations and GoTo actions, which the view can express. Any other action,
    // such as a script, must survive when there is no new destination to put in its place.
    bool may_remove = true;
    if (Shared action = resolved(doc, c, "OpenAction")) {
        switch (action->kind()) {
            case Object::Kind::String:
            case Object::Kind::Name:
            case Object::Kind::Array: break;
            default: {
                const Dict* d = dict_of(action.get());
                may_remove = d && is_goto(*d);
            }
        }
    }

    std::optional<Object> dest;
    // The index is in range only because of the page check above, which an unchanged destination
    // skips; hence the guard.
    if (!unchanged) dest = destination(view.magnification, view.page, (*pages)[view.page].first);

    const ObjRef ref = cat->first;
    auto loaded = doc.get(ref.num, ref.generation);
    // The edits go to this copy, and the document sees nothing of them until set_existing.
    Object obj = loaded ? *loaded : Object();
    Dict* d = obj.as_dict_mut();
    if (!d) {
        if (auto* s = obj.as_stream_mut()) d = &s->dict;
    }
    if (!d) return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(ref)));

    // Full screen takes the /PageMode entry, so the chosen `navigation` isn't stored in that case.
    if (view.full_screen) {
        d->set("PageMode", Object::name("FullScreen"));
    } else if (auto name = mode_name(view.navigation)) {
        d->set("PageMode", Object::name(*name));
    } else {
        d->remove("PageMode");
    }
    if (auto name = layout_name(view.layout)) {
        d->set("PageLayout", Object::name(*name));
    } else {
        d->remove("PageLayout");
    }
    if (!prefs.empty()) {
        // Written directly into the catalog, even if the old preferences were reached through a
        // reference.
        d->set("ViewerPreferences", Object(std::move(prefs)));
    } else {
        d->remove("ViewerPreferences");
    }
    // A language of white space alone trims to nothing and removes /Lang.
    const std::string_view lang = view.language ? text::trim(*view.language) : std::string_view();
    if (!lang.empty()) {
        d->set("Lang", Object(PdfString::text(lang)));
    } else {
        d->remove("Lang");
    }
    if (!unchanged) {
        // A new destination replaces whatever action was there, scripts included; `may_remove`
        // matters only when none was built.
        if (dest) {
            d->set("OpenAction", std::move(*dest));
        } else if (may_remove) {
            d->remove("OpenAction");
        }
    }
    if (auto stored = doc.set_existing(ref.num, ref.generation, std::move(obj)); !stored) {
        return std::unexpected(OrganizeError(stored.error()));
    }
    return {};
}

}  // namespace dovel_organize::view
