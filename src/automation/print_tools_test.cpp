// The printing tools through the dispatch: printer queries against stub
// CUPS programs, paper resolution, every argument check of doc_print in its
// order, the saved print-ready PDF and the job sent to the stub `lp`.
#include "automation/printing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "automation/dispatch.h"
#include "automation/print_stub_queue.h"
#include "print/settings.h"
#include "testing/pdf_builder.h"
#include "testing/pdfimages_list.h"
#include "testing/scratch.h"
#include "trelk/print/cups_stub.h"

namespace dovel_automation {
namespace printing_test {

using nlohmann::json;

// Builds a small PDF in memory with fixed object numbers: 1 is the catalog, 2 the page tree, 3 the
// font, and page i (from 0) takes 10+2i for the page and 11+2i for its content. Ten pages fill 10
// to 29, so callers number their own objects in `more` from 30 upwards. A number that collides
// with a page or its content would break the references between them.
std::shared_ptr<const std::vector<std::uint8_t>> pdf(int pages, std::string_view extra_page = "",
                                                     std::string_view catalog = "",
                                                     const std::vector<std::pair<int, std::string>>& more = {}) {
    dovel_testing::PdfBuilder b;
    std::string kids;
    // Three pages give "10 0 R 12 0 R 14 0 R ". The numbering must stay in step with the loop that
    // writes the page objects below.
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    // `catalog`, like `extra_page` further down, is pasted as raw PDF syntax just before the
    // closing ">>", so it has to hold complete key and value pairs.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog) + ">>");
    for (const auto& [num, body] : more) b.object(num, body);
    // The pages inherit this MediaBox of 612 x 792 points, which is 8.5 x 11 inches. The picture
    // widths expected later are worked out from those 8.5 inches.
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                    " /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        b.object(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                                 std::to_string(11 + 2 * i) + " 0 R " + std::string(extra_page) + ">>");
        b.stream(11 + 2 * i, "", "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET");
    }
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Success becomes the plain word "ok", so one string comparison can cover both outcomes and a
// surprising success shows up in the failure text.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// A failed call and an empty reply both come back as JSON null, which loses the reason. Tests that
// need the reason check is_object() or the result itself and print err_of().
json json_of(const Output& r) {
    if (!r || r->empty()) return nullptr;
    return std::get<json>(r->front());
}

// Merges at the top level only: a key in `more` replaces the whole value in `base`, nested objects
// included. That lets a case override a default such as "path", even with null.
json with(json base, const json& more) {
    for (const auto& [k, v] : more.items()) base[k] = v;
    return base;
}

// ---- printer queries ----

TEST(PrinterQueries, WithoutPrintSupport) {
    // Declared before the Automation so that it is in place for the calls and is destroyed after
    // the object that uses it. The other tests that use a stub keep the same order.
    trelk_print::cups_stub::Stub stub(std::vector<std::string>{});
    Automation a;
    // Having no printers is an answer and not an error: the queries succeed with empty lists, and
    // "printer" repeats the name that was asked for.
    EXPECT_EQ(json_of(a.call("printers", json::object())), (json{{"count", 0}, {"printers", json::array()}}));
    EXPECT_EQ(json_of(a.call("printer_papers", {{"printer", "default"}})),
              (json{{"count", 0}, {"default", nullptr}, {"papers", json::array()}, {"printer", "default"}}));
    EXPECT_EQ(json_of(a.call("printer_options", {{"printer", "default"}})),
              (json{{"count", 0}, {"options", json::array()}, {"printer", "default"}}));
}

TEST(PrinterQueries, ThroughCups) {
    trelk_print::cups_stub::Stub stub;
    stub.write("lpstat-e.out", "Office\nLab\n");
    stub.write("lpstat-d.out", "system default destination: Office\n");
    // The asterisk marks the current choice of an option. The same text answers for both queues,
    // which is why Lab and Office are both expected to be two-sided.
    stub.write("lpoptions.out",
               "PageSize/Media Size: Letter *A4 w288h432\n"
               "Duplex/2-Sided: *None DuplexNoTumble\n");
    Automation a;
    const json listed = json_of(a.call("printers", json::object()));
    ASSERT_EQ(listed["count"], 2);
    // The reply is sorted by name: lpstat listed Office first, yet Lab has index 0. The later
    // check of index 1 relies on this order too.
    EXPECT_EQ(listed["printers"][0], (json{{"default", false}, {"name", "Lab"}, {"two_sided", true}}));
    EXPECT_EQ(listed["printers"][1], (json{{"default", true}, {"name", "Office"}, {"two_sided", true}}));
    const json papers = json_of(a.call("printer_papers", {{"printer", "default"}}));
    EXPECT_EQ(papers["printer"], "default");
    // "default" is turned into the real queue name before lpoptions runs, while the reply still
    // says "default". The check stands right after the papers query because the earlier printers
    // query ran lpoptions as well.
    EXPECT_EQ(stub.args("lpoptions"), (std::vector<std::string>{"-p", "Office", "-l"}));
    ASSERT_EQ(papers["count"], 3);
    EXPECT_EQ(papers["papers"][0], (json{{"height", 792}, {"name", "Letter"}, {"width", 612}}));
    // A4 is the default because of its asterisk, not its place in the list. Its width is the
    // rounded 595.28 and not the 595.2755... that 210 mm converts to.
    EXPECT_EQ(papers["default"]["name"], "A4");
    EXPECT_EQ(papers["default"]["width"], 595.28);
    // Another case is not "default": passed on as it is.
    EXPECT_EQ(json_of(a.call("printer_papers", {{"printer", "Default"}}))["count"], 0);
    // No two-sided line: the ability is still known (false); no default printer: "default" itself.
    stub.write("lpstat-d.out", "no system default destination\n");
    // The output files are rewritten in mid-test and the same Automation must report the new
    // state, so an answer kept from an earlier query would fail here.
    stub.write("lpoptions.out", "PageSize/Media Size: *Letter\n");
    const json again = json_of(a.call("printers", json::object()));
    EXPECT_EQ(again["printers"][1], (json{{"default", false}, {"name", "Office"}, {"two_sided", false}}));
    // Without a default destination "default" leads to no queue, so the paper list is empty
    // although lpoptions.out still offers Letter.
    EXPECT_EQ(json_of(a.call("printer_papers", {{"printer", "default"}})),
              (json{{"count", 0}, {"default", nullptr}, {"papers", json::array()}, {"printer", "default"}}));
}

TEST(PrinterQueries, ArgumentErrors) {
    // No stub is set up here: the arguments have to be refused whatever print programs the machine
    // has.
    Automation a;
    for (const char* tool : {"printer_options", "printer_papers"}) {
        // The message for a missing argument starts with the tool's name, while the one for a
        // wrong type names just the argument.
        EXPECT_EQ(err_of(a.call(tool, json::object())), std::string(tool) + ": missing argument printer");
        EXPECT_EQ(err_of(a.call(tool, {{"printer", 3}})), "printer must be a string");
    }
}

// ---- paper resolution ----

TEST(PaperResolution, Table) {
    // No printer is passed to resolve_paper in this test, so the results come from the built-in
    // names and the size syntax alone.
    trelk_print::cups_stub::Stub stub(std::vector<std::string>{});
    // Sizes are in points, 72 to the inch, and a bare "612x792" is already in points. "8.5x14in"
    // gives 8.5*72 = 612 by 14*72 = 1008. "11x8.5in" comes back upright as 612 x 792, but
    // "792x612" in points keeps its order. The smallest and largest accepted sides are 1 inch (72)
    // and 200 inches (14400). Names match without regard to case.
    const struct {
        std::optional<std::string> text;
        double w, h;
        std::string media;
    } cases[] = {
        {std::nullopt, 612, 792, "Letter"},
        {"A4", 595.28, 841.89, "A4"},
        {"a4", 595.28, 841.89, "A4"},
        {"letter", 612, 792, "Letter"},
        {"Legal", 612, 1008, "Legal"},
        {"ARCH A", 648, 864, "na_arch-a_9x12in"},
        {"US #10 Envelope", 297, 684, "Env10"},
        {"#10 Envelope (4.125 x 9.5 in)", 297, 684, "Env10"},
        {"612x792", 612, 792, ""},
        {"612 x 792 pt", 612, 792, ""},
        {"792x612", 792, 612, ""},
        {"Custom.612x792", 612, 792, ""},
        {"custom.612x792points", 612, 792, ""},
        {"612*700", 612, 700, ""},
        {"612X792PT", 612, 792, ""},
        {"8.5x14in", 612, 1008, ""},
        {"11x8.5in", 612, 792, ""},
        {"210x297mm", 595.2755905511812, 841.8897637795277, ""},
        {"72x72", 72, 72, ""},
        {"1x1in", 72, 72, ""},
        {"200x200in", 14400, 14400, ""},
    };
    for (const auto& c : cases) {
        auto r = printing::resolve_paper(c.text, std::nullopt);
        ASSERT_TRUE(r) << c.text.value_or("(none)") << ": " << r.error().message();
        // The tolerance is tight enough to tell the named A4, 595.28 wide, from "210x297mm", which
        // converts to 210/25.4*72 = 595.2755905511812.
        EXPECT_NEAR(r->width, c.w, 1e-9) << c.text.value_or("(none)");
        EXPECT_NEAR(r->height, c.h, 1e-9) << c.text.value_or("(none)");
        // When a row leaves `media` empty the exact keyword is not compared. The check after it
        // still demands that a keyword is there, so typed sizes must produce one as well.
        if (!c.media.empty()) {
            EXPECT_EQ(r->media, c.media) << c.text.value_or("(none)");
        }
        ASSERT_TRUE(r->media);
    }
    // The expected list is built from the same table the program uses, so adding or renaming a
    // paper there needs no change here. The order of the table does show in the message.
    std::string names;
    for (const auto& p : dovel_print::settings::kPapers) names += (names.empty() ? "" : ", ") + std::string(p.name);
    // These texts miss the accepted forms narrowly or by a wide margin: "A4 " shows that a
    // trailing space is not trimmed, "201x1in" and "0.5x1in" lie outside 1 to 200 inches, "71x100"
    // is one point too small, and the rest includes values that are not finite or are huge.
    for (std::string bad : {"A4 ", "201x1in", "0.5x1in", "71x100", "", "nanxnan", "infx100", "1e308x1e308",
                            "say \"hi\"\\"}) {
        auto r = printing::resolve_paper(bad, std::nullopt);
        ASSERT_FALSE(r) << bad;
        std::string quoted = "\"";
        for (char c : bad) quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        quoted += "\"";
        EXPECT_EQ(r.error().message(),
                  "unknown paper " + quoted + "; choose one of " + names +
                      ", a paper from printer_papers, or a size such as 8.5x14in or 210x297mm (1 to 200 inches a "
                      "side)");
    }
    // A very long paper text is refused without trouble.
    EXPECT_FALSE(printing::resolve_paper(std::string(1'000'000, '9'), std::nullopt));
}

TEST(PaperResolution, PrinterPapersAndDefault) {
    trelk_print::cups_stub::Stub stub;
    stub.write("lpstat-e.out", "Office\n");
    stub.write("lpoptions.out", "PageSize/Media Size: Letter *w288h432 iso_a4_210x297mm\n");
    // With no paper named, the printer's own default applies. The asterisk is on w288h432, whose
    // name spells out 288 x 432 points.
    auto d = printing::resolve_paper(std::nullopt, "Office");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 288);
    EXPECT_EQ(d->height, 432);
    // The printer's own paper names also match without regard to case.
    auto own = printing::resolve_paper("ISO_A4_210X297MM", "Office");
    ASSERT_TRUE(own) << own.error().message();
    // Exactly 595.28, the width the table gives A4, although the name says 210 mm and a plain
    // conversion would give 595.2755...
    EXPECT_EQ(own->width, 595.28);
    // A table name wins over the printer's paper of that name.
    auto letter = printing::resolve_paper("Letter", "Office");
    ASSERT_TRUE(letter);
    EXPECT_EQ(letter->media, "Letter");
    // An unknown printer falls back to US Letter.
    auto none = printing::resolve_paper(std::nullopt, "Nowhere");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->width, 612);
    EXPECT_EQ(none->height, 792);
}

