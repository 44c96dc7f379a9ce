// The listing driver and the digest cache: shared signature dictionaries,
// placement, the bound on checked signatures, cache hits and limits, the
// binding of cached results to their bytes, poisoned slots and the upkeep of
// the document-time-stamp candidates; legacy rsa_sha1 signatures made by
// openssl.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/parser.h"
#include "sign/cms.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/test_signed.h"
#include "sign/pdf/validate.h"
#include "sign/test_pki.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {
namespace listing_cache {

namespace sp = dovel_sign::testing::signed_pdf;
namespace validate = dovel_sign::pdf::validate;
namespace listing = dovel_sign::pdf::listing;
namespace types = dovel_sign::pdf::types;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_sign::der::Bytes;
using dovel_sign::der::Time;
using dovel_sign::keys::DigestAlg;
using dovel_sign::pdf::SignatureInfo;
using dovel_sign::x509::Certificate;
using types::Status;

struct Keys {
    dovel_sign::keys::PrivateKey root_key = dovel_sign::testing::p256();
    Certificate root = dovel_sign::testing::make_cert(dovel_sign::testing::ca_spec("Root", "Root"),
                                                      root_key, root_key);
    dovel_sign::keys::PrivateKey key = dovel_sign::testing::p256();
    Certificate cert = leaf(key, "Alice", 2);
    dovel_sign::keys::PrivateKey tsa_key = dovel_sign::testing::p256();
    Certificate tsa = leaf(tsa_key, "TSA", 3, true);

    Certificate leaf(const dovel_sign::keys::PrivateKey& k, const std::string& name,
                     std::uint64_t serial, bool stamps = false) const {
        dovel_sign::testing::CertSpec wanted;
        wanted.subject = name;
        wanted.serial = serial;
        wanted.key_usage = 1;
        if (stamps)
            wanted.eku = std::vector<std::string>{std::string(dovel_sign::x509::kTimeStamping)};
        return dovel_sign::testing::make_cert(wanted, k, root_key);
    }
    sp::Signer signer() const { return {key, cert, {root}}; }
    sp::Signer stamper() const { return {tsa_key, tsa, {root}}; }
};

const Keys& keys() {
    static const Keys k;
    return k;
}

std::string signed_file(std::string_view catalog_extra = "") {
    std::string f = sp::one_signature(
        sp::placeholder("/SubFilter /ETSI.CAdES.detached /M (D:20250101000000Z)"), catalog_extra);
    sp::seal(f, [](auto a, auto b) { return sp::cms_signature(keys().signer(), a, b); });
    return f;
}

// Verdicts and findings of a listing, for comparing listings.
std::vector<std::string> summary(const std::vector<SignatureInfo>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) {
        std::string line =
            fmt::format("{} {} {}", s.field, static_cast<int>(s.verdict), s.revision);
        for (const auto& d : s.details) line += " | " + d.text;
        out.push_back(std::move(line));
    }
    return out;
}

types::TrustStore trust() {
    return types::TrustStore{{keys().root}};
}

// ---- the cache ----

TEST(SignatureDigestCache, RepeatedListingsHitAndEqualAFreshOne) {
    const auto bytes = sp::buffer(signed_file());
    const Document doc = sp::open(bytes);
    listing::DigestCache cache;
    const auto first = listing::list_cached(doc, bytes, trust(), cache);
    const auto counted = cache.counts();
    EXPECT_EQ(counted.digests_computed, 1u);
    // The file ends with the signature: no signed version to compare with.
    EXPECT_EQ(counted.revisions_opened, 0u);
    const auto second = listing::list_cached(doc, bytes, trust(), cache);
    EXPECT_EQ(cache.counts().digests_computed, 1u);
    EXPECT_EQ(cache.counts().revisions_opened, 0u);
    EXPECT_EQ(summary(first), summary(second));
    EXPECT_EQ(summary(first), summary(listing::list(doc, bytes, trust())));
    EXPECT_EQ(first.at(0).verdict, Status::Valid);
}

