// Verification of every corpus file that opens, against what independent
// tools read in it: the header version (pdfinfo), the trailer identifier
// (qpdf --json), encryption (qpdf --show-encryption), fonts without an
// embedded program (pdffonts), images asking to be interpolated (pdfimages
// -list, qpdf --json) and LZW filters (qpdf --json). Sharded. Every
// difference must have a reason the test names (it is printed); any other
// fails.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/utf8.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "preflight/objects.h"
#include "preflight/text_use.h"
#include "preflight/verify.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_preflight::verify_peers {

using dovel_cos::document::Document;
using nlohmann::json;

// Used both as the stride through the manifest rows and as the end of the parameter range, so the
// two stay in step: with 4, shard 1 takes rows 1, 5, 9 and so on, and each row falls to exactly
// one shard.
constexpr int kShards = 4;

// `argv` must hold at least the tool's name, since both inserts go right behind it. The password
// goes in first and the option then pushes it back: {"pdffonts", "a.pdf"} with password "x"
// becomes {"pdffonts", "-upw", "x", "a.pdf"}. Without a password the arguments come back as given.
std::vector<std::string> poppler(std::vector<std::string> argv, const std::optional<std::string>& password) {
    if (password) {
        argv.insert(argv.begin() + 1, *password);
        argv.insert(argv.begin() + 1, "-upw");
    }
    return argv;
}

// Compares the filled message, and callers pass a catalogue template as `message`. The two are
// equal just when no placeholder was filled in, so this suits findings with a fixed text. The font
// findings carry a name in their message, and `check_file` matches those on `template_` instead.
bool has_message(const std::vector<Issue>& issues, std::string_view message) {
    return std::any_of(issues.begin(), issues.end(), [&](const Issue& i) { return i.message == message; });
}

// pdfinfo's "PDF version".
std::optional<std::string> pdfinfo_version(const std::filesystem::path& path, const std::optional<std::string>& pw) {
    const auto run = dovel_testing::peer_run(poppler({"pdfinfo", path.string()}, pw));
    // A failed run gives no version, and `check_file` then leaves the header comparison out for
    // this file instead of counting a difference.
    if (run.exit_code != 0) return std::nullopt;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("PDF version:")) continue;
        // The label "PDF version:" is 12 characters long, so what remains is the padded value. If
        // it holds nothing but spaces, the erase below empties it, and `version_bad` judges the
        // empty text as bad.
        auto v = line.substr(12);
        v.erase(0, v.find_first_not_of(' '));
        return v;
    }
    return std::nullopt;
}

// Accepts exactly "1.0" to "1.7". "2.0" fails on its first character and "1.10" on its length. The
// length test comes first, so the indexing never reaches past a short or empty text.
bool version_bad(std::string_view v) {
    return !(v.size() >= 3 && v[0] == '1' && v[1] == '.' && v[2] >= '0' && v[2] <= '7' && (v.size() == 3));
}

// Why our header verdict and pdfinfo's version differ, when a reason is
// known: pdfinfo reads a header found after leading bytes or followed by
// more on its line, and takes a catalog's /Version over the header's.
std::optional<std::string> version_reason(const Document& doc) {
    // The tests run from the most general cause to the most particular, and the first that holds
    // names the reason. The result matters just for files whose verdicts already differ. With no
    // reason found, the caller records a difference, which fails the test.
    const auto b = doc.bytes();
    if (doc.full_save_required() || doc.security_changed)
        return fmt::format("the next save is a full one, judged on its version text {}", doc.version);
    // The length is tested first because the view below spans five bytes whatever the file holds.
    if (b.size() < 5 || std::string_view(reinterpret_cast<const char*>(b.data()), 5) != "%PDF-")
        return std::string("bytes before the header");
    // "%PDF-1.7" fills bytes 0 to 7, so byte 8 is the first one after the version. A line end
    // there means the header line holds nothing more, and a file of eight bytes or fewer has no
    // such byte to look at.
    if (b.size() > 8 && b[8] != '\r' && b[8] != '\n') return std::string("the header line goes on after the version");
    const auto cat = doc.root();
    if (cat) {
        const auto root = doc.get(cat->num, cat->generation);
        if (const auto* d = root->as_dict(); d && d->name("Version"))
            return fmt::format("pdfinfo takes the catalog's /Version {}", *d->name("Version"));
    }
    return std::nullopt;
}

