// Field detection on a document's pages: drawn pages read from their
// content, scanned pages from their rendered pixels, candidates named
// against the document's fields and, on request, added in one edit.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "edit/images/listing.h"
#include "engine/js.h"
#include "engine/ocr.h"
#include "engine/scan_fields.h"
#include "engine/session.h"
#include "forms/author.h"
#include "forms/detect/detect.h"
#include "forms/detect/page_shapes.h"
#include "forms/detect/raster.h"
#include "forms/field.h"
#include "lurra/syntax/pdf.h"
#include "model/document_source.h"
#include "render/inspect/model.h"
#include "render/raster.h"

namespace dovel_engine::session {

namespace {

using dovel_forms::detect::Box;
using dovel_forms::detect::Candidate;
using dovel_forms::detect::CandidateKind;
using dovel_forms::detect::Word;

// The smallest image side, in samples, that counts toward a page's image
// share; the smallest page side used for the render scale; the smallest
// page width used for pixels per point.
constexpr std::uint32_t kShareMinSamples = 2;
constexpr double kDetectMinSide = 1.0;
constexpr double kDetectMinWidth = 0.001;

// The part of the page box the page's sampled images cover (0 when they
// cannot be listed).
double image_share(const dovel_cos::document::Document& cos, const dovel_model::Page& page,
                   const dovel_render::inspect::model::PageInfo& info) {
    // Forms do not count: a page whose resources name no image has none to
    // list, and its content need not be read again.
    if (!dovel_edit::images::resources_name_images(cos, page)) return 0;
    auto images = dovel_edit::images::page_images(cos, page);
    if (!images) return 0;
    const double px0 = info.box[0], py0 = info.box[1], px1 = info.box[2], py1 = info.box[3];
    const double area = (px1 - px0) * (py1 - py0);
    double share = 0;
    for (const auto& image : *images) {
        if (image.form || image.width < kShareMinSamples || image.height < kShareMinSamples) continue;
        const double w = std::min(image.rect[2], px1) - std::max(image.rect[0], px0);
        const double h = std::min(image.rect[3], py1) - std::max(image.rect[1], py0);
        if (!(w > 0 && h > 0)) continue;
        const double part = w * h / area;
        if (std::isfinite(part)) share += part;
    }
    return share;
}

// Words of a page's own text in the displayed page's frame (y up from the
// bottom): glyph texts trimmed of white space, joined along each line until
// a word space.
std::vector<Word> frame_words(const dovel_render::text::PageText& text, double height) {
    std::vector<Word> out;
    Word current;
    bool open = false;
    std::uint32_t open_line = 0;
    auto close = [&] {
        if (open && !current.text.empty() && std::isfinite(current.rect[0]) && std::isfinite(current.rect[1]) &&
            std::isfinite(current.rect[2]) && std::isfinite(current.rect[3]))
            out.push_back(current);
        current = Word{};
        open = false;
    };
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    for (std::size_t i = 0; i < text.glyphs.size(); ++i) {
        const auto& g = text.glyphs[i];
        std::string_view t = g.text;
        while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
        while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
        const std::uint32_t line = i < text.lines.size() ? text.lines[i] : 0;
        const bool spaced = i < text.space_before.size() && text.space_before[i] != 0;
        if (t.empty()) {
            close();
            continue;
        }
        if (open && (line != open_line || spaced)) close();
        const Box r{g.bbox[0], height - g.bbox[3], g.bbox[2], height - g.bbox[1]};
        if (!open) {
            open = true;
            open_line = line;
            current.rect = r;
        } else {
            current.rect = {std::min(current.rect[0], r[0]), std::min(current.rect[1], r[1]),
                            std::max(current.rect[2], r[2]), std::max(current.rect[3], r[3])};
        }
        current.text += t;
    }
    close();
    return out;
}

}  // namespace

// The words recognition reads on a scanned page: a one-page job in English
// at 300 dpi; none when no engine can run.
std::vector<Word> Session::recognized_page_words(DocId id, std::uint64_t page, const scan_fields::Frame& frame) {
    if (!ocr::available()) return {};
    ocr::OcrSettings settings;
    settings.languages = "en";
    settings.dpi = kDetectOcrDpi;
    auto recognizers = ocr::recognizers(settings);
    if (!recognizers) return {};
    auto job = ocr_job(id, {page}, std::move(settings));
    if (!job) return {};
    const auto pages = std::move(*job).run([&](ocr::OcrShot& shot) { return shot.read(*recognizers); });
    return recognized_words(pages, frame);
}

std::vector<Session::DetectedField> Session::detect_fields_turned(DocId id,
                                                                  const std::vector<std::uint64_t>& pages) {
    std::vector<DetectedField> out;
    document::Document* doc = get(id);
    if (!doc || !doc->editor) return out;
    try {
        const dovel_cos::document::Document& cos = doc->editor->cos;
        auto renderer = document::one_shot_renderer(*doc);
        dovel_forms::detect::TakenNames taken;
        const auto fields = doc->fields;
        if (fields)
            for (const auto& f : *fields) taken.names.insert(f.name);
        const auto& infos = doc->info().pages;
        std::vector<std::uint64_t> wanted;
        if (pages.empty()) {
            for (std::uint64_t p = 0; p < infos.size(); ++p) wanted.push_back(p);
        } else {
            for (std::uint64_t p : pages)
                if (p < infos.size()) wanted.push_back(p);
        }
        // One page walk for the wanted pages (rising unless the caller's
        // list is not).
        const dovel_model::DocumentSource source(cos);
        dovel_model::PageCursor cursor(source);
        for (std::uint64_t p : wanted) {
            const auto& info = infos[p];
            const auto page = p > SIZE_MAX ? std::nullopt : cursor.at(static_cast<std::size_t>(p));
            // A page the walk does not reach draws nothing and lists no images.
            const auto shapes = page ? dovel_forms::detect::page_shapes(cos, *page) : dovel_forms::detect::Shapes{};
            std::vector<Box> widgets;
            if (fields)
                for (const auto& f : *fields)
                    for (const auto& w : f.widgets)
                        if (w.page && *w.page == p) widgets.push_back(w.rect);
            // Images covering half the page make it a scanned page, whatever
            // its own drawing holds.
            const double share = page ? image_share(cos, *page, info) : 0;
            std::vector<Candidate> found;
            std::int64_t rotation = 0;
            if (share < kScannedShare) {
                std::vector<Word> words;
                auto rendered = renderer.render(dovel_render::raster::RenderRequest::text(p));
                if (!rendered.error && rendered.text)
                    for (auto& w : js::page_words(*rendered.text, info))
                        words.push_back({std::move(w.text), w.rect});
                found = dovel_forms::detect::detect(words, shapes, widgets, taken);
            } else {
                const double width = info.width, height = info.height;
                auto own = ocr::own_text(renderer, p);
                const double longer = std::max({static_cast<double>(width), static_cast<double>(height), kDetectMinSide});
                dovel_render::raster::RenderRequest request;
                request.page = p;
                request.scale = static_cast<float>(std::min(kDetectRenderSide / longer, kDetectRenderScale));
                auto rendered = renderer.render(request);
                if (rendered.error || rendered.pixels.empty()) continue;
                const double ppp = rendered.width / std::max(width, kDetectMinWidth);
                const auto pixel_shapes =
                    dovel_forms::detect::raster::shapes(rendered.pixels.bytes(), rendered.width, rendered.height, ppp);
                if (pixel_shapes.boxes.empty() && pixel_shapes.rules.empty()) continue;
                std::vector<Word> words;
                if (own) words = frame_words(*own, height);
                scan_fields::Frame frame;
                frame.origin = {info.box[0], info.box[1]};
                frame.size = {info.box[2] - info.box[0], info.box[3] - info.box[1]};
                frame.width = width;
                frame.height = height;
                frame.rotation = info.rotation;
                if (words.empty()) words = recognized_page_words(id, p, frame);
                std::vector<Box> shown;
                for (const Box& w : widgets)
                    if (auto b = frame.rect_box(w)) shown.push_back(*b);
                found = dovel_forms::detect::detect(words, pixel_shapes, shown, taken);
                for (Candidate& c : found) c.rect = frame.back(c.rect);
                rotation = info.rotation;
            }
            // `detect` has added the names it gave to the taken names.
            for (Candidate& c : found) out.push_back({p, std::move(c), rotation});
        }
    } catch (...) {
        // Detection gives what it found so far; nothing here may end the process.
    }
    return out;
}

std::vector<std::pair<std::uint64_t, Candidate>> Session::detect_fields(DocId id,
                                                                        const std::vector<std::uint64_t>& pages) {
    std::vector<std::pair<std::uint64_t, Candidate>> out;
    for (auto& d : detect_fields_turned(id, pages)) out.emplace_back(d.page, std::move(d.candidate));
    return out;
}

std::expected<std::vector<std::string>, error::EditError> Session::auto_detect_fields(
    DocId id, const std::vector<std::uint64_t>& pages) {
    auto found = detect_fields_turned(id, pages);
    std::vector<std::string> names;
    if (found.empty()) return names;
    edit::Batch batch{"Detect form fields", {}};
    for (const auto& d : found) {
        const Candidate& c = d.candidate;
        names.push_back(c.name);
        edit::AddField add;
        add.name = c.name;
        add.page = d.page;
        add.rect = c.rect;
        const bool turned = d.rotation == 90 || d.rotation == 270;
        const double extent = turned ? c.rect[2] - c.rect[0] : c.rect[3] - c.rect[1];
        switch (c.kind.tag) {
            case CandidateKind::Text:
                add.field = dovel_forms::author::NewField::Text{extent > kMultilineHeight};
                break;
            case CandidateKind::CheckBox: add.field = dovel_forms::author::NewField::CheckBox{}; break;
            case CandidateKind::Comb: add.field = dovel_forms::author::NewField::Text{false}; break;
        }
        batch.edits.emplace_back(std::move(add));
        auto props = std::make_shared<dovel_forms::author::FieldProps>();
        if (c.kind.tag == CandidateKind::Comb) {
            props->max_length = std::optional<std::uint64_t>(c.kind.cells);
            props->flags.push_back({dovel_forms::kFlagComb, true});
        }
        if (d.rotation != 0) {
            props->rotation = std::pair<std::uint64_t, std::int64_t>{0, d.rotation};
            props->rect = std::pair<std::uint64_t, std::array<double, 4>>{0, c.rect};
        }
        batch.edits.emplace_back(edit::SetFieldProperties{c.name, std::nullopt, std::move(props)});
    }
    auto applied = apply_reporting(id, edit::Edit(std::move(batch)));
    if (!applied) return std::unexpected(std::move(applied.error()));
    return names;
}

}  // namespace dovel_engine::session
