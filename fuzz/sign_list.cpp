// Validating every signature of a document from bytes, with a trust store of
// one fixed certificate: listed once with a fresh cache, again with a shared
// cache (twice) and after an edit that adds an object.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "sign/pdf/listing.h"
#include "sign/test_pki.h"

namespace {

using dovel_fuzz::check;
namespace listing = dovel_sign::pdf::listing;
namespace types = dovel_sign::pdf::types;

// One store serves all listings, so summaries compared with each other can't differ because of
// trust. The certificate carries one name and one key for both roles, which makes it a self-signed
// root.
const types::TrustStore& trust() {
    static const types::TrustStore store = [] {
        auto key = dovel_sign::testing::p256();
        return types::TrustStore{{dovel_sign::testing::make_cert(
            dovel_sign::testing::ca_spec("Root", "Root"), key, key)}};
    }();
    return store;
}

// Turns each entry into one line so that listings can be compared with ==. A signed field Sig1
// with verdict 0, revision 2 and one finding gives "Sig1 signed 0 2 | " and the finding's text.
// The order of entries and findings counts; fields left out here, such as the signed length, are
// not compared.
std::vector<std::string> summary(const std::vector<dovel_sign::pdf::SignatureInfo>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) {
        std::string line = s.field + (s.signed_ ? " signed " : " unsigned ") +
                           std::to_string(static_cast<int>(s.verdict)) + " " +
                           std::to_string(s.revision);
        for (const auto& d : s.details) line += " | " + d.text;
        out.push_back(std::move(line));
    }
    return out;
}

void invariants(const std::vector<dovel_sign::pdf::SignatureInfo>& list, std::size_t length) {
    std::size_t skipped = 0;
    for (const auto& s : list) {
        check(static_cast<int>(s.verdict) <= 2, "a verdict of the three");
        // A range refused as not matching the file may end past it.
        check(s.signed_length <= length || s.verdict == types::Status::Invalid,
              "the signed length of an entry not refused within the file");
        // Unsigned fields leave the loop here, so the checks below apply to signed entries alone.
        if (!s.signed_) {
            check(s.details.empty() && s.verdict == types::Status::Unknown,
                  "an unsigned field has no findings");
            continue;
        }
        if (s.verdict == types::Status::Valid) check(!s.details.empty(), "a valid entry says why");
        for (const auto& d : s.details) {
            // Skipped signatures are recognised by the wording of their finding. The phrase has to
            // match the text the listing writes: after a change of wording there, the count would
            // stay 0 and the check below would pass without testing anything.
            if (d.text.find("more than 256 signatures") != std::string::npos) ++skipped;
        }
    }
    // The bound is compared with the whole list, unsigned fields included. No skipped entry is
    // accepted in a list that isn't longer than the bound.
    check(skipped == 0 || list.size() > listing::kMaxCheckedSignatures,
          "signatures skipped only past the bound");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = dovel_fuzz::buffer(dovel_fuzz::Bytes(data, size));
    auto doc = dovel_cos::document::Document::open(bytes);
    if (!doc) return 0;
    const auto first = listing::list(*doc, bytes, trust());
    invariants(first, size);
    // The first cached listing meets an empty cache and the second one what the first left in it.
    // Both must equal the listing made without a cache.
    listing::DigestCache cache;
    const auto cached = listing::list_cached(*doc, bytes, trust(), cache);
    const auto again = listing::list_cached(*doc, bytes, trust(), cache);
    check(summary(cached) == summary(first), "a cached listing equals a fresh one");
    check(summary(again) == summary(first), "a second cached listing equals a fresh one");
    // The edit goes into a copy, while the bytes and the cache stay as they were. The cache thus
    // meets the same bytes with a changed document.
    auto edited = *doc;
    edited.add(dovel_cos::object::Object(dovel_cos::object::Dict{}));
    const auto after = listing::list_cached(edited, bytes, trust(), cache);
    // The reference is a fresh listing of the edited document, not the earlier one, because the
    // edit itself may change what is reported.
    check(summary(after) == summary(listing::list(edited, bytes, trust())),
          "after an edit, the cache changes nothing");
    return 0;
}
