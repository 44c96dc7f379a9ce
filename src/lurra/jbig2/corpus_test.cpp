// The corpus's JBIG2 images: every image stream's segments read and decode
// (or fail as listed), and every image pdfimages writes equals our page.
#include "testing/corpus.h"
#include "testing/pbm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "lurra/jbig2/file.h"
#include "lurra/jbig2/image.h"

namespace lurra_jbig2 {
namespace {

namespace fs = std::filesystem;
using dovel_testing::peer_run;

// One row of pdfimages' list. For a soft mask the listed number is that of the image carrying it,
// so the test has to follow /SMask to reach the mask's own stream.
struct ImageRef {
    int page = 0;
    int object = 0;
    bool smask = false;     // the soft mask of the listed object
    std::size_t index = 0;  // position in pdfimages' list and output names
};

// The start of a qpdf command line; callers append their options and the file. The password
// travels in one argument with its option, unlike pdfimages' separate -upw.
std::vector<std::string> qpdf_args(const std::optional<std::string>& password) {
    std::vector<std::string> a{"qpdf"};
    if (password) a.push_back("--password=" + *password);
    return a;
}

// The JBIG2 images of a file as pdfimages lists them.
std::vector<ImageRef> jbig2_images(const fs::path& file,
                                   const std::optional<std::string>& password) {
    std::vector<std::string> argv{"pdfimages", "-list"};
    if (password) argv.insert(argv.end(), {"-upw", *password});
    argv.push_back(file.string());
    const auto run = peer_run(argv, 120);
    std::vector<ImageRef> out;
    std::size_t index = 0;
    std::istringstream lines(run.out);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        // The first two lines are the column titles and the rule below them.
        if (n++ < 2) continue;
        std::istringstream f(line);
        std::vector<std::string> cols;
        for (std::string c; f >> c;) cols.push_back(c);
        // Columns count from 0: page in 0, type in 2, encoding in 8, object number in 10. A
        // shorter row is passed over without taking an index.
        if (cols.size() < 12) continue;
        if (cols[8] == "jbig2")
            out.push_back({std::atoi(cols[0].c_str()), std::atoi(cols[10].c_str()),
                           cols[2] == "smask", index});
        // Images of other encodings count too, because pdfimages numbers its output over the whole
        // list: a JBIG2 image in the third row has index 2 and is later read from the file ending
        // in -002.pbm.
        ++index;
    }
    return out;
}

// Every stream of a file whose dictionary names JBIG2Decode, by object number
// (from qpdf's QDF form, which marks each object with its original number).
std::vector<int> jbig2_streams(const fs::path& file, const std::optional<std::string>& password) {
    auto argv = qpdf_args(password);
    // Decrypted and with object streams dissolved, each dictionary is written as text lines that
    // can be searched.
    argv.insert(argv.end(), {"--qdf", "--object-streams=disable", "--decrypt", file.string(), "-"});
    const auto run = peer_run(argv, 120);
    std::vector<int> out;
    std::istringstream lines(run.out);
    std::string line;
    // The scan's state: the number from the last marker, whether the lines still belong to that
    // object's dictionary, and whether the filter name was seen there.
    int original = -1;
    bool in_dict = false, named = false;
    while (std::getline(lines, line)) {
        if (line.rfind("%% Original object ID: ", 0) == 0) {
            // The marker is 23 characters long. The number after it is followed by a space and the
            // generation, where atoi stops: "12 0" gives 12.
            original = std::atoi(line.c_str() + 23);
            in_dict = true;
            named = false;
            continue;
        }
        if (!in_dict) continue;
        if (line.find("/JBIG2Decode") != std::string::npos) named = true;
        // Leaving the dictionary at the stream line keeps the data after it from being searched
        // for the filter name. An object that reaches endobj first has no stream and is dropped,
        // even if it names the filter.
        if (line == "stream" || line == "endobj") {
            if (line == "stream" && named && original > 0) out.push_back(original);
            in_dict = false;
        }
    }
    return out;
}

// The data of one stream, either as stored (raw) or with its filters undone by qpdf; null when
// qpdf fails.
std::optional<std::vector<std::uint8_t>> stream_bytes(const fs::path& file, int object, bool raw,
                                                      const std::optional<std::string>& password) {
    auto argv = qpdf_args(password);
    argv.push_back("--show-object=" + std::to_string(object));
    argv.push_back(raw ? "--raw-stream-data" : "--filtered-stream-data");
    argv.push_back(file.string());
    const auto run = peer_run(argv, 120);
    // qpdf exits with 3 when it finished with warnings, as it may on a damaged file; its output is
    // still used.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    return std::vector<std::uint8_t>(run.out.begin(), run.out.end());
}

// The object as qpdf prints it. The regular expressions below rely on this form, with a single
// space between a key and its value. The exit code is not looked at, so after a failed run the
// text is whatever was printed.
std::string dictionary(const fs::path& file, int object,
                       const std::optional<std::string>& password) {
    auto argv = qpdf_args(password);
    argv.push_back("--show-object=" + std::to_string(object));
    argv.push_back(file.string());
    return peer_run(argv, 120).out;
}

using dovel_testing::read_pbm;

// The page bits as PBM rows (1 = black), ⌈width / 8⌉ bytes each.
std::vector<std::uint8_t> pbm_rows(const Bitmap& page, bool invert) {
    // Rounded up to whole bytes: a width of 399 gives 50.
    const std::uint32_t row_bytes = (page.width() + 7) / 8;
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(row_bytes) * page.height());
    for (std::uint32_t y = 0; y < page.height(); ++y) {
        const std::uint32_t* row = page.row(y);
        for (std::uint32_t b = 0; b < row_bytes; ++b) {
            // The leftmost pixel is a word's top bit, so bytes are taken from the top down,
            // whatever the machine's byte order: byte 5 is word 1 shifted right by 16.
            std::uint8_t v = std::uint8_t(row[b / 4] >> (24 - 8 * (b % 4)));
            if (invert) {
                v = std::uint8_t(~v);
                // Inversion also sets the padding after the last pixel, which would spoil a byte
                // comparison. A width of 399 leaves 7 pixels in the last byte, so the mask is
                // 0xFE. Without inversion the padding stays as the bitmap holds it.
                if (b + 1 == row_bytes && page.width() % 8)
                    v &= std::uint8_t(0xFF << (8 - page.width() % 8));
            }
            out.push_back(v);
        }
    }
    return out;
}

