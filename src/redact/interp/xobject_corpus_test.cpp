// Forms and images under marks on every page of every corpus file that
// opens, each file rewritten and saved as an incremental update (object
// numbers kept, so the peers' listings can be matched object by object):
// - images: a mark over the middle third (across) of each image's box;
//   `pdfimages -list` shows each image replaced or gone, and every replaced
//   image extracted by pdfimages has each pixel whose cell meets a mark at
//   one cleared value and every other pixel as the original's extraction;
//   images removed whole are counted by their reason;
// - forms: a mark over the first form's box of each page that draws forms;
//   `pdftotext -bbox` lists no word at least half under the mark, and the
//   other pages drawing that form draw pixel-identically (pdftoppm -r 50);
// - pruning (both): qpdf --check finds no new error, and no /XObject,
//   /Properties or /Pattern entry of the saved page's resources (qpdf
//   --json) names what the rewrite stopped using.
// The rewrite stands in for the page step: the walk's streams, its new
// XObjects, and the page's resources pruned against the new content.
// Each check skips with a message without the corpus or the tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "content/ops.h"
#include "content/pieces.h"
#include "cos/image_budget.h"
#include "cos/incremental.h"
#include "model/document_source.h"
#include "redact/corpus_files.h"
#include "redact/image.h"
#include "redact/interp/prune.h"
#include "redact/interp/page_words.h"
#include "redact/interp/test_page.h"
#include "redact/interp/walk.h"
#include "redact/interp/xobject.h"
#include "redact/verify/extract.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"
#include "testing/qpdf_objects.h"

namespace {
namespace xobject_corpus {

namespace fs = std::filesystem;
using namespace dovel_redact;
using namespace dovel_redact::interp;
using namespace dovel_redact::interp::page_words;
using corpus_files::CorpusFile;
using dovel_cos::object::Stream;

// Each of the two suites runs as eight cases, numbered 0 to 7, and a case takes its own share of
// the corpus files.
constexpr int kShards = 8;
constexpr int kPeerSeconds = 300;
// Page content is depth 0, so forms nested twelve deep are still entered. The limit also ends a
// form that draws itself.
constexpr int kScanDepth = 12;
// Draws recorded for one page at most. An image past this count gets no mark of its own and has no
// matrix to compare pixels with.
constexpr std::size_t kMaxDraws = 400;

// JBIG2 images that pdfimages decodes otherwise than our decoder (poppler
// and mutool disagree on them too): their replacements are checked against
// our own decoding of the original instead.
const std::set<std::string> kJbig2ReadOtherwise = {
    "images/pdfjs_bitmap-halftone-skip-grid-template2.pdf", "images/pdfjs_bitmap-halftone-skip-grid.pdf",
    "images/pdfjs_bitmap-refine-customat-tpgron.pdf",       "images/pdfjs_bitmap-refine-template1-tpgron.pdf",
    "images/pdfjs_bitmap-refine-tpgron.pdf",                "images/pdfjs_bitmap-symbol-symhuff-texthuff.pdf",
    "images/pdfjs_bitmap-symbol-symhuffcustom-texthuffcustom.pdf",
    "images/pdfjs_bitmap-symbol-symhuffrefineseveral.pdf",
};

Dict page_resources(const Document& doc, const Dict& page) {
    // Reads the entry of the dictionary given; a missing or non-dictionary value gives an empty
    // dictionary, under which no name resolves.
    const Object* r = page.get("Resources");
    if (!r) return Dict();
    return resolved_dict(doc, *r).value_or(Dict());
}

// One image or form drawn by Do, with the matrix it was drawn under.
struct Draw {
    ObjRef ref;
    // For an image this maps the unit square to the page. For a form it is the matrix before the
    // form's own /Matrix, which a user of the draw has to put in front itself, as first_form does.
    Matrix ctm;
    bool image = false;
    bool top = false;  // drawn by the page's own content
};

// The XObjects the content draws, in drawing order, forms entered.
void scan(const Document& doc, const Dict& resources, std::span<const std::uint8_t> bytes, Matrix base, int depth,
          std::vector<Draw>& out) {
    // Both limits end the scan quietly, so the list may be incomplete without the caller being
    // told.
    if (depth > kScanDepth || out.size() >= kMaxDraws) return;
    const Dict xobjects = res_dict(doc, resources, "XObject");
    // The stack belongs to this content alone: a q left open in a form doesn't reach the content
    // that draws it, and a Q without a q is ignored.
    std::vector<Matrix> stack;
    Matrix ctm = base;
    for (const auto& op : dovel_content::parse(bytes).ops) {
        if (op.operator_ == "q") {
            stack.push_back(ctm);
        } else if (op.operator_ == "Q") {
            if (!stack.empty()) {
                ctm = stack.back();
                stack.pop_back();
            }
        } else if (op.operator_ == "cm") {
            // The new matrix acts first and the old one after it. With a current matrix that
            // doubles, "1 0 0 1 10 0 cm" takes the origin to 10 and then to 20. Operands that
            // aren't six numbers leave the matrix as it was.
            if (auto m = op.nums<6>()) ctm = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]}.then(ctm);
        } else if (op.operator_ == "Do") {
            const auto name = op.name_back(0);
            const Object* v = name ? xobjects.get(*name) : nullptr;
            const auto ref = v ? v->as_ref() : std::nullopt;
            // Draws are told apart and matched by object reference, so an entry that isn't a
            // reference can't be recorded.
            if (!ref) continue;
            auto held = doc.get(ref->num, ref->generation);
            const Stream* s = held->as_stream();
            if (!s) continue;
            const auto subtype = s->dict.name("Subtype");
            if (subtype == "Image") {
                out.push_back({*ref, ctm, true, depth == 0});
            } else if (subtype == "Form") {
                // Recorded before the form is entered, so a form comes ahead of what it draws and
                // is listed even when its matrix or data can't be read.
                out.push_back({*ref, ctm, false, depth == 0});
                const auto m = verify::extract::matrix_of(doc, s->dict);
                // Data that decodes to more than 16 MiB (1 << 24 bytes) isn't entered.
                auto decoded = s->decoded_within(1u << 24);
                if (!m || !decoded) continue;
                // A form without a readable /Resources dictionary draws with the resources of the
                // content that draws it.
                Dict own = resources;
                if (const Object* r = s->dict.get("Resources"))
                    if (auto d = resolved_dict(doc, *r)) own = *d;
                scan(doc, own, *decoded, m->then(ctm), depth + 1, out);
            }
        }
        // The nested scan may have filled the list, so the limit is tested again after each
        // operation.
        if (out.size() >= kMaxDraws) return;
    }
}

