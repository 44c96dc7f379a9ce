// The session's two views of a document's comments: the comment list (the
// inspection model's annotation records, rebuilt from the COS document after
// comment edits) and the Summary of Comments text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "annot/info.h"
#include "cos/document/document.h"
#include "render/inspect/model.h"

namespace dovel_engine::comments {

using dovel_render::inspect::model::Annotation;
using dovel_render::inspect::model::Location;
using dovel_render::inspect::model::LocationHash;

// How the summary orders its comments.
class SummarySort {
public:
    enum Value : std::uint8_t { Page, Author, Date, Type };
    constexpr SummarySort(Value v = Page) : v_(v) {}
    constexpr operator Value() const { return v_; }
    // page, author, date or type, ASCII case-insensitive.
    static std::optional<SummarySort> parse(std::string_view text);

private:
    Value v_;
};

// Levels of replies the summary writes at most.
inline constexpr std::size_t kMaxReplyNesting = 65;

// Every comment of the document as annotation records, in listing order,
// with reply links completed and grouped strikeouts given their caret's text.
std::vector<Annotation> comment_list(const dovel_cos::document::Document& doc);
// The same, reading again only the comments whose kept records no longer
// serve (the session keeps one cache per open document).
std::vector<Annotation> comment_list(const dovel_cos::document::Document& doc,
                                     dovel_annot::info::SummaryCache& cache);

// The Summary of Comments text (LF line ends).
std::string comment_summary(std::string_view document_name, const std::vector<Annotation>& list,
                            SummarySort sort);

// The kind shown for a comment: from its intent, else its subtype's name.
std::string_view comment_kind(const Annotation& a);
// The display name of a subtype; an unknown one as it is.
std::string_view comment_type_name(std::string_view subtype);

using RepliesIndex = std::unordered_map<Location, std::vector<const Annotation*>, LocationHash>;

// Writes the replies to the comment at `at`, indented 4 × (level + 1)
// spaces; group members are skipped with their replies kept.
void write_replies(std::string& out, const RepliesIndex& replies, Location at, std::size_t nesting,
                   std::size_t level);

}  // namespace dovel_engine::comments
