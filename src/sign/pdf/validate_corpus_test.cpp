// Signature validation over every corpus file pdfsig lists signatures for:
// integrity against pdfsig's verdict, the signer, signing time, SubFilter
// and whole-file coverage against its lines, the signature value against
// `openssl cms -verify`, and the verdicts of the files with /DSS, document
// time stamps, legacy signatures and certification in a table.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "sign/der.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/validate.h"
#include "testing/corpus.h"

namespace {
namespace validate_corpus {

using dovel_cos::document::Document;
using dovel_sign::pdf::SignatureInfo;
namespace listing = dovel_sign::pdf::listing;
namespace validate = dovel_sign::pdf::validate;
namespace types = dovel_sign::pdf::types;
using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

// One PDF of the corpus manifest. The name is the manifest's relative path, and "name|field" is
// the key of the excuse and verdict tables, so it has to be spelled exactly as it is there.
struct File {
    std::filesystem::path path;
    std::string name;
    std::optional<std::string> password;
};

// One signature as pdfsig prints it.
struct Theirs {
    // The link to our own listing: check_file looks for the SignatureInfo with the same field
    // name.
    std::string field;
    std::string common_name;
    std::string time;
    std::string type;
    bool total = false;
    // Starts as true because pdfsig prints a line only for the unsigned case, which clears it;
    // check_file then leaves the entry out of every count.
    bool signed_ = true;
    std::string validation;
};

// The line must start with the tag, which callers test first; substr throws if the line is shorter
// than the tag. "  - Signature Type: adbe.pkcs7.detached" with its tag gives
// "adbe.pkcs7.detached".
std::string value_of(const std::string& line, const std::string& tag) {
    return line.substr(tag.size());
}

// Runs pdfsig and turns its printed lines into records, one for each "Signature #" heading. Output
// without such a heading gives an empty list, and the caller skips that file.
std::optional<std::vector<Theirs>> pdfsig(const File& f) {
    // Certificate validation and OCSP requests are turned off, so the answer rests on the
    // signature itself and needs no network, in line with the empty trust store used on our side.
    std::vector<std::string> argv{"pdfsig", "-nocert", "-no-ocsp"};
    // The password option has to stand before the file name, which is pushed last.
    if (f.password) argv.insert(argv.end(), {"-upw", *f.password});
    argv.push_back(f.path.string());
    auto run = dovel_testing::peer_run(argv);
    std::vector<Theirs> out;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        // A heading opens a new record, and the lines after it fill that record until the next
        // heading. Lines before the first heading belong to no signature and are dropped by the
        // next check.
        if (line.starts_with("Signature #")) out.emplace_back();
        if (out.empty()) continue;
        // Taken anew for each line, because emplace_back above may move the records and leave an
        // older reference dangling.
        Theirs& t = out.back();
        if (line.starts_with("  - Signature Field Name: "))
            t.field = value_of(line, "  - Signature Field Name: ");
        if (line.starts_with("  - Signer Certificate Common Name: "))
            t.common_name = value_of(line, "  - Signer Certificate Common Name: ");
        if (line.starts_with("  - Signing Time: ")) t.time = value_of(line, "  - Signing Time: ");
        if (line.starts_with("  - Signature Type: "))
            t.type = value_of(line, "  - Signature Type: ");
        if (line == "  - Total document signed") t.total = true;
        if (line.starts_with("  - Signature Validation: "))
            t.validation = value_of(line, "  - Signature Validation: ");
        if (line.find("The signature form field is not signed.") != std::string::npos)
            t.signed_ = false;
    }
    return out;
}

// pdfsig's form of a time: "Mar 04 2024 12:24:31".
std::string pdfsig_time(const dovel_sign::der::Time& t) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The month indexes the table as month - 1, so 3 gives kMonths[2], "Mar", and 0 or 13 would
    // read outside it. The empty result never equals a time of pdfsig's, since check_file compares
    // only times that are not empty.
    if (t.month < 1 || t.month > 12) return "";
    return fmt::format("{} {:02} {} {:02}:{:02}:{:02}", kMonths[t.month - 1], t.day, t.year, t.hour,
                       t.minute, t.second);
}

