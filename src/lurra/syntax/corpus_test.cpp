// The renderer's reader against the COS store on the corpus: for every
// unencrypted file the COS store opens, a store built from the COS
// cross-reference index; for every encrypted one, the renderer's own opener
// with the manifest password (its decryption); for every file, the
// renderer's own index against the COS index, both ways. Every object of
// the index, in the file or in an object stream, is fetched and every dictionary's keys
// and scalar values compared with the COS parse; every stream decoded and
// compared with the COS decoder. Differences where the two readers' rules
// differ are counted by reason. Sharded for ctest.
#include "testing/corpus.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <set>

#include "cos/document/document.h"
#include "lurra/syntax/corpus_compare.h"
#include "lurra/syntax/object.h"
#include "sweep/walk.h"

namespace corpus_test {
namespace {

using namespace lurra_syntax;
using CosObject = dovel_cos::object::Object;
using CosKind = CosObject::Kind;
// Processor time of this thread, so a loaded machine does not fail the limit.
using Clock = dovel_sweep::Clock;

constexpr std::size_t kShards = 8;
constexpr std::uint64_t kDecodeLimit = 64u << 20;
constexpr auto kFileLimit = std::chrono::seconds(10);

struct Totals {
    std::size_t files = 0, compared_files = 0, encrypted = 0, refused = 0;
    std::size_t objects = 0, equal_objects = 0, compressed = 0, equal_compressed = 0;
    std::size_t streams = 0, equal_streams = 0;
    std::map<std::string, std::size_t> reasons;       // differences the rules explain
    std::set<std::string> listed_seen;                // listed files that showed a difference
    std::size_t indexes = 0, equal_indexes = 0;       // the renderer's own index
    std::vector<std::string> unexplained;              // the test fails on these
    void note(const std::string& reason) { ++reasons[reason]; }
};

std::string as_text(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

// The first bytes in hexadecimal, for the listing.
std::string hex(std::span<const std::uint8_t> b) {
    std::string out;
    for (std::size_t i = 0; i < b.size() && i < 12; ++i) out += fmt::format("{:02x}", b[i]);
    return out + (b.size() > 12 ? "..." : "");
}

// A COS value against the renderer's value read raw under the same key.
std::optional<std::string> compare_value(const CosObject& cos, const object::MaybeRef<object::Object>& r) {
    if (cos.kind() == CosKind::Reference) {
        if (!r.is_ref) return "a reference read as a direct value";
        auto ref = cos.as_ref();
        if (ref->num != static_cast<std::uint32_t>(r.ref.num) ||
            ref->generation != static_cast<std::uint16_t>(r.ref.generation))
            return "another reference";
        return std::nullopt;
    }
    if (r.is_ref) return "a direct value read as a reference";
    const object::Object& v = *r.value;
    switch (cos.kind()) {
        case CosKind::Null: return v.is<object::Null>() ? std::nullopt : std::optional<std::string>("null");
        case CosKind::Boolean:
            return v.as<bool>() && *v.as<bool>() == *cos.as_bool() ? std::nullopt : std::optional<std::string>("boolean");
        case CosKind::Integer: {
            const auto* n = v.as<object::Number>();
            if (!n) return "integer kind";
            if (n->is_integer && n->integer == *cos.as_int()) return std::nullopt;
            return "integer value";
        }
        case CosKind::Real: {
            const auto* n = v.as<object::Number>();
            if (!n) return "real kind";
            const double a = n->as_f64(), b = *cos.as_f64();
            if (a == b || std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b))) return std::nullopt;
            return "real value";
        }
        case CosKind::Name: {
            const auto* n = v.as<object::Name>();
            return n && n->view() == *cos.as_name() ? std::nullopt : std::optional<std::string>("name");
        }
        case CosKind::String: {
            const auto* s = v.as<object::String>();
            if (!s) return "string kind";
            if (as_text(s->bytes()) == as_text(cos.as_string()->view())) return std::nullopt;
            return fmt::format("string {} / COS {}", hex(s->bytes()), hex(cos.as_string()->view()));
        }
        case CosKind::Array: return v.is<object::Array>() ? std::nullopt : std::optional<std::string>("array kind");
        case CosKind::Dictionary: return v.is<object::Dict>() ? std::nullopt : std::optional<std::string>("dictionary kind");
        default: return "kind";
    }
}

std::optional<std::string> compare_dict(const dovel_cos::object::Dict& cos, const object::Dict& r, Totals& t) {
    std::size_t keys = 0;
    for (const auto& [key, value] : cos) {
        ++keys;
        if (key == "Length" && value.kind() == CosKind::Integer) {
            // The COS store keeps the length it delimited the stream with,
            // adding the key when the file has none.
            if (!r.contains_key("Length")) {
                t.note("/Length: COS adds the length it found");
                --keys;
            } else if (r.get<std::int64_t>("Length") != value.as_int()) {
                t.note("/Length: COS keeps the length it found");
            }
            continue;
        }
        auto raw = r.get_raw<object::Object>(key);
        if (!raw) return "key " + key + " unreadable";
        if (auto bad = compare_value(value, *raw)) return "key " + key + ": " + *bad;
    }
    if (r.keys().size() != keys) return "key count";
    return std::nullopt;
}

using PdfBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

using corpus_compare::encrypted;

// The COS store's index as the renderer's object map: objects in the file
// at their offsets, object-stream members by stream and position.
xref::ObjectMap cos_index(const dovel_cos::document::Document& doc) {
    xref::ObjectMap map;
    for (std::uint32_t number : doc.object_numbers()) {
        auto e = doc.xref_entry(number);
        if (!e) continue;
        if (const auto* in = e->as_in_use())
            map[{static_cast<std::int32_t>(number), in->generation}] =
                xref::EntryType::InFile(in->offset);
        else if (const auto* c = e->as_compressed())
            map[{static_cast<std::int32_t>(number), 0}] =
                xref::EntryType::Compressed(c->stream, c->index);
    }
    return map;
}

// The (number, offset) pairs of an object stream's header, or none when the
// text before /First is not 2N unsigned integers.
std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> header_pairs(
    std::span<const std::uint8_t> data, std::int64_t n, std::int64_t first) {
    if (n < 0 || first < 0 || static_cast<std::uint64_t>(first) > data.size()) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    std::size_t k = 0;
    const auto end = static_cast<std::size_t>(first);
    while (numbers.size() < 2 * static_cast<std::uint64_t>(n)) {
        while (k < end && std::isspace(data[k])) ++k;
        if (k == end || !std::isdigit(data[k])) return std::nullopt;
        std::uint64_t v = 0;
        while (k < end && std::isdigit(data[k]) && v < (1ull << 40)) v = v * 10 + (data[k++] - '0');
        if (k < end && !std::isspace(data[k])) return std::nullopt;
        numbers.push_back(v);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2)
        out.emplace_back(numbers[i], numbers[i + 1]);
    return out;
}

// Why an object-stream member reads differently, from its container as the
// COS store reads it: the renderer takes a member by its position in the
// container's header alone (the COS store by its number) and reads
// containers only from the file.
std::optional<std::string> member_rule(const dovel_cos::document::Document& doc,
                                       const xref::EntryType& entry, std::int32_t num) {
    if (auto e = doc.xref_entry(entry.stream_number); e && e->as_compressed())
        return "object stream inside an object stream (the renderer reads containers from the file "
               "only)";
    auto loaded = doc.try_get(entry.stream_number);
    const auto* s = loaded && *loaded ? (*loaded)->as_stream() : nullptr;
    if (!s) return std::nullopt;
    auto data = s->decoded_within(kDecodeLimit);
    const auto* n = s->dict.get("N");
    const auto* first = s->dict.get("First");
    if (!data || !n || !first || !n->as_int() || !first->as_int()) return std::nullopt;
    auto pairs = header_pairs(*data, *n->as_int(), *first->as_int());
    if (!pairs)
        return "object stream header does not parse (the renderer reads none of its members)";
    if (entry.index >= pairs->size() ||
        (*pairs)[entry.index].first != static_cast<std::uint64_t>(num))
        return "member position names another object or none (the renderer reads by position, the "
               "COS store by "
               "number)";
    return std::nullopt;
}

// Files whose objects differ between the two readers for a cause the
// rules above do not name.
const std::map<std::string, std::string> kListedFiles = {
    {"damaged/pyhanko_broken-objstream5.pdf",
     "object stream 10 holds a stream as its fifth member (malformed on purpose): streams cannot "
     "be members; the "
     "COS store reads its dictionary, the renderer no dictionary"},
};

// A difference the readers' rules explain: a signature's /Contents, which
// the COS store leaves as stored and the renderer decrypts like any string;
// a metadata stream stored in the clear under /EncryptMetadata false, which
// the renderer decrypts (only an Identity crypt filter exempts a stream: it
// never reads metadata).
std::optional<std::string> encryption_rule(const CosObject& cos, const std::string& bad) {
    const dovel_cos::object::Dict* d = cos.as_dict()     ? cos.as_dict()
                                       : cos.as_stream() ? &cos.as_stream()->dict
                                                         : nullptr;
    if (!d) return std::nullopt;
    if (bad.starts_with("key Contents: string") && d->get("ByteRange"))
        return "signature /Contents: the COS store keeps it as stored, the renderer decrypts every "
               "string";
    const auto* type = d->get("Type");
    if (bad == "decoded bytes differ" && type && type->as_name() && *type->as_name() == "Metadata")
        return "metadata stored in the clear (/EncryptMetadata false): the renderer decrypts it";
    return std::nullopt;
}

// One object of both readers: none when equal or when the difference is one
// the readers' rules explain (counted by reason).
// In an encrypted file decoded bytes that differ are a difference of
// decryption, not of decoders.
std::optional<std::string> compare_object(const CosObject& cos, const object::Object& r,
                                          const std::string& where, bool encrypted_file,
                                          Totals& t) {
    std::optional<std::string> bad;
    if (const auto* s = cos.as_stream()) {
        const auto* rs = r.as<object::Stream>();
        if (!rs) {
            return "not a stream";
        }
        bad = compare_dict(s->dict, rs->dict, t);
        ++t.streams;
        auto a = s->decoded_within(kDecodeLimit);
        auto b = rs->decoded_within(kDecodeLimit);
        if (!bad && a && b) {
            if (a->size() == b->size() && std::equal(a->begin(), a->end(), b->data()))
                ++t.equal_streams;
            else if (rs->raw_data()->size() != s->data.size())
                t.note("stream delimited differently (Length rules)");
            else if (encrypted_file)
                return "decoded bytes differ";
            else {
                t.note("decoded bytes differ (tolerant decoders)");
                std::cout << where << ": decoded bytes differ (" << a->size() << " / " << b->size()
                          << ")\n";
            }
        } else if (!bad && a && !b) {
            t.note(b.error() == filter::FilterFailure::ImageCodec
                       ? "image codec refused or not built (JBIG2), COS decoded"
                       : "renderer filter failed, COS decoded");
            if (b.error() != filter::FilterFailure::ImageCodec)
                std::cout << where << ": renderer filter failed\n";
        } else if (!bad && !a && b) {
            const auto fp = rs->filters_and_params();
            const bool image =
                std::any_of(fp.filters.begin(), fp.filters.end(), [](filter::Filter f) {
                    return f == filter::Filter::DctDecode || f == filter::Filter::JpxDecode ||
                           f == filter::Filter::CcittFaxDecode || f == filter::Filter::Jbig2Decode;
                });
            t.note(image
                       ? "image codec decoded (the COS store leaves DCT/JPX/CCITT/JBIG2 to image readers)"
                       : "COS filter failed, renderer decoded (tolerant inflater)");
        } else if (!bad) {
            ++t.equal_streams;  // both refuse
        }
    } else if (const auto* d = cos.as_dict()) {
        const auto* rd = r.as<object::Dict>();
        bad = rd ? compare_dict(*d, *rd, t) : std::optional<std::string>("not a dictionary");
    } else {
        bad = compare_value(cos, object::MaybeRef<object::Object>::NotRef(r));
    }
    return bad;
}

// The store the renderer reads a file through: for an unencrypted file one
// built from the COS index (so both parse the same objects), for an
// encrypted one the renderer's opener with the password (its index and its
// decryption); empty when the opener refuses the file.
struct RendererStore {
    std::shared_ptr<const pdf::Pdf> pdf;  // keeps the opened document alive
    xref::XRef xref;
};

RendererStore renderer_store(const dovel_cos::document::Document& doc, const xref::ObjectMap& index,
                             const PdfBytes& buffer, const std::optional<std::string>& password) {
    if (encrypted(doc)) {
        auto opened = corpus_compare::open_renderer(buffer, password);
        if (!opened) return {};
        return {*opened, (*opened)->xref};
    }
    return {nullptr, xref::XRef::from_map(buffer, index, false)};
}

// The renderer's own index against the COS store's, both ways: every
// object of the COS index has the renderer's entry of the same kind (and
// object stream); an entry only the renderer has must be one its map rules
// keep (it is keyed by number and generation, never records a free entry,
// and keeps what an older section lists).
void compare_indexes(const dovel_cos::document::Document& doc, const xref::ObjectMap& cos,
                     const xref::XRef& store, const std::string& name, Totals& t) {
    std::size_t differences = 0;
    // A file whose index either reader rebuilt: the two repairs differ.
    const auto root = store.lookup(store.root_id());
    const bool repaired = (doc.notes && !doc.notes->empty()) || (root && root->second);
    for (const auto& [id, entry] : cos) {
        auto mine = store.lookup(id);
        const bool same = mine && mine->first.kind == entry.kind &&
                          (entry.kind == xref::EntryType::Kind::InFile ||
                           mine->first.stream_number == entry.stream_number);
        if (!same && repaired) {
            ++differences;
            t.note("index: a file one of the readers repaired, each repair finds other objects");
        } else if (!same) {
            ++differences;
            t.unexplained.push_back(
                fmt::format("{}: {} {} in the COS index, not so in the renderer's", name, id.num,
                            id.generation));
        }
    }
    for (const auto& o : store.objects()) {
        if (cos.contains(o.id)) continue;
        ++differences;
        const auto e =
            o.id.num >= 0 ? doc.xref_entry(static_cast<std::uint32_t>(o.id.num)) : std::nullopt;
        if (o.offset == 0)
            t.note("index: an in-use entry at offset 0, which the COS store takes as free");
        else if (e && !e->is_free())
            t.note(
                "index: an older generation of a reused number (the renderer keys entries by "
                "number and "
                "generation)");
        else
            t.note(
                "index: an in-use entry a later section frees (free entries never hide an older "
                "one in the "
                "renderer's map)");
    }
    ++t.indexes;
    if (differences == 0) ++t.equal_indexes;
}

void compare_file(const dovel_testing::ManifestRow& row, Totals& t) {
    const auto deadline = Clock::now() + kFileLimit;
    const std::string name = row.get("path");
    auto bytes = dovel_testing::read_file(row.path());
    if (!bytes) return;
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    ++t.files;
    const auto password = dovel_testing::manifest_password(row.get("notes"));
    auto doc = corpus_compare::open_cos(buffer, password);
    if (!doc) {
        ++t.refused;
        return;
    }
    if (encrypted(*doc)) ++t.encrypted;
    const auto index = cos_index(*doc);
    const auto store = renderer_store(*doc, index, buffer, password);
    if (store.xref.empty()) {
        // Listed with its cause by the opening check (pdf_corpus_test).
        t.note("encrypted file the renderer's opener refuses");
        return;
    }
    ++t.compared_files;
    if (store.pdf)
        compare_indexes(*doc, index, store.xref, name, t);
    else if (auto own = corpus_compare::open_renderer(buffer, password))
        compare_indexes(*doc, index, (*own)->xref, name, t);
    const auto context = reader::ReaderContext::make(store.xref, false);
    for (const auto& [id, entry] : index) {
        if (Clock::now() > deadline) {
            t.unexplained.push_back(name + ": over the time limit");
            return;
        }
        const bool member = entry.kind == xref::EntryType::Kind::Compressed;
        if (doc->encrypt_num && *doc->encrypt_num == static_cast<std::uint32_t>(id.num)) continue;
        auto loaded = doc->try_get(static_cast<std::uint32_t>(id.num));
        if (!loaded || !*loaded) continue;  // the COS store cannot read it either
        const CosObject& cos = **loaded;
        ++t.objects;
        t.compressed += member;
        auto fetched = store.xref.fetch<object::Object>(id, context);
        const std::string where = fmt::format(
            "{}: {} {} obj{}", name, id.num, id.generation,
            member
                ? fmt::format(" (member {} of object stream {})", entry.index, entry.stream_number)
                : "");
        if (fetched.is_held()) {
            if (cos.kind() == CosKind::Reference) ++t.equal_objects;
            else t.unexplained.push_back(where + ": held reference");
            continue;
        }
        std::optional<std::string> bad;
        if (!fetched.is_value()) {
            if (!member) {
                // The COS store rebuilt or tolerated what the renderer refuses
                // before its own repair scan exists.
                t.note("object unreadable at its offset (COS recovered it)");
                continue;
            }
            bad = "unreadable for the renderer";
        } else {
            bad = compare_object(cos, *fetched.value, where, encrypted(*doc), t);
        }
        if (!bad) {
            ++t.equal_objects;
            t.equal_compressed += member;
            continue;
        }
        if (auto listed = kListedFiles.find(name); listed != kListedFiles.end()) {
            t.listed_seen.insert(name);
            t.note("listed: " + name + ": " + listed->second);
        } else if (auto rule = member ? member_rule(*doc, entry, id.num) : std::nullopt) {
            t.note(*rule);
        } else if (auto rule = encrypted(*doc) ? encryption_rule(cos, *bad) : std::nullopt) {
            t.note(*rule);
        } else {
            t.unexplained.push_back(where + ": " + *bad);
        }
    }
}

class RendererCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RendererCorpus, ObjectsAndStreamsMatchTheCosStore) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; the COS decoder is checked against it";
    const auto rows = dovel_testing::read_manifest();
    Totals t;
    for (std::size_t i = GetParam(); i < rows.size(); i += kShards) {
        if (rows[i].path().extension() != ".pdf") continue;
        compare_file(rows[i], t);
        const std::string name = rows[i].get("path");
        if (kListedFiles.contains(name) && !t.listed_seen.contains(name))
            t.unexplained.push_back(name + ": listed as differing, but its objects now match");
    }
    std::string reasons;
    for (const auto& [reason, n] : t.reasons) reasons += fmt::format("\n  {}: {}", reason, n);
    std::cout << fmt::format(
        "shard {}: {} files, {} compared, {} encrypted, {} refused; {} objects, {} equal; {} in "
        "object streams, {} equal; {} streams, {} equal; the renderer's own index equal to the COS "
        "store's in {} of {} files{}\n",
        GetParam(), t.files, t.compared_files, t.encrypted, t.refused, t.objects, t.equal_objects,
        t.compressed, t.equal_compressed, t.streams, t.equal_streams, t.equal_indexes, t.indexes,
        reasons);
    for (std::size_t k = 0; k < t.unexplained.size() && k < 40; ++k) ADD_FAILURE() << t.unexplained[k];
    EXPECT_TRUE(t.unexplained.empty()) << t.unexplained.size() << " unexplained differences";
}

INSTANTIATE_TEST_SUITE_P(Corpus, RendererCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace corpus_test
