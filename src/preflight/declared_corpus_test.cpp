// Declared standards of the corpus files against what the files hold, read
// with qpdf: the catalog, its output intents and the decoded XMP packet
// (`qpdf --json` and `qpdf --show-object --filtered-stream-data`), the PDF/A
// and PDF/UA identification found in the packet by a plain pattern search.
// Sharded; files over 4 MB are left out.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "cos/document/document.h"
#include "preflight/declared.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace {

using nlohmann::json;

constexpr int kShards = 4;
// 4 << 20 is 4,194,304 bytes; a file of exactly that size is still taken.
constexpr std::uintmax_t kMaxFileBytes = 4 << 20;

using dovel_testing::QpdfObjects;

std::vector<std::string> with_password(std::vector<std::string> argv, const std::optional<std::string>& pw) {
    return dovel_testing::qpdf_with_password(std::move(argv), pw);
}

// Looks for the attribute form first, then the element form, and trims blanks around the value. A
// property that is present but blank gives "", while an absent one gives nullopt. The name goes
// into both patterns unescaped, so it must hold no regex metacharacters.
std::optional<std::string> find_property(const std::string& packet, const std::string& qname) {
    const std::regex attribute(qname + R"(\s*=\s*["']([^"']*)["'])");
    const std::regex element("<" + qname + R"(>([^<]*)<)");
    std::smatch m;
    if (std::regex_search(packet, m, attribute) || std::regex_search(packet, m, element)) {
        std::string v = m[1];
        const auto b = v.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) return "";
        return v.substr(b, v.find_last_not_of(" \t\r\n") - b + 1);
    }
    return std::nullopt;
}

std::optional<int> number(const std::optional<std::string>& text) {
    // Three characters at most keep std::stoi in range: "999" is parsed and then turned down by
    // the 255 limit below, while a longer text never reaches it.
    if (!text || text->empty() || text->size() > 3) return std::nullopt;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const int n = std::stoi(*text);
    return n <= 255 ? std::optional<int>(n) : std::nullopt;
}

// The parameter is the shard's index, from 0 to kShards - 1.
class DeclaredCorpus : public ::testing::TestWithParam<int> {};

