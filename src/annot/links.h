// Link annotations: every link of a document listed with its page, place,
// look and action; one link added, changed or deleted; the links of chosen
// pages removed; and web and e-mail addresses found in text turned into
// links. Pages are 0-based indexes in page_refs order; a link is named by
// its page and its 0-based position in the page's /Annots.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "annot/error.h"
#include "cos/document/document.h"

namespace dovel_annot::links {

using dovel_cos::object::ObjRef;
using Rect = std::array<double, 4>;  // x0 y0 x1 y1

// Web-address text one listing reads at most, over all its links.
inline constexpr std::size_t kAddressBudget = 16'777'216;
// Characters a web-address candidate may hold, and the look-ahead of an
// e-mail address's parts.
inline constexpr std::size_t kMaxCandidate = 2'048;
inline constexpr std::size_t kMaxLocalPart = 64;
inline constexpr std::size_t kMaxDomain = 253;

// The look of a link's border.
struct LinkStyle {
    enum Highlight : std::uint8_t { None, Invert, Outline, Push };
    std::array<double, 3> color{0, 0, 1};
    double width = 1;
    std::uint8_t highlight = Invert;
    bool visible = true;
    bool dashed = false;
    bool underline = false;
    friend bool operator==(const LinkStyle&, const LinkStyle&) = default;
};

// How the target page is shown.
struct LinkZoom {
    enum Kind : std::uint8_t { Fit, FitH, FitV, FitB, Inherit, Percent };
    Kind kind = Fit;
    double percent = 0;  // Percent only
    friend bool operator==(const LinkZoom&, const LinkZoom&) = default;

    // The kind of a destination array (its fit name and zoom).
    static LinkZoom of_dest(const dovel_cos::document::Document& doc,
                            const dovel_cos::object::Array& dest);
};

// What a link does: go to a page, open a web address, or something else
// that is only read ("named destination", "no action", "web address too
// long", "unknown action" or the action's /S name).
struct LinkPage {
    std::uint64_t page = 0;  // 0-based
    LinkZoom zoom;
    friend bool operator==(const LinkPage&, const LinkPage&) = default;
};
struct LinkUri {
    std::string address;
    friend bool operator==(const LinkUri&, const LinkUri&) = default;
};
struct LinkOther {
    std::string description;
    friend bool operator==(const LinkOther&, const LinkOther&) = default;
};
struct LinkAction {
    using Page = LinkPage;
    using Uri = LinkUri;
    using Other = LinkOther;
    std::variant<Page, Uri, Other> value;
    friend bool operator==(const LinkAction&, const LinkAction&) = default;
};

// One listed link.
struct LinkItem {
    LinkAction action;
    LinkStyle style;
    std::uint64_t page = 0;   // 0-based
    std::uint64_t index = 0;  // 0-based position in the page's /Annots
    Rect rect{};              // normalised
    std::optional<ObjRef> reference;  // none for a link written inside /Annots
    friend bool operator==(const LinkItem&, const LinkItem&) = default;
};

// Every link of the document, in page order and then /Annots order; an
// annotation reached twice is listed at its first place.
std::vector<LinkItem> list(const dovel_cos::document::Document& doc);

// Adds a link to the page; its position in the page's /Annots.
std::expected<std::uint64_t, AnnotError> add(dovel_cos::document::Document& doc, std::uint64_t page,
                                             const Rect& rect, const LinkAction& action,
                                             const LinkStyle& style);
// Changes what is given of one link.
std::expected<void, AnnotError> set(dovel_cos::document::Document& doc, std::uint64_t page,
                                    std::uint64_t position, const std::optional<Rect>& rect,
                                    const std::optional<LinkAction>& action,
                                    const std::optional<LinkStyle>& style);
// Takes one link off its page's /Annots.
std::expected<void, AnnotError> delete_(dovel_cos::document::Document& doc, std::uint64_t page,
                                        std::uint64_t position);
// Removes every link of the pages given (every page when none); the count.
std::expected<std::uint64_t, AnnotError> remove_all(
    dovel_cos::document::Document& doc, const std::optional<std::vector<std::uint64_t>>& pages);
// The page and the link at a position, for editing.
std::expected<std::pair<ObjRef, ObjRef>, AnnotError> link_at(
    const dovel_cos::document::Document& doc, std::uint64_t page, std::uint64_t position);
// A new link object on the page (not yet in its /Annots).
std::expected<ObjRef, AnnotError> new_link(dovel_cos::document::Document& doc, ObjRef page,
                                           const Rect& rect, const LinkAction& action,
                                           const LinkStyle& style);
// The rectangle normalised, when finite and at least 2 points each way.
std::expected<Rect, AnnotError> checked_rect(const Rect& rect);
void write_style(dovel_cos::object::Dict& annot, const LinkStyle& style);
std::expected<void, AnnotError> write_action(const dovel_cos::document::Document& doc,
                                             dovel_cos::object::Dict& annot,
                                             const LinkAction& action);
// The numbers among the elements of an array value (resolved).
std::vector<double> nums(const dovel_cos::document::Document& doc,
                         const dovel_cos::object::Object* value);

// A web or e-mail address found in text: its character range and the
// address a link to it opens.
struct FoundUrl {
    std::size_t start = 0;  // characters, inclusive
    std::size_t end = 0;    // exclusive
    std::string target;
    friend bool operator==(const FoundUrl&, const FoundUrl&) = default;
};
std::vector<FoundUrl> find_urls(std::u32string_view text);

// Links to create over rectangles of one page, all opening one address.
struct NewLinks {
    std::uint64_t page = 0;
    std::string address;
    std::vector<Rect> rects;
};
// Creates every link after checking every entry; each page's /Annots is
// written once. The number of links created.
std::expected<std::uint64_t, AnnotError> add_many(dovel_cos::document::Document& doc,
                                                  const std::vector<NewLinks>& entries,
                                                  const LinkStyle& style);

}  // namespace dovel_annot::links
