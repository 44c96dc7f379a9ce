/*
 * Checks the arguments of three JavaScript tools, hands the work to the session and turns what
 * comes back into JSON. js_run and js_event pass a callback to with_own_js_output, which gathers
 * that call's output, and the callback hands its own result out through locals captured by
 * reference. alert_json and request_json shape single entries; the list helpers and js_output_json
 * build on them. Arguments are read before the callback starts, so a bad one returns an error with
 * no script run. js_enabled needs no document: it reads or switches the session's setting.
 */
#include "automation/forms/js_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "automation/a11y_warnings.h"
#include "automation/args.h"
#include "automation/error.h"
#include "automation/forms/field_tools.h"
#include "automation/forms/form_fill.h"
#include "engine/session.h"
#include "forms/actions/actions.h"

namespace dovel_automation::forms {

using Json = nlohmann::json;

namespace {

// Indexed by the number in a Panel request: 1 gives "pages". request_json writes the bound 5 by
// hand, so a new entry here needs that bound raised too.
constexpr const char* kPanels[] = {"bookmarks", "pages", "attachments", "signatures", "layers"};

Json alerts_json(const std::vector<dovel_js::model::Message>& alerts) {
    Json out = Json::array();
    for (const auto& m : alerts) out.push_back(alert_json(m));
    return out;
}

Json requests_json(const std::vector<dovel_js::model::Request>& requests) {
    Json out = Json::array();
    for (const auto& r : requests) out.push_back(request_json(r));
    return out;
}

// The "answers" argument: absent, or an array of at most 32 entries, each
// null (no answer) or a string of at most 4,096 bytes.
std::expected<dovel_js::session::Answers, ToolError> read_answers(const Json& args) {
    dovel_js::session::Answers out;
    auto it = args.find("answers");
    if (it == args.end()) return out;
    if (!it->is_array() || it->size() > kMaxAnswers) {
        return std::unexpected(bad("answers must be an array of at most 32 strings or null"));
    }
    for (const auto& answer : *it) {
        if (answer.is_null()) {
            // A null keeps its place in the list, so ["a", null, "b"] gives three entries and "b"
            // stays third.
            out.emplace_back(std::nullopt);
        } else if (answer.is_string() && answer.get_ref<const std::string&>().size() <= kMaxAnswerBytes) {
            out.emplace_back(answer.get<std::string>());
        } else {
            // A string over the limit ends here as well: 4,097 bytes is refused, not cut short.
            return std::unexpected(bad("answers must contain strings or null"));
        }
    }
    return out;
}

}  // namespace

// A code of 4 or more falls back to entry 0, so it reads as "ok" or "error" and the arrays are
// never indexed past their end.
Json alert_json(const dovel_js::model::Message& m) {
    static constexpr const char* kButtons[] = {"ok", "ok_cancel", "yes_no", "yes_no_cancel"};
    static constexpr const char* kIcons[] = {"error", "warning", "question", "status"};
    return Json{{"buttons", kButtons[m.buttons < 4 ? m.buttons : 0]},
                {"icon", kIcons[m.icon < 4 ? m.icon : 0]},
                {"message", m.text},
                {"title", m.title ? Json(*m.title) : Json(nullptr)}};
}

// The key comes from the request itself and the value from whichever alternative it holds. The
// last branch takes every alternative not named above it and reports only true, so a new one that
// carries data compiles without a branch of its own but loses that data.
Json request_json(const dovel_js::model::Request& r) {
    namespace rq = dovel_js::model::request;
    const char* key = r.json_name();
    return std::visit(
        [&](const auto& x) -> Json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, rq::Reset>) {
                return Json{{key, x.names}};
            } else if constexpr (std::is_same_v<T, rq::Page>) {
                // Pages count from 0 inside and from 1 in the answer: page 0 is reported as 1.
                return Json{{key, x.page + 1}};
            } else if constexpr (std::is_same_v<T, rq::Url> || std::is_same_v<T, rq::Submit>) {
                return Json{{key, x.address}};
            } else if constexpr (std::is_same_v<T, rq::Focus>) {
                return Json{{key, x.name}};
            } else if constexpr (std::is_same_v<T, rq::FocusField>) {
                return Json{{"field_id", x.field}, {key, x.name}};
            } else if constexpr (std::is_same_v<T, rq::Zoom>) {
                // JSON has no way to write infinity or NaN, so those become an explicit null.
                return Json{{key, std::isfinite(x.zoom) ? Json(x.zoom) : Json(nullptr)}};
            } else if constexpr (std::is_same_v<T, rq::Highlight>) {
                return Json{{key, x.on}};
            } else if constexpr (std::is_same_v<T, rq::Attachment>) {
                return Json{{key, x.name}, {"open", x.open}};
            } else if constexpr (std::is_same_v<T, rq::Panel>) {
                return Json{{key, kPanels[x.panel < 5 ? x.panel : 0]}};
            } else {
                return Json{{key, true}};
            }
        },
        r.v);
}

