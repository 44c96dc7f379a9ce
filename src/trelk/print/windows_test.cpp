/*
 * Exercises the way a job and a printer's capabilities become the ticket sent to the driver, with
 * scripted text in place of a real driver. Small builders assemble Print Schema text, and a fake
 * provider hands it back and records the job tickets it is asked to merge. The paper tests call
 * the ticket functions directly and need no provider. The fixture tests install the fake, run the
 * driver-side functions and check both what was sent and what came back. The provider in use is
 * one shared setting, so the fixture resets it to null after each test.
 */
#include "trelk/print/windows.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "trelk/print/platform/ticket_provider.h"

namespace driver_ticket_tests {

namespace t = trelk_print::ticket;
namespace w = trelk_print::windows;
using trelk_print::Job;
using trelk_print::Printer;
using trelk_print::xml::Doc;

// The order and spacing of these declarations are part of the exact texts compared in
// JobTicketText and with the empty ticket. Reordering them breaks those comparisons although the
// XML would mean the same.
constexpr std::string_view kStandard =
    "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";

// `more` takes extra namespace declarations, which a body needs as soon as it uses a vendor prefix
// such as ns0000. A change to the closing tag's length also moves the byte index expected in
// SidesColourAndRefusals.
std::string caps(std::string_view body, std::string_view more = "") {
    return fmt::format("<psf:PrintCapabilities version=\"1\" {} {}>{}</psf:PrintCapabilities>", kStandard, more, body);
}

// Sizes are in microns, so A4 is 210000 by 297000. Without `display` the DisplayName property is
// left out altogether rather than written empty, which models a paper that has no name. The
// arguments go into the XML unescaped, so a name holding an ampersand or an opening angle bracket
// would break the document.
std::string paper_option(std::string_view name, std::optional<std::string_view> display, std::uint32_t w, std::uint32_t h) {
    std::string o = fmt::format("<psf:Option name=\"{}\">", name);
    if (display)
        o += fmt::format("<psf:Property name=\"psk:DisplayName\"><psf:Value xsi:type=\"xsd:string\">{}</psf:Value>"
                         "</psf:Property>",
                         *display);
    o += fmt::format("<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">{}</psf:Value>"
                     "</psf:ScoredProperty><psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value "
                     "xsi:type=\"xsd:integer\">{}</psf:Value></psf:ScoredProperty></psf:Option>",
                     w, h);
    return o;
}

// Options are passed already joined in one string, and their order there is the order in which the
// driver lists its papers.
std::string media(std::string_view options) {
    return fmt::format("<psf:Feature name=\"psk:PageMediaSize\">{}</psf:Feature>", options);
}

// A driver for the tests: fixed capabilities, a merge that keeps the
// ticket (or answers a scripted text), and a default ticket in its own
// prefixes.
class FakeProvider : public trelk_print::platform::TicketProvider {
public:
    // Starts out as a successful empty string, so a test that needs papers has to set it first.
    std::expected<std::string, std::string> capabilities_answer;
    std::optional<std::string> merge_answer;  // none: the ticket as given
    // Wins over merge_answer if both are set. The ticket has been recorded in `merged` by the time
    // the error is returned.
    std::optional<std::string> merge_error;
    std::string defaults = std::string(t::empty_ticket());
    // Grows over a whole test, because the fixture holds one fake for the test and not one for
    // each case.
    std::vector<std::string> merged;

