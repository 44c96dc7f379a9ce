/*
 * Turns a document's /XFA value into one UTF-8 text plus the place of each packet in it, and
 * converts packet bytes to and from UTF-8. `read_packets` goes from the catalog to /AcroForm to
 * /XFA, asks `known_read` for an earlier result of the same entries, and otherwise has one
 * `Reader` decode the streams within shared limits. An array whose packets are all valid UTF-8
 * stored without filters becomes a `Text` of views, joined at the first whole read; other input
 * becomes one string. `decode` and `to_text` share `detect` and the converters, and `encode`
 * writes the encoding that `decode` reported.
 */
#include "xfa/packets.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include "cos/budget.h"
#include "cos/stream_decode.h"
#include "cos/utf8.h"
#include "platform/cpu_features.h"

namespace dovel_xfa::packets {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using Bytes = std::span<const std::uint8_t>;

// One count per thread, so a reading on another thread does not show in it. `Reader::decoded`
// raises it once a stream's decoding has succeeded, even if the total limit then refuses the
// packet.
thread_local std::uint64_t streams_decoded_ = 0;

// Stops at UINT64_MAX instead of wrapping: a wrapped sum would be small and pass the limit check
// in `Reader::decoded`.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

#if defined(__x86_64__)
// How many whole steps of sixty-four bytes at the start of `in` are ASCII,
// in bytes.
__attribute__((target("avx2"))) std::size_t ascii_steps_avx2(Bytes in) {
    // Only to be called after `cpu_features().avx2` was found true: the target attribute lets this
    // one function use AVX2 instructions whatever the rest of the file is built for.
    std::size_t i = 0;
    for (; i + 64 <= in.size(); i += 64) {
        // The unaligned load is needed because a span may start at any address, as after a skipped
        // byte order mark or an earlier run.
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.data() + i));
        const __m256i high =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.data() + i + 32));
        // The mask collects the top bit of each byte, which is set exactly for bytes from 0x80 up.
        // The step that holds such a byte is not counted; `ascii_prefix` finds the exact place
        // with its smaller steps.
        if (_mm256_movemask_epi8(_mm256_or_si256(low, high)) != 0) break;
    }
    return i;
}
#endif

// The length of the leading run of ASCII bytes.
std::size_t ascii_prefix(Bytes in) {
    // Each loop goes on where the one before stopped. For 100 ASCII bytes the AVX2 steps reach 64,
    // the thirty-two byte step reaches 96, no eight byte step fits, and the last loop goes byte by
    // byte to 100.
    std::size_t i = 0;
#if defined(__x86_64__)
    if (dovel_platform::cpu_features().avx2) i = ascii_steps_avx2(in);
#endif
    // Thirty-two bytes a step while all are ASCII, then eight.
    for (; i + 32 <= in.size(); i += 32) {
        std::uint64_t w[4];
        // Copying into words avoids misaligned reads, and the test gives the same answer in either
        // byte order since it looks at the top bit of each byte alike.
        std::memcpy(w, in.data() + i, 32);
        if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
    }
    for (; i + 8 <= in.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, in.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < in.size() && in[i] < 0x80) ++i;
    // May be 0 when the first byte is not ASCII, so callers must take a decoding step of their own
    // to move on.
    return i;
}

// UTF-8 bytes as text: unchanged when valid; otherwise none (strict) or
// with each maximal ill-formed subpart replaced by U+FFFD.
std::optional<std::string> utf8_text(Bytes in, bool strict) {
    std::string out;
    std::size_t i = 0;
    // Stays false until the first ill-formed sequence. Up to then `i` only moves over the input
    // and nothing is written, so valid text is copied once, in one go, at the end.
    bool copied = false;
    while (i < in.size()) {
        const std::size_t run = ascii_prefix(in.subspan(i));
        if (copied) out.append(reinterpret_cast<const char*>(in.data() + i), run);
        i += run;
        if (i >= in.size()) break;
        const auto step = dovel_cos::utf8::step(in.subspan(i));
        if (!step.ok) {
            if (strict) return std::nullopt;
            if (!copied) {
                out.reserve(in.size() + in.size() / 2);
                // Everything before the first fault was valid and not yet written, so it is caught
                // up here; from now on each run and sequence is appended as it is met.
                out.assign(reinterpret_cast<const char*>(in.data()), i);
                copied = true;
            }
            // The three bytes of U+FFFD in UTF-8. One bad byte can thus become three, which is why
            // text can be longer than the data it came from.
            out.append("\xEF\xBF\xBD", 3);
        } else if (copied) {
            out.append(reinterpret_cast<const char*>(in.data() + i), step.used);
        }
        i += step.used;
    }
    if (!copied) {
        // One byte spare for the line feed that joins packets.
        out.reserve(in.size() + 1);
        out.assign(reinterpret_cast<const char*>(in.data()), in.size());
    }
    return out;
}

