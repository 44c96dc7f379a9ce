// Laying out a dynamic XFA form into pages: the layout state shared by all
// steps (`Layouter`), the context a node inherits from its containers
// (`Ctx`), the open bordered sections (`Frame`), the field being split
// (`Splitting`) and the entry `layout_inner`.
//
// The steps live in their own files, each defining members of `Layouter`:
// page areas and breaks (layout/pages.cpp), flowing subforms, tables and the
// placing and splitting of blocks (layout/flow.cpp), measuring
// (layout/measure.cpp), drawing (layout/draw.cpp). Every item reaches a page
// only through `Layouter::push`. Geometry is in points with the origin at the
// page's top-left corner and y growing downward.
//
// C++ spellings: results are `std::expected<void, XfaError>` (`Status`); a
// place given by a container is an optional (x, width) pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xfa/data.h"
#include "xfa/error.h"
#include "xfa/layout/common.h"
#include "xfa/layout/items.h"
#include "xfa/model.h"
#include "xfa/pdf/markers.h"
#include "xfa/text.h"

namespace dovel_xfa::layout {

// Limits of one layout.
inline constexpr std::size_t kMaxSteps = 2000000;
inline constexpr std::size_t kMaxItems = 400000;
inline constexpr std::size_t kMaxPages = 500;
inline constexpr std::size_t kMaxPictureBytes = 268435456;
inline constexpr std::size_t kMaxTextChars = 268435456;
inline constexpr std::size_t kMaxDepth = 64;
inline constexpr std::size_t kMaxInstances = 1000;
inline constexpr std::size_t kMaxWarnings = 100;
// Layout steps between two looks at whether the job was called off.
inline constexpr std::size_t kStepsBetweenLooks = 4096;
// The tolerance of every comparison of positions.
inline constexpr double kEps = 0.01;
// The bottom used before any content area exists.
inline constexpr double kNoAreaBottom = 792;

inline constexpr std::string_view kTooDeep = "the form is nested too deeply to lay out";
inline constexpr std::string_view kTooManyItems = "the form has too many objects to lay out";
inline constexpr std::string_view kTooManyPages = "the form lays out to more than {} pages";
inline constexpr std::string_view kNoPageArea = "the template has no page area";
// The error that ends a layout asked for its first pages alone, never shown.
inline constexpr std::string_view kStopped = "the pages asked for are laid out";
inline constexpr std::string_view kSplitTooOften =
    "a subform is split across too many content areas to lay out";
inline constexpr std::string_view kBorderDropped =
    "a bordered section holding an item that doesn't fit on its page is drawn without its border";
inline constexpr std::string_view kRowsCut =
    "{}: the data holds {} rows; only the first {} are laid out (calculations see those){}";
inline constexpr std::string_view kRowsCap = "; {} is the most one repeating subform lays out";
inline constexpr std::string_view kPicturesTooLarge =
    "the form's pictures are too large together to lay out";
inline constexpr std::string_view kTooMuchText =
    "the form draws far more text than the reader lays out";
inline constexpr std::string_view kOtherViews =
    "the form limits some objects to views other than print (relevant \"{}\"); they are drawn as "
    "if it didn't";

using Status = std::expected<void, XfaError>;
using items::Item;
using model::Rect;

// The paragraph and font a node inherits from its containers.
struct CtxStyle {
    std::optional<double> line_height;
    std::optional<double> margin_left, margin_right;
    double text_indent = 0;
    model::HAlign h_align = model::HAlign::Left;
    model::VAlign v_align = model::VAlign::Top;
    std::string typeface = "Courier";
    double size = 10.0;
    model::Color color;
    double scale = 1.0;
    bool bold = false, italic = false, underline = false;
};

// What a node inherits from its containers: their style and its SOM path.
struct Ctx : CtxStyle {
    std::string som;

