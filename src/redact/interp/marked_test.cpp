// Hidden optional content dropped before the walk, and the property lists
// of marked content that lost something cleaned after it.
#include <gtest/gtest.h>

#include "redact/interp/walk_fixture.h"

namespace {

using namespace dovel_redact;
using namespace dovel_redact::interp;
using fixture::Doc;
using fixture::Options;

// Object 4 is a hidden group, 5 a visible one; /Properties names them.
Doc layered() {
    // /MC0 holds one entry that cleaning removes and one that it keeps, so a cleaned list can be
    // told from an emptied one.
    return Doc("/Properties << /Off 4 0 R /On 5 0 R /MC0 << /Alt (secret) /Lang (en) >> >>",
               {"<< /Type /OCG /Name (off) >>", "<< /Type /OCG /Name (on) >>"});
}

Options dropping() {
    Options o;
    o.drop_hidden_layers = true;
    o.hidden_groups = {ObjRef{4, 0}};
    return o;
}

TEST(HiddenLayers, DropsHiddenSectionsUpToTheirEnd) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool drop;
        std::vector<std::string> expected;
        std::uint64_t counted;
    };
    // Only the outermost hidden section is counted, and the EMC that closes it is found by depth:
    // the inner /OC and /Span sections each use up one of their own. A section that is never
    // closed runs to the end of the content. An empty expected string means a stream rewritten to
    // nothing, unlike one left unchanged. In the three-stream row the outer streams are written
    // out again although the hidden section lies in the middle one.
    const std::vector<Case> cases = {
        {"a named hidden group", {"/OC /Off BDC 0 0 m 1 1 l S EMC q Q"}, true, {"q\nQ\n"}, 1},
        {"a direct reference", {"/OC 4 0 R BDC 0 0 m EMC q Q"}, true, {"q\nQ\n"}, 1},
        {"nested sections count once", {"/OC /Off BDC /OC /Off BDC (a) Tj EMC /Span BMC EMC EMC Q"}, true, {"Q\n"}, 1},
        {"a visible group stays", {"/OC /On BDC 0 0 m EMC"}, true, {"<unchanged>"}, 0},
        {"an unknown name stays", {"/OC /Nope BDC 0 0 m EMC"}, true, {"<unchanged>"}, 0},
        {"another tag stays", {"/Span /Off BDC 0 0 m EMC"}, true, {"<unchanged>"}, 0},
        {"with the flag clear", {"/OC /Off BDC 0 0 m EMC"}, false, {"<unchanged>"}, 0},
        {"every stream changes", {"q", "/OC /Off BDC 0 0 m EMC", "Q"}, true, {"q\n", "", "Q\n"}, 1},
        {"two hidden sections count two", {"/OC /Off BDC EMC /OC /Off BDC EMC"}, true, {""}, 2},
        {"an unbalanced EMC stays", {"EMC /OC /Off BDC (a) Tj"}, true, {"EMC\n"}, 1},
    };
    for (const auto& c : cases) {
        Doc d = layered();
        Options o = c.drop ? dropping() : Options{};
        const auto r = fixture::walk(d, c.pieces, {}, o);
        // Each case needs one expected text per piece, since both lists are read with the same
        // index.
        for (std::size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(r.stream(i), c.expected[i]) << c.name << " " << i;
        EXPECT_EQ(r.hidden_count, c.counted) << c.name;
    }
}

TEST(MarkedContent, TouchedSectionsLoseTheirAlternateTexts) {
    // Helvetica at 10 from (100, 100); the mark covers the H.
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
        std::uint64_t cleaned;
    };
    // The H is 722 thousandths wide, so at size 10 it covers 100 to 107.22 and meets the mark,
    // which ends at 106. The -722 in the TJ array moves the i to 107.22, where it stood before. A
    // named list is written out directly, without its alternate text. One removed rectangle cleans
    // all three sections around it, while a touched list without such keys counts as 0.
    const std::vector<Case> cases = {
        {"a direct list",
         "/Span << /ActualText (Hi) /Lang (en) >> BDC BT /F9 10 Tf 100 100 Td (Hi) Tj ET EMC",
         "/Span <</Lang (en)>> BDC\nBT\n/F9 10 Tf\n100 100 Td\n[-722 (i)] TJ\nET\nEMC\n", 1},
        {"nothing removed", "/Span << /ActualText (Hi) >> BDC BT /F9 10 Tf 300 100 Td (Hi) Tj ET EMC", "<unchanged>",
         0},
        {"a named list becomes direct", "/P /MC0 BDC BT /F9 10 Tf 100 100 Td (H) Tj ET EMC",
         "/P <</Lang (en)>> BDC\nBT\n/F9 10 Tf\n100 100 Td\n[-722] TJ\nET\nEMC\n", 1},
        {"three sections deep",
         "/A << /T (a) >> BDC /B << /E (b) >> BDC /C << /Alt (c) >> BDC 100 100 5 5 re f EMC EMC EMC",
         "/A <<>> BDC\n/B <<>> BDC\n/C <<>> BDC\nEMC\nEMC\nEMC\n", 3},
        {"a list without the keys", "/Span << /Lang (en) >> BDC 100 100 5 5 re f EMC",
         "/Span <</Lang (en)>> BDC\nEMC\n", 0},
        {"an untouched section stays", "/A << /T (a) >> BDC 0 0 1 1 re f EMC 100 100 5 5 re f", "/A <</T (a)>> BDC\n0 0 1 1 re\nf\nEMC\n", 0},
        {"a clipped shading touches its section", "/A << /Alt (s) >> BDC /Sh0 sh EMC", "", 1},
    };
    for (const auto& c : cases) {
        Doc d = layered();
        const auto r = fixture::walk(d, {c.content}, {{100, 100, 106, 120}});
        if (std::string(c.name) == "a clipped shading touches its section") {
            // Searching backwards from position 0 can only match at the start, so this checks the
            // cleaned list and the q that opens the clip; the expected text of this row is not
            // used.
            EXPECT_EQ(r.stream(0).rfind("/A <<>> BDC\nq\n", 0), 0u) << r.stream(0);
        } else {
            EXPECT_EQ(r.stream(0), c.expected) << c.name;
        }
        EXPECT_EQ(r.tally.properties_cleaned, c.cleaned) << c.name;
        // The same content and mark again, so a difference from the walk above comes from the
        // count-only options alone.
        const auto counted = fixture::walk(d, {c.content}, {{100, 100, 106, 120}}, fixture::counting());
        EXPECT_TRUE(counted.unchanged()) << c.name << ": a count-only walk cleans nothing";
        EXPECT_EQ(counted.tally.properties_cleaned, 0u) << c.name;
    }
}

}  // namespace
