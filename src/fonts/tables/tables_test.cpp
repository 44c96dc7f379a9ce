/*
 * Pins the glyph list, the base encodings, the face widths and the Macintosh names to known rows
 * and counts, and checks that the tables agree with one another. The cross-checks walk whole
 * tables: glyph names must lead back to their own text, and the encodings are run through their
 * inverses. The last test takes the widths stored by byte and derives them again from the
 * encodings and the widths by name.
 */
#include "fonts/tables/tables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace t = dovel_fonts::tables;

// The four counts add up to 4338 + 76 + 4 + 1 = 4419, which is kGlyphListSize, so no entry can
// have an empty text or one longer than four code points.
TEST(GlyphList, CountsByLength) {
  std::map<std::size_t, int> by_len;
  for (std::size_t i = 0; i < t::kGlyphListSize; ++i) ++by_len[t::glyph_list_text_at(i).size()];
  EXPECT_EQ(by_len[1], 4338);
  EXPECT_EQ(by_len[2], 76);
  EXPECT_EQ(by_len[3], 4);
  EXPECT_EQ(by_len[4], 1);
  // The first index past the list gives an empty view instead of reading beyond the table.
  EXPECT_EQ(t::glyph_list_name_at(t::kGlyphListSize), "");
  EXPECT_EQ(t::glyph_list_reverse_size(), t::kReverseSize);
  // Every name finds itself.
  for (std::size_t i = 0; i < t::kGlyphListSize; ++i)
    ASSERT_EQ(t::glyph_list_text(t::glyph_list_name_at(i)), t::glyph_list_text_at(i)) << i;
}

TEST(GlyphList, Entries) {
  EXPECT_EQ(t::glyph_list_text("A"), U"A");
  EXPECT_EQ(t::glyph_list_text("ffi"), U"\uFB03");
  EXPECT_EQ(t::glyph_list_text("dalethatafpatah"), U"\u05D3\u05B2");
  EXPECT_EQ(t::glyph_list_text("lamedholamdagesh"), U"\u05DC\u05B9\u05BC");
  // The text is one code point of value zero, not an empty text. The string is built with an
  // explicit length because a bare literal would end at its first zero.
  EXPECT_EQ(t::glyph_list_text("controlNULL"), std::u32string(1, U'\0'));
  EXPECT_EQ(t::glyph_list_text("vextendsingle"), U"\u2223");
  // Lookup is by exact name: no suffix is stripped from "a.sc", "AA" is not split into two
  // letters, and the empty name is a plain miss.
  EXPECT_FALSE(t::glyph_list_text("a.sc"));
  EXPECT_FALSE(t::glyph_list_text("AA"));
  EXPECT_FALSE(t::glyph_list_text(""));
}

TEST(GlyphList, Reverse) {
  // Several names may share a code point, and these rows fix which one the reverse list returns:
  // the Adobe list gives U+2206 to both Delta and increment, and Delta is expected.
  const std::pair<char32_t, const char*> cases[] = {
      {0xA0, "nbspace"},        {0x2206, "Delta"},          {0x20, "space"},
      {0x2216, "backslashbig"}, {0x0, "controlNULL"},       {0x230A, "floorleftBig"},
      {0x41, "A"},              {0xAD, "sfthyphen"},
  };
  for (auto [cp, name] : cases) EXPECT_EQ(t::glyph_list_reverse(cp), name) << std::hex << std::uint32_t(cp);
  EXPECT_FALSE(t::glyph_list_reverse(0xE000));
  // One past the last Unicode code point; it has no range check of its own and simply fails the
  // binary search.
  EXPECT_FALSE(t::glyph_list_reverse(0x110000));
}

TEST(Encodings, Sizes) {
  EXPECT_EQ(t::encoding_size(t::Table::Standard), 149u);
  EXPECT_EQ(t::encoding_size(t::Table::WinAnsi), 218u);
  EXPECT_EQ(t::encoding_size(t::Table::MacRoman), 208u);
  EXPECT_EQ(t::encoding_size(t::Table::MacOsRoman), 16u);
  EXPECT_EQ(t::encoding_size(t::Table::MacExpert), 165u);
  EXPECT_EQ(t::encoding_size(t::Table::Symbol), 189u);
  EXPECT_EQ(t::encoding_size(t::Table::ZapfDingbats), 202u);
}

