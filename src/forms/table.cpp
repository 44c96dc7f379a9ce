/*
 * Computes the names and rectangles of a grid of cells, and words the errors that can stop it.
 * FieldTable::cells checks the limits first, then works out column spans and row bands, and last
 * combines each band with each span, taking the name from cell_name. A failure travels as a
 * TableError holding only a kind and perhaps a name; its text is built on demand by translating
 * the English template and then filling the placeholder with say.
 */
#include "forms/table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "forms/af/chars.h"
#include "forms/field.h"

namespace dovel_forms::table {

namespace {

bool table_name_separator(char c) {
    return c == '-' || c == '/' || c == ':' || c == '_';
}

// Folds only ASCII capitals of `text`; `lower` must already be in lower case or nothing matches.
bool lower_equals(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

// The views point at string literals, so they stay valid after the error object is gone.
std::string_view TableError::english() const {
    switch (kind_) {
        case Kind::Rows:
            return "a table has 1 to {max} rows";
        case Kind::Columns:
            return "a table has 1 to {max} columns";
        case Kind::FirstRow:
            return "the first row number can be at most {max}";
        case Kind::NotNumbers:
            return "the area, the spacing and the column widths must be numbers, the spacing 0 or "
                   "more and each "
                   "width more than 0";
        case Kind::RowsTooShort:
            return "the rows are too short: make the area taller, or use fewer rows or less row "
                   "spacing";
        case Kind::ColumnTooNarrow:
            return "a column is too narrow: make the area wider, give the column more of it, or "
                   "use fewer columns "
                   "or less column spacing";
        case Kind::NameHasPeriod:
            return "field names can't contain a period: {name}";
        case Kind::DuplicateName:
            return "two cells would both be named {name}";
        case Kind::NameTaken:
            return "a field named {name} already exists";
    }
    return {};
}

std::string TableError::said(const std::function<std::string(std::string_view)>& translate) const {
    // Translation comes before filling, so a translator sees one fixed template per kind and may
    // move the placeholder within the sentence.
    std::string text = translate(english());
    switch (kind_) {
        case Kind::Rows:
            return say(text, "{max}", fmt::format("{}", kMaxRows));
        case Kind::Columns:
            return say(text, "{max}", fmt::format("{}", kMaxColumns));
        case Kind::FirstRow:
            return say(text, "{max}", fmt::format("{}", kMaxFirstRow));
        case Kind::NameHasPeriod:
        case Kind::DuplicateName:
        case Kind::NameTaken:
            return say(text, "{name}", quote(name_));
        default:
            return text;
    }
}

std::string TableError::text() const {
    return said(in_english);
}

// Works in one pass and never rescans what it inserted, so a value that itself contains "{name}"
// is not expanded again.
std::string say(std::string_view text, std::string_view placeholder, std::string_view value) {
    std::string out;
    out.reserve(text.size() + value.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('{', i);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('}', open);
        if (close == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        // The piece includes both braces, so `placeholder` must be given with them. It runs to the
        // first "}", so "{a{max}" is one piece and is copied unchanged.
        const std::string_view piece = text.substr(open, close + 1 - open);
        if (piece == placeholder)
            out.append(value);
        else
            out.append(piece);
        i = close + 1;
    }
    out.append(text.substr(i));
    return out;
}

std::string in_english(std::string_view text) {
    return std::string(text);
}

// Expands markers in a first pass. If none of them varies by row, a second pass looks for a
// standalone N, and failing that the row number is appended, so the cells of one column still
// differ.
std::string cell_name(std::string_view pattern, std::uint64_t row, std::uint64_t column,
                      std::uint64_t seq) {
    const std::string_view t = af::format::chars::trim(pattern);
    const std::string row_text = fmt::format("{}", row);
    std::string out;
    out.reserve(t.size() + 8);
    bool row_used = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '#') {
            out += row_text;
            row_used = true;
            continue;
        }
        if (c == '[' || c == '{') {
            // An unclosed bracket or an unknown word copies just the bracket, and scanning goes on
            // inside it: "{#}" gives "{7}" for row 7.
            const std::size_t close = t.find(c == '[' ? ']' : '}', i + 1);
            if (close != std::string_view::npos) {
                const std::string_view inner = t.substr(i + 1, close - i - 1);
                std::optional<std::uint64_t> number;
                if (lower_equals(inner, "c") || lower_equals(inner, "col")) {
                    // The column number is the same in every row, so it does not count as a row
                    // marker: "{COL}[C]" in column 2, row 7 gives "2[2]7".
                    number = column;
                } else if (lower_equals(inner, "n") || lower_equals(inner, "r") ||
                           lower_equals(inner, "row")) {
                    number = row;
                    row_used = true;
                } else if (lower_equals(inner, "seq")) {
                    number = seq;
                    // The sequence number also changes from row to row, so no row number needs to
                    // be added.
                    row_used = true;
                }
                if (number) {
                    // Square brackets stay around the number, braces are dropped.
                    if (c == '[')
                        out += fmt::format("[{}]", *number);
                    else
                        out += fmt::format("{}", *number);
                    i = close;
                    continue;
                }
            }
        }
        out += c;
    }
    if (row_used) return out;
    if (out == "N" || out == "n") return row_text;
    std::string named;
    named.reserve(out.size() + row_text.size());
    bool replaced = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        // N counts only after a separator and before another or the end: "a-N-b" gives "a-7-b",
        // but the leading N of "N_x" stays and the result is "N_x7".
        if ((c == 'N' || c == 'n') && i > 0 && table_name_separator(out[i - 1]) &&
            (i + 1 == out.size() || table_name_separator(out[i + 1]))) {
            named += row_text;
            replaced = true;
        } else {
            named += c;
        }
    }
    if (!replaced) named += row_text;
    return named;
}

std::string column_pattern(std::string_view base, std::uint64_t n) {
    // 0 is treated like the first column. The trailing _N is what cell_name later turns into the
    // row number.
    if (n <= 1) return fmt::format("{}_N", base);
    return fmt::format("{}_c{}_N", base, n);
}

FieldTable::FieldTable(const std::array<double, 4>& area_, std::string_view base)
    : columns{TableColumn{column_pattern(base, 1), 1}}, area(area_) {}

// Checks run in a fixed order and the first failure is returned, so with several bad settings the
// caller sees only the earliest. Names are returned as built, without comparing them to each
// other.
std::expected<std::vector<Cell>, TableError> FieldTable::cells() const {
    using K = TableError::Kind;
    if (rows < 1 || rows > kMaxRows) return std::unexpected(TableError(K::Rows));
    if (columns.empty() || columns.size() > kMaxColumns)
        return std::unexpected(TableError(K::Columns));
    if (first_row > kMaxFirstRow) return std::unexpected(TableError(K::FirstRow));
    for (double v : area)
        if (!std::isfinite(v)) return std::unexpected(TableError(K::NotNumbers));
    // The negated comparison also rejects NaN, while -0.0 passes because it equals 0.
    if (!std::isfinite(row_gap) || !(row_gap >= 0) || !std::isfinite(column_gap) ||
        !(column_gap >= 0))
        return std::unexpected(TableError(K::NotNumbers));
    for (const auto& c : columns)
        if (!std::isfinite(c.width) || !(c.width > 0))
            return std::unexpected(TableError(K::NotNumbers));

    const double left = std::min(area[0], area[2]), right = std::max(area[0], area[2]);
    const double low = std::min(area[1], area[3]), high = std::max(area[1], area[3]);
    const auto ncols = static_cast<double>(columns.size());
    const auto nrows = static_cast<double>(rows);
    // Gaps lie only between columns, so n columns lose n - 1 of them: 300 wide with two columns
    // and a gap of 10 leaves 290 to share.
    const double available = (right - left) - (ncols - 1) * column_gap;
    const double row_height = ((high - low) - (nrows - 1) * row_gap) / nrows;
    double total = 0;
    for (const auto& c : columns) total += c.width;
    // Finite inputs can still overflow here, as two widths of 1e308 add up to infinity.
    if (!std::isfinite(available) || !std::isfinite(row_height) || !std::isfinite(total))
        return std::unexpected(TableError(K::NotNumbers));
    if (row_height < kMinCellExtent) return std::unexpected(TableError(K::RowsTooShort));

    std::vector<std::array<double, 2>> spans;
    spans.reserve(columns.size());
    double before = 0;
    for (std::size_t j = 0; j < columns.size(); ++j) {
        const double w = columns[j].width;
        const double gaps = static_cast<double>(j) * column_gap;
        // Positions come from the running width sum rather than the previous edge, so rounding
        // does not build up. Widths 2 and 1 over 290 with a gap of 10 give 0 to 193.33 and 203.33
        // to 300.
        const double l = left + before * available / total + gaps;
        const double r =
            j + 1 == columns.size() ? right : left + (before + w) * available / total + gaps;
        // Gaps wider than the area make `available` negative, and the first column then fails
        // here.
        if (r - l < kMinCellExtent) return std::unexpected(TableError(K::ColumnTooNarrow));
        spans.push_back({l, r});
        before += w;
    }
    std::vector<std::array<double, 2>> bands;
    bands.reserve(rows);
    for (std::uint64_t i = 0; i < rows; ++i) {
        const double start = low + static_cast<double>(i) * (row_height + row_gap);
        // Like the last column, the last row takes the area's own edge, so the grid ends on it
        // exactly.
        const double end = i + 1 == rows ? high : start + row_height;
        if (end - start < kMinCellExtent) return std::unexpected(TableError(K::RowsTooShort));
        bands.push_back({start, end});
    }
    std::vector<Cell> out;
    out.reserve(rows * columns.size());
    for (std::uint64_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < columns.size(); ++j) {
            // Numbers run along each row starting at first_row: from 5 with two columns, the rows
            // get 5, 6 and then 7, 8.
            const std::uint64_t seq = first_row + i * columns.size() + j;
            out.push_back(Cell{cell_name(columns[j].pattern, first_row + i, j + 1, seq),
                               {spans[j][0], bands[i][0], spans[j][1], bands[i][1]}});
        }
    }
    return out;
}

}  // namespace dovel_forms::table
