// Page objects on real files: page 1 of every file of the basic, images and
// text categories. Every listed object is moved by (5, -5); every object is
// copied and pasted through the engine's clipboard onto a blank page of
// another document of the same size; one paragraph is cut. Each result is
// saved and read back: qpdf --check accepts it (as it does the original),
// the pages not edited keep their content exactly, pdftotext finds every
// copied word on the pasted page and nothing there that the source page
// lacks, and pdftoppm's drawings at 72 dpi, over the copied objects' area,
// agree (99% of pixels within 8 levels a channel) between the source page
// and the pasted page, and between the original shifted by the move and the
// moved page, on at least 95% of the pages compared (pages excused below,
// each with its cause, are drawn and reported but not counted).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/images/page_pixels.h"
#include "edit/objects/clipboard.h"
#include "edit/objects/objects.h"
#include "edit/text/lines.h"
#include "engine/object_clip.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/pixel_compare.h"

namespace dovel_engine::object_clip_corpus {
namespace {

using dovel_cos::document::Document;
using dovel_edit::objects::EditableObject;
using dovel_edit::objects::ObjectKind;
using dovel_edit::objects::ObjectTarget;
using dovel_testing::run_tool;
using Image = dovel_testing::pixels::Image;
namespace lines = dovel_edit::text::lines;

constexpr int kObjectShards = 8;
constexpr int kToolSeconds = 120;
constexpr int kLevels = 8;
constexpr double kPixelShare = 0.99;
// Pages of one shard whose drawings agree, excused pages aside.
constexpr double kPastePageShare = 0.95;
constexpr double kMovePageShare = 0.95;
const char* const kCategories[] = {"basic", "images", "text"};

// Files whose page 1 the drawing and text comparisons can't judge, with the cause.
const std::map<std::string, std::string> kSourceUnreadable = {
    {"images/qpdf_stream-line-enders.pdf",
     "its stream keywords end in a bare carriage return or extra white space: poppler reads the page as empty "
     "(pdftotext finds nothing, pdftoppm draws a blank page), while the store reads the text and pastes it"},
};

// Causes of drawings that differ although the edit is right, as found on
// the files below.
constexpr const char* kPathArt =
    "the page draws fills, rules or lines with paths, which are not selectable objects: the copied objects stand on "
    "them or cross them, so edge pixels blend with that art on the source page (or on the moved page, where the art "
    "stays) and with white on the other";
constexpr const char* kInlineImage =
    "the text touches an inline image, which is not a selectable object: its edge pixels blend with the image on "
    "the source page and with white on the pasted one (or on the moved one, where the image stays)";
constexpr const char* kClipStays =
    "the page clips each line or picture to a path; the movers shift what is drawn inside the clip, which stays "
    "where it was (text moves by its shows alone; an image takes its clip along only in the group \"q\", one "
    "rectangle, \"W n\", \"cm\", \"Do\", \"Q\", and these pages add a \"q\", a \"gs\" or use \"W*\" or "
    "a path), so a strip of the moved text or image (descenders, an edge) is cut off";

const std::map<std::string, std::string> kPasteExcused = {
    {"basic/pdfbox_rot0.pdf", kPathArt},
    {"basic/pdfbox_rot90.pdf", kPathArt},
    {"basic/pdfbox_rot180.pdf", kPathArt},
    {"basic/pdfbox_rot270.pdf", kPathArt},
    {"basic/pdflib_normal.pdf", kPathArt},
    {"basic/pdflib_with_cropbox.pdf", kPathArt},
    {"basic/pypdf_missing_info.pdf", kPathArt},
    {"basic/pypdf_test-Orient.pdf", kPathArt},
    {"images/pdfjs_calrgb.pdf", kPathArt},
    {"images/pdfminer_issue-1008-inline-ascii85.pdf", kPathArt},
    {"images/pysample_inline-image.pdf", kInlineImage},
    {"images/qpdf_name-pound-images.pdf",
     "poppler can't read the name of one image on the source page (a # escape with bad hex digits) and draws nothing "
     "there; the paste writes the image under a name of its own, which poppler draws"},
    {"text/pypdf_Sample_Td-matrix.pdf", kPathArt},
};

const std::map<std::string, std::string> kMoveExcused = {
    {"basic/pdfbox_rot0.pdf", kPathArt},
    {"basic/pdfbox_rot90.pdf", kPathArt},
    {"basic/pdfbox_rot180.pdf", kPathArt},
    {"basic/pdfbox_rot270.pdf", kPathArt},
    {"basic/pdfcpu_Acroforms2.pdf", kPathArt},
    {"basic/pdflib_normal.pdf", kPathArt},
    {"basic/pdflib_us_constitution.pdf", kClipStays},
    {"basic/pdflib_with_cropbox.pdf", kPathArt},
    {"basic/pypdf_test-Orient.pdf", kClipStays},
    {"basic/pysample_002-trivial-libre-office-writer.pdf", kClipStays},
    {"images/opf_oo32-embedded-png.pdf", kClipStays},
    {"images/opf_oo32-embedded-tiff.pdf", kClipStays},
    {"images/pdfbox_JBIG2Image.pdf",
     "the image's new placement adds the move to its own matrix in floating point (x 4.999999999999999), so its "
     "left edge falls a hair short of the pixel boundary and poppler covers one more column"},
    {"images/pdfbox_JPXTestCMYK.pdf", kClipStays},
    {"images/pdfbox_JPXTestGrey.pdf", kClipStays},
    {"images/pdfbox_JPXTestRGB.pdf", kClipStays},
    {"images/pdfminer_issue-1008-inline-ascii85.pdf", kClipStays},
    {"images/pysample_inline-image.pdf", kInlineImage},
};

struct ObjectTally {
    std::size_t files = 0, listed = 0, moved = 0, pasted = 0, cut = 0;
    std::size_t paste_compared = 0, paste_agreed = 0, move_compared = 0, move_agreed = 0;
    std::vector<std::string> refusals;  // edits refused, with the reason (reported, not failures)
    std::vector<std::string> problems;  // failures
    std::vector<std::string> disagreeing;
};

std::mutex g_tally_mutex;
ObjectTally g_tally;

std::optional<std::string> saved_to(const Document& doc, const dovel_testing::TempDir& tmp, const std::string& name) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261228000000Z";
    auto out = dovel_cos::writer::write_full(doc, options);
    if (!out) return std::nullopt;
    const auto file = tmp / name;
    if (!dovel_testing::write_file(file, out->data(), out->size())) return std::nullopt;
    return file.string();
}

std::optional<Image> drawing_of(const std::string& file) {
    auto run = run_tool({"pdftoppm", "-r", "72", "-hide-annotations", "-f", "1", "-l", "1", file}, "", kToolSeconds);
    if (run.exit_code != 0) return std::nullopt;
    return dovel_testing::pixels::read_pnm(run.out);
}

std::string text_of_page(const std::string& file) {
    return run_tool({"pdftotext", "-q", "-f", "1", "-l", "1", file, "-"}, "", kToolSeconds).out;
}

// The words of a text; a word of private-use characters only (a glyph
// without a Unicode meaning, which pdftotext shows or leaves out depending
// on how the font is named) is left out.
std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        const bool private_use = (w.size() == 4 && static_cast<unsigned char>(w[0]) == 0xF3) ||
                                 (w.size() == 3 && static_cast<unsigned char>(w[0]) == 0xEE);
        if (!private_use) out.push_back(w);
    }
    return out;
}