// ---- doc_print ----

struct Fixture {
    Fixture() {
        // EXPECT is used because the ASSERT macros return from the function and cannot stand in a
        // constructor. The ten-page document must be the first one opened, since save() and the
        // tests address it as document 1.
        EXPECT_TRUE(a.session().open("a.pdf", std::nullopt, pdf(10), std::nullopt));
    }
    // Arguments for saving document 1 to out.pdf. Entries in `more` win, so a case can replace the
    // path.
    json save(const json& more) {
        return with({{"doc", 1}, {"path", (dir / "out.pdf").string()}}, more);
    }
    // Members are built in this order and destroyed in reverse, so the stub and the scratch
    // directory outlive the Automation that works with them.
    trelk_print::cups_stub::Stub stub{std::vector<std::string>{}};
    dovel_testing::ScratchDir dir;
    Automation a;
};

TEST(DocPrint, ArgumentErrorsInOrder) {
    Fixture f;
    // Each row carries just enough valid arguments to get past the earlier checks and reach the
    // one it is about. "ok-range" and "unknown-paper" are markers and not messages: the first
    // accepts whatever error comes, the second compares the beginning only. A null path means that
    // the path is left out.
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"path", "x.pdf"}}, "doc_print: missing argument doc"},
        {{{"subset", "Odd"}}, "unknown subset \"Odd\""},
        {{{"subset", 1}}, "subset must be a string"},
        {{{"pages", 7}}, "pages must be a string"},
        {{{"reverse", "yes"}}, "reverse must be true or false"},
        {{{"pages", "20"}}, "ok-range"},
        {{{"layout", "Fit"}}, "unknown layout \"Fit\""},
        {{{"layout", "multiple"}, {"cols", 3}}, "a custom grid needs both cols and rows"},
        {{{"layout", "multiple"}, {"cols", 3}, {"rows", 2}, {"per_sheet", 6}}, "give per_sheet, or cols and rows, not both"},
        {{{"layout", "multiple"}, {"cols", 100}, {"rows", 1}}, "cols and rows must each be 1 to 99"},
        {{{"layout", "multiple"}, {"order", "diagonal"}}, "unknown order \"diagonal\""},
        {{{"layout", "multiple"}, {"border", 1}}, "border must be true or false"},
        {{{"layout", "booklet"}, {"booklet_subset", "all"}}, "unknown booklet_subset \"all\""},
        {{{"layout", "custom"}}, "custom needs scale (percent)"},
        {{{"layout", "poster"}, {"scale", "big"}}, "scale must be a number"},
        {{{"duplex", "both"}}, "unknown duplex \"both\""},
        {{{"layout", "multiple"}, {"order", "cut-stack"}, {"duplex", "long-edge"}},
         "cut-and-stack printing needs duplex off (single-sided sheets)"},
        {{{"layout", "fit"}, {"cols", 2}}, "cols and rows need layout multiple"},
        {{{"layout", "fit"}, {"order", "cut-stack"}}, "cut-stack order needs layout multiple"},
        {{{"orientation", "sideways"}}, "unknown orientation \"sideways\""},
        {{{"comments_forms", "all"}}, "unknown comments_forms \"all\""},
        {{{"paper", "A4 "}}, "unknown-paper"},
        {{{"as_image", true}, {"dpi", 50}}, "dpi must be between 72 and 600"},
        {{{"as_image", true}, {"dpi", 1e308}}, "dpi must be between 72 and 600"},
        {{{"as_image", true}, {"grayscale", "no"}}, "grayscale must be true or false"},
        {{{"area", {0, 0, 100}}}, "area must be 4 numbers"},
        {{{"area", {0, 0, 100, 100}}, {"pages", "1-2"}}, "area prints one page: give pages as a single page"},
        {{{"layout", "custom"}, {"scale", 0}}, "the scale must be more than 0%"},
        {{{"layout", "custom"}, {"scale", 50}, {"path", nullptr}},
         "pass either path (save the print-ready PDF) or printer (a name from printers, or \"default\")"},
        {{{"printer", "default"}},
         "pass either path (save the print-ready PDF) or printer (a name from printers, or \"default\")"},
        {{{"path", nullptr}, {"printer", "Office"}, {"options", json::array()}},
         "options must be an object of option keys and choices from printer_options"},
        {{{"path", nullptr}, {"printer", "Office"}, {"options", {{"Duplex", "None"}, {"Tray", 3}}}},
         "options.Tray must be a string (a choice from printer_options)"},
        {{{"path", nullptr}, {"printer", "Office"}, {"copies", 2.5}}, "copies must be an integer"},
        {{{"path", nullptr}, {"printer", "Office"}, {"collate", "x"}}, "collate must be true or false"},
        {{{"path", nullptr}, {"printer", "Office"}, {"grayscale", 0}}, "grayscale must be true or false"},
    };
    for (const auto& c : cases) {
        // The contains() test has to come first, because reading a missing key from a const json
        // object is undefined. Rows without a path get out.pdf from save(), so a row that names a
        // printer passes both and is refused for that.
        json args = c.args.contains("path") && c.args["path"].is_string() ? with({{"doc", 1}}, c.args)
                                                                           : f.save(c.args);
        // The null path was merged over the default one; erasing it now makes the argument truly
        // absent instead of present with the wrong type.
        if (c.args.contains("path") && c.args["path"].is_null()) args.erase("path");
        // Both branches above add "doc", so the row about a missing document has to take it out
        // again.
        if (c.error == "doc_print: missing argument doc") args.erase("doc");
        const std::string got = err_of(f.a.call("doc_print", args));
        if (c.error == "ok-range") {
            EXPECT_NE(got, "ok") << args.dump();
        } else if (c.error == "unknown-paper") {
            EXPECT_TRUE(got.starts_with("unknown paper \"A4 \"; choose one of US Letter, ")) << got;
        } else {
            EXPECT_EQ(got, c.error) << args.dump();
        }
        // A refused call must leave no file behind. The directory is shared by the rows, so a file
        // written by one would make the following ones fail too.
        EXPECT_FALSE(std::filesystem::exists(f.dir / "out.pdf")) << args.dump();
    }
    // Saving reads no job argument.
    EXPECT_EQ(err_of(f.a.call("doc_print", f.save({{"copies", "many"}, {"dpi", 50}, {"options", 3}}))), "ok");
    const auto* doc = f.a.session().get(1);
    ASSERT_TRUE(doc);
    // Printing to a file is not an edit: the open document must not count as having unsaved
    // changes.
    EXPECT_FALSE(doc->dirty);
}

