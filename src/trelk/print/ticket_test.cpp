/*
 * Checks the ticket functions by building small print schema texts and comparing results with
 * tables of expected values. The helpers nest: scored values go into options, options into
 * features, and features into a root element that declares the namespaces. The outcome overloads
 * turn a result into one string, so a row can expect a value or an error message in the same
 * field. Rows carry a name or the input itself, which is printed when an expectation fails. The
 * tests share no mutable state and can run in any order.
 */
#include "trelk/print/ticket.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ticket_tests {

namespace t = trelk_print::ticket;
using trelk_print::Job;
using trelk_print::xml::Doc;

// Leaves out the version attribute, which ticket() writes itself.
constexpr std::string_view kRoot =
    "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";

// The root name is a parameter so that the same helper can also build PrintCapabilities documents.
std::string ticket(std::string_view body, std::string_view root = "PrintTicket") {
    return fmt::format("<psf:{} version=\"1\" {}>{}</psf:{}>", root, kRoot, body, root);
}

std::string feature(std::string_view name, std::string_view option_body) {
    return fmt::format("<psf:Feature name=\"psk:{}\">{}</psf:Feature>", name, option_body);
}

// With no body the option is self-closing, so it has no children at all.
std::string opt(std::string_view name, std::string_view body = "") {
    return body.empty() ? fmt::format("<psf:Option name=\"psk:{}\"/>", name)
                        : fmt::format("<psf:Option name=\"psk:{}\">{}</psf:Option>", name, body);
}

std::string scored(std::string_view name, std::string_view value) {
    return fmt::format("<psf:ScoredProperty name=\"psk:{}\"><psf:Value xsi:type=\"xsd:integer\">{}</psf:Value>"
                       "</psf:ScoredProperty>",
                       name, value);
}

// The option is called ISOA4 whatever the numbers are. Rows such as media(1, 1) therefore show
// that the size is read from the scored properties, not from the option's name.
std::string media(std::uint32_t w, std::uint32_t h) {
    return feature("PageMediaSize",
                   opt("ISOA4", scored("MediaSizeWidth", std::to_string(w)) + scored("MediaSizeHeight", std::to_string(h))));
}

std::string portrait() { return feature("PageOrientation", opt("Portrait")); }

// Success becomes "width x height" in microns, and failure becomes the error's text.
std::string outcome(const trelk_print::Result<std::pair<std::uint32_t, std::uint32_t>>& r) {
    return r ? fmt::format("{} x {}", r->first, r->second) : r.error().text;
}

std::string outcome(const trelk_print::Result<void>& r) { return r ? "ok" : r.error().text; }

// What the XML reader itself says of a text that is not well-formed.
std::string reader_message(const char* text) {
    std::string copy(text);
    pugi::xml_document d;
    return d.load_buffer_inplace(copy.data(), copy.size()).description();
}

