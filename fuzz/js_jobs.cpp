// Bytes as a script and the arguments of js_run (and js_event) on a small
// generated form with a calculation, a push button and a document-level
// script, then undo. The first byte picks the arguments: bit 0 a field
// target, bit 1 a field identity (bit 2: a wrong or out-of-range one),
// bit 3 js_event after the run, bit 4 JavaScript switched off and on first;
// the second byte the js_event trigger and widget. The rest splits at NUL
// bytes into the script and up to 40 answers (a part beginning with 0x01 is
// a null answer). Every call answers (a result or an error with a message);
// a run adds at most one undo step, and its undo gives back every field's
// value. No input may end the process.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "automation/automation.h"
#include "common.h"
#include "engine/js.h"
#include "engine/session.h"
#include "scripts.h"
#include "testing/pdf_builder.h"

namespace {

using nlohmann::json;

const std::vector<std::uint8_t>& form_bytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R /Names << /JavaScript << /Names [(lib) 30 0 R] "
                    ">> >> >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R 13 0 R 15 0 R "
                    "16 0 R] >>");
        b.object(4, "<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] /CO [12 0 R] /DA (/Helv 0 Tf 0 g) "
                    "/DR << /Font << /Helv 5 0 R >> >> >>");
        b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        const std::string w = "/Type /Annot /Subtype /Widget /P 3 0 R ";
        b.object(10, "<< " + w + "/FT /Tx /Rect [10 700 100 720] /T (a) /V (2) /DV (1) >>");
        b.object(11, "<< " + w + "/FT /Tx /Rect [10 650 100 670] /T (b) /V (3) /MaxLen 8 >>");
        b.object(12, "<< " + w + "/FT /Tx /Rect [10 600 100 620] /T (total) /Ff 1 /AA << /C 20 0 R >> >>");
        b.object(13, "<< " + w + "/FT /Btn /Ff 65536 /Rect [10 550 100 570] /T (button) /AA << /U 21 0 R /E 22 0 R "
                     "/Fo 22 0 R >> >>");
        b.object(14, "<< /FT /Btn /Ff 49152 /T (radio) /Kids [15 0 R 16 0 R] >>");
        b.object(15, "<< " + w + "/Parent 14 0 R /Rect [10 500 30 520] /AP << /N << /one 17 0 R /Off 17 0 R >> >> >>");
        b.object(16, "<< " + w + "/Parent 14 0 R /Rect [40 500 60 520] /AP << /N << /two 17 0 R /Off 17 0 R >> >> >>");
        b.object(17, "<< /Length 0 >>\nstream\n\nendstream");
        b.object(20, "<< /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", [\"a\", \"b\"]\\);) >>");
        b.object(21, "<< /S /JavaScript /JS (this.getField\\('b'\\).value = 7; this.print\\(\\);) >>");
        b.object(22, "<< /S /JavaScript /JS (app.alert\\('hello'\\); this.resetForm\\(['a']\\);) >>");
        b.object(30, "<< /S /JavaScript /JS (function twice\\(x\\) { return x * 2; }) >>");
        const std::string text = b.build();
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }();
    return bytes;
}

std::vector<std::vector<std::string>> values_of(const dovel_engine::document::Document& doc) {
    std::vector<std::vector<std::string>> out;
    if (doc.fields)
        for (const auto& f : *doc.fields) out.push_back(f.values);
    return out;
}

void answered(const dovel_automation::Output& out) {
    if (!out) {
        dovel_fuzz::check(!out.error().message().empty(), "a refusal without a message");
        return;
    }
    dovel_fuzz::check(!out->empty(), "an answer without content");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const std::uint8_t event = in.byte();
    const auto rest = in.rest();
    const auto parts =
        dovel_fuzz::nul_parts(rest.data(), rest.size(), 41);

    dovel_automation::Automation a;
    auto& session = a.session();
    session.set_script_run_limit(std::chrono::milliseconds(1500));
    auto opened = session.open("form.pdf", std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(form_bytes()),
                               std::nullopt);
    dovel_fuzz::check(opened.has_value(), "the generated form did not open");
    const auto id = *opened;
    (void)session.take_js_output(id);
    if (mode & 16) {
        answered(a.call("js_enabled", json{{"enabled", false}}));
        answered(a.call("js_enabled", json{{"enabled", true}}));
    }

    json args{{"doc", id}, {"script", std::string(parts.empty() ? std::string_view() : parts.front())}};
    if (mode & 1) args["field"] = (mode & 32) ? "button" : "a";
    if (mode & 2) {
        const auto* doc = session.get(id);
        std::uint64_t wanted = 0;
        for (const auto& f : *doc->fields)
            if (f.name == ((mode & 32) ? "button" : "a")) wanted = dovel_engine::js::packed_ref(f.reference);
        if (mode & 4) args["field_id"] = (mode & 64) ? json(281474976710656ull) : json(wanted + 65536);
        else args["field_id"] = wanted;
    }
    if (parts.size() > 1) {
        json answers = json::array();
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (!parts[i].empty() && parts[i][0] == '\x01') answers.push_back(nullptr);
            else answers.push_back(std::string(parts[i]));
        }
        args["answers"] = std::move(answers);
    }

    const auto before = values_of(*session.get(id));
    const auto steps = session.get(id)->editor->undo.size();
    answered(a.call("js_run", args));
    const auto* doc = session.get(id);
    dovel_fuzz::check(doc != nullptr, "the document closed");
    const auto after = doc->editor->undo.size();
    dovel_fuzz::check(after <= steps + 1, "one run made more than one undo step");
    if (after == steps + 1) {
        dovel_fuzz::check(session.undo(id).has_value(), "the run's step did not undo");
        dovel_fuzz::check(values_of(*session.get(id)) == before, "undo did not give back the fields' values");
    }

    if (mode & 8) {
        static const char* kEvents[] = {"mouse_up", "mouse_down", "mouse_enter", "mouse_exit", "on_focus", "on_blur"};
        static const char* kFields[] = {"button", "a", "radio", "nobody"};
        json e{{"doc", id}, {"event", kEvents[event % 6]}, {"field", kFields[(event >> 3) % 4]}};
        if (event & 0x20) e["widget"] = (event >> 6);
        answered(a.call("js_event", e));
    }
    return 0;
}
