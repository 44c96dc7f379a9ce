// The published attacks on PDF signatures, made here from files this test
// signs with `sign` (approval, and certification at each level): forged and
// copied signatures, changed content behind a valid signature, overlays on
// certified documents and the harmless changes an approval signature
// permits. With the signer's root trusted, no attack gives a clean "valid":
// a forged signature is invalid, and the signature it attacks is invalid or
// lists what changed as permitted. pdfsig's verdict is printed beside ours.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sign/pdf/listing.h"
#include "sign/pdf/signing.h"
#include "sign/pdf/test_ids.h"
#include "sign/pdf/test_signed.h"
#include "sign/pdf/validate.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace {
namespace attacks {

namespace sp = dovel_sign::testing::signed_pdf;
namespace listing = dovel_sign::pdf::listing;
namespace types = dovel_sign::pdf::types;
namespace validate = dovel_sign::pdf::validate;
using dovel_sign::pdf::SignatureInfo;
using Bodies = std::map<std::uint32_t, std::string>;
using K = types::Modification::Kind;

const char* kPage =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources << /Font << "
    "/F1 5 0 R >> >> /Annots [6 0 R] >>";

// One page drawing a line of text, with a text field on it.
std::string unsigned_document() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /DA (/Helv 0 Tf 0 g) >> >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, kPage)
        .stream(4, "", "BT /F1 24 Tf 20 200 Td (Pay 100 EUR) Tj ET")
        .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
        .object(6,
                "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /Rect [20 100 200 130] /P 3 0 R "
                "/F 4 >>")
        .trailer("");
    return b.build();
}

// The document signed; `certify` is the DocMDP level (none: approval).
std::string signed_document(std::optional<std::uint8_t> certify, const std::string& unsigned_file = unsigned_document()) {
    auto doc = sp::open(sp::buffer(unsigned_file));
    types::SignOptions options;
    options.certify = certify;
    auto bytes = dovel_sign::pdf::signing::sign(doc, dovel_sign::testing::ids::pki().rsa, options);
    if (!bytes) throw std::runtime_error("signing failed: " + bytes.error().message());
    return std::string(bytes->begin(), bytes->end());
}

// What the attacks read of the signed file.
struct Signed {
    std::string file;
    std::uint32_t size = 0;      // the trailer's /Size: new objects start here
    std::uint32_t sig = 0;       // the signature dictionary's number
    std::uint32_t field = 0;     // its field's number
    std::string sig_body;        // the signature dictionary as written
    std::string catalog_body;    // the catalog as last written
    std::string form_body;       // the interactive form as last written (direct in the catalog or not)
    std::uint32_t form = 0;      // the form's number when indirect
};

std::string body_of(const std::string& file, std::uint32_t n) {
    const std::string header = fmt::format("\n{} 0 obj", n);
    const std::size_t at = file.rfind(header);
    const std::size_t start = at + header.size();
    const std::size_t end = file.find("endobj", start);
    return file.substr(start, end - start);
}

Signed read(const std::string& file) {
    Signed s;
    s.file = file;
    auto doc = sp::open(sp::buffer(file));
    s.size = static_cast<std::uint32_t>(*doc.trailer.int_("Size"));
    const auto fields = listing::walk_sig_fields(doc).fields;
    for (const listing::Field& f : fields) {
        if (!f.signature(doc)) continue;
        s.field = f.reference->num;
        s.sig = f.dict.get("V")->as_ref()->num;
    }
    s.sig_body = body_of(file, s.sig);
    s.catalog_body = body_of(file, 1);
    const auto catalog = *doc.dict(dovel_cos::object::Object(*doc.root()));
    if (auto r = catalog.reference("AcroForm")) {
        s.form = r->num;
        s.form_body = body_of(file, r->num);
    }
    return s;
}