// The verdict on the trailer's /ID, shared by both sides so that they compare directly. The
// messages print it as a number: 0 for Missing, 1 for Malformed, 2 for Valid.
enum class Id { Missing, Malformed, Valid };

// Reduces qpdf's JSON view of the trailer to the same three verdicts that our findings give. Both
// the /ID value and its elements may be indirect, so each is resolved before its type is looked
// at.
Id qpdf_id(const dovel_testing::QpdfObjects& q) {
    if (!q.objects.contains("trailer")) return Id::Missing;
    const json& trailer = q.objects["trailer"]["value"];
    if (!trailer.contains("/ID")) return Id::Missing;
    const json id = q.resolve(trailer["/ID"]);
    // An /ID that resolves to null counts as absent, as a null dictionary value does in PDF.
    if (id.is_null()) return Id::Missing;
    if (!id.is_array() || id.size() != 2) return Id::Malformed;
    for (const auto& e : id) {
        const json s = q.resolve(e);
        if (!s.is_string()) return Id::Malformed;
        const std::string text = s.get<std::string>();
        // qpdf's JSON writes a string as "u:" with text or "b:" with hex digits, while names and
        // references lack these prefixes. A size of 2 is the bare prefix, an empty string: "b:" is
        // Malformed, "b:0a1f" is accepted.
        if (!(text.starts_with("u:") || text.starts_with("b:")) || text.size() == 2) return Id::Malformed;
    }
    return Id::Valid;
}

// /Filter is either one name or an array of names applied in turn, so ["/ASCII85Decode",
// "/LZWDecode"] matches "/LZWDecode" too. `name` needs its leading slash, as qpdf writes names
// with it. Any other type of value gives false.
bool names_filter(const dovel_testing::QpdfObjects& q, const json& filter, std::string_view name) {
    const json f = q.resolve(filter);
    if (f.is_string()) return f.get<std::string>() == name;
    if (f.is_array())
        for (const auto& e : f) {
            const json x = q.resolve(e);
            if (x.is_string() && x.get<std::string>() == name) return true;
        }
    return false;
}

struct QpdfFacts {
    Id id = Id::Missing;
    bool lzw = false;
    bool interpolate = false;
};

// Looks at every stream object qpdf lists, whether or not a page uses it. Inline images are not
// among them because they sit inside the data of a content stream; `pdfimages_interpolate` covers
// those.
QpdfFacts qpdf_facts(const dovel_testing::QpdfObjects& q) {
    QpdfFacts out;
    out.id = qpdf_id(q);
    for (const auto& [key, o] : q.objects.items()) {
        if (!o.contains("stream")) continue;
        const json& dict = o["stream"]["dict"];
        if (dict.contains("/Filter") && names_filter(q, dict["/Filter"], "/LZWDecode")) out.lzw = true;
        // A key that is absent yields a null JSON value, which equals neither "/Image" nor true,
        // so a stream without these keys falls through without an exception.
        if (dict.value("/Subtype", json()) == "/Image" && dict.value("/Interpolate", json()) == true)
            out.interpolate = true;
    }
    return out;
}

// (name, type, embedded) of every font pdffonts lists.
struct PeerFont {
    std::string name;
    std::string type;
    bool embedded;
    // Set when pdffonts prints "[none]" in place of an object number. `check_file` uses it to pick
    // out the fonts that need a look into the /Font resource dictionaries.
    bool direct;
};