// Findings that say the signed bytes or the signature value do not hold.
bool rejected_integrity(const SignatureInfo& s) {
    // Findings about trust, revocation or later changes are left out on purpose of this set: a
    // signature by an unknown signer still counts as intact. kCannotCheck is absent too, so an
    // unsupported algorithm is not a rejection here; the openssl comparison tests for it
    // separately.
    static const std::set<std::string_view> kKeys = {
        validate::kNoByteRange,       validate::kRangeMismatch,
        validate::kRangeNotExcluding, validate::kNotHex,
        validate::kAltered,           validate::kValueMismatch,
        validate::kCouldNotRead,      validate::kTsNoByteRange,
        validate::kTsRangeMismatch,   validate::kTsRangeNotExcluding,
        validate::kTsNotHex,          validate::kTsAltered,
        validate::kTsUnreadable,      validate::kCouldNotVerify};
    // The finding may stand anywhere in the list, not just first.
    return std::any_of(s.details.begin(), s.details.end(),
                       [](const auto& d) { return kKeys.contains(d.key); });
}

// Signatures whose integrity verdict differs from pdfsig's, with the cause.
const std::map<std::string, std::string>& integrity_excused() {
    // Each key is the manifest path, a bar and the full field name, spaces included. A listed
    // signature is left out of the integrity counts and also out of the openssl comparison, while
    // its name, time, type and coverage are still compared when we list it. The text is printed
    // with the notes.
    static const std::map<std::string, std::string> excused = {
        {"signatures/pdfcpu_adbe-x509-rsa_sha1-sample01.pdf|Alice-1-1081652293",
         "pdfsig does not check adbe.x509.rsa_sha1 signatures (\"not yet verified\")"},
        {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BLTA.pdf|SignatureFieldName 38",
         "a document time stamp, which pdfsig does not check (\"not yet verified\")"},
        {"signatures/pdfbox_sign_me_tsa.pdf|Signature2",
         "a document time stamp, which pdfsig does not check (\"not yet verified\")"},
        {"signatures/pyhanko_ed448-shake256-nolen.pdf|Sig1",
         "an Ed448 key with SHAKE256: not supported here (unknown, not rejected), pdfsig fails to "
         "check it"},
        {"signatures/pyhanko_extensions-update-direct.pdf|Sig2",
         "an Ed25519 CMS signature over SHA-512 signed attributes: OpenSSL 3.0 (and so pdfsig) "
         "refuses the digest; "
         "the value verifies with openssl pkeyutl (the CMS corpus check)"},
        {"signatures/pyhanko_extensions-indirect-not-all-paths.pdf|Sig2",
         "an Ed25519 CMS signature over SHA-512 signed attributes: OpenSSL 3.0 (and so pdfsig) "
         "refuses the digest; "
         "the value verifies with openssl pkeyutl (the CMS corpus check)"},
        {"signatures/vera_a2b-6-1-12-t01-pass-a.pdf|Signature2",
         "a usage-rights signature named only by the catalog's /Perms /UR3, not a form field"},
        {"signatures/pyhanko_coverage-one-byterange.pdf|Sig1",
         "its /ByteRange has two numbers (one range); four are required, so it has no valid byte "
         "range"},
        {"encrypted/pdfjs_issue17069.pdf|SBKrAnB9R3g9",
         "pdfsig fails on this encrypted file (\"Unknown Validation Failure\"); openssl cms "
         "-verify verifies the "
         "value as we do"},
        {"signatures/"
         "pyhanko_pades-lta-dss-indirect-arrs-test-2.pdf|Timestamp-977301ad-bec9-4cae-a0cd-"
         "f6a674c6e465",
         "a document time stamp, which pdfsig does not check (\"not yet verified\")"},
    };
    return excused;
}

