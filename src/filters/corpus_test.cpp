// Decodes streams of the corpus files with the chain runner and compares the
// bytes with what qpdf gives for the same objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <future>
#include <iostream>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <variant>

#include "filters/ccitt.h"
#include "filters/pipeline.h"
#include "testing/corpus.h"

namespace dovel_filters {
namespace {

// A minimal JSON value and reader, enough for qpdf's object dump.
struct Json {
    // nullptr_t comes first, so a Json that nothing was assigned to reads as null. Numbers are
    // held as double whatever their form in the text, so the code that wants integers casts them
    // itself.
    std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>, std::map<std::string, Json>> v;
    // The accessors answer a wrong kind with a null pointer instead of an exception, which lets
    // callers probe a value inside a condition. The pointer leads into this value and dies with
    // the tree.
    const std::string* str() const { return std::get_if<std::string>(&v); }
    const std::vector<Json>* arr() const { return std::get_if<std::vector<Json>>(&v); }
    const std::map<std::string, Json>* obj() const { return std::get_if<std::map<std::string, Json>>(&v); }
    // A missing key and a value that is no object both give null, while a key whose JSON value is
    // null gives a valid pointer. The result has to be tested before the next at() in a chain of
    // lookups.
    const Json* at(const std::string& key) const {
        auto* o = obj();
        if (!o) return nullptr;
        auto it = o->find(key);
        return it == o->end() ? nullptr : &it->second;
    }
};

// Recursive descent over one cursor, i_, that the nested calls share. The text is only viewed, so
// it must outlive the reader; the strings in the tree are copies, so the finished Json no longer
// needs it.
class JsonReader {
public:
    explicit JsonReader(std::string_view s) : s_(s) {}
    // Reads one value at the cursor and leaves the cursor just behind it, which is what lets the
    // container branches call it again for their members. Text after the outermost value is not
    // looked at. Containers are built in a local and moved to `out` after their closing bracket.
    bool parse(Json& out) {
        ws();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            std::map<std::string, Json> m;
            ws();
            // The empty object needs its own exit because the loop below insists on a key. The
            // comma expression steps over the brace, stores the empty map and yields true.
            if (peek('}')) return ++i_, out.v = std::move(m), true;
            for (;;) {
                ws();
                std::string key;
                if (!string(key)) return false;
                ws();
                if (!peek(':')) return false;
                ++i_;
                Json val;
                if (!parse(val)) return false;
                // emplace keeps the first value when a key occurs twice.
                m.emplace(std::move(key), std::move(val));
                ws();
                // After a comma the loop demands another key, so a trailing comma before the brace
                // makes the parse fail.
                if (peek(',')) { ++i_; continue; }
                if (peek('}')) { ++i_; break; }
                return false;
            }
            out.v = std::move(m);
            return true;
        }
        if (c == '[') {
            ++i_;
            std::vector<Json> a;
            ws();
            if (peek(']')) return ++i_, out.v = std::move(a), true;
            for (;;) {
                Json val;
                if (!parse(val)) return false;
                a.push_back(std::move(val));
                ws();
                // A comma must be followed by a value here too: for "[1,]" the nested parse meets
                // ']', finds no number characters and returns false.
                if (peek(',')) { ++i_; continue; }
                if (peek(']')) { ++i_; break; }
                return false;
            }
            out.v = std::move(a);
            return true;
        }
        if (c == '"') {
            std::string s;
            if (!string(s)) return false;
            out.v = std::move(s);
            return true;
        }
        // substr clips at the end of the text, so a cut-off "tru" compares unequal and nothing is
        // read past the end. The start is in range because i_ was checked against the size above.
        if (s_.substr(i_, 4) == "true") return i_ += 4, out.v = true, true;
        if (s_.substr(i_, 5) == "false") return i_ += 5, out.v = false, true;
        if (s_.substr(i_, 4) == "null") return i_ += 4, out.v = nullptr, true;
        // Whatever is none of the kinds above is tried as a number. An unknown character leaves
        // the cursor at `start`, and that empty run is what turns into the failure at the end.
        const std::size_t start = i_;
        while (i_ < s_.size() && std::string_view("+-.0123456789eE").find(s_[i_]) != std::string_view::npos) ++i_;
        double d = 0;
        std::from_chars(s_.data() + start, s_.data() + i_, d);
        out.v = d;
        return i_ > start;
    }

private:
    void ws() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    // False at the end of the text as well, so the callers need no bounds check of their own
    // before testing for a bracket or comma.
    bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
    // Expects the cursor on the opening quote and fails without moving it otherwise. It serves
    // both keys and string values.
    bool string(std::string& out) {
        if (!peek('"')) return false;
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
                const char e = s_[++i_];
                // The four hex digits are dropped and one '?' stands in for the character. With
                // the cursor on 'u', adding 4 lands on the last digit and the shared increment
                // below moves past it.
                if (e == 'u') {
                    out += '?';
                    i_ += 4;
                } else {
                    // The quote, the backslash and the slash stand for themselves after a
                    // backslash, so they fall through to the last branch.
                    out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                }
                ++i_;
            } else {
                out += s_[i_++];
            }
        }
        ++i_;
        return true;
    }
    std::string_view s_;
    std::size_t i_ = 0;
};

