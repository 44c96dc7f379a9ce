// Records of the document summary: pages and their view geometry,
// destinations, link targets, bookmarks, annotations, form fields, layers,
// fonts, attachments and page transitions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace dovel_render::inspect::model {

// (object number, generation)
struct ObjectId {
    std::uint32_t num = 0;
    std::uint16_t gen = 0;
    bool operator==(const ObjectId&) const = default;
};

using Rect4 = std::array<float, 4>;
using Rgb = std::array<float, 3>;

// One page of the summary and the conversions between its view (the page as
// displayed, top-left origin, y downwards) and its PDF user space.
struct PageInfo {
    std::string label;
    Rect4 box{};  // x0, y0, x1, y1, normalised
    float width = 0;
    float height = 0;
    std::uint16_t rotation = 0;  // 0, 90, 180 or 270

    std::array<float, 2> view_to_user(float x, float y) const;
    Rect4 view_rect_to_user(const Rect4& view) const;
    std::array<double, 8> view_rect_to_quad(const Rect4& view) const;
    std::pair<std::optional<float>, std::optional<float>> xyz_for_view(
        std::optional<float> x, std::optional<float> y) const;
    std::pair<std::optional<float>, std::optional<float>> dest_fraction(
        std::optional<float> left, std::optional<float> top, std::uint16_t extra_rotation) const;
};

// The view part of a destination.
struct DestView {
    struct Top {
        bool operator==(const Top&) const = default;
    };
    struct Xyz {
        std::optional<float> left, top, zoom;
        bool operator==(const Xyz&) const = default;
    };
    struct Fit {
        bool operator==(const Fit&) const = default;
    };
    struct FitH {
        std::optional<float> top;
        bool operator==(const FitH&) const = default;
    };
    struct FitV {
        std::optional<float> left;
        bool operator==(const FitV&) const = default;
    };
    struct FitR {
        Rect4 rect{};
        bool operator==(const FitR&) const = default;
    };
    std::variant<Top, Xyz, Fit, FitH, FitV, FitR> kind;

    // The view named by `name` (case-sensitive) with the first `count`
    // numbers of `numbers`; a number is usable when present, within the
    // count and finite.
    static DestView from_operands(std::optional<std::string_view> name,
                                  const std::vector<std::optional<float>>& numbers,
                                  std::size_t count);
    bool operator==(const DestView&) const = default;
};

// A destination request in another (or a not yet opened) document.
struct RemoteDestination {
    struct Default {
        bool operator==(const Default&) const = default;
    };
    struct Page {
        std::uint64_t page = 0;  // 0-based
        DestView view;
        bool operator==(const Page&) const = default;
    };
    struct Named {
        std::string name;
        bool operator==(const Named&) const = default;
    };
    std::variant<Default, Page, Named> kind;
    bool operator==(const RemoteDestination&) const = default;
};

struct LayerChange {
    enum class State : std::uint8_t { On, Off, Toggle };
    State state = State::On;
    ObjectId layer;
};

// Where a link or bookmark leads.
struct LinkTarget {
    struct Page {
        std::size_t page = 0;
        DestView view;
    };
    struct Uri {
        std::string uri;
    };
    struct Layers {
        std::vector<LayerChange> changes;
        bool preserve_rb = false;
    };
    struct Remote {
        std::string file;
        RemoteDestination destination;
        bool launch = false;
        std::optional<bool> new_window;
    };
    struct Other {
        std::string kind;
    };
    std::variant<Page, Uri, Layers, Remote, Other> kind;
};

struct OutlineItem {
    std::optional<std::size_t> page;
    std::string title;
    std::vector<OutlineItem> children;
    std::optional<LinkTarget> target;
    std::optional<Rgb> color;
    DestView view;
    bool open = false;
    bool italic = false;
    bool bold = false;
};

// An annotation's own pop-up window.
struct AnnotationPopup {
    Rect4 rect{};  // normalised
    bool open = false;
    bool operator==(const AnnotationPopup&) const = default;
};

// (page index, position in that page's /Annots array)
using Location = std::pair<std::size_t, std::size_t>;
struct LocationHash {
    std::size_t operator()(const Location& l) const noexcept {
        return std::hash<std::size_t>{}(l.first * 0x9E3779B97F4A7C15ULL ^ l.second);
    }
};

struct Annotation {
    std::size_t page = 0;
    std::string subtype;
    std::optional<std::string> author;
    std::optional<std::string> contents;
    std::optional<std::string> modified;
    std::optional<std::string> name;
    std::optional<std::string> reply_to_name;
    std::optional<Rgb> color;
    std::optional<std::pair<std::size_t, std::size_t>> in_reply_to;
    bool grouped = false;
    std::size_t index = 0;
    std::optional<std::string> state;
    std::vector<std::array<float, 8>> quads;
    bool locked = false;
    std::optional<std::string> intent;
    bool fill_sign = false;
    bool no_rotate = false;
    std::vector<std::array<float, 2>> points;
    std::optional<Rect4> callout_box;
    std::optional<AnnotationPopup> popup;
    Rect4 rect{};