// Covers the two lookups the other checks build on: matching a name attribute by keyword and
// namespace, and reading an integer value from a named element.
TEST(TicketNames, NamedAndInteger) {
    {
        const std::string text = ticket(feature("PageMediaSize", ""));
        auto d = Doc::parse(text);
        ASSERT_TRUE(d);
        EXPECT_TRUE(t::named(*d, d->root().first_child(), "PageMediaSize"));
        EXPECT_FALSE(t::named(*d, d->root().first_child(), "pagemediasize"));  // case matters
        EXPECT_FALSE(t::named(*d, d->root(), "PageMediaSize"));                // no name attribute
    }
    {
        // The prefix bound to another namespace.
        const std::string text =
            "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
            "xmlns:psk=\"urn:other\"><psf:Feature name=\"psk:PageMediaSize\"/></psf:PrintTicket>";
        auto d = Doc::parse(text);
        ASSERT_TRUE(d);
        // The text "psk:PageMediaSize" is the same as before, but psk now stands for another
        // namespace, so the name must not match.
        EXPECT_FALSE(t::named(*d, d->root().first_child(), "PageMediaSize"));
    }
    {
        // Unprefixed, under a default namespace that is the keywords one.
        const std::string text =
            "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
            "xmlns=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\">"
            "<psf:Feature name=\"PageMediaSize\"/></psf:PrintTicket>";
        auto d = Doc::parse(text);
        ASSERT_TRUE(d);
        // A name without a prefix is resolved through the default namespace, so it counts as a
        // keyword here.
        EXPECT_TRUE(t::named(*d, d->root().first_child(), "PageMediaSize"));
    }
    struct Case {
        const char* value;
        std::optional<std::uint32_t> want;
    };
    // Unicode white space around the number is dropped, including the no-break space, the
    // ideographic space and the paragraph separator. A plus sign and leading zeros are accepted,
    // while a minus sign is refused even for zero. 4294967295 is the largest value that fits; one
    // more gives no value instead of wrapping to 0.
    const std::vector<Case> cases = {
        {"  +42  ", 42},     {"\u00a0\u300012\u2029", 12}, {"-0", std::nullopt}, {"4294967296", std::nullopt},
        {"4294967295", 4294967295u}, {"", std::nullopt},          {"+", std::nullopt}, {"1 2", std::nullopt},
        {"0x10", std::nullopt}, {"007", 7},
    };
    for (const Case& c : cases) {
        const std::string text = ticket("<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value>" +
                                        std::string(c.value) + "</psf:Value></psf:ParameterInit>");
        auto d = Doc::parse(text);
        ASSERT_TRUE(d);
        EXPECT_EQ(t::integer(*d, d->root(), "ParameterInit", "JobCopiesAllDocuments"), c.want) << c.value;
    }
    // The first match in document order, however deep; a Value must be a
    // direct child and framework.
    const std::string nested = ticket("<psf:Feature name=\"psk:X\"><psf:Feature name=\"psk:Y\">" +
                                      scored("MediaSizeWidth", "5") + "</psf:Feature></psf:Feature>" +
                                      scored("MediaSizeWidth", "6"));
    auto d = Doc::parse(nested);
    ASSERT_TRUE(d);
    // The nested 5 starts earlier in the text than the shallow 6, so it wins; a search level by
    // level would return 6.
    EXPECT_EQ(t::integer(*d, d->root(), "ScoredProperty", "MediaSizeWidth"), 5u);
    const std::string wrapped = ticket(
        "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><x><psf:Value>5</psf:Value></x></psf:ScoredProperty>");
    auto w = Doc::parse(wrapped);
    ASSERT_TRUE(w);
    // The Value sits inside another element, so the property is found but has no usable value.
    EXPECT_EQ(t::integer(*w, w->root(), "ScoredProperty", "MediaSizeWidth"), std::nullopt);
}

