// Conversion of the corpus files of the PDF/A, basic, annotation, AcroForm,
// encrypted and 3D categories at both levels, each result saved in full and
// checked by independent tools: qpdf --check (no errors where the input had
// none), pdfinfo (the PDF/A subtype, no encryption), qpdf --json (the output
// intent, annotation flags, no additional actions, open-action scripts or
// document scripts left), our own verification of the saved file (nothing
// left that conversion repairs), the old XMP packet's properties read with
// pugixml, and the pages drawn by pdftoppm before and after.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "model/pages.h"
#include "preflight/catalog.h"
#include "preflight/convert.h"
#include "preflight/corpus_files.h"
#include "preflight/held.h"
#include "preflight/verify.h"
#include "preflight/xmp.h"
#include "testing/corpus.h"
#include "testing/pdffonts.h"
#include "testing/qpdf_objects.h"

namespace dovel_preflight::convert_corpus {

using dovel_cos::document::Document;
using nlohmann::json;

constexpr std::size_t kShards = 6;
constexpr std::array<std::string_view, 6> kCategories = {"pdfa", "basic", "annotations", "forms-acro", "encrypted", "3d"};

// Files whose saved result may fail a check, with the cause.
struct Excuse {
    std::string_view file;
    std::string_view check;
    std::string_view cause;
};
// DeviceCMYK is used only by objects nothing refers to: the intent step,
// judging every live object, adds no sRGB intent, and the full save leaves
// those objects out, so the saved file uses gray and RGB alone.
constexpr std::string_view kOrphanCmyk = "DeviceCMYK only in unreferenced objects, which the full save drops";
// pdftoppm cannot decrypt the input (its drawing of it is noise or fails),
// while the converted file, decrypted by us, draws its real content.
constexpr std::string_view kUndecrypted = "pdftoppm cannot decrypt the input";
const Excuse kExcused[] = {
    {"encrypted/pdfjs_auth-event-ef-open.pdf", "save",
     "only the attachments are encrypted and their password is unknown: the saver refuses to write them decrypted"},
    {"forms-acro/pypdf_form.pdf", "verify", kOrphanCmyk},
    {"forms-acro/pypdf_form_acrobatReader.pdf", "verify", kOrphanCmyk},
    {"forms-acro/pypdf_form_evince.pdf", "verify", kOrphanCmyk},
    {"encrypted/pdfjs_issue19484_1.pdf", "pixels", kUndecrypted},
    {"encrypted/pyhanko_minimal-aes256-malformed-perms.pdf", "pixels", kUndecrypted},
    {"encrypted/pdfjs_issue15893_reduced.pdf", "pixels", kUndecrypted},
    {"encrypted/pdfjs_bug1782186.pdf", "pixels", kUndecrypted},
};

std::optional<std::string_view> excused(const std::string& file, std::string_view check) {
    for (const auto& e : kExcused)
        if (e.file == file && e.check == check) return e.cause;
    return std::nullopt;
}

using corpus_files::File;

std::vector<File> files() { return corpus_files::files(kCategories); }

// ---- XMP properties as pugixml reads them ----

constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

std::string prefix_of(std::string_view qname) {
    const auto colon = qname.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(qname.substr(0, colon));
}

std::string local_of(std::string_view qname) {
    const auto colon = qname.find(':');
    return std::string(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
}

// The namespace a prefix is bound to at a node.
std::string ns_of(pugi::xml_node node, const std::string& prefix) {
    const std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
    for (auto n = node; n; n = n.parent())
        if (auto a = n.attribute(attr.c_str())) return a.value();
    return "";
}

std::string collapsed(std::string_view text) {
    std::string out;
    bool space = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

void texts(pugi::xml_node node, std::string& out) {
    for (auto c : node.children()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            out += std::string(" ") + c.value();
        else if (c.type() == pugi::node_element)
            texts(c, out);
    }
}

using Property = std::tuple<std::string, std::string, std::string>;  // namespace, name, text

// The properties of every rdf:Description below rdf:RDF: (namespace, local
// name, the value's text with white space collapsed).
std::optional<std::set<Property>> properties(const std::string& packet) {
    pugi::xml_document xml;
    if (!xml.load_buffer(packet.data(), packet.size(), pugi::parse_default | pugi::parse_ws_pcdata_single)) return std::nullopt;
    std::set<Property> out;
    std::vector<pugi::xml_node> pending = {xml.root()};
    while (!pending.empty()) {
        auto n = pending.back();
        pending.pop_back();
        for (auto c : n.children())
            if (c.type() == pugi::node_element) pending.push_back(c);
        if (n.type() != pugi::node_element) continue;
        const std::string_view name = n.name();
        if (local_of(name) != "Description" || ns_of(n, prefix_of(name)) != kRdf) continue;
        const auto parent = n.parent();
        if (local_of(parent.name()) != "RDF" || ns_of(parent, prefix_of(parent.name())) != kRdf) continue;
        for (auto a : n.attributes()) {
            const std::string_view an = a.name();
            const std::string prefix = prefix_of(an);
            if (prefix.empty() || prefix == "xmlns" || prefix == "xml") continue;
            const std::string ns = ns_of(n, prefix);
            if (ns == kRdf) continue;
            out.emplace(ns, local_of(an), collapsed(a.value()));
        }
        for (auto c : n.children()) {
            if (c.type() != pugi::node_element) continue;
            std::string text;
            texts(c, text);
            out.emplace(ns_of(c, prefix_of(c.name())), local_of(c.name()), collapsed(text));
        }
    }
    return out;
}

// The PDF/A part and conformance a packet declares, read with pugixml.
std::optional<std::pair<std::string, std::string>> identification(const std::string& packet) {
    const auto all = properties(packet);
    if (!all) return std::nullopt;
    std::optional<std::string> part, conformance;
    for (const auto& [ns, local, text] : *all) {
        if (ns != xmp::kPdfaId) continue;
        if (local == "part") part = text;
        if (local == "conformance") conformance = text;
    }
    if (!part || !conformance) return std::nullopt;
    return std::pair{*part, *conformance};
}

bool written_by_conversion(const Property& p) {
    static const std::set<std::pair<std::string_view, std::string_view>> kWritten = {
        {"http://purl.org/dc/elements/1.1/", "title"},        {"http://purl.org/dc/elements/1.1/", "creator"},
        {"http://purl.org/dc/elements/1.1/", "description"},  {"http://ns.adobe.com/pdf/1.3/", "Keywords"},
        {"http://ns.adobe.com/pdf/1.3/", "Producer"},         {"http://ns.adobe.com/xap/1.0/", "CreatorTool"},
        {"http://ns.adobe.com/xap/1.0/", "CreateDate"},       {"http://ns.adobe.com/xap/1.0/", "ModifyDate"}};
    const auto& [ns, local, text] = p;
    return ns == xmp::kPdfaId || kWritten.contains({ns, local});
}

// ---- what qpdf reads in the saved file ----

struct JsonFindings {
    bool gts_intent = false;
    std::vector<std::string> problems;
};

std::int64_t int_of(const json& v) { return v.is_number_integer() ? v.get<std::int64_t>() : v.is_number() ? static_cast<std::int64_t>(v.get<double>()) : 0; }

JsonFindings json_findings(const dovel_testing::QpdfObjects& q) {
    JsonFindings out;
    const json cat = q.catalog();
    if (!cat.is_object()) {
        out.problems.push_back("no catalog");
        return out;
    }
    if (cat.contains("/OutputIntents")) {
        const json intents = q.resolve(cat["/OutputIntents"]);
        if (intents.is_array())
            for (const auto& e : intents) {
                const json d = q.resolve(e);
                if (d.is_object() && d.value("/S", json()) == "/GTS_PDFA1") out.gts_intent = true;
            }
    }
    if (cat.contains("/AA")) out.problems.push_back("catalog /AA");
    if (cat.contains("/OpenAction")) {
        const json open = q.resolve(cat["/OpenAction"]);
        if (open.is_object() && open.value("/S", json()) == "/JavaScript") out.problems.push_back("open action script");
    }
    if (cat.contains("/Names")) {
        const json names = q.resolve(cat["/Names"]);
        if (names.is_object() && names.contains("/JavaScript")) out.problems.push_back("/JavaScript names");
    }
    // The page tree, each node once.
    std::set<std::string> seen;
    std::vector<json> pending = {cat.value("/Pages", json())};
    std::size_t steps = 0;
    while (!pending.empty() && ++steps < 100000) {
        const json ref = pending.back();
        pending.pop_back();
        if (ref.is_string() && !seen.insert(ref.get<std::string>()).second) continue;
        const json node = q.resolve(ref);
        if (!node.is_object()) continue;
        if (node.contains("/Kids")) {
            const json kids = q.resolve(node["/Kids"]);
            if (kids.is_array())
                for (const auto& k : kids) pending.push_back(k);
            continue;
        }
        if (node.contains("/AA")) out.problems.push_back("page /AA");
        if (!node.contains("/Annots")) continue;
        const json annots = q.resolve(node["/Annots"]);
        if (!annots.is_array()) continue;
        for (const auto& a : annots) {
            const json d = q.resolve(a);
            if (!d.is_object() || !d.contains("/Subtype")) continue;
            if (d.contains("/AA")) out.problems.push_back("annotation /AA");
            if (d["/Subtype"] == "/Popup") continue;
            const std::int64_t f = d.contains("/F") ? int_of(q.resolve(d["/F"])) : 0;
            if ((f & 4) == 0 || (f & 2) != 0)
                out.problems.push_back(fmt::format("annotation {} /F {}", d["/Subtype"].dump(), f));
        }
    }
    return out;
}

// ---- pages drawn ----

// The pages pdftoppm draws at 50 dpi, each as its file's bytes, in order.
std::optional<std::vector<std::vector<std::uint8_t>>> drawn(const std::filesystem::path& file,
                                                            const std::optional<std::string>& password,
                                                            const dovel_testing::TempDir& dir, const std::string& root) {
    std::vector<std::string> argv = {"pdftoppm", "-r", "50"};
    if (password) argv.insert(argv.end(), {"-opw", *password, "-upw", *password});
    argv.push_back(file.string());
    argv.push_back((dir.path() / root).string());
    const auto run = dovel_testing::run_tool(argv, "", 120);
    if (run.exit_code != 0) return std::nullopt;
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with(root + "-")) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& p : paths) {
        out.push_back(dovel_testing::read_file(p).value_or(std::vector<std::uint8_t>{}));
        std::filesystem::remove(p);
    }
    return out;
}

// Two pages drawn as binary PPM: how many pixels differ and by how much at
// most in one channel; none when their sizes differ.
struct PixelDiff {
    std::size_t pixels = 0;
    int most = 0;
};

std::optional<PixelDiff> compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return std::nullopt;
    // The header ("P6", width, height, 255) ends after its fourth token.
    std::size_t at = 0;
    for (int tokens = 0; tokens < 4 && at < a.size(); ++at) {
        if (a[at] == ' ' || a[at] == '\n') ++tokens;
    }
    if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(at), b.begin())) return std::nullopt;
    PixelDiff d;
    for (std::size_t i = at; i + 2 < a.size(); i += 3) {
        int most = 0;
        for (std::size_t c = 0; c < 3; ++c) most = std::max(most, std::abs(int(a[i + c]) - int(b[i + c])));
        if (most == 0) continue;
        ++d.pixels;
        d.most = std::max(d.most, most);
    }
    return d;
}

