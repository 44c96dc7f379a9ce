// Redacted words beyond the page on every corpus file, checked against
// independent tools:
// - scrub: the /Title and /Author values pdfinfo prints taken as removed
//   text; after the scrub and a full save pdfinfo prints neither entry, the
//   XMP pdfinfo -meta prints (read with pugixml) holds none of their terms,
//   qpdf --check finds no new error, and a pdfa/ file's PDF/A part and
//   conformance are declared again;
// - owners: the dictionaries holding each owned key, counted by a walk of
//   qpdf's JSON object list under the same name-map rule;
// - leftovers: a bookmark title, an attachment name (pdfdetach -list) and a
//   comment's /Contents (qpdf's JSON) are each counted where they are, and a
//   text found nowhere counts nothing.
// Each check skips with a message without the corpus or the tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <span>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "cos/full_save.h"
#include "redact/corpus_files.h"
#include "redact/elsewhere.h"
#include "redact/metadata.h"
#include "redact/page.h"
#include "redact/sanitize_owned.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_redact::metadata_corpus {
namespace {

using corpus_files::CorpusFile;
using dovel_cos::document::Document;
using json = nlohmann::json;

// Both suites below run over 0 to kShards - 1 and pass the same count to corpus_files::shard, so
// the ranges and this number have to stay in step for the whole corpus to be covered.
constexpr int kShards = 8;

// Files whose peer reading differs from the file, each with its cause.
const std::map<std::string, std::string> kScrubExcused = {
    {"pdf20/pdfassoc_pdf20-utf8-test.pdf",
     "pdfinfo decodes the PDF 2.0 UTF-8 title as PDFDocEncoding, so the removed text it prints is not the title"},
};
// An entry here turns off only the comparison of owners; the bookmark, comment and attachment
// checks still run for the file. An entry in kScrubExcused skips the file's scrub check
// altogether.
const std::map<std::string, std::string> kOwnersExcused = {
    {"damaged/pysample_unreadablemetadata.pdf",
     "qpdf rebuilds the damaged cross-reference table so that the catalog's /Pages and /Metadata objects read as "
     "null"},
};
// Handed to the qpdf runs only; the pdfinfo and pdfdetach calls keep the default of their helper.
constexpr int kPeerSeconds = 120;

// Puts the options right after the program name, ahead of the file, so `argv` must not be empty.
// The one password is offered as owner and as user password, since either may be the one that
// opens the file.
std::vector<std::string> poppler_password(std::vector<std::string> argv, const std::optional<std::string>& password) {
    if (password) argv.insert(argv.begin() + 1, {"-opw", *password, "-upw", *password});
    return argv;
}

// The value of a "Key:" line of pdfinfo's output.
std::optional<std::string> info_line(std::string_view out, std::string_view key) {
    // The colon belongs to the match, so a key that is only the beginning of a longer one doesn't
    // match that line.
    const std::string head = std::string(key) + ":";
    std::size_t pos = 0;
    while (pos < out.size()) {
        std::size_t end = out.find('\n', pos);
        // The last line may lack a newline; `pos` then passes the end of the text and the loop
        // stops.
        if (end == std::string_view::npos) end = out.size();
        const std::string_view line = out.substr(pos, end - pos);
        if (line.starts_with(head)) {
            std::string_view v = line.substr(head.size());
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            // A key with nothing after it gives an empty string, not none. The scrub test relies
            // on this difference: a line still printed after the scrub is a fault even when it is
            // blank.
            return std::string(v);
        }
        pos = end + 1;
    }
    return std::nullopt;
}

// The text values of XML as pugixml reads them: text and CDATA nodes and
// attribute values other than namespace declarations.
std::vector<std::string> xml_texts(const std::string& xml) {
    std::vector<std::string> out;
    pugi::xml_document doc;
    // Comments and processing instructions are not part of pugixml's default parsing and are asked
    // for here. The walker then keeps the comments, which can hold removed words too, and drops
    // the processing instructions.
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi)) {
        out.push_back(xml);  // unreadable: the whole output is searched
        return out;
    }
    struct Walker : pugi::xml_tree_walker {
        std::vector<std::string>* out;
        // Returning true keeps the traversal going; false would end it at that node and leave
        // later values unsearched. Elements have no value of their own, so they contribute their
        // attributes instead.
        bool for_each(pugi::xml_node& n) override {
            if (n.type() != pugi::node_element) {
                if (n.type() != pugi::node_declaration && n.type() != pugi::node_pi) out->push_back(n.value());
                return true;
            }
            for (const auto& a : n.attributes()) {
                const std::string_view name = a.name();
                if (name != "xmlns" && !name.starts_with("xmlns:")) out->push_back(a.value());
            }
            return true;
        }
    } walker;
    // The walker writes through this pointer, so it has to be set before the traversal starts.
    walker.out = &out;
    doc.traverse(walker);
    return out;
}

