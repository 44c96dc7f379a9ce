// The faux-redaction audit over a document from bytes: the cover walk of
// every page and its Forms, the text lines, the annotation covers and the
// reported text, run twice.
#include <cmath>

#include "audit/audit.h"
#include "common.h"
#include "cos/document/document.h"
#include "crypt/types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open_with_stream_limit(dovel_fuzz::buffer({data, size}), std::nullopt,
                                                                     dovel_fuzz::kDecodeLimit);
    if (!doc) return 0;
    auto found = dovel_audit::audit_redactions(*doc);
    if (!found) {
        if (found.error().message().empty()) dovel_fuzz::fail("an audit error without a message");
        return 0;
    }
    std::uint64_t report = 0, page = 0;
    for (const auto& f : *found) {
        if (f.page < page) dovel_fuzz::fail("findings out of page order");
        page = f.page;
        if (!(f.rect[0] <= f.rect[2]) || !(f.rect[1] <= f.rect[3])) dovel_fuzz::fail("a finding's rectangle is not normalised");
        if (f.text.empty() && f.kind == dovel_audit::FindingKind::CoveredText && !doc->permissions())
            dovel_fuzz::fail("a covered-text finding of a readable document without text");
        report += f.text.size() + dovel_audit::kFindingBytes;
    }
    if (report > dovel_audit::kReportBytes) dovel_fuzz::fail("the findings exceed the report budget");
    auto again = dovel_audit::audit_redactions(*doc);
    if (!again || *again != *found) dovel_fuzz::fail("a second audit found something else");
    return 0;
}
