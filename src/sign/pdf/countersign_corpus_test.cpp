// Countersigned corpus files against the independent tools: a corpus file
// signed by us, countersigned by `pdfsig -add-signature`, signed by us
// again, then given validation data (/DSS with /VRI) and a document time
// stamp, each step an incremental update. Every signature of every step is
// compared with pdfsig (integrity, whole-document coverage, signer) and with
// `openssl cms -verify` over its byte ranges, its revision with the
// document's revisions; no signature may be refused for the later updates.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/incremental.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/signing.h"
#include "sign/pdf/test_ids.h"
#include "sign/pdf/test_signed.h"
#include "sign/pdf/validate.h"
#include "sign/test_pki.h"
#include "testing/corpus.h"

namespace {
namespace countersign_corpus {

namespace fs = std::filesystem;
namespace sp = dovel_sign::testing::signed_pdf;
namespace listing = dovel_sign::pdf::listing;
namespace validate = dovel_sign::pdf::validate;
namespace types = dovel_sign::pdf::types;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using dovel_sign::pdf::SignatureInfo;
using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

// A fresh NSS database holding a self-signed certificate "Countersigner".
bool make_database(const fs::path& dir) {
    // The "sql:" prefix picks NSS's SQLite database format. sign_pdfsig must name the same
    // directory with the same prefix to find the key made here.
    const std::string db = "sql:" + dir.string();
    if (dovel_testing::run_tool({"certutil", "-N", "-d", db, "--empty-password"}).exit_code != 0)
        return false;
    // certutil takes its random seed from this file through -z. Without it, certutil would ask for
    // keystrokes on the terminal and the test would hang or fail.
    const auto noise = dir / "noise";
    const std::string bytes(64, 'n');
    if (!dovel_testing::write_file(noise, bytes.data(), bytes.size())) return false;
    // -x makes the certificate self-signed, and the nickname "Countersigner" is what sign_pdfsig
    // passes as -nick, so the two must change together. -v counts in months, so 120 is ten years.
    return dovel_testing::run_tool({"certutil", "-S", "-n", "Countersigner", "-s",
                                    "CN=Countersigner", "-x", "-t", "CT,C,C", "-d", db, "-z",
                                    noise.string(), "-k", "rsa", "-g", "2048", "-v", "120"})
               .exit_code == 0;
}

// Takes the vector by value and moves it into shared storage, so each step of a chain keeps its
// own immutable bytes and a later step cannot change an earlier one.
Buffer share(std::vector<std::uint8_t> b) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(b));
}

// Parses the bytes afresh, signs into a new field called `name`, and returns the whole resulting
// file. Within a chain each call needs a different name; the test uses Ours1 and Ours3.
std::optional<Buffer> sign_ours(const Buffer& bytes, const std::string& name) {
    auto doc = Document::open(bytes);
    if (!doc) return std::nullopt;
    types::SignOptions options;
    options.date = "D:20260101000000Z";
    options.new_field_name = name;
    auto signed_bytes = dovel_sign::pdf::signing::sign(*doc, dovel_sign::testing::ids::pki().rsa,
                                                       options);
    if (!signed_bytes) return std::nullopt;
    return share(std::move(*signed_bytes));
}

std::optional<Buffer> sign_pdfsig(const Buffer& bytes, const fs::path& dir, const std::string& name) {
    // The file names are fixed, so each call overwrites the previous input. `dir` is both the
    // working directory and the NSS database directory filled by make_database.
    const auto in = dir / "in.pdf", out = dir / "out.pdf";
    if (!dovel_testing::write_file(in, bytes->data(), bytes->size())) return std::nullopt;
    // Removes the output of an earlier call, so that the read below can only return what this run
    // wrote. Removing a file that does not exist is not an error for fs::remove.
    fs::remove(out);
    auto run = dovel_testing::run_tool({"pdfsig", "-add-signature", "-nssdir", "sql:" + dir.string(),
                                        "-nick", "Countersigner", "-new-signature-field-name", name,
                                        in.string(), out.string()});
    if (run.exit_code != 0) return std::nullopt;
    auto raw = dovel_testing::read_file(out);
    if (!raw) return std::nullopt;
    return share(std::move(*raw));
}

