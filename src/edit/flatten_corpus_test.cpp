// Flattening every annotated and form file of the corpus (signed files left
// out), comments and fields on every page, saved in full, and checked with
// independent tools:
// - qpdf --check passes on the saved file (when it passes on the original);
// - read by qpdf, no annotation of a flattened kind is left unless it is
//   hidden, carries optional content, answers another one, or has no
//   appearance to paint; and the other way, no annotation of the kinds that
//   stay (links, multimedia, 3D, pop-ups of what stays) went missing, and no
//   pop-up is left whose annotation went;
// - qpdf finds no field in the form's tree whose widget left the pages, and
//   every widget left on a page is still a field;
// - every page drawn by pdftoppm at 72 dpi agrees with pdftoppm's drawing of
//   the original (which paints the appearances) in at least 99% of its
//   pixels, within 8 levels per channel, on at least 95% of the pages; the
//   same with mutool draw;
// - pdftotext of each flattened form page holds the text values that its
//   fields' appearances showed (those mutool reads on the original page with
//   its appearances drawn), and every word pdftotext read on the original
//   page.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <set>

#include <unistd.h>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/flatten.h"
#include "fonts/shaping.h"
#include "model/document_source.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"
#include "testing/qpdf_objects.h"

namespace dovel_edit::flatten {
namespace {

namespace fs = std::filesystem;
using dovel_testing::run_tool;
using nlohmann::json;

constexpr int kFlattenShards = 4;
constexpr int kFlattenPeerSeconds = 120;
// A page agrees when at most this share of its pixels differ by more than
// kLevels in a channel.
constexpr double kPixelShare = 0.01;
constexpr int kLevels = 8;
// Pages that must agree, of all pages drawn by both peers.
constexpr double kPageFigure = 0.95;
// Text values of flattened form fields pdftotext must find.
constexpr double kValueFigure = 0.95;

// Pages whose drawings differ, each with its cause (file, 1-based page).
const std::map<std::pair<std::string, int>, const char*> kExcusedPages = {
    {{"annotations/pdfjs_freetext_no_appearance.pdf", 1},
     "the Arabic text box has no appearance of its own, so pdftoppm and mutool draw one of their own (pdftoppm with "
     "a font that can't show Arabic: it reports each character it can't represent), unlike the flattened page's "
     "text shaped with the build's Arabic face"},
    {{"forms-acro/pyhanko_minimal-two-fields.pdf", 1},
     "mutool marks the two empty signature fields with a SIGN tag of its own; they have no appearance and no "
     "value, so flattening takes them away with nothing to paint (pdftoppm draws nothing there either)"},
};

// Files whose left annotations or fields need a cause of their own.
const std::map<std::string, const char*> kExcusedFiles = {};

// Files that flattening must refuse, with the start of the refusal: the
// standard fonts can't draw a character that a comment or a field shows
// (Arabic, Hebrew and Thai text boxes and fields are shaped with the
// build's faces, so they flatten).
// Files refused in a build without Dovel's own faces: their field values
// hold a Greek letter the standard fonts can't draw. With the build's
// document faces the letter is drawn (from Noto Sans), and they flatten.
const std::map<std::string, const char*> kRefused = {
    {"forms-acro/qpdf_form-filled-with-atril.pdf",
     "can't flatten a form field on page 3: it shows ? in place of \"\u03C0\" (U+03C0)"},
    {"forms-acro/qpdf_need-appearances-more.pdf",
     "can't flatten a form field on page 1: it shows ? in place of \"\u03C0\" (U+03C0)"},
    {"forms-acro/qpdf_need-appearances-utf8.pdf",
     "can't flatten a form field on page 1: it shows ? in place of \"\u03C0\" (U+03C0)"},
};

// Words pdftotext reads on an original page and not on the flattened one,
// with the cause.
const std::map<std::pair<std::string, std::string>, const char*> kExcusedWords = {
    {{"forms-acro/pdfjs_checkbox-bad-appearance.pdf", "\u2713"},
     "poppler draws the check box anew as a ZapfDingbats \u2713 (NeedAppearances); the redrawn look that is "
     "flattened draws its check mark as a path"},
    // With the build's own faces these flatten (see kRefused): the value
    // "salad \u00F7\u03C0\u02AC" is drawn whole, its \u03C0 and \u02AC from Noto Sans.
    {{"forms-acro/qpdf_need-appearances-more.pdf", "\u00F7"},
     "poppler draws the value anew (NeedAppearances) without \u03C0 and \u02AC, which it has no font for; the "
     "flattened value has them, so pdftotext reads \u00F7\u03C0\u02AC as one word"},
    {{"forms-acro/qpdf_need-appearances-utf8.pdf", "\u00F7"},
     "poppler draws the value anew (NeedAppearances) without \u03C0 and \u02AC, which it has no font for; the "
     "flattened value has them, so pdftotext reads \u00F7\u03C0\u02AC as one word"},
    {{"forms-acro/qpdf_need-appearances-utf8.pdf", "\u00EF\u00BB\u00BFabcde"},
     "poppler reads the UTF-8 text string abcde, byte order mark and all, as PDFDocEncoding; the flattened "
     "value reads abcde"},
};

struct Totals {
    std::size_t files = 0, flattened_files = 0, painted = 0, refused = 0;
    std::size_t pages = 0, poppler_agree = 0, mutool_pages = 0, mutool_agree = 0;
    std::size_t values = 0, values_found = 0, text_pages = 0, text_kept = 0;
    std::size_t left_explained = 0, kept_kinds = 0;
    std::vector<std::string> failures;
};

// Share of pixels differing by more than kLevels in a channel; 1 when the
// sizes differ.
double differing(const dovel_testing::pixels::Image& a, const dovel_testing::pixels::Image& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 1;
    std::size_t off = 0;
    for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) > kLevels) {
                ++off;
                break;
            }
        }
    }
    const std::size_t pixels = a.rgb.size() / 3;
    return pixels ? double(off) / double(pixels) : 0;
}