// The last five fields are emb, sub, uni and the object reference; before
// them come the name (which may hold spaces), one of pdffonts' type words
// and the encoding (one word, or none).
std::optional<std::vector<PeerFont>> pdffonts(const std::filesystem::path& path, const std::optional<std::string>& pw) {
    // The order of this list does not matter: the loop over it picks the match that ends furthest
    // right and, among matches ending at the same place, the longest.
    static const char* const kTypes[] = {"CID TrueType (OT)", "CID Type 0C (OT)", "Type 1C (OT)", "TrueType (OT)",
                                         "CID TrueType", "CID Type 0C", "CID Type 0", "Type 1C", "Type 1",
                                         "Type 3", "TrueType", "unknown"};
    const auto run = dovel_testing::peer_run(poppler({"pdffonts", path.string()}, pw));
    if (run.exit_code != 0) return std::nullopt;
    std::istringstream in(run.out);
    std::string line;
    // The first two lines are the column titles and the dashes beneath them.
    std::getline(in, line);
    std::getline(in, line);
    std::vector<PeerFont> out;
    auto trim_back = [](std::string& s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
    };
    while (std::getline(in, line)) {
        std::string rest = line;
        trim_back(rest);
        // A font without an object of its own: written directly in a
        // dictionary (or made by poppler for an appearance it draws).
        const bool direct = rest.ends_with("[none]");
        // An object reference is two words, number and generation, but "[none]" is one. The added
        // word keeps the count of trailing fields at five, so the emb field stays at `tail[4]`.
        if (direct) rest += " 0";
        std::vector<std::string> tail;
        // Peels words off the end because the name in front may hold spaces, which makes counting
        // from the left unreliable. A line with too few words leaves `tail` short and is skipped
        // below.
        for (int k = 0; k < 5; ++k) {
            trim_back(rest);
            const auto sp = rest.rfind(' ');
            if (sp == std::string::npos) break;
            tail.push_back(rest.substr(sp + 1));
            rest.resize(sp);
        }
        if (tail.size() < 5) continue;
        trim_back(rest);
        // The type is searched with a space on both sides. When the encoding column is empty the
        // type is the last word left, and this one space lets it match as well.
        rest += ' ';
        std::size_t best = std::string::npos;
        std::string type;
        for (const char* t : kTypes) {
            // `at` is the position of the space before the type, so `end` is the position of the
            // type's last character. `best` and `best_end` are measured the same way. Taking the
            // last occurrence keeps a type word inside the font's name from winning over the
            // column.
            const auto at = rest.rfind(std::string(" ") + t + " ");
            if (at == std::string::npos) continue;
            const std::size_t end = at + std::strlen(t);
            const std::size_t best_end = best == std::string::npos ? 0 : best + type.size();
            // For "Foo CID TrueType Identity-H " both "TrueType" and "CID TrueType" end at the
            // same place, and the one starting earlier wins, so "CID" does not end up in the name.
            // With "(OT)" behind it, the longer type ends further right and wins by that.
            if (best == std::string::npos || end > best_end || (end == best_end && at < best)) {
                best = at;
                type = t;
            }
        }
        if (best == std::string::npos) continue;
        std::string name = rest.substr(0, best);
        trim_back(name);
        // tail holds, from the end: gen, num, uni, sub, emb.
        out.push_back({dovel_cos::utf8::lossy(name), type, tail[4] == "yes", direct});
    }
    return out;
}

// The /BaseFont names of fonts written directly in a /Font resource
// dictionary (which the font check examines like fonts of their own).
std::set<std::string> direct_fonts(const Document& doc) {
    std::set<std::string> out;
    for (const std::uint32_t num : doc.object_numbers()) {
        const auto o = doc.get(num, doc.generation(num));
        // Resources can hang on a plain dictionary, such as a page, or on a stream's dictionary,
        // such as a form XObject; other objects are passed over.
        const auto* d = o->as_dict() ? o->as_dict() : o->as_stream() ? &o->as_stream()->dict : nullptr;
        const auto* res = d ? d->get("Resources") : nullptr;
        if (res == nullptr) continue;
        const auto r = doc.resolve(*res);
        const auto* rd = r->as_dict() ? r->as_dict() : r->as_stream() ? &r->as_stream()->dict : nullptr;
        const auto* fonts = rd ? rd->get("Font") : nullptr;
        if (fonts == nullptr) continue;
        const auto f = doc.resolve(*fonts);
        // The values are taken as they stand and not resolved, so fonts held by reference stay out
        // of the set. Those have an object number, and pdffonts lists them with it.
        if (const auto* fd = f->as_dict())
            for (const auto& [k, v] : *fd)
                if (const auto* font = v.as_dict())
                    out.insert(font->name("BaseFont") ? std::string(*font->name("BaseFont")) : "[none]");
    }
    return out;
}

// The BaseFont names of fonts whose text is only ever invisible (rendering
// mode 3), which need no font program.
std::set<std::string> invisible_only_fonts(const Document& doc) {
    std::set<std::string> out;
    const ObjectList list = objects(doc);
    const Lookup lookup(doc, list);
    for (const auto& [ref, use] : text_use(lookup, list, dovel_model::pages(doc))) {
        // One visible use anywhere rules a font out, and so does a font with no recorded use at
        // all: it needs at least one invisible use to get in.
        if (use.visible || !use.invisible) continue;
        const auto font = lookup.get(ref);
        const auto* d = font ? font->as_dict() : nullptr;
        if (d != nullptr && d->name("BaseFont")) out.insert(std::string(*d->name("BaseFont")));
    }
    return out;
}

