// The certificates, CRLs and OCSP responses the corpus's signed files keep
// for their signatures (the /Certs, /CRLs and /OCSPs streams of the /DSS
// and its /VRI entries), read here and by the openssl program, compared
// both ways: each stream one of them reads, the other must read too.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "sign/cms.h"
#include "sign/revocation.h"
#include "sign/test_evidence.h"
#include "sign/x509.h"
#include "testing/corpus.h"

namespace dovel_sign {
namespace {

using testing::Evidence;

// The share of evidence streams on which the two readers must agree.
constexpr double kAgreement = 0.95;
// Decoded bytes of one stream, at most.
constexpr std::uint64_t kStreamLimit = 16 * 1024 * 1024;

// Streams on which the two readers differ for a reason of their own:
// "file:object" and the cause. (None met so far.)
const std::map<std::string, std::string> kExcused = {};

std::vector<std::uint8_t> read_all(const std::filesystem::path& p) {
    auto b = dovel_testing::read_file(p);
    return b ? *b : std::vector<std::uint8_t>();
}

bool holds(const std::vector<std::uint8_t>& bytes, std::string_view what) {
    return std::search(bytes.begin(), bytes.end(), what.begin(), what.end()) != bytes.end();
}

bool ours_reads(const Evidence& e) {
    switch (e.kind) {
        case Evidence::Kind::Certs: {
            auto certs = x509::load_certificates(e.bytes);
            return certs && certs->size() == 1 && x509::subject_of(e.bytes).has_value();
        }
        case Evidence::Kind::Crls: return revocation::CertificateList::parse(e.bytes).has_value();
        case Evidence::Kind::Ocsps: return revocation::OcspResponse::parse(e.bytes).has_value();
    }
    return false;
}

bool openssl_reads(const Evidence& e) {
    const std::string input(e.bytes.begin(), e.bytes.end());
    std::vector<std::string> argv;
    switch (e.kind) {
        case Evidence::Kind::Certs: argv = {"openssl", "x509", "-inform", "DER", "-noout"}; break;
        case Evidence::Kind::Crls: argv = {"openssl", "crl", "-inform", "DER", "-noout"}; break;
        case Evidence::Kind::Ocsps: argv = {"openssl", "ocsp", "-respin", "/dev/stdin", "-noverify", "-resp_text"}; break;
    }
    return dovel_testing::run_tool(argv, input, 60).exit_code == 0;
}

// The most candidates under one issuer name that a level of a corpus
// signature's chain meets, through its carried certificates and the
// document's kept ones: the figure the per-level bound is measured against.
std::size_t largest_level(const dovel_cos::document::Document& doc,
                          const std::vector<x509::Certificate>& kept, std::size_t& chains) {
    std::size_t largest = 0;
    for (std::uint32_t number : doc.object_numbers()) {
        auto loaded = doc.try_get(number);
        if (!loaded || !*loaded) continue;
        const auto* dict = (*loaded)->as_dict();
        if (!dict || !dict->get("ByteRange")) continue;
        const auto* contents = dict->get("Contents");
        const auto* value = contents ? contents->as_string() : nullptr;
        if (!value) continue;
        auto sd = cms::SignedData::parse(value->view());
        if (!sd) continue;
        const x509::Certificate* signer = sd->signer_certificate();
        if (!signer) continue;
        std::vector<x509::Certificate> pool = sd->certificates;
        pool.insert(pool.end(), kept.begin(), kept.end());
        ++chains;
        for (const x509::Certificate* c : x509::build_chain_noted(*signer, pool, std::nullopt).chain) {
            const auto named = std::ranges::count_if(
                pool, [&](const x509::Certificate& k) { return k.subject.der == c->issuer.der; });
            largest = std::max(largest, static_cast<std::size_t>(named));
        }
    }
    return largest;
}

TEST(EvidenceCorpus, CertificatesCrlsAndOcspResponsesReadLikeOpenssl) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("openssl")) GTEST_SKIP() << "openssl is not installed";
    std::size_t files = 0, signed_files = 0, compared = 0, agreed = 0, excused = 0, chains = 0, largest = 0;
    std::map<Evidence::Kind, std::size_t> by_kind;
    std::vector<std::string> differing;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        ++files;
        const auto bytes = read_all(path);
        // A signature's /ByteRange names file offsets, so it never sits in an object stream.
        if (!holds(bytes, "/ByteRange")) continue;
        ++signed_files;
        auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(bytes));
        if (!doc) continue;
        const auto streams = testing::evidence_streams(*doc, kStreamLimit);
        std::vector<x509::Certificate> kept;
        for (const Evidence& e : streams)
            if (e.kind == Evidence::Kind::Certs)
                if (auto c = x509::load_certificates(e.bytes)) kept.insert(kept.end(), c->begin(), c->end());
        largest = std::max(largest, largest_level(*doc, kept, chains));
        for (const Evidence& e : streams) {
            ++compared;
            ++by_kind[e.kind];
            const bool ours = ours_reads(e), theirs = openssl_reads(e);
            const std::string name = fmt::format("{}:{}", path.filename().string(), e.object);
            if (ours == theirs) {
                ++agreed;
            } else if (kExcused.contains(name)) {
                ++excused;
            } else {
                differing.push_back(fmt::format("{} ({}: ours {}, openssl {})", name,
                                                e.kind == Evidence::Kind::Certs ? "certificate"
                                                : e.kind == Evidence::Kind::Crls ? "CRL" : "OCSP response",
                                                ours, theirs));
            }
        }
    }
    std::printf("evidence: %zu files, %zu signed, %zu streams (%zu certificates, %zu CRLs, %zu OCSP), "
                "%zu agree, %zu excused\n",
                files, signed_files, compared, by_kind[Evidence::Kind::Certs], by_kind[Evidence::Kind::Crls],
                by_kind[Evidence::Kind::Ocsps], agreed, excused);
    std::printf("chains: %zu signatures, at most %zu candidates under one issuer name at a level\n", chains,
                largest);
    EXPECT_LE(largest, x509::kMaxIssuerCandidates) << "the bound changes a corpus chain";
    if (compared == 0) GTEST_SKIP() << "the corpus keeps no revocation evidence";
    const double share = double(agreed + excused) / double(compared);
    EXPECT_GE(share, kAgreement) << fmt::format("{}", fmt::join(differing, "\n"));
    EXPECT_TRUE(differing.empty()) << fmt::format("{}", fmt::join(differing, "\n"));
}

}  // namespace
}  // namespace dovel_sign
