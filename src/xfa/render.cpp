// Laying a dynamic XFA form out into its own document: packets, template,
// linked pictures, data, layout, and the pages written as ordinary PDF.
#include <algorithm>

#include "xfa/data/path.h"
#include "xfa/layout.h"
#include "xfa/lib.h"
#include "xfa/linked_images.h"
#include "xfa/packets.h"
#include "xfa/parse.h"
#include "xfa/pdf.h"
#include "xfa/script.h"
#include "xfa/text.h"

namespace dovel_xfa {

std::expected<Report, XfaError> render_into(dovel_cos::document::Document& doc) {
    auto packets = dynamic_packets(doc);
    if (!packets) return std::unexpected(XfaError::not_xfa());
    return render_into(doc, *packets);
}

std::expected<Report, XfaError> render_into(dovel_cos::document::Document& doc, const packets::Packets& packets,
                                            pdf::Streams streams, std::optional<model::Template>* laid_form,
                                            std::optional<std::size_t> pages, pdf::Pictures pictures) {
    if (packets.text.all_pieces(text::blank))
        return std::unexpected(XfaError::template_(std::string(kNoTemplate)));
    auto parsed = parse::parse_packets(packets);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const std::string& text = parsed->rebuilt ? parsed->rebuilt->str() : packets.text.str();
    model::Template& form = parsed->form;
    std::vector<std::string> warnings(parsed->warnings.begin(), parsed->warnings.end());
    for (auto& note : linked_images::resolve(form, doc)) warnings.push_back(std::move(note));
    // The text's XML, read for the template, is the data's too.
    const auto data = parsed->data_dropped ? std::nullopt
                      : parsed->xml        ? data::path::parse_datasets(*parsed->xml)
                                           : data::path::parse_datasets(text);
    // Nothing below reads the text or its XML again: they are let go before
    // the layout and the write.
    parsed->xml.reset();
    parsed->rebuilt.reset();
    const script::Overrides stored = script::overrides(doc);
    // Without overrides the template is laid out as it is (no copy).
    const bool none = stored.empty();
    std::optional<model::Template> overridden;
    if (!none) overridden = script::apply_overrides(form, stored);
    if (pages && layout::opening_scripts_name_pages(form)) pages.reset();
    auto laid = layout::layout_inner(none ? form : *overridden, data ? &*data : nullptr, none ? nullptr : &stored,
                                     nullptr, pages);
    if (!laid) return std::unexpected(std::move(laid.error()));
    warnings.insert(warnings.end(), laid->warnings.begin(), laid->warnings.end());
    if (laid->pages.empty()) return std::unexpected(XfaError::template_(std::string(kNoPages)));
    auto written = pdf::write_form(doc, laid->pages, streams, pictures);
    if (!written) return std::unexpected(std::move(written.error()));
    warnings.insert(warnings.end(), written->warnings.begin(), written->warnings.end());
    if (written->usage_rights_removed) warnings.emplace_back(kUsageRightsRemoved);
    warnings.erase(std::unique(warnings.begin(), warnings.end()), warnings.end());
    if (laid_form) {
        // The template handed on keeps its layout for the opening scripts'
        // relayout, which lays out the same when they changed nothing it
        // depends on.
        if (none)
            layout::keep_layout(form, data ? &*data : nullptr, pages, std::move(*laid),
                                script::written_layout(doc, *written));
        *laid_form = std::move(form);
    }
    return Report{std::move(warnings), written->page_count, written->field_count, packets.text.size()};
}

}  // namespace dovel_xfa