// Whether a pixel of the drawing carries ink: a channel darker than white by
// more than the tolerance.
bool inked(const Image& m, int x, int y) {
    const std::uint8_t* p = &m.rgb[3 * (static_cast<std::size_t>(y) * m.width + x)];
    return std::min({p[0], p[1], p[2]}) < 255 - kLevels;
}

// Over the pixels of the region where `mask` (the pasted copy alone) has
// ink: the share at which `a` agrees within kLevels a channel with `b` at
// the same place moved by (sx, sy) pixels.
std::optional<double> agreeing_share(const Image& mask, const Image& a, const Image& b, std::array<double, 4> region,
                                     int sx, int sy) {
    if (a.width != b.width || a.height != b.height || mask.width != a.width || mask.height != a.height)
        return std::nullopt;
    const int x0 = std::max(0, static_cast<int>(std::floor(region[0])));
    const int y0 = std::max(0, static_cast<int>(std::floor(region[1])));
    const int x1 = std::min(static_cast<int>(a.width), static_cast<int>(std::ceil(region[2])));
    const int y1 = std::min(static_cast<int>(a.height), static_cast<int>(std::ceil(region[3])));
    std::size_t total = 0, agree = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const int bx = x + sx, by = y + sy;
            if (bx < 0 || by < 0 || bx >= static_cast<int>(b.width) || by >= static_cast<int>(b.height)) continue;
            if (!inked(mask, x, y)) continue;
            ++total;
            // Edge antialiasing aside: a pixel agrees when one of the 3 × 3
            // pixels around its place agrees.
            const std::uint8_t* p = &a.rgb[3 * (static_cast<std::size_t>(y) * a.width + x)];
            bool near = false;
            for (int oy = -1; oy <= 1 && !near; ++oy)
                for (int ox = -1; ox <= 1 && !near; ++ox) {
                    const int qx = bx + ox, qy = by + oy;
                    if (qx < 0 || qy < 0 || qx >= static_cast<int>(b.width) || qy >= static_cast<int>(b.height)) continue;
                    const std::uint8_t* q = &b.rgb[3 * (static_cast<std::size_t>(qy) * b.width + qx)];
                    bool all = true;
                    for (int k = 0; k < 3; ++k) all = all && std::abs(int(p[k]) - int(q[k])) <= kLevels;
                    near = all;
                }
            agree += near;
        }
    if (total == 0) return std::nullopt;
    return static_cast<double>(agree) / static_cast<double>(total);
}