struct Rewritten {
    // What the walk with the marks gave; its streams are the changed ones, while `pieces` has
    // every stream of the page in order.
    Output out;
    Tally tally;
    std::vector<std::vector<std::uint8_t>> pieces;  // the new content
    Dict resources;                                  // pruned
    // Patterns the page painted before the rewrite and no longer paints after it, each name once.
    std::vector<std::string> patterns_removed;
};

// The walk over the page, its streams stored, its new XObjects added and
// its resources pruned; a message when the page can't be rewritten.
std::expected<Rewritten, std::string> rewrite(Document& doc, const dovel_model::Page& page, std::size_t index,
                                              const std::vector<Rect>& marks) {
    auto content = page_streams(doc, page.dict, index);
    if (!content) return std::unexpected(std::string("unreadable content"));
    const Dict resources = page_resources(doc, page.dict);
    Rewritten r;
    {
        dovel_cos::budget::ImageBudget images(doc);
        Scope scope(marks, false, r.tally, DecodeBudget::page(), images);
        process(r.out, doc, scope, content->bytes, resources);
        // Read inside the block because the budget ends with it. A spent allowance would make the
        // outcome depend on the budget instead of on the marks, so the page is given up.
        if (images.refused) return std::unexpected(std::string("the image allowance was spent"));
    }
    // These checks come before write_output, so the new content of a page given up here isn't
    // stored.
    if (r.out.syntax_damage || r.out.inline_image_damage) return std::unexpected(std::string("damaged content"));
    if (r.out.vertical_text) return std::unexpected(std::string("vertical text"));
    if (r.out.error) return std::unexpected(r.out.error->message());
    // Pruning has to see the whole page, so unchanged streams are kept from the original and the
    // changed ones replaced at the same index.
    r.pieces = content->bytes;
    for (std::size_t s = 0; s < r.pieces.size() && s < r.out.streams.size(); ++s)
        if (r.out.streams[s]) r.pieces[s] = *r.out.streams[s];
    if (auto done = test_page::write_output(doc, page.reference, *content, r.out, resources); !done)
        return std::unexpected(done.error().message());
    r.resources = resources;
    // Patterns painted before and not after.
    Output plain;
    {
        // A second walk without marks, over the bytes read before anything was stored, tells which
        // patterns the page painted originally. Only its pattern list is used, and its tally is
        // dropped.
        Tally t;
        dovel_cos::budget::ImageBudget images(doc);
        Scope scope({}, false, t, DecodeBudget::page(), images);
        process(plain, doc, scope, content->bytes, resources);
    }
    // The new content draws under the fresh names, so they have to be in the dictionary before it
    // is pruned and put back into the resources.
    Dict xobjects = res_dict(doc, r.resources, "XObject");
    for (const auto& [name, ref] : r.out.new_xobjects) xobjects.set(name, Object(ref));
    DecodeBudget budget = DecodeBudget::page();
    // The new pieces are what counts here: a name replaced at one place may still be drawn at
    // another, and then its entry has to stay.
    if (auto p = prune::prune(doc, budget, xobjects, r.out.replaced_names, r.pieces); !p)
        return std::unexpected(p.error().message());
    r.resources.set("XObject", Object(std::move(xobjects)));
    if (auto p = prune::prune_properties(doc, budget, r.resources, r.pieces); !p)
        return std::unexpected(p.error().message());
    // With P1, P2, P1 painted before and P2 after, the list becomes just P1: the first test drops
    // names still painted, the second keeps a repeated name from being listed twice.
    for (const auto& name : plain.used_patterns)
        if (std::ranges::find(r.out.used_patterns, name) == r.out.used_patterns.end() &&
            std::ranges::find(r.patterns_removed, name) == r.patterns_removed.end())
            r.patterns_removed.push_back(name);
    // The call needs somewhere to report to; the references collected aren't used.
    std::vector<ObjRef> pruned;
    prune::prune_patterns(doc, r.resources, r.patterns_removed, r.out.used_patterns, pruned);
    // The pruned dictionary is set directly in this page's dictionary. Resources shared with other
    // pages through a reference therefore stay as they are for those pages.
    auto done = doc.update_dict(page.reference, [&](Dict& d) { d.set("Resources", Object(r.resources)); });
    if (!done) return std::unexpected(done.error().message());
    return r;
}

