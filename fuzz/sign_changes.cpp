// Signature fields and changes since signing: the bytes cut at an offset
// taken from the first two bytes stand for the signed version and the whole
// bytes for the current document (the third byte: certification and its
// level); both walked for signature fields, then the changes classified.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common.h"
#include "cos/document/document.h"
#include "sign/pdf/changes.h"
#include "sign/pdf/listing.h"

namespace {

using dovel_fuzz::check;
using namespace dovel_sign::pdf;

// Walks the fields and holds each name to its own limit and their sum to a total allowance. The
// second walk of the unchanged document must give the same number of fields and the same
// completeness flag; the names themselves are not compared again.
void walk(const dovel_cos::document::Document& doc) {
    auto w = listing::walk_sig_fields(doc);
    std::size_t names = 0;
    for (const auto& f : w.fields) {
        check(!f.name.empty() && f.name.size() <= listing::kMaxFullNameBytes, "a listed name within its limit");
        names += f.name.size();
        for (const auto& widget : f.widgets) check(widget.dict != nullptr, "every widget has a dictionary");
        (void)f.signature(doc);
        (void)f.has_foreign_value(doc);
    }
    check(names <= listing::kMaxNameBytes, "names within their allowance");
    check(w.fields.size() <= listing::kMaxNodesQueued, "no more fields than nodes queued");
    auto again = listing::walk_sig_fields(doc);
    check(again.fields.size() == w.fields.size() && again.complete == w.complete, "a second walk is the same");
}

// Every kind that the classifier can report has to be listed here, or the lookup in the entry
// point fails. Raise the array size together with the list: a size larger than the number of
// entries would add empty texts, and an empty kind would then count as known.
constexpr std::array<std::string_view, 13> kKinds = {
    changes::kPageContent, changes::kPagesAddedOrRemoved, changes::kDocumentStructure,
    changes::kOtherChanges, changes::kLinks, changes::kComments, changes::kFormFill,
    changes::kSignature, changes::kMetadata, changes::kDocumentSecurityStore,
    changes::kFieldsAdded, changes::kUnusedAppendedData, changes::kUnreadableSignedVersion};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    // The reads consume the input in order: two bytes for the cut, one for the flags, and what is
    // left is the PDF. Changing the order changes the meaning of every stored input.
    const std::uint16_t cut = in.u16();
    const std::uint8_t flags = in.byte();
    const auto pdf = in.rest();
    // Scales the cut to the length of the PDF: 0 gives 0, 65535 gives the whole, and 32768 on 1000
    // bytes gives 500. The product is taken in 64 bits so that it can't wrap where size_t is
    // narrower, and the result never exceeds the size, as first() requires.
    const std::size_t at = static_cast<std::size_t>(std::uint64_t{pdf.size()} * cut / 65535);
    using dovel_cos::document::Document;
    auto current = Document::open(dovel_fuzz::buffer(pdf));
    if (!current) return 0;
    // A prefix that doesn't open is no reason to stop. The failed result itself is handed to the
    // classifier, which has to answer for an unreadable signed version as well.
    auto signed_version = Document::open(dovel_fuzz::buffer(pdf.first(at)));
    walk(*current);
    if (signed_version) walk(*signed_version);
    const bool certified = (flags & 1) != 0;
    // Bit 0 is the certification and bits 1 and 2 the level, 0 to 3. Flags of 5 give certified
    // with level 2. The level is passed on even when the document isn't certified.
    const std::uint8_t level = static_cast<std::uint8_t>((flags >> 1) & 3);
    auto m = changes::classify_changes(*current, signed_version, certified, level);
    check(m.kind != types::Modification::Kind::None, "an answer is allowed or disallowed");
    // The rule runs one way: a refusal needs at least one kind, while an allowed answer may have
    // kinds or none.
    check(m.kind == types::Modification::Kind::Allowed || !m.changes.empty(), "a refusal names its kinds");
    for (std::size_t i = 0; i < m.changes.size(); ++i) {
        check(std::find(kKinds.begin(), kKinds.end(), m.changes[i]) != kKinds.end(), "a known kind");
        check(std::count(m.changes.begin(), m.changes.end(), m.changes[i]) == 1, "each kind once");
    }
    auto same = changes::classify_changes(*current, signed_version, certified, level);
    check(same == m, "a second classification is the same");
    // The document against itself changed nothing that isn't permitted.
    auto itself = changes::classify_changes(*current, *current, false, 0);
    check(itself.kind == types::Modification::Kind::Allowed, "a document against itself is allowed");
    return 0;
}
