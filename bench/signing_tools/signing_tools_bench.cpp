// The signature tools against what they stand on, in the same run:
// - sign_list of a document with 50 signatures against the validation
//   listing it reads (`listing::list` over the same bytes);
// - sign_document on the largest unencrypted corpus file against
//   `Session::sign` plus writing the same bytes atomically, and against
//   those with `Session::mark_signed` (the tool also adopts the signed
//   file, opens the digital ID and builds its answer);
// - sign_id_create with an RSA-2048 key against `openssl req -x509 -newkey
//   rsa:2048 -nodes` followed by `openssl pkcs12 -export -iter 600000
//   -macalg sha256 -keypbe AES-256-CBC -certpbe AES-256-CBC` (the peer's
//   figure is the processor time of both runs, process starts included).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/paths.h"
#include "cos/document/document.h"
#include "sign/pdf/listing.h"
#include "sign/pkcs12.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
using dovel_automation::Automation;
using nlohmann::json;

// Used both to build the document and to check each listing, so the two can't drift apart.
constexpr int kSignatures = 50;
constexpr const char* kPassword = "bench-password";

// The directory is a static, so the returned reference stays valid until the program ends, and
// every benchmark here writes into the same place.
const fs::path& scratch() {
    static const dovel_testing::TempDir dir;
    return dir.path();
}

// A P-256 digital ID written by sign_id_create, and the same ID as openssl
// exports it with one derivation round (so that opening it costs nothing).
struct Ids {
    // The id stays empty when the file can't be read or opened. Benchmarks that sign check it
    // first and skip themselves.
    fs::path p12 = scratch() / "bench.p12";
    fs::path fast = scratch() / "fast.p12";
    std::optional<dovel_sign::pkcs12::DigitalId> id;
};

const Ids& ids() {
    static const Ids made = [] {
        Ids i;
        Automation a;
        (void)a.call("sign_id_create", {{"name", "Bench Signer"}, {"password", kPassword}, {"key", "p256"},
                                        {"path", i.p12.string()}});
        const std::string pass = std::string("pass:") + kPassword;
        const fs::path pem = scratch() / "all.pem";
        // The export command reads PEM, so the key and certificate pass through an unencrypted
        // file in the scratch directory before they are packed again.
        dovel_testing::run_tool({"openssl", "pkcs12", "-in", i.p12.string(), "-passin", pass, "-nodes", "-out", pem.string()});
        dovel_testing::run_tool(
            {"openssl", "pkcs12", "-export", "-in", pem.string(), "-passout", pass, "-iter", "1", "-out", i.fast.string()});
        if (auto bytes = dovel_testing::read_file(i.p12)) {
            // The ID kept in memory is opened from the first file. The session benchmarks use it
            // directly, while the sign_document benchmark opens the one-round file inside its
            // timed part.
            if (auto opened = dovel_sign::pkcs12::open(*bytes, kPassword)) i.id = std::move(*opened);
        }
        return i;
    }();
    return made;
}

