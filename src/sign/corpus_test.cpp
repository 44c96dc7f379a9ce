// The DER reader, names, times, public keys and digests against OpenSSL's
// command line on the real signatures and files of the shared corpus.
//
// Signatures are found from their /ByteRange (the gap between the two signed
// ranges is the /Contents string) and compared both ways with the ranges
// pdfsig lists; their certificates are taken by `openssl pkcs7 -print_certs`
// and each one is compared with `openssl x509`.
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sign/cms.h"
#include "sign/der.h"
#include "sign/test_support.h"
#include "sign/keys.h"
#include "sign/x509.h"

namespace dovel_sign {
namespace {

using der::Bytes;
using der::Tlv;
using der::View;
using Gap = std::pair<std::uint64_t, std::uint64_t>;  // [start, end) of /Contents

// The share of subjects and issuers that must display as OpenSSL shows them
// (measured: every one of the 100). A certificate that differs is listed
// with both texts, and one whose name holds a value of a type OpenSSL dumps
// as hex is listed as such.
constexpr double kNameShare = 1.0;

// Both tests' peers are needed: the shared corpus and the openssl tool. pdfsig is not asked for
// here, because corpus_signatures() can work without it and looks for it on its own.
bool have_peers() {
    return dovel_testing::corpus_available() && dovel_testing::have_tool("openssl");
}

// Copies by length, so zero bytes inside DER survive on their way to the standard input of a tool.
std::string as_text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Whitespace passes because a PDF hexadecimal string may be broken over lines; an empty text does
// not pass. The casts to unsigned char matter: the cctype functions are undefined for negative
// char values, and the text tested here can be raw binary from a file.
bool is_hex_text(std::string_view t) {
    return !t.empty() && std::ranges::all_of(t, [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) ||
               std::isspace(static_cast<unsigned char>(c));
    });
}

// One /ByteRange [a b c d] of a file: the gap [a+b, c), whether its object
// is a usage-rights signature (/UR3, which pdfsig does not list: it lists
// form fields), and the /Contents hexadecimal string: the gap when it holds
// one (with or without its delimiters), else the /Contents of the same object.
struct Found {
    // Serves as the identity of a signature: duplicates are dropped by it, and it is what gets
    // compared with pdfsig's listing.
    Gap gap;
    std::array<std::uint64_t, 4> range{};  // the /ByteRange as written
    bool usage_rights = false;
    std::optional<std::string> hex;
};

// Scans the raw bytes of the file for the name instead of parsing PDF objects, so a /ByteRange
// inside a compressed stream is not seen. For [0 100 300 50] the gap is [0 + 100, 300), that is
// bytes 100 to 299, where the /Contents string should lie.
std::vector<Found> byte_ranges(const std::string& s) {
    std::vector<Found> found;
    std::set<Gap> seen;
    for (std::size_t at = s.find("/ByteRange"); at != std::string::npos;
         at = s.find("/ByteRange", at + 1)) {
        // 10 is the length of "/ByteRange"; the scan goes on with the first character after the
        // name.
        std::size_t p = at + 10;
        while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
        // A name that is not followed by an array, such as a mention in plain text, is no
        // signature and is passed over.
        if (p >= s.size() || s[p] != '[') continue;
        ++p;
        std::uint64_t v[4];
        int n = 0;
        // Reads up to four unsigned decimal numbers. The first thing that is not a digit ends the
        // loop, so a minus sign or a closing bracket leaves n below 4 and the entry is dropped
        // below. Whatever follows the fourth number is not looked at.
        while (n < 4) {
            while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
            if (p >= s.size() || !std::isdigit(static_cast<unsigned char>(s[p]))) break;
            std::uint64_t x = 0;
            while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p])))
                x = x * 10 + (s[p++] - '0');
            v[n++] = x;
        }
        if (n != 4) continue;
        Found f;
        // The second number is a length but the third is an offset, which is why the start is a
        // sum and the end is taken as it stands.
        f.gap = {v[0] + v[1], v[2]};
        f.range = {v[0], v[1], v[2], v[3]};
        // The same signature written again by a later update counts once.
        if (!seen.insert(f.gap).second) continue;
        // The enclosing object is bounded by plain text search: back to the nearest " obj",
        // forward to the next "endobj". The leading space keeps the search from matching the end
        // of an earlier "endobj". With no match behind, the object starts at the beginning of the
        // file.
        const std::size_t obj = s.rfind(" obj", at);
        const std::size_t obj_start = obj == std::string::npos ? 0 : obj;
        // find() gives npos when no "endobj" follows, and std::min then turns that into the end of
        // the file.
        const std::size_t obj_end = std::min(s.find("endobj", at), s.size());
        const std::string_view object = std::string_view(s).substr(obj_start, obj_end - obj_start);
        f.usage_rights = object.find("/UR3") != std::string_view::npos;
        // An empty, reversed or out-of-file gap must not reach substr() with these offsets; such
        // an entry keeps an empty hex and is left to the /Contents lookup below.
        if (f.gap.second > f.gap.first && f.gap.second <= s.size()) {
            std::string_view g =
                std::string_view(s).substr(f.gap.first, f.gap.second - f.gap.first);
            // The gap may or may not include the angle brackets. They are removed only as a pair,
            // so a gap with just one of them fails the hexadecimal test and falls through to the
            // lookup below.
            if (g.starts_with('<') && g.ends_with('>')) g = g.substr(1, g.size() - 2);
            if (is_hex_text(g)) f.hex = std::string(g);
        }
        // Second way to the contents, for ranges whose gap does not hold the string: look in the
        // text of the object that holds the /ByteRange.
        if (!f.hex) {
            const std::size_t c = object.find("/Contents");
            // 9 is the length of "/Contents". When the name is absent q starts at the end of the
            // object, so both the whitespace loop and the bracket test below are skipped.
            std::size_t q = c == std::string_view::npos ? object.size() : c + 9;
            while (q < object.size() && std::isspace(static_cast<unsigned char>(object[q]))) ++q;
            if (q < object.size() && object[q] == '<') {
                // The string ends at the first '>'. A dictionary opening with "<<" is refused too,
                // since its second '<' is not a hexadecimal digit.
                const std::size_t close = object.find('>', q);
                if (close != std::string_view::npos &&
                    is_hex_text(object.substr(q + 1, close - q - 1)))
                    f.hex = std::string(object.substr(q + 1, close - q - 1));
            }
        }
        // An entry without readable contents is still returned, so that its gap takes part in the
        // comparison with pdfsig and the caller can count it.
        found.push_back(std::move(f));
    }
    return found;
}

// The gaps between the two signed ranges pdfsig lists ("[0 - 100], [200 - 300]").
std::set<Gap> pdfsig_gaps(const std::string& out) {
    // A set, because the order of pdfsig's listing need not be the order in which byte_ranges()
    // meets the signatures in the file.
    std::set<Gap> gaps;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("Signed Ranges: [");
        if (at == std::string::npos) continue;
        unsigned long long a, b, c, d;
        // pdfsig prints start and end offsets, not lengths, so no addition is needed here: "[0 -
        // 100], [200 - 300]" gives the gap {100, 200}. A line from which four numbers cannot be
        // read adds nothing, and the set comparison then shows the missing gap.
        if (std::sscanf(line.c_str() + at, "Signed Ranges: [%llu - %llu], [%llu - %llu]", &a, &b,
                        &c, &d) == 4)
            gaps.insert({b, c});
    }
    return gaps;
}