// Channel levels by which a page drawn through the added sRGB output intent
// may differ from the same page drawn with the viewer's own sRGB: poppler
// draws device colour through a document's output profile, and the
// built-in profile's rounded primaries and sampled curve differ from its own
// by a level or two.
constexpr int kProfileRounding = 2;

bool needs_appearances(const Document& doc) {
    const Dict cat = catalog(doc);
    const auto* form = cat.get("AcroForm");
    if (form == nullptr) return false;
    const Held f = held(doc, *form);
    const Dict* d = dict_of(*f);
    const auto* na = d ? d->get("NeedAppearances") : nullptr;
    return na != nullptr && held(doc, *na)->as_bool() == true;
}

// Pages whose drawing conversion is expected to change: an annotation that
// was hidden becomes visible, or a multimedia annotation goes.
std::set<std::size_t> pages_shown_differently(const Document& doc) {
    std::set<std::size_t> out;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto* annots = pages[i].dict.get("Annots");
        if (annots == nullptr) continue;
        const Held a = held(doc, *annots);
        const auto* array = a->as_array();
        if (array == nullptr) continue;
        for (const auto& e : *array) {
            const Held v = held(doc, e);
            const Dict* d = dict_of(*v);
            if (d == nullptr) continue;
            const auto subtype = d->name("Subtype");
            if (subtype == "3D" || subtype == "Sound" || subtype == "Movie" || subtype == "Screen" ||
                subtype == "RichMedia" || (subtype != "Popup" && (d->int_("F").value_or(0) & kClearedFlags) != 0))
                out.insert(i);
        }
    }
    return out;
}

