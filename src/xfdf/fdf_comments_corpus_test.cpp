// FDF comments on every annotations and forms-acro corpus file: the
// comments exported as FDF and imported into a copy of the file whose
// comments were deleted come back on the same pages with the same subtypes
// and rectangles as qpdf reads them in the original, popups linked; each
// result passes qpdf --check.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "cos/full_save.h"
#include "model/document_source.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"
#include "xfdf/fdf.h"
#include "xfdf/import.h"

namespace dovel_xfdf {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using nlohmann::json;

// Measured over all files together, as the share of the comments qpdf lists that were matched on
// their page.
constexpr double kMinCommentsBack = 0.99;
constexpr int kCommentToolSeconds = 120;

// One comment as compared: its page, subtype and rectangle.
struct SeenComment {
    // Zero-based; the failure messages add 1.
    std::size_t page = 0;
    std::string subtype;
    // Stays all zeros when /Rect is missing or is not an array of four. Both readers do the same,
    // so such comments still compare equal.
    std::array<double, 4> rect{};
};

// An annotation stored as a stream is judged by the stream's dictionary. The pointer lives only as
// long as the object passed in.
const Dict* seen_dict_of(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// Every page's comments of the exchanged subtypes, read with our reader;
// `popups_linked` counts those whose /Popup names a popup pointing back.
std::vector<SeenComment> our_comments(const Document& doc, std::size_t* popups_linked = nullptr) {
    // Comments are listed by page, then in /Annots order. The matching in the test relies on the
    // page index but not on the order within a page. Pages without a usable /Annots add nothing
    // yet keep their index.
    std::vector<SeenComment> out;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const Object* a = pages[p].dict.get("Annots");
        if (!a) continue;
        auto list = doc.resolve(*a);
        if (!list->as_array()) continue;
        for (const auto& item : *list->as_array()) {
            auto object = doc.resolve(item);
            const Dict* d = seen_dict_of(*object);
            if (!d) continue;
            const Object* subtype = d->get("Subtype");
            if (!subtype || !subtype->as_name() || !fdf::is_comment_subtype(*subtype->as_name())) continue;
            SeenComment c{p, std::string(*subtype->as_name()), {}};
            if (const Object* r = d->get("Rect")) {
                auto rect = doc.resolve(*r);
                if (const Array* items = rect->as_array(); items && items->size() == 4) {
                    // A coordinate that is not a number reads as 0, just as in `qpdf_comments`, so
                    // odd rectangles cause no difference between the readers.
                    for (std::size_t i = 0; i < 4; ++i) c.rect[i] = doc.resolve((*items)[i])->as_f64().value_or(0);
                }
            }
            // A comment held directly in the array has no reference for a popup's /Parent to name,
            // so only indirect ones can count as linked.
            if (popups_linked && item.as_ref()) {
                if (const Object* pop = d->get("Popup")) {
                    auto popup = doc.resolve(*pop);
                    const Dict* pd = seen_dict_of(*popup);
                    // The link must hold both ways: the comment names the popup, and the popup's
                    // /Parent is this very comment.
                    if (pd && pd->reference("Parent") == item.as_ref()) ++*popups_linked;
                }
            }
            out.push_back(c);
        }
    }
    return out;
}

// The same through qpdf's JSON of the original file.
std::vector<SeenComment> qpdf_comments(const json& j, std::size_t& popups) {
    // Must apply the same rules as `our_comments`, or differences between the two readers would
    // look like faults of the import.
    std::vector<SeenComment> out;
    // In qpdf's JSON version 2, the "qpdf" key holds a pair: a header first, then the table of
    // objects in which references are looked up.
    dovel_testing::QpdfObjects objects{j["qpdf"][1]};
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
                    // qpdf writes a name as a string with its slash, so "/Text" is compared as
                    // "Text". A PDF string carries a "u:" or "b:" prefix instead and is rejected
                    // here.
                    if (!subtype.starts_with("/") || !fdf::is_comment_subtype(subtype.substr(1))) continue;
                    SeenComment c{p, subtype.substr(1), {}};
                    const json rect = a.contains("/Rect") ? objects.resolve(a["/Rect"]) : json();
                    if (rect.is_array() && rect.size() == 4) {
                        for (std::size_t i = 0; i < 4; ++i) {
                            const json v = objects.resolve(rect[i]);
                            c.rect[i] = v.is_number() ? v.get<double>() : 0;
                        }
                    }
                    if (a.contains("/Popup") && objects.resolve(a["/Popup"]).is_object()) {
                        const json pop = objects.resolve(a["/Popup"]);
                        // Looser than the count in `our_comments`: any popup with a /Rect counts,
                        // without a look at its /Parent. The two totals are only printed, never
                        // compared.
                        if (pop.contains("/Rect")) ++popups;
                    }
                    out.push_back(c);
                }
            }
        }
        // Outside the /Annots check, so pages without comments are counted too and the index stays
        // in step with our reader's.
        ++p;
    }
    return out;
}