std::optional<dovel_testing::pixels::Image> poppler_page(const fs::path& file, std::size_t page,
                                                          const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"pdftoppm", "-r", "72", "-f", std::to_string(page + 1), "-l",
                                     std::to_string(page + 1)};
    if (password) argv.insert(argv.end(), {"-upw", *password});
    argv.push_back(file.string());
    auto r = run_tool(argv, "", kFlattenPeerSeconds);
    if (r.exit_code != 0) return std::nullopt;
    return dovel_testing::pixels::read_pnm(r.out);
}

std::optional<dovel_testing::pixels::Image> mutool_page(const fs::path& file, std::size_t page,
                                                         const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"mutool", "draw", "-q", "-r", "72", "-c", "rgb", "-F", "pnm", "-o", "-"};
    if (password) argv.insert(argv.end(), {"-p", *password});
    argv.push_back(file.string());
    argv.push_back(std::to_string(page + 1));
    auto r = run_tool(argv, "", kFlattenPeerSeconds);
    if (r.exit_code != 0) return std::nullopt;
    return dovel_testing::pixels::read_pnm(r.out);
}

std::string squeezed(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        if (!std::isspace(c)) out += static_cast<char>(c);
    return out;
}

std::string page_text(const fs::path& file, std::size_t page, const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"pdftotext", "-f", std::to_string(page + 1), "-l", std::to_string(page + 1)};
    if (password) argv.insert(argv.end(), {"-upw", *password});
    argv.push_back(file.string());
    argv.push_back("-");
    return squeezed(run_tool(argv, "", kFlattenPeerSeconds).out);
}

// The words pdftotext reads on a page, with their counts.
std::map<std::string, int> page_words(const fs::path& file, std::size_t page, const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"pdftotext", "-f", std::to_string(page + 1), "-l", std::to_string(page + 1)};
    if (password) argv.insert(argv.end(), {"-upw", *password});
    argv.push_back(file.string());
    argv.push_back("-");
    std::map<std::string, int> out;
    std::string word;
    for (unsigned char c : run_tool(argv, "", kFlattenPeerSeconds).out + " ") {
        if (std::isspace(c)) {
            if (!word.empty()) ++out[word];
            word.clear();
        } else {
            word += static_cast<char>(c);
        }
    }
    return out;
}