TEST(Encodings, Rows) {
  struct Case {
    t::Table table;
    int code;
    const char* name;  // nullptr: none
  } cases[] = {
      {t::Table::WinAnsi, 39, "quotesingle"},   {t::Table::WinAnsi, 96, "grave"},
      {t::Table::WinAnsi, 160, "nbspace"},      {t::Table::WinAnsi, 173, "sfthyphen"},
      {t::Table::WinAnsi, 152, "tilde"},        {t::Table::WinAnsi, 183, "periodcentered"},
      {t::Table::WinAnsi, 128, "Euro"},         {t::Table::WinAnsi, 129, nullptr},
      {t::Table::WinAnsi, 127, nullptr},        {t::Table::WinAnsi, 31, nullptr},
      {t::Table::MacRoman, 202, "nbspace"},     {t::Table::MacRoman, 219, "currency"},
      {t::Table::MacRoman, 173, nullptr},       {t::Table::MacRoman, 127, nullptr},
      {t::Table::MacOsRoman, 173, "notequal"},  {t::Table::MacOsRoman, 219, "Euro"},
      {t::Table::MacOsRoman, 240, "apple"},     {t::Table::Standard, 39, "quoteright"},
      {t::Table::Standard, 96, "quoteleft"},    {t::Table::Standard, 225, "AE"},
      {t::Table::Symbol, 128, nullptr},         {t::Table::Symbol, 97, "alpha"},
      {t::Table::ZapfDingbats, 33, "a1"},       {t::Table::MacExpert, 65, nullptr},
      {t::Table::MacExpert, 32, "space"},       {t::Table::MacExpert, 48, "zerooldstyle"},
      {t::Table::MacExpert, 57, "nineoldstyle"}, {t::Table::MacExpert, 47, "fraction"},
      {t::Table::MacExpert, 71, "onequarter"},  {t::Table::MacExpert, 72, "onehalf"},
      {t::Table::MacExpert, 78, "onethird"},    {t::Table::MacExpert, 77, "seveneighths"},
      {t::Table::MacExpert, 86, "ff"},          {t::Table::MacExpert, 90, "ffl"},
      {t::Table::MacExpert, 97, "Asmall"},      {t::Table::MacExpert, 122, "Zsmall"},
      {t::Table::MacExpert, 68, "Ethsmall"},    {t::Table::MacExpert, 95, "hypheninferior"},
      {t::Table::MacExpert, 129, "asuperior"},  {t::Table::MacExpert, 218, "onesuperior"},
      {t::Table::MacExpert, 251, "Ringsmall"},  {t::Table::MacExpert, 60, nullptr},
      {t::Table::MacExpert, 128, nullptr},      {t::Table::MacExpert, 255, nullptr},
      {t::Table::MacExpert, 31, nullptr},
  };
  for (const Case& c : cases) {
    auto n = t::encoding_name(c.table, static_cast<std::uint8_t>(c.code));
    if (c.name) {
      // Compares the characters, not the pointers; an empty optional is unequal to any name, so a
      // missing row fails here too.
      EXPECT_EQ(n, c.name) << int(c.table) << " " << c.code;
    } else {
      // The message is evaluated only when the expectation fails, that is when n holds a name, so
      // *n is not reached on an empty optional.
      EXPECT_FALSE(n) << int(c.table) << " " << c.code << " " << *n;
    }
  }
}

// The expert encoding names each of its glyphs once, all of them glyph-list
// names (small capitals and old-style figures to private-use code points).
TEST(Encodings, MacExpertNamesEachGlyphOnce) {
  std::size_t named = 0;
  for (int c = 0; c < 256; ++c) {
    auto n = t::encoding_name(t::Table::MacExpert, static_cast<std::uint8_t>(c));
    if (!n) continue;
    ++named;
    // The inverse gives one code per name. If a name stood at two codes, at least one of them
    // would not get itself back, so equality at every named code proves that no name repeats.
    EXPECT_EQ(t::encoding_code(t::Table::MacExpert, *n), c) << *n;
    EXPECT_TRUE(t::glyph_list_text(*n)) << *n;
  }
  EXPECT_EQ(named, 165u);
  EXPECT_EQ(t::glyph_list_text("zerooldstyle"), std::u32string_view(U"\uF730"));
  EXPECT_EQ(t::glyph_list_text("onethird"), std::u32string_view(U"\u2153"));
}

