// The form reader against qpdf on every corpus file whose form qpdf lists:
// terminal field names, kinds and flags, values and defaults, choices, each
// widget's page and appearance state, and the on-states of check boxes and
// radio buttons against the keys of their /AP /N read from qpdf's objects.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "cos/document/document.h"
#include "forms/read/form_corpus.h"
#include "forms/read/reader.h"
#include "testing/corpus.h"

namespace dovel_forms::read {
namespace {

using nlohmann::json;

constexpr int kShards = 4;
constexpr int kToolSeconds = 120;

// Files where a field's value or default differs from qpdf's reading, with
// the cause.
const std::map<std::string, std::string> kValuesDiffer = {};
// Files where qpdf and we find other terminal fields, with the cause.
const std::map<std::string, std::string> kFieldsDiffer = {};
// Files where a widget's page differs from qpdf's, with the cause.
const std::map<std::string, std::string> kPagesDiffer = {
    {"forms-acro/qpdf_form-fields-and-annotations-shared.pdf",
     "widgets 15 to 17 are listed by the /Annots of pages 1 and 2: a widget belongs to the first page that lists "
     "it, qpdf gives the last"},
};

// A short form for messages.
std::string clip(std::string s) {
    if (s.size() > 60) s = s.substr(0, 57) + "...";
    return s;
}

std::string text_of(const json& v) {
    if (v.is_null()) return "";
    if (!v.is_string()) return v.dump();
    std::string s = v.get<std::string>();
    if (s.starts_with("u:")) return s.substr(2);
    if (s.starts_with("/")) {
        s = s.substr(1);
        return s == "Off" ? "" : s;
    }
    return s;
}

std::string kind_of(const json& f) {
    const std::string ft = f.value("fieldtype", "");
    if (ft == "/Btn") {
        if (f.value("ischeckbox", false)) return "CheckBox";
        if (f.value("isradiobutton", false)) return "Radio";
        return "PushButton";
    }
    if (ft == "/Tx") return "Text";
    if (ft == "/Sig") return "Signature";
    if (ft == "/Ch") return (f.value("fieldflags", 0) & 0x20000) ? "Combo" : "List";
    return "?" + ft;
}

std::string ref_text(dovel_cos::object::ObjRef r) { return fmt::format("{} {} R", r.num, r.generation); }

// The non-Off keys of a widget's /AP /N in qpdf's objects (one reference
// followed at each step).
std::set<std::string> on_keys(const json& objects, const std::string& widget) {
    auto value_of = [&](const json& v) -> const json* {
        if (v.is_string() && v.get<std::string>().ends_with(" R")) {
            auto it = objects.find("obj:" + v.get<std::string>());
            if (it == objects.end()) return nullptr;
            const json* o = &*it;
            if (o->contains("value")) return &(*o)["value"];
            if (o->contains("stream")) return &(*o)["stream"]["dict"];
            return nullptr;
        }
        return &v;
    };
    std::set<std::string> out;
    const json* w = value_of(json(widget));
    if (!w || !w->is_object() || !w->contains("/AP")) return out;
    const json* ap = value_of((*w)["/AP"]);
    if (!ap || !ap->is_object() || !ap->contains("/N")) return out;
    const json* n = value_of((*ap)["/N"]);
    if (!n || !n->is_object()) return out;
    for (const auto& [key, v] : n->items())
        if (key != "/Off") out.insert(key.substr(1));
    return out;
}

// The display texts of a field's /Opt in qpdf's objects: a string element
// gives its text, an array its second element; other elements are skipped.
std::vector<std::string> opt_texts(const json& objects, const std::string& field) {
    auto value_of = [&](const json& v) -> const json* {
        if (v.is_string() && v.get<std::string>().ends_with(" R")) {
            auto it = objects.find("obj:" + v.get<std::string>());
            if (it == objects.end() || !it->contains("value")) return nullptr;
            return &(*it)["value"];
        }
        return &v;
    };
    std::vector<std::string> out;
    const json* d = value_of(json(field));
    if (!d || !d->is_object() || !d->contains("/Opt")) return out;
    const json* opt = value_of((*d)["/Opt"]);
    if (!opt || !opt->is_array()) return out;
    for (const auto& e : *opt) {
        const json* v = value_of(e);
        if (!v) continue;
        if (v->is_array()) {
            if (v->size() < 2) continue;
            const json* first = value_of((*v)[0]);
            const json* shown = value_of((*v)[1]);
            if (first && shown && first->is_string() && shown->is_string()) out.push_back(text_of(*shown));
        } else if (v->is_string() && !v->get<std::string>().ends_with(" R")) {
            out.push_back(text_of(*v));
        }
    }
    return out;
}

class FormReaderCorpus : public ::testing::TestWithParam<int> {};

TEST_P(FormReaderCorpus, FieldsValuesChoicesAndStatesAgreeWithQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the form reader comparison";
    std::size_t files = 0, fields = 0, value_fields = 0, value_same = 0, states = 0, states_same = 0;
    std::vector<std::string> listed;
    testing::for_each_form_file(GetParam(), kShards, {"qpdf"}, kToolSeconds, [&](testing::FormFile& file) {
        const std::string& name = file.name;
        const json& j = file.qpdf;
        ++files;
        const Fields ours = enumerate(file.doc);
        std::map<std::string, std::pair<const Field*, const Widget*>> by_widget;
        for (const auto& f : ours.fields) {
            for (const auto& w : f.widgets) by_widget.emplace(ref_text(w.reference), std::pair{&f, &w});
        }
        const json& objects = j["qpdf"].size() > 1 ? j["qpdf"][1] : json::object();
        // qpdf lists one entry per widget annotation on a page; its
        // "object" is the widget itself when the widget has no T of its own.
        std::set<std::string> theirs_widgets;
        for (const auto& q : j["acroform"]["fields"]) {
            if (!q.contains("annotation") || !q["annotation"].contains("object")) continue;
            const std::string wref = q["annotation"]["object"];
            theirs_widgets.insert(wref);
            auto it = by_widget.find(wref);
            if (it == by_widget.end()) {
                listed.push_back(fmt::format("{}: qpdf's widget {} ({}) not read", name, wref, text_of(q["fullname"])));
                EXPECT_TRUE(kFieldsDiffer.contains(name)) << listed.back();
                continue;
            }
            const Field& f = *it->second.first;
            const Widget& widget = *it->second.second;
            EXPECT_EQ(f.name, text_of(q["fullname"])) << name << " " << wref;
            EXPECT_EQ(std::string(debug_text(f.kind)), kind_of(q)) << name << " " << wref;
            EXPECT_EQ(f.flags, q.value("fieldflags", 0u)) << name << " " << wref;
            ++value_fields;
            const std::string our_value = f.values.empty() ? "" : f.values.front();
            const std::string our_default = f.defaults.empty() ? "" : f.defaults.front();
            // qpdf gives an indirect value as its reference: a string is
            // read from its object; a stream or a signature dictionary is
            // not compared.
            auto direct = [&](const json& v, bool& comparable) -> json {
                comparable = !v.is_array();
                if (v.is_string() && v.get<std::string>().ends_with(" R")) {
                    auto it = objects.find("obj:" + v.get<std::string>());
                    if (it != objects.end() && it->contains("value") && (*it)["value"].is_string()) return (*it)["value"];
                    comparable = false;
                }
                return v;
            };
            bool value_comparable = true, default_comparable = true;
            const json value = direct(q["value"], value_comparable);
            const json default_value = direct(q["defaultvalue"], default_comparable);
            const bool same = (!value_comparable || our_value == text_of(value)) &&
                              (!default_comparable || our_default == text_of(default_value));
            if (same) {
                ++value_same;
            } else {
                listed.push_back(fmt::format("{}: field {} value {:?}/{:?} against qpdf's {:?}/{:?}", name, f.name,
                                             clip(our_value), clip(our_default), clip(text_of(value)),
                                             clip(text_of(default_value))));
                EXPECT_TRUE(kValuesDiffer.contains(name)) << listed.back();
            }
            // Choices: qpdf lists the plain-text entries of its field
            // object's /Opt (the widget, when the widget has no T), so ours
            // are compared with that where it lists any, and always with the
            // display texts of /Opt read from qpdf's objects.
            if (f.kind == FieldKind::Combo || f.kind == FieldKind::List) {
                std::vector<std::string> theirs, mine;
                for (const auto& c : q["choices"]) theirs.push_back(text_of(c));
                for (const auto& o : f.options) mine.push_back(o.second);
                if (!theirs.empty() && q.value("object", "") == ref_text(f.reference)) {
                    EXPECT_EQ(mine, theirs) << name << " " << f.name;
                }
                EXPECT_EQ(mine, opt_texts(objects, ref_text(f.reference))) << name << " " << f.name;
            }
            if (q.contains("pageposfrom1") && q["pageposfrom1"].is_number() && !kPagesDiffer.contains(name)) {
                EXPECT_EQ(widget.page, std::optional<std::uint64_t>(q["pageposfrom1"].get<std::uint64_t>() - 1))
                    << name << " " << wref;
            }
            const std::string state = q["annotation"].value("appearancestate", "");
            EXPECT_EQ(widget.state.value_or(""), state.empty() ? "" : state.substr(1)) << name << " " << wref;
            if (f.kind == FieldKind::CheckBox || f.kind == FieldKind::Radio) {
                ++states;
                const auto keys = on_keys(objects, wref);
                const bool agree = keys.empty() ? !widget.on_state : widget.on_state && keys.contains(*widget.on_state);
                if (agree) ++states_same;
                else listed.push_back(fmt::format("{}: widget {} on-state {} against /AP /N keys {}", name, wref,
                                                  widget.on_state.value_or("none"), keys.size()));
            }
        }
        // Both ways: every widget of ours on a page is one of qpdf's.
        for (const auto& [wref, fw] : by_widget) {
            if (!fw.second->page || theirs_widgets.contains(wref)) continue;
            listed.push_back(fmt::format("{}: our widget {} of {} not listed by qpdf", name, wref, fw.first->name));
            EXPECT_TRUE(kFieldsDiffer.contains(name)) << listed.back();
        }
        fields += ours.fields.size();
    });
    for (const auto& line : listed) std::cout << "  " << line << "\n";
    std::cout << fmt::format("shard {}: {} files, {} fields; values {}/{}; on-states {}/{}\n", GetParam(), files,
                             fields, value_same, value_fields, states_same, states);
    if (value_fields) {
        EXPECT_GE(static_cast<double>(value_same) / value_fields, 0.99);
    }
    if (states) {
        EXPECT_GE(static_cast<double>(states_same) / states, 0.99);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, FormReaderCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace dovel_forms::read
