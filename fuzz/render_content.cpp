// The renderer's content tokenizer with inline images, typed instructions
// and checking mode. It always moves forward and stays inside its bytes.
#include "common.h"
#include "lurra/syntax/content.h"

namespace {

constexpr std::size_t kMaxInstructions = 1'000'000;

void walk(dovel_fuzz::Bytes bytes, bool checking) {
    lurra_syntax::content::TypedIter it(bytes, checking);
    std::size_t last = 0;
    for (std::size_t n = 0; n < kMaxInstructions; ++n) {
        auto instruction = it.next();
        if (!instruction) break;
        dovel_fuzz::check(it.offset() <= bytes.size(), "tokenizer inside its bytes");
        dovel_fuzz::check(it.offset() >= last, "tokenizer moves forward");
        last = it.offset();
        dovel_fuzz::check(instruction->instruction.operands.size() <= lurra_syntax::content::OPERAND_LIMIT,
                          "operands capped");
        if (instruction->kind == lurra_syntax::content::Kind::InlineImage)
            dovel_fuzz::check(instruction->image() != nullptr, "inline image instruction holds its image");
        (void)instruction->shows_text();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Bytes bytes(data, size);
    walk(bytes, false);
    walk(bytes, true);
    return 0;
}
