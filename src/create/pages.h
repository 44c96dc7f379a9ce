// The page builder of new documents and the creation operations that need
// nothing else: blank documents, documents from ready page contents, and the
// document information (/Title, /Producer "Dovel") of made documents.
//
// A new document is an empty COS document (`Document::new_empty`) whose
// pages are appended one by one with `Pages::add` and whose flat page tree
// is closed with `Pages::finish`: every page is a direct kid of the root.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "create/error.h"

namespace dovel_create {

// Sides of a made page, in points, and the pages a made document may have.
inline constexpr double kMinPageSide = 3;
inline constexpr double kMaxPageSide = 14400;
inline constexpr std::uint64_t kMaxPages = 10000;

// The page list of one document under construction.
class Pages {
public:
    // The page tree of the document: trailer /Root → catalog → /Pages.
    // Refused with "the new document has no page tree".
    static std::expected<Pages, CreateError> of(const dovel_cos::document::Document& doc);

    // Appends one page of `width` by `height` points with the resources
    // stored inside the page dictionary and, when given, a Flate content
    // stream of `contents` added before the page. Never fails.
    void add(dovel_cos::document::Document& doc, double width, double height,
             dovel_cos::object::Dict resources,
             std::optional<std::vector<std::uint8_t>> contents);

    // The two-step form of `add` for a page with contents, giving the same
    // objects under the same numbers. `reserve_page` takes the numbers of
    // the content stream and of the page, holding their places in the
    // document with a shared Null; later `store_contents` stores the stream
    // of the `compressed` contents and `add_reserved` the page dictionary
    // there, in either order. Reserved pages are added in the order they
    // were reserved, before any other page is added.
    struct Reserved {
        std::uint32_t contents = 0;
        std::uint32_t page = 0;
    };
    Reserved reserve_page(dovel_cos::document::Document& doc);
    // Page contents compressed as `add` stores them.
    static dovel_cos::bytes::Bytes compressed(std::span<const std::uint8_t> contents);
    static void store_contents(dovel_cos::document::Document& doc, Reserved page,
                               dovel_cos::bytes::Bytes compressed);
    void add_reserved(dovel_cos::document::Document& doc, Reserved page, double width, double height,
                      dovel_cos::object::Dict resources);
    // Room in the page list for `n` more pages.
    void reserve(std::size_t n) { kids_.reserve(kids_.size() + n); }

    // Writes /Count and /Kids into the root node, in place.
    std::expected<void, CreateError> finish(dovel_cos::document::Document& doc) &&;

    const std::vector<dovel_cos::object::Object>& kids() const { return kids_; }
    dovel_cos::object::ObjRef root() const { return root_; }

private:
    Pages(std::vector<dovel_cos::object::Object> kids, dovel_cos::object::ObjRef root)
        : kids_(std::move(kids)), root_(root) {}

    std::vector<dovel_cos::object::Object> kids_;
    dovel_cos::object::ObjRef root_;
    std::shared_ptr<dovel_cos::object::Object> placeholder_;  // of reserved numbers
};

// One page for `from_contents`: its resources, its uncompressed content
// (may be empty: the page gets no /Contents) and its size in points.
struct PageContent {
    dovel_cos::object::Dict resources;
    std::vector<std::uint8_t> contents;
    double width = 0;
    double height = 0;
};

// `count` empty pages of one size; refused with "invalid page size or count"
// unless both sides lie in 3..14,400 points and 1 ≤ count ≤ 10,000.
std::expected<dovel_cos::document::Document, CreateError> blank(double width, double height,
                                                                std::uint64_t count);

// One page per element, in order; "invalid page count" (1..10,000 pages)
// is checked before "invalid page size" (each side in 3..14,400).
std::expected<dovel_cos::document::Document, CreateError> from_contents(
    const std::vector<PageContent>& pages);

// Adds a new information dictionary (/Title, then /Producer "Dovel") and
// points the trailer's /Info at it.
void set_title(dovel_cos::document::Document& doc, std::string_view title);

// One decoded image ready to be written as an image XObject. `dict` holds the
// reader's entries (never /Type, /Subtype, /Width or /Height); `data` are raw
// samples, or, when `encoded`, a stream already filtered by the /Filter of
// `dict`. The soft mask is its image dictionary and alpha samples.
struct Embedded {
    dovel_cos::object::Dict dict;
    std::vector<std::uint8_t> data;
    std::optional<std::pair<dovel_cos::object::Dict, std::vector<std::uint8_t>>> soft_mask;
    std::optional<std::vector<std::uint8_t>> icc;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double dpi_x = 72;
    double dpi_y = 72;
    bool encoded = false;
};

}  // namespace dovel_create