// One signature ready for the tests. The file name is relative to the corpus directory: it labels
// messages, is the key into kCmsExcused, and is joined to the directory again when the signed
// bytes are read. The range is kept so that those bytes can be cut out later.
struct Signature {
    std::string file;
    Bytes contents;
    std::array<std::uint64_t, 4> range{};
};

// Every signature of the corpus with its /Contents; fails the test when the
// form-field signatures of a file and pdfsig's differ.
std::vector<Signature> corpus_signatures(std::size_t& files_signed, std::size_t& usage_rights,
                                         std::size_t& unreadable) {
    std::vector<Signature> out;
    // The three counters are pure outputs; whatever the caller had in them is discarded.
    files_signed = usage_rights = unreadable = 0;
    // Without pdfsig the signatures are still collected and returned, and only the cross-check of
    // their gaps is left out, with a line printed to say so.
    const bool pdfsig = dovel_testing::have_tool("pdfsig");
    if (!pdfsig) std::printf("pdfsig not found; signatures are not compared with its listing\n");
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        const auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        const std::string s(bytes->begin(), bytes->end());
        const std::string name =
            std::filesystem::relative(path, dovel_testing::corpus_dir()).string();
        const std::vector<Found> found = byte_ranges(s);
        // Usage-rights signatures are left out on our side because pdfsig does not list them; with
        // them in, the sets would differ for each file that has one.
        std::set<Gap> fields;
        for (const Found& f : found)
            if (!f.usage_rights) fields.insert(f.gap);
        // A signed signature keeps its ranges and contents outside compressed
        // object streams; only files naming either can hold one.
        if (pdfsig &&
            (s.find("/ByteRange") != std::string::npos || s.find("/ObjStm") != std::string::npos)) {
            // Only the listed ranges are wanted here, so certificate validation and OCSP requests
            // are switched off.
            const auto run =
                dovel_testing::peer_run({"pdfsig", "-nocert", "-no-ocsp", path.string()});
            EXPECT_EQ(fields, pdfsig_gaps(run.out)) << name;
        }
        // Counts a file with at least one usable /ByteRange, even if none of its signatures has
        // readable contents.
        if (!found.empty()) ++files_signed;
        for (const Found& f : found) {
            // A usage-rights signature is counted and then handled like the others: it is returned
            // when its contents were read. One without hexadecimal contents is counted in both
            // usage_rights and unreadable.
            if (f.usage_rights) ++usage_rights;
            if (!f.hex) {
                ++unreadable;
                std::printf("  no hexadecimal /Contents: %s\n", name.c_str());
                continue;
            }
            out.push_back({name, dovel_sign::testing::hex(*f.hex), f.range});
        }
    }
    return out;
}

// The DER certificates OpenSSL finds in a CMS SignedData.
std::vector<Bytes> openssl_certificates(const Bytes& cms) {
    // The tool writes the certificates as PEM blocks among other text, and the loop below picks
    // out the blocks and decodes them to DER.
    const auto run = dovel_testing::run_tool({"openssl", "pkcs7", "-inform", "DER", "-print_certs"},
                                             as_text(cms));
    std::vector<Bytes> certs;
    // A refusal by OpenSSL and a signature without certificates look the same to the caller: an
    // empty list.
    if (run.exit_code != 0) return certs;
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----",
                               kEnd = "-----END CERTIFICATE-----";
    for (std::size_t at = run.out.find(kBegin); at != std::string::npos;
         at = run.out.find(kBegin, at + 1)) {
        const std::size_t body = at + kBegin.size();
        const std::size_t end = run.out.find(kEnd, body);
        // A block without its end marker stops the search; the certificates gathered so far are
        // still returned.
        if (end == std::string::npos) break;
        std::string b64;
        // PEM breaks its base64 into lines, and the line ends are removed before decoding. A block
        // that does not decode is left out of the list.
        for (char c : std::string_view(run.out).substr(body, end - body))
            if (!std::isspace(static_cast<unsigned char>(c))) b64 += c;
        if (auto der = dovel_testing::base64(b64)) certs.push_back(std::move(*der));
    }
    return certs;
}

// Whether every element below `t` re-encodes to its own bytes.
bool reencodes(const Tlv& t, int depth = 0) {
    // Bounds the recursion on deeply nested input; an element more than 64 levels down counts as
    // not re-encoding, which fails the whole tree.
    if (depth > 64) return false;
    Bytes again;
    // Bit 0x20 of an ASN.1 tag octet marks a constructed element, whose contents are further
    // elements. A primitive one has nothing below it and is rebuilt straight from its contents.
    if (t.tag & 0x20) {
        auto kids = t.children();
        if (!kids) return false;
        Bytes body;
        for (const Tlv& k : *kids) {
            if (!reencodes(k, depth + 1)) return false;
            // The child's original bytes can stand in for its re-encoding because the call above
            // has just shown the two to be equal.
            body.insert(body.end(), k.raw.begin(), k.raw.end());
        }
        again = der::tlv(t.tag, body);
    } else {
        again = der::tlv(t.tag, t.contents);
    }
    // Compares header and contents together, so a length written in a longer form than der::tlv()
    // uses makes the element fail even if its contents are right.
    return std::equal(again.begin(), again.end(), t.raw.begin(), t.raw.end());
}

// The short names display uses; other types by dotted OID.
std::string short_type(const std::string& oid) {
    // Keyed by dotted OID because the openssl call asks for types in that form. These labels must
    // match the ones x509::Name::display() uses, or the name comparison fails.
    static const std::map<std::string, std::string> names = {
        {"2.5.4.3", "CN"},
        {"2.5.4.6", "C"},
        {"2.5.4.7", "L"},
        {"2.5.4.8", "ST"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"1.2.840.113549.1.9.1", "E"},
    };
    const auto it = names.find(oid);
    return it == names.end() ? oid : it->second;
}

