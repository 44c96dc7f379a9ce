/*
 * Checks the threading functions and ReviewStates on small hand-built lists, where a location is a
 * page and an index on it. The helpers build plain records and replies, and each test sets further
 * fields such as grouped or subtype itself. Apart from the tests of link_replies, the functions
 * are called on lists that have not been through it, so broken links and loops reach them
 * directly.
 */
#include <gtest/gtest.h>

#include "render/inspect/model.h"

namespace {

using namespace dovel_render::inspect::model;

Annotation at(std::size_t page, std::size_t index, std::string subtype = "Text") {
    Annotation a;
    a.page = page;
    a.index = index;
    a.subtype = std::move(subtype);
    return a;
}

// Builds a reply of subtype "Text"; tests that need a caret change the subtype afterwards. With a
// state it becomes a review reply, and without an author it belongs to the reviewer with the empty
// name.
Annotation reply(std::size_t page, std::size_t index, Location to, std::optional<std::string> state = std::nullopt,
                 std::optional<std::string> author = std::nullopt) {
    Annotation a = at(page, index);
    a.in_reply_to = to;
    a.state = std::move(state);
    a.author = std::move(author);
    return a;
}

std::vector<std::optional<Location>> links(const std::vector<Annotation>& list) {
    std::vector<std::optional<Location>> out;
    for (const auto& a : list) out.push_back(a.in_reply_to);
    return out;
}

TEST(LinkReplies, UnfollowableLinksAreRemoved) {
    using L = std::optional<Location>;
    // An empty L stands for a link that was removed or never there, so one comparison covers kept
    // and cleared links alike.
    struct Case {
        const char* what;
        std::vector<Annotation> list;
        std::vector<L> kept;
    };
    const Case cases[] = {
        {"to itself", {reply(0, 0, {0, 0})}, {L{}}},
        {"to a pop-up", {at(0, 0, "Popup"), reply(0, 1, {0, 0})}, {L{}, L{}}},
        {"outside the list", {reply(0, 1, {3, 3})}, {L{}}},
        {"chain A to B to C kept",
         {reply(0, 0, {0, 1}), reply(0, 1, {0, 2}), at(0, 2)},
         {L{{0, 1}}, L{{0, 2}}, L{}}},
        {"A into the loop B and C",
         {reply(0, 0, {0, 1}), reply(0, 1, {0, 2}), reply(0, 2, {0, 1})},
         {L{}, L{}, L{}}},
    };
    for (const auto& c : cases) {
        // link_replies edits its argument, and the cases are const, so each one runs on a copy.
        auto list = c.list;
        link_replies(list);
        EXPECT_EQ(links(list), c.kept) << c.what;
        link_replies(list);  // a second run changes nothing more
        EXPECT_EQ(links(list), c.kept) << c.what;
    }
}

TEST(LinkReplies, SharedLocationLinksToTheLaterRecordAndGroupsToTheFirst) {
    // Two records at (0, 1): the first grouped, the second a plain comment.
    Annotation first = reply(0, 1, {0, 5});
    first.grouped = true;
    // Indexes matter below: 0 and 1 share (0, 1), 2 is the record at (0, 5), and the member added
    // next is 3.
    std::vector<Annotation> list = {first, at(0, 1), at(0, 5)};
    Annotation member = reply(0, 2, {0, 1});
    member.grouped = true;
    list.push_back(member);
    link_replies(list);
    // The later record at (0, 1) is not a reply, so the member's chain ends there.
    ASSERT_TRUE(list[3].in_reply_to);
    auto p = group_primaries(list);
    // group_primaries takes the first record at a location: the grouped one, whose primary is (0, 5).
    ASSERT_TRUE(p[3]);
    EXPECT_EQ(*p[3], 2u);
}

// The strike-out is in the list and would be found, so it is the difference in page alone that
// clears the link, and the name along with it.
TEST(LinkReplies, CrossPageGroupMemberLosesItsLink) {
    Annotation caret = reply(1, 0, {0, 0});
    caret.subtype = "Caret";
    caret.grouped = true;
    caret.reply_to_name = "strike";
    std::vector<Annotation> list = {at(0, 0, "StrikeOut"), caret};
    link_replies(list);
    EXPECT_FALSE(list[1].in_reply_to);
    EXPECT_FALSE(list[1].reply_to_name);
}

// Each member links to the one before it, so member i is i links away from the comment at index 0,
// which is the primary. The two sizes sit on either side of the limit.
TEST(GroupPrimaries, SixtyThreeLinksFindThePrimarySixtyFourDoNot) {
    for (std::size_t members : {63u, 64u}) {
        std::vector<Annotation> list = {at(0, 0)};
        for (std::size_t i = 1; i <= members; ++i) {
            Annotation a = reply(0, i, {0, i - 1});
            a.grouped = true;
            list.push_back(a);
        }
        auto p = group_primaries(list);
        // The comment is not grouped, so it has no primary of its own even though it is the
        // primary of the others.
        EXPECT_FALSE(p[0]);
        if (members == 63) {
            for (std::size_t i = 1; i <= members; ++i) EXPECT_EQ(p[i], 0u) << i;
        } else {
            EXPECT_FALSE(p[members]) << "the outermost member is 64 links away";
            // A chain that is too long for its far end still serves the members close to the
            // primary.
            EXPECT_EQ(p[1], 0u);
        }
    }
    // A loop of group members gives none.
    Annotation a = reply(0, 0, {0, 1}), b = reply(0, 1, {0, 0});
    a.grouped = b.grouped = true;
    // The walk goes back and forth between the two until the link count stops it.
    auto p = group_primaries({a, b});
    EXPECT_FALSE(p[0]);
    EXPECT_FALSE(p[1]);
}

// Every caret links straight to the strike-out at (0, 0), so the cases differ only in the texts
// and in the number of carets.
TEST(FillGroupText, StrikeOutTakesTheFirstCaretsText) {
    auto caret = [](std::size_t index, std::optional<std::string> text) {
        Annotation c = reply(0, index, {0, 0});
        c.subtype = "Caret";
        c.grouped = true;
        c.contents = std::move(text);
        return c;
    };
    struct Case {
        const char* what;
        std::optional<std::string> strike_text;
        std::vector<Annotation> carets;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"replacement", std::nullopt, {caret(1, "new")}, "new"},
        {"own text kept", "old", {caret(1, "new")}, "old"},
        {"first caret wins", std::nullopt, {caret(1, "one"), caret(2, "two")}, "one"},
        {"empty caret gives nothing", std::nullopt, {caret(1, "")}, std::nullopt},
        {"empty strike text replaced", "", {caret(1, "x")}, "x"},
    };
    for (const auto& c : cases) {
        std::vector<Annotation> list = {at(0, 0, "StrikeOut")};
        list[0].contents = c.strike_text;
        list.insert(list.end(), c.carets.begin(), c.carets.end());
        fill_group_text(list);
        EXPECT_EQ(list[0].contents, c.want) << c.what;
    }
}

