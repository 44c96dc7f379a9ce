/*
 * Turns a list of content streams into a queue of pieces and drains that queue from the front on
 * request. The constructor decides per stream whether its bytes are copied, inflated lazily,
 * borrowed from earlier inflation or decoded at once, and fixes the output limit from the raw
 * sizes. read_into then appends from the front piece, dropping pieces as they run out, and counts
 * its output across calls against that limit. Earlier inflated bytes are found through a
 * thread-local pointer, which matters only while a reader is being constructed.
 */
#include "lurra/syntax/page/content_reader.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "lurra/syntax/filter/lzw_flate.h"
#include "lurra/syntax/page.h"

namespace lurra_syntax::page {

using filter::Filter;
using filter::RawData;
using filter::lzw_flate::PredictorParams;
using filter::lzw_flate::flate::fallback::FlateState;
using object::ObjectIdentifier;
using object::Stream;

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

thread_local const InflatedContent* inflated_in_use = nullptr;

ObjectIdentifier identity(const Stream& s) {
    const auto* data = s.dict.context().data();
    return data && data->object_id ? *data->object_id : ObjectIdentifier{0, 0};
}

}  // namespace

// Subtracting from the cap cannot wrap, because bytes_ never passes kMaxBytes. A key already
// present keeps its first bytes, is not counted again and still returns true.
bool InflatedContent::add(const std::uint8_t* raw, std::size_t raw_size, std::vector<std::uint8_t> inflated) {
    if (inflated.size() > kMaxBytes - bytes_) return false;
    // Taken before the move below, which may leave the vector empty.
    const std::size_t size = inflated.size();
    if (entries_.try_emplace({raw, raw_size}, std::move(inflated)).second) bytes_ += size;
    return true;
}

const std::vector<std::uint8_t>* InflatedContent::find(const std::uint8_t* raw, std::size_t raw_size) const {
    const auto at = entries_.find({raw, raw_size});
    return at == entries_.end() ? nullptr : &at->second;
}

// Scopes nest: the previous pointer is kept in outer_ and put back on destruction, so they must
// end in reverse order on the thread that made them. A null content switches the lookup off for
// the scope.
UseInflatedContent::UseInflatedContent(const InflatedContent* content) : outer_(inflated_in_use) {
    inflated_in_use = content;
}

UseInflatedContent::~UseInflatedContent() { inflated_in_use = outer_; }

ContentReader::ContentReader(std::vector<Stream> streams, bool separators) {
    std::set<std::pair<std::int32_t, std::int32_t>> seen;
    std::uint64_t raw_total = 0;
    std::uint64_t advance = 0;  // decoded in advance plus separators
    bool cut = false;           // the advance allowance ended the list
    for (Stream& s : streams) {
        const ObjectIdentifier id = identity(s);
        auto raw = s.raw_data();
        // Counted even after the cut, so the output limit depends on the whole list and not on
        // where advance decoding stopped.
        if (seen.insert({id.num, id.generation}).second) raw_total = saturating_add(raw_total, raw->size());
        if (cut) continue;
        const auto fp = s.filters_and_params();
        Piece piece;
        if (fp.filters.empty()) {
            piece.kind = Piece::Kind::Raw;
            piece.bytes = std::move(*raw);
        } else if (fp.filters.size() == 1 && fp.filters[0] == Filter::FlateDecode &&
                   PredictorParams::from_params(fp.params[0]).predictor == 1) {
            // Inflated already: handed out as it is, as the inflation would
            // hand it out (the same bytes under the same limit).
            const std::vector<std::uint8_t>* done =
                inflated_in_use && raw->is_borrowed() ? inflated_in_use->find(raw->data(), raw->size()) : nullptr;
            // The piece only borrows these bytes, so the InflatedContent must outlive the reader,
            // although the UseInflatedContent scope may end once the reader is built.
            if (done) {
                piece.kind = Piece::Kind::Raw;
                piece.bytes = RawData::borrowed(filter::Bytes(*done));
            } else {
                piece.kind = Piece::Kind::Inflating;
                piece.bytes = std::move(*raw);
                piece.flate = std::make_unique<FlateState>(piece.bytes.bytes());
            }
        } else {
            // Only a stream that needs advance decoding can trigger the cut, but from then on
            // every later stream is dropped, unfiltered and Flate ones included.
            if (advance >= ADVANCE_LIMIT) {
                cut = true;
                continue;
            }
            // The stream gets only what is left: after 200,000,000 bytes, the next may decode to
            // at most 68,435,456.
            auto decoded = s.decode_raw_within(std::move(*raw), filter::ImageHints{}, ADVANCE_LIMIT - advance);
            // A stream that fails to decode is left out together with its separator, and the ones
            // after it are still read.
            if (!decoded) continue;
            piece.kind = Piece::Kind::Decoded;
            piece.bytes = RawData::owned(std::move(decoded->data).into_vec());
            decoded_in_advance_ = saturating_add(decoded_in_advance_, piece.bytes.size());
            advance = saturating_add(advance, piece.bytes.size());
        }
        pieces_.push_back(std::move(piece));
        if (separators) {
            Piece sep;
            sep.kind = Piece::Kind::Separator;
            pieces_.push_back(std::move(sep));
            advance = saturating_add(advance, 1);
        }
    }
    // Dividing first avoids overflow in the product. A raw total of 1,000,000 scales to
    // 64,000,000, so the floor of 268,435,456 applies; 5,000,000 gives 320,000,000.
    const std::uint64_t scaled =
        raw_total > UINT64_MAX / OUTPUT_FACTOR ? UINT64_MAX : raw_total * OUTPUT_FACTOR;
    limit_ = scaled > OUTPUT_FLOOR ? scaled : OUTPUT_FLOOR;
}

