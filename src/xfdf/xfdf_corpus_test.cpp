// XFDF on the corpus.
// - Values: every file whose form qpdf lists exports its fields as XFDF;
//   the file parses with pugixml (and xmllint when installed), its field
//   and value elements equal qpdf's reading of the form both ways, and the
//   values imported into the reset form come back.
// - Comments: every annotations and forms-acro file exports its comments
//   as XFDF, imported into a copy whose comments were deleted: pages,
//   subtypes, rectangles, colours, contents and reply links against qpdf's
//   reading of the original, both ways; stamps imported with their
//   appearance show ink in pdftoppm; each result passes qpdf --check.
// - Comment sets: the first three comments of each annotations file copied
//   and pasted at a point onto a blank page move by one offset.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <set>
#include <string>

#include "cos/full_save.h"
#include "forms/read/form_corpus.h"
#include "forms/read/reader.h"
#include "forms/values.h"
#include "model/document_source.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"
#include "xfdf/appearance.h"
#include "xfdf/common.h"
#include "xfdf/fdf.h"
#include "xfdf/import.h"
#include "xfdf/xfdf.h"

namespace dovel_xfdf {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using nlohmann::json;

// The same number divides the form files and sets the range of test instances, so the shard
// indexes 0 to 3 match the split. Changing it in one place keeps the two together.
constexpr int kXcShards = 4;
constexpr int kXcToolSeconds = 120;
constexpr double kXcMinAgreeing = 0.99;
constexpr double kXcMinCommentsAlike = 0.99;

// Fields (file: field) whose value does not come back, with the cause.
const std::map<std::string, std::string> kXcNotRoundTripped = {
    {"forms-acro/qpdf_appearances-quack.pdf: list1",
     "its value quack is none of the list's options: the form layer refuses it on import"},
    {"signatures/pdfjs_160F-2019.pdf: X.minusCASSNONDED",
     "a calculated field whose stored 0 its own calculation does not give: the recalculation after the import "
     "writes -1 from the imported inputs"},
};
constexpr const char* kXcOptExport = "radio group with /Opt: ours is the option's export value, qpdf's the state name";
// Fields (file: field) whose exported value differs from qpdf's reading.
const std::map<std::string, std::string> kXcDifferFromQpdf = {
    {"forms-acro/pdfjs_opt_demo.pdf: fruit", kXcOptExport},
    {"forms-acro/pdfjs_opt_demo.pdf: veg", kXcOptExport},
    {"forms-acro/pdflib_fancy_fields.pdf: Historical Figures \xF0\x9F\x90\xBA", kXcOptExport},
    {"forms-xfa/pdfjs_annotation-button-widget.pdf: formulier1[0].#subform[0].LijstKeuzerondje[0]", kXcOptExport},
    {"forms-acro/pdfbox_AcroFormsBasicFields.pdf: LongRichTextField",
     "its V is a stream, which qpdf's JSON gives as a reference; ours is the stream's text"},
};

// Brings a qpdf JSON value to the plain text the exports are compared with. "u:Red" gives Red,
// "/Yes" gives Yes, null gives an empty text, and the array ["u:Red", "u:Blue"] gives "Red, Blue"
// through the recursion.
std::string xc_qpdf_text(const json& v) {
    if (v.is_null()) return "";
    if (v.is_array()) {
        std::string out;
        for (const auto& e : v) {
            if (!out.empty()) out += ", ";
            out += xc_qpdf_text(e);
        }
        return out;
    }
    // Numbers and booleans are compared by their JSON spelling, so 12 gives "12" and true gives
    // "true".
    if (!v.is_string()) return v.dump();
    std::string s = v.get<std::string>();
    // qpdf marks Unicode strings with "u:" and names with a slash. Strings without either mark
    // pass unchanged, which includes binary strings with their "b:" and references such as "12 0
    // R".
    if (s.starts_with("u:")) return s.substr(2);
    if (s.starts_with("/")) return s.substr(1);
    return s;
}

std::map<std::string, std::string> xc_qpdf_values(const json& j) {
    std::map<std::string, std::string> out;
    // The second element of "qpdf" holds the objects. Without it an empty object takes its place,
    // so the lookups below find nothing and references stay as text. The const reference keeps the
    // temporary alive for the whole function.
    const json& objects = j.contains("qpdf") && j["qpdf"].size() > 1 ? j["qpdf"][1] : json::object();
    for (const auto& q : j["acroform"]["fields"]) {
        const std::string name = xc_qpdf_text(q["fullname"]);
        const bool box = q.value("ischeckbox", false) || q.value("isradiobutton", false);
        json v = q["value"];
        // A value given as "12 0 R" is looked up under "obj:12 0 R". An object entry without
        // "value", as a stream has, leaves the reference text in place; that is the case listed
        // for LongRichTextField.
        if (v.is_string() && v.get<std::string>().ends_with(" R")) {
            auto it = objects.find("obj:" + v.get<std::string>());
            if (it != objects.end() && it->contains("value")) v = (*it)["value"];
        }
        std::string value = xc_qpdf_text(v);
        // A check box or radio button without a value is compared as Off, so a null value and the
        // name /Off come out the same.
        if (box && value.empty()) value = "Off";
        // Several entries can share one full name, as the buttons of a radio group do. The first
        // one stays and the later ones are ignored.
        out.try_emplace(name, value);
    }
    return out;
}

// The field elements of an XFDF file, read independently of our reader:
// full names joined with ".", values joined with ", ".
void xc_read_fields(pugi::xml_node node, const std::string& prefix, std::map<std::string, std::string>& out) {
    for (auto f = node.child("field"); f; f = f.next_sibling("field")) {
        // The dot is left out only directly under the "fields" element. Testing the element name
        // as well as the prefix matters for a top-level field with an empty name: its child "b"
        // becomes ".b", not "b". A field "a" holding "b" gives "a.b".
        const std::string name = prefix.empty() && node.name() == std::string("fields")
                                     ? f.attribute("name").value()
                                     : prefix + "." + f.attribute("name").value();
        std::string values;
        // Tells a present but empty value from no value at all, so two empty values still give ",
        // " and an element with one empty value still counts as having one.
        bool any = false;
        for (auto v = f.child("value"); v; v = v.next_sibling("value")) {
            if (any) values += ", ";
            values += v.text().get();
            any = true;
        }
        // A field that only groups others gets no entry of its own, while a leaf without a value
        // is kept with an empty text. So "a" holding "b" without values gives one entry, "a.b".
        if (any || !f.child("field")) out.try_emplace(name, values);
        xc_read_fields(f, name, out);
    }
}

class XfdfValuesCorpus : public ::testing::TestWithParam<int> {};

// Judges export and import apart: the parsed export is compared with qpdf's reading, and the
// fields read before are compared with those read after the import. A difference in one comparison
// therefore does not hide behind the other. The counters run over all files of the shard and are
// printed once at the end.
TEST_P(XfdfValuesCorpus, FieldsAgreeWithQpdfAndComeBack) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the XFDF comparison";
    // Unlike qpdf, xmllint is optional: without it the test still runs and only this extra parse
    // of the exports is left out.
    const bool xmllint = dovel_testing::have_tool("xmllint");
    if (!xmllint) std::printf("xmllint not found (libxml2-utils); the exports are parsed with pugixml only\n");
    std::size_t files = 0, fields = 0, back = 0, agree = 0, compared = 0, linted = 0;
    dovel_testing::TempDir tmp;
    dovel_forms::read::testing::for_each_form_file(
        GetParam(), kXcShards, {"qpdf"}, kXcToolSeconds, [&](dovel_forms::read::testing::FormFile& file) {
            const std::string& name = file.name;
            ++files;
            // The state to come back to. It is read from the document as opened, and the reset and
            // the import below work on a copy.
            const auto before = dovel_forms::read::fields(file.doc);
            const std::string text = xfdf::export_xfdf(file.doc, false, true, file.path.filename().string());
            pugi::xml_document xml;
            // By default pugixml drops text made only of white space. The extra flag keeps it, so
            // a field whose value is a single blank is read as a blank and not as empty.
            const auto parsed = xml.load_string(text.c_str(), pugi::parse_default | pugi::parse_ws_pcdata);
            // A failed ASSERT returns from this lambda, not from the test body, so it ends the
            // work on this one file.
            ASSERT_TRUE(parsed) << name << ": " << parsed.description();
            if (xmllint) {
                const auto path = tmp / "out.xfdf";
                ASSERT_TRUE(dovel_testing::write_file(path, text.data(), text.size()));
                auto run = dovel_testing::run_tool({"xmllint", "--noout", path.string()});
                EXPECT_EQ(run.exit_code, 0) << name << ": " << run.err;
                ++linted;
            }
            std::map<std::string, std::string> ours;
            xc_read_fields(xml.child("xfdf").child("fields"), "", ours);
            const auto theirs = xc_qpdf_values(file.qpdf);
            for (const auto& [n, v] : ours) {
                // Counted before the list of known differences is consulted, so a listed field
                // raises no failure but still lowers the share of agreeing fields.
                ++compared;
                auto it = theirs.find(n);
                if (it != theirs.end() && it->second == v) {
                    ++agree;
                    continue;
                }
                const std::string key = name + ": " + n;
                if (kXcDifferFromQpdf.contains(key)) continue;
                ADD_FAILURE() << key << ": ours " << v << ", qpdf " << (it == theirs.end() ? "<none>" : it->second);
            }
            // The other direction: a field qpdf lists must appear in the export. Push buttons and
            // signatures are excused, and their kind comes from our own reading; a name that
            // reading lacks is not excused.
            for (const auto& [n, v] : theirs) {
                auto f = std::find_if(before.begin(), before.end(), [&](const auto& x) { return x.name == n; });
                const bool skipped = f != before.end() && (f->kind == dovel_forms::FieldKind::PushButton ||
                                                           f->kind == dovel_forms::FieldKind::Signature);
                if (!skipped && !ours.contains(n) && !kXcDifferFromQpdf.contains(name + ": " + n))
                    ADD_FAILURE() << name << ": qpdf's field " << n << " is not in the XFDF";
            }
            // The copy is reset first so that its values can come only from the XFDF. Without the
            // reset, an import that changed nothing would pass the comparison below.
            auto doc = file.doc;
            (void)dovel_forms::values::reset(doc, std::nullopt);
            auto report = import(doc, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
            if (!report) {
                // NoMatch is the one refusal accepted. The file then adds nothing to the
                // round-trip counts, though its export has already been compared with qpdf.
                EXPECT_EQ(report.error().kind(), DataError::Kind::NoMatch) << name << ": " << report.error().message();
                return;
            }
            const auto after = dovel_forms::read::fields(doc);
            EXPECT_EQ(after.size(), before.size()) << name;
            // Fields are paired by index, which relies on both readings listing them in the same
            // order. The smaller size bounds the loop, so a differing count is reported above
            // without reading past the end of either list.
            for (std::size_t i = 0; i < std::min(after.size(), before.size()); ++i) {
                const auto& f = before[i];
                // Push buttons and signatures are not expected in the export, so they take no part
                // in the round trip or its total.
                if (f.kind == dovel_forms::FieldKind::PushButton || f.kind == dovel_forms::FieldKind::Signature) continue;
                ++fields;
                if (after[i].values == f.values) {
                    ++back;
                    continue;
                }
                const std::string key = name + ": " + f.name;
                // A listed exception raises no failure, yet it was counted in fields and not in
                // back, so the printed round trip shows the gap.
                if (kXcNotRoundTripped.contains(key)) continue;
                ADD_FAILURE() << key << ": " << ::testing::PrintToString(after[i].values) << " after, "
                              << ::testing::PrintToString(f.values) << " before";
            }
        });
    // A shard with nothing to compare counts as full agreement, which avoids dividing by zero.
    const double share = compared ? static_cast<double>(agree) / static_cast<double>(compared) : 1.0;
    std::printf("shard %d: %zu files; XFDF round trip %zu/%zu fields; equal to qpdf %zu/%zu (%.2f%%); %zu passed "
                "xmllint\n",
                GetParam(), files, back, fields, agree, compared, share * 100, linted);
    // Unlisted differences have already failed one by one, so this limit bounds the listed ones:
    // at most one field in a hundred of a shard may be excused.
    EXPECT_GE(share, kXcMinAgreeing);
}

// The end of Range is exclusive, so the instances get the shard indexes 0, 1, 2 and 3.
INSTANTIATE_TEST_SUITE_P(Shards, XfdfValuesCorpus, ::testing::Range(0, kXcShards));

// One comment as compared.
struct XcComment {
    // 0-based; the failure messages add one.
    std::size_t page = 0;
    std::string subtype;
    // Left, bottom, right, top. It stays all zeros when the annotation has no rectangle of four
    // entries.
    std::array<double, 4> rect{};
    // The channels as stored, so the count varies with the colour space; xc_same_colour brings
    // them to a common form.
    std::vector<double> colour;
    std::string contents;
    long irt = -1;  // the position of the answered comment in the list
    // Filled from our reading only, where it selects the stamps whose ink is looked for in the
    // rendering.
    bool stamp_with_ap = false;
    // Empty for an annotation written directly into the page's array. Such a comment cannot be the
    // target of a reply link.
    std::optional<dovel_cos::object::ObjRef> ref;
};

// The result points into the given object, so a caller has to keep that object alive while using
// it. This is why the callers hold the resolved object in a local variable. Anything but a
// dictionary or a stream gives null.
const Dict* xc_dict_of(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// Contents compared with every line break as one LF.
std::string xc_lines(std::string s) {
    // XML parsing turns line ends into LF, so the carriage returns of the original cannot be
    // expected back. "a", CR, LF, "b", CR, "c" becomes three lines separated by single LFs.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += '\n';
            // Steps over the LF of a CR LF pair; otherwise the pair would count as two line
            // breaks.
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Works in two passes. The first lists the comments in page and array order and notes which object
// each one answers; the second turns those references into list positions. One pass would not do,
// since a reply may stand before the comment it answers.
std::vector<XcComment> xc_ours(const Document& doc) {
    std::vector<XcComment> out;
    std::map<dovel_cos::object::ObjRef, long> position;
    std::vector<std::optional<dovel_cos::object::ObjRef>> irts;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const Object* a = pages[p].dict.get("Annots");
        if (!a) continue;
        auto list = doc.resolve(*a);
        if (!list->as_array()) continue;
        for (const auto& item : *list->as_array()) {
            auto object = doc.resolve(item);
            const Dict* d = xc_dict_of(*object);
            if (!d) continue;
            const auto subtype = d->name("Subtype");
            // Entries skipped here take no position, so irt counts comments and not slots of the
            // page's array. xc_theirs applies the same subtype test, which keeps both lists
            // comparable.
            if (!subtype || !fdf::is_comment_subtype(*subtype)) continue;
            XcComment c;
            c.page = p;
            c.subtype = std::string(*subtype);
            const auto r = common::nums_of(doc, d->get("Rect"));
            if (r.size() == 4) c.rect = {r[0], r[1], r[2], r[3]};
            c.colour = common::nums_of(doc, d->get("C"));
            if (auto t = common::text_of(doc, *d, "Contents")) c.contents = xc_lines(*t);
            c.ref = item.as_ref();
            c.stamp_with_ap = c.subtype == "Stamp" && d->get("AP");
            // The size before the push is the index this comment is about to get. An object listed
            // twice keeps its first position.
            if (c.ref) position.emplace(*c.ref, static_cast<long>(out.size()));
            // One entry is pushed for each comment kept, with or without a link, so irts[i]
            // belongs to out[i].
            irts.push_back(d->reference("IRT"));
            out.push_back(std::move(c));
        }
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!irts[i]) continue;
        // A link to something that is not in the list leaves irt at -1, the same as a comment that
        // answers nothing.
        if (auto it = position.find(*irts[i]); it != position.end()) out[i].irt = it->second;
    }
    return out;
}

// Builds the same list as xc_ours from qpdf's JSON, with object references as strings such as "12
// 0 R" in place of ObjRef. The test can then compare the two lists without any of our parsing on
// this side.
std::vector<XcComment> xc_theirs(const json& j) {
    std::vector<XcComment> out;
    dovel_testing::QpdfObjects objects{j["qpdf"][1]};
    std::map<std::string, long> position;
    std::vector<std::string> irts;
    std::size_t p = 0;
    for (const auto& page : j["pages"]) {
        const json dict = objects.resolve(page["object"]);
        if (dict.is_object() && dict.contains("/Annots")) {
            const json list = objects.resolve(dict["/Annots"]);
            if (list.is_array()) {
                for (const auto& item : list) {
                    const json a = objects.resolve(item);
                    if (!a.is_object() || !a.contains("/Subtype") || !a["/Subtype"].is_string()) continue;
                    const std::string subtype = a["/Subtype"].get<std::string>();
                    // Names keep their slash in qpdf's JSON, so "/Stamp" is tested and stored as
                    // "Stamp".
                    if (!subtype.starts_with("/") || !fdf::is_comment_subtype(subtype.substr(1))) continue;
                    XcComment c;
                    c.page = p;
                    c.subtype = subtype.substr(1);
                    const json rect = a.contains("/Rect") ? objects.resolve(a["/Rect"]) : json();
                    if (rect.is_array() && rect.size() == 4) {
                        std::array<double, 4> r{};
                        for (std::size_t i = 0; i < 4; ++i) {
                            const json v = objects.resolve(rect[i]);
                            // A corner that is not a number counts as 0, so the rectangle still
                            // has four entries to compare.
                            r[i] = v.is_number() ? v.get<double>() : 0;
                        }
                        // A PDF rectangle may name any two opposite corners: [100 200 50 150]
                        // becomes [50 150 100 200]. xc_ours keeps the imported rectangle as
                        // stored, so the comparison expects the import to write it in this order.
                        c.rect = {std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
                    }
                    const json colour = a.contains("/C") ? objects.resolve(a["/C"]) : json();
                    if (colour.is_array())
                        for (const auto& v : colour) {
                            const json x = objects.resolve(v);
                            if (x.is_number()) c.colour.push_back(x.get<double>());
                        }
                    if (a.contains("/Contents")) c.contents = xc_lines(xc_qpdf_text(objects.resolve(a["/Contents"])));
                    // Only a string item is a reference that a reply could name. A dictionary
                    // written directly into the array still becomes a comment, but has no key
                    // here.
                    if (item.is_string()) position.emplace(item.get<std::string>(), static_cast<long>(out.size()));
                    irts.push_back(a.contains("/IRT") && a["/IRT"].is_string() ? a["/IRT"].get<std::string>() : "");
                    out.push_back(std::move(c));
                }
            }
        }
        // Advanced for pages without annotations too, so the index stays that of the page in the
        // document.
        ++p;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (auto it = position.find(irts[i]); !irts[i].empty() && it != position.end()) out[i].irt = it->second;
    }
    return out;
}

// Walks the pages of the original while changing the copy, so the lists being read do not change
// under the loop. Pages whose annotations are missing or not an array stay as they are.
Document xc_without_comments(const Document& doc) {
    Document copy = doc;
    for (const auto& page : dovel_model::pages(doc)) {
        const Object* a = page.dict.get("Annots");
        if (!a) continue;
        auto list = doc.resolve(*a);
        if (!list->as_array()) continue;
        Array kept;
        for (const auto& item : *list->as_array()) {
            auto object = doc.resolve(item);
            const Dict* d = xc_dict_of(*object);
            const auto subtype = d ? d->name("Subtype") : std::nullopt;
            // Popups go along with the comments, since the windows of deleted comments would
            // otherwise stay behind. An entry without a subtype is kept.
            if (subtype && (fdf::is_comment_subtype(*subtype) || *subtype == "Popup")) continue;
            kept.push_back(item);
        }
        // The page object is fetched from the copy and written back with one key changed, so its
        // other entries remain as stored there.
        auto stored = copy.try_get_reference(page.reference.num, page.reference.generation);
        if (!stored || !*stored) continue;
        Object changed = **stored;
        Dict* pd = changed.as_dict_mut();
        if (!pd) continue;
        // The new array is stored directly in the page even where the old one was a separate
        // object. That object is left alone, so another page that refers to it is not affected.
        pd->set("Annots", Object(std::move(kept)));
        (void)copy.set_existing(page.reference.num, page.reference.generation, std::move(changed));
    }
    return copy;
}

bool xc_same_rect(const std::array<double, 4>& a, const std::array<double, 4>& b) {
    // Each coordinate may be off by 0.01, which absorbs the rounding of numbers written as text:
    // 100.004 matches 100, while 100.02 does not.
    for (std::size_t i = 0; i < 4; ++i)
        if (std::fabs(a[i] - b[i]) > 0.01) return false;
    return true;
}

// Colours travel as two hexadecimal digits a channel.
bool xc_same_colour(const std::vector<double>& ours, const std::vector<double>& theirs) {
    // Only one, three or four channels name a colour. For other counts, such as an empty array,
    // the imported comment has to be without a colour.
    if (theirs.size() != 1 && theirs.size() != 3 && theirs.size() != 4) return ours.empty();
    std::array<double, 3> t{};
    // Brings the original to RGB. Gray 0.5 becomes 0.5 in all three channels. With four channels,
    // each of the first three is combined with the last: 0 1 1 0 gives 1 0 0, and 0 0 0 0.5 gives
    // 0.5 0.5 0.5.
    if (theirs.size() == 1) t = {theirs[0], theirs[0], theirs[0]};
    else if (theirs.size() == 3) t = {theirs[0], theirs[1], theirs[2]};
    else
        t = {(1 - theirs[0]) * (1 - theirs[3]), (1 - theirs[1]) * (1 - theirs[3]), (1 - theirs[2]) * (1 - theirs[3])};
    // XFDF colours are RGB, so the imported colour has three channels even where the original was
    // gray or CMYK.
    if (ours.size() != 3) return false;
    // Half a step of a two-digit channel is the largest rounding error. A channel of 0.5 is 127.5
    // steps; written as 128 it comes back as 0.50196, off by exactly half a step, and the added
    // 1e-9 keeps such a case from failing on floating-point error.
    for (std::size_t i = 0; i < 3; ++i)
        if (std::fabs(ours[i] - std::clamp(t[i], 0.0, 1.0)) > 0.5 / 255 + 1e-9) return false;
    return true;
}

// The field export keeps only stamps' appearances, so every other comment
// is drawn again on import, and the drawing stores the rectangle it drew in.
constexpr const char* kXcRedrawn =
    "comments that come back without an appearance are drawn again, and the drawing stores its own rectangle: a "
    "20-point icon box for notes and attachments, the box around the drawn lines for text markup";
// Files whose comments come back alike except for rectangles, with the cause.
const std::map<std::string, std::string> kXcRectsExcused = {
    {"annotations/opf_fileAttachment_fileAttachmentAnnotation.pdf", kXcRedrawn},
    {"annotations/opf_oo32-simple-annotated-in-adobe-x.pdf", kXcRedrawn},
    {"annotations/pdfcpu_annotTest.pdf", kXcRedrawn},
    {"annotations/pdfcpu_text_annotations.pdf", kXcRedrawn},
    {"annotations/pdfjs_annotation-fileattachment.pdf", kXcRedrawn},
    {"annotations/pdfjs_annotation-highlight-without-appearance.pdf", kXcRedrawn},
    {"annotations/pdfjs_annotation-strikeout.pdf", kXcRedrawn},
    {"annotations/pdfjs_annotation-underline-without-appearance.pdf", kXcRedrawn},
    {"annotations/pdfminer_issue-1082-annotations.pdf", kXcRedrawn},
    {"annotations/pypdf_attachment.pdf", kXcRedrawn},
    {"annotations/pypdf_commented-xmp.pdf", kXcRedrawn},
    {"annotations/pysample_annotated_pdf.pdf", kXcRedrawn},
    {"annotations/qpdf_comment-annotation.pdf", kXcRedrawn},
    {"forms-acro/pdflib_sample_form.pdf", kXcRedrawn},
    {"forms-acro/qpdf_appearances-1-rotated.pdf", kXcRedrawn},
    {"forms-acro/qpdf_appearances-12.pdf", kXcRedrawn},
    {"forms-acro/qpdf_appearances-quack.pdf", kXcRedrawn},
    {"forms-acro/qpdf_fields-two-pages.pdf", kXcRedrawn},
    {"forms-acro/qpdf_need-appearances-more.pdf", kXcRedrawn},
    {"forms-acro/qpdf_need-appearances-utf8.pdf", kXcRedrawn},
};

// Whether the page region of the rectangle has a pixel that is not white
// in pdftoppm's rendering at 36 dpi.
bool xc_inked(const std::filesystem::path& pdf, std::size_t page, const std::array<double, 4>& rect,
              const dovel_testing::TempDir& tmp, double page_height) {
    // At 36 dpi one pixel covers two points, which keeps the rendered images small.
    const double scale = 36.0 / 72.0;
    // The size is at least one pixel, so a rectangle without width or height still asks for a real
    // region.
    const int x = static_cast<int>(std::floor(rect[0] * scale)), w = std::max(1, static_cast<int>(std::ceil((rect[2] - rect[0]) * scale)));
    // Image rows count down from the top, PDF coordinates up from the bottom. On a page 792 high,
    // a rectangle from 700 to 740 starts at row (792 - 740) / 2 = 26 and is 20 rows high.
    const int y = static_cast<int>(std::floor((page_height - rect[3]) * scale)),
              h = std::max(1, static_cast<int>(std::ceil((rect[3] - rect[1]) * scale)));
    const auto stem = tmp / "stamp";
    // pdftoppm counts pages from 1. With -singlefile it adds no page number to the name, and -gray
    // makes it write a PGM, so the result is the stem plus ".pgm"; the next stamp overwrites it.
    auto run = dovel_testing::run_tool({"pdftoppm", "-r", "36", "-gray", "-f", std::to_string(page + 1), "-l",
                                        std::to_string(page + 1), "-x", std::to_string(std::max(0, x)), "-y",
                                        std::to_string(std::max(0, y)), "-W", std::to_string(w), "-H",
                                        std::to_string(h), "-singlefile", pdf.string(), stem.string()});
    // A failed run counts as no ink, so a rendering problem shows up as a test failure and not as
    // a pass.
    if (run.exit_code != 0) return false;
    auto bytes = dovel_testing::read_file(stem.string() + ".pgm");
    if (!bytes) return false;
    // P5 header: magic, width, height, maximum, each after white space.
    std::size_t at = 0, fields = 0;
    // Each turn skips white space and then one token, so four turns end right behind the maximum
    // value.
    while (at < bytes->size() && fields < 4) {
        while (at < bytes->size() && std::isspace((*bytes)[at])) ++at;
        while (at < bytes->size() && !std::isspace((*bytes)[at])) ++at;
        ++fields;
    }
    // Exactly one white space byte separates the header from the pixels. Skipping more could eat
    // pixels whose value happens to be a white space code. For "P5", "20 20" and "255" on three
    // lines, the pixels begin at byte 13.
    ++at;
    // The limit lies a little under 255, so an almost white pixel does not count as ink.
    for (std::size_t i = at; i < bytes->size(); ++i)
        if ((*bytes)[i] < 250) return true;
    return false;
}

// Reads the original through qpdf, exports the comments, removes them from a copy and imports them
// there, then pairs and compares the two lists. The imported document is saved once per file, and
// both qpdf --check and the search for stamp ink use that saved file.
TEST(XfdfCommentsCorpus, CommentsComeBackAlikeBothWays) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdftoppm"))
        GTEST_SKIP() << "qpdf or pdftoppm not found; skipping the XFDF comment comparison";
    std::size_t files = 0, theirs_total = 0, alike = 0, ours_extra = 0, checked = 0, unopened = 0, rects = 0,
                stamps = 0, inked = 0, replies = 0;
    dovel_testing::TempDir tmp;
    for (const char* category : {"annotations", "forms-acro"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            const std::string name = std::filesystem::relative(path, dovel_testing::corpus_dir()).string();
            auto bytes = dovel_testing::read_file(path);
            ASSERT_TRUE(bytes) << name;
            // The document shares ownership of the bytes, which are moved out of the local
            // variable and must not be read from it afterwards.
            auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
            if (!doc) {
                ++unopened;
                std::printf("  %s: not opened without a password (%s)\n", name.c_str(), doc.error().message().c_str());
                continue;
            }
            auto run = dovel_testing::run_tool(
                {"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", path.string()}, "", kXcToolSeconds);
            // qpdf ends with 3 when it only had warnings, and its JSON is still usable then. After
            // other failures the file is left out of the comparison.
            if (run.exit_code != 0 && run.exit_code != 3) continue;
            ++files;
            std::vector<XcComment> theirs;
            // Parsing and typed access throw on unexpected JSON. Catching it here reports the file
            // and lets the loop go on with the next one.
            try {
                theirs = xc_theirs(json::parse(run.out));
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << ": qpdf's JSON: " << e.what();
                continue;
            }
            const std::string text = xfdf::export_xfdf(*doc, true, false, path.filename().string());
            pugi::xml_document xml;
            EXPECT_TRUE(xml.load_string(text.c_str())) << name;
            Document target = xc_without_comments(*doc);
            auto report = import(target, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
            // Added before the result is looked at, so the comments of a refused import count as
            // not alike.
            theirs_total += theirs.size();
            if (!report) {
                // A refusal is accepted only when qpdf finds no comments either, that is, when
                // there was nothing to import.
                EXPECT_TRUE(theirs.empty()) << name << ": " << report.error().message();
                continue;
            }
            const auto ours = xc_ours(target);
            const bool rects_excused = kXcRectsExcused.contains(name);
            // In order on each page: qpdf's comment i is our comment i.
            std::vector<bool> used(ours.size(), false);
            std::map<long, long> ours_of;  // qpdf's position to ours
            // All pairs are made before anything is compared, because a reply link may point to a
            // comment later in the list whose partner must already be known.
            for (std::size_t t = 0; t < theirs.size(); ++t) {
                const auto& c = theirs[t];
                long found = -1;
                for (std::size_t i = 0; i < ours.size(); ++i) {
                    // Takes the first free comment of the same page and subtype, so two notes on
                    // one page are paired in their order. If the import swapped them, the
                    // comparison below would show it as differing contents or rectangles.
                    if (used[i] || ours[i].page != c.page || ours[i].subtype != c.subtype) continue;
                    found = static_cast<long>(i);
                    break;
                }
                if (found < 0) {
                    ADD_FAILURE() << name << ": qpdf's " << c.subtype << " on page " << c.page + 1 << " did not come back";
                    continue;
                }
                used[found] = true;
                ours_of[static_cast<long>(t)] = found;
            }
            for (std::size_t t = 0; t < theirs.size(); ++t) {
                auto it = ours_of.find(static_cast<long>(t));
                if (it == ours_of.end()) continue;
                const auto& c = theirs[t];
                const auto& o = ours[static_cast<std::size_t>(it->second)];
                const bool rect = xc_same_rect(o.rect, c.rect);
                if (rect) ++rects;
                // Translates the link into our positions. If qpdf's comment 3 answers 1, and 1 was
                // paired with ours at 2, then 2 is wanted. If the answered comment did not come
                // back, -2 is wanted, a value irt does not take, so the link is reported.
                const long want_irt = c.irt < 0 ? -1 : (ours_of.contains(c.irt) ? ours_of[c.irt] : -2);
                if (c.irt >= 0) ++replies;
                std::vector<std::string> differ;
                // In an excused file the rectangle raises no difference, but it is still left out
                // of the count of equal rectangles.
                if (!rect && !rects_excused) differ.push_back("rectangle");
                if (!xc_same_colour(o.colour, c.colour)) differ.push_back("colour");
                if (o.contents != c.contents) differ.push_back("contents");
                if (o.irt != want_irt) differ.push_back("reply link");
                if (differ.empty()) {
                    ++alike;
                    continue;
                }
                std::string what;
                for (const auto& d : differ) what += (what.empty() ? "" : ", ") + d;
                ADD_FAILURE() << name << ": " << c.subtype << " " << t << " on page " << c.page + 1 << " differs in "
                              << what;
            }
            // The other direction: a comment of ours that no pair used was doubled or invented on
            // the way and is a failure too.
            for (std::size_t i = 0; i < ours.size(); ++i) {
                if (used[i]) continue;
                ++ours_extra;
                ADD_FAILURE() << name << ": our " << ours[i].subtype << " on page " << ours[i].page + 1
                              << " has no match in qpdf's reading";
            }
            // When qpdf already objects to the original, its verdict on the result would say
            // nothing about the import. The search for stamp ink is skipped along with it.
            auto check_original = dovel_testing::peer_run({"qpdf", "--check", path.string()}, kXcToolSeconds);
            if (check_original.exit_code != 0) continue;
            dovel_cos::writer::WriteOptions options;
            // A fixed date keeps the saved file from depending on the clock.
            options.mod_date = "D:20261217000000Z";
            auto out = dovel_cos::writer::write_full(target, options);
            ASSERT_TRUE(out) << name;
            const auto saved = tmp / "imported.pdf";
            ASSERT_TRUE(dovel_testing::write_file(saved, out->data(), out->size()));
            auto checked_run = dovel_testing::run_tool({"qpdf", "--check", saved.string()});
            EXPECT_EQ(checked_run.exit_code, 0) << name << ": " << checked_run.out << checked_run.err;
            ++checked;
            const auto pages = dovel_model::pages(target);
            for (const auto& o : ours) {
                if (!o.stamp_with_ap) continue;
                ++stamps;
                const auto box = common::nums_of(target, pages[o.page].dict.get("MediaBox"));
                // The top edge of the page's box serves as the height from which xc_inked measures
                // rows; 792 is used when the page gives no box of four numbers.
                const double height = box.size() == 4 ? box[3] : 792;
                if (xc_inked(saved, o.page, o.rect, tmp, height)) ++inked;
                else ADD_FAILURE() << name << ": the imported stamp on page " << o.page + 1 << " shows no ink";
            }
        }
    }
    // Without any comments to compare the share is 1, which avoids dividing by zero.
    const double share = theirs_total ? static_cast<double>(alike) / static_cast<double>(theirs_total) : 1.0;
    std::printf("%zu files (%zu not opened without a password); comments alike (page, subtype, colour, contents, "
                "reply link, rectangle unless excused) %zu/%zu (%.2f%%), %zu of ours unmatched; rectangles equal "
                "%zu (%zu files excused); %zu replies; %zu imported stamps with appearances, %zu inked; %zu imports "
                "passed qpdf --check\n",
                files, unopened, alike, theirs_total, share * 100, ours_extra, rects, kXcRectsExcused.size(), replies,
                stamps, inked, checked);
    // Excused rectangles count as alike, so the share falls only through differences and refusals
    // that were already reported above.
    EXPECT_GE(share, kXcMinCommentsAlike);
}

// Files of the annotations category whose chosen comments carry no
// appearance: pasted, they are drawn again, and the drawing stores its own
// rectangle (an icon box for notes and attachments, the box around the
// drawn lines for text markup), so they do not keep their moved rectangle.
const std::map<std::string, std::string> kXcSetRedrawn = {
    {"annotations/pdfcpu_annotTest.pdf", kXcRedrawn},
    {"annotations/pdfjs_annotation-highlight-without-appearance.pdf", kXcRedrawn},
    {"annotations/pdfjs_annotation-underline-without-appearance.pdf", kXcRedrawn},
    {"annotations/pypdf_attachment.pdf", kXcRedrawn},
    {"annotations/pypdf_commented-xmp.pdf", kXcRedrawn},
    {"annotations/pysample_annotated_pdf.pdf", kXcRedrawn},
};

// Copies up to three comments as a set, works out the offset from the set's own bounds, pastes
// them onto an empty document and checks that all rectangles moved by that one offset. A wrong
// box, a changed order or a resized comment would each break the comparison.
TEST(XfdfCommentSetCorpus, ThreeCommentsPastedAtAPointMoveTogether) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t files = 0, sets = 0, moved = 0, compared = 0, redrawn = 0;
    for (const auto& path : dovel_testing::corpus_pdfs("annotations")) {
        const std::string name = std::filesystem::relative(path, dovel_testing::corpus_dir()).string();
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << name;
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        if (!doc) continue;
        ++files;
        // The first three comments, in page order, that are not replies.
        std::vector<xfdf::Position> chosen;
        std::vector<std::array<double, 4>> rects;
        std::vector<bool> drawn;
        const auto pages = dovel_model::pages(*doc);
        // Both loops stop at three. The lists chosen, drawn and rects grow together, so one index
        // means the same comment in all of them.
        for (std::size_t p = 0; p < pages.size() && chosen.size() < 3; ++p) {
            const Object* a = pages[p].dict.get("Annots");
            if (!a) continue;
            auto list = doc->resolve(*a);
            if (!list->as_array()) continue;
            for (std::size_t k = 0; k < list->as_array()->size() && chosen.size() < 3; ++k) {
                auto object = doc->resolve((*list->as_array())[k]);
                const Dict* d = xc_dict_of(*object);
                // Replies are passed over because the export adds the replies to the chosen
                // comments by itself. The pasted list below leaves them out as well, so the counts
                // can match.
                if (!d || !d->name("Subtype") || !fdf::is_comment_subtype(*d->name("Subtype")) || d->get("IRT")) continue;
                const auto r = common::nums_of(*doc, d->get("Rect"));
                // A comment without four finite numbers could not be placed, so it is passed over
                // and a later one may take its place.
                if (r.size() != 4 || !std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v); })) continue;
                // The index is that of the whole annotation array, counting entries that are not
                // comments, as Position requires.
                chosen.emplace_back(p, k);
                // Remembered because only a comment without an appearance may come back with a
                // rectangle other than the moved one.
                drawn.push_back(appearance::has_appearance(*doc, *d));
                rects.push_back({std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])});
            }
        }
        if (chosen.empty()) continue;
        const std::string text = xfdf::export_xfdf_comments(*doc, chosen, "copy");
        ASSERT_TRUE(xfdf::is_xfdf_comments(text)) << name;
        const auto bounds = xfdf::comments_bounds(text);
        ASSERT_TRUE(bounds) << name;
        // Starts from the first rectangle and grows to enclose the others: [10 10 20 20] and [30 5
        // 40 15] give [10 5 40 20].
        std::array<double, 4> expected{rects[0]};
        for (const auto& r : rects) {
            expected = {std::min(expected[0], r[0]), std::min(expected[1], r[1]), std::max(expected[2], r[2]),
                        std::max(expected[3], r[3])};
        }
        EXPECT_TRUE(xc_same_rect(*bounds, expected)) << name;
        const std::array<double, 2> at{306, 396};
        // Moves the centre of the set's box onto the paste point. For bounds of [100 100 200 300]
        // the centre is 150, 200, so the offset is 156, 196.
        const std::array<double, 2> offset{at[0] - ((*bounds)[0] + (*bounds)[2]) / 2,
                                           at[1] - ((*bounds)[1] + (*bounds)[3]) / 2};
        Document blank = dovel_forms::read::testing::doc_of({});
        auto report = xfdf::import_comments(blank, text, 0, "paste", offset);
        // This assertion stands in the test body itself, so a refused paste ends the test for the
        // remaining files too.
        ASSERT_TRUE(report) << name << ": " << report.error().message();
        ++sets;
        // The pasted top-level comments, in order, are the chosen ones moved.
        std::vector<std::array<double, 4>> pasted;
        const auto target_pages = dovel_model::pages(blank);
        const Object* a = target_pages[0].dict.get("Annots");
        ASSERT_TRUE(a) << name;
        const auto listed = blank.resolve(*a);
        ASSERT_TRUE(listed->as_array()) << name;
        for (const auto& item : *listed->as_array()) {
            auto object = blank.resolve(item);
            const Dict* d = xc_dict_of(*object);
            if (!d || d->get("IRT") || !fdf::is_comment_subtype(d->name("Subtype").value_or(""))) continue;
            const auto r = common::nums_of(blank, d->get("Rect"));
            if (r.size() == 4) pasted.push_back({std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])});
        }
        // Has to be an assertion, since the loop below reads pasted by the indexes of rects.
        ASSERT_EQ(pasted.size(), rects.size()) << name << ": " << report->comments << " placed";
        for (std::size_t i = 0; i < rects.size(); ++i) {
            ++compared;
            // Both corners move by the same amounts, so a comment that was stretched or shrunk
            // does not match.
            const std::array<double, 4> want{rects[i][0] + offset[0], rects[i][1] + offset[1], rects[i][2] + offset[0],
                                             rects[i][3] + offset[1]};
            // Another rectangle is excused only when the comment had no appearance and its file is
            // listed; either one alone is a failure.
            if (xc_same_rect(pasted[i], want)) {
                ++moved;
            } else if (!drawn[i] && kXcSetRedrawn.contains(name)) {
                ++redrawn;
            } else
                ADD_FAILURE() << name << ": comment " << i + 1 << " at [" << pasted[i][0] << " " << pasted[i][1] << " "
                              << pasted[i][2] << " " << pasted[i][3] << "], expected [" << want[0] << " " << want[1]
                              << " " << want[2] << " " << want[3] << "]";
        }
    }
    std::printf("%zu files, %zu comment sets pasted, %zu/%zu comments moved by the one offset, %zu without an "
                "appearance drawn again (%zu files listed)\n",
                files, sets, moved, compared, redrawn, kXcSetRedrawn.size());
    // Each compared comment ends as moved, redrawn or reported, so the sum falls short exactly
    // when a failure was added above.
    EXPECT_EQ(moved + redrawn, compared);
}

}  // namespace
}  // namespace dovel_xfdf