TEST(DocPrint, HostileArgumentsAreRefusedOrBounded) {
    Fixture f;
    const double nan = std::nan("");
    // Each row may either be refused or succeed with a bounded result; what matters is that the
    // call returns and that a refusal is an Argument error. The page text is 16 << 20, or
    // 16,777,216, digits long, and per_sheet still fits in a signed 64-bit integer.
    const json cases[] = {
        {{"pages", "3"}, {"area", {nan, 0, 100, 100}}},
        {{"layout", "custom"}, {"scale", 1e308}},
        {{"layout", "custom"}, {"scale", nan}},
        {{"layout", "poster"}, {"scale", 1e308}, {"pages", "1"}},
        {{"layout", "booklet"}, {"creep", nan}},
        {{"layout", "multiple"}, {"per_sheet", 9'000'000'000'000'000'000ULL}},
        {{"pages", std::string(16 << 20, '1')}},
        {{"paper", std::string(1'000'000, 'x')}},
        {{"options", {{"a", 1}}}, {"copies", -5}},
    };
    for (const auto& c : cases) {
        const auto r = f.a.call("doc_print", f.save(c));
        if (!r) {
            // The dump is cut to 200 characters because some rows hold megabytes of text. NaN is
            // written as null there.
            EXPECT_EQ(r.error().kind(), ToolError::Kind::Argument) << c.dump().substr(0, 200);
        }
    }
    EXPECT_FALSE(f.a.session().get(1)->dirty);
}

