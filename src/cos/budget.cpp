/*
 * Runs stream decoders under a shared byte allowance and turns each outcome into a result and a
 * charge. Most decode calls end in charge, differing in the decoder, the limit and whether the
 * document's decoding_view is taken first; decode_stages_within keeps its own accounts because it
 * bounds each stage as well as the chain. They all change the same counters, so an early decoding
 * can leave nothing for a later one.
 */
#include "cos/budget.h"

#include <algorithm>

#include "cos/document/document.h"

namespace dovel_cos::budget {

namespace {

using dovel_filters::FilterError;

CosError decode_error(const FilterError& e) {
    return CosError::decode(e.message());
}

// Tests before adding, because an unsigned sum would wrap to a small number and charge too little.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

dovel_filters::ChainResult tolerant(const object::Stream& s, std::uint64_t limit) {
    return s.decoded_within_counted(limit);
}
dovel_filters::ChainResult strict(const object::Stream& s, std::uint64_t limit) {
    return s.decoded_strict_within_counted(limit);
}

}  // namespace

CosError over_limit(std::uint64_t limit) {
    return decode_error(FilterError::limit(limit));
}

// Zeroing what is left makes refuses turn away later streams with data. The error names the total,
// not the smaller amount this decoding had.
CosError DecodeBudget::exhausted() {
    remaining = 0;
    ++refused;
    return over_limit(total);
}

bool DecodeBudget::refuses(const object::Stream& stream) {
    if (remaining > 0 || stream.data.empty()) return false;
    ++refused;
    return true;
}

std::expected<Damaged, CosError> DecodeBudget::charge(const object::Stream& stream,
                                                      std::uint64_t limit, const Decoder& decoder) {
    if (refuses(stream)) return std::unexpected(over_limit(total));
    // A limit equal to what is left counts as the budget's own bound, so overrunning it exhausts
    // the budget.
    const bool own_limit = limit < remaining;
    // With 100 left and a limit of 50, slack becomes at most 49: a start 49 lower leaves 51, still
    // above the limit, so the same branch is taken.
    slack = own_limit ? std::min(slack, remaining - limit - 1) : 0;
    dovel_filters::ChainResult r = decoder(stream, own_limit ? limit : remaining);
    if (r.bytes) {
        spend(r.spent);
        return Damaged{std::move(*r.bytes), r.damaged};
    }
    const FilterError& e = r.bytes.error();
    if (!e.is(FilterError::Kind::Limit)) {
        spend(r.spent);
        return std::unexpected(decode_error(e));
    }
    // The decoding's own limit stopped it, so that limit is charged in full and the rest of the
    // budget stays usable.
    if (own_limit) {
        spend(limit);
        return std::unexpected(decode_error(e));
    }
    return std::unexpected(exhausted());
}

std::expected<Decoded, CosError> DecodeBudget::decode(const object::Stream& stream) {
    return decode_within(stream, kUnbounded);
}

std::expected<Decoded, CosError> DecodeBudget::decode_within(const object::Stream& stream,
                                                             std::uint64_t limit) {
    auto r = charge(stream, limit, tolerant);
    if (!r) return std::unexpected(r.error());
    return std::move(r->first);
}

std::expected<Decoded, CosError> DecodeBudget::decode_strict(const document::Document& doc,
                                                             const object::Stream& stream) {
    auto r = charge(doc.decoding_view(stream), kUnbounded, strict);
    if (!r) return std::unexpected(r.error());
    return std::move(r->first);
}

std::expected<Damaged, CosError> DecodeBudget::decode_with_damage(const document::Document& doc,
                                                                  const object::Stream& stream,
                                                                  std::uint64_t limit) {
    return charge(doc.decoding_view(stream), limit, tolerant);
}

// Elements that don't resolve to a stream are skipped, so a result's index may differ from its
// array index. A failed decoding keeps its place and the loop goes on.
std::vector<std::expected<Damaged, CosError>> DecodeBudget::decode_contents_with_damage(
    const document::Document& doc, const object::Object& contents) {
    std::vector<std::expected<Damaged, CosError>> out;
    auto resolved = doc.resolve(contents);
    if (!resolved) return out;
    if (const object::Stream* s = resolved->as_stream()) {
        out.push_back(decode_with_damage(doc, *s, kUnbounded));
    } else if (const object::Array* a = resolved->as_array()) {
        for (const object::Object& element : *a) {
            auto item = doc.resolve(element);
            if (const object::Stream* s = item ? item->as_stream() : nullptr)
                out.push_back(decode_with_damage(doc, *s, kUnbounded));
        }
    }
    return out;
}

std::vector<std::expected<Decoded, CosError>> DecodeBudget::decode_contents(
    const document::Document& doc, const object::Object& contents) {
    std::vector<std::expected<Decoded, CosError>> out;
    for (auto& r : decode_contents_with_damage(doc, contents)) {
        if (r)
            out.emplace_back(std::move(r->first));
        else
            out.emplace_back(std::unexpected(std::move(r.error())));
    }
    return out;
}

std::expected<Decoded, CosError> DecodeBudget::decode_stages_within(const document::Document& doc,
                                                                    const object::Stream& stream,
                                                                    std::uint64_t limit) {
    if (refuses(stream)) return std::unexpected(over_limit(total));
    object::Stream view = doc.decoding_view(stream);
    // Counting at least one stage gives an unfiltered stream an allowance of one limit instead of
    // zero, and keeps the next line from dividing by zero.
    const std::uint64_t n = std::max<std::uint64_t>(view.filters().size(), 1);
    const std::uint64_t stages = limit > UINT64_MAX / n ? UINT64_MAX : limit * n;
    const std::uint64_t allowance = std::min(remaining, stages);
    slack = remaining > stages ? std::min(slack, remaining - stages - 1) : 0;
    auto chain = view.readable_filters();
    if (!chain) return std::unexpected(decode_error(chain.error()));
    dovel_filters::ChainResult r;
    if (chain->empty()) {
        auto data = view.data.view();
        if (data.size() <= std::min({limit, allowance, kMaxCallBytes})) {
            r.bytes = Decoded(data.begin(), data.end());
            r.spent = data.size();
        } else {
            r.bytes = std::unexpected(FilterError::limit(limit));
        }
    } else {
        r = dovel_filters::run(*chain, view.data.view(), std::min(limit, kMaxCallBytes), true,
                               std::min(allowance, kMaxCallBytes), false, false, std::nullopt);
    }
    if (r.bytes) {
        spend(r.spent);
        return std::move(*r.bytes);
    }
    if (!r.bytes.error().is(FilterError::Kind::Limit)) {
        spend(r.spent);
        return std::unexpected(decode_error(r.bytes.error()));
    }
    // A limit error doesn't say which bound was hit. If more than one limit's worth of allowance
    // is left, the chain's bound can't have stopped the stage, so its own limit did; the charge is
    // the work done plus that limit. With one filter the allowance is at most limit, so this
    // branch isn't taken.
    if ((allowance > r.spent ? allowance - r.spent : 0) > limit) {
        spend(sat_add(r.spent, limit));
        return std::unexpected(over_limit(limit));
    }
    // Here the chain's bound ran out while the budget had more, so only that bound is charged.
    if (remaining > stages) {
        spend(stages);
        return std::unexpected(over_limit(stages));
    }
    return std::unexpected(exhausted());
}

}  // namespace dovel_cos::budget