// Each row gives a ticket as the driver returned it, the paper asked for if there is one, and the
// orientation asked for. A ticket that passes yields its own paper size.
TEST(TicketChecks, VerifyTicket) {
    using P = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    const std::string a4 = ticket(media(210000, 297000) + portrait());
    struct Case {
        const char* name;
        std::string text;
        P paper;
        bool landscape;
        std::string want;
    };
    // These are full messages, so a change in wording fails the rows that expect them.
    const std::string changed = "the printer's driver changed the paper size; nothing was sent (choose a paper size it has)";
    const std::string roll = "the printer's driver gave a paper without a size (a roll?); nothing was sent";
    const std::string orientation = "the printer's driver changed the orientation; nothing was sent";
    const std::string scale = "the printer's driver would scale the sheets; nothing was sent";
    // The size returned is the ticket's own: asking for 210250 x 297250 still yields 210000 x
    // 297000, and a turned request is not turned back. With no paper asked, any size above zero
    // passes, which is why 1 x 1 serves rows about other features. For orientation the first
    // option decides, while None for scaling is accepted in any position and under any prefix.
    const std::vector<Case> cases = {
        {"same paper", a4, P{{210000, 297000}}, false, "210000 x 297000"},
        {"turned", a4, P{{297000, 210000}}, false, "210000 x 297000"},
        {"250 microns off", a4, P{{210250, 297250}}, false, "210000 x 297000"},
        {"251 microns off", a4, P{{210251, 297000}}, false, changed},
        {"no paper asked", a4, std::nullopt, false, "210000 x 297000"},
        {"no media feature", ticket(portrait()), std::nullopt, false,
         "the printer's driver did not confirm the paper size; nothing was sent"},
        {"width 0", ticket(media(0, 297000) + portrait()), std::nullopt, false, roll},
        {"height missing", ticket(feature("PageMediaSize", opt("X", scored("MediaSizeWidth", "1"))) + portrait()),
         std::nullopt, false, roll},
        {"landscape asked, portrait first", ticket(media(1, 1) + feature("PageOrientation", opt("Portrait") + opt("Landscape"))),
         std::nullopt, true, orientation},
        {"portrait asked, portrait first", ticket(media(1, 1) + feature("PageOrientation", opt("Portrait") + opt("Landscape"))),
         std::nullopt, false, "1 x 1"},
        {"no orientation", ticket(media(1, 1)), std::nullopt, false, orientation},
        {"orientation without option", ticket(media(1, 1) + feature("PageOrientation", "")), std::nullopt, false,
         orientation},
        {"scaling None under another prefix",
         ticket(media(1, 1) + portrait() +
                "<psf:Feature name=\"psk:PageScaling\" xmlns:ns0000=\"urn:v\"><psf:Option name=\"ns0000:None\"/></psf:Feature>"),
         std::nullopt, false, "1 x 1"},
        {"scaling to fit", ticket(media(1, 1) + portrait() + feature("PageScaling", opt("FitApplicationBleedSizeToPageImageableSize"))),
         std::nullopt, false, scale},
        {"scaling None as a second option",
         ticket(media(1, 1) + portrait() + feature("PageScaling", opt("Custom") + opt("None"))), std::nullopt, false,
         "1 x 1"},
        {"a nested orientation is not a root feature",
         ticket(media(1, 1) + "<psf:Feature name=\"psk:Other\">" + portrait() + "</psf:Feature>"), std::nullopt, false,
         orientation},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(t::verify_ticket(c.text, c.paper, c.landscape)), c.want) << c.name;
    // A text that does not parse gives the reader's message.
    EXPECT_EQ(outcome(t::verify_ticket("<a><b></a>", std::nullopt, false)), reader_message("<a><b></a>"));
    // Pins the parser's message as well, so that the comparison above cannot pass with two empty
    // strings.
    EXPECT_EQ(reader_message("<a><b></a>"), "Start-end tags mismatch");
}

std::string copies(std::uint32_t n) {
    return fmt::format("<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">{}"
                       "</psf:Value></psf:ParameterInit>",
                       n);
}