// Validation data as another program writes it: a /DSS with a certificate
// stream and a /VRI entry, the catalog written again to hold it.
std::optional<Buffer> add_dss(const Buffer& bytes) {
    auto doc = Document::open(bytes);
    if (!doc) return std::nullopt;
    // The catalog has to be an indirect object, because update_dict below addresses it by
    // reference.
    auto root = doc->trailer.reference("Root");
    if (!root) return std::nullopt;
    const auto& cert = dovel_sign::testing::ids::pki().rsa.certificate.der;
    // The stream dictionary is empty and so names no filter: the DER bytes of the certificate are
    // stored as they are. One stream object serves both /Certs and the /VRI entry.
    const auto stream =
        doc->add(Object(dovel_cos::object::Stream::from_raw(Dict{}, {cert.begin(), cert.end()})));
    Dict vri_entry = Dict::from_pairs({{"Cert", Object(Array{Object(ObjRef{stream, 0})})}});
    Dict vri = Dict::from_pairs({{"0123456789ABCDEF0123456789ABCDEF01234567", Object(vri_entry)}});
    const auto dss = doc->add(Object(Dict::from_pairs(
        {{"Certs", Object(Array{Object(ObjRef{stream, 0})})}, {"VRI", Object(std::move(vri))}})));
    // The /DSS object is added first because its number is needed here. Only the catalog's DSS key
    // is set; its other entries, the form among them, have to survive or the signatures would no
    // longer be listed.
    if (!doc->update_dict(*root, [&](Dict& c) { c.set("DSS", Object(ObjRef{dss, 0})); })) return std::nullopt;
    auto written = dovel_cos::writer::write_incremental(*doc, {});
    if (!written) return std::nullopt;
    return share(std::move(*written));
}

// A document time stamp outside the form (as some archiving tools write
// it), its token over the byte ranges.
std::optional<Buffer> add_doc_timestamp(const Buffer& bytes) {
    auto doc = Document::open(bytes);
    if (!doc) return std::nullopt;
    // Placeholder numbers of ten digits each, spelled as the writer prints the array below. An
    // integer object cannot carry leading zeros, so a zero would not reserve the width that the
    // real offsets need.
    const std::string marks = "1111111111 1111111111 1111111111";
    Array range{Object(0), Object(1111111111), Object(1111111111), Object(1111111111)};
    Dict ts = Dict::from_pairs({{"Type", Object::name("DocTimeStamp")},
                                {"Filter", Object::name("Adobe.PPKLite")},
                                {"SubFilter", Object::name("ETSI.RFC3161")},
                                {"ByteRange", Object(std::move(range))},
                                {"Contents", Object(PdfString(std::vector<std::uint8_t>(8192, 0), true))}});
    // The number goes unused because no other object is made to refer to this dictionary, neither
    // the form nor a page.
    const auto number = doc->add(Object(std::move(ts)));
    (void)number;
    auto written = dovel_cos::writer::write_incremental(*doc, {});
    if (!written) return std::nullopt;
    std::string f(written->begin(), written->end());
    // The update is appended at the end of the file, so searching backwards finds the new
    // dictionary and not an older signature's /ByteRange.
    const auto at = f.rfind(marks);
    const auto range_at = f.rfind("/ByteRange", at);
    if (at == std::string::npos || range_at == std::string::npos) return std::nullopt;
    // The replaced span runs from the key through the closing bracket, hence the + 1. With one
    // space after the key that is 14 + 32 + 1 = 47 characters, the same length as the new text, so
    // the byte offsets already written in the file stay true.
    f.replace(range_at, at + marks.size() + 1 - range_at,
              "/ByteRange [0 0000000000 0000000000 0000000000]");
    const auto& tsa = dovel_sign::testing::ids::pki().rsa;
    // The time stamp is made with the same key and certificate that sign_ours uses.
    const sp::Signer stamper{tsa.key, tsa.certificate, tsa.chain};
    try {
        // The callback gets the two byte ranges around the token, hashes them with SHA-256 and
        // wraps the digest in a token. Its fixed time, 1 February 2026, lies after the signing
        // date set in sign_ours.
        sp::seal(f, [&](auto a, auto b) {
            return sp::token_for(stamper, sp::digest_of(dovel_sign::keys::DigestAlg::Sha256, a, b),
                                 dovel_sign::der::Time{2026, 2, 1, 0, 0, 0});
        });
    } catch (...) {
        return std::nullopt;
    }
    return share(std::vector<std::uint8_t>(f.begin(), f.end()));
}

// pdfsig's view of each signature, in its order.
struct Theirs {
    // Stays empty when pdfsig prints no name; check then compares our signer with the certificate
    // alone.
    std::string common_name;
    bool total = false;
    std::string validation;
};

