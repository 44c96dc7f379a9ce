/*
 * Meters the decoding of image streams against one allowance, computed once from the document and
 * then only drawn down. A decode call first runs the stream's filters, which take their work from
 * that allowance through a reference, and then pays for the size of the result. JBIG2 and fax
 * images take their own routes because their decoders need the image's dimensions or parameters;
 * other chains go through the general filters. Once the allowance is gone it stays at zero, and
 * refusals of charged streams are counted apart from ordinary decoding errors.
 */
#include "cos/image_budget.h"

#include <algorithm>

#include "cos/document/document.h"
#include "filters/ccitt.h"
#include "filters/jbig2/decode.h"
#include "filters/pipeline.h"

namespace dovel_cos::budget {

namespace {

using dovel_filters::Filter;
using dovel_filters::FilterError;
using Decoded = object::Stream::Decoded;

constexpr std::uint64_t kMaxCallBytes = 1073741824;
// Exclusive bound, 2^32: a value that passes size_of fits its 32-bit result without loss.
constexpr std::int64_t kSizeBound = 4294967296;

CosError decode_error(const FilterError& e) {
    return CosError::decode(e.message());
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    // Comparing with UINT64_MAX - b keeps the test itself from wrapping.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// /Width or /Height when it counts as an image size.
std::optional<std::uint32_t> size_of(const object::Dict& d, std::string_view key) {
    auto v = d.int_(key);
    if (!v || *v < 0 || *v >= kSizeBound) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

bool last_is(const dovel_filters::Chain& chain, Filter::Kind kind) {
    return !chain.empty() && chain.back().filter.kind() == kind;
}

}  // namespace

// A stream with no filters counts as charged, while one whose filter list can't be read doesn't.
// Otherwise every stage before the last must be general, and the last may also be JBIG2 or fax.
bool charged(const object::Stream& stream) {
    auto chain = stream.readable_filters();
    if (!chain) return false;
    if (chain->empty()) return true;
    for (std::size_t i = 0; i + 1 < chain->size(); ++i)
        if (!(*chain)[i].filter.is_general()) return false;
    const Filter& last = chain->back().filter;
    return last.is_general() || last.kind() == Filter::Jbig2 || last.kind() == Filter::CcittFax;
}

// Sums the data of modified streams and the file's bytes as held, before any filter is undone.
// With no modified streams, a file of 1,000,000 bytes gets 17,179,869,184 + 8,192,000,000 =
// 25,371,869,184 units. The sums saturate, so a huge input can't wrap round to a tiny allowance.
ImageBudget::ImageBudget(const document::Document& doc) {
    document::ObjectReader reader = doc.object_reader();
    std::uint64_t sum = 0;
    for (std::uint32_t n : doc.modified_objects()) {
        std::uint16_t generation = 0;
        // The overlay's generation wins over the cross-reference entry's; with neither, 0 is used.
        if (auto it = doc.overlay.find(n); it != doc.overlay.end()) {
            generation = it->second.generation();
        } else if (auto e = doc.xref->lookup(n, doc.bytes())) {
            if (const auto* u = e->as_in_use())
                generation = u->generation;
            else if (const auto* f = std::get_if<document::XrefEntry::Free>(&e->value))
                generation = f->generation;
        }
        auto got = reader.try_get(n, generation);
        // An object that can't be read adds nothing to the allowance and doesn't stop the count.
        if (!got) continue;
        if (const object::Stream* s = (*got)->as_stream()) sum = sat_add(sum, s->data.size());
    }
    sum = sat_add(sum, doc.bytes().size());
    remaining = sat_add(kImageBaseWork, sat_mul(kImageWorkPerByte, sum));
}

std::expected<Decoded, CosError> ImageBudget::samples(const document::Document& doc,
                                                      const object::Stream& stream,
                                                      std::uint64_t cap) {
    object::Stream view = doc.with_direct_parms(stream);
    auto chain = view.readable_filters();
    if (!chain) return std::unexpected(decode_error(chain.error()));
    const std::optional<std::uint32_t> height = size_of(view.dict, "Height");
    if (last_is(*chain, Filter::Jbig2)) {
        if (!size_of(view.dict, "Width") || !height)
            return std::unexpected(
                CosError::decode("a JBIG2 image's /Width or /Height isn't a size"));
        // The globals and the stages before JBIG2Decode spend the same
        // allowance; once it is spent the decoder refuses the image.
        std::optional<bytes::Buffer> globals;
        bytes::Bytes data;
        if (remaining > 0) {
            auto g = doc.jbig2_globals(view, remaining);
            if (!g) return std::unexpected(g.error());
            globals = std::move(*g);
            // Checked again because reading the globals may have used up the rest.
            if (remaining > 0) {
                const dovel_filters::Chain before(chain->begin(), chain->end() - 1);
                auto d = doc.decoded_image_spending(view, cap, before, remaining);
                if (!d) return std::unexpected(d.error());
                data = std::move(*d);
            }
        }
        std::optional<dovel_filters::ByteView> globals_view;
        if (globals && *globals) globals_view = dovel_filters::ByteView(**globals);
        auto r = dovel_filters::jbig2::decode::decode_jbig2_within(
            data.view(), globals_view, *size_of(view.dict, "Width"), *height, cap, remaining);
        if (!r) return std::unexpected(decode_error(r.error()));
        return std::move(*r);
    }
    std::optional<document::FaxParams> fax = doc.fax_params(view);
    if (!fax) {
        // Without a usable /Height the stream's own decoding is run; with one, the height is
        // handed to the filter run.
        if (!height) {
            auto r = view.decoded_spending(cap, remaining);
            if (!r) return std::unexpected(r.error());
            return std::move(*r);
        }
        auto r = dovel_filters::spending(*chain, view.data.view(), cap, remaining, false, *height);
        if (!r) return std::unexpected(decode_error(r.error()));
        return std::move(*r);
    }
    auto width = view.dict.int_("Width");
    // Rows are measured by /Columns below, so a differing /Width is refused before any work is
    // spent.
    if (!width || *width != fax->columns)
        return std::unexpected(CosError::decode("a fax image's /Columns aren't its /Width"));
    // Bytes in a one-bit row, rounded up: 20 columns give 27 / 8 = 3. The minimum of 1 keeps the
    // division below from dividing by zero when there are no columns.
    const std::uint64_t per_row = std::max<std::uint64_t>(
        (static_cast<std::uint64_t>(std::max<std::int64_t>(fax->columns, 0)) + 7) / 8, 1);
    // Rows are limited to what fits in the cap: at 3 bytes a row and a cap of 100, a height of 50
    // becomes 33.
    const std::uint64_t rows = height ? std::min<std::uint64_t>(*height, cap / per_row) : 0;
    dovel_filters::ByteVec staged;
    dovel_filters::ByteView input = view.data.view();
    if (chain->size() > 1) {
        dovel_filters::Chain before(chain->begin(), chain->end() - 1);
        auto r = dovel_filters::spending(before, input, cap, remaining, false, std::nullopt);
        if (!r) return std::unexpected(decode_error(r.error()));
        staged = std::move(*r);
        // The view now points into staged, which has to outlive the fax decoding.
        input = staged;
    }
    auto r = dovel_filters::ccitt::decode_ccitt_within(input, *fax,
                                                       static_cast<std::uint32_t>(rows), remaining);
    if (!r) return std::unexpected(decode_error(r.error()));
    return std::move(*r);
}

std::expected<Decoded, CosError> ImageBudget::decode(const document::Document& doc,
                                                     const object::Stream& stream,
                                                     std::uint64_t limit) {
    auto r = samples(doc, stream, std::min(limit, kMaxCallBytes));
    // A refusal inside pay_size is counted there, so returning here avoids counting it twice.
    if (r) return pay_size(stream, std::move(*r));
    // An empty allowance is what marks a failure as a refusal; an error with work still left is
    // passed on uncounted.
    if (remaining == 0 && charged(stream)) ++refused;
    return r;
}

std::expected<Decoded, CosError> ImageBudget::decode_filters(const document::Document& doc,
                                                             const object::Stream& stream,
                                                             std::uint64_t limit) {
    auto r = doc.with_direct_parms(stream).decoded_spending(limit, remaining);
    if (!r) {
        if (remaining == 0 && charged(stream)) ++refused;
        return r;
    }
    return pay_size(stream, std::move(*r));
}

std::expected<Decoded, CosError> ImageBudget::pay_size(const object::Stream& stream,
                                                       Decoded bytes) {
    if (!charged(stream)) return bytes;
    // No check is needed before the dereference: charged returns true only when the filters could
    // be read.
    auto chain = stream.readable_filters();
    if (last_is(*chain, Filter::Jbig2)) return bytes;
    std::uint64_t area = 0;
    const std::int64_t w = stream.dict.int_("Width").value_or(-1);
    const std::int64_t h = stream.dict.int_("Height").value_or(-1);
    if (w >= 0 && h >= 0)
        area = sat_mul(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
    // The smaller of eight units per decoded byte and the pixel count. A 100 by 100 image decoded
    // to 30,000 bytes pays 10,000, not 240,000, and one claiming far more pixels than its data
    // holds pays by its bytes. A missing or negative dimension leaves the area at 0, so nothing is
    // paid.
    const std::uint64_t size = std::min(sat_mul(8, bytes.size()), area);
    if (remaining < size) {
        // Emptied rather than left as it was, so a smaller image can't slip through after a
        // refusal.
        remaining = 0;
        ++refused;
        return std::unexpected(decode_error(FilterError::image_work()));
    }
    remaining -= size;
    return bytes;
}

std::expected<dovel_filters::ByteVec, FilterError> ImageBudget::decode_chain(
    const dovel_filters::Chain& chain, dovel_filters::ByteView data, std::uint64_t limit) {
    // Failures come back as the filter's own error and don't raise the refused count.
    return dovel_filters::spending(chain, data, limit, remaining, true, std::nullopt);
}

}  // namespace dovel_cos::budget
