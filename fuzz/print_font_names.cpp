// Distinct names for embedded fonts: a document from bytes with every
// TrueType and OpenType program renamed under a 4 MiB decode budget, the
// result opened again and renamed a second time; and the bytes themselves
// as a font program renamed.
#include <cstdint>
#include <memory>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "print/font_names.h"
#include "print/sfnt.h"

namespace {

using namespace dovel_print::font_names;
using Buffer = std::vector<std::uint8_t>;

void check_program(dovel_fuzz::Bytes program) {
    auto renamed = renamed_program(program, "DovelPrint1");
    if (!renamed) return;
    const std::size_t padded = (program.size() + 3) / 4 * 4;
    dovel_fuzz::check(renamed->size() >= padded + 6, "the table is appended after the padded program");
    std::size_t changed = 0;
    for (std::size_t k = 0; k < program.size(); ++k) changed += program[k] != (*renamed)[k];
    dovel_fuzz::check(changed <= 16, "only the table record and the adjustment change");
}

std::optional<Buffer> renamed_file(std::shared_ptr<const Buffer> bytes) {
    DecodeBudget budget(dovel_fuzz::kDecodeLimit, dovel_cos::budget::kUnbounded);
    auto out = distinct_within(std::move(bytes), budget);
    if (!out) {
        dovel_fuzz::check(!out.error().message().empty(), "an error has a text");
        return std::nullopt;
    }
    return *out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_program(dovel_fuzz::Bytes(data, size));
    auto first = renamed_file(std::make_shared<const Buffer>(data, data + size));
    if (!first) return 0;
    auto written = std::make_shared<const Buffer>(std::move(*first));
    dovel_fuzz::check(dovel_cos::document::Document::open(written).has_value(), "the written file opens");
    (void)renamed_file(written);
    return 0;
}
