// The data file formats of the exchange, the outcome of one import and one
// imported field with its value texts.
//
// `Format` is a small class over its enumeration so that the format chosen
// by an extension reads as `Format::from_extension`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_xfdf {

class Format {
public:
    enum Value : std::uint8_t { Xfdf, Fdf, Xml, Csv, Tab, Xdp };

    constexpr Format(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // The format an extension (without its dot) names, ASCII case ignored:
    // xfdf, fdf, xml, csv, txt/tab/tsv, xdp; none for anything else.
    static std::optional<Format> from_extension(std::string_view extension);
    // Only XFDF and FDF carry comments.
    bool holds_comments() const { return v_ == Xfdf || v_ == Fdf; }

private:
    Value v_;
};

// What one import did.
struct Report {
    // Full names of fields whose imported value the form layer refused.
    std::vector<std::string> refused;
    // Why each value given for a field of the document was not set (the
    // form layer's refusal, or a value the file writes in a form no field
    // takes), in file order; those fields keep their values.
    std::vector<std::string> not_set;
    // Comments imported without the appearance the file gave them.
    std::vector<std::string> without_appearance;
    std::uint64_t comments = 0;
    std::uint64_t fields = 0;

    // The import matched the document: something was set, placed or refused.
    bool matched() const { return !refused.empty() || !not_set.empty() || comments > 0 || fields > 0; }
    bool operator==(const Report&) const = default;
};

// One imported field: its full dotted name and its value texts in file order.
struct FieldEntry {
    std::string name;
    std::vector<std::string> values;
    // The value is written in a form no field takes (a dictionary, a
    // number...): the field is left as it is.
    bool unreadable = false;
    bool operator==(const FieldEntry&) const = default;
};

}  // namespace dovel_xfdf
