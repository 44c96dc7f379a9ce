// What the XFA corpus checks read of qpdf's JSON: the AcroForm fields and
// one object's decoded stream, a datasets packet's data nodes read with
// pugixml, and field values as texts.
#pragma once

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/object.h"
#include "testing/corpus.h"
#include "xfa/data/path.h"

namespace dovel_engine::xfa_form::peer_json {

using nlohmann::json;

// The limit handed to run_tool for each peer run, here and in the corpus test's pdftoppm and qpdf
// --check calls.
inline constexpr int kPeerSeconds = 120;

// One qpdf call: the AcroForm fields and, when given, one object's decoded
// stream data.
inline std::optional<json> qpdf_json(const std::filesystem::path& file, std::optional<dovel_cos::object::ObjRef> object) {
    // Without an object, the output holds only the acroform part. With one, a second --json-key
    // adds the "qpdf" part, narrowed to that object, with its stream inline. The decode level
    // makes qpdf undo general filters such as Flate, so that stream_data gets the packet's XML and
    // not compressed bytes.
    std::vector<std::string> argv{"qpdf", "--json", "--json-key=acroform", "--decode-level=generalized"};
    if (object) {
        argv.push_back("--json-key=qpdf");
        argv.push_back(fmt::format("--json-object={},{}", object->num, object->generation));
        argv.push_back("--json-stream-data=inline");
    }
    argv.push_back(file.string());
    const auto run = dovel_testing::run_tool(argv, "", kPeerSeconds);
    // qpdf exits with 3 when it finished but had warnings; its output is complete then, so only
    // other codes count as failure.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    // The last argument turns parse exceptions off: malformed output comes back as a discarded
    // value, tested next.
    auto parsed = json::parse(run.out, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// Needs JSON from a qpdf_json call that named the same object; without one there is no "qpdf" part
// and the result is none.
inline std::optional<std::string> stream_data(const json& j, dovel_cos::object::ObjRef ref) {
    // Object 12 of generation 0 has the key "obj:12 0 R".
    const std::string key = fmt::format("obj:{} {} R", ref.num, ref.generation);
    if (!j.contains("qpdf") || j["qpdf"].size() < 2) return std::nullopt;
    // The "qpdf" array holds a header first and the map of objects second, hence the size check
    // and index 1.
    const auto& objects = j["qpdf"][1];
    if (!objects.contains(key) || !objects[key].contains("stream")) return std::nullopt;
    const auto& data = objects[key]["stream"];
    if (!data.contains("data")) return std::nullopt;
    // Inline stream data is base64 text, since JSON can't hold raw bytes.
    auto bytes = dovel_testing::base64(data["data"].get<std::string>());
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

inline std::string_view local(std::string_view name) {
    // "xfa:data" gives "data", and so does "data". The prefix is dropped without looking up its
    // namespace.
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The xfa:data element of a datasets packet (or of a whole XDP).
inline pugi::xml_node data_element(const pugi::xml_document& doc) {
    return doc.find_node([](const pugi::xml_node& n) {
        // The parent is checked too, because a form may have a data node of its own named "data".
        return n.type() == pugi::node_element && local(n.name()) == "data" &&
               local(n.parent().name()) == "datasets";
    });
}

// The casts matter for UTF-8 text: isspace is undefined for the negative values that bytes from
// 0x80 can have as plain char.
inline std::string trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// The value of the node at the path: "value" children joined, else its own
// text; none when there is no node.
inline std::optional<std::string> node_value(pugi::xml_node data, const dovel_xfa::data::DataPath& path) {
    pugi::xml_node n = data;
    for (const auto& step : path) {
        // Counts only siblings with the step's name, from zero: among the children item, note,
        // item, index 1 picks the second item.
        std::uint64_t seen = 0;
        pugi::xml_node found;
        for (auto c : n.children()) {
            if (c.type() != pugi::node_element || local(c.name()) != step.name) continue;
            if (seen++ == step.index) {
                found = c;
                break;
            }
        }
        if (!found) return std::nullopt;
        n = found;
    }
    // Two children <value>a</value><value>b</value> give "a" and "b" on separate lines. A single
    // element child of another name makes the result the node's own text instead, untrimmed.
    bool elements = false, all_values = true;
    std::string text, values;
    for (auto c : n.children()) {
        if (c.type() == pugi::node_element) {
            elements = true;
            if (local(c.name()) != "value") all_values = false;
            const std::string v = trimmed(c.child_value());
            // Blank "value" children add no line, so the joined text has no empty lines.
            if (!v.empty()) values += (values.empty() ? "" : "\n") + v;
        } else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            text += c.value();
        }
    }
    if (elements && all_values) return values;
    return text;
}

// A string of qpdf's JSON: "u:" and the text, "b:" and hexadecimal bytes
// (read as Latin-1 here), or a name.
inline std::string qpdf_string(const std::string& s) {
    if (s.starts_with("u:")) return s.substr(2);
    if (s.starts_with("b:")) {
        std::string out;
        // Each pair of digits is one byte: "b:e9" is byte 0xE9, written as the UTF-8 pair C3 A9. A
        // lone last digit is ignored.
        for (std::size_t i = 2; i + 1 < s.size(); i += 2) {
            const auto byte = static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16));
            if (byte < 0x80) {
                out.push_back(static_cast<char>(byte));
            } else {
                out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
                out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
            }
        }
        return out;
    }
    // A name keeps its leading slash; a caller that wants the bare state has to cut it off.
    return s;
}

// An array's strings are joined by line feeds, as a choice field with several selections needs;
// its other elements are skipped. None stands for null and for types that hold no text, such as
// numbers.
inline std::optional<std::string> field_text(const json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return qpdf_string(value.get<std::string>());
    if (value.is_array()) {
        std::string out;
        for (const auto& v : value) {
            if (!v.is_string()) continue;
            if (!out.empty()) out += '\n';
            out += qpdf_string(v.get<std::string>());
        }
        return out;
    }
    return std::nullopt;
}

inline std::map<std::string, json> values_by_name(const json& j) {
    std::map<std::string, json> out;
    if (!j.contains("acroform")) return out;
    for (const auto& f : j["acroform"]["fields"]) {
        if (f.value("fieldtype", "") == "/Sig") continue;
        // A field without a value is kept with a null, so that a comparison of two files can tell
        // it from a missing field. If a name occurs twice, the later entry wins.
        out[f.value("fullname", "")] = f.contains("value") ? f["value"] : json();
    }
    return out;
}

}  // namespace dovel_engine::xfa_form::peer_json
