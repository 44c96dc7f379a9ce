// The change classification over the corpus's signed files with later
// revisions: each signature's signed version (the file cut at the end of its
// byte range) against the whole file.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "sign/pdf/changes.h"
#include "sign/pdf/listing.h"
#include "testing/corpus.h"

namespace {
namespace changes_corpus {

using dovel_cos::document::Document;
using dovel_sign::pdf::types::Modification;
namespace listing = dovel_sign::pdf::listing;
namespace changes = dovel_sign::pdf::changes;

// Signatures whose later revisions really change what was signed (or that
// the classification can't tell from such a change), with the reason.
const std::map<std::string, std::string>& excused() {
    // The key is the parent directory, the file name and the signature's position in the field
    // walk, counted from 1, just as the test formats it. The test looks up keys and doesn't read
    // the reasons, so an entry whose file is renamed or whose numbering shifts stops matching and
    // the failure comes back.
    static const std::map<std::string, std::string> list = {
        {"signatures/pyhanko_coverage-tail-uncovered.pdf#1",
         "the byte range ends inside its own revision's trailer, so the signed version is read by repair "
         "without /Info and the later information dictionary counts as other changes"},
        {"signatures/pyhanko_extensions-indirect-not-all-paths.pdf#1",
         "the later revision adds /DontOverrideMe and /Version to the catalog and rewrites the dictionary "
         "its /Extensions names: document structure"},
        {"signatures/pyhanko_extensions-update-direct.pdf#1",
         "the later revision adds /Version to the catalog, not a key a catalog may change"},
        {"signatures/pyhanko_form-update-override-appearance-stream-ap-indirect.pdf#1",
         "the later signature rewrites the field's existing appearance stream (object 9) in place: other changes"},
    };
    return list;
}

// Returns the offset where the second part of /ByteRange ends, not the number of bytes signed: [0
// 100 150 50] gives 200, with the gap from 100 to 150 included. Zero stands for a range that is
// missing, isn't four elements long or has a negative or non-integer second part, and the test
// passes over such a signature.
std::uint64_t signed_length(const Document& doc, const dovel_cos::object::Dict& sig) {
    const auto* range = sig.get("ByteRange");
    auto arr = range ? doc.resolve(*range) : nullptr;
    if (!arr || !arr->as_array() || arr->as_array()->size() != 4) return 0;
    auto start = (*arr->as_array())[2].as_int();
    auto len = (*arr->as_array())[3].as_int();
    if (!start || !len || *start < 0 || *len < 0) return 0;
    return static_cast<std::uint64_t>(*start + *len);
}

// Needs end to be at most the size of bytes, since it forms an iterator there. When end equals the
// size nothing is left to test and the answer is true, so a signature that reaches the end of the
// file counts as having no later revision.
bool only_white_after(const std::vector<std::uint8_t>& bytes, std::uint64_t end) {
    // These six bytes are PDF's white-space characters; a stray line end after the signed part is
    // not an update.
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end(),
                       [](std::uint8_t b) { return b == ' ' || b == '\n' || b == '\r' || b == '\t' || b == 0 || b == '\f'; });
}

TEST(ChangeClassificationCorpus, LaterSignaturesAndValidationDataAreNotDisallowed) {
    if (!dovel_testing::corpus_available())
        GTEST_SKIP() << "corpus not found at ../shared/corpus (relative to the project root); skipping";
    std::vector<std::filesystem::path> paths = dovel_testing::corpus_pdfs("signatures");
    for (const auto& p : dovel_testing::corpus_pdfs("incremental")) paths.push_back(p);
    std::size_t signatures = 0, classified = 0, disallowed = 0, allowed = 0, unreadable = 0;
    std::map<std::string, std::size_t> kinds;
    std::vector<std::string> failures;
    for (const auto& path : paths) {
        auto read = dovel_testing::read_file(path);
        if (!read) continue;
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*read));
        auto doc = Document::open(bytes);
        if (!doc) continue;
        const std::string name = path.parent_path().filename().string() + "/" + path.filename().string();
        const auto walk = listing::walk_sig_fields(*doc);
        int index = 0;
        for (const auto& field : walk.fields) {
            auto sig = field.signature(*doc);
            if (!sig) continue;
            ++signatures;
            const std::uint64_t end = signed_length(*doc, *sig);
            // The number is taken before the skip below, so a signature keeps its place whether or
            // not it gets classified. Fields without a signature were passed over earlier and take
            // no number.
            const std::string key = fmt::format("{}#{}", name, ++index);
            // The size test has to come before only_white_after, which would otherwise form an
            // iterator past the end of the buffer.
            if (end == 0 || end > bytes->size() || only_white_after(*bytes, end)) continue;
            auto cut = std::make_shared<const std::vector<std::uint8_t>>(bytes->begin(),
                                                                        bytes->begin() + static_cast<std::ptrdiff_t>(end));
            // A failed open isn't skipped: the result goes to the classification as it is and is
            // counted as unreadable below.
            auto signed_version = doc->open_with_same_credentials(cut);
            auto m = changes::classify_changes(*doc, signed_version, false, 0);
            ++classified;
            for (const auto& k : m.changes) ++kinds[k];
            if (!signed_version) ++unreadable;
            if (m.kind == Modification::Kind::Allowed) {
                ++allowed;
                continue;
            }
            ++disallowed;
            // An excused signature still counts as disallowed in the tally; the list only keeps it
            // out of the failures.
            if (!excused().contains(key))
                failures.push_back(fmt::format("{} ({}): disallowed [{}]", key, field.name, fmt::join(m.changes, ", ")));
        }
    }
    std::string tally;
    for (const auto& [k, n] : kinds) tally += fmt::format(" {}: {};", k, n);
    std::cout << fmt::format("{} signatures, {} with later revisions classified: {} allowed, {} disallowed "
                             "({} excused), {} signed versions unreadable; kinds:{}\n",
                             signatures, classified, allowed, disallowed, excused().size(), unreadable, tally);
    // Failures are raised after the tally is printed, and without stopping, so one run shows them
    // all.
    for (const auto& f : failures) ADD_FAILURE() << f;
}

}  // namespace changes_corpus
}  // namespace