std::optional<std::vector<std::uint8_t>> saved_bytes(const Document& doc) {
    dovel_cos::writer::WriteOptions options;
    // A fixed seed, so that the identifier written doesn't vary from run to run because of the
    // seed.
    options.id_seed = 1;
    auto bytes = dovel_cos::writer::write_incremental(doc, options);
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::vector<std::string> with_password(std::vector<std::string> argv, const std::optional<std::string>& password) {
    // The options go right behind the program name, so `argv` must not be empty. The one password
    // is offered both as owner and as user password: "pdfimages -list a.pdf" becomes "pdfimages
    // -opw x -upw x -list a.pdf".
    if (password) argv.insert(argv.begin() + 1, {"-opw", *password, "-upw", *password});
    return argv;
}

// qpdf --check of the saved file has no error the original lacks.
std::optional<std::string> new_check_error(const CorpusFile& f, const fs::path& saved) {
    // The original doesn't change between runs, so its result may come from the cache; the saved
    // file is new each time and is run directly.
    const auto before = dovel_testing::peer_run(
        dovel_testing::qpdf_with_password({"qpdf", "--check", f.path.string()}, f.password), kPeerSeconds);
    const auto after = dovel_testing::run_tool(
        dovel_testing::qpdf_with_password({"qpdf", "--check", saved.string()}, f.password), "", kPeerSeconds);
    // qpdf exits with 2 for errors and 3 for warnings alone, so new warnings pass. A file that
    // already had errors can't fail here. The message keeps the first 300 characters of the
    // output.
    if (after.exit_code == 2 && before.exit_code != 2) return after.out.substr(0, 300);
    return std::nullopt;
}

// The copy saved into `dir` and checked by qpdf (a new error is a fault);
// none when the save is refused.
std::optional<fs::path> save_checked(const Document& copy, const CorpusFile& f, const dovel_testing::TempDir& dir,
                                     std::vector<std::string>& faults) {
    const auto bytes = saved_bytes(copy);
    // A refused save is a fault and not an excuse: the pages before it were rewritten without an
    // error.
    if (!bytes) {
        faults.push_back(fmt::format("{}: the save was refused", f.name));
        return std::nullopt;
    }
    const auto saved = dir / "saved.pdf";
    dovel_testing::write_file(saved, bytes->data(), bytes->size());
    // The fault is noted but the path is still returned, so the later checks run on this file as
    // well.
    if (auto e = new_check_error(f, saved)) faults.push_back(fmt::format("{}: qpdf --check: {}", f.name, *e));
    return saved;
}

// The names the new content uses, per category.
struct Used {
    std::set<std::string> xobjects, properties;
};

Used used_by(const Document& doc, const Rewritten& r) {
    Used u;
    DecodeBudget budget = DecodeBudget::page();
    auto ops = prune::resource_ops(doc, budget, r.resources, r.pieces);
    if (!ops) return u;
    for (const auto& op : *ops) {
        // The name wanted is the last operand. "/Im1 Do" gives Im1 and "/OC /MC0 BDC" gives MC0,
        // while a BDC with its property list written inline ends in a dictionary and names no
        // resource.
        const auto name = op.operands.empty() ? std::nullopt : op.operands.back().as_name();
        if (!name) continue;
        if (op.operator_ == "Do") u.xobjects.emplace(*name);
        if (op.operator_ == "BDC" || op.operator_ == "DP") u.properties.emplace(*name);
    }
    return u;
}

// Entries of the saved page's resources (read by qpdf) that name what the
// rewrite stopped using.
std::vector<std::string> stale_entries(const dovel_testing::QpdfObjects& q, ObjRef page, const Rewritten& r,
                                       const Used& used) {
    std::vector<std::string> out;
    // Objects are keyed in qpdf's JSON by text such as "obj:3 0 R".
    const std::string key = fmt::format("obj:{} {} R", page.num, page.generation);
    // A page or resources that can't be found is returned like a stale entry, so the caller
    // reports it as a fault and doesn't pass over it.
    if (!q.objects.contains(key) || !q.objects[key].contains("value")) return {"the page is missing"};
    const auto resources = q.resolve(q.objects[key]["value"].value("/Resources", nlohmann::json()));
    if (!resources.is_object()) return {"the page has no resources"};
    const auto keys = [&](const char* name) {
        std::vector<std::string> k;
        const auto sub = q.resolve(resources.value(name, nlohmann::json()));
        // Names in qpdf's JSON begin with a slash; it is cut off so that they compare with the
        // names taken from the content.
        if (sub.is_object())
            for (const auto& [n, v] : sub.items()) k.push_back(n.substr(1));
        return k;
    };
    // An XObject entry counts as stale when the content no longer draws it and the walk replaced
    // it. One that the page never drew isn't the rewrite's doing and may stay.
    for (const auto& n : keys("/XObject"))
        if (!used.xobjects.contains(n) && std::ranges::find(r.out.replaced_names, n) != r.out.replaced_names.end())
            out.push_back("/XObject /" + n);
    // Stricter than for XObjects: a /Properties entry has to be used by the new content, whoever
    // left it there.
    for (const auto& n : keys("/Properties"))
        if (!used.properties.contains(n)) out.push_back("/Properties /" + n);
    // Patterns are judged by the comparison of the two walks made in rewrite, not by the operators
    // in the content.
    for (const auto& n : keys("/Pattern"))
        if (std::ranges::find(r.patterns_removed, n) != r.patterns_removed.end()) out.push_back("/Pattern /" + n);
    return out;
}

std::optional<dovel_testing::QpdfObjects> qpdf_json(const fs::path& file, const std::optional<std::string>& password) {
    const auto run = dovel_testing::run_tool(
        dovel_testing::qpdf_with_password({"qpdf", "--json", "--json-key=qpdf", file.string()}, password), "",
        kPeerSeconds);
    // Exit code 3 means the JSON was written with warnings, which is good enough to read. On other
    // failures the resource check is left out for the file.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    return dovel_testing::qpdf_objects(run.out);
}

// ---- images ----

struct Listed {
    int page = 0;
    // The number pdfimages gives the image, counted over the whole listing. It has to be shifted
    // before it names an extracted file.
    int num = 0;
    std::string type;
    int width = 0, height = 0;
    // Object number and generation as listed, which tie a row to a Draw.
    ObjRef ref;
};

std::vector<Listed> image_list(const fs::path& file, const std::optional<std::string>& password, bool cached) {
    const auto argv = with_password({"pdfimages", "-list", file.string()}, password);
    // `cached` is meant for the corpus file, whose content is fixed; the saved file has to be
    // listed afresh.
    const auto run = cached ? dovel_testing::peer_run(argv, kPeerSeconds) : dovel_testing::run_tool(argv, "", kPeerSeconds);
    std::vector<Listed> out;
    if (run.exit_code != 0) return out;
    std::istringstream lines(run.out);
    std::string line;
    int row = 0;
    while (std::getline(lines, line)) {
        // The first two lines are the column titles and the rule under them.
        if (++row <= 2) continue;
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string x; fields >> x;) f.push_back(x);
        // The columns used are 0 to 4 and, for the object number and generation, 10 and 11, so a
        // row needs at least twelve fields.
        if (f.size() < 12) continue;
        Listed l;
        l.page = std::atoi(f[0].c_str());
        l.num = std::atoi(f[1].c_str());
        l.type = f[2];
        l.width = std::atoi(f[3].c_str());
        l.height = std::atoi(f[4].c_str());
        // Text that isn't a number is read as 0, so a row without an object number in this column
        // gets object 0.
        l.ref = ObjRef(static_cast<std::uint32_t>(std::atol(f[10].c_str())), static_cast<std::uint16_t>(std::atoi(f[11].c_str())));
        out.push_back(l);
    }
    return out;
}

