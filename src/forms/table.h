// Tables of text fields: a grid of rows and columns laid over one rectangle,
// every cell a text field named from its column's naming template. Pure
// computation: nothing here reads a document.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_forms::table {

inline constexpr std::uint64_t kMaxRows = 100;
inline constexpr std::uint64_t kMaxColumns = 50;
inline constexpr std::uint64_t kMaxFirstRow = 99999;
// Smallest row height and column width, in the area's units.
inline constexpr double kMinCellExtent = 4;

struct TableColumn {
    std::string pattern;  // naming template of the column's cells
    double width = 1;     // share of the table width, relative to the others
    bool operator==(const TableColumn&) const = default;
};

struct Cell {
    std::string name;
    std::array<double, 4> rect{};  // column left, row start, column right, row end
    bool operator==(const Cell&) const = default;
};

class TableError {
  public:
    enum class Kind : std::uint8_t {
        Rows,
        Columns,
        FirstRow,
        NotNumbers,
        RowsTooShort,
        ColumnTooNarrow,
        NameHasPeriod,
        DuplicateName,
        NameTaken,
    };

    explicit TableError(Kind kind, std::string name = {}) : kind_(kind), name_(std::move(name)) {}

    Kind kind() const { return kind_; }
    // The offending cell name of the three name kinds; empty otherwise.
    const std::string& name() const { return name_; }

    // The English template of this kind, its placeholder unfilled.
    std::string_view english() const;
    // The message: the template passed through `translate`, then its
    // placeholder filled.
    std::string said(const std::function<std::string(std::string_view)>& translate) const;
    // The message in English.
    std::string text() const;

    bool operator==(const TableError&) const = default;

  private:
    Kind kind_;
    std::string name_;
};

// `text` with every "{placeholder}" piece replaced by `value`; other
// brace pieces and an unclosed "{" with what follows are copied.
std::string say(std::string_view text, std::string_view placeholder, std::string_view value);
// The translation function for English: the text as it is.
std::string in_english(std::string_view text);

// The name of one cell from a naming template.
std::string cell_name(std::string_view pattern, std::uint64_t row, std::uint64_t column,
                      std::uint64_t seq);
// The naming template of column `n` (from 1): "{base}_N", "{base}_c{n}_N".
std::string column_pattern(std::string_view base, std::uint64_t n);

struct FieldTable {
    std::vector<TableColumn> columns;
    std::array<double, 4> area{};  // x1 y1 x2 y2, corners in any order
    std::uint64_t rows = 4;
    double row_gap = 0;
    double column_gap = 0;
    std::uint64_t first_row = 1;

    FieldTable() = default;
    // One column "{base}_N" of width 1 over `area`, four rows, no gaps,
    // rows counted from 1.
    FieldTable(const std::array<double, 4>& area, std::string_view base);

    // The cells row by row from the low edge, left to right within a row;
    // the first failed limit otherwise.
    std::expected<std::vector<Cell>, TableError> cells() const;
};

}  // namespace dovel_forms::table
