// gen_tables <data folder> <AFM folder> <output .cpp>
//
// Writes the constant font tables declared in generated.h: the glyph list
// (data/glyphlist.txt, the Adobe Glyph List 2.0, plus data/extra_glyph_names.txt)
// and its reverse, the base encodings (StandardEncoding, Mac OS Roman and
// MacExpertEncoding from data/, WinAnsiEncoding from ICU's windows-1252, Symbol
// and ZapfDingbats from their AFM files) with their inverses, the widths by
// glyph name of the 14 standard faces (fonts-urw-base35 AFM files) and the 258
// Macintosh names.
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fonts/tables/name_hash.h"

namespace {

using dovel_fonts::tables::name_hash;

[[noreturn]] void die(const std::string& m) {
  std::fprintf(stderr, "gen_tables: %s\n", m.c_str());
  std::exit(1);
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  std::vector<std::string> out;
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

// `s` as a C string literal (three-digit octal escapes, so that a digit that
// follows one is never read as part of it).
std::string literal(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 32 || c > 126) {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  o += '"';
  return o;
}

std::string quote(const std::string& s) {
  return "std::string_view(" + literal(s) + ", " + std::to_string(s.size()) + ")";
}

// Writes the NamePool `var` over `names` (an empty name is allowed): the
// bytes of all names end to end, and where each one starts.
void write_pool(std::ostream& o, const std::string& var, const std::vector<std::string>& names) {
  o << "static const char " << var << "_bytes[] = \"\"";
  for (auto& n : names)
    if (!n.empty()) o << "\n  " << literal(n);
  o << ";\nstatic const std::uint32_t " << var << "_offsets[] = {0,";
  std::uint32_t end = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    end += static_cast<std::uint32_t>(names[i].size());
    o << end << (i % 16 == 15 ? ",\n" : ",");
  }
  o << "};\nstatic constexpr NamePool " << var << "{" << var << "_bytes, " << var << "_offsets};\n";
}

// Writes a NameTable named `var` over `names` (names unique).
void write_name_table(std::ostream& o, const std::string& var, const std::vector<std::string>& names) {
  std::uint32_t size = 4;
  while (size < names.size() * 2) size *= 2;
  std::vector<std::uint16_t> slots(size, 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::uint32_t h = name_hash(names[i]) & (size - 1);
    while (slots[h]) h = (h + 1) & (size - 1);
    slots[h] = static_cast<std::uint16_t>(i + 1);
  }
  write_pool(o, var + "_names", names);
  o << "static const std::uint16_t " << var << "_slots[] = {";
  for (std::size_t i = 0; i < slots.size(); ++i) o << slots[i] << (i % 16 == 15 ? ",\n" : ",");
  o << "};\n";
}

struct Afm {
  std::vector<std::pair<int, std::string>> coded;  // code >= 0, name
  std::vector<std::pair<std::string, int>> widths;  // name, width (file order)
};

Afm read_afm(const std::string& path) {
  Afm a;
  for (const std::string& l : read_lines(path)) {
    if (l.rfind("C ", 0) != 0) continue;
    int code = 0;
    int wx = -1;
    std::string name;
    std::stringstream parts(l);
    std::string part;
    while (std::getline(parts, part, ';')) {
      std::stringstream f(part);
      std::string key;
      f >> key;
      if (key == "C") f >> code;
      else if (key == "WX") f >> wx;
      else if (key == "N") f >> name;
    }
    if (name.empty() || wx < 0) die("bad metrics line in " + path + ": " + l);
    a.widths.emplace_back(name, wx);
    if (code >= 0 && code < 256) a.coded.emplace_back(code, name);
  }
  if (a.widths.empty()) die("no metrics in " + path);
  return a;
}

std::size_t longest(const std::vector<std::string>& names) {
  std::size_t n = 0;
  for (const auto& s : names) n = std::max(n, s.size());
  return n;
}

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: gen_tables <data folder> <AFM folder> <output .cpp>");
  const std::string data = argv[1];
  const std::string afm_dir = argv[2];