    // This context with what the node's own font and paragraph set.
    Ctx child(const model::Common& node) const;
    // Takes what a font element sets.
    void take_font(const model::Font& f);
    // Takes what the node's own font and paragraph set.
    void take_own(const model::Common& node);
    // `child`, plus the node's step "name[index]" on the SOM path when it
    // has a name.
    Ctx with_som(const model::Common& node, std::uint64_t index) const;
};

// Where the border of one piece of a divided object goes: before item `at`
// of page `page`, around `rect`.
struct BorderPiece {
    std::size_t page = 0;
    std::size_t at = 0;
    Rect rect;
};

// Items of the last page, [first, end), that stay together while a block is
// placed; their vertical span.
struct KeepBlock {
    std::size_t first = 0, end = 0;
    double top = 0, bottom = 0;
};

// The growable field being split across areas.
struct Splitting {
    std::string som;
    std::vector<BorderPiece> pieces;
    Rect rect;
};

// Where a frame was opened: page count, page-area index, content-area index.
struct OpenedOn {
    std::size_t pages = 0, page_area = 0, content_area = 0;
    friend bool operator==(const OpenedOn&, const OpenedOn&) = default;
};

// One open bordered section.
struct Frame {
    std::optional<model::Border> border;
    std::vector<BorderPiece> pieces;
    double x = 0, width = 0;
    double top_inset = 0, right_inset = 0, bottom_inset = 0, left_inset = 0;
    OpenedOn opened_on;
    double start_y = 0;
    std::size_t start_items = 0;
    bool overflowed = false;
    bool holds_split_field = false;
};

// The current content area.
struct CurrentArea {
    std::size_t page_area = 0, content_area = 0;
    double x = 0, y = 0, w = 0, h = 0;
};

enum class AreaState : std::uint8_t { Fresh, Used, None };

// A horizontal span given by a container: x and width.
using Place = std::optional<std::pair<double, double>>;

// One packed child instance: the path of (child index, instance index)
// pairs through subform sets, and its box relative to the packed area.
struct Placement {
    std::vector<std::pair<std::size_t, std::size_t>> path;
    double x = 0, y = 0, w = 0, h = 0;
};

struct Packed {
    std::vector<Placement> placements;
    double height = 0;
};

// One drawn cell of a table row: the child's index, its offsets from the
// row's inner left edge and its size.
struct CellBox {
    std::size_t child = 0;
    double x = 0, y = 0, w = 0, h = 0;
};

struct RowMeasure {
    std::vector<CellBox> cells;
    double height = 0;
};

struct Size {
    double w = 0, h = 0;
};

using common::EmbedSource;

// What an exclusion group hands each of its buttons.
struct RadioSlot {
    std::optional<std::string> tooltip;
    std::string group;
    std::string on;
    bool selected = false;
    // The group must be filled in: its fields are drawn as required.
    bool required = false;
};

// A template node or a field of an exclusion group, as measuring sees it.
struct NodeRef {
    const model::Common* common = nullptr;
    const model::Subform* subform = nullptr;
    const model::Area* area = nullptr;
    const model::Field* field = nullptr;
    const model::Draw* draw = nullptr;
    const model::ExclGroup* group = nullptr;
    NodeRef(const model::Node& n);
    NodeRef(const model::Field& f) : common(&f.common), field(&f) {}
};

// The measure cache: (node, offered width bits, depth, data path) to the
// inherited style the size was found in and the size.
struct MeasureKey {
    const void* node = nullptr;
    std::uint64_t width = 0;
    std::size_t depth = 0;
    std::string path;
    friend auto operator<=>(const MeasureKey&, const MeasureKey&) = default;
};

struct Measured {
    Ctx style;
    double w = 0, h = 0;
};

// A font as the drawing of a value takes it.
struct FontSpec {
    std::string typeface;
    double size = 10;
    model::Color color;
    double scale = 1;
    bool bold = false, italic = false, underline = false;
};

// The views the content drawn now shows in, kept while a container narrows
// them.
struct Views {
    bool screen = true, print = true;
};

class Layouter {
  public:
    std::optional<std::pair<std::size_t, std::size_t>> border_range;
    std::vector<std::size_t> area_uses;
    std::vector<items::Page> pages;
    std::vector<std::string> warnings;
    std::vector<KeepBlock> keeps;
    std::vector<Frame> frames;
    std::optional<Splitting> splitting;
    CurrentArea area;
    double cursor = 0;
    AreaState area_state = AreaState::None;
    const model::Subform* root = nullptr;
    // The template's page areas, read where they are (the template outlives
    // its layout), or areas of the layout's own (`own_areas`, whose elements
    // stay where they are when the layout state moves).
    std::vector<const model::PageArea*> page_areas;
    std::vector<model::PageArea> own_areas;
    // The page areas given, held by the layout itself.
    void own_page_areas(std::vector<model::PageArea> areas) {
        own_areas = std::move(areas);
        page_areas.clear();
        for (const model::PageArea& a : own_areas) page_areas.push_back(&a);
    }
    std::map<std::string, std::size_t> name_counters;
    std::set<std::string> names_given;
    // The clean names of the template's fields and groups, read on the first
    // name that may clash with one of them (`names_of_template`).
    std::set<std::string> template_names;
    bool template_names_read = false;
    const std::set<std::string>& names_of_template();
    std::map<std::string, EmbedSource> embeds;
    const std::vector<std::pair<std::string, model::PageRole>>* page_roles = nullptr;
    std::map<MeasureKey, Measured> measured;
    // Children of data nodes by name, made on first use, so that the nodes of
    // many rows are each found without a walk along their siblings.
    std::unordered_map<const data::DataNode*,
                       std::unordered_map<std::string, std::vector<const data::DataNode*>>>
        data_index;
    // Each template picture drawn: its bytes as the items share them and the
    // size its header gives, both made on its first drawing or measuring (by
    // the picture's address: the template outlives its layout).
    struct SharedPicture {
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
        std::optional<std::optional<std::pair<std::uint32_t, std::uint32_t>>> size;
    };
    std::map<const void*, SharedPicture> shared_pictures;
    // The size the header of a template picture gives (none: it gives none).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(const model::Value::Image& picture);
    std::set<std::string> warned;
    const data::DataNode* data = nullptr;
    // The stored presence and access overrides, applied to page-area content
    // (flowed content gets them through the template); the overridden copies
    // of page-area content, kept for the whole layout.
    const pdf::markers::Overrides* overrides = nullptr;
    std::vector<std::shared_ptr<const std::vector<model::Node>>> overridden;
    std::size_t fields = 0;
    std::size_t objects = 0;
    std::size_t picture_bytes = 0;
    std::size_t steps = 0;
    std::size_t text_chars = 0;
    bool screen = true, print = true;
    // Laying out ends once this many pages are complete (none: every page);
    // `stopped` says that it ended there.
    std::optional<std::size_t> stop_after;
    bool stopped = false;
    // The pages kept of a layout that went on to the end because the pages
    // asked for show the page count (none: all).
    std::optional<std::size_t> keep_first;

