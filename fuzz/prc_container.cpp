// The PRC reader: the container parsed under a 64 MiB ceiling, then a bit
// reader over each section (and, when the container is refused, over the
// raw bytes) reading a schema and a sequence of values and arrays that the
// first input bytes choose. Positions stay inside the bytes, the budgets
// only decrease, every refusal has a message.
#include <cstdint>
#include <vector>

#include "common.h"
#include "prc/arrays.h"
#include "prc/bits.h"
#include "prc/container.h"
#include "prc/schema.h"
#include "testing/prc.h"

namespace {

constexpr std::uint64_t kLimit = 64ull << 20;
constexpr std::size_t kChoices = 16;
constexpr int kReads = 256;

namespace arrays = dovel_prc::arrays;

// One read chosen by a byte; false once the reader has failed.
bool read_one(dovel_prc::BitReader& r, const dovel_prc::Schema& schema, std::uint8_t choice) {
    const std::uint8_t arg = choice >> 4;
    const auto mode = static_cast<arrays::Mode>(arg % 3);
    switch (choice % 16) {
    case 0: return r.bit().has_value();
    case 1: return r.byte().has_value();
    case 2: return r.unsigned_integer().has_value();
    case 3: return r.integer().has_value();
    case 4: return r.integer_vbn(arg * 3).has_value();
    case 5: return r.nbits_then_unsigned().has_value();
    case 6: return r.float_as_bytes().has_value();
    case 7: return r.string().has_value();
    case 8: return r.double_().has_value();
    case 9: return arrays::bool_array(r, std::uint64_t{arg} << (arg / 2)).has_value();
    case 10: return arrays::short_array(r, arg + 1).has_value();
    case 11: return arrays::character_array(r, arg + 1, mode, arg & 1).has_value();
    case 12: return arrays::huffman(r, arg + 1, arg & 1).has_value();
    case 13: return arrays::compressed_indice_array(r, mode).has_value();
    case 14: return arrays::compressed_integer_array(r).has_value();
    default: return schema.skip_added_fields(arg, r).has_value();
    }
}

void read_section(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> choices) {
    dovel_prc::BitReader r(bytes);
    r.use_double_table(dovel_testing::prc::complete_double_table());
    auto schema = dovel_prc::Schema::read(r);
    if (!schema) {
        dovel_fuzz::check(!schema.error().message().empty(), "a schema refusal has a message");
        schema = dovel_prc::Schema();
    }
    std::uint64_t elements = r.elements_left(), steps = r.steps_left();
    for (int i = 0; i < kReads && !choices.empty(); ++i) {
        const bool ok = read_one(r, *schema, choices[i % choices.size()]);
        dovel_fuzz::check(r.position() <= 8 * bytes.size(), "reads stay inside the bytes");
        dovel_fuzz::check(r.elements_left() <= elements && r.steps_left() <= steps, "budgets only decrease");
        elements = r.elements_left();
        steps = r.steps_left();
        if (!ok) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t n = size < kChoices ? size : kChoices;
    const std::span<const std::uint8_t> choices(data, n);
    const std::span<const std::uint8_t> bytes(data + n, size - n);
    auto file = dovel_prc::PrcFile::parse_with_limit(bytes, kLimit);
    if (!file) {
        dovel_fuzz::check(!file.error().message().empty(), "a refusal has a message");
        read_section(bytes, choices);
        return 0;
    }
    std::uint64_t total = file->model_file.size();
    for (const auto& u : file->uncompressed_files) total += u.size();
    for (const auto& fs : file->file_structures) {
        for (const auto& p : fs.pictures) total += p.size();
        for (const auto* s : {&fs.globals, &fs.tree, &fs.tessellation, &fs.geometry, &fs.extra_geometry}) {
            total += s->size();
            read_section(*s, choices);
        }
    }
    dovel_fuzz::check(total <= kLimit, "everything inflated or copied stays within the ceiling");
    read_section(file->model_file, choices);
    return 0;
}
