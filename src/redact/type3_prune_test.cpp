// Removing Type 3 fonts a rewritten content no longer selects from its
// resources: Tf and gs fonts, appearances, soft-mask groups, budgets and
// refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "redact/test_util.h"
#include "redact/type3.h"

namespace {
namespace type3_prune {

using namespace dovel_redact;
using namespace dovel_redact::type3;

// With data set, the body becomes a stream and text holds bare dictionary entries. Without it,
// text is the whole object, including its own << >>.
struct Body {
    std::uint32_t num;
    std::string text;
    std::optional<std::string> data;
};

// Holds a one-page document and copies of its page and resources; pruning edits the resources
// copy, not doc. Object 10 is a Type 3 font and 11 a TrueType font in every fixture, and bodies
// add the rest. budget carries over from one prune call to the next on the same fixture.
struct Fixture {
    Document doc = Document::new_empty();
    Dict resources;
    Dict page;
    DecodeBudget budget = DecodeBudget::page();

    Fixture(const std::string& resources_text, const std::vector<Body>& bodies, const std::string& page_entries = "") {
        auto b = test_util::one_page("/Resources " + resources_text + " " + page_entries);
        b.object(10, "<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 1 0 0] >>");
        b.object(11, "<< /Type /Font /Subtype /TrueType >>");
        for (const auto& body : bodies)
            if (body.data)
                b.stream(body.num, body.text, *body.data);
            else
                b.object(body.num, body.text);
        doc = test_util::open_built(b);
        // Object 3 has to be the page that one_page builds, and doc must be opened before it is
        // read.
        page = *doc.get(3, 0)->as_dict();
        resources = *dict_of(doc.resolve(*page.get("Resources")).get());
    }

