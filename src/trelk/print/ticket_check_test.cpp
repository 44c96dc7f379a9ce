// Checks against xmllint: every ticket written here parses with namespace
// checking, and respelling keeps the namespace-resolved view of generated
// tickets (read by our reader, and by xmllint's canonical form read again)
// while changing no byte outside the prefixes it renames.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include "trelk/print/ticket.h"
#include "trelk/print/ticket_text.h"

namespace ticket_check_tests {

namespace t = trelk_print::ticket;
namespace x = trelk_print::xml;

bool have_xmllint() { return std::system("xmllint --version >/dev/null 2>&1") == 0; }

// xmllint's answer for a file: its standard output, and whether it passed.
std::pair<std::string, bool> xmllint(const std::string& args, const std::filesystem::path& file) {
    // The path goes through the shell in single quotes, so it must hold none itself. Error output
    // is dropped, as the callers judge failure by the exit status.
    const std::string command = fmt::format("xmllint {} '{}' 2>/dev/null", args, file.string());
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {"", false};
    std::string out;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    // pclose waits for xmllint to end and yields its exit status, so it comes after the output has
    // been read to its end.
    return {out, pclose(p) == 0};
}

// The process id in the directory name keeps simultaneous runs apart. Within a run, a name used
// again overwrites the earlier file.
std::filesystem::path write_temp(const std::string& name, const std::string& text) {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("ticket-check-{}", ::getpid());
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    // The temporary stream closes at the end of this statement, so the text is written out before
    // xmllint opens the file.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The namespace-resolved view: each element's namespace and local name, its
// attributes (namespace, local name, and for "name", "constrained" and
// schema-instance values the value with its prefix resolved), and the
// resolved text of QName values; declarations left out.
std::string view(const std::string& text) {
    auto doc = x::Doc::parse(text);
    if (!doc) return "does not parse: " + doc.error().description;
    x::Scope scope;
    std::string out;
    // With ns0000 bound to urn:vendor:0:5, ns0000:F1 becomes {urn:vendor:0:5}F1. An unbound prefix
    // shows as {?}, so a name renamed without its declaration changes the view. A value without a
    // colon stays as it is.
    const auto resolved = [&](std::string_view value) -> std::string {
        const std::size_t colon = value.find(':');
        if (colon == std::string_view::npos) return std::string(value);
        const auto uri = scope.resolve(value.substr(0, colon));
        return fmt::format("{{{}}}{}", uri ? *uri : "?", value.substr(colon + 1));
    };
    x::walk(
        doc->root(),
        [&](const pugi::xml_node& n) {
            if (n.type() == pugi::node_element) {
                // Entered before any name is resolved, because an element's own declarations apply
                // to its own name and attributes.
                scope.enter(n);
                const auto ns = scope.element_ns(n.name());
                out += fmt::format("<{{{}}}{}", ns ? *ns : "", x::split(n.name()).local);
                std::vector<std::string> attrs;
                for (const pugi::xml_attribute& a : n.attributes()) {
                    std::string_view prefix;
                    // Renaming a prefix changes its declaration, so counting declarations would
                    // make a correct respelling look different.
                    if (x::declaration(a, prefix)) continue;
                    const auto ans = scope.attribute_ns(a.name());
                    const std::string_view name = a.name();
                    const bool qualified = name == "name" || name == "constrained" || (ans && *ans == x::kXsi);
                    attrs.push_back(fmt::format(" {{{}}}{}={}", ans ? *ans : "", x::split(name).local,
                                                qualified ? resolved(a.value()) : std::string(a.value())));
                }
                // Attribute order has no meaning in XML; sorting keeps it out of the comparison.
                std::sort(attrs.begin(), attrs.end());
                for (const auto& a : attrs) out += a;
                out += ">";
            } else if (n.type() == pugi::node_pcdata) {
                // Trimmed before resolving, since the generated QName text starts with a space
                // that would otherwise become part of the prefix.
                const std::string_view v = t::text::trim(n.value());
                out += doc->qname_value(n.parent()) ? resolved(v) : std::string(v);
            }
        },
        [&](const pugi::xml_node&) {
            scope.leave();
            out += "</>";
        });
    return out;
}

// Every difference between the two texts is a rename's source replaced by
// its target.
bool only_renamed(std::string_view before, std::string_view after,
                  const std::vector<std::pair<std::string, std::string>>& renames) {
    std::size_t i = 0, j = 0;
    while (i < before.size() || j < after.size()) {
        if (i < before.size() && j < after.size() && before[i] == after[j]) {
            ++i, ++j;
            continue;
        }
        // Back up to where both names began: the longest common run of name
        // characters before the difference.
        std::size_t back = 0;
        // If ns1 is renamed to ns2, the texts first differ at the third character; back becomes 2,
        // so both names are compared from their n.
        while (back < i && back < j && before[i - back - 1] == after[j - back - 1] &&
               (std::isalnum(static_cast<unsigned char>(before[i - back - 1])) || before[i - back - 1] == '_'))
            ++back;
        bool matched = false;
        for (const auto& [from, to] : renames) {
            // The two positions move separately because a rename may change the length: ns0000 to
            // v042 moves i by 6 and j by 4.
            if (before.substr(i - back).starts_with(from) && after.substr(j - back).starts_with(to)) {
                i = i - back + from.size();
                j = j - back + to.size();
                matched = true;
                break;
            }
        }
        if (!matched) return false;
    }
    return true;
}

struct Generated {
    std::string ours, driver;
    std::vector<std::pair<std::string, std::string>> renames;  // expected (from, to)
};

Generated generate(std::mt19937& rng) {
    // Gives 0 to n - 1, so n must be positive. The standard fixes the output of mt19937, and plain
    // modulo keeps the draws the same with any standard library.
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int vendors = 1 + pick(3);
    std::vector<std::string> uris, ours, theirs;
    for (int v = 0; v < vendors; ++v) {
        // The vendor number in the URI and in both prefixes keeps vendors distinct even when pick
        // repeats a value.
        uris.push_back(fmt::format("urn:vendor:{}:{}", v, pick(1000)));
        ours.push_back(fmt::format("ns{:04}", v));
        // About one vendor in three has the same prefix on both sides, for which no rename is
        // expected.
        theirs.push_back(pick(3) == 0 ? ours.back() : fmt::format("v{}{}", v, pick(100)));
    }
    Generated g;
    std::string decl, driver_decl;
    for (int v = 0; v < vendors; ++v) {
        decl += fmt::format(" xmlns:{}=\"{}\"", ours[v], uris[v]);
        // About one vendor in four is left out of the driver's ticket, so its prefix has no target
        // and isn't put in renames.
        if (pick(4) != 0) {
            driver_decl += fmt::format(" xmlns:{}=\"{}\"", theirs[v], uris[v]);
            if (theirs[v] != ours[v]) g.renames.emplace_back(ours[v], theirs[v]);
        }
    }
    std::string body;
    const int features = 1 + pick(6);
    for (int f = 0; f < features; ++f) {
        const std::string& p = ours[static_cast<std::size_t>(pick(vendors))];
        const std::string& q = ours[static_cast<std::size_t>(pick(vendors))];
        switch (pick(5)) {
            case 0:
                body += fmt::format("<psf:Feature name=\"{}:F{}\"><psf:Option name=\"{}:O{}\" constrained=\"{}:C\"/>"
                                    "</psf:Feature>",
                                    p, f, q, f, p);
                break;
            case 1:
                body += fmt::format("<psf:ParameterInit name=\"{}:P{}\"><psf:Value xsi:type=\"xsd:QName\"> {}:Q{}"
                                    "</psf:Value></psf:ParameterInit>",
                                    p, f, q, f);
                break;
            case 2:
                // The vendor prefix in xsi:type is a real name, but the one in the text isn't, as
                // the type is not xsd:QName. Renaming it there would change the view.
                body += fmt::format("<psf:Property name=\"psk:P{}\"><psf:Value xsi:type=\"{}:T\">text {}:not</psf:Value>"
                                    "</psf:Property>",
                                    f, p, q);
                break;
            case 3:
                // This prefix is declared on the feature rather than the root and is never in
                // renames, so only_renamed rejects any change to it.
                body += fmt::format("<psf:Feature name=\"psk:F{}\" xmlns:inner{}=\"urn:inner\"><psf:Option "
                                    "name=\"inner{}:X\"/></psf:Feature>",
                                    f, f, f);
                break;
            default:
                // The name spells a vendor's prefix but has no colon, so it is a plain local name
                // and a change to it would show in the view.
                body += fmt::format("<psf:Feature name=\"{}\"><psf:Option name=\"psk:None\"/></psf:Feature>", p);
                break;
        }
    }
    const std::string std_decl =
        "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
        "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";
    g.ours = fmt::format("<psf:PrintTicket version=\"1\" {}{}>{}</psf:PrintTicket>", std_decl, decl, body);
    g.driver = fmt::format("<psf:PrintTicket version=\"1\" {}{}/>", std_decl, driver_decl);
    return g;
}

TEST(TicketIndependentChecks, WrittenTicketsPassXmllint) {
    if (!have_xmllint()) GTEST_SKIP() << "xmllint is not installed";
    int checked = 0;
    // 0 and 5000 lie outside the 1 to 999 that requested_copies gives, so both ends of its clamp
    // are covered.
    for (std::uint32_t copies : {0u, 1u, 2u, 5000u})
        for (bool collate : {false, true})
            for (std::uint8_t sides : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}, trelk_print::Job::kSidesNotGiven})
                for (bool grey : {false, true}) {
                    trelk_print::Job job;
                    job.copies = copies;
                    job.collate = collate;
                    job.sides = sides;
                    job.grayscale = grey;
                    // collate doubles as the landscape flag, so both orientations are written
                    // without another loop.
                    const std::string text = t::job_ticket(job, collate, "DocumentDuplex", grey ? "Grayscale" : "Monochrome");
                    const auto path = write_temp("written.xml", text);
                    EXPECT_TRUE(xmllint("--noout", path).second) << text;
                    ++checked;
                }
    const auto empty = write_temp("empty.xml", std::string(t::empty_ticket()));
    EXPECT_TRUE(xmllint("--noout", empty).second);
    // 4 copy counts x 2 collations x 4 sides x 2 colour settings make 64, which shows that no
    // combination was skipped.
    EXPECT_EQ(checked, 64);
}