// A binary PNM image (P4, P5 or P6, maxval 255) as rows of samples (1 bit,
// 1 byte or 3 bytes a pixel), one value a pixel.
struct Pnm {
    std::uint32_t width = 0, height = 0, channels = 0;
    // Rows from the top, one after the other. A colour pixel is packed into one value: the bytes
    // 1, 2, 3 become 0x010203, so two pixels compare in one step.
    std::vector<std::uint32_t> pixels;
};

std::optional<Pnm> read_pnm(const fs::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    const std::string s(bytes->begin(), bytes->end());
    if (s.size() < 3 || s[0] != 'P') return std::nullopt;
    const char kind = s[1];
    std::size_t at = 2;
    // Reads the next header number, passing over white space and over comments that run from # to
    // the end of the line. Gives 0 when no digit follows.
    const auto number = [&]() -> long {
        while (at < s.size() && (std::isspace(static_cast<unsigned char>(s[at])) || s[at] == '#')) {
            if (s[at] == '#')
                while (at < s.size() && s[at] != '\n') ++at;
            else
                ++at;
        }
        long v = 0;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) v = v * 10 + (s[at++] - '0');
        return v;
    };
    Pnm p;
    p.width = static_cast<std::uint32_t>(number());
    p.height = static_cast<std::uint32_t>(number());
    // P4 has no maximum value in its header. For the other two it is read past, and samples are
    // taken as one byte each.
    if (kind != '4') number();
    // Exactly one white-space byte parts the header from the pixels. Skipping more would eat pixel
    // bytes that happen to look like white space.
    ++at;
    p.channels = kind == '4' ? 0 : kind == '5' ? 1 : 3;
    if (kind != '4' && kind != '5' && kind != '6') return std::nullopt;
    // Rows of P4 are padded to whole bytes: a width of 10 takes 2 bytes, where P6 takes 30.
    const std::size_t row = kind == '4' ? (p.width + 7) / 8 : std::size_t{p.width} * p.channels;
    // A file shorter than its header promises gives none, so the loops below stay within the data.
    if (s.size() < at + row * p.height) return std::nullopt;
    p.pixels.resize(std::size_t{p.width} * p.height);
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const auto* r = reinterpret_cast<const std::uint8_t*>(s.data() + at + y * row);
            std::uint32_t v = 0;
            if (kind == '4') {
                // The leftmost pixel is the highest bit. Pixel 10 is in byte 1 and is shifted down
                // by 5.
                v = (r[x / 8] >> (7 - x % 8)) & 1;
            } else {
                for (std::uint32_t c = 0; c < p.channels; ++c) v = v << 8 | r[x * p.channels + c];
            }
            p.pixels[std::size_t{y} * p.width + x] = v;
        }
    return p;
}

std::optional<fs::path> extracted(const fs::path& folder, int num) {
    // pdfimages picks the extension by the kind of image, so each is tried. The number has at
    // least three digits: image 7 is i-007 and image 1234 is i-1234.
    for (const char* ext : {"pbm", "pgm", "ppm"}) {
        const auto p = folder / fmt::format("i-{:03}.{}", num, ext);
        if (fs::exists(p)) return p;
    }
    return std::nullopt;
}

bool extract(const fs::path& file, const std::optional<std::string>& password, const fs::path& folder, int first,
             int last) {
    // The folder has to exist first, since the last argument is only a prefix for the file names.
    fs::create_directories(folder);
    const auto argv = with_password({"pdfimages", "-f", std::to_string(first), "-l", std::to_string(last),
                                     file.string(), (folder / "i").string()},
                                    password);
    return dovel_testing::run_tool(argv, "", kPeerSeconds).exit_code == 0;
}

// Why an image was removed whole rather than cleared.
std::string removal_reason(const Document& doc, ObjRef ref) {
    // The tests run in order and the first that matches names the reason. "data" is what remains
    // when nothing in the dictionary stands against clearing the pixels, and the image test relies
    // on that: it accepts a replacement just for images that end up there.
    auto held = doc.get(ref.num, ref.generation);
    const Stream* s = held->as_stream();
    if (!s) return "not a stream";
    const Dict& d = s->dict;
    if (d.get("SMask") || d.get("Mask")) return "mask";
    const Object* filter = d.get("Filter");
    // True when the filter chain holds a filter that isn't among those listed here. In an array
    // one such element, or one that isn't a name, is enough; a value that is neither name nor
    // array counts as well, and no filter at all doesn't.
    const auto lossy = [](const Object* f) {
        if (!f) return false;
        if (auto n = f->as_name()) return !image::is_byte_filter(*n) && !image::is_fax_filter(*n) && *n != "JBIG2Decode" && *n != "Crypt";
        if (const auto* a = f->as_array())
            return std::ranges::any_of(*a, [](const Object& e) {
                auto n = e.as_name();
                return !n || (!image::is_byte_filter(*n) && !image::is_fax_filter(*n) && *n != "JBIG2Decode" && *n != "Crypt");
            });
        return true;
    };
    if (lossy(filter)) return "filter";
    const auto mask = d.get("ImageMask");
    // An image mask has no colour space, so the component count is asked for just the other
    // images.
    if (!(mask && mask->as_bool() == true) && !image::components(doc, d)) return "colour space";
    const auto w = d.int_("Width"), h = d.int_("Height");
    // Multiplied as floating point, because the product of two large 64-bit sizes could overflow
    // as an integer.
    if (w && h && *w > 0 && *h > 0 && static_cast<double>(*w) * static_cast<double>(*h) > image::kMaxPixels) return "size";
    return "data";
}