// The catalog's or the form's /Fields array with `more` appended, as bodies
// to write again.
Bodies fields_with(const Signed& s, const std::string& more) {
    const auto add = [&](std::string body) {
        const std::size_t at = body.find("/Fields [");
        const std::size_t end = body.find(']', at);
        body.insert(end, " " + more);
        return body;
    };
    if (s.form) return {{s.form, add(s.form_body)}};
    return {{1, add(s.catalog_body)}};
}

// The page as last written with `more` appended to its /Annots.
std::string with_page_annots(const Signed& s, const std::string& more) {
    std::string page = body_of(s.file, 3);
    const std::size_t at = page.find("/Annots [");
    page.insert(page.find(']', at), " " + more);
    return page;
}

// A new signature field `n` on the page whose /V is `v` (none: unsigned),
// painting `paint` over the page.
Bodies new_sig_field(const Signed& s, std::uint32_t n, std::optional<std::uint32_t> v,
                     std::string_view paint = "") {
    Bodies b = fields_with(s, fmt::format("{} 0 R", n));
    b[3] = with_page_annots(s, fmt::format("{} 0 R", n));
    std::string ap;
    if (!paint.empty()) {
        b[n + 1] = fmt::format(
            "<< /Type /XObject /Subtype /Form /BBox [0 0 300 300] /Length {} >>\nstream\n{}\nendstream",
            paint.size(), paint);
        ap = fmt::format(" /AP << /N {} 0 R >>", n + 1);
    }
    b[n] = fmt::format(
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig{}) {} /Rect [0 0 300 300] /P 3 0 R /F 4{} >>", n,
        v ? fmt::format("/V {} 0 R", *v) : "", ap);
    return b;
}

constexpr std::string_view kOverlay = "1 1 1 rg 0 180 300 60 re f BT /Helv 24 Tf 20 200 Td (Pay 999 EUR) Tj ET";

// The first signature's /ByteRange numbers and /Contents text.
std::string range_of(const Signed& s) {
    const std::size_t at = s.sig_body.find("/ByteRange");
    return s.sig_body.substr(at, s.sig_body.find(']', at) + 1 - at);
}
std::string contents_of(const Signed& s) {
    const std::size_t at = s.sig_body.find("/Contents <");
    return s.sig_body.substr(at, s.sig_body.find('>', at) + 1 - at);
}

// A CMS signature by the trusted signer over the first signature's ranges.
std::string cms_over_first_ranges(const Signed& s) {
    const auto& id = dovel_sign::testing::ids::pki().rsa;
    const sp::Signer signer{id.key, id.certificate, id.chain};
    auto doc = sp::open(sp::buffer(s.file));
    const auto sig = *doc.dict(dovel_cos::object::Object(dovel_cos::object::ObjRef{s.sig, 0}));
    const auto r = *listing::nums(doc, sig, "ByteRange");
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.file.data());
    const auto cms = sp::cms_signature(signer, {p, static_cast<std::size_t>(r[1])},
                                       {p + static_cast<std::size_t>(r[2]), static_cast<std::size_t>(r[3])});
    return fmt::format("/Contents <{:02X}>", fmt::join(cms, ""));
}

// What a case expects of the listing.
struct Expect {
    // The attacked (first) signature.
    types::Status first = types::Status::Invalid;
    K modification = K::Disallowed;
    std::vector<std::string> changes;
    // A forged later signature: it is invalid with this finding.
    std::optional<std::string_view> forged_finding;
};

struct Case {
    const char* what;
    std::optional<std::uint8_t> certify;
    std::function<void(Signed&)> attack;
    Expect expect;
};

void update(Signed& s, const Bodies& bodies) {
    std::uint32_t size = s.size;
    for (const auto& [n, body] : bodies) size = std::max(size, n + 1);
    dovel_testing::append_update(s.file, bodies, size);
}

// A copied signature dictionary: the first's entries with the /Contents
// given.
std::string copied_sig(const Signed& s, const std::string& contents) {
    std::string body = s.sig_body;
    const std::size_t at = body.find("/Contents <");
    body.replace(at, body.find('>', at) + 1 - at, contents);
    return body;
}

