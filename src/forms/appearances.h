// Cache of drawn field appearances of one document's display copy.
//
// Not built yet: field appearances are not drawn, so the cache stays empty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cos/document/document.h"

namespace dovel_forms::appearances {

// The form's NeedAppearances resolves to true: viewers are asked to draw
// field appearances again from the values.
bool need_appearances(const dovel_cos::document::Document& doc);

// Decoded XMP metadata of the catalog read at most.
inline constexpr std::uint64_t kMaxPdfaMetadataBytes = 8u << 20;

// The catalog's Metadata declares PDF/A conformance ("pdfaid:part").
bool declares_pdfa(const dovel_cos::document::Document& doc);

class FieldAppearanceCache {
public:
    void clear() {}
    std::size_t size() const { return 0; }
};

}  // namespace dovel_forms::appearances
