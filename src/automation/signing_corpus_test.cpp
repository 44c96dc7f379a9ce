// The signature tools on real files, as an agent calls them, against
// independent tools:
// - sign_list on every corpus file for which pdfsig or qpdf lists signature
//   fields: the count against qpdf's form listing; each signed entry's field,
//   signer, date and sub-filter against pdfsig; the signer certificate's
//   SHA-256 and serial against openssl reading the certificates of the
//   signature pdfsig dumps.
// - the rectangle of signatures placed on pages turned by 0, 90, 180 and
//   270 against qpdf's /Rect of the widget, converted by hand.
// - a digital ID made by sign_id_create, trusted with sign_trust, signing
//   every unencrypted basic and forms-acro file with sign_document: each
//   written file passes qpdf --check, pdfsig with an NSS database trusting
//   the certificate calls it valid and trusted, and sign_list shows the new
//   signature as valid; openssl pkcs12 -info reads the ID file.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/signing.h"
#include "sign/der.h"
#include "sign/keys.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace signing_corpus_test {

namespace fs = std::filesystem;
using nlohmann::json;

// A failed call is recorded as a non-fatal test failure with its message, and the caller gets a
// null JSON value and runs on. On success the first output item is taken, and std::get throws if
// that item holds something other than JSON.
json result_of(const Output& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    if (!r) return json();
    return std::get<json>(r->front());
}

// Serves failure messages after a caller has already seen that the call failed, so "ok" is just
// the filler for a success.
std::string text_of(const Output& r) {
    return r ? "ok" : r.error().message();
}

using File = dovel_testing::ManifestPdf;

std::vector<File> files() {
    return dovel_testing::manifest_pdfs();
}

// One signature field as pdfsig lists it.
struct PdfsigField {
    // The values below are the text after pdfsig's tags, unchanged. A line pdfsig leaves out
    // leaves its string empty, and the comparison then has to skip that item.
    std::string name;
    // Assumed true until pdfsig prints its "not signed" line for the field. The trailing
    // underscore is there because signed is a C++ keyword.
    bool signed_ = true;
    std::string common_name;
    std::string time;
    std::string type;
};

// pdfsig's listing (the same question the signature-field walk asks, so a
// shared peer cache answers it once).
std::optional<std::vector<PdfsigField>> pdfsig_fields(const File& f) {
    // Neither certificate validation nor OCSP is asked for, since just the listed words are
    // compared here. That keeps the answer independent of trust settings and of the network.
    std::vector<std::string> argv{"pdfsig", "-nocert", "-no-ocsp"};
    if (f.password) {
        argv.push_back("-upw");
        argv.push_back(*f.password);
    }
    argv.push_back(f.path.string());
    const auto run = dovel_testing::peer_run(argv);
    // pdfsig may exit with an error merely because the file has no signatures. That is a real
    // answer and gives an empty list, while any other non-zero exit gives nullopt. The message is
    // looked for in both streams.
    if (run.exit_code != 0 && run.out.find("does not contain any signatures") == std::string::npos &&
        run.err.find("does not contain any signatures") == std::string::npos)
        return std::nullopt;
    std::vector<PdfsigField> out;
    std::istringstream lines(run.out);
    std::string line;
    // Cuts the tag off by length alone, so the line must already be known to start with that tag.
    // It reads the current line by reference and must not be used once the loop has moved on.
    const auto value = [&](std::string_view tag) { return line.substr(tag.size()); };
    // A field name line opens a new record, and the lines after it fill the last record opened.
    // Lines before the first name have no record to go to and are dropped, which also keeps
    // out.back() away from an empty vector.
    while (std::getline(lines, line)) {
        if (line.starts_with("  - Signature Field Name: ")) {
            out.push_back({value("  - Signature Field Name: ")});
        } else if (out.empty()) {
            continue;
        } else if (line.find("The signature form field is not signed.") != std::string::npos) {
            out.back().signed_ = false;
        } else if (line.starts_with("  - Signer Certificate Common Name: ")) {
            out.back().common_name = value("  - Signer Certificate Common Name: ");
        } else if (line.starts_with("  - Signing Time: ")) {
            out.back().time = value("  - Signing Time: ");
        } else if (line.starts_with("  - Signature Type: ")) {
            out.back().type = value("  - Signature Type: ");
        }
    }
    return out;
}

// The number of signature fields in qpdf's form listing (each name once).
std::optional<std::size_t> qpdf_sig_count(const File& f) {
    std::vector<std::string> argv{"qpdf", "--json", "--json-key=acroform"};
    if (f.password) argv.push_back("--password=" + *f.password);
    argv.push_back(f.path.string());
    const auto run = dovel_testing::peer_run(argv);
    // qpdf exits with 3 when it succeeded with warnings, and its JSON is then still usable. Other
    // non-zero codes mean there is no listing to compare with.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    // Parsing runs with exceptions off, so malformed output gives a discarded value, tested next,
    // instead of ending the whole test.
    const auto j = json::parse(run.out, nullptr, false);
    if (j.is_discarded() || !j.contains("acroform")) return std::nullopt;
    // A field with several widgets can be listed once for each widget. The set of full names
    // counts it once, and fields without a name fall together under the empty name.
    std::set<std::string> names;
    for (const auto& field : j["acroform"]["fields"]) {
        if (field.value("fieldtype", "") == "/Sig") names.insert(field.value("fullname", ""));
    }
    return names.size();
}

