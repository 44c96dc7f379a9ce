// Field values between the AcroForm that a laid-out XFA form carries and the
// form's data: each field's value read out of the datasets (through its SOM
// path, written on the field as /DVSom, and its data path) in its AcroForm
// form, and the data value each AcroForm value stands for. Check boxes keep
// their on and off data values in /DVItems, radio buttons theirs in /DVOn;
// date fields with an AcroForm date format convert through the date language.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "xfa/data.h"
#include "xfa/model.h"
#include "xfa/packets.h"

namespace dovel_xfa::data::values {

// One AcroForm field value, four kinds in this order.
struct FieldData {
    // Text, combo and list fields (a list's chosen values joined by "\n").
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Check {
        bool on = false;
        friend bool operator==(const Check&, const Check&) = default;
    };
    // A radio group's on-state name (in), or its data item (out); none blank.
    struct Radio {
        std::optional<std::string> value;
        friend bool operator==(const Radio&, const Radio&) = default;
    };
    // Push buttons and signature fields.
    struct NoValue {
        friend bool operator==(const NoValue&, const NoValue&) = default;
    };
    std::variant<Text, Check, Radio, NoValue> v;
    friend bool operator==(const FieldData&, const FieldData&) = default;
};

// One AcroForm field: its full name, its value and its dictionary.
struct FieldDatum {
    std::string name;
    FieldData data;
    dovel_cos::object::ObjRef reference;
};

// One value for the datasets: where it goes and its data form.
struct Want {
    std::string som;
    DataPath path;
    std::string value;
    bool instance = false;  // only an empty instance is to exist
    friend bool operator==(const Want&, const Want&) = default;
};

// One widget of a radio group.
struct RadioWidget {
    std::optional<std::string> item;    // /DVOn
    std::optional<std::string> state;   // first on-state of /AP /N
    std::optional<std::string> export_; // the group's /Opt entry at its position
    friend bool operator==(const RadioWidget&, const RadioWidget&) = default;
};

using Read = std::vector<std::pair<std::string, FieldData>>;

// The data value of each field that has one, in input order.
Read read_values(const dovel_cos::document::Document& doc, const std::vector<FieldDatum>& fields);
// `packets`, when given, are the document's packets already read.
Read read_values_with(const dovel_cos::document::Document& doc, const model::Template* form,
                      const std::vector<FieldDatum>& fields, const packets::Packets* packets = nullptr);
// The data value each field's AcroForm value stands for, in input order.
std::vector<Want> wanted(const dovel_cos::document::Document& doc, const std::vector<FieldDatum>& fields,
                         const model::Template* form);

// Whether a stored check-box value means on, given the box's on value.
bool is_on(std::string_view value, std::string_view on);
// A check box's (on, off) data values: /DVItems, else ("1", "").
std::pair<std::string, std::string> items_of(const dovel_cos::document::Document& doc,
                                             dovel_cos::object::ObjRef field);
// The field's /DVSom, else its name.
std::string som_of(const dovel_cos::document::Document& doc, const FieldDatum& field);
// The text of a text-string value (resolved), or none.
std::optional<std::string> text_of(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& dict,
                                   std::string_view key);
// The "AFDate_FormatEx(...)" format of the field's format script, or none.
std::optional<std::string> date_pattern_of(const dovel_cos::document::Document& doc,
                                           dovel_cos::object::ObjRef field);
std::vector<RadioWidget> radio_widgets(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef field);
// The data item a radio group's on-state stands for ("" for none or Off).
std::string radio_dataset_value(const dovel_cos::document::Document& doc, const FieldDatum& field,
                                const std::optional<std::string>& state);
// The on-state a data item turns on, or none.
std::optional<std::string> radio_state_for_item(const dovel_cos::document::Document& doc, const FieldDatum& field,
                                                std::string_view item);
// A name's bytes as text: "#" as "#23", and when they are not UTF-8 every
// byte outside "!" to "~" as "#" and two hexadecimal digits.
std::string name_text(std::string_view bytes);

}  // namespace dovel_xfa::data::values