TEST(DocPrint, SheetsPagesAndSaving) {
    Fixture f;
    // "sheets" counts the pages of the finished PDF. Of 2, 7, 8, 9, 10 the odd subset keeps 7 and
    // 9 and the even one 2, 8 and 10, so it goes by page number and not by position. Three columns
    // by one row need 10/3 rounded up = 4 sheets. A booklet pads 10 pages to 12, four on a leaf,
    // which makes 3 leaves and 6 sides. The area row gives its corners in reverse order.
    const struct {
        json args;
        std::size_t pages, sheets;
    } cases[] = {
        {json::object(), 10, 10},
        {{{"subset", "odd"}, {"pages", "2, 7-10"}}, 2, 2},
        {{{"subset", "even"}, {"pages", "2, 7-10"}}, 3, 3},
        {{{"layout", "multiple"}, {"per_sheet", 0}}, 10, 10},
        {{{"layout", "multiple"}, {"per_sheet", 300}}, 10, 1},
        {{{"layout", "multiple"}}, 10, 5},
        {{{"layout", "multiple"}, {"cols", 3}, {"rows", 1}}, 10, 4},
        {{{"layout", "fit"}, {"order", "vertical"}}, 10, 10},
        {{{"layout", "multiple"}, {"order", "cut-stack"}, {"duplex", "printer"}}, 10, 5},
        {{{"layout", "booklet"}, {"duplex", "long-edge"}, {"binding", "Right"}}, 10, 6},
        {{{"layout", "custom"}, {"scale", 50}, {"paper", "A4"}}, 10, 10},
        {{{"pages", "3"}, {"area", {100, 700, 0, 600}}}, 1, 1},
        {{{"pages", "1-2"}, {"as_image", true}, {"dpi", 72}, {"grayscale", true}}, 2, 2},
        {{{"pages", "1"}, {"layout", "poster"}}, 1, 9},
    };
    for (const auto& c : cases) {
        const json r = json_of(f.a.call("doc_print", f.save(c.args)));
        // json_of() has dropped the error, so the message repeats the call to get it. The macro
        // evaluates that part only when the check fails.
        ASSERT_TRUE(r.is_object()) << c.args.dump() << ": " << err_of(f.a.call("doc_print", f.save(c.args)));
        EXPECT_EQ(r["pages"], c.pages) << c.args.dump();
        EXPECT_EQ(r["sheets"], c.sheets) << c.args.dump();
        EXPECT_EQ(r["path"], (f.dir / "out.pdf").string());
        EXPECT_FALSE(r.contains("will_print"));
        EXPECT_FALSE(r.contains("job"));
        // The rows save to the same path, so this also shows that an earlier, perhaps longer,
        // output was fully replaced.
        EXPECT_EQ(r["bytes"], std::filesystem::file_size(f.dir / "out.pdf"));
        // The saved file is opened again in the same session, so the sheet count is checked
        // against a real page count and not just against the reply. Closing it afterwards keeps
        // copies from piling up, and the source stays document 1.
        auto printed = f.a.session().open("p.pdf", std::nullopt,
                                          std::make_shared<const std::vector<std::uint8_t>>([&] {
                                              const std::string t = dovel_testing::read_text(f.dir / "out.pdf");
                                              return std::vector<std::uint8_t>(t.begin(), t.end());
                                          }()),
                                          std::nullopt);
        ASSERT_TRUE(printed) << c.args.dump();
        EXPECT_EQ(f.a.session().get(*printed)->page_count(), c.sheets) << c.args.dump();
        f.a.session().close(*printed);
    }
    EXPECT_FALSE(f.a.session().get(1)->dirty);
}

