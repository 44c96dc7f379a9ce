// The packet text rebuilt packet by packet when the joined text does not
// read as one XML text.
#include <limits>
#include <memory>

#include <fmt/format.h>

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

// A whole XDP document held in one packet: its xdp start tag and the
// content between that tag and its end tag.
struct Nested {
    std::string_view start, content;
};

std::optional<Nested> nested_document(std::string_view t) {
    while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
    if (!t.starts_with('<') || t.starts_with("</") || !local_is(tag_name(t), "xdp")) return std::nullopt;
    const std::size_t gt = t.find('>');
    if (gt == std::string_view::npos || t[gt - 1] == '/') return std::nullopt;
    const std::string close = fmt::format("</{}", tag_name(t));
    const std::size_t end = t.rfind(close);
    if (end == std::string_view::npos || end <= gt) return std::nullopt;
    const std::string_view after = t.substr(end + close.size());
    if (trim_left(after) != ">") return std::nullopt;
    return Nested{t.substr(0, gt + 1), t.substr(gt + 1, end - gt - 1)};
}

// The xdp end tag a whole text closes with (the postamble), alone.
bool is_tail(std::string_view t) {
    if (!t.starts_with("</") || !local_is(tag_name(t), "xdp")) return false;
    const std::size_t close = t.find('>');
    return close != std::string_view::npos && trim_left(t.substr(close + 1)).empty();
}

std::optional<std::string> read_error(std::string_view text, xml::Options::Fault* fault = nullptr) {
    xml::Options options;
    options.fault = fault;
    // Only the answer is kept: the records may point into the text.
    options.borrowed = true;
    auto doc = xml::Document::parse(text, options);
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

// How the text is rebuilt: a single stream without its datasets element
// (`cut`), or the packets `keep` marks between the xdp tags.
struct Plan {
    std::optional<std::pair<std::size_t, std::size_t>> cut;
    std::vector<bool> keep;
    std::vector<std::string> notes;
    bool data_dropped = false;
    // The packet taken to read on its own without reading it, until its
    // place in the rebuilt text's document shows it.
    std::optional<std::size_t> assumed;
    // The first packet left out for a reference no reader resolves in a
    // text or a start tag.
    std::optional<std::size_t> unresolved;
};

// The packets of an /XFA array as `readable` joins them: each cleaned, the
// xdp start and end tags of the first and last (or ones of its own), and
// the packets between them.
struct Pieces {
    std::vector<std::pair<const Part*, std::string_view>> list;
    std::string head = "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">", tail = "</xdp:xdp>";
    std::size_t from = 0, to = 0;
};

Pieces pieces_of(const Packets& packets) {
    Pieces out;
    const Text& text = packets.text;
    for (const Part& p : packets.parts)
        if (p.begin <= p.end && p.end <= text.size()) out.list.emplace_back(&p, cleaned(text.part(p.begin, p.end)));
    out.to = out.list.size();
    if (out.from < out.to && is_head(out.list[out.from].second)) {
        out.head = std::string(out.list[out.from].second);
        out.tail = fmt::format("</{}>", tag_name(out.head));
        ++out.from;
    }
    if (out.from < out.to && is_tail(out.list[out.to - 1].second)) --out.to;
    // A packet that holds a whole XDP document (its template, say) gives its
    // content; the first such document's xdp tag stands in for a missing
    // preamble, with the namespaces it declares.
    bool own_head = out.from > 0;
    for (std::size_t i = out.from; i < out.to; ++i) {
        const auto nested = nested_document(out.list[i].second);
        if (!nested) continue;
        out.list[i].second = cleaned(nested->content);
        if (!own_head) {
            out.head = std::string(nested->start);
            out.tail = fmt::format("</{}>", tag_name(out.head));
            own_head = true;
        }
    }
    return out;
}

// The kept packets between the xdp tags; `at`, when given, receives the
// place of the packet `index` in the text.
std::string joined(const Pieces& p, const std::vector<bool>& keep, std::optional<std::size_t> index = std::nullopt,
                   std::optional<std::pair<std::size_t, std::size_t>>* at = nullptr) {
    // Sized once, so that the packets are copied once.
    std::size_t size = p.head.size() + p.tail.size() + 2;
    for (std::size_t i = p.from; i < p.to; ++i)
        if (keep[i]) size += p.list[i].second.size() + 1;
    std::string out;
    out.reserve(size);
    out += p.head;
    for (std::size_t i = p.from; i < p.to; ++i)
        if (keep[i]) {
            out += '\n';
            if (at && index == i) *at = std::pair{out.size(), out.size() + p.list[i].second.size()};
            out += p.list[i].second;
        }
    out += '\n';
    out += p.tail;
    out += '\n';
    return out;
}

bool known_xml_fault(const Packets& packets);

// Whether the text `joined` makes of all packets differs from the packet
// text only in the length of white space runs between packets and in an
// XML declaration at the text's start: each packet is followed by a line
// feed in both, a packet loses nothing but its leading white space (no byte
// order mark, declaration or nested document), the first and last packets
// are the xdp tags, the end tag as written. Such texts read alike, and
// neither reads when the packet text failed for a fault of its own.
bool joins_as_written(const Packets& packets, const Pieces& pieces) {
    static constexpr std::string_view kDeclarations[] = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                                         "<?xml version=\"1.0\"?>"};
    const Text& text = packets.text;
    const auto& parts = packets.parts;
    if (parts.size() < 2 || pieces.list.size() != parts.size() || pieces.from != 1 || pieces.to + 1 != parts.size())
        return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t next = i + 1 < parts.size() ? parts[i + 1].begin : text.size();
        if (parts[i].begin != (i == 0 ? 0 : parts[i - 1].end + 1) || parts[i].end + 1 != next ||
            text.part(parts[i].end, next) != "\n")
            return false;
        std::string_view raw = text.part(parts[i].begin, parts[i].end);
        if (i == 0) {
            for (std::string_view d : kDeclarations)
                if (raw.starts_with(d)) {
                    raw.remove_prefix(d.size());
                    break;
                }
            if (trim_left(raw) != pieces.head) return false;
        } else if (i + 1 == parts.size()) {
            std::string_view end = trim_left(raw);
            while (!end.empty() && is_space(end.back())) end.remove_suffix(1);
            if (end != pieces.tail) return false;
        } else if (trim_left(raw) != pieces.list[i].second) {
            return false;
        }
    }
    return true;
}