struct PeerImages {
    bool interpolate = false;         // an image XObject asks to be interpolated
    bool inline_interpolate = false;  // an inline image does
};

std::optional<PeerImages> pdfimages_interpolate(const std::filesystem::path& path, const std::optional<std::string>& pw) {
    const auto run = dovel_testing::peer_run(poppler({"pdfimages", "-list", path.string()}, pw), 120);
    if (run.exit_code != 0) return std::nullopt;
    std::istringstream in(run.out);
    std::string line;
    // Two heading lines come before the rows, as with pdffonts.
    std::getline(in, line);
    std::getline(in, line);
    PeerImages out;
    while (std::getline(in, line)) {
        std::istringstream cells(line);
        std::vector<std::string> c;
        for (std::string x; cells >> x;) c.push_back(x);
        // Counting from zero, column 9 is "interp" and column 10 is the object number, which reads
        // "[inline]" for an inline image. The size test comes first so that a short line is
        // skipped and not indexed past its end. One row with "yes" is enough to set the flag.
        if (c.size() > 10 && c[9] == "yes") (c[10] == "[inline]" ? out.inline_interpolate : out.interpolate) = true;
    }
    return out;
}

// Totals of one shard. In the pairs, the first number counts the comparisons made and the `_agree`
// one those that matched, so an explained difference shows as a gap between them.
struct Tally {
    std::size_t files = 0, opened = 0;
    std::size_t version = 0, version_agree = 0;
    std::size_t id = 0, id_agree = 0;
    std::size_t encryption = 0, encryption_agree = 0;
    // These count fonts, whereas the other pairs count files, the image and LZW ones included.
    std::size_t peer_unembedded = 0, fonts_found = 0, fonts_direct = 0, fonts_wrong = 0;
    std::size_t images = 0, images_agree = 0;
    std::size_t lzw = 0, lzw_agree = 0;
    // Entries here fail the test; those in `explained` are just printed.
    std::vector<std::string> differences;
    std::vector<std::string> explained;
};

std::string trailer_keys(const Document& doc) {
    std::string out;
    for (const auto& [k, v] : doc.trailer) out += "/" + k.str() + " ";
    return out;
}

