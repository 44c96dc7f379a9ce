/*
 * Adds content streams to a page, before or after the page's own, and works out whether that
 * content must first be enclosed in a q and Q pair. The streams of /Contents are decoded and
 * joined, and one walk over their operators gives the verdict. Placing on top turns the verdict
 * into wrapper streams, appends the new stream and writes the whole list back; placing behind
 * needs no verdict. The positions in a verdict index the list it was made from, so that list must
 * not change before the verdict is used.
 */
#include "edit/place.h"
#include "edit/place_known.h"

#include <fmt/format.h>

#include <algorithm>

#include "content/pieces.h"
#include "cos/document/document.h"
#include "edit/text/lines.h"

namespace dovel_edit::place {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Stream;

// The page object's dictionary (a stream's dictionary too), or nothing.
const Dict* page_object_dict(const Object& object) {
    if (const Dict* d = object.as_dict()) return d;
    if (const Stream* s = object.as_stream()) return &s->dict;
    return nullptr;
}

// Gives a default Object both when loading fails and when there is no such object, so callers need
// no error path.
Object load(const Document& doc, ObjRef ref) {
    auto loaded = doc.try_get_reference(ref.num, ref.generation);
    return loaded && *loaded ? **loaded : Object();
}

// The content list; a direct non-array value is added as a new object when
// `adopt` is set, else listed as it is.
std::vector<Object> content_list(Document* doc, const Document& reader, ObjRef page) {
    // This is a copy, so `value` below stays valid while doc->add changes the document. `doc` is
    // null for callers that may only read.
    const Object object = load(reader, page);
    const Dict* dict = page_object_dict(object);
    const Object* value = dict ? dict->get("Contents") : nullptr;
    if (!value) return {};
    if (const Array* a = value->as_array()) return *a;
    if (value->as_ref()) {
        auto target = reader.resolve(*value);
        if (const Array* a = target->as_array()) return *a;
        // A reference to a single stream stays a reference: 4 0 R gives a list of just 4 0 R.
        return {*value};
    }
    if (!doc) return {*value};
    return {Object::reference(doc->add(*value), 0)};
}

std::uint32_t add_stream(Document& doc, std::string_view kind, std::span<const std::uint8_t> bytes) {
    return doc.add(Object(Stream::flate(tagged(kind), bytes)));
}

std::uint32_t add_raw(Document& doc, std::string_view kind, std::string_view text) {
    return doc.add(Object(Stream::from_raw(tagged(kind), Bytes(text.begin(), text.end()))));
}

std::expected<void, EditError> write_contents(Document& doc, ObjRef page, Array list) {
    auto stored = text::lines::set_page_entry(doc, page, "Contents", Object(std::move(list)));
    if (!stored) return std::unexpected(EditError(stored.error()));
    return {};
}

// `at` must not exceed b.size(), or the unsigned subtraction wraps round. is_wrap_close keeps to
// this by moving only past text it has matched.
bool starts_with(std::span<const std::uint8_t> b, std::size_t at, std::string_view s) {
    return b.size() - at >= s.size() && std::equal(s.begin(), s.end(), b.begin() + at);
}

// The decoded streams of a content list, or nothing when they can't all be
// read within the allowance.
std::optional<std::vector<Bytes>> read_items(const Document& doc, std::span<const Object> items) {
    if (items.size() > kMaxItems) return std::nullopt;
    std::uint64_t allowance = kReadAllowance;
    std::vector<Bytes> out;
    out.reserve(items.size());
    for (const Object& item : items) {
        auto target = doc.resolve(item);
        const Stream* s = target->as_stream();
        if (!s) return std::nullopt;
        auto r = doc.decoding_view(*s).decoded_within_counted(allowance);
        // Each stream costs its size plus one, so empty streams use up the allowance too. The
        // comparison keeps the subtraction from wrapping: with 10 left, 9 bytes pass and leave 0,
        // while 10 bytes are refused.
        if (!r.bytes || r.damaged || r.bytes->size() >= allowance) return std::nullopt;
        allowance -= r.bytes->size() + 1;
        out.push_back(std::move(*r.bytes));
    }
    return out;
}

// Walks the joined operations of the page's own content.
class Walk {
public:
    // Keeps references to `data` and `pieces`, which must outlive the walk. The state builds up in
    // the members, so an object serves for one run.
    Walk(const Document& doc, std::span<const Object> items, const std::vector<Bytes>& data,
         const dovel_content::Pieces& pieces)
        : doc_(doc), items_(items), data_(data), pieces_(pieces) {}

