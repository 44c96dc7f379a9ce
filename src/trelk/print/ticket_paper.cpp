// The driver's paper for the sheets' size and the job's ticket text.
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "trelk/print/ticket.h"
#include "trelk/print/ticket_text.h"

namespace trelk_print::ticket {

namespace {

// Bound on the longer side in matching_paper; at this limit microns() gives 5,080,000, far below
// its clamp.
constexpr double kLargestSide = 14'400;       // points: 200 inches
constexpr double kKnownSizeSlack = 0.5;       // points

// Each row has its shorter side first, the order known_names compares in. The table is built on
// the first call and lives until the program ends, so the spans made from it stay valid. No two
// rows are close enough to match the same size, so their order does not decide a lookup.
const std::vector<KnownSize>& table() {
    static const std::vector<KnownSize> t = {
        {612, 792, {"Letter", "US Letter"}},
        {612, 1008, {"Legal", "US Legal"}},
        {792, 1224, {"Tabloid", "Ledger", "ANSI B"}},
        {419.53, 595.28, {"A5"}},
        {595.28, 841.89, {"A4"}},
        {841.89, 1190.55, {"A3"}},
        {1190.55, 1683.78, {"A2"}},
        {1683.78, 2383.94, {"A1"}},
        {2383.94, 3370.39, {"A0"}},
        {648, 864, {"ARCH A"}},
        {864, 1296, {"ARCH B"}},
        {1296, 1728, {"ARCH C"}},
        {1728, 2592, {"ARCH D"}},
        {2160, 3024, {"ARCH E1"}},
        {2592, 3456, {"ARCH E"}},
        {1224, 1584, {"ANSI C"}},
        {1584, 2448, {"ANSI D"}},
        {2448, 3168, {"ANSI E"}},
    };
    return t;
}

// Points to microns, halves away from zero, within the u32 range.
std::uint32_t microns(double points) {
    // Rounded sizes rarely come out even: A4's 595.28 points give 210002 microns, while a driver
    // may state 210000, so callers compare with a tolerance.
    const double m = std::round(points * 25'400.0 / 72.0);
    // Written as a negation so that NaN also gives 0.
    if (!(m > 0)) return 0;
    // This must come before the cast, since converting a double outside the integer's range is
    // undefined.
    if (m >= 4'294'967'295.0) return UINT32_MAX;
    return static_cast<std::uint32_t>(m);
}

// Changes ASCII letters and nothing else, whatever the locale, so the bytes of multi-byte UTF-8
// characters pass through untouched.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The display name of an option: its "DisplayName" property's value when
// that value is a string.
std::optional<std::string_view> display_name(const xml::Doc& doc, const pugi::xml_node& option_node) {
    // The first DisplayName property decides, and within it the first framework Value; later ones
    // are not tried. The returned view points into the document's text and is good only while the
    // document lives.
    for (const pugi::xml_node& p : option_node.children()) {
        if (!doc.framework(p, "Property") || !named(doc, p, "DisplayName")) continue;
        for (const pugi::xml_node& v : p.children()) {
            if (!doc.framework(v, "Value")) continue;
            const pugi::xml_attribute type = xml::local_attribute(v, "type");
            if (!type || xml::after_last_colon(type.value()) != "string") return std::nullopt;
            const pugi::xml_node t = v.first_child();
            // A Value with no text gives an empty name rather than no name. Neither can match a
            // known name.
            if (t.type() != pugi::node_pcdata && t.type() != pugi::node_cdata) return std::string_view();
            return std::string_view(t.value());
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Lists the options in document order, which matching_paper uses to settle ties and driver_ticket
// to index back into the list. Each entry keeps a node handle into `capabilities`, so that
// document must outlive the result.
std::vector<Paper> papers(const xml::Doc& capabilities) {
    std::vector<Paper> out;
    for (const pugi::xml_node& f : capabilities.root().children()) {
        if (!capabilities.framework(f, "Feature") || !named(capabilities, f, "PageMediaSize")) continue;
        for (const pugi::xml_node& o : f.children()) {
            if (!capabilities.framework(o, "Option")) continue;
            Paper p;
            p.display_name = display_name(capabilities, o);
            // A missing or unreadable side becomes 0, which is out of tolerance for a sheet side
            // above 250 microns.
            p.width = integer(capabilities, o, "ScoredProperty", "MediaSizeWidth").value_or(0);
            p.height = integer(capabilities, o, "ScoredProperty", "MediaSizeHeight").value_or(0);
            // Compares the namespace itself, so the prefix a driver chose for the keywords does
            // not matter.
            const auto ns = capabilities.name_ns(o);
            p.standard = ns && *ns == xml::kKeywords;
            p.option = o;
            out.push_back(p);
        }
    }
    return out;
}

std::span<const KnownSize> known_sizes() { return table(); }

std::span<const std::string_view> known_names(double a, double b) {
    for (const KnownSize& k : table())
        if (std::fabs(a - k.short_side) <= kKnownSizeSlack && std::fabs(b - k.long_side) <= kKnownSizeSlack)
            return k.names;
    return {};
}

// A match is a prefix, ignoring ASCII case, that ends at a word boundary: "a4 (borderless)"
// matches "A4", but "A40" does not, and "ARCH E1" does not match "ARCH E".
bool name_matches(std::string_view display, std::string_view name) {
    if (display.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lower(display[i]) != lower(name[i])) return false;
    const std::string_view rest = display.substr(name.size());
    if (rest.empty()) return true;
    const auto step = dovel_cos::utf8::step(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
    // Bytes that do not decode count as a boundary, so the name still matches.
    if (!step.ok) return true;
    const auto c = static_cast<UChar32>(step.c);
    const auto type = u_charType(c);
    const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    return !(u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || numeric);
}

// Picks the index of the best paper within tolerance, ignoring which way round either is stated.
// Returns nothing for sides that are zero, negative, not finite or too large, and when no paper is
// close enough.
std::optional<std::size_t> matching_paper(std::span<const Paper> papers, double width, double height) {
    const double a = std::min(width, height), b = std::max(width, height);
    if (!(std::isfinite(a) && std::isfinite(b) && a > 0 && b > 0 && b <= kLargestSide)) return std::nullopt;
    const std::uint32_t am = microns(a), bm = microns(b);
    const auto names = known_names(a, b);
    struct Candidate {
        bool no_name = true, not_standard = true;
        std::uint64_t distance = 0;
        std::size_t index = 0;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < papers.size(); ++i) {
        const Paper& p = papers[i];
        const std::uint32_t ps = std::min(p.width, p.height), pl = std::max(p.width, p.height);
        // Short side is compared with short side and long with long, and both must fit: 250
        // microns off passes, 251 does not.
        const std::uint32_t ds = text::apart(ps, am), dl = text::apart(pl, bm);
        if (ds > text::kTolerance || dl > text::kTolerance) continue;
        Candidate c;
        c.index = i;
        c.distance = std::uint64_t{ds} + dl;
        c.not_standard = !p.standard;
        // Without a display name the candidate stays marked as unnamed; so does every candidate
        // when the size has no known names.
        if (p.display_name)
            c.no_name = std::none_of(names.begin(), names.end(),
                                     [&](std::string_view n) { return name_matches(*p.display_name, n); });
        candidates.push_back(c);
    }
    if (candidates.empty()) return std::nullopt;
    // False sorts before true, so a matching name outranks a standard keyword, and that outranks
    // closeness: a vendor option called "A4" that is 200 microns off beats an unnamed standard one
    // that fits exactly. The stable sort keeps the driver's order on a full tie.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
        return std::tie(x.no_name, x.not_standard, x.distance) < std::tie(y.no_name, y.not_standard, y.distance);
    });
    return candidates.front().index;
}

// Takes points and shows inches: 612 by 792 reads as 8.50 × 11.00.
Error no_paper(std::string_view printer, double width, double height) {
    return Error{fmt::format("{} has no {:.2f} \u00d7 {:.2f} inch paper; choose a paper size it has, or add this one in "
                             "its driver",
                             printer, width / 72, height / 72)};
}

namespace {

constexpr std::string_view kRootDeclarations =
    "version=\"1\" xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";

// Both names go in unescaped, so they must be plain keywords.
std::string feature(std::string_view name, std::string_view option_name) {
    return fmt::format("<psf:Feature name=\"psk:{}\"><psf:Option name=\"psk:{}\"/></psf:Feature>", name, option_name);
}

}  // namespace

// The sides and colour entries appear only when the job asks for them and the caller has named
// what to use. Paper is not written here; driver_ticket adds it from the driver's own option.
std::string job_ticket(const Job& job, bool landscape, std::optional<std::string_view> sides_feature,
                       std::optional<std::string_view> colour_option) {
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    t += fmt::format("<psf:PrintTicket {}>\n", kRootDeclarations);
    t += fmt::format(
        " <psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">{}</psf:Value>"
        "</psf:ParameterInit>\n",
        requested_copies(job.copies));
    t += " " + feature("DocumentCollate", job.collate ? "Collated" : "Uncollated");
    if (const auto k = sides_keyword(job); k && sides_feature) t += "\n " + feature(*sides_feature, *k);
    if (job.grayscale && colour_option) t += "\n " + feature("PageOutputColor", *colour_option);
    t += "\n";
    // driver_ticket swaps this feature for the driver's own None option when the capabilities list
    // one.
    t += " " + feature("PageScaling", "None") + "\n";
    t += " " + feature("PageOrientation", landscape ? "Landscape" : "Portrait") + "\n";
    t += "</psf:PrintTicket>";
    return t;
}

// Merging this ticket, which asks for nothing, is how in_drivers_spelling gets the driver's
// defaults. The view stays valid because the string is static.
std::string_view empty_ticket() {
    static const std::string t = fmt::format("<psf:PrintTicket {}/>", kRootDeclarations);
    return t;
}

}  // namespace trelk_print::ticket
