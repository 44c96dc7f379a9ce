// Stream re-encoding: LZW stages folded into one verified Flate stage,
// unfiltered streams Flate-compressed, ASCII wrappers removed. Every
// doubtful case leaves the stream as it is.
#include <algorithm>
#include <array>
#include <limits>
#include <atomic>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "cos/save_order.h"

#include "filters/encode.h"
#include "filters/flate.h"
#include "filters/predictor.h"
#include "optimize/pool.h"
#include "filters/pipeline.h"
#include "optimize/lib.h"

namespace dovel_optimize {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;
using dovel_filters::Filter;

bool is_lzw(std::string_view n) { return n == "LZWDecode" || n == "LZW"; }

// The /Filter names: a name, or an array of names; none for anything else
// (absent included).
std::optional<std::vector<std::string_view>> filter_names(const Dict& dict) {
    const Object* f = dict.get("Filter");
    if (f == nullptr) return std::nullopt;
    if (auto n = f->as_name()) return std::vector<std::string_view>{*n};
    const Array* a = f->as_array();
    if (a == nullptr) return std::nullopt;
    std::vector<std::string_view> out;
    for (const Object& e : *a) {
        auto n = e.as_name();
        if (!n) return std::nullopt;
        out.push_back(*n);
    }
    return out;
}

// The parameter dictionary of each filter (null pointer for none); none
// when /DecodeParms does not fit the filters.
std::optional<std::vector<const Dict*>> parameter_dicts(const Dict& dict, std::size_t filters) {
    std::vector<const Dict*> out(filters, nullptr);
    const Object* dp = dict.get("DecodeParms");
    if (dp == nullptr || dp->is_null()) return out;
    if (const Dict* d = dp->as_dict()) {
        if (filters != 1) return std::nullopt;
        out[0] = d;
        return out;
    }
    const Array* a = dp->as_array();
    if (a == nullptr || a->size() != filters) return std::nullopt;
    for (std::size_t i = 0; i < filters; ++i) {
        const Object& e = (*a)[i];
        if (e.is_null()) continue;
        out[i] = e.as_dict();
        if (out[i] == nullptr) return std::nullopt;
    }
    return out;
}

bool only_integers(const Dict* d) {
    if (d == nullptr) return true;
    return std::all_of(d->begin(), d->end(),
                       [](const auto& e) { return e.second.kind() == Object::Kind::Integer; });
}

bool type_is(const Dict& d, std::string_view name) {
    auto t = d.name("Type");
    return t && *t == name;
}

// Stored data that lie inside their buffer.
bool data_in_buffer(const Stream& s) {
    const auto& b = s.data.buffer();
    return b && s.data.start() <= s.data.end() && s.data.end() <= b->size();
}

}  // namespace