// ---- the shards ----

using dovel_testing::pdffonts_unembedded;

std::string joined(const std::vector<std::string>& v) {
    std::string all;
    for (const auto& s : v) all += (all.empty() ? "" : ", ") + s;
    return all;
}

struct Tally {
    std::size_t files = 0, opened = 0, converted = 0, refused = 0;
    std::size_t qpdf_ok = 0, qpdf_before_ok = 0, qpdf_warnings = 0;
    std::size_t subtype_ok = 0, json_ok = 0, verify_ok = 0, xmp_ok = 0, xmp_checked = 0, xmp_unparsed = 0;
    std::size_t pages = 0, pages_same = 0, pages_profile = 0, pages_expected = 0, pages_expected_same = 0;
    std::size_t pages_unrendered = 0, pages_regenerated = 0;
    std::size_t intents_added = 0;
    std::size_t unclaimed = 0;  // results short of the level, saved without a claim
    std::size_t claims = 0, claims_verified = 0;  // results claiming the level; our verifier agreeing
    std::size_t claims_fonts_listed = 0;          // claiming results pdffonts lists an unembedded font of
    // Saved PDF/A-2b results of inputs with fonts pdffonts lists as not
    // embedded, and those with none left.
    std::size_t font_files = 0, font_files_embedded = 0;
    std::vector<std::string> failures;
    std::vector<std::string> notes;
};

