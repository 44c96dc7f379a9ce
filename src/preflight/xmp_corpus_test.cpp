// The metadata checks on the corpus: the identification each pdfa file
// declares (read with pugixml from the packet qpdf extracts) against our
// 6.6.4 finding, pdfinfo's Title against the packet's dc:title where we
// report the titles differ, and mutations of every metadata packet that parses: one
// property written in the wrong shape adds exactly one value-type finding
// naming it, and a schema without its namespace URI adds the finding of
// the missing entry. Sharded; every exception is listed with its reason.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>
#include <functional>
#include <cctype>
#include <span>

#include "cos/document/document.h"
#include "preflight/verify.h"
#include "preflight/xmp.h"
#include "preflight/xmp_checks.h"
#include "preflight/xmp_extension.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_preflight::xmp_corpus {

using dovel_cos::document::Document;
using nlohmann::json;

// Both the stride of the test loop and the range of shard numbers use this constant, so changing
// it still covers each manifest row exactly once.
constexpr int kShards = 4;
constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// The metadata streams qpdf finds (object number, is the catalog's) with
// their decoded bytes.
struct Packet {
    std::uint32_t num = 0;
    std::uint16_t generation = 0;
    bool catalog = false;
    std::string bytes;
};

// One qpdf run lists the objects as JSON, then one further run per metadata stream fetches its
// decoded bytes. A file whose JSON can't be read gives an empty list, which the caller treats as a
// file without metadata.
std::vector<Packet> qpdf_packets(const std::filesystem::path& path) {
    std::vector<Packet> out;
    const auto run = dovel_testing::peer_run({"qpdf", "--json", "--json-key=qpdf", path.string()}, 120);
    const auto q = dovel_testing::qpdf_objects(run.out);
    if (!q) return out;
    const json cat = q->catalog();
    // Without a /Metadata entry this stays null and equals no reference below, so no packet is
    // marked as the catalog's.
    const json meta = cat.is_object() ? cat.value("/Metadata", json()) : json();
    for (const auto& [key, o] : q->objects.items()) {
        // qpdf writes names with their slash, so the comparison is with "/Metadata". A stream
        // without a /Type yields null here and is passed over.
        if (!o.contains("stream") || o["stream"]["dict"].value("/Type", json()) != "/Metadata") continue;
        unsigned num = 0, gen = 0;
        // Object keys look like "obj:9 0 R"; a key of another form doesn't give both numbers and
        // is skipped.
        if (std::sscanf(key.c_str(), "obj:%u %u R", &num, &gen) != 2) continue;
        const auto data = dovel_testing::peer_run(
            {"qpdf", fmt::format("--show-object={},{}", num, gen), "--filtered-stream-data", path.string()}, 60);
        // qpdf exits with 3 when it succeeded with warnings, so its output is still used.
        if (data.exit_code != 0 && data.exit_code != 3) continue;
        out.push_back({num, static_cast<std::uint16_t>(gen), meta == fmt::format("{} {} R", num, gen), data.out});
    }
    return out;
}

// Namespace of a prefixed name, looked up through the element's ancestors.
std::string namespace_of(pugi::xml_node node, std::string_view qname) {
    const auto colon = qname.find(':');
    const std::string attr =
        colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(qname.substr(0, colon));
    for (auto n = node; n; n = n.parent())
        if (const auto a = n.attribute(attr.c_str())) return a.value();
    return {};
}