// Parses pdfsig's text output line by line. The exit code is not consulted: output without a
// "Signature #" line gives an empty list, which check reports as a count mismatch if we list
// fields. -nocert leaves certificate validation out, as trust is not compared here.
std::vector<Theirs> pdfsig(const fs::path& file) {
    auto run = dovel_testing::run_tool({"pdfsig", "-nocert", "-no-ocsp", file.string()});
    std::vector<Theirs> out;
    std::istringstream lines(run.out);
    std::string line;
    // Captures `line` by reference and so always cuts the tag from the line just read: "  -
    // Signature Validation: Signature is Valid." yields "Signature is Valid.".
    auto value = [&](const std::string& tag) { return line.substr(tag.size()); };
    while (std::getline(lines, line)) {
        // Each such heading starts a new entry, and the lines after it fill that entry. Lines
        // before the first heading are skipped, since back() on an empty vector would be
        // undefined.
        if (line.starts_with("Signature #")) out.emplace_back();
        if (out.empty()) continue;
        if (line.starts_with("  - Signer Certificate Common Name: "))
            out.back().common_name = value("  - Signer Certificate Common Name: ");
        if (line == "  - Total document signed") out.back().total = true;
        if (line.starts_with("  - Signature Validation: "))
            out.back().validation = value("  - Signature Validation: ");
    }
    return out;
}

// Tells whether validation left a finding with this key among the signature's details.
bool has(const SignatureInfo& s, std::string_view key) {
    return std::any_of(s.details.begin(), s.details.end(),
                       [&](const auto& d) { return d.key == key; });
}

// Totals gathered over all calls of check. A plain counter says how often a comparison was made
// and its _agree partner how often both sides matched, so the test wants each pair equal.
// `disallowed` and `unmatched` have to stay 0, and each miss also adds a line to `failures`.
struct Counts {
    std::size_t files = 0, signatures = 0, integrity = 0, integrity_agree = 0, names = 0,
                names_agree = 0, totals = 0, totals_agree = 0, cms = 0, cms_agree = 0,
                revisions = 0, revisions_agree = 0, disallowed = 0, unmatched = 0;
    std::vector<std::string> failures;
};

// The document's revision a signed range ending at `e` lies in.
std::size_t revision_of(const std::vector<std::size_t>& ends, std::uint64_t e) {
    // Relies on ascending ends and counts revisions from 1. With ends {1000, 2500, 4000}, a range
    // ending at 2500 lies in revision 2 and one ending at 2501 in revision 3; one ending past 4000
    // is given the last, 3.
    for (std::size_t i = 0; i < ends.size(); ++i)
        if (ends[i] >= e) return i + 1;
    return ends.size();
}