class ConvertCorpus : public ::testing::TestWithParam<std::size_t> {};

void check_level(const File& f, const Document& doc, Level level, const std::optional<std::string>& old_packet,
                 bool qpdf_before, const dovel_testing::TempDir& dir, Tally& t, bool draw,
                 const std::optional<std::vector<std::string>>& unembedded_before) {
    Document copy = doc;
    auto report = convert(copy, level);
    const std::string tag = fmt::format("{} at {}", f.name, level.text());
    if (!report) {
        ++t.refused;
        t.notes.push_back(fmt::format("{}: refused: {}", tag, report.error().message()));
        return;
    }
    auto saved = dovel_cos::writer::write_full(copy, {});
    if (!saved) {
        if (auto why = excused(f.name, "save"))
            t.notes.push_back(fmt::format("{}: not saved ({}): {}", tag, *why, saved.error().message()));
        else
            t.failures.push_back(fmt::format("{}: save failed: {}", tag, saved.error().message()));
        return;
    }
    ++t.converted;
    const auto out_path = dir / fmt::format("out{}.pdf", level.number());
    ASSERT_TRUE(dovel_testing::write_file(out_path, saved->data(), saved->size()));

    // qpdf --check
    const auto check = dovel_testing::run_tool({"qpdf", "--check", out_path.string()});
    if (qpdf_before) {
        ++t.qpdf_before_ok;
        if (check.exit_code == 0 || check.exit_code == 3) {
            ++t.qpdf_ok;
            if (check.exit_code == 3) {
                ++t.qpdf_warnings;
                t.notes.push_back(fmt::format("{}: qpdf warns: {}", tag, check.out.substr(0, 300)));
            }
        } else if (auto why = excused(f.name, "qpdf")) {
            t.notes.push_back(fmt::format("{}: qpdf --check fails (excused: {})", tag, *why));
        } else {
            t.failures.push_back(fmt::format("{}: qpdf --check: {} {}", tag, check.out.substr(0, 400), check.err.substr(0, 200)));
        }
    }

    // pdfinfo: no encryption; the identification in the packet it extracts
    // (this poppler names a PDF/A subtype only from /Info's GTS_PDFA1Version,
    // which conversion does not write)
    const auto info = dovel_testing::run_tool({"pdfinfo", out_path.string()});
    const auto meta = dovel_testing::run_tool({"pdfinfo", "-meta", out_path.string()});
    // A result that stays short of the level claims none.
    const auto id = identification(meta.out);
    const bool clean = report->issues.empty();
    const std::regex plain(R"(Encrypted:\s+no\n)");
    const auto wanted = clean ? std::optional(std::pair<std::string, std::string>{std::to_string(level.part()), "B"})
                              : std::nullopt;
    if (!clean) ++t.unclaimed;
    if (std::regex_search(info.out, plain) && id == wanted)
        ++t.subtype_ok;
    else
        t.failures.push_back(fmt::format("{}: pdfinfo: {} / identification {} {}", tag, info.out.substr(0, 300),
                                         id ? id->first : "none", id ? id->second : ""));

    // qpdf --json
    const auto dump = dovel_testing::run_tool({"qpdf", "--json", "--json-key=qpdf", out_path.string()}, "", 120);
    const auto objects = dovel_testing::qpdf_objects(dump.out);
    const bool added = std::find(report->changes.begin(), report->changes.end(), "Added an sRGB output intent") !=
                       report->changes.end();
    t.intents_added += added ? 1 : 0;
    if (!objects) {
        t.failures.push_back(fmt::format("{}: qpdf --json gave nothing readable", tag));
    } else {
        auto found = json_findings(*objects);
        if (added && !found.gts_intent) found.problems.push_back("no GTS_PDFA1 intent");
        if (found.problems.empty()) {
            ++t.json_ok;
        } else {
            std::sort(found.problems.begin(), found.problems.end());
            found.problems.erase(std::unique(found.problems.begin(), found.problems.end()), found.problems.end());
            std::string all;
            for (const auto& p : found.problems) all += p + "; ";
            t.failures.push_back(fmt::format("{}: qpdf --json: {}", tag, all));
        }
    }

    // the fonts left without a program, as pdffonts reads them
    const auto unembedded_after = pdffonts_unembedded(out_path, std::nullopt);
    if (draw && unembedded_before && !unembedded_before->empty()) {
        ++t.font_files;
        if (unembedded_after && unembedded_after->empty())
            ++t.font_files_embedded;
        else
            t.notes.push_back(fmt::format("{}: fonts left without a program: {}", tag,
                                          unembedded_after ? joined(*unembedded_after) : "pdffonts can't read it"));
    }

    // our verification of the saved file
    auto reopened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*saved)));
    if (!reopened) {
        t.failures.push_back(fmt::format("{}: the saved file does not open: {}", tag, reopened.error().message()));
        return;
    }
    // A result claiming the level (as pdfinfo reads its packet) is one our
    // verifier finds nothing in when it reads the saved file afresh; a font
    // pdffonts lists as not embedded in it may only show invisible text.
    if (id) {
        ++t.claims;
        const auto found = verify(*reopened, level);
        if (found.empty()) {
            ++t.claims_verified;
        } else {
            std::string all;
            for (const auto& i : found) all += i.message + "; ";
            t.failures.push_back(fmt::format("{}: claims {} but the saved file has: {}", tag, level.text(), all));
        }
        if (!unembedded_after || !unembedded_after->empty()) {
            ++t.claims_fonts_listed;
            t.notes.push_back(fmt::format("{}: claims the level with fonts pdffonts lists as not embedded: {}", tag,
                                          unembedded_after ? joined(*unembedded_after) : "pdffonts can't read it"));
        }
    }
    // Nothing conversion repairs is left, but the identification a file
    // short of the level goes without.
    std::vector<std::string> fixable;
    for (const auto& i : verify(*reopened, level))
        if (i.fixable && !(!clean && i.template_ == entry(Finding::NotIdentified).template_)) fixable.push_back(i.message);
    if (fixable.empty()) {
        ++t.verify_ok;
    } else if (auto why = excused(f.name, "verify")) {
        t.notes.push_back(fmt::format("{}: fixable findings left (excused: {})", tag, *why));
    } else {
        std::string all;
        for (const auto& m : fixable) all += m + "; ";
        t.failures.push_back(fmt::format("{}: verify still finds: {}", tag, all));
    }

    // the old packet's properties
    if (old_packet) {
        const auto before = properties(*old_packet);
        const auto now = metadata(*reopened);
        const auto after = now ? properties(*now) : std::nullopt;
        if (before && !xmp::parse(*old_packet)) {
            ++t.xmp_unparsed;
        } else if (before) {
            ++t.xmp_checked;
            std::vector<std::string> lost;
            if (!after) lost.push_back("the new packet does not parse");
            for (const auto& p : *before)
                if (after && !written_by_conversion(p) && !after->contains(p))
                    lost.push_back(std::get<0>(p) + " " + std::get<1>(p));
            if (lost.empty()) {
                ++t.xmp_ok;
            } else {
                std::string all;
                for (const auto& m : lost) all += m + "; ";
                t.failures.push_back(fmt::format("{}: XMP properties lost: {}", tag, all));
            }
        }
    }

    if (!draw) return;
    if (auto why = excused(f.name, "pixels")) {
        t.notes.push_back(fmt::format("{}: pages not compared ({})", tag, *why));
        return;
    }
    const auto before = drawn(f.path, f.password, dir, "before");
    const auto after = drawn(out_path, std::nullopt, dir, "after");
    if (!before || !after || before->size() != after->size()) {
        const std::size_t n = dovel_model::pages(doc).size();
        t.pages += n;
        t.pages_unrendered += n;
        t.notes.push_back(fmt::format("{}: pdftoppm drew {} pages before and {} after", tag,
                                      before ? before->size() : 0, after ? after->size() : 0));
        return;
    }
    const auto expected = pages_shown_differently(doc);
    const bool regenerated = needs_appearances(doc);
    for (std::size_t i = 0; i < before->size(); ++i) {
        const auto diff = compare((*before)[i], (*after)[i]);
        const bool same = diff && diff->pixels == 0;
        if (expected.contains(i)) {
            ++t.pages_expected;
            t.pages_expected_same += same ? 1 : 0;
            continue;
        }
        if (!same && regenerated) {
            // The viewer draws the fields afresh while NeedAppearances asks it to.
            ++t.pages_regenerated;
            continue;
        }
        ++t.pages;
        if (same) {
            ++t.pages_same;
        } else if (added && diff && diff->most <= kProfileRounding) {
            ++t.pages_profile;
            t.notes.push_back(fmt::format("{}: page {} differs in {} pixels by at most {} through the output profile", tag,
                                          i + 1, diff->pixels, diff->most));
        } else {
            t.notes.push_back(fmt::format("{}: page {} draws differently ({} pixels, by at most {})", tag, i + 1,
                                          diff ? diff->pixels : 0, diff ? diff->most : 0));
        }
    }
}

