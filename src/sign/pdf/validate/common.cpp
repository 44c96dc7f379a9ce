/*
 * Turns the byte range and contents of a signature dictionary into checked values and records what
 * goes wrong as a verdict and details in the SignatureInfo passed along. A validation path starts
 * with read_range, which settles the entry itself when it returns nothing, so the caller only has
 * to stop. changes_after then compares what follows the signed range with the signed revision, and
 * may run set_certification again on that older revision. DssEvidence hands out revocation items
 * one at a time under limits on count and size. The only state kept between calls is the text set
 * in note, guarded by a mutex.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "annot/lookup.h"
#include "sign/cms.h"
#include "sign/error.h"
#include "sign/pdf/changes.h"
#include "sign/pdf/validate/internal.h"

namespace dovel_sign::pdf::validate {

using dovel_annot::lookup::dict_of;
using dovel_cos::document::SharedObject;

// Overwrites whatever verdict was there but keeps the earlier details, so findings pile up in the
// order they were made. It does not stop the caller, which has to return by itself.
void reject(SignatureInfo& info, types::Detail finding) {
    info.verdict = types::Status::Invalid;
    info.details.push_back(std::move(finding));
}

// Gives Unknown rather than Invalid: the signature was not shown to be wrong, the check just could
// not be made. The reason travels as the argument of the finding.
void cannot_check(SignatureInfo& info, std::string text) {
    info.verdict = types::Status::Unknown;
    info.details.push_back(types::Detail::of(kCannotCheck, types::Fill::Error{std::move(text)}));
}

// Pairs up hex digits while skipping white space between them, even inside a pair. Another
// character makes the whole result empty, whereas empty input gives an empty byte string.
std::optional<keys::Bytes> unhex(std::span<const std::uint8_t> text) {
    keys::Bytes out;
    // The extra byte leaves room for the last digit of an odd count.
    out.reserve(text.size() / 2 + 1);
    // Holds the first digit of a pair, or -1 while none is waiting. Zero can't mark that state
    // because it is a digit value.
    int high = -1;
    for (std::uint8_t c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ')
            continue;
        else
            return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    // An odd last digit counts as if a 0 followed it, as PDF hex strings require: 4A5 gives the
    // bytes 4A and 50.
    if (high >= 0) out.push_back(static_cast<std::uint8_t>(high << 4));
    return out;
}

// True for an empty span too, so a file that ends exactly where the signed part ends counts as
// having nothing after it.
bool only_white_space(std::span<const std::uint8_t> rest) {
    return std::all_of(rest.begin(), rest.end(), [](std::uint8_t c) {
        return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
    });
}

// Gives the 1-based number of the revision that contains a range ending at e, by finding the first
// revision end that is not below e. With ends 100 and 250, e = 100 gives 1, e = 101 gives 2, and e
// = 300, past the last end, gives 2 as well. The binary search needs the ends in ascending order.
std::uint32_t revision_at(const Document& doc, std::uint64_t e) {
    if (!doc.revisions) return 1;
    const std::vector<std::size_t> ends = doc.revision_ends();
    const auto it = std::lower_bound(ends.begin(), ends.end(), e,
                                     [](std::size_t end, std::uint64_t at) { return end < at; });
    const std::size_t n = it == ends.end() ? ends.size() : static_cast<std::size_t>(it - ends.begin()) + 1;
    // The lower bound matters when there are no ends at all: n is then 0, but revisions count from
    // 1.
    return static_cast<std::uint32_t>(
        std::clamp<std::size_t>(n, 1, std::numeric_limits<std::uint32_t>::max()));
}

// ---- certification ----

namespace {

// Gives null for a missing key, so callers can pass the result straight to dict_of or test it
// once.
SharedObject resolved(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* v = dict.get(key);
    return v ? doc.resolve(*v) : nullptr;
}

// Forces the level into 1 to 3: 0 and -5 become 1, 2 stays 2, and 7 becomes 3. A result of 0 can't
// come out, which leaves 0 free to mean no certification in set_certification.
std::uint8_t clamp_level(std::int64_t p) {
    return p < 2 ? 1 : p > 3 ? 3 : static_cast<std::uint8_t>(p);
}

// The same entries, whatever their order.
bool same_entries(const Dict& a, const Dict& b) {
    // With equal sizes, finding each entry of a in b is enough; without this test, extra entries
    // in b would go unnoticed.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
        const Object* other = b.get(key);
        if (!other || !(*other == value)) return false;
    }
    return true;
}

// The catalog's /Perms /DocMDP equals `dictionary`.
bool named_by_catalog(const Document& doc, const Dict& dictionary) {
    // Each step down from the trailer may be missing or of another type, and each such case means
    // not named. The final comparison is by content, not by object number, because the caller
    // holds only the dictionary and not the reference it came from.
    const Object* root = doc.trailer.get("Root");
    if (!root || !root->as_ref()) return false;
    SharedObject catalog = doc.resolve(*root);
    const Dict* cat = dict_of(catalog.get());
    if (!cat) return false;
    SharedObject perms = resolved(doc, *cat, "Perms");
    const Dict* p = dict_of(perms.get());
    if (!p) return false;
    SharedObject docmdp = resolved(doc, *p, "DocMDP");
    const Dict* d = dict_of(docmdp.get());
    return d && same_entries(*d, dictionary);
}

}  // namespace

// Returns the first element whose transform method is DocMDP; later ones are not looked at. The
// dictionary is copied out because the pointer d refers into an object that r holds only for this
// loop step.
std::optional<Dict> docmdp_reference(const Document& doc, const Dict& dictionary) {
    SharedObject refs = resolved(doc, dictionary, "Reference");
    if (!refs || !refs->as_array()) return std::nullopt;
    for (const Object& element : *refs->as_array()) {
        SharedObject r = doc.resolve(element);
        const Dict* d = dict_of(r.get());
        if (d && d->name("TransformMethod") == "DocMDP") return *d;
    }
    return std::nullopt;
}

// Reads P with 2 as the answer for a missing, non-numeric or fractional value, while whole numbers
// out of range are clamped. So 2.5 gives 2, 1.0 gives 1, and 1e30 gives 3.
std::uint8_t docmdp_level(const Document& doc, const Dict& reference) {
    SharedObject params = resolved(doc, reference, "TransformParams");
    const Dict* d = dict_of(params.get());
    const Object* p = d ? d->get("P") : nullptr;
    if (!p) return 2;
    if (p->kind() == Object::Kind::Integer) return clamp_level(*p->as_int());
    if (p->kind() == Object::Kind::Real) {
        const double r = *p->as_f64();
        // Infinities and NaN must go first, since neither has a whole value to convert.
        if (!std::isfinite(r) || std::trunc(r) != r) return 2;
        // Converting a double outside the int64 range is undefined behaviour, so these two bounds
        // are settled before the cast. The literal rounds to 2 to the power 63, the first value
        // that no longer fits.
        if (r >= 9223372036854775807.0) return 3;
        if (r <= -9223372036854775808.0) return 1;
        return clamp_level(static_cast<std::int64_t>(r));
    }
    return 2;
}

// Can run more than once on the same info: changes_after calls it again with the dictionary as
// found in the signed revision. Both fields are therefore written on each path, and nothing from
// an earlier run survives. The level stays in certify even when the catalog does not name the
// signature; certified tells the two cases apart.
void set_certification(const Document& doc, const Dict& dictionary, SignatureInfo& info) {
    const std::optional<Dict> reference = docmdp_reference(doc, dictionary);
    if (reference) {
        info.certify = docmdp_level(doc, *reference);
        info.certified = named_by_catalog(doc, dictionary);
    } else {
        info.certify = 0;
        info.certified = false;
    }
    const types::Detail finding = types::Detail::plain(kCertificationNotNamed);
    // Removes the finding of an earlier run, so that it neither appears twice nor outlives a
    // second run that finds the signature named.
    std::erase_if(info.details, [&](const types::Detail& d) { return d == finding; });
    if (reference && !info.certified) info.details.push_back(finding);
}

// ---- revocation evidence ----

DssEvidence::DssEvidence(const Document& doc, const Dict& dss, std::string_view key)
    : document_(doc) {
    // A missing or non-array entry leaves the list empty, and next then ends at once without being
    // exhausted.
    SharedObject value = resolved(doc, dss, key);
    if (value && value->as_array()) remaining_ = *value->as_array();
}

// Returns the next decoded stream, skipping elements that are repeated, not streams or not
// decodable. An empty result means either the end of the list or a limit reached; exhausted_ tells
// which. The caller must ask, because after a limit the absence of a revocation proves nothing.
std::optional<std::vector<std::uint8_t>> DssEvidence::next() {
    while (!exhausted_ && at_ < remaining_.size()) {
        const Object& element = remaining_[at_++];
        if (auto r = element.as_ref()) {
            // Object number and generation share one key, so object 12 generation 0 becomes
            // 786432. A reference listed twice is thus read once and does not eat into the limits.
            // Direct elements have no number and skip this test.
            if (!seen_.insert(std::uint64_t{r->num} << 16 | r->generation).second) continue;
        }
        SharedObject item = document_.resolve(element);
        const auto* stream = item ? item->as_stream() : nullptr;
        if (!stream) continue;
        // Tested only when a further stream is at hand, so a list with exactly the permitted
        // number ends normally and is not marked exhausted.
        if (read_ >= kMaxEvidenceStreams) {
            exhausted_ = true;
            return std::nullopt;
        }
        // Counted before decoding, so streams that fail to decode use up the count as well.
        ++read_;
        auto decoded = stream->decoded_within(kMaxEvidenceBytes);
        if (!decoded) continue;
        // The allowance is shared by all streams of this reader. Comparing first keeps the
        // subtraction below from wrapping around.
        if (decoded->size() > allowance_) {
            exhausted_ = true;
            return std::nullopt;
        }
        allowance_ -= decoded->size();
        return std::move(*decoded);
    }
    return std::nullopt;
}

namespace internal {

namespace {

// Saturating truncation of a number that is zero or greater.
std::uint64_t to_u64(double x) {
    // The literal rounds to 2 to the power 64, the first double that does not fit, and casting
    // such a value would be undefined.
    if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

}  // namespace

// Checks run from cheap to specific, and each relies on the ones before it. As a worked case,
// ByteRange 0 100 300 50 signs bytes 0 to 99 and 300 to 349, leaves the gap 100 to 299 for the
// contents, and returns l1 = 100, o2 = 300 and e = 350.
std::optional<std::pair<ByteRange, keys::Bytes>> read_range(const Document& doc,
                                                            const Dict& dictionary,
                                                            std::span<const std::uint8_t> bytes,
                                                            SignatureInfo& info,
                                                            const RangeFindings& findings,
                                                            const std::optional<SigPlace>& place) {
    auto numbers = listing::nums(doc, dictionary, "ByteRange");
    // The comparison is also false for NaN, so to_u64 below gets only numbers of zero or more.
    if (!numbers || numbers->size() != 4 ||
        !std::all_of(numbers->begin(), numbers->end(), [](double x) { return x >= 0; })) {
        reject(info, types::Detail::plain(findings.no_range));
        return std::nullopt;
    }
    const std::uint64_t o1 = to_u64((*numbers)[0]), l1 = to_u64((*numbers)[1]);
    const std::uint64_t o2 = to_u64((*numbers)[2]), l2 = to_u64((*numbers)[3]);
    const std::uint64_t length = bytes.size();
    // Where the signed part ends is known before the range is checked, so
    // that a signature refused for its range still names its revision.
    if (l2 <= std::numeric_limits<std::uint64_t>::max() - o2) {
        // Skipped when the sum would overflow. The revision is set only for an end inside the
        // file, as a later end belongs to none.
        info.signed_length = o2 + l2;
        if (info.signed_length <= length) info.revision = revision_at(doc, info.signed_length);
    }
    // The order of the tests matters: o2 is compared with length and with l1 before either
    // difference is taken, so the unsigned subtractions can't wrap. A gap of at least 2 leaves
    // room for both delimiters and keeps the two index reads below inside the file.
    if (o1 != 0 || o2 < l1 || o2 > length || l2 > length - o2 || o2 - l1 < 2) {
        reject(info, types::Detail::plain(findings.mismatch));
        return std::nullopt;
    }
    if (bytes[l1] != '<' || bytes[o2 - 1] != '>') {
        reject(info, types::Detail::plain(findings.not_excluding));
        return std::nullopt;
    }
    if (place) {
        // The gap must be this dictionary's own /Contents, and the range
        // must end in the revision that holds the dictionary.
        const std::uint64_t e = o2 + l2;
        const std::optional<ContentsSpan> own = own_contents(doc, bytes, *place);
        // A range that ends before the object holding the dictionary even begins can't cover it.
        // This case has its own finding and must be tested before the general mismatch below.
        if (own && e <= own->object) {
            reject(info, types::Detail::plain(findings.before_own));
            return std::nullopt;
        }
        // The extra 1 moves from the object's offset to an end position, which is what revision_at
        // expects. With revision ends 100 and 250, an object starting at 100 is in revision 2, but
        // revision_at(100) would give 1.
        if (!own || own->start != l1 || own->end != o2 ||
            revision_at(doc, own->object + 1) != revision_at(doc, e)) {
            reject(info, types::Detail::plain(findings.not_own));
            return std::nullopt;
        }
    }
    // Leaves out both delimiters: for the gap 100 to 299 this takes 198 bytes starting at 101.
    auto contents = unhex(bytes.subspan(l1 + 1, o2 - 1 - (l1 + 1)));
    if (!contents) {
        reject(info, types::Detail::plain(findings.not_hex));
        return std::nullopt;
    }
    return std::pair{ByteRange{l1, o2, o2 + l2}, std::move(*contents)};
}

void name_signer(SignatureInfo& info, const x509::Certificate& cert) {
    info.signer = cert.display_name();
    info.certificate = cert;
}

void name_signer_from_contents(const Document& doc, const Dict& dictionary, SignatureInfo& info) {
    const Object* contents = dictionary.get("Contents");
    SharedObject value = contents ? doc.resolve(*contents) : nullptr;
    const auto* string = value ? value->as_string() : nullptr;
    if (!string) return;
    if (auto cert = cms::SignedData::signer_certificate_of(string->bytes)) name_signer(info, *cert);
}

types::Detail note(std::string_view text) {
    // Findings keep their message key as a view of a lasting text; notes
    // come as copies of fixed texts, kept here once each.
    static std::mutex lock;
    // A std::set does not move its elements on insertion and none are erased here, so the key
    // handed out stays valid after the lock is released. The transparent comparator lets find take
    // the view without building a string.
    static std::set<std::string, std::less<>> texts;
    std::lock_guard guard(lock);
    auto it = texts.find(text);
    if (it == texts.end()) it = texts.emplace(text).first;
    return types::Detail::plain(*it);
}

types::Fill change_list(const std::vector<std::string>& changes) {
    static constexpr std::array kKinds = {changes::kPageContent,
                                          changes::kPagesAddedOrRemoved,
                                          changes::kDocumentStructure,
                                          changes::kOtherChanges,
                                          changes::kLinks,
                                          changes::kComments,
                                          changes::kFormFill,
                                          changes::kSignature,
                                          changes::kMetadata,
                                          changes::kDocumentSecurityStore,
                                          changes::kFieldsAdded,
                                          changes::kUnusedAppendedData,
                                          changes::kUnreadableSignedVersion};
    types::Fill::Keys keys;
    for (const std::string& c : changes) {
        auto it = std::find(kKinds.begin(), kKinds.end(), c);
        // The key is taken from the constant, or from the set behind note, and not from c, whose
        // text lives only as long as the caller's list.
        keys.keys.push_back(it != kKinds.end() ? *it : note(c).key);
    }
    return keys;
}

std::optional<types::Modification> changes_after(const Document& doc, const Bytes& bytes,
                                                 DigestCache& cache, std::uint64_t e,
                                                 SignatureInfo* certification) {
    const std::span<const std::uint8_t> all(*bytes);
    if (e >= all.size() || only_white_space(all.subspan(e))) return std::nullopt;
    std::optional<Document> revision = cache.revision(doc, bytes, all.size(), e);
    // Stays an error unless the revision opens and, when certification is given, also contains a
    // signature whose range ends at e. classify_changes is called in either case.
    changes::SignedVersion signed_version =
        std::unexpected(dovel_cos::CosError::decode("the signed version does not open"));
    if (revision && certification) {
        for (const listing::Field& field : listing::walk_sig_fields(*revision).fields) {
            auto sig = field.signature(*revision);
            if (!sig) continue;
            auto range = listing::nums(*revision, *sig, "ByteRange");
            // Matches by where the range ends, offset plus length, such as 300 + 50 for e = 350.
            if (!range || range->size() != 4 || (*range)[2] + (*range)[3] != static_cast<double>(e))
                continue;
            // Has to come before the move, which empties the revision it reads. The break
            // afterwards is needed for the same reason.
            set_certification(*revision, *sig, *certification);
            signed_version = std::move(*revision);
            break;
        }
    } else if (revision) {
        signed_version = std::move(*revision);
    }
    // Read only now, because the loop above may have changed both fields.
    const bool certified = certification && certification->certified;
    types::Modification found = changes::classify_changes(doc, signed_version, certified,
                                                          certified ? certification->certify : 0);
    // Bytes past the end of the last revision the file's cross-reference
    // data reaches change nothing any reader shows, but they were added.
    // Only where the document read is the file validated: a session's
    // listing of edits not yet saved validates a copy written for it.
    const std::vector<std::size_t> ends = doc.revision_ends();
    // Without known revision ends this is 0, which is below a nonzero e, so the unused-data entry
    // is then not added.
    const std::size_t last = ends.empty() ? 0 : ends.back();
    if (found.kind == types::Modification::Kind::Allowed && doc.bytes().size() == all.size() && last >= e &&
        last < all.size() && !only_white_space(all.subspan(last))) {
        found.changes.emplace_back(changes::kUnusedAppendedData);
    }
    return found;
}

bool value_matches(SignatureInfo& info, const x509::Certificate& cert,
                   const der::Result<bool>& verified, const keys::Notes& notes,
                   std::string_view error_finding, std::string_view mismatch_finding) {
    if (verified && *verified) {
        for (const std::string& n : notes) info.details.push_back(note(n));
        return true;
    }
    // Kept on failure because the entry goes no further; after a match, finish_validation stores
    // the certificate itself.
    info.certificate = cert;
    if (!verified) {
        if (verified.error().kind() == SignError::Kind::Unsupported) {
            cannot_check(info, verified.error().detail());
        } else {
            reject(info, types::Detail::of(error_finding,
                                           types::Fill::Error{verified.error().message()}));
        }
    } else {
        reject(info, types::Detail::plain(mismatch_finding));
    }
    return false;
}

bool reaches_trusted(std::span<const x509::Certificate* const> chain,
                     std::span<const x509::Certificate> trusted) {
    // A match at a position other than the last counts too. An empty chain or an empty trusted
    // list gives false.
    for (const x509::Certificate* c : chain) {
        for (const x509::Certificate& t : trusted) {
            if (c->der == t.der) return true;
        }
    }
    return false;
}

std::vector<x509::Certificate> pool_of(std::span<const x509::Certificate> first,
                                       std::span<const x509::Certificate> second) {
    std::vector<x509::Certificate> pool;
    pool.reserve(first.size() + second.size());
    pool.insert(pool.end(), first.begin(), first.end());
    pool.insert(pool.end(), second.begin(), second.end());
    return pool;
}

}  // namespace internal

}  // namespace dovel_sign::pdf::validate
