// Signing documents: the largest unencrypted corpus file and a generated
// 930-page file of about 29 MB signed invisibly by a child of this program
// (the RSA-2048 ID read from its PKCS #8 key and certificate; the file
// mapped read-only, the signed update stored behind its bytes) against
// `pdfsig -add-signature` signing it with the same key from an NSS database
// (processor time and peak memory of each child, and for the long file the
// ratios of ours to pdfsig's in the same run), and the signed 930-page
// file validated by a child (the file mapped) against
// `pdfsig -nocert -no-ocsp`, and by the session's tools (`dovel-cli run`
// with doc_open and sign_list) against the same pdfsig run; and a
// generated 100 MB file signed in process against an incremental save of it
// plus one SHA-256 of the saved bytes, with the growth from 10 MB to 100 MB.
// A 930-page file of the shape a typesetting pipeline writes (object
// streams, Flate contents, shared embedded fonts, links, a cross-reference
// stream), signed incrementally by a child, is validated the same three ways.
//
// pdfsig 22.12 refuses "-etsi" together with "-add-signature", so the peer
// writes adbe.pkcs7.detached (the same detached CMS over the same ranges).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../annot/child_bench.h"
#include "cos/document/document.h"
#include "cos/incremental.h"
#include "platform/input.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/signing.h"
#include "sign/pkcs12.h"
#include "sign/test_pki.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
using dovel_cos::document::Document;
using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;
namespace signing = dovel_sign::pdf::signing;

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