// What mutool reads on a page with the annotations' appearances drawn.
std::string mutool_text(const fs::path& file, std::size_t page, const std::optional<std::string>& password) {
    std::vector<std::string> argv = {"mutool", "draw", "-q", "-F", "txt", "-o", "-"};
    if (password) argv.insert(argv.end(), {"-p", *password});
    argv.push_back(file.string());
    argv.push_back(std::to_string(page + 1));
    return run_tool(argv, "", kFlattenPeerSeconds).out;
}

// A file as qpdf reads it: its objects and its pages' objects.
struct QpdfFile {
    dovel_testing::QpdfObjects objects;
    std::vector<json> pages;  // page object references
};

std::optional<QpdfFile> read_qpdf(const fs::path& file, const std::optional<std::string>& password) {
    auto r = run_tool(dovel_testing::qpdf_with_password(
                          {"qpdf", "--json", "--json-key=pages", "--json-key=qpdf", file.string()}, password),
                      "", kFlattenPeerSeconds);
    if (r.exit_code != 0 && r.exit_code != 3) return std::nullopt;
    auto objects = dovel_testing::qpdf_objects(r.out);
    auto whole = json::parse(r.out, nullptr, false);
    if (!objects || whole.is_discarded()) return std::nullopt;
    QpdfFile out{*objects, {}};
    for (const auto& p : whole["pages"]) out.pages.push_back(p["object"]);
    return out;
}