// The largest packet between the xdp tags when it is long enough to be
// taken to read: one that starts with a start tag.
std::optional<std::size_t> deferred_piece(const Pieces& pieces) {
    std::optional<std::size_t> best;
    for (std::size_t i = pieces.from; i < pieces.to; ++i)
        if (!best || pieces.list[i].second.size() > pieces.list[*best].second.size()) best = i;
    if (!best) return std::nullopt;
    const std::string_view t = pieces.list[*best].second;
    if (t.size() < kDeferBytes || !t.starts_with('<') || t.starts_with("</") || t.starts_with("<!") ||
        t.starts_with("<?"))
        return std::nullopt;
    return best;
}

// How the packets are rebuilt, found by reading each (but the one `defer`
// lets `plan_of` take to read): none when nothing would change. The rebuilt
// text itself is not read.
std::optional<Plan> plan_of(const Packets& packets, bool defer, bool joined_unreadable = false) {
    if (packets.parts.empty()) {
        const std::string& text = packets.text;
        // A single stream without its datasets element.
        const auto whole = read_error(text);
        if (!whole) return std::nullopt;
        const auto range = element_range(text, "datasets");
        if (!range) return std::nullopt;
        return Plan{range, {}, {dropped_note("datasets", *whole)}, true, std::nullopt};
    }
    const Pieces pieces = pieces_of(packets);
    Plan plan{std::nullopt, std::vector<bool>(pieces.list.size(), true), {}, false, std::nullopt};
    // All packets joined again read as the packet text does, which may be
    // known already not to.
    const bool known_bad = (joined_unreadable || known_xml_fault(packets)) && joins_as_written(packets, pieces);
    if (!known_bad && !read_error(joined(pieces, plan.keep))) return plan;
    if (defer) plan.assumed = deferred_piece(pieces);
    for (std::size_t i = pieces.from; i < pieces.to; ++i) {
        if (plan.assumed == i) continue;
        xml::Options::Fault fault = xml::Options::Fault::None;
        const auto error = read_error(pieces.list[i].second, &fault);
        if (!error) continue;
        if (fault == xml::Options::Fault::Reference && !plan.unresolved) plan.unresolved = i;
        plan.keep[i] = false;
        plan.notes.push_back(dropped_note(pieces.list[i].first->name, *error));
        if (pieces.list[i].first->name == "datasets") plan.data_dropped = true;
    }
    // With no other packet left out, the text is rebuilt only if the one
    // taken to read does not: that is read now.
    if (plan.notes.empty() && plan.assumed) return plan_of(packets, false, joined_unreadable);
    if (plan.notes.empty()) return std::nullopt;
    return plan;
}

thread_local std::uint64_t rebuilt_count = 0;