// Compares one state of a chain with both tools and adds the outcome to `c`. The ASSERTs here
// leave only this function, so the test's loop goes on with the next state.
void check(const std::string& label, const Buffer& bytes, const fs::path& dir, Counts& c) {
    const auto path = dir / "check.pdf";
    ASSERT_TRUE(dovel_testing::write_file(path, bytes->data(), bytes->size()));
    auto doc = Document::open(bytes);
    ASSERT_TRUE(doc) << label;
    // The trust store is empty on purpose: only integrity, coverage, names and revisions are
    // compared, in line with -nocert for pdfsig and -noverify for openssl.
    const auto ours = listing::list(*doc, bytes, types::TrustStore{});
    const auto theirs = pdfsig(path);
    const auto ends = doc->revision_ends();
    // pdfsig lists the signature fields, in the order of the form; a
    // document time stamp outside the form is ours alone, listed last.
    std::vector<const SignatureInfo*> signed_;
    // Counts the signed entries that pdfsig should list too. The time stamp is told apart by the
    // field name "DocumentTimestamp" that our listing reports for it.
    std::size_t fields = 0;
    for (const auto& s : ours) {
        if (!s.signed_) continue;
        signed_.push_back(&s);
        if (s.field != "DocumentTimestamp") ++fields;
    }
    ++c.files;
    // The signatures are paired by position below, so with differing counts a pairing would mean
    // nothing. This state is then left altogether, the openssl comparison included.
    if (fields != theirs.size()) {
        c.failures.push_back(fmt::format("{}: {} signature fields ours, {} pdfsig's", label, fields,
                                         theirs.size()));
        ++c.unmatched;
        return;
    }
    // Stands in for pdfsig's entry when the index runs past its list. After the last step of a
    // chain there are four fields and one time stamp, so index 4 gets this empty entry and its
    // signer is compared with the certificate alone.
    const Theirs outside;
    for (std::size_t i = 0; i < signed_.size(); ++i) {
        const SignatureInfo& s = *signed_[i];
        const Theirs& t = i < theirs.size() ? theirs[i] : outside;
        const std::string key = fmt::format("{}|{}", label, s.field);
        ++c.signatures;
        if (s.modification == types::Modification::Kind::Disallowed) {
            ++c.disallowed;
            c.failures.push_back(key + ": disallowed (" + fmt::format("{}", fmt::join(s.changes, ", ")) + ")");
        }
        // Only findings about the signed bytes and the signature value count here; other findings
        // leave `intact` true, because pdfsig's verdict does not cover them in this mode.
        const bool intact = !has(s, validate::kAltered) && !has(s, validate::kTsAltered) &&
                            !has(s, validate::kValueMismatch) && !has(s, validate::kCouldNotRead);
        // pdfsig checks no document time stamp ("not yet verified").
        if (!s.doc_timestamp) {
            ++c.integrity;
            // Agreement also holds when both sides refuse the signature; only a differing verdict
            // is a failure.
            if (intact == (t.validation == "Signature is Valid."))
                ++c.integrity_agree;
            else
                c.failures.push_back(fmt::format("{}: pdfsig \"{}\", ours {}", key, t.validation,
                                                 intact ? "intact" : "refused"));
            ++c.totals;
            // A signature covers the whole document only while nothing follows it. Ours1 gives
            // true on both sides in the first state and has to give false on both once Theirs2 has
            // been appended.
            if ((s.signed_length == bytes->size()) == t.total)
                ++c.totals_agree;
            else
                c.failures.push_back(fmt::format("{}: total {} by pdfsig", key, t.total));
        }
        if (s.certificate) {
            ++c.names;
            const std::string cn = s.certificate->display_name();
            // `signer` is optional, and an absent one never equals the certificate's name, so it
            // counts as a disagreement.
            if (s.signer == cn && (t.common_name.empty() || t.common_name == cn))
                ++c.names_agree;
            else
                c.failures.push_back(fmt::format("{}: signer {} ours, {} pdfsig's, {} the certificate's",
                                                 key, s.signer.value_or(""), t.common_name, cn));
        }
        ++c.revisions;
        if (s.revision == revision_of(ends, s.signed_length))
            ++c.revisions_agree;
        else
            c.failures.push_back(fmt::format("{}: revision {}, the document's {}", key, s.revision,
                                             revision_of(ends, s.signed_length)));
    }
    // The CMS values against openssl over their ranges.
    for (const auto& field : listing::walk_sig_fields(*doc).fields) {
        auto sig = field.signature(*doc);
        // Document time stamps are left out because their token carries its own content, the time
        // stamp info, and is not a detached signature over the file's bytes.
        if (!sig || listing::is_doc_timestamp(*sig)) continue;
        auto r = listing::nums(*doc, *sig, "ByteRange");
        if (!r || r->size() != 4) continue;
        // /ByteRange is [start1 length1 start2 length2]. The first range is taken to start at byte
        // 0, so l1 is also the offset where the gap with /Contents begins.
        const auto l1 = static_cast<std::size_t>((*r)[1]), o2 = static_cast<std::size_t>((*r)[2]);
        const auto l2 = static_cast<std::size_t>((*r)[3]);
        // The gap holds the hex string with its angle brackets: + 1 steps over "<" and the length
        // drops both. With l1 = 1000 and o2 = 17386 the gap is 16386 bytes, leaving 16384 hex
        // digits or 8192 bytes.
        auto contents = validate::unhex(std::span(*bytes).subspan(l1 + 1, o2 - l1 - 2));
        if (!contents) continue;
        // /Contents is padded to its reserved size. The length in the outer DER element tells
        // where the CMS value ends, and the rest is cut off before openssl sees it.
        auto element = dovel_sign::der::Tlv::read(*contents, true);
        if (element) contents->resize(element->raw.size());
        // The signature is over the two ranges joined without the gap, so openssl gets exactly
        // these bytes as detached content.
        std::string content(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(l1));
        content.append(bytes->begin() + static_cast<std::ptrdiff_t>(o2),
                       bytes->begin() + static_cast<std::ptrdiff_t>(o2 + l2));
        const auto content_path = dir / "content.bin";
        ASSERT_TRUE(dovel_testing::write_file(content_path, content.data(), content.size()));
        // The CMS value goes in on standard input. -noverify skips only the certificate chain,
        // while digest and signature are still checked; -binary keeps openssl from converting line
        // ends, which would change the digest.
        const auto run = dovel_testing::run_tool(
            {"openssl", "cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-content",
             content_path.string(), "-out", "/dev/null"},
            std::string(contents->begin(), contents->end()));
        auto it = std::find_if(ours.begin(), ours.end(),
                               [&](const SignatureInfo& s) { return s.field == field.name; });
        if (it == ours.end()) continue;
        ++c.cms;
        // Differs from `intact` above: a signature we cannot check counts as not verified, and an
        // altered signature time stamp is left out, since openssl cms -verify does not look at
        // that unsigned attribute.
        const bool ours_ok = !has(*it, validate::kAltered) && !has(*it, validate::kValueMismatch) &&
                             !has(*it, validate::kCannotCheck) && !has(*it, validate::kCouldNotRead);
        if (ours_ok == (run.exit_code == 0))
            ++c.cms_agree;
        else
            c.failures.push_back(fmt::format("{}|{}: openssl cms -verify {}, ours {}", label,
                                             field.name, run.exit_code == 0, ours_ok));
    }
}

