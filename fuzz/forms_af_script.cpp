// AF script text read without a script engine. The first byte picks the
// parts of the input: the text before a split point (next two bytes) is
// the script, the rest a notation and a field name. The script is
// tokenized, read as format, validate and calculate settings and as a
// push-button script, its read sites listed and a read name renamed; the
// notation is tokenized, written as JavaScript and evaluated with a
// constant lookup. Tokens and sites lie inside the script in order; the
// settings written back read back equal; a rename's result reads the new
// name where the old one was read.
#include <string>
#include <string_view>

#include "common.h"
#include "forms/af/calc.h"
#include "forms/af/script.h"

namespace {

using namespace dovel_forms::af;

void tokens(std::string_view s) {
    const auto js = calc::js_tokens(s);
    std::size_t last = 0;
    for (const auto& t : js.tokens) {
        dovel_fuzz::check(t.start >= last && t.start < t.end && t.end <= s.size(),
                          "tokens in order inside the script");
        last = t.end;
    }
    for (const auto& c : js.comments)
        dovel_fuzz::check(c.start <= c.end && c.end <= s.size(), "comments inside the script");
}

void settings(std::string_view s) {
    if (const auto f = script::parse_format(s)) {
        dovel_fuzz::check(!f->is_none(), "a read format has a kind");
        const auto js = script::format_js(*f);
        dovel_fuzz::check(js.has_value(), "a read format writes back");
        const auto back = script::parse_format(js->first.empty() ? js->second : js->first);
        dovel_fuzz::check(back == f, "a written format reads back equal");
    }
    // A script read whole is read the same as its first call.
    if (const auto whole = script::parse_format(s, true))
        dovel_fuzz::check(whole == script::parse_format(s), "a whole-script format is its call's format");
    if (const auto k = script::parse_keystroke(s)) {
        dovel_fuzz::check(!k->is_none(), "a read keystroke check has a kind");
        const auto js = script::format_js(*k);
        dovel_fuzz::check(js && script::parse_keystroke(js->second) == k, "a written keystroke check reads back equal");
    }
    if (const auto whole = script::parse_validate(s, true))
        dovel_fuzz::check(whole == script::parse_validate(s), "a whole-script range is its call's range");
    if (const auto v = script::parse_validate(s)) {
        const auto js = script::validate_js(*v);
        dovel_fuzz::check(js && script::parse_validate(*js) == v,
                          "a written range reads back equal");
    }
    if (const auto c = script::parse_calculate(s)) {
        const auto js = script::calculate_js(*c);
        dovel_fuzz::check(js.has_value(), "a read calculation writes back");
        if (std::holds_alternative<Calculate::Simple>(c->v))
            dovel_fuzz::check(script::parse_calculate(*js) == c,
                              "a written simple calculation reads back equal");
        (void)c->reads();
    }
    (void)button_script(s);
}

void sites(std::string_view s, std::string_view new_name) {
    const auto sites = calc::calculation_sites(s);
    for (std::size_t i = 0; i < sites.size(); ++i) {
        dovel_fuzz::check(sites[i].first.end <= s.size(), "sites inside the script");
        if (i)
            dovel_fuzz::check(sites[i - 1].first.start <= sites[i].first.start, "sites in order");
    }
    (void)calc::calculation_reads(s);
    (void)calc::reads_built_names(s);
    for (const auto& [r, site] : sites) {
        const auto names = site.names();
        if (names.empty()) continue;
        const std::string old_name(names.front());
        if (const auto renamed = calc::rename_in_calculation(s, old_name, new_name)) {
            bool found = new_name.empty();
            for (const auto& n : calc::calculation_reads(*renamed)) found = found || n == new_name;
            dovel_fuzz::check(found, "a renamed script reads the new name");
        }
        break;
    }
}

void notation(std::string_view n) {
    for (const auto& [r, t] : calc::notation_tokens(n))
        dovel_fuzz::check(r.start < r.end && r.end <= n.size(), "notation tokens inside the text");
    (void)calc::notation_js(n);
    (void)script::notation_storable(n);
    const calc::ValueLookup lookup = [](std::string_view name) {
        return std::vector<std::string>{std::string(name.substr(0, 8)), "2"};
    };
    if (const auto v = calc::calculate(Calculate::Notation{std::string(n)}, lookup))
        dovel_fuzz::check(v->find('e') == std::string::npos, "results have no exponent");
    (void)calc::calculate(Calculate::Simple{CalcOp::Average, {std::string(n), "x"}}, lookup);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t pick = in.byte();
    const std::size_t split = in.u16();
    const auto rest = in.rest();
    const std::string_view all(reinterpret_cast<const char*>(rest.data()), rest.size());
    const std::string_view script = all.substr(0, std::min(split, all.size()));
    const std::string_view tail = all.substr(script.size());
    const std::string_view name = tail.substr(0, std::min<std::size_t>(tail.size(), pick & 0x0F));
    tokens(script);
    settings(script);
    sites(script, name);
    notation(pick & 0x80 ? tail : script);
    return 0;
}
