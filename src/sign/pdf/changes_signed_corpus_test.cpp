// The change classification of files signed by pdfsig: a corpus file of
// each kind (basic, forms-acro, annotations) signed with a test certificate,
// then each kind of edit saved as an incremental update by our writer.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annot/lookup.h"
#include "cos/document/document.h"
#include "cos/incremental.h"
#include "sign/pdf/changes.h"
#include "testing/corpus.h"

namespace {
namespace signed_corpus {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using dovel_sign::pdf::types::Modification;
using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

// A fresh NSS database holding a self-signed certificate "test".
bool make_database(const std::filesystem::path& dir) {
    // The prefix selects NSS's SQLite database format; sign_one passes the same form of path to
    // pdfsig.
    const std::string db = "sql:" + dir.string();
    // The empty password keeps certutil, and pdfsig later, from having to ask for one.
    if (dovel_testing::run_tool({"certutil", "-N", "-d", db, "--empty-password"}).exit_code != 0) return false;
    // certutil normally asks for random typing at the keyboard before it makes a key. A file given
    // with -z takes its place, so the test can run unattended. Its content is constant, which is
    // fine for a throwaway test key.
    const auto noise = dir / "noise";
    const std::string bytes(64, 'n');
    if (!dovel_testing::write_file(noise, bytes.data(), bytes.size())) return false;
    // The nickname "test" is the one sign_one asks pdfsig to sign with, so the two must change
    // together. The certificate is self-signed (-x) and its validity is given in months (-v 120).
    return dovel_testing::run_tool({"certutil", "-S", "-n", "test", "-s", "CN=Dovel Test", "-x", "-t", "CT,C,C", "-d",
                                    db, "-z", noise.string(), "-k", "rsa", "-g", "2048", "-v", "120"})
               .exit_code == 0;
}

Object name(const char* n) { return Object::name(n); }

// The first page's reference.
std::optional<ObjRef> first_page(const Document& doc) {
    // Nothing is returned both when the page list can't be read and when it is empty, so callers
    // may use the result without a further check on the pages.
    auto pages = dovel_annot::lookup::page_refs(doc);
    if (!pages || pages->empty()) return std::nullopt;
    return pages->front();
}

// Appends a reference to a page's /Annots, wherever the array lives.
bool add_annot(Document& doc, ObjRef page, ObjRef annot) {
    // Where the array lives decides which object changes. With /Annots 20 0 R, object 20 is
    // replaced and the page stays as it was; with a direct array or none, the page dictionary
    // itself is rewritten. The classification sees a different changed object in each case, and
    // both must lead to the same verdict.
    auto dict = doc.dict(Object(page));
    if (!dict) return false;
    const Object* annots = dict->get("Annots");
    if (annots && annots->as_ref()) {
        auto arr = doc.resolve(*annots);
        if (!arr || !arr->as_array()) return false;
        // The resolved array is copied before it is extended, and the copy is then stored under
        // the same number and generation so that the page's reference still leads to it.
        Array a = *arr->as_array();
        a.push_back(Object(annot));
        doc.set(annots->as_ref()->num, annots->as_ref()->generation, Object(std::move(a)));
        return true;
    }
    // A page without /Annots starts from an empty array.
    Array a = annots && annots->as_array() ? *annots->as_array() : Array{};
    a.push_back(Object(annot));
    return doc.update_dict(page, [&](Dict& d) { d.set("Annots", Object(std::move(a))); }).has_value();
}

std::optional<ObjRef> root(const Document& doc) { return doc.trailer.reference("Root"); }

// Appends a field to the form's /Fields, wherever the form and array live.
bool add_field(Document& doc, ObjRef field) {
    // Returns false when the catalog has no form, which makes the edit count as not applicable.
    auto r = root(doc);
    auto catalog = r ? doc.dict(Object(*r)) : std::nullopt;
    // This points into the local catalog copy, which therefore has to stay alive until the last
    // use of form below.
    const Object* form = catalog ? catalog->get("AcroForm") : nullptr;
    if (!form) return false;
    // Shared by both branches below, so a form held by reference and one written inside the
    // catalog get the same change.
    auto change = [&](Dict& f) {
        Array fields;
        if (const Object* v = f.get("Fields"); v && v->as_array()) fields = *v->as_array();
        fields.push_back(Object(field));
        f.set("Fields", Object(std::move(fields)));
        f.set("SigFlags", Object(3));
    };
    // A form held by reference is updated as its own object. A direct one is copied, changed and
    // put back, which makes the catalog the changed object.
    if (auto ref = form->as_ref()) return doc.update_dict(*ref, change).has_value();
    return doc.update_dict(*r, [&](Dict& c) {
                  Dict f = *c.get("AcroForm")->as_dict();
                  change(f);
                  c.set("AcroForm", Object(std::move(f)));
              })
        .has_value();
}

// A terminal text field of the form.
std::optional<ObjRef> text_field(const Document& doc) {
    // Takes the first match in the order of object_numbers. /FT and /T must stand in the
    // dictionary itself: a field that inherits its type from a parent isn't found, and one with
    // /Kids is passed over because its value may be shown by several widgets.
    for (std::uint32_t n : doc.object_numbers()) {
        auto d = doc.dict(Object(ObjRef{n, doc.generation(n)}));
        if (d && d->name("FT") == "Tx" && d->contains("T") && !d->contains("Kids")) return ObjRef{n, doc.generation(n)};
    }
    return std::nullopt;
}

// The edit works on a document in memory and the test saves it afterwards. When apply returns
// false the clone is thrown away, so an edit may have changed part of it before giving up.
struct Edit {
    const char* what;
    std::function<bool(Document&)> apply;  // false: not applicable to this file
    Modification by_level[4];              // approval, certification levels 1, 2, 3
};

Modification allowed(std::vector<std::string> c) { return Modification::allowed(std::move(c)); }
Modification disallowed(std::vector<std::string> c) { return Modification::disallowed(std::move(c)); }

// New objects get generation 0 in the references made here. Each edit looks up what it needs in
// the document it is given, since object numbers differ from one corpus file to the next.
std::vector<Edit> edits() {
    const Modification content = disallowed({"page content"});
    return {
        {"comment add",
         [](Document& d) {
             auto page = first_page(d);
             if (!page) return false;
             // add returns just the object number; the reference is put together from it for the
             // page's list.
             const auto annot = d.add(Object(Dict::from_pairs({{"Type", name("Annot")}, {"Subtype", name("Text")},
                                                               {"Rect", Object(Array{Object(10), Object(10), Object(30), Object(30)})},
                                                               {"Contents", Object(PdfString::text("note"))}})));
             return add_annot(d, *page, ObjRef{annot, 0});
         },
         {allowed({"comments"}), disallowed({"comments"}), disallowed({"comments"}), allowed({"comments"})}},
        {"form fill",
         [](Document& d) {
             auto field = text_field(d);
             // Sets the value and leaves the appearance alone, so the field's own dictionary is
             // the one object edited.
             return field && d.update_dict(*field, [](Dict& f) { f.set("V", Object(PdfString::text("filled"))); });
         },
         {allowed({"form fill"}), disallowed({"form fill"}), allowed({"form fill"}), allowed({"form fill"})}},
        {"page rotate",
         [](Document& d) {
             auto page = first_page(d);
             return page && d.update_dict(*page, [](Dict& p) { p.set("Rotate", Object(90)); });
         },
         {content, content, content, content}},
        {"content edit",
         [](Document& d) {
             auto page = first_page(d);
             if (!page) return false;
             // "q Q" saves and restores the graphics state and draws nothing. The page would be
             // left blank, and pointing /Contents at another stream has to count as page content
             // at each level.
             const auto stream = d.add(Object(dovel_cos::object::Stream::from_raw(Dict{}, {'q', ' ', 'Q'})));
             return d.update_dict(*page, [&](Dict& p) { p.set("Contents", Object(ObjRef{stream, 0})); }).has_value();
         },
         {content, content, content, content}},
        {"new signature field",
         [](Document& d) {
             auto page = first_page(d);
             if (!page) return false;
             // Without /ByteRange this dictionary covers no bytes, which is what sets the expected
             // verdicts apart from those for a real second signature.
             const auto sig = d.add(Object(Dict::from_pairs({{"Type", name("Sig")}, {"Filter", name("Adobe.PPKLite")},
                                                             {"SubFilter", name("adbe.pkcs7.detached")}})));
             const auto field = d.add(Object(Dict::from_pairs(
                 {{"Type", name("Annot")}, {"Subtype", name("Widget")}, {"FT", name("Sig")},
                  {"T", Object(PdfString::text("Second"))}, {"V", Object(ObjRef{sig, 0})},
                  {"Rect", Object(Array{Object(0), Object(0), Object(0), Object(0)})}, {"F", Object(132)},
                  {"P", Object(*page)}})));
             // The widget goes on the page first, then into the form. If there is no form, the
             // page has already changed, but the false result makes the test drop the clone.
             return add_annot(d, *page, ObjRef{field, 0}) && add_field(d, ObjRef{field, 0});
         },
         // A signature dictionary without a byte range signs nothing: the
         // field is a new, unsigned one, which no certification permits.
         {allowed({"signature"}), disallowed({"form fields added", "signature"}), disallowed({"form fields added"}),
          disallowed({"form fields added"})}},
        {"dss addition",
         [](Document& d) {
             auto r = root(d);
             if (!r) return false;
             // The four bytes "cert" are no certificate; the verdict expected here rests on where
             // the stream is listed, under /Certs.
             const auto cert = d.add(Object(dovel_cos::object::Stream::from_raw(Dict{}, {'c', 'e', 'r', 't'})));
             const auto dss = d.add(Object(Dict::from_pairs({{"Certs", Object(Array{Object(ObjRef{cert, 0})})}})));
             return d.update_dict(*r, [&](Dict& c) { c.set("DSS", Object(ObjRef{dss, 0})); }).has_value();
         },
         {allowed({"metadata", "document security store"}), allowed({"metadata", "document security store"}),
          allowed({"metadata", "document security store"}), allowed({"metadata", "document security store"})}},
        {"metadata change",
         [](Document& d) {
             // Needs /Info as a reference, which is why sign_one accepts only files that have one.
             auto info = d.trailer.reference("Info");
             return info && d.update_dict(*info, [](Dict& i) { i.set("Title", Object(PdfString::text("Changed"))); });
         },
         {allowed({"metadata"}), allowed({"metadata"}), allowed({"metadata"}), allowed({"metadata"})}},
    };
}

// The name is that of the unsigned corpus file, for messages; the bytes are the output of pdfsig.
struct Signed {
    std::string name;
    Buffer bytes;
};

// The first file of a category (by size) that pdfsig signs and that has
// what every edit needs (a text field for forms).
std::optional<Signed> sign_one(const std::string& category, const dovel_testing::TempDir& dir, bool needs_text_field) {
    // Smallest files first keeps signing, saving and checking quick.
    auto files = dovel_testing::corpus_pdfs(category);
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return std::filesystem::file_size(a) < std::filesystem::file_size(b);
    });
    for (const auto& f : files) {
        auto raw = dovel_testing::read_file(f);
        if (!raw) continue;
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(*raw));
        // Each condition serves a later step: the page and /Info are what the edits change, and a
        // file that opens with notes or has security set would bring in differences that have
        // nothing to do with the edit.
        if (!doc || doc->security || !doc->notes->empty() || !first_page(*doc) || !doc->trailer.reference("Info")) continue;
        if (needs_text_field && !text_field(*doc)) continue;
        // Named after the category, so one category doesn't overwrite another's output, while
        // further tries within a category reuse the same path.
        const auto out = dir / (category + ".pdf");
        // Signs with the certificate from make_database, so that must have run on the same
        // directory before.
        auto run = dovel_testing::run_tool({"pdfsig", "-add-signature", "-nssdir", "sql:" + dir.path().string(), "-nick", "test",
                                            "-new-signature-field-name", "DovelTest", f.string(), out.string()});
        // A file pdfsig refuses is no failure; the next larger one is tried.
        if (run.exit_code != 0) continue;
        auto signed_bytes = dovel_testing::read_file(out);
        if (!signed_bytes) continue;
        return Signed{category + "/" + f.filename().string(), std::make_shared<const std::vector<std::uint8_t>>(*signed_bytes)};
    }
    return std::nullopt;
}

