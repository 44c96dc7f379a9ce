// Bytes as the field scripts of a small generated form (the parts between
// NUL bytes become, in order, A's keystroke, validate and format scripts,
// Total's calculate script and a document-level script), filled once with
// JavaScript on through the edit dispatcher and the form-scripting runner,
// whose shared budget has 300 ms left: the output stays within its caps, a
// stopped runner names its reason, and a fill that succeeded leaves a form
// that reads back and writes out. No input ends the process.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "engine/edit/run.h"
#include "engine/js.h"
#include "forms/read/reader.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;

std::string hex(std::string_view s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = "<";
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

std::string js_action(std::string_view script) { return "<< /S /JavaScript /JS " + hex(script) + " >>"; }

std::string form(const std::vector<std::string>& parts) {
    const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R /Names << /JavaScript << /Names [(d) 24 0 R] >> >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Annots [10 0 R 11 0 R 12 0 R 13 0 R] >>");
    b.object(4, "<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R] /CO [12 0 R] /DA (/Helv 0 Tf 0 g) "
                "/DR << /Font << /Helv 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string w = "/Type /Annot /Subtype /Widget /P 3 0 R ";
    b.object(10, "<< " + w + "/FT /Tx /Rect [10 700 100 720] /T (A) /V (2) /AA << /K 20 0 R /V 21 0 R /F 22 0 R >> >>");
    b.object(11, "<< " + w + "/FT /Ch /Ff 131072 /Opt [(x) (y)] /Rect [10 600 100 620] /T (B) /V (x) /MK << /BC [1 0 0] >> >>");
    b.object(12, "<< " + w + "/FT /Tx /Rect [10 500 100 520] /T (Total) /AA << /C 23 0 R >> >>");
    b.object(13, "<< " + w + "/FT /Btn /Ff 65536 /Rect [10 400 100 420] /T (Go) /MK << /CA (Go) >> >>");
    b.object(20, js_action(part(0)));
    b.object(21, js_action(part(1)));
    b.object(22, js_action(part(2)));
    b.object(23, js_action(part(3)));
    b.object(24, js_action(part(4)));
    return b.build();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 5) parts.emplace_back();
        else parts.back() += static_cast<char>(data[i]);
    }
    const std::string text = form(parts);
    auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    if (!opened) std::abort();
    Document doc = std::move(*opened);
    dovel_engine::edit::run::EditCtx ctx;
    ctx.script_runner.emplace(doc, "fuzz.pdf", false);
    auto& runner = *ctx.script_runner;
    runner.first_callback = std::chrono::steady_clock::now() - std::chrono::milliseconds(9700);
    namespace E = dovel_engine::edit;
    auto r = E::run::run_edit(doc, E::Edit(E::FillField{"A", dovel_forms::FieldValue::Text{"12"}}), ctx);
    const auto& out = runner.output;
    if (out.alerts.size() > dovel_engine::js::kMaxAlerts) std::abort();
    if (out.console.size() > dovel_engine::js::kMaxConsoleLines + 1) std::abort();
    if (out.requests.size() > dovel_engine::js::kMaxRequests) std::abort();
    if (out.errors.size() > dovel_engine::js::kMaxErrors + 1) std::abort();
    if (runner.stopped() && runner.stop_reason->empty()) std::abort();
    if (r && !runner.stopped()) {
        if (dovel_forms::read::fields(doc).size() != 4) std::abort();
        auto bytes = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
        if (!bytes) std::abort();
    }
    return 0;
}
