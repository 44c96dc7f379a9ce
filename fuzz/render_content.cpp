// The renderer's content tokenizer with inline images, typed instructions
// and checking mode; small inline images decoded; and the page content
// reader over streams carved from the input. The tokenizer always moves
// forward and stays inside its bytes; the reader never hands out more than
// asked for or than its limit.
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "lurra/syntax/content.h"
#include "lurra/syntax/page/content_reader.h"

namespace {

using namespace lurra_syntax;

constexpr std::size_t kMaxInstructions = 1'000'000;
// Inline images decoded at most this big (width × height, fax columns).
constexpr std::int64_t kMaxImagePixels = 1 << 16;
constexpr std::int64_t kMaxColumns = 4096;

// An inline image small enough to decode here: its size and, for fax
// data, its columns bounded.
void decode_small(const object::Stream& image) {
    const auto w = image.dict.get<std::int64_t>("W").value_or(image.dict.get<std::int64_t>("Width").value_or(0));
    const auto h = image.dict.get<std::int64_t>("H").value_or(image.dict.get<std::int64_t>("Height").value_or(0));
    if (w <= 0 || h <= 0 || w > kMaxImagePixels || h > kMaxImagePixels || w * h > kMaxImagePixels) return;
    for (const char* key : {"DP", "DecodeParms"})
        if (auto p = image.dict.get<object::Dict>(key))
            if (p->get<std::int64_t>("Columns").value_or(0) > kMaxColumns) return;
    filter::ImageHints hints;
    hints.width = static_cast<std::uint32_t>(w);
    hints.height = static_cast<std::uint32_t>(h);
    auto raw = image.raw_data();
    auto out = image.decode_raw_within(std::move(*raw), hints, dovel_fuzz::kDecodeLimit);
    if (out && out->image) dovel_fuzz::check(out->image->width > 0 || out->data.size() == 0, "image has a width");
}

void walk(dovel_fuzz::Bytes bytes, bool checking, bool images) {
    content::TypedIter it(bytes, checking);
    std::size_t last = 0;
    for (std::size_t n = 0; n < kMaxInstructions; ++n) {
        auto instruction = it.next();
        if (!instruction) break;
        dovel_fuzz::check(it.offset() <= bytes.size(), "tokenizer inside its bytes");
        dovel_fuzz::check(it.offset() >= last, "tokenizer moves forward");
        last = it.offset();
        dovel_fuzz::check(instruction->instruction().operands.size() <= content::OPERAND_LIMIT, "operands capped");
        if (instruction->kind == content::Kind::InlineImage) {
            dovel_fuzz::check(instruction->image() != nullptr, "inline image instruction holds its image");
            if (images) decode_small(*instruction->image());
        }
        dovel_fuzz::check(instruction->number_count <= 6, "at most six numbers");
        (void)instruction->shows_text();
    }
}

// Streams carved from the bytes at 0x00 bytes, each with a filter chosen by
// the selector, read through the content reader in small windows.
void read_pieces(std::uint8_t selector, dovel_fuzz::Bytes bytes) {
    static const char* const kDicts[] = {
        "<< >>",
        "<< /Filter /FlateDecode >>",
        "<< /Filter /ASCIIHexDecode >>",
        "<< /Filter /RunLengthDecode >>",
        "<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >> >>",
        "<< /Filter [/ASCIIHexDecode /FlateDecode] >>",
    };
    std::vector<object::Stream> streams;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= bytes.size() && streams.size() < 8; ++k) {
        if (k < bytes.size() && bytes[k] != 0) continue;
        const char* text = kDicts[(selector + streams.size()) % 6];
        byte_reader::Reader r(byte_reader::Bytes(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)));
        auto dict = object::Dict::read(r, {});
        streams.push_back(object::Stream{*dict, bytes.subspan(start, k - start)});
        start = k + 1;
    }
    page::ContentReader reader(std::move(streams), selector & 1);
    std::vector<std::uint8_t> out;
    std::uint64_t total = 0;
    const std::size_t window = 1 + selector % 61;
    for (;;) {
        const std::size_t before = out.size();
        const std::size_t n = reader.read_into(out, window);
        dovel_fuzz::check(n <= window && out.size() == before + n, "reader appends at most what was asked");
        if (n == 0) break;
        total += n;
        dovel_fuzz::check(total <= reader.limit(), "reader within its limit");
        if (out.size() > dovel_fuzz::kDecodeLimit) break;
    }
    walk(out, false, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Bytes bytes(data, size);
    walk(bytes, false, true);
    walk(bytes, true, false);
    if (size > 0) read_pieces(data[0], bytes.subspan(1));
    return 0;
}
