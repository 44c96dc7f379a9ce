// XFA template text from bytes: Base64 both ways, the packet codec (strict
// and forgiving), the nesting pre-scan, the XML reader's element ranges and
// the template parser with prototype resolution. The first byte picks the
// node limit of the direct XML reading.
#include <string>

#include "common.h"
#include "xfa/base64.h"
#include "xfa/lib.h"
#include "xfa/packets.h"
#include "xfa/parse.h"
#include "xfa/proto.h"
#include "xfa/xml.h"

namespace {

using dovel_xfa::model::Node;
using dovel_xfa::model::Subform;

void check_tree(const std::vector<Node>& nodes, std::size_t depth) {
    dovel_fuzz::check(depth <= dovel_xfa::parse::kMaxTreeDepth + 1, "the tree is deeper than the readers go");
    for (const Node& n : nodes) {
        if (const auto* s = n.as<Subform>()) {
            const auto& o = s->occur;
            dovel_fuzz::check(o.min <= dovel_xfa::parse::kMaxOccur && o.initial <= dovel_xfa::parse::kMaxOccur &&
                                  o.min <= o.initial && (!o.max || (o.min <= *o.max && o.initial <= *o.max &&
                                                                    *o.max <= dovel_xfa::parse::kMaxOccur)),
                              "occurrence counts out of order or range");
            for (double w : s->column_widths) dovel_fuzz::check(w >= 0 && w <= 100000, "a column width out of range");
            check_tree(s->children, depth + 1);
        } else if (const auto* a = n.as<dovel_xfa::model::Area>()) {
            check_tree(a->children, depth + 1);
        }
    }
}

void check_ranges(std::string_view text, const dovel_xfa::xml::Document& doc) {
    const auto root = doc.root();
    for (auto n = root; n; n = n.next_in(root)) {
        if (!n.is_element()) continue;
        const auto r = n.range();
        dovel_fuzz::check(r.begin < r.end && r.end <= text.size() && text[r.begin] == '<' && text[r.end - 1] == '>',
                          "an element range outside its tags");
        if (const auto p = n.parent()) {
            const auto pr = p.range();
            dovel_fuzz::check(pr.begin < r.begin && r.end <= pr.end, "an element range outside its parent's");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint64_t node_limit = 1 + in.byte() * 64;
    const dovel_fuzz::Bytes bytes = in.rest();

    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto b = dovel_xfa::base64::decode(raw))
        dovel_fuzz::check(dovel_xfa::base64::encode(*b) == raw, "canonical Base64 does not encode back to itself");
    const auto back64 = dovel_xfa::base64::decode(dovel_xfa::base64::encode(bytes));
    dovel_fuzz::check(back64 && std::equal(back64->begin(), back64->end(), bytes.begin(), bytes.end()),
                      "encoded Base64 does not decode back");

    const std::string forgiving = dovel_xfa::packets::to_text(bytes);
    if (auto strict = dovel_xfa::packets::decode(bytes)) {
        const auto back = dovel_xfa::packets::encode(strict->first, strict->second);
        dovel_fuzz::check(back.size() == bytes.size() && std::equal(back.begin(), back.end(), bytes.begin()),
                          "decode and encode do not round trip");
        // Two bytes without a mark are UTF-8 to the forgiving decoder.
        dovel_fuzz::check(bytes.size() == 2 || strict->first == forgiving,
                          "the forgiving decoder differs on valid text");
    }
    const std::string_view text = forgiving;
    dovel_fuzz::check(dovel_xfa::xml_nesting_depth(text) <= text.size(), "nesting deeper than the text is long");

    if (auto doc = dovel_xfa::xml::Document::parse(text, {node_limit})) {
        dovel_fuzz::check(doc->node_count() <= node_limit, "more nodes than the limit");
        check_ranges(text, *doc);
        std::vector<std::string> warnings;
        if (auto out = dovel_xfa::proto::resolve(doc->root(), warnings))
            dovel_fuzz::check(out->find("<proto>") == std::string::npos && out->find("<proto ") == std::string::npos,
                              "a proto element left in the resolved text");
    }

    auto parsed = dovel_xfa::parse::parse(text);
    if (parsed) {
        check_tree(parsed->first.root.children, 1);
        for (const auto& w : parsed->second) dovel_fuzz::check(!w.empty(), "an empty warning");
    } else {
        dovel_fuzz::check(!parsed.error().message().empty(), "an error without a message");
    }
    return 0;
}