// Runs `verify` once at level 2b and holds its findings against each tool in turn. The comparisons
// stand apart: a tool that fails on the file skips what depends on its output and leaves the other
// checks running. A file that cannot be read or opened is no difference and shows just as the gap
// between `files` and `opened`.
void check_file(const dovel_testing::ManifestRow& row, Tally& t) {
    const auto path = row.path();
    const std::string name = row.get("path");
    ++t.files;
    const auto password = dovel_testing::manifest_password(row.get("notes"));
    const auto data = dovel_testing::read_file(path);
    if (!data) return;
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(*data);
    auto doc = password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
    if (!doc) return;
    ++t.opened;
    const auto issues = verify(*doc, Level::A2b);
    auto differ = [&](const std::string& what) {
        t.differences.push_back(fmt::format("{}: {}", name, what));
    };

    if (const auto theirs = pdfinfo_version(path, password)) {
        ++t.version;
        const bool ours = has_message(issues, entry(Finding::BadHeader).template_);
        // Agreement means both sides object or neither does. For a version of "2.0" `version_bad`
        // is true, so the header finding must be there; for "1.4" it must not be.
        if (ours == version_bad(*theirs)) {
            ++t.version_agree;
        } else if (const auto reason = version_reason(*doc)) {
            t.explained.push_back(fmt::format("{}: header verdict {} against pdfinfo's version {}: {}", name, ours,
                                              *theirs, *reason));
        } else {
            differ(fmt::format("header version finding {} where pdfinfo's version is {}", ours, *theirs));
        }
    }
    const auto qrun = dovel_testing::peer_run(
        dovel_testing::qpdf_with_password({"qpdf", "--json", "--json-key=qpdf", path.string()}, password), 120);
    // qpdf exits with 3 when it succeeded but gave warnings, which is common for damaged files.
    // Its output is still complete enough to compare, so both codes are accepted.
    if (qrun.exit_code == 0 || qrun.exit_code == 3) {
        if (const auto q = dovel_testing::qpdf_objects(qrun.out)) {
            const auto facts = qpdf_facts(*q);
            ++t.id;
            // Having neither finding stands for a valid identifier, since verification reports
            // faults and not successes.
            const Id ours = has_message(issues, entry(Finding::NoId).template_)         ? Id::Missing
                            : has_message(issues, entry(Finding::MalformedId).template_) ? Id::Malformed
                                                                                         : Id::Valid;
            // /Root is left unresolved here: qpdf writes it as a reference text such as "1 0 R",
            // which is compared with our own reference in the same form. If either side has no
            // /Root, the trailers count as different and an identifier mismatch is explained
            // instead of failing.
            const json theirs_root = q->objects.contains("trailer")
                                         ? q->objects["trailer"]["value"].value("/Root", json())
                                         : json();
            const auto our_root = doc->trailer.reference("Root");
            const bool same_trailer = our_root && theirs_root == our_root->display();
            if (ours == facts.id)
                ++t.id_agree;
            else if (!same_trailer)
                t.explained.push_back(fmt::format("{}: identifier verdict {} against qpdf's {}: the two readers took "
                                                  "different trailers (ours names /Root {})",
                                                  name, int(ours), int(facts.id),
                                                  our_root ? our_root->display() : "none"));
            else
                differ(fmt::format("identifier verdict {} where qpdf's trailer gives {}; our trailer: {}", int(ours),
                                   int(facts.id), trailer_keys(*doc)));
            ++t.lzw;
            const bool lzw = has_message(issues, entry(Finding::Lzw).template_);
            if (lzw == facts.lzw)
                ++t.lzw_agree;
            else
                differ(fmt::format("LZW finding {} where qpdf's objects give {}", lzw, facts.lzw));
            // Nested inside the qpdf step because the verdict needs both sources: pdfimages sees
            // inline images, while qpdf's objects also show image streams that pdfimages may not
            // list. One of them asking for interpolation is enough.
            if (const auto listed = pdfimages_interpolate(path, password)) {
                ++t.images;
                const bool ours_i = has_message(issues, entry(Finding::Interpolate).template_);
                // Inline images go through the same check as image XObjects.
                const bool theirs_i = listed->interpolate || listed->inline_interpolate || facts.interpolate;
                if (ours_i == theirs_i) {
                    ++t.images_agree;
                } else
                    differ(fmt::format("interpolation finding {} where pdfimages gives {} and qpdf's objects {}",
                                       ours_i, listed->interpolate, facts.interpolate));
            }
        }
    }
    const auto enc = dovel_testing::peer_run(
        dovel_testing::qpdf_with_password({"qpdf", "--show-encryption", path.string()}, password));
    if (enc.exit_code == 0 || enc.exit_code == 3) {
        ++t.encryption;
        // qpdf prints this sentence for a plain file, so any output without it is taken as
        // encrypted.
        const bool theirs = enc.out.find("File is not encrypted") == std::string::npos;
        const bool ours = has_message(issues, entry(Finding::Encrypted).template_);
        if (ours == theirs)
            ++t.encryption_agree;
        else if (enc.err.find("reconstruct") != std::string::npos)
            t.explained.push_back(fmt::format("{}: encryption finding {} against qpdf's {}: qpdf rebuilds the "
                                              "cross-reference table and reads another trailer",
                                              name, ours, theirs));
        else
            differ(fmt::format("encryption finding {} where qpdf gives {}", ours, theirs));
    }
    if (const auto fonts = pdffonts(path, password)) {
        // The names our findings give, as a set: several findings for one name count once. The
        // argument is dereferenced unchecked, so a `FontNotEmbedded` finding has to carry the
        // font's name.
        std::set<std::string> ours;
        // A finding without a name cannot be matched to a row, so its presence accepts all fonts
        // that pdffonts lists as not embedded in this file.
        bool unnamed = false;
        for (const auto& i : issues) {
            if (i.template_ == entry(Finding::FontNotEmbedded).template_) ours.insert(*i.argument);
            if (i.template_ == entry(Finding::UnnamedFontNotEmbedded).template_) unnamed = true;
        }
        // Names that pdffonts shows as embedded in all their rows. It takes two passes, as one
        // name can belong to several fonts: with "Arial yes" and "Arial no" the first pass adds
        // Arial and the next loop removes it, whatever the row order. Our finding on Arial is then
        // not held to be wrong.
        std::set<std::string> embedded_only;
        for (const auto& f : *fonts)
            if (f.embedded) embedded_only.insert(f.name);
        for (const auto& f : *fonts) {
            if (!f.embedded) embedded_only.erase(f.name);
            // The glyphs of a Type 3 font are content streams in the font dictionary itself, so it
            // has no font program to embed. The erase above must come before this skip to see
            // every row that is not embedded.
            if (f.embedded || f.type == "Type 3") continue;
            ++t.peer_unembedded;
            if (ours.contains(f.name) || unnamed) {
                ++t.fonts_found;
            } else if (f.direct) {
                // A font dictionary written directly in a /Font resource
                // dictionary is checked like one of its own; what pdffonts
                // lists beside those is a dictionary that names no font (no
                // /Type /Font, no /BaseFont with /Subtype) or a font poppler
                // made for an appearance it draws.
                ++t.fonts_direct;
                const bool in_resources = direct_fonts(*doc).contains(f.name);
                if (in_resources && f.name != "[none]")
                    differ(fmt::format("pdffonts lists {} ({}), written directly in a /Font resource dictionary, as "
                                       "not embedded; not reported",
                                       f.name, f.type));
                else
                    t.explained.push_back(fmt::format("{}: font {} has no object of its own{}", name, f.name,
                                                      in_resources ? " (a dictionary in a /Font resource dictionary "
                                                                     "that is no font dictionary)"
                                                                   : ""));
            } else if (invisible_only_fonts(*doc).contains(f.name)) {
                t.explained.push_back(fmt::format("{}: font {} shows only invisible text (rendering mode 3), which "
                                                  "needs no font program; pdffonts lists every font the pages name",
                                                  name, f.name));
            } else {
                differ(fmt::format("pdffonts lists {} ({}) as not embedded; not reported", f.name, f.type));
            }
        }
        // The opposite direction: the loop above looks for fonts we failed to report, this one for
        // fonts we reported though pdffonts shows them embedded. A name that pdffonts does not
        // list at all is no difference.
        for (const auto& n : ours) {
            if (embedded_only.contains(n)) {
                ++t.fonts_wrong;
                differ(fmt::format("font {} reported, which pdffonts shows embedded", n));
            }
        }
    }
}