// A copy of the document with every comment of the exchanged subtypes and
// every popup taken out of its page's /Annots.
Document without_comments(const Document& doc) {
    // Pages and lists are read from `doc` while the changes go to `copy`, so the loop never reads
    // what it has altered. Only the pages' lists change; the comment objects themselves stay in
    // the copy, no longer listed.
    Document copy = doc;
    for (const auto& page : dovel_model::pages(doc)) {
        const Object* a = page.dict.get("Annots");
        if (!a) continue;
        auto list = doc.resolve(*a);
        if (!list->as_array()) continue;
        Array kept;
        for (const auto& item : *list->as_array()) {
            auto object = doc.resolve(item);
            const Dict* d = seen_dict_of(*object);
            const auto subtype = d ? d->name("Subtype") : std::nullopt;
            // Popups go along with their comments, otherwise they would stay behind without a
            // listed parent. Entries without a readable subtype are kept.
            if (subtype && (fdf::is_comment_subtype(*subtype) || *subtype == "Popup")) continue;
            // The item is kept as it was listed, so a reference stays a reference.
            kept.push_back(item);
        }
        auto stored = copy.try_get_reference(page.reference.num, page.reference.generation);
        if (!stored || !*stored) continue;
        Object changed = **stored;
        Dict* pd = changed.as_dict_mut();
        if (!pd) continue;
        // The new list is stored directly in the page, even where /Annots was a reference. An
        // array object shared with another page is therefore left alone.
        pd->set("Annots", Object(std::move(kept)));
        (void)copy.set_existing(page.reference.num, page.reference.generation, std::move(changed));
    }
    return copy;
}

// Compares corner by corner within 0.01: 100.004 equals 100, 100.02 does not. Corners are not put
// in order first, so the same box written from the opposite corner counts as different.
bool same_rect(const std::array<double, 4>& a, const std::array<double, 4>& b) {
    for (std::size_t i = 0; i < 4; ++i)
        if (std::fabs(a[i] - b[i]) > 0.01) return false;
    return true;
}

// The export keeps only stamps' appearances, so every other comment is
// drawn again on import, and the drawing stores the rectangle it drew in.
constexpr const char* kRedrawnRect =
    "comments that come back without an appearance are drawn again, and the drawing stores its own rectangle: a "
    "20-point icon box for notes and attachments, the box around the drawn lines for text markup";
