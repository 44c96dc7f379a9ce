// Every literal AFNumber_Format, AFDate_FormatEx and AFSpecial_Format call in
// the format, keystroke and validate scripts of the corpus's form and
// annotation files, found by a plain scan of the script texts qpdf reads,
// formats the value qpdf gives its field: nothing escapes and the output
// stays bounded by the value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "forms/af/actions.h"
#include "forms/af/format.h"
#include "forms/af/qpdf_objects_test.h"
#include "testing/corpus.h"

namespace dovel_forms::af::format {
namespace {

using nlohmann::json;
using qpdf_json::Objects;
using qpdf_json::qpdf_text;
using qpdf_json::base64;

const char* const kCategories[] = {"forms-acro", "forms-xfa", "annotations"};

// Calls measured in the corpus (found with literal arguments, formatted).
constexpr std::size_t kMeasuredCalls = 23;
// Compared for equality at the end, so adding or removing a file in these categories means
// changing this number. The count of calls is only a lower bound.
constexpr std::size_t kMeasuredFiles = 125;

struct Call;
std::vector<Call> format_calls(std::string_view js);

bool has_format_call(std::string_view text) {
    return !format_calls(text).empty();
}

// A call's literal arguments: numbers, quoted texts, booleans.
struct Arg {
    // literal_args sets exactly one of the three. Whoever uses an argument asks for the kind it
    // expects and finds it empty if the script passed another.
    std::optional<double> number;
    std::optional<std::string> text;
    std::optional<bool> flag;
};

// Starts with i just behind the opening parenthesis and, on success, leaves it on the closing one.
// A variable, an expression or a missing parenthesis gives none for the whole list: in "(2, x)"
// the 2 is read, then x matches no literal and the 2 is dropped with it.
std::optional<std::vector<Arg>> literal_args(std::string_view s, std::size_t& i) {
    std::vector<Arg> args;
    auto skip = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    };
    skip();
    // Empty parentheses are a valid list without arguments, which is different from none.
    if (i < s.size() && s[i] == ')') return args;
    while (i < s.size()) {
        skip();
        Arg a;
        if (s[i] == '"' || s[i] == '\'') {
            const char q = s[i++];
            std::string t;
            while (i < s.size() && s[i] != q) {
                // The backslash is dropped and the next character taken as it is, so an escaped
                // quote does not end the text.
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                t += s[i++];
            }
            if (i >= s.size()) return std::nullopt;
            ++i;
            a.text = t;
        } else if (s.substr(i, 4) == "true") {
            a.flag = true, i += 4;
        } else if (s.substr(i, 5) == "false") {
            a.flag = false, i += 5;
        } else {
            const std::size_t from = i;
            while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                                    s[i] == '-' || s[i] == '+'))
                ++i;
            // Nothing was consumed, so a name or another expression starts here.
            if (i == from) return std::nullopt;
            // strtod reads up to a terminating zero, which a string_view does not promise, hence
            // the copy.
            a.number = std::strtod(std::string(s.substr(from, i - from)).c_str(), nullptr);
        }
        args.push_back(a);
        skip();
        if (i < s.size() && s[i] == ')') return args;
        // Catches a literal that is only the start of an expression: in "2 + x" the 2 is read,
        // then the plus is neither a comma nor the end.
        if (i >= s.size() || s[i] != ',') return std::nullopt;
        ++i;
    }
    return std::nullopt;
}

// Converting a double outside the target's range is undefined, so the range is checked first. A
// missing number, a negative one, 256 or NaN gives 0; 2.9 is cut to 2.
std::uint8_t small(const Arg& a) {
    const double d = a.number.value_or(0);
    return d >= 0 && d <= 255 ? static_cast<std::uint8_t>(d) : 0;
}

struct Call {
    std::string name;
    std::optional<Format> format;  // none when an argument is not a literal
};

