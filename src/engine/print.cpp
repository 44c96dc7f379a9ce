// The print-ready PDF of an open document: the permission check and the
// choice of quality, then either pictures of the pages or a private copy
// showing what the screen shows, imposed on the sheets. The open document is
// only read.
#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <optional>
#include <unordered_map>
#include <vector>

#include "annot/draw.h"
#include "cos/document/open.h"
#include "engine/layers.h"
#include "engine/print_ready.h"
#include "engine/print_raster.h"
#include "engine/session.h"
#include "forms/appearances.h"
#include "model/document_source.h"
#include "print/imposition.h"
#include "sign/status_layers.h"

namespace dovel_engine::print_ready {

// Parses the finished bytes afresh and asks for at least one page before handing them on, so
// output that does not open or is empty reaches the caller as EditError::Print instead of as a
// file. print_pdf sends both its picture results and its imposed copy through here.
std::expected<std::vector<std::uint8_t>, error::EditError> read_back(std::vector<std::uint8_t> bytes) {
    using error::EditError;
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    auto opened = dovel_cos::document::Document::open(shared);
    if (!opened)
        return std::unexpected(
            EditError::Print{fmt::format("the print-ready PDF could not be read back: {}", opened.error().message())});
    if (dovel_model::pages(*opened).empty())
        return std::unexpected(EditError::Print{"the print-ready PDF could not be read back: it has no pages"});
    // The buffer is const and shared with the opened document, so the bytes are copied out, not
    // moved.
    return *shared;
}

}  // namespace dovel_engine::print_ready