void write(const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Setting {
    dovel_testing::TempDir dir;
    std::string nss;
    std::string largest;
    bool ready = false;
};

bool ok(const std::vector<std::string>& argv) { return dovel_testing::run_tool(argv, "", 120).exit_code == 0; }

const Setting& setting() {
    static Setting* s = [] {
        auto* out = new Setting;
        auto root_key = dovel_sign::testing::p256();
        auto root = dovel_sign::testing::make_cert(dovel_sign::testing::ca_spec("Root", "Root"), root_key, root_key);
        auto key = *dovel_sign::keys::PrivateKey::generate_rsa(2048);
        dovel_sign::testing::CertSpec spec;
        spec.subject = "Bench Signer";
        spec.serial = 2;
        spec.key_usage = 3;
        auto cert = dovel_sign::testing::make_cert(spec, key, root_key);
        write(out->dir / "key.der", std::vector<std::uint8_t>(key.pkcs8().begin(), key.pkcs8().end()));
        write(out->dir / "cert.der", cert.der);
        write(out->dir / "root.der", root.der);
        const dovel_sign::pkcs12::DigitalId id{key, cert, {root}, std::string("Bench Signer")};
        auto p12 = dovel_sign::pkcs12::write(id, "bench");
        if (!p12) return out;
        write(out->dir / "id.p12", *p12);
        out->nss = "sql:" + out->dir.path().string();
        out->ready = ok({"certutil", "-N", "-d", out->nss, "--empty-password"}) &&
                     ok({"certutil", "-A", "-n", "Root", "-t", "CT,C,C", "-i", (out->dir / "root.der").string(), "-d",
                         out->nss}) &&
                     ok({"pk12util", "-i", (out->dir / "id.p12").string(), "-d", out->nss, "-W", "bench", "-K", ""});
        std::uintmax_t best = 0;
        for (const auto& row : dovel_testing::read_manifest()) {
            const std::string rel = row.get("path");
            if (!rel.ends_with(".pdf") || rel.starts_with("encrypted/") ||
                dovel_testing::manifest_password(row.get("notes")))
                continue;
            std::error_code ec;
            const auto size = fs::file_size(row.path(), ec);
            if (!ec && size > best && dovel_testing::run_tool({"qpdf", "--check", row.path().string()}).exit_code == 0) {
                best = size;
                out->largest = row.path().string();
            }
        }
        return out;
    }();
    return *s;
}

// The file mapped read-only, as `render` and `text` read theirs.
std::optional<dovel_cos::bytes::Buffer> mapped(const char* path) {
    auto file = dovel_platform::input::map_input_file(path, "the file was shortened while it was being read\n");
    if (!file) return std::nullopt;
    if (!file->mapped) return dovel_cos::bytes::Buffer(file->owner, file->bytes);
    return dovel_cos::bytes::Buffer::mapped(file->owner, file->bytes);
}

// Stores a signed update: the file's own bytes piece by piece (their pages
// let go after each), then the update; the stored file is read back mapped.
bool store(const Document& doc, const signing::SignedUpdate& update, const char* out) {
    std::ofstream file(out, std::ios::binary);
    if (const auto& kept = update.file.kept) {
        const std::span<const std::uint8_t> all = *kept;
        constexpr std::size_t kPiece = std::size_t{1} << 20;
        for (std::size_t at = 0; at < all.size(); at += kPiece) {
            const auto piece = all.subspan(at, std::min(kPiece, all.size() - at));
            file.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
            kept.drop_resident(piece);
        }
        if (update.file.join) file.put('\n');
    }
    const auto& tail = update.file.appended;
    file.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    file.close();
    if (!file) return false;
    auto written = mapped(out);
    return written && signing::check_reads_back(doc, update, *written).has_value();
}

// The child: signs `in` invisibly into `out` with the ID of `dir`, the
// file read mapped and the signed update stored behind its bytes.
int sign_child(const char* dir, const char* in, const char* out) {
    const fs::path d(dir);
    auto key_der = dovel_testing::read_file(d / "key.der");
    auto cert_der = dovel_testing::read_file(d / "cert.der");
    auto root_der = dovel_testing::read_file(d / "root.der");
    if (!key_der || !cert_der || !root_der) return 1;
    auto key = dovel_sign::keys::PrivateKey::from_pkcs8(*key_der);
    auto cert = dovel_sign::x509::Certificate::parse(*cert_der);
    auto root = dovel_sign::x509::Certificate::parse(*root_der);
    if (!key || !cert || !root) return 1;
    const dovel_sign::pkcs12::DigitalId id{*key, *cert, {*root}, std::nullopt};
    // What signing adds to the process: its peak over the resident size
    // once the program and the ID are loaded.
    dovel_testing::reset_peak_resident();
    const double base = dovel_testing::status_mib("VmRSS:");
    auto bytes = mapped(in);
    if (!bytes) return 1;
    auto doc = Document::open(*bytes);
    if (!doc) return 1;
    dovel_sign::pdf::types::SignOptions options;
    options.date = "D:20260101000000Z";
    auto update = signing::sign_update(*doc, id, options, nullptr);
    if (!update || !store(*doc, *update, out)) return 1;
    std::ofstream(std::string(out) + ".mib") << dovel_testing::status_mib("VmHWM:") - base;
    return 0;
}

// A one-page file: the peer's peak on it is what its program itself takes.
const std::string& tiny() {
    static const std::string path = [] {
        const std::string text = dovel_testing::PdfBuilder::minimal().build();
        const auto p = setting().dir / "tiny.pdf";
        write(p, std::vector<std::uint8_t>(text.begin(), text.end()));
        return p.string();
    }();
    return path;
}

void children(benchmark::State& state, bool ours, bool small = false) {
    const Setting& s = setting();
    if (!s.ready || s.largest.empty() || !dovel_testing::have_tool("pdfsig")) {
        state.SkipWithError("no NSS database, pdfsig or corpus");
        return;
    }
    const std::string out = (s.dir / (ours ? "ours.pdf" : "theirs.pdf")).string();
    double peak = 0, added = 0;
    for (auto _ : state) {
        fs::remove(out);
        const std::vector<std::string> argv =
            ours ? std::vector<std::string>{self_path(), "--sign", s.dir.path().string(), s.largest, out}
                 : std::vector<std::string>{"pdfsig", "-nssdir", s.nss, "-add-signature", "-nick", "Bench Signer",
                                            small ? tiny() : s.largest, out};
        auto c = dovel_bench::run_child(argv);
        if (c.exit_code != 0) {
            state.SkipWithError("the signer failed");
            return;
        }
        state.SetIterationTime(std::max(1e-6, c.cpu_seconds));
        peak = std::max(peak, c.peak_mib);
        if (ours) {
            double mib = 0;
            std::ifstream(out + ".mib") >> mib;
            added = std::max(added, mib);
        }
    }
    std::error_code ec;
    state.counters["peak_MiB"] = peak;
    if (ours) state.counters["added_MiB"] = added;
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(s.largest, ec)) / 1048576.0;
}

