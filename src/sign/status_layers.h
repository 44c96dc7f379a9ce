// Signature status layers: each signed signature's verdict drawn into the
// layered appearances of its widgets, in a copy of a document made for
// showing or printing it.
//
// A layered appearance is an appearance stream that draws one form XObject
// whose own XObject resources hold the layers n1, n3 and, optionally, n4 (and
// whose content draws n1 and n3). Such an appearance gets new layers: the
// icon of a valid or unknown verdict in n1, the icon of an invalid one in n3,
// the verdict's caption in n4; then a new layered form that uses them and a
// new appearance stream that draws that form, and the widget is pointed at
// it. Everything else (n0, n2, the rest of the appearance, the page) stays as
// it was; the old objects stay in the document, unused. No optional-content
// group is made: new layers keep the /OC of the layers they replace.
//
// Recognition and drawing never fail: whatever is missing, malformed, of the
// wrong kind, hidden, shared or ambiguous leaves that widget as it is.
//
// Captions are drawn in Helvetica when all three are Western European
// (WinAnsi), else in the built-in Inter face (embedded once per verdict and
// call) when it covers them, else the English defaults are drawn in
// Helvetica; captions of a few scripts Inter lacks always give the defaults.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "fonts/source_shaping.h"
#include "sign/pdf.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/types.h"

namespace dovel_sign::status_layers {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using pdf::SignatureInfo;
using pdf::types::Status;

struct StatusCaptions {
    std::string valid = "Signature valid";
    std::string unknown = "Validity unknown";
    std::string invalid = "Signature invalid";
    bool operator==(const StatusCaptions&) const = default;
};

// ---- recognising layered appearances ----

// Decoded bytes of one content examined, at most; more reads as drawing
// nothing.
inline constexpr std::uint64_t kMaxContentBytes = 1048576;
// Different XObjects one content may draw and still be examined.
inline constexpr std::size_t kMaxDrawnNames = 16;
// The largest side of a layer's box.
inline constexpr double kMaxLayerSide = 1000000;

using Point = std::array<double, 2>;

// One layer form: as stored (its bytes shared) and the corners of its /BBox.
struct Layer {
    Stream stream;
    Point lower{};
    Point upper{};
};

// A recognised layered appearance.
struct Layout {
    Stream stream;          // the appearance stream
    Dict stream_xobjects;   // its /Resources /XObject
    std::string drawn_name; // the name it draws the layered form under
    Stream form;            // the layered form
    Dict form_xobjects;     // the form's /Resources /XObject
    Layer n1;
    Layer n3;
    std::optional<Layer> n4;
    ObjRef form_ref;
};

// Per layered form (object number): whether its content draws n1 and n3.
using RecognitionCache = std::unordered_map<std::uint32_t, bool>;

// The reference of the widget's normal appearance (/AP /N, not resolved).
std::optional<ObjRef> appearance(const Document& doc, const Dict& widget);
// A copy of the dictionary's /Resources /XObject.
std::optional<Dict> xobjects(const Document& doc, const Dict& dict);
// The names the stream's content draws with Do; none when it can't be
// decoded within kMaxContentBytes or draws more than kMaxDrawnNames.
std::optional<std::set<std::string>> drawn_names(const Stream& stream);
// The layer an XObject entry (as stored) stands for.
std::optional<Layer> layer(const Document& doc, const Object* value);
// The layout of the appearance stream (number, generation), if layered.
std::optional<Layout> recognise(const Document& doc, std::uint32_t number, std::uint16_t generation,
                                RecognitionCache& layered);

// ---- icons and captions ----

// A verdict's caption drawn in Inter: the font entry and the shaped run.
struct InterCaption {
    Object font;
    dovel_fonts::source_shaping::ShapedRun run;
};

// The caption face of one call.
struct Face {
    enum class Kind : std::uint8_t { Helvetica, Inter };
    Kind kind = Kind::Helvetica;
    // Inter only: per verdict, filled on first use; none after a failure.
    std::map<Status, std::optional<InterCaption>> embedded;
};

using Captions = std::array<std::string, 3>;  // valid, unknown, invalid

inline constexpr std::array<std::string_view, 3> kDefaultCaptions = {
    "Signature valid", "Validity unknown", "Signature invalid"};

// The face and the captions to draw for the given ones.
std::pair<Face, Captions> choose_face(const StatusCaptions& captions);

// A verdict's icon: its path in a 24 x 24 square (y down), its colour
// (red in the low byte) and whether it goes into n3 rather than n1.
struct Icon {
    std::string_view path;
    std::uint32_t colour;
    bool in_n3;
};
const Icon& icon_of(Status verdict);

// The icon's path stroked, centred in the box and scaled to its smaller
// side; none when the box gives no usable scale.
std::optional<std::vector<std::uint8_t>> icon_ops(std::string_view path, std::uint32_t colour,
                                                  Point lower, Point upper);

// Resources and content of a layer.
struct Drawn {
    Dict resources;
    std::vector<std::uint8_t> content;
};

// << /Font << /Cap font >> >>.
Dict caption_resources(Object font);
// The text in Helvetica, fitted to the box (empty content below size 1).
Drawn helvetica_caption(std::string_view text, Point lower, Point upper);
// The caption of a verdict in the call's face, into the box of n4; may embed
// the Inter face into `doc`.
Drawn verdict_caption(Document& doc, Face& face, Status verdict, const Captions& captions, Point lower,
                      Point upper);

// ---- the status layers ----

using pdf::listing::Widget;

// The signature fields of a document by full name, and how many fields list
// each indirect widget.
struct Fields {
    std::map<std::string, std::vector<std::vector<Widget>>, std::less<>> by_name;
    std::unordered_map<std::uint32_t, std::uint32_t> uses;

    static Fields of(const Document& doc);
    // The widgets of the one field with that name; none for no field or more.
    const std::vector<Widget>* widgets(std::string_view name) const;
};

// The working state of one call of show_status_layers.
struct Copies {
    Face face;
    Captions captions;
    std::map<std::pair<std::uint32_t, Status>, std::optional<ObjRef>> appearances;
    std::map<std::pair<std::uint32_t, Status>, ObjRef> forms;
    RecognitionCache layered;
};

// New layers and a new layered form for the verdict, added to `doc`.
std::optional<ObjRef> regenerate_form(Document& doc, const Layout& layout, Status verdict, Copies& copies);
// The dictionary of a new layer replacing one with dictionary `source`.
Dict layer_dict(const Document& doc, const Dict& source, Dict resources);
// Sets the dictionary's /Resources /XObject (on a copy of its resources).
void set_xobjects(const Document& doc, Dict& target, Dict xobjects);

// Draws the verdicts into `doc`; writes each eligible signature's
// `verdict_shown`. True when a widget got a new appearance.
bool show_status_layers(Document& doc, std::vector<SignatureInfo>& signatures,
                        const StatusCaptions& captions);
// Whether show_status_layers would find a layered appearance; reads only.
bool has_status_layers(const Document& doc, std::span<const SignatureInfo> signatures);

}  // namespace dovel_sign::status_layers