std::optional<Stream> lzw_to_flate(const Stream& stream, dovel_cos::budget::ImageBudget& budget) {
    const Dict& dict = stream.dict;
    if (dict.contains("F") || type_is(dict, "ObjStm") || type_is(dict, "XRef")) return std::nullopt;
    auto names = filter_names(dict);
    if (!names || names->empty()) return std::nullopt;
    if (std::find(names->begin(), names->end(), "Crypt") != names->end()) return std::nullopt;
    auto last = std::find_if(names->rbegin(), names->rend(), is_lzw);
    if (last == names->rend()) return std::nullopt;
    const std::size_t k = names->size() - 1 - static_cast<std::size_t>(last - names->rbegin());
    auto parms = parameter_dicts(dict, names->size());
    if (!parms) return std::nullopt;
    for (std::size_t i = 0; i <= k; ++i)
        if (!only_integers((*parms)[i])) return std::nullopt;

    auto chain = stream.filters();
    if (chain.size() != names->size()) return std::nullopt;
    chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(k + 1), chain.end());
    auto decoded = budget.decode_chain(chain, stream.data.view(), kLzwOutputLimit);
    if (!decoded) return std::nullopt;
    const std::uint64_t work = dovel_filters::sat_mul(decoded->size(), kLzwEncodeWorkPerByte);
    if (budget.remaining < work) {
        budget.remaining = 0;
        ++budget.refused;
        return std::nullopt;
    }
    budget.remaining -= work;

    const dovel_filters::Params params = chain[k].params;
    auto flate = dovel_filters::encode(Filter::Flate, params, *decoded);
    if (!flate) return std::nullopt;
    const dovel_filters::Chain single{{Filter::Flate, params}};
    auto again = dovel_filters::decode(single, *flate, dovel_filters::sat_add(2 * decoded->size(), 1));
    if (!again || *again != *decoded) return std::nullopt;

    Dict out = dict;
    out.remove("Length");
    std::optional<Dict> flate_parms;
    if (params.predictor >= 2 && (*parms)[k] != nullptr) {
        flate_parms = *(*parms)[k];
        flate_parms->remove("EarlyChange");
    }
    if (k + 1 == names->size()) {
        out.set("Filter", Object::name("FlateDecode"));
        if (flate_parms) out.set("DecodeParms", Object(std::move(*flate_parms)));
        else out.remove("DecodeParms");
    } else {
        Array filters{Object::name("FlateDecode")};
        Array dp{flate_parms ? Object(std::move(*flate_parms)) : Object::null()};
        bool any = !dp[0].is_null();
        for (std::size_t i = k + 1; i < names->size(); ++i) {
            filters.push_back(Object::name((*names)[i]));
            const Dict* p = (*parms)[i];
            dp.push_back(p ? Object(*p) : Object::null());
            any = any || p != nullptr;
        }
        out.set("Filter", Object(std::move(filters)));
        if (any) out.set("DecodeParms", Object(std::move(dp)));
        else out.remove("DecodeParms");
    }
    return Stream::from_raw(std::move(out), std::move(*flate));
}

std::optional<Stream> strip_ascii_wrapper(const Stream& stream) {
    const Dict& dict = stream.dict;
    if (dict.contains("DecodeParms") || type_is(dict, "ObjStm")) return std::nullopt;
    if (auto st = dict.name("Subtype"); st && *st == "Image") return std::nullopt;
    const Object* f = dict.get("Filter");
    const Array* a = f ? f->as_array() : nullptr;
    if (a == nullptr || a->empty()) return std::nullopt;
    std::vector<std::string_view> names;
    for (const Object& e : *a) {
        auto n = e.as_name();
        if (!n) return std::nullopt;
        names.push_back(*n);
    }
    if (names[0] != "ASCIIHexDecode" && names[0] != "ASCII85Decode") return std::nullopt;
    if (names.size() < 2) return std::nullopt;
    if (std::find(names.begin() + 1, names.end(), "Crypt") != names.end()) return std::nullopt;
    // ASCII85's "z" makes four bytes of one: no wrapper decodes to more.
    const std::uint64_t limit = dovel_filters::sat_add(dovel_filters::sat_mul(stream.data.size(), 4), 4);
    auto inner = stream.decoded_first_filter_strict(limit);
    if (!inner) return std::nullopt;
    Dict out = dict;
    out.remove("Length");
    Array rest;
    for (std::size_t i = 1; i < names.size(); ++i) rest.push_back(Object::name(names[i]));
    out.set("Filter", Object(std::move(rest)));
    Stream result = Stream::from_raw(std::move(out), std::move(*inner));
    auto before = stored_len(stream);
    auto after = stored_len(result);
    if (!before || !after || *after >= *before) return std::nullopt;
    return result;
}

namespace {

// The walk over the given stream objects, or over every object.
dovel_cos::document::ObjectWalk walk_of(const Document& doc, const std::vector<std::uint32_t>* streams) {
    if (streams == nullptr) return dovel_cos::document::scan_objects(doc);
    return dovel_cos::document::ObjectWalk(doc.object_reader(), *streams);
}

}  // namespace

