#include "engine/document.h"
#include "cos/utf8.h"

#include <algorithm>

#include "cos/object.h"
#include "crypt/handler.h"
#include "lurra/syntax/pdf.h"
#include "organize/info.h"
#include "render/inspect/core.h"
#include "engine/white_space.h"

namespace dovel_engine::document {

namespace {

using dovel_render::inspect::DocInfo;

struct InfoKey {
    std::string_view key;
    std::optional<std::string> DocInfo::*entry;
};

constexpr std::array<InfoKey, 6> kInfoKeys = {{{"Title", &DocInfo::title},
                                               {"Author", &DocInfo::author},
                                               {"Subject", &DocInfo::subject},
                                               {"Keywords", &DocInfo::keywords},
                                               {"Creator", &DocInfo::creator},
                                               {"Producer", &DocInfo::producer}}};

// Decodes the UTF-8 character at `i`; the length in `len`. The text comes
// from the COS layer's text decoding and is valid UTF-8.
char32_t char_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    len = std::min(len, s.size() - i);
    char32_t c = b < 0x80 ? b : b < 0xE0 ? (b & 0x1F) : b < 0xF0 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return c;
}

// Removes characters matching `drop` from both ends.
template <class Pred>
std::string_view trim_chars(std::string_view s, Pred drop) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t len = 0;
        if (!drop(char_at(s, start, len))) break;
        start += len;
    }
    s.remove_prefix(start);
    // Walk back over whole characters from the end.
    while (!s.empty()) {
        std::size_t begin = s.size() - 1;
        while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
        std::size_t len = 0;
        if (!drop(char_at(s, begin, len))) break;
        s.remove_suffix(s.size() - begin);
    }
    return s;
}

}  // namespace

struct PendingSummary {
    std::unique_ptr<dovel_render::inspect::core::PendingStructure> pass;
    std::vector<InfoField> fill;
    std::function<void(DocInfo&)> after;
    std::optional<DocInfo> finished;
    // The redaction marks counted while the rest is still pending.
    std::optional<std::size_t> redaction_marks;
};

namespace {

// Stores each document-information value where the summary's entry is empty.
void fill_empty_entries(DocInfo& info, std::vector<InfoField>& fill) {
    for (auto& f : fill) {
        auto& entry = info.*(f.entry);
        if (!entry && f.value) entry = std::move(f.value);
    }
}

}  // namespace

const DocInfo& Document::info() const {
    if (pending_summary_) finish_summary();
    return summary_;
}

DocInfo& Document::info_for_change() {
    if (pending_summary_) finish_summary();
    return summary_;
}

void Document::set_info(DocInfo info) {
    pending_summary_.reset();
    summary_ = std::move(info);
}

void Document::set_pending_info(DocInfo info, std::unique_ptr<dovel_render::inspect::core::PendingStructure> pass,
                                std::vector<InfoField> fill) {
    summary_ = std::move(info);
    if (!pass) {
        pending_summary_.reset();
        fill_empty_entries(summary_, fill);
        return;
    }
    pending_summary_ = std::make_shared<PendingSummary>(PendingSummary{std::move(pass), std::move(fill), {}, std::nullopt, std::nullopt});
}

void Document::set_pending_refresh(DocInfo info, std::unique_ptr<dovel_render::inspect::core::PendingStructure> pass,
                                   std::function<void(DocInfo&)> after) {
    summary_ = std::move(info);
    if (!pass) {
        pending_summary_.reset();
        after(summary_);
        return;
    }
    pending_summary_ = std::make_shared<PendingSummary>(PendingSummary{std::move(pass), {}, std::move(after), std::nullopt, std::nullopt});
}

void Document::finish_summary() const {
    auto pending = std::move(pending_summary_);
    if (!pending->finished) {
        DocInfo info = std::move(summary_);
        pending->pass->finish(info);
        pending->pass.reset();
        if (pending->after) {
            pending->after(info);
            pending->after = nullptr;
        }
        fill_empty_entries(info, pending->fill);
        pending->fill.clear();
        // Kept only for copies of this document that share the pending part.
        if (pending.use_count() > 1) pending->finished = info;
        summary_ = std::move(info);
        return;
    }
    // The finished copy's pages and version are this one's; the file size
    // is the one set here.
    const std::uint64_t size = summary_.file_size;
    summary_ = *pending->finished;
    summary_.file_size = size;
}