// The decode parameters of a direct /DecodeParms dictionary; nothing when a
// value is indirect (the chain is then skipped).
std::optional<Params> params_of(const Json* d) {
    // Starts from the defaults of Params, so a key that the dictionary lacks keeps its default. A
    // null pointer or a value that is no dictionary gives the plain defaults.
    Params p;
    if (d == nullptr || !d->obj()) return p;
    // Pairs a dictionary key with the member it fills, so that one loop serves them all and a
    // further integer parameter needs just one more entry in the list.
    struct Key {
        const char* name;
        std::int64_t Params::*field;
    };
    for (const Key& k : {Key{"/Predictor", &Params::predictor}, Key{"/Colors", &Params::colors},
                         Key{"/BitsPerComponent", &Params::bits_per_component}, Key{"/Columns", &Params::columns},
                         Key{"/EarlyChange", &Params::early_change}}) {
        const Json* v = d->at(k.name);
        if (v == nullptr) continue;
        // qpdf writes an indirect reference as a string such as "12 0 R", so a string where a
        // number belongs marks a value that would first have to be looked up.
        if (v->str()) return std::nullopt;
        if (auto* n = std::get_if<double>(&v->v)) p.*k.field = static_cast<std::int64_t>(*n);
    }
    return p;
}

// The filter chain of a stream dictionary, when every entry is direct.
std::optional<Chain> chain_of(const Json& dict) {
    const Json* f = dict.at("/Filter");
    const Json* d = dict.at("/DecodeParms");
    std::vector<std::string> names;
    if (f == nullptr) return std::nullopt;
    // /Filter is either one name or an array of names. An array element that is no string becomes
    // "?", which the slash test below rejects together with the whole chain.
    if (f->str()) names.push_back(*f->str());
    else if (f->arr()) for (const auto& e : *f->arr()) names.push_back(e.str() ? *e.str() : "?");
    Chain chain;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Names keep their slash in qpdf's JSON. A reference such as "5 0 R" is a string too, and
        // the missing slash is what tells it apart.
        if (names[i].empty() || names[i][0] != '/') return std::nullopt;
        // An array of parameters runs parallel to the filters, and filters beyond its end get
        // none. A single dictionary is handed to each filter of the chain.
        const Json* pd = d == nullptr ? nullptr : d->arr() ? (i < d->arr()->size() ? &(*d->arr())[i] : nullptr) : d;
        // A string here is a reference to the whole dictionary. params_of would take it for "no
        // dictionary" and return defaults, so it has to be caught before the call.
        if (pd && pd->str()) return std::nullopt;
        auto params = params_of(pd);
        if (!params) return std::nullopt;
        chain.push_back({Filter::from_name(names[i]), *params});
    }
    // A set result from decodable turns the chain down, so the test must not be inverted on the
    // strength of the name. The chain is empty when /Filter is an empty array or neither a string
    // nor an array.
    if (chain.empty() || decodable(chain)) return std::nullopt;
    return chain;
}

