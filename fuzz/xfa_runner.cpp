// The XFA script runner from bytes: the first byte picks the activity of
// the field's script and whether it is FormCalc, the rest is its source,
// placed in a small generated form (rows of a repeated subform, a button,
// a text field) whose button also runs the source on click. The form's
// initialize and calculate events run as an opening would, then the click,
// then the run finishes: every limit note within its cap, the stop note
// and the output note once, no input ends the process.
#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "engine/xfa/runner.h"
#include "xfa/form_testing.h"
#include "xfa/script.h"

namespace {

namespace xfa = dovel_engine::xfa;

std::string escaped(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string document(const char* activity, bool formcalc, std::string_view source) {
    const std::string type = formcalc ? "application/x-formcalc" : "application/x-javascript";
    const std::string body = escaped(source);
    const std::string xdp = fmt::format(
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
        "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
        "layout=\"tb\"><pageSet>"
        "<pageArea><contentArea w=\"500\" h=\"700\"/><medium short=\"612\" "
        "long=\"792\"/></pageArea></pageSet>"
        "<subform name=\"row\" layout=\"tb\" w=\"400\"><occur min=\"0\" max=\"20\"/><field "
        "name=\"a\" w=\"200\" "
        "h=\"20\"><ui><textEdit/></ui></field></subform><field name=\"btn\" w=\"80\" "
        "h=\"20\"><ui><button/></ui>"
        "<event activity=\"click\"><script contentType=\"{0}\">{1}</script></event></field>"
        "<field name=\"t\" w=\"200\" h=\"20\"><ui><textEdit/></ui><event activity=\"{2}\"><script "
        "contentType=\"{0}\">{1}</script></event></field></subform></template><xfa:datasets "
        "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><row><a>r0</a></"
        "row><row><a>r1</a>"
        "</row><t>x</t></form1></xfa:data></xfa:datasets></xdp:xdp>",
        type, body, activity);
    return dovel_xfa::form_testing::xfa_stream_pdf(xdp, "0 0 200 200");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kActivities[] = {"initialize", "calculate", "change", "exit",
                                              "validate",   "enter",     "click",  "layoutReady"};
    dovel_fuzz::Input in(data, size);
    const std::uint8_t pick = in.byte();
    const auto rest = in.rest();
    const std::string source(reinterpret_cast<const char*>(rest.data()), rest.size());
    const std::string pdf = document(kActivities[pick % 8], (pick & 8) != 0, source);
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    if (!doc) return 0;
    auto parsed = dovel_xfa::script::template_of(*doc);
    if (!parsed) return 0;
    auto form = std::make_shared<const dovel_xfa::model::Template>(std::move(*parsed));
    xfa::RunContext ctx;
    {
        // The opening's events with a small budget.
        xfa::Runner runner(*doc, form, ctx, 300);
        runner.defer_relayout = (pick & 16) != 0;
        for (const char* activity : {"initialize", "calculate"}) {
            for (const auto& e : runner.live().events) {
                if (e.activity != activity) continue;
                const auto copy = e;
                if (!runner.run(copy, "")) break;
            }
        }
        (void)runner.run(
            xfa::ScriptEvent{"form1[0].btn[0]", "click", source, std::nullopt,
                             (pick & 8) ? dovel_xfa::model::ScriptLanguage::FormCalc
                                        : dovel_xfa::model::ScriptLanguage::JavaScript},
            "");
        const auto errors_before = ctx.output.errors.size();
        auto done = std::move(runner).finish();
        if (done) {
            dovel_fuzz::check(ctx.output.errors.size() <= errors_before + 3,
                              "more than the closing notes");
            const std::string words = done->describe();
            dovel_fuzz::check(words.empty() == !done->any(), "describe and the counts disagree");
        }
    }
    dovel_fuzz::check(ctx.output.console.size() <= xfa::kMaxConsoleLines, "too many console lines");
    dovel_fuzz::check(ctx.output.alerts.size() <= xfa::kMaxAlerts, "too many alerts");
    dovel_fuzz::check(ctx.output.errors.size() <= xfa::kMaxErrorLines + 3, "too many errors");
    return 0;
}
