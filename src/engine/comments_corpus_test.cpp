// The session's comment list on the corpus: for every file with comments, a
// comment edit that changes nothing (the same author again) and its undo
// leave the list read from the COS document equal to the list read when the
// file was opened, field by field (the edited comment's modification date
// aside, which the edit sets).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "annot/info.h"
#include "cos/document/document.h"
#include "engine/session.h"
#include "engine/test_model_text.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
namespace E = dovel_engine::edit;
using dovel_engine::session::Session;
using dovel_engine::test_model::comment_line;
using dovel_engine::test_model::comments_text;

std::optional<std::string> password_of(const fs::path& path) {
    static const auto rows = dovel_testing::read_manifest();
    for (const auto& row : rows)
        if (row.path() == path) return dovel_testing::manifest_password(row.get("notes"));
    return std::nullopt;
}

// Files whose list after the edit differs from the list after opening, with
// the cause.
const std::map<std::string, std::string> kListDifferences = {
    {"encrypted/pdfjs_issue17215.pdf",
     "its permissions forbid changing comments and its owner password is unknown: the edit is refused"},
};

// The first line where two listings differ, or "".
std::string first_difference(const std::string& a, const std::string& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const auto line = [&](const std::string& s) {
        const std::size_t from = s.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t begin = from == std::string::npos || at == 0 ? 0 : from + 1;
        return s.substr(begin, s.find('\n', begin) - begin);
    };
    return a == b ? "" : fmt::format("ours {} / opened {}", line(a), line(b));
}

TEST(CommentListCorpus, NoOpEditKeepsTheList) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t files = 0, comments = 0;
    std::map<std::string, std::string> differing;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        const auto password = password_of(path);
        auto cos = password ? dovel_cos::document::Document::open_with_password(shared, *password)
                            : dovel_cos::document::Document::open(shared);
        if (!cos) continue;
        const auto listed = dovel_annot::info::summaries(*cos);
        // The edit goes to a comment: the media and 3D annotations the list
        // shows take no author.
        const auto target = std::find_if(listed.begin(), listed.end(), [](const auto& s) {
            return !s.locked && dovel_annot::info::is_comment_subtype(s.subtype);
        });
        if (target == listed.end()) continue;
        Session s;
        auto id = s.open(path.filename().string(), path, shared, password);
        if (!id) continue;
        ++files;
        const std::string name = fs::relative(path, dovel_testing::corpus_dir()).string();
        const auto before = s.get(*id)->info().annotations;
        const std::string opened = comments_text(before);
        comments += before.size();
        std::string why;
        auto applied = s.apply(*id, E::SetAnnotationInfo{{target->page, target->index},
                                                         target->author.value_or(""), std::nullopt, std::nullopt});
        if (!applied) {
            why = "the edit is refused: " + applied.error().message();
        } else {
            // The edited comment's modification date is the edit's; every
            // other field stays.
            auto after = s.get(*id)->info().annotations;
            for (auto& a : after) {
                if (a.page == target->page && a.index == target->index) {
                    auto was = std::find_if(before.begin(), before.end(),
                                            [&](const auto& b) { return b.page == a.page && b.index == a.index; });
                    if (was != before.end()) a.modified = was->modified;
                }
            }
            why = first_difference(comments_text(after), opened);
            if (!why.empty()) why = "after the edit: " + why;
            auto undone = s.undo(*id);
            if (why.empty() && !undone) why = "undo refused: " + undone.error().message();
            if (why.empty()) {
                why = first_difference(comments_text(*s.get(*id)), opened);
                if (!why.empty()) why = "after undo: " + why;
            }
        }
        if (!why.empty()) differing.emplace(name, why);
    }
    for (const auto& [name, why] : differing) EXPECT_TRUE(kListDifferences.contains(name)) << name << ": " << why;
    for (const auto& [name, cause] : kListDifferences)
        EXPECT_TRUE(differing.contains(name)) << name << " is listed but keeps its list now: " << cause;
    std::cout << fmt::format("no-op comment edit: {} files with comments, {} records compared, {} differ\n",
                             files, comments, differing.size());
    EXPECT_GE(files, 57u);
}

}  // namespace