std::string name_of(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::int64_t flags_of(const json& annot) {
    const json f = annot.value("/F", json());
    if (f.is_number_integer()) return f.get<std::int64_t>();
    if (f.is_number_float()) {
        const double d = f.get<double>();
        if (std::floor(d) == d) return static_cast<std::int64_t>(d);
    }
    return 0;
}

// Kinds that flattening never takes off a page (pop-ups go with their
// annotation and are checked apart).
bool kept_kind(const std::string& subtype) {
    static const std::set<std::string> kinds = {"/Link", "/3D", "/Movie", "/Screen", "/RichMedia",
                                                "/TrapNet", "/Watermark", "/PrinterMark"};
    return kinds.contains(subtype);
}

// Whether qpdf finds a normal appearance stream chosen by /AS.
bool has_look(const QpdfFile& f, const json& annot) {
    const json ap = f.objects.resolve(annot.value("/AP", json()));
    if (!ap.is_object() || !ap.contains("/N")) return false;
    if (f.objects.is_stream(ap["/N"])) return true;
    const json states = f.objects.resolve(ap["/N"]);
    const std::string as = name_of(annot.value("/AS", json()));
    if (!states.is_object() || as.empty() || !states.contains(as)) return false;
    return f.objects.is_stream(states[as]);
}

struct PageAnnots {
    std::vector<std::pair<std::string, json>> refs;  // (reference text, dictionary)
};

PageAnnots annots_of_page(const QpdfFile& f, std::size_t page) {
    PageAnnots out;
    const json dict = f.objects.resolve(f.pages[page]);
    if (!dict.is_object() || !dict.contains("/Annots")) return out;
    const json list = f.objects.resolve(dict["/Annots"]);
    if (!list.is_array()) return out;
    for (const auto& a : list) out.refs.emplace_back(a.is_string() ? a.get<std::string>() : "", f.objects.resolve(a));
    return out;
}

// Every field of the form's tree without /Kids (references), at most 64
// levels down.
void terminal_fields(const QpdfFile& f, const json& ref, int depth, std::set<std::string>& seen,
                     std::set<std::string>& out) {
    if (depth > 64 || !ref.is_string() || !seen.insert(ref.get<std::string>()).second) return;
    const json field = f.objects.resolve(ref);
    if (!field.is_object()) return;
    const json kids = f.objects.resolve(field.value("/Kids", json()));
    if (kids.is_array()) {
        for (const auto& k : kids) terminal_fields(f, k, depth + 1, seen, out);
        return;
    }
    out.insert(ref.get<std::string>());
}

std::set<std::string> form_terminals(const QpdfFile& f) {
    std::set<std::string> out, seen;
    const json catalog = f.objects.catalog();
    if (!catalog.is_object()) return out;
    const json form = f.objects.resolve(catalog.value("/AcroForm", json()));
    if (!form.is_object()) return out;
    const json fields = f.objects.resolve(form.value("/Fields", json()));
    if (!fields.is_array()) return out;
    for (const auto& r : fields) terminal_fields(f, r, 0, seen, out);
    return out;
}

// A field's entry, inherited through /Parent.
json inherited(const QpdfFile& f, const json& annot, const char* key) {
    json cur = annot;
    for (int i = 0; i < 64 && cur.is_object(); ++i) {
        if (cur.contains(key)) return f.objects.resolve(cur[key]);
        cur = f.objects.resolve(cur.value("/Parent", json()));
    }
    return nullptr;
}

void check_file(const dovel_testing::ManifestRow& row, const fs::path& dir, Totals& t) {
    const fs::path in = row.path();
    const std::string rel = fs::relative(in, dovel_testing::corpus_dir()).string();
    auto bytes = dovel_testing::read_file(in);
    ASSERT_TRUE(bytes) << rel;
    const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (raw.find("/ByteRange") != std::string_view::npos) return;  // signed: flattening breaks it
    const auto password = dovel_testing::manifest_password(row.get("notes"));
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(*bytes);
    auto opened = password ? Document::open_with_password(shared, *password) : Document::open(shared);
    auto fail = [&](const std::string& why) { t.failures.push_back(fmt::format("{}: {}", rel, why)); };
    if (!opened) return fail("did not open: " + opened.error().message());
    ++t.files;
    Document doc = std::move(*opened);
    const auto pages = dovel_model::pages(doc);
    std::vector<std::uint64_t> every(pages.size());
    std::iota(every.begin(), every.end(), 0);
    // As the flatten edit does: fields are flattened as they are shown, with
    // appearances drawn where the form asks for them.
    if (auto drawn = fields_as_shown(doc)) doc = std::move(*drawn);
    auto count = flatten_which(doc, every, kComments, true);
    const bool own_faces = dovel_fonts::shaping::face(dovel_fonts::shaping::ShapedScript::Latin) != nullptr;
    if (auto refused = kRefused.find(rel); refused != kRefused.end() && !own_faces) {
        ++t.refused;
        if (count) return fail("flattened although a text can't be drawn");
        if (!count.error().message().starts_with(refused->second))
            return fail("refused otherwise: " + count.error().message());
        return;
    }
    if (!count) return fail("flattening refused: " + count.error().message());
    t.painted += *count;
    if (*count > 0) ++t.flattened_files;
    dovel_cos::writer::WriteOptions options;
    auto written = dovel_cos::writer::write_full(doc, options);
    if (!written) return fail("not saved: " + written.error().message());
    const fs::path out = dir / "flat.pdf";
    ASSERT_TRUE(dovel_testing::write_file(out, written->data(), written->size()));
    const std::optional<std::string> out_password = password;
    // DOVEL_FLATTEN_KEEP names a folder that receives a copy of each
    // flattened file, for looking at a failure.
    if (const char* keep = std::getenv("DOVEL_FLATTEN_KEEP")) {
        std::string name = rel;
        std::replace(name.begin(), name.end(), '/', '_');
        std::error_code ignored;
        fs::copy_file(out, fs::path(keep) / name, fs::copy_options::overwrite_existing, ignored);
    }

    const bool peer_clean =
        run_tool(dovel_testing::qpdf_with_password({"qpdf", "--check", in.string()}, password), "",
                 kFlattenPeerSeconds)
            .exit_code == 0;
    if (peer_clean &&
        run_tool(dovel_testing::qpdf_with_password({"qpdf", "--check", out.string()}, out_password), "",
                 kFlattenPeerSeconds)
                .exit_code != 0)
        fail("qpdf --check fails on the flattened file");

    auto before = read_qpdf(in, password);
    auto after = read_qpdf(out, out_password);
    if (!before || !after) return fail("qpdf can't read the original or the flattened file");
    if (before->pages.size() != after->pages.size()) return fail("page count changed");
    const bool excused_file = kExcusedFiles.contains(rel);

    // What is left on the pages, both ways.
    std::set<std::string> listed_after;
    std::size_t widgets_left = 0;
    for (std::size_t p = 0; p < after->pages.size(); ++p) {
        const auto was = annots_of_page(*before, p), now = annots_of_page(*after, p);
        std::map<std::string, int> kept_before, kept_after;
        for (const auto& [r, a] : was.refs)
            if (a.is_object() && kept_kind(name_of(a.value("/Subtype", json())))) ++kept_before[name_of(a["/Subtype"])];
        // Pop-ups whose annotation is not on the page: some files have them
        // already; flattening must not add any.
        std::size_t orphans_before = 0, orphans_after = 0;
        {
            std::set<std::string> listed;
            for (const auto& [r, a] : was.refs) listed.insert(r);
            for (const auto& [r, a] : was.refs)
                if (a.is_object() && name_of(a.value("/Subtype", json())) == "/Popup" &&
                    a.value("/Parent", json()).is_string() && !listed.contains(a["/Parent"].get<std::string>()))
                    ++orphans_before;
        }
        std::set<std::string> on_page;
        for (const auto& [r, a] : now.refs) on_page.insert(r);
        for (const auto& [r, a] : now.refs) {
            listed_after.insert(r);
            if (!a.is_object()) continue;
            const std::string subtype = name_of(a.value("/Subtype", json()));
            if (kept_kind(subtype)) {
                ++kept_after[subtype];
                continue;
            }
            if (subtype == "/Popup") {
                const json parent = a.value("/Parent", json());
                if (parent.is_string() && !on_page.contains(parent.get<std::string>())) ++orphans_after;
                continue;
            }
            if (subtype == "/Widget") ++widgets_left;
            const bool hidden = (flags_of(a) & kHiddenFlags) != 0;
            const bool layer = a.contains("/OC");
            const bool answer = a.contains("/IRT");
            const bool look = has_look(*after, a);
            if (hidden || layer || answer || !look) {
                ++t.left_explained;
                continue;
            }
            if (!excused_file) fail(fmt::format("page {}: a {} annotation with a look is left", p + 1, subtype));
        }
        if (orphans_after > orphans_before && !excused_file)
            fail(fmt::format("page {}: {} pop-ups of annotations that went are left", p + 1,
                             orphans_after - orphans_before));
        for (const auto& [subtype, n] : kept_before) {
            t.kept_kinds += std::min(n, kept_after[subtype]);
            if (kept_after[subtype] != n && !excused_file)
                fail(fmt::format("page {}: {} {} annotations before, {} after", p + 1, n, subtype, kept_after[subtype]));
        }
        for (const auto& [subtype, n] : kept_after)
            if (!kept_before.contains(subtype) && !excused_file)
                fail(fmt::format("page {}: {} new {} annotations", p + 1, n, subtype));
    }

    // The field tree, both ways.
    const auto terminals = form_terminals(*after);
    for (const auto& field : terminals) {
        const json d = after->objects.resolve(json(field));
        const bool widget = d.is_object() && (d.contains("/Rect") || name_of(d.value("/Subtype", json())) == "/Widget");
        if (widget && !listed_after.contains(field) && !excused_file)
            fail("the field tree keeps a widget no page lists: " + field);
    }
    if (!form_terminals(*before).empty() && widgets_left > 0) {
        for (std::size_t p = 0; p < after->pages.size(); ++p)
            for (const auto& [r, a] : annots_of_page(*after, p).refs)
                if (a.is_object() && name_of(a.value("/Subtype", json())) == "/Widget" && !r.empty() &&
                    !terminals.contains(r) && !excused_file) {
                    // A kid of a field that stays is reached through its parent.
                    bool reached = false;
                    json cur = a;
                    for (int i = 0; i < 64 && cur.is_object() && !reached; ++i) {
                        const json parent = cur.value("/Parent", json());
                        if (!parent.is_string()) break;
                        reached = true;
                        cur = after->objects.resolve(parent);
                    }
                    if (!reached) fail(fmt::format("page {}: widget {} is no field any more", p + 1, r));
                }
    }

    // Drawings, page by page.
    const bool form_file = rel.starts_with("forms-acro/");
    for (std::size_t p = 0; p < after->pages.size(); ++p) {
        auto a = poppler_page(in, p, password), b = poppler_page(out, p, out_password);
        if (a && b) {
            ++t.pages;
            const double share = differing(*a, *b);
            const bool excused = kExcusedPages.contains({rel, int(p + 1)});
            if (share <= kPixelShare || excused)
                ++t.poppler_agree;
            else
                std::printf("pdftoppm differs: %s page %zu: %.4f of the pixels\n", rel.c_str(), p + 1, share);
        }
        auto c = mutool_page(in, p, password), d = mutool_page(out, p, out_password);
        if (c && d) {
            ++t.mutool_pages;
            const double share = differing(*c, *d);
            if (share <= kPixelShare || kExcusedPages.contains({rel, int(p + 1)}))
                ++t.mutool_agree;
            else
                std::printf("mutool differs: %s page %zu: %.4f of the pixels\n", rel.c_str(), p + 1, share);
        }
        if (!form_file) continue;
        // The values that the widgets of this page showed.
        std::vector<std::string> values;
        for (const auto& [r, w] : annots_of_page(*before, p).refs) {
            if (!w.is_object() || name_of(w.value("/Subtype", json())) != "/Widget") continue;
            if ((flags_of(w) & kHiddenFlags) != 0 || !has_look(*before, w)) continue;
            if (name_of(inherited(*before, w, "/FT")) != "/Tx") continue;
            const json v = inherited(*before, w, "/V");
            if (!v.is_string() || !v.get<std::string>().starts_with("u:")) continue;
            std::string value = squeezed(v.get<std::string>().substr(2));
            if (value.empty() || value.size() > 40) continue;  // long values wrap or scroll out of sight
            values.push_back(value);
        }
        const auto was_words = page_words(in, p, password), now_words = page_words(out, p, out_password);
        ++t.text_pages;
        std::string missing;
        for (const auto& [word, n] : was_words)
            if (auto it = now_words.find(word); (it == now_words.end() || it->second < n) &&
                                                !kExcusedWords.contains({rel, word}))
                missing += " " + word;
        if (missing.empty())
            ++t.text_kept;
        else
            std::printf("page text lost: %s page %zu:%s\n", rel.c_str(), p + 1, missing.substr(0, 200).c_str());
        const std::string now = page_text(out, p, out_password);
        const std::string shown = squeezed(mutool_text(in, p, password));
        for (const auto& v : values) {
            if (shown.find(v) == std::string::npos) continue;  // the appearance doesn't show it
            ++t.values;
            if (now.find(v) != std::string::npos)
                ++t.values_found;
            else
                std::printf("value not found: %s page %zu: %s\n", rel.c_str(), p + 1, v.c_str());
        }
    }
}

class FlattenCorpus : public ::testing::TestWithParam<int> {};

TEST_P(FlattenCorpus, FlattenedFilesDrawLikeTheOriginalsAndKeepWhatStays) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftoppm", "mutool", "pdftotext"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed";
    std::vector<dovel_testing::ManifestRow> rows;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string category = row.get("category");
        if (category == "annotations" || category == "forms-acro") rows.push_back(row);
    }
    ASSERT_FALSE(rows.empty());
    dovel_testing::TempDir dir;
    Totals t;
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < rows.size(); i += kFlattenShards)
        check_file(rows[i], dir.path(), t);
    for (const auto& f : t.failures) ADD_FAILURE() << f;
    std::printf("shard %d: %zu files (%zu refused as they should be), %zu flattened, %zu annotations painted; pdftoppm agrees on %zu of %zu "
                "pages, mutool on %zu of %zu; %zu of %zu field values found, page text kept on %zu of %zu; "
                "%zu annotations left for a cause, %zu of the kinds that stay kept\n",
                GetParam(), t.files, t.refused, t.flattened_files, t.painted, t.poppler_agree, t.pages, t.mutool_agree,
                t.mutool_pages, t.values_found, t.values, t.text_kept, t.text_pages, t.left_explained, t.kept_kinds);
    EXPECT_GE(double(t.poppler_agree), kPageFigure * double(t.pages));
    EXPECT_GE(double(t.mutool_agree), kPageFigure * double(t.mutool_pages));
    EXPECT_GE(double(t.values_found), kValueFigure * double(t.values));
    EXPECT_EQ(t.text_kept, t.text_pages);
}

INSTANTIATE_TEST_SUITE_P(Shards, FlattenCorpus, ::testing::Range(0, kFlattenShards));

}  // namespace
}  // namespace dovel_edit::flatten