    ContentIsolation run() {
        dovel_content::Ops ops(pieces_.bytes, pieces_.ends);
        std::size_t count = 0;
        std::optional<std::size_t> prev_last;
        // Streams in front of which a wrapper could open, before the
        // comment edges are known.
        std::vector<std::size_t> candidates;
        while (auto op = ops.next()) {
            if (++count > kMaxOps) return Unbalanced{};
            const auto [first, last] = pieces_.pieces_of(*op);
            // Tested before step() applies the operator, because a wrapper in front of a stream
            // needs the state as it is there: nothing open and nothing yet done outside a q. The
            // piece comparison asks that the stream holds no part of the previous operation. With
            // streams "q 1 g Q" and "0 g", both 0 and 1 are candidates.
            if (saves_.empty() && !failed_ && depth_ == 0 && !in_text_ && !path_ && !top_ &&
                (!prev_last || first > *prev_last))
                candidates.push_back(first);
            step(*op, first);
            prev_last = last;
        }
        if (ops.skipped() > 0) return Unbalanced{};
        const auto edges = pieces_.comment_edges(dovel_content::Parsed{{}, ops.take_edges(), 0, 0});
        // The last candidate not marked as starting inside a comment wins, which leaves as many
        // finished streams as possible outside the wrapper. Without one, the wrapper opens at the
        // front.
        std::size_t insert_at = 0;
        for (std::size_t k : candidates)
            if (k >= edges.size() || !edges[k].first) insert_at = k;
        if (failed_) return TooDeep{};
        // After a broken sequence the number of open saves means nothing, so 0 is reported and no
        // extra Q gets written. Otherwise the count is exact: "q q 1 g" gives 2 saves to close.
        if (in_text_ || broken_ || path_ || !saves_.empty())
            return Unbalanced{broken_ ? 0 : saves_.size(), depth_};
        const bool ends_in_comment = !edges.empty() && edges.back().second;
        // Open marked content makes the page Exposed, so an Isolated verdict has open_marked 0.
        if (top_ || ends_in_comment || depth_ != 0) return Exposed{insert_at, pairs_, depth_};
        return Isolated{insert_at, pairs_, depth_};
    }

private:
    void step(const Op& op, std::size_t first) {
        const std::string& o = op.operator_;
        if (o == "q") {
            if (!op.operands.empty() || saves_.size() >= kMaxSaves)
                broken_ = true;
            else
                saves_.push_back(first);
            return;
        }
        if (o == "Q") {
            if (!op.operands.empty() || saves_.empty()) {
                broken_ = true;
                return;
            }
            // The entry is the stream in which the matching q began, so a pair is judged by the
            // two streams holding its q and Q.
            const std::size_t i = saves_.back();
            saves_.pop_back();
            if (is_pair(i, first)) pairs_.emplace_back(i, first);
            return;
        }
        // Any operator other than q and Q outside a save counts, whether or not it changes the
        // graphics state.
        if (saves_.empty()) top_ = true;
        if (o.size() == 1) {
            // A path, or a clip set by W, stays pending until a painting operator or n ends it;
            // one still pending at the end makes the content Unbalanced.
            if (std::string_view("mlcvyhW").find(o[0]) != std::string_view::npos) path_ = true;
            if (std::string_view("BFSbfns").find(o[0]) != std::string_view::npos) path_ = false;
        } else if (o.size() == 2) {
            // The BT line assigns through its conditional: a BT inside a text object sets broken_,
            // any other sets in_text_.
            if (o == "re" || o == "W*") path_ = true;
            else if (o == "B*" || o == "b*" || o == "f*") path_ = false;
            else if (o == "BT") (in_text_ ? broken_ : in_text_) = true;
            else if (o == "ET") {
                if (in_text_) in_text_ = false;
                else broken_ = true;
            }
        } else if (o.size() == 3 && !failed_) {
            // Operands are counted from the end, so surplus ones in front don't hide the tag. An
            // EMC with nothing open is ignored rather than counted as broken.
            const std::size_t n = op.operands.size();
            const bool opens = (o == "BDC" && n >= 2 && op.operands[n - 2].as_name()) ||
                               (o == "BMC" && n >= 1 && op.operands[n - 1].as_name());
            if (opens) {
                if (depth_ < kMaxMarked) ++depth_;
                else failed_ = true;
            } else if (o == "EMC" && depth_ > 0) {
                --depth_;
            }
        }
    }

