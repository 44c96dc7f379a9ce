// The office export driver: every page read once into the export model
// (text blocks, pictures, ruled lines, background and size, in the displayed
// page's points), the title and language gathered, and the model handed to
// the writer of the chosen format.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>

#include "edit/background.h"
#include "edit/images/listing.h"
#include "edit/painted.h"
#include "edit/rules.h"
#include "edit/text/blocks.h"
#include "engine/compare.h"
#include "engine/document.h"
#include "engine/office_pictures.h"
#include "engine/text_listing.h"
#include "export/as_docx.h"
#include "export/as_html.h"
#include "export/as_markdown.h"
#include "export/as_rtf.h"
#include "export/flow.h"
#include "export/pptx.h"
#include "organize/view.h"

namespace dovel_engine::compare {

std::optional<OfficeFormat> OfficeFormat::from_extension(std::string_view extension) {
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "docx") return Docx;
    if (lower == "pptx") return Pptx;
    if (lower == "html" || lower == "htm") return Html;
    if (lower == "rtf") return Rtf;
    if (lower == "md" || lower == "markdown") return Markdown;
    return std::nullopt;
}

}  // namespace dovel_engine::compare

namespace dovel_engine::document {

namespace l = dovel_export::layout;
using office_pictures::DisplayMap;

namespace {

// The paragraphs of one page that carry visible text, as export blocks.
void add_blocks(l::Page& out, const std::vector<dovel_edit::text::blocks::TextBlock>& blocks, const DisplayMap& map,
                double scale) {
    namespace text = dovel_export::flow::text;
    for (const auto& b : blocks) {
        if (text::trim(b.text).empty()) continue;
        l::Block block;
        block.text = b.text;
        block.rect = map.rect(b.box);
        block.size = b.size * scale;
        block.color = b.colour;
        block.angle = b.angle - map.rotation;
        if (!b.editor_text.empty()) {
            block.space_before = text::is_white_space(text::first_char(b.editor_text));
            block.space_after = text::is_white_space(text::last_char(b.editor_text));
        }
        std::tie(block.bold, block.italic) = compare::weight_and_slant(b.font);
        out.blocks.push_back(std::move(block));
    }
}

// The document's name without its trailing ".pdf"s.
std::string title_from_name(std::string_view name) {
    while (name.ends_with(".pdf")) name.remove_suffix(4);
    return std::string(name);
}

}  // namespace

compare::OfficePages Document::office_pages(bool with_pictures) const {
    compare::OfficePages out;
    if (!editor) return out;
    const dovel_cos::document::Document& cos = editor->cos;
    text_listing::PageWalk walk(cos);
    std::optional<office_pictures::PictureStep> pictures;
    if (with_pictures) pictures.emplace(cos);
    const auto& infos = pages();
    out.pages.reserve(infos.size());
    for (std::size_t index = 0; index < infos.size(); ++index) {
        const auto& info = infos[index];
        const DisplayMap map = DisplayMap::of(info);
        const double scale = map.scale();
        l::Page page;
        bool truncated = false;
        // The page is found once, by the walk, and its own content read
        // once for the background and the rules.
        if (const dovel_model::Page* found = walk.at(index)) {
            if (auto read = dovel_edit::text::blocks::reading_blocks_in(cos, *found, &walk.fonts())) {
                add_blocks(page, read->blocks, map, scale);
                truncated = read->truncated;
            }
            if (pictures) {
                if (auto images = dovel_edit::images::reading_images(cos, *found))
                    page.images = pictures->place(*images, map, scale, truncated);
            }
            if (auto painted = dovel_edit::painted::page_shapes(cos, *found)) {
                page.background = dovel_edit::background::page_background(*painted);
                for (const auto& r : dovel_edit::rules::page_rules(*painted)) page.rules.push_back(map.rect(r));
            }
        }
        if (truncated) out.truncated_pages.push_back(index);
        page.width = map.width;
        page.height = map.height;
        out.pages.push_back(std::move(page));
    }
    return out;
}

compare::OfficeExport Document::export_office_checked(compare::OfficeFormat format) const {
    using F = compare::OfficeFormat;
    const bool pictures = format != F::Rtf && format != F::Markdown;
    compare::OfficePages model = office_pages(pictures);
    const std::string title = info().title ? *info().title : title_from_name(name);
    std::string language;
    if (editor)
        if (auto lang = dovel_organize::view::initial_view(editor->cos).language) language = std::move(*lang);
    compare::OfficeExport out;
    std::vector<std::size_t> left_out;
    auto text_bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    switch (format.value) {
        case F::Docx: {
            auto written = dovel_export::as_docx::docx_written(model.pages, title, language);
            out.bytes = std::move(written.bytes);
            left_out = std::move(written.pages_left_out);
            break;
        }
        case F::Pptx: {
            auto written = dovel_export::pptx::pptx_written(model.pages, title);
            out.bytes = std::move(written.bytes);
            left_out = std::move(written.pages_left_out);
            break;
        }
        case F::Html:
        case F::HtmlSimple: {
            auto written = dovel_export::as_html::html_written(model.pages, title, format == F::HtmlSimple, language);
            out.bytes = text_bytes(written.text);
            left_out = std::move(written.pages_left_out);
            break;
        }
        case F::Rtf: out.bytes = text_bytes(dovel_export::as_rtf::rtf(model.pages)); break;
        case F::Markdown: out.bytes = text_bytes(dovel_export::as_markdown::markdown(model.pages)); break;
    }
    out.truncated_pages = std::move(model.truncated_pages);
    out.truncated_pages.insert(out.truncated_pages.end(), left_out.begin(), left_out.end());
    std::sort(out.truncated_pages.begin(), out.truncated_pages.end());
    out.truncated_pages.erase(std::unique(out.truncated_pages.begin(), out.truncated_pages.end()),
                              out.truncated_pages.end());
    return out;
}

}  // namespace dovel_engine::document