// UTF-16 bytes as text. Strict: none for an odd byte count or a lone
// surrogate. Forgiving: a final odd byte is ignored and each lone surrogate
// becomes U+FFFD (the unit after a lone high surrogate is read again).
std::optional<std::string> utf16_text(Bytes in, bool little_endian, bool strict) {
    if (strict && in.size() % 2 != 0) return std::nullopt;
    // Rounds down, so in the forgiving case a final odd byte lies outside every unit and is never
    // read.
    const std::size_t units = in.size() / 2;
    auto unit = [&](std::size_t k) -> char32_t {
        const std::uint8_t a = in[2 * k], b = in[2 * k + 1];
        return little_endian ? char32_t(a | b << 8) : char32_t(a << 8 | b);
    };
    std::string out;
    // A guess, not a bound: ASCII needs one byte a unit, but a unit can need up to three, and then
    // the string grows by itself.
    out.reserve(units + units / 2);
    for (std::size_t k = 0; k < units;) {
        const char32_t u = unit(k);
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
            ++k;
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            if (k + 1 < units) {
                const char32_t v = unit(k + 1);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    // Joins the ten low bits of each half. For D83D DE00 this is 0x10000 + (0x3D
                    // << 10) + 0x200 = 0x1F600.
                    dovel_cos::utf8::append(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00), out);
                    k += 2;
                    continue;
                }
            }
            if (strict) return std::nullopt;
            dovel_cos::utf8::append(dovel_cos::utf8::kReplacement, out);
            // Moves on by one unit only, so that the next unit gets its own chance: D83D D83D DE00
            // gives U+FFFD and then U+1F600.
            ++k;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            if (strict) return std::nullopt;
            dovel_cos::utf8::append(dovel_cos::utf8::kReplacement, out);
            ++k;
        } else {
            dovel_cos::utf8::append(u, out);
            ++k;
        }
    }
    return out;
}

// What `detect` found: the encoding, and in `skip` how many bytes of byte order mark stand before
// the text (0, 2 or 3).
struct Detected {
    PacketEncoding encoding;
    std::size_t skip = 0;
};

// The encoding named by the leading bytes, in the order of the tests.
Detected detect(Bytes b) {
    using K = PacketEncoding::Kind;
    // The tests below read two bytes, so shorter input is settled first, as unmarked UTF-8; empty
    // input then decodes to an empty text.
    if (b.size() < 2) return {{K::Utf8, false}, 0};
    if (b[0] == 0xFF && b[1] == 0xFE) return {{K::Utf16Le, true}, 2};
    if (b[0] == 0xFE && b[1] == 0xFF) return {{K::Utf16Be, true}, 2};
    // Without a mark, UTF-16 is known only by a leading "<", whose other byte is zero. Unmarked
    // UTF-16 that begins with another character is taken as UTF-8.
    if (b[0] == 0x00 && b[1] == 0x3C) return {{K::Utf16Be, false}, 0};
    if (b[0] == 0x3C && b[1] == 0x00) return {{K::Utf16Le, false}, 0};
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return {{K::Utf8, true}, 3};
    return {{K::Utf8, false}, 0};
}

// Expects `d` to come from `detect` on the same bytes, so that `skip` is within them. With
// `strict` false both converters always give a text, which `to_text` relies on when it
// dereferences the result.
std::optional<std::string> text_in(Bytes b, const Detected& d, bool strict) {
    const Bytes body = b.subspan(d.skip);
    switch (d.encoding.kind) {
        case PacketEncoding::Kind::Utf8:
            return utf8_text(body, strict);
        case PacketEncoding::Kind::Utf16Le:
            return utf16_text(body, true, strict);
        case PacketEncoding::Kind::Utf16Be:
            return utf16_text(body, false, strict);
    }
    return std::nullopt;
}