namespace dovel_engine::session {

using error::EditError;

namespace {

// Permission bits of the standard security handler.
constexpr std::int32_t kPrintBit = 0x4;
constexpr std::int32_t kHighQualityPrintBit = 0x800;
// The resolution reduced-quality printing renders at, at most.
constexpr double kLowQualityDpi = 150;

EditError not_permitted() { return EditError::NotPermitted{"printing"}; }

// What printing may do: refused, forced to pictures, or as asked.
struct Quality {
    bool refused = false;
    bool low = false;
};

// Works down from the least knowledge to the most: without an editor an encrypted document is
// refused, without a security handler there is nothing to restrict, and owner access ignores the
// bits. Only then do the bits decide: 0x4 alone at revision 3 gives low quality, the same bits at
// revision 2 give full quality, and 0x800 without 0x4 is refused.
Quality print_quality(const document::Document& doc) {
    if (!doc.editor) return {doc.encrypted(), false};
    const auto* handler = doc.editor->cos.security.get();
    if (!handler) return {};
    const auto p = handler->permissions();
    if (p.owner) return {};
    if ((p.bits & kPrintBit) == 0) return {true, false};
    return {false, p.revision >= 3 && (p.bits & kHighQualityPrintBit) == 0};
}

std::expected<std::vector<std::uint8_t>, EditError> as_pictures(const document::Document& doc,
                                                               const dovel_print::settings::Settings& settings,
                                                               print_raster::RasterOptions options) {
    std::vector<std::size_t> rendered;
    std::unordered_map<std::size_t, std::size_t> position;
    // A page asked for more than once is rendered once. Pages {4, 2, 4} give rendered {4, 2} and
    // positions 4→0 and 2→1, and the remapping below turns the page list into {0, 1, 0}.
    for (std::size_t page : settings.pages)
        if (position.emplace(page, rendered.size()).second) rendered.push_back(page);
    auto pictures = print_raster::rasterize(doc, rendered, options, settings.content);
    if (!pictures) return std::unexpected(EditError::message(pictures.error()));
    auto opened = dovel_cos::document::Document::open_as(
        std::make_shared<const std::vector<std::uint8_t>>(std::move(*pictures)),
        dovel_cos::document::Credentials::password(), kReopenDecodeLimit);
    if (!opened) return std::unexpected(EditError::message(opened.error().message()));
    dovel_print::settings::Settings placed = settings;
    // From here the page numbers count within the picture document, not the source. The lookup
    // cannot miss, because the loop above entered each of these pages.
    for (std::size_t& page : placed.pages) page = position.at(page);
    // Resolution, grey and content choice went into the pictures already, so the imposition is
    // told to place plain document pages.
    placed.raster.reset();
    placed.content = dovel_print::settings::PrintContent::Document;
    auto bytes = dovel_print::imposition::impose(*opened, placed);
    if (!bytes) return std::unexpected(EditError::Print{bytes.error().message()});
    return std::move(*bytes);
}

// Missing comment and field appearances drawn into the copy; a fault in
// either leaves the copy as it was.
void draw_appearances(dovel_cos::document::Document& copy) {
    try {
        std::optional<dovel_cos::document::Document> drawn = dovel_annot::draw::with_missing_appearances(copy);
        // The field pass builds on the comment pass's result when there is one, so both sets of
        // appearances add up. The copy is assigned only after both have finished, so a throw in
        // the second also drops what the first drew.
        if (auto fields = dovel_forms::appearances::with_field_appearances(drawn ? *drawn : copy))
            drawn = std::move(*fields);
        if (drawn) copy = std::move(*drawn);
    } catch (const std::exception&) {
    }
}

void apply_layers(const document::Document& doc, dovel_cos::document::Document& copy) {
    const auto& rows = doc.info().layers;
    // States worked out for printing win. Failing those, the current layer rows are used if the
    // view has layer settings of its own; otherwise the copy keeps its default state.
    if (auto states = layers::print_layer_states(copy, rows)) {
        layers::set_default_layer_state(copy, *states);
    } else if (doc.render_config.layers && !doc.render_config.layers->empty()) {
        layers::set_default_layer_state(copy, rows);
    }
}

void apply_status_layers(const document::Document& doc, dovel_cos::document::Document& copy) {
    if (!doc.signatures) return;
    bool shown = false;
    for (const auto& s : *doc.signatures) shown = shown || s.verdict_shown;
    // One signature with a shown verdict is enough to go on, and then the whole list is passed,
    // not just that one.
    if (!shown) return;
    std::vector<dovel_sign::pdf::SignatureInfo> signatures = *doc.signatures;
    const dovel_sign::status_layers::StatusCaptions captions =
        doc.status_captions ? *doc.status_captions : dovel_sign::status_layers::StatusCaptions{};
    dovel_sign::status_layers::show_status_layers(copy, signatures, captions);
}

}  // namespace

using print_ready::read_back;

std::expected<std::vector<std::uint8_t>, EditError> Session::print_pdf(
    DocId id, const dovel_print::settings::Settings& settings) const {
    const document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    const Quality quality = print_quality(*doc);
    if (quality.refused) return std::unexpected(not_permitted());
    if (quality.low) {
        print_raster::RasterOptions options{kLowQualityDpi, false};
        if (settings.raster) {
            // Print settings may lower the resolution but not raise it: 600 becomes 150 and 96
            // stays 96. The finite check matters because std::min would return a NaN given as its
            // first argument.
            if (std::isfinite(settings.dpi)) options.dpi = std::min(settings.dpi, kLowQualityDpi);
            options.grayscale = *settings.raster;
        }
        auto pictures = as_pictures(*doc, settings, options);
        if (!pictures) return pictures;
        return read_back(std::move(*pictures));
    }
    // The optional answers two questions: whether it is set chooses pictures, and its value
    // chooses grey.
    if (settings.raster) {
        auto pictures = as_pictures(*doc, settings, {settings.dpi, *settings.raster});
        if (!pictures) return pictures;
        return read_back(std::move(*pictures));
    }

    auto copy = working_copy(*doc);
    if (!copy) return std::unexpected(copy.error());
    // These three steps change the private copy and so must come before impose, which builds the
    // sheets from it.
    draw_appearances(*copy);
    apply_layers(*doc, *copy);
    apply_status_layers(*doc, *copy);
    auto bytes = dovel_print::imposition::impose(*copy, settings);
    if (!bytes) return std::unexpected(EditError::Print{bytes.error().message()});
    return read_back(std::move(*bytes));
}

}  // namespace dovel_engine::session
