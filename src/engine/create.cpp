// New documents made by the session: blank pages, plain text laid out on
// pages, and the Summary of Comments of an open document. Each is written
// and checked by reopening before its bytes are returned; no document of
// the session changes.
#include <fmt/format.h>

#include "create/pages.h"
#include "create/text.h"
#include "engine/comments.h"
#include "engine/session.h"

namespace dovel_engine::session {

using error::EditError;

std::expected<document::Bytes, EditError> Session::create_blank(double width, double height,
                                                                 std::uint64_t count) const {
    auto doc = dovel_create::blank(width, height, count);
    if (!doc) return std::unexpected(EditError(doc.error()));
    return write_new(std::move(*doc));
}

std::expected<document::Bytes, EditError> Session::create_from_text(std::string_view title,
                                                                     std::string_view text) const {
    auto doc = dovel_create::from_text(title, text, kTextPageWidth, kTextPageHeight, kTextSize);
    if (!doc) return std::unexpected(EditError(doc.error()));
    return write_new(std::move(*doc));
}

std::expected<document::Bytes, EditError> Session::summarize_comments(DocId id,
                                                                       comments::SummarySort sort) const {
    const document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    if (auto allowed = doc->check_copying(); !allowed) return std::unexpected(allowed.error());
    const std::string text = comments::comment_summary(doc->name, doc->info().annotations, sort);
    auto made = dovel_create::from_text_escaped(fmt::format("Summary of Comments on {}", doc->name), text,
                                                kTextPageWidth, kTextPageHeight, kTextSize);
    if (!made) return std::unexpected(EditError(made.error()));
    return write_new(std::move(made->first));
}

}  // namespace dovel_engine::session
