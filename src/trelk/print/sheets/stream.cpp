/*
 * Reads one numbered object out of a file's bytes and turns its stream slice into decoded bytes.
 * indirect parses the header and object, then finds the end of the stream data, by /Length when
 * endstream follows it and otherwise by a search whose results an EndstreamSearch can share
 * between calls. The slice points into the caller's buffer, which must outlive it. decode takes
 * the dictionary and the slice, runs inflate and then unpredict, and charges the output size. The
 * Budget is shared by both steps: once it is exhausted, both return nothing.
 */
#include "trelk/print/sheets/stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "trelk/print/sheets/lexer.h"

namespace trelk_print::sheets {
namespace {

// Being the largest value, it satisfies `from <= it->second` for any start, so one failed search
// also answers every later start. No match can have this offset.
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kEndstream = "endstream";

// PNG predictor parameter ranges.
constexpr std::int64_t kMaxColors = 32;
constexpr std::int64_t kMaxColumns = 1'048'576;

std::optional<std::uint64_t> plain_search(Bytes data, std::uint64_t from) {
    // Without this check, data.size() - from would wrap around for a start past the end.
    if (from >= data.size()) return std::nullopt;
    const void* hit = memmem(data.data() + from, data.size() - from, kEndstream.data(), kEndstream.size());
    if (!hit) return std::nullopt;
    return static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - data.data());
}

// A predictor parameter: the default when absent or not an integer, none
// when an integer outside [lo, hi].
std::optional<std::int64_t> parameter(const Dict& params, std::string_view key, std::int64_t fallback, std::int64_t lo,
                                      std::int64_t hi) {
    const Obj* v = get(params, key);
    if (!v) return fallback;
    auto i = v->int_();
    if (!i) return fallback;
    if (*i < lo || *i > hi) return std::nullopt;
    return *i;
}

// PNG's Paeth choice: the neighbour nearest to a + b - c. Ties go to a, then b, then c, and that
// order must match the encoder's. For a=10, b=20, c=15 the estimate is 15, the distances are 5, 5
// and 0, and c wins.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// Whether the parameters ask for no change (no predictor, or Predictor 1).
bool unchanged(const Dict* params) {
    if (!params) return true;
    const Obj* p = get(*params, "Predictor");
    if (!p) return true;
    auto v = p->int_();
    return !v || *v == 1;
}

}  // namespace

// The map holds offsets only, so one instance must be used with the same data throughout. With 0
// -> 3 stored, a start of 2 is answered from the map, while a start of 4 lies past that match and
// is searched anew.
std::optional<std::uint64_t> EndstreamSearch::find(Bytes data, std::uint64_t from) {
    auto it = known_.upper_bound(from);
    if (it != known_.begin()) {
        --it;
        // No occurrence starts in [it->first, it->second), so none in [from, it->second).
        if (from <= it->second) {
            if (it->second == kNone) return std::nullopt;
            return it->second;
        }
    }
    auto found = plain_search(data, from);
    known_[from] = found ? *found : kNone;
    return found;
}

std::optional<Indirect> indirect(Bytes data, std::uint64_t offset, Budget& budget, EndstreamSearch* search) {
    Lexer lx = Lexer::within(data, offset, budget);
    auto number = lx.unsigned_();
    if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    if (!lx.unsigned_()) return std::nullopt;
    if (!lx.keyword("obj")) return std::nullopt;
    auto object = lx.object(0);
    // A lexer that hit its own limit exhausts the whole budget, which tells the caller this was
    // not merely a malformed object.
    if (lx.exceeded) {
        budget.exhausted = true;
        return std::nullopt;
    }
    if (budget.exhausted || !budget.parsed(lx) || !object) return std::nullopt;
    Indirect out{std::move(*object), std::nullopt, static_cast<std::uint32_t>(*number)};
    const Dict* dict = out.object.as<Dict>();
    if (!dict || !lx.keyword("stream")) return out;
    // One line end after the keyword is skipped: CR LF, LF or a lone CR. A second one already
    // belongs to the data.
    std::uint64_t start = lx.pos;
    if (start < data.size() && data[start] == '\r') {
        ++start;
        if (start < data.size() && data[start] == '\n') ++start;
    } else if (start < data.size() && data[start] == '\n') {
        ++start;
    }
    if (const Obj* length = get(*dict, "Length")) {
        auto n = length->int_();
        // Comparing with the bytes left, instead of adding first, keeps a huge /Length from
        // overflowing start + n.
        if (n && *n >= 0 && static_cast<std::uint64_t>(*n) <= data.size() - start) {
            const std::uint64_t end = start + static_cast<std::uint64_t>(*n);
            Lexer check(data, end);
            // /Length is believed only if endstream comes next. With /Length 1 on "abc" the check
            // meets "bc" and the search below decides.
            if (check.keyword(kEndstream)) {
                out.stream = data.subspan(start, end - start);
                return out;
            }
        }
    }
    auto found = search ? search->find(data, start) : plain_search(data, start);
    if (!found) return std::nullopt;
    std::uint64_t end = *found;
    // Drops one line end before endstream, LF before CR so that CR LF goes as a pair. The end >
    // start tests keep empty data from losing the line end that precedes it.
    if (end > start && data[end - 1] == '\n') --end;
    if (end > start && data[end - 1] == '\r') --end;
    out.stream = data.subspan(start, end - start);
    return out;
}