// Works on the bare text without parsing the script, so a call inside a comment counts as well.
// The calls come grouped by function name, not in the order of the script.
std::vector<Call> format_calls(std::string_view js) {
    std::vector<Call> calls;
    for (std::string_view name : {"AFNumber_Format", "AFDate_FormatEx", "AFSpecial_Format"}) {
        for (std::size_t at = js.find(name); at != std::string_view::npos; at = js.find(name, at + 1)) {
            std::size_t i = at + name.size();
            while (i < js.size() && js[i] == ' ') ++i;
            // The name alone, without an argument list, is not a call.
            if (i >= js.size() || js[i] != '(') continue;
            ++i;
            Call c{std::string(name), std::nullopt};
            if (auto args = literal_args(js, i)) {
                const auto& a = *args;
                // The fourth argument must be there but is not used; the currency is the fifth and
                // its place the sixth, in front by default. A shorter list leaves the call without
                // a format.
                if (name == "AFNumber_Format" && a.size() >= 4) {
                    Format::Number n;
                    n.decimals = small(a[0]);
                    n.separator = small(a[1]);
                    n.negative = small(a[2]);
                    n.currency = a.size() > 4 ? a[4].text.value_or("") : "";
                    n.prepend = a.size() > 5 ? a[5].flag.value_or(true) : true;
                    c.format = n;
                } else if (name == "AFDate_FormatEx" && !a.empty() && a[0].text) {
                    c.format = Format::Date{*a[0].text};
                } else if (name == "AFSpecial_Format" && !a.empty() && a[0].number) {
                    // Indexes above 3 are brought down to 3, so 4 gives 3; 300 is already 0 after
                    // small().
                    c.format = Format::Special{small(a[0]) > 3 ? std::uint8_t{3} : small(a[0])};
                }
            }
            // Added even when the arguments could not be read: the caller counts such calls, and
            // has_format_call relies on them.
            calls.push_back(std::move(c));
        }
    }
    return calls;
}

// The field's value: its own /V or the nearest ancestor's.
std::string field_value(const Objects& objs, const json& field) {
    const json* d = &field;
    // The limit of 32 steps ends the walk if the /Parent links form a circle.
    for (int depth = 0; d && depth < 32; ++depth) {
        if (d->contains("/V")) {
            const json* v = objs.resolve((*d)["/V"]);
            if (v && v->is_object() && v->contains("value")) v = &(*v)["value"];
            // The nearest /V settles the matter: if it holds no text the result is empty, and no
            // further ancestor is asked.
            return v ? qpdf_text(*v).value_or("") : "";
        }
        if (!d->contains("/Parent")) break;
        d = objs.dict((*d)["/Parent"]);
    }
    return "";
}