// Expected verdicts of the files with /DSS, document time stamps, legacy
// signatures and DocMDP certification, with no trusted certificates: file
// and field → status, then the first findings that decide it.
struct Expected {
    // With no trusted certificates a signature that holds ends as Unknown, so the table expects
    // Unknown for the good ones and Invalid for the rejected ones.
    types::Status verdict;
    std::string_view decisive;  // a finding the entry must hold
    int certify = -1;           // the DocMDP level, when checked
};
// Declared ahead because check_file looks rows up before the table itself is defined further down.
const std::map<std::string, Expected>& expected_table();

// One object gathers the results of all files. In each pair the plain counter is the number of
// comparisons made and the _agree counter those that matched, so a case that is excused must touch
// neither, or be taken back from the first.
struct Counts {
    std::size_t files = 0, signatures = 0, pdfsig_valid = 0, integrity_checked = 0,
                integrity_agree = 0;
    std::size_t names = 0, names_agree = 0, times = 0, times_agree = 0, types_ = 0, types_agree = 0;
    std::size_t totals = 0, totals_agree = 0, cms = 0, cms_agree = 0, table = 0, largest = 0;
    std::size_t revisions = 0, revisions_agree = 0, certified_names = 0, certified_names_agree = 0;
    // Disagreements go to failures, and differences with a known cause go to notes; the test
    // prints both lists at its end.
    std::vector<std::string> failures, notes;
};

// Copies the bytes one for one, zeros included, so that DER can be handed to run_tool as a string.
std::string as_text(std::span<const std::uint8_t> b) {
    return std::string(b.begin(), b.end());
}

// The signature values and signed bytes of the file's CMS signatures, by field.
struct Value {
    std::string field;
    std::vector<std::uint8_t> contents;
    std::vector<std::uint8_t> signed_bytes;
};

// Collects what openssl needs to check each signature by itself: the DER value and the bytes it
// signs. The ranges are read straight from the dictionary here, apart from the validator, so the
// comparison does not lean on the validator's own reading of them.
std::vector<Value> cms_values(const Document& doc, const std::vector<std::uint8_t>& bytes) {
    std::vector<Value> out;
    for (const auto& field : listing::walk_sig_fields(doc).fields) {
        // Unsigned fields have no signature dictionary. Document time stamps and
        // adbe.x509.rsa_sha1 are passed over as well: a time stamp token signs its own embedded
        // content and the legacy form is a bare RSA value, so neither suits a detached CMS check.
        auto sig = field.signature(doc);
        if (!sig || listing::is_doc_timestamp(*sig) ||
            sig->name("SubFilter") == "adbe.x509.rsa_sha1")
            continue;
        auto r = listing::nums(doc, *sig, "ByteRange");
        if (!r || r->size() != 4) continue;
        // The four numbers are offset and length of the two ranges. The first offset is not used:
        // the first range is taken to run from the start of the file for l1 bytes.
        const auto l1 = static_cast<std::size_t>((*r)[1]), o2 = static_cast<std::size_t>((*r)[2]);
        const auto l2 = static_cast<std::size_t>((*r)[3]);
        // The gap must hold at least the two delimiters of the hex string, and the second range
        // must end within the file, or the spans and iterators below would leave the buffer.
        if (o2 < l1 + 2 || o2 + l2 > bytes.size()) continue;
        // Cuts the delimiters off the gap. With l1 = 100 and o2 = 110 the gap is bytes 100 to 109,
        // and the eight from 101 to 108 are the hex digits.
        auto contents = validate::unhex(std::span(bytes).subspan(l1 + 1, o2 - l1 - 2));
        if (!contents) continue;
        auto element = dovel_sign::der::Tlv::read(*contents, true);
        // /Contents is commonly padded with zeros to a reserved size; cutting it to the length of
        // the DER element leaves just the CMS value. If the element cannot be read the bytes stay
        // whole, and openssl decides whether it can parse them.
        if (element) contents->resize(element->raw.size());
        Value v{field.name, std::move(*contents), {}};
        // The two ranges are joined without the gap, which gives the detached content that the
        // signature covers.
        v.signed_bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(l1));
        v.signed_bytes.insert(v.signed_bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(o2),
                              bytes.begin() + static_cast<std::ptrdiff_t>(o2 + l2));
        out.push_back(std::move(v));
    }
    return out;
}