    // Adds the item to the last page within the limits; a widget takes the
    // current views, another item is wrapped or dropped by them.
    Status push(Item item);
    // The lines of one text block: underlines, then the non-blank texts
    // (moved onto the page).
    Status push_block(std::vector<text::Span> spans);
    // Keeps a warning the first time its exact text is raised, at most
    // `kMaxWarnings` of them.
    void warn_once(std::string_view text);

    // Pages and content areas.
    Status new_page_of(std::size_t page_area);
    // Whether the pages made so far are final: nothing laid out later adds
    // to them or takes from them (no bordered section, whose border is
    // inserted into the pages it spans when it closes, and no field being
    // split is open).
    bool earlier_pages_final() const;
    Status next_area();
    Status break_frames(double reserve, bool new_page);
    // The page area the next page is made from.
    std::size_t choose_page_area() const;
    // The current area's bottom, `kNoAreaBottom` without one.
    double area_bottom() const;
    OpenedOn here() const;
    std::size_t last_page_items() const;

    // Flowing.
    Status flow_subform(const model::Node& node, Place place, const Ctx& ctx, std::size_t depth,
                        std::uint64_t first);
    Status flow_instances(const model::Node& node, double x, double width, const Ctx& ctx,
                          std::size_t depth, std::uint64_t first);
    // Instances of a subform (null: a single object, not a subform) under
    // the container at `parent_som`, with the warning when data rows are cut.
    std::size_t laid_out_instances(const model::Subform* subform, std::string_view parent_som);
    Packed pack_instances(const std::vector<model::Node>& children, double width, const Ctx& ctx,
                          std::size_t depth, std::string_view som);
    void pack_into(const std::vector<model::Node>& children, double width, const Ctx& ctx,
                   std::size_t depth, std::string_view som,
                   std::vector<std::pair<std::size_t, std::size_t>>& path, double& x, double& y,
                   double& row_height, std::vector<Placement>& out);
    Status close_frame();
    // The page break a subform asks for before or after itself: a new page,
    // except that a break before on the fresh first area of a page stays.
    Status break_before(const model::Subform* subform);
    Status break_after(const model::Subform* subform);
    // Narrows the views by a container's presence and relevance (with the
    // warning for other view tokens); gives the views to restore.
    Views narrow(const model::Common& node);

