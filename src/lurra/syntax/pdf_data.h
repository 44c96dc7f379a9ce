// The shared file bytes every reader of one document reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <concepts>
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
        : view_(bytes ? Bytes(*bytes) : Bytes()), owner_(std::move(bytes)) {}
    PdfData(std::shared_ptr<std::vector<std::uint8_t>> bytes)
        : PdfData(std::shared_ptr<const std::vector<std::uint8_t>>(std::move(bytes))) {}
    // Bytes that `owner` keeps alive and unchanged; `mapped` when they are a
    // file mapped read-only.
    PdfData(std::shared_ptr<const void> owner, Bytes bytes, bool mapped = false)
        : view_(bytes), owner_(std::move(owner)), mapped_(mapped) {}
    // Any other shared buffer read as a span that names its owner (the
    // object layer's file buffers): the same bytes, the same owner.
    template <class Shared>
        requires requires(const Shared& b) {
            { b.owner() } -> std::convertible_to<const std::shared_ptr<const void>&>;
            { *b } -> std::convertible_to<Bytes>;
        }
    PdfData(const Shared& b) : view_(*b), owner_(b.owner()) {
        if constexpr (requires { b.is_mapped(); }) mapped_ = b.is_mapped();
    }

    // Whether the bytes are a file mapped read-only, whose resident pages
    // may be let go (platform/resident.h).
    bool is_mapped() const { return mapped_; }

    const Bytes* operator->() const { return &view_; }
    const Bytes& operator*() const { return view_; }
    explicit operator bool() const { return owner_ != nullptr; }

    friend bool operator==(const PdfData& a, const PdfData& b) {
        return bool(a) == bool(b) && a.view_.data() == b.view_.data() && a.view_.size() == b.view_.size();
    }
    friend bool operator==(const PdfData& a, const std::shared_ptr<const std::vector<std::uint8_t>>& b) {
        return a == PdfData(b);
    }
    friend bool operator==(const PdfData& a, std::nullptr_t) { return !a; }

private:
    Bytes view_;  // set before `owner_` takes the vector it views
    std::shared_ptr<const void> owner_;
    bool mapped_ = false;
};

}  // namespace lurra_syntax::pdf_data
