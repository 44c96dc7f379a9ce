// Signed files judged by independent tools: visible appearances on rotated
// pages rendered by pdftoppm and mutool and read by pdftotext; time stamps
// from a local authority made by `openssl ts -reply`, checked by
// `openssl ts -verify`.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "sign/cms.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/signing.h"
#include "sign/pdf/test_ids.h"
#include "sign/pdf/validate.h"
#include "sign/x509.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace dovel_sign::pdf::signing {
namespace tools_tests {

namespace fs = std::filesystem;
using types::SignOptions;
using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

// Builds one-page PDFs in memory, signs them and hands the results to outside programs, so a
// signature or its appearance is not judged by the signing code alone. One test signs pages at
// four rotations, renders them with two tools and counts dark pixels inside and outside the box
// where the signature should appear. The other creates a throwaway time-stamp authority with
// openssl, signs through it, then checks the token with openssl and the whole file with the
// listing code. A test skips itself when a tool it needs is missing, and files pass between steps
// through a scratch directory.
Buffer share(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

// The page has no content stream, so whatever a renderer draws on it must come from the signature
// added later. The ink checks depend on this.
std::string page_doc(int rotate) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Rotate {} >>", rotate))
        .trailer("");
    return b.build();
}

// A binary PGM (P5) file: width, height and the grey bytes.
struct Grey {
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// Reads the header as whitespace-separated tokens: the magic, then width, height and the maximum
// grey value. A missing file, another magic, a short header or too few pixel bytes gives nullopt.
std::optional<Grey> read_pgm(const fs::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    const std::string text(bytes->begin(), bytes->end());
    std::size_t pos = 0;
    std::vector<std::size_t> fields;
    std::string magic;
    while (fields.size() < 3 && pos < text.size()) {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        // A comment runs to the end of its line. If no newline follows, pos becomes npos, the
        // outer loop ends and the field count check rejects the file.
        if (text[pos] == '#') {
            pos = text.find('\n', pos);
            continue;
        }
        const std::size_t start = pos;
        while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        const std::string token = text.substr(start, pos - start);
        if (magic.empty()) {
            magic = token;
        } else {
            fields.push_back(std::stoul(token));
        }
    }
    if (magic != "P5" || fields.size() != 3) return std::nullopt;
    // Just one whitespace byte separates the header from the pixels. Skipping more could swallow
    // pixels whose value happens to equal a whitespace character.
    ++pos;
    Grey g{fields[0], fields[1], {}};
    // Must come before the copy below, which would otherwise read past the end of a truncated
    // file.
    if (text.size() < pos + g.width * g.height) return std::nullopt;
    g.pixels.assign(bytes->begin() + pos, bytes->begin() + pos + g.width * g.height);
    return g;
}

// Dark pixels inside a box of the displayed page (x0, y0 from the top left).
std::size_t ink(const Grey& g, std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
    std::size_t n = 0;
    // The box is half-open and clipped to the image, so x1 and y1 are not counted and a box
    // reaching over the edge is harmless.
    for (std::size_t y = y0; y < std::min(y1, g.height); ++y) {
        for (std::size_t x = x0; x < std::min(x1, g.width); ++x) n += g.pixels[y * g.width + x] < 128 ? 1 : 0;
    }
    return n;
}

// The box of the user-space rectangle on the displayed 300 x 300 page.
std::array<std::size_t, 4> displayed(int rotate, const SignRect& r) {
    // Turns a user-space point, with its origin at the bottom left, into displayed coordinates
    // measured from the top left after the clockwise page rotation. At 90, the point (60, 40)
    // lands at (40, 60).
    auto map = [&](double x, double y) -> std::pair<double, double> {
        switch (rotate) {
            case 90: return {y, x};
            case 180: return {300 - x, y};
            case 270: return {300 - y, 300 - x};
            default: return {x, 300 - y};
        }
    };
    const auto [ax, ay] = map(r[0], r[1]);
    const auto [bx, by] = map(r[2], r[3]);
    // Mapping can swap which corner is the upper left, so the corners are sorted again. At 0, {40,
    // 60, 260, 130} maps to (40, 240) and (260, 170), giving the box 40, 170, 260, 240.
    return {static_cast<std::size_t>(std::min(ax, bx)), static_cast<std::size_t>(std::min(ay, by)),
            static_cast<std::size_t>(std::max(ax, bx)), static_cast<std::size_t>(std::max(ay, by))};
}

TEST(SigningTools, VisibleAppearancesRenderAndReadOnRotatedPages) {
    for (const char* tool : {"pdftoppm", "mutool", "pdftotext", "qpdf"}) {
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " missing; skipping";
    }
    dovel_testing::ScratchDir dir;
    for (const bool cyrillic : {false, true}) {
        for (const int rotate : {0, 90, 180, 270}) {
            // Placed as a viewer places it: wide on the displayed page.
            const SignRect rect = rotate % 180 == 0 ? SignRect{40, 60, 260, 130} : SignRect{60, 40, 130, 260};
            SCOPED_TRACE(fmt::format("rotation {}, {}", rotate, cyrillic ? "Cyrillic" : "Latin"));
            SignOptions o;
            o.rect = rect;
            // A fixed date makes the text in the appearance predictable; the search for 2024.01.02
            // further down relies on it.
            o.date = "D:20240102030405Z";
            o.show_reason = true;
            o.reason = cyrillic ? "Проверка подписи" : "Checked and approved";
            auto doc = dovel_cos::document::Document::open(share(page_doc(rotate)));
            ASSERT_TRUE(doc);
            auto signed_bytes = sign(*doc, testing::ids::pki().rsa, o);
            ASSERT_TRUE(signed_bytes) << signed_bytes.error().message();
            const fs::path file = dir / "signed.pdf";
            dovel_testing::write_file(file, std::string(signed_bytes->begin(), signed_bytes->end()));
            EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", file.string()}).exit_code, 0);
            const auto box = displayed(rotate, rect);
            // At 72 dpi one pixel is one PDF point, so the box from displayed() can be used as
            // pixel coordinates without scaling. With -singlefile, pdftoppm adds .pgm to the given
            // name and no page number.
            auto poppler = dovel_testing::run_tool(
                {"pdftoppm", "-r", "72", "-gray", "-singlefile", file.string(), (dir / "poppler").string()});
            // All eight passes write to the same file names. Stopping on a failed run keeps an
            // image from an earlier pass from being measured instead.
            ASSERT_EQ(poppler.exit_code, 0) << poppler.err;
            auto mupdf = dovel_testing::run_tool(
                {"mutool", "draw", "-q", "-r", "72", "-c", "gray", "-o", (dir / "mupdf.pgm").string(), file.string()});
            ASSERT_EQ(mupdf.exit_code, 0) << mupdf.err;
            for (const char* name : {"poppler.pgm", "mupdf.pgm"}) {
                auto grey = read_pgm(dir / name);
                ASSERT_TRUE(grey) << name;
                EXPECT_EQ(grey->width, 300u);
                // The box covers 220 x 70 = 15400 pixels, so 100 is a low bar: it shows that
                // something was drawn, while the text search below checks what it says.
                EXPECT_GT(ink(*grey, box[0], box[1], box[2], box[3]), 100u) << name;
                // Nothing drawn outside the widget.
                const std::size_t all = ink(*grey, 0, 0, grey->width, grey->height);
                // Equal counts mean that no dark pixel lies outside the box, which also catches an
                // appearance that is shifted or turned the wrong way.
                EXPECT_EQ(all, ink(*grey, box[0], box[1], box[2], box[3])) << name;
            }
            // pdftotext reads page content only: the appearance is merged into
            // the page first.
            const fs::path flat = dir / "flat.pdf";
            ASSERT_EQ(dovel_testing::run_tool({"qpdf", "--flatten-annotations=all", file.string(), flat.string()})
                          .exit_code,
                      0);
            auto text = dovel_testing::run_tool({"pdftotext", "-q", flat.string(), "-"});
            ASSERT_EQ(text.exit_code, 0);
            for (const char* words : {"Digitally signed by", "Dovel Test Signer", "2024.01.02"}) {
                EXPECT_NE(text.out.find(words), std::string::npos) << words << " in:\n" << text.out;
            }
            // Looks for the first word of the reason only, so a line break between its words does
            // not matter.
            EXPECT_NE(text.out.find(cyrillic ? "Проверка" : "Checked"), std::string::npos) << text.out;
        }
    }
}

// A time-stamp authority answering through `openssl ts -reply`.
class OpensslTsa : public TimestampTransport {
  public:
    // The directory must already hold tsa.cnf, tsa.key, tsa.pem and the serial file named in the
    // configuration before exchange() is called.
    explicit OpensslTsa(const fs::path& dir) : dir_(dir) {}
    // Passes the query and the reply through files with fixed names, so each call overwrites the
    // last and two calls on one directory must not overlap. A failed run returns openssl's error
    // text.
    Result<der::Bytes> exchange(der::View query) const override {
        const fs::path q = dir_ / "query.tsq";
        const fs::path r = dir_ / "reply.tsr";
        dovel_testing::write_file(q, std::string(query.begin(), query.end()));
        auto run = dovel_testing::run_tool({"openssl", "ts", "-reply", "-config", (dir_ / "tsa.cnf").string(),
                                            "-queryfile", q.string(), "-signer", (dir_ / "tsa.pem").string(),
                                            "-inkey", (dir_ / "tsa.key").string(), "-out", r.string()});
        if (run.exit_code != 0) return std::unexpected(SignError::crypto("the test authority failed: " + run.err));
        auto bytes = dovel_testing::read_file(r);
        if (!bytes) return std::unexpected(SignError::crypto("no reply"));
        ++calls;
        return *bytes;
    }
    // Counts only exchanges that produced a reply. It is mutable because exchange() is const.
    mutable int calls = 0;