namespace {

// Whether the editor's opening of the file needed repairs: its summary is
// then told only by finishing it.
bool opened_with_repairs(const Document& doc) {
    return doc.editor && doc.editor->cos.notes && !doc.editor->cos.notes->empty();
}

}  // namespace

std::optional<std::size_t> Document::pending_redaction_marks() const {
    PendingSummary* pending = pending_summary_.get();
    if (!pending || pending->finished || !pending->pass) return std::nullopt;
    if (opened_with_repairs(*this)) return std::nullopt;
    if (!pending->redaction_marks) pending->redaction_marks = pending->pass->count_annotations(summary_.pages, "Redact");
    return pending->redaction_marks;
}

bool Document::summary_may_list_layers() const {
    PendingSummary* pending = pending_summary_.get();
    if (!pending) return !summary_.layers.empty();
    if (pending->finished) return !pending->finished->layers.empty();
    if (!pending->pass || opened_with_repairs(*this)) return true;
    return pending->pass->may_list_layers();
}

std::optional<bool> Document::finished_encrypted() const {
    if (!pending_summary_) return summary_.encrypted;
    if (pending_summary_->finished) return pending_summary_->finished->encrypted;
    // While pending the summary holds the renderer's flag.
    if (pending_summary_->pass && pending_summary_->pass->keeps_encrypted()) return summary_.encrypted;
    return std::nullopt;
}

bool Document::signed_() const {
    if (!signatures) return false;
    return std::any_of(signatures->begin(), signatures->end(),
                       [](const auto& s) { return s.signed_; });
}

std::vector<InfoField> info_fields(const dovel_cos::document::Document& cos) {
    std::vector<InfoField> out;
    out.reserve(kInfoKeys.size());
    for (const auto& k : kInfoKeys) {
        std::optional<std::string> value;
        if (auto text = dovel_organize::info(cos, k.key)) {
            auto t = trim_chars(*text, [](char32_t c) { return c == 0; });
            t = trim_chars(t, white_space::is_white);
            if (!t.empty()) value = std::string(t);
        }
        out.push_back({k.entry, std::move(value)});
    }
    return out;
}

void fill_info(DocInfo& info, const dovel_cos::document::Document& cos) {
    auto fields = info_fields(cos);
    fill_empty_entries(info, fields);
}

std::optional<std::string> standards_with(bool pdfa, bool pdfua, bool wanted) {
    std::vector<std::string_view> kept;
    if (pdfa == wanted) kept.push_back("PDF/A");
    if (pdfua == wanted) kept.push_back("PDF/UA");
    if (kept.empty()) return std::nullopt;
    std::string out(kept[0]);
    for (std::size_t i = 1; i < kept.size(); ++i) {
        out += " and ";
        out += kept[i];
    }
    return out;
}

std::string render_password_text(std::span<const std::uint8_t> password) {
    if (dovel_cos::utf8::valid(password)) return std::string(password.begin(), password.end());
    std::string out;
    dovel_cos::object::Decode chars(password, dovel_cos::object::Decode::Mode::PdfDoc);
    while (auto c = chars.next()) dovel_cos::utf8::append(*c, out);
    return out;
}

std::optional<std::string> recovered_render_password(const dovel_cos::document::Document& cos) {
    if (!cos.security) return std::nullopt;
    auto recovered = cos.security->recovered_user_password();
    if (!recovered) return std::nullopt;
    return render_password_text(*recovered);
}

dovel_render::raster::PageRenderer one_shot_renderer(const Document& doc) {
    dovel_render::raster::RenderConfig config;
    config.password = doc.render_config.password;
    const auto shown = dovel_render::raster::file_data(doc.display_bytes);
    if (!config.password && doc.display_pdf && shown && doc.display_pdf->file == shown)
        return dovel_render::raster::PageRenderer(doc.display_pdf, shown, std::move(config));
    return dovel_render::raster::PageRenderer(shown, std::move(config));
}

}  // namespace dovel_engine::document