namespace {

std::atomic<std::uint64_t> listing_reads_{0};

// Whether `num` is read from an object stream whose header lists it: such
// a member is never a stream, and is told apart without being parsed. An
// edited object, or one its object stream does not list (read, if at all,
// from the file's bodies), is not. `members` holds what each object stream
// read so far lists, each decoded once; the reader keeps none of them.
bool listed_member(dovel_cos::document::ObjectReader& reader,
                   std::unordered_map<std::uint32_t, std::unordered_set<std::uint32_t>>& members,
                   std::uint32_t num) {
    const Document& doc = reader.document();
    if (doc.overlay.contains(num)) return false;
    const auto entry = doc.xref_entry(num);
    const auto* compressed = entry ? entry->as_compressed() : nullptr;
    if (compressed == nullptr) return false;
    auto [it, fresh] = members.try_emplace(compressed->stream);
    if (fresh) {
        if (auto stm = doc.objstm(compressed->stream); stm && !(*stm)->failure)
            for (const auto& e : (*stm)->entries)
                if (e) it->second.insert(e->first);
        if (auto lock = reader.document_mut().streams->lock(); !lock.poisoned()) lock->clear();
    }
    return it->second.contains(num);
}

}  // namespace

std::vector<std::uint32_t> stream_numbers(const Document& doc) {
    std::vector<std::uint32_t> out;
    auto reader = doc.object_reader();
    std::unordered_map<std::uint32_t, std::unordered_set<std::uint32_t>> members;
    for (std::uint32_t num : doc.object_numbers()) {
        if (listed_member(reader, members, num)) continue;
        listing_reads_.fetch_add(1, std::memory_order_relaxed);
        if (reader.get(num, doc.generation(num))->as_stream()) out.push_back(num);
    }
    return out;
}

std::uint64_t stream_listing_reads() { return listing_reads_.load(std::memory_order_relaxed); }

Result<void> reencode_lzw(Document& doc, dovel_cos::budget::ImageBudget& budget, Stats& stats,
                          Progress& progress, const std::vector<std::uint32_t>* streams) {
    auto walk = walk_of(doc, streams);
    while (auto item = walk.next()) {
        const Stream* s = item->object->as_stream();
        if (s == nullptr) continue;
        const auto chain = s->filters();
        const bool has_lzw = std::any_of(chain.begin(), chain.end(),
                                         [](const dovel_filters::Stage& st) { return st.filter.kind() == Filter::Kind::Lzw; });
        if (!has_lzw) continue;
        if (progress && !progress(Stage::cleanup())) return fail(OptimizeError::cancelled());
        auto flate = lzw_to_flate(*s, budget);
        if (!flate) continue;
        if (auto ok = doc.set_existing(item->ref.num, item->ref.generation, Object(std::move(*flate))); !ok)
            return fail(ok.error());
        ++stats.lzw_streams;
    }
    return {};
}

namespace {

// A stream the unencoded-stream pass would Flate-compress.
bool unfiltered_candidate(const Stream& s) {
    return !type_is(s.dict, "Metadata") && !type_is(s.dict, "XRef") && data_in_buffer(s) &&
           s.data.size() >= kMinUnencoded && !s.dict.contains("Filter");
}

// An unfiltered stream Flate-compressed at level 9, kept only when its
// data get strictly shorter; a long one level 9 codes to a small share of
// its size is coded at the strongest level too, the shorter kept.
std::optional<Stream> flate_unfiltered(const Stream& s) {
    Dict d = s.dict;
    d.remove("Length");
    d.set("Filter", Object::name("FlateDecode"));
    d.remove("DecodeParms");
    auto data = dovel_filters::flate::encode_strong(s.data.view(), false);
    if (s.data.size() >= kStrongestTrialBytes && data.size() <= s.data.size() / kStrongestTrialShare) {
        auto strongest = dovel_filters::flate::encode_strong(s.data.view(), true);
        if (strongest.size() < data.size()) data = std::move(strongest);
    }
    if (data.size() >= s.data.size()) return std::nullopt;
    return Stream::from_raw(std::move(d), std::move(data));
}

}  // namespace