// js_event answers with this object plus "changed". js_run builds its own, where the errors go
// under "document_errors" and "error" is the script's own failure.
Json js_output_json(const dovel_engine::js::JsOutput& output) {
    return Json{{"alerts", alerts_json(output.alerts)},
                {"console", output.console},
                {"errors", output.errors},
                {"requests", requests_json(output.requests)}};
}

Output js_run(Automation& a, std::string_view, const Json& args) {
    // 1-3.
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    auto answers = read_answers(args);
    if (!answers) return std::unexpected(answers.error());
    auto field_id = read_field_id(args);
    if (!field_id) return std::unexpected(field_id.error());
    auto script = json::Args(args).str("script");
    if (!script) return std::unexpected(script.error());
    // Both parts are optional: the name is set only when "field" is given, and the identity stays
    // empty without a field_id.
    dovel_engine::session::ScriptTarget target;
    if (const Json* field = json::Args(args).get("field")) {
        if (!field->is_string()) return std::unexpected(bad("field must be a string"));
        target.name = field->get<std::string>();
    }
    target.identity = *field_id;
    // 4-6: the call's own output, apart from what earlier scripts left.
    const auto id = (*doc)->id;
    // The callback can return only success or an EditError, so the script's outcome leaves through
    // this local. The job fills the second one through the pointer it is given.
    std::optional<dovel_js::model::Outcome> outcome;
    std::optional<dovel_js::model::Outcome> refused;
    auto own = a.session().with_own_js_output(id, [&](dovel_engine::session::Session& s) -> std::expected<void, dovel_engine::error::EditError> {
        // The answers are moved into the job, so this callback is good for one call only.
        auto ran = s.run_javascript_job(id, *script, target, std::move(*answers), std::nullopt, false, &refused);
        if (!ran) return std::unexpected(std::move(ran.error()));
        outcome = std::move(*ran);
        return {};
    });
    // 8: a refused run's output stays collected, and it is the answer too:
    // what the script said, and that none of its changes were committed
    // (they are one edit, refused as a whole).
    if (!own && refused) {
        const auto& said = *refused;
        const std::string refusal = error::failed(own.error()).message();
        Json result{{"alerts", alerts_json(said.messages)},
                    {"applied", false},
                    {"console", said.console},
                    {"document_errors", said.errors},
                    {"error", fmt::format("{}; none of the script's changes were applied", refusal)},
                    {"requests", Json::array()},
                    {"result", nullptr}};
        return one(std::move(result));
    }
    // No refused outcome was handed back, so there is no script output to show and the call is a
    // plain tool error.
    if (!own) return std::unexpected(error::failed(own.error()));
    // 7.
    auto& out = *outcome;
    auto& mine = *own;
    // What the session collected goes after the script's own entries: messages [A] and alerts [B]
    // are reported as [A, B].
    std::move(mine.alerts.begin(), mine.alerts.end(), std::back_inserter(out.messages));
    std::move(mine.console.begin(), mine.console.end(), std::back_inserter(out.console));
    std::move(mine.requests.begin(), mine.requests.end(), std::back_inserter(out.requests));
    Json result{{"alerts", alerts_json(out.messages)},
                {"console", out.console},
                {"document_errors", out.errors},
                {"error", out.error ? Json(*out.error) : Json(nullptr)},
                {"requests", requests_json(out.requests)},
                {"result", out.result ? Json(*out.result) : Json(nullptr)}};
    // The collected errors are not merged into "document_errors"; they go to with_warnings beside
    // the finished result.
    return one(a11y::with_warnings(std::move(result), mine.errors));
}

