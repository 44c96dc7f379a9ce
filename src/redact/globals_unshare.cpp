/*
 * Makes streams that are still reachable give up JBIG2 global data they share with streams that
 * have been removed. unshare compares what was reachable before the removal with what is reachable
 * now, collects the global data the lost streams named, and looks for remaining streams naming the
 * same objects or equal content, as judged by content and fingerprint. without_dictionary then
 * decodes each such image and stores it again without that data. A final walk refuses the whole
 * run if any of the data can still be reached. Run and ImageBudget travel through all steps, so
 * caches and allowances cover the pass as a whole.
 */
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "cos/save_order.h"
#include "platform/siphash.h"
#include "redact/globals.h"
#include "redact/image.h"
#include "redact/page.h"

namespace dovel_redact::globals {

namespace {

using dovel_cos::budget::ImageBudget;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;

// Units for a decoded size: one per started 4 KiB, plus one.
std::uint64_t size_units(std::uint64_t bytes) { return bytes / 4096 + 1; }

// Unfixable leaves the image as it was and lets the pass go on; an exhausted allowance is a
// RedactError instead and ends it.
enum class Stored { Again, Unfixable };

// Expects a filter that has already been followed, as in a copy from readable, since references
// are not resolved here.
bool names_jbig2(const Object* filter) {
    if (!filter) return false;
    if (filter->is_name("JBIG2Decode")) return true;
    const Array* a = filter->as_array();
    return a && std::ranges::any_of(*a, [](const Object& o) { return o.is_name("JBIG2Decode"); });
}

// A checked product or sum; none on overflow.
std::optional<std::uint64_t> mul(std::uint64_t a, std::uint64_t b) {
    // Dividing first finds the overflow without causing it; the test for zero keeps the division
    // valid.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
    return a * b;
}

// One sharing image stored again without its global data, or found
// unfixable.
std::expected<Stored, RedactError> without_dictionary(Run& run, Document& doc, ObjRef ref, const Stream& s,
                                                      ImageBudget& allowance) {
    if (const Object* f = s.dict.get("F")) {
        const Run::Conversion keep = [](const Object& o) -> std::expected<Object, RedactError> { return o; };
        auto followed = run.follow(doc, *f, How::External, keep);
        if (!followed) return std::unexpected(followed.error());
        // A stream with /F keeps its data in an external file, so the bytes held here are not the
        // image. An /F that ends at null counts as absent.
        if (!(*followed)->is_null()) return Stored::Unfixable;
    }
    auto copy = run.readable(doc, s);
    if (!copy) return std::unexpected(copy.error());
    if (!names_jbig2(copy->dict.get("Filter"))) return Stored::Unfixable;
    auto several = run.several_components(doc, copy->dict);
    if (!several) return std::unexpected(several.error());
    // JBIG2 decodes to one bit per pixel, and the image is stored again with one bit per
    // component, which doesn't fit several components.
    if (*several) return Stored::Unfixable;
    const auto w = copy->dict.int_("Width");
    const auto h = copy->dict.int_("Height");
    // Negative sizes have to go before the casts, which would turn them into huge unsigned
    // numbers.
    if (!w || !h || *w < 0 || *h < 0) return Stored::Unfixable;
    const auto width = static_cast<std::uint64_t>(*w);
    const auto height = static_cast<std::uint64_t>(*h);
    const auto pixels = mul(width, height);
    if (!pixels || *pixels > kMaxPixels) return Stored::Unfixable;
    // Bytes of packed rows, each rounded up to a whole byte: 10 by 4 pixels gives 2 * 4 = 8. The
    // check after it keeps rows + height from wrapping, and that sum tripled is 36, so the decode
    // limit becomes 36 + 4096 = 4132.
    const auto rows = mul(height, (width + 7) / 8);
    if (!rows || *rows > std::numeric_limits<std::uint64_t>::max() - height) return Stored::Unfixable;
    const auto triple = mul(*rows + height, 3);
    if (!triple || *triple > kMaxTriple) return Stored::Unfixable;

    auto names = run.names_of(doc, s.dict);
    if (!names) return std::unexpected(names.error());
    std::set<std::uint32_t> chain;
    for (const auto& n : *names) chain.insert(n.numbers->begin(), n.numbers->end());
    // Pays for the recorded size of the global data before the decode. A sum of 0 is skipped
    // because size_units would still charge one unit for it.
    if (const auto sum = run.size_sum(chain); sum > 0)
        if (auto c = run.charge(size_units(sum)); !c) return std::unexpected(c.error());

    const std::uint64_t limit = *triple + 4096;
    // Remembered so that a failed decode can be told apart: if the count has risen, the budget
    // refused and the pass ends; otherwise the image itself couldn't be decoded and is unfixable,
    // charged at the full limit.
    const std::uint64_t refused = allowance.refused;
    auto decoded = allowance.decode(doc, *copy, limit);
    if (!decoded) {
        if (allowance.refused > refused) return std::unexpected(RedactError(RedactError::ImagesOverBudget{}));
        if (auto c = run.charge(size_units(limit)); !c) return std::unexpected(c.error());
        return Stored::Unfixable;
    }
    if (auto c = run.charge(size_units(decoded->size())); !c) return std::unexpected(c.error());
    Dict dict = copy->dict;
    // These entries describe the old encoding. Any parameters left in place would go on naming the
    // global data.
    for (auto key : {"Length", "DecodeParms", "DP", "FFilter", "FDecodeParms"}) dict.remove(key);
    dict.set("BitsPerComponent", Object(1));
    Stream again = image::smallest(dict, *decoded, decoded->size(), width, height, true, true);
    // Keeps the number and generation, so references to the image stay valid.
    if (auto r = doc.set_existing(ref.num, ref.generation, Object(std::move(again))); !r)
        return std::unexpected(RedactError(r.error()));
    return Stored::Again;
}

}  // namespace

// Equal bytes give equal values. Different bytes may collide, and unshare then treats unrelated
// data as shared, which errs towards handling too much, not too little.
std::uint64_t fingerprint(std::span<const std::uint8_t> bytes) {
    dovel_platform::siphash::Sip13 h;
    h.write_u64(bytes.size());
    h.write(bytes);
    return h.finish();
}

// Gives no value for a number that yields no stream, such as a missing object, and such a number
// never matches by content. It also records the size that size_sum later reads to charge for
// decoding an image.
std::expected<std::optional<std::uint64_t>, RedactError> content(Run& run, const Document& doc, std::uint32_t number,
                                                                 ImageBudget& allowance) {
    auto got = doc.try_get(number);
    if (!got || !*got) return std::optional<std::uint64_t>{};
    const Stream* s = (*got)->as_stream();
    if (!s) return std::optional<std::uint64_t>{};
    auto copy = run.readable(doc, *s);
    if (!copy) return std::unexpected(copy.error());
    const std::uint64_t refused = allowance.refused;
    auto decoded = allowance.decode_filters(doc, *copy, kGlobalsLimit);
    if (decoded) {
        if (auto c = run.charge(size_units(decoded->size())); !c) return std::unexpected(c.error());
        run.sizes[number] = decoded->size();
        return fingerprint(*decoded);
    }
    if (allowance.refused > refused) return std::unexpected(RedactError(RedactError::ImagesOverBudget{}));
    if (auto c = run.charge(kUndecodedCharge); !c) return std::unexpected(c.error());
    // Data that couldn't be decoded is counted at the full limit and compared by its stored bytes,
    // so identical copies still match each other.
    run.sizes[number] = kGlobalsLimit;
    return fingerprint(s->data.view());
}

std::expected<std::uint64_t, RedactError> unshare(Document& doc, std::span<const std::uint32_t> reachable_before,
                                                  ImageBudget& allowance) {
    Run run;
    return unshare(doc, reachable_before, allowance, run);
}

// Call this after the removal, with the numbers that were reachable before it. An error can come
// after some images have been stored again, so doc may have changed by then.
std::expected<std::uint64_t, RedactError> unshare(Document& doc, std::span<const std::uint32_t> reachable_before,
                                                  ImageBudget& allowance, Run& run) {
    // Global data is named only through decode parameters: when no stream
    // that was reachable has any, no removed stream names global data, and
    // the document is not walked.
    const auto has_parameters = [&](std::uint32_t number) {
        auto got = doc.try_get(number);
        const Stream* s = got && *got ? (*got)->as_stream() : nullptr;
        return s && (s->dict.contains("DecodeParms") || s->dict.contains("DP") || s->dict.contains("FDecodeParms"));
    };
    if (std::ranges::none_of(reachable_before, has_parameters)) return 0;
    ++run.walks;
    auto now = dovel_cos::writer::reachable_objects(doc);
    if (!now) return std::unexpected(RedactError(now.error()));
    const std::unordered_set<std::uint32_t> reach(now->begin(), now->end());

    // The global data of what is gone.
    std::set<std::uint32_t> doomed;
    // Holders whose numbers are already in doomed. Both loops below use it to avoid inserting the
    // same list again; direct values have no holder and are always inserted.
    std::set<std::pair<std::uint32_t, bool>> identities;
    const auto add = [&](const Names& n) {
        if (n.holder && !identities.insert(*n.holder).second) return;
        doomed.insert(n.numbers->begin(), n.numbers->end());
    };
    for (const std::uint32_t number : reachable_before) {
        if (!reach.empty() && reach.contains(number)) continue;
        auto got = doc.try_get(number);
        if (!got || !*got) continue;
        const Stream* s = (*got)->as_stream();
        if (!s) continue;
        auto names = run.names_of(doc, s->dict);
        if (!names) return std::unexpected(names.error());
        for (const auto& n : *names) add(n);
    }
    if (doomed.empty()) return 0;

    // prints holds the content of the removed streams' data and is not added to later. print_of
    // remembers each number looked at, including those without a fingerprint, so none is read
    // twice.
    std::unordered_set<std::uint64_t> prints;
    std::unordered_map<std::uint32_t, std::optional<std::uint64_t>> print_of;
    for (const std::uint32_t n : doomed) {
        auto fp = content(run, doc, n, allowance);
        if (!fp) return std::unexpected(fp.error());
        print_of[n] = *fp;
        if (*fp) prints.insert(**fp);
    }
    // doomed grows in the next loop. Matching against this fixed copy keeps the result independent
    // of the order of streams and the lists in answered valid.
    const std::set<std::uint32_t> first_doomed = doomed;

    // Every reachable stream that shares doomed data.
    std::vector<ObjRef> sharing;
    std::map<std::pair<std::uint32_t, bool>, std::vector<std::uint32_t>> answered;
    auto reader = doc.object_reader();
    for (const std::uint32_t number : doc.object_numbers()) {
        if (!reach.contains(number)) continue;
        const std::uint16_t generation = doc.generation(number);
        const SharedObject held = reader.get(number, generation);
        const Stream* s = held ? held->as_stream() : nullptr;
        if (!s) continue;
        auto names = run.names_of(doc, s->dict);
        if (!names) return std::unexpected(names.error());
        bool shares = false;
        for (const auto& n : *names) {
            std::vector<std::uint32_t> list;
            if (auto it = n.holder ? answered.find(*n.holder) : answered.end(); it != answered.end()) {
                list = it->second;
            } else {
                for (const std::uint32_t g : *n.numbers) {
                    if (first_doomed.contains(g)) {
                        list.push_back(g);
                        continue;
                    }
                    auto known = print_of.find(g);
                    if (known == print_of.end()) {
                        auto fp = content(run, doc, g, allowance);
                        if (!fp) return std::unexpected(fp.error());
                        known = print_of.emplace(g, *fp).first;
                    }
                    // Catches equal data under another number: if a removed image named 20 and a
                    // remaining one names 25 with the same content, 25 is doomed too and must also
                    // become unreachable.
                    if (known->second && prints.contains(*known->second)) list.push_back(g);
                }
                if (n.holder) {
                    if (auto c = run.charge(list.size()); !c) return std::unexpected(c.error());
                    answered[*n.holder] = list;
                }
            }
            if (list.empty()) continue;
            shares = true;
            if (n.holder && !identities.insert(*n.holder).second) continue;
            doomed.insert(list.begin(), list.end());
        }
        if (shares) sharing.push_back({number, generation});
    }

    // Stored again without the data.
    std::uint64_t stored = 0, unfixable = 0;
    for (const ObjRef ref : sharing) {
        auto got = doc.try_get_reference(ref.num, ref.generation);
        if (!got || !*got) continue;
        const Stream* s = (*got)->as_stream();
        if (!s) continue;
        // Keeps the object that s points into alive while the document's entry for it is replaced.
        const SharedObject keep = *got;
        auto outcome = without_dictionary(run, doc, ref, *s, allowance);
        if (!outcome) return std::unexpected(outcome.error());
        if (*outcome == Stored::Again) {
            ++stored;
        } else if (!doomed.contains(ref.num)) {
            ++unfixable;
        }
    }
    ++run.walks;
    auto after = dovel_cos::writer::reachable_objects(doc);
    if (!after) return std::unexpected(RedactError(after.error()));
    // Reachability is worked out afresh because the stored images have changed it. An unfixable
    // image alone doesn't refuse the pass; what counts is whether doomed data can still be
    // reached, by whatever path.
    for (const std::uint32_t n : *after)
        if (doomed.contains(n)) return std::unexpected(RedactError(RedactError::SharedJbig2Data{unfixable}));
    return stored;
}

}  // namespace dovel_redact::globals
