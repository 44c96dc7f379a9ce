// The optimiser over a document from bytes: the Standard or Mobile preset
// (the first byte also switches the tag, search-index and print-setting
// passes and picks the target version), then a full save that must reopen
// with every page. Documents with a stream that decodes past the fuzz limit
// are not run: the passes' own limits (256 MiB per LZW stream, 2 GiB per
// scan) are far beyond what one fuzz input may take in time.
#include "annot/lookup.h"
#include "common.h"
#include "saved_pages.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "optimize/lib.h"

namespace {

using dovel_cos::document::Document;

bool decodes_within_limit(const Document& doc) {
    auto walk = dovel_cos::document::scan_objects(doc);
    while (auto item = walk.next()) {
        const auto* s = item->object->as_stream();
        if (s == nullptr) continue;
        auto r = s->decoded_within_counted(dovel_fuzz::kDecodeLimit);
        if (!r.bytes && r.bytes.error().is(dovel_filters::FilterError::Kind::Limit)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t choice = in.byte();
    auto opened = Document::open(dovel_fuzz::buffer(in.rest()));
    if (!opened || !decodes_within_limit(*opened)) return 0;
    Document doc = *opened;
    const auto before = dovel_annot::lookup::page_refs(doc);

    using dovel_optimize::Preset;
    dovel_optimize::Settings settings = Preset(choice & 1 ? Preset::Mobile : Preset::Standard).settings();
    settings.discard_tags = (choice & 2) != 0;
    settings.discard_search_index = (choice & 4) != 0;
    settings.discard_print_settings = (choice & 8) != 0;
    settings.compatibility =
        dovel_optimize::Compatibility(static_cast<dovel_optimize::Compatibility::Value>((choice >> 4) % 6));
    std::uint64_t calls = 0;
    auto stats = dovel_optimize::optimize_with_progress(doc, settings, [&](const dovel_optimize::Stage&) {
        ++calls;
        return true;
    });
    if (!stats) {
        dovel_fuzz::check(!stats.error().message().empty(), "an error has a text");
        dovel_fuzz::check(stats.error().kind() != dovel_optimize::OptimizeError::Cancelled, "not cancelled");
        return 0;
    }
    dovel_fuzz::check(before.has_value(), "a run without a page tree fails");
    const auto plain = dovel_fuzz::saved_pages(*opened);
    const auto optimised = dovel_fuzz::saved_pages(doc);
    dovel_fuzz::check(plain.has_value() == optimised.has_value(), "saved with and without the passes");
    dovel_fuzz::check(plain == optimised, "the optimised save keeps every page");
    return 0;
}