    // Tags alone aren't enough: the decoded bytes must also be exactly a wrapper's opening and
    // closing text.
    bool is_pair(std::size_t i, std::size_t j) const {
        if (i >= items_.size() || j >= items_.size()) return false;
        if (stream_tag(doc_, items_[i]) != kWrap || stream_tag(doc_, items_[j]) != kWrap) return false;
        const Bytes& open = data_[i];
        return std::string_view(reinterpret_cast<const char*>(open.data()), open.size()) == kWrapOpen &&
               is_wrap_close(data_[j]);
    }

    const Document& doc_;
    std::span<const Object> items_;
    const std::vector<Bytes>& data_;
    const dovel_content::Pieces& pieces_;
    std::vector<std::size_t> saves_;
    std::size_t depth_ = 0;
    // top_ means an operator ran outside any save, broken_ that q/Q or BT/ET can't be matched, and
    // failed_ that marked content passed kMaxMarked. These three are never reset.
    bool in_text_ = false, path_ = false, top_ = false, broken_ = false, failed_ = false;
    std::vector<std::pair<std::size_t, std::size_t>> pairs_;
};

bool tag_is(const Document& doc, const Object& item, std::string_view kind) {
    return stream_tag(doc, item) == kind;
}

}  // namespace

std::vector<Object> contents(Document& doc, ObjRef page) { return content_list(&doc, doc, page); }

std::optional<std::string> stream_tag(const Document& doc, const Object& object) {
    auto target = doc.resolve(object);
    const Dict* dict = page_object_dict(*target);
    if (!dict) return std::nullopt;
    auto name = dict->name("DVMark");
    if (!name) return std::nullopt;
    return std::string(*name);
}

Dict tagged(std::string_view kind) {
    Dict d;
    d.set("DVMark", Object::name(kind));
    return d;
}

// Accepts any number of "\nEMC", then any number of "\nQ", then the closing text as the very end,
// which is the order place_with writes. For "\nEMC\nQ\nQ %Dovel\n", `at` goes to 4, then 6, where
// the closing text matches.
bool is_wrap_close(std::span<const std::uint8_t> b) {
    std::size_t at = 0, emc = 0;
    while (starts_with(b, at, "\nEMC")) at += 4, ++emc;
    for (;;) {
        // Must be tried before the plain "\nQ" below, since the closing text begins with the same
        // two bytes.
        if (starts_with(b, at, kWrapClose) && at + kWrapClose.size() == b.size()) return true;
        if (emc == 0 && starts_with(b, at, "Q %Dovel\n") && at + 9 == b.size())
            return true;
        if (!starts_with(b, at, "\nQ")) return false;
        at += 2;
    }
}

ContentIsolation isolation(const Document& doc, std::span<const Object> items) {
    auto data = read_items(doc, items);
    // Unreadable content counts as Unbalanced with nothing known to be open, so it gets a wrapper
    // with a plain closing.
    if (!data) return Unbalanced{};
    const dovel_content::Pieces pieces = dovel_content::Pieces::join(std::span<const Bytes>(*data));
    return Walk(doc, items, *data, pieces).run();
}

std::expected<ContentIsolation, EditError> checked_isolation(const Document& doc, const Page& page) {
    // Passing null leaves the document unchanged. A direct non-array value still gives one entry,
    // as in contents(), so the positions agree with the list used for placing.
    const std::vector<Object> items = content_list(nullptr, doc, page.reference);
    ContentIsolation verdict = isolation(doc, items);
    if (std::holds_alternative<TooDeep>(verdict)) return std::unexpected(EditError::message(kTooDeep));
    return verdict;
}

std::expected<void, EditError> check_on_top(const Document& doc, const Page& page) {
    if (auto checked = checked_isolation(doc, page); !checked) return std::unexpected(checked.error());
    return {};
}

