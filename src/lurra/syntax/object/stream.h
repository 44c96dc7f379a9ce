// Streams: a dictionary and the byte range of the stored data, delimited in
// four attempts (declared Length and "endstream"; declared Length and what
// follows, strictly; a search for "endstream"; declared Length alone), then
// decrypted and run through the filter chain on demand.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "lurra/syntax/filter.h"
#include "lurra/syntax/object/dict.h"

namespace lurra_syntax::object::stream {

using reader::ReaderContext;
using xref::XRef;

using filter::Filter;
using filter::FilterFailure;
using filter::FilterResult;
using filter::ImageHints;
using filter::RawData;

// The filters of a stream with their parameters: always equally long, an
// empty dictionary for a filter without parameters.
struct FiltersAndParams {
    std::vector<Filter> filters;
    std::vector<Dict> params;
};

struct Stream {
    Dict dict;
    Bytes data;  // as stored, borrowed

    static std::optional<Stream> read(Reader& r, const ReaderContext& context);
    // The stream whose dictionary `dict` was just read from `start` to r.pos
    // (a caller that read the dictionary to see what follows it): the same as
    // read(r, context) from `start`, without reading the dictionary again.
    static std::optional<Stream> read_after_dict(Reader& r, Dict dict, std::size_t start);

    // The stored data, decrypted when the document and context call for it;
    // an empty owned sequence when decryption fails. Always present.
    std::optional<RawData> raw_data() const;
    FiltersAndParams filters_and_params() const;

    std::expected<RawData, FilterFailure> decoded() const;
    std::expected<RawData, FilterFailure> decoded_within(std::uint64_t limit) const;
    std::expected<FilterResult, FilterFailure> decoded_image(const ImageHints& hints) const;
    std::expected<FilterResult, FilterFailure> decode_raw_within(RawData raw,
                                                                 const ImageHints& hints,
                                                                 std::uint64_t limit) const;
    // The same through the first `steps` entries of the filter list only,
    // each with the limit it has in the whole chain.
    std::expected<FilterResult, FilterFailure> decode_raw_steps(RawData raw, const ImageHints& hints,
                                                                std::uint64_t limit, std::size_t steps) const;

    friend bool operator==(const Stream& a, const Stream& b);
};

// A stream body by its declared Length, the reader after ">>"; strict checks
// what follows the data.
std::optional<Stream> parse_declared(Reader& r, const Dict& dict, bool strict);

// The first proper "endstream" (not followed by a regular byte) at or after
// `from` in the reader's data: positions found once per buffer of the
// document, else a plain search.
std::optional<std::size_t> find_endstream(const Reader& r, std::size_t from,
                                          const ReaderContext& context);

}  // namespace lurra_syntax::object::stream

namespace lurra_syntax::object {
using stream::Stream;
}

namespace lurra_syntax::reader {
template <>
struct Readable<object::Stream> {
    static std::optional<object::Stream> read(Reader& r, const ReaderContext& c) {
        return object::Stream::read(r, c);
    }
};
}  // namespace lurra_syntax::reader