// Signs one file per category, applies each edit to a clone, saves it as an update, reopens the
// saved bytes and classifies them against the signed file at four levels. Going through bytes
// means the writer's own additions, such as its cross-reference data, must not show up as changes.
TEST(ChangeClassificationSignedByPdfsig, EveryEditAtEveryLevel) {
    if (!dovel_testing::corpus_available())
        GTEST_SKIP() << "corpus not found at ../shared/corpus (relative to the project root); skipping";
    if (!dovel_testing::have_tool("pdfsig") || !dovel_testing::have_tool("certutil") || !dovel_testing::have_tool("qpdf"))
        GTEST_SKIP() << "pdfsig, certutil (libnss3-tools) or qpdf missing; skipping";
    dovel_testing::TempDir dir;
    ASSERT_TRUE(make_database(dir.path()));
    std::size_t checked = 0;
    std::vector<std::string> names;
    for (const auto& [category, needs_field] : std::vector<std::pair<std::string, bool>>{
             {"basic", false}, {"forms-acro", true}, {"annotations", false}}) {
        auto s = sign_one(category, dir, needs_field);
        // Once the tools and the corpus are there, finding no file to sign is a failure and not a
        // reason to skip.
        ASSERT_TRUE(s) << "no file of " << category << " could be signed";
        names.push_back(s->name);
        auto signed_doc = Document::open(s->bytes);
        ASSERT_TRUE(signed_doc) << s->name;
        for (const Edit& e : edits()) {
            Document edited = signed_doc->clone();
            if (!e.apply(edited)) {
                // Other edits may not apply to a file, for example a form fill without a text
                // field. The comment needs just a page, which sign_one has made sure of, so its
                // refusal means something is broken.
                ASSERT_STRNE(e.what, "comment add") << s->name;
                continue;
            }
            dovel_cos::writer::WriteOptions options;
            options.id_seed = 7;
            auto written = dovel_cos::writer::write_incremental(edited, options);
            ASSERT_TRUE(written) << s->name << " " << e.what << ": " << written.error().message();
            const Buffer bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*written));
            // An update must leave the signed bytes untouched at the start of the file. The size
            // is compared first because std::equal reads as many bytes from the new buffer as the
            // old one holds.
            ASSERT_TRUE(bytes->size() > s->bytes->size() && std::equal(s->bytes->begin(), s->bytes->end(), bytes->begin())) << "an incremental save";
            const auto path = dir / "edited.pdf";
            ASSERT_TRUE(dovel_testing::write_file(path, bytes->data(), bytes->size()));
            // Exit code 0 from qpdf means neither errors nor warnings. A failure is noted, and the
            // classification still runs.
            EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", path.string()}).exit_code, 0) << s->name << " " << e.what;
            // The saved bytes are opened anew instead of using edited, so the comparison sees what
            // a reader of the file would.
            auto current = Document::open(bytes);
            ASSERT_TRUE(current) << s->name << " " << e.what;
            for (int level = 0; level < 4; ++level) {
                auto got = dovel_sign::pdf::changes::classify_changes(*current, signed_doc, level > 0,
                                                                      static_cast<std::uint8_t>(level));
                EXPECT_EQ(got, e.by_level[level]) << s->name << " " << e.what << " level " << level << ": got "
                                                  << static_cast<int>(got.kind) << " [" << fmt::format("{}", fmt::join(got.changes, ", ")) << "]";
                // Four per edit that applied: with seven edits a file adds at most 28, and the
                // three files 84.
                ++checked;
            }
        }
    }
    std::cout << fmt::format("{} classifications of pdfsig-signed files checked ({})\n", checked, fmt::join(names, ", "));
}

}  // namespace signed_corpus
}  // namespace