// The PDF/A part and conformance declared in XMP text (prefix pdfaid, as an
// element or an attribute).
std::pair<std::string, std::string> pdfa_of(const std::string& xml) {
    std::pair<std::string, std::string> out;
    pugi::xml_document doc;
    // Text that isn't XML gives two empty strings, the same as a packet that declares nothing.
    if (!doc.load_buffer(xml.data(), xml.size())) return out;
    // Every element is looked at, at whatever depth. The names are compared with the prefix as
    // written, so only a literal "pdfaid:" is found.
    for (const auto& x : doc.select_nodes("//*")) {
        const pugi::xml_node n = x.node();
        for (const auto& [local, slot] : {std::pair{"part", &out.first}, std::pair{"conformance", &out.second}}) {
            const std::string name = std::string("pdfaid:") + local;
            // The first value found is kept, as a filled slot is not written again. On one element
            // the attribute is tried before the element's own text.
            if (slot->empty() && n.attribute(name.c_str())) *slot = n.attribute(name.c_str()).value();
            if (slot->empty() && name == n.name()) *slot = n.child_value();
        }
    }
    // Handles a string of white space alone: the first erase removes everything, and on the empty
    // string find_last_not_of gives npos, which plus one is 0, so the second erase is a valid
    // call.
    auto trim = [](std::string& s) {
        s.erase(0, s.find_first_not_of(" \t\r\n"));
        s.erase(s.find_last_not_of(" \t\r\n") + 1);
    };
    trim(out.first);
    trim(out.second);
    return out;
}

// Decides whether a file is worth scrubbing: an /Info that resolves to a dictionary, or a
// /Metadata key in the catalog whatever its value. XMP held only by pages doesn't count here.
bool has_info_or_xmp(const Document& doc) {
    const Object* info = doc.trailer.get("Info");
    const auto resolved = info ? doc.resolve(*info) : nullptr;
    if (dict_of(resolved.get()) != nullptr) return true;
    const auto catalog = sanitize::catalog(doc);
    return catalog && catalog->second.contains("Metadata");
}

class ScrubCorpus : public testing::TestWithParam<int> {};