// `object` is the bare object number as text, in the form that goes behind --show-object=.
struct Picked {
    std::string object;
    Chain chain;
};

// At most `max_flate` Flate-only streams and `max_other` others per file.
std::vector<Picked> streams_of(const std::string& path, std::size_t max_flate, std::size_t max_other) {
    auto run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-stream-data=none", "--json-key=qpdf", path});
    Json doc;
    // qpdf exits with 3 when it succeeded with warnings. Such a dump is still usable, so just the
    // other codes end the search.
    if (run.exit_code != 0 && run.exit_code != 3) return {};
    if (!JsonReader(run.out).parse(doc)) return {};
    const Json* q = doc.at("qpdf");
    // The second element of the "qpdf" array holds the objects by key; the first is a header.
    if (!q || !q->arr() || q->arr()->size() < 2) return {};
    std::vector<Picked> out;
    std::size_t flate = 0, other = 0;
    // The map is sorted by text, so "obj:10 0 R" comes before "obj:2 0 R". The picks are therefore
    // the first ones in that order and stay the same from run to run.
    for (const auto& [key, value] : *(*q->arr())[1].obj()) {
        const Json* stream = value.at("stream");
        const Json* dict = stream ? stream->at("dict") : nullptr;
        // rfind with position 0 is a prefix test. It leaves out entries that are not numbered
        // objects, such as the trailer.
        if (!dict || key.rfind("obj:", 0) != 0) continue;
        auto chain = chain_of(*dict);
        if (!chain) continue;
        // all_of would be true for an empty chain, but chain_of does not return one.
        const bool only_flate = std::all_of(chain->begin(), chain->end(),
                                            [](const Stage& s) { return s.filter.kind() == Filter::Flate; });
        // The conditional moves only the counter of the stream's own group. With max_flate 1 the
        // first Flate stream sees 0 >= 1 and passes, the second sees 1 >= 1 and is dropped.
        if (only_flate ? flate++ >= max_flate : other++ >= max_other) continue;
        // Cuts the number out of the key: in "obj:12 0 R" the first space is at 6, so two
        // characters from position 4 give "12".
        const std::string id = key.substr(4, key.find(' ') - 4);
        out.push_back({id, std::move(*chain)});
    }
    return out;
}

