// The calculation globals: AFSimple_Calculate over the run's snapshots and
// calculateNow, which runs the job's calculation scripts.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "js/globals.h"
#include "js/run.h"
#include "js/unicode.h"

namespace dovel_js::globals {
namespace {

// The ceiling at which the two functions below stick. A work estimate that would wrap round to a
// small number stays huge instead and still trips the limit it is compared with.
constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

// The test subtracts instead of adding, so it can't overflow itself: a = kTop - 1 and b = 5 gives
// kTop, not 3.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kTop - b ? kTop : a + b; }
// The zero test comes first because the overflow test divides by `b`; a product with zero is
// simply zero.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) { return (b != 0 && a > kTop / b) ? kTop : a * b; }

bool white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// These characters vanish wherever they stand in the text, not just at the ends. A percent sign is
// dropped without scaling, so "50%" counts as 50.
bool dropped(char32_t c) {
    return white(c) || c == U'$' || c == U'%' || c == U'\'' || c == 0xA3 || c == 0xA5 || c == 0x20AC;
}

// The strict decimal form: sign, digits with an optional fraction (digits on
// one side of the point at least), optional exponent.
bool decimal_form(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Moves `i` past a run of digits and returns its length, so the caller can tell an empty run
    // from a real one.
    auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - from;
    };
    std::size_t n = digits();
    // Digits on both sides of the point are added into one count, so "5." and ".5" pass while a
    // lone "." fails.
    if (i < s.size() && s[i] == '.') {
        ++i;
        n += digits();
    }
    if (n == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    // Anything left over, such as a second point or a letter, makes the whole text fail.
    return i == s.size();
}

}  // namespace

// Reads a number as people type it: drops spacing and currency signs, takes enclosing parentheses
// as a minus, works out which mark is the decimal one, then parses strictly. Text that can't be
// read gives 0, so a caller can't tell "abc" from "0".
double lenient_number(std::string_view value) {
    const std::u32string chars = unicode::decode(value);
    std::size_t from = 0, to = chars.size();
    while (from < to && white(chars[from])) ++from;
    while (to > from && white(chars[to - 1])) --to;
    std::string t;
    for (std::size_t i = from; i < to; ++i)
        if (!dropped(chars[i])) unicode::encode(chars[i], t);
    // The calls to `front` and `back` below need at least one character.
    if (t.empty()) return 0;
    // Both parentheses are needed for the minus. They are stripped from each end separately, so
    // "(12)" gives -12 and "(12" gives 12.
    const bool negative = t.front() == '(' && t.back() == ')';
    std::size_t a = 0, b = t.size();
    while (a < b && t[a] == '(') ++a;
    while (b > a && t[b - 1] == ')') --b;
    t = t.substr(a, b - a);
    const std::size_t last_stop = t.rfind('.');
    if (last_stop != std::string::npos) {
        // A comma after the last point makes the comma the decimal sign: "1.234,5" loses its point
        // and becomes 1234.5. Otherwise commas are grouping, and "1,234.5" gives the same number.
        if (t.find(',', last_stop) != std::string::npos) {
            std::erase(t, '.');
            std::replace(t.begin(), t.end(), ',', '.');
        } else {
            std::erase(t, ',');
        }
    } else {
        const std::size_t last_comma = t.rfind(',');
        // With commas only, exactly three characters after the last one mean grouping: "1,234" is
        // 1234 but "12,5" is 12.5. Several commas that fail this test become several points, which
        // the strict check turns into 0.
        if (last_comma != std::string::npos && t.size() - last_comma - 1 != 3)
            std::replace(t.begin(), t.end(), ',', '.');
        else
            std::erase(t, ',');
    }
    // This check is stricter than `from_chars`, which would also take words such as "inf" and
    // "nan" or stop early at trailing text.
    if (!decimal_form(t)) return 0;
    std::string_view s = t;
    // `from_chars` doesn't accept a leading plus. The check above guarantees a digit, so the text
    // isn't empty here.
    if (s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // A well-formed number outside the range of a double, such as 1e999, also counts as 0.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return 0;
    return negative ? -v : v;
}

// Writes a number without an exponent, whatever its size. The value must be finite: the code below
// looks for the 'e' of the scientific form, which an infinity doesn't have.
std::string js_number(double v) {
    // Negative zero compares equal to zero, so it loses its sign here.
    if (v == 0) return "0";
    // The 1e15 bound is tested before the cast, which keeps the value well inside the 64-bit
    // range.
    if (std::fabs(v) < 1e15 && std::trunc(v) == v) return fmt::format("{}", static_cast<std::int64_t>(v));
    // The shortest round-trip digits, then written out positionally.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string digits;
    // Sign and point are left out: "-1.25e-03" yields the digits "125", and the sign is put back
    // when `out` is started.
    for (char c : sci.substr(0, e))
        if (c >= '0' && c <= '9') digits += c;
    int exponent = 0;
    // `from_chars` takes a minus but not a plus, so only a plus is stepped over.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    std::string out = v < 0 ? "-" : "";
    // The point falls after `exponent + 1` digits.
    const long point = static_cast<long>(exponent) + 1;
    const auto count = static_cast<long>(digits.size());
    // For 0.00125 the digits are "125" and the exponent is -3, so `point` is -2 and two zeros
    // follow "0.".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        // For 1.5e20 the digits are "15" and `point` is 21, so 19 zeros are appended.
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

// Applies `op` to the first value of every field that a name matches. A name listed twice, or
// listed along with its parent, counts its fields again. No values, an unknown `op` or a result
// that isn't finite gives "0".
std::string simple_calculation(std::string_view op, const std::vector<std::string>& names,
                               const std::vector<model::FieldState>& fields) {
    // One sorted index of the snapshots per call: a name's matches (the name
    // itself and the names below it) are one range of it.
    std::vector<std::uint32_t> order;
    if (!names.empty()) {
        order.resize(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return fields[a].name < fields[b].name; });
    }
    double sum = 0, product = 1, low = 0, high = 0;
    std::uint64_t count = 0;
    std::vector<std::uint32_t> hits;
    for (const std::string& name : names) {
        hits.clear();
        auto lo = std::lower_bound(order.begin(), order.end(), name,
                                   [&](std::uint32_t i, const std::string& n) { return fields[i].name < n; });
        // Names sharing a prefix stand together in the sorted index, so the first one without it
        // ends the range. A name with the prefix but no following '.' is skipped, not a reason to
        // stop: for "a", the sorted "a-b" comes before the match "a.b".
        for (auto it = lo; it != order.end(); ++it) {
            const std::string& f = fields[*it].name;
            if (f.size() < name.size() || f.compare(0, name.size(), name) != 0) break;
            if (f.size() == name.size() || f[name.size()] == '.') hits.push_back(*it);
        }
        // Puts the matches back in field order, since the order of adding doubles can change the
        // rounding of the sum.
        std::sort(hits.begin(), hits.end());
        for (std::uint32_t i : hits) {
            const auto& values = fields[i].values;
            // A field without values is left out of the count, while one holding empty text counts
            // as 0: the average of "4" and "" is 2.
            if (values.empty()) continue;
            const double x = lenient_number(values.front());
            sum += x;
            product *= x;
            // `count` is still 0 for the first value, which therefore replaces the placeholder 0
            // in `low` and `high`.
            if (count == 0 || x < low) low = x;
            if (count == 0 || x > high) high = x;
            ++count;
        }
    }
    double result = 0;
    if (count > 0) {
        if (op == "SUM")
            result = sum;
        else if (op == "PRD")
            result = product;
        else if (op == "AVG")
            result = sum / static_cast<double>(count);
        else if (op == "MIN")
            result = low;
        else if (op == "MAX")
            result = high;
    }
    return std::isfinite(result) ? js_number(result) : "0";
}

duk_ret_t af_simple_calculate(duk_context* ctx) {
    const duk_idx_t top = duk_get_top(ctx);
    const std::string op = top >= 1 ? host::text(ctx, 0) : std::string();
    std::vector<std::string> names;
    if (top >= 2) {
        auto list = host::strings(ctx, 1);
        if (!list) host::raise(ctx, list.error());
        names = std::move(*list);
    }
    host::Fields fields;
    {
        auto h = host::host(ctx);
        if (!h) host::raise(ctx, h.error());
        fields = (*h)->fields;
    }
    std::uint64_t bytes = 0;
    for (const auto& n : names) bytes = add(bytes, n.size());
    // Estimates the cost as name bytes plus number of names, times number of fields: two names of
    // three bytes over 100 fields cost 800. Counting the names themselves means empty ones aren't
    // free.
    const std::uint64_t work = mul(add(bytes, names.size()), fields ? fields->size() : 0);
    bool over = false;
    {
        // The cost is added to the host's running total before the calculation is done, so many
        // small calls reach the limit just as one large call does. Going over it also sets
        // `calculation_stopped`, which ends the calculateNow loop even if the script catches the
        // error.
        auto h = host::host_mut(ctx);
        if (!h) host::raise(ctx, h.error());
        (*h)->af_work = add((*h)->af_work, work);
        over = (*h)->af_work > kMaxCalcWork;
        if (over) (*h)->calculation_stopped = true;
    }
    if (over) host::raise(ctx, host::error(kCalcWork));
    const std::string out = fields ? simple_calculation(op, names, *fields) : "0";
    // The result is handed to the script as a string, not as a number.
    duk_push_lstring(ctx, out.data(), out.size());
    return 1;
}


namespace {

// Runs `body` in a protected call; the error it threw, if any, kept.
std::optional<engine::Value> guarded(duk_context* ctx, const std::function<void()>& body) {
    struct Call {
        const std::function<void()>* body;
    } call{&body};
    auto fn = [](duk_context*, void* udata) -> duk_ret_t {
        (*static_cast<Call*>(udata)->body)();
        return 0;
    };
    // One result is requested although `fn` returns none, so Duktape fills in undefined. Success
    // and failure thus both leave one value on the stack, and both paths pop it.
    if (duk_safe_call(ctx, fn, &call, 0, 1) == DUK_EXEC_SUCCESS) {
        duk_pop(ctx);
        return std::nullopt;
    }
    // The error is taken into a Value before the pop removes it from the stack.
    engine::Value e(ctx, -1);
    duk_pop(ctx);
    return e;
}

// Builds the value a script would catch for this error without throwing it, so that the loop below
// can return it as a Stop.
engine::Value error_value(duk_context* ctx, const host::Error& e) {
    host::push(ctx, e);
    engine::Value v(ctx, -1);
    duk_pop(ctx);
    return v;
}

// The assignment to the global `event`, refused with the fixed message when
// the property can't be written.
void assign_event(duk_context* ctx, const engine::Value& value) {
    duk_push_global_object(ctx);
    duk_push_string(ctx, "event");
    // The key on the stack is replaced by the property's descriptor, or by undefined if there is
    // no such property. In that case nothing is refused and the assignment creates it.
    duk_get_prop_desc(ctx, -2, 0);
    bool refused = false;
    if (duk_is_object(ctx, -1)) {
        const bool accessor = duk_has_prop_string(ctx, -1, "get") || duk_has_prop_string(ctx, -1, "set");
        // An accessor property has no `writable` flag; it can be assigned only if its setter is
        // callable.
        if (accessor) {
            duk_get_prop_string(ctx, -1, "set");
            refused = !duk_is_callable(ctx, -1);
            duk_pop(ctx);
        } else {
            duk_get_prop_string(ctx, -1, "writable");
            refused = !duk_to_boolean(ctx, -1);
            duk_pop(ctx);
        }
    }
    duk_pop(ctx);
    // This throws, so the callers run the function inside `guarded` and get the error back as a
    // value.
    if (refused) host::raise(ctx, host::error(fmt::format(fmt::runtime(kEventNotWritable), "event")));
    value.push(ctx);
    duk_put_prop_string(ctx, -2, "event");
    duk_pop(ctx);
}

// What stopped the loop of one call: an error to throw.
using Stop = std::optional<engine::Value>;

Stop stopped_by(duk_context* ctx, const char* message) { return error_value(ctx, host::error(message)); }

// Runs the scripts in list order, each seeing the field values the earlier ones left. An ordinary
// script error is rolled back, logged and passed over; a limit, a refused script or a host failure
// ends the loop with the error to throw. The caller has to save and restore the global event.
Stop run_calculations(duk_context* ctx, const std::vector<std::pair<std::size_t, std::string>>& list) {
    engine::Context& context = engine::context_of(ctx);
    for (const auto& [index, script] : list) {
        // 5-6. the field.
        model::FieldState field;
        {
            auto h = host::host(ctx);
            if (!h) return error_value(ctx, h.error());
            // A script whose field no longer exists is skipped before it is counted.
            if (index >= (*h)->fields->size()) continue;
            const auto& f = (*(*h)->fields)[index];
            // The parts needed later are copied out, because the script about to run may change
            // the snapshots.
            field.name = f.name;
            field.values = f.values;
            field.kind = f.kind;
            field.identity = f.identity;
        }
        // 7. the count.
        {
            auto h = host::host_mut(ctx);
            if (!h) return error_value(ctx, h.error());
            if ((*h)->calculation_stopped || (*h)->calculation_count >= host::kMaxCalculations) {
                (*h)->calculation_stopped = true;
                return stopped_by(ctx, run::kCalculationStopped);
            }
            // The count lives in the host, so nested calculateNow calls draw on the same
            // allowance, and a script that fails later has still used its share.
            ++(*h)->calculation_count;
        }
        // 8. the pre-check.
        if (auto why = run::refuse(script)) {
            if (auto h = host::host_mut(ctx)) (*h)->calculation_stopped = true;
            return error_value(ctx, host::error(*why));
        }
        // 9. the event.
        model::Event event =
            model::Event::field("Calculate", field.name, field.values.empty() ? std::string() : field.values.front());
        event.target_id = field.identity;
        engine::Value event_obj, store;
        if (auto e = guarded(ctx, [&] {
                // The event object is built and assigned under protection, as either step can
                // throw. `store` is kept because its `set` flag tells afterwards whether there is
                // a value to take.
                auto [obj, st] = event_object(ctx, event);
                event_obj = std::move(obj);
                store = std::move(st);
                assign_event(ctx, event_obj);
            }))
            return e;
        // 10. the rollback point.
        host::Fields saved_fields;
        std::set<std::size_t> saved_changed, saved_calculated;
        {
            auto h = host::host(ctx);
            if (!h) return error_value(ctx, h.error());
            // Only the handle to the snapshots is kept. The rollback relies on changes going to a
            // new list and leaving this one as it was.
            saved_fields = (*h)->fields;
            saved_changed = (*h)->changed_fields;
            saved_calculated = (*h)->calculated_fields;
        }
        // 11. the script.
        engine::Value thrown;
        auto ran = context.evaluate_keeping(script, "calculation script", thrown);
        if (ran) {
            duk_pop(ctx);
            {
                auto h = host::host(ctx);
                if (!h) return error_value(ctx, h.error());
                // A script can catch the error of a nested calculateNow and finish normally. The
                // flag outlives the catch, so the loop still ends here.
                if ((*h)->calculation_stopped) return stopped_by(ctx, run::kCalculationStopped);
            }
            bool accepted = false;
            std::string text;
            // Reading `rc` and `value` may run script code, hence the protection. The text is
            // accepted only if `rc` is true and the `set` flag is on; the early returns leave
            // `accepted` false.
            if (auto e = guarded(ctx, [&] {
                    event_obj.push(ctx);
                    duk_get_prop_string(ctx, -1, "rc");
                    const bool rc = duk_to_boolean(ctx, -1);
                    duk_pop_2(ctx);
                    if (!rc) return;
                    store.push(ctx);
                    duk_get_prop_string(ctx, -1, "set");
                    const bool set = duk_to_boolean(ctx, -1);
                    duk_pop_2(ctx);
                    if (!set) return;
                    event_obj.push(ctx);
                    duk_get_prop_string(ctx, -1, "value");
                    text = host::text(ctx, -1);
                    duk_pop_2(ctx);
                    accepted = true;
                }))
                return e;
            // Without an accepted value this field keeps what it has, but changes the script made
            // to other fields stay, as nothing is rolled back here.
            if (!accepted) continue;
            auto h = host::host_mut(ctx);
            if (!h) return error_value(ctx, h.error());
            // The index was checked before the script ran, and the list may have shrunk since.
            // Unlike the earlier check, this one ends the loop.
            if (index >= (*h)->fields->size()) return error_value(ctx, host::error(host::kFieldGone));
            auto& own = (*h)->own_fields();
            own[index].values = host::value_for(own[index].kind, {text});
            (*h)->changed_fields.insert(index);
            (*h)->calculated_fields.insert(index);
            continue;
        }
        // 13. the script threw.
        {
            auto h = host::host_mut(ctx);
            if (!h) return error_value(ctx, h.error());
            // After a limit or a stop the error is passed on as it was thrown, without rollback,
            // and no further script runs.
            if (ran.error().runtime_limit() || context.tripped() != engine::Limit::None ||
                (*h)->calculation_stopped || (*h)->reset_limited)
                return Stop(std::move(thrown));
            // A differing handle means the script's changes replaced the snapshots. Putting the
            // old list back makes the lookup built since then stale, so it is cleared too.
            if (saved_fields != (*h)->fields) {
                (*h)->fields = std::move(saved_fields);
                (*h)->lookup.reset();
            }
            (*h)->changed_fields = std::move(saved_changed);
            (*h)->calculated_fields = std::move(saved_calculated);
            std::string line = fmt::format(fmt::runtime(kCalculateFailed), field.name, ran.error().display);
            // The line's own size is checked against the allowance first, so the subtraction after
            // it can't wrap below zero. A line that doesn't fit is handed to `drop` instead of
            // being stored.
            if ((*h)->console.size() < host::kMaxConsole && line.size() <= host::kTextAllowance &&
                (*h)->text_total <= host::kTextAllowance - line.size()) {
                (*h)->text_total += line.size();
                (*h)->console.push_back(std::move(line));
            } else {
                (*h)->drop();
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Each call that gets past the entry checks raises the depth by one and must lower it again
// through `leave` on every way out. Scripts may call this function again, so the depth and the
// stop flag are kept in the host, not in the call.
duk_ret_t calculate_now(duk_context* ctx) {
    // 1-3. entry.
    std::vector<std::pair<std::size_t, std::string>> list;
    std::optional<host::Error> refusal;
    {
        auto h = host::host_mut(ctx);
        if (!h) host::raise(ctx, h.error());
        if ((*h)->calculation_stopped) {
            refusal = host::error(run::kCalculationStopped);
        } else if ((*h)->calculation_depth >= host::kMaxCalculationDepth) {
            (*h)->calculation_stopped = true;
            // Too deep a call also sets the stop flag, so the outer loops end as well and don't
            // carry on with their next script.
            refusal = host::error(kRecursionLimit);
        } else {
            ++(*h)->calculation_depth;
            // The list is copied, so the loop doesn't depend on the host's own list while scripts
            // run.
            list = (*h)->calculations;
        }
    }
    if (refusal) host::raise(ctx, *refusal);
    auto leave = [&] {
        if (auto h = host::host_mut(ctx))
            if ((*h)->calculation_depth > 0) --(*h)->calculation_depth;
    };
    // 4. the caller's event.
    engine::Value kept;
    // Reading the global can run a getter and throw. That is caught so that `leave` comes before
    // the rethrow; `duk_throw` doesn't return.
    if (auto e = guarded(ctx, [&] {
            duk_get_global_string(ctx, "event");
            kept = engine::Value(ctx, -1);
            duk_pop(ctx);
        })) {
        leave();
        e->push(ctx);
        duk_throw(ctx);
    }
    // 5-13.
    Stop stop = run_calculations(ctx, list);
    // 14-16.
    auto restored = guarded(ctx, [&] { assign_event(ctx, kept); });
    leave();
    // If both the loop and the restoring failed, the loop's error is the one thrown.
    if (stop) {
        stop->push(ctx);
        duk_throw(ctx);
    }
    if (restored) {
        restored->push(ctx);
        duk_throw(ctx);
    }
    return 0;
}

}  // namespace dovel_js::globals