// Whether our own decoder reads the replacement as the original with the
// cells under the marks at one value: when it does and the peer's
// extractions disagree, the peer reads the original otherwise than we do.
bool ours_agree(const Document& doc, ObjRef old_ref, ObjRef new_ref, const Matrix& ctm, const std::vector<Rect>& marks) {
    auto a = doc.get(old_ref.num, old_ref.generation);
    auto b = doc.get(new_ref.num, new_ref.generation);
    if (!a->as_stream() || !b->as_stream()) return false;
    const Dict& d = a->as_stream()->dict;
    const auto w = d.int_("Width"), h = d.int_("Height");
    const auto mask = d.get("ImageMask");
    // A mask has one component of one bit, whatever its dictionary leaves out.
    const bool is_mask = mask && mask->as_bool() == true;
    const auto comps = is_mask ? std::optional<std::uint32_t>(1) : image::components(doc, d);
    const auto bpc = is_mask ? std::optional<std::int64_t>(1) : d.int_("BitsPerComponent");
    if (!w || !h || !comps || !bpc) return false;
    dovel_cos::budget::ImageBudget budget(doc);
    // Both decodings draw on one budget, each limited to 1 GiB (1 << 30 bytes).
    auto x = budget.decode(doc, *a->as_stream(), 1u << 30);
    auto y = budget.decode(doc, *b->as_stream(), 1u << 30);
    // Rows are padded to whole bytes: 10 pixels of 3 components at 8 bits make 240 bits or 30
    // bytes, and 10 pixels of 1 bit make 2 bytes. The original's layout is used for both images.
    const std::uint64_t bpp = *comps * static_cast<std::uint64_t>(*bpc), row = (static_cast<std::uint64_t>(*w) * bpp + 7) / 8;
    // Data too short for the full height can't be compared, which counts as no agreement.
    if (!x || !y || x->size() < row * *h || y->size() < row * *h) return false;
    const auto bit = [&](const std::vector<std::uint8_t>& v, std::uint64_t at) { return (v[at / 8] >> (7 - at % 8)) & 1; };
    // Shared by the whole image: the first bit found under a mark sets it, and each later bit
    // under a mark has to equal it. A cleared pixel is thus all zeros or all ones, the same
    // everywhere.
    std::optional<int> cleared;
    for (std::int64_t r = 0; r < *h; ++r)
        for (std::int64_t c = 0; c < *w; ++c) {
            // The image fills the unit square with its first row at the top, hence the flipped y.
            // In an image of 4 by 2 pixels, column 1 of row 0 covers x 0.25 to 0.5 and y 0.5 to 1
            // before the matrix is applied.
            const auto box = ctm.bbox(double(c) / *w, 1 - double(r + 1) / *h, double(c + 1) / *w, 1 - double(r) / *h);
            // The comparison is strict, so a cell that merely touches a mark's edge has to keep
            // its value.
            const bool hit = std::ranges::any_of(marks, [&](const Rect& m) {
                return std::max(m[0], box[0]) < std::min(m[2], box[2]) && std::max(m[1], box[1]) < std::min(m[3], box[3]);
            });
            for (std::uint64_t k = 0; k < bpp; ++k) {
                // Counted in bits from the start of the data. With 2 bytes a row and 3 bits a
                // pixel, row 1, column 2 begins at 16 + 6 = 22.
                const std::uint64_t at = std::uint64_t(r) * row * 8 + std::uint64_t(c) * bpp + k;
                if (!hit && bit(*x, at) != bit(*y, at)) return false;
                if (hit) {
                    if (!cleared) cleared = bit(*y, at);
                    if (bit(*y, at) != *cleared) return false;
                }
            }
        }
    return true;
}

// The parameter is the number of the shard.
class XObjectImagesCorpus : public testing::TestWithParam<int> {};

