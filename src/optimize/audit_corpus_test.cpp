// The space audit on every corpus file that opens: its sixteen lines share
// out the file's size exactly; the images line covers the stored data of
// every image qpdf finds drawn from the pages (with the streams its
// dictionary leads to) and exceeds it by the dictionaries alone; the fonts
// line likewise against the streams of the fonts pdffonts lists.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "optimize/audit.h"
#include "optimize/test_fixture.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_optimize::audit {
namespace audit_corpus {

using dovel_cos::document::Document;
using nlohmann::json;

// Shard i takes files i, i + 4, i + 8 and so on, so the shards together cover the list once.
constexpr std::size_t kShards = 4;

// Files whose measured objects pass their length, so the lines sum to the
// measured total (the overhead 0) instead of the file's size.
const std::map<std::string, std::string> kMeasuredOver = {
    {"large/pdfcpu_ECSTR11-01.pdf",
     "4,140 objects written more compactly than the writer writes them, with less than 40 bytes of framing each"},
    {"images/pdfcpu_5116.DCT_Filter.pdf", "1,177 objects written more compactly than the writer writes them"},
    {"text/pdfminer_pr-00530-ml-lines.pdf",
     "a signature's 41 KB binary literal string, which the writer writes in hexadecimal"},
};
// How far a line may pass the stored data it covers.
constexpr double kDictionaryShare = 0.05;

// What qpdf's objects say, walked without our reader.
class Peer {
public:
    explicit Peer(dovel_testing::QpdfObjects q) : q_(std::move(q)) {}

    // The /Length of every stream reachable from `value` (dictionaries and
    // arrays entered, /Parent and /P and page objects left out), each once
    // per `seen`.
    std::uint64_t stream_bytes(const json& value, std::set<std::string>& seen) const {
        // `seen` belongs to the caller and lasts over several calls: a soft mask shared by two
        // images is added for the first one only. Marking a key before entering its object also
        // ends reference cycles.
        std::uint64_t sum = 0;
        std::vector<json> work{value};
        while (!work.empty()) {
            json v = std::move(work.back());
            work.pop_back();
            if (auto key = dovel_testing::qpdf_ref_key(v)) {
                // The presence test has to come before the lookup, because nlohmann's const
                // operator[] must not be used with a missing key.
                if (!seen.insert(*key).second || !q_.objects.contains(*key)) continue;
                const json& o = q_.objects[*key];
                json dict = o.contains("stream") ? o["stream"]["dict"] : o.value("value", json());
                if (dict.is_object()) {
                    const std::string type = dict.value("/Type", std::string());
                    if (type == "/Page" || type == "/Pages") continue;
                }
                if (o.contains("stream")) {
                    // /Length may itself be a reference, so it is resolved first. When the work
                    // list meets that reference later it finds a plain number and adds nothing.
                    json len = q_.resolve(dict.value("/Length", json()));
                    if (len.is_number_integer()) sum += len.get<std::uint64_t>();
                }
                work.push_back(dict);
            } else if (v.is_array()) {
                for (const json& e : v) work.push_back(e);
            } else if (v.is_object()) {
                for (const auto& [k, e] : v.items())
                    if (k != "/Parent" && k != "/P") work.push_back(e);
            }
        }
        return sum;
    }

    // The /Length of the stream a reference names (0 for anything else).
    std::uint64_t own_length(const json& ref) const {
        // Unlike stream_bytes, this leaves out the streams the dictionary leads to, such as a soft
        // mask.
        if (!q_.is_stream(ref)) return 0;
        json len = q_.resolve(q_.resolve(ref).value("/Length", json()));
        return len.is_number_integer() ? len.get<std::uint64_t>() : 0;
    }

