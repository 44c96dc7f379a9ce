// The verdict of an approval signature after each kind of later update, over
// files signed in memory and listed whole: countersignatures (their widget
// on the page or not), validation data, document time stamps and comments
// are permitted; added pages and changed content are not.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/incremental.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/test_signed.h"
#include "sign/pdf/validate.h"
#include "sign/test_pki.h"
#include "testing/pdf_builder.h"

namespace {
namespace updates {

namespace sp = dovel_sign::testing::signed_pdf;
namespace listing = dovel_sign::pdf::listing;
namespace types = dovel_sign::pdf::types;
using dovel_sign::der::Time;
using dovel_sign::pdf::SignatureInfo;
using Bodies = std::map<std::uint32_t, std::string>;

// Makes a signer with a new P-256 key and a certificate issued by one shared root. The root is the
// whole chain, because it issues each certificate directly.
sp::Signer make_signer(const std::string& name, bool tsa) {
    // The root key and certificate are static, so they are made on the first call and shared by
    // later ones. With a root per call, the signers of one file would not chain to the same
    // issuer.
    static const auto root_key = dovel_sign::testing::p256();
    static const auto root = dovel_sign::testing::make_cert(
        dovel_sign::testing::ca_spec("Root", "Root"), root_key, root_key);
    // Counts up across calls, so two certificates of the same issuer never share a serial number:
    // the first signer gets 100, the next 101.
    static std::uint64_t serial = 100;
    auto key = dovel_sign::testing::p256();
    dovel_sign::testing::CertSpec wanted;
    wanted.subject = name;
    wanted.issuer = "Root";
    wanted.key_usage = 1;
    // Only the time-stamping signer gets an extended key usage; the others leave the field at its
    // default.
    if (tsa) wanted.eku = std::vector<std::string>{std::string(dovel_sign::x509::kTimeStamping)};
    // The validity, 2020 to 2040, spans the dates the fixtures use: /M in January 2025 and the
    // tokens' time in February 2025.
    wanted.not_before = Time{2020, 1, 1, 0, 0, 0};
    wanted.not_after = Time{2040, 1, 1, 0, 0, 0};
    wanted.serial = serial++;
    auto cert = dovel_sign::testing::make_cert(wanted, key, root_key);
    return sp::Signer{std::move(key), std::move(cert), {root}};
}

// Kept in a function static, so the key pair is made once, on first use, and not again for each
// case. The first signature and the countersignatures are both made with it.
const sp::Signer& alice() {
    static const sp::Signer s = make_signer("Alice", false);
    return s;
}
// Signs time-stamp tokens only; its certificate carries the time-stamping usage that the one of
// `alice` lacks.
const sp::Signer& tsa() {
    static const sp::Signer s = make_signer("TSA", true);
    return s;
}

// The last `{}` takes further entries. No space stands before it, so an argument begins with its
// own, as " /DSS 12 0 R" does. The templates are not compile-time constants, which is why each use
// wraps them in fmt::runtime.
const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm 7 0 R{} >>";
const char* kPage =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >>{} >>";
// Here the placeholder is inside /Fields, so the argument is a list of further references: " 9 0
// R" gives [5 0 R 9 0 R], and an empty one leaves field 5 alone.
const char* kForm = "<< /Fields [5 0 R{}] /SigFlags 3 >>";
// Goes into a placeholder beside its /ByteRange and /Contents. The same entries serve the first
// signature and most countersignatures.
const std::string kSig =
    "/Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /M (D:20250101000000Z)";

// Signed once: the signature field 5 (its own widget, which the page does
// not list) holds signature 6; the form 7 is indirect. `before_sealing`
// may change the file first.
std::string signed_once(const std::function<void(std::string&)>& before_sealing = {}) {
    dovel_testing::PdfBuilder b;
    b.object(1, fmt::format(fmt::runtime(kCatalog), ""))
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, fmt::format(fmt::runtime(kPage), ""))
        .stream(4, "", "0 0 m 100 0 l 100 100 l h f")
        .object(5,
                "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /V 6 0 R /Rect [0 0 0 0] /P 3 "
                "0 R /F 132 >>")
        .object(6, fmt::format("<< {} >>", sp::placeholder(kSig)))
        .object(7, fmt::format(fmt::runtime(kForm), ""))
        .trailer("");
    std::string f = b.build();
    // Must run before `seal`, which measures and digests the file as it stands at that moment. A
    // change made to these bytes later would break the signature.
    if (before_sealing) before_sealing(f);
    sp::seal(f, [](auto a, auto b) { return sp::cms_signature(alice(), a, b); });
    return f;
}

// The same, the form's /Fields held in array 8 and its fonts in dictionary 13.
std::string signed_once_fields_array() {
    // Field array 8 and font dictionary 13 are objects of their own, so an update can extend
    // either without writing form 7 again. Numbers 9 and 10 stay free for the field and signature
    // that `countersignature` adds.
    dovel_testing::PdfBuilder b;
    b.object(1, fmt::format(fmt::runtime(kCatalog), ""))
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, fmt::format(fmt::runtime(kPage), ""))
        .stream(4, "", "0 0 m 100 0 l 100 100 l h f")
        .object(5,
                "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /V 6 0 R /Rect [0 0 0 0] /P 3 "
                "0 R /F 132 >>")
        .object(6, fmt::format("<< {} >>", sp::placeholder(kSig)))
        .object(7, "<< /Fields 8 0 R /SigFlags 3 /DR << /Font 13 0 R >> >>")
        .object(8, "[5 0 R]")
        .object(13, "<< /ZaDb 15 0 R >>")
        .object(15, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>")
        .trailer("");
    std::string f = b.build();
    sp::seal(f, [](auto a, auto b) { return sp::cms_signature(alice(), a, b); });
    return f;
}

// Signed once from the objects of `signed_once` with `bodies` in place of
// (or beside) them; a body starting with "stream:" is a stream of that data.
std::string signed_from(Bodies bodies) {
    // The same objects as in `signed_once`, except content stream 4, which is given to the builder
    // separately below. For that reason `bodies` should not hold number 4: the builder would
    // receive it twice.
    Bodies all = {{1, fmt::format(fmt::runtime(kCatalog), "")},
                  {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                  {3, fmt::format(fmt::runtime(kPage), "")},
                  {5, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /V 6 0 R /Rect [0 0 0 0] /P 3 0 R "
                      "/F 132 >>"},
                  {6, fmt::format("<< {} >>", sp::placeholder(kSig))},
                  {7, fmt::format(fmt::runtime(kForm), "")}};
    // A number already in `all` has its body replaced and a new number is added, so a case spells
    // out only the objects in which it differs.
    for (auto& [n, body] : bodies) all[n] = std::move(body);
    dovel_testing::PdfBuilder b;
    b.stream(4, "", "0 0 m 100 0 l 100 100 l h f");
    for (const auto& [n, body] : all) {
        // The prefix is 7 characters long, so "stream:cert" becomes a stream with the data "cert".
        // The prefix is read here; the bodies of the updates below write their streams out in
        // full, with /Length and the keywords.
        if (body.starts_with("stream:")) {
            b.stream(n, "", body.substr(7));
        } else {
            b.object(n, body);
        }
    }
    b.trailer("");
    std::string f = b.build();
    sp::seal(f, [](auto a, auto b) { return sp::cms_signature(alice(), a, b); });
    return f;
}

// Signs the whole file up to its present end, apart from the /Contents string. `seal` takes the
// last placeholder whose /ByteRange is still zeros, so an update holding one must have been
// appended first, and whatever the signature should cover must be in place by then.
void sign_last(std::string& f) {
    sp::seal(f, [](auto a, auto b) { return sp::cms_signature(alice(), a, b); });
}
// Works like `sign_last`, but /Contents receives a time-stamp token over the SHA-256 digest of the
// two ranges instead of a CMS signature. It belongs with a dictionary whose /SubFilter is
// /ETSI.RFC3161.
void stamp_last(std::string& f) {
    sp::seal(f, [](auto a, auto b) {
        return sp::token_for(tsa(), sp::digest_of(dovel_sign::keys::DigestAlg::Sha256, a, b),
                             Time{2025, 2, 1, 0, 0, 0});
    });
}

// A second signature field 9 with signature 10, the catalog, the form and
// the page written again; `annots` is the page's /Annots entry.
Bodies countersignature(std::string_view annots, std::string_view sig_entries) {
    // The catalog is written with the same value as in `signed_once`, and so is the page when
    // `annots` is empty; the form gains field 9. Signature 10 is still a placeholder, so the file
    // must be sealed after these bodies are appended. Cases change the returned map before
    // appending it to vary one detail at a time.
    return {{1, fmt::format(fmt::runtime(kCatalog), "")},
            {3, fmt::format(fmt::runtime(kPage), annots)},
            {7, fmt::format(fmt::runtime(kForm), " 9 0 R")},
            {9,
             "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig2) /V 10 0 R /Rect [0 0 0 0] /P 3 0 "
             "R /F 132 >>"},
            {10, fmt::format("<< {} >>", sp::placeholder(sig_entries))}};
}

// One row of the table: `update` changes a file signed once, or replaces it with another signed
// file first, and the other members give what the listing must then say about the first signature.
struct Case {
    const char* what;
    std::function<void(std::string&)> update;
    types::Modification::Kind kind;
    // Compared as a whole, so the order counts as well as the texts. It may be empty even for an
    // allowed update, as when the content stream is only encoded otherwise.
    std::vector<std::string> changes;
};

// Builds the table. Each row is independent of the others, since the test hands every update a
// newly signed file.
std::vector<Case> cases() {
    using K = types::Modification::Kind;
    // For updates that need no sealing. The returned function holds its own copy of the bodies,
    // because it runs long after this parameter is gone.
    auto append = [](Bodies bodies) {
        return [bodies](std::string& f) { dovel_testing::append_update(f, bodies, 20); };
    };
    return {
        {"countersignature, widget not on the page",
         [](std::string& f) {
             // The page is written again with its signed value, so nothing on it tells of the new
             // widget; the field is reached through the form's /Fields only.
             dovel_testing::append_update(f, countersignature("", kSig), 20);
             sign_last(f);
         },
         K::Allowed,
         {"signature"}},
        {"countersignature, widget in /Annots",
         [](std::string& f) {
             // Here the page dictionary does differ from the signed one, by an /Annots that lists
             // the new signature's widget. That must count as part of the signature, not as a
             // comment or as page content.
             dovel_testing::append_update(f, countersignature(" /Annots [9 0 R]", kSig), 20);
             sign_last(f);
         },
         K::Allowed,
         {"signature"}},
        {"countersignature, signature dictionary without /Type",
         [](std::string& f) {
             // /Type is optional in a signature dictionary, so the object has to be recognised as
             // a signature by its place as the field's /V. This one also has no /M and names
             // another /SubFilter.
             dovel_testing::append_update(
                 f, countersignature("", "/Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached"),
                 20);
             sign_last(f);
         },
         K::Allowed,
         {"signature"}},
        {"countersignature, the catalog written again under a new number",
         [](std::string& f) {
             // Moves the catalog's body from number 1 to 11, so the update holds no object 1 and
             // the catalog differs from the signed one in its number only.
             Bodies bodies = countersignature("", kSig);
             bodies[11] = bodies[1];
             bodies.erase(1);
             dovel_testing::append_update(f, bodies, 20);
             // The last match is in the trailer of the update just appended. The new text is one
             // byte longer than the 11 it replaces, but the trailer follows the cross-reference
             // table, so no recorded offset moves. It has to happen before sealing, which fixes
             // the signed ranges.
             const auto root = f.rfind("/Root 1 0 R");
             f.replace(root, 11, "/Root 11 0 R");
             sign_last(f);
         },
         K::Allowed,
         {"signature"}},
        {"countersignature, the form's /Fields held by reference",
         [](std::string& f) {
             // The signed file's form holds its fields in array 8.
             f = signed_once_fields_array();
             // Form 7 is dropped from the update and array 8 is written instead, so the new field
             // shows up only to a comparison that follows the reference in /Fields.
             Bodies bodies = countersignature("", kSig);
             bodies.erase(7);
             bodies[8] = "[5 0 R 9 0 R]";
             dovel_testing::append_update(f, bodies, 20);
             sign_last(f);
         },
         K::Allowed,
         {"signature"}},
        {"countersignature adding a font to the form's resources",
         [](std::string& f) {
             // Starts from the file with the separate font dictionary. The update adds /Helv to
             // dictionary 13 and keeps /ZaDb pointing at the same object, so the form's resources
             // only grow. This is listed as "form fill" beside the signature.
             f = signed_once_fields_array();
             Bodies bodies = countersignature("", kSig);
             bodies.erase(7);
             bodies[8] = "[5 0 R 9 0 R]";
             bodies[13] = "<< /Helv 14 0 R /ZaDb 15 0 R >>";
             bodies[14] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
             dovel_testing::append_update(f, bodies, 20);
             sign_last(f);
         },
         K::Allowed,
         {"signature", "form fill"}},
        {"countersignature, the objects written again at offsets a byte early",
         [](std::string& f) {
             dovel_testing::append_update(f, countersignature("", kSig), 20);
             // The writer counted each offset from the line break before
             // its object, as some do.
             const auto table = f.rfind("xref\n");
             for (std::size_t at = f.find(" 00000 n", table); at != std::string::npos;
                  at = f.find(" 00000 n", at + 1)) {
                 const std::uint64_t offset = std::stoull(f.substr(at - 10, 10));
                 f.replace(at - 10, 10, fmt::format("{:010}", offset - 1));
             }
             sign_last(f);
         },
         K::Allowed,
         {"signature"}},
        {"validation data: /DSS and /VRI",
         append({{1, fmt::format(fmt::runtime(kCatalog), " /DSS 12 0 R")},
                 {11, "<< /Length 4 >>\nstream\ncert\nendstream"},
                 {12, "<< /Type /DSS /Certs [11 0 R] /VRI << /ABCDEF << /Cert [11 0 R] >> >> >>"}}),
         K::Allowed,
         {"metadata", "document security store"}},
        {"document time stamp",
         [](std::string& f) {
             // The objects are those of a countersignature; only the signature dictionary's /Type
             // and /SubFilter tell that it is a time stamp. It is listed as "signature" like any
             // other.
             dovel_testing::append_update(
                 f,
                 countersignature("", "/Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter "
                                      "/ETSI.RFC3161"),
                 20);
             // Sealed with a token, as the /SubFilter above announces; `sign_last` would put a CMS
             // signature of the ranges there instead.
             stamp_last(f);
         },
         K::Allowed,
         {"signature"}},
        {"comment after an approval signature",
         append({{3, fmt::format(fmt::runtime(kPage), " /Annots [11 0 R]")},
                 {11, "<< /Type /Annot /Subtype /Text /Rect [50 50 70 70] /Contents (note) >>"}}),
         K::Allowed,
         {"comments"}},
        {"comment saved by our writer, the catalog and the form written again unchanged",
         [](std::string& f) {
             // This case uses the program's own document and incremental writer instead of
             // `append_update`, so it also covers the form in which that writer saves an update.
             auto doc = sp::open(sp::buffer(f));
             using dovel_cos::object::Object;
             // `add` gives back the number of the new object, which the page's /Annots then refers
             // to with generation 0.
             const auto note = doc.add(Object(dovel_cos::object::Dict::from_pairs(
                 {{"Type", Object::name("Annot")},
                  {"Subtype", Object::name("Text")},
                  {"Rect", Object(dovel_cos::object::Array{Object(50), Object(50), Object(70),
                                                           Object(70)})}})));
             // An ASSERT inside this function leaves the function only. The failure is recorded,
             // but the test goes on with `f` as it was before the update.
             ASSERT_TRUE(doc.update_dict({3, 0}, [&](dovel_cos::object::Dict& page) {
                 page.set("Annots",
                          Object(dovel_cos::object::Array{Object(dovel_cos::object::ObjRef{note, 0})}));
             }));
             // The catalog and the form written again unchanged, as well.
             ASSERT_TRUE(doc.update_dict({1, 0}, [](dovel_cos::object::Dict&) {}));
             ASSERT_TRUE(doc.update_dict({7, 0}, [](dovel_cos::object::Dict&) {}));
             auto written = dovel_cos::writer::write_incremental(doc, {});
             ASSERT_TRUE(written) << written.error().message();
             // The written bytes replace the file whole, so they must begin with the signed bytes
             // unchanged for the first signature to hold.
             f.assign(written->begin(), written->end());
         },
         K::Allowed,
         {"comments"}},
        {"page resources written again under a new number, the same value",
         [](std::string& f) {
             // The signed page takes its resources from object 8. The update points it to object
             // 11, which has the same entries in another order and the same font 9. Neither the
             // new number nor the order of keys may count as changed page content.
             f = signed_from({{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                                  "/Resources 8 0 R >>"},
                              {8, "<< /Font << /F1 9 0 R >> /ProcSet [/PDF /Text] >>"},
                              {9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
             dovel_testing::append_update(
                 f,
                 {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 11 0 R >>"},
                  {11, "<< /ProcSet [/PDF /Text] /Font << /F1 9 0 R >> >>"}},
                 20);
         },
         K::Allowed,
         {"form fill"}},
        {"page resources written again under a new number with another font",
         [](std::string& f) {
             // The counterpart of the case before: /F1 now leads to Courier where Helvetica was
             // signed. Text set in that font would look different, so the change is refused
             // although the content stream is untouched.
             f = signed_from({{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                                  "/Resources 8 0 R >>"},
                              {8, "<< /Font << /F1 9 0 R >> >>"},
                              {9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
             dovel_testing::append_update(
                 f,
                 {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 11 0 R >>"},
                  {11, "<< /Font << /F1 12 0 R >> >>"},
                  {12, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}},
                 20);
         },
         K::Disallowed,
         {"page content"}},
        {"validation data as a desktop signer writes it: /DSS, /Version and the developer extension",
         append({{1, fmt::format(fmt::runtime(kCatalog),
                                 " /DSS 12 0 R /Version /1.7 /Extensions << /ADBE << /BaseVersion /1.7 "
                                 "/ExtensionLevel 5 >> >>")},
                 {11, "<< /Length 4 >>\nstream\ncert\nendstream"},
                 {12, "<< /Certs [11 0 R] >>"}}),
         K::Allowed,
         {"metadata", "document security store"}},
        {"page resources written again in place, their font under a new number with the same value",
         [](std::string& f) {
             // The page itself is not written again this time. Resources 8 keep their number while
             // /F1 moves from object 9 to an equal object 11, so the comparison has to go by the
             // value behind each reference, at depth.
             f = signed_from({{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                                  "/Resources 8 0 R >>"},
                              {8, "<< /Font << /F1 9 0 R >> /ProcSet [/PDF /Text] >>"},
                              {9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}});
             dovel_testing::append_update(f,
                                          {{8, "<< /ProcSet [/PDF /Text] /Font << /F1 11 0 R >> >>"},
                                           {11, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
                                          20);
         },
         K::Allowed,
         {"form fill"}},
        {"validation data with the developer extension held by reference",
         append({{1, fmt::format(fmt::runtime(kCatalog), " /DSS 12 0 R /Version /1.7 /Extensions 13 0 R")},
                 {11, "<< /Length 4 >>\nstream\ncert\nendstream"},
                 {12, "<< /Certs [11 0 R] >>"},
                 {13, "<< /ADBE 14 0 R >>"},
                 {14, "<< /BaseVersion /1.7 /ExtensionLevel 5 >>"}}),
         K::Allowed,
         {"metadata", "document security store"}},
        {"the developer extension's level raised",
         [](std::string& f) {
             // The signed catalog holds the extension by reference, at level 3. The update writes
             // it directly into the catalog at level 5 and also changes object 13 to the same
             // value, so both the way it is held and its value differ.
             f = signed_from({{1, fmt::format(fmt::runtime(kCatalog), " /Extensions << /ADBE 13 0 R >>")},
                              {13, "<< /BaseVersion /1.7 /ExtensionLevel 3 >>"}});
             dovel_testing::append_update(f,
                                          {{1, fmt::format(fmt::runtime(kCatalog),
                                                           " /Extensions << /ADBE << /BaseVersion /1.7 "
                                                           "/ExtensionLevel 5 >> >>")},
                                           {13, "<< /BaseVersion /1.7 /ExtensionLevel 5 >>"}},
                                          20);
         },
         K::Allowed,
         {"metadata"}},
        {"document information added",
         [](std::string& f) {
             // No object of the signed file is written again; the new dictionary is reached only
             // through the /Info entry given with the update.
             dovel_testing::append_update(f, {{11, "<< /Producer (Desktop signer) /ModDate (D:20250301000000Z) >>"}},
                                          20, "/Info 11 0 R");
         },
         K::Allowed,
         {"metadata"}},
        {"document information pointed at a widget",
         [](std::string& f) {
             // /Info names object 5, the signed field's own widget, whose /Rect grows from [0 0 0
             // 0] to [0 0 99 99]. Being named as document information must not turn a change to
             // something on the page into harmless metadata.
             dovel_testing::append_update(
                 f, {{5, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /V 6 0 R /Rect [0 0 99 99] /P 3 0 R /F 4 >>"}},
                 20, "/Info 5 0 R");
         },
         K::Disallowed,
         {"page content"}},
        {"validation data: the /DSS arrays extended",
         [](std::string& f) {
             // The /DSS arrays are objects 13 and 14, so the update extends them without writing
             // the catalog or dictionary 12 again. That is why "metadata" is not expected here,
             // unlike in the cases where the catalog gains its /DSS entry.
             f = signed_from({{1, fmt::format(fmt::runtime(kCatalog), " /DSS 12 0 R")},
                              {11, "stream:cert"},
                              {12, "<< /Certs 13 0 R /OCSPs 14 0 R >>"},
                              {13, "[11 0 R]"},
                              {14, "[15 0 R]"},
                              {15, "stream:ocsp"}});
             // The old references stay in front and each array gains one new stream: 16 beside 11,
             // and 17 beside 15.
             dovel_testing::append_update(f,
                                          {{13, "[11 0 R 16 0 R]"},
                                           {14, "[15 0 R 17 0 R]"},
                                           {16, "<< /Length 5 >>\nstream\ncert2\nendstream"},
                                           {17, "<< /Length 5 >>\nstream\nocsp2\nendstream"}},
                                          20);
         },
         K::Allowed,
         {"document security store"}},
        {"countersignature adding /DA and /DR to the form",
         [](std::string& f) {
             // Replaces the form made by `countersignature` entirely, so it has to name both
             // fields again. Without 9 0 R the new signature would not be in the form, and without
             // 5 0 R the signed field would be missing from it.
             Bodies bodies = countersignature("", kSig);
             bodies[7] = "<< /Fields [5 0 R 9 0 R] /SigFlags 3 /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 14 0 R >> >> >>";
             bodies[14] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
             dovel_testing::append_update(f, bodies, 20);
             sign_last(f);
         },
         K::Allowed,
         {"signature", "form fill"}},
        {"object bodies appended without a cross-reference section",
         [](std::string& f) { f += "11 0 obj\n<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] >>\nendobj\n"; },
         K::Allowed,
         {"data appended after signing that no reader uses"}},
        {"a trailer appended without a cross-reference section",
         [](std::string& f) {
             // Takes the text from the last startxref keyword to the end of the file, its offset
             // and end marker included. Repeated after the new trailer, it still leads to the old
             // cross-reference table, so a reader that follows it never comes to the added
             // trailer.
             const std::string startxref = f.substr(f.rfind("startxref\n"));
             f += "trailer\n<< /Size 20 /Root 1 0 R >>\n" + startxref;
         },
         K::Allowed,
         {"data appended after signing that no reader uses"}},
        {"countersignature in a tagged document, the structure tree written again with its widget",
         [](std::string& f) {
             // Signs a tagged document with an empty document element and an empty parent tree, so
             // that the update has a structure tree to add its widget to.
             f = signed_from({{1, fmt::format(fmt::runtime(kCatalog), " /StructTreeRoot 20 0 R /MarkInfo << /Marked true >>")},
                              {20, "<< /Type /StructTreeRoot /K 21 0 R /ParentTree 22 0 R /ParentTreeNextKey 1 >>"},
                              {21, "<< /Type /StructElem /S /Document /P 20 0 R /K [] >>"},
                              {22, "<< /Nums [] >>"}});
             Bodies bodies = countersignature("", kSig);
             // The catalog from `countersignature` has no structure tree. Left as it is, the
             // update would remove the tree instead of extending it.
             bodies[1] = fmt::format(fmt::runtime(kCatalog), " /StructTreeRoot 20 0 R /MarkInfo << /Marked true >>");
             // The widget's /StructParent 1 is the key under which parent tree 22 lists element
             // 23, and that element's /OBJR points back to widget 9. The root's next key rises
             // from 1 to 2 to match. The tree therefore grows by this widget and nothing else.
             bodies[9] =
                 "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig2) /V 10 0 R /Rect [0 0 0 0] /P 3 0 R /F 132 "
                 "/StructParent 1 >>";
             bodies[20] = "<< /Type /StructTreeRoot /K 21 0 R /ParentTree 22 0 R /ParentTreeNextKey 2 >>";
             bodies[21] = "<< /Type /StructElem /S /Document /P 20 0 R /K [23 0 R] >>";
             bodies[22] = "<< /Nums [1 23 0 R] >>";
             bodies[23] = "<< /Type /StructElem /S /Form /P 21 0 R /K << /Type /OBJR /Obj 9 0 R >> >>";
             dovel_testing::append_update(f, bodies, 30);
             sign_last(f);
         },
         K::Allowed,
         {"signature", "form fill"}},
        {"countersignature with new XMP metadata",
         [](std::string& f) {
             // The two metadata streams differ in data and number: the signed one is 20 with
             // "<x/>", the new one 21 with "<x a/>". Object 20 is not touched; only the catalog's
             // reference moves.
             f = signed_from({{1, fmt::format(fmt::runtime(kCatalog), " /Metadata 20 0 R")},
                              {20, "<< /Type /Metadata /Subtype /XML /Length 5 >>\nstream\n<x/>\n\nendstream"}});
             Bodies bodies = countersignature("", kSig);
             bodies[1] = fmt::format(fmt::runtime(kCatalog), " /Metadata 21 0 R");
             bodies[21] = "<< /Type /Metadata /Subtype /XML /Length 7 >>\nstream\n<x a/>\n\nendstream";
             dovel_testing::append_update(f, bodies, 30);
             // Here "metadata" is expected ahead of "signature", because kinds are listed in the
             // order they are first found.
             sign_last(f);
         },
         K::Allowed,
         {"metadata", "signature"}},
        {"page added",
         append({{2, "<< /Type /Pages /Kids [3 0 R 11 0 R] /Count 2 >>"},
                 {11, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}}),
         K::Disallowed,
         {"pages added or removed"}},
        {"content written again, encoded otherwise",
         append({{4, "<< /Filter /ASCIIHexDecode /Length 55 >>\nstream\n302030206D203130302030206C2031303020313030206C20682066>\nendstream"}}),
         K::Allowed,
         {}},
        {"content changed",
         append({{4, "<< /Length 3 >>\nstream\nq Q\nendstream"}}),
         K::Disallowed,
         {"page content"}},
    };
}

// Runs the whole table, and for each row checks the first signature's kind of modification, its
// list of changes and its verdict, then that no later signature is invalid.
TEST(UpdatesAfterSigning, EachKindOfUpdateOnce) {
    for (const Case& c : cases()) {
        // A new file for each row, since `update` works on it in place; only the signers' keys are
        // shared between rows.
        std::string file = signed_once();
        c.update(file);
        auto bytes = sp::buffer(file);
        auto doc = sp::open(bytes);
        // Any note taken while opening fails the row, so that a damaged fixture is not mistaken
        // for the update it should show. As an ASSERT it ends the test, and the rows after it do
        // not run.
        ASSERT_TRUE(doc.notes->empty()) << c.what << ": " << doc.notes->front();
        // The trust store is empty, so the tests ask only whether a verdict is Invalid, never
        // whether it is Valid.
        const auto listed = listing::list(doc, bytes, types::TrustStore{});
        ASSERT_FALSE(listed.empty()) << c.what;
        const SignatureInfo& first = listed.front();
        EXPECT_EQ(first.field, "Sig1");
        EXPECT_EQ(first.modification, c.kind) << c.what;
        EXPECT_EQ(first.changes, c.changes) << c.what;
        const bool refused = c.kind == types::Modification::Kind::Disallowed;
        // Checks both directions: a disallowed change must make the signature invalid, and an
        // allowed one must not.
        EXPECT_EQ(first.verdict == types::Status::Invalid, refused) << c.what;
        for (const SignatureInfo& later : listed) {
            // The address tells the first entry from the others, whatever their fields are called.
            // Fields without a signature have no verdict worth checking.
            if (&later == &first || !later.signed_) continue;
            // Catches a second signature or time stamp that was sealed wrongly, which the checks
            // on the first signature would not show.
            EXPECT_NE(later.verdict, types::Status::Invalid)
                << c.what << ": " << later.field << " "
                << (later.details.empty() ? "" : later.details.front().text);
        }
    }
}

// ---- revisions ----

// The revision of each signature is the one whose bytes, cut at its end as
// the document's revisions are numbered everywhere, are the signed version.
void expect_revisions_open_the_signed_versions(const std::string& file,
                                               const std::vector<std::uint32_t>& wanted) {
    auto bytes = sp::buffer(file);
    auto doc = sp::open(bytes);
    // One end offset per revision, in file order. Revisions are numbered from 1, so revision n
    // ends at ends[n - 1].
    const auto ends = doc.revision_ends();
    const auto listed = listing::list(doc, bytes, types::TrustStore{});
    std::vector<std::uint32_t> got;
    for (const SignatureInfo& s : listed) {
        if (!s.signed_) continue;
        got.push_back(s.revision);
        // These two bounds are asserted before the lookup: revision 0 would wrap around in the
        // subtraction, and one past the count would read beyond the vector. A failure leaves this
        // helper, not the test that called it.
        ASSERT_GE(s.revision, 1u);
        ASSERT_LE(s.revision, ends.size()) << s.field;
        const std::size_t end = ends[s.revision - 1];
        EXPECT_GE(end, s.signed_length) << s.field;
        // Only the end-of-line after the marker may follow the signed bytes.
        for (std::size_t i = s.signed_length; i < end; ++i)
            EXPECT_TRUE(file[i] == '\r' || file[i] == '\n') << s.field << " at " << i;
        // The revision before must end short of the signed bytes; otherwise an earlier revision
        // would already hold all of them and the number would be too high. For revision 2 this
        // compares ends[0] with the signed length.
        if (s.revision > 1) EXPECT_LT(ends[s.revision - 2], s.signed_length) << s.field;
    }
    // Compared last and in listing order, so `wanted` also fixes how many fields are signed.
    EXPECT_EQ(got, wanted);
}

TEST(SignatureRevisions, AreTheRevisionsTheDocumentOpens) {
    // Signed twice, then a comment added.
    std::string twice = signed_once();
    // Makes revision 2, which `sign_last` then signs. The comment appended after it is a third
    // revision without a signature, so only 1 and 2 are expected.
    dovel_testing::append_update(twice, countersignature("", kSig), 20);
    sign_last(twice);
    dovel_testing::append_update(
        twice,
        {{3, fmt::format(fmt::runtime(kPage), " /Annots [11 0 R]")},
         {11, "<< /Type /Annot /Subtype /Text /Rect [50 50 70 70] /Contents (note) >>"}},
        20);
    expect_revisions_open_the_signed_versions(twice, {1, 2});

    // The first revision holds two cross-reference sections (an update
    // written without its own end-of-file marker): two sections, one
    // revision; the countersignature signs the second.
    std::string sections = signed_once();
    dovel_testing::append_update(sections, {{12, "<< /Unused true >>"}}, 20);
    // Cuts the 6 bytes of the marker from the end, so the next update follows without one between
    // them. The first signature's bytes lie well before and are not touched.
    sections.erase(sections.size() - 6);  // its "%%EOF\n"
    dovel_testing::append_update(sections, {{13, "<< /Unused true >>"}}, 20);
    dovel_testing::append_update(sections, countersignature("", kSig), 20);
    sign_last(sections);
    // Counted by end markers: the signed file ends revision 1, the updates with objects 12 and 13
    // together end revision 2, and the countersignature ends revision 3.
    expect_revisions_open_the_signed_versions(sections, {1, 3});

    // The last update's startxref points past the end of the file: the
    // time stamp over the whole file is in the last revision, and nothing
    // follows it.
    std::string past = signed_once();
    dovel_testing::append_update(
        past,
        countersignature("", "/Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161"),
        20);
    // Skips the 10 characters of the keyword and its line break to reach the first digit of the
    // offset.
    const auto startxref = past.rfind("startxref\n") + 10;
    const auto digits = past.find('\n', startxref) - startxref;
    // Puts in as many nines as there were digits, so the file keeps its length. The time stamp is
    // made afterwards and therefore covers the wrong offset too.
    past.replace(startxref, digits, std::string(digits, '9'));
    stamp_last(past);
    auto bytes = sp::buffer(past);
    auto doc = sp::open(bytes);
    const auto listed = listing::list(doc, bytes, types::TrustStore{});
    ASSERT_EQ(listed.size(), 2u);
    // The file is read by a repair scan, which keeps no cross-reference
    // sections: its revisions are its end-of-file markers, the last at the
    // file's end, and each signature names the one that opens as the
    // version it signed.
    const auto ends = doc.revision_ends();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends.back(), past.size());
    expect_revisions_open_the_signed_versions(past, {1, 2});
    // None differs from Allowed with an empty list: it says that nothing at all follows the time
    // stamp's signed bytes.
    EXPECT_EQ(listed[1].modification, types::Modification::Kind::None);
    EXPECT_NE(listed[1].verdict, types::Status::Invalid)
        << (listed[1].details.empty() ? "" : listed[1].details.front().text);

    // The time stamp's own update names an object at an offset past the
    // end of the file: the revisions still end at the file's end, and the
    // time stamp over the whole file has nothing after it.
    std::string named = signed_once();
    Bodies stamp = countersignature("", "/Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161");
    // An object that nothing refers to. Its number is the highest in the update, so its row is the
    // last one in the table, which the search below finds.
    stamp[12] = "<< /Unused true >>";
    dovel_testing::append_update(named, stamp, 20);
    const auto row = named.rfind(" 00000 n");
    ASSERT_NE(row, std::string::npos);
    // The ten digits of the offset stand directly before the text found. The new offset is larger
    // than the file and keeps the ten-digit width, so nothing after it moves. Sealing comes next,
    // so the stamp covers this row as well.
    named.replace(row - 10, 10, fmt::format("{:010}", named.size() + 1136));
    stamp_last(named);
    auto named_bytes = sp::buffer(named);
    auto named_doc = sp::open(named_bytes);
    const auto named_listed = listing::list(named_doc, named_bytes, types::TrustStore{});
    ASSERT_EQ(named_listed.size(), 2u);
    // No end may follow the false offset out of the file; each must remain a position at which the
    // file can be cut.
    for (std::size_t end : named_doc.revision_ends()) EXPECT_LE(end, named.size());
    expect_revisions_open_the_signed_versions(named, {1, 2});
    EXPECT_EQ(named_listed[1].modification, types::Modification::Kind::None);
    EXPECT_NE(named_listed[1].verdict, types::Status::Invalid)
        << (named_listed[1].details.empty() ? "" : named_listed[1].details.front().text);
}

// A signed file whose cross-reference data is gone (rebuilt from its object
// headers), and one whose last update names an object past the end of the
// file: the revisions the document counts are the ones its signatures name.
TEST(SignatureRevisions, OfARepairedFileAreTheOnesItCounts) {
    // The file is altered through `before_sealing`, so the signature is made over the altered
    // bytes and is not broken by the change.
    const std::string rebuilt = signed_once([](std::string& f) {
        const auto xref = f.rfind("xref\n");
        f.replace(xref, f.rfind("trailer") - xref, "");
    });
    {
        auto bytes = sp::buffer(rebuilt);
        auto doc = sp::open(bytes);
        // The list of revisions has to be present but empty. Otherwise the fixture was read
        // through its cross-reference data, and the checks below would say nothing about repaired
        // files.
        ASSERT_TRUE(doc.revisions && doc.revisions->empty()) << "the fixture is read by a repair scan";
        // Without any sections to go by, the whole file counts as one revision ending at its last
        // byte.
        EXPECT_EQ(doc.revision_ends(), std::vector<std::size_t>{rebuilt.size()});
    }
    expect_revisions_open_the_signed_versions(rebuilt, {1});

    // Countersigned, the countersignature's update then naming an object at
    // an offset the file does not reach.
    std::string beyond = signed_once();
    dovel_testing::append_update(beyond, countersignature("", kSig), 20);
    sign_last(beyond);
    // Appended after the countersignature was sealed, so this update lies outside both signatures
    // and can be altered without breaking either.
    dovel_testing::append_update(beyond, {{12, "<< /Unused true >>"}}, 20);
    const auto row = beyond.rfind(" 00000 n");
    ASSERT_NE(row, std::string::npos);
    // Ten digits replace ten, so the row keeps its fixed width while its offset lies far beyond
    // the end of the file.
    beyond.replace(row - 10, 10, "9999999999");
    auto bytes = sp::buffer(beyond);
    auto doc = sp::open(bytes);
    const auto ends = doc.revision_ends();
    // Guards the call to back() below, which is undefined on an empty vector.
    ASSERT_FALSE(ends.empty());
    EXPECT_LE(ends.back(), beyond.size());
    // The damaged update carries no signature, so it adds no number here; it must not shift those
    // of the two signatures before it either.
    expect_revisions_open_the_signed_versions(beyond, {1, 2});
}

}  // namespace updates
}  // namespace