XfaError text_too_long(std::uint64_t length) {
    return XfaError::message_(
        fmt::format("the XFA packets come to {} bytes of text, past the {} bytes the reader accepts", length,
                    kTextLimit));
}

// Takes a stream's dictionary as well as a plain one, so callers need not tell the two apart; null
// for other kinds of object.
const Dict* dict_of(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// One call's state: the budget, the references read and the decoded total.
// Whether UTF-8 bytes are valid as they stand (what `utf8_text` gives
// unchanged when strict).
bool valid_utf8(Bytes in) {
    // Walks as `utf8_text` does but writes nothing. `Reader::piece` relies on the two agreeing:
    // bytes accepted here are joined as they stand, so they must be what a strict decoding would
    // give.
    std::size_t i = 0;
    while (i < in.size()) {
        i += ascii_prefix(in.subspan(i));
        if (i >= in.size()) break;
        const auto step = dovel_cos::utf8::step(in.subspan(i));
        if (!step.ok) return false;
        i += step.used;
    }
    return true;
}

// The decoded bytes of one packet stream: a stream without filters is its
// stored data, read where it lies (a file's mapping, say) and not copied;
// any other holds the bytes its filters gave.
struct Decoded {
    // `owned` is used when filters produced the bytes, `stored` when `is_stored` is set; `view`
    // picks between them and is good only as long as the bytes behind it.
    std::vector<std::uint8_t> owned;
    dovel_cos::bytes::Bytes stored;
    bool is_stored = false;
    Bytes view() const { return is_stored ? stored.view() : Bytes(owned); }
};

// One packet of an /XFA array as read: valid UTF-8 stays in the decoded
// bytes (its mark left out) until it is joined, other text is converted.
struct Piece {
    // With `direct` set the text is `bytes` after `skip`; otherwise it is `converted` and `bytes`
    // stays empty.
    Decoded bytes;
    std::size_t skip = 0;
    std::string converted;
    bool direct = false;
    // Worked out at each call and not kept as a member, because a short `converted` string lies
    // inside the piece itself and moves with it.
    std::string_view text() const {
        if (!direct) return converted;
        const Bytes v = bytes.view();
        return {reinterpret_cast<const char*>(v.data()) + skip, v.size() - skip};
    }
};

// What a packet text must hold somewhere to be kept.
constexpr std::string_view kTemplateTag = "<template";
// Has static storage, so a `Text::Piece` can point at it with no buffer to keep it alive.
constexpr std::string_view kLineFeed = "\n";

// Whether the pieces joined hold `what` (no longer than 16 bytes), also
// where it runs across pieces.
bool holds(const std::vector<Text::Piece>& pieces, std::string_view what) {
    // The last bytes of the text so far, fewer than `what`.
    char tail[16];
    std::size_t kept = 0;
    // One byte less than `what`: a match across pieces has at most this many bytes before the
    // border. For "<template" it is 8. With `what` at most 16 bytes, `tail` and `window` (at most
    // 15 + 15 bytes) are large enough.
    const std::size_t keep = what.size() - 1;
    for (const Text::Piece& p : pieces) {
        const std::string_view t = p.text;
        if (kept > 0) {
            char window[32];
            const std::size_t head = std::min(t.size(), keep);
            // Looks only at the border. After "<temp" a piece "late>" gives the window
            // "<template>", where the tag is found though neither piece holds it.
            std::memcpy(window, tail, kept);
            std::memcpy(window + kept, t.data(), head);
            if (std::string_view(window, kept + head).find(what) != std::string_view::npos) return true;
        }
        if (t.find(what) != std::string_view::npos) return true;
        if (t.size() >= keep) {
            std::memcpy(tail, t.data() + t.size() - keep, keep);
            kept = keep;
        } else {
            // A piece shorter than `keep` does not replace the tail but extends it, dropping the
            // oldest bytes, so that a tag spread over three or more pieces is still found. With 6
            // bytes kept and 4 new ones, `drop` is 2 and 8 remain.
            const std::size_t drop = kept + t.size() > keep ? kept + t.size() - keep : 0;
            std::memmove(tail, tail + drop, kept - drop);
            std::memcpy(tail + kept - drop, t.data(), t.size());
            kept = kept - drop + t.size();
        }
    }
    return false;
}

thread_local std::uint64_t pieces_converted_ = 0;
thread_local std::uint64_t streams_in_place_ = 0;

// Reads the packet streams of one `read_packets` call. The decode budget, the references seen and
// the byte total run across all its streams, so one reader must serve the whole array.
class Reader {
public:
    explicit Reader(const dovel_cos::document::Document& doc) : doc_(doc), budget_(kDecodeBudget, 0) {}

    // The text of one packet stream, none when the entry yields nothing.
    std::expected<std::optional<std::string>, XfaError> packet(const Object& entry, bool check_seen) {
        // Three outcomes pass through here: an error ends the reading, an empty optional means the
        // entry is skipped, and bytes are turned into text.
        auto bytes = decoded(entry, check_seen);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        if (!*bytes) return std::nullopt;
        return std::optional<std::string>(text_of((*bytes)->view()));
    }

    // The same as one piece of a joined text.
    std::expected<std::optional<Piece>, XfaError> piece(const Object& entry, bool check_seen) {
        auto bytes = decoded(entry, check_seen);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        if (!*bytes) return std::nullopt;
        Piece p;
        const Bytes view = (*bytes)->view();
        const Detected d = detect(view);
        if (d.encoding.kind == PacketEncoding::Kind::Utf8 && valid_utf8(view.subspan(d.skip))) {
            // Moves the decoded bytes out, after which `view` must not be used; only `d.skip` is
            // still needed.
            p.bytes = std::move(**bytes);
            p.skip = d.skip;
            p.direct = true;
        } else {
            // Reached by UTF-16 packets and by UTF-8 with ill-formed sequences, whose text differs
            // from their bytes.
            ++pieces_converted_;
            p.converted = text_of(view);
        }
        return std::optional<Piece>(std::move(p));
    }

private:
    // The decoded bytes of one packet stream, none when the entry yields
    // nothing.
    std::expected<std::optional<Decoded>, XfaError> decoded(const Object& entry, bool check_seen) {
        if (check_seen) {
            // A stream referenced twice in the array counts once: the second entry is skipped
            // before it is resolved or charged. Number and generation together identify it, and
            // direct objects are not tracked.
            if (auto ref = entry.as_ref(); ref && !seen_.insert({ref->num, ref->generation}).second)
                return std::nullopt;
        }
        // An entry that does not resolve to a stream is no error; it yields nothing and the array
        // is read on.
        const auto resolved = doc_.resolve(entry);
        const auto* stream = resolved ? resolved->as_stream() : nullptr;
        if (!stream) return std::nullopt;
        const dovel_cos::object::Stream view = doc_.decoding_view(*stream);
        // Set by the callback below when the stream has no filters, in which case its own data is
        // used and not the bytes returned.
        bool stored = false;
        auto decoded = budget_.charge(view, kStreamLimit,
                                      [&stored](const dovel_cos::object::Stream& s, std::uint64_t limit) {
                                          return dovel_cos::object::decoded_within_counted(s, limit, stored);
                                      });
        if (!decoded) return std::unexpected(XfaError::cos(std::move(decoded.error())));
        ++streams_decoded_;
        Decoded out;
        if (stored) {
            out.stored = view.data;
            out.is_stored = true;
            ++streams_in_place_;
        } else {
            out.owned = std::move(decoded->first);
        }
        // Counts decoded bytes, before any conversion to UTF-8, and counts bytes read in place
        // too. The length of the text is checked apart, against `kTextLimit`.
        total_ = saturating_add(total_, out.view().size());
        if (total_ > kDecodedLimit) return std::unexpected(XfaError::message_("the XFA packets are larger than 64 MB"));
        return std::optional(std::move(out));
    }

    static std::string text_of(Bytes bytes) {
        // Strict first, since the two can differ on valid input: the two bytes 3C 00 are "<" here,
        // while `to_text` takes two unmarked bytes as UTF-8.
        if (auto strict = decode(bytes)) return std::move(strict->first);
        return to_text(bytes);
    }

private:
    const dovel_cos::document::Document& doc_;
    dovel_cos::budget::DecodeBudget budget_;
    std::set<std::pair<std::uint32_t, std::uint16_t>> seen_;
    std::uint64_t total_ = 0;
};

// None both for a missing key and for a value that is not a boolean, which lets `read_packets`
// fall back from the catalog to the form dictionary; an explicit false in the catalog is an answer
// and stops there.
std::optional<bool> boolean_at(const dovel_cos::document::Document& doc, const Dict& dict, std::string_view key) {
    const Object* v = dict.get(key);
    if (!v) return std::nullopt;
    const auto resolved = doc.resolve(*v);
    return resolved ? resolved->as_bool() : std::nullopt;
}

// Whether a page of the tree below `node` holds a widget annotation: one
// walk, each node visited once, within `budget` nodes and annotations.
bool widget_below(const dovel_cos::document::Document& doc, const Object& node, std::set<std::uint64_t>& seen,
                  std::uint64_t& budget) {
    std::vector<const Object*> todo{&node};
    std::vector<std::shared_ptr<const Object>> held;
    while (!todo.empty()) {
        const Object* item = todo.back();
        todo.pop_back();
        // Running out of budget gives the same answer as finding no widget. Together with `seen`
        // it bounds the walk when the tree loops back on itself.
        if (budget == 0) return false;
        --budget;
        if (const auto ref = item->as_ref()) {
            if (!seen.insert(ref->num).second) continue;
        }
        auto resolved = doc.resolve(*item);
        const Dict* d = resolved ? dict_of(*resolved) : nullptr;
        if (!d) continue;
        held.push_back(resolved);
        if (const Object* kids = d->get("Kids")) {
            auto list = doc.resolve(*kids);
            if (const auto* array = list ? list->as_array() : nullptr) {
                held.push_back(list);
                for (const Object& kid : *array) todo.push_back(&kid);
            }
        }
        // Looked at for every node, with or without /Kids, so an intermediate node that carries
        // annotations counts as well.
        const Object* annots_entry = d->get("Annots");
        if (!annots_entry) continue;
        auto annots = doc.resolve(*annots_entry);
        const auto* array = annots ? annots->as_array() : nullptr;
        if (!array) continue;
        for (const Object& a : *array) {
            if (budget == 0) return false;
            --budget;
            auto annot = doc.resolve(a);
            const Dict* ad = annot ? dict_of(*annot) : nullptr;
            const Object* subtype = ad ? ad->get("Subtype") : nullptr;
            const auto name = subtype ? subtype->as_name() : std::nullopt;
            if (name && *name == "Widget") return true;
        }
    }
    return false;
}

}  // namespace

