// The document store's calls into the object parser, in one place: an
// indirect object at a file offset (with the document's endstream list and a
// resolver for indirect stream lengths) and one object from a byte span.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "cos/bytes.h"
#include "cos/error.h"
#include "cos/object.h"
#include "cos/parser.h"

namespace dovel_cos::document {

class Document;

namespace syntax {

// The once-built list of endstream offsets of a document's file buffer.
using EndstreamList = parser::EndstreamList;
std::shared_ptr<EndstreamList> new_endstream_list();

// Answers the length held by an indirect /Length, or none.
using LengthOf = std::function<std::optional<std::int64_t>(std::uint32_t, std::uint16_t)>;

// Where the revision whose cross-reference data starts at `start` ends:
// just after the first %%EOF that follows its startxref (with at most two
// line-end bytes after it). When another startxref comes before any %%EOF
// (an update appended to a file that lacked one), or none comes at all, it
// ends after the offset written after its own startxref (with at most two
// line-end bytes). Without a startxref, after the first %%EOF from `start`;
// none when there is neither.
std::optional<std::size_t> revision_end_from(std::span<const std::uint8_t> file,
                                             std::uint64_t start);

// The indirect object at `pos` of the document's file, read as if the file
// ended with the revision that holds `pos` (Document::read_end): appending
// revisions never changes what an older one reads. Stream data stays a range
// of the file buffer.
std::expected<std::pair<object::ObjRef, object::Object>, CosError> parse_indirect(
    const Document& doc, std::uint64_t pos, const LengthOf& length_of);

// The indirect object at `pos` of `data`, with no document: indirect lengths
// are not resolved and stream data is copied.
std::expected<std::pair<object::ObjRef, object::Object>, CosError> parse_indirect_plain(
    std::span<const std::uint8_t> data, std::uint64_t pos);

// One top-level object at `pos` of `data`.
std::expected<object::Object, CosError> parse_object(std::span<const std::uint8_t> data,
                                                     std::uint64_t pos);
// The same, also answering the position just after the object.
std::expected<std::pair<object::Object, std::uint64_t>, CosError> parse_object_at(
    std::span<const std::uint8_t> data, std::uint64_t pos);

// The stream's data decoded through its filters (tolerant) within `limit`
// bytes, as a new shared buffer. Told to the thread's `DecodeRecord`, if any.
std::expected<bytes::Buffer, CosError> decoded_within(const object::Stream& stream,
                                                      std::uint64_t limit);

// What the streams `decoded_within` decoded gave: the most bytes one gave,
// and whether one failed.
struct Decodes {
    std::uint64_t largest = 0;
    bool failed = false;
    // Whether each decode would give the same at `limit`: none failed (a
    // failure might be another at a lower limit) and none gave more.
    bool alike_at(std::uint64_t limit) const { return !failed && largest <= limit; }
    bool operator==(const Decodes&) const = default;
};

// Records the decodes made on this thread during its life (an opening's).
// A record made within another's life tells the outer one too.
class DecodeRecord {
public:
    DecodeRecord();
    ~DecodeRecord();
    DecodeRecord(const DecodeRecord&) = delete;
    DecodeRecord& operator=(const DecodeRecord&) = delete;
    const Decodes& decodes() const { return decodes_; }

private:
    friend std::expected<bytes::Buffer, CosError> decoded_within(const object::Stream&, std::uint64_t);
    void note(std::uint64_t size, bool failed);

    Decodes decodes_;
    DecodeRecord* outer_;
};

}  // namespace syntax
}  // namespace dovel_cos::document