// A plain byte search, used as a cheap preselection before qpdf is started. A name anywhere in the
// file counts, even outside a stream dictionary, and chain_of later decides what is really
// decoded. An unreadable file counts as having none.
bool has_general_filter_other_than_flate(const std::filesystem::path& p) {
    auto bytes = dovel_testing::read_file(p);
    if (!bytes) return false;
    const std::string_view s(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    for (const char* name : {"/LZWDecode", "/ASCII85Decode", "/ASCIIHexDecode", "/RunLengthDecode"})
        if (s.find(name) != std::string_view::npos) return true;
    return false;
}

// Carries results out of the worker threads, so that the test body alone reports failures.
// `compared` counts streams that matched in full, `tolerated` those left out or matched just as a
// prefix, and `faults` holds finished messages. check_every_stream is what fills by_chain.
struct Outcome {
    std::size_t compared = 0;
    std::size_t tolerated = 0;
    std::vector<std::string> faults;
    std::map<std::string, std::size_t> by_chain;  // compared streams by their filter names
};

// Decodes the picked streams of one file and compares them with qpdf.
Outcome check_file(const std::filesystem::path& file) {
    Outcome out;
    // One Flate stream and two others per file, because every pick costs two further qpdf runs.
    for (const Picked& s : streams_of(file.string(), 1, 2)) {
        const std::string show = "--show-object=" + s.object;
        auto raw = dovel_testing::run_tool({"qpdf", show, "--raw-stream-data", file.string()});
        // Without raw data there is nothing to decode; the stream is passed over and appears in no
        // count.
        if (raw.exit_code != 0) continue;
        auto filtered = dovel_testing::run_tool({"qpdf", show, "--filtered-stream-data", file.string()});
        const ByteVec data(raw.out.begin(), raw.out.end());
        auto ours = decode_tolerant(s.chain, data, 1 << 30);
        const std::string where = file.filename().string() + " object " + s.object;
        // qpdf gives up on damaged data (exit code 2 or 3, or a warning)
        // where the tolerant mode keeps the bytes decoded before the damage
        // and marks the result damaged: those are not compared.
        if (filtered.exit_code != 0 || !filtered.err.empty()) {
            // Our decoder has already run at this point, so damaged streams still exercise it
            // although the result is dropped.
            ++out.tolerated;
            continue;
        }
        if (!ours) {
            // qpdf decoded this stream without complaint, so an error on our side is a real
            // disagreement.
            out.faults.push_back(where + ": " + ours.error().message());
            continue;
        }
        const bool prefix_only = ours->damaged;
        // A damaged result may be shorter than qpdf's but not longer: 800 bytes kept against 1000
        // can pass, 1001 cannot. An undamaged result must have the same length.
        const bool sizes_ok = prefix_only ? ours->bytes.size() <= filtered.out.size()
                                          : ours->bytes.size() == filtered.out.size();
        // The size test has to come first, since memcmp reads as many bytes from qpdf's output as
        // we produced.
        if (!sizes_ok || std::memcmp(ours->bytes.data(), filtered.out.data(), ours->bytes.size()) != 0) {
            out.faults.push_back(where + ": bytes differ from qpdf's");
            continue;
        }
        // Damaged input that qpdf read without complaint: qpdf's output must
        // still begin with everything we kept.
        ++(prefix_only ? out.tolerated : out.compared);
    }
    return out;
}

TEST(Corpus, MatchesQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the qpdf comparison";
    // Every file with an LZW, ASCII85, ASCIIHex or RunLength filter, and a
    // sample of the others for Flate.
    std::vector<std::filesystem::path> files;
    std::size_t n = 0;
    for (const auto& p : dovel_testing::corpus_pdfs()) {
        const std::string s = p.string();
        if (s.find("/encrypted/") != std::string::npos || s.find("/large/") != std::string::npos) continue;
        // n advances just for files without one of the named filters, because || skips the right
        // side otherwise. The sample is therefore files 0, 60, 120 and so on of the remaining
        // ones.
        if (has_general_filter_other_than_flate(p) || (n++ % 60 == 0)) files.push_back(p);
    }
    constexpr std::size_t kThreads = 4;
    std::vector<std::future<std::vector<Outcome>>> jobs;
    for (std::size_t t = 0; t < kThreads; ++t) {
        // The list is captured by reference, which holds because it is complete before the first
        // task starts, is not changed afterwards and is declared before `jobs`. The futures of
        // std::async wait in their destructors, so an early exit does not leave a task with a dead
        // list.
        jobs.push_back(std::async(std::launch::async, [&files, t] {
            std::vector<Outcome> part;
            // Thread t takes files t, t + 4, t + 8 and so on, so the threads share no file and
            // need no lock.
            for (std::size_t i = t; i < files.size(); i += kThreads) part.push_back(check_file(files[i]));
            return part;
        }));
    }
    std::size_t compared = 0, tolerated = 0;
    for (auto& job : jobs) {
        // get() waits for the thread and rethrows what it threw. The returned vector lives until
        // the loop ends.
        for (const Outcome& o : job.get()) {
            compared += o.compared;
            tolerated += o.tolerated;
            for (const auto& f : o.faults) ADD_FAILURE() << f;
        }
    }
    // Files that qpdf cannot dump yield an empty Outcome without a fault, so without this floor
    // the test would pass having compared nothing.
    EXPECT_GT(compared, 20u);
    std::cout << "compared " << compared << " streams with qpdf in " << files.size() << " files (" << tolerated
              << " damaged streams not compared)\n";
}

// ---- every stream of the corpus ---------------------------------------------
//
// qpdf dumps every object of a file with its stream data inline, once raw and
// once with the general filters applied ("specialized" is the level that
// includes RunLength as well). Every stream whose chain we decode
// (direct parameters, only general filters) and that qpdf decoded without a
// warning naming it is compared byte for byte. The files are split into
// shards that run in parallel.

constexpr int kStreamShards = 8;

// Collects six bits per character and gives out a byte whenever eight are there. For "QUI=" the
// values are 16, 20 and 8: after U, 12 bits are held and 1044 >> 4 gives 65; after I, 10 bits are
// held and the low byte of 66824 >> 2 is 66. The result is "AB", and the two bits left over are
// dropped.
std::optional<ByteVec> from_base64(std::string_view s) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    ByteVec out;
    out.reserve(s.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        if (c == '=') break;
        const std::size_t v = kAlphabet.find(c);
        // Characters outside the alphabet, line breaks included, fail the whole string.
        if (v == std::string_view::npos) return std::nullopt;
        // acc is not masked. Bits already given out move upwards and fall off the top, and the
        // cast to one byte below removes the rest.
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(acc >> bits));
        }
    }
    return out;
}

