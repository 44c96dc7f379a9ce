// Documents from text: a mode byte picks the entry (from_text or
// from_text_escaped), a width, a height and a size byte pick the page and
// type (sizes at and past the clamps included); the rest is the text, any
// bytes (ill-formed UTF-8 reads as U+FFFD). Each document is saved kept,
// then handed over to the writer (with object streams for texts of even
// length): both give the same bytes.
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "create/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const bool escaped = in.flag();
    static constexpr double kSides[] = {3, 100, 150, 612, 792, 14400};
    static constexpr double kSizes[] = {-1, 0, 2, 4, 11, 72, 100};
    const double width = kSides[in.byte() % 6];
    const double height = kSides[in.byte() % 6];
    const double type = kSizes[in.byte() % 7];
    const auto rest = in.rest();
    const std::string text(rest.begin(), rest.end());
    std::optional<dovel_cos::document::Document> doc;
    if (escaped) {
        auto made = dovel_create::from_text_escaped("Fuzz", text, width, height, type);
        dovel_fuzz::check(made.has_value(), "the escaped layout never refuses");
        if (made) doc = std::move(made->first);
    } else {
        auto made = dovel_create::from_text("Fuzz", text, width, height, type);
        if (made) doc = std::move(*made);
    }
    if (!doc) return 0;
    auto catalog = doc->dict(*doc->trailer.get("Root"));
    dovel_fuzz::check(catalog.has_value(), "a catalog");
    auto root = doc->dict(*catalog->get("Pages"));
    dovel_fuzz::check(root && root->int_("Count") >= 1, "at least one page");
    // Saved once kept and once handed over to the writer: the same bytes.
    dovel_cos::writer::WriteOptions options;
    options.object_streams = text.size() % 2 == 0;
    auto kept = dovel_cos::writer::write_full(*doc, options);
    dovel_fuzz::check(kept.has_value(), "a made document saves");
    auto handed = dovel_cos::writer::write_full(std::move(*doc), options);
    dovel_fuzz::check(handed.has_value() && *handed == *kept, "a handed-over document saves as the kept one");
    return 0;
}