TEST(SignatureDigestCache, ResultsAreBoundToTheirBytes) {
    // A signed file with a long string in its catalog: two copies that
    // differ at a byte no fingerprint sample covers.
    const std::string padding(200000, 'a');
    const std::string a = signed_file("/Padding (" + padding + ")");
    const std::size_t at = a.find(padding);
    std::string b = a;
    const auto file_of = [](const std::string& s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()),
                                             s.size());
    };
    std::size_t gap = 0;
    for (std::size_t k = at + 5000; k < at + padding.size(); ++k) {
        b[k] = 'b';
        if (listing::fingerprint(file_of(b)) == listing::fingerprint(file_of(a))) {
            gap = k;
            break;
        }
        b[k] = 'a';
    }
    ASSERT_NE(gap, 0u) << "no unsampled byte found";
    const auto bytes_a = sp::buffer(a), bytes_b = sp::buffer(b);
    const Document doc_a = sp::open(bytes_a), doc_b = sp::open(bytes_b);
    listing::DigestCache cache;
    EXPECT_EQ(listing::list_cached(doc_a, bytes_a, trust(), cache).at(0).verdict, Status::Valid);
    const auto altered = listing::list_cached(doc_b, bytes_b, trust(), cache);
    EXPECT_EQ(altered.at(0).verdict, Status::Invalid);
    EXPECT_EQ(summary(altered), summary(listing::list(doc_b, bytes_b, trust())));

    // An update appended to the same bytes (what an edit writes) still hits
    // what a listing with an earlier update cached, the signed version too.
    std::string earlier = a;
    dovel_testing::append_update(earlier, {{8, "<< /Title (w) >>"}}, 9);
    std::string c = earlier;
    dovel_testing::append_update(c, {{8, "<< /Title (x) >>"}}, 9);
    const auto bytes_earlier = sp::buffer(earlier);
    const Document doc_earlier = sp::open(bytes_earlier);
    const auto bytes_c = sp::buffer(c);
    const Document doc_c = sp::open(bytes_c);
    listing::DigestCache warm;
    listing::list_cached(doc_earlier, bytes_earlier, trust(), warm);
    const auto before = warm.counts();
    EXPECT_EQ(before.revisions_opened, 1u);
    // The signed version is read over the same bytes, not a copy of them.
    const auto signed_version =
        warm.revision(doc_earlier, bytes_earlier, earlier.size(), a.size());
    ASSERT_TRUE(signed_version);
    EXPECT_EQ(signed_version->file->data(), bytes_earlier->data());
    EXPECT_EQ(signed_version->file->size(), a.size());
    const auto appended = listing::list_cached(doc_c, bytes_c, trust(), warm);
    EXPECT_EQ(warm.counts().digests_computed, before.digests_computed);
    EXPECT_EQ(warm.counts().revisions_opened, before.revisions_opened);
    EXPECT_EQ(summary(appended), summary(listing::list(doc_c, bytes_c, trust())));
}

TEST(SignatureDigestCache, SlotLimits) {
    const auto bytes = sp::buffer(std::string(4096, 'x'));
    const Document doc = sp::open(sp::buffer(signed_file()));
    listing::DigestCache cache;
    for (std::uint64_t k = 1; k <= 65; ++k)
        cache.digest(DigestAlg::Sha256, bytes, bytes->size(), k, 100, 200);
    EXPECT_EQ(cache.digest_entries(), 65u);
    cache.digest(DigestAlg::Sha256, bytes, bytes->size(), 66, 100, 200);
    EXPECT_EQ(cache.digest_entries(), 1u);
    cache.digest(DigestAlg::Sha1, bytes, bytes->size(), 66, 100, 200);
    EXPECT_EQ(cache.digest_entries(), 2u);  // same range, another algorithm

    const std::string file = signed_file();
    const auto signed_bytes = sp::buffer(file);
    for (std::uint64_t e = 0; e < 9; ++e)
        cache.revision(doc, signed_bytes, file.size(), file.size() - e);
    EXPECT_EQ(cache.revision_entries(), 9u);
    cache.revision(doc, signed_bytes, file.size(), file.size() - 9);
    EXPECT_EQ(cache.revision_entries(), 1u);
}

