// FormCalc values and the rules that turn numbers into text and text into
// numbers. A node value holds only an index into the host's node table; the
// node's content is read whenever a conversion needs it. Copies are deep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dovel_js::formcalc::value {

// Bytes a text value may hold.
inline constexpr std::size_t kMaxText = 1048576;
// Elements a list or node set may hold.
inline constexpr std::size_t kMaxList = 100000;

struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};
struct Node {
    std::uint64_t index = 0;
    friend bool operator==(const Node&, const Node&) = default;
};
struct Host {
    friend bool operator==(const Host&, const Host&) = default;
};
struct Layout {
    friend bool operator==(const Layout&, const Layout&) = default;
};
struct Event {
    friend bool operator==(const Event&, const Event&) = default;
};
struct Xfa {
    friend bool operator==(const Xfa&, const Xfa&) = default;
};
// The instance manager of the repeated subform `name` whose instances are
// children of `parent`.
struct InstanceManager {
    std::string name;
    std::uint64_t parent = 0;
    friend bool operator==(const InstanceManager&, const InstanceManager&) = default;
};
// Stands for every part of the scripting model that is not implemented.
struct Inert {
    friend bool operator==(const Inert&, const Inert&) = default;
};

struct Val;
using List = std::vector<Val>;

struct Val {
    std::variant<Null, double, std::string, Node, List, Host, Layout, Event, Xfa, InstanceManager, Inert> v;

    Val() : v(Null{}) {}
    Val(double x) : v(x) {}
    Val(std::string s) : v(std::move(s)) {}
    Val(Node n) : v(n) {}
    Val(List l) : v(std::move(l)) {}
    Val(Host h) : v(h) {}
    Val(Layout l) : v(l) {}
    Val(Event e) : v(e) {}
    Val(Xfa x) : v(x) {}
    Val(InstanceManager m) : v(std::move(m)) {}
    Val(Inert i) : v(i) {}
    Val(Null n) : v(n) {}

    bool is_null() const { return std::holds_alternative<Null>(v); }
    const double* num() const { return std::get_if<double>(&v); }
    const std::string* text() const { return std::get_if<std::string>(&v); }
    const Node* node() const { return std::get_if<Node>(&v); }
    const List* list() const { return std::get_if<List>(&v); }
    List* list() { return std::get_if<List>(&v); }

    friend bool operator==(const Val&, const Val&) = default;
};

// The FormCalc text of a number: NaN, Infinity, -Infinity; whole numbers
// below 1e15 as integers; others with up to 12 decimals (15 significant
// digits in all), trailing zeros removed.
std::string num_text(double x);
// x rounded to `digits` decimals (halves away from zero) and written with
// exactly that many; a negative zero is written as zero.
std::string fixed(double x, unsigned digits);
// The number at the start of a text (after white space), read leniently:
// "12abc" gives 12, "1e5x" 100000; nothing when there is no digit or the
// value is infinite.
std::optional<double> parse_num(std::string_view s);
// Whether the whole text (white space trimmed) is a finite decimal number.
bool is_numeric_text(std::string_view s);
// The text with ASCII A-Z turned into a-z; every other byte kept.
std::string ascii_lower(std::string_view s);

}  // namespace dovel_js::formcalc::value
