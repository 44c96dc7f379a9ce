// The summary's lists over the corpus against independent tools: form
// fields (full names, kinds, pages), embedded-file keys and the number of
// comment records against qpdf's JSON; fonts against pdffonts both ways
// (every font we list is listed there and every font listed there is ours,
// by name without its subset tag and kind, with the same "emb"). Sharded; files over 8 MiB are not compared with qpdf's JSON.
// Differences are counted and listed; the ones the two readers' rules
// explain are not failures.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "render/inspect/core.h"
#include "testing/corpus.h"

namespace lists_corpus_test {

using namespace dovel_render::inspect;
namespace fs = std::filesystem;

// Number of test instances and also the stride through the manifest, so the two stay in step.
constexpr int kShards = 8;
constexpr int kToolSeconds = 60;
constexpr std::size_t kJsonFileLimit = 8 * 1024 * 1024;

// Files where we list field names qpdf does not, with the reason. qpdf lists
// a field through the widgets the pages list; the summary lists the terminal
// fields of /Fields too.
const std::map<std::string, std::string> kFieldsOnlyOurs = {
    {"forms-acro/pdfjs_opt_demo.pdf",
     "two widgets listed in /Fields name an unlisted /Parent; read from the top they inherit no name"},
    {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BB.pdf", "the signature widget is on no page's /Annots"},
    {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BLT.pdf", "the signature widget is on no page's /Annots"},
    {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BLTA.pdf", "the signature widgets are on no page's /Annots"},
    {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BT.pdf", "the signature widget is on no page's /Annots"},
    {"signatures/pdfjs_signed_verified.pdf", "the signature widget is on no page's /Annots"},
    {"tagged/vera_ua2-8.6-t01-fail-a.pdf", "the field's widget is on no page's /Annots"},
    {"damaged/pdfjs_poppler-395-0-fuzzed.pdf", "qpdf finds no page tree in this damaged file"},
};
// Files with a font we list that pdffonts does not, with the reason.
const std::map<std::string, std::string> kFontsNotInPdffonts = {
    {"damaged/pdfjs_issue5954.pdf", "pdffonts lists no font in this damaged file"},
    {"encrypted/pdfjs_issue19484_1.pdf", "pdffonts lists no font: its Flate streams fail to decode there"},
    {"incremental/qpdf_gen1.pdf", "/BaseFont is an indirect reference: the summary reads it as written"},
    {"large/pysample_GeoTopo-komprimiert.pdf", "as above"},
    {"forms-acro/pyhanko_simple-acroform-states-ap-indirect.pdf",
     "the font of the /Off appearance state /AS shows, which pdffonts does not read"},
};
// Files with a font pdffonts lists that we do not, with the reason.
const std::map<std::string, std::string> kFontsOnlyPdffonts = {
    {"incremental/qpdf_gen1.pdf", "/BaseFont is an indirect reference: the summary reads it as written"},
    {"large/pysample_GeoTopo-komprimiert.pdf", "as above"},
    {"annotations/pdfjs_freetext_no_appearance.pdf",
     "the free-text comment has no appearance: pdffonts makes one from /DA"},
    {"damaged/opf_T02-02_009_page-tree-wrong-type.pdf",
     "the page tree root's /Type is /Pagez: the summary's page walk, which goes by /Type, finds no page"},
};

// In qpdf's JSON, "u:" marks text and "b:" marks bytes written as hex digits. The prefix is cut
// off and the hex is left undecoded; a string with neither prefix passes unchanged, and a value
// that is not a string gives an empty one.
std::string qpdf_text(const nlohmann::json& v) {
    if (!v.is_string()) return {};
    std::string s = v.get<std::string>();
    if (s.starts_with("u:")) return s.substr(2);
    if (s.starts_with("b:")) return s.substr(2);
    return s;
}

// "ABCDEF+Arial" becomes "Arial". The length test comes first because it guards name[6], and it
// asks for at least one character after the plus, so a bare "ABCDEF+" stays whole.
std::string without_tag(const std::string& name) {
    if (name.size() >= 8 && name[6] == '+' &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return name.substr(7);
    }
    return name;
}

// The enum value is the index, so the names must stand in the order of model::FieldKind and a new
// kind needs an entry here. The spellings must equal those of qpdf_kind, since the two results are
// compared as strings.
const char* kind_name(model::FieldKind k) {
    static constexpr const char* kNames[] = {"Text",  "CheckBox", "Radio",     "PushButton",
                                             "Combo", "List",     "Signature", "Unknown"};
    return kNames[static_cast<int>(k)];
}

// Derives the kind from the field type and, for buttons and choices, the flag bits. The
// push-button bit is tested before the radio bit, so a field with both (98304) is a PushButton.
// Missing or non-numeric flags count as 0, which makes a /Btn a CheckBox and a /Ch a List.
std::string qpdf_kind(const nlohmann::json& f) {
    const std::string ft = f.value("fieldtype", nlohmann::json()).is_string() ? f["fieldtype"].get<std::string>() : "";
    const long long flags = f.value("fieldflags", nlohmann::json(0)).is_number() ? f["fieldflags"].get<long long>() : 0;
    if (ft == "/Tx") return "Text";
    if (ft == "/Btn") return (flags & 65536) ? "PushButton" : (flags & 32768) ? "Radio" : "CheckBox";
    if (ft == "/Ch") return (flags & 131072) ? "Combo" : "List";
    if (ft == "/Sig") return "Signature";
    return "Unknown";
}

// One row of pdffonts: the name without its subset tag, the type and "emb".
struct PdffontsRow {
    std::string name;
    // One of the names in kTypes, or empty when none matched; same_kind accepts an empty type for
    // no subtype.
    std::string type;
    bool embedded = false;
};

// None means the tool failed, and the caller then skips the font comparison; an empty vector means
// it ran but gave no usable row, which still counts against fonts the summary lists.
std::optional<std::vector<PdffontsRow>> pdffonts(const fs::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv{"pdffonts"};
    if (password) argv.insert(argv.end(), {"-upw", *password});
    argv.push_back(file.string());
    auto run = dovel_testing::run_tool(argv, "", kToolSeconds);
    if (run.exit_code != 0) return std::nullopt;
    // A row is "name type encoding emb sub uni object": the three flags and
    // the object are found from the end, the encoding is one word and the
    // type one of pdffonts' type names (names and types may hold spaces).
    static const std::regex kTail(R"(^(.*\S)\s+(yes|no)\s+(yes|no)\s+(yes|no)\s+(\d+\s+\d+|\[none\])\s*$)");
    // The first name that ends the text wins, so a longer name must precede any name that is its
    // ending: with "TrueType" ahead of "CID TrueType", the "CID" would be left in the font's name.
    static const char* const kTypes[] = {"CID TrueType (OT)", "CID Type 0C (OT)", "Type 1C (OT)", "TrueType (OT)",
                                         "CID TrueType", "CID Type 0C", "CID Type 0", "Type 1C", "Type 1",
                                         "Type 3", "TrueType", "unknown"};
    std::istringstream lines(run.out);
    std::string line;
    // The first two lines are the column titles and the dashes under them.
    std::getline(lines, line);
    std::getline(lines, line);
    std::vector<PdffontsRow> out;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, kTail)) continue;
        // For "ABCDEF+Arial Bold  CID TrueType  Identity-H  yes yes yes  12 0", the head ends at
        // "Identity-H". Cutting the last word leaves "ABCDEF+Arial Bold  CID TrueType", the type
        // is then taken off the end, and without_tag turns the rest into "Arial Bold". The first
        // flag, m[2], is "emb".
        std::string head = m[1].str();
        head.erase(head.find_last_not_of(' ') + 1);
        auto space = head.find_last_of(' ');
        if (space == std::string::npos) continue;
        head.erase(head.find_last_not_of(' ', space) + 1);  // drop the encoding
        std::string type;
        for (const char* t : kTypes) {
            if (head.ends_with(t)) {
                type = t;
                head.erase(head.size() - std::strlen(t));
                break;
            }
        }
        head.erase(head.find_last_not_of(' ') + 1);
        // Names that are not UTF-8 are compared as the summary shows them.
        const std::string name =
            core::lossy_utf8(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
        out.push_back({without_tag(name == "[none]" ? "(unnamed)" : name), type, m[2].str() == "yes"});
    }
    return out;
}

// Whether pdffonts' type names the kind of font a /Subtype names. pdffonts
// names the program it finds (Type 1C for a compact Type 1 program), so one
// subtype has several types.
bool same_kind(const std::string& subtype, const std::string& type) {
    // The "(OT)" forms are covered by the prefix tests: "Type 1C (OT)" fits Type1 and "TrueType
    // (OT)" fits TrueType. "CID TrueType" does not start with "TrueType", so it fits Type0 alone.
    // Any other subtype matches only "unknown".
    if (subtype == "Type1" || subtype == "MMType1") return type == "Type 1" || type.starts_with("Type 1C");
    if (subtype == "TrueType") return type.starts_with("TrueType");
    if (subtype == "Type3") return type == "Type 3";
    if (subtype == "Type0") return type.starts_with("CID ");
    return type == "unknown";
}

// Comment records by the summary's rule, counted over qpdf's objects.
std::optional<std::size_t> qpdf_comment_count(const nlohmann::json& j) {
    // Version 2 of qpdf's JSON holds a header and then the object table in the "qpdf" array.
    // Without that table or the pages there is nothing to count, and none, unlike 0, makes the
    // caller skip the comparison.
    if (!j.contains("pages") || !j.contains("qpdf") || !j["qpdf"].is_array() || j["qpdf"].size() < 2) {
        return std::nullopt;
    }
    const auto& objects = j["qpdf"][1];
    // Screen, Movie and 3D annotations are listed with the comments.
    static const std::set<std::string> kSkipped = {"/RichMedia", "/Watermark", "/PrinterMark", "/Popup",
                                                   "/Widget",    "/TrapNet",   "/Link"};
    // Looks up a reference such as "5 0 R" under the key "obj:5 0 R". The result is null for
    // anything that is not a string, for an absent object and for an object without a "value"; a
    // reference found as the value is not followed further.
    auto value_of = [&](const nlohmann::json& ref) -> const nlohmann::json* {
        if (!ref.is_string()) return nullptr;
        auto it = objects.find("obj:" + ref.get<std::string>());
        if (it == objects.end() || !it->contains("value")) return nullptr;
        return &(*it)["value"];
    };
    // Shared by all pages and holding both /Annots arrays and single annotations by reference. An
    // array used by two pages, or an annotation listed twice, is therefore counted once.
    // Annotations written directly in an array have no reference and are counted at each place.
    std::set<std::string> seen;
    std::size_t count = 0;
    for (const auto& page : j["pages"]) {
        const nlohmann::json* dict = page.contains("object") ? value_of(page["object"]) : nullptr;
        if (!dict || !dict->is_object() || !dict->contains("/Annots")) continue;
        const nlohmann::json* annots = &(*dict)["/Annots"];
        if (annots->is_string()) {
            if (!seen.insert(annots->get<std::string>()).second) continue;
            annots = value_of(*annots);
        }
        if (!annots || !annots->is_array()) continue;
        for (const auto& a : *annots) {
            const nlohmann::json* value = &a;
            if (a.is_string()) {
                if (!seen.insert(a.get<std::string>()).second) continue;
                value = value_of(a);
                if (!value) continue;
            }
            if (value->is_object() && value->contains("stream")) value = &(*value)["stream"]["dict"];
            if (!value->is_object()) continue;
            // /Type may be absent or null. One given as a reference, such as "7 0 R", is accepted
            // without being looked up; other values must spell Annot.
            if (value->contains("/Type")) {
                const auto& t = (*value)["/Type"];
                // The string "Annot" is read as the name.
                if (!(t.is_null() ||
                      (t.is_string() && (t == "/Annot" || t == "u:Annot" || t.get<std::string>().ends_with(" R"))))) {
                    continue;
                }
            }
            if (!value->contains("/Subtype") || !(*value)["/Subtype"].is_string()) continue;
            const std::string subtype = (*value)["/Subtype"];
            if (kSkipped.contains(subtype)) continue;
            ++count;
        }
    }
    return count;
}

// The parameter is the shard number, which is also the first manifest row the shard reads.
class ListsCorpus : public ::testing::TestWithParam<int> {};

TEST_P(ListsCorpus, FieldsAttachmentsCommentsAndFontsAgreeWithQpdfAndPdffonts) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdffonts")) {
        GTEST_SKIP() << "qpdf or pdffonts not found; skipping the summary lists corpus comparison";
    }
    const auto rows = dovel_testing::read_manifest();
    std::size_t files = 0, compared = 0;
    std::size_t field_files = 0, field_diff = 0, fields_total = 0, kind_diff = 0, page_diff = 0;
    std::size_t attach_files = 0, attach_diff = 0, comment_files = 0, comment_diff = 0, comments_total = 0;
    std::size_t font_files = 0, fonts_total = 0, font_missing = 0, font_emb = 0, font_only_theirs = 0;
    std::vector<std::string> listed;
    // Shard 3 takes rows 3, 11, 19 and so on, so each row falls to exactly one shard and
    // neighbouring rows are spread over different ones.
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards) {
        const auto& row = rows[k];
        const auto path = row.path();
        if (path.extension() != ".pdf") continue;
        auto data = dovel_testing::read_file(path);
        if (!data) continue;
        ++files;
        const std::string name = row.get("path");
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        // Taken before the data is moved into the shared buffer, because the moved-from vector no
        // longer has a dependable size.
        const std::size_t size = data->size();
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
        auto ours = core::inspect(bytes, password);
        // A file the summary cannot open is counted in `files` but compared with neither tool.
        if (!ours) continue;

        // Fonts against pdffonts, both ways: by name and kind, then "emb".
        if (auto theirs = pdffonts(path, password); theirs && (!theirs->empty() || !ours->fonts.empty())) {
            ++font_files;
            fonts_total += ours->fonts.size();
            // The search is done in two steps because several fonts may share a name and kind. If
            // any row matches both, the font is present; "emb" differs only when none of the
            // matching rows agrees. With one "Arial" row embedded and another not, either value of
            // ours passes.
            for (const auto& f : ours->fonts) {
                auto it = std::find_if(theirs->begin(), theirs->end(), [&](const PdffontsRow& r) {
                    return r.name == f.name && same_kind(f.subtype, r.type);
                });
                if (it == theirs->end()) {
                    ++font_missing;
                    listed.push_back(fmt::format("font {} ({}) not listed by pdffonts: {}", f.name, f.subtype, name));
                    // The exception is granted per file, not per font. An excused difference is
                    // still counted and printed.
                    EXPECT_TRUE(kFontsNotInPdffonts.contains(name)) << name << ": font " << f.name << " " << f.subtype;
                } else if (std::none_of(theirs->begin(), theirs->end(), [&](const PdffontsRow& r) {
                               return r.name == f.name && same_kind(f.subtype, r.type) && r.embedded == f.embedded;
                           })) {
                    ++font_emb;
                    listed.push_back(fmt::format("font {} emb {} differs from pdffonts: {}", f.name,
                                                 f.embedded ? "yes" : "no", name));
                    ADD_FAILURE() << name << ": font " << f.name << " emb differs";
                }
            }
            for (const auto& r : *theirs) {
                // The reverse search leaves "emb" out, as the loop above has already compared it
                // for the fonts both sides list.
                const bool ours_too = std::any_of(ours->fonts.begin(), ours->fonts.end(), [&](const model::FontInfo& f) {
                    return f.name == r.name && same_kind(f.subtype, r.type);
                });
                if (ours_too) continue;
                ++font_only_theirs;
                listed.push_back(fmt::format("font {} ({}) listed by pdffonts only: {}", r.name, r.type, name));
                EXPECT_TRUE(kFontsOnlyPdffonts.contains(name)) << name << ": pdffonts lists " << r.name << " " << r.type;
            }
        }

        // This stands after the font comparison, so large files are still checked against pdffonts
        // and only the qpdf part is skipped.
        if (size > kJsonFileLimit) continue;
        // The keys limit the output to the four sections read below; "pages" and "qpdf" are both
        // needed by qpdf_comment_count.
        std::vector<std::string> argv{"qpdf",           "--json=2",         "--json-key=acroform",
                                      "--json-key=attachments", "--json-key=pages", "--json-key=qpdf"};
        if (password) argv.push_back("--password=" + *password);
        argv.push_back(path.string());
        auto run = dovel_testing::run_tool(argv, "", kToolSeconds);
        // Parsing without exceptions yields a discarded value on bad input. The exit code is not
        // consulted, since qpdf also exits with a non-zero code after mere warnings, when its JSON
        // can still be complete.
        auto j = nlohmann::json::parse(run.out, nullptr, false);
        if (j.is_discarded() || !j.is_object()) continue;
        ++compared;

        // Fields: names, kinds and first pages.
        std::map<std::string, std::pair<std::string, std::optional<std::size_t>>> theirs_fields;
        if (j.contains("acroform") && j["acroform"].contains("fields")) {
            // Entries with the same full name are merged into one: the kind comes from the last of
            // them and the page is the lowest one.
            for (const auto& f : j["acroform"]["fields"]) {
                const std::string full = qpdf_text(f["fullname"]);
                auto& entry = theirs_fields[full];
                entry.first = qpdf_kind(f);
                if (f.contains("pageposfrom1") && f["pageposfrom1"].is_number()) {
                    // qpdf counts pages from 1 and the summary from 0. Entries on pages 3 and 2
                    // become 2 and 1, and 1 is kept.
                    std::size_t p = f["pageposfrom1"].get<std::size_t>() - 1;
                    entry.second = entry.second ? std::min(*entry.second, p) : p;
                }
            }
        }
        if (!theirs_fields.empty() || !ours->fields.empty()) {
            ++field_files;
            std::map<std::string, const model::Field*> mine;
            // The first field of a name is kept and later ones are ignored, so `fields_total`
            // counts distinct names. The pointers refer into ours->fields, which must not change
            // while `mine` is in use.
            for (const auto& f : ours->fields) mine.try_emplace(f.name, &f);
            fields_total += mine.size();
            std::set<std::string> a, b;
            for (const auto& [n, f] : mine) a.insert(n);
            for (const auto& [n, f] : theirs_fields) b.insert(n);
            // Sets give the sorted, duplicate-free ranges that set_difference requires.
            if (a != b) {
                ++field_diff;
                std::vector<std::string> only_ours, only_theirs;
                std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_ours));
                std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_theirs));
                listed.push_back(fmt::format("field names differ ({} only ours, {} only qpdf's; e.g. \"{}\" / \"{}\"): {}",
                                             only_ours.size(), only_theirs.size(),
                                             only_ours.empty() ? "" : only_ours.front(),
                                             only_theirs.empty() ? "" : only_theirs.front(), name));
                // A name only qpdf has always fails, while one only the summary has can be excused
                // by kFieldsOnlyOurs. The streamed front() is evaluated only when the expectation
                // fails, so it is never called on an empty vector.
                EXPECT_TRUE(only_theirs.empty()) << name << ": qpdf lists " << only_theirs.front();
                EXPECT_TRUE(only_ours.empty() || kFieldsOnlyOurs.contains(name)) << name << ": " << only_ours.front();
            }
            for (const auto& [n, f] : mine) {
                auto it = theirs_fields.find(n);
                // Names missing from qpdf were reported above; kinds and pages are compared only
                // for names both sides have.
                if (it == theirs_fields.end()) continue;
                if (it->second.first != kind_name(f->kind)) {
                    ++kind_diff;
                    listed.push_back(fmt::format("field {} kind {} against qpdf's {}: {}", n, kind_name(f->kind),
                                                 it->second.first, name));
                    ADD_FAILURE() << name << ": field " << n << " kind";
                }
                // A field for which qpdf gives no page is not checked. If qpdf gives one and the
                // summary has none, that counts as a difference, because an empty optional never
                // equals a filled one.
                if (it->second.second && f->page != it->second.second) {
                    ++page_diff;
                    listed.push_back(fmt::format("field {} page {} against qpdf's {}: {}", n,
                                                 f->page ? std::to_string(*f->page + 1) : "none",
                                                 *it->second.second + 1, name));
                    ADD_FAILURE() << name << ": field " << n << " page";
                }
            }
        }

        // Embedded-file keys.
        std::set<std::string> their_keys, my_keys;
        if (j.contains("attachments") && j["attachments"].is_object()) {
            for (const auto& [key, v] : j["attachments"].items()) their_keys.insert(key);
        }
        for (const auto& a : ours->attachments) {
            // Attachments from any other source are left out, as qpdf's list covers only the
            // embedded files, which have a key.
            if (const auto* e = std::get_if<model::Attachment::EmbeddedFile>(&a.source)) my_keys.insert(e->key);
        }
        if (!their_keys.empty() || !my_keys.empty()) {
            ++attach_files;
            if (their_keys != my_keys) {
                ++attach_diff;
                listed.push_back(fmt::format("attachment keys differ ({} ours, {} qpdf's): {}", my_keys.size(),
                                             their_keys.size(), name));
                ADD_FAILURE() << name << ": attachment keys";
            }
        }

        // Comment records.
        if (auto count = qpdf_comment_count(j); count && (*count > 0 || !ours->annotations.empty())) {
            ++comment_files;
            comments_total += ours->annotations.size();
            // Totals are compared, not the records themselves. A file where both are zero does not
            // get here and is missing from `comment_files`.
            if (*count != ours->annotations.size()) {
                ++comment_diff;
                listed.push_back(fmt::format("comment records {} against {} by qpdf's objects: {}",
                                             ours->annotations.size(), *count, name));
                ADD_FAILURE() << name << ": comment records";
            }
        }
    }
    std::cout << fmt::format(
        "[shard {}] files {}, compared with qpdf {}; field files {} (fields {}), names differ {}, kinds differ {}, "
        "pages differ {}; attachment files {}, keys differ {}; comment files {} (records {}), counts differ {}; "
        "font files {} (fonts {}), not in pdffonts {}, only in pdffonts {}, emb differs {}\n",
        GetParam(), files, compared, field_files, fields_total, field_diff, kind_diff, page_diff, attach_files,
        attach_diff, comment_files, comments_total, comment_diff, font_files, fonts_total, font_missing,
        font_only_theirs, font_emb);
    // Printed even when the test passes, so that excused differences stay visible in the log.
    for (const auto& l : listed) std::cout << "  " << l << "\n";
}

// The range excludes its end, giving shards 0 to 7. It must cover every value below kShards, or
// the rows of a missing shard would go unread.
INSTANTIATE_TEST_SUITE_P(Shards, ListsCorpus, ::testing::Range(0, kShards));

}  // namespace lists_corpus_test