    // Tables.
    Status flow_table(const model::Subform& table, double x, double width, const Ctx& ctx,
                      std::size_t depth);
    std::vector<double> columns(const model::Subform& table, double width) const;
    RowMeasure cells(const model::Subform& row, const std::vector<double>& columns, double width,
                     const Ctx& ctx, std::size_t depth);
    double row_height(const model::Subform& row, const std::vector<double>& columns, double width,
                      const Ctx& ctx, std::size_t depth, std::uint64_t index);
    Status draw_row(const model::Subform& row, const std::vector<double>& columns, Rect box,
                    const Ctx& ctx, std::size_t depth, std::uint64_t index);

    // Placing and splitting blocks.
    Status place_block(const model::Node& node, double x, double w, double h, const Ctx& ctx,
                       std::size_t depth, std::uint64_t index, bool split_ok);
    Status split_block(std::size_t first, double y, double lowest, bool row_flow);
    void keep_whole(std::size_t first, double top, double height);
    Status insert_border(const model::Border& border, const BorderPiece& piece);

    // Measuring content.
    Size size_at(const model::Node& node, double width, const Ctx& ctx, std::size_t depth,
                 std::uint64_t index);
    Size size_of(const NodeRef& node, double width, const Ctx& ctx, std::size_t depth,
                 std::uint64_t index);
    // The height of a node's content (without its margins) at a content
    // width; `own` is the node's context, `parent` its container's.
    double content_height(const NodeRef& node, double width, const Ctx& own, std::string_view som,
                          const Ctx& parent, std::size_t depth);
    std::optional<double> natural_width(const model::Value& value, const text::TextStyle& style,
                                        const Ctx& para);
    double check_width(const model::Field& field, const Ctx& ctx);
    double field_height(const model::Field& field, double width, const Ctx& own,
                        std::string_view som, const Ctx& parent);
    // The width of a caption's text without wrapping.
    std::optional<double> caption_width(const model::Field& field, const Ctx& ctx);

    // Drawing nodes.
    Status draw_node(const model::Node& node, Rect rect, const Ctx& ctx, std::size_t depth,
                     std::uint64_t index);
    Status draw_positioned_child(const model::Node& node, Rect box, const Ctx& ctx,
                                 std::size_t depth, std::uint64_t index);
    Status draw_group(const model::ExclGroup& group, Rect box, const Ctx& ctx, std::size_t depth,
                      std::uint64_t index);
    Status draw_border(const model::Border& border, Rect rect);
    // An arc value: its one edge round the ellipse in the box, filled when
    // whole.
    Status draw_arc(const model::Value::Rectangle& arc, Rect rect);
    Status draw_image(const model::Value::Image& picture, Rect box);
    Status draw_image_bytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                            std::string_view content_type, Rect box);
    // The same with the size the bytes' header gives, already read.
    Status draw_sized_image(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                            std::string_view content_type, Rect box,
                            std::optional<std::pair<std::uint32_t, std::uint32_t>> size);
    std::string unique_name(std::string_view name, bool default_name);
    std::string embed_in(std::string_view reference, std::size_t allowance,
                         std::string_view container_som);

    // Drawing fields and values.
    Status draw_field(const model::Field& field, Rect rect, const Ctx& ctx,
                      const std::optional<RadioSlot>& radio, std::uint64_t index);
    // (placement, reserve): 0 left (and inline), 1 right, 2 top, 3 bottom,
    // 255 no caption.
    std::pair<std::uint8_t, double> caption_reserve(const model::Field& field, double width,
                                                    const Ctx& field_ctx, const Ctx& parent);
    Status draw_value_text(const model::Value& value, Rect box, const FontSpec& font,
                           const text::Para& para, std::string_view som);