// Compares one file in three passes: our listing against the document's revisions, each signature
// pdfsig found against ours, then each CMS value against openssl. It only adds to the counts and
// lists, and the expectations are left to the test that calls it.
void check_file(const File& f, const std::vector<Theirs>& theirs, Counts& c,
                const std::filesystem::path& dir) {
    auto raw = dovel_testing::read_file(f.path);
    if (!raw) return;
    const Buffer bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*raw));
    auto doc =
        f.password ? Document::open_with_password(bytes, *f.password) : Document::open(bytes);
    if (!doc) {
        c.failures.push_back(f.name + ": does not open");
        return;
    }
    // The empty trust store keeps the verdicts independent of the certificates installed on the
    // machine.
    const auto ours = listing::list(*doc, bytes, types::TrustStore{});
    ++c.files;
    // Every signature's revision is the document's revision (as
    // doc_revisions and doc_open_revision number them) that holds its end,
    // and the signer is the certificate's whenever one was found.
    const auto ends = doc->revision_ends();
    for (const SignatureInfo& s : ours) {
        // Entries without a usable signed length have no end to place in a revision, so they are
        // left out of this comparison.
        if (!s.signed_ || s.signed_length == 0 || s.signed_length > bytes->size()) continue;
        // The first revision whose end is at or past the signed length holds the signature. With
        // ends at 1000 and 2500, a signed length of 1800 gives revision 2 and one of exactly 1000
        // gives revision 1. If no end reaches that far, the last revision is expected.
        std::size_t expected = ends.size();
        for (std::size_t i = 0; i < ends.size(); ++i) {
            if (ends[i] >= s.signed_length) {
                expected = i + 1;
                break;
            }
        }
        ++c.revisions;
        // Revisions count from 1, so a document that reports no revision ends is treated as having
        // one.
        if (s.revision == std::max<std::size_t>(expected, 1))
            ++c.revisions_agree;
        else
            c.failures.push_back(fmt::format("{}|{}: revision {}, the document's {}", f.name, s.field,
                                             s.revision, expected));
        // Here the signer must equal the name of the certificate in the same entry. It needs
        // nothing from pdfsig, so it also covers signatures that pdfsig does not list.
        if (s.certificate) {
            ++c.certified_names;
            if (s.signer == s.certificate->display_name())
                ++c.certified_names_agree;
            else
                c.failures.push_back(fmt::format("{}|{}: signer {}, certificate {}", f.name, s.field,
                                                 s.signer.value_or(""), s.certificate->display_name()));
        }
    }
    c.largest = std::max(c.largest, ours.size());
    std::map<std::string, std::size_t> used;
    for (const Theirs& t : theirs) {
        if (!t.signed_) continue;
        ++c.signatures;
        const std::string key = f.name + "|" + t.field;
        auto it = std::find_if(ours.begin(), ours.end(),
                               [&](const SignatureInfo& s) { return s.field == t.field; });
        // With no entry of ours there is nothing further to compare, so both branches go on to the
        // next signature. The usage-rights signature among the excuses is of this kind, since it
        // is no form field.
        if (it == ours.end()) {
            if (integrity_excused().contains(key))
                c.notes.push_back("excused " + key + ": " + integrity_excused().at(key));
            else
                c.failures.push_back(key + ": not listed by us");
            continue;
        }
        const SignatureInfo& s = *it;
        // Only this exact sentence counts as valid; any other answer, "not yet verified" included,
        // counts as not valid.
        const bool their_valid = t.validation == "Signature is Valid.";
        c.pdfsig_valid += their_valid ? 1 : 0;
        // Ours is judged by findings and not by the verdict, because without trusted certificates
        // an intact signature is still Unknown.
        const bool intact = !rejected_integrity(s);
        if (integrity_excused().contains(key)) {
            c.notes.push_back(fmt::format("excused {}: pdfsig \"{}\", ours {} [{}] ({})", key,
                                          t.validation, intact ? "intact" : "rejected",
                                          s.details.empty() ? "" : s.details.front().text,
                                          integrity_excused().at(key)));
        } else {
            // Agreement goes both ways: a signature that pdfsig refuses and we accept is as much a
            // difference as the reverse.
            ++c.integrity_checked;
            if (intact == their_valid) {
                ++c.integrity_agree;
            } else {
                c.failures.push_back(fmt::format("{}: pdfsig \"{}\", ours {} [{}]", key,
                                                 t.validation, intact ? "intact" : "rejected",
                                                 s.details.empty() ? "" : s.details.front().text));
            }
        }
        // The first finding is added to the messages below, as it often tells why a name or time
        // differs.
        const std::string first = s.details.empty() ? "" : s.details.front().text;
        // pdfsig reads the signer from the CMS whatever else fails; so do
        // we, wherever the CMS names its signer's certificate.
        if (!t.common_name.empty() && t.common_name != "(null)" && s.certificate) {
            ++c.names;
            if (s.signer == t.common_name)
                ++c.names_agree;
            else
                c.failures.push_back(fmt::format("{}: signer \"{}\" by pdfsig, \"{}\" ours [{}]",
                                                 key, t.common_name, s.signer.value_or(""), first));
        }
        // pdfsig shows the epoch for a time it doesn't have.
        if (!t.time.empty() && t.time != "Jan 01 1970 00:00:00") {
            // For a document time stamp the claimed time is set aside and only the dictionary's
            // date is used. For other signatures that date, s.date, is the fallback when there is
            // no claimed time.
            auto when = s.doc_timestamp ? std::nullopt : s.claimed_time;
            if (!when && s.date) when = dovel_sign::der::Time::from_pdf(*s.date);
            // Counted before the comparison, so the excused file below has to take its count back;
            // otherwise times and times_agree could never be equal.
            ++c.times;
            if (when && pdfsig_time(*when) == t.time)
                ++c.times_agree;
            else if (key == "damaged/pdfjs_poppler-395-0-fuzzed.pdf|undef86349")
                c.notes.push_back(
                    "time excused " + key +
                    ": a damaged range is rejected before the CMS is read, so "
                    "ours is /M, a second before the signing time pdfsig reads from the CMS"),
                    --c.times;
            else
                c.failures.push_back(fmt::format("{}: signing time {} by pdfsig, {} ours [{}]", key,
                                                 t.time, when ? pdfsig_time(*when) : "none",
                                                 first));
        }
        if (!t.type.empty() && t.type != "unknown") {
            // Skipped above when pdfsig prints no type or "unknown", so a SubFilter that it does
            // not recognise is not held against ours.
            ++c.types_;
            if (s.sub_filter == t.type)
                ++c.types_agree;
            else
                c.failures.push_back(fmt::format("{}: type {} by pdfsig, {} ours", key, t.type,
                                                 s.sub_filter.value_or("")));
        }
        // Setting this variable, to whatever value, prints one line per compared signature with
        // verdict, certification, modification and all findings, which helps when a table row
        // needs to be written or updated.
        if (std::getenv("DOVEL_SIGNATURE_DUMP")) {
            std::string all;
            for (const auto& d : s.details) all += " | " + d.text;
            std::cout << fmt::format("DUMP {} v{} cert{}/{} mod{}{}\n", key,
                                     static_cast<int>(s.verdict), s.certified, s.certify,
                                     static_cast<int>(s.modification), all);
        }
        // Few signatures have a row here, and the others pass by without a check of their verdict.
        if (auto e = expected_table().find(key); e != expected_table().end()) {
            ++c.table;
            // The decisive finding may stand anywhere among the details, so extra findings before
            // it do not matter.
            const bool holds = std::any_of(s.details.begin(), s.details.end(), [&](const auto& d) {
                return d.key == e->second.decisive;
            });
            // The DocMDP level is compared only where the row gives one. A row that ends in 2 asks
            // for certify 2, while a row with two values keeps the default -1 and leaves the level
            // open.
            if (s.verdict != e->second.verdict || !holds ||
                (e->second.certify >= 0 && s.certify != e->second.certify)) {
                c.failures.push_back(fmt::format(
                    "{}: verdict {} [{}], expected {} with \"{}\"", key,
                    static_cast<int>(s.verdict), s.details.empty() ? "" : s.details.front().text,
                    static_cast<int>(e->second.verdict), e->second.decisive));
            }
        }
        // pdfsig decides whole-file coverage only for the signatures it checks.
        // Listed: pdfjs_signed_verified.pdf's ranges take in the delimiters of
        // its /Contents string, so the gap is the hex digits alone; pdfsig
        // counts a document as wholly signed only when the gap is the whole
        // string, ours when the ranges reach the file's end (they do).
        const bool total_listed = key.starts_with("signatures/pdfjs_signed_verified.pdf|");
        if (t.validation != "Signature has not yet been verified." && !total_listed) {
            ++c.totals;
            // The signed length equals the file size when the ranges reach the last byte. A file
            // of 5000 bytes signed whole and then extended to 6200 by an update still has a signed
            // length of 5000, so it is not total.
            const bool total = s.signed_length == bytes->size();
            if (total == t.total)
                ++c.totals_agree;
            else
                c.failures.push_back(
                    fmt::format("{}: total {} by pdfsig, signed length {} of {} ours", key, t.total,
                                s.signed_length, bytes->size()));
        }
    }

    // The signature value against openssl, for every CMS value it parses.
    for (const Value& v : cms_values(*doc, *bytes)) {
        // Values are paired with our entries by field name, and a field that our listing lacks is
        // skipped.
        auto it = std::find_if(ours.begin(), ours.end(),
                               [&](const SignatureInfo& s) { return s.field == v.field; });
        if (it == ours.end()) continue;
        // A first run only parses the value. If openssl cannot read the structure, its later
        // failure would say nothing about the signature, so such a value is not compared.
        if (dovel_testing::run_tool({"openssl", "cms", "-cmsout", "-inform", "DER", "-noout"},
                                    as_text(v.contents))
                .exit_code != 0)
            continue;
        // The same file is written again for each value, which works because the values are
        // checked one after another and openssl has finished before the next write.
        const auto content = dir / "signed.bin";
        if (!dovel_testing::write_file(content, v.signed_bytes.data(), v.signed_bytes.size()))
            continue;
        // -noverify leaves out the check of the signer's certificate, so the exit code speaks for
        // the digest and the signature value. -binary keeps openssl from converting line endings,
        // which would change the signed bytes.
        const auto run =
            dovel_testing::run_tool({"openssl", "cms", "-verify", "-noverify", "-binary", "-inform",
                                     "DER", "-content", content.string(), "-out", "/dev/null"},
                                    as_text(v.contents));
        const bool theirs_ok = run.exit_code == 0;
        // openssl answers only yes or no, so a signature that we could not check must count as not
        // verified here, though rejected_integrity alone would let it through as intact.
        const bool ours_ok =
            !rejected_integrity(*it) &&
            std::none_of(it->details.begin(), it->details.end(),
                         [](const auto& d) { return d.key == validate::kCannotCheck; });
        const std::string key = f.name + "|" + v.field;
        // Besides the excused keys this leaves out the file whose ranges take in the string's
        // delimiters, the same one that the coverage check sets aside. Neither cms counter is
        // touched.
        if (integrity_excused().contains(key) ||
            key == "signatures/pdfjs_signed_verified.pdf|Signature1") {
            c.notes.push_back(
                fmt::format("openssl excused {}: openssl {}, ours {}", key, theirs_ok, ours_ok));
            continue;
        }
        ++c.cms;
        if (theirs_ok == ours_ok)
            ++c.cms_agree;
        else
            c.failures.push_back(
                fmt::format("{}: openssl cms -verify {}, ours {}", key, theirs_ok, ours_ok));
    }
}