Result<void> compress_unencoded(Document& doc, Stats& stats, bool leave_unfiltered,
                                const std::vector<std::uint32_t>* streams) {
    auto walk = walk_of(doc, streams);
    while (auto item = walk.next()) {
        const Stream* s = item->object->as_stream();
        if (s == nullptr || type_is(s->dict, "Metadata") || type_is(s->dict, "XRef")) continue;
        if (!data_in_buffer(*s) || s->data.size() < kMinUnencoded) continue;
        std::optional<Stream> replacement;
        if (s->dict.contains("Filter")) {
            replacement = strip_ascii_wrapper(*s);
        } else if (leave_unfiltered) {
            continue;
        } else {
            Dict d = s->dict;
            d.remove("Length");
            Stream flate = Stream::flate(std::move(d), s->data.view());
            if (flate.data.size() < s->data.size()) replacement = std::move(flate);
        }
        if (!replacement) continue;
        // Storing over an object the walk just read cannot miss it.
        if (auto ok = doc.set_existing(item->ref.num, item->ref.generation, Object(std::move(*replacement))); !ok)
            continue;
        ++stats.streams_compressed;
    }
    return {};
}

namespace {

// The image's samples behind PNG predictors and Flate, with the parameters
// that undo them; none for anything but an image of whole rows of 8 or
// 16-bit samples in DeviceGray, DeviceRGB or DeviceCMYK.
std::optional<Stream> predicted_image(const Dict& dict, const Dict& out, std::span<const std::uint8_t> samples,
                                      bool strongest, bool every_filter) {
    auto subtype = dict.name("Subtype");
    auto space = dict.name("ColorSpace");
    const auto bits = dict.int_("BitsPerComponent");
    const auto width = dict.int_("Width");
    const auto height = dict.int_("Height");
    if (!subtype || *subtype != "Image" || !space || !bits || !width || !height || dict.contains("ImageMask"))
        return std::nullopt;
    const std::int64_t colors = *space == "DeviceGray" ? 1 : *space == "DeviceRGB" ? 3 : *space == "DeviceCMYK" ? 4 : 0;
    if (colors == 0 || (*bits != 8 && *bits != 16) || *width < 2 || *height < 1 || *width > (1 << 24)) return std::nullopt;
    const std::uint64_t row = static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(colors) * (*bits / 8);
    if (samples.size() != row * static_cast<std::uint64_t>(*height)) return std::nullopt;
    dovel_filters::Params params;
    // Each row's filter chosen from the five, or, past the strongest
    // level's share, Paeth for every row: a fifth of the work.
    params.predictor = strongest || every_filter ? 15 : 14;
    params.colors = colors;
    params.bits_per_component = *bits;
    params.columns = *width;
    auto predicted = dovel_filters::predictor::encode(params, samples);
    if (!predicted) return std::nullopt;
    Dict d = out;
    Dict parms;
    parms.set("Predictor", Object(params.predictor));
    parms.set("Colors", Object(colors));
    parms.set("BitsPerComponent", Object(*bits));
    parms.set("Columns", Object(*width));
    // A filter array takes its parameters as an array, entry for entry.
    const Object* filter = dict.get("Filter");
    if (filter && filter->as_array()) d.set("DecodeParms", Object(Array{Object(std::move(parms))}));
    else d.set("DecodeParms", Object(std::move(parms)));
    return Stream::from_raw(std::move(d), every_filter && !strongest
                                              ? dovel_filters::flate::encode_level9_shorter(*predicted)
                                              : dovel_filters::flate::encode_strong(*predicted, strongest));
}

// The samples of an image Flate-compressed behind PNG predictors: its
// inflated data undone row by row, or none unless they are exactly the
// image's rows, each with a filter-type byte of 0 to 4, under integer
// parameters alone.
std::optional<std::vector<std::uint8_t>> png_samples(const Dict& dict, std::span<const std::uint8_t> inflated) {
    auto subtype = dict.name("Subtype");
    const auto height = dict.int_("Height");
    if (!subtype || *subtype != "Image" || !height || *height < 1) return std::nullopt;
    const Object* dp = dict.get("DecodeParms");
    const Dict* parms = dp ? dp->as_dict() : nullptr;
    if (parms == nullptr && dp && dp->as_array() && dp->as_array()->size() == 1) parms = (*dp->as_array())[0].as_dict();
    if (parms == nullptr || !only_integers(parms)) return std::nullopt;
    dovel_filters::Params params;
    params.predictor = parms->int_("Predictor").value_or(1);
    params.colors = parms->int_("Colors").value_or(1);
    params.bits_per_component = parms->int_("BitsPerComponent").value_or(8);
    params.columns = parms->int_("Columns").value_or(1);
    if (params.predictor < 10 || params.predictor > 15) return std::nullopt;
    auto layout = dovel_filters::predictor::layout(params);
    if (!layout || layout->bytes_per_row == 0) return std::nullopt;
    const std::uint64_t rows = static_cast<std::uint64_t>(*height);
    if (inflated.size() % (layout->bytes_per_row + 1) != 0 || inflated.size() / (layout->bytes_per_row + 1) != rows)
        return std::nullopt;
    for (std::uint64_t at = 0; at < inflated.size(); at += layout->bytes_per_row + 1)
        if (inflated[at] > 4) return std::nullopt;
    auto decoded = dovel_filters::predictor::decode(params, {inflated.begin(), inflated.end()}, "FlateDecode", std::nullopt);
    if (!decoded || decoded->size() != rows * layout->bytes_per_row) return std::nullopt;
    return std::move(*decoded);
}

// A band of about `band_bytes` of whole rows from the middle of an
// image's data, and its row count; none unless the data are /Height rows.
std::optional<std::pair<std::span<const std::uint8_t>, std::uint64_t>> middle_rows(
    const Dict& dict, std::span<const std::uint8_t> data, std::uint64_t band_bytes = kPredictorBandBytes) {
    const auto height = dict.int_("Height");
    if (!height || *height <= 0 || data.size() % static_cast<std::uint64_t>(*height) != 0) return std::nullopt;
    const std::uint64_t row = data.size() / static_cast<std::uint64_t>(*height);
    const std::uint64_t rows =
        std::clamp<std::uint64_t>(band_bytes / std::max<std::uint64_t>(row, 1), 1, static_cast<std::uint64_t>(*height));
    const std::uint64_t start = (static_cast<std::uint64_t>(*height) - rows) / 2 * row;
    return std::pair{data.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(rows * row)), rows};
}

