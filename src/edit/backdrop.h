// Page backdrops: where a page's own fill backdrop was found in its joined
// content, the scan that finds it, and the digest that records the
// operations in front of a backdrop that was turned off.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <utility>
#include <vector>

#include "content/ops.h"
#include "cos/obj_ref.h"
#include "model/pages.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_edit::backdrop {

struct Found {
    std::size_t position = 0;        // offset of the fill operator in the joined content
    std::vector<std::size_t> ends;   // per stream: the offset its part ends at (ascending)
    std::vector<std::size_t> starts; // per stream: the offset its part starts at

    // (stream index, offset within that stream), or nothing when the
    // position lies before the start of its stream.
    std::optional<std::pair<std::size_t, std::size_t>> place() const;
};

// The kind of a page's own backdrop.
enum class Backdrop : std::uint8_t { Fill, Image };

struct Scanned {
    Backdrop kind = Backdrop::Fill;
    std::optional<Found> found;  // a fill that could be located
    std::size_t end = 0;         // just after its fill operator in the joined content
    std::vector<dovel_cos::object::ObjRef> streams;  // the content streams, in joined order
    std::vector<std::uint8_t> text;  // the joined content (each stream followed by a space)
};

// Data to use for one content stream instead of its own.
struct Replacement {
    dovel_cos::object::ObjRef stream{};
    std::span<const std::uint8_t> bytes;
};

// The backdrop scan of a page, with an optional stream replaced.
using Scan = std::function<std::optional<Scanned>(const dovel_cos::document::Document&, const dovel_model::Page&,
                                                  std::optional<Replacement>)>;

// A scan that finds no backdrop on any page (so no record ever matches).
std::optional<Scanned> no_backdrop(const dovel_cos::document::Document&, const dovel_model::Page&,
                                   std::optional<Replacement>);

// Limits of the backdrop scan: decoded bytes of the page's own content,
// operations walked, /Contents entries and saved graphics states.
inline constexpr std::size_t kScanBytes = 65536;
inline constexpr std::size_t kMaxScanOps = 4096;
inline constexpr std::size_t kMaxContentsEntries = 4096;
inline constexpr std::size_t kMaxSavedStates = 64;

// The page's own backdrop: an opaque white fill over the crop box (with its
// location) or an opaque picture covering it, painted before anything else;
// none when the start of the content paints something else first or can't
// be read within the limits. With a replacement, that content stream is
// read as holding the given decoded bytes.
std::optional<Scanned> scan(const dovel_cos::document::Document& doc, const dovel_model::Page& page,
                            std::optional<Replacement> replacement);

// The backdrop kind of each listed page (0-based), nothing for a page
// without one or past the last page.
std::vector<std::optional<Backdrop>> page_backdrops(const dovel_cos::document::Document& doc,
                                                    std::span<const std::uint64_t> pages);

// The pages whose content carries a backdrop record but no added
// background: their own backdrop is off with nothing behind it.
std::vector<std::uint64_t> backdrops_left_off(const dovel_cos::document::Document& doc);

// Objects nested deeper than this are cut off in the digest.
inline constexpr int kMaxDigestDepth = 32;

// SHA-256 of the canonical form of the first `count` operations: white
// space, number spelling and string form don't change it; operators,
// operand values and inline images do.
std::array<std::uint8_t, 32> ops_hash(std::span<const dovel_content::Op> ops, std::size_t count);
inline std::array<std::uint8_t, 32> ops_hash(std::span<const dovel_content::Op> ops) {
    return ops_hash(ops, ops.size());
}

// The decimal text the digest gives a real: "0" for zero, else five
// decimals rounded to nearest-even, trailing zeros and point dropped.
std::string real_text(double value);

}  // namespace dovel_edit::backdrop