namespace {

// `place_tagged`, with the isolation of the contents when it is known.
std::expected<ObjRef, EditError> place_with(Document& doc, const Page& page, std::string_view kind,
                                            std::span<const std::uint8_t> bytes, bool behind,
                                            const ContentIsolation* known) {
    std::vector<Object> list = contents(doc, page.reference);
    // Watermarks and backgrounds at the front of the list were placed behind the page. They stay
    // outside a wrapper made for Unbalanced content.
    std::size_t leading = 0;
    while (leading < list.size() &&
           (tag_is(doc, list[leading], kWatermark) || tag_is(doc, list[leading], kBackground)))
        ++leading;
    std::optional<std::size_t> open_at;
    std::string close;
    if (!behind) {
        const ContentIsolation verdict = known ? *known : isolation(doc, list);
        if (std::holds_alternative<TooDeep>(verdict))
            return std::unexpected(EditError::message(kTooDeep));
        if (const auto* e = std::get_if<Exposed>(&verdict)) {
            // Clamped because a verdict handed in by the caller may name a position beyond this
            // list.
            open_at = std::min(e->insert_at, list.size());
            for (std::size_t k = 0; k < e->open_marked; ++k) close += "\nEMC";
        } else if (const auto* u = std::get_if<Unbalanced>(&verdict)) {
            // With nothing after the leading streams there is nothing to enclose. Otherwise marked
            // content is closed before saves, the order is_wrap_close expects: one of each gives
            // "\nEMC\nQ\nQ %Dovel\n".
            if (leading < list.size()) {
                open_at = leading;
                for (std::size_t k = 0; k < u->open_marked; ++k) close += "\nEMC";
                for (std::size_t k = 0; k < u->open_saves; ++k) close += "\nQ";
            }
        }
        close += kWrapClose;
    }
    const ObjRef placed{add_stream(doc, kind, bytes), 0};
    if (behind) {
        std::size_t at = 0;
        // Searches backwards for the last leading background: Background, Watermark, page content
        // becomes Background, new, Watermark, page content. Without a background the new stream
        // goes first of all.
        for (std::size_t k = leading; k > 0; --k)
            if (tag_is(doc, list[k - 1], kBackground)) {
                at = k;
                break;
            }
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), Object(placed));
    } else {
        if (open_at) {
            const std::uint32_t opening = add_raw(doc, kWrap, kWrapOpen);
            const std::uint32_t closing = add_raw(doc, kWrap, close);
            // The closing stream and the new one are appended, so this insertion upsets no other
            // position. From A, B with open_at 1 comes A, opening, B, closing, new.
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(*open_at),
                        Object::reference(opening, 0));
            list.push_back(Object::reference(closing, 0));
        }
        list.push_back(Object(placed));
    }
    auto written = write_contents(doc, page.reference, std::move(list));
    if (!written) return std::unexpected(written.error());
    return placed;
}

}  // namespace

std::expected<ObjRef, EditError> place_tagged(Document& doc, const Page& page, std::string_view kind,
                                              std::span<const std::uint8_t> bytes, bool behind) {
    return place_with(doc, page, kind, bytes, behind, nullptr);
}

// `known` must describe the page's contents as they are now; a stream added since would shift its
// positions.
std::expected<ObjRef, EditError> place_on_top_known(Document& doc, const Page& page, std::string_view kind,
                                                    std::span<const std::uint8_t> bytes,
                                                    const ContentIsolation& known) {
    return place_with(doc, page, kind, bytes, false, &known);
}

std::expected<void, EditError> place_inside_wrapper(Document& doc, ObjRef page,
                                                    std::span<const std::uint8_t> bytes) {
    std::vector<Object> list = contents(doc, page);
    auto wrap = std::find_if(list.begin(), list.end(),
                             [&](const Object& item) { return tag_is(doc, item, kWrap); });
    // Returns before a stream is added, so a page without a wrapper gains no unused object. The
    // first tagged stream is taken as the opening, since place_with puts it ahead of its closing.
    if (wrap == list.end()) return {};
    const std::ptrdiff_t at = wrap - list.begin() + 1;
    list.insert(list.begin() + at, Object::reference(add_stream(doc, kHeaderFooter, bytes), 0));
    return write_contents(doc, page, std::move(list));
}

// Leaves one save and one marked-content sequence open, so the caller's content must end with EMC
// and then Q.
std::string begin(marks::MarkKind kind, std::string_view subtype, const std::array<double, 6>& m) {
    using marks::matrix_number;
    return fmt::format(
        "q\n/Artifact <</Type /Pagination /Subtype /{} /DVMark /{}>> BDC\n{} {} {} {} {} {} cm\n",
        subtype, marks::kind_name(kind), matrix_number(m[0]), matrix_number(m[1]),
        matrix_number(m[2]), matrix_number(m[3]), matrix_number(m[4]), matrix_number(m[5]));
}

bool is_wrapper(const Document& doc, const Object& stream) { return tag_is(doc, stream, kWrap); }

}  // namespace dovel_edit::place
