// Internal: the declarative rows the catalogue is assembled from, and the small property
// builders the family tables use so that a row reads like a list of typed arguments.
//
// Property builders: Str(), Int(), Num(), Bool(), Arr(items), Obj(), Any() and Types({...})
// start a property schema; chained calls add keywords: d (description), min, max, xmin
// (exclusiveMinimum), min_len, max_len, min_items, max_items, count (minItems = maxItems),
// unique, one_of (enum), props, req, closed (additionalProperties false), values
// (additionalProperties schema), min_props, max_props and def (default).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "automation/tools/schema.h"

namespace dovel_automation::tools::detail {

using Json = nlohmann::json;

enum class Flag : std::uint8_t { none, read_only, destructive };

// One catalogue row as the family tables write it.
struct Row {
    std::string_view name;
    std::string_view title;
    const char* command;  // nullptr: no desktop command
    Flag flag;
    std::string_view description;
    Json (*build_schema)();
};

// A property schema under construction.
class P {
public:
    explicit P(Json j) : j_(std::move(j)) {}
    P&& d(std::string_view text) && { return set("description", std::string(text)); }
    template <class T>
    P&& min(T v) && { return set("minimum", v); }
    template <class T>
    P&& max(T v) && { return set("maximum", v); }
    template <class T>
    P&& xmin(T v) && { return set("exclusiveMinimum", v); }
    P&& min_len(int n) && { return set("minLength", n); }
    P&& max_len(int n) && { return set("maxLength", n); }
    P&& min_items(int n) && { return set("minItems", n); }
    P&& max_items(int n) && { return set("maxItems", n); }
    P&& count(int n) && { return std::move(*this).min_items(n).max_items(n); }
    P&& unique() && { return set("uniqueItems", true); }
    P&& one_of(std::initializer_list<std::string_view> names) && {
        Json e = Json::array();
        for (auto n : names) e.push_back(std::string(n));
        return set("enum", std::move(e));
    }
    P&& one_of_ints(std::initializer_list<int> values) && {
        Json e = Json::array();
        for (int v : values) e.push_back(v);
        return set("enum", std::move(e));
    }
    P&& enum_values(Json values) && { return set("enum", std::move(values)); }
    P&& props(Json properties) && { return set("properties", std::move(properties)); }
    P&& req(std::initializer_list<std::string_view> names) && {
        Json r = Json::array();
        for (auto n : names) r.push_back(std::string(n));
        return set("required", std::move(r));
    }
    P&& closed() && { return set("additionalProperties", false); }
    P&& values(Json schema) && { return set("additionalProperties", std::move(schema)); }
    P&& min_props(int n) && { return set("minProperties", n); }
    P&& max_props(int n) && { return set("maxProperties", n); }
    P&& def(Json v) && { return set("default", std::move(v)); }
    operator Json() && { return std::move(j_); }  // NOLINT: implicit by design

private:
    P&& set(const char* key, Json v) {
        j_[key] = std::move(v);
        return std::move(*this);
    }
    Json j_;
};

inline P typed(const char* t) { return P(Json{{"type", t}}); }
inline P Str() { return typed("string"); }
inline P Int() { return typed("integer"); }
inline P Num() { return typed("number"); }
inline P Bool() { return typed("boolean"); }
inline P Obj() { return typed("object"); }
inline P Any() { return P(Json::object()); }
inline P Arr(Json items) { return P(Json{{"type", "array"}, {"items", std::move(items)}}); }
inline P Types(std::initializer_list<std::string_view> names) {
    Json t = Json::array();
    for (auto n : names) t.push_back(std::string(n));
    return P(Json{{"type", std::move(t)}});
}

// A properties object from (name, schema) pairs, in the order the row lists them.
using Props = std::initializer_list<std::pair<const char*, Json>>;
inline Json obj(Props props) {
    Json o = Json::object();
    for (const auto& [name, value] : props) o[name] = value;
    return o;
}
inline Json schema(Props props, std::initializer_list<std::string_view> required) {
    return tools::schema(obj(props), required);
}

// The shared `out` and `open` arguments of the tools that make a new document.
inline Json out_arg() {
    return Str().d("File to write. Omit to open the result as a new unsaved document instead.");
}
inline Json open_arg() {
    return Bool().d("Also open the result as a new document (default: only when out is omitted).");
}

// A rectangle of four numbers, and a 1-based page number.
inline Json rect4(const char* what) { return Arr(Num()).count(4).d(what); }
inline Json rect4() { return Arr(Num()).count(4); }
inline Json page_arg() { return Int().min(1).d("The 1-based page."); }

// Each paragraph's own alignment in the text tools that lay out paragraphs.
inline Json aligns() {
    return Arr(Str().one_of({"left", "center", "right", "justify", "inherit"}))
        .max_items(4096)
        .d("Each paragraph's (line's) own alignment, by index; inherit (or legacy null) follows "
           "align.");
}

// The rows of each family, in table order within the family.
std::span<const Row> session_rows();
std::span<const Row> production_rows();
std::span<const Row> page_rows();
std::span<const Row> text_rows();
std::span<const Row> redaction_rows();
std::span<const Row> form_rows();
std::span<const Row> comment_rows();
std::span<const Row> accessibility_rows();
std::span<const Row> content_rows();

}  // namespace dovel_automation::tools::detail