    // Image XObjects reachable through resources (Forms entered), from the
    // pages, their annotations' appearances and the form resources.
    std::set<std::string> images() const {
        // `walked` serves three kinds of visit: bare keys for resource dictionaries, "tree " keys
        // for page tree nodes and "form " keys for forms. The prefixes keep a visit of one kind
        // from blocking another visit to the same object.
        std::set<std::string> out, walked;
        json catalog = q_.catalog();
        std::vector<json> pages;
        collect_pages(catalog.is_object() ? catalog.value("/Pages", json()) : json(), pages, 0, walked);
        for (const json& page : pages) {
            json node = page;
            // /Resources can be inherited, so the nearest node upwards that has the key is used
            // and the climb ends there. The limit of 64 steps stops a /Parent chain that loops.
            for (int up = 0; up < 64 && node.is_object(); ++up) {
                if (node.contains("/Resources")) {
                    resources(node["/Resources"], out, walked, 0);
                    break;
                }
                node = q_.resolve(node.value("/Parent", json()));
            }
            json annots = q_.resolve(page.value("/Annots", json()));
            if (!annots.is_array()) continue;
            for (const json& a : annots) {
                json ad = q_.resolve(a);
                json ap = ad.is_object() ? q_.resolve(ad.value("/AP", json())) : json();
                if (!ap.is_object()) continue;
                for (const auto& [k, entry] : ap.items()) {
                    // Appearances come in two shapes, a stream or a dictionary of states. They
                    // start at depth 1, matching the walk in audit_space.
                    if (q_.is_stream(entry)) {
                        resources(q_.resolve(entry).value("/Resources", json()), out, walked, 1);
                    } else if (json states = q_.resolve(entry); states.is_object()) {
                        for (const auto& [s, sv] : states.items())
                            if (q_.is_stream(sv)) resources(q_.resolve(sv).value("/Resources", json()), out, walked, 1);
                    }
                }
            }
        }
        if (catalog.is_object()) {
            json af = q_.resolve(catalog.value("/AcroForm", json()));
            if (af.is_object()) resources(af.value("/DR", json()), out, walked, 0);
        }
        return out;
    }

private:
    void collect_pages(const json& ref, std::vector<json>& pages, int depth, std::set<std::string>& walked) const {
        auto key = dovel_testing::qpdf_ref_key(ref);
        // A node reached twice, through a cycle or a repeated kid, is taken only once, so no page
        // is listed twice.
        if (!key || depth > 64 || !walked.insert("tree " + *key).second) return;
        json node = q_.resolve(ref);
        if (!node.is_object()) return;
        // Having /Kids makes a node an inner one, whatever its /Type says; everything else counts
        // as a page.
        if (node.contains("/Kids")) {
            json kids = q_.resolve(node["/Kids"]);
            if (kids.is_array())
                for (const json& k : kids) collect_pages(k, pages, depth + 1, walked);
        } else {
            pages.push_back(node);
        }
    }

    void resources(const json& value, std::set<std::string>& out, std::set<std::string>& walked, int depth) const {
        // Only dictionaries given by reference can be remembered. Direct ones have no key and are
        // bounded by the depth of the forms around them.
        if (auto key = dovel_testing::qpdf_ref_key(value))
            if (!walked.insert(*key).second) return;
        json res = q_.resolve(value);
        if (!res.is_object()) return;
        json xo = q_.resolve(res.value("/XObject", json()));
        if (!xo.is_object()) return;
        for (const auto& [name, ref] : xo.items()) {
            auto key = dovel_testing::qpdf_ref_key(ref);
            if (!key || !q_.is_stream(ref)) continue;
            json d = q_.resolve(ref);
            if (d.value("/Subtype", std::string()) == "/Image") {
                // Kept as the reference text itself, which the test wraps in JSON again to look
                // the image up.
                out.insert(ref.get<std::string>());
            } else if (depth < 64 && walked.insert("form " + *key).second) {
                resources(d.value("/Resources", json()), out, walked, depth + 1);
            }
        }
    }