TEST(TicketIndependentChecks, RespellingKeepsTheResolvedView) {
    if (!have_xmllint()) GTEST_SKIP() << "xmllint is not installed";
    // The fixed seed brings a failing ticket back on the next run.
    std::mt19937 rng(61142);
    int cases = 0, respelled = 0, agree = 0;
    for (int i = 0; i < 1000; ++i) {
        const Generated g = generate(rng);
        auto ours = x::Doc::parse(g.ours);
        auto driver = x::Doc::parse(g.driver);
        ASSERT_TRUE(ours && driver) << g.ours;
        const auto r = t::respell(g.ours, *ours, *driver);
        // No result means the ticket stays as it is; the unchanged text then goes through the same
        // checks.
        const std::string after = r ? *r : g.ours;
        ++cases;
        if (r) ++respelled;
        // The two tests complete each other: view leaves out declarations and outer spacing, while
        // only_renamed compares every byte but can't tell whether a prefix is still bound.
        bool ok = view(after) == view(g.ours) && only_renamed(g.ours, after, g.renames);
        const auto path = write_temp("respelled.xml", after);
        const auto [canonical, parsed] = xmllint("--c14n", path);
        const auto before_path = write_temp("before.xml", g.ours);
        const auto [canonical_before, parsed_before] = xmllint("--c14n", before_path);
        // The canonical forms still carry their different prefixes, so they are compared through
        // view and not as text.
        ok = ok && parsed && parsed_before && view(canonical) == view(canonical_before);
        if (ok) ++agree;
        EXPECT_TRUE(ok) << g.ours << "\n" << after;
    }
    // Writes an empty file only to learn the directory, then removes it with everything in it.
    std::filesystem::remove_all(write_temp("x", "").parent_path());
    std::printf("respelling: %d generated tickets, %d respelled, %d of %d keep their resolved view\n", cases, respelled,
                agree, cases);
    EXPECT_EQ(agree, cases);
    // A respell that never changed anything would pass every check above, so a minimum number of
    // real respellings is required.
    EXPECT_GT(respelled, 300);
}

}  // namespace ticket_check_tests