// A one-page document signed 50 times, each signature invisible in a new field.
struct Signed50 {
    // Null when the document couldn't be opened, there is no ID, or the first signature failed.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

const Signed50& signed50() {
    static const Signed50 made = [] {
        Signed50 s;
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // The page has no MediaBox of its own and inherits this one from the page tree.
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R >>");
        const std::string pdf = b.build();
        dovel_engine::session::Session session;
        auto id = session.open("bench.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()), std::nullopt);
        if (!id || !ids().id) return s;
        // Each round signs what the previous round left in the session. mark_signed makes the
        // session take over the signed bytes; without that step the next signature would not build
        // on the last one.
        for (int i = 0; i < kSignatures; ++i) {
            auto bytes = session.sign(*id, *ids().id, {});
            // A failure part way keeps the bytes of the last good round. If the 31st signature
            // fails, the document has 30, bytes is not null, and the count check in both listing
            // benchmarks reports it.
            if (!bytes) return s;
            if (!session.mark_signed(*id, *bytes, std::nullopt)) return s;
            // This shares the buffer, which therefore outlives the local session.
            s.bytes = *bytes;
        }
        return s;
    }();
    return made;
}

void BM_SignList50(benchmark::State& state) {
    // The 50 signatures are made at the first call, ahead of the loop, so neither listing
    // benchmark times them.
    const auto& s = signed50();
    if (!s.bytes) return state.SkipWithError("the signed document could not be made");
    Automation a;
    // Opened once outside the loop, so the iterations time the listing call and its check, not the
    // opening.
    auto id = a.session().open("bench.pdf", std::nullopt, s.bytes, std::nullopt);
    if (!id) return state.SkipWithError("open failed");
    const json args = {{"doc", *id}};
    for (auto _ : state) {
        auto listed = a.sign_list(args);
        // The count is read only when the call succeeded, since the left side of the || is tested
        // first.
        if (!listed || (*listed)["count"] != kSignatures) state.SkipWithError("wrong listing");
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_SignList50)->Unit(benchmark::kMicrosecond);

void BM_ValidationListing50(benchmark::State& state) {
    const auto& s = signed50();
    if (!s.bytes) return state.SkipWithError("the signed document could not be made");
    auto doc = dovel_cos::document::Document::open(s.bytes);
    if (!doc) return state.SkipWithError("open failed");
    for (auto _ : state) {
        // The trust store is default-constructed and only the number of entries is checked, so the
        // benchmark doesn't depend on any signature's verdict.
        auto listed = dovel_sign::pdf::listing::list(*doc, s.bytes, dovel_sign::pdf::types::TrustStore{});
        if (listed.size() != kSignatures) state.SkipWithError("wrong listing");
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_ValidationListing50)->Unit(benchmark::kMicrosecond);

// The largest unencrypted corpus file.
const fs::path& largest() {
    // The search runs once, at the first call. The callers make that call before their loops, so
    // opening corpus files is never timed. An empty path means no file qualified, and the callers
    // then skip.
    static const fs::path found = [] {
        std::vector<fs::path> files = dovel_testing::corpus_pdfs();
        // Sorted from largest to smallest, so the first file that passes the test below is the
        // answer and the rest are never opened.
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return fs::file_size(a) > fs::file_size(b); });
        for (const auto& f : files) {
            // A new instance for each candidate, so a rejected document is released before the
            // next one is opened.
            Automation a;
            auto opened = a.call("doc_open", {{"path", f.string()}});
            if (!opened) continue;
            const json summary = std::get<json>(opened->front());
            // Besides being unencrypted, the file must be editable, so the result can be smaller
            // than the largest unencrypted file.
            if (summary["encrypted"] == false && summary["editable"] == true) return f;
        }
        return fs::path();
    }();
    return found;
}

void BM_SignDocumentLargest(benchmark::State& state) {
    if (largest().empty() || !ids().id) return state.SkipWithError("no corpus file or ID");
    const fs::path out = scratch() / "signed-tool.pdf";
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh instance for each iteration, because the tool adopts the signed file: with a
        // reused one, later iterations would sign a document that already carries earlier
        // signatures and keeps growing.
        Automation a;
        auto opened = a.call("doc_open", {{"path", largest().string()}});
        const auto doc = std::get<json>(opened->front())["doc"];
        state.ResumeTiming();
        auto signed_ = a.call("sign_document", {{"doc", doc}, {"id", ids().fast.string()}, {"password", kPassword},
                                                {"rect", {36, 36, 236, 96}}, {"out", out.string()}});
        if (!signed_) state.SkipWithError(signed_.error().message().c_str());
        state.PauseTiming();
        // Replacing the instance here releases the opened document while the clock is stopped.
        // Left to the end of the loop body, that work would be timed.
        a = Automation();
        state.ResumeTiming();
    }
    state.SetLabel(largest().filename().string());
}
BENCHMARK(BM_SignDocumentLargest)->Unit(benchmark::kMillisecond);

// Session::sign and the atomic write; with `adopt`, also Session::mark_signed
// (the session reopening and revalidating the signed file), which the tool
// does too.
void session_sign(benchmark::State& state, bool adopt) {
    if (largest().empty() || !ids().id) return state.SkipWithError("no corpus file or ID");
    const fs::path out = scratch() / "signed-session.pdf";
    dovel_sign::pdf::types::SignOptions request;
    // A box of 200 x 60, like the tool's. The two sets of numbers agree on a page 792 high if the
    // tool counts down from the top: 792 - 96 = 696 and 792 - 36 = 756.
    request.rect = dovel_sign::pdf::types::SignRect{36, 696, 236, 756};
    for (auto _ : state) {
        state.PauseTiming();
        Automation a;
        auto opened = a.call("doc_open", {{"path", largest().string()}});
        const auto doc = std::get<json>(opened->front())["doc"].get<dovel_engine::document::DocId>();
        state.ResumeTiming();
        // The ID is already open, so unlike the tool's benchmark this one reads no digital ID file
        // while the clock runs.
        auto bytes = a.session().sign(doc, *ids().id, request);
        if (!bytes) state.SkipWithError(bytes.error().message().c_str());
        if (!dovel_automation::paths::write_atomic(out, **bytes)) state.SkipWithError("write failed");
        // With adopt false the && stops before mark_signed, so the difference between the two
        // session benchmarks is the cost of adopting the file.
        if (adopt && !a.session().mark_signed(doc, *bytes, out)) state.SkipWithError("adopting failed");
        state.PauseTiming();
        a = Automation();
        state.ResumeTiming();
    }
    state.SetLabel(largest().filename().string());
}

void BM_SessionSignAndWriteLargest(benchmark::State& state) {
    session_sign(state, false);
}
BENCHMARK(BM_SessionSignAndWriteLargest)->Unit(benchmark::kMillisecond);

void BM_SessionSignWriteAndAdoptLargest(benchmark::State& state) {
    session_sign(state, true);
}
BENCHMARK(BM_SessionSignWriteAndAdoptLargest)->Unit(benchmark::kMillisecond);

void BM_SignIdCreateRsa2048(benchmark::State& state) {
    Automation a;
    const fs::path out = scratch() / "new.p12";
    for (auto _ : state) {
        // No key type is passed, unlike in ids(), which asks for p256. The benchmark therefore
        // measures the tool's default and its name holds only while that default is RSA-2048. The
        // search for primes is random, so single iterations vary.
        auto made = a.call("sign_id_create", {{"name", "Bench Signer"}, {"password", kPassword}, {"path", out.string()}});
        if (!made) state.SkipWithError(made.error().message().c_str());
    }
}
BENCHMARK(BM_SignIdCreateRsa2048)->Unit(benchmark::kMillisecond);

void BM_OpensslReqAndPkcs12(benchmark::State& state) {
    if (!dovel_testing::have_tool("openssl")) return state.SkipWithError("openssl missing");
    const std::string key = (scratch() / "k.pem").string(), cert = (scratch() / "c.pem").string(),
                      p12 = (scratch() / "o.p12").string();
    for (auto _ : state) {
        // The key is written without a password, which lets the export below read it without being
        // given one.
        const auto req = dovel_testing::run_measured({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                                      "-keyout", key, "-out", cert, "-subj", "/CN=Bench Signer",
                                                      "-days", "1826"});
        const auto exported = dovel_testing::run_measured(
            {"openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-passout", std::string("pass:") + kPassword,
             "-iter", "600000", "-macalg", "sha256", "-keypbe", "AES-256-CBC", "-certpbe", "AES-256-CBC", "-out", p12});
        if (req.exit_code != 0 || exported.exit_code != 0) state.SkipWithError("openssl failed");
        // With UseManualTime each iteration has to report its own time. Runs of 0.12 s and 0.30 s
        // report 0.42 s; the lower limit of a microsecond keeps the reported time above zero.
        state.SetIterationTime(std::max(1e-6, req.cpu_seconds + exported.cpu_seconds));
    }
}
BENCHMARK(BM_OpensslReqAndPkcs12)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
