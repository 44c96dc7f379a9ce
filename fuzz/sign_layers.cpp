// Signature status layers over a document from bytes: its signatures listed
// without trusted certificates, then (to reach widgets whatever the listing
// says) every signature field of the walk listed as signed with a verdict of
// its own; the layered test and the layers with the default and with
// Cyrillic captions, each on its own copy, and each copy written as an
// update and read back.
#include <cstdint>
#include <string>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "cos/incremental.h"
#include "sign/pdf/listing.h"
#include "sign/status_layers.h"

namespace {

using dovel_fuzz::check;
namespace listing = dovel_sign::pdf::listing;
namespace sl = dovel_sign::status_layers;
using dovel_sign::pdf::SignatureInfo;
using dovel_sign::pdf::types::Status;

bool eligible(const SignatureInfo& s) { return s.signed_ && !s.doc_timestamp; }

void shown(const dovel_cos::document::Document& doc, std::vector<SignatureInfo> signatures,
           const sl::StatusCaptions& captions) {
    const bool has = sl::has_status_layers(doc, signatures);
    std::vector<bool> marks;
    for (auto& s : signatures) {
        s.verdict_shown = !eligible(s);
        marks.push_back(s.verdict_shown);
    }
    auto copy = doc.clone();
    const bool changed = sl::show_status_layers(copy, signatures, captions);
    check(!changed || has, "layers drawn only where the test finds a layered appearance");
    bool any = false;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        if (!eligible(signatures[i])) check(signatures[i].verdict_shown == marks[i], "ineligible marks untouched");
        any = any || (eligible(signatures[i]) && signatures[i].verdict_shown);
    }
    check(any == changed, "a mark exactly where a widget changed");
    check(sl::has_status_layers(doc, signatures) == has, "the original is left as it was");
    if (!changed) return;
    auto written = dovel_cos::writer::write_incremental(copy, {});
    if (!written) return;
    auto again = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(std::move(*written)));
    check(again.has_value(), "a display copy opens again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = dovel_fuzz::buffer(dovel_fuzz::Bytes(data, size));
    auto doc = dovel_cos::document::Document::open(bytes);
    if (!doc) return 0;
    const auto listed = listing::list(*doc, bytes, {});
    std::vector<SignatureInfo> every;
    std::uint8_t verdict = 0;
    for (const auto& field : listing::walk_sig_fields(*doc).fields) {
        SignatureInfo s;
        s.field = field.name;
        s.signed_ = true;
        s.verdict = static_cast<Status>(verdict++ % 3);
        every.push_back(std::move(s));
    }
    const sl::StatusCaptions cyrillic{"\xD0\x92\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB0", "",
                                      "\xD0\x9D\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB0"};
    for (const std::vector<SignatureInfo>* list : {&listed, const_cast<const std::vector<SignatureInfo>*>(&every)}) {
        shown(*doc, *list, {});
        shown(*doc, *list, cyrillic);
    }
    return 0;
}