Readable built(const Packets& packets, const Plan& plan) {
    ++rebuilt_count;
    if (plan.cut) {
        const std::string& text = packets.text;
        return Readable{Text::rebuilt(text.substr(0, plan.cut->first) + text.substr(plan.cut->second)), plan.notes,
                        plan.data_dropped, std::nullopt};
    }
    Readable out{{}, plan.notes, plan.data_dropped, std::nullopt};
    out.text = Text::rebuilt(joined(pieces_of(packets), plan.keep, plan.assumed, &out.assumed));
    return out;
}

// What is known of the last packets whose joined text did not read, kept
// while a repair scope lives on this thread.
struct Known {
    Text text;
    std::vector<Part> parts;
    bool planned = false;
    std::optional<Plan> plan;
    std::optional<bool> reads;  // whether the rebuilt text reads
    std::optional<XfaError> failure;
    // The largest node limit under which the joined text is known not to
    // read as XML (0: none known).
    std::uint64_t unreadable_nodes = 0;
    // The joined text was found not to read as XML for a fault of its text
    // or its node count (not its nesting or length).
    bool xml_fault = false;
    // The joined text is known not to read from a packet's own fault (its
    // failure is not known until asked for).
    bool unreadable_by_packet = false;
};

struct RepairMemo {
    std::optional<Known> known;
    // The plan `packet_fault` made last, before its rebuilt text was read.
    std::optional<Plan> candidate;
    // The packets last read and the entries they were read from; the text
    // is shared with `known` when the two are the same.
    struct Read {
        std::vector<SourceEntry> source;
        Text text;
        std::vector<Part> parts;
    };
    std::optional<Read> read;
};

thread_local RepairMemo* active_memo = nullptr;

bool is_known(const Packets& packets) {
    return active_memo && active_memo->known && active_memo->known->text == packets.text &&
           active_memo->known->parts == packets.parts;
}

// The entry for these packets, made anew (dropping the last one's) when
// they are others; none outside a scope. It shares their text.
Known* known_for(const Packets& packets) {
    if (!active_memo) return nullptr;
    if (!is_known(packets))
        active_memo->known =
            Known{packets.text, packets.parts, false, std::nullopt, std::nullopt, std::nullopt, 0, false, false};
    return &*active_memo->known;
}

bool known_xml_fault(const Packets& packets) { return is_known(packets) && active_memo->known->xml_fault; }

}  // namespace

RepairScope::RepairScope() {
    if (active_memo) return;
    active_memo = new RepairMemo;
    owner_ = true;
}

RepairScope::~RepairScope() {
    if (!owner_) return;
    delete active_memo;
    active_memo = nullptr;
}

namespace {

thread_local std::uint64_t streams_released_ = 0;

// Lets go of the pages of a mapped file that comparing the entries' stream
// bytes brought in: a comparison of the same packets in a rewritten copy
// reads the file's whole packet streams again, which nothing reads after.
void release_compared(const std::vector<SourceEntry>& entries) {
    for (const auto& e : entries)
        if (e.stream && e.stream->data.buffer().is_mapped()) {
            e.stream->data.buffer().drop_resident(e.stream->data.view());
            ++streams_released_;
        }
}

}  // namespace

bool known_read(const std::vector<SourceEntry>& source, Packets& out) {
    if (!active_memo || !active_memo->read) return false;
    const bool same = active_memo->read->source == source;
    // The entries kept are read no more; the new ones are decoded next
    // unless they are the same.
    release_compared(active_memo->read->source);
    if (!same) return false;
    release_compared(source);
    // The next reading is compared with these entries: a later copy of this
    // document shares their stream data, which then compare equal at once
    // instead of byte by byte against a file whose pages were let go.
    active_memo->read->source = source;
    out.text = active_memo->read->text;
    out.parts = active_memo->read->parts;
    return true;
}

std::uint64_t mapped_streams_released() { return streams_released_; }

void keep_read(std::vector<SourceEntry> source, const Packets& packets) {
    if (!active_memo) return;
    active_memo->read.emplace(RepairMemo::Read{std::move(source), packets.text, packets.parts});
}

std::optional<Readable> readable(const Packets& packets, bool confirm, bool defer) {
    std::optional<Plan> plan;
    std::optional<bool> reads;
    if (confirm) defer = false;
    if (is_known(packets) && active_memo->known->planned && (defer || !active_memo->known->plan ||
                                                             !active_memo->known->plan->assumed)) {
        plan = active_memo->known->plan;
        reads = active_memo->known->reads;
    } else {
        plan = plan_of(packets, defer);
        if (Known* k = known_for(packets)) {
            k->planned = true;
            k->plan = plan;
            k->reads.reset();
        }
    }
    if (!plan) return std::nullopt;
    Readable out = built(packets, *plan);
    if (!confirm) return out;
    if (!reads) {
        reads = !read_error(out.text);
        if (Known* k = known_for(packets)) k->reads = reads;
    }
    if (!*reads) return std::nullopt;
    return out;
}