// OpenSSL's RFC 2253 text with dotted types, turned back into stored order
// and our display form; none when a value is dumped as hex (a type OpenSSL
// does not show as a string).
std::optional<std::string> display_from_rfc2253(std::string_view s) {
    std::vector<std::string> pieces;
    std::string cur;
    bool dumped = false;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const char c = s[k];
        if (c == '\\' && k + 1 < s.size()) {
            const auto hexval = [](char h) {
                return std::isxdigit(static_cast<unsigned char>(h))
                           ? (std::isdigit(static_cast<unsigned char>(h))
                                  ? h - '0'
                                  : (std::tolower(h) - 'a' + 10))
                           : -1;
            };
            // A backslash with two hexadecimal digits stands for one byte: \C3\A9 becomes the two
            // UTF-8 bytes of one accented letter. The index moves two further here and the loop
            // adds the third step.
            if (k + 2 < s.size() && hexval(s[k + 1]) >= 0 && hexval(s[k + 2]) >= 0) {
                cur += static_cast<char>(hexval(s[k + 1]) * 16 + hexval(s[k + 2]));
                k += 2;
            } else {
                // Otherwise the backslash protects a single character, which is taken literally
                // and so can neither split the name nor count as a hex dump mark.
                cur += s[++k];
            }
        } else if (c == ',' || c == '+') {
            // The plus sign, which joins several values of one name element, cuts the text just as
            // a comma does, so each value becomes a piece of its own.
            pieces.push_back(cur);
            cur.clear();
        } else {
            // An unescaped '#' directly after the equals sign opens a hex dump of the value. A
            // value that really begins with '#' arrives escaped and takes the branch above, so it
            // does not set the flag.
            if (c == '#' && !cur.empty() && cur.back() == '=') dumped = true;
            cur += c;
        }
    }
    // The last piece has no separator behind it. The test keeps an empty name from yielding an
    // empty piece, so its display form is an empty string.
    if (!s.empty()) pieces.push_back(cur);
    if (dumped) return std::nullopt;
    std::reverse(pieces.begin(), pieces.end());
    std::string out;
    for (const std::string& p : pieces) {
        const auto eq = p.find('=');
        if (!out.empty()) out += ", ";
        // The cut is at the first '=', which ends the type; later ones belong to the value. The
        // second substr() starts at the sign itself and so carries it into the output.
        out += short_type(p.substr(0, eq)) + p.substr(eq);
    }
    return out;
}

// Returns the rest of the first line that begins with the prefix, or an empty string when there is
// none. The prefix must match from the first column, so indentation is part of it, as in the key
// algorithm lookup of expected_description().
std::string line_value(const std::string& out, std::string_view prefix) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    return {};
}

// "Aug  3 12:52:19 2020 GMT" as a time.
std::optional<der::Time> openssl_time(const std::string& s) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char mon[4] = {};
    unsigned d, h, mi, se, y;
    // %u skips leading blanks, which is what lets the padded day in "Aug  3" through. The return
    // value counts conversions only, so the trailing GMT is not enforced by it.
    if (std::sscanf(s.c_str(), "%3s %u %u:%u:%u %u GMT", mon, &d, &h, &mi, &se, &y) != 6)
        return std::nullopt;
    // The table counts from 0 and der::Time from 1: "Aug" is found at index 7 and becomes month 8.
    // An unknown month name gives no time.
    for (std::uint32_t m = 0; m < 12; ++m)
        if (std::string_view(mon) == months[m]) return der::Time{y, m + 1, d, h, mi, se};
    return std::nullopt;
}

// What describe() should say, from `openssl x509 -text`.
std::string expected_description(const std::string& text) {
    // The twelve spaces are the indentation at which OpenSSL prints this line; line_value()
    // matches from the start of the line and would find nothing without them.
    const std::string alg = line_value(text, "            Public Key Algorithm: ");
    if (alg == "rsaEncryption") {
        // Stays 0 when the size is not found, so the result reads "RSA 0-bit" and the comparison
        // with describe() shows it.
        unsigned bits = 0;
        const auto at = text.find("Public-Key: (");
        if (at != std::string::npos) std::sscanf(text.c_str() + at, "Public-Key: (%u bit)", &bits);
        return fmt::format("RSA {}-bit", bits);
    }
    if (alg == "id-ecPublicKey") {
        static const std::map<std::string, std::string> curves = {
            {"prime256v1", "P-256"},
            {"secp384r1", "P-384"},
            {"secp521r1", "P-521"},
            {"brainpoolP256r1", "brainpoolP256r1"},
            {"brainpoolP384r1", "brainpoolP384r1"},
            {"brainpoolP512r1", "brainpoolP512r1"},
        };
        const auto at = text.find("ASN1 OID: ");
        if (at != std::string::npos) {
            // 10 is the length of "ASN1 OID: ", and the name runs to the end of that line: "ASN1
            // OID: prime256v1" leads to "ECDSA P-256".
            const std::string name = text.substr(at + 10, text.find('\n', at) - at - 10);
            const auto it = curves.find(name);
            if (it != curves.end()) return "ECDSA " + it->second;
        }
        // Reached for a curve outside the table and for a key whose text names no curve. The
        // caller then expects describe() to begin with "unsupported (".
        return "unsupported";
    }
    if (alg == "ED25519") return "Ed25519";
    return "unsupported";
}

