// Test-only reading of qpdf's JSON (qpdf --json=2 with inline stream data):
// texts and names as bytes, references followed one step, dictionaries of
// objects and streams, and scripts held in strings or streams.
#pragma once

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/corpus.h"

namespace dovel_forms::af::qpdf_json {

using nlohmann::json;

inline std::string base64(std::string_view s) {
    const auto bytes = dovel_testing::base64(s).value_or(std::vector<std::uint8_t>{});
    return std::string(bytes.begin(), bytes.end());
}

// A qpdf string ("u:" text, "b:" hex bytes) or name ("/N") as bytes.
inline std::optional<std::string> qpdf_text(const json& v) {
    if (!v.is_string()) return std::nullopt;
    const std::string s = v.get<std::string>();
    if (s.starts_with("u:")) return s.substr(2);
    if (s.starts_with("b:")) {
        std::string out;
        for (std::size_t i = 2; i + 1 < s.size(); i += 2)
            out += static_cast<char>(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16));
        return out;
    }
    if (s.starts_with("/")) return s.substr(1);
    return std::nullopt;
}

struct Objects {
    const json* all;
    // The key of the object a value refers to, or `here` for a direct value.
    std::string holder(const json& v, const std::string& here) const {
        if (v.is_string() && v.get<std::string>().ends_with(" R"))
            return "obj:" + v.get<std::string>();
        return here;
    }
    // The object's value, following one reference.
    const json* resolve(const json& v) const {
        if (v.is_string() && v.get<std::string>().ends_with(" R")) {
            auto it = all->find("obj:" + v.get<std::string>());
            if (it == all->end()) return nullptr;
            return &*it;
        }
        return &v;
    }
    const json* dict(const json& v) const {
        const json* o = resolve(v);
        if (!o) return nullptr;
        if (o->is_object() && o->contains("value"))
            o = &(*o)["value"];
        else if (o->is_object() && o->contains("stream"))
            o = &(*o)["stream"]["dict"];
        return o->is_object() ? o : nullptr;
    }
    // A script: a string, or a stream's decoded data.
    std::optional<std::string> script(const json& v) const {
        if (auto t = qpdf_text(v); t && !v.get<std::string>().ends_with(" R")) return t;
        const json* o = resolve(v);
        if (!o || !o->is_object()) return std::nullopt;
        if (o->contains("stream") && (*o)["stream"].contains("data"))
            return base64((*o)["stream"]["data"].get<std::string>());
        if (o->contains("value")) return qpdf_text((*o)["value"]);
        return std::nullopt;
    }
};

// qpdf's JSON of a file with its streams decoded inline (with the corpus
// password when the manifest gives one); none when qpdf cannot read it.
inline std::optional<json> read(const std::string& path,
                                const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"qpdf", "--json=2", "--json-key=qpdf",
                                     "--json-stream-data=inline", "--decode-level=generalized"};
    if (password) argv.push_back("--password=" + *password);
    argv.push_back(path);
    const auto run = dovel_testing::peer_run(argv, 120);
    json j = json::parse(run.out, nullptr, false);
    if ((run.exit_code != 0 && run.exit_code != 3) || j.is_discarded() || !j.contains("qpdf"))
        return std::nullopt;
    return j;
}

}  // namespace dovel_forms::af::qpdf_json
