/*
 * Exercises a parsed document in three separate passes: over its object numbers, over its page
 * tree, and through both writers and back. The first two take a deadline and add to the caller's
 * Counts, while the third fills Saved and has no deadline. A returned string means that a checked
 * property did not hold. An empty result also covers a pass that ended early, so a caller must
 * read out_of_time to learn whether the deadline cut the walk short.
 */
#include "sweep/walk.h"

#include <time.h>

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "content/ops.h"
#include "cos/full_save.h"
#include "cos/incremental.h"
#include "lurra/syntax/content.h"
#include "model/document_source.h"

namespace dovel_sweep {

// The reading belongs to the calling thread, so a deadline has to be computed from now() on the
// same thread that runs the walk.
Clock::time_point Clock::now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

using dovel_cos::document::Document;
using dovel_cos::object::Object;

Counts& Counts::operator+=(const Counts& o) {
    objects += o.objects;
    unreadable += o.unreadable;
    streams += o.streams;
    undecodable += o.undecodable;
    decoded_bytes += o.decoded_bytes;
    pages += o.pages;
    operations += o.operations;
    instructions += o.instructions;
    // Sticky: once one merged walk ran out of time, the total stays marked.
    out_of_time = out_of_time || o.out_of_time;
    return *this;
}

namespace {

bool late(Clock::time_point deadline, Counts& counts) {
    if (Clock::now() < deadline) return false;
    counts.out_of_time = true;
    return true;
}

// A stream that is refused or fails adds nothing to decoded_bytes, so in load_all it uses up none
// of the document budget.
void decode(const dovel_cos::object::Stream& stream, std::uint64_t limit, Counts& counts) {
    auto bytes = stream.decoded_within(limit);
    if (!bytes) {
        ++counts.undecodable;
        return;
    }
    ++counts.streams;
    counts.decoded_bytes += bytes->size();
}

// The page's content streams joined, with the end offset of each piece.
void page_content(const Document& doc, const dovel_model::Page& page, std::vector<std::uint8_t>& joined,
                  std::vector<std::size_t>& ends) {
    // Contents may be one stream or an array of them; both become a list of parts. A page without
    // usable contents leaves the outputs empty and is still tokenized, as zero bytes.
    const Object* contents = page.dict.get("Contents");
    if (!contents) return;
    auto value = doc.resolve(*contents);
    if (!value) return;
    std::vector<Object> parts;
    if (const auto* array = value->as_array()) {
        parts.assign(array->begin(), array->end());
    } else {
        parts.push_back(*value);
    }
    for (const Object& part : parts) {
        auto resolved = doc.resolve(part);
        const auto* stream = resolved ? resolved->as_stream() : nullptr;
        if (!stream) continue;
        auto bytes = stream->decoded_within(kStreamLimit);
        if (!bytes) continue;
        joined.insert(joined.end(), bytes->begin(), bytes->end());
        // The newline keeps the last token of one piece from running into the first of the next,
        // and it counts as part of the piece: pieces of 3 and 5 bytes give ends 4 and 10. A
        // skipped part adds no end, so positions in ends need not match positions in the array.
        joined.push_back('\n');
        ends.push_back(joined.size());
    }
}

std::optional<std::string> tokenize(std::span<const std::uint8_t> bytes, std::span<const std::size_t> ends,
                                    Counts& counts) {
    dovel_content::Ops ops(bytes, ends);
    std::size_t last = 0;
    // Reaching the instruction cap ends the loop quietly; it is not reported as an error.
    for (std::uint64_t n = 0; n < kMaxInstructions; ++n) {
        auto op = ops.next();
        if (!op) break;
        // Operations may touch but not overlap: after one spanning 4 to 10, a start of 10 passes
        // and a start of 9 fails.
        if (op->start > op->end || op->end > bytes.size() || op->start < last)
            return "content operation outside its bytes or out of order";
        last = op->end;
        ++counts.operations;
    }
    lurra_syntax::content::TypedIter it(bytes);
    for (std::uint64_t n = 0; n < kMaxInstructions; ++n) {
        if (!it.next()) break;
        // An offset equal to the size is valid, since that is where a tokenizer stands after
        // consuming everything.
        if (it.offset() > bytes.size()) return "renderer tokenizer past its bytes";
        ++counts.instructions;
    }
    return std::nullopt;
}

std::optional<std::string> geometry(const Document& doc, const dovel_model::Page& page) {
    const auto crop = page.crop(doc);
    for (double v : crop)
        if (!std::isfinite(v)) return "page crop box not finite";
    const unsigned rotation = page.rotation(doc);
    // Accepts exactly 0, 90, 180 and 270; 45 fails the first test and 360 the second.
    if (rotation % 90 != 0 || rotation >= 360) return fmt::format("page rotation {}", rotation);
    const auto [w, h] = page.display_size(doc);
    if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0) return "page display size not finite";
    // NaN compares false with everything, so the sign test alone would let it through. A zero
    // display size is accepted above, but a zero unit is not.
    const double unit = page.user_unit(doc);
    if (!std::isfinite(unit) || unit <= 0) return "user unit not positive";
    (void)page.view_matrix(doc);
    return std::nullopt;
}

}  // namespace