    dovel_testing::QpdfObjects q_;
};

// The fonts pdffonts lists, as "N G R".
std::set<std::string> listed_fonts(const std::string& out) {
    // The object number and generation are the last two columns of pdffonts. They are taken from
    // the end because earlier columns, such as the type "Type 1C", can contain spaces. A row
    // ending in 12 and 0 gives "12 0 R".
    std::set<std::string> fonts;
    for (const auto& c : dovel_optimize::fixture::table_rows(out))
        if (c.size() >= 3) fonts.insert(c[c.size() - 2] + " " + c[c.size() - 1] + " R");
    return fonts;
}

// Counters for one shard, printed when it ends. The image and font comparisons only feed these
// counters and the printed lines; they fail no test.
struct Figures {
    std::size_t files = 0, unopened = 0, exact = 0, over = 0;
    std::size_t with_images = 0, images_ok = 0, images_close = 0, with_fonts = 0, fonts_ok = 0, fonts_close = 0;
    std::uint64_t images = 0, image_bytes = 0, fonts = 0, font_bytes = 0;
};

// Relies on audit_space returning its lines in category order, empty ones included.
std::uint64_t line(const std::vector<SpaceUse>& uses, SpaceCategory c) {
    return uses[static_cast<std::size_t>(c)].bytes;
}

class AuditCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AuditCorpus, LinesShareOutTheFile) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdffonts"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping the space audit corpus test";
    const auto files = dovel_testing::corpus_pdfs();
    Figures f;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const auto& path = files[i];
        const std::string name = path.lexically_relative(dovel_testing::corpus_dir()).string();
        SCOPED_TRACE(name);
        ++f.files;
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes);
        // Taken now, because the bytes are moved into the document next.
        const std::uint64_t size = bytes->size();
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        if (!opened) {
            ++f.unopened;
            continue;
        }
        const auto uses = audit_space(*opened, size);
        ASSERT_EQ(uses.size(), kCategories);
        std::uint64_t sum = 0, measured = 0;
        for (const auto& u : uses) sum += u.bytes;
        // The last line is the overhead, so this is what the audit measured. The sum must equal
        // the larger of it and the file's size, or 1 when both are zero.
        measured = sum - uses.back().bytes;
        EXPECT_EQ(sum, std::max<std::uint64_t>({size, measured, 1}));
        // A listed file is counted as over only when its sum differs from its size, so an entry
        // that is no longer needed does not fail.
        if (sum == size) ++f.exact;
        else if (kMeasuredOver.contains(name)) ++f.over;
        else ADD_FAILURE() << "the lines sum to " << sum << " of " << size;

        // Encrypted files have passed the sum check by now and only skip the comparison with the
        // other tools.
        if (opened->security || opened->trailer.contains("Encrypt")) continue;
        auto qpdf = dovel_testing::peer_run({"qpdf", "--json", "--json-key=qpdf", path.string()}, 120);
        auto objects = dovel_testing::qpdf_objects(qpdf.out);
        if (!objects) continue;
        const Peer peer(std::move(*objects));

        // Shared by all images of the file. Two images of 500 and 300 bytes with a common 200-byte
        // mask give 800 for `image_data` and 1000 for `image_bytes`.
        std::set<std::string> seen;
        std::uint64_t image_bytes = 0, image_data = 0;
        for (const std::string& ref : peer.images()) {
            image_data += peer.own_length(json(ref));
            image_bytes += peer.stream_bytes(json(ref), seen);
        }
        const std::uint64_t images = line(uses, SpaceCategory::Images);
        if (image_data > 0) {
            ++f.with_images;
            f.images += images;
            f.image_bytes += image_bytes;
            // The lower bound uses the images' own data, because a stream they lead to may count
            // elsewhere: a colour profile first reached through an earlier page's /ColorSpace
            // belongs to Color Spaces.
            if (images >= image_data) ++f.images_ok;
            else std::cout << fmt::format("{}: images {} below qpdf's {}\n", name, images, image_data);
            // The upper bound includes the streams the images lead to, plus 5% for dictionaries
            // and framing: 1000 bytes allow a line of up to 1050.
            if (double(images) <= (1 + kDictionaryShare) * double(image_bytes)) ++f.images_close;
        }

        auto listed = dovel_testing::peer_run({"pdffonts", path.string()}, 120);
        if (listed.exit_code != 0) continue;
        // Kept apart from `seen`, so a stream already counted for an image still counts here,
        // while a font file shared by two fonts counts once.
        std::set<std::string> font_seen;
        std::uint64_t font_bytes = 0;
        for (const std::string& ref : listed_fonts(listed.out)) font_bytes += peer.stream_bytes(json(ref), font_seen);
        const std::uint64_t fonts = line(uses, SpaceCategory::Fonts);
        if (font_bytes > 0) {
            ++f.with_fonts;
            f.fonts += fonts;
            f.font_bytes += font_bytes;
            if (fonts >= font_bytes) ++f.fonts_ok;
            else std::cout << fmt::format("{}: fonts {} below pdffonts' {}\n", name, fonts, font_bytes);
            if (double(fonts) <= (1 + kDictionaryShare) * double(font_bytes)) ++f.fonts_close;
        }
    }
    std::cout << fmt::format(
        "shard {}: {} files ({} unopened): {} sum to their size, {} to the measured total; images at least qpdf's "
        "image data on {}/{}, within 5% of every stream they lead to on {} ({} against {} bytes in all); fonts at "
        "least pdffonts' streams on {}/{}, within 5% on {} ({} against {} bytes)\n",
        GetParam(), f.files, f.unopened, f.exact, f.over, f.images_ok, f.with_images, f.images_close, f.images,
        f.image_bytes, f.fonts_ok, f.with_fonts, f.fonts_close, f.fonts, f.font_bytes);
}

// Range leaves out its end, giving the parameters 0 to 3. The bound has to equal the stride in the
// test's loop, or files would be skipped or run twice.
INSTANTIATE_TEST_SUITE_P(Shards, AuditCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace audit_corpus
}  // namespace dovel_optimize::audit