    // The whole content goes in as a single piece. Without a page, nullptr is passed and
    // annotation appearances are left out.
    std::expected<void, CosError> prune(const std::string& content, bool with_page = true) {
        const std::vector<std::vector<std::uint8_t>> pieces{std::vector<std::uint8_t>(content.begin(), content.end())};
        return prune_type3_from_resources(doc, budget, resources, pieces, with_page ? &page : nullptr);
    }
    // Returns nullopt when the /Font entry is gone, as opposed to an empty list when it is there
    // without entries. Names come in the dictionary's own order, which the expected lists must
    // follow.
    std::optional<std::vector<std::string>> fonts() const {
        const Object* f = resources.get("Font");
        if (!f) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& [k, v] : res_dict(doc, resources, "Font")) out.emplace_back(k.view());
        return out;
    }
};

using Names = std::optional<std::vector<std::string>>;

// Every fixture here has annotation 40, whose appearance 30 selects /T3a. With a page that alone
// keeps /T3a, so the cases that expect it to go run without one. Stream 31 has the same content as
// 30 but its own empty resources, so its Tf does not count.
TEST(Type3Prune, FontsInUse) {
    const std::vector<Body> bodies = {
        {20, "<< /Font [10 0 R 12] >>"},
        {30, "/Subtype /Form /BBox [0 0 1 1]", "BT /T3a 1 Tf ET"},
        {31, "/Subtype /Form /BBox [0 0 1 1] /Resources << >>", "BT /T3a 1 Tf ET"},
        {32, "/Subtype /Form", "/Inner Do"},
        {33, "/Subtype /Form", "BT /T3a 1 Tf ET"},
        {34, "/Subtype /Form", "/SM gs"},
        {40, "<< /Subtype /Square /AP << /N 30 0 R >> >>"},
    };
    const std::string t3 = "/Font << /T3a 10 0 R /F1 11 0 R >>";
    struct Case {
        const char* name;
        std::string resources;
        std::string content;
        bool with_page;
        Names fonts;
    };
    // Tf and gs differ when object 10 has two names: "/T3a 1 Tf" keeps /T3a and drops /T3b, while
    // gs refers to the object and keeps both. In the longest chain "/Fm Do" draws form 34, its
    // "/SM gs" sets group 30, and the Tf in there selects /T3a.
    const std::vector<Case> cases = {
        {"unselected Type 3 removed, unused TrueType stays", "<< " + t3 + " >>", "BT /F1 1 Tf ET", false,
         std::vector<std::string>{"F1"}},
        {"selected Type 3 stays", "<< " + t3 + " >>", "BT /T3a 1 Tf ET", true, std::vector<std::string>{"T3a", "F1"}},
        {"selected through gs", "<< " + t3 + " /ExtGState << /G 20 0 R >> >>", "/G gs", true,
         std::vector<std::string>{"T3a", "F1"}},
        {"same font under two names, one used", "<< /Font << /T3a 10 0 R /T3b 10 0 R >> >>", "BT /T3a 1 Tf ET", true,
         std::vector<std::string>{"T3a"}},
        {"gs keeps every name of the same object", "<< /Font << /T3a 10 0 R /T3b 10 0 R >> /ExtGState << /G 20 0 R >> >>",
         "/G gs", true, std::vector<std::string>{"T3a", "T3b"}},
        {"appearance without resources counts for a page", "<< /Font << /T3a 10 0 R >> >>", "", true,
         std::vector<std::string>{"T3a"}},
        {"appearance ignored without a page", "<< /Font << /T3a 10 0 R >> >>", "", false, std::nullopt},
        {"soft-mask group without resources", "<< /Font << /T3a 10 0 R >> /ExtGState << /SM << /SMask << /G 30 0 R >> >> >> >>",
         "/SM gs", false, std::vector<std::string>{"T3a"}},
        {"soft-mask group with own resources adds nothing",
         "<< /Font << /T3a 10 0 R >> /ExtGState << /SM << /SMask << /G 31 0 R >> >> >> >>", "/SM gs", false,
         std::nullopt},
        {"form drawn inside a soft-mask group",
         "<< /Font << /T3a 10 0 R >> /XObject << /Inner 33 0 R >> /ExtGState << /SM << /SMask << /G 32 0 R >> >> >> >>",
         "/SM gs", false, std::vector<std::string>{"T3a"}},
        {"soft-mask group set from an inheriting form",
         "<< /Font << /T3a 10 0 R >> /XObject << /Fm 34 0 R >> /ExtGState << /SM << /SMask << /G 30 0 R >> >> >> >>",
         "/Fm Do", false, std::vector<std::string>{"T3a"}},
        {"every entry removed drops /Font", "<< /Font << /T3a 10 0 R /T3b 10 0 R >> >>", "", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // prune changes the resources and the budget, so each case needs a fixture of its own.
        Fixture f(c.resources, bodies, "/Annots [40 0 R]");
        auto done = f.prune(c.content, c.with_page);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(f.fonts(), c.fonts);
    }
}

TEST(Type3Prune, WhatIsReadAndCharged) {
    const std::vector<Body> bodies = {
        {30, "/Subtype /Form", "BT ET"},
        {40, "<< /Subtype /Square /AP << /N 30 0 R >> >>"},
    };
    {
        SCOPED_TRACE("no /Font: nothing read");
        // "BT ] ET" is damaged, as the error in the next block shows, so success here means it was
        // not read. The two fixtures cover a missing /Font and an empty one.
        Fixture f("<< /XObject << /Fm 30 0 R >> >>", bodies);
        EXPECT_TRUE(f.prune("BT ] ET"));
        Fixture g("<< /Font << >> >>", bodies);
        EXPECT_TRUE(g.prune("BT ] ET"));
    }
    {
        SCOPED_TRACE("only TrueType: content still read, caller's budget untouched");
        Fixture f("<< /Font << /F1 11 0 R >> /XObject << /Fm 30 0 R >> >>", bodies);
        auto damaged = f.prune("BT ] ET");
        ASSERT_FALSE(damaged);
        EXPECT_EQ(damaged.error().message(),
                  "syntax error at byte 0: redaction could not fully read the content that uses these resources");
        ASSERT_TRUE(f.prune("/Fm Do"));
        // The call before this one had form 30 to decode, so a full budget shows that the read was
        // paid from another one.
        EXPECT_EQ(f.budget.remaining, dovel_cos::budget::kPageBytes);
        EXPECT_EQ(f.fonts(), (std::vector<std::string>{"F1"}));
    }
    {
        SCOPED_TRACE("with a Type 3 font the caller's budget pays, appearances too");
        Fixture f("<< /Font << /T3a 10 0 R >> /XObject << /Fm 30 0 R >> >>", bodies, "/Annots [40 0 R]");
        ASSERT_TRUE(f.prune("/Fm Do"));
        const auto after_form = f.budget.remaining;
        EXPECT_LT(after_form, dovel_cos::budget::kPageBytes);
        // Stream 30 is both the form the content draws and the appearance of annotation 40, so f
        // pays for it in both roles. g runs without the page and pays for the drawn form alone.
        Fixture g("<< /Font << /T3a 10 0 R >> /XObject << /Fm 30 0 R >> >>", bodies, "/Annots [40 0 R]");
        ASSERT_TRUE(g.prune("/Fm Do", false));
        EXPECT_GT(g.budget.remaining, after_form) << "the appearance is charged only with a page";
    }
    {
        SCOPED_TRACE("a spent budget refuses the soft-mask decode");
        Fixture f("<< /Font << /T3a 10 0 R >> /ExtGState << /SM << /SMask << /G 30 0 R >> >> >> >>", bodies);
        // The content is handed over already decoded, so the stream left to charge is group 30.
        f.budget.remaining = 0;
        const Dict before = f.resources;
        auto spent = f.prune("/SM gs");
        ASSERT_FALSE(spent);
        EXPECT_EQ(spent.error().kind(), CosError::Kind::Decode) << spent.error().message();
        EXPECT_EQ(f.resources, before);
    }
}

TEST(Type3Prune, Refusals) {
    std::string many;
    // One short of 2,000,000 operations. The two in the appearance bring the sum to 2,000,001. In
    // the soft-mask case "/SM gs" brings it to 2,000,000, and the group's operations go past that.
    // If kMaxOps is raised, this count has to grow with it.
    for (int i = 0; i < 1'999'999; ++i) many += "n\n";
    struct Case {
        const char* name;
        std::string resources;
        std::vector<Body> bodies;
        std::string content;
        // The full expected message, or the word "decode" for an error checked by its kind and not
        // by its text.
        std::string error;
    };
    const std::vector<Case> cases = {
        {"appearances past the operation cap", "<< /Font << /T3a 10 0 R >> >>",
         {{30, "/Subtype /Form", "n n"}, {40, "<< /AP << /N 30 0 R >> >>"}}, many,
         "syntax error at byte 0: redaction could not fully inspect annotation appearances"},
        {"damaged soft-mask group", "<< /Font << /T3a 10 0 R >> /ExtGState << /SM << /SMask << /G 30 0 R >> >> >> >>",
         {{30, "/Subtype /Form", "BT ) ET"}}, "/SM gs",
         "syntax error at byte 0: redaction could not fully inspect soft mask content"},
        {"soft-mask group past the operation cap",
         "<< /Font << /T3a 10 0 R >> /ExtGState << /SM << /SMask << /G 30 0 R >> >> >> >>",
         {{30, "/Subtype /Form", "n n n"}}, many + "/SM gs",
         "syntax error at byte 0: redaction could not fully inspect soft mask content"},
        {"undecodable appearance", "<< /Font << /T3a 10 0 R >> >>",
         {{30, "/Subtype /Form /Filter /NoSuchFilter", "x"}, {40, "<< /AP << /N 30 0 R >> >>"}}, "", "decode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The page lists annotation 40 in every case, but the two soft-mask cases define no such
        // object, so the refusal they expect comes from the group.
        Fixture f(c.resources, c.bodies, "/Annots [40 0 R]");
        const Dict before = f.resources;
        auto done = f.prune(c.content);
        ASSERT_FALSE(done);
        if (c.error == "decode")
            EXPECT_EQ(done.error().kind(), CosError::Kind::Decode) << done.error().message();
        else
            EXPECT_EQ(done.error().message(), c.error);
        // Even a refusal that comes after many operations were gathered must leave the resources
        // equal to the copy taken before the call.
        EXPECT_EQ(f.resources, before);
    }
}

}  // namespace type3_prune
}  // namespace
