// The trusted certificates signatures are validated against, the verdict of
// a signature, what changed after it, and the localisable findings of
// validation.
//
// A finding (`Detail`) keeps its English message key and what fills its
// placeholders beside the rendered text, so that it can be rendered again
// through another localiser. This program renders every finding in English.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sign/graphic.h"

namespace dovel_sign::x509 {
struct Certificate;
}

namespace dovel_sign::pdf::types {

// The session's trusted certificates, in the order validation reads them
// (sign/x509.h completes the element type).
struct TrustStore {
    std::vector<x509::Certificate> certificates;
};

// The verdict of one signature.
enum class Status : std::uint8_t { Valid = 0, Unknown = 1, Invalid = 2 };

// What changed in a document after a signature: nothing, only permitted
// kinds of change (listed, possibly none), or at least one kind that is not
// permitted (only those listed). Each kind is a short fixed English text,
// listed at most once, in the order first found.
struct Modification {
    enum class Kind : std::uint8_t { None = 0, Allowed = 1, Disallowed = 2 };
    Kind kind = Kind::None;
    std::vector<std::string> changes;

    static Modification allowed(std::vector<std::string> changes) {
        return {Kind::Allowed, std::move(changes)};
    }
    static Modification disallowed(std::vector<std::string> changes) {
        return {Kind::Disallowed, std::move(changes)};
    }
    friend bool operator==(const Modification&, const Modification&) = default;
};

// What goes into a finding's placeholders.
class Fill {
  public:
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    // Message keys (static texts) that are themselves localised.
    struct Keys {
        std::vector<std::string_view> keys;
        friend bool operator==(const Keys&, const Keys&) = default;
    };
    // The text of a failure, usually a SignError's display text.
    struct Error {
        std::string text;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    // Two values, for the first two placeholders.
    struct Pair {
        std::string first;
        std::string second;
        friend bool operator==(const Pair&, const Pair&) = default;
    };

    enum class Kind : std::uint8_t { None, Keys, Error, Text, Pair };

    Fill() : value_(None{}) {}
    Fill(None v) : value_(v) {}
    Fill(Keys v) : value_(std::move(v)) {}
    Fill(Error v) : value_(std::move(v)) {}
    Fill(Text v) : value_(std::move(v)) {}
    Fill(Pair v) : value_(std::move(v)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&value_);
    }

    friend bool operator==(const Fill&, const Fill&) = default;

  private:
    std::variant<None, Keys, Error, Text, Pair> value_;
};

// A function from a message key to its text.
using Localiser = std::function<std::string(std::string_view)>;

// The one localiser of this program: the key unchanged.
std::string in_english(std::string_view key);

struct Detail {
    std::string text;      // rendered by the localiser that made it
    std::string_view key;  // the English sentence with "{}" placeholders (static)
    Fill fill;

    // The finding rendered through `localise`: only the first placeholder is
    // filled (the first two for a pair); filled texts are never searched again.
    std::string said(const Localiser& localise) const;
    // A finding rendered in English.
    static Detail of(std::string_view key, Fill fill);
    static Detail plain(std::string_view key) { return of(key, Fill::None{}); }

    friend bool operator==(const Detail& a, const Detail& b) {
        return a.text == b.text && a.key == b.key && a.fill == b.fill;
    }
};

// The predicate that keeps a finding exactly when it differs from `target`
// (so a finding can be recorded once however often it is settled).
inline auto unlike(const Detail& target) {
    return [&target](const Detail& d) { return !(d == target); };
}

// The label words of a visible signature, each put directly before its
// value (the defaults end in a colon and a space; `signed_by` stands on a
// line of its own).
struct AppearanceLabels {
    std::string signed_by = "Digitally signed by";
    std::string distinguished_name = "DN: ";
    std::string reason = "Reason: ";
    std::string location = "Location: ";
    std::string date = "Date: ";

    // The key of the first label (in the order of the members) holding a
    // character that is neither tab, line feed, carriage return nor
    // WinAnsi-encodable, with that character; none when all can be drawn.
    std::optional<std::pair<std::string_view, char32_t>> first_undrawable() const;

    friend bool operator==(const AppearanceLabels&, const AppearanceLabels&) = default;
};

// x1, y1, x2, y2 in the page's user space.
using SignRect = std::array<double, 4>;

// One signing request; the default asks for an invisible signature in a new
// field on the first page.
struct SignOptions {
    std::optional<SignRect> rect;  // none: invisible (0 0 0 0)
    // A PDF date: written as /M, shown by the appearance and stamped as the
    // update's modification date.
    std::string date;
    AppearanceLabels labels;
    std::optional<std::string> field;           // an existing field's full name
    std::optional<std::string> new_field_name;  // none: the first free "Signature{n}"
    std::optional<std::string> reason;
    std::optional<std::string> location;
    std::optional<std::string> contact;
    std::optional<graphic::Graphic> graphic;
    std::uint32_t page = 0;              // 0-based page of a new field
    std::optional<std::uint8_t> certify;  // DocMDP permission level
    bool show_name = true;
    bool show_date = true;
    bool show_reason = false;
    bool show_location = false;
    bool show_distinguished_name = false;
    bool show_labels = true;
};

}  // namespace dovel_sign::pdf::types
