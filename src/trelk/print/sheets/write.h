// The spool writer: the print-ready PDF exactly as read, followed by one
// incremental update. Changed pages are new versions of the same objects,
// new objects are numbered from `Sheets::next_number` on, and a new
// cross-reference section (a classic table, or a stream when the newest
// section of the file is one) points back at the old one.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "trelk/print/sheets/obj.h"
#include "trelk/print/sheets/plan.h"
#include "trelk/print/sheets/read.h"

namespace trelk_print::sheets {

// Collated copies written into one document.
struct Repeat {
    std::uint32_t copies = 1;  // fewer than 2: no repetition
    bool both_sides = false;   // the driver prints on both sides of the paper
    friend bool operator==(const Repeat&, const Repeat&) = default;
};

// Limits of the copies section.
inline constexpr std::uint64_t kMaxCopyPages = 100'000;
inline constexpr std::uint64_t kMaxCopyBytes = 64ULL << 20;

// (number, generation, offset of "N G obj") of each object written.
using ObjectTable = std::vector<std::tuple<std::uint32_t, std::uint16_t, std::uint64_t>>;

void write_obj(std::vector<std::uint8_t>& out, const Obj& object);
void write_dict(std::vector<std::uint8_t>& out, const Dict& entries);
// "/" and the name, every byte outside 0x21-0x7E or a delimiter as #XX.
void write_name(std::vector<std::uint8_t>& out, std::string_view name);
// Records the object at the buffer's end and writes its header line.
void new_object(std::vector<std::uint8_t>& out, std::uint32_t number, std::uint16_t generation, ObjectTable& table);

}  // namespace trelk_print::sheets