    std::expected<std::string, std::string> capabilities(std::string_view, std::optional<std::string_view>) override {
        return capabilities_answer;
    }
    std::expected<std::string, std::string> merge(std::string_view, std::string_view ticket) override {
        // Merging the empty ticket is how the driver's default ticket is obtained. This answer
        // comes before the recording and before the scripted error, so `merged` holds job tickets
        // alone and a scripted failure does not touch the defaults.
        if (ticket == t::empty_ticket()) return defaults;
        merged.emplace_back(ticket);
        if (merge_error) return std::unexpected(*merge_error);
        return merge_answer ? *merge_answer : std::string(ticket);
    }
};

// What the Print Schema reader says of a text that is not well-formed: the
// XML reader's message and position.
std::string schema_message(std::string text) {
    pugi::xml_document d;
    // Parsing in place writes into the buffer, which is why `text` is taken by value. Taking the
    // message from the XML library itself keeps the expected text in step with the library's own
    // wording and offsets.
    const auto r = d.load_buffer_inplace(text.data(), text.size());
    return fmt::format("Invalid print schema: (at {}) {}", r.offset, r.description());
}

// This fixture has the same short name as the result struct in trelk_print::windows. The tests
// reach that namespace through an alias, which keeps the two apart.
class DriverTicket : public ::testing::Test {
protected:
    void SetUp() override { trelk_print::platform::use_ticket_provider(&fake); }
    // The provider was installed as a bare pointer to `fake`, a member of this fixture, so it has
    // to be withdrawn before the fixture is destroyed.
    void TearDown() override { trelk_print::platform::use_ticket_provider(nullptr); }
    FakeProvider fake;
    Printer device{"Office Laser", false, std::nullopt};
};

TEST(TicketPaper, MatchingPaper) {
    // Gives the chosen option's name, or a fixed phrase if the text does not parse or no paper
    // matches, so that the table can compare plain strings. The name is copied out because the
    // nodes in `papers` belong to `d`, which ends with the call.
    const auto pick = [](const std::string& capabilities, double w, double h) -> std::string {
        auto d = Doc::parse(capabilities);
        if (!d) return "does not parse";
        const auto papers = t::papers(*d);
        const auto i = t::matching_paper(papers, w, h);
        if (!i) return "none";
        return std::string(trelk_print::xml::local_attribute(papers[*i].option, "name").value());
    };
    const std::string a4 = paper_option("psk:ISOA4", "A4", 210000, 297000);
    const std::string borderless = paper_option("ns0000:A4B", "A4 Borderless", 210000, 297000);
    const std::string unnamed_a4 = paper_option("psk:ISOA4", std::nullopt, 210000, 297000);
    const std::string more = "xmlns:ns0000=\"urn:vendor\"";
    struct Case {
        const char* name;
        std::string capabilities;
        double w, h;
        std::string want;
    };
    // Sizes are asked in points and offered in microns, at 25400/72 microns to a point: 612 by 792
    // points is 215900 by 279400. An offer of 216150 by 279650 is 250 over on both sides and
    // matches; 216151 is 251 over and does not. A paper whose display name matches beats a
    // standard paper without one, and a standard paper beats a vendor paper if both names match.
    // Among papers otherwise equal the nearer wins, 50 microns over against 200, and list order
    // settles a tie.
    const std::vector<Case> cases = {
        {"standard A4 before vendor A4", caps(media(borderless + a4), more), 595.28, 841.89, "psk:ISOA4"},
        {"a name match before a standard paper without name", caps(media(unnamed_a4 + borderless), more), 595.28,
         841.89, "ns0000:A4B"},
        {"Letter Small matches, LetterPlus does not",
         caps(media(paper_option("ns0000:LP", "LetterPlus", 215900, 279400) +
                    paper_option("ns0000:LS", "Letter Small", 215900, 279400)),
              more),
         612, 792, "ns0000:LS"},
        {"equal keys keep the capabilities' order",
         caps(media(paper_option("ns0000:One", "X", 215900, 279400) + paper_option("ns0000:Two", "Y", 215900, 279400)),
              more),
         612, 792, "ns0000:One"},
        {"14,401 points matches nothing", caps(media(paper_option("psk:Big", std::nullopt, 5080352, 5080352))), 14401,
         100, "none"},
        {"0 matches nothing", caps(media(a4)), 0, 841.89, "none"},
        {"250 microns on each side", caps(media(paper_option("psk:L", std::nullopt, 216150, 279650))), 612, 792, "psk:L"},
        {"turned", caps(media(paper_option("psk:L", std::nullopt, 279650, 216150))), 612, 792, "psk:L"},
        {"251 microns off", caps(media(paper_option("psk:L", std::nullopt, 216151, 279400))), 612, 792, "none"},
        {"the nearer of two vendor papers",
         caps(media(paper_option("ns0000:Far", std::nullopt, 216100, 279400) +
                    paper_option("ns0000:Near", std::nullopt, 215950, 279400)),
              more),
         612, 792, "ns0000:Near"},
    };
    for (const Case& c : cases) EXPECT_EQ(pick(c.capabilities, c.w, c.h), c.want) << c.name;
    // The comparison ignores case and wants the known name at the start, followed by the end of
    // the text or by a character that is neither letter nor digit. So A45 fails, as another size
    // would, while A4-Rotated passes.
    EXPECT_TRUE(t::name_matches("letter", "Letter"));
    EXPECT_TRUE(t::name_matches("A4-Rotated", "A4"));
    EXPECT_FALSE(t::name_matches("A45", "A4"));
    EXPECT_FALSE(t::name_matches("A4\u00e9", "A4"));    // a letter beyond ASCII
    EXPECT_FALSE(t::name_matches("A4\u0663", "A4"));    // an Arabic-Indic digit
    EXPECT_TRUE(t::name_matches("A4\u2014x", "A4"));    // a dash
    EXPECT_FALSE(t::name_matches("A", "A4"));
    // Finding names by size is stricter than matching papers. A width of 595.9 points is about
    // 210220 microns, 220 over A4 and within the 250 allowed for a paper, yet it finds no name
    // here.
    EXPECT_EQ(t::known_names(595.5, 841.5).size(), 1u);
    EXPECT_TRUE(t::known_names(595.9, 841.89).empty());
    EXPECT_EQ(t::known_sizes().size(), 18u);
    // The message gives inches, at 72 points each, to two decimals: 612 becomes 8.50, and 1009
    // becomes 14.0139, shown as 14.01.
    EXPECT_EQ(t::no_paper("Office Laser", 612, 1009).text,
              "Office Laser has no 8.50 \u00d7 14.01 inch paper; choose a paper size it has, or add this one in its "
              "driver");
}

TEST(TicketPaper, JobTicketText) {
    Job job;
    job.copies = 1;
    // With no duplex feature and no colour option passed in, the ticket leaves both settings out
    // instead of stating a default for them.
    const std::string plain = t::job_ticket(job, false, std::nullopt, std::nullopt);
    EXPECT_EQ(plain,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<psf:PrintTicket version=\"1\" " + std::string(kStandard) + ">\n"
              " <psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">1</psf:Value>"
              "</psf:ParameterInit>\n"
              " <psf:Feature name=\"psk:DocumentCollate\"><psf:Option name=\"psk:Uncollated\"/></psf:Feature>\n"
              " <psf:Feature name=\"psk:PageScaling\"><psf:Option name=\"psk:None\"/></psf:Feature>\n"
              " <psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Portrait\"/></psf:Feature>\n"
              "</psf:PrintTicket>");
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 6);
    // The copy count is held between 1 and 999: 0 is written as 1, and the 5000 below as 999.
    job.copies = 0;
    EXPECT_NE(t::job_ticket(job, false, std::nullopt, std::nullopt).find(">1</psf:Value>"), std::string::npos);
    job.copies = 5000;
    job.collate = true;
    job.sides = 1;
    job.grayscale = true;
    const std::string full = t::job_ticket(job, true, "DocumentDuplex", "Grayscale");
    EXPECT_NE(full.find(">999</psf:Value>"), std::string::npos);
    // One unbroken search string also fixes the order of the features: collation, duplex, colour,
    // then scaling, with nothing in between. A `sides` of 1 is written as TwoSidedLongEdge.
    EXPECT_NE(full.find("<psf:Option name=\"psk:Collated\"/></psf:Feature>\n <psf:Feature name=\"psk:DocumentDuplex\">"
                        "<psf:Option name=\"psk:TwoSidedLongEdge\"/></psf:Feature>\n <psf:Feature "
                        "name=\"psk:PageOutputColor\"><psf:Option name=\"psk:Grayscale\"/></psf:Feature>\n "
                        "<psf:Feature name=\"psk:PageScaling\">"),
              std::string::npos);
    EXPECT_NE(full.find("psk:Landscape"), std::string::npos);
    EXPECT_EQ(t::empty_ticket(), "<psf:PrintTicket version=\"1\" " + std::string(kStandard) + "/>");
}