// Takes each distinct certificate through four comparisons: re-encoding of its bytes, both names,
// both dates and the public key. An ASSERT ends the whole test, so it guards steps on which later
// ones depend, while plain mismatches are recorded and the walk goes on.
TEST(SignCorpus, CertificatesOfEverySignatureAgainstOpenSsl) {
    if (!have_peers()) GTEST_SKIP() << dovel_testing::kNoCorpus << " (or openssl is missing)";
    std::size_t files_signed = 0, usage_rights = 0, unreadable = 0;
    const auto signatures = corpus_signatures(files_signed, usage_rights, unreadable);
    // Holds whole DER encodings, so a certificate carried by several signatures is compared and
    // counted once.
    std::set<Bytes> seen;
    std::size_t certs = 0, walked = 0, names = 0, name_checks = 0, times = 0, keys = 0,
                unsupported = 0;
    std::vector<std::string> excused;
    std::size_t no_certs = 0, cms_read = 0;
    for (const Signature& sig : signatures) {
        // The SignedData reads as one BER element followed by padding zeros.
        auto cms = Tlv::read(sig.contents, true);
        if (cms) {
            ++cms_read;
            // Space for /Contents is reserved before the signature is made, and the unused rest is
            // filled with zeros. Anything else after the element means that its end was read
            // wrongly.
            EXPECT_TRUE(std::ranges::all_of(cms->rest, [](std::uint8_t b) { return b == 0; }))
                << sig.file;
        } else {
            ADD_FAILURE() << sig.file << ": " << cms.error().message();
        }
        const auto found = openssl_certificates(sig.contents);
        if (found.empty()) {
            // Reported but not a failure, since a signature may carry no certificate that OpenSSL
            // can list.
            ++no_certs;
            std::printf("  OpenSSL reads no certificate from the /Contents of %s\n",
                        sig.file.c_str());
        }
        for (const Bytes& cert : found) {
            if (!seen.insert(cert).second) continue;
            ++certs;
            const std::string where = fmt::format("{} (certificate {})", sig.file, certs);
            auto top = Tlv::only(cert, false);
            ASSERT_TRUE(top) << where << ": " << top.error().message();
            if (reencodes(*top))
                ++walked;
            else
                ADD_FAILURE() << where << ": an element does not re-encode to its bytes";

            const auto tbs_kids = top->children().value_or(std::vector<Tlv>{});
            ASSERT_FALSE(tbs_kids.empty()) << where;
            // The first child of a certificate is its TBSCertificate, whose fields hold the names,
            // dates and key.
            auto fields = tbs_kids[0].children();
            ASSERT_TRUE(fields) << where;
            // Tag 0xA0 is the optional explicit version, absent in version 1 certificates. With it
            // the issuer is at index 3, without it at index 2; the other fields move along in the
            // same way.
            const std::size_t base = !fields->empty() && (*fields)[0].tag == 0xA0 ? 1 : 0;
            ASSERT_GE(fields->size(), base + 6) << where;
            const Tlv& issuer_el = (*fields)[base + 2];
            const Tlv& validity = (*fields)[base + 3];
            const Tlv& subject_el = (*fields)[base + 4];
            const Tlv& spki = (*fields)[base + 5];

            // One run supplies everything compared below. RFC2253 together with oid gives the
            // escaped, reversed form with dotted types that display_from_rfc2253() takes apart.
            const auto run = dovel_testing::run_tool(
                {"openssl", "x509", "-inform", "DER", "-noout", "-nameopt", "RFC2253", "-nameopt",
                 "oid", "-subject", "-issuer", "-dates", "-text"},
                as_text(cert));
            ASSERT_EQ(run.exit_code, 0) << where << run.err;

            for (const auto& [el, label] :
                 {std::pair{&subject_el, "subject="}, std::pair{&issuer_el, "issuer="}}) {
                auto name = x509::Name::parse(*el);
                ASSERT_TRUE(name) << where << ": " << name.error().message();
                const auto want = display_from_rfc2253(line_value(run.out, label));
                // Counted before the outcome is known, so names that are excused below stay in the
                // total and lower the share.
                ++name_checks;
                if (!want) {
                    excused.push_back(fmt::format(
                        "{} {}: OpenSSL dumps a value of a non-string type as hex", where, label));
                    continue;
                }
                if (name->display() == *want)
                    ++names;
                else
                    excused.push_back(fmt::format("{} {}: ours \"{}\", OpenSSL \"{}\"", where,
                                                  label, name->display(), *want));
            }

            auto validity_kids = validity.children();
            ASSERT_TRUE(validity_kids && validity_kids->size() == 2) << where;
            auto not_before = (*validity_kids)[0].time();
            auto not_after = (*validity_kids)[1].time();
            ASSERT_TRUE(not_before && not_after) << where;
            const auto want_before = openssl_time(line_value(run.out, "notBefore="));
            const auto want_after = openssl_time(line_value(run.out, "notAfter="));
            // Compares optionals with values: if OpenSSL's date could not be read, the optional is
            // empty and unequal, so it counts as a mismatch.
            if (want_before == *not_before && want_after == *not_after)
                ++times;
            else
                ADD_FAILURE() << where << ": times " << not_before->display() << " / "
                              << not_after->display() << " against "
                              << line_value(run.out, "notBefore=") << " / "
                              << line_value(run.out, "notAfter=");

            auto key = keys::PublicKey::from_spki(spki);
            ASSERT_TRUE(key) << where << ": " << key.error().message();
            const std::string want_key = expected_description(run.out);
            // Keys outside the supported kinds must still parse; they are expected to describe
            // themselves as unsupported, and they count apart from the described ones.
            if (want_key == "unsupported") {
                ++unsupported;
                std::printf("  %s: %s\n", where.c_str(), key->describe().c_str());
                EXPECT_TRUE(key->describe().starts_with("unsupported ("))
                    << where << ": " << key->describe();
            } else {
                EXPECT_EQ(key->describe(), want_key) << where;
                if (key->describe() == want_key) ++keys;
            }
            // What was read writes back as the certificate's own key.
            EXPECT_TRUE(std::ranges::equal(key->spki(), spki.raw)) << where;
        }
    }
    // Guards against dividing zero by zero when no name was compared.
    const double name_share = name_checks ? double(names) / double(name_checks) : 1.0;
    std::printf(
        "signatures %zu in %zu files (%zu usage-rights, %zu more without hexadecimal contents), "
        "%zu read as BER; certificates %zu: re-encoded %zu, names %zu of %zu (%.1f%%), "
        "times %zu, keys described %zu, unsupported keys %zu; %zu signatures without "
        "certificates\n",
        signatures.size(), files_signed, usage_rights, unreadable, cms_read, certs, walked, names,
        name_checks, 100 * name_share, times, keys, unsupported, no_certs);
    for (const std::string& e : excused) std::printf("  excused: %s\n", e.c_str());
    // Without this, a run that found no certificates would pass, because the equalities below hold
    // for zeros.
    EXPECT_GT(certs, 0u);
    EXPECT_EQ(walked, certs);
    EXPECT_EQ(times, certs);
    // Each certificate must have ended either as a correctly described key or as an unsupported
    // one; a wrong description leaves the sum short.
    EXPECT_EQ(keys + unsupported, certs);
    EXPECT_GE(name_share, kNameShare);
}

// Hashes each corpus file with each algorithm of the table, here and with openssl dgst, and
// compares the hexadecimal texts. Files go to OpenSSL in batches, and its answers are matched by
// path.
TEST(SignCorpus, DigestsOfEveryFileAgainstOpenSsl) {
    if (!have_peers()) GTEST_SKIP() << dovel_testing::kNoCorpus << " (or openssl is missing)";
    static const std::pair<keys::DigestAlg, const char*> kAlgs[] = {
        {keys::DigestAlg::Sha1, "-sha1"},
        {keys::DigestAlg::Sha224, "-sha224"},
        {keys::DigestAlg::Sha256, "-sha256"},
        {keys::DigestAlg::Sha384, "-sha384"},
        {keys::DigestAlg::Sha512, "-sha512"},
        {keys::DigestAlg::Sha512_224, "-sha512-224"},
        {keys::DigestAlg::Sha512_256, "-sha512-256"},
        {keys::DigestAlg::Sha3_224, "-sha3-224"},
        {keys::DigestAlg::Sha3_256, "-sha3-256"},
        {keys::DigestAlg::Sha3_384, "-sha3-384"},
        {keys::DigestAlg::Sha3_512, "-sha3-512"},
        {keys::DigestAlg::Ripemd160, "-ripemd160"},
    };
    const auto files = dovel_testing::corpus_pdfs();
    // One openssl process handles up to this many files, which saves a start per file while
    // keeping the command line bounded.
    constexpr std::size_t kBatch = 128;
    std::size_t compared = 0, equal = 0;
    for (const auto& [alg, flag] : kAlgs) {
        for (std::size_t from = 0; from < files.size(); from += kBatch) {
            // With -r the tool prints the digest first, then " *" and the path, a form that is
            // simple to split.
            std::vector<std::string> argv = {"openssl", "dgst", flag, "-r"};
            const std::size_t to = std::min(files.size(), from + kBatch);
            for (std::size_t k = from; k < to; ++k) argv.push_back(files[k].string());
            const auto run = dovel_testing::peer_run(argv, 120);
            std::map<std::string, std::string> theirs;
            std::istringstream lines(run.out);
            for (std::string line; std::getline(lines, line);) {
                const auto sep = line.find(" *");
                if (sep != std::string::npos) theirs[line.substr(sep + 2)] = line.substr(0, sep);
            }
            for (std::size_t k = from; k < to; ++k) {
                const auto bytes = dovel_testing::read_file(files[k]);
                ASSERT_TRUE(bytes);
                // Two slices, cut in the middle, as the signed ranges of a file are.
                const View v(*bytes);
                // Feeding two slices also checks that the digest carries its state across a
                // boundary. A file of 5 bytes is cut into 2 and 3, so no byte is lost when the
                // size is odd.
                const Bytes ours = alg.digest({v.first(v.size() / 2), v.subspan(v.size() / 2)});
                std::string hex;
                // Two lower-case digits per byte, the way openssl writes them; without the padding
                // a byte such as 0x0a would come out as one digit.
                for (std::uint8_t b : ours) hex += fmt::format("{:02x}", b);
                ++compared;
                // If OpenSSL gave no line for the path, the lookup inserts an empty string, which
                // differs from a real digest and is therefore reported.
                if (theirs[files[k].string()] == hex)
                    ++equal;
                else
                    ADD_FAILURE() << alg.name() << " of " << files[k];
            }
        }
    }
    std::printf("digests: %zu of %zu equal to openssl dgst (%zu files, 12 algorithms)\n", equal,
                compared, files.size());
    EXPECT_EQ(equal, compared);
}