std::string local_of(std::string_view qname) {
    const auto colon = qname.find(':');
    return std::string(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
}

// Names are compared by namespace URI and local name, so a packet may use prefixes of its own. The
// node type is tested first because processing instructions, which kPugiOptions keeps, have names
// too.
bool named(pugi::xml_node n, std::string_view ns, std::string_view local) {
    return n.type() == pugi::node_element && local_of(n.name()) == local && namespace_of(n, n.name()) == ns;
}

// The value of a property by pugixml: an attribute, else the element's first
// rdf:li text, else its text; trimmed like the element text, an attribute as written.
std::optional<std::string> pugi_value(const pugi::xml_document& doc, std::string_view ns, std::string_view local,
                                      bool trim_attribute) {
    std::optional<std::string> out;
    // Searches depth-first in document order, an element's attributes before the element itself.
    // Returning true ends the whole search, so the first occurrence decides.
    std::function<bool(pugi::xml_node)> walk = [&](pugi::xml_node n) {
        for (auto a = n.first_attribute(); a; a = a.next_attribute()) {
            const std::string_view name = a.name();
            // A declaration such as xmlns:title would otherwise pass for a property with the local
            // name title.
            if (name.starts_with("xmlns")) continue;
            if (name.find(':') != std::string_view::npos && local_of(name) == local && namespace_of(n, name) == ns) {
                // The identification is compared trimmed even as an attribute, the title is not;
                // the callers choose to match what the checks under test do.
                out = trim_attribute ? std::string(xmp::trim(a.value())) : std::string(a.value());
                return true;
            }
        }
        if (named(n, ns, local)) {
            std::string text;
            bool li = false;
            // Looks two levels down, property, container, rdf:li, without asking which container
            // it is. For an Alt with several languages this takes the first entry.
            for (auto d : n.children()) {
                for (auto l : d.children())
                    if (named(l, kRdf, "li")) {
                        text = l.text().get();
                        li = true;
                        break;
                    }
                if (li) break;
            }
            // Without an rdf:li the property's own first text is its value, as in
            // <pdfaid:part>2</pdfaid:part>.
            if (!li) text = n.text().get();
            out = std::string(xmp::trim(text));
            return true;
        }
        for (auto c : n.children())
            if (walk(c)) return true;
        return false;
    };
    walk(doc);
    return out;
}

// Beyond the defaults this keeps whitespace-only text, processing instructions and comments, so
// that a packet saved again after a mutation differs from the original by little more than that
// mutation.
constexpr unsigned kPugiOptions = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_pi | pugi::parse_comments;

// Each count has an _agree partner for the summary. Entries in `differences` fail the test;
// entries in `explained` are only printed, for cases where no comparison was possible.
struct Tally {
    std::size_t files = 0, identified = 0, identified_agree = 0, titles = 0, titles_agree = 0, not_2b = 0, differing = 0;
    std::size_t packets = 0, mutations = 0, mutations_agree = 0, extensions = 0, extensions_agree = 0;
    std::vector<std::string> differences, explained;
};

bool reported(const std::vector<Issue>& issues, std::string_view clause) {
    for (const auto& i : issues)
        if (i.clause == clause) return true;
    return false;
}

// pdfinfo's Title line, or none.
std::optional<std::string> pdfinfo_title(const std::filesystem::path& path) {
    const auto run = dovel_testing::peer_run({"pdfinfo", path.string()});
    if (run.exit_code != 0) return std::nullopt;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("Title:")) continue;
        auto v = line.substr(6);
        v.erase(0, v.find_first_not_of(' '));
        return v;
    }
    return std::nullopt;
}

// Compares two verdicts on one file, the identification and the title, each read independently by
// pugixml or pdfinfo. `issues` must come from a run at Level::A2b, since the expected result is
// worked out for PDF/A-2b alone.
void check_declared(const std::string& name, const std::vector<Issue>& issues, const Packet& catalog, Tally& t) {
    pugi::xml_document doc;
    // packet_text turns a UTF-16 packet into UTF-8 first, so pugixml can be told the encoding
    // below instead of guessing it.
    const auto text = packet_text(std::span(reinterpret_cast<const std::uint8_t*>(catalog.bytes.data()), catalog.bytes.size()));
    if (!doc.load_buffer(text.data(), text.size(), kPugiOptions, pugi::encoding_utf8)) {
        t.explained.push_back(fmt::format("{}: pugixml does not read the catalog packet; identification not compared", name));
        return;
    }
    const auto part = pugi_value(doc, xmp::kPdfaId, "part", true);
    const auto conformance = pugi_value(doc, xmp::kPdfaId, "conformance", true);
    std::string upper = conformance.value_or("");
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A missing part is unequal to "2" and a missing conformance leaves `upper` empty, so either
    // one means the file doesn't declare PDF/A-2b.
    const bool declares_2b = part == "2" && upper == "B";
    ++t.identified;
    t.not_2b += !declares_2b;
    const bool ours = reported(issues, "6.6.4");
    // The finding must be there exactly when the declaration isn't: part 3 with conformance B
    // needs it, part 2 with b must not have it.
    if (ours == !declares_2b) {
        ++t.identified_agree;
    } else {
        t.differences.push_back(fmt::format("{}: declares part {} conformance {}; our 6.6.4 finding {}", name,
                                            part.value_or("none"), conformance.value_or("none"), ours));
    }
    const auto info = pdfinfo_title(dovel_testing::corpus_dir() / name);
    const auto dc = pugi_value(doc, "http://purl.org/dc/elements/1.1/", "title", false);
    ++t.titles;
    // Titles can differ only if both exist. A missing one on either side counts as no difference,
    // and then the title finding must be absent.
    const bool differ = info && dc && *info != *dc;
    t.differing += differ;
    bool ours_title = false;
    // Matched by the template of the finding, not by its clause, so that another finding of the
    // same clause isn't taken for it.
    for (const auto& i : issues)
        ours_title = ours_title || i.template_ == entry(Finding::TitleDiffers).template_;
    if (differ == ours_title) {
        ++t.titles_agree;
    } else {
        t.differences.push_back(fmt::format("{}: pdfinfo's title {} and dc:title {}; our 6.6.3 finding {}", name,
                                            info.value_or("(none)"), dc.value_or("(none)"), ours_title));
    }
}

