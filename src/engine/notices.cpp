// The sentences of edit notices.
#include <fmt/format.h>

#include "cos/utf8.h"
#include "engine/document.h"
#include "fonts/shaped_text.h"

namespace dovel_engine::document {

namespace {

// Tells whether a character can stand in a notice as itself. Those refused here are written by
// escaped as code points, so that a reader sees them.
bool printable(char32_t c) {
    // The control characters below U+0020, then DEL and the controls up to U+009F.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    // Characters that are invisible or change the layout around them: the soft hyphen, zero-width
    // characters and direction marks, line and paragraph separators, the byte order mark and
    // similar. Left as they are, they could hide in the sentence or reorder it.
    if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) {
        return false;
    }
    // Surrogates and values above U+10FFFF are not characters and have no valid UTF-8 form.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    // The mask drops the plane and the lowest bit, so both U+1FFFE and U+1FFFF give 0xFFFE.
    if ((c & 0xFFFE) == 0xFFFE) return false;  // non-characters at the end of each plane
    return true;
}

// Appends one character in the form it takes between double quotes. The quote and the backslash
// are escaped too, so that neither can be taken for the closing quote or for the start of an
// escape.
void escaped(char32_t c, std::string& out) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case 0: out += "\\0"; return;
        default: break;
    }
    if (!printable(c)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        return;
    }
    dovel_cos::utf8::append(c, out);
}

// Only 1 takes the singular, so zero reads as "0 words".
std::string counted(std::uint64_t n, const char* one, const char* many) {
    return n == 1 ? fmt::format("1 {}", one) : fmt::format("{} {}", n, many);
}

// "a", "a and b", "a, b and c"; "no place counted" for none.
std::string place_list(const std::array<std::uint64_t, 8>& counts) {
    // The index into counts selects the name, so both tables must keep the order of counts and
    // have one entry for each of its eight places.
    static constexpr const char* kOne[] = {"bookmark title",
                                           "attachment",
                                           "comment",
                                           "other metadata stream",
                                           "private data entry of another application",
                                           "script",
                                           "form field",
                                           "named destination"};
    static constexpr const char* kMany[] = {"bookmark titles",
                                            "attachments",
                                            "comments",
                                            "other metadata streams",
                                            "private data entries of other applications",
                                            "scripts",
                                            "form fields",
                                            "named destinations"};
    std::vector<std::string> items;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] != 0) items.push_back(counted(counts[i], kOne[i], kMany[i]));
    }
    if (items.empty()) return "no place counted";
    if (items.size() == 1) return items[0];
    std::string head = items[0];
    // Stops before the last item, which is joined with "and" instead. For a, b and c, head grows
    // from "a" to "a, b" and the result is "a, b and c".
    for (std::size_t i = 1; i + 1 < items.size(); ++i) head += ", " + items[i];
    return fmt::format("{} and {}", head, items.back());
}

// Names the standards that are in the given state. XmpRemoved asks with 1 for an identification
// that was written back and with 2 for one that couldn't be kept.
std::optional<std::string> standards_in(std::uint8_t pdfa, std::uint8_t pdfua, std::uint8_t state) {
    return standards_with(pdfa == state, pdfua == state, true);
}