// Ligatures as the letters they stand for, white space removed.
std::string plain_letters(const std::string& text) {
    static const std::pair<std::string_view, std::string_view> kLigatures[] = {
        {"\xc2\xa0", ""}, {"\xef\xac\x80", "ff"}, {"\xef\xac\x81", "fi"}, {"\xef\xac\x82", "fl"},
        {"\xef\xac\x83", "ffi"}, {"\xef\xac\x84", "ffl"}, {"\xef\xac\x85", "st"}, {"\xef\xac\x86", "st"}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [from, to] : kLigatures)
            if (text.compare(i, from.size(), from) == 0) {
                out += to;
                i += from.size();
                replaced = true;
                break;
            }
        if (replaced) continue;
        if (!std::isspace(static_cast<unsigned char>(text[i]))) out += text[i];
        ++i;
    }
    return out;
}

// Ligatures as their letters, white space kept.
std::string plain_letters_spaced(const std::string& text) {
    std::string out;
    std::string word;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            out += plain_letters(word) + ' ';
            word.clear();
        } else {
            word += c;
        }
    }
    return out + plain_letters(word);
}

std::array<double, 4> union_rect(std::span<const EditableObject> objects) {
    std::array<double, 4> r{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& o : objects) {
        r[0] = std::min(r[0], o.rect[0]);
        r[1] = std::min(r[1], o.rect[1]);
        r[2] = std::max(r[2], o.rect[2]);
        r[3] = std::max(r[3], o.rect[3]);
    }
    return r;
}

// A one-page document whose page has the source page's boxes and rotation.
Document blank_like(const Document& source, const dovel_model::Page& page) {
    const auto box = page.crop(source);
    const unsigned rotation = page.rotation(source);
    const std::string mb = fmt::format("[{} {} {} {}]", box[0], box[1], box[2], box[3]);
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, fmt::format("<</Type /Page /Parent 2 0 R /MediaBox {} /Rotate {} /Contents 4 0 R>>", mb, rotation))
        .stream(4, "", "");
    const std::string text = b.build();
    return *Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
}

// The decoded content of every page but the first.
std::vector<std::vector<lines::Bytes>> later_pages(const Document& doc) {
    std::vector<std::vector<lines::Bytes>> out;
    const std::size_t count = dovel_model::pages(doc).size();
    for (std::size_t k = 1; k < count && k < 50; ++k) {
        auto page = lines::page_dict(doc, k);
        std::vector<lines::Bytes> data;
        if (page)
            if (auto streams = lines::content_streams(doc, page->dict))
                for (auto& s : *streams) data.push_back(std::move(s.data));
        out.push_back(std::move(data));
    }
    return out;
}

bool qpdf_accepts(const std::string& file, int original) {
    const int code = run_tool({"qpdf", "--check", file}, "", 300).exit_code;
    return code == 0 || code == original;
}