// One stub queue, "Office", the default, with these driver options, and a
// session holding a four-page document.
struct OfficeQueue {
    // The queue is described in the body, after both members exist but before a test makes its
    // first call. The four-page document becomes document 1.
    explicit OfficeQueue(std::string_view options) {
        print_stub::office_queue(stub, options);
        EXPECT_TRUE(a.session().open("report.pdf", std::nullopt, pdf(4), std::nullopt));
    }
    trelk_print::cups_stub::Stub stub;
    Automation a;
};

TEST(DocPrint, ThroughStubLp) {
    OfficeQueue q("PageSize/Media Size: *Letter A4\nDuplex/2-Sided: *None DuplexNoTumble\n");
    auto& stub = q.stub;
    auto& a = q.a;
    // Four pages at the default two per sheet give 2 sheets. The request for 5000 copies reaches
    // lp as 999.
    const json r = json_of(a.call("doc_print", {{"doc", 1},
                                                {"printer", "default"},
                                                {"layout", "multiple"},
                                                {"copies", 5000},
                                                {"grayscale", true},
                                                {"paper", "A4"},
                                                {"options", {{"media", "Letter"}, {"InputSlot", "Tray2"}}}}));
    ASSERT_TRUE(r.is_object()) << err_of(a.call("doc_print", {{"doc", 1}, {"printer", "default"}}));
    EXPECT_EQ(r["job"], "spooled 2 sheet(s)");
    EXPECT_EQ(r["sheets"], 2);
    EXPECT_EQ(r["pages"], 4);
    EXPECT_FALSE(r.contains("path"));
    const auto args = stub.args("lp");
    // Joining the arguments with "|" lets one search prove that 999 directly follows -n.
    std::string joined;
    for (const auto& s : args) joined += s + "|";
    EXPECT_NE(joined.find("-n|999|"), std::string::npos) << joined;
    // The paper's media keyword comes after the caller's own.
    const auto own = joined.find("media=\"Letter\""), paper = joined.find("media=\"A4\"");
    // `paper` must be checked first: if it were missing, npos would be the larger value and the
    // order check would pass. A missing `own` needs no such check, since npos is the largest size
    // and fails the comparison.
    ASSERT_NE(paper, std::string::npos) << joined;
    EXPECT_LT(own, paper) << joined;
    EXPECT_NE(joined.find("InputSlot=\"Tray2\""), std::string::npos) << joined;
    // The file the stub received shows that a PDF was really handed over, and not just a command
    // line.
    const std::string spooled = stub.read("spool.pdf");
    EXPECT_TRUE(spooled.starts_with("%PDF-")) << spooled.substr(0, 20);
    // No default printer: refused when sending, while saving still works.
    stub.write("lpstat-d.out", "no system default destination\n");
    // Clears the record of the earlier job, so that ran("lp") below speaks for the next call
    // alone.
    stub.forget("lp");
    const auto no_default = a.call("doc_print", {{"doc", 1}, {"printer", "default"}});
    EXPECT_FALSE(no_default);
    EXPECT_FALSE(stub.ran("lp"));
    dovel_testing::ScratchDir dir;
    EXPECT_EQ(err_of(a.call("doc_print", {{"doc", 1}, {"path", (dir / "saved.pdf").string()}})), "ok");
    // Without the programs: the CUPS refusal.
    stub.remove("lp");
    stub.remove("lpstat");
    stub.remove("lpoptions");
    auto refused = a.call("doc_print", {{"doc", 1}, {"printer", "default"}});
    EXPECT_FALSE(refused);
    EXPECT_FALSE(a.session().get(1)->dirty);
}