  // ---- glyph list ----
  std::vector<std::string> names;
  std::vector<std::vector<std::uint32_t>> texts;
  std::map<std::string, std::size_t> seen;
  auto add = [&](const std::string& name, const std::string& values) {
    std::vector<std::uint32_t> cps;
    std::stringstream vs(values);
    std::string v;
    while (vs >> v) cps.push_back(static_cast<std::uint32_t>(std::stoul(v, nullptr, 16)));
    if (cps.empty() || cps.size() > 4) die("bad glyph list value for " + name);
    if (seen.count(name)) die("duplicate glyph name " + name);
    seen[name] = names.size();
    names.push_back(name);
    texts.push_back(cps);
  };
  for (const std::string& l : read_lines(data + "/glyphlist.txt")) {
    if (l.empty() || l[0] == '#') continue;
    auto semi = l.find(';');
    if (semi == std::string::npos) die("bad glyph list line: " + l);
    add(l.substr(0, semi), l.substr(semi + 1));
  }
  const std::size_t agl_count = names.size();
  std::map<std::uint32_t, std::string> extra_reverse;
  for (const std::string& l : read_lines(data + "/extra_glyph_names.txt")) {
    if (l.empty() || l[0] == '#') continue;
    auto semi = l.find(';');
    if (semi == std::string::npos) die("bad further name line: " + l);
    if (l[0] == '=')
      extra_reverse[std::stoul(l.substr(1, semi - 1), nullptr, 16)] = l.substr(semi + 1);
    else
      add(l.substr(0, semi), l.substr(semi + 1));
  }
  // Reverse: the smallest AGL name of each single code point; code points
  // only the further names reach take their listed name.
  std::map<std::uint32_t, std::string> reverse;
  for (std::size_t i = 0; i < agl_count; ++i) {
    if (texts[i].size() != 1) continue;
    auto [it, fresh] = reverse.emplace(texts[i][0], names[i]);
    if (!fresh && names[i] < it->second) it->second = names[i];
  }
  for (std::size_t i = agl_count; i < names.size(); ++i) {
    if (texts[i].size() != 1 || reverse.count(texts[i][0])) continue;
    auto e = extra_reverse.find(texts[i][0]);
    if (e == extra_reverse.end()) die("no canonical name for U+" + hex(texts[i][0]));
    if (!seen.count(e->second)) die("canonical name not in the list: " + e->second);
    reverse[texts[i][0]] = e->second;
  }

  // ---- encodings ----
  constexpr int kEnc = 7;
  std::vector<std::vector<std::string>> enc(kEnc, std::vector<std::string>(256));
  for (const std::string& l : read_lines(data + "/standard_encoding.txt")) {
    if (l.empty() || l[0] == '#') continue;
    std::stringstream s(l);
    int c;
    std::string n;
    s >> c >> n;
    enc[0][c] = n;
  }
  // WinAnsi: the first AGL name (byte order) of the windows-1252 character.
  {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("windows-1252", &err);
    if (U_FAILURE(err)) die("ICU has no windows-1252 converter");
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    std::map<std::uint32_t, std::string> first_agl;
    for (std::size_t i = 0; i < agl_count; ++i) {
      if (texts[i].size() != 1) continue;
      auto [it, fresh] = first_agl.emplace(texts[i][0], names[i]);
      if (!fresh && names[i] < it->second) it->second = names[i];
    }
    for (int c = 32; c < 256; ++c) {
      if (c == 127 || c == 129 || c == 141 || c == 143 || c == 144 || c == 157) continue;
      char byte = static_cast<char>(c);
      UChar out[4];
      err = U_ZERO_ERROR;
      int32_t n = ucnv_toUChars(cnv, out, 4, &byte, 1, &err);
      if (U_FAILURE(err) || n != 1) die("windows-1252 has no character at " + std::to_string(c));
      auto it = first_agl.find(out[0]);
      if (it == first_agl.end()) die("no glyph name for windows-1252 code " + std::to_string(c));
      enc[1][c] = it->second;
    }
    enc[1][152] = "tilde";
    enc[1][183] = "periodcentered";
    ucnv_close(cnv);
  }
  // Mac OS Roman: 16 codes go to their own table, 219 there is the Euro.
  for (const std::string& l : read_lines(data + "/mac_roman.txt")) {
    if (l.empty() || l[0] == '#') continue;
    std::stringstream s(l);
    int c;
    std::string n;
    s >> c >> n;
    static const int kOs[] = {173, 176, 178, 179, 182, 183, 184, 185, 186, 189, 195, 197, 198, 215, 240};
    if (std::find(std::begin(kOs), std::end(kOs), c) != std::end(kOs))
      enc[3][c] = n;
    else
      enc[2][c] = n;
  }
  enc[3][219] = "Euro";
  // MacExpert: 165 codes, each a distinct name of the glyph list.
  {
    std::size_t count = 0;
    std::map<std::string, int> named;
    for (const std::string& l : read_lines(data + "/mac_expert.txt")) {
      if (l.empty() || l[0] == '#') continue;
      std::stringstream s(l);
      int c = -1;
      std::string n;
      s >> c >> n;
      if (c < 1 || c > 255 || n.empty() || !enc[4][c].empty()) die("bad mac_expert.txt line: " + l);
      if (!seen.count(n)) die("mac_expert.txt names a glyph outside the glyph list: " + n);
      if (!named.emplace(n, c).second) die("mac_expert.txt names " + n + " twice");
      enc[4][c] = n;
      ++count;
    }
    if (count != 165) die("mac_expert.txt names " + std::to_string(count) + " codes, not 165");
  }
  for (auto& [c, n] : read_afm(afm_dir + "/StandardSymbolsPS.afm").coded)
    if (n != "apple") enc[5][c] = n;
  for (auto& [c, n] : read_afm(afm_dir + "/D050000L.afm").coded) enc[6][c] = n;

