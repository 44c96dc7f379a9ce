// PDF/A verification: the conformance levels, the finding record, message
// filling, the two reporters every check writes through, the catalogue of
// every finding preflight makes, and `verify`, which runs the checks in
// their fixed order over one open document.
//
// Verification only reads: it never changes the document, never fails and
// skips what it cannot read. Every walk is bounded and every stream decoding
// goes through a decode budget of its step.
//
// C++ spellings: `Issue::template` is `Issue::template_`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/obj_ref.h"

namespace dovel_cos::document {
class Document;
}  // namespace dovel_cos::document

namespace dovel_preflight {

using dovel_cos::object::ObjRef;

// The conformance level verified against or converted to: PDF/A-2b,
// PDF/A-3b, and the same with every glyph mapped to Unicode (2u, 3u). The
// part a document declares is 2 + (number mod 2).
class Level {
public:
    enum Value : std::uint8_t { A2b = 0, A3b = 1, A2u = 2, A3u = 3 };
    constexpr Level(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    constexpr std::uint8_t number() const { return value_; }
    constexpr std::uint8_t part() const { return static_cast<std::uint8_t>(2 + (value_ & 1)); }
    // Whether the level asks for Unicode (the "u" levels).
    constexpr bool unicode() const { return (value_ & 2) != 0; }
    // The conformance letter the metadata declares: "B" or "U".
    constexpr std::string_view conformance() const { return unicode() ? "U" : "B"; }
    // "PDF/A-2b", "PDF/A-3b", "PDF/A-2u" or "PDF/A-3u".
    constexpr std::string_view text() const {
        constexpr std::string_view kTexts[] = {"PDF/A-2b", "PDF/A-3b", "PDF/A-2u", "PDF/A-3u"};
        return kTexts[value_ & 3];
    }
    // The level of a number (0 to 3); none for another.
    static constexpr std::optional<Level> from_number(std::uint8_t n) {
        if (n > 3) return std::nullopt;
        return Level(static_cast<Value>(n));
    }
    // ASCII letters lower-cased, every space, "-" and "/" removed, then
    // "2b", "a2b", "pdfa2b" (or the same with 3, or with u): the level;
    // else none.
    static std::optional<Level> from_id(std::string_view text);

private:
    Value value_;
};

// A named placeholder value: the name with its braces ("{property}") and
// the text it stands for.
using NamedValue = std::pair<std::string_view, std::string>;

// One finding.
struct Issue {
    std::string_view clause;     // the ISO 19005 clause, e.g. "6.1.13"
    std::string_view template_;  // the message template it was made from
    std::string message;         // the template filled
    std::optional<std::string> argument;
    std::vector<NamedValue> values;
    std::optional<std::size_t> page;  // zero-based; none for the whole document
    std::optional<ObjRef> object;     // the metadata stream of metadata findings
    bool fixable = false;
};

// The template filled: the first "{}" from `argument` (once), named
// placeholders from `values` (braces included, first equal name in list
// order); anything else, an unmatched "{" to the end included, as written.
std::string fill(std::string_view template_, const std::optional<std::string>& argument,
                 const std::vector<NamedValue>& values);

// ---- the catalogue ----

// Where a finding's page comes from.
enum class PageOf : std::uint8_t { None, Page, AnnotationPage };

struct CatalogueEntry {
    std::string_view clause;
    std::string_view template_;
    PageOf page;
    // Whether conversion repairs it. The device-colour finding without an
    // output intent is repaired unless DeviceCMYK is used; its reporter
    // passes the flag itself.
    bool fixable;
    // Reported through the metadata reporter (carries the metadata stream).
    bool metadata;
};

// Every finding, in the order of the catalogue.
enum class Finding : std::uint8_t {
    NoMetadata,
    NotIdentified,
    TitleDiffers,
    BadHeader,
    BadBinaryComment,
    NoId,
    MalformedId,
    Encrypted,
    XmpTypeWritten,
    XmpType,
    ExtensionNoEntry,
    ExtensionEmptyEntry,
    ExtensionItemNoEntry,
    ExtensionItemEmptyEntry,
    ExtensionContainerHolds,
    ExtensionNoBag,
    NamespacePrefix,
    NamespaceNoPrefix,
    ColourUnreadable,
    DeviceColourNoIntent,
    CmykNeedsIntent,
    CmykIntentNotCmyk,
    RgbIntentNotRgb,
    DocumentActions,
    DocumentJavaScript,
    NeedAppearances,
    PageActions,
    BlendMode,
    PageTransparency,
    ForbiddenAction,
    FieldActions,
    AnnotationType,
    AnnotationHidden,
    AnnotationNoAppearance,
    AnnotationActions,
    FontNotEmbedded,
    UnnamedFontNotEmbedded,
    Lzw,
    ExternalStream,
    Interpolate,
    ImageAlternates,
    PostScript,
    NoRelationship,
    EmbeddedFile,
    Integer,
    Real,
    String,
    CidPastLimit,
    Name,
    PageBoundary,
    SeparationsDiffer,
    SpotNotInColorants,
    TransferFunction,
    TransferFunction2,
    HalftonePhase,
    HalftoneType,
    HalftoneTypeMissing,
    HalftoneName,
    HalftoneTransfer,
    HalftoneNoTransfer,
    RenderingIntent,
    RenderingIntentNotName,
    Unreadable,
    TitleNotInMetadata,
    AuthorNotInMetadata,
    BrokenIntentProfile,
    BrokenIccProfile,
    // Fonts
    CidSystemInfo,
    NoCidToGidMap,
    CmapNotEmbedded,
    CmapWMode,
    CmapUsesUnknown,
    CidSetIncomplete,
    WidthsDiffer,
    NonSymbolicEncoding,
    NonSymbolicCmap,
    SymbolicEncoding,
    SymbolicCmap,
    // Transparency, content, colour, XObjects, file structure, annotations,
    // metadata and optional content
    GroupDeviceSpace,
    UnknownOperator,
    NoResources,
    OutputIntentsDiffer,
    OverprintMode,
    FormPostScript,
    ReferenceXObject,
    NameNotUtf8,
    PermsKey,
    SignatureDigest,
    AppearanceKeys,
    ButtonAppearance,
    WidgetActions,
    MetadataStreamType,
    XmpNotWellFormed,
    FileSpecNames,
    OcConfigNoName,
    OcConfigAs,
    GlyphMissing,
    NotdefShown,
    NoUnicode,
    StreamKeyword,
    StreamLength,
    EndstreamEol,
    InlineFilter,
    JpxChannels,
    JpxApprox,
    JpxMethod,
    JpxCieJab,
    JpxDepth,
    XrefSyntax,
    HexString,
    CharSetIncomplete,
    Undescribed,
    AuthorDiffers,
    SubjectDiffers,
    KeywordsDiffer,
    CreatorDiffers,
    ProducerDiffers,
    CreationDateDiffers,
    ModDateDiffers,
    Last = ModDateDiffers,
};

inline constexpr std::size_t kFindings = static_cast<std::size_t>(Finding::Last) + 1;

extern const std::array<CatalogueEntry, kFindings> kCatalogue;

inline const CatalogueEntry& entry(Finding f) { return kCatalogue[static_cast<std::size_t>(f)]; }

// ---- reporting ----

// Where checks send their findings.
class Sink {
public:
    virtual ~Sink() = default;
    // The general reporter: the template filled with the argument alone.
    virtual void report(std::string_view clause, std::string_view template_,
                        std::optional<std::string> argument, std::optional<std::size_t> page,
                        bool fixable) = 0;
    // The metadata reporter: the template filled with the values alone; no
    // argument, no page, not fixable, the metadata stream as the object.
    virtual void report_xmp(std::string_view clause, std::string_view template_,
                            std::vector<NamedValue> values, ObjRef object) = 0;

    // A catalogue finding through the general reporter, with its own
    // clause, template and fixable flag.
    void report(Finding f, std::optional<std::string> argument = std::nullopt,
                std::optional<std::size_t> page = std::nullopt);
};

// A sink collecting the findings in reporting order.
class Collector final : public Sink {
public:
    using Sink::report;
    void report(std::string_view clause, std::string_view template_, std::optional<std::string> argument,
                std::optional<std::size_t> page, bool fixable) override;
    void report_xmp(std::string_view clause, std::string_view template_, std::vector<NamedValue> values,
                    ObjRef object) override;
    std::vector<Issue> issues;
};

// Issues agreeing in (clause, message, page) with an earlier one removed;
// the first stays and the order is kept.
void remove_duplicates(std::vector<Issue>& issues);

// The findings of one document at one level, in reporting order without
// duplicates.
std::vector<Issue> verify(const dovel_cos::document::Document& doc, Level level);

}  // namespace dovel_preflight
