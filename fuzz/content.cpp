// The editing content tokenizer with inline images: whole buffers and
// buffers split into pieces. Operations lie inside the bytes in order, and
// content the tokenizer calls editable (nothing skipped, no inline image
// of uncertain extent) written back tokenizes to the same operators. Left
// out: inline images (the "EI" search looks at what follows the image, and
// written content differs there in spacing) and an "R" operator after
// numbers (written as "0 0 R", a whole Real and an Integer before it read
// back as a reference). Reading each operation over the last one gives the
// same operations and counts. The common tokens read straight from the bytes
// give what the general object reader gives, bit for bit, whole and in pieces.
#include <algorithm>

#include "common.h"
#include "content/ops.h"
#include "content/reference_ops.h"
#include "content/writer.h"

namespace {

void check_ranges(const dovel_content::Parsed& parsed, std::size_t size) {
    std::size_t last = 0;
    for (const auto& op : parsed.ops) {
        dovel_fuzz::check(op.start <= op.end && op.end <= size, "operation inside its bytes");
        dovel_fuzz::check(op.start >= last, "operations in order");
        last = op.end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    std::vector<std::size_t> ends;
    const std::uint8_t pieces = in.byte() % 4;
    for (std::uint8_t i = 0; i < pieces; ++i) ends.push_back(in.u16());
    const auto bytes = in.rest();
    for (auto& end : ends) end = std::min(end, bytes.size());
    std::sort(ends.begin(), ends.end());
    ends.push_back(bytes.size());

    const auto parsed = dovel_content::parse(bytes);
    check_ranges(parsed, bytes.size());
    const auto split = dovel_content::parse_pieces(bytes, ends);
    // Reading every operation over one Op gives what reading each anew gives.
    {
        dovel_content::Ops it(bytes, ends);
        dovel_content::Op op;
        std::size_t n = 0;
        bool same = true;
        while (it.next_into(op)) {
            same = same && n < split.ops.size() && op == split.ops[n];
            ++n;
        }
        dovel_fuzz::check(same && n == split.ops.size() && op == dovel_content::Op(), "operations read in place");
        dovel_fuzz::check(it.skipped() == split.skipped && it.uncertain_images() == split.uncertain_images &&
                              it.edges() == split.edges,
                          "counts read in place");
    }
    dovel_fuzz::check(dovel_content::testing::first_difference(bytes).empty(), "quick readings as the general reading");
    dovel_fuzz::check(dovel_content::testing::first_difference(bytes, ends).empty(),
                      "quick readings as the general reading, in pieces");
    const bool ambiguous = std::any_of(parsed.ops.begin(), parsed.ops.end(),
                                       [](const auto& op) { return op.operator_ == "R" || op.operator_ == "BI"; });
    if (ambiguous || parsed.skipped != 0 || parsed.uncertain_images != 0) return 0;
    const auto written = dovel_content::serialize_ops(parsed.ops);
    const auto again = dovel_content::parse(written);
    dovel_fuzz::check(again.ops.size() == parsed.ops.size(), "written operations tokenize to as many");
    for (std::size_t i = 0; i < again.ops.size(); ++i)
        dovel_fuzz::check(again.ops[i].operator_ == parsed.ops[i].operator_, "written operators tokenize back");

    check_ranges(split, bytes.size());
    dovel_fuzz::check(split.edges.size() <= ends.size(), "one edge pair per piece");
    return 0;
}