  // ---- widths ----
  static const char* kFaceFiles[14] = {
      "NimbusSans-Regular",     "NimbusSans-Bold",     "NimbusSans-Italic",
      "NimbusSans-BoldItalic",  "NimbusMonoPS-Regular", "NimbusMonoPS-Bold",
      "NimbusMonoPS-Italic",    "NimbusMonoPS-BoldItalic", "NimbusRoman-Regular",
      "NimbusRoman-Bold",       "NimbusRoman-Italic",  "NimbusRoman-BoldItalic",
      "D050000L",               "StandardSymbolsPS"};

  // ---- Macintosh names ----
  std::vector<std::string> mac;
  for (const std::string& l : read_lines(data + "/mac_glyph_names.txt"))
    if (!l.empty() && l[0] != '#') mac.push_back(l);
  if (mac.size() != 258) die("the Macintosh name list must hold 258 names");

  // ---- write ----
  std::ostringstream o;
  o << "// Generated by gen_tables from the glyph list, fontTools' encodings, ICU and\n"
       "// the fonts-urw-base35 metrics. Do not edit.\n"
       "#include \"fonts/tables/generated.h\"\n#include \"fonts/tables/widths.h\"\n\nnamespace dovel_fonts::tables::gen {\n";
  write_name_table(o, "glyph_list", names);
  o << "const NameTable kGlyphList{glyph_list_names, " << names.size() << ", glyph_list_slots, ";
  {
    std::uint32_t size = 4;
    while (size < names.size() * 2) size *= 2;
    o << size - 1 << ", " << longest(names) << "};\n";
  }
  std::vector<std::uint32_t> pool;
  o << "const std::uint32_t kGlyphListText[] = {";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    o << ((pool.size() << 3) | texts[i].size()) << (i % 16 == 15 ? ",\n" : ",");
    pool.insert(pool.end(), texts[i].begin(), texts[i].end());
  }
  o << "};\nconst char32_t kGlyphTextPool[] = {";
  for (std::size_t i = 0; i < pool.size(); ++i) o << "0x" << hex(pool[i]) << (i % 16 == 15 ? ",\n" : ",");
  o << "};\nconst std::uint32_t kGlyphListAglCount = " << agl_count << ";\n";
  o << "const std::uint32_t kReverseCount = " << reverse.size() << ";\nconst std::uint32_t kReverseCodePoints[] = {";
  for (auto& [cp, n] : reverse) o << "0x" << hex(cp) << ",";
  o << "};\nconst std::uint16_t kReverseNames[] = {";
  for (auto& [cp, n] : reverse) o << seen.at(n) << ",";
  o << "};\n";

  for (int e = 0; e < kEnc; ++e)
    write_pool(o, "encoding" + std::to_string(e) + "_by_code", enc[e]);
  o << "const NamePool kEncodingNames[kEncodingCount] = {";
  for (int e = 0; e < kEnc; ++e) o << "encoding" << e << "_by_code,";
  o << "};\n";
  for (int e = 0; e < kEnc; ++e) {
    std::vector<std::string> inv;
    std::vector<int> codes;
    for (int c = 0; c < 256; ++c) {
      if (enc[e][c].empty() || std::find(inv.begin(), inv.end(), enc[e][c]) != inv.end()) continue;
      inv.push_back(enc[e][c]);
      codes.push_back(c);
    }
    write_name_table(o, "enc" + std::to_string(e), inv);
    o << "static const std::uint8_t enc" << e << "_codes[] = {";
    for (int c : codes) o << c << ",";
    if (codes.empty()) o << "0";
    o << "};\n";
  }
  o << "const NameTable kEncodingInverse[kEncodingCount] = {\n";
  for (int e = 0; e < kEnc; ++e) {
    std::size_t count = 0;
    std::vector<std::string> inv;
    for (int c = 0; c < 256; ++c)
      if (!enc[e][c].empty() && std::find(inv.begin(), inv.end(), enc[e][c]) == inv.end()) inv.push_back(enc[e][c]);
    count = inv.size();
    std::uint32_t size = 4;
    while (size < count * 2) size *= 2;
    o << "{enc" << e << "_names, " << count << ", enc" << e << "_slots, " << size - 1 << ", " << longest(inv)
      << "},\n";
  }
  o << "};\nconst std::uint8_t* const kEncodingInverseCodes[kEncodingCount] = {";
  for (int e = 0; e < kEnc; ++e) o << "enc" << e << "_codes,";
  o << "};\n";

  // STD14_WIDTHS (widths.h): rows 0-11 by WinAnsi byte from the upright
  // faces (obliques repeat them, Times' italics are their own), rows 12 and
  // 13 by the Symbol and ZapfDingbats codes; positions without a glyph in the
  // PDF core fonts hold 0.
  std::vector<std::map<std::string, int>> face_widths(14);
  std::vector<std::map<int, int>> face_code_widths(14);
  for (int f = 0; f < 14; ++f) {
    Afm a = read_afm(afm_dir + "/" + kFaceFiles[f] + ".afm");
    for (auto& [n, w] : a.widths) face_widths[f].emplace(n, w);
    std::map<std::string, int> by_name(face_widths[f]);
    for (auto& [c, n] : a.coded) face_code_widths[f][c] = by_name[n];
  }
  o << "}  // namespace dovel_fonts::tables::gen\n\nnamespace dovel_fonts::tables {\n"
       "const std::array<WidthRow, kFaces> STD14_WIDTHS = {{\n";
  static const int kRowFace[12] = {0, 1, 0, 1, 8, 9, 10, 11, 4, 5, 4, 5};
  for (int row = 0; row < 12; ++row) {
    o << "{{";
    for (int b = 0; b < 256; ++b) {
      std::string n = b >= 32 ? enc[1][b] : std::string();
      if (n == "nbspace") n = "space";
      if (n == "sfthyphen") n = "hyphen";
      int w = 0;
      if (!n.empty()) {
        auto it = face_widths[kRowFace[row]].find(n);
        if (it == face_widths[kRowFace[row]].end()) die("no width for " + n);
        w = it->second;
      }
      o << w << ",";
    }
    o << "}},\n";
  }
  for (int f : {13, 12}) {
    o << "{{";
    for (int b = 0; b < 256; ++b) {
      bool empty = b < 32 || b == 127 || b == 240 || b == 255 || (f == 13 && b >= 127 && b <= 159) ||
                   (f == 12 && b >= 142 && b <= 160);
      auto it = face_code_widths[f].find(b);
      o << (!empty && it != face_code_widths[f].end() ? it->second : 0) << ",";
    }
    o << "}},\n";
  }
  o << "}};\n}  // namespace dovel_fonts::tables\n\nnamespace dovel_fonts::tables::gen {\n";

  std::string tables_line = "const NameTable kFaceWidthNames[kFaceCount] = {\n";
  std::string widths_line = "const std::uint16_t* const kFaceWidths[kFaceCount] = {";
  for (int f = 0; f < 14; ++f) {
    Afm a = read_afm(afm_dir + "/" + kFaceFiles[f] + ".afm");
    std::vector<std::string> wn;
    std::vector<int> wv;
    std::map<std::string, bool> dup;
    for (auto& [n, w] : a.widths) {
      if (dup[n]) continue;
      dup[n] = true;
      wn.push_back(n);
      wv.push_back(w);
    }
    std::string var = "face" + std::to_string(f);
    write_name_table(o, var, wn);
    o << "static const std::uint16_t " << var << "_widths[] = {";
    for (int w : wv) o << w << ",";
    o << "};\n";
    std::uint32_t size = 4;
    while (size < wn.size() * 2) size *= 2;
    tables_line += "{" + var + "_names, " + std::to_string(wn.size()) + ", " + var + "_slots, " +
                   std::to_string(size - 1) + ", " + std::to_string(longest(wn)) + "},\n";
    widths_line += var + "_widths,";
  }
  o << tables_line << "};\n" << widths_line << "};\n";
  o << "const std::string_view kMacGlyphNames[258] = {";
  for (auto& n : mac) o << quote(n) << ",\n";
  o << "};\n}  // namespace dovel_fonts::tables::gen\n";

  std::ofstream out(argv[3]);
  out << o.str();
  if (!out) die(std::string("cannot write ") + argv[3]);
  return 0;
}