    Location location() const { return {page, index}; }

    // Where a NoRotate annotation is drawn on a page shown at `rotation`
    // degrees (its upper-left corner fixed), and back.
    Rect4 shown_rect(std::uint16_t rotation) const;
    std::array<double, 4> rect_for_shown(const std::array<double, 4>& shown, std::uint16_t rotation) const;
};

enum class FieldKind : std::uint8_t {
    Text,
    CheckBox,
    Radio,
    PushButton,
    Combo,
    List,
    Signature,
    Unknown
};

struct Field {
    std::string name;
    FieldKind kind = FieldKind::Unknown;
    std::optional<std::string> value;
    std::optional<std::size_t> page;
    std::optional<std::string> tooltip;
    std::optional<Rect4> rect;
    bool has_actions = false;
};

struct Link {
    std::size_t page = 0;
    std::size_t index = 0;
    Rect4 rect{};
    std::vector<std::array<float, 8>> quads;
    LinkTarget target;
};

struct Layer {
    std::string name;
    ObjectId id;
    bool visible = false;
    bool default_visible = false;
};

struct LayerRow {
    std::variant<std::string, std::size_t> kind;  // a label, or an index into the layers
    std::size_t depth = 0;
};

struct FontInfo {
    std::string name;
    std::string subtype;
    std::optional<std::string> encoding;
    std::optional<std::string> substitute;
    std::optional<std::string> reason;
    bool embedded = false;
    bool subset = false;
};

struct Attachment {
    struct EmbeddedFile {
        std::string key;
    };
    struct AnnotationFile {
        std::size_t page = 0;
        std::size_t index = 0;
    };
    std::optional<std::uint64_t> size;
    std::string name;
    std::optional<std::string> description;
    std::variant<EmbeddedFile, AnnotationFile> source;
    bool has_description = false;
};

enum class TransitionStyle : std::uint8_t {
    Split,
    Blinds,
    Box,
    Wipe,
    Dissolve,
    Glitter,
    R,
    Fly,
    Push,
    Cover,
    Uncover,
    Fade
};

struct PageTransition {
    std::optional<float> advance;
    std::size_t page = 0;
    std::optional<std::uint16_t> direction;
    float duration = 0;
    float scale = 0;
    bool horizontal = false;
    bool inward = false;
    bool opaque = false;
    std::optional<TransitionStyle> style;
};

struct Portfolio {
    std::optional<std::size_t> initial;
    std::uint8_t view = 0;  // 0 details, 1 tile, 2 hidden, 3 custom
};

// ---- comment threads and groups ----
// Removes reply links that cannot be followed safely (dangling, to a pop-up,
// to itself, into a loop), then cross-page group links.
void link_replies(std::vector<Annotation>& list);
// A grouped strike-out without text takes its caret's text.
void fill_group_text(std::vector<Annotation>& list);
// The position of each record's group primary, when it is a group member
// whose primary is found within 63 links.
std::vector<std::optional<std::size_t>> group_primaries(const std::vector<Annotation>& list);
// Every reply's location → the location at the top of its thread.
std::unordered_map<Location, Location, LocationHash> thread_tops(const std::vector<Annotation>& list);
// The latest of one reviewer's state replies: the last one no other of them answers.
const Annotation* latest(const std::vector<const Annotation*>& replies);

// Review states of comments: an index of state replies by the comment they
// answer, built from a finished annotation list (which it borrows).
class ReviewStates {
public:
    explicit ReviewStates(const std::vector<Annotation>& list);

    // The comment's current review status.
    std::optional<std::string_view> latest_status(const Annotation& a) const;
    // (reviewer, latest Review-model state), one per reviewer.
    std::vector<std::pair<std::string, std::string>> statuses(const Annotation& a) const;
    // Reviewers whose latest Marked-model state is "Marked".
    std::vector<std::string> marked(const Annotation& a) const;
    // State replies of the comment at `location` by reviewer, Marked-model
    // states when `marked_model`, else Review-model ones.
    std::vector<std::pair<std::string, std::vector<const Annotation*>>> by_reviewer(Location location,
                                                                                  bool marked_model) const;
    const std::unordered_map<Location, std::vector<const Annotation*>, LocationHash>& replies() const {
        return replies_;
    }

private:
    std::unordered_map<Location, std::vector<const Annotation*>, LocationHash> replies_;
};

}  // namespace dovel_render::inspect::model