// Long data's coding without predictors: libdeflate's level 9 (or the
// strongest), or zlib's level 9 for long repeated runs (`stored`, the
// stored data's length, at most 1/kRepeatedStoredShare of theirs) where a
// band from their middle codes more than 1/kRepeatedBandMargin shorter
// with zlib, or zlib's quick matching for data that compress poorly (the
// stored data at least 1/kPoorStoredShare of theirs) where the band codes
// shorter with it.
std::vector<std::uint8_t> plain_coding(std::span<const std::uint8_t> data, std::uint64_t stored, bool strongest) {
    if (strongest || data.size() <= kPredictorTrialBytes) return dovel_filters::flate::encode_strong(data, strongest);
    const std::size_t length = std::min<std::size_t>(kPredictorBandBytes, data.size());
    const auto band = data.subspan((data.size() - length) / 2, length);
    if (stored <= data.size() / kRepeatedStoredShare) {
        const std::size_t quick = dovel_filters::flate::encode_strong(band, false).size();
        const std::size_t lazy = dovel_filters::flate::encode_zlib_level9(band).size();
        if (lazy + lazy / kRepeatedBandMargin < quick) return dovel_filters::flate::encode_zlib_level9(data);
    }
    if (stored >= data.size() / kPoorStoredShare) {
        if (dovel_filters::flate::encode_zlib_quick(band).size() < dovel_filters::flate::encode_strong(band, false).size())
            return dovel_filters::flate::encode_zlib_quick(data);
    }
    return dovel_filters::flate::encode_strong(data, strongest);
}

}  // namespace

