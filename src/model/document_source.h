// The page model over a COS document: its trailer, objects loaded by
// reference (an unreadable object reads as absent) and values resolved
// through the document.
#pragma once

#include <vector>

#include "cos/document/document.h"
#include "model/pages.h"

namespace dovel_model {

class DocumentSource : public Source {
public:
    explicit DocumentSource(const dovel_cos::document::Document& doc) : doc_(doc) {}
    const Dict& trailer() const override { return doc_.trailer; }
    SharedObject load(ObjRef ref) const override;
    SharedObject resolve(const Object& value) const override { return doc_.resolve(value); }

private:
    const dovel_cos::document::Document& doc_;
};

// The pages of a COS document in order (empty when the tree can't be found).
std::vector<Page> pages(const dovel_cos::document::Document& doc);
std::optional<Page> page_at(const dovel_cos::document::Document& doc, std::size_t index);

}  // namespace dovel_model
