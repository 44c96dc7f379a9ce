// The 3D annotation reader over a document opened from bytes: the 3D
// annotations of every page (the first 64) and the model of each, then the
// PRC extension declared on a copy. Listed positions increase and name 3D
// annotations; a model read twice is the same; a decoded model stays within
// the limit; declaring the extension twice changes nothing the second time.
#include "annot/lookup.h"
#include "annot/model3d.h"
#include "annot/threed.h"
#include "common.h"
#include "cos/document/document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open_with_stream_limit(dovel_fuzz::buffer({data, size}), std::nullopt,
                                                                    dovel_fuzz::kDecodeLimit);
    if (!doc) return 0;
    constexpr std::size_t kPages = 64;
    constexpr std::size_t kModels = 32;
    auto pages = dovel_annot::lookup::page_refs(*doc);
    const std::size_t count = pages ? std::min(pages->size(), kPages) : 1;
    for (std::size_t page = 0; page < count; ++page) {
        auto found = dovel_annot::model3d::model_3d_annotations(*doc, page);
        if (!found) continue;
        for (std::size_t i = 1; i < found->size(); ++i) {
            dovel_fuzz::check((*found)[i - 1] < (*found)[i], "positions increase");
        }
        for (std::size_t i = 0; i < found->size() && i < kModels; ++i) {
            auto model = dovel_annot::model3d::model_3d(*doc, page, (*found)[i]);
            if (!model) {
                dovel_fuzz::check(model.error().kind() != dovel_annot::AnnotError::Kind::NoComment,
                                  "a listed position holds an annotation");
                continue;
            }
            dovel_fuzz::check(model->bytes.size() <= dovel_annot::threed::kMaxModelStream, "within the limit");
            auto again = dovel_annot::model3d::model_3d(*doc, page, (*found)[i]);
            dovel_fuzz::check(again && again->bytes == model->bytes && again->format == model->format,
                              "a second reading is the same");
        }
        // A position past the list is never a model.
        auto past = dovel_annot::model3d::model_3d(*doc, page, 1u << 20);
        dovel_fuzz::check(!past, "nothing past the annotations");
    }
    auto copy = *doc;
    if (dovel_annot::threed::declare_prc_extension(copy)) {
        const auto changed = copy.modified_objects();
        auto second = dovel_annot::threed::declare_prc_extension(copy);
        dovel_fuzz::check(second.has_value(), "a second declaration succeeds");
        dovel_fuzz::check(copy.modified_objects() == changed, "a second declaration changes nothing new");
    }
    (void)dovel_annot::threed::at_least(*doc, "1.7");
    return 0;
}