TEST(DocPrint, DuplexChoices) {
    OfficeQueue q("PageSize/Media Size: *Letter\n");
    auto& stub = q.stub;
    auto& a = q.a;
    // Sends one job with the given extra arguments and returns the last "sides=" option lp
    // received, or "(none)". The record is cleared first so that a job that never reaches lp can't
    // be judged by the one before it. EXPECT is needed because ASSERT can't be used in a lambda
    // that returns a value.
    const auto sides = [&](const json& more) {
        stub.forget("lp");
        auto r = a.call("doc_print", with({{"doc", 1}, {"printer", "Office"}}, more));
        EXPECT_TRUE(r) << err_of(r);
        std::string found = "(none)";
        for (const auto& s : stub.args("lp"))
            if (s.starts_with("sides=")) found = s;
        return found;
    };
    // Office reports no Duplex option at this point, yet an explicit edge for an ordinary layout
    // is passed on as asked.
    EXPECT_EQ(sides({{"duplex", "long-edge"}}), "sides=two-sided-long-edge");
    EXPECT_EQ(sides({{"duplex", "short-edge"}}), "sides=two-sided-short-edge");
    // Leaving duplex out sends an explicit one-sided, not silence.
    EXPECT_EQ(sides(json::object()), "sides=one-sided");
    // Printing just the fronts of a booklet is a one-sided job, so the long-edge request gives
    // way.
    EXPECT_EQ(sides({{"layout", "booklet"}, {"booklet_subset", "front"}, {"duplex", "long-edge"}}), "sides=one-sided");
    // Office cannot print two-sided: a booklet keeps the printer's own default.
    EXPECT_EQ(sides({{"layout", "booklet"}}), "(none)");
    // Once the queue reports two-sided printing, the booklet goes out on the short edge even
    // though long-edge was asked for.
    stub.write("lpoptions.out", "PageSize/Media Size: *Letter\nDuplex/2-Sided: *None DuplexNoTumble\n");
    EXPECT_EQ(sides({{"layout", "booklet"}, {"duplex", "long-edge"}}), "sides=two-sided-short-edge");
}

// ---- the session's print copy ----

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Asks the shell whether the tool is on the PATH, so that tests depending on optional programs
// skip instead of failing.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