// Unlike the expert encoding, a table here may repeat a name. The inverse must then give the
// lowest code: for a name at both 32 and 202, both codes have to come back as 32, which the last
// check accepts as not above c.
TEST(Encodings, InversesMatchTables) {
  for (int k = 0; k < 7; ++k) {
    auto table = static_cast<t::Table>(k);
    for (int c = 0; c < 256; ++c) {
      auto n = t::encoding_name(table, static_cast<std::uint8_t>(c));
      if (!n) continue;
      auto back = t::encoding_code(table, *n);
      // Fatal on purpose, because the next lines dereference `back`.
      ASSERT_TRUE(back) << k << " " << *n;
      EXPECT_EQ(t::encoding_name(table, *back), n);
      EXPECT_LE(*back, c);
    }
  }
  EXPECT_EQ(t::encoding_code(t::Table::MacRoman, "currency"), 219);
  EXPECT_EQ(t::encoding_code(t::Table::MacOsRoman, "apple"), 240);
  // The two Mac tables stay separate: a name found only among the further codes is not visible
  // through MacRoman.
  EXPECT_FALSE(t::encoding_code(t::Table::MacRoman, "apple"));
}

TEST(FaceWidths, MetricsRows) {
  struct Case {
    int face;
    const char* name;
    int width;
  } cases[] = {
      {0, "A", 667},  {0, "space", 278},  {1, "A", 722},  {4, "A", 600},  {8, "A", 722},
      {8, "space", 250}, {9, "A", 722}, {10, "A", 611}, {11, "A", 667}, {12, "a1", 974},
      {13, "alpha", 631}, {0, "Euro", 556}, {2, "A", 667},
  };
  for (const Case& c : cases) EXPECT_EQ(t::face_width(c.face, c.name), c.width) << c.face << c.name;
  // A name is looked up in the given face alone, so a ZapfDingbats glyph has no width in
  // Helvetica.
  EXPECT_FALSE(t::face_width(0, "a1"));
  // Faces run from 0 to 13, so 14 is the first number out of range.
  EXPECT_FALSE(t::face_width(14, "A"));
  // The URW Latin files name far more glyphs than the 315 of the core metrics.
  for (int f = 0; f < 12; ++f) EXPECT_GT(t::face_glyph_count(f), 800u) << f;
  EXPECT_EQ(t::face_glyph_count(12), 203u);  // 202 codes and .notdef
}

TEST(MacGlyphNames, Order) {
  auto names = t::mac_glyph_names();
  EXPECT_EQ(names[0], ".notdef");
  EXPECT_EQ(names[3], "space");
  // 257 is the last valid index of the 258 names.
  EXPECT_EQ(names[257], "dcroat");
}

#include "fonts/tables/widths.h"

// The width table by WinAnsi byte (the font readers') is the by-name table
// seen through WinAnsiEncoding: rows 0-11 from the upright faces' metrics
// (obliques repeat them; Times' italics have their own), rows 12 and 13 by
// the Symbol and ZapfDingbats codes.
TEST(FaceWidths, ByteTableIsAViewOfTheNameTable) {
    // STD14_WIDTHS rows: Helvetica x4, Times x4, Courier x4, Symbol, ZapfDingbats.
    const int name_face[12] = {0, 1, 0, 1, 8, 9, 10, 11, 4, 5, 4, 5};
    // The two tables order the faces differently, so name_face translates: row 4 (Times-Roman)
    // reads face 8 and row 8 (Courier) reads face 4. Rows 2 and 3 read the upright faces 0 and 1.
    for (int row = 0; row < 12; ++row) {
        for (int b = 32; b < 256; ++b) {
            auto n = t::encoding_name(t::Table::WinAnsi, static_cast<std::uint8_t>(b));
            std::string_view name = n.value_or("");
            // WinAnsi names codes 160 and 173 nbspace and sfthyphen; their widths are expected to
            // be those of the ordinary space and hyphen.
            if (name == "nbspace") name = "space";
            if (name == "sfthyphen") name = "hyphen";
            // A code without a name must hold 0. A named glyph without a width becomes -1, which
            // no unsigned table entry can equal, so the gap shows as a failure rather than passing
            // as 0.
            const int want = n ? t::face_width(name_face[row], name).value_or(-1) : 0;
            EXPECT_EQ(t::STD14_WIDTHS[row][b], want) << row << " " << b << " " << name;
        }
    }
    // Symbol and ZapfDingbats are swapped between the two numberings: row 12 is face 13, and row
    // 13 is face 12.
    for (int b = 32; b < 256; ++b) {
        const auto c = static_cast<std::uint8_t>(b);
        // A position without a glyph holds 0 and is skipped, as it has no encoding name to
        // dereference.
        if (t::STD14_WIDTHS[12][b]) {
            EXPECT_EQ(t::STD14_WIDTHS[12][b], t::face_width(13, *t::encoding_name(t::Table::Symbol, c))) << b;
        }
        if (t::STD14_WIDTHS[13][b]) {
            EXPECT_EQ(t::STD14_WIDTHS[13][b], t::face_width(12, *t::encoding_name(t::Table::ZapfDingbats, c))) << b;
        }
    }
}