// Works file by file in three passes: scan each page and rewrite it in one shared copy, save that
// copy once, then walk the two pdfimages listings side by side to decide whether each image was
// kept, replaced or removed. Replaced images are compared pixel by pixel.
TEST_P(XObjectImagesCorpus, ImagesUnderMarksAreClearedOrGone) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfimages"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping the image corpus check";
    std::size_t files = 0, pages = 0, replaced = 0, replaced_ok = 0, removed = 0, pruned_pages = 0;
    std::map<std::string, std::size_t> reasons;
    // Excused cases are printed and don't fail the test; each fault does.
    std::vector<std::string> excused, faults;
    for (const auto& f : corpus_files::shard(GetParam(), kShards)) {
        auto doc = corpus_files::open(f);
        if (!doc) continue;
        const auto list = dovel_model::pages(*doc);
        // The rewrites of all pages gather in the copy. The original stays untouched, because the
        // scans, the removal reasons and the highest original object number are taken from it.
        Document copy = *doc;
        struct Page {
            std::size_t index;
            std::vector<Rect> marks;
            std::vector<Draw> draws;
            Rewritten r;
        };
        std::vector<Page> done;
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto content = page_streams(*doc, list[i].dict, i);
            if (!content) continue;
            std::vector<Draw> draws;
            // The streams are joined first, since a q, cm or Q in one of them acts on the content
            // of the next.
            const auto joined = dovel_content::Pieces::join(content->bytes);
            scan(*doc, page_resources(*doc, list[i].dict), joined.bytes, Matrix{}, 0, draws);
            std::vector<Rect> marks;
            for (const auto& d : draws) {
                if (!d.image) continue;
                // The unit square taken through the matrix is the image's box on the page, upright
                // even when the image is turned.
                const auto b = d.ctm.bbox(0, 0, 1, 1);
                // Written as a negation so that a NaN size is skipped along with one that is too
                // thin to divide.
                if (!(b[2] - b[0] > 1e-3) || !(b[3] - b[1] > 1e-3)) continue;
                // A box from 0 to 90 gets a mark from 30 to 60 over its full height, so a mark of
                // its own leaves pixels on both sides that have to survive.
                const double third = (b[2] - b[0]) / 3;
                marks.push_back(Rect{b[0] + third, b[1], b[2] - third, b[3]});
            }
            if (marks.empty()) continue;
            // The marks of all the page's images apply together, so overlapping images are also
            // cut by each other's marks. The pixel check below therefore tests every mark and not
            // just the image's own.
            auto r = rewrite(copy, list[i], i, marks);
            if (!r) {
                excused.push_back(fmt::format("{} page {}: {}", f.name, i + 1, r.error()));
                continue;
            }
            done.push_back({i, std::move(marks), std::move(draws), std::move(*r)});
        }
        if (done.empty()) continue;
        // The comparison rests on object numbers that mean the same thing in both files, which a
        // renumbering save breaks.
        if (dovel_cos::writer::needs_full_write(copy)) {
            excused.push_back(fmt::format("{}: rebuilt from object headers, so a save renumbers its objects", f.name));
            continue;
        }
        ++files;
        dovel_testing::TempDir dir;
        const auto saved_at = save_checked(copy, f, dir, faults);
        if (!saved_at) continue;
        const fs::path& saved = *saved_at;
        const auto q = qpdf_json(saved, f.password);
        const auto before = image_list(f.path, f.password, true);
        const auto after = image_list(saved, f.password, false);
        // `done` was filled in page order, so its ends give the page range to extract.
        const int first = static_cast<int>(done.front().index) + 1, last = static_cast<int>(done.back().index) + 1;
        const bool have_before = extract(f.path, f.password, dir / "b", first, last);
        const bool have_after = extract(saved, f.password, dir / "a", first, last);
        // pdfimages numbers images from the first page extracted.
        const auto offset = [&](const std::vector<Listed>& l) {
            for (const auto& e : l)
                if (e.page >= first) return e.num;
            return 0;
        };
        const int before_base = offset(before), after_base = offset(after);
        // Objects with a higher number were added by the rewrite, which is how a replacement is
        // recognised. This takes the numbers to be in ascending order, the last being the highest.
        const std::uint32_t max_original = static_cast<std::uint32_t>(doc->object_numbers().empty() ? 0 : doc->object_numbers().back());
        for (auto& p : done) {
            ++pages;
            const int page_no = static_cast<int>(p.index) + 1;
            // Without qpdf's JSON the page is still checked for its images, but not counted among
            // those whose resources were checked.
            if (q) {
                ++pruned_pages;
                for (const auto& s : stale_entries(*q, list[p.index].reference, p.r, used_by(copy, p.r)))
                    faults.push_back(fmt::format("{} page {}: {} names what the rewrite stopped using", f.name, page_no, s));
            }
            // Soft masks have rows of their own but are drawn with their image and not by a Do, so
            // they would upset the pairing.
            std::vector<Listed> b, a;
            for (const auto& e : before)
                if (e.page == page_no && e.type != "smask") b.push_back(e);
            for (const auto& e : after)
                if (e.page == page_no && e.type != "smask") a.push_back(e);
            // Counts how often each image was met so far, since one image may be drawn several
            // times on a page under different matrices.
            std::map<ObjRef, std::size_t> seen;
            std::size_t j = 0;
            for (const auto& e : b) {
                const std::size_t occurrence = seen[e.ref]++;
                const Draw* draw = nullptr;
                std::size_t k = 0;
                // The counter moves on for draws of this very image only, so the second row of an
                // image is paired with its second draw. The draw stays null when the scan recorded
                // fewer.
                for (const auto& d : p.draws)
                    if (d.image && d.ref == e.ref && k++ == occurrence) draw = &d;
                // `j` moves on only when a row of the new listing is accounted for. With 5, 6, 7
                // before and 5, 7 after, 6 doesn't match 7 and is taken as gone, and then 7 still
                // finds its row.
                if (j < a.size() && a[j].ref == e.ref) {
                    ++j;
                    continue;
                }
                // A new image after it replaces it when it has its size and
                // it could be cleared at all; else it went.
                const std::string reason = removal_reason(*doc, e.ref);
                if (j < a.size() && a[j].ref.num > max_original && a[j].width == e.width &&
                    a[j].height == e.height && reason == "data") {
                    ++replaced;
                    const Listed& n = a[j++];
                    // Without the matrix there's no telling which pixels lie under a mark, so the
                    // replacement is excused and taken back out of the count.
                    if (!draw) {
                        excused.push_back(fmt::format("{} page {}: image {} drawn where the scan did not follow", f.name,
                                                      page_no, e.ref.num));
                        --replaced;
                        continue;
                    }
                    const auto old_path = have_before ? extracted(dir / "b", e.num - before_base) : std::nullopt;
                    const auto new_path = have_after ? extracted(dir / "a", n.num - after_base) : std::nullopt;
                    const auto old_img = old_path ? read_pnm(*old_path) : std::nullopt;
                    const auto new_img = new_path ? read_pnm(*new_path) : std::nullopt;
                    // Failing to extract or read either image is a fault, so that a replacement
                    // can't pass unseen.
                    if (!old_img || !new_img || old_img->width != new_img->width || old_img->height != new_img->height) {
                        faults.push_back(fmt::format("{} page {}: image {} and its replacement can't be compared", f.name,
                                                     page_no, e.ref.num));
                        continue;
                    }
                    std::optional<std::uint32_t> cleared;
                    std::string why;
                    // Held as floating point so that the divisions below keep their fractions.
                    const double wf = old_img->width, hf = old_img->height;
                    // Both loops stop at the first wrong pixel, which is the one reported.
                    for (std::uint32_t y = 0; y < old_img->height && why.empty(); ++y) {
                        for (std::uint32_t x = 0; x < old_img->width && why.empty(); ++x) {
                            // The pixel's cell in page space, found in the same way as in
                            // ours_agree; the two have to stay alike, or the second opinion would
                            // judge by another rule.
                            const auto box = draw->ctm.bbox(x / wf, 1 - (y + 1) / hf, (x + 1) / wf, 1 - y / hf);
                            const bool hit = std::ranges::any_of(p.marks, [&](const Rect& m) {
                                return std::max(m[0], box[0]) < std::min(m[2], box[2]) &&
                                       std::max(m[1], box[1]) < std::min(m[3], box[3]);
                            });
                            const std::size_t at = std::size_t{y} * old_img->width + x;
                            // Checked exactly: a pixel clear of the marks may not differ even
                            // slightly.
                            if (!hit) {
                                if (new_img->pixels[at] != old_img->pixels[at])
                                    why = fmt::format("pixel {},{} outside the marks changed", x, y);
                            } else {
                                // The test doesn't say what the cleared value has to be, only that
                                // the whole image uses one; the first pixel under a mark sets it.
                                if (!cleared) cleared = new_img->pixels[at];
                                if (new_img->pixels[at] != *cleared)
                                    why = fmt::format("pixel {},{} under a mark is not the cleared value", x, y);
                            }
                        }
                    }
                    if (why.empty()) {
                        ++replaced_ok;
                    } else if (kJbig2ReadOtherwise.contains(f.name) && ours_agree(copy, e.ref, n.ref, draw->ctm, p.marks)) {
                        // Taken out of the count, since by pdfimages' reading it is neither exact
                        // nor wrong.
                        --replaced;
                        excused.push_back(fmt::format("{} page {}: image {} ({}): pdfimages reads the original "
                                                      "otherwise than our decoder, by which the replacement is exact",
                                                      f.name, page_no, e.ref.num, why));
                    } else {
                        faults.push_back(fmt::format("{} page {}: image {}: {}", f.name, page_no, e.ref.num, why));
                    }
                    continue;
                }
                // Reached when the image has no row of its own and no replacement. Being gone
                // isn't a fault here, so it is counted with its reason; images the scan didn't
                // record aren't counted.
                if (draw) {
                    ++removed;
                    ++reasons[reason];
                }
            }
        }
    }
    std::cout << fmt::format("shard {}: {} files, {} pages rewritten; {} of {} replaced images exact; {} removed whole",
                             GetParam(), files, pages, replaced_ok, replaced, removed);
    for (const auto& [why, n] : reasons) std::cout << fmt::format(", {} for {}", n, why);
    std::cout << fmt::format("; resources checked on {} pages\n", pruned_pages);
    for (const auto& e : excused) std::cout << "  excused: " << e << "\n";
    for (const auto& fault : faults) ADD_FAILURE() << fault;
    // Each replacement above either counts as exact, is taken back out of the count or leaves a
    // fault, so the two numbers differ just when a fault was added.
    EXPECT_EQ(replaced_ok, replaced) << "every replaced image is exact";
}