// Certificates as parsed here against `openssl x509`: fingerprint, serial,
// key usage, extended key usage and basic constraints; self-issued ones
// against `openssl verify` of themselves, and every certificate whose issuer
// travels in the same signature against `openssl verify -partial_chain`.

// OpenSSL's names of the extended key usages met; others it shows dotted.
std::string eku_text(const std::string& oid) {
    // The wording has to equal OpenSSL's output letter for letter, as the joined list is compared
    // as text.
    static const std::map<std::string, std::string> names = {
        {"1.3.6.1.5.5.7.3.1", "TLS Web Server Authentication"},
        {"1.3.6.1.5.5.7.3.2", "TLS Web Client Authentication"},
        {"1.3.6.1.5.5.7.3.3", "Code Signing"},
        {"1.3.6.1.5.5.7.3.4", "E-mail Protection"},
        {"1.3.6.1.5.5.7.3.8", "Time Stamping"},
        {"1.3.6.1.5.5.7.3.9", "OCSP Signing"},
        {"1.3.6.1.5.5.7.3.5", "IPSec End System"},
        {"1.3.6.1.5.5.7.3.6", "IPSec Tunnel"},
        {"1.3.6.1.5.5.7.3.7", "IPSec User"},
        {"2.5.29.37.0", "Any Extended Key Usage"},
        {"1.3.6.1.4.1.311.10.3.4", "Microsoft Encrypted File System"},
        {"1.3.6.1.4.1.311.20.2.2", "Microsoft Smartcard Login"},
        {"1.3.6.1.4.1.311.10.3.1", "Microsoft Trust List Signing"},
        {"1.3.6.1.4.1.311.10.3.3", "Microsoft Server Gated Crypto"},
        {"1.3.6.1.4.1.311.2.1.21", "Microsoft Individual Code Signing"},
        {"1.3.6.1.4.1.311.2.1.22", "Microsoft Commercial Code Signing"},
        {"2.16.840.1.113730.4.1", "Netscape Server Gated Crypto"},
        {"1.3.6.1.5.5.8.2.2", "ipsec Internet Key Exchange"},
        {"1.3.6.1.5.2.3.4", "PKINIT Client Auth"},
    };
    const auto it = names.find(oid);
    return it == names.end() ? oid : it->second;
}

// Bit i of the value selects entry i, so the order of the table is the order of the keyUsage bits.
// For example 0x60 has bits 5 and 6 set and gives "Certificate Sign, CRL Sign".
std::string key_usage_text(std::uint16_t bits) {
    static const char* const names[] = {
        "Digital Signature", "Non Repudiation", "Key Encipherment", "Data Encipherment",
        "Key Agreement",     "Certificate Sign", "CRL Sign",       "Encipher Only",
        "Decipher Only"};
    std::string out;
    for (int i = 0; i < 9; ++i) {
        if ((bits & (1u << i)) == 0) continue;
        if (!out.empty()) out += ", ";
        out += names[i];
    }
    return out;
}

// The lines under one extension heading of `openssl x509 -ext`, joined; none
// when the heading is missing.
std::optional<std::string> ext_body(const std::string& out, std::string_view heading) {
    const std::size_t at = out.find(heading);
    if (at == std::string::npos) return std::nullopt;
    std::istringstream in(out.substr(at));
    std::string line, body;
    // Drops the heading line itself, along with a "critical" mark that may follow the heading, so
    // criticality takes no part in the comparison.
    std::getline(in, line);
    // The body is the run of lines indented by at least four spaces; the next heading, being less
    // indented, ends it. An extension with a heading but no such lines gives an empty text, which
    // differs from none.
    while (std::getline(in, line) && line.starts_with("    ")) {
        if (!body.empty()) body += " ";
        body += line.substr(line.find_first_not_of(' '));
    }
    return body;
}

// Lets openssl convert the DER, since PEM is its default output form. A false result means it
// refused the certificate or could not write the file.
bool write_pem(const std::filesystem::path& path, const Bytes& der) {
    const auto run = dovel_testing::run_tool(
        {"openssl", "x509", "-inform", "DER", "-out", path.string()}, as_text(der));
    return run.exit_code == 0;
}

// openssl verify's verdict on the signature of `cert` by `issuer` (times and
// purposes not checked); none when it stopped before the signature.
std::optional<bool> openssl_signature_verdict(const dovel_testing::TempDir& dir, const Bytes& cert,
                                              const Bytes& issuer, bool self) {
    // The file names are fixed, so each call overwrites the files of the one before. Two calls
    // must not run at the same time on one directory.
    const auto c = dir / "cert.pem", i = dir / "issuer.pem";
    if (!write_pem(c, cert) || !write_pem(i, issuer)) return std::nullopt;
    // -partial_chain accepts the given issuer as the end of the chain even when it is not
    // self-signed, so that only this one step is judged.
    std::vector<std::string> argv = {"openssl", "verify", "-no_check_time", "-partial_chain",
                                     "-CAfile", i.string()};
    // OpenSSL does not normally check the signature of a self-signed certificate at the end of a
    // chain, so without this flag success would say nothing about it.
    if (self) argv.push_back("-check_ss_sig");
    argv.push_back(c.string());
    const auto run = dovel_testing::run_tool(argv);
    // Both streams are searched, so it does not matter on which of them the message appears.
    const std::string all = run.out + run.err;
    if (run.exit_code == 0) return true;
    if (all.find("certificate signature failure") != std::string::npos ||
        all.find("unable to decrypt certificate's signature") != std::string::npos)
        return false;
    // Verification failed for some other reason, which says nothing about the signature; callers
    // must not read this as false.
    return std::nullopt;
}

