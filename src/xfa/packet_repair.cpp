// The packet text rebuilt packet by packet when the joined text does not
// read as one XML text.
#include <fmt/format.h>

#include <mutex>

#include "xfa/packets.h"
#include "xfa/xml.h"

namespace dovel_xfa::packets {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_left(std::string_view t) {
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    return t;
}

// The packet without the byte order marks, XML declarations and white
// space at its start, which only the first bytes of a whole text may hold.
std::string_view cleaned(std::string_view t) {
    for (;;) {
        const std::size_t before = t.size();
        if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
        t = trim_left(t);
        if (t.starts_with("<?xml") && t.size() > 5 && (is_space(t[5]) || t[5] == '?')) {
            const std::size_t end = t.find("?>");
            t = end == std::string_view::npos ? std::string_view() : t.substr(end + 2);
        }
        if (t.size() == before) return t;
    }
}

// The qualified name of the tag that starts the text ("<" and a name).
std::string_view tag_name(std::string_view t) {
    std::size_t at = t.starts_with("</") ? 2 : 1;
    std::size_t end = at;
    while (end < t.size() && !is_space(t[end]) && t[end] != '>' && t[end] != '/') ++end;
    return t.substr(at, end - at);
}

bool local_is(std::string_view qname, std::string_view local) {
    const std::size_t colon = qname.find(':');
    return (colon == std::string_view::npos ? qname : qname.substr(colon + 1)) == local;
}

// The xdp start tag a whole text opens with (the preamble), alone.
bool is_head(std::string_view t) {
    while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
    return t.starts_with('<') && !t.starts_with("</") && local_is(tag_name(t), "xdp") &&
           t.find("</") == std::string_view::npos && t.ends_with('>') && !t.ends_with("/>");
}

// The xdp end tag a whole text closes with (the postamble), alone.
bool is_tail(std::string_view t) {
    if (!t.starts_with("</") || !local_is(tag_name(t), "xdp")) return false;
    const std::size_t close = t.find('>');
    return close != std::string_view::npos && trim_left(t.substr(close + 1)).empty();
}

std::optional<std::string> read_error(std::string_view text) {
    auto doc = xml::Document::parse(text);
    if (doc) return std::nullopt;
    return doc.error();
}

std::string dropped_note(std::string_view name, const std::string& error) {
    if (name == "datasets")
        return fmt::format(
            "the form's data (its datasets packet) could not be read ({}); the form is laid out from its template "
            "with empty data",
            error);
    return fmt::format("the form's {} packet could not be read ({}); it is left out", name.empty() ? "unnamed" : name,
                       error);
}

// A single stream without its datasets element, when that reads.
std::optional<Readable> without_datasets(const std::string& text, bool confirm) {
    const auto whole = read_error(text);
    if (!whole) return std::nullopt;
    const auto range = element_range(text, "datasets");
    if (!range) return std::nullopt;
    Readable out{text.substr(0, range->first) + text.substr(range->second), {}, true};
    if (confirm && read_error(out.text)) return std::nullopt;
    out.notes.push_back(dropped_note("datasets", *whole));
    return out;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> element_range(std::string_view text, std::string_view local) {
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("</") || rest.starts_with("<!") || rest.starts_with("<?")) continue;
        const std::string_view name = tag_name(rest);
        if (!local_is(name, local)) continue;
        const std::string close = fmt::format("</{}", name);
        std::size_t end = text.find(close, at);
        while (end != std::string_view::npos) {
            const std::size_t after = end + close.size();
            if (after < text.size() && (text[after] == '>' || is_space(text[after]))) break;
            end = text.find(close, after);
        }
        if (end == std::string_view::npos) return std::nullopt;
        const std::size_t gt = text.find('>', end);
        if (gt == std::string_view::npos) return std::nullopt;
        return std::pair{at, gt + 1};
    }
    return std::nullopt;
}

namespace {

// What is known of the last packets whose joined text did not read.
struct Known {
    std::string text;
    std::vector<Part> parts;
    bool planned = false;
    std::optional<Readable> rebuilt;  // as `readable` gives it without confirming
    std::optional<bool> reads;        // whether the rebuilt text reads
    std::optional<XfaError> failure;
};

std::mutex known_mutex;
std::optional<Known> known;

// The entry for these packets, made anew (dropping the last one's) when
// they are others. Called under the lock.
Known& known_for(const Packets& packets) {
    if (!known || known->text != packets.text || known->parts != packets.parts)
        known = Known{packets.text, packets.parts, false, std::nullopt, std::nullopt, std::nullopt};
    return *known;
}

bool is_known(const Packets& packets) {
    return known && known->text == packets.text && known->parts == packets.parts;
}

std::optional<Readable> rebuilt_of(const Packets& packets, bool confirm) {
    if (packets.parts.empty()) return without_datasets(packets.text, confirm);
    const std::string_view text = packets.text;
    std::vector<std::pair<const Part*, std::string_view>> pieces;
    for (const Part& p : packets.parts)
        if (p.begin <= p.end && p.end <= text.size()) pieces.emplace_back(&p, cleaned(text.substr(p.begin, p.end - p.begin)));
    std::string head = "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">", tail = "</xdp:xdp>";
    std::size_t from = 0, to = pieces.size();
    if (from < to && is_head(pieces[from].second)) {
        head = std::string(pieces[from].second);
        tail = fmt::format("</{}>", tag_name(head));
        ++from;
    }
    if (from < to && is_tail(pieces[to - 1].second)) --to;
    auto build = [&](const std::vector<bool>& keep) {
        std::string out = head;
        for (std::size_t i = from; i < to; ++i)
            if (keep[i]) {
                out += '\n';
                out += pieces[i].second;
            }
        out += '\n';
        out += tail;
        out += '\n';
        return out;
    };
    std::vector<bool> keep(pieces.size(), true);
    Readable out{build(keep), {}, false};
    if (!read_error(out.text)) return out;
    for (std::size_t i = from; i < to; ++i) {
        const auto error = read_error(pieces[i].second);
        if (!error) continue;
        keep[i] = false;
        out.notes.push_back(dropped_note(pieces[i].first->name, *error));
        if (pieces[i].first->name == "datasets") out.data_dropped = true;
    }
    if (out.notes.empty()) return std::nullopt;
    out.text = build(keep);
    if (confirm && read_error(out.text)) return std::nullopt;
    return out;
}

}  // namespace

std::optional<Readable> readable(const Packets& packets, bool confirm) {
    std::optional<Readable> rebuilt;
    std::optional<bool> reads;
    bool planned = false;
    {
        std::lock_guard lock(known_mutex);
        if (is_known(packets) && known->planned) {
            planned = true;
            rebuilt = known->rebuilt;
            reads = known->reads;
        }
    }
    if (!planned) {
        rebuilt = rebuilt_of(packets, false);
        std::lock_guard lock(known_mutex);
        Known& k = known_for(packets);
        k.planned = true;
        k.rebuilt = rebuilt;
    }
    if (!rebuilt || !confirm) return rebuilt;
    if (!reads) {
        reads = !read_error(rebuilt->text);
        std::lock_guard lock(known_mutex);
        known_for(packets).reads = reads;
    }
    if (!*reads) return std::nullopt;
    return rebuilt;
}

std::optional<XfaError> known_failure(const Packets& packets) {
    std::lock_guard lock(known_mutex);
    if (!is_known(packets)) return std::nullopt;
    return known->failure;
}

void keep_failure(const Packets& packets, const XfaError& failure) {
    std::lock_guard lock(known_mutex);
    known_for(packets).failure = failure;
}

}  // namespace dovel_xfa::packets