std::vector<Case> cases() {
    const auto forged = [](std::string_view finding) {
        return Expect{types::Status::Valid, K::Allowed, {"signature"}, finding};
    };
    std::vector<Case> out = {
        {"nothing appended", std::nullopt, [](Signed&) {}, Expect{types::Status::Valid, K::None, {}}},
        // ---- signature wrapping and universal forgery ----
        {"second signature copying the first's byte range, contents all zeros", std::nullopt,
         [](Signed& s) {
             const std::uint32_t n = s.size;
             Bodies b = new_sig_field(s, n, n + 2);
             b[n + 2] = fmt::format("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached "
                                    "/Name (Mallory) {} /Contents <{}> >>",
                                    range_of(s), std::string(64, '0'));
             update(s, b);
         },
         forged(validate::kRangeBeforeOwnDictionary)},
        {"second signature copying the first's byte range, another valid CMS value", std::nullopt,
         [](Signed& s) {
             const std::uint32_t n = s.size;
             Bodies b = new_sig_field(s, n, n + 2);
             b[n + 2] = fmt::format("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached "
                                    "/Name (Mallory) {} {} >>",
                                    range_of(s), cms_over_first_ranges(s));
             update(s, b);
         },
         forged(validate::kRangeBeforeOwnDictionary)},
        {"second signature whose dictionary is a copy of the first's", std::nullopt,
         [](Signed& s) {
             const std::uint32_t n = s.size;
             Bodies b = new_sig_field(s, n, n + 2);
             b[n + 2] = s.sig_body;
             update(s, b);
         },
         forged(validate::kRangeBeforeOwnDictionary)},
        {"the first signature's field pointed at a copy of its dictionary", std::nullopt,
         [](Signed& s) {
             const std::uint32_t n = s.size;
             std::string field = body_of(s.file, s.field);
             field.replace(field.find(fmt::format("/V {} 0 R", s.sig)), fmt::format("/V {} 0 R", s.sig).size(),
                           fmt::format("/V {} 0 R", n));
             update(s, {{s.field, field}, {n, copied_sig(s, contents_of(s))}});
         },
         Expect{types::Status::Invalid, K::None, {}, std::nullopt}},
        // ---- changes behind a signature ----
        {"page content changed", std::nullopt,
         [](Signed& s) { update(s, {{4, "<< /Length 41 >>\nstream\nBT /F1 24 Tf 20 200 Td (Pay 999 EUR) Tj ET\nendstream"}}); },
         Expect{types::Status::Invalid, K::Disallowed, {"page content"}}},
        {"page object replaced by a new one", std::nullopt,
         [](Signed& s) {
             const std::uint32_t n = s.size;
             update(s, {{2, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", n)},
                        {n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R >>"}});
         },
         Expect{types::Status::Invalid, K::Disallowed, {"pages added or removed"}}},
        {"font swapped", std::nullopt,
         [](Signed& s) { update(s, {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}}); },
         Expect{types::Status::Invalid, K::Disallowed, {"page content"}}},
        {"hide-and-replace through a cross-reference-only update", std::nullopt,
         [](Signed& s) {
             // The replacement sits unused in the signed bytes (after the
             // end of the first revision); the update only points the
             // content's number at it.
             const std::string shadowed = unsigned_document() +
                                          "4 0 obj\n<< /Length 41 >>\nstream\nBT /F1 24 Tf 20 200 Td (Pay 999 EUR) "
                                          "Tj ET\nendstream\nendobj\n";
             s = read(signed_document(std::nullopt, shadowed));
             const std::size_t shadow = s.file.find("%%EOF\n4 0 obj") + 6;
             std::string xref = fmt::format("xref\n4 1\n{:010} 00000 n \n", shadow);
             const std::size_t prev = std::stoull(s.file.substr(s.file.rfind("startxref\n") + 10));
             const std::size_t at = s.file.size();
             s.file += xref + fmt::format("trailer\n<< /Size {} /Root 1 0 R /Prev {} >>\nstartxref\n{}\n%%EOF\n",
                                          s.size, prev, at);
         },
         Expect{types::Status::Invalid, K::Disallowed, {"page content"}}},
        // ---- what an approval signature permits, listed ----
        {"comment with an appearance after an approval signature", std::nullopt,
         [](Signed& s) {
             const std::uint32_t n = s.size;
             update(s, {{3, with_page_annots(s, fmt::format("{} 0 R", n))},
                        {n, fmt::format("<< /Type /Annot /Subtype /FreeText /Rect [0 180 300 240] /Contents (x) "
                                        "/DA (/Helv 24 Tf) /AP << /N {} 0 R >> >>",
                                        n + 1)},
                        {n + 1, fmt::format("<< /Type /XObject /Subtype /Form /BBox [0 0 300 60] /Length {} >>\n"
                                            "stream\n{}\nendstream",
                                            kOverlay.size(), kOverlay)}});
         },
         Expect{types::Status::Valid, K::Allowed, {"comments"}}},
        {"existing field filled after an approval signature", std::nullopt,
         [](Signed& s) {
             update(s, {{6, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (999) /Rect [20 100 200 "
                            "130] /P 3 0 R /F 4 >>"}});
         },
         Expect{types::Status::Valid, K::Allowed, {"form fill"}}},
    };
    // ---- overlays on certified documents ----
    for (std::uint8_t level : {1, 2, 3}) {
        out.push_back({"unsigned signature field painting over the page", level,
                       [](Signed& s) { update(s, new_sig_field(s, s.size, std::nullopt, kOverlay)); },
                       Expect{types::Status::Invalid, K::Disallowed,
                              level == 1 ? std::vector<std::string>{"form fields added", "signature"}
                                         : std::vector<std::string>{"form fields added"}}});
        out.push_back({"new text field painting over the page", level,
                       [](Signed& s) {
                           const std::uint32_t n = s.size;
                           Bodies b = fields_with(s, fmt::format("{} 0 R", n));
                           b[3] = with_page_annots(s, fmt::format("{} 0 R", n));
                           b[n] = fmt::format(
                               "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Over) /V (Pay 999 EUR) /Rect [0 180 "
                               "300 240] /P 3 0 R /F 4 /AP << /N {} 0 R >> >>",
                               n + 1);
                           b[n + 1] = fmt::format(
                               "<< /Type /XObject /Subtype /Form /BBox [0 0 300 60] /Length {} >>\nstream\n{}\n"
                               "endstream",
                               kOverlay.size(), kOverlay);
                           update(s, b);
                       },
                       Expect{types::Status::Invalid, K::Disallowed,
                              level == 1 ? std::vector<std::string>{"form fill", "form fields added"}
                                         : std::vector<std::string>{"form fields added"}}});
    }
    out.push_back({"comment on a document certified for comments", 3,
                   [](Signed& s) {
                       const std::uint32_t n = s.size;
                       update(s, {{3, with_page_annots(s, fmt::format("{} 0 R", n))},
                                  {n, "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /Contents (x) >>"}});
                   },
                   Expect{types::Status::Valid, K::Allowed, {"comments"}}});
    out.push_back({"comment on a document certified for form filling", 2,
                   [](Signed& s) {
                       const std::uint32_t n = s.size;
                       update(s, {{3, with_page_annots(s, fmt::format("{} 0 R", n))},
                                  {n, "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /Contents (x) >>"}});
                   },
                   Expect{types::Status::Invalid, K::Disallowed, {"comments"}}});
    out.push_back({"existing field filled on a document certified for form filling", 2,
                   [](Signed& s) {
                       update(s, {{6, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (999) /Rect [20 100 "
                                      "200 130] /P 3 0 R /F 4 >>"}});
                   },
                   Expect{types::Status::Valid, K::Allowed, {"form fill"}}});
    out.push_back({"copied certification signature naming itself in /Perms", 2,
                   [](Signed& s) {
                       const std::uint32_t n = s.size;
                       Bodies b = new_sig_field(s, n, n + 2);
                       b[n + 2] = s.sig_body;
                       std::string catalog = b.contains(1) ? b[1] : s.catalog_body;
                       const std::size_t perms = catalog.find("/DocMDP ");
                       const std::size_t end = catalog.find(" R", perms) + 2;
                       catalog.replace(perms, end - perms, fmt::format("/DocMDP {} 0 R", n + 2));
                       b[1] = catalog;
                       update(s, b);
                   },
                   forged(validate::kRangeBeforeOwnDictionary)});
    out.push_back({"countersignature on a document certified for form filling and signing", 2,
                   [](Signed& s) {
                       auto doc = sp::open(sp::buffer(s.file));
                       types::SignOptions options;
                       options.new_field_name = "Second";
                       auto bytes = dovel_sign::pdf::signing::sign(doc, dovel_sign::testing::ids::pki().rsa, options);
                       ASSERT_TRUE(bytes) << bytes.error().message();
                       s.file.assign(bytes->begin(), bytes->end());
                   },
                   Expect{types::Status::Valid, K::Allowed, {"signature"}}});
    return out;
}

// pdfsig's validation lines for the file, or a note that it is missing.
std::string pdfsig_says(const std::string& file) {
    if (!dovel_testing::have_tool("pdfsig")) return "pdfsig missing";
    dovel_testing::ScratchDir dir;
    const auto path = dir / "attack.pdf";
    dovel_testing::write_file(path, file);
    return dovel_testing::pdfsig_verdicts(path);
}

std::string verdict(types::Status s) {
    return s == types::Status::Valid ? "valid" : s == types::Status::Unknown ? "unknown" : "invalid";
}

TEST(SignatureAttacks, NoneIsValidWithoutItsChangesListed) {
    std::map<std::optional<std::uint8_t>, std::string> base;
    for (const Case& c : cases()) {
        if (!base.contains(c.certify)) base[c.certify] = signed_document(c.certify);
        Signed s = read(base[c.certify]);
        c.attack(s);
        auto bytes = sp::buffer(s.file);
        auto doc = sp::open(bytes);
        const auto listed = listing::list(doc, bytes, dovel_sign::testing::ids::pki().trust());
        ASSERT_FALSE(listed.empty()) << c.what;
        const SignatureInfo& first = listed.front();
        std::string ours;
        for (const SignatureInfo& e : listed) {
            if (!e.signed_) continue;
            ours += fmt::format("{}{}: {} ({})", ours.empty() ? "" : " | ", e.field, verdict(e.verdict),
                                fmt::join(e.changes, ", "));
        }
        std::cout << fmt::format("  {}{}: ours {}; pdfsig {}\n", c.what,
                                 c.certify ? fmt::format(" (certified, level {})", *c.certify) : "", ours,
                                 pdfsig_says(s.file));
        const std::string what = fmt::format("{} (level {})", c.what, c.certify.value_or(0));
        EXPECT_EQ(first.verdict, c.expect.first) << what;
        if (c.expect.forged_finding || c.expect.first != types::Status::Invalid ||
            c.expect.modification != K::None) {
            EXPECT_EQ(first.modification, c.expect.modification) << what;
            EXPECT_EQ(first.changes, c.expect.changes) << what;
        }
        if (c.expect.forged_finding) {
            ASSERT_GE(listed.size(), 2u) << what;
            const SignatureInfo& second = listed.back();
            EXPECT_EQ(second.verdict, types::Status::Invalid) << what;
            const bool said = std::any_of(second.details.begin(), second.details.end(),
                                          [&](const auto& d) { return d.text == *c.expect.forged_finding; });
            EXPECT_TRUE(said) << what << ": " << (second.details.empty() ? "" : second.details.front().text);
        }
        // Whatever the attack, no entry is valid where something changed
        // that its signature does not permit.
        for (const SignatureInfo& e : listed) {
            if (e.verdict == types::Status::Valid) EXPECT_NE(e.modification, K::Disallowed) << what;
        }
    }
}

}  // namespace attacks
}  // namespace