// Ed448 signatures, which the system does not verify (false here, true for
// OpenSSL).
constexpr const char* kEd448 = "an Ed448 signature, which is not verified here";
bool is_ed448(const x509::Certificate& c) {
    // The comparison covers the whole AlgorithmIdentifier: a sequence with just the OID and no
    // parameters.
    const Bytes ed448 = der::seq({View(der::oid("1.3.101.113"))});
    return c.signature_algorithm == ed448;
}

// Has two stages for each signature. New certificates are parsed and their fields compared, and
// self-issued ones are checked against themselves; then all parsed certificates of the signature
// are paired with the issuers found among them.
TEST(SignCorpus, CertificateFieldsAndSignaturesAgainstOpenSsl) {
    if (!have_peers()) GTEST_SKIP() << dovel_testing::kNoCorpus << " (or openssl is missing)";
    std::size_t files_signed = 0, usage_rights = 0, unreadable = 0;
    const auto signatures = corpus_signatures(files_signed, usage_rights, unreadable);
    dovel_testing::TempDir dir;
    std::set<Bytes> seen;
    // Keyed by the DER of certificate and issuer, so a pair that recurs in other signatures is
    // verified once.
    std::set<std::pair<Bytes, Bytes>> pairs_seen;
    std::size_t certs = 0, parsed = 0, fields_equal = 0, self_issued = 0, self_equal = 0,
                pairs = 0, pairs_equal = 0, no_verdict = 0;
    std::vector<std::string> excused;
    for (const Signature& sig : signatures) {
        const auto found = openssl_certificates(sig.contents);
        // Holds every certificate of this signature that parses, including those met before: a
        // repeated one may still be the issuer of a new certificate.
        std::vector<x509::Certificate> mine;
        for (const Bytes& cert : found) {
            auto c = x509::Certificate::parse(cert);
            if (seen.insert(cert).second) {
                ++certs;
                const std::string where = fmt::format("{} ({})", sig.file, certs);
                // openssl_certificates only returns what openssl parsed.
                if (!c) {
                    ADD_FAILURE() << where << ": " << c.error().message();
                    continue;
                }
                ++parsed;
                const auto run = dovel_testing::run_tool(
                    {"openssl", "x509", "-inform", "DER", "-noout", "-fingerprint", "-sha256",
                     "-serial", "-ext", "keyUsage,extendedKeyUsage,basicConstraints"},
                    as_text(cert));
                std::string fp = c->fingerprint();
                // Our fingerprint is separated by spaces and OpenSSL's by colons.
                std::ranges::replace(fp, ' ', ':');
                std::string serial = c->serial_hex();
                // A positive serial whose top bit is set carries a leading zero octet in DER,
                // which OpenSSL leaves out: "00C1" is compared as "C1". The size test keeps a
                // serial of zero as "00".
                if (serial.size() > 2 && serial.starts_with("00")) serial.erase(0, 2);
                std::string want_serial = line_value(run.out, "serial=");
                std::erase(want_serial, '\\');
                if (want_serial.starts_with("-")) {
                    // OpenSSL shows a negative serial as its value; the octets
                    // are its two's complement.
                    Bytes neg = c->serial;
                    // Negates the number by inverting the octets and adding one. FF 7F inverts to
                    // 00 80, becomes 00 81 and so reads -81, which is -129 in decimal.
                    for (auto& b : neg) b = static_cast<std::uint8_t>(~b);
                    // The one is added from the last octet; the carry moves on only while an octet
                    // wraps to zero.
                    for (std::size_t k = neg.size(); k-- > 0;)
                        if (++neg[k] != 0) break;
                    // A copy is changed so that serial_hex() can format the magnitude, while the
                    // parsed certificate keeps its real serial for the comparisons that follow.
                    x509::Certificate as_value = *c;
                    as_value.serial = neg;
                    serial = "-" + as_value.serial_hex();
                    while (serial.size() > 3 && serial.starts_with("-00")) serial.erase(1, 2);
                    excused.push_back(where + ": negative serial, compared as its value");
                }
                std::vector<std::string> diffs;
                if (line_value(run.out, "sha256 Fingerprint=") != fp) diffs.push_back("fingerprint");
                if (want_serial != serial) diffs.push_back("serial " + serial + " " + want_serial);
                const auto ku = ext_body(run.out, "X509v3 Key Usage:");
                // Presence is compared first: an extension that only one side sees is a
                // difference. The text is looked at only when both have it, which is also what
                // allows the optional to be dereferenced.
                if (ku.has_value() != c->key_usage.has_value() ||
                    (ku && *ku != key_usage_text(*c->key_usage)))
                    diffs.push_back("key usage " + ku.value_or("-"));
                const auto eku = ext_body(run.out, "X509v3 Extended Key Usage:");
                std::string mine_eku;
                if (c->extended_key_usage)
                    for (const std::string& o : *c->extended_key_usage)
                        mine_eku += (mine_eku.empty() ? "" : ", ") + eku_text(o);
                if (eku.has_value() != c->extended_key_usage.has_value() ||
                    (eku && *eku != mine_eku))
                    diffs.push_back("extended key usage " + eku.value_or("-") + " / " + mine_eku);
                const auto bc = ext_body(run.out, "X509v3 Basic Constraints:");
                // Built even when the extension is absent; the comparison below uses it only when
                // OpenSSL shows one.
                std::string mine_bc = c->is_ca ? "CA:TRUE" : "CA:FALSE";
                if (c->path_len) mine_bc += fmt::format(", pathlen:{}", *c->path_len);
                if (bc.has_value() != c->has_basic_constraints || (bc && *bc != mine_bc))
                    diffs.push_back("basic constraints " + bc.value_or("-") + " / " + mine_bc);
                if (diffs.empty())
                    ++fields_equal;
                else
                    ADD_FAILURE() << where << ": " << fmt::format("{}", fmt::join(diffs, "; "));

                // Equal names make a certificate self-issued, not self-signed. The signature may
                // still have been made by another key, and is_self_signed() must then agree with
                // OpenSSL's false.
                if (c->issuer == c->subject) {
                    ++self_issued;
                    const auto verdict = openssl_signature_verdict(dir, cert, cert, true);
                    // Tested before the verdict, because OpenSSL can verify Ed448 and would
                    // otherwise disagree with our false.
                    if (is_ed448(*c)) {
                        ++no_verdict;
                        excused.push_back(where + ": " + kEd448);
                    } else if (!verdict) {
                        ++no_verdict;
                        excused.push_back(where + ": openssl verify stops before the signature");
                    } else if (*verdict == c->is_self_signed()) {
                        ++self_equal;
                    } else {
                        ADD_FAILURE() << where << ": self-signed " << c->is_self_signed();
                    }
                }
            }
            // The move comes last because the parsed certificate is used in all the comparisons
            // above.
            if (c) mine.push_back(std::move(*c));
        }
        // Certificates whose issuer travels in the same signature.
        for (const x509::Certificate& c : mine) {
            // Self-issued certificates had their signature compared in the first stage.
            if (c.issuer == c.subject) continue;
            // One cache per certificate, handed to the check against each of its candidate issuers
            // and started afresh for the next certificate.
            std::optional<Bytes> cache;
            for (const x509::Certificate& i : mine) {
                // The name test stands first so that only real candidates enter pairs_seen.
                // Several certificates may share the issuer's name with different keys, so the
                // loop does not stop at the first match, and a false from both sides counts as
                // agreement.
                if (!(i.subject == c.issuer) || !pairs_seen.insert({c.der, i.der}).second) continue;
                ++pairs;
                const auto verdict = openssl_signature_verdict(dir, c.der, i.der, false);
                const bool ours = c.signed_by_cached(i, cache);
                if (is_ed448(c)) {
                    ++no_verdict;
                    excused.push_back(fmt::format("{}: {} by {}: {}", sig.file, c.display_name(),
                                                  i.display_name(), kEd448));
                } else if (!verdict) {
                    ++no_verdict;
                    excused.push_back(fmt::format("{}: {} by {}: openssl verify stops before the "
                                                  "signature",
                                                  sig.file, c.display_name(), i.display_name()));
                } else if (*verdict == ours) {
                    ++pairs_equal;
                } else {
                    ADD_FAILURE() << sig.file << ": " << c.display_name() << " signed by "
                                  << i.display_name() << ": ours " << ours;
                }
            }
        }
    }
    std::printf("certificates: %zu, parsed %zu, fields equal to openssl %zu; self-issued %zu, "
                "verdict equal %zu; issuer pairs %zu, verdict equal %zu; no openssl verdict %zu\n",
                certs, parsed, fields_equal, self_issued, self_equal, pairs, pairs_equal,
                no_verdict);
    for (const std::string& e : excused) std::printf("  excused: %s\n", e.c_str());
    EXPECT_EQ(parsed, certs);
    EXPECT_EQ(fields_equal, parsed);
    // Each self-issued check and each issuer pair ends as equal, without verdict or as a failure,
    // so the sum falls short by exactly the number of disagreements.
    EXPECT_EQ(self_equal + pairs_equal + no_verdict, self_issued + pairs);
}