// Files whose JBIG2 segments do not all read, with the damage.
const std::map<std::string, std::string> kUnreadable = {};

// Streams that fail to decode: the message and the cause.
const std::map<std::string, std::pair<std::string, std::string>> kFails = {
    {"damaged/pdfjs_bomb_giant.pdf object 6",
     {"a bitmap is larger than the decoder holds", "a page of 100,000 x 100,000 pixels"}},
    {"damaged/pdfjs_bomb_giant.pdf object 7",
     {"a bitmap is larger than the decoder holds", "a page of 100,000 x 100,000 pixels"}},
    {"damaged/pdfjs_bomb_giant.pdf object 8",
     {"a bitmap is larger than the decoder holds", "a page of 100,000 x 100,000 pixels"}},
};

// Images whose bits pdfimages gets wrong: each of these files codes the
// same 399 x 400 picture as the other pdfjs_bitmap files (which pdfimages
// decodes alike), and ours equals that picture; pdfimages' differ.
constexpr const char* kPicture = "images/pdfjs_bitmap-template2.pdf object 5";
// Each entry is held to three checks: its bits must still differ from pdfimages', it must have
// been compared, and ours must equal kPicture's. An entry whose difference goes away therefore
// fails the test until it is taken out.
const std::map<std::string, std::string> kPeerDiffers = {
    {"images/pdfjs_bitmap-composite-and-xnor-halftone.pdf object 5",
     "pdfimages combines the halftone region with XNOR differently (800 bytes differ); mutool "
     "agrees with us"},
    {"images/pdfjs_bitmap-halftone-skip-grid.pdf object 5",
     "pdfimages draws skipped grid cells (1,704 bytes differ); mutool agrees with us"},
    {"images/pdfjs_bitmap-halftone-skip-grid-template2.pdf object 5",
     "pdfimages draws skipped grid cells (1,704 bytes differ); mutool agrees with us"},
    {"images/pdfjs_bitmap-refine-tpgron.pdf object 5",
     "pdfimages' typical prediction of refinement rows differs"},
    {"images/pdfjs_bitmap-refine-template1-tpgron.pdf object 5",
     "pdfimages' typical prediction of refinement rows differs"},
    {"images/pdfjs_bitmap-refine-customat-tpgron.pdf object 5",
     "pdfimages' typical prediction of refinement rows differs"},
    {"images/pdfjs_bitmap-composite-and-xnor-text.pdf object 5",
     "pdfimages combines the text region with XNOR differently (400 bytes differ); mutool agrees "
     "with us"},
    {"images/pdfjs_bitmap-symbol-symhuff-texthuff.pdf object 5",
     "pdfimages draws 21 pixels (x 63-69, y 135-137) that no symbol instance covers; mutool "
     "agrees with us"},
    {"images/pdfjs_bitmap-symbol-symhuffcustom-texthuffcustom.pdf object 5",
     "pdfimages draws 21 pixels (x 63-69, y 135-137) that no symbol instance covers; mutool "
     "agrees with us"},
    {"images/pdfjs_bitmap-symbol-symhuffrefineseveral.pdf object 5",
     "pdfimages draws 21 pixels (x 63-69, y 135-137) that no symbol instance covers; mutool "
     "agrees with us"},
};