TEST(SignatureDigestCache, PoisonedSlotsGiveTheSameListing) {
    const auto bytes = sp::buffer(signed_file());
    const Document doc = sp::open(bytes);
    listing::DigestCache cache;
    for (auto slot : {listing::DigestCache::Slot::Candidates, listing::DigestCache::Slot::Digests,
                      listing::DigestCache::Slot::Revisions}) {
        cache.poison(slot);
    }
    const auto fresh = summary(listing::list(doc, bytes, trust()));
    EXPECT_EQ(summary(listing::list_cached(doc, bytes, trust(), cache)), fresh);
    EXPECT_EQ(summary(listing::list_cached(doc, bytes, trust(), cache)), fresh);
    EXPECT_EQ(cache.counts().digests_computed, 2u);
    EXPECT_EQ(cache.counts().full_scans, 2u);
    EXPECT_EQ(cache.counts().candidates_stored, 0u);
    EXPECT_EQ(cache.digest_entries(), 0u);
}

// A document time stamp outside the field tree, object 9.
std::string outside_timestamp() {
    std::string f = signed_file();
    dovel_testing::append_update(
        f, {{9, "<< " + sp::placeholder("/Type /DocTimeStamp /SubFilter /ETSI.RFC3161") + " >>"}},
        10);
    sp::seal(f, [](auto a, auto b) {
        return sp::token_for(keys().stamper(), sp::digest_of(DigestAlg::Sha256, a, b),
                             Time{2025, 6, 1, 0, 0, 0});
    });
    return f;
}

// A file of a catalog, an empty page tree and `third` as object 3: the
// three written plainly, or in an object stream compressed with Flate (so
// that no name of theirs shows in the file's bytes).
std::string three_objects(const std::string& third, bool packed) {
    const std::vector<std::pair<std::uint32_t, std::string>> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}, {3, third}};
    if (packed) return dovel_testing::packed_file(objects);
    dovel_testing::PdfBuilder b;
    for (const auto& [n, body] : objects) b.object(n, body);
    return b.build();
}

// The search for document time stamps no field holds reads every object
// only where a name in the file's bytes or in its object streams reads as
// the time stamp's /SubFilter (as the parser reads names, escapes too); a
// file without one has only its edited objects read, and finds the same.
TEST(SignatureDigestCache, TimestampSearchReadsObjectsOnlyWhereTheNameIsWritten) {
    const std::string stamp = "/Type /DocTimeStamp /ByteRange [0 0 0 0] /Contents <00> /SubFilter ";
    struct Case {
        std::string third;
        bool packed;
        std::size_t candidates;
        std::uint64_t object_scans;
    };
    const Case cases[] = {
        {"<< " + stamp + "/ETSI.RFC3161 >>", false, 1, 1},
        {"<< " + stamp + "/ETSI#2ERFC3161 >>", false, 1, 1},
        {"<< " + stamp + "/#45TSI.RFC3161 >>", false, 1, 1},
        {"<< " + stamp + "/ETSI.RFC3161 >>", true, 1, 1},
        {"<< " + stamp + "/ETSI.RFC3161X >>", false, 0, 0},
        {"<< " + stamp + "/ETSI.CAdES.detached >>", false, 0, 0},
        {"<< " + stamp + "/ETSI.CAdES.detached >>", true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.third + (c.packed ? " packed" : ""));
        const auto bytes = sp::buffer(three_objects(c.third, c.packed));
        const Document doc = sp::open(bytes);
        listing::DigestCache cache;
        EXPECT_EQ(cache.timestamp_candidates(doc).size(), c.candidates);
        EXPECT_EQ(cache.counts().full_scans, 1u);
        EXPECT_EQ(cache.counts().object_scans, c.object_scans);
    }

    // Wherever the name falls among the bytes the search reads together.
    for (std::size_t pad = 0; pad < 40; ++pad) {
        for (const std::string name : {"/ETSI.RFC3161", "/ETSI#2ERFC3161", "/ETSI.RFC316"}) {
            const bool whole = name != "/ETSI.RFC316";
            SCOPED_TRACE(name + " after " + std::to_string(pad) + " spaces");
            const auto bytes = sp::buffer(three_objects("<< " + stamp + std::string(pad, ' ') + name + " >>", false));
            listing::DigestCache cache;
            EXPECT_EQ(cache.timestamp_candidates(sp::open(bytes)).size(), whole ? 1u : 0u);
            EXPECT_EQ(cache.counts().object_scans, whole ? 1u : 0u);
        }
    }

    // A time stamp only in the edited objects is found without reading the others.
    Document edited = sp::open(sp::buffer(three_objects("<< /Type /Annot >>", true)));
    const std::uint32_t added =
        edited.add(*dovel_cos::parser::Lexer(dovel_testing::to_bytes("<< " + stamp + "/ETSI.RFC3161 >>"), 0).object());
    listing::DigestCache cache;
    const auto found = cache.timestamp_candidates(edited);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].num, added);
    EXPECT_EQ(cache.counts().object_scans, 0u);
}