std::optional<Stream> recompress_flate(const Stream& stream, std::uint64_t limit, std::uint64_t* inflated_bytes,
                                       bool strongest) {
    const Dict& dict = stream.dict;
    if (dict.contains("F") || !data_in_buffer(stream)) return std::nullopt;
    auto names = filter_names(dict);
    if (!names || names->empty()) return std::nullopt;
    if ((*names)[0] != "FlateDecode" && (*names)[0] != "Fl") return std::nullopt;
    if (std::find(names->begin(), names->end(), "Crypt") != names->end()) return std::nullopt;
    const auto old = stream.data.view();
    // A view of the thread's buffer: only a short stream kept unfiltered
    // is copied out of it.
    auto inflated = dovel_filters::flate::inflate_zlib_exact_view(old, limit);
    struct Done {
        ~Done() { dovel_filters::flate::trim_inflate_view(); }
    } done;
    if (!inflated) return std::nullopt;
    if (inflated_bytes) *inflated_bytes = inflated->size();
    // A long stream is compressed at level 9 instead of the strongest,
    // by both compressors, the shorter kept.
    const bool long_run = strongest && inflated->size() > kStrongestInflatedBytes;
    strongest = strongest && !long_run;
    Dict out = dict;
    out.remove("Length");
    const Object* parms = dict.get("DecodeParms");
    const bool bare = names->size() == 1 && (parms == nullptr || parms->is_null());
    // An image that can take PNG predictors is compressed behind them and
    // without them, the shorter kept: predictors mostly win, but a scan's
    // noise or a drawing's flat runs may code shorter without.
    // A large image is tried both ways on a band of rows from its middle
    // first, and coded in full the way the band codes shorter: coding it
    // twice cost more than qpdf's whole run on files of a few images.
    bool try_plain = true, try_predicted = bare, banded = false;
    if (bare && inflated->size() > kPredictorTrialBytes) {
        if (auto band = middle_rows(dict, *inflated)) {
            Dict band_dict = dict;
            band_dict.set("Height", Object(static_cast<std::int64_t>(band->second)));
            if (auto p = predicted_image(band_dict, out, band->first, strongest, long_run)) {
                const bool predictors_win = p->data.size() < dovel_filters::flate::encode_strong(band->first, strongest).size();
                try_plain = !predictors_win;
                try_predicted = predictors_win;
                banded = true;
            }
        }
    }
    // The samples of an image stored behind PNG predictors, with the order
    // in which its ways (0 as it is, 1 its samples alone, 2 behind Paeth)
    // are coded when a band decided it.
    std::optional<std::vector<std::uint8_t>> samples;
    std::array<int, 3> samples_order{0, 1, 2};
    bool samples_banded = false;
    if (!bare && names->size() == 1) samples = png_samples(dict, *inflated);
    if (samples && samples->size() > kPredictorBandBytes) {
        const std::uint64_t band_bytes = std::min<std::uint64_t>(kPredictorBandBytes, samples->size() / 4);
        auto stored_band = middle_rows(dict, *inflated, band_bytes);
        auto samples_band = middle_rows(dict, *samples, band_bytes);
        if (stored_band && samples_band) {
            Dict band_dict = dict;
            band_dict.set("Height", Object(static_cast<std::int64_t>(samples_band->second)));
            Dict plain_band = out;
            plain_band.remove("DecodeParms");
            auto paeth = predicted_image(band_dict, plain_band, samples_band->first, strongest, long_run);
            const std::array<std::size_t, 3> sizes{
                dovel_filters::flate::encode_strong(stored_band->first, strongest).size(),
                dovel_filters::flate::encode_strong(samples_band->first, strongest).size(),
                paeth ? paeth->data.size() : std::numeric_limits<std::size_t>::max()};
            std::stable_sort(samples_order.begin(), samples_order.end(), [&](int a, int b) { return sizes[a] < sizes[b]; });
            samples_banded = true;
        }
    }
    std::optional<Stream> predicted =
        try_predicted ? predicted_image(dict, out, *inflated, strongest, long_run) : std::nullopt;
    std::optional<Stream> best;
    // A candidate kept where it takes less room than the best so far, or
    // than the stream as the file holds it.
    const auto keep_if_shorter = [&](std::optional<Stream> candidate) {
        if (!candidate) return false;
        auto against = best ? stored_len(*best) : stored_len(stream);
        auto mine = stored_len(*candidate);
        if (!against || !mine || *mine >= *against) return false;
        best = std::move(candidate);
        return true;
    };
    const auto code_plain = [&] {
        auto data = long_run ? dovel_filters::flate::encode_level9_shorter(*inflated)
                             : plain_coding(*inflated, old.size(), strongest);
        if (data.size() < old.size()) best = Stream::from_raw(out, std::move(data));
    };
    if ((try_plain || !predicted) && !samples_banded) code_plain();
    // A short stream with Flate alone and no parameters may take less
    // room without its filter than the filter's name and data take.
    if (bare && inflated->size() < kPlainAtMost) {
        Dict plain_dict = out;
        plain_dict.remove("Filter");
        plain_dict.remove("DecodeParms");
        keep_if_shorter(
            Stream::from_raw(std::move(plain_dict), std::vector<std::uint8_t>(inflated->begin(), inflated->end())));
    }
    // An image behind PNG predictors may code shorter as its samples
    // alone (a scan's noise, a drawing's flat runs), or behind Paeth
    // prediction where its writer chose weaker filters: each tried, the
    // shortest kept. An image past one band has its three ways tried on a
    // band of rows from its middle (at most a quarter of it) and coded in
    // full in the order their bands came, until one beats what the file
    // holds.
    if (samples) {
        Dict plain_dict = out;
        plain_dict.remove("DecodeParms");
        const auto way = [&](int w) {
            if (w == 0) {
                const bool had = best.has_value();
                code_plain();
                return best.has_value() && !had;
            }
            if (w == 1)
                return keep_if_shorter(Stream::from_raw(plain_dict, dovel_filters::flate::encode_strong(*samples, strongest)));
            if (samples->size() < kRepredictAtLeast) return false;
            return keep_if_shorter(predicted_image(dict, plain_dict, *samples, strongest, long_run));
        };
        if (!samples_banded) {
            way(1);
            way(2);
        } else {
            for (int w : samples_order)
                if (way(w)) break;
        }
    }
    // An image of whole rows of 8 or 16-bit samples in a device space,
    // Flate alone without parameters: PNG predictors (a filter chosen row
    // by row) often leave the compressor much less to code.
    keep_if_shorter(std::move(predicted));
    // The way the band chose does not beat the stored stream (a band from
    // the middle of a page may be blank where the rest is drawn): the
    // other way is coded in full, unless the image compresses poorly (its
    // ways then differ by a few per cent, which the band shows).
    if (banded && !best && old.size() < inflated->size() / kPoorStoredShare) {
        if (!try_plain) {
            code_plain();
        } else {
            keep_if_shorter(predicted_image(dict, out, *inflated, strongest, long_run));
        }
    }
    return best;
}