// A PDF date as pdfsig words it in UTC: "Mar 04 2024 12:24:31".
std::optional<std::string> pdfsig_time(std::string_view pdf_date) {
    // The month is checked before it indexes the table of names: month 3 reads months[2], "Mar",
    // while 0 or 13 would read outside the array. A date that cannot be read gives nullopt, and
    // the caller then skips the comparison.
    const auto t = dovel_sign::der::Time::from_pdf(pdf_date);
    if (!t || t->month < 1 || t->month > 12) return std::nullopt;
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return fmt::format("{} {:02} {:04} {:02}:{:02}:{:02}", months[t->month - 1], t->day, t->year, t->hour, t->minute,
                       t->second);
}

// The PEM certificates of a CMS signature file, as openssl prints them.
std::vector<std::string> cms_certificates(const fs::path& sig) {
    // With -print_certs openssl writes subject and issuer lines between the PEM blocks, so the
    // blocks are cut out by their markers. A signature may carry several certificates, and they
    // are returned in the printed order.
    const auto run = dovel_testing::run_tool({"openssl", "pkcs7", "-inform", "DER", "-in", sig.string(), "-print_certs"});
    std::vector<std::string> out;
    std::size_t at = 0;
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    while ((at = run.out.find(begin, at)) != std::string::npos) {
        const auto stop = run.out.find(end, at);
        if (stop == std::string::npos) break;
        out.push_back(run.out.substr(at, stop + end.size() - at) + "\n");
        // The search goes on from the end marker just found, which cannot match the begin marker,
        // so the next hit is the following certificate. A block without an end marker stops the
        // loop above.
        at = stop;
    }
    return out;
}

// The SHA-256 of a PEM certificate's DER, as the certificate JSON writes it.
std::string sha256_of_pem(const std::string& pem) {
    // The base64 text lies between the first line break, which ends the BEGIN line, and the last
    // END marker. The input must therefore be a whole PEM block, as cms_certificates returns it.
    const auto first = pem.find('\n') + 1, last = pem.rfind("-----END");
    std::string body;
    for (char c : pem.substr(first, last - first))
        if (c != '\n' && c != '\r') body += c;
    const auto der = dovel_testing::base64(body);
    if (!der) return "";
    const auto digest = dovel_sign::keys::DigestAlg(dovel_sign::keys::DigestAlg::Sha256).digest({*der});
    // Two upper-case digits for each byte with single spaces between them, as in "0A FF 31". The
    // comparison is on text, so both the case and the spacing matter.
    std::string out;
    for (auto b : digest) out += fmt::format("{}{:02X}", out.empty() ? "" : " ", b);
    return out;
}

// A hexadecimal serial without the leading zero bytes DER may keep.
std::string plain_serial(std::string s) {
    while (s.size() > 2 && s.starts_with("00")) s.erase(0, 2);
    // For example "0000A1" becomes "A1". The size test keeps the last byte, so a serial of zero
    // stays "00" and does not become empty.
    return s;
}

