// Image extraction over a document opened from bytes: every page (the first
// 64) exported with no minimum side, then every object number converted on
// its own, all under one image budget smaller than a document's own so that
// each input stays quick.
#include <algorithm>
#include <set>
#include <string_view>

#include "common.h"
#include "cos/document/document.h"
#include "create/extract.h"
#include "model/document_source.h"

namespace {

namespace extract = dovel_create::extract;

constexpr std::size_t kPages = 64;
constexpr std::size_t kObjects = 4096;
constexpr std::uint64_t kAllowance = 256ull << 20;

void check_file(std::string_view extension, const std::vector<std::uint8_t>& bytes) {
    dovel_fuzz::check(extension == "jpg" || extension == "png", "a file is JPEG or PNG");
    if (extension == "png")
        dovel_fuzz::check(bytes.size() > 8 && bytes[0] == 0x89 && bytes[1] == 'P', "a PNG file has its signature");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer(in.rest()));
    if (!doc) return 0;
    const std::size_t count = std::min(dovel_model::pages(*doc).size(), kPages);
    std::vector<std::size_t> pages;
    for (std::size_t k = count; k-- > 0;) pages.push_back(k);
    pages.push_back(count + 3);  // past the last page: passed over
    extract::ImageBudget budget(*doc);
    budget.remaining = std::min(budget.remaining, kAllowance);
    const auto e = extract::extract_images_within(*doc, pages, 0, budget);
    std::set<dovel_cos::object::ObjRef> once;
    for (const auto& img : e.images) {
        dovel_fuzz::check(once.insert(img.object).second, "each image listed once");
        dovel_fuzz::check(img.page < count, "an image sits on a page asked for");
        dovel_fuzz::check(img.width > 0 && img.height > 0, "an exported image has a size");
        check_file(img.extension, img.bytes);
    }
    for (const auto& s : e.skipped) {
        dovel_fuzz::check(once.insert(s.object).second, "each image reported once");
        dovel_fuzz::check(!s.message.empty(), "a refusal has its reason");
    }
    auto numbers = doc->object_numbers();
    if (numbers.size() > kObjects) numbers.resize(kObjects);
    for (std::uint32_t n : numbers) {
        auto r = extract::image_file_within(*doc, n, doc->generation(n), budget);
        if (r)
            check_file(r->extension, r->bytes);
        else
            dovel_fuzz::check(!r.error().empty(), "a refusal has its reason");
    }
    return 0;
}