// The table is built on the first call and then lives until the program ends, so the iterators and
// references that check_file takes from it stay valid.
const std::map<std::string, Expected>& expected_table() {
    using types::Status;
    // Must come before the table, whose keys are put together from it.
    const std::string sig = "signatures/";
    static const std::map<std::string, Expected> table = {
        // /DSS: the evidence is read; the additions after signing are permitted.
        {sig + "pdfcpu_ETSI-CAdES-detached-testPAdES_BLT.pdf|SignatureFieldName 25",
         {Status::Unknown, validate::kModifiedAllowed}},
        {sig + "pdfcpu_ETSI-CAdES-detached-testPAdES_BLTA.pdf|SignatureFieldName 25",
         {Status::Unknown, validate::kModifiedAllowed}},
        {sig + "pyhanko_pades-lta-dss-indirect-arrs-test-2.pdf|Sig1",
         {Status::Unknown, validate::kNotRevoked}},
        {sig + "pyhanko_pades-lta-dss-indirect-arrs-test-2.pdf|Sig2",
         {Status::Unknown, validate::kNotRevoked}},
        // Document time stamps: the first token carries no authority certificate.
        {sig + "pdfcpu_ETSI-CAdES-detached-testPAdES_BLTA.pdf|SignatureFieldName 38",
         {Status::Invalid, validate::kTsUnreadable}},
        {sig + "pyhanko_pades-lta-dss-indirect-arrs-test-2.pdf|Timestamp-977301ad-bec9-4cae-a0cd-"
               "f6a674c6e465",
         {Status::Unknown, validate::kTsUntrusted}},
        {sig + "pdfcpu_adbe-x509-rsa_sha1-sample01.pdf|Alice-1-1081652293",
         {Status::Unknown, validate::kLegacyFormat}},
        // DocMDP.
        {"forms-xfa/pdfjs_xfa_filled_imm1344e.pdf|form1[0].SignatureField3[0]",
         {Status::Invalid, validate::kRangeNotExcluding, 2}},
        {sig + "pdfcpu_adbe-pkcs7-detached-sample2.pdf|Signature1",
         {Status::Unknown, validate::kNotModified, 1}},
        {sig + "pyhanko_certified-with-indirect-refs-in-dir.pdf|Sig1",
         {Status::Unknown, validate::kNotModified, 1}},
        {sig + "qpdf_minimal-signed-restricted.pdf|SignatureField1",
         {Status::Unknown, validate::kNotModified, 1}},
        {sig + "vera_a2b-6-1-12-t02-fail-a.pdf|Signature2",
         {Status::Invalid, validate::kAltered, 2}},
        {sig + "vera_a2b-6-1-12-t02-fail-b.pdf|Signature2",
         {Status::Invalid, validate::kAltered, 2}},
        {sig + "vera_a2b-6-1-12-t02-fail-c.pdf|Signature2",
         {Status::Invalid, validate::kAltered, 2}},
        {sig + "vera_a2b-6-1-12-t02-pass-a.pdf|Signature2",
         {Status::Invalid, validate::kAltered, 2}},
        {sig + "vera_a4-6-1-11-t01-pass-a.pdf|Signature2",
         {Status::Invalid, validate::kRangeMismatch, 2}},
        {"text/pdfminer_pr-00530-ml-lines.pdf|USGPOSignature",
         {Status::Invalid, validate::kRangeMismatch, 1}},
    };
    return table;
}

