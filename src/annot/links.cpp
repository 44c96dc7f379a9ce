/*
 * Reads, adds, edits and removes the link annotations of a PDF document. Reading goes through
 * list, which walks the annotation array of each page and turns links into items holding a
 * normalised rectangle, an action and a style. An item's page and index are the address that set
 * and delete_ take, and link_at turns that pair back into object references. Writing fills a
 * dictionary through checked_rect, write_style and write_action, and stores it in the document
 * once these have succeeded. An index is a place in the page's current array, so it goes stale
 * when an earlier entry is removed.
 */
#include "annot/links.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "annot/lookup.h"
#include "annot/text_scan.h"

namespace dovel_annot::links {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

namespace {

// Accepts Integer and Real only and does not follow references, so a caller that may hold an
// indirect value resolves it first, as nums does.
std::optional<double> number(const Object& o) {
    if (o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real) return o.as_f64();
    return std::nullopt;
}

// A null dictionary counts as "not a link", so callers can pass the result of a failed lookup
// straight in.
bool is_link(const Dict* d) {
    const Object* s = d ? d->get("Subtype") : nullptr;
    return s && s->is_name("Link");
}

std::string lossy(std::span<const std::uint8_t> bytes) {
    return text_scan::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Page indexes by page reference (the first place of a repeated page).
using PageIndex = std::unordered_map<ObjRef, std::uint64_t>;

PageIndex page_index(const std::vector<ObjRef>& pages) {
    PageIndex out;
    out.reserve(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) out.emplace(pages[i], i);
    return out;
}

// The page a destination array names, when its first element is a page
// reference or a non-negative Integer.
std::optional<std::uint64_t> dest_page(const Array& dest, const PageIndex& pages) {
    if (dest.empty()) return std::nullopt;
    const Object& first = dest[0];
    // A reference outside the page list gives no page, and dest_action then falls back to an Other
    // action.
    if (auto ref = first.as_ref()) {
        auto it = pages.find(*ref);
        if (it != pages.end()) return it->second;
        return std::nullopt;
    }
    if (first.kind() == Object::Kind::Integer) {
        auto v = first.as_int();
        if (v && *v >= 0) return static_cast<std::uint64_t>(*v);
    }
    return std::nullopt;
}

LinkAction other(std::string text) { return LinkAction{LinkAction::Other{std::move(text)}}; }

// Only an array whose page can be found becomes a Page action. A name, a string, a dictionary or
// an array with an unknown page all end in the same Other text.
LinkAction dest_action(const Document& doc, const Object& dest_entry, const PageIndex& pages) {
    auto dest = doc.resolve(dest_entry);
    const Array* a = dest ? dest->as_array() : nullptr;
    if (a) {
        if (auto page = dest_page(*a, pages))
            return LinkAction{LinkAction::Page{*page, LinkZoom::of_dest(doc, *a)}};
    }
    return other("named destination");
}

// Reads a link's action, charging address and action-name text to `budget`.
LinkAction action_of(const Document& doc, const Dict& link, const PageIndex& pages,
                     std::size_t& budget) {
    // Dest wins over A when a link carries both, which is why the writers below remove the one
    // they do not set.
    if (const Object* dest = link.get("Dest")) return dest_action(doc, *dest, pages);
    const Object* a_entry = link.get("A");
    // The pointer `a` looks into the object that a_obj holds, so a_obj has to live as long as `a`
    // is used.
    auto a_obj = a_entry ? doc.resolve(*a_entry) : nullptr;
    const Dict* a = lookup::dict_of(a_obj.get());
    if (!a) return other("no action");
    const Object* s = a->get("S");
    auto kind = s ? doc.resolve(*s) : nullptr;
    auto name = kind ? kind->as_name() : std::nullopt;
    if (!name) return other("no action");
    if (*name == "GoTo") {
        const Object* d = a->get("D");
        if (!d) return other("named destination");
        return dest_action(doc, *d, pages);
    }
    if (*name == "URI") {
        const Object* uri_entry = a->get("URI");
        auto uri = uri_entry ? doc.resolve(*uri_entry) : nullptr;
        const PdfString* str = uri ? uri->as_string() : nullptr;
        // The raw size is tested first so that an oversized string is never decoded. The decoded
        // text is tested again below because its length can differ from the raw one. A refused
        // address leaves the budget as it was, so with 10 bytes left a 12-byte address is refused
        // and a later 8-byte one still fits, leaving 2.
        if (str && str->bytes.size() > budget) return other("web address too long");
        std::string text = str ? lossy(str->bytes) : std::string();
        if (text.size() > budget) return other("web address too long");
        budget -= text.size();
        return LinkAction{LinkAction::Uri{std::move(text)}};
    }
    const std::string_view raw = *name;
    if (raw.size() > budget) return other("unknown action");
    std::string text = text_scan::lossy_utf8(raw);
    if (text.size() > budget) return other("unknown action");
    budget -= text.size();
    return other(std::move(text));
}

// Reads the look of a link, with a border width of 1 when nothing usable is given. write_style is
// the counterpart that stores it.
LinkStyle style_of(const Document& doc, const Dict& link) {
    LinkStyle st;
    double width = 1;
    const Object* bs_entry = link.get("BS");
    auto bs_obj = bs_entry ? doc.resolve(*bs_entry) : nullptr;
    // Once BS is a dictionary, Border is ignored entirely, even if BS has no W.
    if (const Dict* bs = lookup::dict_of(bs_obj.get())) {
        const Object* w = bs->get("W");
        width = w ? number(*w).value_or(1) : 1;
        const Object* s = bs->get("S");
        st.dashed = s && s->is_name("D");
        st.underline = s && s->is_name("U");
    } else {
        const auto border = nums(doc, link.get("Border"));
        // The width is the third number of Border, after the two corner radii. A dash array in
        // fourth place does not disturb this, since nums leaves out elements that are not numbers:
        // [0 0 2 [3]] gives 0, 0, 2 and so width 2.
        if (border.size() >= 3) width = border[2];
    }
    const auto c = nums(doc, link.get("C"));
    // Only a three-component colour is taken; an array of any other length leaves the default
    // colour of LinkStyle.
    if (c.size() == 3) st.color = {c[0], c[1], c[2]};
    const Object* h = link.get("H");
    // Invert stands for a missing H as well as for a value that matches none of the names below.
    st.highlight = LinkStyle::Invert;
    if (h && h->is_name("N")) st.highlight = LinkStyle::None;
    if (h && h->is_name("O")) st.highlight = LinkStyle::Outline;
    if (h && h->is_name("P")) st.highlight = LinkStyle::Push;
    st.visible = width > 0;
    // A hidden border reports width 1, not 0, so that turning `visible` back on gives a line that
    // can be seen. The hidden state itself travels in `visible`.
    st.width = st.visible ? width : 1;
    return st;
}

Array reals(std::span<const double> values) {
    Array a;
    for (double v : values) a.push_back(Object::real(v));
    return a;
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

std::expected<std::vector<ObjRef>, AnnotError> pages_of(const Document& doc) {
    return lookup::page_refs(doc);
}

// Web addresses keep bytes 0x21-0x7E; every other byte is written %XX.
PdfString escaped_uri(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size());
    for (char ch : text) {
        // The cast matters where char is signed: byte 0xC3 would otherwise be negative and format
        // wrongly. A space becomes %20 and the two bytes C3 A9 become %C3%A9. The percent sign,
        // 0x25, lies in the kept range, so an address that is already escaped is not escaped
        // twice.
        const auto b = static_cast<std::uint8_t>(ch);
        if (b >= 0x21 && b <= 0x7E) {
            out.push_back(b);
        } else {
            const std::string hex = fmt::format("%{:02X}", b);
            out.insert(out.end(), hex.begin(), hex.end());
        }
    }
    return PdfString(std::move(out));
}

// The link's destination array: /Dest, else a GoTo action's /D.
std::optional<Array> current_dest(const Document& doc, const Dict& annot) {
    // A Dest that is present but is no array ends the search; the A entry is not consulted,
    // matching the precedence in action_of. The array is returned as a copy, so it remains valid
    // after the caller changes the annotation.
    if (const Object* d = annot.get("Dest")) {
        auto v = doc.resolve(*d);
        if (v && v->as_array()) return *v->as_array();
        return std::nullopt;
    }
    const Object* a_entry = annot.get("A");
    auto a_obj = a_entry ? doc.resolve(*a_entry) : nullptr;
    const Dict* a = lookup::dict_of(a_obj.get());
    if (!a) return std::nullopt;
    const Object* s = a->get("S");
    auto kind = s ? doc.resolve(*s) : nullptr;
    if (!kind || !kind->is_name("GoTo")) return std::nullopt;
    const Object* d = a->get("D");
    auto v = d ? doc.resolve(*d) : nullptr;
    if (v && v->as_array()) return *v->as_array();
    return std::nullopt;
}

// The tail of a new destination after its page.
std::expected<Array, AnnotError> dest_tail(const LinkZoom& zoom) {
    Array tail;
    switch (zoom.kind) {
        case LinkZoom::Fit: tail.push_back(Object::name("Fit")); break;
        // A null coordinate tells the viewer to keep its current position, since LinkZoom carries
        // a kind and a percentage but no coordinates. The same holds for the nulls in the XYZ
        // forms below.
        case LinkZoom::FitH: tail = {Object::name("FitH"), Object::null()}; break;
        case LinkZoom::FitV: tail = {Object::name("FitV"), Object::null()}; break;
        case LinkZoom::FitB: tail.push_back(Object::name("FitB")); break;
        case LinkZoom::Inherit:
            tail = {Object::name("XYZ"), Object::null(), Object::null(), Object::null()};
            break;
        case LinkZoom::Percent:
            if (!positive_finite(zoom.percent))
                return std::unexpected(AnnotError::invalid("the link's zoom must be a positive percentage"));
            // PDF stores zoom as a factor, so 150 percent is written as 1.5. The limits apply to
            // the factor: 0.5 percent gives 0.005 and is raised to 0.01, while 10000 percent gives
            // 100 and is lowered to 64.
            tail = {Object::name("XYZ"), Object::null(), Object::null(),
                    Object::real(std::clamp(zoom.percent / 100, 0.01, 64.0))};
            break;
    }
    return tail;
}

// Points the annotation at a page while keeping as much of its present destination as still
// applies. Both the page number and the zoom are checked before the annotation is touched, so an
// error leaves it unchanged.
std::expected<void, AnnotError> write_page(const Document& doc, Dict& annot, const LinkAction::Page& target) {
    auto pages = pages_of(doc);
    if (!pages) return std::unexpected(pages.error());
    if (target.page >= pages->size()) return std::unexpected(AnnotError::NoPage{target.page});
    const ObjRef page_ref = (*pages)[target.page];
    auto tail = dest_tail(target.zoom);
    if (!tail) return std::unexpected(tail.error());
    // Has to run before A and Dest are rewritten below, because it reads the old target from them.
    // A new link has neither entry and takes the plain tail.
    if (auto existing = current_dest(doc, annot)) {
        const LinkZoom kind = LinkZoom::of_dest(doc, *existing);
        // The exact comparison of percentages works for a value that list has read and the caller
        // hands back untouched, as both sides then come from the same calculation in of_dest.
        const bool same_zoom = kind.kind == target.zoom.kind &&
                               (kind.kind != LinkZoom::Percent || kind.percent == target.zoom.percent);
        if (same_zoom && !existing->empty()) {
            const Object& first = (*existing)[0];
            bool names_target = false;
            if (auto r = first.as_ref()) {
                names_target = *r == page_ref;
            } else if (first.kind() == Object::Kind::Integer) {
                // A page number can stand in place of a reference; -1 serves as the "unreadable"
                // value and can never match a page.
                const std::int64_t v = first.as_int().value_or(-1);
                names_target = v >= 0 && static_cast<std::uint64_t>(v) == target.page;
            }
            // Nothing changes when page and zoom already agree. Rewriting would lose details that
            // LinkZoom cannot express, such as the coordinates of an XYZ destination or a GoTo
            // action's other entries.
            if (names_target) return {};
            // of_dest folds FitBH into FitH and FitBV into FitV. Copying the old name keeps the
            // bounding-box variant when only the page changes; the coordinate stays null because
            // it belonged to the old page.
            if ((kind.kind == LinkZoom::FitH || kind.kind == LinkZoom::FitV) && existing->size() >= 2)
                (*tail)[0] = (*existing)[1];
            // tail[3] becomes element 4 of the finished array, once the page is put in front.
            // Taking the old element over keeps its stored form and skips the clamp of dest_tail.
            if (kind.kind == LinkZoom::Percent && existing->size() >= 5) (*tail)[3] = (*existing)[4];
        }
    }
    Array dest{Object(page_ref)};
    for (auto& e : *tail) dest.push_back(std::move(e));
    // A goes away together with setting Dest, so the link is left with one target and an old web
    // address cannot linger beside the page.
    annot.remove("A");
    annot.set("Dest", Object(std::move(dest)));
    return {};
}

}  // namespace

// Returns the numbers of an array, resolving the array and each element. Elements that are not
// numbers are dropped, not replaced, so later values move up: [1 /x 3] gives two values. Callers
// therefore check the count before using positions. A missing value or one that is no array gives
// an empty result.
std::vector<double> nums(const Document& doc, const Object* value) {
    std::vector<double> out;
    if (!value) return out;
    auto v = doc.resolve(*value);
    const Array* a = v ? v->as_array() : nullptr;
    if (!a) return out;
    for (const auto& e : *a) {
        auto r = doc.resolve(e);
        if (auto n = r ? number(*r) : std::nullopt) out.push_back(*n);
    }
    return out;
}

// Classifies the part of a destination after its page. An array that is too short, lacks a
// readable fit name or uses a name not handled here gives the default LinkZoom.
LinkZoom LinkZoom::of_dest(const Document& doc, const Array& dest) {
    if (dest.size() < 2) return {};
    auto fit = doc.resolve(dest[1]);
    auto name = fit ? fit->as_name() : std::nullopt;
    if (!name) return {};
    if (*name == "FitB") return {FitB, 0};
    if (*name == "FitH" || *name == "FitBH") return {FitH, 0};
    if (*name == "FitV" || *name == "FitBV") return {FitV, 0};
    if (*name != "XYZ") return {};
    // The zoom is the fifth element, after page, XYZ, left and top. A factor of 1.5 gives 150
    // percent. Null, zero, negative or missing zoom falls through to Inherit, and the min keeps a
    // huge finite factor from becoming infinite when multiplied by 100.
    if (dest.size() >= 5) {
        auto z = doc.resolve(dest[4]);
        auto v = z ? number(*z) : std::nullopt;
        if (v && positive_finite(*v))
            return {Percent, std::min(*v * 100, std::numeric_limits<double>::max())};
    }
    return {Inherit, 0};
}

// Lists links in page order, then in array order. If the pages cannot be read the result is empty,
// with no error reported.
std::vector<LinkItem> list(const Document& doc) {
    std::vector<LinkItem> out;
    auto pages = pages_of(doc);
    if (!pages) return out;
    const PageIndex index = page_index(*pages);
    // A link object that several pages name is listed on each of them (it
    // shows and works on each), once per page.
    std::unordered_set<ObjRef> seen;
    // One budget covers the text of the whole document, so action_of lowers it across pages and
    // not afresh for each link.
    std::size_t budget = kAddressBudget;
    for (std::size_t p = 0; p < pages->size(); ++p) {
        seen.clear();
        const auto items = lookup::annots(doc, (*pages)[p]);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto ref = items[i].as_ref();
            // Inline annotations have no reference and so cannot be recognised as repeats; each is
            // listed.
            if (ref && !seen.insert(*ref).second) continue;
            auto resolved = doc.resolve(items[i]);
            const Dict* d = lookup::dict_of(resolved.get());
            if (!is_link(d)) continue;
            const auto r = nums(doc, d->get("Rect"));
            // An array with a non-numeric element comes back shorter from nums and is skipped here
            // too.
            if (r.size() != 4) continue;
            LinkItem item;
            item.rect = {std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
            item.action = action_of(doc, *d, index, budget);
            item.style = style_of(doc, *d);
            item.page = p;
            // The index counts every entry of the page's array, including the ones skipped above.
            // With a note at 0 and a link at 1, the link gets index 1, which is what link_at
            // expects.
            item.index = i;
            item.reference = ref;
            out.push_back(std::move(item));
        }
    }
    return out;
}

// Orders the corners and refuses areas under 2 units on either side: {100, 50, 20, 10} becomes
// {20, 10, 100, 50}, which is 80 by 40.
std::expected<Rect, AnnotError> checked_rect(const Rect& r) {
    for (double v : r) {
        if (!std::isfinite(v)) return std::unexpected(AnnotError::invalid("the link area must have finite coordinates"));
    }
    const Rect n{std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
    const double w = n[2] - n[0], h = n[3] - n[1];
    // Finite corners can still have an infinite distance, for example from -1e308 to 1e308, so the
    // sides are tested as well as the coordinates.
    if (!std::isfinite(w) || !std::isfinite(h) || w < 2 || h < 2)
        return std::unexpected(AnnotError::invalid("the link area is too small or too large"));
    return n;
}

void write_style(Dict& annot, const LinkStyle& style) {
    Dict bs;
    // A hidden border is written as width 0, which style_of reads back as not visible. Visible
    // widths are held between 0.5 and 12.
    bs.set("W", Object::real(style.visible ? std::clamp(style.width, 0.5, 12.0) : 0.0));
    // BS has room for one line style, so dashed wins if underline is set too.
    bs.set("S", Object::name(style.dashed ? "D" : style.underline ? "U" : "S"));
    if (style.dashed) bs.set("D", Object(Array{Object::integer(3)}));
    annot.set("BS", Object(std::move(bs)));
    // Dropping Border leaves BS as the single source of the width.
    annot.remove("Border");
    Array c;
    for (double v : style.color) c.push_back(Object::real(std::clamp(v, 0.0, 1.0)));
    annot.set("C", Object(std::move(c)));
    static constexpr const char* kHighlight[] = {"N", "I", "O", "P"};
    // The highlight value is used as a position in the table, so the order of the names has to
    // follow the enum. Values of 4 or more are written as I.
    annot.set("H", Object::name(kHighlight[style.highlight < 4 ? style.highlight : 1]));
}

// Writes a web address or a page target into the annotation. An Other action succeeds without
// changing anything, so set can be given an action that list returned and leave it as it is.
std::expected<void, AnnotError> write_action(const Document& doc, Dict& annot, const LinkAction& action) {
    if (const auto* uri = std::get_if<LinkAction::Uri>(&action.value)) {
        const std::string_view text = text_scan::trim(uri->address);
        if (text.empty()) return std::unexpected(AnnotError::invalid("type the web address first"));
        // A leftover Dest would take precedence over the new address in action_of.
        annot.remove("Dest");
        Dict a;
        a.set("S", Object::name("URI"));
        a.set("URI", Object(escaped_uri(text)));
        annot.set("A", Object(std::move(a)));
        return {};
    }
    if (const auto* page = std::get_if<LinkAction::Page>(&action.value)) return write_page(doc, annot, *page);
    return {};
}

std::expected<ObjRef, AnnotError> new_link(Document& doc, ObjRef page, const Rect& rect,
                                           const LinkAction& action, const LinkStyle& style) {
    auto r = checked_rect(rect);
    if (!r) return std::unexpected(r.error());
    // write_action accepts Other silently, so without this test a new link would be stored with no
    // target at all.
    if (std::holds_alternative<LinkAction::Other>(action.value))
        return std::unexpected(AnnotError::invalid("choose a page or a web address"));
    Dict d;
    d.set("Type", Object::name("Annot"));
    d.set("Subtype", Object::name("Link"));
    d.set("Rect", Object(reals(*r)));
    d.set("P", Object(page));
    d.set("F", Object::integer(4));
    write_style(d, style);
    // Runs before doc.add, so a bad address, page or zoom adds no object to the document.
    if (auto w = write_action(doc, d, action); !w) return std::unexpected(w.error());
    return ObjRef{doc.add(Object(std::move(d))), 0};
}

std::expected<std::uint64_t, AnnotError> add(Document& doc, std::uint64_t page, const Rect& rect,
                                             const LinkAction& action, const LinkStyle& style) {
    auto pages = pages_of(doc);
    if (!pages) return std::unexpected(pages.error());
    if (page >= pages->size()) return std::unexpected(AnnotError::NoPage{page});
    const ObjRef page_ref = (*pages)[page];
    auto made = new_link(doc, page_ref, rect, action, style);
    if (!made) return std::unexpected(made.error());
    auto items = lookup::annots(doc, page_ref);
    // The new link goes at the end, so its position is the old count and the positions of existing
    // entries stay the same.
    const std::uint64_t position = items.size();
    items.push_back(Object(*made));
    if (auto s = lookup::set_annots(doc, page_ref, items); !s) return std::unexpected(s.error());
    return position;
}

// Turns a page number and a position into the page's reference and the link's reference. Inline
// links are refused because set needs an object number to store under; delete_ shares this limit,
// while remove_all does not.
std::expected<std::pair<ObjRef, ObjRef>, AnnotError> link_at(const Document& doc, std::uint64_t page,
                                                             std::uint64_t position) {
    auto pages = pages_of(doc);
    if (!pages) return std::unexpected(pages.error());
    if (page >= pages->size()) return std::unexpected(AnnotError::NoPage{page});
    const ObjRef page_ref = (*pages)[page];
    const auto items = lookup::annots(doc, page_ref);
    if (position >= items.size()) return std::unexpected(AnnotError::NoComment{page, position});
    const auto ref = items[position].as_ref();
    if (!ref) return std::unexpected(AnnotError::invalid("an inline link can't be edited"));
    auto target = doc.resolve(Object(*ref));
    if (!is_link(lookup::dict_of(target.get())))
        return std::unexpected(AnnotError::invalid("that annotation isn't a link"));
    return std::pair{page_ref, *ref};
}

// Changes only the parts that are given. A link object shared by several pages changes on all of
// them, as it is replaced under its own number.
std::expected<void, AnnotError> set(Document& doc, std::uint64_t page, std::uint64_t position,
                                    const std::optional<Rect>& rect, const std::optional<LinkAction>& action,
                                    const std::optional<LinkStyle>& style) {
    auto at = link_at(doc, page, position);
    if (!at) return std::unexpected(at.error());
    auto stored = doc.resolve(Object(at->second));
    // Edits go to a copy, and doc.set at the end puts it in place. A bad action after a good
    // rectangle therefore leaves the stored link untouched. The dereference relies on link_at
    // having just resolved the same reference to a link dictionary.
    Object copy = *stored;
    Dict& d = copy.as_stream_mut() ? copy.as_stream_mut()->dict : *copy.as_dict_mut();
    if (rect) {
        auto r = checked_rect(*rect);
        if (!r) return std::unexpected(r.error());
        d.set("Rect", Object(reals(*r)));
    }
    if (style) write_style(d, *style);
    if (action) {
        if (auto w = write_action(doc, d, *action); !w) return std::unexpected(w.error());
    }
    doc.set(at->second.num, at->second.generation, std::move(copy));
    return {};
}

std::expected<void, AnnotError> delete_(Document& doc, std::uint64_t page, std::uint64_t position) {
    auto at = link_at(doc, page, position);
    if (!at) return std::unexpected(at.error());
    auto items = lookup::annots(doc, at->first);
    // Only this page's entry is taken out, so other pages that name the same link keep it. Entries
    // after it move down by one place.
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
    return lookup::set_annots(doc, at->first, items);
}

// Removes links, inline ones included, and returns how many entries went. No `chosen` means every
// page, whereas an empty list means none; numbers past the last page match nothing.
std::expected<std::uint64_t, AnnotError> remove_all(Document& doc,
                                                    const std::optional<std::vector<std::uint64_t>>& chosen) {
    auto pages = pages_of(doc);
    if (!pages) return std::unexpected(pages.error());
    std::unordered_set<std::uint64_t> wanted;
    if (chosen) wanted.insert(chosen->begin(), chosen->end());
    std::uint64_t removed = 0;
    for (std::size_t p = 0; p < pages->size(); ++p) {
        if (chosen && !wanted.contains(p)) continue;
        const auto items = lookup::annots(doc, (*pages)[p]);
        std::vector<Object> kept;
        kept.reserve(items.size());
        for (const auto& item : items) {
            auto resolved = doc.resolve(item);
            if (is_link(lookup::dict_of(resolved.get()))) continue;
            kept.push_back(item);
        }
        // Pages without links are not rewritten.
        if (kept.size() == items.size()) continue;
        if (auto s = lookup::set_annots(doc, (*pages)[p], kept); !s) return std::unexpected(s.error());
        removed += items.size() - kept.size();
    }
    return removed;
}

// Adds one web link per rectangle and returns their number. An entry with no rectangles adds
// nothing, though its page and address are still checked.
std::expected<std::uint64_t, AnnotError> add_many(Document& doc, const std::vector<NewLinks>& entries,
                                                  const LinkStyle& style) {
    auto pages = pages_of(doc);
    if (!pages) return std::unexpected(pages.error());
    // All entries are checked before the first object is created, so a bad rectangle in the last
    // entry does not leave links from earlier ones behind.
    for (const auto& e : entries) {
        if (e.page >= pages->size()) return std::unexpected(AnnotError::NoPage{e.page});
        if (text_scan::trim(e.address).empty())
            return std::unexpected(AnnotError::invalid("type the web address first"));
        for (const auto& r : e.rects) {
            if (auto c = checked_rect(r); !c) return std::unexpected(c.error());
        }
    }
    std::vector<std::pair<std::uint64_t, std::vector<ObjRef>>> made;  // pages in first-use order
    std::unordered_map<std::uint64_t, std::size_t> slot;               // page -> place in `made`
    std::uint64_t count = 0;
    for (const auto& e : entries) {
        for (const auto& r : e.rects) {
            auto link = new_link(doc, (*pages)[e.page], r, LinkAction{LinkAction::Uri{e.address}}, style);
            if (!link) return std::unexpected(link.error());
            // made.size() is the place the push_back below will fill. For entries on pages 3, 0
            // and 3 with one rectangle each, slot maps 3 to 0 and 0 to 1, and made holds two links
            // for page 3 and one for page 0.
            auto [it, fresh] = slot.try_emplace(e.page, made.size());
            if (fresh) made.push_back({e.page, {}});
            made[it->second].second.push_back(*link);
            ++count;
        }
    }
    // Grouping lets each entry of `made` be written once, however many links it gained. Existing
    // annotations come first and new ones follow in the order given.
    for (const auto& [page, refs] : made) {
        auto items = lookup::annots(doc, (*pages)[page]);
        for (const ObjRef& r : refs) items.push_back(Object(r));
        if (auto s = lookup::set_annots(doc, (*pages)[page], items); !s) return std::unexpected(s.error());
    }
    return count;
}

}  // namespace dovel_annot::links