TEST_P(DeclaredCorpus, AgreesWithWhatQpdfReads) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping";
    const auto rows = dovel_testing::read_manifest();
    std::size_t files = 0, compared = 0, with_xmp = 0, pdfa = 0, pdfua = 0, intents = 0;
    std::vector<std::string> differences;
    // Each shard starts at its own index and steps by kShards, so shard 1 takes rows 1, 5, 9 and
    // so on. Together the shards cover every row once.
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards) {
        const auto& row = rows[k];
        const auto path = row.path();
        if (path.extension() != ".pdf") continue;
        std::error_code ec;
        // With an error code file_size does not throw; on failure it returns the largest uintmax_t
        // value, so a missing file is skipped by the size test already.
        if (std::filesystem::file_size(path, ec) > kMaxFileBytes || ec) continue;
        const auto data = dovel_testing::read_file(path);
        if (!data) continue;
        ++files;
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        auto buffer = std::make_shared<const std::vector<std::uint8_t>>(*data);
        auto doc = password ? dovel_cos::document::Document::open_with_password(buffer, *password)
                            : dovel_cos::document::Document::open(buffer);
        // A file the COS store can't open is left out rather than failed; it shows only as the gap
        // between the files and compared counts.
        if (!doc) continue;
        const auto ours = dovel_preflight::declared(*doc);
        const auto run = dovel_testing::run_tool(
            with_password({"qpdf", "--json", "--json-key=qpdf", path.string()}, password));
        // Exit code 3 means qpdf succeeded with warnings, so its output is still usable.
        if (run.exit_code != 0 && run.exit_code != 3) continue;
        // The false turns exceptions off: malformed output gives a discarded value, tested on the
        // next line.
        const json whole = json::parse(run.out, nullptr, false);
        if (whole.is_discarded() || !whole.contains("qpdf") || whole["qpdf"].size() < 2) continue;
        // The second element of the "qpdf" array holds the objects, keyed by name; the size test
        // above makes this index valid.
        QpdfObjects q{whole["qpdf"][1]};
        if (!q.objects.contains("trailer")) continue;
        const json root_ref = q.objects["trailer"]["value"].value("/Root", json());
        const json cat = q.resolve(root_ref);
        if (!cat.is_object()) continue;
        ++compared;
        const std::string name = row.get("path");

        // Identification from the packet.
        std::optional<int> part, ua;
        std::string conformance;
        if (cat.contains("/Metadata") && q.is_stream(cat["/Metadata"])) {
            std::string ref = cat["/Metadata"].get<std::string>();
            const auto sp = ref.find(' ');
            const auto sp2 = ref.find(' ', sp + 1);
            // Turns qpdf's reference text into the form --show-object takes: for "20 0 R" the
            // blanks are at 2 and 4, which gives "20,0".
            const std::string id = ref.substr(0, sp) + "," + ref.substr(sp + 1, sp2 - sp - 1);
            const auto shown = dovel_testing::run_tool(with_password(
                {"qpdf", "--show-object=" + id, "--filtered-stream-data", path.string()}, password));
            // When qpdf can't decode the stream, part and ua stay empty, and declared() is then
            // expected to report neither.
            if (shown.exit_code == 0 || shown.exit_code == 3) {
                ++with_xmp;
                part = number(find_property(shown.out, "pdfaid:part"));
                conformance = find_property(shown.out, "pdfaid:conformance").value_or("");
                // The cast to unsigned char is needed because std::toupper is undefined for
                // negative values, which bytes above 127 have where char is signed.
                for (auto& c : conformance) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                ua = number(find_property(shown.out, "pdfuaid:part"));
            }
        }
        // -1 stands for "not declared", since 0 is a part number that both sides accept.
        const int our_part = ours.pdfa ? int(ours.pdfa->first) : -1;
        const std::string our_conf = ours.pdfa ? ours.pdfa->second : "";
        const int our_ua = ours.pdfua ? int(*ours.pdfua) : -1;
        if (our_part >= 0) ++pdfa;
        if (our_ua >= 0) ++pdfua;
        // Conformance is compared only when the packet has a part, because declared() drops a
        // conformance that has none.
        if (our_part != part.value_or(-1) || (part && our_conf != conformance) || our_ua != ua.value_or(-1)) {
            differences.push_back(fmt::format("{}: ours part {} {} ua {}; packet part {} {} ua {}", name,
                                              our_part, our_conf, our_ua, part.value_or(-1), conformance,
                                              ua.value_or(-1)));
        }

        // Output intents.
        std::vector<std::string> theirs;
        bool comparable = true;
        const json array = cat.contains("/OutputIntents") ? q.resolve(cat["/OutputIntents"]) : json();
        if (array.is_array()) {
            std::set<std::string> seen;
            for (const auto& e : array) {
                // Follows the rule of declared(): a repeated reference counts once, and elements
                // without a reference key are all kept.
                if (auto key = dovel_testing::qpdf_ref_key(e); key && !seen.insert(*key).second) continue;
                const json intent = q.resolve(e);
                if (!intent.is_object()) continue;
                const json id = intent.contains("/OutputConditionIdentifier")
                                    ? q.resolve(intent["/OutputConditionIdentifier"])
                                    : json();
                if (id.is_string() && id.get<std::string>().starts_with("u:")) {
                    // In qpdf's JSON "u:" marks text, so the two characters are removed to leave
                    // the UTF-8 that declared() is compared with.
                    theirs.push_back(id.get<std::string>().substr(2));
                } else if (id.is_string() && id.get<std::string>().starts_with("b:")) {
                    // "b:" marks a string given as hex bytes instead of text. With no text to
                    // compare, the output intents of the whole file are left out, but its
                    // identification has already been checked.
                    comparable = false;
                } else {
                    // A missing or non-string identifier still takes a place in the list, as
                    // condition_text() returns empty text for it.
                    theirs.push_back("");
                }
            }
        }
        if (!ours.output_intents.empty()) ++intents;
        if (comparable && theirs != ours.output_intents) {
            differences.push_back(fmt::format("{}: output intents ours [{}] qpdf [{}]", name,
                                              fmt::join(ours.output_intents, "|"), fmt::join(theirs, "|")));
        }
    }
    // Differences are reported after the loop, so one differing file does not keep the rest of the
    // shard from being compared.
    for (const auto& d : differences) ADD_FAILURE() << d;
    std::printf("[shard %d] files %zu, compared %zu, with XMP %zu; PDF/A declared %zu, PDF/UA %zu, "
                "output intents %zu; differences %zu\n",
                GetParam(), files, compared, with_xmp, pdfa, pdfua, intents, differences.size());
}

// Range leaves out its end, giving 0 to 3. The same constant is the loop's stride, so changing it
// keeps the shards complete.
INSTANTIATE_TEST_SUITE_P(Shards, DeclaredCorpus, ::testing::Range(0, kShards));

}  // namespace