// For each file, pdfinfo's title and author become the removed texts, a copy is scrubbed and
// saved, and the saved file is read again by pdfinfo and qpdf. Files that don't open, that pdfinfo
// can't read or that have no usable title or author are passed over without a fault.
TEST_P(ScrubCorpus, RemovedTitlesAndAuthorsLeaveNoTrace) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfinfo") || !dovel_testing::have_tool("qpdf"))
        GTEST_SKIP() << "pdfinfo or qpdf not installed; skipping the scrub corpus check";
    std::size_t opened = 0, scrubbed = 0, pdfa_checked = 0;
    std::vector<std::string> faults;
    for (const CorpusFile& f : corpus_files::shard(GetParam(), kShards)) {
        auto doc = corpus_files::open(f);
        if (!doc) continue;
        ++opened;
        if (kScrubExcused.contains(f.name)) continue;
        if (!has_info_or_xmp(*doc)) continue;
        const auto before = dovel_testing::peer_run(poppler_password({"pdfinfo", f.path.string()}, f.password));
        if (before.exit_code != 0) continue;
        std::vector<std::string> texts;
        std::vector<std::string> keys;
        for (const char* key : {"Title", "Author"}) {
            // Two alphanumeric characters are what the whole text needs to become a search term; a
            // shorter value would give the scrub nothing to look for.
            if (auto v = info_line(before.out, key); v && metadata::significant(*v, 2)) {
                texts.push_back(*v);
                // Only the keys whose value was given as removed are looked for afterwards; an
                // entry with too short a value may rightly stay.
                keys.emplace_back(key);
            }
        }
        if (texts.empty()) continue;
        ++scrubbed;
        // The terms are made by the same normalize and terms functions that the search uses, so
        // that the XMP is searched for the words the scrub was meant to find and for no others.
        std::vector<std::string> terms;
        for (const auto& t : texts)
            if (auto n = metadata::normalize(t))
                for (auto& term : metadata::terms(*n)) terms.push_back(std::move(term));
        auto copy = *doc;
        const auto done = metadata::scrub(copy, texts, true);
        if (!done) {
            faults.push_back(f.name + ": the scrub failed: " + done.error().message());
            continue;
        }
        dovel_cos::writer::WriteOptions options;
        options.id_seed = 1;
        const auto bytes = dovel_cos::writer::write_full(copy, options);
        if (!bytes) {
            faults.push_back(f.name + ": the save was refused: " + bytes.error().message());
            continue;
        }
        dovel_testing::TempDir dir;
        const auto saved = dir / "saved.pdf";
        dovel_testing::write_file(saved, bytes->data(), bytes->size());
        const auto after = dovel_testing::run_tool(poppler_password({"pdfinfo", saved.string()}, f.password));
        // One line per key left over. `keys` holds Title and Author only as far as they were taken
        // above.
        for (const auto& key : keys)
            if (info_line(after.out, key))
                faults.push_back(fmt::format("{}: pdfinfo still prints {}: {}", f.name, key, *info_line(after.out, key)));
        const auto meta = dovel_testing::run_tool(poppler_password({"pdfinfo", "-meta", saved.string()}, f.password));
        for (const auto& value : xml_texts(meta.out)) {
            // The value has to be normalised as the terms were, or a difference in case or spacing
            // would hide a match.
            const auto n = metadata::normalize(value);
            for (const auto& term : terms)
                if (n && n->find(term) != std::string::npos)
                    faults.push_back(fmt::format("{}: the XMP still holds '{}' in '{}'", f.name, term, value.substr(0, 80)));
        }
        // The original is checked too, because a corpus file may already be damaged. qpdf exits
        // with 2 for errors and 3 for warnings only, so a fault is an exit of 2 that the original
        // did not have.
        const auto check_before = dovel_testing::peer_run(
            dovel_testing::qpdf_with_password({"qpdf", "--check", f.path.string()}, f.password), kPeerSeconds);
        const auto check_after = dovel_testing::run_tool(
            dovel_testing::qpdf_with_password({"qpdf", "--check", saved.string()}, f.password), "", kPeerSeconds);
        if (check_after.exit_code == 2 && check_before.exit_code != 2)
            faults.push_back(f.name + ": qpdf --check finds errors: " + check_after.out.substr(0, 300));
        if (f.name.starts_with("pdfa/")) {
            const auto meta_before =
                dovel_testing::peer_run(poppler_password({"pdfinfo", "-meta", f.path.string()}, f.password));
            // The `continue` leaves the whole iteration for this file, so a check added below this
            // block would be skipped for pdfa/ files that declare no part.
            if (meta_before.out.find("pdfaid:part") == std::string::npos) continue;
            ++pdfa_checked;
            const auto was = pdfa_of(meta_before.out);
            const auto now = pdfa_of(meta.out);
            // A search of its own, built from the same texts, tells whether the identification
            // itself holds removed words; in that case the scrub may drop it and a difference is
            // no fault.
            metadata::Search search(texts, true);
            // A part such as "2" or a conformance such as "B" has one alphanumeric character, so
            // it falls below the minimum and is not treated as mentioned: it has to survive the
            // scrub.
            const bool mentioned = (metadata::significant(was.first, 2) && search.holds(was.first)) ||
                                   (metadata::significant(was.second, 2) && search.holds(was.second));
            if (now != was && !mentioned)
                faults.push_back(fmt::format("{}: PDF/A {}{} declared as {}{} after the scrub", f.name, was.first,
                                             was.second, now.first, now.second));
        }
    }
    RecordProperty("opened", static_cast<int>(opened));
    RecordProperty("scrubbed", static_cast<int>(scrubbed));
    std::printf("shard %d: %zu files opened, %zu scrubbed, %zu PDF/A identifications checked, %zu faults\n",
                GetParam(), opened, scrubbed, pdfa_checked, faults.size());
    // Faults are gathered and reported at the end, so one bad file doesn't keep the rest of the
    // shard from being checked.
    for (const auto& fault : faults) ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(Shards, ScrubCorpus, testing::Range(0, kShards));

