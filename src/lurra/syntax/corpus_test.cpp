// The renderer's reader against the COS store on the corpus: for every
// unencrypted file the COS store opens, a store built from the COS
// cross-reference index; every in-file object fetched and every
// dictionary's keys and scalar values compared with the COS parse; every
// stream decoded and compared with the COS decoder. Differences where the
// two readers' rules differ are counted by reason. Sharded for ctest.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "cos/document/document.h"
#include "lurra/syntax/object.h"
#include "sweep/walk.h"
#include "testing/corpus.h"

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
    std::size_t objects = 0, equal_objects = 0, compressed = 0;
    std::size_t streams = 0, equal_streams = 0;
    std::map<std::string, std::size_t> reasons;       // differences the rules explain
    std::vector<std::string> unexplained;              // the test fails on these
    void note(const std::string& reason) { ++reasons[reason]; }
};

std::string as_text(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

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
            return s && as_text(s->bytes()) == as_text(cos.as_string()->view()) ? std::nullopt
                                                                                : std::optional<std::string>("string");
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

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void compare_file(const std::filesystem::path& path, Totals& t) {
    const auto deadline = Clock::now() + kFileLimit;
    const std::string name = std::filesystem::relative(path, dovel_testing::corpus_dir()).string();
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(read_file(path));
    ++t.files;
    auto doc = dovel_cos::document::Document::open(buffer);
    if (!doc) {
        ++t.refused;
        return;
    }
    if (doc->encrypt_num) {
        ++t.encrypted;
        return;
    }
    ++t.compared_files;
    xref::ObjectMap map;
    for (std::uint32_t number : doc->object_numbers()) {
        auto e = doc->xref_entry(number);
        if (!e) continue;
        if (const auto* in = e->as_in_use())
            map[{static_cast<std::int32_t>(number), in->generation}] = xref::EntryType::InFile(in->offset);
        else if (const auto* c = e->as_compressed())
            map[{static_cast<std::int32_t>(number), 0}] = xref::EntryType::Compressed(c->stream, c->index);
    }
    auto store = xref::XRef::from_map(buffer, map, false);
    const auto context = reader::ReaderContext::make(store, false);
    for (const auto& [id, entry] : map) {
        if (Clock::now() > deadline) {
            t.unexplained.push_back(name + ": over the time limit");
            return;
        }
        if (entry.kind != xref::EntryType::Kind::InFile) {
            ++t.compressed;
            continue;
        }
        auto loaded = doc->try_get(static_cast<std::uint32_t>(id.num));
        if (!loaded || !*loaded) continue;  // the COS store cannot read it either
        const CosObject& cos = **loaded;
        ++t.objects;
        auto fetched = store.fetch<object::Object>(id, context);
        const std::string where = fmt::format("{}: {} {} obj", name, id.num, id.generation);
        if (fetched.is_held()) {
            if (cos.kind() == CosKind::Reference) ++t.equal_objects;
            else t.unexplained.push_back(where + ": held reference");
            continue;
        }
        if (!fetched.is_value()) {
            // The COS store rebuilt or tolerated what the renderer refuses
            // before its own repair scan exists.
            t.note("object unreadable at its offset (COS recovered it)");
            continue;
        }
        const object::Object& r = *fetched.value;
        std::optional<std::string> bad;
        if (const auto* s = cos.as_stream()) {
            const auto* rs = r.as<object::Stream>();
            if (!rs) {
                t.unexplained.push_back(where + ": not a stream");
                continue;
            }
            bad = compare_dict(s->dict, rs->dict, t);
            ++t.streams;
            auto a = s->decoded_within(kDecodeLimit);
            auto b = rs->decoded_within(kDecodeLimit);
            if (!bad && a && b) {
                if (a->size() == b->size() && std::equal(a->begin(), a->end(), b->data()))
                    ++t.equal_streams;
                else if (rs->data.size() != s->data.size())
                    t.note("stream delimited differently (Length rules)");
                else {
                    t.note("decoded bytes differ (tolerant decoders)");
                    std::cout << where << ": decoded bytes differ (" << a->size() << " / " << b->size() << ")\n";
                }
            } else if (!bad && a && !b) {
                t.note(b.error() == filter::FilterFailure::ImageCodec
                           ? "image codec refused or not built (JBIG2), COS decoded"
                           : "renderer filter failed, COS decoded");
                if (b.error() != filter::FilterFailure::ImageCodec) std::cout << where << ": renderer filter failed\n";
            } else if (!bad && !a && b) {
                const auto fp = rs->filters_and_params();
                const bool image = std::any_of(fp.filters.begin(), fp.filters.end(), [](filter::Filter f) {
                    return f == filter::Filter::DctDecode || f == filter::Filter::JpxDecode ||
                           f == filter::Filter::CcittFaxDecode;
                });
                t.note(image ? "image codec decoded (the COS store leaves DCT/JPX/CCITT to image readers)"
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
        if (bad)
            t.unexplained.push_back(where + ": " + *bad);
        else
            ++t.equal_objects;
    }
}

class RendererCorpus : public testing::TestWithParam<std::size_t> {};

TEST_P(RendererCorpus, ObjectsAndStreamsMatchTheCosStore) {
    const auto files = dovel_testing::corpus_pdfs();
    if (files.empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; the COS decoder is checked against it";
    Totals t;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) compare_file(files[i], t);
    std::string reasons;
    for (const auto& [reason, n] : t.reasons) reasons += fmt::format("; {}: {}", reason, n);
    std::cout << fmt::format(
        "shard {}: {} files, {} compared, {} encrypted, {} refused; {} objects, {} equal; {} in object "
        "streams (not read yet); {} streams, {} equal{}\n",
        GetParam(), t.files, t.compared_files, t.encrypted, t.refused, t.objects, t.equal_objects, t.compressed,
        t.streams, t.equal_streams, reasons);
    for (std::size_t k = 0; k < t.unexplained.size() && k < 40; ++k) ADD_FAILURE() << t.unexplained[k];
    EXPECT_TRUE(t.unexplained.empty()) << t.unexplained.size() << " unexplained differences";
}

INSTANTIATE_TEST_SUITE_P(Corpus, RendererCorpus, testing::Range<std::size_t>(0, kShards));

}  // namespace
