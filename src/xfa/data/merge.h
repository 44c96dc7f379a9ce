// Merging changes into the text of the datasets packet without serialising
// it again: each change parses the text once, works out byte-range edits
// (values replaced, missing data nodes added, nodes removed, the data
// element's content replaced by imported data, a picture written into its
// node) and splices them into a copy. Every byte the edits do not touch
// stays as it was: formatting, comments, processing instructions,
// attribute order and quoting, namespace declarations, the other packets of
// a single-stream XDP.
//
// A packet taken out of an /XFA array may use the `xfa` and `xdp` prefixes
// without declaring them; such a text is read inside a wrapper element that
// declares them, and the wrapper is cut off again after the edits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "xfa/data.h"
#include "xfa/data/import.h"
#include "xfa/data/values.h"
#include "xfa/xml.h"

namespace dovel_xfa::data::merge {

// The deepest element nesting a text may have to be merged into.
inline constexpr std::size_t kMaxNesting = 1024;
// The XML nodes one parse may build.
inline constexpr std::uint64_t kNodeLimit = 1000000;
// The largest text that is stored (48 MiB).
inline constexpr std::uint64_t kMaxText = 50331648;
inline constexpr std::uint64_t kMaxTextMb = 48;
// The numbered prefixes tried after "dvxfa" for a `dataNode` declaration.
inline constexpr int kMaxPrefixNumber = 15;

inline constexpr std::string_view kXdpNamespace = "http://ns.adobe.com/xdp/";
inline constexpr std::string_view kWrapTail = "</dovel-wrap>";

// The wrapper's start tag: "xfa" and "xdp" bound to their namespaces.
std::string wrap_head();

// A datasets text parsed alone or, when that fails and wrapping is allowed,
// inside the wrapper; positions are those of `text()`.
class ParsedPacket {
  public:
    // The error is the display text of the first (unwrapped) failure.
    static std::expected<ParsedPacket, std::string> parse(std::string_view text, bool wrap);
    std::string_view text() const {
        return wrapped_.empty() ? original_ : std::string_view(wrapped_);
    }
    // The wrapper head's length, 0 when the text parsed alone.
    std::size_t head() const {
        return wrapped_.empty() ? 0 : wrapped_.size() - original_.size() - kWrapTail.size();
    }
    xml::Node root() const { return doc_->root(); }
    // Lets the tree go; `text()` stays.
    void drop_tree() { doc_.reset(); }

  private:
    std::string_view original_;
    std::string wrapped_;
    std::optional<xml::Document> doc_;
};

// The first `datasets` element in document order (with `data_namespace`, the
// first in the XFA data namespace, else the first of that name at all), and
// an element's first child of a local name.
xml::Node find_datasets(const xml::Node& root, bool data_namespace);
xml::Node first_child_named(const xml::Node& parent, std::string_view local);

// One text edit: the bytes from `start` to `end` of the parsed text become
// `text`; `start` == `end` inserts.
struct Edit {
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const Edit&, const Edit&) = default;
};

// One change to the datasets; four kinds, in this order.
struct DatasetsChange {
    // Values written into their data nodes, missing nodes made.
    struct Values {
        std::vector<values::Want> wants;
    };
    // The node at the path goes, with the white space before it.
    struct Remove {
        DataPath path;
    };
    // The whole content of the data element becomes these elements.
    struct Import {
        std::vector<import::ImportNode> nodes;
    };
    // The node at the path becomes an element holding Base64 text.
    struct Picture {
        DataPath path;
        std::string content_type;
        std::string base64;
    };
    std::variant<Values, Remove, Import, Picture> v;
};

// The text after the changes, in order, each applied to the result of the
// ones before; none when no change was applied. `whole_document`: the text
// is the whole XDP of a single-stream XFA, not the datasets packet.
std::optional<std::string> merge_all(std::string_view text, bool whole_document,
                                     const std::vector<DatasetsChange>& changes,
                                     std::vector<std::string>& warnings);

// Whether the text may be stored: within `kMaxText` and well-formed (a
// packet also inside the wrapper). False adds one warning.
bool readable(std::string_view text, bool whole_document, std::vector<std::string>& warnings);

// The edits of one `Values` change below the `data` element of the parsed
// text.
void merge_values(std::string_view text, const xml::Node& data,
                  const std::vector<values::Want>& wants, std::vector<Edit>& edits,
                  std::vector<std::string>& warnings);

// The element's content (between its start tag and its last end tag, or in
// place of "/>") replaced; none when its tags cannot be found.
std::optional<Edit> replace_edit(std::string_view text, xml::Range range, std::string_view content);
// The fragment inserted before the element's last end tag (or in place of
// "/>"); none when its tags cannot be found.
std::optional<Edit> append_edit(std::string_view text, xml::Range range, std::string_view fragment);
// The element's name as written in its start tag.
std::optional<std::string_view> qname(std::string_view text, xml::Range range);
// The first "<" ... ">" of the element's start tag not inside a quoted
// value: the position of that ">", none when the range or text ends first.
std::optional<std::size_t> start_tag_end(std::string_view text, xml::Range range);
// The non-empty prefix the first binding of the XFA data namespace in scope
// uses; none for a default-namespace binding or none at all.
std::optional<std::string_view> xfa_prefix(const xml::Node& element);

}  // namespace dovel_xfa::data::merge