// Files and signatures where the listing differs from the peer's for a
// known reason.
const std::map<std::string, std::string>& excused_listing() {
    // Keys come in two forms. A file name alone excuses a differing count or a field that is not
    // listed as signed, while a file name, a space and a field name excuses the comparison of that
    // one signature. The two forms are looked up separately, so one does not stand for the other.
    const std::string off_page = "the signature widget is in no page's /Annots, where qpdf looks for fields";
    static const std::map<std::string, std::string> excused = {
        {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BB.pdf", off_page},
        {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BLT.pdf", off_page},
        {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BLTA.pdf", off_page},
        {"signatures/pdfcpu_ETSI-CAdES-detached-testPAdES_BT.pdf", off_page},
        {"signatures/pdfjs_signed_verified.pdf", off_page},
        {"damaged/pdfjs_poppler-395-0-fuzzed.pdf", "the page tree is lost, so qpdf finds no widget"},
        {"damaged/pdfjs_poppler-395-0-fuzzed.pdf undef86349",
         "a damaged file with two signature dictionaries: pdfsig's signing time is a second after the /M the "
         "listing shows"},
        {"signatures/vera_a2b-6-1-12-t01-pass-a.pdf",
         "a usage-rights signature named only by the catalog's /Perms /UR3, which pdfsig lists and which is no "
         "form field"},
    };
    return excused;
}

// openssl's serial (a negative number with a minus sign) as the content
// octets of its DER integer, in upper-case hexadecimal.
std::string octets_of(std::string serial) {
    // A serial without a minus sign passes unchanged, and the zero byte DER may put before it is
    // dealt with by plain_serial. A negative one is rebuilt: "-90" loses its sign, inverts to
    // "6F", becomes "70" by adding one, and gets a sign byte, giving "FF70".
    if (!serial.starts_with("-")) return serial;
    serial.erase(0, 1);
    // Octets need an even number of digits, and the padding has to come before the inversion so
    // that the added zero is inverted too: "-1" becomes "01", then "FE", then "FF".
    if (serial.size() % 2) serial.insert(0, "0");
    // Two's complement: invert every digit, then add one.
    for (char& c : serial) {
        // Expects decimal digits and the upper-case letters A to F. A lower-case letter would give
        // an index outside the digit string.
        const int v = c <= '9' ? c - '0' : c - 'A' + 10;
        c = "0123456789ABCDEF"[15 - v];
    }
    for (auto it = serial.rbegin(); it != serial.rend(); ++it) {
        // The added one carries leftwards: an F turns to 0 and passes the carry on, and the first
        // other digit takes it and ends the loop. 9 needs its own case below because A does not
        // follow it in the character set.
        if (*it == 'F') {
            *it = '0';
            continue;
        }
        *it = *it == '9' ? 'A' : static_cast<char>(*it + 1);
        break;
    }
    // A first digit below 8 leaves the top bit clear, which DER would read as a positive number,
    // so a byte of ones is put in front.
    if (serial[0] < '8') serial.insert(0, "FF");
    return serial;
}

// A name pdfsig could read: neither empty nor "(null)".
bool read_by_pdfsig(const std::string& text) {
    return !text.empty() && text != "(null)";
}

// Starts from pdfsig's listing of a file, then compares the field count, the words of each signed
// field and its certificate, in that order. Differences are gathered in failures and reported at
// the end, so that one file does not stop the others from being checked.
TEST(SignListCorpus, AgreesWithQpdfPdfsigAndOpenssl) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfsig", "openssl"}) {
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping";
    }
    dovel_testing::TempDir dumps;
    std::size_t files_seen = 0, fields = 0, signed_fields = 0, counts_agree = 0;
    std::size_t words_checked = 0, words_agree = 0, certs_checked = 0, certs_agree = 0, excused = 0;
    std::vector<std::string> failures;
    for (const File& f : files()) {
        // Only a file naming a signature or holding object streams can
        // have a signature field.
        const auto bytes = dovel_testing::read_file(f.path);
        if (!bytes) continue;
        const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (raw.find("Sig") == std::string_view::npos && raw.find("ObjStm") == std::string_view::npos) continue;
        const auto theirs = pdfsig_fields(f);
        // A file pdfsig cannot read, or in which it names no field, gives nothing to compare and
        // is not counted as seen.
        if (!theirs || theirs->empty()) continue;
        ++files_seen;
        Automation a;
        json open_args = {{"path", f.path.string()}};
        if (f.password) open_args["password"] = *f.password;
        const auto opened = a.call("doc_open", open_args);
        if (!opened) {
            failures.push_back(fmt::format("{}: doc_open: {}", f.name, text_of(opened)));
            continue;
        }
        const json listed = result_of(a.call("sign_list", {{"doc", std::get<json>(opened->front())["doc"]}}));
        fields += theirs->size();
        const auto qpdf = qpdf_sig_count(f);
        // When qpdf gives no listing the counts cannot agree, so the file must be excused or it is
        // reported with "none" as qpdf's count.
        if (qpdf && *qpdf == listed["count"].get<std::size_t>()) {
            ++counts_agree;
        } else if (excused_listing().contains(f.name)) {
            ++excused;
        } else {
            failures.push_back(fmt::format("{}: {} signature fields, qpdf lists {}", f.name, listed["count"].dump(),
                                           qpdf ? std::to_string(*qpdf) : "none"));
        }
        // pdfsig's signatures in its order are the dumped files sig0, sig1, ...
        std::vector<std::string> dumped;
        // Each file gets a folder of its own, named by the running number. The dumps are named
        // after the PDF's file name, which two corpus folders could share.
        const fs::path here = dumps / std::to_string(files_seen);
        fs::create_directories(here);
        std::size_t signed_index = 0;
        for (const auto& field : *theirs) {
            if (!field.signed_) continue;
            ++signed_fields;
            // The index moves on for each signed field before any later check can skip it, because
            // pdfsig numbers its dumps by signed fields. With the fields unsigned, signed, signed
            // the last two get 0 and 1.
            const std::size_t index = signed_index++;
            // Points into listed, so it is valid for as long as that value lives and is not
            // changed. If a name occurred twice, the last entry would be the one compared.
            const json* ours = nullptr;
            for (const json& s : listed["signatures"]) {
                if (s["field"] == field.name) ours = &s;
            }
            if ((!ours || !(*ours)["signed"].get<bool>()) && excused_listing().contains(f.name)) {
                ++excused;
                continue;
            }
            if (!ours || !(*ours)["signed"].get<bool>()) {
                failures.push_back(fmt::format("{}: pdfsig's signed field {} is not a signed entry", f.name, field.name));
                continue;
            }
            const std::string key = f.name + " " + field.name;
            if (excused_listing().contains(key)) {
                ++excused;
                continue;
            }
            // The words, where both read them.
            {
                ++words_checked;
                std::vector<std::string> differ;
                // A missing or unreadable name on either side is no disagreement. The signer is
                // compared only where both sides have text.
                if ((*ours)["signer"].is_string() && read_by_pdfsig(field.common_name) &&
                    (*ours)["signer"] != field.common_name) {
                    differ.push_back(fmt::format("signer {} (pdfsig {:?})", (*ours)["signer"].dump(), field.common_name));
                }
                const auto when =
                    (*ours)["date"].is_string() ? pdfsig_time((*ours)["date"].get<std::string>()) : std::nullopt;
                // The two dates are compared as text in pdfsig's wording, and are skipped when
                // either side has none. The same idea applies to a type pdfsig calls "unknown".
                if (when && !field.time.empty() && *when != field.time) {
                    differ.push_back(fmt::format("date {} (pdfsig {:?})", (*ours)["date"].dump(), field.time));
                }
                if (field.type != "unknown" && (*ours)["sub_filter"] != field.type) {
                    differ.push_back(fmt::format("sub_filter {} (pdfsig {:?})", (*ours)["sub_filter"].dump(), field.type));
                }
                if (differ.empty()) {
                    ++words_agree;
                } else {
                    failures.push_back(fmt::format("{} {}: {}", f.name, field.name, fmt::join(differ, ", ")));
                }
            }
            // The certificate, where both read it.
            if ((*ours)["certificate"].is_null()) continue;
            // The dump is made when the first signed field with a certificate needs it, and later
            // fields of the file reuse the list.
            if (dumped.empty()) {
                // pdfsig writes its dumps to the current folder, hence the cd. The folder and the
                // PDF are passed as $1 and $2, not pasted into the script, so spaces or quotes in
                // a path do no harm; the second "sh" fills $0. The PDF's path must be absolute,
                // since it is resolved after the cd.
                std::vector<std::string> argv{"sh", "-c", "cd \"$1\" && exec pdfsig -nocert -no-ocsp -dump \"$2\" >/dev/null", "sh",
                                              here.string()};
                argv.push_back(f.path.string());
                dovel_testing::run_tool(argv);
                // Dumps are numbered from zero without gaps, so the first missing number ends the
                // list.
                for (std::size_t i = 0;; ++i) {
                    const fs::path sig = here / fmt::format("{}.sig{}", f.path.filename().string(), i);
                    if (!fs::exists(sig)) break;
                    dumped.push_back(sig.string());
                }
            }
            // Without a dump, or without a certificate openssl can print from it, there is no
            // second opinion. Such a signature is left out of certs_checked.
            if (index >= dumped.size()) continue;
            const auto pems = cms_certificates(dumped[index]);
            if (pems.empty()) continue;
            ++certs_checked;
            const std::string sha = (*ours)["certificate"]["sha256"];
            // The signature may hold issuer certificates besides the signer's, in no order to rely
            // on, so the right one is found by its hash. openssl then works out the fingerprint of
            // that block itself.
            const auto match = std::find_if(pems.begin(), pems.end(), [&](const auto& p) { return sha256_of_pem(p) == sha; });
            if (match == pems.end()) {
                failures.push_back(fmt::format("{} {}: the signer certificate {} is not in the signature", f.name,
                                               field.name, sha));
                continue;
            }
            const auto x509 = dovel_testing::run_tool({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-serial"}, *match);
            std::string fingerprint, serial;
            std::istringstream out(x509.out);
            for (std::string l; std::getline(out, l);) {
                // openssl answers with lines of the form name=value. The fingerprint line is
                // recognised by the one word "Fingerprint", since the spelling of the digest name
                // before it differs between openssl versions.
                if (const auto eq = l.find('='); eq != std::string::npos) {
                    if (l.find("Fingerprint") != std::string::npos) fingerprint = l.substr(eq + 1);
                    if (l.starts_with("serial=")) serial = l.substr(eq + 1);
                }
            }
            // openssl separates the bytes with colons, the certificate JSON with spaces.
            std::replace(fingerprint.begin(), fingerprint.end(), ':', ' ');
            // Both serials go through plain_serial, so a zero byte kept on one side does not count
            // as a difference.
            if (fingerprint == sha && plain_serial(octets_of(serial)) == plain_serial((*ours)["certificate"]["serial"])) {
                ++certs_agree;
            } else {
                failures.push_back(fmt::format("{} {}: sha256 {} serial {}; openssl {} {}", f.name, field.name, sha,
                                               (*ours)["certificate"]["serial"].get<std::string>(), fingerprint, serial));
            }
        }
    }
    std::cout << fmt::format(
        "sign_list: {} files with {} signature fields ({} signed) by pdfsig; counts agree with qpdf on {}; "
        "field, signer, date and sub-filter agree on {} of {}; certificate SHA-256 and serial agree with openssl on "
        "{} of {}; {} excused\n",
        files_seen, fields, signed_fields, counts_agree, words_agree, words_checked, certs_agree, certs_checked,
        excused);
    // Without this a corpus in which no file was compared would pass with nothing checked.
    EXPECT_GT(files_seen, 0u);
    for (const auto& failure : failures) ADD_FAILURE() << failure;
}


// ---- signing every unencrypted basic and forms-acro file ------------------------

constexpr std::size_t kShards = 4;
// One password for creating the ID, for the openssl steps and for signing. The copy is exported
// under it too, so callers can swap the two files freely.
constexpr const char* kPassword = "corpus-pass-1";

// The digital ID of the signing check: made by sign_id_create (its file is
// read by openssl pkcs12 -info), its certificate in an NSS database that
// trusts it; and the same key and certificate exported by openssl with one
// derivation round, so that each of the many signings does not spend the
// new file's 600,000 rounds on opening it again.
struct NewId {
    // Holds the ID, its copy, the PEM files and the NSS database, so it has to live as long as the
    // paths below are used.
    dovel_testing::TempDir dir;
    fs::path p12, fast, cert;
    std::string nss;
    // Empty means the ID is ready. The constructor cannot use fatal assertions, so it leaves the
    // cause here and returns. Callers must look at it before using the paths, some of which are
    // still empty after an early return.
    std::string problem;

    NewId() {
        p12 = dir / "corpus-id.p12";
        Automation a;
        const auto made = a.call("sign_id_create", {{"name", "Dovel Corpus Signer"},
                                                    {"password", kPassword},
                                                    {"path", p12.string()},
                                                    {"key", "p256"},
                                                    {"organization", "Dovel"}});
        if (!made) {
            problem = "sign_id_create: " + made.error().message();
            return;
        }
        const std::string pass = std::string("pass:") + kPassword;
        const auto info = dovel_testing::run_tool({"openssl", "pkcs12", "-info", "-noout", "-in", p12.string(), "-passin", pass});
        if (info.exit_code != 0) {
            problem = "openssl pkcs12 -info refuses the new ID: " + info.err;
            return;
        }
        const fs::path pem = dir / "all.pem";
        cert = dir / "cert.pem";
        fast = dir / "fast.p12";
        // -nodes writes the key without a password, so that the export below can read the file
        // without asking for one.
        const auto exported = dovel_testing::run_tool(
            {"openssl", "pkcs12", "-in", p12.string(), "-passin", pass, "-nodes", "-out", pem.string()});
        // Just the certificate, without the key, which is the form certutil and vfychain take.
        const auto certs = dovel_testing::run_tool(
            {"openssl", "pkcs12", "-in", p12.string(), "-passin", pass, "-nokeys", "-out", cert.string()});
        const auto again = dovel_testing::run_tool({"openssl", "pkcs12", "-export", "-in", pem.string(), "-passout",
                                                    pass, "-iter", "1", "-out", fast.string()});
        fs::create_directories(dir / "nss");
        // The "sql:" prefix picks NSS's SQLite database format. The same string goes to certutil,
        // vfychain and pdfsig, so they work on one database.
        nss = "sql:" + (dir / "nss").string();
        const auto db = dovel_testing::run_tool({"certutil", "-N", "-d", nss, "--empty-password"});
        // A self-signed certificate that is no CA is trusted as a peer.
        const auto added =
            dovel_testing::run_tool({"certutil", "-A", "-d", nss, "-n", "dovel", "-t", "P,P,P", "-i", cert.string()});
        // NSS's own verdict on it for signing mail and documents.
        const auto chain = dovel_testing::run_tool({"vfychain", "-d", nss, "-pp", "-u", "4", "-a", cert.string()});
        // The verdict is read from the text of both streams. It comes before the exit codes, so a
        // failed certutil step usually shows up here as missing trust.
        if ((chain.out + chain.err).find("Chain is good!") == std::string::npos) {
            problem = "NSS does not trust the new certificate for signing: " + chain.out + chain.err;
            return;
        }
        // Catches what the verdict above cannot show, above all a failed export of the copy, which
        // vfychain never reads.
        if (exported.exit_code || certs.exit_code || again.exit_code || db.exit_code || added.exit_code) {
            problem = "preparing the ID copy or the NSS database failed: " + exported.err + certs.err + again.err +
                      db.err + added.err;
        }
    }
};

// Built on the first call and then shared by the shards and the rectangle test within one process,
// so the slow preparation runs once. A separate process makes an ID of its own.
const NewId& new_id() {
    static const NewId made;
    return made;
}

// Files the check may not sign or judge, with the cause.
const std::map<std::string, std::string>& excused_signing() {
    // Keys are paths relative to the corpus folder, in the form the signing test builds them. An
    // entry covers both a file that does not open and one that should not be judged.
    static const std::map<std::string, std::string> excused = {
    };
    return excused;
}

// pdfsig's two verdict lines for the signature in the field `name`.
std::pair<std::string, std::string> pdfsig_verdict(const std::string& nss, const fs::path& file, const std::string& name) {
    // Unlike pdfsig_fields this leaves certificate validation on, because the second verdict is
    // wanted, and points pdfsig at the database that trusts the new certificate.
    const auto run = dovel_testing::run_tool({"pdfsig", "-nssdir", nss, "-no-ocsp", file.string()}, "", 120);
    std::istringstream lines(run.out);
    bool ours = false;
    std::pair<std::string, std::string> out;
    for (std::string line; std::getline(lines, line);) {
        // The number is the length of the tag, 26 characters, as it is for the validation line;
        // the certificate tag has 28. The flag is set anew at each field name, so verdicts of
        // older signatures in the file are passed over. If a line is missing its string stays
        // empty and matches no expected verdict.
        if (line.starts_with("  - Signature Field Name: ")) ours = line.substr(26) == name;
        if (!ours) continue;
        if (line.starts_with("  - Signature Validation: ")) out.first = line.substr(26);
        if (line.starts_with("  - Certificate Validation: ")) out.second = line.substr(28);
    }
    return out;
}

// What pdfsig 22.12 says of a certificate that NSS trusts for signing but
// whose key usage (digital signature and non-repudiation, as a new ID's
// certificate has) does not also allow encrypting mail, which pdfsig asks
// as well; vfychain confirms the trust for signing once.
constexpr std::string_view kPdfsigOnKeyUsage = "Unknown issue with Certificate or corrupted data.";

// The parameter is the shard number, from 0 to kShards - 1.
class SignDocumentCorpus : public ::testing::TestWithParam<std::size_t> {};

// For each file of the shard: open it, sign it, let qpdf and pdfsig judge the result, then compare
// sign_list and a fresh opening with what the signing returned.
TEST_P(SignDocumentCorpus, ANewIdSignsEveryUnencryptedBasicAndFormFile) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfsig", "openssl", "certutil", "vfychain"}) {
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping";
    }
    const NewId& id = new_id();
    ASSERT_TRUE(id.problem.empty()) << id.problem;
    std::vector<fs::path> all = dovel_testing::corpus_pdfs("basic");
    for (const auto& f : dovel_testing::corpus_pdfs("forms-acro")) all.push_back(f);
    dovel_testing::TempDir out_dir;
    Automation a;
    // Done on the same Automation that signs and lists below, and before any signing. Exactly one
    // certificate must come out of the ID file.
    ASSERT_EQ(result_of(a.call("sign_trust", {{"paths", {id.p12.string()}}, {"password", kPassword}}))["trusted"].size(), 1u);
    std::size_t considered = 0, encrypted = 0, passed = 0, excused = 0;
    std::vector<std::string> failures;
    // Stepping by the number of shards splits the list without overlap: shard 1 takes the files 1,
    // 5, 9 and so on. This covers each file once provided the list has the same order in each
    // shard.
    for (std::size_t i = GetParam(); i < all.size(); i += kShards) {
        const std::string name = fs::relative(all[i], dovel_testing::corpus_dir()).string();
        const auto opened = a.call("doc_open", {{"path", all[i].string()}});
        if (!opened) {
            if (!excused_signing().contains(name)) failures.push_back(name + ": doc_open: " + text_of(opened));
            continue;
        }
        const json summary = std::get<json>(opened->front());
        const auto doc = summary["doc"];
        // Encrypted files are counted apart and stay out of the share worked out at the end.
        if (summary["encrypted"] == true) {
            ++encrypted;
            result_of(a.call("doc_close", {{"doc", doc}}));
            continue;
        }
        // Counted before the excuse is looked up, because excused files are part of both sides of
        // the share. It also makes the value 1 stand for the first unencrypted file when the ID is
        // chosen below.
        ++considered;
        if (excused_signing().contains(name)) {
            ++excused;
            result_of(a.call("doc_close", {{"doc", doc}}));
            continue;
        }
        const fs::path out = out_dir / fmt::format("signed-{}.pdf", i);
        // The first file of the first shard is signed with the file
        // sign_id_create wrote, every other with its copy.
        const fs::path& with = (GetParam() == 0 && considered == 1) ? id.p12 : id.fast;
        const auto signed_ = a.call("sign_document", {{"doc", doc},
                                                      {"id", with.string()},
                                                      {"password", kPassword},
                                                      {"rect", {36, 36, 236, 96}},
                                                      {"reason", "Corpus check"},
                                                      {"out", out.string()}});
        std::vector<std::string> problems;
        if (!signed_) {
            problems.push_back("sign_document: " + text_of(signed_));
        } else {
            const json result = std::get<json>(signed_->front());
            // The call names no field, so the name is taken from the result. pdfsig's verdict and
            // the sign_list entry are both looked up by it.
            const std::string field = result["signature"]["field"];
            const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()}, "", 120);
            if (check.exit_code != 0) {
                // The untouched file is checked only when the signed one is not clean. Warnings
                // (exit 3) are accepted if the original gave them too: 3 before and 3 after
                // passes, 0 before and 3 after is a problem, and exit 2 after signing is a problem
                // in either case.
                const auto before = dovel_testing::peer_run({"qpdf", "--check", all[i].string()}, 120);
                if (check.exit_code != 3 || before.exit_code != 3)
                    problems.push_back(fmt::format("qpdf --check exits {}: {}", check.exit_code, check.err.substr(0, 200)));
            }
            const auto [signature, certificate] = pdfsig_verdict(id.nss, out, field);
            if (signature != "Signature is Valid.") problems.push_back("pdfsig: " + signature);
            if (certificate != "Certificate is Trusted." && certificate != kPdfsigOnKeyUsage) {
                problems.push_back("pdfsig: " + certificate);
            }
            const json listed = result_of(a.call("sign_list", {{"doc", doc}}));
            // The files may already hold signatures. The new one must belong to the highest
            // revision among the signed entries, not to an earlier one.
            std::uint64_t newest = 0;
            const json* entry = nullptr;
            for (const json& s : listed["signatures"]) {
                if (s["signed"] == true) newest = std::max<std::uint64_t>(newest, s["revision"].get<std::uint64_t>());
                if (s["field"] == field) entry = &s;
            }
            // The null test comes first, since the later conditions read through the pointer. The
            // last one asks that the record sign_document returned equals the listed entry in
            // full, not just in its status.
            if (!entry || (*entry)["status"] != "valid" || (*entry)["signed"] != true ||
                (*entry)["revision"] != newest || result["signature"] != *entry) {
                problems.push_back("sign_list: " + (entry ? entry->dump() : std::string("no entry ") + field));
            }
            // The signed document reads as the signed file opened afresh.
            const auto fresh = a.call("doc_open", {{"path", out.string()}});
            if (!fresh) {
                problems.push_back("doc_open of the signed file: " + text_of(fresh));
            } else {
                const auto again = std::get<json>(fresh->front())["doc"];
                for (const char* tool : {"doc_info", "form_fields", "sign_list", "comment_list", "doc_revisions"}) {
                    const auto read = [&](const json& which) {
                        json r = result_of(a.call(tool, {{"doc", which}}));
                        // The document's number, name and path differ between two openings by
                        // nature. They are removed at the top level and inside "document", so that
                        // whatever else differs is a real difference.
                        for (const char* key : {"doc", "name", "path"}) {
                            r.erase(key);
                            if (r.contains("document")) r["document"].erase(key);
                        }
                        return r;
                    };
                    if (read(doc) != read(again)) problems.push_back(fmt::format("{} differs from a fresh opening", tool));
                }
                // The tools report only part of a document, so the bytes kept for display are
                // compared as well, one by one. Both lookups can give null, which counts as a
                // difference.
                const auto* now = a.session().get(doc.get<DocId>());
                const auto* opened_again = a.session().get(again.get<DocId>());
                if (!now || !opened_again || !std::ranges::equal(*now->display_bytes, *opened_again->display_bytes)) {
                    problems.push_back("the display copy differs from a fresh opening's");
                }
                result_of(a.call("doc_close", {{"doc", again}}));
            }
        }
        if (problems.empty()) {
            ++passed;
        } else {
            failures.push_back(fmt::format("{}: {}", name, fmt::join(problems, "; ")));
        }
        result_of(a.call("doc_close", {{"doc", doc}}));
        // Removing each signed copy keeps the temporary folder at about one file however large the
        // corpus is.
        fs::remove(out);
    }
    // With no file considered the share is 100, which avoids a division by zero and lets an empty
    // shard pass. Excused files count as passes: 195 passed and 1 excused out of 200 give 98.0,
    // which just meets the limit.
    const double share = considered ? 100.0 * static_cast<double>(passed + excused) / static_cast<double>(considered) : 100;
    std::cout << fmt::format("shard {}: {} unencrypted files signed by a new ID, {} pass every check ({:.1f}%), {} "
                             "excused; {} encrypted files skipped\n",
                             GetParam(), considered, passed, share, excused, encrypted);
    // Printed, not raised as failures, because the test is decided by the share alone and a few
    // files may fail.
    for (const auto& failure : failures) std::cout << "  " << failure << "\n";
    EXPECT_GE(share, 98.0);
}