TEST(ThreadTops, RepliesMapToTheTopOfTheirThread) {
    std::vector<Annotation> list = {reply(0, 0, {0, 1}), reply(0, 1, {0, 2}), at(0, 2), reply(1, 0, {7, 7})};
    auto tops = thread_tops(list);
    // Four records give three entries: the one at (0, 2) replies to nothing and is absent from the
    // map.
    EXPECT_EQ(tops.size(), 3u);
    EXPECT_EQ(tops.at({0, 0}), (Location{0, 2}));
    EXPECT_EQ(tops.at({0, 1}), (Location{0, 2}));
    EXPECT_EQ(tops.at({1, 0}), (Location{7, 7})) << "the top need not be a listed record";
    // A loop still ends.
    auto looped = thread_tops({reply(0, 0, {0, 1}), reply(0, 1, {0, 0})});
    // Only the number of entries is checked, because which of the two locations becomes the top
    // depends on the order of the hash map.
    EXPECT_EQ(looped.size(), 2u);
}

TEST(Latest, AnsweredRepliesAreSuperseded) {
    // r2 answers r1, while r1 and r3 both answer the comment, which is not among the replies
    // passed in.
    Annotation r1 = reply(0, 1, {0, 0}), r2 = reply(0, 2, {0, 1}), r3 = reply(0, 3, {0, 0});
    EXPECT_EQ(latest({&r1, &r2}), &r2);
    // Being answered outweighs position: r1 is last here, but it is skipped because r2 answers it.
    EXPECT_EQ(latest({&r2, &r1}), &r2);
    // Neither answers the other, so the later one in the list is taken.
    EXPECT_EQ(latest({&r1, &r3}), &r3);
    EXPECT_EQ(latest({}), nullptr);
    Annotation a = reply(0, 1, {0, 2}), b = reply(0, 2, {0, 1});
    EXPECT_EQ(latest({&a, &b}), nullptr) << "every reply answered by another";
}