// The stream entries of a qpdf JSON dump by object key ("obj:N G R").
std::map<std::string, const Json*> stream_entries(const Json& doc) {
    // The pointers lead into `doc`, so the document must outlive the map. A dump of another shape
    // gives an empty map.
    std::map<std::string, const Json*> out;
    const Json* q = doc.at("qpdf");
    if (!q || !q->arr() || q->arr()->size() < 2 || !(*q->arr())[1].obj()) return out;
    for (const auto& [key, value] : *(*q->arr())[1].obj()) {
        const Json* stream = value.at("stream");
        if (stream && key.rfind("obj:", 0) == 0) out.emplace(key, stream);
    }
    return out;
}

// The objects that qpdf's warnings name ("... for object 12 0: ...").
std::set<std::string> warned_objects(std::string_view err) {
    // Builds keys in the same form as the dump, so the caller can look up a stream's key directly.
    // "object 12 0: ..." becomes "obj:12 0 R".
    std::set<std::string> out;
    static constexpr std::string_view kTag = "object ";
    for (std::size_t at = err.find(kTag); at != std::string_view::npos; at = err.find(kTag, at + 1)) {
        std::size_t i = at + kTag.size();
        const std::size_t num = i;
        while (i < err.size() && std::isdigit(static_cast<unsigned char>(err[i]))) ++i;
        // Text such as "object stream" has no digits behind the tag and is passed over; the search
        // then goes on one character after this match.
        if (i == num || i >= err.size() || err[i] != ' ') continue;
        const std::size_t gen = ++i;
        while (i < err.size() && std::isdigit(static_cast<unsigned char>(err[i]))) ++i;
        if (i == gen) continue;
        // `gen` stands one past the space, so gen - 1 - num is the length of the object number
        // alone.
        out.insert("obj:" + std::string(err.substr(num, gen - 1 - num)) + " " +
                   std::string(err.substr(gen, i - gen)) + " R");
    }
    return out;
}