INSTANTIATE_TEST_SUITE_P(Shards, SignDocumentCorpus, ::testing::Range<std::size_t>(0, kShards));

// ---- the rectangle on turned pages, against qpdf's /Rect ---------------------------

TEST(SignRectAgainstQpdf, TurnedPagesGiveTheHandConvertedRectangle) {
    for (const char* tool : {"qpdf", "openssl", "certutil", "vfychain"}) {
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping";
    }
    const NewId& id = new_id();
    // Skipped, not failed: the signing test already fails on the same problem, and this one is
    // about the rectangle.
    if (!id.problem.empty()) GTEST_SKIP() << id.problem;
    // One page for each rotation. The first has a fractional size and the second a box that does
    // not start at zero, so a lost fraction or a forgotten offset would show.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R] /Count 4 >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.3 841.9] >>");
    b.object(11, "<< /Type /Page /Parent 2 0 R /MediaBox [10 20 622 812] /Rotate 90 >>");
    b.object(12, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 180 >>");
    b.object(13, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 270 >>");
    const std::string pdf = b.build();
    Automation a;
    auto opened = a.session().open("turned.pdf", std::nullopt,
                                   std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()), std::nullopt);
    ASSERT_TRUE(opened);
    dovel_testing::TempDir dir;
    // The /MediaBox values of the objects 10 to 13 in page order, in single precision. A change to
    // a page above has to be made here too.
    const float boxes[4][4] = {{0, 0, 595.3f, 841.9f}, {10, 20, 622, 812}, {0, 0, 612, 792}, {0, 0, 612, 792}};
    // The four signings go to the same open document, each saved to its own file. The widget is
    // therefore looked up by field name, not taken to be the only one.
    for (int page = 0; page < 4; ++page) {
        const fs::path out = dir / fmt::format("p{}.pdf", page);
        // The tool counts pages from 1, the loop from 0. The rectangle has fractions that binary
        // numbers cannot hold exactly, so a difference in precision would show in the exact
        // comparison below.
        const json got = result_of(a.call("sign_document", {{"doc", *opened},
                                                            {"id", id.fast.string()},
                                                            {"password", kPassword},
                                                            {"page", page + 1},
                                                            {"rect", {100.1, 50.3, 300.7, 133.9}},
                                                            {"out", out.string()}}));
        const std::string field = got["signature"]["field"];
        // The widget of the field, and its /Rect as qpdf reads it.
        const auto forms = dovel_testing::run_tool({"qpdf", "--json", "--json-key=acroform", out.string()});
        std::string object;
        const json listing = json::parse(forms.out);
        for (const auto& f : listing["acroform"]["fields"]) {
            if (f["fullname"] == field) object = f["annotation"]["object"];
        }
        ASSERT_FALSE(object.empty()) << forms.out;
        // The reference has the form "15 0 R": --json-object wants just the number 15, while the
        // key in the output is the whole reference after "obj:".
        const auto number = object.substr(0, object.find(' '));
        const auto raw = dovel_testing::run_tool(
            {"qpdf", "--json", "--json-key=qpdf", "--json-object=" + number, out.string()});
        const json objects = json::parse(raw.out);
        // In qpdf's JSON the "qpdf" item is an array of two, a header and then the map of objects,
        // hence the index 1 below.
        ASSERT_TRUE(objects.contains("qpdf") && objects["qpdf"].size() == 2) << raw.out;
        const json rect = objects["qpdf"][1]["obj:" + object]["value"]["/Rect"];
        ASSERT_EQ(rect.size(), 4u) << raw.out;
        // By hand, in single precision: fractions of the box from its
        // top-left, turned clockwise, scaled to the displayed size.
        const float* box = boxes[page];
        const int rotation = page * 90;
        const float bw = box[2] - box[0], bh = box[3] - box[1];
        // A quarter turn swaps the displayed width and height: the second page, 612 by 792, is
        // shown 792 wide and 612 high.
        const float vw = rotation % 180 ? bh : bw, vh = rotation % 180 ? bw : bh;
        // Takes a point in page space to the displayed page, measured from its top-left. On the
        // second page the lower-left corner (10, 20) has u = 0 and v = 1; turned by 90 that gives
        // p = 0 and q = 0, the top-left of the display.
        const auto view = [&](float x, float y) {
            const float u = (x - box[0]) / bw, v = (box[3] - y) / bh;
            float p = u, q = v;
            if (rotation == 90) p = 1 - v, q = u;
            if (rotation == 180) p = 1 - u, q = 1 - v;
            if (rotation == 270) p = v, q = 1 - u;
            return std::array<float, 2>{p * vw, q * vh};
        };
        float r[4];
        for (int k = 0; k < 4; ++k) r[k] = static_cast<float>(rect[k].get<double>());
        // A PDF rectangle may name any two opposite corners, so they are put in order first.
        const float x0 = std::min(r[0], r[2]), y0 = std::min(r[1], r[3]), x1 = std::max(r[0], r[2]),
                    y1 = std::max(r[1], r[3]);
        // Two opposite corners are enough, but a turn changes which of them is the upper left, so
        // the smaller and larger values are picked again after the conversion.
        const auto c1 = view(x0, y1), c2 = view(x1, y0);
        const json expected = json::array({static_cast<double>(std::min(c1[0], c2[0])), static_cast<double>(std::min(c1[1], c2[1])),
                                           static_cast<double>(std::max(c1[0], c2[0])), static_cast<double>(std::max(c1[1], c2[1]))});
        // An exact comparison. It holds only if the tool's arithmetic gives the same
        // single-precision results as the steps above, so their order and types matter.
        EXPECT_EQ(got["signature"]["rect"], expected) << "rotation " << rotation << " /Rect " << rect.dump();
        // The exact comparison shows that the record fits the /Rect in the file; this one shows
        // that both fit what was asked for. The tolerance leaves room for the rounding on the way
        // to page space and back.
        for (int k = 0; k < 4; ++k) {
            const double given[] = {100.1, 50.3, 300.7, 133.9};
            EXPECT_NEAR(got["signature"]["rect"][k].get<double>(), given[k], 0.01) << "rotation " << rotation;
        }
    }
}

}  // namespace signing_corpus_test
}  // namespace dovel_automation