// The search reads the file's bytes in steps of up to 64: a name is found
// (or not) the same wherever it falls among them, after other names that
// start like it in the same step, and with its slash and its first letter
// in two steps.
TEST(SignatureDigestCache, TimestampNamesReadTheSameAtEveryPlace) {
    struct Case {
        std::string before;  // entries written before the /SubFilter's name
        std::string name;
        bool found;
    };
    const Case cases[] = {
        {"", "/ETSI.RFC3161", true},
        {"", "/#45TSI.RFC3161", true},
        {"", "/ETSI#2ERFC3161", true},
        {"", "/ETSI.RFC316", false},
        {"", "/ETSI.RFC31610", false},
        {"/E 1 /EE 2 /#41 3 /Ex 4 ", "/ETSI.RFC3161", true},
        {"/E 1 /EE 2 /#41 3 /Ex 4 ", "/ETSI.RFC316", false},
        {"/ETSI.RFC 1 /ETSI 2 ", "/#45#54#53#49#2E#52#46#43#33#31#36#31", true},
    };
    for (const Case& c : cases) {
        for (std::size_t pad = 0; pad < 160; ++pad) {
            SCOPED_TRACE(c.before + c.name + " after " + std::to_string(pad) + " spaces");
            // The /SubFilter last, so that the other entries do not name it.
            const std::string dict = "<< /Type /DocTimeStamp /ByteRange [0 0 0 0] /Contents <00> " +
                                     c.before + std::string(pad, ' ') + "/SubFilter " + c.name +
                                     " >>";
            const auto bytes = sp::buffer(three_objects(dict, false));
            listing::DigestCache cache;
            EXPECT_EQ(cache.timestamp_candidates(sp::open(bytes)).size(), c.found ? 1u : 0u);
            EXPECT_EQ(cache.counts().object_scans, c.found ? 1u : 0u);
        }
    }
}

