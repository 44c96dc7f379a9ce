// The renderer's PDF reader: a store mapped from the object headers found in
// the input (with some entries pointing at the wrong object, so that fetches
// repair), every object fetched and walked: dictionary values by key and
// type, arrays raw and typed, streams delimited and decoded under a limit.
#include <array>
#include <string>

#include "common.h"
#include "object_headers.h"
#include "lurra/syntax/filter/jbig2.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/xref.h"

namespace {

using namespace lurra_syntax;

constexpr std::size_t kMaxEntries = 2048;
constexpr std::size_t kMaxElements = 4096;

void walk(const object::Object& o, const dovel_fuzz::Bytes file, int depth);

// Direct values are walked; references are resolved (one typed read each)
// but not walked, so the work stays linear in the objects.
void walk_dict(const object::Dict& d, const dovel_fuzz::Bytes file, int depth) {
    std::size_t k = 0;
    for (const auto& key : d.keys()) {
        const std::string_view name = key.view();
        auto raw = d.get_raw<object::Object>(name);
        switch (k++ % 4) {
            case 0: (void)d.get<object::Dict>(name); break;
            case 1: (void)d.get<std::int32_t>(name); break;
            case 2: (void)d.get<object::Rect>(name); break;
            default: (void)d.get<std::array<float, 6>>(name); break;
        }
        if (raw && !raw->is_ref && raw->value) walk(*raw->value, file, depth + 1);
    }
}

void walk_array(const object::Array& a, const dovel_fuzz::Bytes file, int depth) {
    auto raw = a.raw_iter();
    std::size_t n = 0;
    while (auto e = raw.next()) {
        if (++n > kMaxElements) break;
        if (!e->is_ref && e->value) walk(*e->value, file, depth + 1);
    }
    auto typed = a.iter<float>();
    for (n = 0; n < kMaxElements && typed.next(); ++n) {
    }
    auto flex = a.flex_iter();
    for (n = 0; n < kMaxElements; ++n)
        if (!flex.next<object::Name>() && !flex.next<object::array::U32AndArray>() && !flex.next<object::Dict>())
            break;
    (void)object::rect::from_arr(a);
}

void walk(const object::Object& o, const dovel_fuzz::Bytes file, int depth) {
    if (depth > 4) return;
    if (const auto* d = o.as<object::Dict>()) walk_dict(*d, file, depth);
    if (const auto* a = o.as<object::Array>()) walk_array(*a, file, depth);
    if (const auto* s = o.as<object::Stream>()) {
        dovel_fuzz::check(s->data.data() >= file.data() && s->data.data() + s->data.size() <= file.data() + file.size(),
                          "stream data inside the file");
        (void)s->filters_and_params();
        // JBIG2 images within the work the `jbig2` target lends at most: one
        // decode's own bound of 2^30 units takes over half a minute here.
        filter::jbig2::set_page_jbig2_work(std::uint64_t(1) << 24);
        if (auto d = s->decoded_within(dovel_fuzz::kDecodeLimit))
            dovel_fuzz::check(d->size() <= dovel_fuzz::kDecodeLimit || s->filters_and_params().filters.empty(),
                              "decoding within its limit");
        filter::jbig2::set_page_jbig2_work(filter::jbig2::UNLIMITED_WORK);
        walk_dict(s->dict, file, depth);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const unsigned shuffle = in.byte();
    const bool repaired = in.flag();
    const dovel_fuzz::Bytes rest = in.rest();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(rest.begin(), rest.end());
    const dovel_fuzz::Bytes file(*bytes);

    xref::ObjectMap map;
    const auto found = dovel_fuzz::object_headers(file, kMaxEntries);
    for (const auto& [id, offset] : found) map.emplace(id, xref::EntryType::InFile(offset));
    // Some entries point at another object's header, or past the end.
    for (std::size_t k = 0; k < found.size(); ++k) {
        if ((k + shuffle) % 5 == 0) map[found[k].first] = xref::EntryType::InFile(found[(k + 1) % found.size()].second);
        if ((k + shuffle) % 17 == 0) map[found[k].first] = xref::EntryType::InFile(file.size() + k);
    }
    auto store = xref::XRef::from_map(bytes, std::move(map), repaired);
    const auto context = reader::ReaderContext::make(store, false);
    for (std::size_t k = 0; k < found.size(); ++k) {
        const auto id = found[k].first;
        auto f = store.fetch<object::Object>(id, context);
        if (f.is_value()) walk(*f.value, file, 0);
        if (k % 8 == 0) (void)store.get(id.num, id.generation);
    }
    // The same bytes read as loose objects, without a document.
    byte_reader::Reader r(file);
    for (std::size_t n = 0; n < kMaxEntries; ++n) {
        r.skip_white_spaces_and_comments();
        if (r.at_end()) break;
        const std::size_t start = r.pos;
        auto o = reader::read<object::Object>(r, {});
        if (o) walk(*o, file, 0);
        dovel_fuzz::check(r.pos <= file.size(), "reader inside its bytes");
        if (r.pos == start) {
            // Nothing read: skip a token, or one byte when even that fails.
            if (!object::Object::skip(r, false) || r.pos <= start) r.pos = start + 1;
            dovel_fuzz::check(r.pos <= file.size(), "skip inside its bytes");
        }
    }
    return 0;
}
