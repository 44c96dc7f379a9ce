// A page's content streams for the whole-page rewriters (hairlines,
// colours): every stream decoded, transformed one by one, and only the
// changed ones stored back as new Flate streams, so unchanged streams keep
// their objects, filters and bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "cos/error.h"
#include "cos/object.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_edit::page_streams {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;
using Bytes = std::vector<std::uint8_t>;

struct PageStreams {
    // Per /Contents entry: its reference and a copy of the stream's dictionary.
    std::vector<std::pair<ObjRef, Dict>> streams;
    // The decoded bytes of each stream, in the same order.
    std::vector<Bytes> data;

    // Every stream of the page, read within the page budget; nothing when
    // an entry is not a reference to a stream or a stream does not decode
    // whole (the page is then not rewritten stream by stream).
    static std::optional<PageStreams> read(const Document& doc, const Dict& page);

    // Stores each stream with new bytes at its position of `changed` as a
    // new Flate stream and points the page's /Contents at the result (one
    // reference, or an array of them); false when nothing changed.
    std::expected<bool, CosError> write(Document& doc, ObjRef page,
                                        const std::vector<std::optional<Bytes>>& changed) &&;
};

}  // namespace dovel_edit::page_streams