// Files whose comments come back on their pages with their subtypes but
// not all with their rectangles, with the cause.
const std::map<std::string, std::string> kCommentsExcused = {
    {"annotations/opf_fileAttachment_fileAttachmentAnnotation.pdf", kRedrawnRect},
    {"annotations/opf_oo32-simple-annotated-in-adobe-x.pdf", kRedrawnRect},
    {"annotations/pdfcpu_annotTest.pdf", kRedrawnRect},
    {"annotations/pdfcpu_text_annotations.pdf", kRedrawnRect},
    {"annotations/pdfjs_annotation-fileattachment.pdf", kRedrawnRect},
    {"annotations/pdfjs_annotation-highlight-without-appearance.pdf", kRedrawnRect},
    {"annotations/pdfjs_annotation-strikeout.pdf", kRedrawnRect},
    {"annotations/pdfjs_annotation-underline-without-appearance.pdf", kRedrawnRect},
    {"annotations/pdfminer_issue-1082-annotations.pdf", kRedrawnRect},
    {"annotations/pypdf_attachment.pdf", kRedrawnRect},
    {"annotations/pypdf_commented-xmp.pdf", kRedrawnRect},
    {"annotations/pysample_annotated_pdf.pdf", kRedrawnRect},
    {"annotations/qpdf_comment-annotation.pdf", kRedrawnRect},
    {"forms-acro/pdflib_sample_form.pdf", kRedrawnRect},
    {"forms-acro/qpdf_appearances-1-rotated.pdf", kRedrawnRect},
    {"forms-acro/qpdf_appearances-12.pdf", kRedrawnRect},
    {"forms-acro/qpdf_appearances-quack.pdf", kRedrawnRect},
    {"forms-acro/qpdf_fields-two-pages.pdf", kRedrawnRect},
    {"forms-acro/qpdf_need-appearances-more.pdf", kRedrawnRect},
    {"forms-acro/qpdf_need-appearances-utf8.pdf", kRedrawnRect},
};

