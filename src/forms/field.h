// A terminal field of the interactive form and its widgets, as the form
// reader produces them, and the conversions between PDF name bytes and the
// texts the form layer works with.
//
// All types are plain values holding copies of what was read; a `Field` is
// a snapshot that callers read again after any write.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/obj_ref.h"
#include "forms/af/actions.h"
#include "forms/value.h"

namespace dovel_forms {

// Field flags (Ff) by PDF bit value.
inline constexpr std::uint32_t kFlagReadOnly = 0x1;
inline constexpr std::uint32_t kFlagMultiline = 0x1000;
inline constexpr std::uint32_t kFlagPassword = 0x2000;
inline constexpr std::uint32_t kFlagNoToggleToOff = 0x4000;
inline constexpr std::uint32_t kFlagRadio = 0x8000;
inline constexpr std::uint32_t kFlagPushButton = 0x10000;
inline constexpr std::uint32_t kFlagCombo = 0x20000;
inline constexpr std::uint32_t kFlagEdit = 0x40000;
inline constexpr std::uint32_t kFlagMultiSelect = 0x200000;
inline constexpr std::uint32_t kFlagComb = 0x1000000;
inline constexpr std::uint32_t kFlagRadiosInUnison = 0x2000000;

// The default appearance of a field when none is found.
inline constexpr std::string_view kDefaultDa = "/Helv 0 Tf 0 g";

// The tab position of a widget that is on no page.
inline constexpr std::uint64_t kNoTab = std::numeric_limits<std::uint64_t>::max();

enum class FieldKind : std::uint8_t { Text, CheckBox, Radio, PushButton, Combo, List, Signature };

// The variant name ("Text", "CheckBox", ...).
std::string_view debug_text(FieldKind kind);

// Row metrics of a list-box widget.
struct ListRows {
    std::uint64_t top = 0;    // first option shown
    double inset = 0;         // border width plus 2
    double row_height = 0;    // 1.15 times the size
    double size = 0;          // font size of the list
    bool operator==(const ListRows&) const = default;
};

struct Widget {
    std::optional<std::string> on_state;         // check boxes and radios
    std::optional<std::string> state;            // AS
    std::optional<std::string> caption;          // push buttons: MK CA
    std::optional<std::string> mouse_up_script;  // text fields
    dovel_cos::object::ObjRef reference;
    std::optional<std::uint64_t> page;            // 0-based, first page listing it
    std::array<double, 4> rect{};                // x0 y0 x1 y1, normalised
    std::int64_t rotation = 0;                   // MK R: 0, 90, 180 or 270
    std::uint64_t tab = kNoTab;
    std::optional<ListRows> list_rows;           // list boxes
    bool locked = false;
    bool hidden = false;
    bool read_only = false;
    bool round = false;
    bool operator==(const Widget&) const = default;
};

struct Field {
    std::string name;  // qualified name
    std::vector<std::string> values;
    std::vector<std::string> defaults;
    std::vector<std::pair<std::string, std::string>> options;  // (export value, display text)
    std::vector<std::uint64_t> selected;
    std::string da = std::string(kDefaultDa);
    std::optional<std::string> tooltip;
    std::vector<Widget> widgets;
    af::Actions actions;
    std::optional<af::ButtonAction> button;
    dovel_cos::object::ObjRef reference;
    FieldKind kind = FieldKind::Text;
    std::uint32_t flags = 0;
    std::optional<std::uint64_t> max_len;
    std::int64_t quadding = 0;
    bool value_array = false;

    // Check boxes and radio groups whose option list has one entry per
    // widget have per-widget export values: option i belongs to widget i.
    bool per_widget_exports() const;
    // The value list with on-state names turned into export values.
    std::vector<std::string> export_values() const;
    // A stored check-box value as a value to write.
    FieldValue check_box_value(std::optional<std::string_view> stored) const;
    std::string export_for_state(std::string_view state) const;
    std::optional<std::string> state_for_export(std::string_view export_value) const;
    std::optional<std::string> state_for_number(double x) const;
    std::optional<std::string> export_of(std::size_t widget) const;
    std::optional<std::string> state_for(std::string_view value) const;
    bool widget_on(std::size_t widget) const;

    bool operator==(const Field&) const = default;
};

// Positions in `kept` of the options that `indices` name in `read`: equal
// (export, display) pairs map to their occurrences in order; none when an
// index is out of range or its pair is missing or used up.
std::optional<std::vector<std::uint64_t>> option_positions_in(
    const std::vector<std::uint64_t>& indices, const std::vector<std::pair<std::string, std::string>>& read,
    const std::vector<std::pair<std::string, std::string>>& kept);

// PDF name bytes as text: valid UTF-8 with "#" written "#23", otherwise
// every byte outside "!".."~" and "#" written as "#" and two upper-case hex
// digits. `name_bytes` is its inverse for every byte string.
std::string name_text(std::string_view bytes);
std::string name_bytes(std::string_view text);

// The text between double quotes with escapes, as names appear in messages.
std::string quote(std::string_view text);

}  // namespace dovel_forms