Inflated inflate(Bytes input, bool zlib, std::uint64_t limit) {
    Inflated result;
    z_stream zs{};
    // 15 expects a zlib header and checksum; -15 means raw deflate with the same window size.
    if (inflateInit2(&zs, zlib ? 15 : -15) != Z_OK) return result;
    constexpr std::uint64_t kChunk = std::numeric_limits<uInt>::max();
    std::vector<std::uint8_t>& out = result.bytes;
    // Starts at twice the input and doubles up to the limit. For a 20-byte input and a limit of
    // 1000 the sizes run 64, 128, 256, 512, 1000.
    std::uint64_t size = std::min<std::uint64_t>(limit, std::max<std::uint64_t>(64, 2 * std::uint64_t{input.size()}));
    out.assign(size, 0);
    std::uint64_t consumed = 0, produced = 0;
    for (;;) {
        // zlib counts in uInt, so larger inputs are fed in chunks, the next one only when the last
        // is used up.
        if (zs.avail_in == 0 && consumed < input.size()) {
            const std::uint64_t n = std::min<std::uint64_t>(kChunk, input.size() - consumed);
            zs.next_in = const_cast<Bytef*>(input.data() + consumed);
            zs.avail_in = static_cast<uInt>(n);
            consumed += n;
        }
        if (produced == size) {
            if (size == limit) {
                // Full at the limit: done only if the stream ends with no more output.
                std::uint8_t probe = 0;
                zs.next_out = &probe;
                zs.avail_out = 1;
                const int ret = ::inflate(&zs, Z_NO_FLUSH);
                if (ret == Z_STREAM_END && zs.avail_out == 1) result.outcome = Inflated::Done;
                else if (zs.avail_out == 0) result.outcome = Inflated::Limit;
                else result.outcome = Inflated::Damaged;
                break;
            }
            size = std::min(limit, 2 * size);
            out.resize(size);
        }
        const std::uint64_t room = std::min<std::uint64_t>(kChunk, size - produced);
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(room);
        const int ret = ::inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;
        if (ret == Z_STREAM_END) {
            result.outcome = Inflated::Done;
            break;
        }
        // Z_BUF_ERROR only means that no progress was possible this time; more room or input may
        // cure it. The breaks from here on leave the outcome at its initial Damaged.
        if (ret != Z_OK && ret != Z_BUF_ERROR) break;  // bad data, checksum, dictionary
        // Room left but nothing more to give it: the input ended early.
        if (zs.avail_out != 0 && zs.avail_in == 0 && consumed >= input.size()) break;
        // With both room and input left, a further call could do no better, so this prevents an
        // endless loop.
        if (ret == Z_BUF_ERROR && zs.avail_out != 0 && zs.avail_in != 0) break;
    }
    inflateEnd(&zs);
    out.resize(produced);
    // Output cut off by the limit is discarded, unlike that of a damaged stream.
    if (result.outcome == Inflated::Limit) out.clear();
    return result;
}