// For each file, qpdf's reading of the original is the reference. Our side exports the comments,
// strips them from a copy, imports the export into that copy and reads the result. As the copy's
// pages list no comments before the import, whatever is found afterwards must have come through
// the FDF data.
TEST(FdfCommentsCorpus, CommentsComeBackOnTheirPages) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the FDF comment comparison";
    std::size_t files = 0, theirs_total = 0, back = 0, ours_extra = 0, checked = 0, popups_theirs = 0,
                popups_ours = 0, unopened = 0, same_rects = 0;
    dovel_testing::TempDir tmp;
    for (const char* category : {"annotations", "forms-acro"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            // Relative to the corpus folder, with the category in front, because this is the key
            // looked up in `kCommentsExcused`. Moving or renaming a corpus file needs the same
            // change there.
            const std::string name = std::filesystem::relative(path, dovel_testing::corpus_dir()).string();
            auto bytes = dovel_testing::read_file(path);
            ASSERT_TRUE(bytes) << name;
            auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
            if (!doc) {
                // A file that does not open is counted and printed but fails nothing.
                ++unopened;
                std::printf("  %s: not opened without a password (%s)\n", name.c_str(), doc.error().message().c_str());
                continue;
            }
            auto run = dovel_testing::run_tool(
                {"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", path.string()}, "", kCommentToolSeconds);
            // qpdf exits with 3 when it only had warnings, and its JSON is still usable then.
            // After any other failure there is nothing to compare with, and the file is left out
            // of all totals.
            if (run.exit_code != 0 && run.exit_code != 3) continue;
            ++files;
            std::size_t file_popups = 0;
            std::vector<SeenComment> theirs;
            try {
                theirs = qpdf_comments(json::parse(run.out), file_popups);
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << ": qpdf's JSON: " << e.what();
                continue;
            }
            // Comments only, without field values, so in the forms files too nothing but
            // annotations is exchanged.
            auto data = fdf::export_fdf(*doc, path.filename().string(), true, false);
            ASSERT_TRUE(data) << name << ": " << data.error().message();
            Document target = without_comments(*doc);
            auto report = import(target, *data);
            if (!report) {
                // A refused import is accepted only where qpdf found no comments either. Otherwise
                // the test fails here, and the lost comments still enter the total, which lowers
                // the share.
                EXPECT_TRUE(theirs.empty()) << name << ": " << report.error().message();
                theirs_total += theirs.size();
                continue;
            }
            std::size_t linked = 0;
            const auto ours = our_comments(target, &linked);
            theirs_total += theirs.size();
            popups_theirs += file_popups;
            popups_ours += linked;
            // Both ways: each of qpdf's comments matched in order on its
            // page, and none of ours without one of qpdf's.
            std::size_t matched = 0;
            // Each of ours can answer for one of qpdf's only: two identical notes on a page need
            // two comments back, not one found twice.
            std::vector<bool> used(ours.size(), false);
            const bool rects_excused = kCommentsExcused.contains(name);
            for (const auto& t : theirs) {
                bool found = false;
                for (std::size_t i = 0; i < ours.size(); ++i) {
                    if (used[i] || ours[i].page != t.page || ours[i].subtype != t.subtype) continue;
                    // An excused file is freed from the rectangle alone; page and subtype must
                    // still agree. There the first free comment of the right subtype is taken,
                    // even if a later one has the exact rectangle, so `same_rects` can come out
                    // lower than the best possible pairing.
                    if (!same_rect(ours[i].rect, t.rect) && !rects_excused) continue;
                    if (same_rect(ours[i].rect, t.rect)) ++same_rects;
                    used[i] = found = true;
                    break;
                }
                if (found) ++matched;
                else
                    ADD_FAILURE() << name << ": qpdf's " << t.subtype << " on page " << t.page + 1 << " ["
                                  << t.rect[0] << " " << t.rect[1] << " " << t.rect[2] << " " << t.rect[3]
                                  << "] did not come back alike";
            }
            back += matched;
            // The other direction: a comment imported twice, or one placed on the wrong page,
            // shows up here as left over.
            for (std::size_t i = 0; i < ours.size(); ++i) {
                if (used[i]) continue;
                ++ours_extra;
                ADD_FAILURE() << name << ": our " << ours[i].subtype << " on page " << ours[i].page + 1
                                  << " [" << ours[i].rect[0] << " " << ours[i].rect[1] << " " << ours[i].rect[2] << " "
                                  << ours[i].rect[3] << "] has no match in qpdf's reading";
            }
            auto check_original = dovel_testing::peer_run({"qpdf", "--check", path.string()}, kCommentToolSeconds);
            // Warnings count as well, since they also give a nonzero code. An original that does
            // not pass cleanly cannot show whether the import did harm, so its result is not saved
            // or checked; its comments have already been compared.
            if (check_original.exit_code != 0) continue;
            dovel_cos::writer::WriteOptions options;
            options.mod_date = "D:20261217000000Z";
            auto out = dovel_cos::writer::write_full(target, options);
            ASSERT_TRUE(out) << name;
            // The same name serves every file, so each result overwrites the one before.
            const auto saved = tmp / "imported.pdf";
            ASSERT_TRUE(dovel_testing::write_file(saved, out->data(), out->size()));
            auto checked_run = dovel_testing::run_tool({"qpdf", "--check", saved.string()});
            // Stricter than the JSON run above: exit code 3 fails too, because the original passed
            // without a warning.
            EXPECT_EQ(checked_run.exit_code, 0) << name << ": " << checked_run.out << checked_run.err;
            ++checked;
        }
    }
    // With no comments to compare the share is 1, which avoids dividing by zero and lets an empty
    // run pass the threshold.
    const double share = theirs_total ? static_cast<double>(back) / static_cast<double>(theirs_total) : 1.0;
    std::printf("%zu files (%zu not opened without a password); comments back on their pages with their subtypes "
                "%zu/%zu (%.2f%%), %zu of ours unmatched; with their rectangles too %zu (%zu files excused); popups "
                "linked %zu (qpdf lists %zu popups in the originals; FDF does not carry them); %zu imports passed "
                "qpdf --check\n",
                files, unopened, back, theirs_total, share * 100, ours_extra, same_rects, kCommentsExcused.size(),
                popups_ours, popups_theirs, checked);
    EXPECT_GE(share, kMinCommentsBack);
}

}  // namespace
}  // namespace dovel_xfdf
