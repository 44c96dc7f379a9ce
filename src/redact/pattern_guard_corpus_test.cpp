// The pattern guard on every page of every corpus file that opens, with the
// page-tree pass: each answer is no problem, or a problem whose cause qpdf's
// reading of the file confirms (a tiling pattern whose content shows text
// or an inline image, or whose resources hold an image or replacement text;
// something the guard could not read). Every file holding a tiling pattern
// is listed with its answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "content/ops.h"
#include "model/document_source.h"
#include "redact/corpus_files.h"
#include "redact/pattern_guard.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace {
namespace pattern_guard_corpus {

namespace fs = std::filesystem;
using namespace dovel_redact;
using json = nlohmann::json;
using dovel_testing::QpdfObjects;

// The same number splits the corpus into shards and sets how many test instances run, with indexes
// 0 to 7. Both uses must share it, or some files would belong to a shard that no instance asks
// for.
constexpr int kShards = 8;
constexpr int kPeerSeconds = 300;

// Stream data comes inline in the JSON as base64, which is why `base64_decode` exists. An empty
// result means there is no evidence, so a refusal by the guard for that file then ends as a fault.
std::optional<QpdfObjects> qpdf_json(const fs::path& file, const std::optional<std::string>& password) {
    auto argv = dovel_testing::qpdf_with_password(
        {"qpdf", "--json", "--json-key=qpdf", "--json-stream-data=inline", "--decode-level=generalized",
         file.string()},
        password);
    const auto run = dovel_testing::peer_run(argv, kPeerSeconds);
    // qpdf exits with 3 when it succeeded with warnings, so damaged but recoverable files still
    // give usable JSON.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    return dovel_testing::qpdf_objects(run.out);
}

// `bits` is how far the next output byte sits above the low end of `value`, negative while more
// input is needed. For "TWFu": T leaves -2, W gives 4 and emits 1238 >> 4 = 77 ('M'), F gives 2
// and emits 'a', u gives 0 and emits 'n'.
std::string base64_decode(const std::string& in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = -8;
    for (char c : in) {
        const auto at = chars.find(c);
        // Padding and line breaks are skipped without shifting, so bits left over at the end are
        // dropped.
        if (at == std::string::npos) continue;
        // The unsigned value may wrap on long input. This is harmless because the byte taken never
        // reaches above bit 11.
        value = (value << 6) + static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

// What qpdf's reading shows of the tiling patterns of a file.
struct Seen {
    std::size_t tiling = 0;
    std::vector<std::string> text_or_images;  // causes found
    // An entry can also name a form reached through a pattern's resources, since `content` handles
    // both.
    std::vector<std::string> unreadable;      // tiling patterns qpdf can't decode
};

// Names keep their slash in qpdf's JSON, while the parsed operands in `shows` are looked up
// without it.
bool has_description(const json& d) {
    return d.is_object() && (d.contains("/ActualText") || d.contains("/Alt") || d.contains("/E"));
}

// Text, inline images or replacement text in decoded content.
std::optional<std::string> shows(const std::string& data) {
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    for (const auto& op : dovel_content::parse(bytes).ops) {
        const std::string& o = op.operator_;
        if (o == "Tj" || o == "TJ" || o == "'" || o == "\"" || o == "BI") return o;
        // The property list is the last operand. When it is a name rather than a dictionary,
        // nothing is reported here, and `tiling_patterns` looks at the /Properties resources
        // instead.
        if (o == "BDC" && !op.operands.empty())
            if (const auto* d = op.operands.back().as_dict())
                if (d->contains("ActualText") || d->contains("Alt") || d->contains("E")) return "BDC /ActualText";
    }
    return std::nullopt;
}

// The tiling patterns of the file with what they show, forms in their
// resources followed (16 deep).
Seen tiling_patterns(const QpdfObjects& q) {
    Seen seen;
    // Declared before it is assigned so that the lambda can call itself for nested forms.
    std::function<void(const json&, const std::string&, int, std::set<std::string>&)> resources;
    const auto content = [&](const std::string& key, const std::string& where) {
        const json& o = q.objects[key];
        if (!o["stream"].contains("data")) {
            seen.unreadable.push_back(where + ": qpdf can't decode " + key);
            return;
        }
        if (auto s = shows(base64_decode(o["stream"]["data"].get<std::string>())))
            seen.text_or_images.push_back(fmt::format("{}: {} in {}", where, *s, key));
    };
    resources = [&](const json& value, const std::string& where, int depth, std::set<std::string>& done) {
        const json r = q.resolve(value);
        // The pattern's own resources are depth 0, and anything at depth 17 or more is left out.
        if (!r.is_object() || depth > 16) return;
        if (r.contains("/XObject")) {
            const json xs = q.resolve(r["/XObject"]);
            if (xs.is_object())
                for (const auto& [name, x] : xs.items()) {
                    const json d = q.resolve(x);
                    if (!d.is_object()) continue;
                    if (d.value("/Subtype", json()) == "/Image")
                        seen.text_or_images.push_back(fmt::format("{}: an image XObject {}", where, name));
                    auto key = dovel_testing::qpdf_ref_key(x);
                    // The insert comes last, so only forms with a reference enter `done`. It reads
                    // each form once per pattern and ends cycles of forms that draw each other.
                    if (d.value("/Subtype", json()) == "/Form" && key && done.insert(*key).second) {
                        content(*key, where);
                        if (d.contains("/Resources")) resources(d["/Resources"], where, depth + 1, done);
                    }
                }
        }
        if (r.contains("/Properties")) {
            const json ps = q.resolve(r["/Properties"]);
            if (ps.is_object())
                for (const auto& [name, p] : ps.items())
                    if (has_description(q.resolve(p)))
                        seen.text_or_images.push_back(fmt::format("{}: replacement text in property list {}", where, name));
        }
    };
    for (const auto& [key, o] : q.objects.items()) {
        if (!o.contains("stream")) continue;
        const json& d = o["stream"]["dict"];
        if (d.value("/PatternType", json()) != 1) continue;
        ++seen.tiling;
        const std::string where = "tiling pattern " + key;
        content(key, where);
        // A new set for each pattern, so a form shared by two patterns is reported under both.
        std::set<std::string> done;
        if (d.contains("/Resources")) resources(d["/Resources"], where, 0, done);
    }
    return seen;
}

// A low estimate of the guard's steps for a page: the values under the
// patterns it can paint with (through its resources and the forms they
// draw, each object counted once: each dictionary entry and array element
// one, a reference one more for the object it names), each resource
// dictionary and its font, XObject, graphics-state and pattern entries, and
// two for each form.
std::size_t pattern_values(const QpdfObjects& q, const std::string& page_key) {
    // Shared by all the /Pattern dictionaries met on the page, so an object that several patterns
    // use adds to the estimate once.
    std::set<std::string> seen;
    std::size_t count = 0;
    std::function<void(const json&, int)> values = [&](const json& v, int depth) {
        // Both limits can only lower the count. The cap of 1,000,000 lies far above the guard's
        // 16,384 steps, so stopping there can't change the comparison made with the result.
        if (depth > 64 || count > 1'000'000) return;
        if (auto key = dovel_testing::qpdf_ref_key(v)) {
            if (!seen.insert(*key).second || !q.objects.contains(*key)) return;
            ++count;
            const json& o = q.objects[*key];
            // A plain object is stored under "value"; for a stream only the dictionary is counted,
            // not its data.
            values(o.contains("value") ? o["value"] : o["stream"]["dict"], depth + 1);
            return;
        }
        if (v.is_array() || v.is_object())
            for (const auto& e : v) {
                // For example, a dictionary with a number and a reference to an array of three
                // numbers counts 2 entries, 1 for the referenced object and 3 elements: 6.
                ++count;
                values(e, depth + 1);
            }
    };
    std::set<std::string> forms;
    std::function<void(const json&, int)> resources = [&](const json& value, int depth) {
        const json r = q.resolve(value);
        if (!r.is_object() || depth > 64) return;
        ++count;
        for (const char* k : {"/Font", "/XObject", "/ExtGState", "/Pattern"})
            if (r.contains(k))
                if (const json d = q.resolve(r[k]); d.is_object()) count += d.size();
        if (r.contains("/Pattern")) values(r["/Pattern"], 0);
        if (!r.contains("/XObject")) return;
        const json xs = q.resolve(r["/XObject"]);
        if (!xs.is_object()) return;
        for (const auto& [name, x] : xs.items()) {
            auto key = dovel_testing::qpdf_ref_key(x);
            const json d = q.resolve(x);
            // Each form is counted once however many resource dictionaries name it, which also
            // stops recursion through forms that contain themselves.
            if (key && d.is_object() && d.value("/Subtype", json()) == "/Form" && forms.insert(*key).second) {
                count += 2;
                if (d.contains("/Resources")) resources(d["/Resources"], depth + 1);
            }
        }
    };
    // The page's resources, inherited through /Parent.
    json node = q.objects.contains(page_key) ? q.objects[page_key].value("value", json()) : json();
    // The nearest /Resources wins and ends the climb. The limit of 64 nodes ends a /Parent chain
    // that loops.
    for (int i = 0; i < 64 && node.is_object(); ++i) {
        if (node.contains("/Resources")) {
            resources(node["/Resources"], 0);
            break;
        }
        node = node.contains("/Parent") ? q.resolve(node["/Parent"]) : json();
    }
    return count;
}

class PatternGuardCorpus : public testing::TestWithParam<int> {};

// Faults are collected and reported after the loop, so one bad file doesn't hide the others in its
// shard.
TEST_P(PatternGuardCorpus, EveryProblemHasACauseQpdfShows) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping the pattern guard check";
    std::size_t files = 0, pages = 0, clean = 0;
    std::vector<std::string> listed, faults;
    for (const auto& f : corpus_files::shard(GetParam(), kShards)) {
        auto doc = corpus_files::open(f);
        // Files that don't open are left out of the counts as well.
        if (!doc) continue;
        ++files;
        const auto count = dovel_model::pages(*doc).size();
        std::vector<std::size_t> all(count);
        for (std::size_t i = 0; i < count; ++i) all[i] = i;
        pages += count;
        const auto answer = pattern_guard::check(*doc, all, true);
        const auto q = qpdf_json(f.path, f.password);
        const Seen seen = q ? tiling_patterns(*q) : Seen{};
        const std::string said = answer ? std::string("no problem") : answer.error().message();
        if (seen.tiling > 0) listed.push_back(fmt::format("{} ({} tiling patterns): {}", f.name, seen.tiling, said));
        // Only a refusal needs a cause, so an answer without a problem ends here.
        if (answer) {
            ++clean;
            continue;
        }
        // A refusal of any other kind is a fault at once, as no pattern evidence could explain it.
        const auto* unsafe = answer.error().as<RedactError::UnsafePattern>();
        if (!unsafe) {
            faults.push_back(fmt::format("{}: {}", f.name, said));
            continue;
        }
        using pattern_guard::PatternProblem;
        // Stays empty unless the evidence is of the same kind as the problem: an unreadable answer
        // isn't excused by text found in a pattern.
        std::string cause;
        if (unsafe->problem == PatternProblem::CarriesTextOrImages && !seen.text_or_images.empty())
            cause = seen.text_or_images.front();
        if (unsafe->problem == PatternProblem::Unreadable && !seen.unreadable.empty()) cause = seen.unreadable.front();
        // The reported page is 1-based, so its range is checked before 1 is subtracted for the
        // index.
        if (unsafe->problem == PatternProblem::OverBudget && q && unsafe->page >= 1 && unsafe->page <= count) {
            const auto ref = dovel_model::pages(*doc)[unsafe->page - 1].reference;
            // Builds the key form qpdf uses for objects, such as "obj:12 0 R".
            const auto n = pattern_values(*q, fmt::format("obj:{} {} R", ref.num, ref.generation));
            // As the estimate is meant to be low, a count above the budget supports the refusal.
            // The first count that does is 16,385.
            if (n > pattern_guard::kSteps)
                cause = fmt::format("page {} needs at least {} steps, past the guard's {}", unsafe->page, n,
                                    pattern_guard::kSteps);
        }
        if (cause.empty()) {
            faults.push_back(fmt::format("{}: {}, and qpdf shows no cause", f.name, said));
        } else {
            listed.back() += " (" + cause + ")";
        }
    }
    std::cout << fmt::format("shard {}: {} files, {} pages, {} files without a problem\n", GetParam(), files, pages,
                             clean);
    for (const auto& l : listed) std::cout << "  " << l << "\n";
    for (const auto& fault : faults) ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(Shards, PatternGuardCorpus, testing::Range(0, kShards));

}  // namespace pattern_guard_corpus
}  // namespace