void BM_SignLargestCorpusFile(benchmark::State& state) { children(state, true); }
BENCHMARK(BM_SignLargestCorpusFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_PdfsigSignsLargestCorpusFile(benchmark::State& state) { children(state, false); }
BENCHMARK(BM_PdfsigSignsLargestCorpusFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_PdfsigSignsOnePageFile(benchmark::State& state) { children(state, false, true); }
BENCHMARK(BM_PdfsigSignsOnePageFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// ---- a generated file of 930 pages and about 29 MB ----
//
// The shape of a long report: 930 pages, each with its own content stream
// of about 31 KiB, written once to the temporary folder. Signed by a child
// of this program and by pdfsig; the file we signed then validated by a
// child of this program (`list`) and by `pdfsig -nocert -no-ocsp`.

constexpr std::uint32_t kLongPages = 930;
constexpr std::size_t kLongPageBytes = 31 * 1024;

const std::string& long_file() {
    static const std::string path = [] {
        std::mt19937_64 random(930);
        dovel_testing::PdfBuilder b;
        std::string kids;
        for (std::uint32_t i = 0; i < kLongPages; ++i) kids += fmt::format("{} 0 R ", 10 + 2 * i);
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
            .object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kLongPages))
            .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        for (std::uint32_t i = 0; i < kLongPages; ++i) {
            b.object(10 + 2 * i,
                     fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                                 "/Resources << /Font << /F 3 0 R >> >> >>",
                                 11 + 2 * i));
            std::string data;
            data.reserve(kLongPageBytes + 64);
            while (data.size() < kLongPageBytes)
                data += fmt::format("{} {} {} {} re f\n", random() % 600, random() % 780, random() % 50,
                                    random() % 50);
            b.stream(11 + 2 * i, "", data);
        }
        b.trailer("");
        const std::string text = b.build();
        const auto p = setting().dir / "long.pdf";
        write(p, std::vector<std::uint8_t>(text.begin(), text.end()));
        return p.string();
    }();
    return path;
}

// The long file signed by us, for the validation runs.
const std::string& long_signed() {
    static const std::string path = [] {
        const std::string out = (setting().dir / "long-signed.pdf").string();
        auto c = dovel_bench::run_child({self_path(), "--sign", setting().dir.path().string(), long_file(), out});
        return c.exit_code == 0 ? out : std::string();
    }();
    return path;
}

// The child: lists and validates the signatures of `in`.
int list_child(const char* in) {
    auto bytes = mapped(in);
    if (!bytes) return 1;
    auto doc = Document::open(*bytes);
    if (!doc) return 1;
    auto listed = dovel_sign::pdf::listing::list(*doc, *bytes, dovel_sign::pdf::types::TrustStore{});
    return listed.size() == 1 && listed[0].signed_length == (*bytes)->size() ? 0 : 1;
}