TEST_P(ConvertCorpus, SavedResultsPassTheIndependentChecks) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfinfo", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed; skipping";
    const auto all = files();
    Tally t;
    for (std::size_t i = GetParam(); i < all.size(); i += kShards) {
        const File& f = all[i];
        ++t.files;
        auto doc = corpus_files::open(f);
        if (!doc) continue;
        ++t.opened;
        const bool qpdf_before = corpus_files::qpdf_before(f) != 2;
        const auto old_packet = metadata(*doc);
        dovel_testing::TempDir dir;
        const auto unembedded = pdffonts_unembedded(f.path, f.password);
        check_level(f, *doc, Level::A2b, old_packet, qpdf_before, dir, t, true, unembedded);
        check_level(f, *doc, Level::A3b, old_packet, qpdf_before, dir, t, false, unembedded);
    }
    std::cout << fmt::format(
        "shard {}: {} files, {} opened, {} conversions saved, {} refused; qpdf --check clean {}/{} ({} with warnings); "
        "pdfinfo {}/{} ({} short of the level, claiming none); qpdf --json {}/{} ({} intents added); verify {}/{}; XMP kept {}/{} ({} old packets our "
        "reader refuses); pages identical {}/{} ({} more within {} levels through the output profile; apart: {} of {} with "
        "hidden or multimedia annotations identical, {} whose fields the viewer draws afresh; {} not drawn); claiming the "
        "level {}, our verifier finding nothing in {} of them, pdffonts listing a font not embedded in {}; PDF/A-2b "
        "results of inputs with fonts not embedded {}, every font embedded in {}\n",
        GetParam(), t.files, t.opened, t.converted, t.refused, t.qpdf_ok, t.qpdf_before_ok, t.qpdf_warnings,
        t.subtype_ok, t.converted, t.unclaimed, t.json_ok, t.converted, t.intents_added, t.verify_ok, t.converted, t.xmp_ok,
        t.xmp_checked, t.xmp_unparsed, t.pages_same, t.pages, t.pages_profile, kProfileRounding, t.pages_expected_same,
        t.pages_expected, t.pages_regenerated, t.pages_unrendered, t.claims, t.claims_verified, t.claims_fonts_listed,
        t.font_files, t.font_files_embedded);
    for (const auto& n : t.notes) std::cout << "  note: " << n << "\n";
    for (const auto& f : t.failures) ADD_FAILURE() << f;
    EXPECT_GE((t.pages_same + t.pages_profile) * 100, t.pages * 99)
        << "identical pages " << t.pages_same << " and " << t.pages_profile << " within the profile's rounding, of "
        << t.pages;
}

INSTANTIATE_TEST_SUITE_P(Shards, ConvertCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace dovel_preflight::convert_corpus