// Files whose images pdfimages cannot list in reasonable time.
const std::map<std::string, std::string> kNotListed = {
    {"damaged/pdfjs_bomb_giant.pdf",
     "pdfimages -list decodes its 100,000 x 100,000 pages (minutes, over 1 GB); its streams are "
     "read here"},
};

// The page of one image, decoded as the COS layer and the renderer do.
Result<Bitmap> decode_page(Bytes data, std::optional<Bytes> globals) {
    auto image = Image::new_embedded(data, globals);
    if (!image) return error::fail(image.error());
    // The context and the work budget are new for each call, so no image's result depends on those
    // decoded before it.
    DecoderContext context;
    std::uint64_t budget = kMaxDecodeWork * 4;
    if (auto st = image->decode_page_within(context, budget); !st) return error::fail(st.error());
    return std::move(context.page);
}

// What the first pass over a file keeps of a stream, so that the comparison with pdfimages can
// decode it again without another qpdf run.
struct StreamBytes {
    std::string dict;
    std::vector<std::uint8_t> data;
    std::optional<std::vector<std::uint8_t>> globals;
    bool has_text_regions = false;
    // The view borrows the vector, so this object must outlive its use. Absent globals stay
    // nullopt, distinct from globals that are present but empty.
    std::optional<Bytes> globals_view() const {
        return globals ? std::optional<Bytes>(*globals) : std::nullopt;
    }
};