TEST_F(DriverTicket, ChoosesPaperMergesAndChecks) {
    // The vendor paper comes first and has the same size, so choosing psk:ISOA4 shows the ranking
    // at work and not the list order.
    fake.capabilities_answer =
        caps(media(paper_option("ns0000:A4B", "A4 Borderless", 210000, 297000) +
                   paper_option("psk:ISOA4", "A4", 210000, 297000)) +
                 "<psf:Feature name=\"psk:PageScaling\"><psf:Option name=\"ns0000:None\"/></psf:Feature>",
             "xmlns:ns0000=\"urn:vendor\"");
    // The same namespace URI is bound to ns0000 in the capabilities and to ns0001 in the driver's
    // default ticket. The ticket sent for merging still uses ns0000; the returned bytes must use
    // ns0001 throughout.
    fake.defaults = "<psf:PrintTicket version=\"1\" " + std::string(kStandard) + " xmlns:ns0001=\"urn:vendor\"/>";
    Job job;
    job.copies = 2;
    auto r = w::driver_ticket(device, job, 595.28, 841.89, false);
    ASSERT_TRUE(r) << r.error().text;
    // The job asks for 595.28 by 841.89 points, about 210002 by 297000 microns. What comes back is
    // the paper's own size, not the converted request.
    EXPECT_EQ(r->media_width, 210000u);
    EXPECT_EQ(r->media_height, 297000u);
    ASSERT_EQ(fake.merged.size(), 1u);
    // The chosen option went in as PageMediaSize, the driver's own None
    // replaced the written scaling, and the vendor prefix is the driver's.
    const std::string& sent = fake.merged[0];
    EXPECT_NE(sent.find("<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\">"), std::string::npos);
    // A display name serves to choose the paper and does not travel in the ticket.
    EXPECT_EQ(sent.find("DisplayName"), std::string::npos);
    EXPECT_NE(sent.find("<psf:Feature name=\"psk:PageScaling\"><psf:Option name=\"ns0000:None\"/>"), std::string::npos);
    EXPECT_EQ(sent.find("psk:None"), std::string::npos);
    EXPECT_NE(r->bytes.find("ns0001:None"), std::string::npos);
    EXPECT_NE(r->bytes.find("xmlns:ns0001=\"urn:vendor\""), std::string::npos);
    EXPECT_EQ(r->bytes.find("ns0000"), std::string::npos);
    // Checks the final bytes against the job and the offered options, which shows that changing
    // the prefixes lost nothing the job asked for.
    EXPECT_TRUE(t::verify_job_options(r->bytes, job, 1, t::offered(*fake.capabilities_answer)));
}

