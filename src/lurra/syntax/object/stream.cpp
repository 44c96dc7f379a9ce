/*
 * Finds the data of a stream after its dictionary, decrypts it and runs its filters. Stream::read
 * parses the dictionary and read_after_dict tries several ways to find where the data ends, each
 * working on a copy of the reader so that a failed try leaves the position alone. The Stream keeps
 * a view of the undecoded bytes. raw_data yields them decrypted where needed, and the decoded
 * functions pass that result to decode_raw_steps, which feeds each filter's output to the next.
 * filters_and_params pairs each filter with its parameters and serves both stages.
 */
#include "lurra/syntax/object/stream.h"

#include <algorithm>
#include <cstring>

#include "lurra/syntax/data.h"
#include "lurra/syntax/filter/ccitt.h"
#include "lurra/syntax/filter/dct.h"
#include "lurra/syntax/filter/jbig2.h"
#include "lurra/syntax/filter/jpx.h"
#include "lurra/syntax/filter/lzw_flate.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/util.h"

namespace lurra_syntax::object::stream {

using byte_reader::is_regular;
using byte_reader::is_white_space;

namespace {

constexpr std::uint8_t kEndstream[] = {'e', 'n', 'd', 's', 't', 'r', 'e', 'a', 'm'};

// `word` at the position, ending properly (the data ends or a byte that is
// not regular follows); the position is not moved.
bool keyword_at(const Reader& r, std::string_view word) {
    // The length is checked first so that memcmp stays inside the data.
    if (r.remaining() < word.size()) return false;
    if (std::memcmp(r.data.data() + r.pos, word.data(), word.size()) != 0) return false;
    const std::size_t after = r.pos + word.size();
    return after >= r.data.size() || !is_regular(r.data[after]);
}

// "stream", SPACE and TAB, then LF, CR LF or CR; the reader ends at the data.
bool stream_start(Reader& r) {
    r.skip_white_spaces_and_comments();
    if (!r.eat("stream")) return false;
    while (r.pos < r.data.size() && (r.data[r.pos] == ' ' || r.data[r.pos] == '\t')) ++r.pos;
    // Data that ends before any line break holds no stream, not even an empty one.
    if (r.pos >= r.data.size()) return false;
    if (r.data[r.pos] == '\n') {
        ++r.pos;
        return true;
    }
    if (r.data[r.pos] == '\r') {
        ++r.pos;
        // CR LF is consumed as a pair; otherwise the LF would become the first byte of the stream
        // data.
        if (r.pos < r.data.size() && r.data[r.pos] == '\n') ++r.pos;
        return true;
    }
    return false;
}

// The declared Length: a direct unsigned 32-bit integer or a reference
// fetched as one.
std::optional<std::uint32_t> declared_length(const Dict& dict) {
    auto raw = dict.get_raw<std::uint32_t>("Length");
    if (!raw) return std::nullopt;
    if (!raw->is_ref) return raw->value;
    return reader::resolve<std::uint32_t>(raw->ref.id(), dict.context());
}

// The data range of `length` bytes at the position, or nothing.
std::optional<Bytes> take(const Reader& r, std::uint64_t length) {
    // Compares the length with what remains instead of adding it to the position, so a huge
    // declared length cannot overflow.
    if (length > r.remaining()) return std::nullopt;
    return r.data.subspan(r.pos, static_cast<std::size_t>(length));
}

// The strongest evidence for a stream: the declared length fits and "endstream" stands right after
// the data and its padding. On success the reader ends after that keyword; on failure it has not
// moved.
std::optional<Stream> by_declared_and_endstream(Reader& r, const Dict& dict,
                                                std::optional<std::uint32_t> length) {
    if (!length) return std::nullopt;
    Reader q = r;
    if (!stream_start(q)) return std::nullopt;
    auto data = take(q, *length);
    if (!data) return std::nullopt;
    q.pos += data->size();
    q.skip_padding();
    if (!keyword_at(q, "endstream")) return std::nullopt;
    q.pos += 9;
    r.pos = q.pos;
    return Stream{dict, *data};
}

// Ignores the declared length and takes everything up to the next "endstream". The reader ends
// after the keyword.
std::optional<Stream> by_search(Reader& r, const Dict& dict) {
    Reader q = r;
    if (!stream_start(q)) return std::nullopt;
    const std::size_t start = q.pos;
    auto hit = find_endstream(q, start, dict.context());
    if (!hit) return std::nullopt;
    // White space before the keyword is trimmed, since without a length it cannot be told from
    // data. Data that itself ends in white space bytes loses them here, which is one reason the
    // declared length is tried first. The start bound lets an all-blank stream become empty.
    std::size_t end = *hit;
    while (end > start && is_white_space(q.data[end - 1])) --end;
    r.pos = *hit + 9;
    return Stream{dict, q.data.subspan(start, end - start)};
}

// Whether an object header follows: digits, digits, "obj".
bool object_header_at(Reader q) {
    // Two runs of digits are needed: "12 0 obj" matches, but "120 obj" fails on the second round.
    // The reader is a by-value copy, so the caller's position does not change.
    for (int k = 0; k < 2; ++k) {
        const std::size_t start = q.pos;
        while (q.pos < q.data.size() && q.data[q.pos] >= '0' && q.data[q.pos] <= '9') ++q.pos;
        if (q.pos == start) return false;
        q.skip_white_spaces_and_comments();
    }
    return keyword_at(q, "obj");
}

// Takes the declared length without demanding a clean "endstream". When strict, what follows must
// still look like the end of a stream; otherwise any length that fits is accepted. On success the
// reader stops at the end of the data, before any keyword, unlike the two functions above.
std::optional<Stream> declared(Reader& r, const Dict& dict, std::optional<std::uint32_t> length,
                               bool strict) {
    if (!length) return std::nullopt;
    Reader q = r;
    if (!stream_start(q)) return std::nullopt;
    auto data = take(q, *length);
    if (!data) return std::nullopt;
    q.pos += data->size();
    Stream s{dict, *data};
    const std::size_t end = q.pos;
    // Uses the end saved before the checks below, because they move q past padding and keywords.
    auto accept = [&]() -> std::optional<Stream> {
        r.pos = end;
        return s;
    };
    if (!strict || q.at_end()) return accept();
    q.skip_padding_and_comments();
    if (q.at_end()) return accept();
    if (keyword_at(q, "endstream")) return accept();
    // Set once a cut-off "endstrea" or an "endobj" has been seen. Without one of them, a following
    // "xref" or object header is not enough to trust the length.
    bool noted = false;
    if (keyword_at(q, "endstrea")) {
        noted = true;
        q.pos += 8;
        q.skip_white_spaces_and_comments();
        if (q.at_end()) return accept();
    }
    if (keyword_at(q, "endobj")) {
        noted = true;
        q.pos += 6;
        q.skip_white_spaces_and_comments();
        if (q.at_end()) return accept();
    }
    if (!noted) return std::nullopt;
    // After a damaged or missing "endstream", the length is confirmed only if the next thing is
    // one that can follow an object, such as "xref" or "13 0 obj".
    if (keyword_at(q, "xref") || keyword_at(q, "trailer") || keyword_at(q, "startxref") ||
        object_header_at(q))
        return accept();
    return std::nullopt;
}

}  // namespace

// Returns the position of the next "endstream" at or after `from`; both positions count from the
// start of the reader's data, not of the file.
std::optional<std::size_t> find_endstream(const Reader& r, std::size_t from,
                                          const ReaderContext& context) {
    const XRef& store = context.xref();
    if (!store.empty()) {
        const data::Data& d = *store.repr()->data;
        Bytes file = d.view();
        const std::uint8_t* base = file.data();
        const std::uint8_t* begin = r.data.data();
        // The file's shared index can be used only when the reader's data is a part of the file's
        // own buffer. Data held elsewhere, such as a decoded copy, falls through to the plain
        // search.
        if (!file.empty() && begin >= base && begin + r.data.size() <= base + file.size()) {
            const std::size_t offset = static_cast<std::size_t>(begin - base);
            // The index works in file positions. If the reader's data starts at file byte 1000 and
            // `from` is 20, the search starts at 1020, and a hit at 1500 is returned as 500.
            auto hit = d.endstreams.first_at_or_after(file, offset + from, offset + r.data.size());
            if (!hit) return std::nullopt;
            return *hit - offset;
        }
    }
    std::size_t k = from;
    while (k < r.data.size()) {
        auto hit = util::find_needle(r.data.subspan(k), kEndstream);
        if (!hit) return std::nullopt;
        const std::size_t p = k + *hit;
        // The keyword must end properly, so "endstreams" is passed over and the search resumes one
        // byte further on.
        if (p + 9 >= r.data.size() || !is_regular(r.data[p + 9])) return p;
        k = p + 1;
    }
    return std::nullopt;
}

// Unlike read_after_dict, this makes no search for "endstream" and does not look at the F key.
std::optional<Stream> parse_declared(Reader& r, const Dict& dict, bool strict) {
    return declared(r, dict, declared_length(dict), strict);
}

std::optional<Stream> Stream::read(Reader& r, const ReaderContext& context) {
    const std::size_t start = r.pos;
    auto dict = Dict::read(r, context);
    if (!dict) {
        r.pos = start;
        return std::nullopt;
    }
    return read_after_dict(r, std::move(*dict), start);
}

std::optional<Stream> Stream::read_after_dict(Reader& r, Dict dict, std::size_t start) {
    // A dictionary with an F key is refused before any data is looked for, and the reader goes
    // back to the start.
    if (dict.contains_key("F")) {
        r.pos = start;
        return std::nullopt;
    }
    // Fetched once for all the tries below, as it may mean resolving a reference.
    const auto length = declared_length(dict);
    // The order runs from the best-supported end to the weakest. The unchecked declared length
    // comes last because it accepts anything that fits; placed earlier, it would hide a real
    // "endstream" that the search can find.
    if (auto s = by_declared_and_endstream(r, dict, length)) return s;
    if (auto s = declared(r, dict, length, true)) return s;
    if (auto s = by_search(r, dict)) return s;
    if (auto s = declared(r, dict, length, false)) return s;
    r.pos = start;
    return std::nullopt;
}

// Each path returns a value, possibly an empty one, and decoded_within and decoded_image rely on
// this when they dereference the result untested.
std::optional<RawData> Stream::raw_data() const {
    const ReaderContext& context = dict.context();
    const auto* d = context.data();
    // Without a decryptor there is nothing to undo. Data inside a content stream or an object
    // stream was already decrypted along with its container, so decrypting it again would garble
    // it.
    if (!d || !d->xref.has_decryptor() || d->in_content_stream || d->in_object_stream)
        return RawData::borrowed(data);
    // Cross-reference streams are not encrypted in PDF, even when the rest of the file is.
    if (auto type = dict.get<Name>("Type"); type && type->is("XRef")) return RawData::borrowed(data);
    const auto fp = filters_and_params();
    xref::DecryptTarget target{xref::DecryptTarget::Kind::Stream, {}};
    // Declared outside the loop because as_str may return a view into this name's own bytes, which
    // must live until the decrypt call.
    std::optional<Name> crypt_name;
    if (fp.filters.size() <= 9) {
        for (std::size_t k = 0; k < fp.filters.size(); ++k) {
            // Only the first Crypt filter chooses the target; without a Name parameter it means
            // "Identity". Lists longer than nine filters are not searched and keep the general
            // stream target.
            if (fp.filters[k] != Filter::Crypt) continue;
            crypt_name = fp.params[k].get<Name>("Name");
            target.kind = xref::DecryptTarget::Kind::Named;
            target.name = crypt_name ? crypt_name->as_str() : std::string_view("Identity");
            break;
        }
    }
    const ObjectIdentifier id = d->object_id.value_or(ObjectIdentifier{0, 0});
    auto plain = d->xref.decrypt(id.num, id.generation, data, target);
    // A failed decryption gives empty data instead of the encrypted bytes.
    return RawData::owned(plain ? std::move(*plain) : std::vector<std::uint8_t>());
}

namespace {

// The filter named by a direct or referenced name under `key`; `present`
// tells whether a name stood there at all.
std::optional<Name> filter_name(const Dict& dict, std::string_view key) {
    auto raw = dict.get_raw<Name>(key);
    if (!raw) return std::nullopt;
    if (!raw->is_ref) return raw->value;
    return reader::resolve<Name>(raw->ref.id(), dict.context());
}

}  // namespace

// Builds two lists of equal length, where params[k] belongs to filters[k]. Filters that from_name
// does not know are left out of both.
FiltersAndParams Stream::filters_and_params() const {
    // Parameters: a single set, a list, or none.
    std::optional<Dict> single;
    std::vector<Dict> list;
    bool have_list = false;
    auto params = dict.get<Object>("DP");
    if (!params) params = dict.get<Object>("DecodeParms");
    if (params) {
        if (const Dict* p = params->as<Dict>()) {
            single = *p;
        } else if (const Array* a = params->as<Array>()) {
            have_list = true;
            array::ArrayIter it(*a);
            while (auto e = it.next()) {
                std::optional<Dict> entry;
                if (e->is_ref)
                    entry = reader::resolve<Dict>(e->ref.id(), a->context);
                else if (const Dict* p = e->value->as<Dict>())
                    entry = *p;
                // An entry that is null or not a dictionary still takes a place in the list, so
                // that later parameters stay lined up with their filters.
                list.push_back(entry.value_or(Dict()));
            }
        }
    }
    auto params_for = [&](std::size_t position) -> Dict {
        // A single parameter set belongs to the first filter alone; filters after it get an empty
        // dictionary.
        if (single) return position == 0 ? *single : Dict();
        if (have_list && position < list.size()) return list[position];
        return Dict();
    };

    FiltersAndParams out;
    for (const char* key : {"F", "Filter"}) {
        auto name = filter_name(dict, key);
        if (!name) continue;
        if (auto f = filter::from_name(name->view())) {
            out.filters.push_back(*f);
            out.params.push_back(params_for(0));
            return out;
        }
        // The first key holding a name settles the single-name form even if the name is unknown;
        // only the array form is tried after that.
        break;
    }
    auto arr = dict.get<Array>("F");
    if (!arr) arr = dict.get<Array>("Filter");
    if (!arr) return out;
    Reader r(arr->content);
    // The position counts the unknown filters too. If the first of two names is unknown, the
    // second becomes filters[0] but still takes the parameters at index 1.
    for (std::size_t position = 0;; ++position) {
        r.skip_white_spaces_and_comments();
        if (r.at_end()) break;
        std::optional<Name> name;
        const std::size_t start = r.pos;
        if (auto ref = ObjRef::read(r)) {
            name = reader::resolve<Name>(ref->id(), arr->context);
        } else {
            // A failed reference read may leave the reader partway through the entry, so the
            // position is restored before trying a name.
            r.pos = start;
            name = Name::read(r);
        }
        // An entry that gives no name ends the list, and the filters found before it are kept.
        if (!name) break;
        if (auto f = filter::from_name(name->view())) {
            out.filters.push_back(*f);
            out.params.push_back(params_for(position));
        }
    }
    return out;
}

std::expected<RawData, FilterFailure> Stream::decoded() const {
    return decoded_within(filter::NO_LIMIT);
}

std::expected<RawData, FilterFailure> Stream::decoded_within(std::uint64_t limit) const {
    // Empty hints mean that no image size is expected, so the room for the output can be estimated
    // only from the lengths in the dictionary.
    auto r = decode_raw_within(std::move(*raw_data()), ImageHints{}, limit);
    if (!r) return std::unexpected(r.error());
    return std::move(r->data);
}

std::expected<FilterResult, FilterFailure> Stream::decoded_image(const ImageHints& hints) const {
    return decode_raw_within(std::move(*raw_data()), hints, filter::NO_LIMIT);
}

std::expected<FilterResult, FilterFailure> Stream::decode_raw_within(RawData raw,
                                                                     const ImageHints& hints,
                                                                     std::uint64_t limit) const {
    return decode_raw_steps(std::move(raw), hints, limit, SIZE_MAX);
}

namespace {

// The bytes of the decoded image when the hints give its geometry and the
// step is the last: what its data filter is expected to give. 0 otherwise.
std::uint64_t expected_image_bytes(bool last, const ImageHints& hints) {
    if (!last || hints.width == 0 || hints.height == 0 || !hints.bits_per_component || !hints.component_count)
        return 0;
    // With a width of 10, a height of 4 and one 1-bit component, a row has 10 bits, rounded up to
    // 2 bytes, and the image has 8 bytes. An overflowing product gives 0, meaning no estimate.
    std::uint64_t bits = 0, bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(hints.width),
                               static_cast<std::uint64_t>(*hints.bits_per_component) * *hints.component_count,
                               &bits) ||
        __builtin_mul_overflow((bits + 7) / 8, static_cast<std::uint64_t>(hints.height), &bytes))
        return 0;
    return bytes;
}