// The cheap test comes first: a /Fields array with at least one entry answers without the page
// walk, and its entries are not looked into.
bool has_acroform_fields(const dovel_cos::document::Document& doc, const Dict& acroform) {
    if (const Object* fields = acroform.get("Fields")) {
        const auto resolved = doc.resolve(*fields);
        const auto* array = resolved ? resolved->as_array() : nullptr;
        if (array && !array->empty()) return true;
    }
    const Object* root = doc.trailer.get("Root");
    const auto root_ref = root ? root->as_ref() : std::nullopt;
    const auto catalog_object = root_ref ? doc.get(root_ref->num, root_ref->generation) : nullptr;
    const Dict* catalog = catalog_object ? dict_of(*catalog_object) : nullptr;
    const Object* pages = catalog ? catalog->get("Pages") : nullptr;
    if (!pages) return false;
    std::set<std::uint64_t> seen;
    std::uint64_t budget = kFieldScanObjects;
    return widget_below(doc, *pages, seen, budget);
}

// Each missing link on the way to /XFA gives none. Once the key exists the result is a `Packets`,
// though its text is empty when the value is neither stream nor array or holds no template tag.
std::expected<std::optional<Packets>, XfaError> read_packets(const dovel_cos::document::Document& doc) {
    const Object* root = doc.trailer.get("Root");
    const auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return std::nullopt;
    const auto catalog_object = doc.get(root_ref->num, root_ref->generation);
    const Dict* catalog = catalog_object ? dict_of(*catalog_object) : nullptr;
    if (!catalog) return std::nullopt;
    const Object* acroform_entry = catalog->get("AcroForm");
    if (!acroform_entry) return std::nullopt;
    const auto acroform_object = doc.resolve(*acroform_entry);
    const Dict* acroform = acroform_object ? dict_of(*acroform_object) : nullptr;
    if (!acroform) return std::nullopt;
    const Object* xfa_entry = acroform->get("XFA");
    if (!xfa_entry) return std::nullopt;
    const auto xfa = doc.resolve(*xfa_entry);

    Packets out;
    // These two facts are worked out before `known_read` can return early, because the source
    // entries compared there do not cover them.
    out.needs_rendering = boolean_at(doc, *catalog, "NeedsRendering")
                              .or_else([&] { return boolean_at(doc, *acroform, "NeedsRendering"); })
                              .value_or(false);
    out.has_fields = has_acroform_fields(doc, *acroform);

    // The entries the text is read from: where they are those of the last
    // reading, so are its text and parts.
    std::vector<SourceEntry> source;
    const auto add_source = [&](const Object& entry, const Object* resolved) {
        if (const auto* s = entry.as_string()) {
            source.push_back({s->to_text(), std::nullopt, std::nullopt});
            return;
        }
        // Keeps an entry resolved here alive while its stream is looked at.
        std::shared_ptr<const Object> held;
        if (!resolved) {
            held = doc.resolve(entry);
            resolved = held.get();
        }
        const auto* stream = resolved ? resolved->as_stream() : nullptr;
        source.push_back({std::nullopt, entry.as_ref(),
                          stream ? std::optional(doc.decoding_view(*stream)) : std::nullopt});
    };
    // Takes the same two cases as the reading below; a kind of value read there but not listed
    // here could match the wrong earlier result.
    if (xfa && xfa->as_stream()) {
        add_source(*xfa_entry, xfa.get());
    } else if (const auto* array = xfa ? xfa->as_array() : nullptr) {
        for (const Object& entry : *array) add_source(entry, nullptr);
    }
    if (known_read(source, out)) return out;

    Reader reader(doc);
    std::string joined;
    if (xfa && xfa->as_stream()) {
        auto text = reader.packet(*xfa, false);
        if (!text) return std::unexpected(std::move(text.error()));
        if (*text) joined = std::move(**text);
        // Conversion can lengthen the data: a UTF-16 unit of two bytes may become three, so a
        // packet within `kDecodedLimit` can still give too long a text.
        if (joined.size() > kTextLimit) return std::unexpected(text_too_long(joined.size()));
    } else if (const auto* array = xfa ? xfa->as_array() : nullptr) {
        // The packets are read first and joined once into a text of their
        // joined size: appended one by one, the text would grow by doubling
        // and keep up to twice its size for as long as it is held.
        std::vector<Piece> pieces;
        // Runs parallel to `pieces`; true where a piece follows the one before it without a line
        // feed. The first is always false, as no part exists yet.
        std::vector<bool> continues;
        std::size_t size = 0;
        std::size_t i = 0;
        while (i < array->size()) {
            const Object* entry = &(*array)[i];
            std::optional<std::string> name;
            if (const auto* s = entry->as_string()) {
                // A packet name pairs with the entry after it; a name that is
                // the last entry is skipped.
                if (i + 1 >= array->size()) break;
                name = s->to_text();
                entry = &(*array)[i + 1];
                // The name and its entry are both consumed, even when the entry yields nothing.
                i += 2;
            } else {
                i += 1;
            }
            auto piece = reader.piece(*entry, true);
            if (!piece) return std::unexpected(std::move(piece.error()));
            if (!*piece) continue;
            const std::string_view text = (*piece)->text();
            const std::uint64_t length = std::uint64_t(size) + text.size() + 1;
            // Checked before the piece is kept, so the pieces held for joining never pass the
            // limit by more than the one just read.
            if (length > kTextLimit) return std::unexpected(text_too_long(length));
            // A packet split over several streams under one name continues
            // where its last piece ended, without a line feed between them.
            const bool continued =
                name && !out.parts.empty() && out.parts.back().name == *name && out.parts.back().end + 1 == size;
            if (continued) {
                // Takes back the line feed counted after the last piece. A part of 10 bytes at 0
                // leaves `size` at 11; 5 more bytes under the same name give 10 + 5 = 15 as its
                // new end, and 16 after the feed.
                size = size - 1 + text.size();
                out.parts.back().end = size;
            } else {
                const std::size_t begin = size;
                size += text.size();
                out.parts.push_back({name.value_or(""), begin, size});
            }
            size += 1;
            // `text` may point into the piece and must not be used after this move.
            pieces.push_back(std::move(**piece));
            continues.push_back(continued);
        }
        // Packets stored without filters stay where they lie until the text
        // is read whole.
        if (std::ranges::all_of(pieces, [](const Piece& p) { return p.direct && p.bytes.is_stored; })) {
            std::vector<Text::Piece> list;
            list.reserve(2 * pieces.size());
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                // Drops the line feed piece put after the previous packet, which keeps the list in
                // step with the offsets in `out.parts`.
                if (continues[k]) list.pop_back();
                list.push_back({pieces[k].text(), pieces[k].bytes.stored.buffer()});
                list.push_back({kLineFeed, {}});
            }
            if (!holds(list, kTemplateTag)) {
                // The parts are offsets into the text, so they go when the text is dropped.
                out.parts.clear();
                list.clear();
            }
            out.text = list.empty() ? Text() : Text::unjoined(std::move(list));
            keep_read(std::move(source), out);
            return out;
        }
        joined.reserve(size);
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            if (continues[k]) joined.pop_back();
            joined += pieces[k].text();
            joined += '\n';
            // Frees each packet once it is copied, so that the decoded pieces and the joined text
            // are not all held together at the end.
            pieces[k] = Piece();
        }
    }
    if (joined.find(kTemplateTag) == std::string::npos) {
        joined.clear();
        out.parts.clear();
    }
    out.text = std::move(joined);
    // The entries collected before decoding are handed over with the result, an empty one
    // included, so `known_read` has both to compare and return.
    keep_read(std::move(source), out);
    return out;
}

