// The corpus files against two independent readers. Every object carbel
// loads is compared with the COS store's object of the same identifier (types,
// numbers, names, keys in order, decrypted strings, stream dictionaries and,
// for files without encryption, stored stream bytes); stream data decoded by
// `decode_filters` is compared with qpdf's decoding of the same stream. Each
// difference is put in a named class; a difference outside the classes fails.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>

#include "carbel/reader.h"
#include "cos/document/document.h"
#include "testing/corpus.h"

namespace carbel {
namespace {

constexpr int kShards = 8;
// Streams per file sent to qpdf, and the most decoded bytes taken from one file.
constexpr std::size_t kQpdfStreamsPerFile = 24;
constexpr std::size_t kQpdfBytesPerFile = 16u << 20;
// Files above this size skip the qpdf decoding comparison (CI time).
constexpr std::size_t kQpdfMaxFile = 32u << 20;
constexpr int kMaxDepth = 100;

using CObject = object::Object;
using QObject = dovel_cos::object::Object;

// A difference: where (a path of keys and indexes) and its class.
struct Diff {
    std::string where;
    std::string kind;
};

std::string_view kind_name(const QObject& o) {
    using K = QObject::Kind;
    switch (o.kind()) {
        case K::Null: return "Null";
        case K::Boolean: return "Boolean";
        case K::Integer: return "Integer";
        case K::Real: return "Real";
        case K::String: return "String";
        case K::Name: return "Name";
        case K::Array: return "Array";
        case K::Dictionary: return "Dictionary";
        case K::Stream: return "Stream";
        case K::Reference: return "Reference";
    }
    return "";
}

// The first bytes of a string in hexadecimal, for the listing.
std::string hex(const std::vector<std::uint8_t>& b) {
    std::string out;
    for (std::size_t i = 0; i < b.size() && i < 8; ++i) out += fmt::format("{:02x}", b[i]);
    return out + (b.size() > 8 ? "…" : "");
}

bool same_real(float a, double b) {
    if (static_cast<float>(b) == a) return true;
    return std::fabs(static_cast<double>(a) - b) <= 1e-6 * std::max(1.0, std::fabs(b));
}

struct Comparer {
    bool compare_stream_bytes = true;

    std::optional<Diff> dicts(const object::Dictionary& a, const dovel_cos::object::Dict& b, const std::string& at,
                              int depth, bool stream_dict) const {
        std::vector<std::string> ka, kb;
        for (const auto& e : a.entries()) ka.push_back(e.key);
        for (const auto& [k, v] : b) kb.push_back(k);
        if (ka != kb) {
            if (std::set(ka.begin(), ka.end()) == std::set(kb.begin(), kb.end())) return Diff{at, "key order"};
            std::string x, y;
            for (const auto& k : ka) x += "/" + k;
            for (const auto& k : kb) y += "/" + k;
            return Diff{fmt::format("{} {:.80} vs {:.80}", at, x, y), "keys"};
        }
        for (const auto& e : a.entries()) {
            // carbel sets a stream's Length to its data's size; the COS store
            // keeps the written value (perhaps a reference).
            if (stream_dict && e.key == "Length") continue;
            if (auto d = values(e.value, *b.get(e.key.view()), at + "/" + e.key.str(), depth + 1)) return d;
        }
        return std::nullopt;
    }

