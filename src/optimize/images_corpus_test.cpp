// The image services against poppler and libjpeg's own tools on every
// unencrypted corpus file: effective resolutions against `pdfimages -list`,
// decoded samples against the images `pdfimages` writes, and our JPEG
// encoding read back by `djpeg` and sized against `cjpeg` on the same
// pixels.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "annot/lookup.h"
#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "optimize/images.h"
#include "optimize/test_fixture.h"
#include "testing/corpus.h"

namespace dovel_optimize::images {
namespace images_corpus {

using dovel_cos::document::Document;

// Holds this library's image walk, decoding and JPEG encoder against pdfimages, djpeg and cjpeg,
// one test instance per shard. For each file the test first compares resolutions by object
// reference, then decodes the listed images once and uses those pixels both for the sample
// comparison and as input to the two encoders. Small parsers turn the tools' tables, PNM output
// and JPEG bytes into values that can be compared. Results gather in one tally per shard, and the
// shares and equalities are checked only after the last file, so single disagreements are printed
// and do not stop the run.
constexpr std::size_t kShards = 8;
// Share of image objects whose resolution must agree with pdfimages.
constexpr double kResolutionShare = 0.95;
// Share of JPEG images whose samples must be close to poppler's.
constexpr double kJpegShare = 0.99;

// Files holding images that no baseline JPEG at quality 60 keeps at 30 dB:
// small synthetic images, scanned text and line art with hard edges. On
// them an image below 30 dB passes when cjpeg's own encoding of the same
// pixels reads back no better (within 0.1 dB).
const std::map<std::string, std::string> kHardEdged = {
    {"basic/opf_webCapture.pdf", "captured web page text"},
    {"basic/pdfjs_TAMReview.pdf", "scanned pages of text"},
    {"basic/pysample_google-doc-document.pdf", "a screenshot of text"},
    {"damaged/opf_govdocs-421197.pdf", "line drawings"},
    {"forms-xfa/pdfjs_pdfjs_wikipedia.pdf", "small logos with hard edges"},
    {"graphics/pdfjs_blendmode.pdf", "a synthetic test pattern"},
    {"graphics/pypdf_GeoBase_NHNC1_Data_Model_UML_EN.pdf", "a UML diagram"},
    {"images/pdfbox_jpegrgb.pdf", "a synthetic colour chart"},
    {"images/pysample_imagemagick-ASCII85Decode.pdf", "a 16 x 16 test image"},
    {"images/pysample_imagemagick-images.pdf", "16 x 16 test images"},
    {"images/pysample_imagemagick-lzw.pdf", "a 16 x 16 test image"},
    {"images/qpdf_fax-decode-parms.pdf", "bilevel scans"},
    {"images/qpdf_inline-images.pdf", "bilevel glyph images"},
    {"images/qpdf_nested-images.pdf", "a synthetic test pattern"},
    {"images/qpdf_png-filters.pdf", "synthetic filter test patterns"},
    {"incremental/pdfjs_issue9713.pdf", "text rendered as an image"},
    {"large/pdfcpu_ECSTR11-01.pdf", "line art"},
    {"signatures/pdfcpu_adbe-x509-rsa_sha1-sample01.pdf", "a signature image with hard edges"},
};

// Files pdfimages can't list within the checks' time: ours are walked, the
// comparison is left out.
const std::map<std::string, std::string> kPdfimagesTooSlow = {
    {"damaged/pdfjs_bomb_giant.pdf", "pdfimages -list runs for minutes on its decoding bomb"},
};

// One row of `pdfimages -list`.
struct Row {
    // The image number, which also forms part of the name of the file pdfimages writes for this
    // row.
    std::size_t num = 0;
    std::string type;
    std::uint32_t object = 0;
    std::uint16_t generation = 0;
    // Kept per axis because an image may be stretched; the test takes the smaller of the two.
    double x_ppi = 0, y_ppi = 0;
};

// Picks cells by position, so it depends on the column order of the listing. std::stoul and
// std::stod throw on a cell that does not start with a number, which makes the length test below a
// precondition for the conversions.
std::vector<Row> list_rows(const std::string& out) {
    std::vector<Row> rows;
    for (const auto& c : dovel_optimize::fixture::table_rows(out)) {
        if (c.size() < 16) continue;  // inline images have no object number
        Row r;
        r.num = std::stoul(c[1]);
        r.type = c[2];
        // Object and generation fill two cells. An inline image has a single marker there, which
        // leaves its row one cell short of 16 and shifts the later columns.
        r.object = static_cast<std::uint32_t>(std::stoul(c[10]));
        r.generation = static_cast<std::uint16_t>(std::stoul(c[11]));
        r.x_ppi = std::stod(c[12]);
        r.y_ppi = std::stod(c[13]);
        rows.push_back(r);
    }
    return rows;
}

// A binary PGM or PPM: its channel count, size and samples.
struct Pnm {
    int channels = 0;
    std::uint64_t width = 0, height = 0;
    // A view into the buffer given to read_pnm, which must outlive this struct.
    std::string_view samples;
};

// Reads the magic, then width, height and maximum value as decimals. Anything but P5 or P6, a
// maximum other than 255 or too few sample bytes gives nullopt. "P6", "2 1", "255" must be
// followed by at least 2 * 1 * 3 = 6 bytes; bytes beyond those are ignored.
std::optional<Pnm> read_pnm(std::string_view all) {
    if (all.size() < 2 || all[0] != 'P' || (all[1] != '5' && all[1] != '6')) return std::nullopt;
    Pnm p;
    p.channels = all[1] == '5' ? 1 : 3;
    std::size_t pos = 2;
    std::uint64_t fields[3] = {0, 0, 0};
    for (auto& f : fields) {
        // A comment is skipped up to its newline, which the next turn then takes as white space,
        // so comments and blanks may alternate before a number.
        while (pos < all.size() && (std::isspace(static_cast<unsigned char>(all[pos])) || all[pos] == '#')) {
            if (all[pos] == '#') {
                while (pos < all.size() && all[pos] != '\n') ++pos;
            } else {
                ++pos;
            }
        }
        while (pos < all.size() && std::isdigit(static_cast<unsigned char>(all[pos]))) f = f * 10 + (all[pos++] - '0');
    }
    // Exactly one white-space byte ends the header. Skipping more would swallow leading samples
    // with values such as 10 or 32.
    ++pos;
    // Other maxima mean another scale or two bytes per sample, and the comparisons below go byte
    // by byte on a scale of 0 to 255.
    if (fields[2] != 255) return std::nullopt;
    p.width = fields[0];
    p.height = fields[1];
    const std::uint64_t size = p.width * p.height * p.channels;
    if (pos + size > all.size()) return std::nullopt;
    p.samples = all.substr(pos, size);
    return p;
}

// The header must match the data: s holds w * h * comps bytes, and any count other than 1 is
// written as P6, which readers take as three bytes per pixel.
std::string pnm(const Samples& s, std::uint8_t comps, std::uint64_t w, std::uint64_t h) {
    std::string out = fmt::format("P{}\n{} {}\n255\n", comps == 1 ? 5 : 6, w, h);
    out.append(reinterpret_cast<const char*>(s.data()), s.size());
    return out;
}

// Peak signal-to-noise ratio in dB from the mean squared error: an error of 65.025 gives 10 *
// log10(65025 / 65.025) = 30. Empty or unequal sizes give 0, which falls below the limit of 30 dB.
double psnr(std::string_view a, const Samples& b) {
    if (a.size() != b.size() || b.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Plain char may be signed, in which case a sample of 200 would read as -56 without the
        // cast.
        const double d = static_cast<unsigned char>(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(b.size());
    // Identical samples would divide by zero; 99 stands for an exact match.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The marker counts of a JPEG up to its scan, and whether every component is
// sampled 1 x 1.
struct Markers {
    // Segments are counted, not tables: two quantisation tables in one DQT segment count once.
    int app0 = 0, dqt = 0, dht = 0, sof0 = 0;
    bool full_sampling = true;
};

// Starts behind the two-byte start marker and hops from segment to segment. The big-endian length
// counts its own two bytes but not the marker, hence the step of 2 + len: a first segment of
// length 16 moves pos from 2 to 20.
Markers markers(const std::vector<std::uint8_t>& d) {
    Markers m;
    std::size_t pos = 2;
    while (pos + 4 <= d.size() && d[pos] == 0xFF) {
        const std::uint8_t marker = d[pos + 1];
        const std::size_t len = (std::size_t{d[pos + 2]} << 8) | d[pos + 3];
        // Entropy-coded data follows the scan header and has no segment lengths to hop by.
        if (marker == 0xDA) break;
        if (marker == 0xE0) ++m.app0;
        if (marker == 0xDB) ++m.dqt;
        if (marker == 0xC4) ++m.dht;
        if (marker == 0xC0) {
            ++m.sof0;
            // In a frame header the component count is at offset 9 from the marker. Three bytes
            // per component follow, with the sampling factors in the second: offsets 11, 14 and 17
            // for three components. 0x11 means 1 horizontally and 1 vertically.
            const int comps = d[pos + 9];
            for (int i = 0; i < comps; ++i)
                if (d[pos + 11 + 3 * i] != 0x11) m.full_sampling = false;
        }
        pos += 2 + len;
    }
    return m;
}

// The tally of one shard. The counts form pairs of tried and passed, so a new check has to raise
// its first count before any branch that can fail.
struct Figures {
    std::size_t files = 0, encrypted = 0, too_slow = 0, listed = 0;
    std::size_t resolution_checked = 0, resolution_agree = 0, not_walked = 0;
    std::size_t lossless_checked = 0, lossless_equal = 0;
    std::size_t dct_checked = 0, dct_close = 0;
    // Counted per encoding, three for each image, except hard_edged, which counts images measured
    // against cjpeg whether or not they then pass.
    std::size_t encoded = 0, psnr_ok = 0, hard_edged = 0, structure_ok = 0, size_ok = 0;
    // The PSNR starts high and is lowered, the size deviation starts at 0 and is raised; the
    // latter is the distance of the size ratio from 1 in either direction.
    double worst_psnr = 99, worst_size = 0;
};

// The parameter is the shard's index and also the index of its first file.
class ImagesCorpus : public ::testing::TestWithParam<std::size_t> {};

// A continue gives up one image or one file, while a failed ASSERT ends the whole shard before its
// summary is printed.
TEST_P(ImagesCorpus, AgreesWithPopplerAndLibjpeg) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"pdfimages", "djpeg", "cjpeg"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping the image corpus test";
    const auto files = dovel_testing::corpus_pdfs();
    Figures f;
    dovel_testing::TempDir tmp;
    // With eight shards, shard 3 takes files 3, 11, 19 and so on.
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const auto& path = files[i];
        const std::string name = path.lexically_relative(dovel_testing::corpus_dir()).string();
        SCOPED_TRACE(name);
        ++f.files;
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes);
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        // Files that cannot be opened are counted together with the encrypted ones.
        if (!opened || opened->security || opened->trailer.contains("Encrypt")) {
            ++f.encrypted;
            continue;
        }
        const Document& doc = *opened;
        auto pages = dovel_annot::lookup::page_refs(doc);
        // Without page references the map stays empty, and the listed images then count as not
        // walked instead of as disagreements. The walk comes before the test for slow files so
        // that it runs on those too.
        const auto ours = pages ? effective_resolutions(doc, *pages) : std::unordered_map<ObjRef, double>{};
        if (kPdfimagesTooSlow.contains(name)) {
            ++f.too_slow;
            continue;
        }
        auto listed = dovel_testing::peer_run({"pdfimages", "-list", path.string()}, 120);
        if (listed.exit_code != 0) continue;
        const auto rows = list_rows(listed.out);
        std::map<ObjRef, double> theirs;
        std::map<ObjRef, std::size_t> first_row;
        for (const Row& r : rows) {
            // Rows of other types, such as soft masks and stencils, are left out.
            if (r.type != "image" || r.object == 0) continue;
            const ObjRef ref{r.object, r.generation};
            // An object may be listed once per use. The lowest figure over both axes and all its
            // rows counts: 300 x 200 on one page and 150 x 150 on another give 150.
            const double v = std::min(r.x_ppi, r.y_ppi);
            auto [it, fresh] = theirs.try_emplace(ref, v);
            if (!fresh) it->second = std::min(it->second, v);
            // The first row's number stays, as try_emplace does not overwrite.
            first_row.try_emplace(ref, r.num);
        }
        if (theirs.empty()) continue;
        f.listed += theirs.size();

        for (const auto& [ref, ppi] : theirs) {
            auto it = ours.find(ref);
            if (it == ours.end()) {
                // Drawn only where the walk does not go (appearances, patterns,
                // glyphs, soft masks).
                ++f.not_walked;
                continue;
            }
            ++f.resolution_checked;
            // Agreement is within one ppi either way: 149.4 against 150 agrees, 152 does not.
            if (std::abs(it->second - ppi) <= 1) ++f.resolution_agree;
            else std::cout << fmt::format("{}: image {} at {} ppi, pdfimages {}\n", name, ref.num, it->second, ppi);
        }

        // The samples, against what pdfimages writes for each image's first row.
        const auto prefix = (tmp / "im").string();
        // The prefix is the same for each file, so an image left over from the previous PDF could
        // otherwise be read as this one's.
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) std::filesystem::remove(entry.path());
        auto extracted = dovel_testing::run_tool({"pdfimages", path.string(), prefix}, "", 300);
        if (extracted.exit_code != 0) continue;
        dovel_cos::budget::ImageBudget budget(doc);
        for (const auto& [ref, num] : first_row) {
            auto obj = doc.get(ref.num, ref.generation);
            const auto* s = obj->as_stream();
            // Both the comparison and the encoder input take one byte per sample.
            if (s == nullptr || s->dict.int_("BitsPerComponent") != 8 || s->dict.contains("ImageMask")) continue;
            // The colour space, component count, filter and size are dereferenced below without a
            // test of their own, so this check has to stay ahead of them.
            if (!decodable(doc, *s)) continue;
            const auto comps = components(doc, *s->dict.get("ColorSpace"));
            // Poppler manages ICC and calibrated colours; only device spaces are compared.
            auto cs = doc.resolve(*s->dict.get("ColorSpace"));
            // A device space resolves to a plain name, ICC and calibrated ones to arrays.
            const bool device = cs->as_name().has_value();
            const bool dct = *is_dct(s->dict);
            auto px = pixels(doc, *s, *comps, budget);
            if (!px) continue;
            const auto w = static_cast<std::uint64_t>(*s->dict.int_("Width"));
            const auto h = static_cast<std::uint64_t>(*s->dict.int_("Height"));
            if (device) {
                std::optional<std::vector<std::uint8_t>> written;
                // Image 7 is looked for as im-007.pgm, then as im-007.ppm.
                for (const char* ext : {"pgm", "ppm"})
                    if (!written) written = dovel_testing::read_file(fmt::format("{}-{:03}.{}", prefix, num, ext));
                std::optional<Pnm> theirs_px;
                // Declared out here because the samples view may come to point into it and is read
                // further down.
                std::string grey;
                if (written) {
                    theirs_px = read_pnm({reinterpret_cast<const char*>(written->data()), written->size()});
                    // pdfimages writes grey images as RGB with equal channels.
                    if (theirs_px && theirs_px->channels == 3 && *comps == 1) {
                        // Folds each triple into one byte. The first unequal triple empties the
                        // result, so the size test after the loop fails, the image keeps three
                        // channels and the layouts then differ.
                        for (std::size_t k = 0; k < theirs_px->samples.size(); k += 3) {
                            const char v = theirs_px->samples[k];
                            if (theirs_px->samples[k + 1] != v || theirs_px->samples[k + 2] != v) {
                                grey.clear();
                                break;
                            }
                            grey.push_back(v);
                        }
                        if (grey.size() * 3 == theirs_px->samples.size()) {
                            theirs_px->channels = 1;
                            theirs_px->samples = grey;
                        }
                    }
                }
                // Guards every later read of the other samples: it is false when no file was
                // written or read.
                const bool same_layout = theirs_px && theirs_px->channels == *comps && theirs_px->width == w &&
                                         theirs_px->height == h;
                if (!dct) {
                    ++f.lossless_checked;
                    const bool equal = same_layout && std::equal(px->begin(), px->end(), theirs_px->samples.begin(),
                                                                 [](std::uint8_t a, char b) { return a == static_cast<unsigned char>(b); });
                    if (equal) ++f.lossless_equal;
                    else std::cout << fmt::format("{}: image {} samples differ from pdfimages\n", name, ref.num);
                } else {
                    // JPEG decoders may round differently, so closeness is asked for instead of
                    // equality: a mean difference of at most 2 and no sample off by more than 16.
                    ++f.dct_checked;
                    double sum = 0;
                    int worst = 0;
                    // On a layout mismatch both figures stay 0; the image still does not count as
                    // close, and the printed line shows zeros.
                    if (same_layout) {
                        for (std::size_t k = 0; k < px->size(); ++k) {
                            const int d = std::abs(int((*px)[k]) - int(static_cast<unsigned char>(theirs_px->samples[k])));
                            sum += d;
                            worst = std::max(worst, d);
                        }
                    }
                    const double mad = px->empty() ? 0 : sum / double(px->size());
                    if (same_layout && mad <= 2 && worst <= 16) ++f.dct_close;
                    else std::cout << fmt::format("{}: JPEG image {} mean difference {:.2f}, largest {}\n", name, ref.num, mad, worst);
                }
            }

            // Our encoding of the same pixels, read back and sized against cjpeg.
            if (w > 65500 || h > 65500) continue;
            const auto in_pnm = (tmp / "in.pnm").string();
            const std::string in_text = pnm(*px, *comps, w, h);
            ASSERT_TRUE(dovel_testing::write_file(in_pnm, in_text.data(), in_text.size()));
            for (std::uint8_t q : {30, 60, 90}) {
                auto ours_jpeg = jpeg(*px, *comps, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), q);
                ASSERT_TRUE(ours_jpeg) << ref.num;
                ++f.encoded;
                const Markers m = markers(*ours_jpeg);
                // Grey needs one quantisation table and two Huffman tables (DC and AC); colour has
                // separate sets for luma and chroma, so two and four.
                if (m.app0 == 1 && m.sof0 == 1 && m.dqt == (*comps == 1 ? 1 : 2) && m.dht == (*comps == 1 ? 2 : 4) &&
                    m.full_sampling)
                    ++f.structure_ok;
                // Full sampling matches our own encoding; with cjpeg's default chroma subsampling
                // the sizes would not be comparable.
                auto peer = dovel_testing::run_tool(
                    {"cjpeg", "-quality", std::to_string(q), "-sample", "1x1", "-dct", "int", in_pnm}, "", 120);
                // No output from cjpeg gives 99, which fails the size check. Too small fails like
                // too large: 0.96 and 1.04 pass, 0.94 and 1.06 do not.
                const double ratio = peer.out.empty() ? 99 : double(ours_jpeg->size()) / double(peer.out.size());
                f.worst_size = std::max(f.worst_size, std::abs(ratio - 1));
                if (std::abs(ratio - 1) <= 0.05) ++f.size_ok;
                if (q == 60) {
                    const auto out_jpg = (tmp / "q60.jpg").string();
                    ASSERT_TRUE(dovel_testing::write_file(out_jpg, ours_jpeg->data(), ours_jpeg->size()));
                    auto back = dovel_testing::run_tool({"djpeg", out_jpg}, "", 120);
                    // The result views back.out, so back has to stay alive until the PSNR is
                    // taken. Output that cannot be read counts as 0 dB.
                    auto back_px = read_pnm(back.out);
                    const double p = back_px ? psnr(back_px->samples, *px) : 0;
                    f.worst_psnr = std::min(f.worst_psnr, p);
                    double peer_p = 0;
                    // For files not in the list peer_p stays 0, which switches off the second way
                    // to pass.
                    if (p < 30 && kHardEdged.contains(name)) {
                        const auto peer_jpg = (tmp / "peer.jpg").string();
                        auto peer60 = dovel_testing::run_tool(
                            {"cjpeg", "-quality", "60", "-sample", "1x1", "-dct", "int", in_pnm}, "", 120);
                        ASSERT_TRUE(dovel_testing::write_file(peer_jpg, peer60.out.data(), peer60.out.size()));
                        const auto peer_run = dovel_testing::run_tool({"djpeg", peer_jpg}, "", 120);
                        auto peer_back = read_pnm(peer_run.out);
                        // An unreadable peer result gives 99, which a value below 30 cannot reach,
                        // so the image is not excused.
                        peer_p = peer_back ? psnr(peer_back->samples, *px) : 99;
                        ++f.hard_edged;
                    }
                    // If cjpeg reads back at 27.5 dB, ours passes at 27.45 and fails at 27.3.
                    if (p >= 30 || (peer_p > 0 && p >= peer_p - 0.1)) ++f.psnr_ok;
                    else std::cout << fmt::format("{}: image {} ({} x {}) reads back at {:.1f} dB\n", name, ref.num, w, h, p);
                } else {
                    ++f.psnr_ok;  // read back only at quality 60
                }
            }
        }
    }
    std::cout << fmt::format(
        "shard {}: {} files ({} encrypted or unopened, {} too slow for pdfimages); {} image objects listed; resolutions {}/{} agree, {} not "
        "walked; lossless samples {}/{} equal; JPEG samples {}/{} close; {} encodings: structure {}, size within 5% "
        "{} (worst {:.3f}), PSNR at quality 60 from {:.1f} dB ({} ok, {} hard-edged images below 30 dB as cjpeg's)\n",
        GetParam(), f.files, f.encrypted, f.too_slow, f.listed, f.resolution_agree, f.resolution_checked, f.not_walked,
        f.lossless_equal, f.lossless_checked, f.dct_close, f.dct_checked, f.encoded, f.structure_ok, f.size_ok,
        f.worst_size, f.worst_psnr, f.psnr_ok, f.hard_edged);
    // The share is taken per shard: of 200 checked images at least 190 must agree.
    if (f.resolution_checked > 0)
        EXPECT_GE(double(f.resolution_agree), kResolutionShare * double(f.resolution_checked));
    // Lossless samples leave no room for rounding, so a single differing image fails the shard.
    EXPECT_EQ(f.lossless_equal, f.lossless_checked);
    if (f.dct_checked > 0) EXPECT_GE(double(f.dct_close), kJpegShare * double(f.dct_checked));
    EXPECT_EQ(f.structure_ok, f.encoded);
    EXPECT_EQ(f.size_ok, f.encoded);
    EXPECT_EQ(f.psnr_ok, f.encoded);
}

// The range excludes its end, giving 0 to 7. It uses the same constant as the loop's step, so each
// file falls into exactly one shard.
INSTANTIATE_TEST_SUITE_P(Shards, ImagesCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace images_corpus
}  // namespace dovel_optimize::images