// The certificates of a PEM text, as DER.
std::vector<Bytes> pem_certificates(const std::string& pem) {
    // Follows the same steps as openssl_certificates(), but on a PEM text already at hand: find a
    // block, remove its whitespace, decode it, and stop at a block that has no end marker.
    std::vector<Bytes> certs;
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----",
                               kEnd = "-----END CERTIFICATE-----";
    for (std::size_t at = pem.find(kBegin); at != std::string::npos;
         at = pem.find(kBegin, at + 1)) {
        const std::size_t body = at + kBegin.size();
        const std::size_t end = pem.find(kEnd, body);
        if (end == std::string::npos) break;
        std::string b64;
        for (char c : std::string_view(pem).substr(body, end - body))
            if (!std::isspace(static_cast<unsigned char>(c))) b64 += c;
        if (auto der = dovel_testing::base64(b64)) certs.push_back(std::move(*der));
    }
    return certs;
}

// The share of corpus signatures on which the SignedData reader must agree
// with OpenSSL's: both read it or both refuse it, the same signer
// certificate, and the same verdict on the signature over the signed bytes
// (measured: 50 of the 52, the two below excused).
constexpr double kCmsAgreement = 0.95;

// Signatures on which OpenSSL's CMS reader and ours part, with the reason.
const std::map<std::string, std::string> kCmsExcused = {
    {"signatures/pyhanko_ed448-shake256-nolen.pdf",
     "its digest algorithm is SHAKE256, outside the digest table: refused as not supported"},
    {"signatures/pdfjs_signed_verified.pdf",
     "the digestAlgorithms set names SHA-1 while the SignerInfo uses SHA-256: openssl requires "
     "the set to name it, the reader passes the set over"},
};

// OpenSSL 3.0's CMS cannot verify Ed25519; its verdict then comes from
// `openssl pkeyutl` over the signed attributes and `openssl dgst` of the
// signed data.
bool openssl_ed25519_verdict(const dovel_testing::TempDir& dir, const cms::SignedData& sd,
                             const x509::Certificate& signer, const Bytes& data) {
    // The method rests on the signed attributes and the digest they carry; without either it
    // reports that the signature does not verify.
    if (!sd.signer.signed_attrs || !sd.signer.signed_attrs->message_digest) return false;
    const auto pub = dir / "ed.pub", attrs = dir / "ed.attrs", sig = dir / "ed.sig",
               body = dir / "ed.data";
    const Bytes spki = signer.public_key.spki();
    // The signature covers this encoding of the attributes, not the document, so this is what
    // pkeyutl is given as the message.
    const Bytes& enc = sd.signer.signed_attrs->encoding;
    if (!dovel_testing::write_file(pub, spki.data(), spki.size()) ||
        !dovel_testing::write_file(attrs, enc.data(), enc.size()) ||
        !dovel_testing::write_file(sig, sd.signer.signature.data(), sd.signer.signature.size()) ||
        !dovel_testing::write_file(body, data.data(), data.size()))
        return false;
    // Ed25519 takes the message itself and not a digest of it, hence -rawin.
    const auto v = dovel_testing::run_tool({"openssl", "pkeyutl", "-verify", "-pubin", "-keyform",
                                            "DER", "-inkey", pub.string(), "-rawin", "-in",
                                            attrs.string(), "-sigfile", sig.string()});
    // Turns the digest's name into an openssl option: a name like "SHA-256" loses its hyphen, is
    // lowered and becomes "-sha256".
    std::string md = std::string(sd.signer.digest_alg.name());
    md.erase(std::remove(md.begin(), md.end(), '-'), md.end());
    std::transform(md.begin(), md.end(), md.begin(), [](char c) { return std::tolower(c); });
    const auto d = dovel_testing::run_tool({"openssl", "dgst", "-" + md, "-binary", body.string()});
    // Both links are needed: the signature ties the attributes to the key, and the digest inside
    // them ties the attributes to the data. With -binary the output is raw bytes and can be
    // compared directly.
    return v.exit_code == 0 && d.exit_code == 0 &&
           Bytes(d.out.begin(), d.out.end()) == *sd.signer.signed_attrs->message_digest;
}

