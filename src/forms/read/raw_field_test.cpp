/*
 * Holds the raw reading of field entries against ordinary loading, which serves as the reference
 * result. A table of handwritten objects fixes which syntax is answered and which is refused, a
 * rewritten document covers object streams and edits, and a parameterized test runs over the
 * corpus. In each case a raw answer is compared entry by entry with the object as loaded. A
 * refusal is acceptable in the general comparison, because callers then load the object, so the
 * table and the counts of answered objects are what show that the reading answers at all.
 */
#include "forms/read/raw_field.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <iostream>

#include "cos/full_save.h"
#include "forms/passwords.h"
#include "forms/read/lookups.h"
#include "forms/read/test_docs.h"
#include "testing/corpus.h"

namespace dovel_forms::read {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// What loading the object gives for the three entries, in the raw reading's
// terms; none when the object is no dictionary.
std::optional<RawFieldEntries> loaded_entries(const Document& doc, ObjRef ref) {
    // `dict_of` also gives the dictionary of a stream, which the raw reading refuses because
    // `endobj` must follow the closing `>>`; hence the separate stream test. It may dereference
    // `o` only because a null `d` has already ended the condition.
    auto o = doc.get(ref.num, ref.generation);
    const auto* d = dict_of(o.get());
    if (!d || o->as_stream()) return std::nullopt;
    RawFieldEntries out;
    if (const Object* ff = d->get("Ff")) out.ff = *ff;
    out.parent = d->reference("Parent");
    if (const Object* k = d->get("Kids")) {
        if (auto r = k->as_ref()) {
            out.kids_array = *r;
        } else if (const auto* a = k->as_array()) {
            // Elements that are not references are dropped here, whereas the raw reading refuses
            // the whole object. The two results are never compared in that case, since callers
            // look at loaded entries only after a raw answer.
            for (const Object& e : *a)
                if (auto r = e.as_ref()) out.kids.push_back(*r);
        }
    }
    return out;
}

// Every answer of the raw reading equals what loading gives; the number of
// objects it answered for.
std::size_t expect_agreement(const Document& doc, const std::string& what) {
    std::size_t answered = 0;
    for (std::uint32_t num : doc.object_numbers()) {
        const ObjRef ref{num, doc.generation(num)};
        auto raw = raw_field_entries(doc, ref, true);
        // Stepping aside is no failure here; only a wrong answer is. A caller that needs an answer
        // must check the returned count or the object itself.
        if (!raw) continue;
        ++answered;
        auto loaded = loaded_entries(doc, ref);
        if (!loaded) {
            ADD_FAILURE() << what << ": object " << num << " read raw but loads as no dictionary";
            continue;
        }
        EXPECT_EQ(raw->ff.has_value(), loaded->ff.has_value()) << what << " object " << num;
        // Presence was compared just above without ending the test, so both sides are checked
        // again before they are dereferenced.
        if (raw->ff && loaded->ff) {
            EXPECT_TRUE(*raw->ff == *loaded->ff) << what << " object " << num;
        }
        EXPECT_EQ(raw->parent, loaded->parent) << what << " object " << num;
        EXPECT_EQ(raw->kids, loaded->kids) << what << " object " << num;
        EXPECT_EQ(raw->kids_array, loaded->kids_array) << what << " object " << num;
    }
    return answered;
}

TEST(RawFieldEntries, AgreeWithLoadingOrStepAside) {
    struct Case {
        const char* what;
        std::string body;
        bool answered;
    };
    // Refusals worth tracing: `8192.0` fails because the digit run stops at a dot, which is a
    // regular byte; `/F#66` spells Ff through an escape, so any `#` in a name ends the reading;
    // and "too deep" opens 33 arrays where `skip_nested` holds 32, the field's own dictionary not
    // being counted.
    const std::vector<Case> cases = {
        {"plain widget field",
         "<< /FT /Tx /Subtype /Widget /P 3 0 R /Rect [40 760 140 768] /T (f0) /DA (/Helv 0 Tf 0 g) >>", true},
        {"flag word", "<< /T (a) /Ff 8192 >>", true},
        {"signed flag word", "<< /T (a) /Ff -1 >>", true},
        {"flag word by reference", "<< /T (a) /Ff 20 0 R >>", true},
        {"real flag word", "<< /T (a) /Ff 8192.0 >>", false},
        {"parent and kids", "<< /T (a) /Parent 21 0 R /Kids [22 0 R 23 0 R] >>", true},
        {"kids by reference", "<< /T (a) /Kids 24 0 R >>", true},
        {"kids holding a non-reference", "<< /T (a) /Kids [22 0 R null] >>", false},
        {"empty kids", "<< /T (a) /Kids [] >>", true},
        {"parent not a reference", "<< /T (a) /Parent 5 >>", false},
        {"flag inside a nested dictionary only", "<< /T (a) /MK << /Ff 8192 /Kids [1 0 R] >> >>", true},
        {"keys inside strings", "<< /T (x /Ff 8192 >> \\) \\( /Kids) /TU <2F4666> >>", true},
        {"brackets and escapes in strings", "<< /T (a\\(b\\)c (nested) \\\\) /Ff 2 >>", true},
        {"comments", "<< /T (a) % /Ff 8192\n /Ff 4 >>", true},
        {"deep values", "<< /X [[[<< /A [1 2 3 0 R] /B << /C true /D null >> >>]]] /Ff 8192 >>", true},
        {"name with an escape", "<< /F#66 8192 /T (a) >>", false},
        {"flag given twice", "<< /Ff 1 /T (a) /Ff 8192 >>", false},
        {"odd dictionary", "<< /T (a) /Ff >>", false},
        {"a bare keyword", "<< /T (a) /X foo /Ff 8192 >>", false},
        {"unterminated string", "<< /T (a /Ff 8192 >>", false},
        {"hex string with a stray byte", "<< /T <4G> /Ff 8192 >>", false},
        {"not a dictionary", "[1 0 R 2 0 R]", false},
        {"too deep",
         "<< /X " + std::string(kMaxRawFieldDepth + 1, '[') + std::string(kMaxRawFieldDepth + 1, ']') + " >>", false},
    };
    for (const auto& c : cases) {
        // Objects 20 and 24 are the targets of the two by-reference cases. The raw reading does
        // not follow them: Ff stays the reference 20 0 and `kids_array` becomes 24 0. Being no
        // dictionaries, both are themselves refused.
        std::map<std::uint32_t, std::string> objs{{10, c.body}, {20, "8192"}, {24, "[22 0 R]"}};
        auto doc = testing::doc_of(objs);
        auto raw = raw_field_entries(doc, ObjRef{10, 0}, true);
        EXPECT_EQ(raw.has_value(), c.answered) << c.what;
        // The check above settles only whether object 10 is answered; this one compares the
        // values.
        expect_agreement(doc, c.what);
    }
}

TEST(RawFieldEntries, ReadsObjectStreamsAndStepsAsideForEdits) {
    std::map<std::uint32_t, std::string> objs{
        {10, "<< /T (a) /Ff 8192 /Parent 11 0 R >>"},
        {11, "<< /T (p) /Kids [10 0 R 12 0 R] >>"},
        {12, "<< /T (b) /Parent 11 0 R /V (x) >>"},
    };
    auto doc = testing::doc_of(objs);
    dovel_cos::writer::WriteOptions packed;
    packed.object_streams = true;
    auto written = dovel_cos::writer::write_full(doc, packed);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    auto reopened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*written)));
    ASSERT_TRUE(reopened.has_value());
    // Without this count the test could pass on objects stored plainly, leaving the object stream
    // branch of `raw_field_entries` unvisited.
    std::size_t compressed = 0;
    for (std::uint32_t num : reopened->object_numbers()) {
        auto e = reopened->xref_entry(num);
        if (e && e->as_compressed()) ++compressed;
    }
    EXPECT_GT(compressed, 0u) << "the writer put no object into an object stream";
    // Three is the number of field dictionaries in `objs`; other dictionaries of the written file
    // may add to the count.
    EXPECT_GE(expect_agreement(*reopened, "object stream"), 3u);

    // An edited object is not read from the file's bytes.
    ASSERT_TRUE(doc.set_existing(10, 0, Object(dovel_cos::object::Dict{})).has_value());
    EXPECT_FALSE(raw_field_entries(doc, ObjRef{10, 0}, true).has_value());
    // Object 10 held the only Ff of the document and is now an empty dictionary, so the search has
    // to go by the edit and not by the stored bytes.
    EXPECT_FALSE(values::has_password_flag(doc));
    // A reference of another generation is no object of the file.
    EXPECT_FALSE(raw_field_entries(doc, ObjRef{11, 1}, true).has_value());
}

