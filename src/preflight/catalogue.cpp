// The catalogue of every finding preflight reports.
#include "preflight/verify.h"

namespace dovel_preflight {

namespace {

// Builds an entry whose text has at most one "{}" for the reporter to fill in. The page comes last
// here so that it can default to None, although it is the third field of the entry:
// general("6.1.2", text, true) gives {"6.1.2", text, PageOf::None, true, false}. PageOf::Page
// doesn't mean that the placeholder is a page number: in the blend mode entry "{}" is the mode.
// The closing false sets these entries apart from those made by xmp().
constexpr CatalogueEntry general(std::string_view clause, std::string_view text, bool fixable,
                                 PageOf page = PageOf::None) {
    return {clause, text, page, fixable, false};
}
// Builds an entry whose text has named placeholders, such as {property} and {object}, and whose
// last flag is true to mark this. One text can need several values, and their order varies between
// texts, so a bare "{}" wouldn't tell them apart. These entries are never fixable and carry no
// page; each text names its metadata stream through {object} instead. Findings about metadata that
// need no named values, such as a missing dc:title, use general().
constexpr CatalogueEntry xmp(std::string_view clause, std::string_view text) {
    return {clause, text, PageOf::None, false, true};
}

}  // namespace

// An entry holds no identifier and clauses repeat, so position is what tells findings apart:
// inserting or moving one shifts all that follow. More than kFindings entries don't compile, but
// too few do, leaving blank ones at the end. Adjacent string literals join into one text, so a
// comma between them would change the arguments. The views point at literals and stay valid for
// the whole run. Similar texts may differ in the fixable flag: an unusable ICC profile is fixable
// in the output intent, but not in an ICCBased colour space.
const std::array<CatalogueEntry, kFindings> kCatalogue = {{
    general("6.6.2.1", "The document has no XMP metadata", true),
    general("6.6.4", "The metadata doesn't identify the file as {}", true),
    general("6.6.3", "The title in the metadata and the document information differ", true),
    general("6.1.2", "The file doesn't start with a %PDF-1.0 to %PDF-1.7 header line", true),
    general("6.1.2", "The file header isn't followed by a comment of four bytes above 127", true),
    general("6.1.3", "The trailer has no file identifier (ID)", true),
    general("6.1.3", "The file identifier (ID) in the trailer isn't two non-empty strings", true),
    general("6.1.3", "The document is encrypted", true),
    xmp("6.6.2.3.1",
        "The XMP property {property} in metadata stream {object}, written {written}, should have the value type "
        "{type}"),
    xmp("6.6.2.3.1", "The XMP property {property} in metadata stream {object} should have the value type {type}"),
    xmp("6.6.2.3.3", "The XMP extension schema {schema} in metadata stream {object} has no {entry} entry"),
    xmp("6.6.2.3.3", "The XMP extension schema {schema} in metadata stream {object} has an empty {entry} entry"),
    xmp("6.6.2.3.3",
        "The XMP extension schema {schema} in metadata stream {object} describes {item} without a {entry} entry"),
    xmp("6.6.2.3.3",
        "The XMP extension schema {schema} in metadata stream {object} describes {item} with an empty {entry} "
        "entry"),
    xmp("6.6.2.3.3", "The XMP extension schema container in metadata stream {object} holds {found}, not one rdf:Bag"),
    xmp("6.6.2.3.3", "The XMP extension schema container in metadata stream {object} holds no rdf:Bag"),
    xmp("6.6.2.3.3", "Metadata stream {object} writes the namespace {namespace} with the prefix {written}, not {prefix}"),
    xmp("6.6.2.3.3", "Metadata stream {object} writes the namespace {namespace} without a prefix, not with {prefix}"),
    general("6.2.3", "Some content could not be read for device colour", false),
    // Repaired unless DeviceCMYK is used: the reporter passes the flag.
    general("6.2.3", "Device colour is used, but there is no PDF/A output intent", true),
    general("6.2.4.3", "DeviceCMYK is used: it needs a CMYK output intent (not added automatically)", false),
    general("6.2.4.3", "DeviceCMYK is used, but the PDF/A output intent isn't a CMYK profile", false),
    general("6.2.4.3", "DeviceRGB is used, but the PDF/A output intent isn't an RGB profile", false),
    general("6.5.2", "The document has additional actions (/AA)", true),
    general("6.5.1", "The document has document-level JavaScript", true),
    general("6.4.1", "The form asks viewers to make appearances (NeedAppearances)", true),
    general("6.5.2", "Page {} has additional actions", true, PageOf::Page),
    general("6.2.10", "A graphics state uses the blend mode {}, which ISO 32000-1 doesn't define", false, PageOf::Page),
    general("6.2.10", "Page {} has transparency but no device-independent blending colour space or PDF/A output intent",
            false, PageOf::Page),
    general("6.5.1", "A {} action isn't allowed", true),
    general("6.5.2", "A form field has additional actions", true),
    general("6.3.1", "{} annotations aren't allowed", true, PageOf::AnnotationPage),
    general("6.3.2", "A {} annotation isn't set to print, or is hidden", true, PageOf::AnnotationPage),
    general("6.3.3", "A {} annotation has no appearance stream", false, PageOf::AnnotationPage),
    general("6.5.2", "A {} annotation has additional actions", true, PageOf::AnnotationPage),
    general("6.2.11.4", "The font {} isn't embedded", false),
    general("6.2.11.4", "A font isn't embedded", false),
    general("6.1.7.2", "A stream uses LZW compression", false),
    general("6.1.7.1", "A stream refers to an external file", false),
    general("6.2.8", "An image asks to be interpolated", true),
    general("6.2.8", "An image has alternates or OPI information", true),
    general("6.2.9", "PostScript XObjects aren't allowed", false),
    general("6.8", "An embedded file has no AFRelationship", true),
    general("6.8", "Embedded files must be PDF/A files themselves (use PDF/A-3 for others)", false),
    general("6.1.13", "An integer is outside the 32-bit range", false),
    general("6.1.13", "A real number is outside \u00b13.403 \u00d7 10\u00b3\u2078, or nonzero but within "
                      "\u00b11.175 \u00d7 10\u207b\u00b3\u2078",
            false),
    general("6.1.13", "A string is longer than 32767 bytes", false),
    general("6.1.13", "A CMap maps a character code to a CID above 65535", false),
    general("6.1.13", "A name is longer than 127 bytes", false),
    general("6.1.13", "Page {} has a boundary smaller than 3 or larger than 14400 units", false, PageOf::Page),
    general("6.2.4.4", "Separation colour spaces named {} differ in their alternate space or tint transform", false),
    general("6.2.4.4", "The spot colour {} of a DeviceN colour space isn't in its Colorants dictionary", false),
    general("6.2.5", "A graphics state has a transfer function (TR)", false),
    general("6.2.5", "A graphics state has a transfer function (TR2) other than Default", false),
    general("6.2.5", "A graphics state has a halftone phase (HTP)", false),
    general("6.2.5", "A halftone has type {}: only types 1 and 5 are allowed", false),
    general("6.2.5", "A halftone's HalftoneType is missing or isn't an integer", false),
    general("6.2.5", "A halftone has a HalftoneName", false),
    general("6.2.5", "A halftone has a transfer function, which only a non-primary colorant's halftone may have", false),
    general("6.2.5", "The halftone for the colorant {} has no transfer function", false),
    general("6.2.5", "A graphics state has the rendering intent {}, which isn't a standard one", false),
    general("6.2.5", "A graphics state has a rendering intent that isn't a name", false),
    general("6.1", "The file can't be read as a PDF document: {}", false),
    general("6.6.3", "The document information has a Title, but the metadata has no dc:title", true),
    general("6.6.3", "The document information has an Author, but the metadata has no dc:creator", true),
    general("6.2.3", "The PDF/A output intent's ICC profile can't be used: {}", true),
    general("6.2.4.2", "An ICCBased colour space's ICC profile can't be used: {}", false),
    // Fonts
    general("6.2.11.3.1", "The CIDSystemInfo of the composite font {} doesn't match its CMap's", false),
    general("6.2.11.3.2", "The CIDFontType2 font {} has no CIDToGIDMap (a stream or /Identity)", false),
    general("6.2.11.3.3", "The CMap {} is neither predefined nor embedded", false),
    general("6.2.11.3.3", "An embedded CMap's WMode differs from the one in its data", false),
    general("6.2.11.3.3", "An embedded CMap uses a CMap that isn't predefined", false),
    general("6.2.11.4.2", "The CIDSet of the font {} doesn't list every glyph of its program", false),
    general("6.2.11.5", "The widths of the font {} differ from its program's advance widths", false),
    general("6.2.11.6", "The non-symbolic TrueType font {} has neither MacRomanEncoding nor WinAnsiEncoding as its "
                        "encoding", false),
    general("6.2.11.6", "The non-symbolic TrueType font {} has neither a (3,1) nor a (1,0) cmap subtable", false),
    general("6.2.11.6", "The symbolic TrueType font {} has an Encoding entry", false),
    general("6.2.11.6", "The symbolic TrueType font {} has neither exactly one cmap subtable nor a (3,0) one", false),
    // Transparency, content, colour, XObjects
    general("6.2.10", "A transparency group blends in {}, which no PDF/A output intent of that colour model covers",
            false),
    general("6.2.2", "A content stream uses the operator {}, which ISO 32000-1 doesn't define", false),
    general("6.2.2", "A form XObject uses resources but has no Resources dictionary", false),
    general("6.2.3", "The output intents don't share one DestOutputProfile object", false),
    general("6.2.4.2", "Overprint mode 1 is set with overprinting on where an ICCBased CMYK colour space is used",
            false),
    general("6.2.9", "A form XObject has OPI or PostScript entries", false),
    general("6.2.9", "Reference XObjects aren't allowed", false),
    // File structure
    general("6.1.8", "The name {} isn't valid UTF-8", false),
    general("6.1.12", "The permissions dictionary has the entry {}: only UR3 and DocMDP are allowed", false),
    general("6.1.12", "A signature reference has DigestLocation, DigestMethod or DigestValue", false),
    // Annotations, forms, metadata, embedded files, optional content
    general("6.3.3", "A {} annotation's appearance dictionary has entries other than N", false),
    general("6.3.3", "A button's normal appearance isn't a subdictionary", false),
    general("6.4.1", "A widget annotation has an action (A) or additional actions (AA)", false),
    general("6.6.2.1", "A metadata stream isn't marked /Type /Metadata /Subtype /XML", false),
    general("6.6.2.1", "The XMP metadata isn't well-formed XML", false),
    general("6.8", "An embedded file's /Filespec dictionary lacks F or UF", false),
    general("6.9", "An optional content configuration has no Name", false),
    general("6.9", "An optional content configuration has an AS entry", false),
    // Glyphs the text shows
    general("6.2.11.4.1", "The font {} has no glyph for a code the text shows", false),
    general("6.2.11.8", "Text shows the .notdef glyph of the font {}", false),
    // The "u" levels
    general("6.2.11.7.2", "The font {} has no ToUnicode map, and its codes can't be mapped to Unicode otherwise",
            false),
    // Stream syntax
    general("6.1.7.1", "A stream keyword is followed by a lone CR", false),
    general("6.1.7.1", "A stream's Length differs from the length of its data", false),
    general("6.1.7.1", "An endstream keyword has no end of line before it", false),
    // Inline images and JPEG 2000
    general("6.1.10", "An inline image uses the filter {}, which PDF/A doesn't allow", false),
    general("6.2.8.3", "A JPEG 2000 image has {} colour channels: only 1, 3 or 4 are allowed", false),
    general("6.2.8.3", "A JPEG 2000 image has several colour boxes (colr), not exactly one of them with APPROX 1",
            false),
    general("6.2.8.3", "A JPEG 2000 image's colour box (colr) has the method {}: only 1 to 3 are allowed", false),
    general("6.2.8.3", "A JPEG 2000 image uses the enumerated colour space 19 (CIEJab)", false),
    general("6.2.8.3", "A JPEG 2000 image has a bit depth outside 1 to 38, or channels of unequal depth", false),
    // File syntax and Type 1 glyph sets
    general("6.1.4", "A cross-reference table's xref keyword or subsection header isn't written as PDF/A requires",
            false),
    general("6.1.6", "A hexadecimal string has an odd number of digits or a character that isn't one", false),
    general("6.2.11.4.2", "The CharSet of the font {} doesn't list every glyph of its program", false),
    // Properties outside the predefined schemas; conversion keeps them as
    // they are.
    xmp("6.6.2.3.1",
        "The XMP property {property} in metadata stream {object}, of the namespace {namespace}, is in no predefined "
        "schema and no extension schema of the packet describes it"),
    // The other document information entries the metadata repeats
    general("6.6.3", "The author in the metadata and the document information differ", true),
    general("6.6.3", "The subject in the metadata and the document information differ", true),
    general("6.6.3", "The keywords in the metadata and the document information differ", true),
    general("6.6.3", "The creating application in the metadata and the document information differ", true),
    general("6.6.3", "The producer in the metadata and the document information differ", true),
    general("6.6.3", "The creation date in the metadata and the document information differ", true),
    general("6.6.3", "The modification date in the metadata and the document information differ", true),
}};

}  // namespace dovel_preflight
