// `dovel-cli info`: one JSON report of a PDF file, its 32 members in byte
// order. The inspection of the stored file gives the model (or, for a
// dynamic XFA form the session laid out, the session's own model of the
// laid-out form); the session's document state gives the repair notes, the
// layout result and the COS document whose declared standards are read.
// That state is prepared from the inspection already made and from the one
// COS parse that inspection read through (with the password given, if any),
// and starts no render workers and validates no signature. The document
// information is completed from that COS document as the session completes
// its own model, so `info` and the session's report show the same texts.
// "outline_more" says that "bookmarks" counts an outline cut at a limit.
// A dynamic XFA form is laid out only with `--xfa-layout`; "pages_from"
// says which count "pages" is: "page_tree", the pages the file's page tree
// holds, or "xfa_layout", the pages its layout produced.
#include <cmath>
#include <nlohmann/json.hpp>

#include "automation/json.h"
#include "commands.h"
#include "cos/document/document.h"
#include "engine/document.h"
#include "engine/session.h"
#include "options.h"
#include "preflight/declared.h"
#include "render/inspect/core.h"

namespace dovel_cli::commands {

namespace {

using nlohmann::json;

// The decode limit of the direct COS open when the session refuses a file.
constexpr std::uint64_t kDirectDecodeLimit = 1'073'741'824;
// Page labels the report lists.
constexpr std::size_t kReportedLabels = 8;

json text_or_null(const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); }

json dimension(float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(nullptr); }

json texts(const std::vector<std::string>& list) {
    json out = json::array();
    for (const auto& t : list) out.push_back(t);
    return out;
}

// The layout's warnings with repeats removed, first occurrence kept.
json distinct(const std::vector<std::string>& list) {
    json out = json::array();
    std::vector<std::string_view> seen;
    for (const auto& t : list) {
        if (std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
        seen.push_back(t);
        out.push_back(t);
    }
    return out;
}

struct Extras {
    std::size_t pdf_pages = 0;
    std::size_t acroform_fields = 0;
    dovel_preflight::Declared declared;
    std::vector<std::string> repairs;
    json xfa_layout = nullptr;
    // The open document's warnings (the notes its opening added, such as an
    // XFA form's), when a document was prepared.
    std::optional<std::vector<std::string>> warnings;
};

json report(const std::string& file, const dovel_render::inspect::DocInfo& m, const Extras& x) {
    json out = json::object();
    out["acroform_fields"] = x.acroform_fields;
    out["annotations"] = m.annotations.size();
    out["attachments"] = m.attachments.size();
    out["author"] = text_or_null(m.author);
    out["bookmarks"] = m.outline.size();
    out["creator"] = text_or_null(m.creator);
    out["custom_properties"] = m.custom_properties.size();
    out["encrypted"] = m.encrypted;
    out["fields"] = m.fields.size();
    out["file"] = file;
    out["file_size"] = m.file_size;
    out["first_page_pt"] = m.pages.empty()
                               ? json(nullptr)
                               : json::array({dimension(m.pages[0].width), dimension(m.pages[0].height)});
    out["javascript"] = m.has_javascript;
    out["layers"] = m.layers.size();
    out["links"] = m.link_count();
    out["outline_more"] = m.outline_more;
    out["output_intents"] = texts(x.declared.output_intents);
    json labels = json::array();
    for (std::size_t i = 0; i < std::min(kReportedLabels, m.pages.size()); ++i) labels.push_back(m.pages[i].label);
    out["page_labels"] = std::move(labels);
    out["pages"] = m.pages.size();
    out["pages_from"] = x.xfa_layout.is_null() ? "page_tree" : "xfa_layout";
    out["pdf_pages"] = x.pdf_pages;
    out["pdf_version"] = m.version;
    if (x.declared.pdfa) {
        std::string conformance = x.declared.pdfa->second;
        for (char& c : conformance) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        out["pdfa"] = fmt::format("PDF/A-{}{}", x.declared.pdfa->first, conformance);
    } else {
        out["pdfa"] = nullptr;
    }
    out["pdfua"] = x.declared.pdfua ? json(*x.declared.pdfua) : json(nullptr);
    out["producer"] = text_or_null(m.producer);
    out["repairs"] = texts(x.repairs);
    out["tagged"] = m.tagged;
    out["title"] = text_or_null(m.title);
    out["transitions"] = m.transitions.size();
    out["warnings"] = texts(x.warnings ? *x.warnings : m.notes);
    out["xfa"] = m.xfa_dynamic ? json(*m.xfa_dynamic ? "dynamic" : "static") : json(nullptr);
    out["xfa_layout"] = x.xfa_layout;
    return out;
}

}  // namespace

Outcome info(const Args& args) {
    if (auto r = options::validate_options("info", args, kInfoOptions); !r) return r;
    const Args files = options::positional(args, kInfoOptions);
    if (files.empty()) return fail("info: missing file");
    const std::string& file = files.front();
    // Mapped: the readers bring in the parts they read, and let them go as
    // they walk on.
    auto bytes = read_buffer(file);
    if (!bytes) return std::unexpected(bytes.error());
    const std::optional<std::string> password = options::flag(args, "--password");

    dovel_engine::session::Session session;
    session.set_javascript_off(true);
    // Laying a dynamic form out costs far more than reading its summary.
    session.set_xfa_layout_off(std::find(args.begin(), args.end(), "--xfa-layout") == args.end());
    // The session's own inspection of the bytes would be this one, so the
    // document state is prepared from it and from the COS parse it read
    // through, without the render workers or the signatures' validation:
    // nothing here shows a page or a signature.
    std::optional<dovel_render::inspect::DocInfo> stored;
    std::optional<dovel_engine::document::Document> prepared;
    {
        auto inspected = session.inspect_and_prepare("info.pdf", *bytes, password);
        if (!inspected) return fail(inspected.error().message());
        stored = std::move(inspected->info);
        prepared = std::move(inspected->doc);
    }
    Extras extras;
    extras.pdf_pages = stored->pages.size();
    extras.acroform_fields = stored->fields.size();
    const dovel_render::inspect::DocInfo* model = &*stored;
    dovel_render::inspect::DocInfo laid_out;

    const dovel_engine::document::Document* doc = prepared ? &*prepared : nullptr;
    if (doc) {
        if (stored->xfa_dynamic == true && doc->xfa_report) {
            laid_out = doc->info();
            laid_out.file_size = (*bytes)->size();
            model = &laid_out;
            extras.xfa_layout = {{"fields", doc->xfa_report->fields},
                                 {"pages", doc->xfa_report->pages},
                                 {"warnings", distinct(doc->xfa_report->warnings)}};
        }
        if (doc->editor) {
            extras.declared = dovel_preflight::declared(doc->editor->cos);
            dovel_engine::document::fill_info(*stored, doc->editor->cos);
        }
        extras.repairs = doc->repair_log();
        extras.warnings = doc->info().notes;
    } else if (auto cos = dovel_cos::document::Document::open_with_stream_limit(*bytes, password,
                                                                                kDirectDecodeLimit)) {
        extras.declared = dovel_preflight::declared(*cos);
        dovel_engine::document::fill_info(*stored, *cos);
        if (cos->notes) extras.repairs = *cos->notes;
    }
    return write_stdout_line(dovel_automation::json::write_pretty(report(file, *model, extras)));
}

}  // namespace dovel_cli::commands