// The parameter is the shard's index, from 0 to `kShards` - 1.
class VerifyPeers : public ::testing::TestWithParam<int> {};

TEST_P(VerifyPeers, AgreeWithIndependentTools) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // All four tools are needed: with one absent the shard is skipped as a whole, so its totals
    // never mix files compared in full with files compared in part.
    for (const char* tool : {"qpdf", "pdfinfo", "pdffonts", "pdfimages"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping";
    const auto rows = dovel_testing::read_manifest();
    Tally t;
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards) {
        if (std::filesystem::path(rows[k].get("path")).extension() != ".pdf") continue;
        // The peers spend minutes on this decompression bomb; our own
        // verification of it is checked with the other hostile files.
        if (rows[k].get("path") == "damaged/pdfjs_bomb_giant.pdf") continue;
        // The time covers the peer tools' runs as well as our own verification, and a slow file is
        // just printed, never failed.
        const auto start = std::chrono::steady_clock::now();
        check_file(rows[k], t);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > 5) std::printf("slow: %s %.1f s\n", rows[k].get("path").c_str(), seconds);
    }
    // Differences are gathered over the whole shard, so one run shows all of them and not just the
    // first file that disagrees.
    std::string listing;
    for (const auto& d : t.differences) listing += "\n  " + d;
    std::string reasons;
    for (const auto& d : t.explained) reasons += "\n  explained: " + d;
    std::printf("shard %d: %zu files, %zu open; version %zu/%zu, identifier %zu/%zu, encryption %zu/%zu, "
                "unembedded fonts found %zu/%zu (%zu written directly, %zu wrongly), interpolation %zu/%zu, LZW %zu/%zu%s%s\n",
                GetParam(), t.files, t.opened, t.version_agree, t.version, t.id_agree, t.id, t.encryption_agree,
                t.encryption, t.fonts_found, t.peer_unembedded, t.fonts_direct, t.fonts_wrong, t.images_agree, t.images,
                t.lzw_agree, t.lzw, reasons.c_str(), listing.c_str());
    // There is no agreement threshold: a single unexplained difference fails the shard, while
    // explained ones pass however many there are.
    EXPECT_TRUE(t.differences.empty()) << listing;
}

// The end of `Range` is exclusive, which gives the indexes 0 to 3. Each becomes a test of its own,
// so the shards can run in parallel processes.
INSTANTIATE_TEST_SUITE_P(Shards, VerifyPeers, ::testing::Range(0, kShards));

}  // namespace dovel_preflight::verify_peers