Result<void> recompress_flate_streams(Document& doc, const Settings& settings, Stats& stats, Progress& progress,
                                      bool unfiltered_too, const std::vector<std::uint32_t>* streams) {
    struct Candidate {
        ObjRef ref;
        Stream stream;
        bool unfiltered = false;  // compressed here for the first time
    };
    std::vector<Candidate> found;
    // Only what a full save writes: streams nothing reaches drop out of it.
    std::optional<std::unordered_set<std::uint32_t>> written;
    if (auto reached = dovel_cos::writer::reachable_objects(doc))
        written.emplace(reached->begin(), reached->end());
    auto walk = walk_of(doc, streams);
    while (auto item = walk.next()) {
        if (written && !written->contains(item->ref.num)) continue;
        const Stream* s = item->object->as_stream();
        if (s == nullptr || type_is(s->dict, "ObjStm") || type_is(s->dict, "XRef")) continue;
        if (unfiltered_too && unfiltered_candidate(*s)) {
            found.push_back({item->ref, *s, true});
            continue;
        }
        const auto chain = s->filters();
        if (chain.empty() || chain[0].filter.kind() != Filter::Kind::Flate) continue;
        found.push_back({item->ref, *s});
    }
    // Inflated bytes of the whole run, shared by the workers.
    std::atomic<std::uint64_t> spent{0};
    std::size_t first = 0;
    const std::function<std::optional<Stream>(std::size_t)> compute = [&](std::size_t i) -> std::optional<Stream> {
        if (spent.load() >= kRecompressRunLimit) return std::nullopt;
        const Stream& s = found[first + i].stream;
        const std::uint64_t left = kRecompressRunLimit - std::min(kRecompressRunLimit, spent.load());
        if (found[first + i].unfiltered) return flate_unfiltered(s);
        std::uint64_t inflated = 0;
        // Level 9 for every stream: the strongest level codes a few per cent
        // shorter in ten times the time.
        auto result = recompress_flate(s, std::min(kRecompressStreamLimit, left), &inflated, false);
        // A stream that did not inflate within the limit is charged its
        // stored size only: it stopped at the limit or earlier.
        spent.fetch_add(inflated + s.data.size());
        return result;
    };
    const unsigned processors = std::thread::hardware_concurrency();
    const std::size_t threads = settings.threads ? std::max<std::size_t>(1, *settings.threads)
                                                 : std::clamp<std::size_t>(processors / 2, 1, images::kMaxThreads);
    const std::function<bool(std::size_t)> go_on = [](std::size_t) { return true; };
    // Groups of streams, each announced to the callback before it is
    // worked and stored once done.
    while (first < found.size()) {
        std::size_t count = 0;
        std::uint64_t stored = 0;
        while (first + count < found.size() && count < kRecompressGroupStreams && stored < kRecompressGroupBytes)
            stored += found[first + count++].stream.data.size();
        if (progress && !progress(Stage::cleanup())) return fail(OptimizeError::cancelled());
        // A worker for each share of stored bytes: each thread costs its
        // start and its compressor's tables, more than a small group's work.
        const std::size_t workers =
            std::min<std::uint64_t>(threads, 1 + stored / kRecompressBytesPerWorker);
        auto slots = std::move(pool::map<std::optional<Stream>>(count, workers, compute, go_on).slots);
        for (std::size_t i = 0; i < count; ++i) {
            auto& slot = slots[i];
            if (!slot || !*slot) continue;
            const ObjRef ref = found[first + i].ref;
            if (auto ok = doc.set_existing(ref.num, ref.generation, Object(std::move(**slot))); !ok)
                return fail(ok.error());
            ++(found[first + i].unfiltered ? stats.streams_compressed : stats.streams_recompressed);
        }
        first += count;
    }
    return {};
}

}  // namespace dovel_optimize