// The visitor behind EditNotice::message, with one overload for each kind of notice. std::visit
// compiles only if every alternative of the variant is accepted, so a new kind needs an overload
// here.
struct Said {
    std::string operator()(const EditNotice::ScriptFailed& n) const { return n.sentence; }
    std::string operator()(const TextNotice& n) const { return n.message(); }
    std::string operator()(const EditNotice::BackdropLeftOff& n) const {
        const bool one = n.pages.size() == 1;
        return fmt::format(
            "{} {} changed after the background was added, so {} own white backdrop was not "
            "turned back on (it looks the same on white paper)",
            one ? "page" : "pages", page_ranges(n.pages), one ? "its" : "their");
    }
    std::string operator()(const EditNotice::RedactedTextElsewhere& n) const {
        // Without a search, the counts only say how many places exist, so the sentence says "may
        // still hold it" rather than "appears in".
        if (n.not_searched) {
            return fmt::format(
                "the redacted text couldn't be searched for, so {} may still hold it (Remove "
                "hidden information removes them)",
                place_list(n.counts));
        }
        return fmt::format(
            "the redacted text also appears in {}, which redaction doesn't change (Remove hidden "
            "information removes them)",
            place_list(n.counts));
    }
    std::string operator()(const EditNotice::XmpRemoved& n) const {
        std::string out = "the document's XMP metadata held the redacted text and was removed";
        // The two clauses don't exclude each other: with pdfa at 1 and pdfua at 2, the sentence
        // says that one identification was kept and the other lost.
        if (auto kept = standards_in(n.pdfa, n.pdfua, 1)) {
            out += fmt::format("; its {} identification was written back on its own", *kept);
        }
        if (auto lost = standards_in(n.pdfa, n.pdfua, 2)) {
            out += fmt::format(
                "; its {0} identification couldn't be kept, so the file no longer says it "
                "conforms to {0}",
                *lost);
        }
        return out;
    }
    std::string operator()(const EditNotice::ValuesNotSet& n) const { return n.sentence; }
    std::string operator()(const EditNotice::RemovedWhole& n) const {
        std::string listed;
        // The page is printed as stored, without the 1 that page_ranges adds, so these entries
        // must already count from 1. The same holds for TextLayersRemoved.
        for (const auto& [page, images, paths] : n.pages) {
            if (!listed.empty()) listed += "; ";
            std::string what;
            if (images != 0) what = counted(images, "image", "images");
            // "and" is added only after an image count, giving "2 images and 1 path" or just "1
            // path".
            if (paths != 0) what += (what.empty() ? "" : " and ") + counted(paths, "path", "paths");
            listed += fmt::format("page {}: {}", page, what);
        }
        return fmt::format(
            "images and paths that a mark touched were removed whole, also where they reached beyond it "
            "({}); look at these pages before saving",
            listed);
    }
    std::string operator()(const EditNotice::TextLayersRemoved& n) const {
        std::string listed;
        std::uint64_t total = 0;
        for (const auto& [page, words] : n.pages) {
            if (!listed.empty()) listed += "; ";
            listed += fmt::format("page {}: {}", page, counted(words, "word", "words"));
            total += words;
        }
        return fmt::format(
            "invisible text, such as a recognised (OCR) text layer, was removed: {} in all ({}); the pages "
            "can no longer be searched or copied from",
            counted(total, "word", "words"), listed);
    }
    std::string operator()(const EditNotice::SignaturesLeftOff& n) const {
        std::string listed;
        // Field names come from the document, so they are quoted and escaped before they go into
        // the sentence.
        for (const auto& field : n.fields) listed += (listed.empty() ? "" : ", ") + notice_quoted(field);
        const bool one = n.fields.size() == 1;
        return fmt::format(
            "the copied pages leave off the signed signature {} {}: a signature signs the document it was "
            "made for, and a copy of it would sign nothing of its own",
            one ? "field" : "fields", listed);
    }
};

}  // namespace

// Shows the character both as text and as a code point of at least four hex digits, so that it can
// be identified even when it is escaped: a line feed gives "\n" (U+000A).
std::string notice_character(char32_t c) {
    std::string out = "\"";
    escaped(c, out);
    out += fmt::format("\" (U+{:04X})", static_cast<std::uint32_t>(c));
    return out;
}

std::string notice_quoted(std::string_view text) {
    std::string out = "\"";
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()),
                                     text.size());
    while (!in.empty()) {
        // Decodes one character at a time, because escaping works on whole characters and not on
        // bytes. The loop relies on each step using at least one byte.
        auto step = dovel_cos::utf8::step(in);
        escaped(step.c, out);
        in = in.subspan(step.used);
    }
    out += '"';
    return out;
}

// Takes 0-based page indices and writes 1-based numbers, with runs joined: 0, 1, 2, 4 gives "1-3,
// 5". The indices should be ascending and without repeats, because a number is only compared with
// the end of the latest range: 0, 0 gives "1, 1".
std::string page_ranges(const std::vector<std::uint64_t>& pages) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::uint64_t index : pages) {
        const std::uint64_t n = index + 1;
        if (!ranges.empty() && ranges.back().second + 1 == n) {
            ranges.back().second = n;
        } else {
            ranges.emplace_back(n, n);
        }
    }
    std::string out;
    for (const auto& [first, last] : ranges) {
        if (!out.empty()) out += ", ";
        out += first == last ? fmt::format("{}", first) : fmt::format("{}-{}", first, last);
    }
    return out;
}

// Chooses between three sentences: a comment when there is no field, a field that other viewers
// redraw from its value, and a field that shows ? everywhere. The page is 0-based here, hence the
// added 1.
std::string TextNotice::message() const {
    const std::string ch = notice_character(character);
    // A character of a script one of Dovel's own faces draws names that
    // face, which this build lacks.
    const auto missing = dovel_fonts::shaped_text::missing_face(character);
    // Starts with its own space and is empty when no face is missing, so the sentences below can
    // place it directly after "draw".
    const std::string lacking =
        missing ? fmt::format(" and this build lacks {}", dovel_fonts::shaped_text::face_name(*missing)) : "";
    if (!field) {
        return fmt::format(
            "a comment on page {} has {}, which the standard fonts can't draw{}: its text is saved, "
            "but its appearance shows ? in its place in every viewer",
            page + 1, ch, lacking);
    }
    if (redrawn_elsewhere) {
        return fmt::format(
            "form field {} (page {}) holds {}, which its font can't draw{}: the value is saved, "
            "Dovel shows ? in its place, and other PDF viewers redraw the field from the value",
            notice_quoted(*field), page + 1, ch, lacking);
    }
    return fmt::format(
        "form field {} (page {}) holds {}, which its font can't draw{}: the value is saved, but "
        "this PDF/A document can't ask other viewers to redraw it, so ? shows in its place "
        "everywhere",
        notice_quoted(*field), page + 1, ch, lacking);
}

std::string EditNotice::message() const { return std::visit(Said{}, kind); }

}  // namespace dovel_engine::document