// ---- qpdf's JSON: owners and the texts of bookmarks and comments ----

std::optional<std::string> qpdf_text(const json& v) {
    if (!v.is_string()) return std::nullopt;
    const std::string s = v.get<std::string>();
    // qpdf's JSON marks a text string with "u:" and a binary one with "b:". Only the first kind is
    // returned, without its mark; names, references and binary strings give none.
    if (s.starts_with("u:")) return s.substr(2);
    return std::nullopt;
}

// Counts the owned keys by walking qpdf's objects from the catalog, as a second opinion on
// sanitize::owners. `counts` runs parallel to `keys` and counts dictionaries, while `owners`
// counts objects: an object with two nested dictionaries that both have /AF adds 2 to the count
// and 1 to the owners. `q` and `keys` are only borrowed and must outlive the walk.
struct JsonWalk {
    const dovel_testing::QpdfObjects& q;
    std::span<const std::string_view> keys;
    std::vector<std::uint64_t> counts;
    std::size_t owners = 0;
    std::vector<std::pair<std::string, sanitize::Held>> stack;

    // Covers one object with its nested values and tells whether a dictionary in it has an owned
    // key. References are put on the stack and not followed, so the recursion goes no deeper than
    // the nesting of a single object.
    bool visit(const json& v, sanitize::Held held) {
        bool found = false;
        if (v.is_string()) {
            if (auto key = dovel_testing::qpdf_ref_key(v)) stack.emplace_back(*key, held);
        } else if (v.is_array()) {
            // The call stands before `|| found` on purpose: the other way round, the first hit
            // would short-circuit and the remaining elements would be neither counted nor searched
            // for references.
            for (const auto& e : v) found = visit(e, sanitize::Held::Plain) || found;
        } else if (v.is_object()) {
            // The keys of a name map are names chosen by the document, so an entry called
            // /Metadata there is no owned key and isn't counted. Its values are still visited
            // below.
            if (held != sanitize::Held::NameMap)
                for (std::size_t i = 0; i < keys.size(); ++i)
                    if (v.contains("/" + std::string(keys[i]))) {
                        ++counts[i];
                        found = true;
                    }
            for (const auto& [k, e] : v.items())
                found = visit(e, sanitize::child(held, std::string_view(k).substr(1))) || found;
        }
        return found;
    }

    void run() {
        // Gives `counts` its size before visit indexes it, and leaves zeros when there is no
        // trailer or /Root.
        counts.assign(keys.size(), 0);
        if (!q.objects.contains("trailer")) return;
        const auto root = dovel_testing::qpdf_ref_key(q.objects["trailer"]["value"].value("/Root", json()));
        if (!root) return;
        // The state is part of what has been seen: an object reached both as a name map and as a
        // plain value is read once each way, since its keys count in only one of them. The set
        // also ends reference cycles.
        std::set<std::pair<std::string, sanitize::Held>> seen;
        stack.emplace_back(*root, sanitize::Held::Plain);
        while (!stack.empty()) {
            const auto top = stack.back();
            stack.pop_back();
            // The insertion comes first, so that an object missing from the JSON is remembered as
            // well and skipped by the same test.
            if (!seen.insert(top).second || !q.objects.contains(top.first)) continue;
            const json& o = q.objects[top.first];
            bool found = false;
            if (o.contains("value"))
                found = visit(o["value"], top.second);
            else if (o.contains("stream"))
                found = visit(o["stream"]["dict"], sanitize::Held::Plain);
            // Added once for the object, however many of its dictionaries had a key.
            if (found) ++owners;
        }
    }
};

