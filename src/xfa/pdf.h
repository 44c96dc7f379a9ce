// Writing a laid-out XFA form as ordinary PDF: the state of one write
// (`Emitter`), shared by the pages it writes, and its result (`Written`).
//
// `Emitter::page` writes one laid-out page as a page object with one content
// stream, its resources (standard fonts, image objects, optional content
// properties), widget annotations for its fields and link annotations over
// its linked text (page.cpp, annots.cpp); `Emitter::populate_widget_kind`
// adds the keys of each field kind to a widget (widgets.cpp). The page
// emitter is the one place that turns a layout y (down from the top) into
// PDF user space (page height - y); every number in content goes through
// `common::n`.
//
// C++ spellings: the emitter's map of kept signatures is `signed_` (`signed`
// is a keyword); the widget step is `Emitter::widget`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/object.h"
#include "xfa/error.h"
#include "xfa/layout/items.h"
#include "xfa/pdf/markers.h"
#include "xfa/text.h"

namespace dovel_xfa::pdf {

using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;
using markers::Relevance;

// The result of a write of a laid-out form.
struct Written {
    std::vector<std::string> warnings;
    std::size_t page_count = 0;
    std::size_t field_count = 0;
    bool usage_rights_removed = false;
};

// What survives of a signed signature field that existed before the write.
struct Signed {
    dovel_cos::object::Object value;
    std::optional<dovel_cos::object::Object> appearance;
};

// What the widget writer adds for a field's kind, as the widget step uses it.
struct KindResult {
    std::uint64_t flags = 0;
    bool own_field = false;
    std::optional<std::string> parent;
};

// Field flags.
inline constexpr std::uint64_t kReadOnly = 1, kRequired = 2, kMultiline = 4096,
                               kPassword = 8192, kNoToggleToOff = 16384, kRadio = 32768,
                               kPushbutton = 65536, kCombo = 131072, kEdit = 262144,
                               kMultiSelect = 2097152, kDoNotScroll = 8388608;
// The longest /MaxLen written, and the longest link address.
inline constexpr std::size_t kMaxMaxLen = 100000;
inline constexpr std::size_t kMaxLinkChars = 2048;
// Signature fields get field nodes for SOM paths of 2 to this many steps.
inline constexpr std::size_t kMaxSignatureSteps = 32;

// Warnings of the page emitter and the link step.
inline constexpr std::string_view kUndrawable =
    "some of the form's text has characters the standard fonts can't draw";
inline constexpr std::string_view kUndrawableDetail =
    "{} (the first is \"{}\" (U+{:04X})); they are shown as ? until Dovel can embed fonts for them";
inline constexpr std::string_view kLinkLeftPlain = "a link in the form's text was left as plain text";
inline constexpr std::string_view kLinkDetail =
    "{}: Dovel makes links only of web (http, https) and email (mailto) addresses";
inline constexpr std::string_view kImageUnknown =
    "a {} image is not a JPEG, PNG, GIF, BMP or TIFF and is left out";
inline constexpr std::string_view kImageBadJpeg = "a {} image is not a readable JPEG and is left out";

using Digest = std::array<std::uint8_t, 32>;
struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept;
};

// The rotation of the turned content a step lies in: the matrix
// [a b c d e f] and whether turned content is open.
struct Rotation {
    std::array<double, 6> m{1, 0, 0, 1, 0, 0};
    bool open = false;
};

// The last link annotation made on a page: its address, object number,
// the baseline of the span that made it and its rectangle (x0 y0 x1 y1).
struct PendingLink {
    std::string uri;
    std::uint32_t annotation = 0;
    double baseline = 0;
    std::array<double, 4> rect{};
};

// Whether the text after "scheme://" of a web address names a host.
bool has_host(std::string_view rest);

// Limits of the reads before a write: page references scanned for images,
// image digests kept, field-walk entries, array elements and kids looked at,
// field levels.
inline constexpr std::size_t kMaxScannedPages = 10000;
inline constexpr std::size_t kMaxDigests = 1000;
inline constexpr std::size_t kMaxQueued = 20000;
inline constexpr std::size_t kMaxExamined = 1048576;
inline constexpr std::size_t kMaxKidLookups = 1048576;
inline constexpr std::size_t kMaxFieldDepth = 32;

// The work list of the walk over the existing form fields.
struct FieldQueue {
    struct Entry {
        std::shared_ptr<const std::string> prefix;  // full name of the parent field
        ObjRef reference;
        bool signature = false;  // the inherited flag that the field type is /Sig
        std::size_t depth = 0;
    };
    std::vector<Entry> stack;
    std::unordered_map<std::uint32_t, std::size_t> seen;  // object number -> smallest depth queued
    std::size_t queued = 0;
    std::size_t examined = 0;
    std::size_t kid_lookups = 0;