  private:
    fs::path dir_;
};

TEST(SigningTools, TimeStampFromALocalAuthority) {
    if (!dovel_testing::have_tool("openssl")) GTEST_SKIP() << "openssl missing; skipping";
    dovel_testing::ScratchDir dir;
    // One file serves two commands: the ext section shapes the certificate made by openssl req,
    // and the tsa sections drive openssl ts. The critical timeStamping usage is needed, as openssl
    // refuses a time-stamp signer without it.
    const std::string cnf = fmt::format(
        "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\ndir = {0}\nserial = {0}/serial\n"
        "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256, sha384\naccuracy = secs:1\n"
        "ess_cert_id_alg = sha256\n[ ext ]\nbasicConstraints = critical,CA:FALSE\n"
        "keyUsage = critical,digitalSignature\nextendedKeyUsage = critical,timeStamping\n",
        dir.path().string());
    dovel_testing::write_file(dir / "tsa.cnf", cnf);
    dovel_testing::write_file(dir / "serial", "01\n");
    auto made = dovel_testing::run_tool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                         (dir / "tsa.key").string(), "-out", (dir / "tsa.pem").string(), "-days",
                                         "3650", "-subj", "/CN=Dovel Test TSA", "-config", (dir / "tsa.cnf").string(),
                                         "-extensions", "ext"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto tsa_pem = dovel_testing::read_file(dir / "tsa.pem");
    auto tsa_certs = x509::load_certificates(*tsa_pem);
    ASSERT_TRUE(tsa_certs && !tsa_certs->empty());

    OpensslTsa tsa(dir.path());
    auto doc = dovel_cos::document::Document::open(share(page_doc(0)));
    SignOptions o;
    o.date = "D:20240102030405Z";
    const auto& id = testing::ids::pki().rsa;
    auto signed_bytes = sign_inner(*doc, id, o, &tsa);
    ASSERT_TRUE(signed_bytes) << signed_bytes.error().message();
    EXPECT_EQ(tsa.calls, 1);
    const std::string file(signed_bytes->begin(), signed_bytes->end());
    // The search text is 11 characters long, so adding 10 leaves lt on the opening angle bracket.
    // The hex digits then run from lt + 1 up to gt, which is gt - lt - 1 characters.
    const auto lt = file.find("/Contents <") + 10;
    const auto gt = file.find('>', lt);
    // Each reserved byte takes two hex digits, so the string must fill the reserved space exactly.
    EXPECT_EQ(gt - lt - 1, 2 * reserved_size(id, true));
    auto cms_der = validate::unhex(std::span(signed_bytes->data() + lt + 1, gt - lt - 1));
    auto sd = cms::SignedData::parse(*cms_der);
    ASSERT_TRUE(sd);
    ASSERT_TRUE(sd->signer.timestamp_token);
    const auto& token = *sd->signer.timestamp_token;
    dovel_testing::write_file(dir / "token.der", std::string(token.begin(), token.end()));
    // The token covers the signature value, not the PDF, so these bytes are what openssl must
    // hash. The -token_in flag says that the input is a bare token rather than a full reply.
    dovel_testing::write_file(dir / "value.bin",
                              std::string(sd->signer.signature.begin(), sd->signer.signature.end()));
    auto verified = dovel_testing::run_tool({"openssl", "ts", "-verify", "-data", (dir / "value.bin").string(), "-in",
                                             (dir / "token.der").string(), "-token_in", "-CAfile",
                                             (dir / "tsa.pem").string()});
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("Verification: OK"), std::string::npos) << verified.out;

    auto trust = testing::ids::pki().trust();
    // The authority signed its own certificate, so the test root does not vouch for it and it
    // joins the store as a root of its own.
    trust.certificates.push_back(tsa_certs->front());
    // Moves the bytes out, so signed_bytes must not be read below this line.
    const Buffer b = std::make_shared<const std::vector<std::uint8_t>>(std::move(*signed_bytes));
    const auto listed = listing::list(*dovel_cos::document::Document::open(b), b, trust);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].verdict, types::Status::Valid);
    EXPECT_TRUE(listed[0].timestamp);
    ASSERT_TRUE(listed[0].timestamp_time);
    // This time comes from the authority's clock. The bound tells it apart from the 2024 date set
    // in the options.
    EXPECT_GE(listed[0].timestamp_time->year, 2026);

    // A failing authority fails the signing with its error.
    struct Refusing : TimestampTransport {
        Result<der::Bytes> exchange(der::View) const override {
            return std::unexpected(SignError::crypto("the authority is unreachable"));
        }
    } refusing;
    auto refused = sign_inner(*doc, id, o, &refusing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the authority is unreachable");
}

}  // namespace tools_tests
}  // namespace dovel_sign::pdf::signing