TEST(SignatureDigestCache, FieldListingLeavesOutOnlyTheTimestampsOutsideFields) {
    struct Case {
        const char* what;
        std::string file;
        std::size_t outside;  // time stamps no field holds
    };
    const Case cases[] = {
        {"one signed field", signed_file(), 0},
        {"a signed field and a time stamp outside the form", outside_timestamp(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = sp::buffer(c.file);
        const Document doc = sp::open(bytes);
        listing::DigestCache whole_cache, fields_cache;
        const auto whole = listing::list_cached(doc, bytes, trust(), whole_cache);
        const auto fields = listing::list_fields_cached(doc, bytes, trust(), fields_cache);
        ASSERT_EQ(whole.size(), fields.size() + c.outside);
        // The same entries, up to the time stamps listed after the fields.
        const std::vector<SignatureInfo> kept(whole.begin(), whole.begin() + fields.size());
        EXPECT_EQ(summary(fields), summary(kept));
        for (std::size_t i = fields.size(); i < whole.size(); ++i) EXPECT_TRUE(whole[i].doc_timestamp);
        // Only the whole listing searched the file for them.
        EXPECT_EQ(whole_cache.counts().full_scans, 1u);
        EXPECT_EQ(fields_cache.counts().full_scans, 0u);
    }
}

TEST(SignatureDigestCache, TimestampCandidatesFollowTheEdits) {
    const auto bytes = sp::buffer(outside_timestamp());
    Document doc = sp::open(bytes);
    listing::DigestCache cache;
    auto first = listing::list_cached(doc, bytes, trust(), cache);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].field, "DocumentTimestamp");
    EXPECT_EQ(first[1].verdict, Status::Valid);
    EXPECT_EQ(cache.counts().full_scans, 1u);
    EXPECT_EQ(cache.counts().candidates_stored, 1u);

    // A new time-stamp dictionary in the overlay: found among the changed objects.
    Document edited = doc;
    const Dict stamp = *doc.dict(Object(ObjRef{9, 0}));
    const std::uint32_t added = edited.add(Object(stamp));
    auto candidates = cache.timestamp_candidates(edited);
    EXPECT_EQ(cache.counts().full_scans, 1u);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[1].num, added);
    // Undone: the union of the changed numbers drops it again.
    candidates = cache.timestamp_candidates(doc);
    EXPECT_EQ(cache.counts().full_scans, 1u);
    EXPECT_EQ(candidates.size(), 1u);

    // A changed content stream is one of the changed objects; an object
    // stream, which holds others, sends the upkeep to a full scan that is
    // not stored.
    Document content = doc;
    content.set(4, 0, Object(dovel_cos::object::Stream::from_raw(Dict{}, {'q', ' ', 'Q'})));
    EXPECT_EQ(cache.timestamp_candidates(content).size(), 1u);
    EXPECT_EQ(cache.timestamp_candidates(content).size(), 1u);
    EXPECT_EQ(cache.counts().full_scans, 1u);
    Document packed = doc;
    Dict packed_dict;
    packed_dict.set("Type", Object::name("ObjStm"));
    packed.set(4, 0, Object(dovel_cos::object::Stream::from_raw(packed_dict, {'q', ' ', 'Q'})));
    const auto stored = cache.counts().candidates_stored;
    EXPECT_EQ(cache.timestamp_candidates(packed).size(), 1u);
    EXPECT_EQ(cache.timestamp_candidates(packed).size(), 1u);
    EXPECT_EQ(cache.counts().full_scans, 3u);
    EXPECT_EQ(cache.counts().candidates_stored, stored);

    // Too many modified objects: a full scan, nothing stored.
    Document many = doc;
    for (std::size_t k = 0; k <= listing::kMaxCandidateObjects; ++k) many.add(Object(Dict{}));
    EXPECT_EQ(cache.timestamp_candidates(many).size(), 1u);
    EXPECT_EQ(cache.counts().candidates_stored, stored);

    // Repair notes: never stored.
    Document noted = sp::open(bytes);
    noted.note_repair("repaired");
    listing::DigestCache other;
    other.timestamp_candidates(noted);
    other.timestamp_candidates(noted);
    EXPECT_EQ(other.counts().full_scans, 2u);
    EXPECT_EQ(other.counts().candidates_stored, 0u);
}