// Needs the corpus and both tools, and is skipped without them. It first collects pdfsig's answers
// for all files, then checks the files one by one, and last prints a summary and compares the
// totals.
TEST(SignatureValidationCorpus, AgreesWithPdfsigAndOpenssl) {
    if (!dovel_testing::corpus_available())
        GTEST_SKIP()
            << "corpus not found at ../shared/corpus (relative to the project root); skipping";
    if (!dovel_testing::have_tool("pdfsig") || !dovel_testing::have_tool("openssl"))
        GTEST_SKIP() << "pdfsig or openssl missing; skipping";
    std::vector<File> files;
    for (const auto& row : dovel_testing::read_manifest()) {
        // The relative path becomes the file's name and so the first half of every key, while
        // row.path() is what gets opened. A password, where there is one, comes from the
        // manifest's notes.
        const std::string rel = row.get("path");
        if (rel.ends_with(".pdf"))
            files.push_back({row.path(), rel, dovel_testing::manifest_password(row.get("notes"))});
    }
    // pdfsig over every file, two at a time.
    std::vector<std::optional<std::vector<Theirs>>> answers(files.size());
    // Takes every second file from the given start. With five files one run handles 0, 2 and 4 and
    // the other 1 and 3. The vector already has its full size and no element is written by both,
    // so no lock is needed.
    auto ask = [&](std::size_t from) {
        for (std::size_t i = from; i < files.size(); i += 2) answers[i] = pdfsig(files[i]);
    };
    auto other = std::async(std::launch::async, ask, 1);
    ask(0);
    // Waits for the second half and passes on an exception thrown there. The answers must not be
    // read before this returns.
    other.get();

    // Holds the content file that is written for openssl, so it has to outlive the loop below.
    dovel_testing::TempDir dir;
    Counts c;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Files in which pdfsig finds no signature are not opened at all.
        if (!answers[i] || answers[i]->empty()) continue;
        check_file(files[i], *answers[i], c, dir.path());
    }
    std::cout << fmt::format(
        "{} files, {} signatures ({} \"Signature is Valid.\" by pdfsig); integrity {}/{}; signer "
        "{}/{}; "
        "signing time {}/{}; SubFilter {}/{}; total document signed {}/{}; openssl cms -verify "
        "{}/{}; "
        "table {}; largest listing {}; revision {}/{}; signer from the certificate {}/{}\n",
        c.files, c.signatures, c.pdfsig_valid, c.integrity_agree, c.integrity_checked,
        c.names_agree, c.names, c.times_agree, c.times, c.types_agree, c.types_, c.totals_agree,
        c.totals, c.cms_agree, c.cms, c.table, c.largest, c.revisions_agree, c.revisions,
        c.certified_names_agree, c.certified_names);
    for (const auto& n : c.notes) std::cout << "  " << n << "\n";
    for (const auto& failure : c.failures) std::cout << "  disagreement: " << failure << "\n";
    // At least 95 in 100 integrity verdicts must agree; with 200 checked that is 190. Multiplying
    // both sides avoids the rounding of an integer division.
    EXPECT_GE(c.integrity_agree * 100, c.integrity_checked * 95);
    // From here on no tolerance is given: apart from the cases excused above, every comparison has
    // to match.
    EXPECT_EQ(c.names_agree, c.names);
    EXPECT_EQ(c.times_agree, c.times);
    EXPECT_EQ(c.types_agree, c.types_);
    EXPECT_EQ(c.totals_agree, c.totals);
    EXPECT_EQ(c.cms_agree, c.cms);
    // Guards against rows that are never reached: a key that matches no signature, say after a
    // file is renamed, leaves the count short.
    EXPECT_EQ(c.table, expected_table().size());
    EXPECT_EQ(c.revisions_agree, c.revisions);
    EXPECT_EQ(c.certified_names_agree, c.certified_names);
}

}  // namespace validate_corpus
}  // namespace