// The median processor time and the largest peak of our child's runs on
// the long file, by job, for the ratios the peer's runs report.
struct Measured {
    double seconds = 0;
    double peak_mib = 0;
};
std::map<std::string, Measured>& ours_measured() {
    static auto* m = new std::map<std::string, Measured>;
    return *m;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs `argv` as a child per iteration. Our runs (`ours`) are kept under
// `job`; the peer's then report "time_ratio" and "peak_ratio", ours over
// theirs, from the same process run.
void long_children(benchmark::State& state, const std::vector<std::string>& argv, const std::string& out,
                   const std::string& job, bool ours, const std::string& measured = long_file()) {
    const Setting& s = setting();
    if (!s.ready || !dovel_testing::have_tool("pdfsig")) {
        state.SkipWithError("no NSS database or pdfsig");
        return;
    }
    double peak = 0;
    std::vector<double> times;
    for (auto _ : state) {
        if (!out.empty()) fs::remove(out);
        auto c = dovel_bench::run_child(argv);
        if (c.exit_code != 0) {
            state.SkipWithError("the child failed");
            return;
        }
        state.SetIterationTime(std::max(1e-6, c.cpu_seconds));
        times.push_back(c.cpu_seconds);
        peak = std::max(peak, c.peak_mib);
    }
    std::error_code ec;
    state.counters["peak_MiB"] = peak;
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(measured, ec)) / 1048576.0;
    if (ours) {
        ours_measured()[job] = {median(times), peak};
    } else if (auto it = ours_measured().find(job); it != ours_measured().end() && peak > 0) {
        state.counters["time_ratio"] = it->second.seconds / std::max(1e-6, median(times));
        state.counters["peak_ratio"] = it->second.peak_mib / peak;
    }
}