TEST(SignatureDigestCache, AnAppendedUpdateIsSearchedOnlyWhereItChangesObjects) {
    const std::string file = outside_timestamp();
    const std::string stamp = "<< /Type /DocTimeStamp /SubFilter /ETSI.RFC3161 /ByteRange [0 1 2 3] >>";
    struct Case {
        const char* name;
        std::map<std::uint32_t, std::string> bodies;
        std::vector<std::uint32_t> found;  // the candidates after the update
    } cases[] = {
        {"a new object beside the stamp", {{11, "<< /Type /Annot >>"}}, {9}},
        {"the stamp written again as another dictionary", {{9, "<< /Type /Annot >>"}}, {}},
        {"a new stamp", {{10, stamp}}, {9, 10}},
        {"the stamp written again and a new one", {{9, stamp}, {12, stamp}}, {9, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string longer = file;
        dovel_testing::append_update(longer, c.bodies, 13);
        const Document before = sp::open(sp::buffer(file));
        const auto after_bytes = sp::buffer(longer);
        const Document after = sp::open(after_bytes);
        listing::DigestCache cache;
        ASSERT_EQ(cache.timestamp_candidates(before).size(), 1u);
        cache.carry_timestamps(before, after);
        std::vector<std::uint32_t> numbers;
        for (const ObjRef& r : cache.timestamp_candidates(after)) numbers.push_back(r.num);
        EXPECT_EQ(numbers, c.found);
        EXPECT_EQ(cache.counts().full_scans, 1u);
        // What a search of every object finds.
        listing::DigestCache fresh;
        std::vector<std::uint32_t> scanned;
        for (const ObjRef& r : fresh.timestamp_candidates(after)) scanned.push_back(r.num);
        EXPECT_EQ(scanned, c.found);
        // Nothing stored for the earlier file, or stored for another opening
        // of it: nothing is carried, and every object is read.
        listing::DigestCache empty;
        empty.carry_timestamps(before, after);
        EXPECT_EQ(empty.timestamp_candidates(after).size(), c.found.size());
        EXPECT_EQ(empty.counts().full_scans, 1u);
        listing::DigestCache other;
        other.timestamp_candidates(sp::open(sp::buffer(file)));
        other.carry_timestamps(before, after);
        EXPECT_EQ(other.timestamp_candidates(after).size(), c.found.size());
        EXPECT_EQ(other.counts().full_scans, 2u);
    }
}

TEST(SignatureDigestCache, AFileWrittenWholeFromOneWithoutTimestampsIsNotSearchedAgain) {
    const auto stamped = sp::buffer(outside_timestamp());
    const auto plain = sp::buffer(signed_file());
    listing::DigestCache cache;
    Document with_stamp = sp::open(stamped);
    EXPECT_FALSE(cache.holds_no_timestamps(with_stamp));  // nothing stored yet
    cache.timestamp_candidates(with_stamp);
    EXPECT_FALSE(cache.holds_no_timestamps(with_stamp));  // it holds one

    Document doc = sp::open(plain);
    EXPECT_TRUE(cache.timestamp_candidates(doc).empty());
    EXPECT_TRUE(cache.holds_no_timestamps(doc));
    EXPECT_FALSE(cache.holds_no_timestamps(sp::open(plain)));  // another opening of the bytes
    // A stamp added since the listing is among the changed objects.
    Document edited = doc;
    edited.add(Object(*with_stamp.dict(Object(ObjRef{9, 0}))));
    EXPECT_FALSE(cache.holds_no_timestamps(edited));
    Document changed = doc;
    changed.add(Object(Dict{}));
    EXPECT_TRUE(cache.holds_no_timestamps(changed));

    // The file read again takes the answer over: no full scan.
    const auto scans = cache.counts().full_scans;
    Document reread = sp::open(plain);
    cache.store_no_timestamps(reread);
    EXPECT_TRUE(cache.timestamp_candidates(reread).empty());
    EXPECT_EQ(cache.counts().full_scans, scans);
    // Never for a repaired reading.
    Document noted = sp::open(plain);
    noted.note_repair("repaired");
    cache.store_no_timestamps(noted);
    cache.timestamp_candidates(noted);
    EXPECT_EQ(cache.counts().full_scans, scans + 1);
}

// ---- the listing ----

TEST(SignatureListing, SharedDictionariesPlacementAndOrder) {
    // Fields 5 and 7 share signature 6; 7's widget is listed by pages 2 and 3
    // (index 1 wins); 8's widget has only /P to page 4; 9 has neither and a
    // three-number /Rect.
    std::string f = signed_file();
    dovel_testing::append_update(
        f,
        {{1,
          "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 7 0 R 8 0 R 9 0 R] /SigFlags "
          "3 >> >>"},
         {2, "<< /Type /Pages /Kids [3 0 R 10 0 R 11 0 R 12 0 R] /Count 4 >>"},
         {10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [7 0 R] >>"},
         {11, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [7 0 R] >>"},
         {12, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
         {7,
          "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Copy) /V 6 0 R /Rect [100 200 50 150] >>"},
         {8, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Empty) /Rect [0 0 10 10] /P 12 0 R >>"},
         {9, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Odd) /Rect [0 0 10] >>"}},
        13);
    const auto listed = listing::list(sp::open(sp::buffer(f)), sp::buffer(f), trust());
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].field, "Sig1");
    EXPECT_EQ(listed[1].field, "Copy");
    EXPECT_EQ(listed[0].verdict, Status::Invalid);  // pages were added after signing
    EXPECT_EQ(listed[1].verdict, listed[0].verdict);
    EXPECT_EQ(summary({listed[1]}).front().substr(4), summary({listed[0]}).front().substr(4));
    EXPECT_EQ(listed[0].page, 0u);
    EXPECT_EQ(listed[1].page, 1u);
    EXPECT_EQ(listed[1].rect, (std::array<double, 4>{50, 150, 100, 200}));
    EXPECT_EQ(listed[2].page, 3u);
    EXPECT_FALSE(listed[2].signed_);
    EXPECT_FALSE(listed[3].page);
    EXPECT_FALSE(listed[3].rect);
    EXPECT_FALSE(listed[3].visible);
}

TEST(SignatureListing, AtMost256SignaturesAreChecked) {
    std::string fields, bodies;
    dovel_testing::PdfBuilder b = dovel_testing::PdfBuilder::minimal();
    const std::uint32_t count = 300;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t field = 10 + 2 * k, sig = 11 + 2 * k;
        fields += fmt::format("{} 0 R ", field);
        b.object(field, fmt::format("<< /FT /Sig /T (S{}) /V {} 0 R >>", k, sig));
        b.object(
            sig,
            "<< /Type /Sig /SubFilter /ETSI.CAdES.detached /ByteRange [0 1 3 1] /Contents <> >>");
    }
    b.object(1,
             fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] >> >>", fields));
    const std::string file = b.build();
    const auto bytes = sp::buffer(file);
    const auto listed = listing::list(sp::open(bytes), bytes, trust());
    ASSERT_EQ(listed.size(), count);
    const std::string skipped =
        fmt::format(fmt::runtime(validate::kCouldNotCheck), validate::kTooManySignatures);
    for (std::uint32_t k = 0; k < count; ++k) {
        ASSERT_TRUE(listed[k].signed_);
        ASSERT_EQ(listed[k].details.size(), 1u);
        if (k < listing::kMaxCheckedSignatures) {
            EXPECT_EQ(listed[k].verdict, Status::Invalid) << k;
            EXPECT_EQ(listed[k].details[0].key, validate::kRangeNotExcluding) << k;
        } else {
            EXPECT_EQ(listed[k].verdict, Status::Unknown) << k;
            EXPECT_EQ(listed[k].details[0].text, skipped) << k;
        }
    }
}

// ---- legacy adbe.x509.rsa_sha1 signatures (signed by openssl pkeyutl) ----

struct Legacy {
    dovel_sign::keys::PrivateKey key = *dovel_sign::keys::PrivateKey::generate_rsa(2048);
    Certificate cert = keys().leaf(key, "Legacy", 7);
};

const Legacy& legacy() {
    static const Legacy l;
    return l;
}

// The PKCS #1 v1.5 SHA-1 signature of `digest`, or none without openssl.
std::optional<Bytes> pkeyutl_sign(const Bytes& digest) {
    dovel_testing::TempDir dir;
    const auto key = dir.path() / "key.der", in = dir.path() / "digest.bin",
               out = dir.path() / "sig.bin";
    const auto& der = legacy().key.pkcs8();
    if (!dovel_testing::write_file(key, der.data(), der.size()) ||
        !dovel_testing::write_file(in, digest.data(), digest.size()))
        return std::nullopt;
    auto run = dovel_testing::run_tool({"openssl", "pkeyutl", "-sign", "-keyform", "DER", "-inkey",
                                        key.string(), "-pkeyopt", "digest:sha1", "-in", in.string(),
                                        "-out", out.string()});
    if (run.exit_code != 0) return std::nullopt;
    return dovel_testing::read_file(out);
}

std::string hex(const Bytes& b) {
    return fmt::format("<{:02X}>", fmt::join(b, ""));
}

TEST(LegacySignature, PkeyutlSignaturesAndTheirFindings) {
    if (!dovel_testing::have_tool("openssl")) GTEST_SKIP() << "openssl missing; skipping";
    const std::string cert = hex(legacy().cert.der);
    const std::string sha1 = std::string(dovel_sign::cms::kNoteSha1);
    struct Case {
        const char* what;
        std::string entries;
        bool octets;  // the value wrapped in an OCTET STRING
        bool alter;
        Status verdict;
        std::vector<std::string> findings;
    };
    const std::vector<Case> cases = {
        {"valid",
         "/SubFilter /adbe.x509.rsa_sha1 /M (D:20250101000000Z) /Cert " + cert,
         true,
         false,
         Status::Valid,
         {std::string(validate::kLegacyFormat), sha1, std::string(validate::kNotModified),
          std::string(validate::kIdentityValid), std::string(validate::kSignerClock)}},
        {"cert array, first unreadable",
         "/SubFilter /adbe.x509.rsa_sha1 /M (D:20250101000000Z) /Cert [(junk) " + cert + "]",
         true,
         false,
         Status::Valid,
         {std::string(validate::kLegacyFormat), sha1, std::string(validate::kNotModified),
          std::string(validate::kIdentityValid), std::string(validate::kSignerClock)}},
        {"cert a number",
         "/SubFilter /adbe.x509.rsa_sha1 /Cert 5",
         true,
         false,
         Status::Invalid,
         {std::string(validate::kNoSignerCertificate)}},
        {"altered",
         "/SubFilter /adbe.x509.rsa_sha1 /Cert " + cert,
         true,
         true,
         Status::Invalid,
         {std::string(validate::kAltered)}},
        {"subfilter with a space is CMS",
         "/SubFilter /adbe.x509.rsa_sha1#20 /Cert " + cert,
         true,
         false,
         Status::Invalid,
         {}},
    };
    for (const Case& c : cases) {
        std::string f = sp::one_signature(sp::placeholder(c.entries));
        bool signed_ok = true;
        sp::seal(f, [&](auto a, auto b) {
            auto sig = pkeyutl_sign(sp::digest_of(DigestAlg::Sha1, a, b));
            signed_ok = sig.has_value();
            const Bytes value = sig.value_or(Bytes{});
            return c.octets ? dovel_sign::testing::octets(value) : value;
        });
        ASSERT_TRUE(signed_ok) << "openssl pkeyutl failed";
        if (c.alter) f[f.find("0 0 m 100")] = '1';
        const auto bytes = sp::buffer(f);
        const auto s = listing::list(sp::open(bytes), bytes, trust()).at(0);
        EXPECT_EQ(s.verdict, c.verdict) << c.what;
        std::vector<std::string> got;
        for (const auto& d : s.details) got.push_back(d.text);
        if (c.findings.empty()) {
            ASSERT_EQ(s.details.size(), 1u) << c.what;
            EXPECT_EQ(s.details[0].key, validate::kCouldNotRead) << c.what;
        } else {
            EXPECT_EQ(got, c.findings) << c.what;
        }
        if (c.verdict == Status::Valid) {
            EXPECT_EQ(s.algorithm, "RSA 2048-bit with SHA-1");
            EXPECT_EQ(s.signer, "Legacy");
            EXPECT_EQ(s.digest_alg, DigestAlg(DigestAlg::Sha1).number());
        }
    }
    // Bare signature bytes instead of an OCTET STRING.
    std::string f =
        sp::one_signature(sp::placeholder("/SubFilter /adbe.x509.rsa_sha1 /Cert " + cert));
    sp::seal(f, [&](auto a, auto b) {
        return pkeyutl_sign(sp::digest_of(DigestAlg::Sha1, a, b)).value_or(Bytes{});
    });
    const auto bytes = sp::buffer(f);
    const auto s = listing::list(sp::open(bytes), bytes, trust()).at(0);
    EXPECT_EQ(s.verdict, Status::Invalid);
    ASSERT_EQ(s.details.size(), 1u);
    EXPECT_EQ(s.details[0].key, validate::kCouldNotRead);
}

}  // namespace listing_cache
}  // namespace
