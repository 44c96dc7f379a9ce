/*
 * Holds the fixed tables that turn font codes and glyph names into characters. Three builders
 * start from a shared ASCII base and lay their own upper half, and in one case two quote marks,
 * over it; the results become 256-entry arrays indexed by code, where 0 means that the code has no
 * character. Beside them stand a table from glyph name to character and a list of 258 glyph names
 * whose position is their meaning. Everything is constant data without shared mutable state, so
 * the tables can be read from several threads at once.
 */
#include "fonts/pdf/encodings.h"

namespace dovel_fonts::pdf {

namespace {

// The empty braces set all 256 entries to 0 first. The loop then maps 0x20 to 0x7E to themselves,
// so the control codes, 0x7F and the whole upper half stay 0 until a caller fills them.
constexpr std::array<char32_t, 256> ascii_base() {
    std::array<char32_t, 256> t{};
    for (char32_t c = 0x20; c <= 0x7E; ++c) t[c] = c;
    return t;
}

constexpr std::array<char32_t, 256> standard() {
    auto t = ascii_base();
    // In this encoding the two ASCII quote positions hold curly quotes, so the base values are
    // replaced. The straight forms are not lost: the list below puts U+0027 at 0xA9 and U+0060 at
    // 0xC1.
    t[0x27] = 0x2019;
    t[0x60] = 0x2018;
    // The upper half is sparse, so it is given as pairs of code and character. Codes left out,
    // such as 0x80 to 0xA0, 0xB0 or 0xD1 to 0xE0, keep the 0 from the base. Many entries differ
    // from Latin-1: 0xA4 is the fraction slash U+2044, while the currency sign U+00A4 sits at
    // 0xA8.
    const std::pair<int, char32_t> hi[] = {
        {0xA1, 0x00A1}, {0xA2, 0x00A2}, {0xA3, 0x00A3}, {0xA4, 0x2044}, {0xA5, 0x00A5}, {0xA6, 0x0192},
        {0xA7, 0x00A7}, {0xA8, 0x00A4}, {0xA9, 0x0027}, {0xAA, 0x201C}, {0xAB, 0x00AB}, {0xAC, 0x2039},
        {0xAD, 0x203A}, {0xAE, 0xFB01}, {0xAF, 0xFB02}, {0xB1, 0x2013}, {0xB2, 0x2020}, {0xB3, 0x2021},
        {0xB4, 0x00B7}, {0xB6, 0x00B6}, {0xB7, 0x2022}, {0xB8, 0x201A}, {0xB9, 0x201E}, {0xBA, 0x201D},
        {0xBB, 0x00BB}, {0xBC, 0x2026}, {0xBD, 0x2030}, {0xBF, 0x00BF}, {0xC1, 0x0060}, {0xC2, 0x00B4},
        {0xC3, 0x02C6}, {0xC4, 0x02DC}, {0xC5, 0x00AF}, {0xC6, 0x02D8}, {0xC7, 0x02D9}, {0xC8, 0x00A8},
        {0xCA, 0x02DA}, {0xCB, 0x00B8}, {0xCD, 0x02DD}, {0xCE, 0x02DB}, {0xCF, 0x02C7}, {0xD0, 0x2014},
        {0xE1, 0x00C6}, {0xE3, 0x00AA}, {0xE8, 0x0141}, {0xE9, 0x00D8}, {0xEA, 0x0152}, {0xEB, 0x00BA},
        {0xF1, 0x00E6}, {0xF5, 0x0131}, {0xF8, 0x0142}, {0xF9, 0x00F8}, {0xFA, 0x0153}, {0xFB, 0x00DF}};
    // The code itself is the index, so the order of the pairs has no effect, but each code must
    // stay below 256.
    for (auto [code, u] : hi) t[code] = u;
    return t;
}

constexpr std::array<char32_t, 256> win_ansi() {
    auto t = ascii_base();
    // Position i stands for code 0x80 + i, so a dropped or added entry would shift those after it.
    // The zeros are holes that must stay in place: 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no
    // character.
    const char32_t cp1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                 0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    for (int i = 0; i < 32; ++i) t[0x80 + i] = cp1252[i];
    // From 0xA1 up the codes equal their Latin-1 characters; 0xE9 gives U+00E9, for example.
    for (char32_t c = 0xA1; c <= 0xFF; ++c) t[c] = c;
    // The no-break space position yields a plain space, which is why the loop above starts at
    // 0xA1.
    t[0xA0] = 0x20;
    // This must follow the loop, which has just stored U+00AD here. The code then yields the
    // ordinary hyphen U+002D and not the soft hyphen.
    t[0xAD] = 0x2D;
    return t;
}

constexpr std::array<char32_t, 256> mac_roman() {
    auto t = ascii_base();
    // Position i stands for code 0x80 + i, and no entry is 0, so the whole upper half has
    // characters. Position 74, code 0xCA, is the no-break space position and gives a plain space
    // as in win_ansi. Position 91, code 0xDB, gives the euro sign, and position 112, code 0xF0,
    // gives U+F8FF from the private use area. A missing entry would compile, shift its successors
    // and leave a 0 at the end.
    const char32_t high[128] = {
        0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
        0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
        0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
        0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
        0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
        0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
        0x00BB, 0x2026, 0x0020, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
        0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
        0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
        0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
        0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};
    for (int i = 0; i < 128; ++i) t[0x80 + i] = high[i];
    return t;
}

// The names are unique and stand in byte order, capitals before small letters, so AE comes before
// Aacute; a new entry should keep that order. Here nbspace and sfthyphen give the true characters
// U+00A0 and U+00AD, whereas win_ansi turns the same codes into a space and a hyphen. Some names
// in kMacGlyphNames, such as notequal, infinity and nonbreakingspace, have no entry here, so a
// lookup must allow for a miss.
constexpr std::pair<std::string_view, char32_t> kGlyphNames[] = {
    {"A", 0x41}, {"AE", 0xC6}, {"Aacute", 0xC1}, {"Acircumflex", 0xC2}, {"Adieresis", 0xC4},
    {"Agrave", 0xC0}, {"Aring", 0xC5}, {"Atilde", 0xC3}, {"B", 0x42}, {"C", 0x43},
    {"Ccedilla", 0xC7}, {"D", 0x44}, {"E", 0x45}, {"Eacute", 0xC9}, {"Ecircumflex", 0xCA},
    {"Edieresis", 0xCB}, {"Egrave", 0xC8}, {"Eth", 0xD0}, {"Euro", 0x20AC}, {"F", 0x46},
    {"G", 0x47}, {"H", 0x48}, {"I", 0x49}, {"Iacute", 0xCD}, {"Icircumflex", 0xCE},
    {"Idieresis", 0xCF}, {"Igrave", 0xCC}, {"J", 0x4A}, {"K", 0x4B}, {"L", 0x4C},
    {"Lslash", 0x141}, {"M", 0x4D}, {"N", 0x4E}, {"Ntilde", 0xD1}, {"O", 0x4F},
    {"OE", 0x152}, {"Oacute", 0xD3}, {"Ocircumflex", 0xD4}, {"Odieresis", 0xD6}, {"Ograve", 0xD2},
    {"Oslash", 0xD8}, {"Otilde", 0xD5}, {"P", 0x50}, {"Q", 0x51}, {"R", 0x52},
    {"S", 0x53}, {"Scaron", 0x160}, {"T", 0x54}, {"Thorn", 0xDE}, {"U", 0x55},
    {"Uacute", 0xDA}, {"Ucircumflex", 0xDB}, {"Udieresis", 0xDC}, {"Ugrave", 0xD9}, {"V", 0x56},
    {"W", 0x57}, {"X", 0x58}, {"Y", 0x59}, {"Yacute", 0xDD}, {"Ydieresis", 0x178},
    {"Z", 0x5A}, {"Zcaron", 0x17D}, {"a", 0x61}, {"aacute", 0xE1}, {"acircumflex", 0xE2},
    {"acute", 0xB4}, {"adieresis", 0xE4}, {"ae", 0xE6}, {"agrave", 0xE0}, {"ampersand", 0x26},
    {"aring", 0xE5}, {"asciicircum", 0x5E}, {"asciitilde", 0x7E}, {"asterisk", 0x2A}, {"at", 0x40},
    {"atilde", 0xE3}, {"b", 0x62}, {"backslash", 0x5C}, {"bar", 0x7C}, {"braceleft", 0x7B},
    {"braceright", 0x7D}, {"bracketleft", 0x5B}, {"bracketright", 0x5D}, {"breve", 0x2D8},
    {"brokenbar", 0xA6}, {"bullet", 0x2022}, {"c", 0x63}, {"caron", 0x2C7}, {"ccedilla", 0xE7},
    {"cedilla", 0xB8}, {"cent", 0xA2}, {"circumflex", 0x2C6}, {"colon", 0x3A}, {"comma", 0x2C},
    {"copyright", 0xA9}, {"currency", 0xA4}, {"d", 0x64}, {"dagger", 0x2020}, {"daggerdbl", 0x2021},
    {"degree", 0xB0}, {"dieresis", 0xA8}, {"divide", 0xF7}, {"dollar", 0x24}, {"dotaccent", 0x2D9},
    {"dotlessi", 0x131}, {"e", 0x65}, {"eacute", 0xE9}, {"ecircumflex", 0xEA}, {"edieresis", 0xEB},
    {"egrave", 0xE8}, {"eight", 0x38}, {"ellipsis", 0x2026}, {"emdash", 0x2014}, {"endash", 0x2013},
    {"equal", 0x3D}, {"eth", 0xF0}, {"exclam", 0x21}, {"exclamdown", 0xA1}, {"f", 0x66},
    {"fi", 0xFB01}, {"five", 0x35}, {"fl", 0xFB02}, {"florin", 0x192}, {"four", 0x34},
    {"fraction", 0x2044}, {"g", 0x67}, {"germandbls", 0xDF}, {"grave", 0x60}, {"greater", 0x3E},
    {"guillemotleft", 0xAB}, {"guillemotright", 0xBB}, {"guilsinglleft", 0x2039},
    {"guilsinglright", 0x203A}, {"h", 0x68}, {"hungarumlaut", 0x2DD}, {"hyphen", 0x2D}, {"i", 0x69},
    {"iacute", 0xED}, {"icircumflex", 0xEE}, {"idieresis", 0xEF}, {"igrave", 0xEC}, {"j", 0x6A},
    {"k", 0x6B}, {"l", 0x6C}, {"less", 0x3C}, {"logicalnot", 0xAC}, {"lslash", 0x142},
    {"m", 0x6D}, {"macron", 0xAF}, {"minus", 0x2212}, {"mu", 0xB5}, {"multiply", 0xD7},
    {"n", 0x6E}, {"nbspace", 0xA0}, {"nine", 0x39}, {"ntilde", 0xF1}, {"numbersign", 0x23},
    {"o", 0x6F}, {"oacute", 0xF3}, {"ocircumflex", 0xF4}, {"odieresis", 0xF6}, {"oe", 0x153},
    {"ogonek", 0x2DB}, {"ograve", 0xF2}, {"one", 0x31}, {"onehalf", 0xBD}, {"onequarter", 0xBC},
    {"onesuperior", 0xB9}, {"ordfeminine", 0xAA}, {"ordmasculine", 0xBA}, {"oslash", 0xF8},
    {"otilde", 0xF5}, {"p", 0x70}, {"paragraph", 0xB6}, {"parenleft", 0x28}, {"parenright", 0x29},
    {"percent", 0x25}, {"period", 0x2E}, {"periodcentered", 0xB7}, {"perthousand", 0x2030},
    {"plus", 0x2B}, {"plusminus", 0xB1}, {"q", 0x71}, {"question", 0x3F}, {"questiondown", 0xBF},
    {"quotedbl", 0x22}, {"quotedblbase", 0x201E}, {"quotedblleft", 0x201C}, {"quotedblright", 0x201D},
    {"quoteleft", 0x2018}, {"quoteright", 0x2019}, {"quotesinglbase", 0x201A}, {"quotesingle", 0x27},
    {"r", 0x72}, {"registered", 0xAE}, {"ring", 0x2DA}, {"s", 0x73}, {"scaron", 0x161},
    {"section", 0xA7}, {"semicolon", 0x3B}, {"seven", 0x37}, {"sfthyphen", 0xAD}, {"six", 0x36},
    {"slash", 0x2F}, {"space", 0x20}, {"sterling", 0xA3}, {"t", 0x74}, {"thorn", 0xFE},
    {"three", 0x33}, {"threequarters", 0xBE}, {"threesuperior", 0xB3}, {"tilde", 0x2DC},
    {"trademark", 0x2122}, {"two", 0x32}, {"twosuperior", 0xB2}, {"u", 0x75}, {"uacute", 0xFA},
    {"ucircumflex", 0xFB}, {"udieresis", 0xFC}, {"ugrave", 0xF9}, {"underscore", 0x5F}, {"v", 0x76},
    {"w", 0x77}, {"x", 0x78}, {"y", 0x79}, {"yacute", 0xFD}, {"ydieresis", 0xFF},
    {"yen", 0xA5}, {"z", 0x7A}, {"zcaron", 0x17E}, {"zero", 0x30}};

}  // namespace

// The builders are constexpr and take no arguments, so these arrays are filled before any dynamic
// initialization runs. Static objects in other sources can therefore use them in their
// constructors.
const std::array<char32_t, 256> kStandardEncoding = standard();
const std::array<char32_t, 256> kWinAnsiEncoding = win_ansi();
const std::array<char32_t, 256> kMacRomanEncoding = mac_roman();

// The span refers to the static array and copies nothing, so it stays valid for the life of the
// program.
std::span<const std::pair<std::string_view, char32_t>> glyph_name_table() { return kGlyphNames; }

// This is the standard Macintosh glyph order that the TrueType post table refers to by number, so
// entries must not be moved, sorted or removed. Printable ASCII sits 29 below its code: A, code
// 65, is at 36. Since 0x7F has no name, the upper half sits 30 below: Adieresis, Mac code 128, is
// at 98. The names from Lslash at 226 onward have no Mac Roman code. Position 189 is currency,
// although mac_roman gives the euro sign for the matching code 0xDB. Too few names would compile
// and leave empty views at the end.
const std::array<std::string_view, 258> kMacGlyphNames = {
    ".notdef", ".null", "nonmarkingreturn", "space", "exclam", "quotedbl", "numbersign", "dollar",
    "percent", "ampersand", "quotesingle", "parenleft", "parenright", "asterisk", "plus", "comma",
    "hyphen", "period", "slash", "zero", "one", "two", "three", "four", "five", "six", "seven",
    "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question", "at", "A", "B",
    "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U",
    "V", "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum", "underscore",
    "grave", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r",
    "s", "t", "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde",
    "Adieresis", "Aring", "Ccedilla", "Eacute", "Ntilde", "Odieresis", "Udieresis", "aacute",
    "agrave", "acircumflex", "adieresis", "atilde", "aring", "ccedilla", "eacute", "egrave",
    "ecircumflex", "edieresis", "iacute", "igrave", "icircumflex", "idieresis", "ntilde", "oacute",
    "ograve", "ocircumflex", "odieresis", "otilde", "uacute", "ugrave", "ucircumflex", "udieresis",
    "dagger", "degree", "cent", "sterling", "section", "bullet", "paragraph", "germandbls",
    "registered", "copyright", "trademark", "acute", "dieresis", "notequal", "AE", "Oslash",
    "infinity", "plusminus", "lessequal", "greaterequal", "yen", "mu", "partialdiff", "summation",
    "product", "pi", "integral", "ordfeminine", "ordmasculine", "Omega", "ae", "oslash",
    "questiondown", "exclamdown", "logicalnot", "radical", "florin", "approxequal", "Delta",
    "guillemotleft", "guillemotright", "ellipsis", "nonbreakingspace", "Agrave", "Atilde", "Otilde",
    "OE", "oe", "endash", "emdash", "quotedblleft", "quotedblright", "quoteleft", "quoteright",
    "divide", "lozenge", "ydieresis", "Ydieresis", "fraction", "currency", "guilsinglleft",
    "guilsinglright", "fi", "fl", "daggerdbl", "periodcentered", "quotesinglbase", "quotedblbase",
    "perthousand", "Acircumflex", "Ecircumflex", "Aacute", "Edieresis", "Egrave", "Iacute",
    "Icircumflex", "Idieresis", "Igrave", "Oacute", "Ocircumflex", "apple", "Ograve", "Uacute",
    "Ucircumflex", "Ugrave", "dotlessi", "circumflex", "tilde", "macron", "breve", "dotaccent",
    "ring", "cedilla", "hungarumlaut", "ogonek", "caron", "Lslash", "lslash", "Scaron", "scaron",
    "Zcaron", "zcaron", "brokenbar", "Eth", "eth", "Yacute", "yacute", "Thorn", "thorn", "minus",
    "multiply", "onesuperior", "twosuperior", "threesuperior", "onehalf", "onequarter",
    "threequarters", "franc", "Gbreve", "gbreve", "Idotaccent", "Scedilla", "scedilla", "Cacute",
    "cacute", "Ccaron", "ccaron", "dcroat"};

}  // namespace dovel_fonts::pdf