std::uint64_t streams_decoded() { return streams_decoded_; }

namespace {
// One string shared by all default texts, so `text_` is not null in them and two of them compare
// equal by pointer alone.
const std::shared_ptr<const std::string>& empty_text() {
    static const auto empty = std::make_shared<const std::string>();
    return empty;
}

thread_local std::uint64_t texts_made_ = 0;
thread_local std::uint64_t texts_joined_ = 0;
}  // namespace

Text::Text() : text_(empty_text()) {}
Text::Text(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) { ++texts_made_; }

// Starts from the default constructor, which does not count, and sets the string directly; the
// converting constructor would raise `texts_made_`.
Text Text::rebuilt(std::string text) {
    Text t;
    t.text_ = std::make_shared<const std::string>(std::move(text));
    return t;
}

Text Text::unjoined(std::vector<Piece> pieces) {
    Text t;
    // `text_` is null from here on, so every accessor has to test `unjoined_` before it touches
    // `text_`.
    t.text_.reset();
    auto u = std::make_shared<Unjoined>();
    u->starts.reserve(pieces.size());
    for (const Piece& p : pieces) {
        // The running size is where the next piece begins: pieces of 5, 1 and 7 bytes start at 0,
        // 5 and 6 and make a size of 13. Line feed pieces count like the others.
        u->starts.push_back(u->size);
        u->size += p.text.size();
    }
    u->pieces = std::move(pieces);
    t.unjoined_ = std::move(u);
    ++texts_made_;
    return t;
}

