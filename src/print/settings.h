// One print request: which pages, how they are laid out on sheets, on which
// paper, and which part of each page prints; and the program's table of
// known papers with the media keywords print systems understand.
//
// C++ spellings: `Layout` is a variant of its four records; the Multiple
// record's `explicit` flag is `is_explicit` (a C++ keyword otherwise).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dovel_print::settings {

// A rectangle or, for cut marks, a segment from (x0, y0) to (x1, y1).
struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

enum class PrintContent : std::uint8_t { Document = 0, DocumentAndMarkups = 1, DocumentAndStamps = 2, FormFieldsOnly = 3 };
// "document", "document-and-markups", "document-and-stamps", "form-fields-only".
std::string_view text(PrintContent content);

enum class SizeMode : std::uint8_t { Fit = 0, Actual = 1, Shrink = 2, Custom = 3 };
// "fit", "actual", "shrink", "custom".
std::string_view text(SizeMode mode);

enum class Order : std::uint8_t { Horizontal = 0, HorizontalReversed = 1, Vertical = 2, VerticalReversed = 3, CutStack = 4 };

enum class BookletSides : std::uint8_t { Both = 0, Front = 1, Back = 2 };

enum class Orientation : std::uint8_t { Auto = 0, Portrait = 1, Landscape = 2 };

struct Layout {
    struct Scale {
        SizeMode mode = SizeMode::Fit;
        double custom = 100;  // percent; read for Custom only
        friend bool operator==(const Scale&, const Scale&) = default;
    };
    struct Multiple {
        Order order = Order::Horizontal;
        bool border = false;
        bool auto_rotate = true;
        bool is_explicit = false;  // given as columns and rows, not as a count
        std::uint64_t cols = 1;
        std::uint64_t rows = 1;
        std::uint64_t per_sheet = 1;
        friend bool operator==(const Multiple&, const Multiple&) = default;
    };
    struct Booklet {
        BookletSides sides = BookletSides::Both;
        bool bind_right = false;
        double creep = 0;  // points
        friend bool operator==(const Booklet&, const Booklet&) = default;
    };
    struct Poster {
        bool cut_marks = false;
        double scale = 100;  // percent
        double overlap = 0;  // points
        friend bool operator==(const Poster&, const Poster&) = default;
    };

    std::variant<Scale, Multiple, Booklet, Poster> value = Scale{};

    // Columns and rows as given, each 1 to 99; none otherwise.
    static std::optional<Layout> grid(std::uint64_t cols, std::uint64_t rows);
    // A grid for `n` pages a sheet: the preset grids for 2, 4, 6, 9 and 16,
    // else ceil(sqrt(n)) columns; 0 gives one page a sheet.
    static Layout multiple(std::uint64_t n);

    friend bool operator==(const Layout&, const Layout&) = default;
};

struct Settings {
    std::optional<Rect> area;        // of the displayed page; Scale only
    std::vector<std::size_t> pages;  // 0-based, in print order
    double dpi = 0;                  // read only with `raster`
    std::optional<bool> raster;      // present: rendered first, in greys when true
    Layout layout;
    double paper_width = 0, paper_height = 0;  // points
    Orientation orientation = Orientation::Auto;
    PrintContent content = PrintContent::Document;
};

// ---- the paper table ----

struct Paper {
    std::string_view name;
    double width, height;  // points, portrait
    std::string_view media;
};

inline constexpr std::array<Paper, 23> kPapers = {{
    {"US Letter", 612, 792, "Letter"},
    {"US Legal", 612, 1008, "Legal"},
    {"Tabloid", 792, 1224, "Tabloid"},
    {"A3", 841.89, 1190.55, "A3"},
    {"A4", 595.28, 841.89, "A4"},
    {"A5", 419.53, 595.28, "A5"},
    {"A6", 297.64, 419.53, "iso_a6_105x148mm"},
    {"ARCH A (9 x 12 in)", 648, 864, "na_arch-a_9x12in"},
    {"ARCH B (12 x 18 in)", 864, 1296, "na_arch-b_12x18in"},
    {"ARCH C (18 x 24 in)", 1296, 1728, "na_arch-c_18x24in"},
    {"ARCH D (24 x 36 in)", 1728, 2592, "na_arch-d_24x36in"},
    {"ARCH E1 (30 x 42 in)", 2160, 3024, "na_wide-format_30x42in"},
    {"ARCH E (36 x 48 in)", 2592, 3456, "na_arch-e_36x48in"},
    {"ANSI C (17 x 22 in)", 1224, 1584, "na_c_17x22in"},
    {"ANSI D (22 x 34 in)", 1584, 2448, "na_d_22x34in"},
    {"ANSI E (34 x 44 in)", 2448, 3168, "na_e_34x44in"},
    {"A2", 1190.55, 1683.78, "iso_a2_420x594mm"},
    {"A1", 1683.78, 2383.94, "iso_a1_594x841mm"},
    {"A0", 2383.94, 3370.39, "iso_a0_841x1189mm"},
    {"4 x 6 in label (101.6 x 152.4 mm)", 288, 432, "w288h432"},
    {"US #10 Envelope (4.125 x 9.5 in)", 297, 684, "Env10"},
    {"Folio (8.5 x 13 in)", 612, 936, "na_foolscap_8.5x13in"},
    {"F4 (210 x 330 mm)", 595.28, 935.43, "om_folio_210x330mm"},
}};

// How far a size may lie from a table row and still match it, in points.
inline constexpr double kPaperTolerance = 0.5;
// The longest printer media keyword passed through as it is.
inline constexpr std::size_t kMaxMediaName = 64;

// The first row within the tolerance of the size, either orientation.
std::optional<std::size_t> match_paper(double width, double height);
// The media keyword of a table row; none past the last.
std::optional<std::string_view> cups_media(std::size_t row);
// The keyword for a paper: its table row's, a printer's own keyword given as
// the name, or the custom keyword of its size.
std::string paper_media(std::optional<std::string_view> name, double width, double height);
// "Custom.{width}x{height}".
std::string custom_media(double width, double height);

}  // namespace dovel_print::settings