// The first non-blank /Contents of a page annotation other than a popup or
// a widget.
std::optional<std::string> comment_text(const dovel_testing::QpdfObjects& q, const json& pages) {
    for (const auto& page : pages) {
        // The page list names each page by reference, so it is resolved before /Annots is read;
        // /Annots and its elements may be references as well.
        const json dict = q.resolve(page.value("object", json()));
        if (!dict.is_object() || !dict.contains("/Annots")) continue;
        const json annots = q.resolve(dict["/Annots"]);
        if (!annots.is_array()) continue;
        for (const auto& a : annots) {
            const json d = q.resolve(a);
            if (!d.is_object()) continue;
            const std::string kind = d.value("/Subtype", std::string());
            if (kind == "/Popup" || kind == "/Widget") continue;
            // A missing /Contents becomes a JSON null, which qpdf_text answers with none, and the
            // search moves on to the next annotation.
            if (auto t = qpdf_text(q.resolve(d.value("/Contents", json()))); t && metadata::significant(*t, 2))
                return t;
        }
    }
    return std::nullopt;
}

// Takes the first top-level bookmark only. When its title is missing, binary or too short, no
// other bookmark is tried and the check for this file is left out.
std::optional<std::string> bookmark_text(const dovel_testing::QpdfObjects& q) {
    const json catalog = q.catalog();
    if (!catalog.is_object() || !catalog.contains("/Outlines")) return std::nullopt;
    const json outlines = q.resolve(catalog["/Outlines"]);
    if (!outlines.is_object() || !outlines.contains("/First")) return std::nullopt;
    const json first = q.resolve(outlines["/First"]);
    if (!first.is_object()) return std::nullopt;
    auto t = qpdf_text(q.resolve(first.value("/Title", json())));
    if (t && metadata::significant(*t, 2)) return t;
    return std::nullopt;
}

// The first attachment pdfdetach lists ("1: name").
std::optional<std::string> attachment_text(std::string_view listing) {
    // The leading newline keeps "11: " from matching and means that the entry must follow another
    // line. In "1 embedded files\n1: a.txt\n" the match is at 16, the name starts at 20 and ends
    // at 25, which gives a length of 25 - 16 - 4 = 5.
    const std::size_t at = listing.find("\n1: ");
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t end = listing.find('\n', at + 4);
    if (end == std::string_view::npos) end = listing.size();
    std::string name(listing.substr(at + 4, end - at - 4));
    if (!metadata::significant(name, 2)) return std::nullopt;
    return name;
}

// Two words expected in no file. The test looks for each in lower case before using them, so a
// change here must be repeated in those two literals.
constexpr const char* kNowhere = "Qzxvbnmw Plokijuh";

class ElsewhereCorpus : public testing::TestWithParam<int> {};