    void queue(const std::vector<dovel_cos::object::Object>& elements,
               const std::shared_ptr<const std::string>& prefix, bool signature, std::size_t depth);
};

// How the pages' contents and images are stored: compressed, or as they
// are for a copy that is only read back (its summary), never kept.
enum class Streams : bool { Compressed, Plain };

// What a picture is written as: its pixels, or for a copy whose text alone
// is read, one shared 1 x 1 placeholder image drawn where the picture is
// (text readers see the same painted areas; a picture that would be left
// out for not decoding is left out with the same warning).
enum class Pictures : bool { Pixels, Placeholders };

// Writes the laid-out pages into the document as its pages, with their
// fields in the form dictionary, the optional content properties and the
// layout marker.
std::expected<Written, XfaError> write_form(dovel_cos::document::Document& doc,
                                            const std::vector<layout::items::Page>& pages,
                                            Streams streams = Streams::Compressed,
                                            Pictures pictures = Pictures::Pixels);

// Pictures whose SHA-256 digest writes on this thread took so far (a
// picture item keeps its digest, so writing a layout again takes none).
std::uint64_t picture_digests();

// The state of one write of a laid-out form.
struct Emitter {
    explicit Emitter(dovel_cos::document::Document& document) : doc(document) {}

    std::vector<ObjRef> fields;
    std::vector<std::string> warnings;
    std::array<std::optional<ObjRef>, 2> groups;  // screen-only, print-only
    dovel_cos::document::Document& doc;
    std::unordered_map<Digest, ObjRef, DigestHash> images;
    std::unordered_map<std::string, std::pair<ObjRef, std::vector<ObjRef>>> radios;
    std::unordered_map<std::string, std::string> radio_states;
    std::unordered_map<std::string, Signed> signed_;
    std::unordered_set<std::string> names;
    std::unordered_map<std::string, std::pair<ObjRef, std::vector<ObjRef>>> parents;
    std::size_t field_count = 0;
    std::array<bool, 2> groups_used{};
    Streams streams = Streams::Compressed;
    Pictures pictures = Pictures::Pixels;
    std::optional<ObjRef> placeholder;  // the pictures' one placeholder, once written

    // A page content or image stream of these bytes, stored as `streams`
    // says.
    dovel_cos::object::Stream stream(dovel_cos::object::Dict dict, std::span<const std::uint8_t> bytes) const;
    // The same of bytes the stream may take over (stored as they are, they
    // are not copied).
    dovel_cos::object::Stream stream(dovel_cos::object::Dict dict, std::vector<std::uint8_t>&& bytes) const;

    // Writes one laid-out page under the page-tree node `parent`; the new
    // page object's reference.
    std::expected<ObjRef, XfaError> page(const layout::items::Page& page, ObjRef parent);
    // The optional content group of a kind, made on first use.
    ObjRef group(Relevance kind);

    // The widget annotation of a field on the page `page_ref` of height H,
    // appended to `annots`.
    std::expected<void, XfaError> widget(const layout::items::Widget& w, ObjRef page_ref, double H,
                                         std::vector<ObjRef>& annots);
    // Adds the keys of the widget's field kind to the widget dictionary and
    // its appearance characteristics.
    std::expected<KindResult, XfaError> populate_widget_kind(const layout::items::Widget& w,
                                                            Dict& dict, Dict& mk);
    // The default appearance "/{face} {size} Tf {r g b} rg" of a text style.
    static std::string da(const layout::items::Style& style);
    // The link annotation of a span with a web or e-mail link, or the
    // widening of the pending one.
    std::expected<void, dovel_cos::CosError> text_link(const text::Span& span, ObjRef page_ref,
                                                       double H, std::optional<Relevance> relevance,
                                                       const Rotation& rotation,
                                                       std::optional<PendingLink>& pending,
                                                       std::vector<ObjRef>& annots);

    // Appends a warning unless one beginning with `prefix` is already there.
    void warn_once(std::string_view prefix, std::string text);

private:
    // A radio button joins (or starts) its group field.
    std::expected<void, XfaError> join_radio_group(const layout::items::Widget& w,
                                                   const layout::items::WidgetKind::Radio& radio,
                                                   Dict& dict);
    // Places a signature field under field nodes, one per step of its SOM
    // path but the last; the full name of its parent node, or none when its
    // name stays flat.
    std::optional<std::string> signature_parent(std::string_view som, Dict& dict);

    // Per prefix of warn_once: how far `warnings` was searched, and whether
    // it holds one.
    struct Once {
        std::size_t searched = 0;
        bool found = false;
    };
    std::unordered_map<std::string_view, Once> once_;
};

}  // namespace dovel_xfa::pdf