bool confirm_assumed(const Packets& packets, const Readable& rebuilt, const xml::Document* xml) {
    if (!rebuilt.assumed) return true;
    const auto [begin, end] = *rebuilt.assumed;
    std::size_t last = end;
    while (last > begin && is_space(rebuilt.text[last - 1])) --last;
    bool whole = false;
    if (xml)
        for (xml::Node c = xml->root().first_element(); c && !whole; c = c.next_element()) {
            const xml::Range r = c.range();
            if (r.begin > begin) break;
            whole = r.begin == begin && r.end == last;
        }
    const auto resolved = [&](bool reads) {
        if (is_known(packets) && active_memo->known->plan && active_memo->known->plan->assumed) {
            if (reads)
                active_memo->known->plan->assumed.reset();
            else
                active_memo->known->planned = false;
        }
        return reads;
    };
    if (whole) return resolved(true);
    return resolved(!read_error(std::string_view(rebuilt.text).substr(begin, end - begin)));
}

std::optional<XfaError> known_failure(const Packets& packets) {
    if (!is_known(packets)) return std::nullopt;
    return active_memo->known->failure;
}

void keep_failure(const Packets& packets, const XfaError& failure) {
    if (Known* k = known_for(packets)) k->failure = failure;
}

void keep_unreadable_text(const Packets& packets, std::uint64_t max_nodes) {
    if (Known* k = known_for(packets)) k->unreadable_nodes = std::max(k->unreadable_nodes, max_nodes);
}

void keep_xml_fault(const Packets& packets) {
    if (Known* k = known_for(packets)) k->xml_fault = true;
}

bool text_known_unreadable(const Packets& packets, std::uint64_t max_nodes) {
    return is_known(packets) && active_memo->known->unreadable_nodes >= max_nodes;
}

std::optional<PacketFault> packet_fault(const Packets& packets) {
    if (!active_memo || packets.parts.empty()) return std::nullopt;
    std::optional<Plan> plan;
    if (is_known(packets) && active_memo->known->unreadable_by_packet) {
        if (!active_memo->known->planned) return std::nullopt;
        plan = active_memo->known->plan;
    } else {
        // A cheap look first: a packet the plan reads alone (all but the
        // one it takes to read) is refused for a reference only when it
        // holds one no reader resolves.
        const Pieces pieces = pieces_of(packets);
        if (!joins_as_written(packets, pieces)) return std::nullopt;
        const auto assumed = deferred_piece(pieces);
        bool unresolved = false;
        for (std::size_t i = pieces.from; i < pieces.to && !unresolved; ++i) {
            if (assumed == i) continue;
            const std::string_view t = pieces.list[i].second;
            for (std::size_t at = t.find('&'); at != std::string_view::npos && !unresolved; at = t.find('&', at + 1))
                unresolved = !xml::resolves_reference(t.substr(at));
        }
        if (!unresolved) return std::nullopt;
        plan = plan_of(packets, true, true);
        active_memo->candidate = plan;
    }
    if (!plan || !plan->unresolved) return std::nullopt;
    // Where the packet would begin in the rebuilt text: after the line feed
    // that follows the packets before it, all of which the rebuilt text must
    // keep for the joined text to read as it does up to there.
    const Pieces pieces = pieces_of(packets);
    std::size_t at = pieces.head.size();
    for (std::size_t i = pieces.from; i < *plan->unresolved; ++i) {
        if (!plan->keep[i]) return std::nullopt;
        at += 1 + pieces.list[i].second.size();
    }
    return PacketFault{built(packets, *plan), at + 1};
}

void keep_packet_fault(const Packets& packets) {
    Known* k = known_for(packets);
    if (!k || k->unreadable_by_packet) return;
    k->unreadable_by_packet = true;
    k->planned = true;
    k->plan = std::move(active_memo->candidate);
    k->reads.reset();
    k->xml_fault = true;
    k->unreadable_nodes = std::numeric_limits<std::uint64_t>::max();
    active_memo->candidate.reset();
}

// A plan that leaves the datasets packet out found it not to read on its
// own; a plan made again without taking a packet to read reads it alone
// again and leaves it out as well.
std::uint64_t texts_rebuilt() { return rebuilt_count; }

bool data_known_dropped(const Packets& packets) {
    return is_known(packets) && active_memo->known->planned && active_memo->known->plan &&
           active_memo->known->plan->data_dropped;
}

}  // namespace dovel_xfa::packets