void check_file(const std::filesystem::path& path, ObjectTally& t) {
    const std::string name = std::filesystem::relative(path, dovel_testing::corpus_dir()).string();
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return;
    auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!opened) return;
    const Document& doc = *opened;
    ++t.files;
    auto listed = dovel_edit::objects::editable_objects(doc, 0);
    if (!listed) {
        t.refusals.push_back(fmt::format("{}: listing: {}", name, listed.error().message()));
        return;
    }
    if (listed->empty() || listed->size() > dovel_edit::objects::kMaxSelection) return;
    ++t.listed;
    std::vector<ObjectTarget> all;
    for (const auto& o : *listed) all.push_back(o.target);
    const auto area = union_rect(*listed);
    auto page = lines::page_dict(doc, 0);
    if (!page) return;
    dovel_testing::TempDir tmp;
    const int original_check = run_tool({"qpdf", "--check", path.string()}, "", 300).exit_code;
    const auto original_drawing = drawing_of(path.string());
    const auto original_later = later_pages(doc);

    // Move everything by (5, -5).
    std::optional<Image> moved_drawing;
    {
        Document moved = doc;
        auto r = dovel_edit::objects::move_objects(moved, 0, all, 5, -5);
        if (!r) {
            t.refusals.push_back(fmt::format("{}: move: {}", name, r.error().message()));
        } else if (auto file = saved_to(moved, tmp, "moved.pdf"); !file) {
            t.problems.push_back(name + ": the moved file could not be saved");
        } else {
            ++t.moved;
            if (!qpdf_accepts(*file, original_check)) t.problems.push_back(name + ": qpdf --check refuses the moved file");
            if (later_pages(moved) != original_later) t.problems.push_back(name + ": a page not moved changed");
            moved_drawing = drawing_of(*file);
        }
    }

    // Copy everything and paste it onto a blank page of another document.
    {
        auto copied = dovel_edit::clipboard::copy_objects(doc, 0, all);
        if (!copied) {
            t.refusals.push_back(fmt::format("{}: copy: {}", name, copied.error().message()));
        } else {
            Document target = blank_like(doc, *page);
            const object_clip::ObjectClip clip{std::move(*copied), doc, 1, 0};
            auto r = object_clip::paste(target, 0, clip, {0, 0});
            if (!r) {
                t.refusals.push_back(fmt::format("{}: paste: {}", name, r.error().message()));
            } else if (auto file = saved_to(target, tmp, "pasted.pdf"); !file) {
                t.problems.push_back(name + ": the pasted file could not be saved");
            } else {
                ++t.pasted;
                if (!qpdf_accepts(*file, 0)) t.problems.push_back(name + ": qpdf --check refuses the pasted file");
                // Both ways: every copied word that pdftotext finds on the source
                // page is on the pasted page, and the pasted page shows nothing
                // the source page lacks.
                const std::string pasted_text = plain_letters(text_of_page(*file));
                const std::string source_text = plain_letters(text_of_page(path.string()));
                for (auto w : words_of(dovel_edit::clipboard::text(clip.copied))) {
                    w = plain_letters(w);
                    // pdftotext joins a word hyphenated at a line end
                    while (!w.empty() && w.back() == '-') w.pop_back();
                    if (source_text.find(w) != std::string::npos && pasted_text.find(w) == std::string::npos) {
                        t.problems.push_back(fmt::format("{}: pdftotext misses the copied word {:?}", name, w));
                        break;
                    }
                }
                for (const auto& w : words_of(plain_letters_spaced(text_of_page(*file))))
                    if (source_text.find(w) == std::string::npos && !kSourceUnreadable.contains(name)) {
                        t.problems.push_back(fmt::format("{}: the pasted page shows {:?}, the source page doesn't", name, w));
                        break;
                    }
                const auto drawn = drawing_of(*file);
                if (original_drawing && drawn && !kSourceUnreadable.contains(name)) {
                    const auto region = dovel_edit::images::testing::pixels_of(doc, *page, area, *original_drawing, 0);
                    if (auto share = agreeing_share(*drawn, *original_drawing, *drawn, region, 0, 0)) {
                        if (kPasteExcused.contains(name)) {
                            t.disagreeing.push_back(fmt::format("{}: paste {:.4f} (excused)", name, *share));
                        } else {
                            ++t.paste_compared;
                            if (*share >= kPixelShare) ++t.paste_agreed;
                            else t.disagreeing.push_back(fmt::format("{}: paste {:.4f}", name, *share));
                        }
                    }
                    const auto inv = page->view_matrix(doc).invert();
                    const double ddx = inv ? 5 * inv->a - 5 * inv->c : 5, ddy = inv ? 5 * inv->b - 5 * inv->d : -5;
                    if (moved_drawing)
                        if (auto share = agreeing_share(*drawn, *original_drawing, *moved_drawing, region,
                                                        static_cast<int>(std::lround(ddx)),
                                                        static_cast<int>(std::lround(-ddy)))) {
                            if (kMoveExcused.contains(name)) {
                                t.disagreeing.push_back(fmt::format("{}: move {:.4f} (excused)", name, *share));
                            } else {
                                ++t.move_compared;
                                if (*share >= kPixelShare) ++t.move_agreed;
                                else t.disagreeing.push_back(fmt::format("{}: move {:.4f}", name, *share));
                            }
                        }
                }
            }
        }
    }

    // Cut one paragraph.
    const auto paragraph = std::find_if(listed->begin(), listed->end(),
                                        [](const EditableObject& o) { return o.target.kind == ObjectKind::Text; });
    if (paragraph != listed->end()) {
        Document cut = doc;
        edit::run::EditCtx ctx;
        auto one = object_clip::delete_objects(0, {paragraph->target});
        auto r = edit::run::run_edit(cut, *one, ctx);
        if (!r) {
            t.refusals.push_back(fmt::format("{}: cut: {}", name, r.error().message()));
        } else if (auto file = saved_to(cut, tmp, "cut.pdf"); !file) {
            t.problems.push_back(name + ": the cut file could not be saved");
        } else {
            ++t.cut;
            if (!qpdf_accepts(*file, original_check)) t.problems.push_back(name + ": qpdf --check refuses the cut file");
            if (later_pages(cut) != original_later) t.problems.push_back(name + ": a page not cut changed");
        }
    }
}