TEST_F(DriverTicket, SidesColourAndRefusals) {
    const std::string a4 = media(paper_option("psk:ISOA4", "A4", 210000, 297000));
    struct Case {
        const char* name;
        std::string capabilities;
        Job job;
        std::string want_in_sent;
    };
    Job one_sided;
    one_sided.sides = 0;
    Job grey;
    grey.grayscale = true;
    // One-sided printing is written under the duplex feature that offers it, and under
    // JobDuplexAllDocumentsContiguously if none does. A grey job takes Monochrome where that is
    // offered beside Grayscale, and Grayscale where it stands alone.
    const std::vector<Case> cases = {
        {"one-sided offered under DocumentDuplex only",
         caps(a4 + "<psf:Feature name=\"psk:DocumentDuplex\"><psf:Option name=\"psk:OneSided\"/></psf:Feature>"),
         one_sided, "<psf:Feature name=\"psk:DocumentDuplex\"><psf:Option name=\"psk:OneSided\"/>"},
        {"one-sided offered nowhere", caps(a4), one_sided,
         "<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:OneSided\"/>"},
        {"grey and monochrome offered",
         caps(a4 + "<psf:Feature name=\"psk:PageOutputColor\"><psf:Option name=\"psk:Grayscale\"/><psf:Option "
                   "name=\"psk:Monochrome\"/></psf:Feature>"),
         grey, "<psf:Option name=\"psk:Monochrome\"/>"},
        {"grey offered alone",
         caps(a4 + "<psf:Feature name=\"psk:PageOutputColor\"><psf:Option name=\"psk:Grayscale\"/></psf:Feature>"),
         grey, "<psf:Feature name=\"psk:PageOutputColor\"><psf:Option name=\"psk:Grayscale\"/>"},
    };
    for (const Case& c : cases) {
        fake.capabilities_answer = c.capabilities;
        // The fake outlives each round, so without this the count of 1 below would fail from the
        // second case on.
        fake.merged.clear();
        auto r = w::driver_ticket(device, c.job, 595.28, 841.89, false);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text;
        ASSERT_EQ(fake.merged.size(), 1u) << c.name;
        EXPECT_NE(fake.merged[0].find(c.want_in_sent), std::string::npos) << c.name << "\n" << fake.merged[0];
    }
    struct Refusal {
        const char* name;
        std::expected<std::string, std::string> capabilities;
        std::optional<std::string> merge_answer, merge_error;
        Job job;
        double w, h;
        std::string want;
    };
    Job shrink;
    shrink.shrink_to_fit = true;
    const std::string ticket_root = "<psf:PrintTicket " + std::string(kStandard) + "/>";
    // The cases follow the stages of the work: fetching the capabilities, reading them, choosing a
    // paper, merging, and checking the merged ticket. Provider errors come through unchanged, and
    // an empty text has its own message, apart from a malformed one. The byte 0xff can begin no
    // UTF-8 sequence, so it is invalid; 0xc3 begins a two-byte sequence and stands alone, so it is
    // incomplete. The 0xff sits just before the 24-character closing tag, hence its index is the
    // valid document's length less 24.
    const std::vector<Refusal> refusals = {
        {"the fetch fails", std::unexpected(std::string("Cannot get print capabilities")), {}, {}, Job{}, 595.28,
         841.89, "Cannot get print capabilities"},
        {"capabilities that are a ticket", ticket_root, {}, {}, Job{}, 595.28, 841.89,
         "Wrong document type: expected PrintCapabilities but found PrintTicket"},
        {"capabilities that do not parse", std::string("<psf:PrintCapabilities"), {}, {}, Job{}, 595.28, 841.89,
         schema_message("<psf:PrintCapabilities")},
        {"no root element", std::string(""), {}, {}, Job{}, 595.28, 841.89, "Invalid xml"},
        {"capabilities not UTF-8", caps(a4 + "\xff"), {}, {}, Job{}, 595.28, 841.89,
         fmt::format("invalid utf-8 sequence of 1 bytes from index {}", caps(a4).size() - 24)},
        {"no paper of the size", caps(a4), {}, {}, Job{}, 612, 792,
         "Office Laser has no 8.50 \u00d7 11.00 inch paper; choose a paper size it has, or add this one in its driver"},
        {"the merge fails", caps(a4), {}, std::string("Failed to merge print tickets"), Job{}, 595.28, 841.89,
         "Failed to merge print tickets"},
        {"the driver drops the paper", caps(a4),
         "<psf:PrintTicket " + std::string(kStandard) +
             "><psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Portrait\"/></psf:Feature>"
             "</psf:PrintTicket>",
         {}, Job{}, 595.28, 841.89, "the printer's driver did not confirm the paper size; nothing was sent"},
        {"the driver changes the paper", caps(a4),
         "<psf:PrintTicket " + std::string(kStandard) + ">" +
             media(paper_option("psk:Letter", std::nullopt, 215900, 279400)) +
             "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Portrait\"/></psf:Feature>"
             "</psf:PrintTicket>",
         {}, Job{}, 595.28, 841.89,
         "the printer's driver changed the paper size; nothing was sent (choose a paper size it has)"},
        {"the merged ticket is not UTF-8", caps(a4), std::string("\xc3"), {}, Job{}, 595.28, 841.89,
         "incomplete utf-8 byte sequence from index 0"},
    };
    for (const Refusal& c : refusals) {
        // Each round assigns the capabilities, the merge answer and the merge error, so nothing
        // scripted for one refusal carries over into the next.
        fake.capabilities_answer = c.capabilities;
        fake.merge_answer = c.merge_answer;
        fake.merge_error = c.merge_error;
        auto r = w::driver_ticket(device, c.job, c.w, c.h, false);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text, c.want) << c.name;
    }
    // Without a matching paper a job that may shrink names none; the
    // driver's default paper is checked without a size to compare.
    fake.capabilities_answer = caps(a4);
    // The last refusal left a lone 0xc3 as the merge answer, which would fail this call for
    // another reason. The loop never cleared `merged` either, so it must be emptied before its
    // size can be checked.
    fake.merge_answer = std::nullopt;
    fake.merge_error = std::nullopt;
    fake.merged.clear();
    auto r = w::driver_ticket(device, shrink, 612, 792, false);
    ASSERT_FALSE(r);  // the ticket written names no paper, and the fake keeps it so
    EXPECT_EQ(r.error().text, "the printer's driver did not confirm the paper size; nothing was sent");
    ASSERT_EQ(fake.merged.size(), 1u);
    EXPECT_EQ(fake.merged[0].find("PageMediaSize"), std::string::npos);
}