std::optional<std::vector<std::uint8_t>> unpredict(Bytes data, const Dict* params, std::uint64_t limit) {
    if (unchanged(params)) return std::vector<std::uint8_t>(data.begin(), data.end());
    // Both dereferences rely on unchanged() having returned false, which proves that Predictor
    // exists and is an integer.
    const std::int64_t predictor = *get(*params, "Predictor")->int_();
    if (predictor < 10) return std::nullopt;
    auto colors = parameter(*params, "Colors", 1, 1, kMaxColors);
    auto bpc = parameter(*params, "BitsPerComponent", 8, 0, 16);
    auto columns = parameter(*params, "Columns", 1, 1, kMaxColumns);
    if (!colors || !bpc || !columns) return std::nullopt;
    if (*bpc != 1 && *bpc != 2 && *bpc != 4 && *bpc != 8 && *bpc != 16) return std::nullopt;
    const auto bits = static_cast<std::uint64_t>(*colors * *bpc);
    // Rows are padded to whole bytes: 9 columns of 1 bit give (9 + 7) / 8 = 2. The ranges above
    // keep the product far below overflow and row at least 1.
    const std::uint64_t row = (static_cast<std::uint64_t>(*columns) * bits + 7) / 8;
    const std::uint64_t pixel = (bits + 7) / 8;
    // Each stored row has one extra leading byte, its filter type. Empty data passes and gives
    // empty output.
    if (limit < row || data.size() % (row + 1) != 0) return std::nullopt;
    const std::uint64_t rows = data.size() / (row + 1);
    // Division avoids overflow in rows * row.
    if (limit / row < rows) return std::nullopt;
    std::vector<std::uint8_t> out(rows * row);
    for (std::uint64_t r = 0; r < rows; ++r) {
        // The filter is chosen by each row's own byte; the Predictor value plays no part beyond
        // being at least 10.
        const std::uint8_t type = data[r * (row + 1)];
        const std::uint8_t* in = data.data() + r * (row + 1) + 1;
        std::uint8_t* cur = out.data() + r * row;
        const std::uint8_t* prev = r ? cur - row : nullptr;
        for (std::uint64_t i = 0; i < row; ++i) {
            // The neighbours come from decoded output, so rows and bytes must be processed in
            // order. Those outside the image count as 0.
            const int a = i >= pixel ? cur[i - pixel] : 0;
            const int b = prev ? prev[i] : 0;
            const int c = prev && i >= pixel ? prev[i - pixel] : 0;
            int add;
            switch (type) {
                case 0: add = 0; break;
                case 1: add = a; break;
                case 2: add = b; break;
                case 3: add = (a + b) / 2; break;
                case 4: add = paeth(a, b, c); break;
                default: return std::nullopt;
            }
            // The sum wraps modulo 256, as PNG requires: 200 + 100 gives 44.
            cur[i] = static_cast<std::uint8_t>(in[i] + add);
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(const Dict& dict, Bytes raw, Budget& budget) {
    if (budget.exhausted) return std::nullopt;
    if (budget.decoded >= Budget::kMaxDecoded) {
        budget.exhausted = true;
        return std::nullopt;
    }
    // At least 1 here, because a fully used allowance has already returned above.
    const std::uint64_t limit = std::min(kMaxStreamOutput, Budget::kMaxDecoded - budget.decoded);
    std::vector<std::string_view> filters;
    if (const Obj* f = get(dict, "Filter")) {
        if (const Name* n = f->as<Name>()) {
            filters.push_back(n->bytes);
        } else if (const Array* a = f->as<Array>()) {
            for (const Obj& e : *a) {
                const Name* en = e.as<Name>();
                if (!en) return std::nullopt;
                filters.push_back(en->bytes);
            }
        } else {
            return std::nullopt;
        }
    }
    const Dict* params = nullptr;
    if (const Obj* p = get(dict, "DecodeParms")) {
        if (const Dict* d = p->as<Dict>()) params = d;
        else if (const Array* a = p->as<Array>(); a && !a->empty()) params = (*a)[0].as<Dict>();
    }
    std::vector<std::uint8_t> out;
    if (filters.empty()) {
        if (raw.size() > limit) {
            budget.exhausted = true;
            return std::nullopt;
        }
        out.assign(raw.begin(), raw.end());
    } else if (filters.size() == 1 && (filters[0] == "FlateDecode" || filters[0] == "Fl")) {
        Inflated inflated = inflate(raw, true, limit);
        if (inflated.outcome == Inflated::Limit) {
            budget.exhausted = true;
            return std::nullopt;
        }
        // Failure without any output suggests a missing zlib header, so raw deflate is tried.
        // Partial output from the first pass is kept, but the raw pass must finish cleanly.
        if (inflated.outcome == Inflated::Damaged && inflated.bytes.empty()) {
            inflated = inflate(raw, false, limit);
            if (inflated.outcome == Inflated::Limit) {
                budget.exhausted = true;
                return std::nullopt;
            }
            if (inflated.outcome == Inflated::Damaged) return std::nullopt;
        }
        if (unchanged(params)) {
            out = std::move(inflated.bytes);
        } else {
            auto predicted = unpredict(inflated.bytes, params, limit);
            if (!predicted) return std::nullopt;
            out = std::move(*predicted);
        }
    } else {
        return std::nullopt;
    }
    // holds() also lets the other counters refuse the result. The charge is made last, so failed
    // streams add nothing to decoded.
    if (out.size() > Budget::kMaxDecoded - budget.decoded || !budget.holds()) {
        budget.exhausted = true;
        return std::nullopt;
    }
    budget.decoded += out.size();
    return out;
}

}  // namespace trelk_print::sheets