TEST(DocPrint, SecuritySettingsDecideHowItPrints) {
    if (!have("qpdf") || !have("pdfimages")) GTEST_SKIP() << "qpdf or pdfimages is not installed";
    dovel_testing::ScratchDir dir;
    const auto plain = pdf(3);
    dovel_testing::write_file(dir / "plain.pdf", std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    // Low-resolution permission turns the pages into pictures of at most 150 dpi: 8.5 inches * 150
    // = 1275 pixels. Asking for 100 dpi gives 850, while asking for 300 is held at 1275. Full
    // permission keeps the pages as vectors, and no permission refuses the call.
    const struct {
        const char* name;
        const char* encrypt;  // qpdf --encrypt arguments
        json more;
        std::string error;          // empty: printed
        std::uint32_t image_width;  // 0: vector, else the pixels across one picture
    } cases[] = {
        {"low-r4", "u o 128 --use-aes=y --print=low", json::object(), "", 1275},
        {"low-r4-100", "u o 128 --use-aes=y --print=low", {{"as_image", true}, {"dpi", 100}}, "", 850},
        {"low-r4-300", "u o 128 --use-aes=y --print=low", {{"as_image", true}, {"dpi", 300}}, "", 1275},
        {"none-r2", "u o 40 --print=n", json::object(),
         "the document's security settings don't allow printing; open it with the owner password to make this change", 0},
        {"full-r2", "u o 40", json::object(), "", 0},
        {"none-r4", "u o 128 --print=none", json::object(),
         "the document's security settings don't allow printing; open it with the owner password to make this change", 0},
    };
    for (const auto& c : cases) {
        const auto in = dir / (std::string(c.name) + ".pdf");
        // In "u o 128" the user password is u, the owner password o and the key length 128 bits.
        // The weak-crypto switch is there for the rows with RC4 keys, which qpdf may otherwise
        // refuse to write.
        ASSERT_EQ(std::system(("qpdf --allow-weak-crypto --encrypt " + std::string(c.encrypt) + " -- " +
                               (dir / "plain.pdf").string() + " " + in.string() + " 2>/dev/null")
                                  .c_str()),
                  0)
            << c.name;
        const std::string text = dovel_testing::read_text(in);
        Automation a;
        // Opened with the user password "u", so the restrictions apply; the owner password would
        // lift them.
        auto id = a.session().open(c.name, std::nullopt,
                                   std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()), "u");
        ASSERT_TRUE(id) << c.name;
        const auto out = dir / (std::string(c.name) + "-out.pdf");
        auto r = a.call("doc_print", with({{"doc", *id}, {"path", out.string()}, {"pages", "1-2"}}, c.more));
        if (!c.error.empty()) {
            EXPECT_EQ(err_of(r), c.error) << c.name;
            EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << err_of(r);
        // qpdf also exits with a nonzero status for mere warnings, so "0" demands an output
        // without either errors or warnings.
        EXPECT_EQ(run("qpdf --check " + out.string() + " >/dev/null 2>&1; echo $?"), "0\n") << c.name;
        const auto rows = dovel_testing::pdfimages_rows(run("pdfimages -list " + out.string() + " 2>/dev/null"));
        if (c.image_width == 0) {
            EXPECT_TRUE(rows.empty()) << c.name;
        } else {
            // Pages 1-2 were asked for, so there must be exactly one picture for each of the two
            // pages.
            ASSERT_EQ(rows.size(), 2u) << c.name;
            for (const auto& row : rows) EXPECT_EQ(row.width, c.image_width) << c.name;
        }
        EXPECT_FALSE(a.session().get(*id)->dirty) << c.name;
    }
}

// A document opened view only (no editor) that is encrypted is refused even
// when its permissions allow printing; an unencrypted one prints from its
// file. A refused document runs none of its will-print scripts.
TEST(DocPrint, ViewOnlyAndForbiddenDocumentsAreRefusedWithoutScripts) {
    if (!have("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    dovel_testing::ScratchDir dir;
    // One page whose will-print script fills the field "Name".
    const auto plain =
        pdf(1, "/Annots [40 0 R] ",
            "/AA << /WP 30 0 R >> /AcroForm << /Fields [40 0 R] /DA (/Helv 12 Tf 0 g) /DR << /Font "
            "<< /Helv 3 0 R "
            ">> >> >> ",
            {{30, "<< /S /JavaScript /JS (this.getField\\('Name'\\).value = 'Printed';) >>"},
             {40,
              "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (Blank) /Rect [72 500 300 "
              "530] /P 10 0 R "
              "/F 4 /DA (/Helv 12 Tf 0 g) >>"}});
    dovel_testing::write_file(
        dir / "plain.pdf",
        std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    // The same text serves both refusals, whether the permission is missing or an encrypted
    // document has no editor.
    const std::string refusal =
        "the document's security settings don't allow printing; open it with the owner password to "
        "make this change";
    // `script_runs` is looked at for the editable rows only, since the loop moves on before the
    // field check when view_only is set.
    const struct {
        const char* name;
        const char* encrypt;  // qpdf --encrypt arguments; none: the plain file
        bool view_only;
        std::string error;  // empty: printed
        bool script_runs;
    } cases[] = {
        {"view-only-encrypted", "u o 128 --use-aes=y", true, refusal, false},
        {"view-only-plain", nullptr, true, "", false},
        {"editable-no-print", "u o 128 --use-aes=y --print=none", false, refusal, false},
        {"editable-print", "u o 128 --use-aes=y", false, "", true},
    };
    for (const auto& c : cases) {
        auto in = dir / "plain.pdf";
        if (c.encrypt) {
            in = dir / (std::string(c.name) + ".pdf");
            ASSERT_EQ(
                std::system(("qpdf --encrypt " + std::string(c.encrypt) + " -- " +
                             (dir / "plain.pdf").string() + " " + in.string() + " 2>/dev/null")
                                .c_str()),
                0)
                << c.name;
        }
        const std::string text = dovel_testing::read_text(in);
        Automation a;
        auto id = a.session().open(
            c.name, std::nullopt,
            std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
            c.encrypt ? std::optional<std::string>("u") : std::nullopt);
        ASSERT_TRUE(id) << c.name;
        if (c.view_only) {
            auto* doc = a.session().get(*id);
            // Opening normally creates an editor, and this makes sure of it, so that the reset
            // below really changes the document into a view-only one.
            ASSERT_TRUE(doc->editor) << c.name;
            doc->editor.reset();
            doc->read_only_reason = "opened view only";
        }
        const auto out = dir / (std::string(c.name) + "-out.pdf");
        auto r = a.call("doc_print", {{"doc", *id}, {"path", out.string()}});
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << err_of(r);
            EXPECT_EQ(run("qpdf --check " + out.string() + " >/dev/null 2>&1; echo $?"), "0\n")
                << c.name;
        } else {
            EXPECT_EQ(err_of(r), c.error) << c.name;
            EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
        }
        if (c.view_only) continue;
        // The field is read from the open session and not from the output file. "Printed" shows
        // that the script ran and its change stayed in the document; "Blank" shows that the
        // refusal came before the script could run.
        const json fields = json_of(a.call("form_fields", {{"doc", *id}}));
        ASSERT_TRUE(fields.contains("fields")) << c.name << ": " << fields.dump();
        ASSERT_EQ(fields["fields"].size(), 1u) << c.name;
        EXPECT_EQ(fields["fields"][0]["value"], c.script_runs ? "Printed" : "Blank")
            << c.name << ": " << fields.dump();
    }
}

TEST(DocPrint, PicturesOfRepeatedPagesAndWillPrintScripts) {
    if (!have("pdfimages")) GTEST_SKIP() << "pdfimages is not installed";
    dovel_testing::ScratchDir dir;
    Automation a;
    ASSERT_TRUE(a.session().open("a.pdf", std::nullopt,
                                 pdf(3, "", "/AA << /WP 30 0 R >> ",
                                     {{30, "<< /S /JavaScript /JS (console.println\\('printing'\\);) >>"}}),
                                 std::nullopt));
    // Pages 3, 1, 3 as pictures: two pictures, the first placed twice.
    const auto out = dir / "out.pdf";
    // The page list keeps its order and its repeats, so three entries give three sheets although
    // two different pages are involved.
    auto r = a.call("doc_print", {{"doc", 1}, {"path", out.string()}, {"pages", "3, 1, 3"}, {"as_image", true},
                                  {"dpi", 72}});
    ASSERT_TRUE(r) << err_of(r);
    const json got = json_of(r);
    EXPECT_EQ(got["sheets"], 3);
    // What the script prints to the console is returned to the caller under "will_print".
    EXPECT_EQ(got["will_print"]["console"], json::array({"printing"})) << got.dump();
    const auto rows = dovel_testing::pdfimages_rows(run("pdfimages -list " + out.string() + " 2>/dev/null"));
    // pdfimages lists a picture for each placement, hence three rows. The shared object number of
    // the first and third shows that page 3 was stored once and used twice.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].object, rows[2].object);
    EXPECT_NE(rows[0].object, rows[1].object);
    // Without scripts there is no "will_print".
    ASSERT_TRUE(a.session().open("b.pdf", std::nullopt, pdf(1), std::nullopt));
    // The second document opened has the number 2, and its output replaces the pictures saved
    // before.
    const json plain = json_of(a.call("doc_print", {{"doc", 2}, {"path", out.string()}}));
    EXPECT_FALSE(plain.contains("will_print")) << plain.dump();
}

TEST(DocPrint, FieldWithoutAppearancePrintsItsValue) {
    if (!have("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
    dovel_testing::ScratchDir dir;
    Automation a;
    // The widget has a value but no /AP entry, so there is no ready-made drawing of the text. Its
    // flag /F 4 marks it as printable, and the font name /Helv leads to object 3, the font of the
    // page itself.
    ASSERT_TRUE(a.session().open(
        "form.pdf", std::nullopt,
        pdf(1, "/Annots [40 0 R] ", "/AcroForm << /Fields [40 0 R] /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> >> ",
            {{40, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (Quillfeather) /Rect [72 500 300 530] /P 10 0 R "
                  "/F 4 /DA (/Helv 12 Tf 0 g) >>"}}),
        std::nullopt));
    const auto out = dir / "out.pdf";
    auto r = a.call("doc_print", {{"doc", 1}, {"path", out.string()}, {"layout", "actual"}});
    ASSERT_TRUE(r) << err_of(r);
    // The value can be found in the output as text only if an appearance was made for the field
    // during printing.
    EXPECT_NE(run("pdftotext " + out.string() + " - 2>/dev/null").find("Quillfeather"), std::string::npos);
}

}  // namespace printing_test
}  // namespace dovel_automation