// Makes two dumps of the whole file instead of two qpdf runs per stream, and pairs the streams by
// object key. The raw dump supplies the input data and the chains, the decoded one the expected
// bytes.
Outcome check_every_stream(const std::filesystem::path& file) {
    Outcome out;
    auto dump = [&file](const char* level) {
        return dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=qpdf", std::string("--decode-level=") + level,
                                        "--json-stream-data=inline", file.string()},
                                       "", 300);
    };
    const auto raw_run = dump("none");
    // A file that qpdf cannot dump yields an empty outcome and no fault.
    if (raw_run.exit_code != 0 && raw_run.exit_code != 3) return out;
    Json raw_doc;
    if (!JsonReader(raw_run.out).parse(raw_doc)) return out;
    const auto raw = stream_entries(raw_doc);
    // The chains must come from the raw dump: in the decoded one the dictionaries of decoded
    // streams have lost their /Filter.
    std::map<std::string, Chain> chains;
    for (const auto& [key, stream] : raw) {
        const Json* dict = stream->at("dict");
        if (auto chain = dict ? chain_of(*dict) : std::nullopt) chains.emplace(key, std::move(*chain));
    }
    // Saves the second, costlier dump for files without a stream to compare.
    if (chains.empty()) return out;
    const auto filtered_run = dump("specialized");
    if (filtered_run.exit_code != 0 && filtered_run.exit_code != 3) return out;
    Json filtered_doc;
    if (!JsonReader(filtered_run.out).parse(filtered_doc)) return out;
    const auto filtered = stream_entries(filtered_doc);
    const auto warned = warned_objects(filtered_run.err);
    for (const auto& [key, chain] : chains) {
        auto theirs = filtered.find(key);
        const Json* their_dict = theirs == filtered.end() ? nullptr : theirs->second->at("dict");
        // qpdf gives up on damaged data (a warning naming the object, the
        // filters left in place) where the tolerant mode keeps the bytes
        // decoded before the damage: those are not compared.
        if (!their_dict || their_dict->at("/Filter") || warned.contains(key)) {
            ++out.tolerated;
            continue;
        }
        // raw.at cannot throw here, since the keys of `chains` were taken from `raw`.
        const Json* raw_data = raw.at(key)->at("data");
        const Json* their_data = theirs->second->at("data");
        // Missing data and malformed base64 both end as nullopt and are reported as a fault below.
        auto data = raw_data && raw_data->str() ? from_base64(*raw_data->str()) : std::nullopt;
        auto expected = their_data && their_data->str() ? from_base64(*their_data->str()) : std::nullopt;
        const std::string where = file.filename().string() + " " + key;
        if (!data || !expected) {
            out.faults.push_back(where + ": qpdf's stream data is not base64");
            continue;
        }
        auto ours = decode_tolerant(chain, *data, 1 << 30);
        if (!ours) {
            out.faults.push_back(where + ": " + ours.error().message());
            continue;
        }
        // Damaged input that qpdf read without complaint: qpdf's output must
        // still begin with everything we kept.
        const bool prefix_only = ours->damaged;
        const bool sizes_ok = prefix_only ? ours->bytes.size() <= expected->size()
                                          : ours->bytes.size() == expected->size();
        // This form of std::equal takes its length from the first range alone, so sizes_ok must be
        // checked before it to keep the read inside `expected`.
        if (!sizes_ok || !std::equal(ours->bytes.begin(), ours->bytes.end(), expected->begin())) {
            out.faults.push_back(where + ": bytes differ from qpdf's (" + std::to_string(ours->bytes.size()) +
                                 " against " + std::to_string(expected->size()) + ")");
            continue;
        }
        ++(prefix_only ? out.tolerated : out.compared);
        if (!prefix_only) {
            // Joins the names in decoding order with '+', so the same filters in another order are
            // counted separately.
            std::string names;
            for (const Stage& s : chain) {
                if (!names.empty()) names += '+';
                names += s.filter.name();
            }
            ++out.by_chain[names];
        }
    }
    return out;
}

// The parameter is the shard number, which makes each shard a test of its own that can be run by
// itself.
class CorpusStreams : public ::testing::TestWithParam<int> {};

TEST_P(CorpusStreams, EveryStreamMatchesQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the qpdf comparison";
    // Each shard builds the list anew. The shards cover it without gaps or overlaps only as long
    // as all of them see the files in the same order.
    std::vector<std::filesystem::path> files;
    for (const auto& p : dovel_testing::corpus_pdfs()) {
        // Files under /large/ stay in here, unlike in MatchesQpdf.
        if (p.string().find("/encrypted/") == std::string::npos) files.push_back(p);
    }
    std::size_t compared = 0, tolerated = 0, shard_files = 0;
    std::map<std::string, std::size_t> by_chain;
    // Shard 3 takes files 3, 11, 19 and so on. The step has to equal the number of shards.
    for (std::size_t i = std::size_t(GetParam()); i < files.size(); i += kStreamShards) {
        ++shard_files;
        const Outcome o = check_every_stream(files[i]);
        compared += o.compared;
        tolerated += o.tolerated;
        for (const auto& [names, n] : o.by_chain) by_chain[names] += n;
        for (const auto& f : o.faults) ADD_FAILURE() << f;
    }
    // The floor holds for each shard alone, so more shards or a smaller corpus can make it fail
    // without any decoding fault.
    EXPECT_GT(compared, 100u);
    std::cout << "shard " << GetParam() << ": compared " << compared << " streams with qpdf in " << shard_files
              << " files (" << tolerated << " damaged streams not compared);";
    for (const auto& [names, n] : by_chain) std::cout << " " << names << ": " << n;
    std::cout << "\n";
}

