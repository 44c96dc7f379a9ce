// The shared file bytes every reader of one document reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lurra/syntax/byte_reader.h"

namespace lurra_syntax::pdf_data {

using byte_reader::Bytes;

// A document's file bytes, shared: a whole-file vector, or any other
// read-only region (a mapping of the file) kept alive by its owner. It is
// read as a span (`->size()`, `*data`) and compared by the bytes it shows.
class PdfData {
public:
    PdfData() = default;
    PdfData(std::nullptr_t) {}
    PdfData(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
        : owner_(bytes), view_(bytes ? Bytes(*bytes) : Bytes()), vector_(std::move(bytes)) {}
    PdfData(std::shared_ptr<std::vector<std::uint8_t>> bytes)
        : PdfData(std::shared_ptr<const std::vector<std::uint8_t>>(std::move(bytes))) {}
    // Bytes that `owner` keeps alive and unchanged.
    PdfData(std::shared_ptr<const void> owner, Bytes bytes) : owner_(std::move(owner)), view_(bytes) {}

    const Bytes* operator->() const { return &view_; }
    const Bytes& operator*() const { return view_; }
    explicit operator bool() const { return owner_ != nullptr; }
    // The whole-file vector these bytes are, or nothing for another region.
    const std::shared_ptr<const std::vector<std::uint8_t>>& vector() const { return vector_; }

    friend bool operator==(const PdfData& a, const PdfData& b) {
        return bool(a) == bool(b) && a.view_.data() == b.view_.data() && a.view_.size() == b.view_.size();
    }
    friend bool operator==(const PdfData& a, const std::shared_ptr<const std::vector<std::uint8_t>>& b) {
        return a == PdfData(b);
    }
    friend bool operator==(const PdfData& a, std::nullptr_t) { return !a; }

private:
    std::shared_ptr<const void> owner_;
    Bytes view_;
    std::shared_ptr<const std::vector<std::uint8_t>> vector_;
};

}  // namespace lurra_syntax::pdf_data