// Compares three things per signature: whether the SignedData is read at all, which certificate is
// the signer's, and whether the signature holds over the signed data. A signature counts in agree
// when both sides refuse it, or when signer and verdict are both equal.
TEST(SignCorpus, SignedDataOfEverySignatureAgainstOpenSsl) {
    if (!have_peers()) GTEST_SKIP() << dovel_testing::kNoCorpus << " (or openssl is missing)";
    std::size_t files_signed = 0, usage_rights = 0, unreadable = 0;
    const auto signatures = corpus_signatures(files_signed, usage_rights, unreadable);
    dovel_testing::TempDir dir;
    std::size_t both_read = 0, agree = 0, signer_equal = 0, verified_equal = 0, verified = 0,
                with_notes = 0;
    std::map<std::string, std::size_t> kinds;
    for (const Signature& sig : signatures) {
        const std::string where = sig.file;
        auto ours = cms::SignedData::parse(sig.contents);
        const auto theirs = dovel_testing::run_tool(
            {"openssl", "cms", "-cmsout", "-inform", "DER", "-noout"}, as_text(sig.contents));
        const bool they_read = theirs.exit_code == 0;
        const auto excused = kCmsExcused.find(sig.file);
        // Reports a difference as a failure unless the file is listed in kCmsExcused. An excused
        // difference is only printed and still does not count as agreement.
        auto differ = [&](const std::string& what) {
            if (excused != kCmsExcused.end())
                std::printf("  excused: %s: %s\n", where.c_str(), excused->second.c_str());
            else
                ADD_FAILURE() << where << ": " << what;
        };
        if (ours.has_value() != they_read) {
            differ(fmt::format("ours {}, openssl {}", ours ? "reads it" : ours.error().message(),
                               they_read ? "reads it" : theirs.err));
            continue;
        }
        // At this point both sides have had the same outcome, so a refusal here is shared and
        // counts as agreement.
        if (!ours) {
            ++agree;
            std::printf("  both refuse %s: %s\n", where.c_str(), ours.error().message().c_str());
            continue;
        }
        ++both_read;
        if (!ours->notes.empty()) ++with_notes;
        ++kinds[std::string(ours->signer.signed_attrs ? "signed attributes" : "no signed attributes")];

        // OpenSSL's signer, found without checking anything.
        const auto signer_pem = dir / "signer.pem";
        // The path is reused for each signature. Without the removal, a run that writes no signer
        // would leave the previous signature's certificate to be read as this one's.
        std::filesystem::remove(signer_pem);
        std::vector<std::string> argv = {"openssl", "cms", "-verify", "-noverify", "-nosigs",
                                         "-inform", "DER", "-signer", signer_pem.string(),
                                         "-out", "/dev/null"};
        // A detached signature has no content of its own and the command needs some; an empty file
        // will do, because nothing is checked against it.
        if (!ours->content) argv.insert(argv.end(), {"-content", "/dev/null"});
        const auto found = dovel_testing::run_tool(argv, as_text(sig.contents));
        const auto text = dovel_testing::read_file(signer_pem);
        const std::vector<Bytes> their_signer =
            found.exit_code == 0 && text ? pem_certificates(as_text(*text)) : std::vector<Bytes>{};
        const x509::Certificate* our_signer = ours->signer_certificate();
        // Equal means the same DER on both sides, or no signer certificate on either.
        const bool same_signer =
            our_signer ? (!their_signer.empty() && their_signer[0] == our_signer->der)
                       : their_signer.empty();
        if (same_signer)
            ++signer_equal;
        else
            differ(fmt::format("signer certificate differs (ours {}, openssl's {} certificates) {}",
                               our_signer ? our_signer->display_name() : std::string("none"),
                               their_signer.size(), found.err));

        // The verdict on the signature over the signed byte ranges.
        const auto file = dovel_testing::read_file(dovel_testing::corpus_dir() / sig.file);
        ASSERT_TRUE(file) << where;
        const auto& r = sig.range;
        Bytes signed_bytes;
        // When a range reaches past the end of the file, signed_bytes stays empty, so the
        // iterators below are not moved out of bounds. For [0 100 300 50] the result is 150 bytes:
        // 0 to 99 followed by 300 to 349.
        if (r[0] + r[1] <= file->size() && r[2] + r[3] <= file->size()) {
            signed_bytes.assign(file->begin() + r[0], file->begin() + r[0] + r[1]);
            signed_bytes.insert(signed_bytes.end(), file->begin() + r[2],
                                file->begin() + r[2] + r[3]);
        }
        // What is signed: the encapsulated content when there is one (a
        // document time stamp's TSTInfo), else the byte ranges.
        const Bytes& data = ours->content ? *ours->content : signed_bytes;
        bool ours_ok = false;
        std::string why = "no signer certificate";
        if (our_signer) {
            const keys::DigestAlg alg = ours->signer.digest_alg;
            const Bytes digest = alg.digest({View(data)});
            keys::Notes notes;
            auto ok = ours->verify_signature_noting(our_signer->public_key, digest, notes);
            // With signed attributes the signature covers the attributes, so the digest of the
            // data has to be compared with the one they carry. Without them the signature covers
            // the digest itself and there is nothing more to compare.
            const bool digest_ok = !ours->signer.signed_attrs ||
                                   ours->signer.signed_attrs->message_digest == digest;
            // Three conditions: the check could be carried out, it succeeded, and the digest
            // matches. The message below names the first one that failed.
            ours_ok = ok && *ok && digest_ok;
            why = !ok ? ok.error().message()
                      : !*ok ? fmt::format("the signature does not verify ({} {})",
                                           our_signer->public_key.describe(), alg.name())
                             : !digest_ok ? "the message digest differs" : "";
        }
        const auto content = dir / "signed.bin";
        ASSERT_TRUE(dovel_testing::write_file(content, signed_bytes.data(), signed_bytes.size()));
        // -binary keeps openssl from converting line ends, which would change the signed bytes.
        // -noverify leaves out the certificate chain, so the exit code is about the signature and
        // the digest.
        std::vector<std::string> check = {"openssl", "cms", "-verify", "-noverify", "-binary",
                                          "-inform", "DER", "-out", "/dev/null"};
        if (!ours->content) check.insert(check.end(), {"-content", content.string()});
        const auto verdict = dovel_testing::run_tool(check, as_text(sig.contents));
        const bool ed25519 = ours->signer.scheme.kind == keys::Scheme::Kind::Ed25519;
        // For Ed25519 the verdict of the cms command is set aside for the one worked out by
        // openssl_ed25519_verdict(), which needs a signer certificate. Without one the exit code
        // of the command counts.
        const bool theirs_ok = ed25519 && our_signer
                                   ? openssl_ed25519_verdict(dir, *ours, *our_signer, data)
                                   : verdict.exit_code == 0;
        // Two refusals agree as well as two successes do; the number that really verified is
        // counted apart, so that the printed line shows it.
        if (ours_ok == theirs_ok) {
            ++verified_equal;
            if (ours_ok) ++verified;
            if (same_signer) ++agree;
        } else {
            differ(fmt::format("ours {}, openssl {}",
                               ours_ok ? "verifies" : "does not verify: " + why,
                               theirs_ok ? "verifies" : verdict.err));
        }
    }
    const std::size_t total = signatures.size();
    std::printf("SignedData: %zu signatures, both read %zu (%zu with notes; %zu with signed "
                "attributes), signer equal %zu, verdict equal %zu (%zu verify); agreement %zu of "
                "%zu (%.1f%%)\n",
                total, both_read, with_notes, kinds["signed attributes"], signer_equal,
                verified_equal, verified, agree, total, total ? 100.0 * agree / total : 0.0);
    // The share works as a count: of 52 signatures, 0.95 asks for 49.4, so 50 agreeing ones pass
    // and 49 do not.
    EXPECT_GE(static_cast<double>(agree), kCmsAgreement * static_cast<double>(total));
}

}  // namespace
}  // namespace dovel_sign