// Range excludes its end, so the shards are 0 to 7, matching the step of kStreamShards in the
// test.
INSTANTIATE_TEST_SUITE_P(Shards, CorpusStreams, ::testing::Range(0, kStreamShards));

// `height` is the image's own /Height and is kept apart from params.rows, which comes from the
// decode parameters.
struct FaxImage {
    std::string object;
    ccitt::FaxParams params;
    std::uint32_t height = 0;
};

// A null pointer and a value of another kind both give the fallback, so callers can pass the
// result of at() unchecked.
double number(const Json* v, double fallback) {
    auto* d = v ? std::get_if<double>(&v->v) : nullptr;
    return d ? *d : fallback;
}

bool flag(const Json* v, bool fallback) {
    auto* b = v ? std::get_if<bool>(&v->v) : nullptr;
    return b ? *b : fallback;
}

// Images whose only filter is CCITTFaxDecode with direct parameters.
std::vector<FaxImage> fax_images(const std::string& path) {
    auto run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-stream-data=none", "--json-key=qpdf", path});
    Json doc;
    if ((run.exit_code != 0 && run.exit_code != 3) || !JsonReader(run.out).parse(doc)) return {};
    const Json* q = doc.at("qpdf");
    if (!q || !q->arr() || q->arr()->size() < 2) return {};
    std::vector<FaxImage> out;
    for (const auto& [key, value] : *(*q->arr())[1].obj()) {
        const Json* stream = value.at("stream");
        const Json* dict = stream ? stream->at("dict") : nullptr;
        if (!dict || key.rfind("obj:", 0) != 0) continue;
        const Json* f = dict->at("/Filter");
        // Accepts the bare name or an array holding just that name. With a further filter in
        // front, the raw stream data would not be fax code and could not go straight into the
        // decoder.
        const bool fax = f && ((f->str() && *f->str() == "/CCITTFaxDecode") ||
                               (f->arr() && f->arr()->size() == 1 && (*f->arr())[0].str() &&
                                *(*f->arr())[0].str() == "/CCITTFaxDecode"));
        if (!fax) continue;
        const Json* d = dict->at("/DecodeParms");
        // With a single filter, the first array element is the one that belongs to it.
        if (d && d->arr()) d = d->arr()->empty() ? nullptr : &(*d->arr())[0];
        // A reference, written as a string, and a null array element are no dictionaries; such
        // images are left out.
        if (d && !d->obj()) continue;
        FaxImage img;
        img.object = key.substr(4, key.find(' ') - 4);
        // The dump shows just the keys that the file spells out, so the fallbacks here have to be
        // the defaults that PDF defines for this filter, such as 1728 columns and an end-of-block
        // of true.
        img.params.k = std::int64_t(number(d ? d->at("/K") : nullptr, 0));
        img.params.columns = std::int64_t(number(d ? d->at("/Columns") : nullptr, 1728));
        img.params.rows = std::int64_t(number(d ? d->at("/Rows") : nullptr, 0));
        img.params.end_of_line = flag(d ? d->at("/EndOfLine") : nullptr, false);
        img.params.encoded_byte_align = flag(d ? d->at("/EncodedByteAlign") : nullptr, false);
        img.params.end_of_block = flag(d ? d->at("/EndOfBlock") : nullptr, true);
        img.params.black_is_1 = flag(d ? d->at("/BlackIs1") : nullptr, false);
        img.height = std::uint32_t(number(dict->at("/Height"), 0));
        out.push_back(img);
    }
    return out;
}

// Unlike in Outcome, `compared` includes images whose bytes differ. `complete` counts those where
// both decoders gave the same number of bytes, and `modes` splits `compared` by coding scheme.
struct FaxOutcome {
    std::size_t compared = 0, complete = 0;
    std::map<std::string, std::size_t> modes;
    std::vector<std::string> faults;
};