// Reads the flag without waiting for a join in progress. The acquire pairs with the release in
// `joined_shared`, so whoever sees true also sees the finished string.
bool Text::joined() const { return !unjoined_ || unjoined_->done.load(std::memory_order_acquire); }

const std::shared_ptr<const std::string>& Text::joined_shared() const {
    Unjoined& u = *unjoined_;
    // Copies of the text share one `Unjoined`, so the first whole read on any thread joins for all
    // of them and the others wait for it. The pieces are left in place, which keeps views handed
    // out by `part` valid.
    std::call_once(u.once, [&u] {
        // Sized once, so that the pieces are copied once.
        std::string whole;
        whole.reserve(u.size);
        for (const Piece& p : u.pieces) whole += p.text;
        u.whole = std::make_shared<const std::string>(std::move(whole));
        u.done.store(true, std::memory_order_release);
        ++texts_joined_;
    });
    return u.whole;
}

const std::string& Text::joined_text() const { return *joined_shared(); }

std::string_view Text::part(std::size_t begin, std::size_t end) const {
    const std::size_t size = this->size();
    // Both ends are cut to the text, and a `begin` past `end` gives an empty view instead of an
    // underflow in the subtractions below.
    end = std::min(end, size);
    begin = std::min(begin, end);
    if (begin == end) return {};
    if (unjoined_) {
        const Unjoined& u = *unjoined_;
        // The last piece that begins at or before `begin` (an empty piece
        // holds nothing, so the one after it does).
        const auto k = std::size_t(std::upper_bound(u.starts.begin(), u.starts.end(), begin) - u.starts.begin()) - 1;
        if (end - u.starts[k] <= u.pieces[k].text.size())
            return u.pieces[k].text.substr(begin - u.starts[k], end - begin);
    }
    // A range that crosses pieces has no single place to point to, so the whole text is joined.
    // With pieces of 5, 1 and 7 bytes, 6 to 13 is read in place but 3 to 8 joins.
    return std::string_view(str()).substr(begin, end - begin);
}