Output js_event(Automation& a, std::string_view, const Json& args) {
    // 1.
    const json::Args in(args);
    auto event = in.str("event");
    if (!event) return std::unexpected(event.error());
    auto trigger = dovel_forms::actions::Trigger::from_id(*event);
    if (!trigger) {
        return std::unexpected(bad(fmt::format(
            "event must be mouse_enter, mouse_exit, mouse_down, mouse_up, on_focus or on_blur, not {}",
            dovel_forms::quote(*event))));
    }
    auto name = in.str("field");
    if (!name) return std::unexpected(name.error());
    auto field_id = read_field_id(args);
    if (!field_id) return std::unexpected(field_id.error());
    // 2.
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const dovel_forms::Field* field = nullptr;
    if ((*doc)->fields) {
        for (const auto& f : *(*doc)->fields) {
            // Without a field_id the first field of that name wins. With one, name and identity
            // must both match, which tells apart fields that share a name.
            if (f.name == *name && (!*field_id || dovel_engine::js::packed_ref(f.reference) == **field_id)) {
                field = &f;
                break;
            }
        }
    }
    if (!field) {
        if (*field_id) {
            return std::unexpected(error::failed(fmt::format("there is no field named {} with field_id {} (see form_fields)",
                                                             dovel_forms::quote(*name), **field_id)));
        }
        return std::unexpected(
            error::failed(fmt::format("there is no field named {} (see form_fields)", dovel_forms::quote(*name))));
    }
    // 3.
    auto widget = in.opt_int("widget");
    if (!widget) return std::unexpected(widget.error());
    // Widgets count from 1 in the arguments and 1 is the default. A field with 3 widgets takes 1
    // to 3, and 3 becomes index 2 in the call below.
    const std::int64_t w = widget->value_or(1);
    const auto n = static_cast<std::int64_t>(field->widgets.size());
    // Tested before the range, which would otherwise be reported as "1 to 0".
    if (n == 0) return std::unexpected(bad(fmt::format("{} has no widget", dovel_forms::quote(*name))));
    if (w < 1 || w > n) return std::unexpected(bad(fmt::format("widget must be 1 to {} for {}", n, dovel_forms::quote(*name))));
    // 4-5.
    const auto id = (*doc)->id;
    // field points into the document's own list, and the scripts about to run may change the form.
    // The callback therefore works from copies of the name and identity and not from the pointer.
    const std::string field_name = field->name;
    const std::uint64_t identity = dovel_engine::js::packed_ref(field->reference);
    bool changed = false;
    auto own = a.session().with_own_js_output(id, [&](dovel_engine::session::Session& s) -> std::expected<void, dovel_engine::error::EditError> {
        auto played = s.field_trigger_target(id, field_name, identity, static_cast<std::size_t>(w - 1), *trigger);
        if (!played) return std::unexpected(std::move(played.error()));
        changed = *played;
        return {};
    });
    if (!own) return std::unexpected(error::failed(own.error()));
    Json result = js_output_json(*own);
    result["changed"] = changed;
    return one(std::move(result));
}

Output js_enabled(Automation& a, std::string_view, const Json& args) {
    auto enabled = json::Args(args).opt_bool("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    // This tests whether the argument was given, not its value, so false still reaches
    // set_javascript. Without it nothing changes, and the answer is read back from the session
    // either way.
    if (*enabled) a.session().set_javascript(**enabled);
    return one(Json{{"enabled", !a.session().javascript_off()}});
}

}  // namespace dovel_automation::forms