// Each row pairs a job with the ticket the driver returned, the number of sheets and what the
// printer offers. A setting counts as lost only if the job asked for it and the offer does not
// excuse its absence.
TEST(TicketChecks, VerifyJobOptions) {
    // Builds a job from the fields these checks look at. In the rows below, sides 0 is one-sided,
    // 1 is two-sided on the long edge and 2 on the short edge.
    const auto job = [](std::uint32_t n, bool collate = false, std::uint8_t sides = Job::kSidesNotGiven,
                        bool grey = false) {
        Job j;
        j.copies = n;
        j.collate = collate;
        j.sides = sides;
        j.grayscale = grey;
        return j;
    };
    // The default offer stands for capabilities that could not be read. It excuses nothing, so a
    // missing feature is still reported.
    const t::Offered unknown{};
    const t::Offered none{t::Tri::No, t::Tri::No, t::Tri::No};
    const t::Offered all{t::Tri::Yes, t::Tri::Yes, t::Tri::Yes};
    const auto not_kept = [](std::string_view what) {
        return fmt::format("the printer's driver did not retain the requested {}; nothing was sent", what);
    };
    struct Case {
        const char* name;
        std::string text;
        Job job;
        std::uint64_t sheets;
        t::Offered offered;
        std::string want;
    };
    // The expected copy count is the clamped one: 0 becomes 1 and 1500 becomes 999, so a ticket
    // that keeps 1500 fails. Collation matters only with more than one copy of more than one
    // sheet. Where a printer offers no collation, an uncollated job passes without the feature,
    // but a collated one gets its own message. If both duplex features are present, each must
    // agree with the job.
    const std::vector<Case> cases = {
        {"0 copies expects 1", ticket(copies(1)), job(0), 1, unknown, "ok"},
        {"1500 copies expect 999", ticket(copies(999)), job(1500), 1, unknown, "ok"},
        {"1500 copies, ticket 1500", ticket(copies(1500)), job(1500), 1, unknown, not_kept("copy count")},
        {"no copy count", ticket(""), job(1), 1, unknown, not_kept("copy count")},
        {"2 copies of one sheet: collation not checked", ticket(copies(2)), job(2, true), 1, unknown, "ok"},
        {"one copy: collation not checked", ticket(copies(1)), job(1, true), 5, unknown, "ok"},
        {"collated kept", ticket(copies(2) + feature("DocumentCollate", opt("Collated"))), job(2, true), 2, unknown, "ok"},
        {"collate asked, printer can't", ticket(copies(2)), job(2, true), 2, none,
         "the printer's driver can't collate copies; nothing was sent (turn collation off, or print one copy at a "
         "time)"},
        {"collate asked, not kept", ticket(copies(2) + feature("DocumentCollate", opt("Uncollated"))), job(2, true), 2,
         unknown, not_kept("collation")},
        {"uncollated, printer can't collate anyway", ticket(copies(2)), job(2, false), 2, none, "ok"},
        {"uncollated, not kept", ticket(copies(2)), job(2, false), 2, all, not_kept("collation")},
        {"one-sided, no duplex offered, no feature", ticket(copies(1)), job(1, false, 0), 1, none, "ok"},
        {"one-sided, duplex unknown, no feature", ticket(copies(1)), job(1, false, 0), 1, unknown,
         not_kept("simplex/duplex setting")},
        {"long edge kept in one feature", ticket(copies(1) + feature("DocumentDuplex", opt("TwoSidedLongEdge"))),
         job(1, false, 1), 1, unknown, "ok"},
        {"two features, one different",
         ticket(copies(1) + feature("DocumentDuplex", opt("TwoSidedLongEdge")) +
                feature("JobDuplexAllDocumentsContiguously", opt("OneSided"))),
         job(1, false, 1), 1, unknown, not_kept("simplex/duplex setting")},
        {"short edge, ticket long edge", ticket(copies(1) + feature("DocumentDuplex", opt("TwoSidedLongEdge"))),
         job(1, false, 2), 1, all, not_kept("simplex/duplex setting")},
        {"sides not given: not checked", ticket(copies(1)), job(1), 1, all, "ok"},
        {"greyscale, only monochrome offered, no colour feature", ticket(copies(1)), job(1, false, 255, true), 1,
         t::Offered{t::Tri::Unknown, t::Tri::No, t::Tri::Unknown}, "ok"},
        {"greyscale kept", ticket(copies(1) + feature("PageOutputColor", opt("Grayscale"))), job(1, false, 255, true), 1,
         all, "ok"},
        {"greyscale not kept", ticket(copies(1) + feature("PageOutputColor", opt("Color"))), job(1, false, 255, true), 1,
         unknown, not_kept("grayscale")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(t::verify_job_options(c.text, c.job, c.sheets, c.offered)), c.want) << c.name;
    // With grey_pages set, the job passes although the ticket has no colour feature and the
    // printer offers colour.
    Job grey_pages = job(1, false, 255, true);
    grey_pages.grey_pages = true;
    EXPECT_EQ(outcome(t::verify_job_options(ticket(copies(1)), grey_pages, 1, all)), "ok");
    // A ticket that cannot be parsed fails with the reader's message, before any option is
    // compared.
    EXPECT_EQ(outcome(t::verify_job_options("<x", job(1), 1, all)), reader_message("<x"));
}

// Covers what can be read from one text alone: whether a ticket prints on both sides, and what a
// set of capabilities offers.
TEST(TicketChecks, SidesAndOffers) {
    struct Case {
        const char* name;
        std::string text;
        t::Tri want;
    };
    // No is expected only where the ticket is readable and nothing in it says otherwise. A duplex
    // feature with no option or an unfamiliar one, two pages a sheet, or stapling gives Unknown.
    // One page a sheet and a binding of None change nothing, so they still give No.
    const std::vector<Case> sides = {
        {"nothing", ticket(copies(1)), t::Tri::No},
        {"short edge", ticket(feature("DocumentDuplex", opt("TwoSidedShortEdge"))), t::Tri::Yes},
        {"one-sided", ticket(feature("JobDuplexAllDocumentsContiguously", opt("OneSided"))), t::Tri::No},
        {"duplex feature without option", ticket(feature("DocumentDuplex", "")), t::Tri::Unknown},
        {"other duplex option", ticket(feature("DocumentDuplex", opt("Book"))), t::Tri::Unknown},
        {"two pages a sheet", ticket(feature("DocumentNUp", opt("X", scored("PagesPerSheet", "2")))), t::Tri::Unknown},
        {"one page a sheet", ticket(feature("DocumentNUp", opt("X", scored("PagesPerSheet", "1")))), t::Tri::No},
        {"stapled", ticket(feature("DocumentStaple", opt("StapleTopLeft"))), t::Tri::Unknown},
        {"no binding", ticket(feature("JobBindAllDocuments", opt("None"))), t::Tri::No},
        {"does not parse", "<a", t::Tri::Unknown},
    };
    for (const Case& c : sides) EXPECT_EQ(t::one_job_sides(c.text), c.want) << c.name;

    struct Offer {
        const char* name;
        std::string text;
        t::Offered want;
    };
    // The same body under the other root name, since offered() tells the two document types apart.
    const auto caps = [](std::string_view body) { return ticket(body, "PrintCapabilities"); };
    const t::Offered unknown{};
    // Unreadable input gives Unknown throughout, while readable capabilities that list nothing
    // give No throughout. The first row is well-formed XML followed by a stray byte, which is
    // enough to make everything unknown. Monochrome and Grayscale options do not count as colour,
    // nor does Uncollated count as collation. For duplex, the feature being there is enough, even
    // with OneSided as its only option.
    const std::vector<Offer> offers = {
        {"not UTF-8", caps("") + "\xff", unknown},
        {"a ticket, not capabilities", ticket(""), unknown},
        {"does not parse", "<", unknown},
        {"nothing offered", caps(""), {t::Tri::No, t::Tri::No, t::Tri::No}},
        {"everything", caps(feature("DocumentDuplex", opt("OneSided")) + feature("PageOutputColor", opt("Color")) +
                            feature("DocumentCollate", opt("Collated"))),
         {t::Tri::Yes, t::Tri::Yes, t::Tri::Yes}},
        {"grey only, uncollated", caps(feature("PageOutputColor", opt("Monochrome") + opt("Grayscale")) +
                                      feature("DocumentCollate", opt("Uncollated"))),
         {t::Tri::No, t::Tri::No, t::Tri::No}},
    };
    for (const Offer& o : offers) EXPECT_EQ(t::offered(o.text), o.want) << o.name;
    const std::string c = caps(feature("DocumentDuplex", opt("OneSided")) + feature("PageOutputColor", opt("Grayscale")));
    auto d = Doc::parse(c);
    ASSERT_TRUE(d);
    EXPECT_TRUE(t::duplex_option(*d, "DocumentDuplex", "OneSided"));
    // The option exists, but under the other duplex feature, so feature and option have to match
    // together.
    EXPECT_FALSE(t::duplex_option(*d, "JobDuplexAllDocumentsContiguously", "OneSided"));
    EXPECT_TRUE(t::grey_option(*d, "Grayscale"));
    EXPECT_FALSE(t::grey_option(*d, "Monochrome"));
    EXPECT_EQ(t::spool_error("some text").text, "some text");
}

// Checks both the wording and the numbers: the index counts bytes from 0 and points at the start
// of the bad sequence, not at the byte that broke it.
TEST(TicketText, Utf8Errors) {
    struct Case {
        std::string bytes;
        std::optional<std::string> want;
    };
    // C0 can never start a character, and ED may not be followed by A0, which would encode a
    // surrogate, so in both cases just one byte is reported. E2 82 is a good start of a three-byte
    // character: at the end of the text it is incomplete, but before "y" it is an invalid sequence
    // of 2 bytes. F0 9F 98 behaves the same way with 3 bytes.
    const std::vector<Case> cases = {
        {"plain", std::nullopt},
        {"caf\xc3\xa9", std::nullopt},
        {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"x\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
        {"x\xe2\x82y", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
        {"\xf0\x9f\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(t::utf8_error(c.bytes), c.want) << c.bytes;
}

}  // namespace ticket_tests