TEST(AfFormatCorpus, LiteralFormatCallsFormatFieldValues) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the AF format corpus check";
    std::map<std::string, std::string> passwords;
    for (const auto& row : dovel_testing::read_manifest())
        if (auto p = dovel_testing::manifest_password(row.get("notes"))) passwords[row.path().string()] = *p;

    std::size_t files = 0, found = 0, formatted = 0;
    std::vector<std::string> unread;
    // Objects holding a call: by a scan of every object, and reached
    // through the fields' additional actions.
    std::set<std::string> scanned, reached;
    for (const char* category : kCategories) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            ++files;
            const auto p = passwords.find(path.string());
            const auto read = qpdf_json::read(
                path.string(), p == passwords.end() ? std::nullopt : std::optional<std::string>(p->second));
            if (!read) {
                // Collected instead of failing at once, so the other files are still checked and
                // the final message can give the number.
                unread.push_back(path.filename().string());
                continue;
            }
            const json& j = *read;
            // In qpdf's JSON the second element of "qpdf" maps object keys to objects. Objs points
            // into the parsed document, which therefore has to stay alive for the whole round.
            const Objects objs{&j["qpdf"][1]};
            const std::string file = path.filename().string() + " ";
            for (const auto& [key, obj] : objs.all->items()) {
                std::string text;
                if (obj.is_object() && obj.contains("stream") && obj["stream"].contains("data"))
                    text = base64(obj["stream"]["data"].get<std::string>());
                else
                    text = obj.dump();
                // An object dumped as JSON has its quotes escaped, so text arguments do not parse
                // there. The call is still found by its name and parenthesis, which is all this
                // scan needs.
                if (has_format_call(text)) scanned.insert(file + key);
            }
            for (const auto& [key, obj] : objs.all->items()) {
                const json* d = objs.dict(obj);
                if (!d || !d->contains("/AA")) continue;
                const json* aa = objs.dict((*d)["/AA"]);
                if (!aa) continue;
                // An action dictionary may stand inside the field or be an object of its own. The
                // holder is passed down through each step, so that the key recorded below is that
                // of the object containing the script, as in the scan.
                const std::string aa_holder = objs.holder((*d)["/AA"], key);
                const std::string value = field_value(objs, *d);
                for (const char* trigger : {"/F", "/K", "/V"}) {
                    if (!aa->contains(trigger)) continue;
                    const json* action = objs.dict((*aa)[trigger]);
                    if (!action || !action->contains("/JS")) continue;
                    const auto js = objs.script((*action)["/JS"]);
                    if (!js) continue;
                    if (has_format_call(*js))
                        reached.insert(file + objs.holder((*action)["/JS"],
                                                          objs.holder((*aa)[trigger], aa_holder)));
                    for (const auto& call : format_calls(*js)) {
                        ++found;
                        // Such a call counts as found but not as formatted, and is printed so that
                        // it can be looked up.
                        if (!call.format) {
                            std::cout << path.filename().string() << " " << key << " " << trigger << " "
                                      << call.name << ": arguments not literal\n";
                            continue;
                        }
                        Actions field;
                        field.format = *call.format;
                        std::string shown;
                        // Only the absence of exceptions matters for the discarded results. The
                        // date path of a converted XFA form is tried too, by setting the flag
                        // between two otherwise equal calls.
                        EXPECT_NO_THROW({
                            shown = format_value(*call.format, value);
                            (void)keystroke(*call.format, "field", value);
                            (void)field.format_value_in(value, DATE_NAMES.copy());
                            field.xfa_date = true;
                            (void)field.format_value_in(value, DATE_NAMES.copy());
                        }) << path << " " << key;
                        // The fixed 600 leaves room for what a format adds by itself, such as
                        // currency or month names; the rest may grow with the value. An empty
                        // value may thus show at most 600 bytes.
                        EXPECT_LE(shown.size(), 4 * value.size() + 600) << path << " " << key;
                        ++formatted;
                        std::cout << path.filename().string() << " " << key << " " << trigger << " "
                                  << call.name << " value \"" << value << "\" shown \"" << shown << "\"\n";
                    }
                }
            }
        }
    }
    std::cout << files << " files, " << found << " calls found, " << formatted << " formatted, "
              << scanned.size() << " objects hold calls\n";
    // Checked in both directions: a scanned object missing from `reached` is a script the walk
    // through /AA does not get to, and the reverse means the scan overlooked one.
    for (const auto& k : scanned) EXPECT_TRUE(reached.count(k)) << k << " holds a call no field's action reaches";
    for (const auto& k : reached) EXPECT_TRUE(scanned.count(k)) << k << " reached but not found by the scan";
    EXPECT_EQ(files, kMeasuredFiles);
    EXPECT_TRUE(unread.empty()) << "qpdf could not read " << unread.size() << " files, first "
                                << (unread.empty() ? "" : unread.front());
    // Lower bounds, so further calls in the corpus do not fail the test, but losing some does.
    EXPECT_GE(found, kMeasuredCalls);
    EXPECT_GE(formatted, kMeasuredCalls);
}

}  // namespace
}  // namespace dovel_forms::af::format