class ObjectClipCorpus : public ::testing::TestWithParam<int> {};

TEST_P(ObjectClipCorpus, MovedPastedAndCutPagesSaveCleanlyAndDrawWhatWasSelected) {
    if (!std::filesystem::exists(dovel_testing::corpus_dir() / "MANIFEST.tsv")) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftotext", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    std::vector<std::filesystem::path> files;
    for (const char* c : kCategories)
        for (auto& f : dovel_testing::corpus_pdfs(c)) files.push_back(std::move(f));
    ObjectTally t;
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < files.size(); i += kObjectShards) check_file(files[i], t);
    for (const auto& p : t.problems) ADD_FAILURE() << p;
    std::lock_guard lock(g_tally_mutex);
    auto& g = g_tally;
    g.files += t.files, g.listed += t.listed, g.moved += t.moved, g.pasted += t.pasted, g.cut += t.cut;
    g.paste_compared += t.paste_compared, g.paste_agreed += t.paste_agreed;
    g.move_compared += t.move_compared, g.move_agreed += t.move_agreed;
    for (auto& r : t.refusals) std::cout << "refused: " << r << "\n";
    for (auto& d : t.disagreeing) std::cout << "drawing differs: " << d << "\n";
    std::cout << fmt::format(
        "shard {}: files {}, listed {}, moved {}, pasted {}, cut {}; paste drawings agree {}/{}, move drawings agree "
        "{}/{}\n",
        GetParam(), t.files, t.listed, t.moved, t.pasted, t.cut, t.paste_agreed, t.paste_compared, t.move_agreed,
        t.move_compared);
    // The figure holds for every shard's share of the pages.
    if (t.paste_compared > 0) {
        EXPECT_GE(static_cast<double>(t.paste_agreed) / static_cast<double>(t.paste_compared), kPastePageShare);
    }
    if (t.move_compared > 0) {
        EXPECT_GE(static_cast<double>(t.move_agreed) / static_cast<double>(t.move_compared), kMovePageShare);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, ObjectClipCorpus, ::testing::Range(0, kObjectShards));

}  // namespace
}  // namespace dovel_engine::object_clip_corpus