    // The data node at a path (none without data or a step), and its
    // trimmed value when not empty.
    const data::DataNode* data_node(const data::DataPath& path);
    std::optional<std::string> data_value_at(const data::DataPath& path);

    // Counts a step; the error past `kMaxSteps`.
    Status step(std::size_t n = 1);
};

// The laid-out form of a template with its data (none: no data) and the
// stored overrides (none: no override); `steps`, when given, receives the
// layout steps taken (for measuring). With `pages`, only the first `pages`
// pages are laid out when the rest cannot change them: laying out stops at
// the first page break after them where the pages before it are final, and
// the form is laid out whole when one of them shows the page count. The
// form then holds those pages alone.
std::expected<items::Form, XfaError> layout_inner(const model::Template& form,
                                                  const data::DataNode* data,
                                                  const pdf::markers::Overrides* overrides = nullptr,
                                                  std::size_t* steps = nullptr,
                                                  std::optional<std::size_t> pages = std::nullopt);

// Whether one of the first `n` pages shows the page count (filled in once
// the whole form is laid out).
bool shows_page_count(const std::vector<items::Page>& pages, std::size_t n);
// Readings of a template's field and group names on this thread so far: a
// layout reads them once, at its first field name that may clash with one
// (an unnamed field, or a name given before).
std::uint64_t template_name_reads();
// Headers of template pictures read for their size on this thread so far: a
// layout reads each picture's once, however often it draws or measures it.
std::uint64_t picture_headers_read();
// Layouts of the first pages laid out again whole on this thread so far
// (their page count showed only once laying out had stopped).
std::uint64_t layouts_restarted();

// Where a kept layout was written: the pages of the page tree and the form
// fields of /Fields as the write left them (object number, generation), and
// the warnings and field count the write gave.
struct WrittenLayout {
    std::vector<std::pair<std::uint32_t, std::uint16_t>> pages;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> fields;
    std::vector<std::string> warnings;
    std::size_t field_count = 0;
};

// Keeps, in the template object itself, the layout `layout_inner` gave it
// with the data (none: no data) and `pages`, laid out without overrides, so
// that laying the same object out again with the same data, the same pages
// and overrides that change nothing takes it instead (`take_layout`);
// `written`, where the layout was written.
void keep_layout(const model::Template& form, const data::DataNode* data, std::optional<std::size_t> pages,
                 items::Form laid, std::optional<WrittenLayout> written = std::nullopt);

// A layout taken from its template, with where it was written.
struct TakenLayout {
    items::Form laid;
    std::optional<WrittenLayout> written;
};
// The layout kept in the template object when it was made with this data
// and these pages and `unchanged` (asked only then) says nothing else it
// depends on changed; the slot is emptied either way (a layout is taken
// once).
std::optional<TakenLayout> take_layout(const model::Template& form, const data::DataNode* data,
                                       std::optional<std::size_t> pages, const std::function<bool()>& unchanged);
// Drops a kept layout.
void drop_layout(const model::Template& form);
// Kept layouts taken on this thread so far.
std::uint64_t layouts_taken();

// Whether a script's text names pages or sheets (xfa.layout.page,
// pageCount, absPage, sheet, xfa.host.numPages, currentPage ...), in any
// case.
bool names_pages(std::string_view source);

// Whether a script the form runs on opening (initialize, ready, docReady,
// layoutReady, calculate, validate and indexChange scripts) names pages or
// sheets: such a script may ask for the page count, which only the whole
// layout gives.
bool opening_scripts_name_pages(const model::Template& form);

// How many instances of `subform` are laid out (1 to `kMaxInstances`);
// `container_som` is the SOM path of its container.
std::size_t subform_instances(const model::Subform& root, const data::DataNode* data,
                              const model::Subform& subform, std::string_view container_som);

// Puts the page count in place of every U+E000 of the items' texts.
void fill_page_count(std::vector<Item>& items, std::string_view count);

// Whether a node takes room in a flow (visible or invisible; hidden and
// inactive ones do not).
bool takes_room(const model::Node& node);

// Whether a subform is flowed (tb or table without a fixed height) rather
// than placed as one block.
bool is_flowed(const model::Node& node);

}  // namespace dovel_xfa::layout