    std::optional<Diff> values(const CObject& a, const QObject& b, const std::string& at, int depth) const {
        if (depth > kMaxDepth) return std::nullopt;
        using T = CObject::Type;
        using K = QObject::Kind;
        const auto type_diff = [&] { return Diff{at, fmt::format("type {} vs {}", a.type_name(), kind_name(b))}; };
        switch (a.type()) {
            case T::Null:
                if (b.kind() != K::Null) return type_diff();
                return std::nullopt;
            case T::Boolean:
                if (b.kind() != K::Boolean) return type_diff();
                if (*a.get_if<bool>() != *b.as_bool()) return Diff{at, "boolean"};
                return std::nullopt;
            case T::Integer:
                if (b.kind() != K::Integer) return type_diff();
                if (*a.get_if<std::int64_t>() != *b.as_int())
                    return Diff{fmt::format("{} {} vs {}", at, *a.get_if<std::int64_t>(), *b.as_int()), "integer"};
                return std::nullopt;
            case T::Real:
                if (b.kind() != K::Real) return type_diff();
                if (!same_real(*a.get_if<float>(), *b.as_f64())) return Diff{at, "real"};
                return std::nullopt;
            case T::Name:
                if (b.kind() != K::Name) return type_diff();
                if (a.get_if<object::Name>()->bytes != *b.as_name()) return Diff{at, "name"};
                return std::nullopt;
            case T::String:
                if (b.kind() != K::String) return type_diff();
                if (a.get_if<object::String>()->bytes != b.as_string()->bytes)
                    return Diff{at + " " + hex(a.get_if<object::String>()->bytes) + " vs " + hex(b.as_string()->bytes),
                                "string"};
                return std::nullopt;
            case T::Array: {
                if (b.kind() != K::Array) return type_diff();
                const auto& x = *a.get_if<object::Array>();
                const auto& y = *b.as_array();
                if (x.size() != y.size()) return Diff{at, "array length"};
                for (std::size_t i = 0; i < x.size(); ++i)
                    if (auto d = values(x[i], y[i], fmt::format("{}[{}]", at, i), depth + 1)) return d;
                return std::nullopt;
            }
            case T::Dictionary:
                if (b.kind() != K::Dictionary) return type_diff();
                return dicts(*a.get_if<object::Dictionary>(), *b.as_dict(), at, depth, false);
            case T::Stream: {
                if (b.kind() != K::Stream) return type_diff();
                const auto& x = *a.get_if<object::Stream>();
                const auto& y = *b.as_stream();
                if (auto d = dicts(x.dictionary, y.dict, at, depth, true)) return d;
                if (compare_stream_bytes) {
                    const auto v = y.data.view();
                    if (!std::equal(x.content.begin(), x.content.end(), v.begin(), v.end()))
                        return Diff{fmt::format("{} ({} vs {} bytes)", at, x.content.size(), v.size()), "stream bytes"};
                }
                return std::nullopt;
            }
            case T::Reference: {
                if (b.kind() != K::Reference) return type_diff();
                const ObjectId r = *a.get_if<ObjectId>();
                const auto q = *b.as_ref();
                if (r.number != q.num || r.generation != q.generation) return Diff{at, "reference"};
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
};


// Loads the file with carbel (the MANIFEST password) and opens it with the
// COS store; none when either refuses it.
struct Loaded {
    document::Document carbel;
    dovel_cos::document::Document cos;
};

std::optional<Loaded> load_both(const std::vector<std::uint8_t>& data, const std::optional<std::string>& password) {
    reader::ReadOptions options;
    options.decode_limit = reader::kInspectionDecodeLimit;
    options.password = password;
    auto doc = document::Document::load_mem_with_options(data, options);
    if (!doc) return std::nullopt;
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(data);
    auto cos = password ? dovel_cos::document::Document::open_with_password(buffer, *password)
                        : dovel_cos::document::Document::open(buffer);
    if (!cos) return std::nullopt;
    return Loaded{std::move(*doc), std::move(*cos)};
}

// Numbers qpdf lists as in use (none when qpdf is missing or fails).
std::optional<std::set<std::uint32_t>> qpdf_in_use(const std::filesystem::path& file,
                                                   const std::optional<std::string>& password) {
    if (!dovel_testing::have_tool("qpdf")) return std::nullopt;
    std::vector<std::string> argv{"qpdf", "--show-xref"};
    if (password) argv.push_back("--password=" + *password);
    argv.push_back(file.string());
    auto run = dovel_testing::run_tool(argv, "", 120);
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    std::set<std::uint32_t> out;
    std::size_t pos = 0;
    while (pos < run.out.size()) {
        std::size_t end = run.out.find('\n', pos);
        if (end == std::string::npos) end = run.out.size();
        unsigned long n = 0, g = 0;
        char kind[32] = {};
        if (std::sscanf(run.out.substr(pos, end - pos).c_str(), "%lu/%lu: %31[a-z]", &n, &g, kind) == 3 &&
            std::string(kind) != "free")
            out.insert(static_cast<std::uint32_t>(n));
        pos = end + 1;
    }
    return out;
}

// The explained classes of difference between carbel and the COS store.
struct Explainer {
    const document::Document& carbel;
    const dovel_cos::document::Document& cos;
    std::filesystem::path path;
    std::optional<std::string> password;
    bool damaged = false;
    std::optional<std::optional<std::set<std::uint32_t>>> qpdf;  // fetched on first need

    // The class of a difference, or none when it is not explained.
    std::optional<std::string> explain(ObjectId id, const CObject& a, const QObject& b, const Diff& d) {
        // Files whose cross-reference data are damaged: the two readers'
        // repairs pick different objects, offsets and lengths.
        if (damaged) return "damaged file repaired differently";
        const auto* stream = a.get_if<object::Stream>();
        // Absent for qpdf too: cross-reference data that qpdf rebuilds
        // (pdfa/pdfjs_issue20453: an entry's offset points at another object)
        // while carbel still finds the object through the damaged data.
        if (b.kind() == QObject::Kind::Null && a.type() != CObject::Type::Null) {
            if (!dovel_testing::have_tool("qpdf")) return "absent for the COS store (qpdf not found to check)";
            if (!qpdf) qpdf = qpdf_in_use(path, password);
            if (*qpdf && !(*qpdf)->contains(id.number)) return "absent for qpdf and the COS store (damaged data)";
            return std::nullopt;
        }
        // "stream" not followed by an end of line: carbel reads the dictionary
        // alone; the COS store reads a stream with the same dictionary.
        if (a.type() == CObject::Type::Dictionary && b.kind() == QObject::Kind::Stream) {
            Comparer c;
            if (!c.dicts(*a.get_if<object::Dictionary>(), b.as_stream()->dict, "", 0, true))
                return "stream keyword without an end of line";
            return std::nullopt;
        }
        if (stream && b.kind() == QObject::Kind::Stream) {
            const auto& qd = b.as_stream()->dict;
            // A stream without Length: the COS store writes the length it found.
            if (d.kind == "keys" && !stream->dictionary.has("Length") && qd.get("Length")) return "Length added by the COS store";
            // The stored Length does not end at "endstream": carbel takes the
            // data up to the end of line before it (or none, for a Length that
            // refers to its own object); the COS store keeps its own guess.
            if (d.kind == "stream bytes") {
                const QObject* l = qd.get("Length");
                if (!l || l->kind() != QObject::Kind::Integer || static_cast<std::size_t>(*l->as_int()) != stream->content.size())
                    return "stream Length recovered differently";
            }
        }
        // An object-stream member written without a separator before the
        // next one: carbel stops at the next member's offset, the COS store
        // reads the number on into the next member.
        if (d.kind == "integer" && a.get_if<std::int64_t>() && b.as_int()) {
            const std::string x = std::to_string(*a.get_if<std::int64_t>()), y = std::to_string(*b.as_int());
            if (y.size() > x.size() && y.starts_with(x)) return "object-stream member bounded by the next offset";
        }
        return std::nullopt;
    }
};

class CarbelCompareCorpus : public ::testing::TestWithParam<int> {};

// carbel's objects against the COS store's.
TEST_P(CarbelCompareCorpus, ObjectsMatchTheCosStore) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const auto rows = dovel_testing::read_manifest();
    std::size_t files = 0, compared = 0, objects = 0, same = 0, cos_missing = 0;
    std::map<std::string, std::size_t> by_kind;
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards) {
        const auto& row = rows[k];
        const auto path = row.path();
        if (path.extension() != ".pdf") continue;
        auto data = dovel_testing::read_file(path);
        if (!data) continue;
        ++files;
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        auto both = load_both(*data, password);
        if (!both) continue;
        ++compared;
        Comparer cmp;
        cmp.compare_stream_bytes = !both->carbel.encryption_state && !both->carbel.trailer.has("Encrypt");
        std::size_t file_diffs = 0;
        std::optional<std::pair<ObjectId, Diff>> first;
        Explainer why{both->carbel, both->cos, path, password, false, std::nullopt};
        why.damaged = row.get("category") == "damaged" || (both->cos.notes && !both->cos.notes->empty());
        for (const auto& [id, obj] : both->carbel.objects) {
            if (both->carbel.encryption_state && both->carbel.encryption_state->encrypt_object == id) continue;
            ++objects;
            auto q = both->cos.try_get_reference(id.number, id.generation);
            if (!q || !*q) {
                ++cos_missing;
                continue;
            }
            auto d = cmp.values(obj, **q, "", 0);
            if (!d) {
                ++same;
                continue;
            }
            ++file_diffs;
            const auto reason = why.explain(id, obj, **q, *d);
            EXPECT_TRUE(reason) << row.get("path") << ": " << id.number << " " << id.generation << " R" << d->where
                                << ": " << d->kind << " (not an explained difference)";
            ++by_kind[reason.value_or("unexplained " + d->kind)];
            if (!first) first = std::pair{id, *d};
            if (std::getenv("CARBEL_COMPARE_ALL"))
                std::cout << fmt::format("  {} {} R{}: {} ({})\n", id.number, id.generation, d->where, d->kind,
                                         reason.value_or("unexplained"));
        }
        if (file_diffs)
            std::cout << fmt::format("carbel vs cos: {}: {} objects differ (first {} {} R{}: {})\n", row.get("path"),
                                     file_diffs, first->first.number, first->first.generation, first->second.where,
                                     first->second.kind);
    }
    std::string kinds;
    for (const auto& [kind, n] : by_kind) kinds += fmt::format(" {}={}", kind, n);
    std::cout << fmt::format("carbel vs cos shard {}: {} files, {} loaded by both, {} objects, {} equal, {} not loaded by "
                             "cos, differences by class:{}\n",
                             GetParam(), files, compared, objects, same, cos_missing, kinds);
}

// decode_filters against qpdf's decoding of the same streams.
TEST_P(CarbelCompareCorpus, DecodedStreamsMatchQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the decoding comparison";
    const auto rows = dovel_testing::read_manifest();
    std::size_t files = 0, streams = 0, same = 0, qpdf_kept = 0;
    std::map<std::string, std::size_t> by_kind;
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards) {
        const auto& row = rows[k];
        const auto path = row.path();
        if (path.extension() != ".pdf") continue;
        auto data = dovel_testing::read_file(path);
        if (!data || data->size() > kQpdfMaxFile) continue;
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        reader::ReadOptions options;
        options.decode_limit = reader::kInspectionDecodeLimit;
        options.password = password;
        auto doc = document::Document::load_mem_with_options(*data, options);
        if (!doc) continue;
        if (doc->trailer.has("Encrypt") && !doc->encryption_state) continue;  // locked
        bool damaged = row.get("category") == "damaged";
        if (!damaged) {
            // Files the COS store had to repair count as damaged too.
            auto cos = dovel_cos::document::Document::open_with_stream_limit(
                std::make_shared<const std::vector<std::uint8_t>>(*data), password, dovel_cos::document::kMaxDecodeLimit);
            damaged = !cos || (cos->notes && !cos->notes->empty());
        }
        // Streams with at least one filter that carbel decodes, spread over the file.
        std::vector<std::pair<ObjectId, object::Bytes>> chosen;
        std::size_t with_filters = 0;
        for (const auto& [id, obj] : doc->objects) {
            const auto* s = obj.get_if<object::Stream>();
            if (!s) continue;
            auto names = s->filters();
            if (!names || names->empty()) continue;
            ++with_filters;
        }
        const std::size_t step = std::max<std::size_t>(1, with_filters / kQpdfStreamsPerFile);
        std::size_t seen = 0, bytes = 0;
        for (const auto& [id, obj] : doc->objects) {
            const auto* s = obj.get_if<object::Stream>();
            if (!s) continue;
            auto names = s->filters();
            if (!names || names->empty()) continue;
            if (seen++ % step) continue;
            if (s->dictionary.has_type("XRef") || s->dictionary.has_type("ObjStm")) continue;
            auto out = s->decode_filters(std::size_t{4} << 20);
            if (!out || bytes + out->size() > kQpdfBytesPerFile) continue;
            bytes += out->size();
            chosen.emplace_back(id, std::move(*out));
            if (chosen.size() == kQpdfStreamsPerFile) break;
        }
        if (chosen.empty()) continue;
        ++files;
        std::vector<std::string> argv{"qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=inline",
                                      "--decode-level=specialized"};
        if (password) argv.push_back("--password=" + *password);
        for (const auto& [id, out] : chosen) argv.push_back(fmt::format("--json-object={},{}", id.number, id.generation));
        argv.push_back(path.string());
        auto run = dovel_testing::run_tool(argv, "", 300);
        if (run.exit_code != 0 && run.exit_code != 3) continue;
        auto json = nlohmann::json::parse(run.out, nullptr, false);
        if (json.is_discarded() || !json.contains("qpdf") || json["qpdf"].size() < 2) continue;
        const auto& objs = json["qpdf"][1];
        std::size_t file_diffs = 0;
        std::string first;
        for (const auto& [id, out] : chosen) {
            const std::string key = fmt::format("obj:{} {} R", id.number, id.generation);
            if (!objs.contains(key) || !objs[key].contains("stream")) continue;
            const auto& st = objs[key]["stream"];
            if (!st.contains("data") || !st.contains("dict")) continue;
            ++streams;
            // qpdf keeps /Filter when it does not decode the stream (a filter
            // beyond the level, or data it finds damaged).
            if (st["dict"].contains("/Filter")) {
                ++qpdf_kept;
                continue;
            }
            auto q = dovel_testing::base64(st["data"].get<std::string>());
            if (!q) continue;
            if (*q == out) {
                ++same;
                continue;
            }
            const auto& stream = *doc->objects.at(id).get_if<object::Stream>();
            const object::Object* parms = stream.dictionary.find("DecodeParms");
            std::string kind;
            if (damaged) {
                // The readers repair the file differently and read other data.
                kind = "damaged file repaired differently";
            } else if (parms && parms->get_if<object::Array>()) {
                // Parameters are read only from a direct dictionary: carbel
                // applies no predictor and keeps each row's tag byte.
                kind = "DecodeParms given as an array";
            } else if (doc->encryption_state && doc->encryption_state->version >= 4 &&
                       doc->encryption_state->crypt_filters.empty()) {
                // Crypt filters are read only from a direct CF dictionary;
                // without them strings and streams are read as RC4.
                kind = "crypt filters not given directly";
            }
            EXPECT_FALSE(kind.empty()) << row.get("path") << ": " << id.number << " " << id.generation
                                       << " R decodes to " << out.size() << " bytes, qpdf to " << q->size()
                                       << " (not an explained difference)";
            if (kind.empty()) kind = "unexplained";
            ++by_kind[kind];
            ++file_diffs;
            if (first.empty()) first = fmt::format("{} {} R: {} ({} vs {} bytes)", id.number, id.generation, kind, out.size(), q->size());
        }
        if (file_diffs)
            std::cout << fmt::format("carbel vs qpdf decoding: {}: {} streams differ (first {})\n", row.get("path"),
                                     file_diffs, first);
    }
    std::string kinds;
    for (const auto& [kind, n] : by_kind) kinds += fmt::format(" {}={}", kind, n);
    std::cout << fmt::format("carbel vs qpdf decoding shard {}: {} files, {} streams compared, {} equal, {} left encoded "
                             "by qpdf, differences by class:{}\n",
                             GetParam(), files, streams, same, qpdf_kept, kinds);
}

INSTANTIATE_TEST_SUITE_P(Shards, CarbelCompareCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace carbel
