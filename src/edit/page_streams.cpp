/*
 * Splits a page's contents into references, dictionaries and decoded bytes, and later builds a new
 * /Contents from them. The caller passes its new bytes to write by position, so the order set up
 * in read has to be kept. Writing moves the dictionaries out, which is why it takes an expiring
 * object.
 */
#include "edit/page_streams.h"

#include <algorithm>

#include "cos/document/document.h"
#include "edit/text/lines.h"

namespace dovel_edit::page_streams {

namespace lines = dovel_edit::text::lines;
using dovel_cos::object::Array;
using dovel_cos::object::Object;

std::optional<PageStreams> PageStreams::read(const Document& doc, const Dict& page) {
    auto read = lines::content_streams(doc, page);
    if (!read) return std::nullopt;
    PageStreams out;
    out.streams.reserve(read->size());
    out.data.reserve(read->size());
    for (lines::ContentStream& s : *read) {
        const std::optional<ObjRef> ref = s.entry.as_ref();
        if (!ref || s.damaged()) return std::nullopt;
        out.streams.emplace_back(*ref, std::move(s.dict));
        out.data.push_back(std::move(s.data));
    }
    return out;
}

std::expected<bool, CosError> PageStreams::write(Document& doc, ObjRef page,
                                                 const std::vector<std::optional<Bytes>>& changed) && {
    const bool any = std::any_of(changed.begin(), changed.end(),
                                 [](const auto& c) { return c.has_value(); });
    if (!any) return false;
    Array entries;
    entries.reserve(streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i) {
        // A list shorter than the streams is allowed: with three streams and one entry in changed,
        // the second and third keep their references.
        if (i >= changed.size() || !changed[i]) {
            entries.push_back(Object(streams[i].first));
            continue;
        }
        entries.push_back(
            Object(lines::store_rewritten(doc, std::move(streams[i].second), *changed[i])));
    }
    // The size is tested before entries is moved from in either branch.
    Object contents = entries.size() == 1 ? std::move(entries.front()) : Object(std::move(entries));
    auto stored = lines::set_page_entry(doc, page, "Contents", std::move(contents));
    if (!stored) return std::unexpected(stored.error());
    return true;
}

}  // namespace dovel_edit::page_streams