// Each file gets two passes: the first reads and decodes the streams qpdf finds and compares them
// with the COS layer, the second compares the images pdfimages lists. After the last file the
// tables are searched for stale entries and the counts are held to minimums. A failed ASSERT ends
// the whole test, while EXPECT lets the remaining files run.
TEST(Jbig2Corpus, EveryImageReadsAndRegionImagesMatchPdfimages) {
    // Setting DOVEL_NO_CORPUS to any value, even an empty one, skips the test.
    if (!dovel_testing::corpus_available() || std::getenv("DOVEL_NO_CORPUS"))
        GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfimages"))
        GTEST_SKIP() << "qpdf or pdfimages not found; skipping the JBIG2 corpus check";
    // Keyed by the manifest's path, which has to be spelled like the path relative to the corpus
    // directory that looks it up below.
    std::map<std::string, std::string> passwords;
    for (const auto& row : dovel_testing::read_manifest())
        if (auto p = dovel_testing::manifest_password(row.get("notes")))
            passwords[row.get("path")] = *p;

    std::size_t decoded = 0, cos_compared = 0, cos_equal = 0;
    std::set<std::string> seen_failing;
    std::size_t files = 0, streams = 0, read_ok = 0, images = 0, compared = 0, symbol_images = 0;
    std::set<std::string> seen_unreadable, seen_peer_differs, seen_not_listed, agreed;
    std::map<std::string, std::vector<std::uint8_t>> ours_by_id;
    dovel_testing::TempDir tmp;
    for (const fs::path& file : dovel_testing::corpus_pdfs()) {
        auto bytes = dovel_testing::read_file(file);
        if (!bytes) continue;
        static const std::string kName = "JBIG2Decode";
        // A stream's dictionary cannot lie inside an object stream, so the filter name normally
        // stands in the file's plain bytes. Files without it are passed over before any tool is
        // started.
        if (std::search(bytes->begin(), bytes->end(), kName.begin(), kName.end()) == bytes->end())
            continue;
        ++files;
        const std::string rel = fs::relative(file, dovel_testing::corpus_dir()).string();
        std::optional<std::string> password;
        if (auto it = passwords.find(rel); it != passwords.end()) password = it->second;

        // Every JBIG2 stream's segments read.
        std::map<int, StreamBytes> by_object;
        // Stays empty when the document does not open. That is reported once, and the streams are
        // then still checked without the COS comparison.
        std::optional<dovel_cos::document::Document> cos_doc;
        {
            auto buffer = std::make_shared<const std::vector<std::uint8_t>>(*bytes);
            auto opened = password ? dovel_cos::document::Document::open_with_password(buffer, *password)
                                   : dovel_cos::document::Document::open(buffer);
            if (opened) cos_doc.emplace(std::move(*opened));
            else
                ADD_FAILURE() << rel << ": the COS layer does not open it: " << opened.error().message();
        }
        for (int object : jbig2_streams(file, password)) {
            ++streams;
            const std::string id = rel + " object " + std::to_string(object);
            StreamBytes sb;
            sb.dict = dictionary(file, object, password);
            auto data = stream_bytes(file, object, true, password);
            ASSERT_TRUE(data) << id;
            sb.data = std::move(*data);
            std::smatch m;
            // The globals are a stream of their own that may be compressed, so they are read with
            // filters undone, while the image data above is read raw and stays JBIG2. The pattern
            // takes a reference of generation 0.
            if (std::regex_search(sb.dict, m, std::regex(R"(/JBIG2Globals (\d+) 0 R)"))) {
                sb.globals = stream_bytes(file, std::stoi(m[1]), false, password);
                ASSERT_TRUE(sb.globals) << id;
            }
            auto segments = file::read_segments(sb.data, sb.globals_view());
            if (!segments) {
                seen_unreadable.insert(id);
                EXPECT_TRUE(kUnreadable.count(id)) << id << ": " << segments.error().message();
                // Nothing is stored for this object, so the second pass would stop at its lookup
                // if pdfimages listed it.
                continue;
            }
            ++read_ok;
            // Every stream decodes, or fails as listed; the COS layer's image
            // decoding gives the same rows.
            auto page = decode_page(sb.data, sb.globals_view());
            if (cos_doc) {
                const auto obj = cos_doc->try_get(std::uint32_t(object));
                const dovel_cos::object::Stream* cs = obj ? (*obj)->as_stream() : nullptr;
                ASSERT_TRUE(cs) << id << ": the COS layer finds no stream";
                dovel_cos::budget::ImageBudget budget(*cos_doc);
                auto rows = budget.decode(*cos_doc, *cs, std::uint64_t(1) << 30);
                // Rows can be compared only when both decoders succeed. Otherwise both must have
                // failed; one failing alone is an error, though it does not enter cos_compared.
                if (page && rows) {
                    ++cos_compared;
                    // JBIG2 codes black as 1, and the PDF filter delivers it as 0, so our rows are
                    // inverted before the comparison.
                    EXPECT_EQ(*rows, pbm_rows(*page, true)) << id << ": the COS layer's rows differ";
                    if (*rows == pbm_rows(*page, true)) ++cos_equal;
                } else {
                    EXPECT_EQ(bool(page), bool(rows))
                        << id << ": COS " << (rows ? "decodes" : rows.error().message());
                }
            }
            if (page) {
                ++decoded;
            } else {
                const std::string why(page.error().message());
                seen_failing.insert(id);
                auto it = kFails.find(id);
                // The message has to match too: a listed stream that starts to fail for another
                // reason is reported like an unlisted one.
                EXPECT_TRUE(it != kFails.end() && it->second.first == why)
                    << id << " fails: " << why;
            }
            for (const Segment& seg : *segments)
                if (seg.header.type == SegmentType::ImmediateTextRegion ||
                    seg.header.type == SegmentType::ImmediateLosslessTextRegion ||
                    seg.header.type == SegmentType::IntermediateTextRegion)
                    sb.has_text_regions = true;
            // Streams that failed to decode are stored as well. The second pass insists that its
            // images decode, which holds because the file named in kFails is also in kNotListed
            // and leaves before that pass.
            by_object.emplace(object, std::move(sb));
        }
        // Tested after the stream loop, so a file listed here misses only the comparison with
        // pdfimages.
        if (kNotListed.count(rel)) {
            seen_not_listed.insert(rel);
            continue;
        }

        // The images pdfimages writes: region-only ones decode to its bits.
        std::optional<fs::path> extracted;
        for (const ImageRef& img : jbig2_images(file, password)) {
            ++images;
            int object = img.object;
            std::smatch m;
            if (img.smask) {
                // The match keeps iterators into the searched text, so the text needs a variable
                // that lives until the number has been read.
                const std::string parent = dictionary(file, object, password);
                ASSERT_TRUE(std::regex_search(parent, m, std::regex(R"(/SMask (\d+) 0 R)"))) << rel;
                object = std::stoi(m[1]);
            }
            const std::string id = rel + " object " + std::to_string(object);
            auto found = by_object.find(object);
            ASSERT_TRUE(found != by_object.end())
                << id << ": listed by pdfimages, not found by qpdf";
            const StreamBytes& sb = found->second;
            auto composed = decode_page(sb.data, sb.globals_view());
            if (sb.has_text_regions) ++symbol_images;
            ASSERT_TRUE(composed) << id << ": " << composed.error().message();
            // One run writes all the images of a file, so it is made at the first JBIG2 image and
            // its output reused for the others. The running file count keeps the output names of
            // different files apart.
            if (!extracted) {
                std::vector<std::string> argv{"pdfimages"};
                if (password) argv.insert(argv.end(), {"-upw", *password});
                const fs::path root = tmp / std::to_string(files);
                argv.insert(argv.end(), {file.string(), root.string()});
                ASSERT_EQ(dovel_testing::run_tool(argv, "", 300).exit_code, 0) << rel;
                extracted = root;
            }
            char name[32];
            // At least three digits: index 7 gives -007.pbm and 1234 gives -1234.pbm. Even a
            // 20-digit index fits the buffer, with 26 bytes including the terminator.
            std::snprintf(name, sizeof name, "-%03zu.pbm", img.index);
            auto pbm = read_pbm(extracted->string() + name);
            ASSERT_TRUE(pbm) << id << ": pdfimages wrote no PBM";
            ++compared;
            // pdfimages writes a stencil mask's samples as painted = 1, and
            // applies /Decode [1 0].
            const bool decode_inverted =
                std::regex_search(sb.dict, std::regex(R"(/Decode \[ *1 +0 *\])")) !=
                std::regex_search(sb.dict, std::regex(R"(/ImageMask true)"));
            EXPECT_EQ(pbm->width, composed->width()) << id;
            EXPECT_EQ(pbm->height, composed->height()) << id;
            // Either dictionary entry alone inverts the rows, and both together cancel out: a
            // stencil mask with /Decode [1 0] is compared as decoded.
            const auto ours = pbm_rows(*composed, decode_inverted);
            const bool same = pbm->rows == ours;
            ours_by_id[id] = ours;
            if (kPeerDiffers.count(id)) {
                EXPECT_FALSE(same) << id << " now agrees with pdfimages";
                seen_peer_differs.insert(id);
                continue;
            }
            if (same) agreed.insert(id);
            // Serves the message only. Bytes past the end of the shorter buffer are not counted,
            // so images of different sizes may show 0 here and still fail.
            std::size_t differ = 0;
            for (std::size_t i = 0; i < std::min(ours.size(), pbm->rows.size()); ++i)
                differ += ours[i] != pbm->rows[i];
            EXPECT_TRUE(same) << id << ": decoded bits differ from pdfimages in " << differ
                              << " bytes";
        }
    }
    // The tables are now checked the other way round: an entry that no stream or file bore out is
    // stale and fails. This has to wait until the whole corpus has been seen.
    for (const auto& [id, cause] : kUnreadable)
        EXPECT_TRUE(seen_unreadable.count(id)) << id << " now reads";
    for (const auto& [id, cause] : kFails)
        EXPECT_TRUE(seen_failing.count(id)) << id << " now decodes";
    for (const auto& [rel, cause] : kNotListed)
        EXPECT_TRUE(seen_not_listed.count(rel)) << rel << " not seen";
    // The entries of kPeerDiffers are measured against this picture, so it must first be confirmed
    // by pdfimages itself.
    ASSERT_TRUE(agreed.count(kPicture)) << kPicture << " must decode as pdfimages does";
    for (const auto& [id, cause] : kPeerDiffers) {
        EXPECT_TRUE(seen_peer_differs.count(id)) << id << " was not compared";
        // An image that was never compared yields an empty vector here, which cannot equal the
        // picture's 400 rows of 50 bytes.
        EXPECT_EQ(ours_by_id[id], ours_by_id[kPicture])
            << id << " decodes to another picture than " << kPicture;
    }
    std::printf(
        "JBIG2 corpus: %zu decoded, %zu failing as listed; the COS layer's rows equal in %zu of %zu\n",
        decoded, seen_failing.size(), cos_equal, cos_compared);
    std::printf(
        "JBIG2 corpus: %zu files, %zu streams (%zu read), %zu images listed, %zu with symbols, %zu "
        "compared, "
        "%zu equal to pdfimages, %zu listed as pdfimages' own differences\n",
        files, streams, read_ok, images, symbol_images, compared, agreed.size(),
        seen_peer_differs.size());
    // Minimums rather than exact counts let the corpus grow, yet catch files or images that
    // silently drop out.
    EXPECT_GE(files, 40u);
    EXPECT_GE(decoded, 44u);
    // Equality alone would also hold for 0 of 0, so the next line demands a minimum as well.
    EXPECT_EQ(cos_equal, cos_compared);
    EXPECT_GE(cos_equal, 44u);
    EXPECT_GE(agreed.size(), 34u);
}

}  // namespace
}  // namespace lurra_jbig2