std::size_t page_count(const Document& doc) { return dovel_model::pages(doc).size(); }

void load_all(const Document& doc, Clock::time_point deadline, Counts& counts, std::uint64_t stream_limit) {
    std::uint64_t budget = kDocumentBudget;
    for (std::uint32_t number : doc.object_numbers()) {
        // Unreadable objects use up the limit too, so a document full of broken entries still
        // stops. Totals already in counts on entry are included.
        if (counts.objects + counts.unreadable >= kMaxObjects || late(deadline, counts)) return;
        auto loaded = doc.try_get(number);
        if (!loaded || !*loaded) {
            ++counts.unreadable;
            continue;
        }
        ++counts.objects;
        const auto* stream = (*loaded)->as_stream();
        if (!stream) continue;
        const std::uint64_t before = counts.decoded_bytes;
        // With the default limits, eight streams of 67,108,864 bytes use up the budget exactly,
        // and later streams are then decoded with a limit of 0. The min in the subtraction keeps
        // the unsigned budget from wrapping.
        decode(*stream, std::min(stream_limit, budget), counts);
        budget -= std::min(budget, counts.decoded_bytes - before);
    }
}

std::optional<std::string> walk_pages(const Document& doc, Clock::time_point deadline, Counts& counts) {
    dovel_model::DocumentSource source(doc);
    auto root = doc.root();
    // A document without a readable root or Pages reference has nothing to walk, which is not a
    // broken invariant.
    if (!root) return std::nullopt;
    auto catalog = doc.dict(Object(*root));
    const auto pages_ref = catalog ? catalog->reference("Pages") : std::nullopt;
    if (!pages_ref) return std::nullopt;
    dovel_model::PageTree tree(source, *pages_ref);
    while (auto page = tree.next()) {
        // Time is checked only between pages, so a page once begun is finished.
        if (late(deadline, counts)) return std::nullopt;
        ++counts.pages;
        if (auto bad = geometry(doc, *page)) return bad;
        std::vector<std::uint8_t> joined;
        std::vector<std::size_t> ends;
        page_content(doc, *page, joined, ends);
        if (auto bad = tokenize(joined, ends, counts)) return bad;
    }
    return std::nullopt;
}

namespace {

// Takes the bytes by value and moves them into shared storage, which avoids copying a whole saved
// file.
std::expected<Document, dovel_cos::CosError> reopen(std::vector<std::uint8_t> bytes,
                                                    const std::optional<std::string>& password) {
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    if (password) return Document::open_with_password(std::move(buffer), *password);
    return Document::open(std::move(buffer));
}

std::optional<std::string> check_saved(const char* kind, std::expected<std::vector<std::uint8_t>, dovel_cos::CosError> written,
                                       std::size_t pages, const std::optional<std::string>& password,
                                       Saved& saved) {
    // A writer may decline a document; that is counted and not treated as a failure, so a refused
    // full save still lets the incremental one run.
    if (!written) {
        ++saved.refused;
        return std::nullopt;
    }
    auto again = reopen(std::move(*written), password);
    if (!again) return fmt::format("{} save does not reopen: {}", kind, again.error().message());
    const std::size_t now = page_count(*again);
    // A save keeps the pages the document's walk reads: no fewer, and no
    // more either (a tree written with pages that were not read claims
    // what is not there).
    if (now != pages) return fmt::format("{} save reopens with {} pages instead of {}", kind, now, pages);
    // Reached only after the file has reopened with the right page count.
    ++saved.saved;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> save_and_reopen(const Document& doc, const std::optional<std::string>& password,
                                           Saved& saved) {
    dovel_cos::writer::WriteOptions options;
    options.id_seed = 1;
    options.instance_bytes = std::array<std::uint8_t, 16>{};
    // Counted once, before either save, as the yardstick for both.
    const std::size_t pages = page_count(doc);
    if (auto bad = check_saved("full", dovel_cos::writer::write_full(doc, options), pages, password, saved))
        return bad;
    return check_saved("incremental", dovel_cos::writer::write_incremental(doc, options), pages, password,
                       saved);
}

}  // namespace dovel_sweep