// Compares two things per file: the owner counts with a walk of qpdf's objects, and
// elsewhere::find with texts that qpdf and pdfdetach show to be in the file. The last step turns
// this round with a text that neither tool shows.
TEST_P(ElsewhereCorpus, OwnersAndLeftoversAgreeWithQpdfAndPoppler) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfdetach"))
        GTEST_SKIP() << "qpdf or pdfdetach not installed; skipping the leftovers corpus check";
    // Written without the slash, which the walk adds for qpdf's JSON. The order fixes the
    // positions in both lists of counts, which are compared element by element.
    constexpr std::string_view kKeys[] = {"Metadata", "PieceInfo", "OPI", "Alternates", "AF", "AA"};
    std::size_t compared = 0, places = 0;
    std::vector<std::string> faults;
    for (const CorpusFile& f : corpus_files::shard(GetParam(), kShards)) {
        auto doc = corpus_files::open(f);
        if (!doc) continue;
        const auto run = dovel_testing::peer_run(
            dovel_testing::qpdf_with_password(
                {"qpdf", "--json", "--json-key=pages", "--json-key=qpdf", f.path.string()}, f.password),
            kPeerSeconds);
        // An exit of 3 means warnings only, and the JSON is still usable then.
        if (run.exit_code != 0 && run.exit_code != 3) continue;
        // With exceptions turned off, text that can't be parsed gives a discarded value, tested on
        // the next line. The "qpdf" entry is an array whose second element holds the objects,
        // hence the size of at least 2.
        json whole = json::parse(run.out, nullptr, false);
        if (whole.is_discarded() || !whole.contains("pages") || !whole.contains("qpdf") || whole["qpdf"].size() < 2)
            continue;
        const dovel_testing::QpdfObjects q{whole["qpdf"][1]};
        ++compared;

        JsonWalk walk{q, kKeys, {}, 0, {}};
        walk.run();
        const auto ours = sanitize::owners(*doc, kKeys);
        const bool excused = kOwnersExcused.contains(f.name);
        if (!excused && !ours)
            faults.push_back(f.name + ": owners refused: " + ours.error().message());
        else if (!excused && (ours->counts != walk.counts || ours->owners.size() != walk.owners))
            faults.push_back(fmt::format("{}: owners counts {} ({} owners), qpdf's objects {} ({} owners)", f.name,
                                         fmt::join(ours->counts, ","), ours->owners.size(),
                                         fmt::join(walk.counts, ","), walk.owners));

        std::string listing;
        // pdfdetach is run only when the JSON mentions embedded files or file attachments.
        // Otherwise the listing stays empty and the attachment check finds no text to look for.
        const bool may_attach = run.out.find("/EmbeddedFiles") != std::string::npos ||
                                run.out.find("/FileAttachment") != std::string::npos;
        if (may_attach)
            listing = dovel_testing::peer_run(poppler_password({"pdfdetach", "-list", f.path.string()}, f.password))
                          .out;
        // The member pointer picks the counter to test, so one lambda serves all three places. A
        // count above zero is enough, because the same text may well occur more than once.
        auto check = [&](const std::optional<std::string>& text, std::uint64_t elsewhere::Leftovers::*field,
                         const char* what) {
            if (!text) return;
            ++places;
            const auto found = elsewhere::find(*doc, std::vector<std::string>{*text}, true);
            if (found.*field == 0) faults.push_back(fmt::format("{}: the {} '{}' is not counted", f.name, what, *text));
        };
        check(bookmark_text(q), &elsewhere::Leftovers::bookmark_titles, "bookmark title");
        check(comment_text(q, whole["pages"]), &elsewhere::Leftovers::comments, "comment");
        check(attachment_text(listing), &elsewhere::Leftovers::attachments, "attachment");

        std::string lower = run.out + listing;
        // Lower-cased so that the words are found in whatever case they appear. The parameter is
        // unsigned char because std::tolower is undefined for negative values, which bytes above
        // 127 can be as plain char.
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("qzxvbnmw") == std::string::npos && lower.find("plokijuh") == std::string::npos) {
            // Runs only when neither word occurs in the JSON or the listing; every counter then
            // has to equal that of an empty `Leftovers`.
            const auto none = elsewhere::find(*doc, std::vector<std::string>{kNowhere}, true);
            if (none != elsewhere::Leftovers{})
                faults.push_back(fmt::format("{}: a text found nowhere counts {} {} {} {}", f.name,
                                             none.bookmark_titles, none.attachments, none.comments,
                                             none.metadata_streams));
        }
    }
    std::printf("shard %d: %zu files compared, %zu places looked for, %zu faults\n", GetParam(), compared, places,
                faults.size());
    for (const auto& fault : faults) ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(Shards, ElsewhereCorpus, testing::Range(0, kShards));

}  // namespace
}  // namespace dovel_redact::metadata_corpus