// The bytes of one row of the decoded image when the hints give its
// geometry and the step is the last; 0 otherwise.
std::uint64_t image_row_bytes(bool last, const ImageHints& hints) {
    if (!last || hints.width == 0 || hints.height == 0 || !hints.bits_per_component || !hints.component_count)
        return 0;
    std::uint64_t bits = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(hints.width),
                               static_cast<std::uint64_t>(*hints.bits_per_component) * *hints.component_count, &bits))
        return 0;
    return (bits + 7) / 8;
}

// The decoded length the dictionary states, as embedded font programs give
// it in /Length1 to /Length3 (their parts' lengths); 0 when it states none.
std::uint64_t stated_decoded_length(const Dict& dict) {
    std::uint64_t total = 0;
    for (const char* key : {"Length1", "Length2", "Length3"}) {
        // Missing keys are passed over: 1000 and 500 with no Length2 give 1500.
        const auto v = dict.get<std::uint64_t>(key);
        if (!v || __builtin_add_overflow(total, *v, &total)) continue;
    }
    return total;
}

}  // namespace

// Runs at most `steps` entries of the filter list, so a caller can stop before the end. Crypt
// entries count as steps but do nothing here, since raw_data has already dealt with them. One
// failing filter fails the whole call and its partial result is dropped.
std::expected<FilterResult, FilterFailure> Stream::decode_raw_steps(RawData raw, const ImageHints& hints,
                                                                    std::uint64_t limit, std::size_t steps) const {
    const auto fp = filters_and_params();
    const std::size_t n = fp.filters.size();
    // When the list ends in Crypt, no step counts as the last one, so the image hints and stated
    // lengths are not used to size any output.
    const bool has_last = n > 0 && fp.filters.back() != Filter::Crypt;
    FilterResult result{std::move(raw), std::nullopt};
    // What the last data filter is expected to give, as a hint for its room.
    auto expected_size = [&](bool last) -> std::uint64_t {
        if (!last) return 0;
        if (const std::uint64_t image = expected_image_bytes(last, hints)) return image;
        return stated_decoded_length(dict);
    };
    for (std::size_t k = 0; k < std::min(n, steps); ++k) {
        const Filter f = fp.filters[k];
        if (f == Filter::Crypt) continue;
        const bool last = has_last && k + 1 == n;
        const std::uint64_t step = filter::step_limit(last, hints, limit);
        // A view into result.data, so result may be replaced only after the filter has returned.
        Bytes input = result.data.bytes();
        std::optional<std::vector<std::uint8_t>> out;
        switch (f) {
            case Filter::AsciiHexDecode: out = filter::decode_ascii_hex(input); break;
            case Filter::Ascii85Decode: out = filter::decode_ascii_85(input, step); break;
            case Filter::RunLengthDecode:
                out = filter::decode_run_length(input, step, image_row_bytes(last, hints));
                break;
            case Filter::LzwDecode: out = filter::lzw_flate::lzw_decode(input, fp.params[k], step); break;
            case Filter::FlateDecode:
                out = filter::lzw_flate::flate_decode(input, fp.params[k], step, last, hints.height,
                                                      expected_size(last));
                break;
            case Filter::CcittFaxDecode:
            case Filter::DctDecode:
            case Filter::JpxDecode:
            case Filter::Jbig2Decode: {
                // The image codecs bound themselves, outside the step limits.
                auto image = f == Filter::DctDecode     ? filter::dct::decode(input, fp.params[k], hints)
                             : f == Filter::JpxDecode   ? filter::jpx::decode(input, fp.params[k], hints)
                             : f == Filter::Jbig2Decode ? filter::jbig2::decode(input, fp.params[k], hints)
                                                        : filter::ccitt::decode(input, fp.params[k], hints);
                if (!image) return std::unexpected(image.error());
                result = std::move(*image);
                // A caller's limit cuts an image's rows as it cuts a data
                // filter's bytes.
                if (result.data.size() > limit) {
                    std::vector<std::uint8_t> cut = std::move(result.data).into_vec();
                    // Only reached when the data is longer than the limit, so this always shortens
                    // it. The image description is then dropped, as it no longer matches the
                    // bytes.
                    cut.resize(limit);
                    result.data = RawData::owned(std::move(cut));
                    result.image.reset();
                }
                // Goes to the next filter, past the shared ending below, which would clear the
                // image description just set.
                continue;
            }
            default:
                return std::unexpected(FilterFailure::ImageCodec);
        }
        if (!out) return std::unexpected(FilterFailure::DataFilter);
        result.data = RawData::owned(std::move(*out));
        // The output of a data filter is plain bytes, so a description left by an earlier image
        // step no longer applies.
        result.image.reset();
    }
    return result;
}

// Compares the dictionaries and the undecoded bytes, so two streams that decode to the same
// content through different filters are not equal.
bool operator==(const Stream& a, const Stream& b) {
    return a.dict == b.dict &&
           std::equal(a.data.begin(), a.data.end(), b.data.begin(), b.data.end());
}

}  // namespace lurra_syntax::object::stream