// The packet with one element added to its first top-level description.
std::optional<std::string> with_added(const std::string& text, const std::string& element) {
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size(), kPugiOptions, pugi::encoding_utf8)) return std::nullopt;
    pugi::xml_node target;
    std::function<bool(pugi::xml_node)> find = [&](pugi::xml_node n) {
        if (named(n, kRdf, "Description") && named(n.parent(), kRdf, "RDF")) {
            target = n;
            return true;
        }
        for (auto c : n.children())
            if (find(c)) return true;
        return false;
    };
    if (!find(doc)) return std::nullopt;
    pugi::xml_document add;
    if (!add.load_string(element.c_str())) return std::nullopt;
    // The element is parsed as a document of its own, so it has to declare all its prefixes
    // itself, which also makes it independent of what the packet declares.
    target.append_copy(add.first_child());
    std::ostringstream out;
    // Raw output adds no indentation that would change text values, and the flag keeps pugixml
    // from putting an XML declaration in front.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

// The packet without its first pdfaSchema:namespaceURI (element or attribute).
std::optional<std::string> without_schema_uri(const std::string& text) {
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size(), kPugiOptions, pugi::encoding_utf8)) return std::nullopt;
    bool removed = false;
    std::function<void(pugi::xml_node)> walk = [&](pugi::xml_node n) {
        if (removed) return;
        for (auto a = n.first_attribute(); a; a = a.next_attribute()) {
            const std::string_view q = a.name();
            if (!q.starts_with("xmlns") && local_of(q) == "namespaceURI" &&
                namespace_of(n, q) == xmp_extension::kSchema) {
                // The walk ends right after a removal, here and for the element below, because the
                // handle it would step on from no longer belongs to the tree.
                n.remove_attribute(a);
                removed = true;
                return;
            }
        }
        for (auto c = n.first_child(); c; c = c.next_sibling()) {
            if (named(c, xmp_extension::kSchema, "namespaceURI")) {
                n.remove_child(c);
                removed = true;
                return;
            }
            walk(c);
            if (removed) return;
        }
    };
    walk(doc);
    if (!removed) return std::nullopt;
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

// The findings as comparable strings, such as "xmp:CreateDate | mutxmp:CreateDate | Date". The
// object isn't part of the key. Text that doesn't parse gives an empty set, so a mutation that
// broke the packet would show up as no added finding.
std::set<std::string> type_keys(const std::string& text) {
    std::set<std::string> out;
    if (const auto tree = xmp::parse(text))
        for (const auto& f : type_findings(*tree, text, {1, 0})) out.insert(f.property + " | " + f.written + " | " + f.type);
    return out;
}