// Decodes a few CCITT images of one file and compares them with mutool's rows.
FaxOutcome check_fax_file(const std::filesystem::path& file) {
    FaxOutcome out;
    auto images = fax_images(file.string());
    if (images.size() > 3) images.resize(3);  // a few per file keep the test quick
    for (const FaxImage& img : images) {
        auto raw = dovel_testing::run_tool({"qpdf", "--show-object=" + img.object, "--raw-stream-data", file.string()});
        auto theirs = dovel_testing::run_tool({"mutool", "show", "-b", file.string(), img.object});
        // A failure of either tool leaves nothing to compare with, so the image is skipped without
        // a fault.
        if (raw.exit_code != 0 || theirs.exit_code != 0) continue;
        const ByteVec data(raw.out.begin(), raw.out.end());
        std::uint64_t work = UINT64_MAX;
        auto ours = ccitt::decode_ccitt_within(data, img.params, img.height, work);
        const std::string where = file.filename().string() + " object " + img.object;
        // Where the data ends early, mutool pads the missing rows; we return
        // the rows decoded (the caller checks the count).
        if (!ours || ours->empty() || ours->size() > theirs.out.size()) {
            out.faults.push_back(where + ": " + (ours ? "row count differs" : ours.error().message()));
            continue;
        }
        // The row collector leaves the bits after a row's last pixel at 0;
        // mutool sets them: those bits are not compared.
        const std::size_t per_row = std::size_t(img.params.columns + 7) / 8;
        // Keeps the used bits of a row's last byte. For 1730 columns two bits are used, the shift
        // is 6 and the mask is 0xC0. The outer % 8 turns a shift of 8 into 0 for widths that are
        // multiples of 8, where the whole byte counts.
        const auto pad = std::uint8_t(0xFF << ((8 - img.params.columns % 8) % 8));
        std::size_t differing = 0;
        for (std::size_t i = 0; i < ours->size(); ++i) {
            const std::uint8_t mask = (i % per_row == per_row - 1) ? pad : 0xFF;
            differing += ((*ours)[i] & mask) != (std::uint8_t(theirs.out[i]) & mask);
        }
        if (differing != 0) out.faults.push_back(where + ": " + std::to_string(differing) + " bytes differ");
        ++out.compared;
        // The comparison adds 1 or 0. Images with padded rows in mutool's output are still
        // compared, but not counted here.
        out.complete += ours->size() == theirs.out.size();
        // The sign of K selects the scheme: negative is Group 4, zero is one-dimensional Group 3,
        // positive is mixed Group 3.
        ++out.modes[img.params.k < 0 ? "G4" : img.params.k == 0 ? "G3 1-D" : "G3 2-D"];
    }
    return out;
}

// Our fax decoder against mutool's on CCITT images of the corpus.
TEST(Corpus, FaxImagesMatchMutool) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("mutool"))
        GTEST_SKIP() << "qpdf or mutool not found; skipping the fax comparison";
    std::vector<std::filesystem::path> files;
    for (const auto& file : dovel_testing::corpus_pdfs()) {
        if (file.string().find("/encrypted/") != std::string::npos) continue;
        auto bytes = dovel_testing::read_file(file);
        const std::string_view all(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        // A rough preselection on the bare name; fax_images later checks the stream dictionaries.
        if (all.find("CCITTFaxDecode") != std::string_view::npos) files.push_back(file);
    }
    std::vector<std::future<FaxOutcome>> jobs;
    // One task per file. std::async copies the path, so the task does not depend on the loop
    // variable.
    for (const auto& f : files) jobs.push_back(std::async(std::launch::async, check_fax_file, f));
    std::size_t compared = 0, complete = 0;
    std::map<std::string, std::size_t> modes;
    for (auto& job : jobs) {
        // Results are fetched in file order, so the faults come out in the same order whichever
        // task finishes first.
        FaxOutcome o = job.get();
        compared += o.compared;
        complete += o.complete;
        for (const auto& [mode, count] : o.modes) modes[mode] += count;
        for (const auto& f : o.faults) ADD_FAILURE() << f;
    }
    // Guards against a pass in which every image was skipped.
    EXPECT_GT(compared, 3u);
    std::cout << "compared " << compared << " CCITT images with mutool (" << complete << " with every row;";
    for (const auto& [mode, count] : modes) std::cout << " " << mode << ": " << count;
    std::cout << ")\n";
}

}  // namespace
}  // namespace dovel_filters
