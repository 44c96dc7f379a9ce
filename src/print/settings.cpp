/*
 * Turns print choices into the names, grids and media keywords that a print job uses. The main
 * path is paper_media: it looks the size up in kPapers, then considers the given name as a
 * keyword, and last builds a custom keyword from the size. The helpers in the unnamed namespace
 * decide whether a name may pass and how a side is written. The functions share no mutable state,
 * so they can be called in any order.
 */
#include "print/settings.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace dovel_print::settings {
namespace {

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// One side of a size written out: "Custom.612pt", " 300 ".
bool reads_as_number(std::string_view part) {
    // " Custom.612pt " is cut down to "612" in steps: outer spaces, prefix, then unit.
    part = trim(part);
    if (part.starts_with("Custom.")) part.remove_prefix(7);
    if (part.starts_with("custom.")) part.remove_prefix(7);
    if (part.ends_with("points")) part.remove_suffix(6);
    if (part.ends_with("pt")) part.remove_suffix(2);
    // Removing a unit can expose a space: "10 points" leaves "10 ", which from_chars would not
    // read to its end.
    part = trim(part);
    if (part.empty()) return false;
    // std::from_chars accepts a leading minus but no plus.
    if (part.front() == '+') part.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // The whole text must be consumed, so "12in" is not a number although it starts with one.
    return ec == std::errc() && end == part.data() + part.size();
}

// Splits at the first separator and needs a number on both sides. "300x450" qualifies;
// "na_arch-a_9x12in" does not, because "na_arch-a_9" fails.
bool is_size_written_out(std::string_view name) {
    const auto at = name.find_first_of("*xX");
    if (at == std::string_view::npos) return false;
    return reads_as_number(name.substr(0, at)) && reads_as_number(name.substr(at + 1));
}

bool usable_keyword(std::string_view name) {
    if (name.empty() || name.size() > kMaxMediaName) return false;
    for (char ch : name) {
        // Makes bytes of 0x80 and up compare as 128 to 255 even where char is signed, so the upper
        // bound refuses non-ASCII names.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 33 || c > 126) return false;
        if (ch == '"' || ch == '\'' || ch == '/' || ch == ':' || ch == '=' || ch == '\\' || ch == '{') return false;
    }
    return true;
}

std::string dimension(double v) {
    const double whole = std::round(v);
    // Rounding -0.00004 gives negative zero, which would print as "-0"; the test for zero replaces
    // it.
    if (std::fabs(v - whole) <= 0.0001) return fmt::format("{:.0f}", whole == 0 ? 0.0 : whole);
    std::string s = fmt::format("{:.2f}", v);
    if (s.find('.') != std::string::npos) {
        while (s.ends_with('0')) s.pop_back();
        // 100.001 becomes "100.00", then "100." once the zeros are gone, and finally "100".
        if (s.ends_with('.')) s.pop_back();
    }
    return s;
}

}  // namespace

std::string_view text(PrintContent content) {
    switch (content) {
        case PrintContent::Document: return "document";
        case PrintContent::DocumentAndMarkups: return "document-and-markups";
        case PrintContent::DocumentAndStamps: return "document-and-stamps";
        case PrintContent::FormFieldsOnly: return "form-fields-only";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "";
}

std::string_view text(SizeMode mode) {
    switch (mode) {
        case SizeMode::Fit: return "fit";
        case SizeMode::Actual: return "actual";
        case SizeMode::Shrink: return "shrink";
        case SizeMode::Custom: return "custom";
    }
    return "";
}

std::optional<Layout> Layout::grid(std::uint64_t cols, std::uint64_t rows) {
    // The upper bounds also keep the product small, at most 9801.
    if (cols < 1 || cols > 99 || rows < 1 || rows > 99) return std::nullopt;
    Multiple m;
    m.is_explicit = true;
    m.cols = cols;
    m.rows = rows;
    m.per_sheet = cols * rows;
    return Layout{m};
}

Layout Layout::multiple(std::uint64_t n) {
    Multiple m;
    switch (n) {
        // The general rule would give 2 columns and 1 row here, and 3 by 2 for 6; the presets turn
        // both upright.
        case 2: m.cols = 1, m.rows = 2; break;
        case 4: m.cols = 2, m.rows = 2; break;
        case 6: m.cols = 2, m.rows = 3; break;
        case 9: m.cols = 3, m.rows = 3; break;
        case 16: m.cols = 4, m.rows = 4; break;
        default: {
            const double root = std::ceil(std::sqrt(static_cast<double>(n)));
            // A double of 2^64 or more saturates, as a whole number must.
            std::uint64_t cols = root >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(root);
            // For n = 0 the root is 0, and the division below would divide by zero.
            if (cols < 1) cols = 1;
            // Divides rounding up without adding to n first, which could overflow near UINT64_MAX.
            // For n = 5, 3 columns give 1 + 1 = 2 rows.
            std::uint64_t rows = n / cols + (n % cols != 0 ? 1 : 0);
            if (rows < 1) rows = 1;
            m.cols = cols;
            m.rows = rows;
        }
    }
    // The count of pages, not of cells: 5 pages sit in a 3 by 2 grid with one cell left over.
    m.per_sheet = n == 0 ? 1 : n;
    return Layout{m};
}

std::optional<std::size_t> match_paper(double width, double height) {
    // Table rows are portrait, so sorting the sides lets one comparison cover both orientations.
    const double shorter = std::min(width, height), longer = std::max(width, height);
    for (std::size_t k = 0; k < kPapers.size(); ++k)
        if (std::fabs(kPapers[k].width - shorter) <= kPaperTolerance &&
            std::fabs(kPapers[k].height - longer) <= kPaperTolerance)
            return k;
    return std::nullopt;
}

std::optional<std::string_view> cups_media(std::size_t row) {
    if (row >= kPapers.size()) return std::nullopt;
    return kPapers[row].media;
}

std::string paper_media(std::optional<std::string_view> name, double width, double height) {
    // std::min and std::max can hide a NaN side from match_paper, so both sides must be finite
    // before the lookup.
    if (std::isfinite(width) && std::isfinite(height))
        if (auto row = match_paper(width, height)) return std::string(kPapers[*row].media);
    // A written-out size such as "300x450" would pass as a keyword, so it is ruled out first and
    // the keyword is built from the actual size instead.
    if (name && !is_size_written_out(*name) && usable_keyword(*name)) return std::string(*name);
    return custom_media(width, height);
}

std::string custom_media(double width, double height) {
    return fmt::format("Custom.{}x{}", dimension(width), dimension(height));
}

}  // namespace dovel_print::settings