TEST(CountersignedCorpusFiles, AgreeWithPdfsigAndOpenssl) {
    if (!dovel_testing::corpus_available())
        GTEST_SKIP() << "corpus not found at ../shared/corpus (relative to the project root); skipping";
    for (const char* tool : {"pdfsig", "certutil", "openssl"}) {
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " missing; skipping";
    }
    dovel_testing::TempDir dir;
    ASSERT_TRUE(make_database(dir.path()));
    auto files = dovel_testing::corpus_pdfs("basic");
    // Smallest files first, which keeps the many tool runs short, as the loop stops after four
    // complete chains.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return fs::file_size(a) < fs::file_size(b);
    });
    Counts c;
    std::size_t chains = 0;
    for (const auto& f : files) {
        if (chains == 4) break;
        auto raw = dovel_testing::read_file(f);
        if (!raw) continue;
        const Buffer original = share(std::move(*raw));
        auto doc = Document::open(original);
        // This parse only decides whether the file is suitable; each signing step opens the bytes
        // again. Files with security set or with notes are passed over.
        if (!doc || doc->security || !doc->notes->empty()) continue;
        auto first = sign_ours(original, "Ours1");
        if (!first) continue;
        auto second = sign_pdfsig(*first, dir.path(), "Theirs2");
        // Up to here a failure only means that the file is unsuitable and the next one is tried.
        // Once both signers have accepted it, any later step that fails ends the test.
        if (!second) continue;
        auto third = sign_ours(*second, "Ours3");
        ASSERT_TRUE(third) << f;
        auto dss = add_dss(*third);
        ASSERT_TRUE(dss) << f;
        auto stamped = add_doc_timestamp(*dss);
        ASSERT_TRUE(stamped) << f;
        auto fourth = sign_pdfsig(*stamped, dir.path(), "Theirs4");
        ASSERT_TRUE(fourth) << f;
        const std::string name = f.filename().string();
        // The states are checked after the whole chain is built, each from its own bytes. A file
        // without earlier signatures gives 1 + 2 + 3 + 3 + 4 + 5 = 18 signatures over six
        // listings, two of them the document time stamp.
        check(name + " +ours", *first, dir.path(), c);
        check(name + " +pdfsig", *second, dir.path(), c);
        check(name + " +ours", *third, dir.path(), c);
        check(name + " +dss", *dss, dir.path(), c);
        check(name + " +timestamp", *stamped, dir.path(), c);
        check(name + " +pdfsig", *fourth, dir.path(), c);
        ++chains;
    }
    // Without this, a run in which no chain was completed would pass, because every comparison
    // below would be 0 against 0.
    ASSERT_GT(chains, 0u) << "no file of basic/ could be countersigned";
    std::cout << fmt::format(
        "{} countersigning chains, {} listings, {} signatures: integrity {}/{} with pdfsig, "
        "total document signed {}/{}, signer {}/{} with the certificate, openssl cms -verify "
        "{}/{}, revision {}/{} with the document's revisions, {} disallowed\n",
        chains, c.files, c.signatures, c.integrity_agree, c.integrity, c.totals_agree, c.totals,
        c.names_agree, c.names, c.cms_agree, c.cms, c.revisions_agree, c.revisions, c.disallowed);
    // Printed before the expectations, so that the log names each signature behind a count that
    // does not match.
    for (const auto& failure : c.failures) std::cout << "  disagreement: " << failure << "\n";
    EXPECT_EQ(c.integrity_agree, c.integrity);
    EXPECT_EQ(c.totals_agree, c.totals);
    EXPECT_EQ(c.names_agree, c.names);
    EXPECT_EQ(c.cms_agree, c.cms);
    EXPECT_EQ(c.revisions_agree, c.revisions);
    EXPECT_EQ(c.disallowed, 0u);
    EXPECT_EQ(c.unmatched, 0u);
}

}  // namespace countersign_corpus
}  // namespace
