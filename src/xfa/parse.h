// The template parser: the XFA text of a document (all packets joined, or a
// bare template) becomes the form tree (`model::Template`) with a list of
// warnings in the order they arose. It fails only when the text is too
// large, too deep or not well-formed, or has no template or root subform;
// whatever else it does not understand is left out.
//
// Also the small readers every form-model reader shares: lengths
// (`measure`), percentages (`scale`), element text (`text_of`) and child
// lookup (`child`, `children`); and the readers of fields, values, items
// and scripts, of the properties every object shares (with the bounded
// property record scripts read), of rich text and of page sets.
//
// C++ spellings: the steps of the rich-text reader (`walk`, `styled`,
// `push_run`) live in namespace `rich`; `parse_props::prop` is a function
// of namespace `parse_props`, beside `parse_props::record`, which builds an
// object's whole record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xfa/error.h"
#include "xfa/model.h"
#include "xfa/packets.h"
#include "xfa/xml.h"

namespace dovel_xfa::parse {

// The longest template text accepted.
inline constexpr std::uint64_t kTextLimit = 100663296;
// The deepest element nesting accepted.
inline constexpr std::size_t kMaxNesting = 1024;
// The nodes the XML reader may build.
inline constexpr std::uint64_t kNodeLimit = 2000000;
// Tree recursion of the node readers and of the saved state.
inline constexpr std::size_t kMaxTreeDepth = 64;
// The largest occurrence count.
inline constexpr std::uint64_t kMaxOccur = 1000;
// The text `text_of` collects at most.
inline constexpr std::size_t kTextOfLimit = 1048576;
// Lengths are clamped to plus or minus this many points.
inline constexpr double kMaxLength = 100000;

// The warnings of one parse, in the order they arose.
class Warnings : public std::vector<std::string> {
public:
    using std::vector<std::string>::vector;
    // Appends the text unless an equal one is already in the list; the list
    // is searched once for each text.
    void add_once(const std::string& text);

private:
    std::set<std::string, std::less<>> known_;
};

// `xml`, when given and holding a document, is the text's XML already read
// (with no looser limits than these and no deeper nesting than
// `kMaxNesting`), read from there instead of again; when given and empty,
// it receives the text's XML once that reads.
// `spanned`, when given, receives whether markup spans the byte `watch` of
// the text in its XML read (see `xml::Options::watch`). `owner`, when given,
// is the string the text lies in, which the XML read holds and points into
// (see `xml::Options::owner`).
struct Watch {
    std::size_t at = 0;
    bool spanned = false;
};
// Whether an element of `element`'s subtree (itself included) holds a
// "use" or "usehref" attribute that is not blank: the template names
// prototypes. Read from the document's records in one pass.
bool names_prototypes(const xml::Document& doc, xml::Node element);
std::expected<std::pair<model::Template, Warnings>, XfaError> parse(std::string_view text,
                                                                     std::optional<xml::Document>* xml = nullptr,
                                                                     Watch* watch = nullptr,
                                                                     std::shared_ptr<const std::string> owner = nullptr);

// The template of a document's packets: their joined text parsed or, when
// that does not read as XML, the text `packets::readable` rebuilds packet by
// packet (its notes first among the warnings; a packet that does not read on
// its own is left out, the datasets packet meaning empty data).
struct FromPackets {
    model::Template form;
    Warnings warnings;
    std::optional<packets::Text> rebuilt;  // the text read, when not the joined one
    bool data_dropped = false;
    // The XML of the text read (which other readers of the same text may
    // take instead of reading it again).
    std::optional<xml::Document> xml;
};
// `joined`, when given, is the XML of the joined text already read (as
// `parse` takes it).
std::expected<FromPackets, XfaError> parse_packets(const packets::Packets& packets,
                                                   std::optional<xml::Document> joined = std::nullopt);

// A subform element at `depth` below the root subform; `imposed` replaces
// the element's own layout attribute when given.
model::Subform parse_subform(xml::Node element, Warnings& warnings, std::size_t depth,
                             std::optional<model::Layout> imposed);
// Applies a saved form packet's presence, access and caption text to the
// template nodes it mirrors by name.
void apply_saved_state(std::vector<model::Node>& nodes, xml::Node saved, std::size_t depth);

// The occurrence counts of an occur element (possibly an empty handle).
model::Occur parse_occur(xml::Node occur);

// A length in points ("10mm", "1in", "12"), or none.
std::optional<double> measure(std::string_view text);
// A percentage as a factor ("150%" and "150" give 1.5), or none.
std::optional<double> scale(std::string_view text);
// All text below the element, at most `kTextOfLimit` bytes (whole characters).
std::string text_of(xml::Node element);
// The element's text when it is a single text child within that limit
// (the text `text_of` gives, without a copy); none otherwise.
std::optional<std::string_view> single_text(xml::Node element);
// The element's text: its single text child where it lies, or else the
// text `text_of` gives, held in `whole`.
std::string_view text_in(xml::Node element, std::string& whole);
// `text_of` trimmed, copied once.
std::string trimmed_text_of(xml::Node element);
// The first element child with this local name, or an empty handle.
xml::Node child(xml::Node element, std::string_view name);
std::vector<xml::Node> children(xml::Node element, std::string_view name);
// A validate element (possibly an empty handle) whose nullTest is "error".
bool must_be_filled(xml::Node validate);

// Fields, values, items and scripts.
inline constexpr std::size_t kMaxItems = 1000;
// Warnings past this many entries leave out the choice-list warning.
inline constexpr std::size_t kItemsWarningRoom = 99;
inline constexpr std::size_t kMaxEvents = 64;
// The Base64 text of a 32 MiB image, and the image data at most.
inline constexpr std::size_t kMaxImageText = 44739244;
inline constexpr std::size_t kMaxImageData = 33554432;

// One template element as a node of the form tree; nothing for elements
// the tree does not hold and below `kMaxTreeDepth`. `enclosing` is the
// layout of the container it flows in (for subform sets).
std::optional<model::Node> parse_node(xml::Node element, Warnings& warnings, std::size_t depth,
                                      model::Layout enclosing);
model::Field parse_field(xml::Node element, Warnings& warnings);
// The value of a value element (possibly an empty handle).
model::Value parse_value(xml::Node value, Warnings& warnings);
// The scripts of the element's first `kMaxEvents` event children.
std::vector<model::Script> parse_events(xml::Node element);
model::Script parse_script(xml::Node script, std::string activity);
// Property records of the first `count` element children of an items
// element: name and text.
std::vector<model::Prop> items_prop(xml::Node items, std::size_t count);

// Common properties.
inline constexpr std::size_t kMaxRelevantTokens = 64;
inline constexpr std::size_t kMaxRelevantOther = 64;  // characters
inline constexpr std::size_t kMaxTraverseRef = 1024;
inline constexpr std::uint32_t kMaxColSpan = 64;

model::Common parse_common(xml::Node element, Warnings& warnings);
model::Margin parse_margin(xml::Node margin);
std::optional<model::Border> parse_border(xml::Node border);
model::Edge parse_edge(xml::Node edge);
std::vector<model::Corner> parse_corners(xml::Node border);
std::optional<model::Color> parse_fill(xml::Node fill);
// The pattern, stipple or gradient of a fill element, or none (a plain or
// solid colour, or no fill).
std::optional<model::Paint> parse_paint(xml::Node fill);
model::Font parse_font(xml::Node font);
model::Para parse_para(xml::Node para);
std::optional<model::Color> parse_color(xml::Node color);

// The property record's limits per object.
inline constexpr std::size_t kPropElements = 256;
inline constexpr std::size_t kPropBytes = 16384;
inline constexpr std::size_t kPropAttrs = 64;
inline constexpr std::size_t kPropDepth = 8;
inline constexpr std::size_t kPropScript = 262144;
inline constexpr std::size_t kPropSpecialItems = 2;
inline constexpr std::string_view kPropWarning =
    "an object has more property elements, attributes or text than scripts are given; the rest are left out";

// What one object's property record may still take.
struct PropBudget {
    std::size_t elements = kPropElements;
    std::size_t bytes = kPropBytes;
    bool truncated = false;
    // The element's attributes (local names), charged.
    model::Attrs attrs(xml::Node element);
    // A copy of the text, charged; none when it does not fit.
    std::optional<std::string> text(std::string_view text);
};

namespace parse_props {
// One property element at `depth` (1 for the object's own); none when the
// depth or the budget refuses it. `leaf` records name and attributes only.
std::optional<model::Prop> prop(xml::Node element, std::size_t depth, bool leaf, PropBudget& budget);
// The object's whole record; adds the property warning once per list when
// something was left out.
std::shared_ptr<const model::Props> record(xml::Node object, Warnings& warnings);
// The records made on this thread so far.
std::uint64_t records_made();
}  // namespace parse_props

// While one lives on this thread, the template is read for a reader of its
// names, data bindings and pictures alone: objects without their property
// records (the empty record, no warning), without their margins, borders,
// fonts and paragraphs, and drawn text without its value. Scopes nest.
class BindingsOnly {
  public:
    BindingsOnly();
    ~BindingsOnly();
    BindingsOnly(const BindingsOnly&) = delete;
    BindingsOnly& operator=(const BindingsOnly&) = delete;
    // Whether one lives on this thread.
    static bool active();
};

// Rich text.
inline constexpr std::size_t kMaxRichDepth = 64;

model::RichText parse_rich(xml::Node root);
namespace rich {
// The style a run inherits while the XHTML is read.
struct RunStyle {
    std::optional<double> size;
    std::optional<double> scale;
    std::shared_ptr<const std::string> link;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
};
void walk(xml::Node element, const RunStyle& style, std::vector<model::Paragraph>& paragraphs,
          std::vector<bool>& flags, std::size_t depth);
RunStyle styled(const RunStyle& inherited, std::optional<std::string_view> style);
void push_run(std::vector<model::Paragraph>& paragraphs, std::vector<bool>& flags, model::Run run);
}  // namespace rich
// Adds the embedded-field ids of the rich text under the nodes.
void collect_embedded(const std::vector<model::Node>& nodes, std::set<std::string>& ids, std::size_t depth);

// Page sets and page roles.
inline constexpr double kDefaultPageWidth = 612;
inline constexpr double kDefaultPageHeight = 792;
inline constexpr double kMinPageSide = 1;
inline constexpr double kMaxPageSide = 14400;
inline constexpr std::size_t kMaxContentAreas = 128;
inline constexpr std::size_t kMaxRoleTargets = 256;
inline constexpr std::size_t kRoleWindow = 4096;

model::PageSet parse_page_set(xml::Node element, Warnings& warnings, std::size_t depth);
// The role of a layoutReady script that only shows the page number or the
// page count; `formcalc` false for JavaScript.
std::optional<model::PageRole> own_page_role(std::string_view script, bool formcalc);
// Whether the text calls the method `name` of the layout object.
bool calls_layout(std::string_view text, std::string_view name);
void collect_page_roles(const std::vector<model::Node>& nodes,
                        std::vector<std::pair<std::string, model::PageRole>>& roles, std::size_t depth);

}  // namespace dovel_xfa::parse

namespace dovel_xfa {
// The session asks this of the live form's scripts.
using parse::own_page_role;
}  // namespace dovel_xfa