// The end of the range isn't included, so the cases match the shards exactly.
INSTANTIATE_TEST_SUITE_P(Shards, XObjectImagesCorpus, testing::Range(0, kShards));

// ---- forms ----







// The first form the page's own content draws and its box on the page.
std::optional<std::pair<ObjRef, Rect>> first_form(const Document& doc, const std::vector<Draw>& draws) {
    for (const auto& d : draws) {
        // Forms inside other forms are passed over, so the mark lies on something the page's own
        // content draws.
        if (d.image || !d.top) continue;
        auto held = doc.get(d.ref.num, d.ref.generation);
        const Stream* s = held->as_stream();
        const Object* stored = s ? s->dict.get("BBox") : nullptr;
        const auto box = stored ? xobject::bbox(doc, *stored) : std::nullopt;
        const auto m = s ? verify::extract::matrix_of(doc, s->dict) : std::nullopt;
        // A form whose box or matrix can't be read has no known place on the page, so the next one
        // is tried.
        if (!box || !m) continue;
        // The box is given in the form's own space and goes through /Matrix first, then through
        // the matrix of the Do. A box 0 0 100 50, halved and then moved by 10 10, lands at 10 10
        // 60 35.
        const auto b = m->then(d.ctm).bbox((*box)[0], (*box)[1], (*box)[2], (*box)[3]);
        // Drops boxes half a unit or less across, and NaN or infinite ones, under which a mark
        // would say nothing.
        if (!(b[2] - b[0] > 0.5) || !(b[3] - b[1] > 0.5) || !std::isfinite(b[2] - b[0]) || !std::isfinite(b[3] - b[1]))
            continue;
        return std::pair{d.ref, Rect{b[0], b[1], b[2], b[3]}};
    }
    return std::nullopt;
}