// Every corpus file (both encrypted and plain, classic tables and object
// streams): each field-like object the raw reading answers for agrees with
// loading it, and the quick password test gives the answer of the search
// that loads every object.
constexpr int kRawShards = 2;

// The parameter is the shard's index, from 0 to `kRawShards` - 1.
class RawFieldEntriesCorpus : public ::testing::TestWithParam<int> {};

TEST_P(RawFieldEntriesCorpus, AgreeWithLoadingOnEveryFile) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t files = 0, answered = 0, flagged = 0;
    const auto rows = dovel_testing::read_manifest();
    // Striding by the shard count gives each row to exactly one shard: with two, shard 0 takes
    // rows 0, 2, 4 and shard 1 takes rows 1, 3, 5.
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kRawShards) {
        const auto& row = rows[k];
        const auto path = row.path();
        if (path.extension() != ".pdf") continue;
        auto data = dovel_testing::read_file(path);
        if (!data) continue;
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        // Encrypted files can be compared too: PDF encryption covers strings and streams, while
        // the integers and references read here stay as written.
        auto doc = password ? Document::open_with_password(bytes, *password) : Document::open(bytes);
        if (!doc) continue;
        ++files;
        const std::string name = row.get("path");
        const bool quick = values::has_password_flag(*doc);
        // Both searches run on the same open document, so a difference comes from the way they
        // read it.
        EXPECT_EQ(quick, values::has_password_flag_loading(*doc)) << name;
        flagged += quick;
        for (std::uint32_t num : doc->object_numbers()) {
            const ObjRef ref{num, doc->generation(num)};
            auto raw = raw_field_entries(*doc, ref, true);
            if (!raw) continue;
            ++answered;
            auto loaded = loaded_entries(*doc, ref);
            // Unlike `expect_agreement`, this ends the shard at the first such object, which also
            // keeps the lines below from dereferencing an empty result.
            ASSERT_TRUE(loaded.has_value()) << name << " object " << num;
            EXPECT_EQ(raw->ff.has_value(), loaded->ff.has_value()) << name << " object " << num;
            if (raw->ff && loaded->ff) {
                EXPECT_TRUE(*raw->ff == *loaded->ff) << name << " object " << num;
            }
            EXPECT_EQ(raw->parent, loaded->parent) << name << " object " << num;
            EXPECT_EQ(raw->kids, loaded->kids) << name << " object " << num;
            EXPECT_EQ(raw->kids_array, loaded->kids_array) << name << " object " << num;
        }
    }
    // Files that cannot be read or opened are skipped silently above, so a shard that opened none
    // would otherwise pass.
    EXPECT_GT(files, 0u);
    RecordProperty("files", static_cast<int>(files));
    RecordProperty("objects_read_raw", static_cast<int>(answered));
    std::cout << fmt::format("{} files, {} objects read raw, {} with a password flag\n", files, answered, flagged);
}

// `Range` leaves out its end, giving 0 and 1. It shares `kRawShards` with the stride of the loop;
// if the two differed, rows would be missed or out of step with the shards.
INSTANTIATE_TEST_SUITE_P(Shards, RawFieldEntriesCorpus, ::testing::Range(0, kRawShards));

}  // namespace
}  // namespace dovel_forms::read
