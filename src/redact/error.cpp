/*
 * Turns a redaction error into the English sentence shown to the user. `message` visits the
 * variant `v_` and picks the text by the type it holds, filling in page numbers and counts where
 * the error carries them. The shared JBIG2 case is worded by a helper because its sentence has two
 * forms, and errors passed on from other parts supply their own text.
 */
#include "redact/error.h"

#include <type_traits>

namespace dovel_redact {

namespace {

// Only the first half depends on `images`; the ending is common to both forms. With 2 it begins "2
// item(s) share JBIG2 symbol data", while 0 means no item can be counted as the sharer, so the
// text speaks of "something else in the file" instead of "0 item(s)".
std::string shared_jbig2_text(std::uint64_t images) {
    const std::string first =
        images == 0 ? std::string("something else in the file refers to JBIG2 symbol data shared with something "
                                  "being removed")
                    : fmt::format("{} item(s) share JBIG2 symbol data with something being removed and can't be "
                                  "stored without it",
                                  images);
    return fmt::format("{}, so that data, which can show what was removed, would stay in the file; this was refused",
                       first);
}

}  // namespace

std::string RedactError::message() const {
    // The lambda names std::string as its return type because some branches return literals and
    // others formatted strings, and std::visit needs the same type from every alternative.
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            // `e` is a const reference, so without the decay no comparison with a plain error type
            // would ever be true and every error would fall to the last branch.
            if constexpr (std::is_same_v<T, NoMarks>) {
                return "there are no redaction marks to apply";
            } else if constexpr (std::is_same_v<T, UnreadablePage>) {
                return fmt::format("page {} has content that can't be read, so it can't be redacted safely", e.page);
            } else if constexpr (std::is_same_v<T, PageCountMismatch>) {
                return "the document's page tree and its rendered pages disagree on how many pages there are, so "
                       "the redaction could not be verified; nothing was changed";
            } else if constexpr (std::is_same_v<T, MarksWithoutArea>) {
                std::string where;
                // The lead-in is added before the first page only, and a comma before each later
                // one: page 4 alone gives " on page 4", pages 2 and 5 give " on pages 2, 5". With
                // no pages `where` stays empty and the sentence still reads properly without it.
                for (std::size_t i = 0; i < e.pages.size(); ++i)
                    where += fmt::format("{}{}", i == 0 ? (e.pages.size() == 1 ? " on page " : " on pages ") : ", ",
                                         e.pages[i]);
                return fmt::format(
                    "{} redaction mark(s){} have no readable area (neither usable QuadPoints nor a usable Rect), so "
                    "the text under them can't be known; nothing was redacted. Remove those marks or mark the text "
                    "again, then apply again",
                    e.count, where);
            } else if constexpr (std::is_same_v<T, StillFound>) {
                return fmt::format(
                    "redaction could not be verified: {} item(s) were still found under the marks, so nothing was "
                    "changed",
                    e.count);
            } else if constexpr (std::is_same_v<T, UnsafePattern>) {
                // The reason comes from `pattern_guard` and lands in mid-sentence, between the
                // colon and the semicolon, so its texts should be clauses without a final stop.
                return fmt::format("page {} cannot be redacted safely: {}; nothing was changed", e.page,
                                   pattern_guard::message(e.problem));
            } else if constexpr (std::is_same_v<T, Message>) {
                return e.text;
            } else if constexpr (std::is_same_v<T, VerticalText>) {
                return fmt::format(
                    "page {} has vertical-writing text while a redaction mark is pending, and Dovel cannot tell "
                    "whether that text lies under the mark yet, so nothing was changed",
                    e.page);
            } else if constexpr (std::is_same_v<T, AppearanceBudget>) {
                return "redaction appearance has invalid geometry or exceeds the 8 MiB budget; reduce the marked "
                       "area, turn off repeated text or apply fewer pages at once (nothing was redacted)";
            } else if constexpr (std::is_same_v<T, UnreadableCreatedStream>) {
                return "a stream the redaction created can't be read back, so the result can't be proven";
            } else if constexpr (std::is_same_v<T, TagsUncleanable>) {
                return "the document's tags can't be cleaned completely (an element written in place, or a "
                       "structure tree too large or too deep to follow); the operation was refused";
            } else if constexpr (std::is_same_v<T, NestingTooDeep>) {
                return "the document's objects nest too deeply to remove hidden information completely; the "
                       "operation was refused";
            } else if constexpr (std::is_same_v<T, ImagesOverBudget>) {
                return "the images under these marks are more than one redaction can decode, so nothing was "
                       "changed; redact fewer pages at a time";
            } else if constexpr (std::is_same_v<T, SharedJbig2Data>) {
                return shared_jbig2_text(e.images);
            } else if constexpr (std::is_same_v<T, Jbig2ReadLimit>) {
                return "finding and storing again what shares JBIG2 symbol data with something being removed would "
                       "read more of this file than one run allows, so it can't be shown that the data leaves with "
                       "it; this was refused";
            } else {
                // A new alternative with no branch above lands here, and compiles only if it has a
                // `message()` of its own that gives a string.
                return e.message();  // EditError, FormError, CosError: their own text
            }
        },
        v_);
}

}  // namespace dovel_redact