void check_mutations(const std::string& name, const Packet& p, Tally& t) {
    const std::string text = packet_text(std::span(reinterpret_cast<const std::uint8_t*>(p.bytes.data()), p.bytes.size()));
    const auto tree = xmp::parse(text);
    if (!tree) return;
    ++t.packets;
    // The packet may have findings of its own; only the change against this set is judged.
    const auto before = type_keys(text);
    struct Mutation {
        std::string property;
        std::string element;
    };
    const std::string rdf = "xmlns:mutrdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'";
    // Each property gets a shape its type forbids: a date in a Bag, a title as plain text instead
    // of a Lang Alt, a creator in an Alt instead of a Seq. The mut prefixes matter: findings are
    // distinct by property and written name, so the added one stays visible even where the packet
    // already has a bad xmp:CreateDate.
    const Mutation mutations[] = {
        {"xmp:CreateDate", "<mutxmp:CreateDate xmlns:mutxmp='http://ns.adobe.com/xap/1.0/' " + rdf +
                               "><mutrdf:Bag><mutrdf:li>2024-01-01</mutrdf:li></mutrdf:Bag></mutxmp:CreateDate>"},
        {"dc:title", "<mutdc:title xmlns:mutdc='http://purl.org/dc/elements/1.1/'>plain</mutdc:title>"},
        {"dc:creator", "<mutdc:creator xmlns:mutdc='http://purl.org/dc/elements/1.1/' " + rdf +
                           "><mutrdf:Alt><mutrdf:li xml:lang='x-default'>a</mutrdf:li></mutrdf:Alt></mutdc:creator>"},
    };
    for (const auto& m : mutations) {
        ++t.mutations;
        // Each mutation starts from the unchanged text, so they don't add up.
        const auto changed = with_added(text, m.element);
        if (!changed) {
            t.explained.push_back(fmt::format("{} {} {}: pugixml does not read or find a top-level description", name,
                                              p.num, m.property));
            continue;
        }
        const auto after = type_keys(*changed);
        std::vector<std::string> added;
        for (const auto& k : after)
            if (!before.contains(k)) added.push_back(k);
        std::size_t lost = 0;
        for (const auto& k : before) lost += !after.contains(k);
        // Exactly one new finding, for the mutated property, and none of the earlier ones gone.
        if (added.size() == 1 && added[0].starts_with(m.property + " | ") && lost == 0)
            ++t.mutations_agree;
        else
            t.differences.push_back(fmt::format("{} stream {}: {} written in the wrong shape adds {} findings ({}), "
                                                "loses {}",
                                                name, p.num, m.property, added.size(),
                                                added.empty() ? "" : added.front(), lost));
    }
    if (text.find("http://www.aiim.org/pdfa/ns/schema#") == std::string::npos) return;
    const auto stripped = without_schema_uri(text);
    // A packet that mentions the schema namespace but has no namespaceURI to remove isn't counted.
    if (!stripped) return;
    ++t.extensions;
    // Gives the number of findings for a missing namespace URI, and whether the findings reached
    // their cap, in which case the count may be too low to compare.
    auto missing = [](const std::string& s) {
        std::size_t n = 0;
        xmp_extension::Findings f;
        if (const auto tr = xmp::parse(s)) xmp_extension::check(*tr, s, {1, 0}, f);
        for (const auto& m : f.missing) n += m.entry == "pdfaSchema:namespaceURI" && !m.item && !m.empty;
        return std::pair{n, f.full()};
    };
    const auto [n0, full0] = missing(text);
    const auto [n1, full1] = missing(*stripped);
    // A packet with two complete schemas goes from 0 to 1. The cap is looked at only when the
    // count is off by something else, so a capped packet that still gains one counts as agreement.
    if (n1 == n0 + 1)
        ++t.extensions_agree;
    else if (full0 || full1)
        t.explained.push_back(fmt::format("{} stream {}: the findings are capped", name, p.num));
    else
        t.differences.push_back(fmt::format("{} stream {}: without its namespace URI a schema gives {} findings of "
                                            "the missing entry, {} before",
                                            name, p.num, n1, n0));
}

class XmpCorpus : public ::testing::TestWithParam<int> {};

TEST_P(XmpCorpus, AgainstPugixmlQpdfAndPdfinfo) {
    // Without the corpus or one of the tools the test is skipped, not failed.
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfinfo"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping";
    const auto rows = dovel_testing::read_manifest();
    Tally t;
    // Each shard takes every kShards-th row starting at its own number: shard 1 takes rows 1, 5, 9
    // and so on.
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards) {
        const std::string name = rows[k].get("path");
        if (!name.ends_with(".pdf") || name == "damaged/pdfjs_bomb_giant.pdf") continue;
        const auto password = dovel_testing::manifest_password(rows[k].get("notes"));
        // Files that need a password are left out, since the qpdf and pdfinfo runs here pass none.
        if (password) continue;
        const auto packets = qpdf_packets(rows[k].path());
        if (packets.empty()) continue;
        ++t.files;
        for (const auto& p : packets) check_mutations(name, p, t);
        // Mutations run on the packets of all files that get this far, the comparison of
        // identification and title only on those under pdfa/.
        if (!name.starts_with("pdfa/")) continue;
        const auto data = dovel_testing::read_file(rows[k].path());
        if (!data) continue;
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(*data));
        if (!doc) continue;
        // Verified as PDF/A-2b whatever the file declares, because check_declared expects the
        // 6.6.4 finding for all other declarations.
        const auto issues = verify(*doc, Level::A2b);
        for (const auto& p : packets)
            if (p.catalog) check_declared(name, issues, p, t);
    }
    std::string listing, reasons;
    for (const auto& d : t.differences) listing += "\n  " + d;
    for (const auto& d : t.explained) reasons += "\n  explained: " + d;
    // Printed on success too, so that a run that compared little or nothing can be told from one
    // that found agreement.
    std::printf("shard %d: %zu files with metadata; pdfa identification %zu/%zu (%zu not PDF/A-2b), titles %zu/%zu (%zu "
                "differ); %zu packets parse: "
                "mutations %zu/%zu, extension schemas %zu/%zu%s%s\n",
                GetParam(), t.files, t.identified_agree, t.identified, t.not_2b, t.titles_agree, t.titles, t.differing, t.packets,
                t.mutations_agree, t.mutations, t.extensions_agree, t.extensions, reasons.c_str(), listing.c_str());
    EXPECT_TRUE(t.differences.empty()) << listing;
}

INSTANTIATE_TEST_SUITE_P(Shards, XmpCorpus, ::testing::Range(0, kShards));

}  // namespace dovel_preflight::xmp_corpus