void BM_SignLong930Pages(benchmark::State& state) {
    const std::string out = (setting().dir / "long-ours.pdf").string();
    long_children(state, {self_path(), "--sign", setting().dir.path().string(), long_file(), out}, out, "sign",
                  true);
}
BENCHMARK(BM_SignLong930Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PdfsigSignsLong930Pages(benchmark::State& state) {
    const std::string out = (setting().dir / "long-theirs.pdf").string();
    long_children(state,
                  {"pdfsig", "-nssdir", setting().nss, "-add-signature", "-nick", "Bench Signer", long_file(), out},
                  out, "sign", false);
}
BENCHMARK(BM_PdfsigSignsLong930Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListLong930Pages(benchmark::State& state) {
    if (long_signed().empty()) return state.SkipWithError("the long file did not sign");
    long_children(state, {self_path(), "--list", long_signed()}, "", "list", true);
}
BENCHMARK(BM_ListLong930Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PdfsigValidatesLong930Pages(benchmark::State& state) {
    if (long_signed().empty()) return state.SkipWithError("the long file did not sign");
    long_children(state, {"pdfsig", "-nocert", "-no-ocsp", long_signed()}, "", "list", false);
}
BENCHMARK(BM_PdfsigValidatesLong930Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The session's validation of the same file: `dovel-cli run --script` with
// doc_open and sign_list (what an MCP client asks), against the same
// `pdfsig -nocert -no-ocsp` run; the peer reports the ratios.
const std::string& session_steps() {
    static const std::string path = [] {
        const auto p = setting().dir / "list-steps.json";
        const std::string steps =
            fmt::format(R"([{{"tool": "doc_open", "args": {{"path": "{}"}}}}, {{"tool": "sign_list", "args": {{"doc": 1}}}}])",
                        long_signed());
        write(p, std::vector<std::uint8_t>(steps.begin(), steps.end()));
        return p.string();
    }();
    return path;
}

void BM_SessionListsLong930Pages(benchmark::State& state) {
    if (long_signed().empty()) return state.SkipWithError("the long file did not sign");
    long_children(state, {DOVEL_CLI_PATH, "run", "--script", session_steps()}, "", "session list", true);
}
BENCHMARK(BM_SessionListsLong930Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PdfsigValidatesLong930PagesForSession(benchmark::State& state) {
    if (long_signed().empty()) return state.SkipWithError("the long file did not sign");
    long_children(state, {"pdfsig", "-nocert", "-no-ocsp", long_signed()}, "", "session list", false);
}
BENCHMARK(BM_PdfsigValidatesLong930PagesForSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- a 930-page file shaped as a typesetting pipeline writes it ----
//
// Page, font and outline dictionaries in object streams, Flate contents,
// shared embedded fonts and a cross-reference stream (`typeset_file`),
// signed incrementally by a child of this program, then validated as
// above: by a child (`list`), by the session's tools and by pdfsig.

const std::string& typeset_long() {
    static const std::string path = [] {
        const std::string text = dovel_testing::typeset_file(930, 31 * 1024);
        const auto p = setting().dir / "typeset.pdf";
        write(p, std::vector<std::uint8_t>(text.begin(), text.end()));
        return p.string();
    }();
    return path;
}

const std::string& typeset_signed() {
    static const std::string path = [] {
        const std::string out = (setting().dir / "typeset-signed.pdf").string();
        auto c = dovel_bench::run_child({self_path(), "--sign", setting().dir.path().string(), typeset_long(), out});
        return c.exit_code == 0 ? out : std::string();
    }();
    return path;
}

const std::string& typeset_steps() {
    static const std::string path = [] {
        const auto p = setting().dir / "typeset-steps.json";
        const std::string steps =
            fmt::format(R"([{{"tool": "doc_open", "args": {{"path": "{}"}}}}, {{"tool": "sign_list", "args": {{"doc": 1}}}}])",
                        typeset_signed());
        write(p, std::vector<std::uint8_t>(steps.begin(), steps.end()));
        return p.string();
    }();
    return path;
}

void BM_SignTypeset930Pages(benchmark::State& state) {
    const std::string out = (setting().dir / "typeset-ours.pdf").string();
    long_children(state, {self_path(), "--sign", setting().dir.path().string(), typeset_long(), out}, out,
                  "typeset sign", true, typeset_long());
}
BENCHMARK(BM_SignTypeset930Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PdfsigSignsTypeset930Pages(benchmark::State& state) {
    const std::string out = (setting().dir / "typeset-theirs.pdf").string();
    long_children(state,
                  {"pdfsig", "-nssdir", setting().nss, "-add-signature", "-nick", "Bench Signer", typeset_long(), out},
                  out, "typeset sign", false, typeset_long());
}
BENCHMARK(BM_PdfsigSignsTypeset930Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The session's signing of the same file: `dovel-cli run --script` with
// doc_open and sign_document (the ID file of the setting), against the
// same pdfsig signing run.
std::string session_sign_steps(const std::string& out) {
    const auto p = setting().dir / "typeset-sign-steps.json";
    const std::string steps = fmt::format(
        R"([{{"tool": "doc_open", "args": {{"path": "{}"}}}}, {{"tool": "sign_document", "args": {{"doc": 1, "id": "{}", "password": "bench", "out": "{}"}}}}])",
        typeset_long(), (setting().dir / "id.p12").string(), out);
    write(p, std::vector<std::uint8_t>(steps.begin(), steps.end()));
    return p.string();
}

void BM_SessionSignsTypeset930Pages(benchmark::State& state) {
    const std::string out = (setting().dir / "typeset-session.pdf").string();
    long_children(state, {DOVEL_CLI_PATH, "run", "--script", session_sign_steps(out), "--root", setting().dir.path().string()},
                  out, "typeset session sign", true, typeset_long());
}
BENCHMARK(BM_SessionSignsTypeset930Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same session signing with the same key in an ID file of one
// derivation round, written by openssl: the ID of the setting, as
// `sign_id_create` writes them, takes two derivations of 600,000 rounds
// (the MAC's key and the one AES key of the key and the certificates,
// about 0.07 s to open), which pdfsig, whose key lies in an NSS database
// without a password, never spends. What is left is the signing itself.
std::string quick_id() {
    static const std::string path = [] {
        const fs::path d = setting().dir.path();
        const auto pem = [&](const char* kind, const char* der, const char* out) {
            return ok({"openssl", kind, "-inform", "DER", "-in", (d / der).string(), "-out", (d / out).string()});
        };
        const fs::path out = d / "id-quick.p12";
        const bool made = pem("pkey", "key.der", "key.pem") && pem("x509", "cert.der", "cert.pem") &&
                          pem("x509", "root.der", "root.pem") &&
                          ok({"openssl", "pkcs12", "-export", "-inkey", (d / "key.pem").string(), "-in",
                              (d / "cert.pem").string(), "-certfile", (d / "root.pem").string(), "-passout",
                              "pass:bench", "-iter", "1", "-nomaciter", "-out", out.string()});
        return made ? out.string() : std::string();
    }();
    return path;
}

void BM_SessionSignsTypeset930PagesQuickId(benchmark::State& state) {
    if (quick_id().empty()) return state.SkipWithError("openssl could not write the ID file");
    const std::string out = (setting().dir / "typeset-session-quick.pdf").string();
    std::string steps = session_sign_steps(out);
    {
        const auto p = setting().dir / "typeset-sign-quick-steps.json";
        std::ifstream in(steps);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string from = (setting().dir / "id.p12").string();
        text.replace(text.find(from), from.size(), quick_id());
        write(p, std::vector<std::uint8_t>(text.begin(), text.end()));
        steps = p.string();
    }
    long_children(state, {DOVEL_CLI_PATH, "run", "--script", steps, "--root", setting().dir.path().string()}, out,
                  "typeset session sign, quick ID", true, typeset_long());
}
BENCHMARK(BM_SessionSignsTypeset930PagesQuickId)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PdfsigSignsTypeset930PagesForQuickId(benchmark::State& state) {
    const std::string out = (setting().dir / "typeset-theirs.pdf").string();
    long_children(state,
                  {"pdfsig", "-nssdir", setting().nss, "-add-signature", "-nick", "Bench Signer", typeset_long(), out},
                  out, "typeset session sign, quick ID", false, typeset_long());
}
BENCHMARK(BM_PdfsigSignsTypeset930PagesForQuickId)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PdfsigSignsTypeset930PagesForSession(benchmark::State& state) {
    const std::string out = (setting().dir / "typeset-theirs.pdf").string();
    long_children(state,
                  {"pdfsig", "-nssdir", setting().nss, "-add-signature", "-nick", "Bench Signer", typeset_long(), out},
                  out, "typeset session sign", false, typeset_long());
}
BENCHMARK(BM_PdfsigSignsTypeset930PagesForSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListTypeset930Pages(benchmark::State& state) {
    if (typeset_signed().empty()) return state.SkipWithError("the typeset file did not sign");
    long_children(state, {self_path(), "--list", typeset_signed()}, "", "typeset list", true, typeset_signed());
}
BENCHMARK(BM_ListTypeset930Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PdfsigValidatesTypeset930Pages(benchmark::State& state) {
    if (typeset_signed().empty()) return state.SkipWithError("the typeset file did not sign");
    long_children(state, {"pdfsig", "-nocert", "-no-ocsp", typeset_signed()}, "", "typeset list", false,
                  typeset_signed());
}
BENCHMARK(BM_PdfsigValidatesTypeset930Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SessionListsTypeset930Pages(benchmark::State& state) {
    if (typeset_signed().empty()) return state.SkipWithError("the typeset file did not sign");
    long_children(state, {DOVEL_CLI_PATH, "run", "--script", typeset_steps()}, "", "typeset session", true,
                  typeset_signed());
}
BENCHMARK(BM_SessionListsTypeset930Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PdfsigValidatesTypeset930PagesForSession(benchmark::State& state) {
    if (typeset_signed().empty()) return state.SkipWithError("the typeset file did not sign");
    long_children(state, {"pdfsig", "-nocert", "-no-ocsp", typeset_signed()}, "", "typeset session", false,
                  typeset_signed());
}
BENCHMARK(BM_PdfsigValidatesTypeset930PagesForSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- a generated file of 10 MB and one of 100 MB ----

const dovel_sign::pkcs12::DigitalId& p256_id() {
    static const dovel_sign::pkcs12::DigitalId id = [] {
        auto key = dovel_sign::testing::p256();
        auto cert = dovel_sign::testing::make_cert(dovel_sign::testing::ca_spec("Signer", "Signer"), key, key);
        return dovel_sign::pkcs12::DigitalId{key, cert, {}, std::nullopt};
    }();
    return id;
}

// A page drawing one of `streams` content streams; `megabytes` of data in all.
const Document& generated(std::size_t megabytes) {
    static std::map<std::size_t, Document>* made = new std::map<std::size_t, Document>;
    if (auto it = made->find(megabytes); it != made->end()) return it->second;
    constexpr std::size_t kStreams = 100;
    std::mt19937_64 random(megabytes);
    dovel_testing::PdfBuilder b;
    std::string kids;
    std::string contents;
    for (std::size_t i = 0; i < kStreams; ++i) contents += fmt::format("{} 0 R ", 10 + i);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [{}] >>", contents));
    const std::size_t each = (megabytes << 20) / kStreams;
    for (std::size_t i = 0; i < kStreams; ++i) {
        std::string data(each, ' ');
        for (std::size_t k = 0; k + 8 < each; k += 64) data.replace(k, 8, fmt::format("%{:07x}", random() & 0xFFFFFFF));
        b.stream(10 + i, "", data);
    }
    b.trailer("");
    const std::string text = b.build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    return made->emplace(megabytes, std::move(*doc)).first->second;
}

double thread_seconds() { return dovel_bench::processor_seconds(CLOCK_THREAD_CPUTIME_ID); }

std::optional<double> sign_once(benchmark::State& state, const Document& doc) {
    const double start = thread_seconds();
    auto r = signing::sign(doc, p256_id(), {});
    const double took = thread_seconds() - start;
    if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return std::nullopt;
    }
    benchmark::DoNotOptimize(r->data());
    return took;
}

// The session's save of a small edit as an update, and one SHA-256 of the bytes.
std::optional<double> save_and_digest(benchmark::State& state, const Document& doc) {
    const double start = thread_seconds();
    Document edited = doc;
    edited.trailer.set("DovelBench", dovel_cos::object::Object::integer(1));
    dovel_cos::writer::WriteOptions options;
    options.id_seed = dovel_cos::writer::kFileIdSeed;
    options.mod_date = "D:20260101000000Z";
    options.object_streams = true;
    options.skip_unlinked_additions = true;
    auto written = dovel_cos::writer::write_incremental(edited, options);
    if (!written) {
        state.SkipWithError("the save failed");
        return std::nullopt;
    }
    benchmark::DoNotOptimize(dovel_sign::keys::DigestAlg(dovel_sign::keys::DigestAlg::Sha256).digest({dovel_sign::der::View(*written)}));
    return thread_seconds() - start;
}

void BM_Sign100MB(benchmark::State& state) {
    const Document& doc = generated(100);
    for (auto _ : state) {
        auto t = sign_once(state, doc);
        if (!t) return;
        state.SetIterationTime(*t);
    }
}
BENCHMARK(BM_Sign100MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_SaveAndDigest100MB(benchmark::State& state) {
    const Document& doc = generated(100);
    for (auto _ : state) {
        auto t = save_and_digest(state, doc);
        if (!t) return;
        state.SetIterationTime(*t);
    }
}
BENCHMARK(BM_SaveAndDigest100MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_SignGrowth10To100MB(benchmark::State& state) {
    const Document& small = generated(10);
    const Document& large = generated(100);
    dovel_bench::growth_in_turn(state, [&](bool big) { return sign_once(state, big ? large : small); });
}
BENCHMARK(BM_SignGrowth10To100MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SaveAndDigestGrowth10To100MB(benchmark::State& state) {
    const Document& small = generated(10);
    const Document& large = generated(100);
    dovel_bench::growth_in_turn(state, [&](bool big) { return save_and_digest(state, big ? large : small); });
}
BENCHMARK(BM_SaveAndDigestGrowth10To100MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--sign") == 0) return sign_child(argv[2], argv[3], argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "--list") == 0) return list_child(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
