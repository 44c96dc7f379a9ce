// Test-only: the objects of `qpdf --json --json-key=qpdf` output, looked up
// by reference, so corpus checks can read what qpdf finds in a file
// independently of our own object reader. Header-only; the test target
// links nlohmann_json.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "testing/corpus.h"

namespace dovel_testing {

// "N G R" as the object key of qpdf's JSON ("obj:N G R").
inline std::optional<std::string> qpdf_ref_key(const nlohmann::json& v) {
    static const std::regex ref(R"((\d+) (\d+) R)");
    if (!v.is_string() || !std::regex_match(v.get<std::string>(), ref)) return std::nullopt;
    return "obj:" + v.get<std::string>();
}

// The argument vector with "--password=..." after the program when a
// password is given.
inline std::vector<std::string> qpdf_with_password(std::vector<std::string> argv,
                                                   const std::optional<std::string>& password) {
    if (password) argv.insert(argv.begin() + 1, "--password=" + *password);
    return argv;
}

struct QpdfObjects {
    nlohmann::json objects;
    // The value of a reference (a stream's dictionary for a stream), or the value itself.
    nlohmann::json resolve(const nlohmann::json& v) const {
        nlohmann::json cur = v;
        for (int i = 0; i < 8; ++i) {
            auto key = qpdf_ref_key(cur);
            if (!key) return cur;
            if (!objects.contains(*key)) return nullptr;
            const auto& o = objects[*key];
            if (o.contains("value")) {
                cur = o["value"];
            } else if (o.contains("stream")) {
                return o["stream"]["dict"];
            } else {
                return nullptr;
            }
        }
        return nullptr;
    }
    bool is_stream(const nlohmann::json& v) const {
        auto key = qpdf_ref_key(v);
        return key && objects.contains(*key) && objects[*key].contains("stream");
    }
    // The document's catalog (null when the trailer or /Root is missing).
    nlohmann::json catalog() const {
        if (!objects.contains("trailer")) return nullptr;
        return resolve(objects["trailer"]["value"].value("/Root", nlohmann::json()));
    }
};

// The objects of `qpdf --json --json-key=qpdf` output, or none when it does
// not parse as such.
inline std::optional<QpdfObjects> qpdf_objects(const std::string& out) {
    nlohmann::json whole = nlohmann::json::parse(out, nullptr, false);
    if (whole.is_discarded() || !whole.contains("qpdf") || whole["qpdf"].size() < 2) return std::nullopt;
    return QpdfObjects{whole["qpdf"][1]};
}

// Every string and decoded stream of the objects of `qpdf --json
// --json-stream-data=inline` output (its "qpdf" objects, reached or not)
// that holds one of the words: (object key, word). Names and references are
// the file's structure, not its text; object and cross-reference streams
// hold objects qpdf lists on their own.
inline std::vector<std::pair<std::string, std::string>> qpdf_holders(const nlohmann::json& objects,
                                                                     const std::vector<std::string>& words) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto find_in = [&](const std::string& where, const std::string& text) {
        for (const std::string& w : words)
            if (text.find(w) != std::string::npos) out.emplace_back(where, w);
    };
    std::vector<std::pair<std::string, const nlohmann::json*>> stack;
    for (auto it = objects.begin(); it != objects.end(); ++it) stack.emplace_back(it.key(), &it.value());
    while (!stack.empty()) {
        auto [where, value] = stack.back();
        stack.pop_back();
        if (value->is_string()) {
            const std::string s = value->get<std::string>();
            if (s.starts_with("u:")) {
                find_in(where, s.substr(2));
            } else if (s.starts_with("b:")) {
                std::string bytes;
                for (std::size_t i = 2; i + 1 < s.size(); i += 2)
                    bytes += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
                find_in(where, bytes);
            }
        } else if (value->is_object()) {
            const auto type = value->contains("stream") && (*value)["stream"].contains("dict")
                                  ? (*value)["stream"]["dict"].value("/Type", "")
                                  : "";
            if (type != "/ObjStm" && type != "/XRef" && value->contains("stream") &&
                (*value)["stream"].contains("data") && (*value)["stream"]["data"].is_string()) {
                if (auto bytes = base64((*value)["stream"]["data"].get<std::string>()))
                    find_in(where, std::string(bytes->begin(), bytes->end()));
            }
            for (auto it = value->begin(); it != value->end(); ++it)
                if (it.key() != "data") stack.emplace_back(where, &it.value());
        } else if (value->is_array()) {
            for (const nlohmann::json& e : *value) stack.emplace_back(where, &e);
        }
    }
    return out;
}

}  // namespace dovel_testing