std::uint64_t texts_made() { return texts_made_; }
std::uint64_t texts_joined() { return texts_joined_; }
std::uint64_t pieces_converted() { return pieces_converted_; }
std::uint64_t streams_in_place() { return streams_in_place_; }

std::optional<std::pair<std::string, PacketEncoding>> decode(std::span<const std::uint8_t> bytes) {
    const Detected d = detect(bytes);
    auto text = text_in(bytes, d, true);
    if (!text) return std::nullopt;
    // The encoding goes back with the text, mark included, because the text itself no longer shows
    // it and `encode` needs it.
    return std::pair{std::move(*text), d.encoding};
}

std::string to_text(std::span<const std::uint8_t> bytes) {
    const bool marked = bytes.size() >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) ||
                                              (bytes[0] == 0xFF && bytes[1] == 0xFE));
    // Two unmarked bytes are read as UTF-8 even where `detect` would see UTF-16, so 00 3C stays
    // two characters here. A mark alone goes on to `detect` and gives an empty text.
    if (bytes.size() < 2 || (bytes.size() == 2 && !marked)) return *utf8_text(bytes, false);
    return *text_in(bytes, detect(bytes), false);
}

std::vector<std::uint8_t> encode(std::string_view text, PacketEncoding encoding) {
    std::vector<std::uint8_t> out;
    const Bytes in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (encoding.kind == PacketEncoding::Kind::Utf8) {
        out.reserve(text.size() + 3);
        out.resize(encoding.bom ? 3 : 0);
        if (encoding.bom) {
            out[0] = 0xEF;
            out[1] = 0xBB;
            out[2] = 0xBF;
        }
        out.insert(out.end(), in.begin(), in.end());
        return out;
    }
    const bool le = encoding.kind == PacketEncoding::Kind::Utf16Le;
    // Enough for the whole result: each UTF-8 byte gives at most one unit of two bytes (four bytes
    // make a pair of two units), and two more hold the mark.
    out.reserve(2 * text.size() + 2);
    auto put = [&](char32_t u) {
        const auto hi = static_cast<std::uint8_t>(u >> 8), lo = static_cast<std::uint8_t>(u & 0xFF);
        if (le) {
            out.push_back(lo);
            out.push_back(hi);
        } else {
            out.push_back(hi);
            out.push_back(lo);
        }
    };
    // Sent through `put`, so the mark comes out in the byte order of the text: FF FE for little
    // endian, FE FF for big endian.
    if (encoding.bom) put(0xFEFF);
    for (std::size_t i = 0; i < in.size();) {
        const auto step = dovel_cos::utf8::step(in.subspan(i));
        i += step.used;
        if (step.c >= 0x10000) {
            // Splits what `utf16_text` joins: 0x1F600 less 0x10000 is 0xF600, whose upper bits
            // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            const char32_t v = step.c - 0x10000;
            put(0xD800 + (v >> 10));
            put(0xDC00 + (v & 0x3FF));
        } else {
            put(step.c);
        }
    }
    return out;
}

std::expected<void, XfaError> check_text(std::uint64_t length) {
    // A length of exactly `kTextLimit` is still accepted, as in `read_packets`.
    if (length > kTextLimit) return std::unexpected(text_too_long(length));
    return {};
}

}  // namespace dovel_xfa::packets
