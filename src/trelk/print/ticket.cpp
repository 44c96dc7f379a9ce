/*
 * Reads Print Schema XML and decides whether a ticket still says what the job asked for. The entry
 * points that take text parse their own document and keep nothing between calls. Small lookups
 * return a null node or nullopt for an absent part, and their callers turn that into a refusal, a
 * skipped check or Tri::Unknown. The result of offered feeds verify_job_options, which excuses
 * some missing settings where the printer is known not to offer them. Both verify functions stop
 * at the first mismatch, so the order of checks decides which message is reported.
 */
#include "trelk/print/ticket.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>

#include "cos/utf8.h"
#include "trelk/print/ticket_text.h"

namespace trelk_print::ticket {

namespace {


std::string not_retained(std::string_view what) {
    return fmt::format("the printer's driver did not retain the requested {}; nothing was sent", what);
}

Result<xml::Doc> parsed(std::string_view text) {
    auto d = xml::Doc::parse(text);
    if (!d) return std::unexpected(Error{d.error().description});
    return std::move(*d);
}

// A null node counts as not named, so a missing feature, a feature without options and a wrong
// keyword all end in the caller's same refusal.
bool option_named(const xml::Doc& doc, const pugi::xml_node& option_node, std::string_view keyword) {
    return option_node && named(doc, option_node, keyword);
}

// Every framework "Option" child of every root feature named `feature`.
template <class F>
void options_of(const xml::Doc& doc, std::string_view feature, F&& f) {
    // Unlike root_feature, this also visits repeated features of the same name, and calls f once
    // for each of their options.
    for (const pugi::xml_node& c : doc.root().children()) {
        if (!doc.framework(c, "Feature") || !named(doc, c, feature)) continue;
        for (const pugi::xml_node& o : c.children())
            if (doc.framework(o, "Option")) f(o);
    }
}

}  // namespace

// verify_job_options compares against this same clamped value, so a job asking for 5000 copies is
// checked against 999.
std::uint32_t requested_copies(std::uint32_t copies) { return copies == 0 ? 1 : std::min<std::uint32_t>(copies, 999); }

// Prefixes are compared by the namespace they resolve to, not by spelling: psk:Portrait and
// ns0:Portrait both match "Portrait" when ns0 is bound to the keywords namespace. A null node, a
// missing name or an unresolved prefix gives false.
bool named(const xml::Doc& doc, const pugi::xml_node& element, std::string_view keyword) {
    if (element.type() != pugi::node_element) return false;
    const pugi::xml_attribute a = xml::local_attribute(element, "name");
    if (!a) return false;
    if (xml::split(a.value()).local != keyword) return false;
    const auto ns = doc.name_ns(element);
    return ns && *ns == xml::kKeywords;
}

std::optional<std::uint32_t> integer(const xml::Doc& doc, const pugi::xml_node& element,
                                     std::string_view element_name, std::string_view keyword) {
    pugi::xml_node found;
    // The first match in document order; later nodes are passed over.
    xml::walk(
        element,
        [&](const pugi::xml_node& n) {
            if (!found && doc.framework(n, element_name) && named(doc, n, keyword)) found = n;
        },
        [](const pugi::xml_node&) {});
    if (!found) return std::nullopt;
    pugi::xml_node value;
    for (const pugi::xml_node& c : found.children())
        if (doc.framework(c, "Value")) {
            value = c;
            break;
        }
    if (!value) return std::nullopt;
    const pugi::xml_node first = value.first_child();
    // An empty Value has a null first child, whose type is neither of these, so it ends here like
    // a Value that starts with an element.
    if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return std::nullopt;
    std::string_view t = text::trim(first.value());
    // One plus sign is accepted and a minus is not: "+210000" gives 210000, while "-5", "12.5" and
    // "++1" fail at the digit test.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so v is at most UINT32_MAX before the next multiplication and
        // can't overflow 64 bits. For "4294967296" the last digit takes v from 429496729 to
        // 4294967296, one above the limit, and the result is nullopt.
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

pugi::xml_node option(const xml::Doc& doc, const pugi::xml_node& element) {
    for (const pugi::xml_node& c : element.children())
        if (doc.framework(c, "Option")) return c;
    return {};
}

pugi::xml_node root_feature(const xml::Doc& doc, std::string_view keyword) {
    for (const pugi::xml_node& c : doc.root().children())
        if (doc.framework(c, "Feature") && named(doc, c, keyword)) return c;
    return {};
}

Result<std::pair<std::uint32_t, std::uint32_t>> verify_ticket(
    std::string_view ticket, std::optional<std::pair<std::uint32_t, std::uint32_t>> paper, bool landscape) {
    auto doc = parsed(ticket);
    if (!doc) return std::unexpected(doc.error());
    const pugi::xml_node media = root_feature(*doc, "PageMediaSize");
    if (!media) return std::unexpected(Error{"the printer's driver did not confirm the paper size; nothing was sent"});
    const auto w = integer(*doc, media, "ScoredProperty", "MediaSizeWidth");
    const auto h = integer(*doc, media, "ScoredProperty", "MediaSizeHeight");
    if (!w || !h || *w == 0 || *h == 0)
        return std::unexpected(Error{"the printer's driver gave a paper without a size (a roll?); nothing was sent"});
    if (paper) {
        const auto [pw, ph] = *paper;
        // The ticket may hold the sides in either order: for paper 210000 x 297000, a ticket of
        // 297000 x 210000 matches exactly through turned. Each test needs both sides within the
        // tolerance, so one fitting side isn't enough.
        const bool as_given = text::apart(*w, pw) <= text::kTolerance && text::apart(*h, ph) <= text::kTolerance;
        const bool turned = text::apart(*w, ph) <= text::kTolerance && text::apart(*h, pw) <= text::kTolerance;
        if (!as_given && !turned)
            return std::unexpected(
                Error{"the printer's driver changed the paper size; nothing was sent (choose a paper size it has)"});
    }
    const pugi::xml_node orientation = root_feature(*doc, "PageOrientation");
    if (!option_named(*doc, orientation ? option(*doc, orientation) : pugi::xml_node(),
                      landscape ? "Landscape" : "Portrait"))
        return std::unexpected(Error{"the printer's driver changed the orientation; nothing was sent"});
    // A ticket without PageScaling passes. One that has it needs an option named None, matched by
    // the text after the last colon, whatever the prefix.
    if (const pugi::xml_node scaling = root_feature(*doc, "PageScaling")) {
        bool none = false;
        for (const pugi::xml_node& o : scaling.children()) {
            if (!doc->framework(o, "Option")) continue;
            const pugi::xml_attribute a = xml::local_attribute(o, "name");
            if (a && xml::after_last_colon(a.value()) == "None") none = true;
        }
        if (!none) return std::unexpected(Error{"the printer's driver would scale the sheets; nothing was sent"});
    }
    // These are the ticket's own numbers, which may differ from paper by the tolerance or have the
    // sides swapped.
    return std::pair{*w, *h};
}

std::optional<std::string_view> sides_keyword(const Job& job) {
    switch (job.sides) {
        case 0: return "OneSided";
        case 1: return "TwoSidedLongEdge";
        case 2: return "TwoSidedShortEdge";
        default: return std::nullopt;
    }
}

Result<void> verify_job_options(std::string_view ticket, const Job& job, std::uint64_t sheets, const Offered& offered) {
    auto doc = parsed(ticket);
    if (!doc) return std::unexpected(doc.error());
    const std::uint32_t n = requested_copies(job.copies);
    // Searched through the whole tree and required even for one copy: a ticket that leaves the
    // count out is refused.
    const auto copies = integer(*doc, doc->root(), "ParameterInit", "JobCopiesAllDocuments");
    if (!copies || *copies != n) return std::unexpected(Error{not_retained("copy count")});
    // Collation only changes the output when several copies of several sheets are printed.
    if (n >= 2 && sheets >= 2) {
        const pugi::xml_node feature = root_feature(*doc, "DocumentCollate");
        const pugi::xml_node first = feature ? option(*doc, feature) : pugi::xml_node();
        if (!option_named(*doc, first, job.collate ? "Collated" : "Uncollated")) {
            if (job.collate) {
                if (offered.collate == Tri::No)
                    return std::unexpected(Error{"the printer's driver can't collate copies; nothing was sent (turn "
                                                 "collation off, or print one copy at a time)"});
                return std::unexpected(Error{not_retained("collation")});
            }
            // A missing "Uncollated" is excused only when the printer is known to offer no
            // collation; Yes and Unknown both still refuse.
            if (offered.collate != Tri::No) return std::unexpected(Error{not_retained("collation")});
        }
    }
    if (const auto k = sides_keyword(job)) {
        const pugi::xml_node fa = root_feature(*doc, "JobDuplexAllDocumentsContiguously");
        const pugi::xml_node fb = root_feature(*doc, "DocumentDuplex");
        const pugi::xml_node a = fa ? option(*doc, fa) : pugi::xml_node();
        const pugi::xml_node b = fb ? option(*doc, fb) : pugi::xml_node();
        const bool one_sided_without = job.sides == 0 && offered.duplex == Tri::No;
        // Either duplex feature may be present, or both. At least one must have an option, and
        // each option found must agree: for sides 1, TwoSidedLongEdge alone is kept, but
        // TwoSidedLongEdge beside OneSided is refused.
        const bool kept = (a || b) && (!a || named(*doc, a, *k)) && (!b || named(*doc, b, *k));
        if (!one_sided_without && !kept) return std::unexpected(Error{not_retained("simplex/duplex setting")});
    }
    // Unknown colour support is still checked; only a definite No, or a job with grey_pages set,
    // drops the test for a greyscale job.
    if (job.grayscale && !job.grey_pages && offered.colour != Tri::No) {
        const pugi::xml_node feature = root_feature(*doc, "PageOutputColor");
        const pugi::xml_node first = feature ? option(*doc, feature) : pugi::xml_node();
        if (!option_named(*doc, first, "Monochrome") && !option_named(*doc, first, "Grayscale"))
            return std::unexpected(Error{not_retained("grayscale")});
    }
    return {};
}

// An unparsable ticket, a duplex feature without a recognised option, two or more pages per sheet,
// and binding or stapling other than None all end as Unknown. If none of these applies, one
// two-sided option gives Yes, and a ticket with neither duplex feature gives No.
Tri one_job_sides(std::string_view ticket) {
    auto doc = xml::Doc::parse(ticket);
    if (!doc) return Tri::Unknown;
    bool two = false;
    for (const pugi::xml_node& f : doc->root().children()) {
        if (!doc->framework(f, "Feature")) continue;
        if (named(*doc, f, "JobDuplexAllDocumentsContiguously") || named(*doc, f, "DocumentDuplex")) {
            const pugi::xml_node o = option(*doc, f);
            if (!o) return Tri::Unknown;
            if (named(*doc, o, "OneSided")) continue;
            if (named(*doc, o, "TwoSidedLongEdge") || named(*doc, o, "TwoSidedShortEdge")) {
                two = true;
                continue;
            }
            return Tri::Unknown;
        }
    }
    for (const pugi::xml_node& f : doc->root().children()) {
        if (!doc->framework(f, "Feature")) continue;
        if (named(*doc, f, "JobNUpAllDocumentsContiguously") || named(*doc, f, "DocumentNUp")) {
            const auto per_sheet = integer(*doc, f, "ScoredProperty", "PagesPerSheet");
            if (per_sheet && *per_sheet >= 2) return Tri::Unknown;
        }
    }
    for (const pugi::xml_node& f : doc->root().children()) {
        if (!doc->framework(f, "Feature")) continue;
        for (const std::string_view k : {"JobBindAllDocuments", "DocumentBinding", "JobStapleAllDocuments", "DocumentStaple"})
            if (named(*doc, f, k)) {
                const pugi::xml_node o = option(*doc, f);
                if (!o || !named(*doc, o, "None")) return Tri::Unknown;
            }
    }
    return two ? Tri::Yes : Tri::No;
}

Offered offered(std::string_view capabilities) {
    // A default Offered is Unknown throughout, so bad bytes, broken XML or another root element
    // claim nothing. Past these tests an absent option reads as No, which is what lets
    // verify_job_options excuse it.
    if (utf8_error(capabilities)) return {};
    auto doc = xml::Doc::parse(capabilities);
    if (!doc || !doc->framework(doc->root(), "PrintCapabilities")) return {};
    bool duplex = false, colour = false, collate = false;
    for (const std::string_view f : {"JobDuplexAllDocumentsContiguously", "DocumentDuplex"})
        options_of(*doc, f, [&](const pugi::xml_node&) { duplex = true; });
    options_of(*doc, "PageOutputColor", [&](const pugi::xml_node& o) {
        if (!named(*doc, o, "Monochrome") && !named(*doc, o, "Grayscale")) colour = true;
    });
    options_of(*doc, "DocumentCollate", [&](const pugi::xml_node& o) {
        if (named(*doc, o, "Collated")) collate = true;
    });
    const auto tri = [](bool b) { return b ? Tri::Yes : Tri::No; };
    return {tri(duplex), tri(colour), tri(collate)};
}

bool duplex_option(const xml::Doc& capabilities, std::string_view feature, std::string_view option_keyword) {
    bool found = false;
    options_of(capabilities, feature, [&](const pugi::xml_node& o) {
        if (named(capabilities, o, option_keyword)) found = true;
    });
    return found;
}

// duplex_option looks in whatever feature it is given, so it serves for colour too.
bool grey_option(const xml::Doc& capabilities, std::string_view option_keyword) {
    return duplex_option(capabilities, "PageOutputColor", option_keyword);
}

Error spool_error(std::string_view text) { return Error{std::string(text)}; }

std::optional<std::string> utf8_error(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::span<const std::uint8_t> rest(data + i, bytes.size() - i);
        const auto s = dovel_cos::utf8::step(rest);
        if (!s.ok) {
            // 0xC2 to 0xF4 are the bytes that can begin a multi-byte sequence. If one starts the
            // bad part and step used everything left, the text is taken to have been cut short:
            // for "ab" followed by E2 82, with both bytes used, the message names index 2. In
            // other cases the sequence is reported as invalid.
            const bool lead = rest[0] >= 0xC2 && rest[0] <= 0xF4;
            if (lead && s.used == rest.size())
                return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", s.used, i);
        }
        i += s.used;
    }
    return std::nullopt;
}

}  // namespace trelk_print::ticket
