// The open document's tagging preview, declared standards, PDF/A findings
// and print-readiness report.
#include <fmt/format.h>

#include "engine/document.h"

namespace dovel_engine::document {

std::expected<autotag::AutotagPreview, std::string> Document::autotag_preview(std::uint64_t page) const {
    if (page >= page_count()) return std::unexpected(fmt::format("page {} is outside the document", page + 1));
    if (!editor) return std::unexpected(std::string("the document can't be read"));
    return autotag::preview(editor->cos, page);
}

dovel_preflight::Declared Document::standards() const {
    if (!editor) return {};
    return dovel_preflight::declared(editor->cos);
}

std::vector<dovel_preflight::Issue> Document::pdfa_verify(dovel_preflight::Level level) const {
    if (editor) return dovel_preflight::verify(editor->cos, level);
    // A file that could not be read is never compliant: the one finding
    // says why it could not be read.
    dovel_preflight::Collector sink;
    sink.report(dovel_preflight::Finding::Unreadable, read_only_reason.value_or("its structure can't be read"));
    return std::move(sink.issues);
}

printcheck::PrintReadiness Document::print_readiness() const {
    auto report = printcheck::check(editor ? &editor->cos : nullptr);
    if (!editor) report.pdfa_issues = pdfa_verify(dovel_preflight::Level::A2b);
    return report;
}

}  // namespace dovel_engine::document