bool ContentReader::exhausted(const Piece& p) const {
    switch (p.kind) {
        case Piece::Kind::Raw:
        case Piece::Kind::Decoded: return p.pos >= p.bytes.size();
        case Piece::Kind::Separator: return p.given;
        case Piece::Kind::Inflating:
            // Data that ends where a header is expected counts as used up even though the state
            // never finished.
            return p.flate->finished() ||
                   (p.flate->expects_header() && p.flate->input_position() >= p.bytes.size());
    }
    return true;
}

std::size_t ContentReader::read_into(std::vector<std::uint8_t>& out, std::size_t n) {
    const std::size_t start = out.size();
    const std::size_t target = n > SIZE_MAX - start ? SIZE_MAX : start + n;
    if (out.size() >= target || pieces_.empty()) return 0;
    while (out.size() < target) {
        while (!pieces_.empty() && exhausted(pieces_.front())) pieces_.pop_front();
        // Tested before the limit, so content that ends exactly on the limit is not reported as
        // truncated.
        if (pieces_.empty()) break;
        if (produced_ >= limit_) {
            truncated_ = true;
            pieces_.clear();
            break;
        }
        const std::uint64_t allowed = limit_ - produced_;
        // An absolute length of out, not a count: with 100 bytes already there, n of 50 and 20
        // still allowed, target is 150 and stop is 120.
        const std::size_t stop =
            allowed < target - out.size() ? out.size() + static_cast<std::size_t>(allowed) : target;
        Piece& p = pieces_.front();
        const std::size_t before = out.size();
        switch (p.kind) {
            case Piece::Kind::Raw:
            case Piece::Kind::Decoded: {
                const std::size_t k = std::min(stop - out.size(), p.bytes.size() - p.pos);
                out.insert(out.end(), p.bytes.data() + p.pos, p.bytes.data() + p.pos + k);
                p.pos += k;
                break;
            }
            case Piece::Kind::Inflating: {
                const std::uint64_t in_before = p.flate->input_position();
                p.flate->decode_into(p.bytes.bytes(), out, stop);
                // A state that neither produced nor read anything never will:
                // it ends here instead of being asked again for ever.
                if (out.size() == before && p.flate->input_position() == in_before) pieces_.pop_front();
                break;
            }
            case Piece::Kind::Separator:
                out.push_back(' ');
                p.given = true;
                break;
        }
        // Separators count towards the limit too. p may refer to a popped piece by now, so only
        // out is consulted.
        produced_ += out.size() - before;
    }
    return out.size() - start;
}

ContentReader content_reader_of(const object::Dict& page) {
    if (auto stream = page.get<Stream>("Contents")) {
        std::vector<Stream> one;
        one.push_back(std::move(*stream));
        return ContentReader(std::move(one), false);
    }
    if (auto array = page.get<object::Array>("Contents")) {
        std::vector<Stream> streams;
        auto it = array->iter<Stream>();
        while (auto s = it.next()) streams.push_back(std::move(*s));
        // An empty array also yields no bytes, but its limit is OUTPUT_FLOOR, whereas the default
        // reader's is 0.
        return ContentReader(std::move(streams), true);
    }
    return ContentReader();
}

ContentReader Page::content_reader() const { return content_reader_of(dict_); }

}  // namespace lurra_syntax::page
