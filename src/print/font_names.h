// Distinct names for embedded fonts: before a print-ready PDF is spooled,
// every embedded TrueType or OpenType program gets a font name of its own,
// "DovelPrint{n}", inside its 'name' table and in every font dictionary and
// font descriptor that uses it, so no two different programs of one job
// share a name. A program that can't be renamed safely is left exactly as it
// was, with the names of its fonts.
//
// Renaming only appends to a program: the rebuilt 'name' table goes after
// the old bytes (padded to four), its table record points at it, and the
// 'head' checkSumAdjustment is recomputed.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cos/budget.h"
#include "cos/bytes.h"
#include "cos/document/document.h"
#include "cos/error.h"

namespace dovel_print::font_names {

using dovel_cos::CosError;
using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;

// The decode limit the file is opened with.
inline constexpr std::uint64_t kOpenLimit = 1073741824;
// Most decoded bytes of one font program.
inline constexpr std::uint64_t kProgramLimit = 67108864;
// The decode budget the spool front passes (no item count).
inline constexpr std::uint64_t kSpoolBudgetBytes = 536870912;
// Most tables of a program renamed.
inline constexpr std::uint16_t kMaxTables = 256;
// A rebuilt 'name' table's 16-bit limits: header and records, string
// storage offsets, kept records.
inline constexpr std::uint32_t kMax16 = 65535;
// Where checkSumAdjustment leads the sum of a whole program.
inline constexpr std::uint32_t kChecksumMagic = 0xB1B0AFBA;

// One program chosen for renaming.
struct Program {
    std::string name;         // "DovelPrint{n}", n from 1 in the order found
    bool font_file2 = false;  // reached through /FontFile2 (else /FontFile3)
    friend bool operator==(const Program&, const Program&) = default;
};

// What the scan found.
struct Found {
    std::map<ObjRef, Program> programs;
    // Font descriptor given by reference → its program.
    std::map<ObjRef, ObjRef> descriptors;

    // The program of a simple font or CIDFont dictionary, recorded under a
    // new name when first seen; none when the font embeds no TrueType or
    // OpenType program by reference.
    std::optional<ObjRef> add(const Document& doc, const Dict& font);
};

// Sets `key` to the new name, keeping a subset tag ("ABCDEF+") of the old
// Name; set even when absent.
void rename(Dict& dict, std::string_view key, std::string_view new_name);

// The 'name' table rebuilt with the new name in the family, full, unique,
// PostScript, typographic, WWS and variation names; none when the old table
// can't be rebuilt within its limits.
std::optional<std::vector<std::uint8_t>> renamed_table(std::span<const std::uint8_t> old, std::string_view new_name);

// The decoded program with a renamed 'name' table appended and its
// checksums set; none when it isn't an sfnt that can be renamed safely.
std::optional<std::vector<std::uint8_t>> renamed_program(std::span<const std::uint8_t> program,
                                                         std::string_view new_name);

// The file written again with every embedded TrueType and OpenType program
// renamed; none when no program was renamed. Decoding is charged to
// `budget`.
std::expected<std::optional<std::vector<std::uint8_t>>, CosError> distinct_within(dovel_cos::bytes::Buffer pdf,
                                                                                  DecodeBudget& budget);

}  // namespace dovel_print::font_names