TEST(ReviewStates, StatusesMarksAndGroups) {
    const Annotation comment = at(0, 0);
    {
        std::vector<Annotation> list = {comment, reply(0, 1, {0, 0}, "Accepted", "Ann"),
                                         reply(0, 2, {0, 0}, "Rejected", "Bob")};
        ReviewStates r(list);
        // The status is the last one in list order across all reviewers, so Bob's hides Ann's
        // here, while statuses gives both.
        EXPECT_EQ(r.latest_status(list[0]), "Rejected");
        EXPECT_EQ(r.statuses(list[0]), (std::vector<std::pair<std::string, std::string>>{
                                           {"Ann", "Accepted"}, {"Bob", "Rejected"}}));
    }
    {  // a reply to a reply counts for the comment; the answered one is superseded
        // The blanks around the second name are trimmed, which puts both replies in one group;
        // without that, Ann would be listed with "Accepted" as well.
        std::vector<Annotation> list = {comment, reply(0, 1, {0, 0}, "Accepted", "Ann"),
                                        reply(0, 2, {0, 1}, "Rejected", " Ann ")};
        ReviewStates r(list);
        EXPECT_EQ(r.statuses(list[0]), (std::vector<std::pair<std::string, std::string>>{{"Ann", "Rejected"}}));
    }
    {
        std::vector<Annotation> list = {comment, reply(0, 1, {0, 0}, "Marked", "Ann"),
                                        reply(0, 2, {0, 0}, "Unmarked", "Ann")};
        ReviewStates r(list);
        // Both replies answer the comment, so the later one, "Unmarked", decides. Neither is a
        // review state, which is why no status is found either.
        EXPECT_TRUE(r.marked(list[0]).empty());
        EXPECT_FALSE(r.latest_status(list[0]));
    }
    {
        std::vector<Annotation> list = {comment, reply(0, 1, {0, 0}, "Marked", "Ann"),
                                        reply(0, 2, {0, 0}, "Marked", "Bob"), reply(0, 3, {0, 0}, "None")};
        ReviewStates r(list);
        EXPECT_EQ(r.marked(list[0]), (std::vector<std::string>{"Ann", "Bob"}));
        // The reply without an author appears under the empty name, and "None" is reported like
        // any other review state.
        EXPECT_EQ(r.statuses(list[0]), (std::vector<std::pair<std::string, std::string>>{{"", "None"}}));
        EXPECT_EQ(r.by_reviewer({0, 0}, false).size(), 1u);
    }
    {  // to a pop-up, to an unlisted annotation, and a loop of state replies: counted nowhere
        // The pop-up is not a possible target, (5, 5) is not listed, and the records at (0, 3) and
        // (0, 4) answer each other, so no walk reaches an annotation without a state.
        std::vector<Annotation> list = {at(0, 0, "Popup"), reply(0, 1, {0, 0}, "Accepted"),
                                        reply(0, 2, {5, 5}, "Accepted"), reply(0, 3, {0, 4}, "Accepted"),
                                        reply(0, 4, {0, 3}, "Rejected")};
        ReviewStates r(list);
        EXPECT_TRUE(r.replies().empty());
    }
    {  // a state reply to the caret of a group counts under the strike-out
        Annotation caret = reply(0, 1, {0, 0});
        caret.subtype = "Caret";
        caret.grouped = true;
        std::vector<Annotation> list = {at(0, 0, "StrikeOut"), caret, reply(0, 2, {0, 1}, "Completed", "Ann")};
        ReviewStates r(list);
        EXPECT_EQ(r.latest_status(list[0]), "Completed");
        // The state was moved to the primary, not copied, so nothing is found under the caret.
        EXPECT_FALSE(r.latest_status(list[1]));
    }
}

}  // namespace
