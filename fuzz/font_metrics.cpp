// Font dictionaries in a small PDF: every font object is read into Metrics
// under a decode budget, a shown string is split, measured, decoded and the
// text encoded back; the embedded program is taken out and, for legacy Thai
// fonts, a row shaped. Nothing may end the process.
#include <algorithm>
#include <cmath>

#include "common.h"
#include "cos/document/document.h"
#include "fonts/pdf/embedded.h"
#include "fonts/pdf/metrics.h"
#include "fonts/pdf/thai/legacy.h"

namespace {

constexpr std::uint32_t kMaxObjects = 64;

void exercise(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& font, dovel_fuzz::Bytes shown) {
    using namespace dovel_fonts::pdf;
    DecodeBudget budget(dovel_fuzz::kDecodeLimit, 0);
    Metrics m = Metrics::from_dict_within(doc, font, budget);
    std::size_t covered = 0;
    for (auto [code, n] : m.codes(shown)) {
        covered += n;
        dovel_fuzz::check(n >= 1, "code length");
        double w = m.width(code);
        (void)w;
        (void)m.has_glyph(code);
        (void)m.has_outline(code);
    }
    dovel_fuzz::check(covered == shown.size(), "codes cover the string");
    std::string text = m.decode(shown);
    if (auto enc = m.encode(text)) {
        dovel_fuzz::check(!m.truncated || text.empty(), "a truncated font encodes nothing");
        const std::size_t n = m.max_code_len == 0 ? 1 : std::min<std::size_t>(m.max_code_len, 4);
        dovel_fuzz::check(enc->size() % n == 0, "every code written with the same length");
    }
    dovel_fuzz::check(m.outlines.size() <= 1024, "outline set capped");
    DecodeBudget b2(dovel_fuzz::kDecodeLimit, 0);
    (void)embedded_sfnt_within(doc, font, b2);
    DecodeBudget b3(dovel_fuzz::kDecodeLimit, 0);
    if (auto thai = thai::LegacyThaiFont::from_pdf(doc, font, 0.25, b3); thai && thai->has_value())
        (void)(*thai)->shape("\u0E01\u0E34\u0E48 \u0E1B\u0E33");
    (void)thai::recovered_thai_map(doc, font);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::size_t shown_len = in.byte() % 16;
    std::vector<std::uint8_t> shown;
    for (std::size_t i = 0; i < shown_len; ++i) shown.push_back(in.byte());
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer(in.rest()));
    if (!doc) return 0;
    for (std::uint32_t num = 1; num <= kMaxObjects; ++num) {
        auto obj = doc->resolve(dovel_cos::object::Object::reference(num, 0));
        const auto* d = obj->as_dict();
        if (!d || !(d->contains("Subtype") || d->contains("BaseFont"))) continue;
        exercise(*doc, *d, shown);
    }
    return 0;
}
