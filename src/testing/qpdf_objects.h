// Test-only: the objects of `qpdf --json --json-key=qpdf` output, looked up
// by reference, so corpus checks can read what qpdf finds in a file
// independently of our own object reader. Header-only; the test target
// links nlohmann_json.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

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

}  // namespace dovel_testing