TEST_F(DriverTicket, TwoSidedAndSpelling) {
    struct Case {
        const char* name;
        std::expected<std::string, std::string> capabilities;
        t::Tri want;
    };
    // Either edge, under either duplex feature, counts as Yes. No requires capabilities that could
    // be read and that offer one-sided alone. A failed fetch or unreadable text gives Unknown, so
    // a missing answer is not taken for a one-sided printer.
    const std::vector<Case> cases = {
        {"long edge", caps("<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option "
                           "name=\"psk:TwoSidedLongEdge\"/></psf:Feature>"),
         t::Tri::Yes},
        {"short edge per document", caps("<psf:Feature name=\"psk:DocumentDuplex\"><psf:Option "
                                         "name=\"psk:TwoSidedShortEdge\"/></psf:Feature>"),
         t::Tri::Yes},
        {"one-sided only", caps("<psf:Feature name=\"psk:DocumentDuplex\"><psf:Option name=\"psk:OneSided\"/></psf:Feature>"),
         t::Tri::No},
        {"no capabilities", std::unexpected(std::string("Cannot get print capabilities")), t::Tri::Unknown},
        {"empty", std::string(), t::Tri::Unknown},
        {"not UTF-8", std::string("\xff"), t::Tri::Unknown},
        {"does not parse", std::string("<a"), t::Tri::Unknown},
    };
    for (const Case& c : cases) {
        fake.capabilities_answer = c.capabilities;
        EXPECT_EQ(w::two_sided(device), c.want) << c.name;
    }
    // The respelling fetches the driver's defaults; a failed merge, or
    // defaults that do not parse, leave the ticket as given.
    const std::string ours = "<psf:PrintTicket " + std::string(kStandard) +
                             " xmlns:ns0000=\"urn:vendor\"><psf:Feature name=\"ns0000:X\"/></psf:PrintTicket>";
    fake.defaults = "<psf:PrintTicket " + std::string(kStandard) + " xmlns:ns0009=\"urn:vendor\"/>";
    // Both prefixes are six characters long, so a respelled name stays at the same offset. `ours`
    // does contain ns0000:X, so a result without ns0009:X gives npos and fails the comparison.
    EXPECT_EQ(w::in_drivers_spelling(device, ours).find("ns0009:X"), ours.find("ns0000:X"));
    fake.defaults = "<psf:PrintTicket";
    EXPECT_EQ(w::in_drivers_spelling(device, ours), ours);
}

TEST(TicketProviderOnThisMachine, BehavesAsAMachineWithoutOne) {
    // Set here as well, so that the outcome does not depend on which tests ran before.
    trelk_print::platform::use_ticket_provider(nullptr);
    const Printer device{"Any", false, std::nullopt};
    // Without a provider, composing a ticket is an error the caller sees, while the two calls
    // below fall back quietly: one answers Unknown, the other returns its text as given.
    auto r = w::driver_ticket(device, Job{}, 595.28, 841.89, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Failed to open print ticket provider");
    EXPECT_EQ(w::two_sided(device), t::Tri::Unknown);
    EXPECT_EQ(w::in_drivers_spelling(device, "<x/>"), "<x/>");
}

}  // namespace driver_ticket_tests
