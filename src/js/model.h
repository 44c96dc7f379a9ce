// The plain data of one script job and its result: the event a script runs
// for, one snapshot per form field, the document's facts, and on the way
// back the host requests, alerts and the run's outcome. Every type copies in
// full, except the colour lists of a snapshot and the icon table of the
// document facts, which copies share.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace dovel_js::model {

// A PDF indirect reference as object number × 65,536 + generation.
using PackedRef = std::uint64_t;
constexpr PackedRef pack_ref(std::uint64_t number, std::uint16_t generation) {
    return number * 65536u + generation;
}
constexpr std::uint64_t ref_number(PackedRef r) { return r / 65536u; }
constexpr std::uint16_t ref_generation(PackedRef r) { return static_cast<std::uint16_t>(r % 65536u); }

// A colour as stored: a space name ("T", "G", "RGB", "CMYK") and its
// components as decimal texts; shared between copies of a snapshot.
using ColourList = std::shared_ptr<const std::vector<std::string>>;
using Box = std::array<double, 4>;
// Icon handles the session knows, each with a count; shared between copies.
using IconTable = std::shared_ptr<const std::map<std::uint64_t, std::uint64_t>>;

// At most this many entries in a session's icon table.
inline constexpr std::size_t kMaxIconTable = 16384;

struct Event {
    std::optional<PackedRef> target_id;
    std::string name;
    std::string type_name;  // "Doc" or "Field"
    std::string value;
    std::string change;
    std::optional<std::string> target;
    bool will_commit = false;

    // A document event: no target, empty value and change, not committing.
    static Event doc(std::string name);
    // A field event for `target`, starting from `value`, committing.
    static Event field(std::string name, std::string target, std::string value);
    bool operator==(const Event&) const = default;
};

// Field kinds, as the `type` property names them.
enum FieldKind : std::uint8_t {
    kText = 0,
    kCheckbox = 1,
    kRadiobutton = 2,
    kCombobox = 3,
    kListbox = 4,
    kButton = 5,
    kSignature = 6,
};

struct FieldState {
    std::optional<PackedRef> identity;
    std::uint64_t stamp = 0;
    std::string name;
    std::uint8_t kind = kText;
    std::vector<std::string> values;
    std::vector<std::string> defaults;
    bool defaults_known = true;
    std::vector<std::pair<std::string, std::string>> items;  // (export value, display text)
    std::optional<std::uint64_t> char_limit;
    bool read_only = false;
    bool required = false;
    std::uint32_t display = 0;  // 0 visible, 1 hidden, 2 noPrint, 3 noView
    std::optional<Box> rect;    // script orientation: upper-left x, y, lower-right x, y
    std::uint64_t widgets = 1;  // widgets of the field ("name.N" finds widget N)
    Box page_box{};
    std::int64_t page_rotation = 0;
    std::optional<ColourList> text_color;
    std::optional<ColourList> fill_color;
    std::optional<ColourList> stroke_color;
    double text_size = 0;
    double line_width = 0;
    std::string border_style;
    std::string user_name;
    std::optional<std::string> caption;
    bool caption_uniform = true;
    bool caption_set = false;
    std::optional<std::uint64_t> icon;
    bool icon_uniform = true;
    bool icon_set = false;
    std::vector<std::pair<std::string, std::string>> actions;  // (trigger, script)
};

// Per page: MediaBox, CropBox, BleedBox, TrimBox, ArtBox.
using PageBoxes = std::array<Box, 5>;

// One optional content group (layer) of the document: its name and
// whether the document's default configuration shows it.
struct Layer {
    std::string name;
    bool on = true;
    bool operator==(const Layer&) const = default;
};

// The most layers scripts are shown.
inline constexpr std::size_t kMaxLayers = 10000;

struct DocInfo {
    std::string file_name;
    std::vector<Layer> layers;  // in the order of the document's /OCGs
    std::vector<std::pair<std::string, std::string>> info;
    std::vector<PageBoxes> page_boxes;
    std::vector<std::int64_t> page_rotations;
    IconTable icon_table = std::make_shared<const std::map<std::uint64_t, std::uint64_t>>();
    std::uint64_t icon_generation = 0;
    std::uint64_t page_count = 0;
    std::uint64_t page_num = 0;
    double zoom = 100;
    bool has_xfa = false;
    bool runtime_highlight = false;

    // The zoom as scripts read it: 100 for a value that is not above 0.
    double effective_zoom() const { return zoom > 0 ? zoom : 100; }
};

// What a script asked the host to do; the variants keep this order.
namespace request {
struct Reset {
    std::vector<std::string> names;  // empty: the whole form
    bool operator==(const Reset&) const = default;
};
struct Print {
    bool operator==(const Print&) const = default;
};
struct Page {
    std::uint64_t page = 0;  // 0-based
    bool operator==(const Page&) const = default;
};
struct Url {
    std::string address;
    bool operator==(const Url&) const = default;
};
struct Submit {
    std::string address;
    bool operator==(const Submit&) const = default;
};
struct Focus {
    std::string name;
    bool operator==(const Focus&) const = default;
};
struct FocusField {
    PackedRef field = 0;
    std::string name;
    bool operator==(const FocusField&) const = default;
};
struct Beep {
    bool operator==(const Beep&) const = default;
};
struct Zoom {
    double zoom = 0;
    bool operator==(const Zoom&) const = default;
};
struct Highlight {
    bool on = false;
    bool operator==(const Highlight&) const = default;
};
struct SaveAs {
    bool operator==(const SaveAs&) const = default;
};
struct Attachment {
    std::string name;
    bool open = false;
    bool operator==(const Attachment&) const = default;
};
struct Panel {
    std::uint8_t panel = 0;  // 0 bookmarks, 1 pages, 2 attachments, 3 signatures, 4 layers
    bool operator==(const Panel&) const = default;
};
}  // namespace request

struct Request {
    using Reset = request::Reset;
    using Print = request::Print;
    using Page = request::Page;
    using Url = request::Url;
    using Submit = request::Submit;
    using Focus = request::Focus;
    using FocusField = request::FocusField;
    using Beep = request::Beep;
    using Zoom = request::Zoom;
    using Highlight = request::Highlight;
    using SaveAs = request::SaveAs;
    using Attachment = request::Attachment;
    using Panel = request::Panel;
    std::variant<Reset, Print, Page, Url, Submit, Focus, FocusField, Beep, Zoom, Highlight, SaveAs, Attachment,
                 Panel>
        v;
    bool operator==(const Request&) const = default;

    // The name the tools report the request by ("reset", "focus", ...).
    const char* json_name() const;
};

struct Message {
    std::string text;
    std::optional<std::string> title;
    std::uint8_t icon = 0;     // 0 error, 1 warning, 2 question, 3 status
    std::uint8_t buttons = 0;  // 0 ok, 1 ok_cancel, 2 yes_no, 3 yes_no_cancel
    bool operator==(const Message&) const = default;
};

struct Outcome {
    std::string value;
    std::string change_text;
    std::vector<FieldState> changed;
    std::vector<Message> messages;
    std::vector<std::string> console;
    std::vector<Request> requests;
    std::vector<std::string> errors;
    std::optional<std::string> error;
    std::optional<std::string> result;
    std::set<std::string> calculated_names;
    bool incomplete = false;
    bool not_started = false;
    bool reset_limited = false;
    bool calculation_stopped = false;
    bool rc = true;
    bool value_set = false;
};

}  // namespace dovel_js::model