std::optional<std::string> pdftotext(const fs::path& file, const std::optional<std::string>& password) {
    // With -cropbox the word boxes are measured from the crop box, which is the space the mark is
    // converted to before the comparison.
    const auto run = dovel_testing::run_tool(
        with_password({"pdftotext", "-bbox", "-cropbox", "-q", file.string(), "-"}, password), "", kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    return run.out;
}

std::optional<std::string> drawn_page(const fs::path& file, const std::optional<std::string>& password,
                                      const fs::path& folder, int page) {
    fs::create_directories(folder);
    // -singlefile leaves the page number out of the name, so the result is p.ppm whatever the
    // page. Each call needs a folder of its own, or it would overwrite an earlier page.
    const auto run = dovel_testing::run_tool(
        with_password({"pdftoppm", "-r", "50", "-f", std::to_string(page), "-l", std::to_string(page), "-singlefile",
                       file.string(), (folder / "p").string()},
                      password),
        "", kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    auto bytes = dovel_testing::read_file(folder / "p.ppm");
    if (!bytes) return std::nullopt;
    // Header and pixels are returned together, so a changed page size shows up as a difference
    // too.
    return std::string(bytes->begin(), bytes->end());
}

class XObjectFormsCorpus : public testing::TestWithParam<int> {};

// Checks two things for each file. With all its pages rewritten in one copy, no word may remain
// under the mark; and with one page alone rewritten in a second copy, the other pages that draw
// the same form have to look as before.
TEST_P(XObjectFormsCorpus, FormsUnderAMarkLoseTheirTextAndStayForOthers) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftotext", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping the form corpus check";
    std::size_t files = 0, pages = 0, text_ok = 0, shared_pages = 0, shared_same = 0, rewritten = 0, pruned_pages = 0;
    std::vector<std::string> excused, faults;
    for (const auto& f : corpus_files::shard(GetParam(), kShards)) {
        auto doc = corpus_files::open(f);
        if (!doc) continue;
        const auto list = dovel_model::pages(*doc);
        struct Page {
            std::size_t index;
            ObjRef form;
            Rect mark;
            Rewritten r;
        };
        std::vector<Page> done;
        // Filled from the original before each page is rewritten, and it counts forms drawn inside
        // other forms too.
        std::map<ObjRef, std::vector<std::size_t>> drawers;  // form -> pages drawing it anywhere
        Document copy = *doc;
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto content = page_streams(*doc, list[i].dict, i);
            if (!content) continue;
            std::vector<Draw> draws;
            const auto joined = dovel_content::Pieces::join(content->bytes);
            scan(*doc, page_resources(*doc, list[i].dict), joined.bytes, Matrix{}, 0, draws);
            // Pages come in ascending order, so looking at the last entry is enough to list each
            // page once however often it draws the form.
            for (const auto& d : draws)
                if (!d.image && (drawers[d.ref].empty() || drawers[d.ref].back() != i)) drawers[d.ref].push_back(i);
            const auto form = first_form(*doc, draws);
            if (!form) continue;
            // One mark over the whole form, where the image test leaves the sides free.
            auto r = rewrite(copy, list[i], i, {form->second});
            if (!r) {
                excused.push_back(fmt::format("{} page {}: {}", f.name, i + 1, r.error()));
                continue;
            }
            done.push_back({i, form->first, form->second, std::move(*r)});
        }
        if (done.empty()) continue;
        ++files;
        dovel_testing::TempDir dir;
        const auto saved_at = save_checked(copy, f, dir, faults);
        if (!saved_at) continue;
        const fs::path& saved = *saved_at;
        // A save that renumbers objects would make the page's key name something else, so the
        // resource check is left out. The text check goes by page position and still runs.
        const auto q = dovel_cos::writer::needs_full_write(copy) ? std::nullopt : qpdf_json(saved, f.password);
        const auto text = pdftotext(saved, f.password);
        // When pdftotext fails the list is empty, and the page count below then excuses the file.
        const auto words = text ? words_of(*text) : std::vector<std::vector<Word>>{};
        for (const auto& p : done) {
            ++pages;
            rewritten += p.r.tally.forms_rewritten;
            const int page_no = static_cast<int>(p.index) + 1;
            if (q) {
                ++pruned_pages;
                for (const auto& s : stale_entries(*q, list[p.index].reference, p.r, used_by(copy, p.r)))
                    faults.push_back(fmt::format("{} page {}: {} names what the rewrite stopped using", f.name, page_no, s));
            }
            // With a different number of pages the words can't be matched to pages. The page just
            // counted is taken back and the text check ends for this file; the check of the other
            // pages further down still runs.
            if (words.size() != list.size()) {
                --pages;
                excused.push_back(fmt::format("{}: pdftotext reads {} pages", f.name, words.size()));
                break;
            }
            // The mark is in the page's user space, while the word boxes follow the cropped and
            // rotated page, so it is converted before the two are compared.
            const Rect display = to_display(p.mark, list[p.index].crop(*doc), list[p.index].rotation(*doc));
            const auto annots = annotation_boxes(*doc, list[p.index]);
            std::string why;
            for (const auto& w : words[p.index]) {
                // A word counts as under the mark from half its area on. For a word of 40 by 10, a
                // strip of 15 by 10 under the mark is 150 of 400 and passes. Boxes without area
                // are skipped, as no share can be told.
                if (!(area(w.box) > 0) || overlap_area(w.box, display) < 0.5 * area(w.box)) continue;
                // pdftotext lists the text of annotations as well, which isn't part of the content
                // rewritten here, so a word at least half inside an annotation's box isn't held
                // against the walk.
                if (std::ranges::any_of(annots, [&](const Rect& a) { return overlap_area(w.box, a) >= 0.5 * area(w.box); }))
                    continue;  // annotations go with the page step
                why = fmt::format("\"{}\" ({:.1f} {:.1f} {:.1f} {:.1f}) is still listed under the mark ({:.1f} {:.1f} "
                                  "{:.1f} {:.1f})",
                                  w.text, w.box[0], w.box[1], w.box[2], w.box[3], display[0], display[1], display[2],
                                  display[3]);
                // One word is enough to fail the page, and the message names the first.
                break;
            }
            if (why.empty()) {
                ++text_ok;
            } else {
                faults.push_back(fmt::format("{} page {}: {}", f.name, page_no, why));
            }
        }
        // The first rewritten page alone: the other pages drawing its form
        // draw as before.
        const Page& first = done.front();
        std::vector<std::size_t> others;
        // Three other pages at most are drawn per file, to keep the number of pdftoppm runs down.
        for (std::size_t other : drawers[first.form])
            if (other != first.index && others.size() < 3) others.push_back(other);
        if (others.empty()) continue;
        // Starts again from the original: in `copy` the other pages were rewritten too, so a
        // difference there could come from their own marks.
        Document alone = *doc;
        // The same mark as in the first pass, so the same form is rewritten while no other page is
        // touched.
        if (!rewrite(alone, list[first.index], first.index, {first.mark})) continue;
        const auto alone_bytes = saved_bytes(alone);
        if (!alone_bytes) continue;
        const auto alone_path = dir / "alone.pdf";
        dovel_testing::write_file(alone_path, alone_bytes->data(), alone_bytes->size());
        for (std::size_t other : others) {
            const int page_no = static_cast<int>(other) + 1;
            // The two drawings go to folders of their own, o for the original and n for the new
            // file, each with the page number.
            const auto a = drawn_page(f.path, f.password, dir / fmt::format("o{}", page_no), page_no);
            const auto b = drawn_page(alone_path, f.password, dir / fmt::format("n{}", page_no), page_no);
            // A page that either file can't be drawn for is left out of both counts.
            if (!a || !b) continue;
            ++shared_pages;
            // Compared byte for byte: both drawings come from the same tool at the same
            // resolution, so a form left alone has to give identical output.
            if (*a == *b) {
                ++shared_same;
            } else {
                faults.push_back(fmt::format("{} page {}: drawing the form page {} rewrote, it draws differently", f.name,
                                             page_no, first.index + 1));
            }
        }
    }
    std::cout << fmt::format("shard {}: {} files, {} pages with a form under a mark ({} forms rewritten): no word "
                             "under the mark on {}; {} of {} other pages drawing the form pixel-identical; "
                             "resources checked on {} pages\n",
                             GetParam(), files, pages, rewritten, text_ok, shared_same, shared_pages, pruned_pages);
    for (const auto& e : excused) std::cout << "  excused: " << e << "\n";
    // The loops above only gather faults, so one bad page doesn't keep the rest of the shard from
    // being checked.
    for (const auto& fault : faults) ADD_FAILURE() << fault;
}

// Split like the image suite, so shard n covers the same files in both.
INSTANTIATE_TEST_SUITE_P(Shards, XObjectFormsCorpus, testing::Range(0, kShards));

}  // namespace xobject_corpus
}  // namespace
