/*
 * Builds shared contexts and sends flag changes through make_mut, which clones data that other
 * holders share.
 */
#include "lurra/syntax/reader.h"

namespace lurra_syntax::reader {

namespace {
// Lets xref() return a reference that stays valid when there is no data.
const XRef kEmptyStore;
}

ReaderContext ReaderContext::make(XRef xref, bool in_content_stream) {
    ReaderContext c;
    c.data_ = std::make_shared<ReaderContextData>();
    c.data_->xref = std::move(xref);
    c.data_->in_content_stream = in_content_stream;
    return c;
}

const XRef& ReaderContext::xref() const { return data_ ? data_->xref : kEmptyStore; }

// Call only on a shared context: a null data_ counts 0 and would be dereferenced.
ReaderContextData& ReaderContext::make_mut() {
    // Only this holder can add shares, so a count of one stays one.
    if (data_.use_count() != 1) data_ = std::make_shared<ReaderContextData>(*data_);
    return *data_;
}

void ReaderContext::set_in_content_stream(bool on) {
    if (!data_) {
        detached_in_content_stream_ = on;
        return;
    }
    // An unchanged flag costs no clone.
    if (data_->in_content_stream != on) make_mut().in_content_stream = on;
}

}  // namespace lurra_syntax::reader
