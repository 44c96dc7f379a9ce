// Hostile inputs of the colour, spot colour, graphics-state and
// transparency steps: each ends within its depth, step or decode bound and
// verification returns.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/document/document.h"
#include "filters/test_util.h"
#include "preflight/test_docs.h"

namespace dovel_preflight::colour_hostile {

using namespace dovel_preflight::test_docs;

std::vector<std::string> clause_messages(const std::vector<Issue>& issues, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& i : issues)
        if (i.clause.starts_with(prefix)) out.push_back(i.message);
    return out;
}

// The /DeviceRGB under 1000 arrays lies far below kMaxColourSpaceDepth. The loop 11, 12, 11 costs
// four levels a round, two references and two arrays, so a limit of 9 stops it in the third round.
// Object 13 is a reference to itself.
TEST(ColourHostile, DeepAndCyclicColourSpaces) {
    std::string deep = "/DeviceRGB";
    for (int i = 0; i < 1000; ++i) deep = "[/Indexed " + deep + " 1 <00>]";
    auto pdf = page_doc("/Resources << /ColorSpace << /Deep 10 0 R /Loop 11 0 R >> >>");
    pdf.object(10, deep);
    pdf.object(11, "[/Indexed 12 0 R 1 <00>]").object(12, "[/Separation /S 11 0 R 13 0 R]").object(13, "13 0 R");
    const auto issues = verify(open_pdf(pdf), Level::A2b);
    EXPECT_TRUE(clause_messages(issues, "6.2.3").empty());
}

TEST(ColourHostile, ManySeparationsOfOneName) {
    auto pdf = page_doc();
    std::string spaces;
    constexpr int kSpaces = 100000;
    // Object 100 uses the function in 100100, 101 the one in 100101, and so on. Each function has
    // a different first number, so no two tints are equal, yet the shared name must give one
    // finding and not one for each space or pair.
    for (int i = 0; i < kSpaces; ++i) {
        pdf.object(100 + i, fmt::format("[/Separation /One /DeviceCMYK {} 0 R]", 100 + kSpaces + i));
        pdf.stream(100 + kSpaces + i, " /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]",
                   fmt::format("{{ {} 0 0 0 }}", i));
    }
    const auto issues = verify(open_pdf(pdf), Level::A2b);
    EXPECT_EQ(clause_messages(issues, "6.2.4.4"),
              std::vector<std::string>{
                  "Separation colour spaces named One differ in their alternate space or tint transform"});
}

TEST(ColourHostile, GraphicsStateAndResourceCycles) {
    // Resources 10 lead to Form 12 and pattern 13, which lead back to 10; graphics states 11 and
    // 14 refer to themselves. State 14 can be reached by several routes, but its /TR is expected
    // in a single finding.
    auto pdf = page_doc("/Resources 10 0 R");
    pdf.object(10, "<< /ExtGState 11 0 R /XObject << /F 12 0 R >> /Pattern << /P 13 0 R >> >>");
    pdf.object(11, "<< /G 14 0 R /Self 11 0 R >>");
    pdf.object(14, "<< /BM /Multiply /SMask << /G 12 0 R >> /TR /Identity /Next 14 0 R >>");
    pdf.stream(12, " /Subtype /Form /BBox [0 0 1 1] /Resources 10 0 R /Group << /S /Transparency >>", "");
    pdf.stream(13, " /PatternType 1 /Resources 10 0 R /ExtGState 14 0 R", "");
    const auto issues = verify(open_pdf(pdf), Level::A2b);
    EXPECT_EQ(clause_messages(issues, "6.2.5"), std::vector<std::string>{"A graphics state has a transfer function (TR)"});
    EXPECT_EQ(clause_messages(issues, "6.2.10"),
              std::vector<std::string>{
                  "Page 1 has transparency but no device-independent blending colour space or PDF/A output intent"});
}

TEST(ColourHostile, TenThousandBlendModes) {
    std::string states;
    // Each state has a different unknown mode name, so without a cap the list would grow to 10000
    // findings.
    for (int i = 0; i < 10000; ++i) states += fmt::format("/G{} << /BM /Mode{} >> ", i, i);
    auto pdf = page_doc("/Resources << /ExtGState << " + states + " >> >>");
    const auto issues = verify(open_pdf(pdf), Level::A2b);
    // 32 names at most, then the blending-space finding.
    EXPECT_EQ(clause_messages(issues, "6.2.10").size(), 33u);
}

TEST(ColourHostile, ProfileOfTwoGibibytes) {
    // Object 20 is both the group's colour space and the intent's profile. It has no /N, so the
    // component count depends on its data. Zero bytes hold no known signature and a failed decode
    // gives none, so either way the profile is unusable and the "rg" in the content is reported.
    const auto bomb = dovel_filters::testing::zeros_deflated(512);
    auto pdf = page_doc("/Group << /S /Transparency /CS [/ICCBased 20 0 R] >> /Resources << /ExtGState << /G << /ca 0.5 >> >> >>",
                        "/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 20 0 R >>]");
    pdf.stream(4, "", "1 0 0 rg 0 0 1 1 re f");
    pdf.stream(20, " /Filter /FlateDecode", std::string(bomb.begin(), bomb.end()));
    const auto issues = verify(open_pdf(pdf), Level::A2b);
    EXPECT_EQ(clause_messages(issues, "6.2.4.3"),
              std::vector<std::string>{"DeviceRGB is used, but the PDF/A output intent isn't an RGB profile"});
}

}  // namespace dovel_preflight::colour_hostile
