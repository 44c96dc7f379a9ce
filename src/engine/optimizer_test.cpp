/*
 * Builds small PDFs in memory, opens them in a session and drives the optimise job, either in one
 * call through `optimized_bytes` or by hand through `optimize_job` and `work` with a stage
 * callback. Snapshots of the open document taken before and after a run show whether the job kept
 * to its own copy. The tests also pin the refusal texts, the order of the stages, the reported
 * counts and the file header. A fixed clock feeds the dates, so two whole output files can be
 * compared byte for byte.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/open.h"
#include "engine/optimizer.h"
#include "engine/session.h"
#include "engine/test_docs.h"
#include "forms/passwords.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_engine {
namespace optimizer_test {

using dovel_engine::optimizer::OptimizeStage;
using dovel_engine::session::Session;
using dovel_optimize::Compatibility;
using dovel_optimize::Preset;
using dovel_optimize::Settings;
using dovel_redact::sanitize::Hidden;
using document::Bytes;
using document::DocId;

// Compared whole with the error message, so any change of wording in the engine fails the signed
// cases.
constexpr const char* kSigned =
    "this document is signed: rewriting it would invalidate its signatures (save it incrementally instead)";
// 19889 days of 86400 seconds plus 43200 for noon; the date tests expect it back as
// D:20240615120000Z.
constexpr std::int64_t kNoon2024 = 1718452800;  // 2024-06-15 12:00 UTC

Bytes share(const std::string& s) { return test_docs::bytes_of(s); }

std::string text_of(const Bytes& b) { return std::string(b->begin(), b->end()); }

Settings standard() { return Preset(Preset::Standard).settings(); }

// Raw RGB samples of a smooth picture, seen through the band at `oy`.
std::string band(std::uint32_t w, std::uint32_t h, std::uint32_t oy) {
    // Adding `oy` to the row makes bands continue one another: offsets 0, 10, 20 and 30 with a
    // height of 10 are the rows of one 40 by 40 picture. A 40 by 10 band is 1200 bytes, three per
    // pixel.
    std::string out;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                out.push_back(static_cast<char>(127 + 100 * std::sin(x / 7.0 + c) * std::cos((y + oy) / 9.0)));
    return out;
}

// A page drawing a picture as four stacked strips (which the optimiser
// merges), two equal font dictionaries (which the job merges), a password
// field holding a typed value, and, when `signed_`, a signed signature field.
std::string job_pdf(bool signed_ = false) {
    dovel_testing::PdfBuilder pdf;
    std::string fields = "8 0 R";
    // Objects 9 and 10 are written either way. Leaving 9 out of the form's fields is what makes
    // the plain file count as unsigned.
    if (signed_) fields += " 9 0 R";
    pdf.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] >> >>", fields));
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 600 600] >>");
    pdf.object(3,
               "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R /F2 6 0 R >> "
               "/XObject << /S0 20 0 R /S1 21 0 R /S2 22 0 R /S3 23 0 R >> >> >>");
    // Text is shown in both fonts, so both dictionaries are in use when the job compares them.
    std::string content = "BT /F1 12 Tf 10 10 Td (a) Tj /F2 12 Tf (b) Tj ET\n";
    // The strips sit at heights 450, 300, 150 and 0, each 600 wide and 150 high, so they cover the
    // 600 by 600 page without a gap or an overlap.
    for (int k = 0; k < 4; ++k) content += fmt::format("q 600 0 0 150 0 {} cm /S{} Do Q\n", 450 - 150 * k, k);
    pdf.stream(4, "", content);
    pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // 8192 is bit 14 of the field flags, which marks a text field as a password.
    pdf.object(8, "<< /FT /Tx /Ff 8192 /T (pin) /V (1234) >>");
    pdf.object(9, "<< /FT /Sig /T (Sig1) /V 10 0 R >>");
    // One zero byte is no real signature, but it is enough for `is_signed`, which the refusal test
    // asserts before relying on it.
    pdf.object(10, "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <00> >>");
    for (std::uint32_t k = 0; k < 4; ++k) {
        pdf.stream(20 + k, "/Type /XObject /Subtype /Image /Width 40 /Height 10 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                   band(40, 10, 10 * k));
    }
    return pdf.build();
}

// An id is looked up in the session that gave it out, so the two travel together.
struct Opened {
    Session session;
    DocId id = 0;
};

Opened open(const std::string& file) {
    Opened o;
    // Set before opening, so that anything dated from here on uses the fixed time.
    o.session.set_clock([] { return kNoon2024; });
    auto id = o.session.open("job.pdf", std::nullopt, share(file), std::nullopt);
    // The streamed message is evaluated only when the check fails, so `error()` is not asked of a
    // successful result.
    EXPECT_TRUE(id) << id.error().message();
    o.id = id ? *id : 0;
    return o;
}

// What the open document is: its file, its COS objects and its history.
struct State {
    // A copy of the bytes and not the shared pointer, so a change made in place would show as
    // well.
    std::vector<std::uint8_t> file;
    std::vector<std::uint32_t> modified;
    std::size_t undo = 0, redo = 0;
    bool dirty = false;
    std::string field_value;
    // The defaulted comparison covers all members, so a field added here joins every before and
    // after check.
    bool operator==(const State&) const = default;
};

// The id must name an open document that has an editor: neither pointer is tested before use.
State state_of(const Session& s, DocId id) {
    const auto* doc = s.get(id);
    State st;
    st.file.assign(doc->file_bytes->begin(), doc->file_bytes->end());
    st.modified = doc->editor->cos.modified_objects();
    st.undo = doc->editor->undo.size();
    st.redo = doc->editor->redo.size();
    st.dirty = doc->dirty;
    const auto values = dovel_forms::values::password_values(doc->editor->cos);
    // Only the first password field is kept, which is enough for `job_pdf`; without one the value
    // stays empty.
    if (!values.empty()) st.field_value = values.front().second;
    return st;
}

// Runs a job to its end and returns the stage numbers with neighbouring repeats folded: 1, 1, 2
// gives 1, 2. A number that came back later would be listed again, so a stage out of order stays
// visible.
std::vector<std::uint8_t> run_stages(const Session& s, DocId id, const Settings& settings) {
    auto job = s.optimize_job(id, settings, {});
    EXPECT_TRUE(job);
    std::vector<std::uint8_t> seen;
    // `work` is called on an rvalue and uses the job up, so each run needs a new one. The
    // callback's true means go on.
    auto done = std::move(*job).work([&](const OptimizeStage& st) {
        if (seen.empty() || seen.back() != st.number()) seen.push_back(st.number());
        return true;
    });
    EXPECT_TRUE(done) << done.error().message();
    return seen;
}

TEST(OptimizeJob, RemovesHiddenKindsFromItsCopyFirst) {
    Opened plain = open(job_pdf());
    // Nothing to remove: the copy is put back and the job goes on.
    auto none = plain.session.optimized_bytes(plain.id, standard(), {Hidden::Comments});
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_TRUE(none->hidden.empty());
    // The form's one field is flattened away; the open document keeps it.
    auto fields = plain.session.optimized_bytes(plain.id, standard(), {Hidden::FormFields});
    ASSERT_TRUE(fields) << fields.error().message();
    ASSERT_EQ(fields->hidden.size(), 1u);
    // The pair is the kind and how many were removed: one, the password field.
    EXPECT_EQ(fields->hidden[0], std::make_pair(Hidden::FormFields, std::uint64_t{1}));
    EXPECT_TRUE(plain.session.get(plain.id)->editor->cos.modified_objects().empty());
}

TEST(OptimizeJob, RefusesInOrderBeforeCopying) {
    Opened plain = open(job_pdf());
    EXPECT_EQ(plain.session.optimize_job(plain.id + 7, standard(), {}).error().message(), "no such document");
    // The same hidden kind is accepted on the unsigned file, so the refusal below comes from the
    // signature.
    EXPECT_TRUE(plain.session.optimize_job(plain.id, standard(), {Hidden::Metadata}));

    // Signed comes before hidden kinds, even with nothing signed touched.
    Opened sig = open(job_pdf(true));
    ASSERT_TRUE(sig.session.get(sig.id)->is_signed());
    EXPECT_EQ(sig.session.optimize_job(sig.id, standard(), {Hidden::Metadata}).error().message(), kSigned);
    EXPECT_EQ(sig.session.reduced_bytes(sig.id).error().message(), kSigned);

    // A read-only document names its reason.
    Session s;
    // An error handed over in place of parsed objects opens the document read-only and becomes the
    // reason quoted below.
    auto ro = s.open_parsed("r.pdf", std::nullopt, share(job_pdf()), std::nullopt,
                            std::unexpected(dovel_cos::CosError::missing(9)));
    ASSERT_TRUE(ro);
    EXPECT_EQ(s.optimize_job(*ro, standard(), {}).error().message(),
              "this document can't be edited: " + dovel_cos::CosError::missing(9).message());
}

TEST(OptimizeJob, ReportsItsStagesInOrder) {
    Opened o = open(job_pdf());
    // 1 per page, 2 merging the strips, 3 for images, 4 before clean-ups,
    // then 5 and 6; no 0 without hidden kinds.
    const auto seen = run_stages(o.session, o.id, standard());
    EXPECT_EQ(seen.front(), 1);
    EXPECT_NE(std::find(seen.begin(), seen.end(), 2), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), 3), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), 4), seen.end());
    // Nothing may be reported after 6, and 5 must come directly before it.
    EXPECT_EQ(std::vector<std::uint8_t>(seen.end() - 2, seen.end()), (std::vector<std::uint8_t>{5, 6}));
    EXPECT_EQ(std::find(seen.begin(), seen.end(), 0), seen.end());
    // The optimiser's stage kinds become the job's.
    using S = dovel_optimize::Stage;
    EXPECT_EQ(OptimizeStage::of(S::pages(2, 5)), (OptimizeStage{OptimizeStage::Pages, 2, 5}));
    EXPECT_EQ(OptimizeStage::of(S::images(1, 3)), (OptimizeStage{OptimizeStage::Images, 1, 3}));
    EXPECT_EQ(OptimizeStage::of(S::stack()).number(), 2);
    EXPECT_EQ(OptimizeStage::of(S::cleanup()).number(), 4);
}

TEST(OptimizeJob, CancellingAtAnyStageLeavesNothingAndTheDocumentAsItWas) {
    Opened o = open(job_pdf());
    const State before = state_of(o.session, o.id);
    const auto seen = run_stages(o.session, o.id, standard());
    // Keeps the loop below from passing on a nearly empty list of stages.
    ASSERT_GE(seen.size(), 5u);
    for (const std::uint8_t stop : seen) {
        auto job = o.session.optimize_job(o.id, standard(), {});
        ASSERT_TRUE(job);
        // Cancels at the first report of this number: with `stop` at 3, stages 1 and 2 still run.
        auto done = std::move(*job).work([&](const OptimizeStage& st) { return st.number() != stop; });
        // Cast to int because a uint8_t would be printed as a character.
        ASSERT_FALSE(done) << int(stop);
        EXPECT_EQ(done.error().message(), "cancelled") << int(stop);
        EXPECT_EQ(state_of(o.session, o.id), before) << int(stop);
    }
    // Stage 0 comes first when hidden kinds are asked for.
    auto job = o.session.optimize_job(o.id, standard(), {});
    ASSERT_TRUE(job);
    // Set on the finished job, which shows that `work` reads the kinds when it runs.
    job->hidden = {Hidden::Metadata};
    std::vector<std::uint8_t> asked;
    auto done = std::move(*job).work([&](const OptimizeStage& st) {
        asked.push_back(st.number());
        return false;
    });
    EXPECT_EQ(done.error().message(), "cancelled");
    // A single entry also proves that the callback is not asked again after it said no.
    EXPECT_EQ(asked, std::vector<std::uint8_t>{0});
}

TEST(OptimizeJob, WritesAPrivateOptimisedCopy) {
    Opened o = open(job_pdf());
    // An unsaved edit is part of what is optimised, and stays unsaved.
    auto& cos = o.session.get(o.id)->editor->cos;
    auto info = dovel_cos::object::Dict();
    info.set("Title", dovel_cos::object::Object(dovel_cos::object::PdfString::from_bytes("Edited")));
    // Number 30 is free: the highest object in `job_pdf` is 23.
    cos.set(30, 0, dovel_cos::object::Object(std::move(info)));
    cos.trailer.set("Info", dovel_cos::object::Object(dovel_cos::object::ObjRef{30, 0}));
    // The objects were set directly, so the test marks the document unsaved itself.
    o.session.get(o.id)->dirty = true;
    const State before = state_of(o.session, o.id);

    auto made = o.session.optimized_bytes(o.id, standard(), {});
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(state_of(o.session, o.id), before);
    EXPECT_EQ(made->merged_objects, 1u);  // the second Helvetica
    EXPECT_EQ(made->stats.merged_images, 1u);
    // Four strips went in and one picture came out.
    EXPECT_EQ(made->stats.fragments_merged, 4u);
    EXPECT_TRUE(made->hidden.empty());
    const std::string out = text_of(made->bytes);
    EXPECT_NE(out.find("/ObjStm"), std::string::npos);

    auto back = dovel_cos::document::Document::open(made->bytes);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(dovel_forms::values::password_values(*back).empty());  // typed password cleared
    EXPECT_EQ(before.field_value, "1234");                              // the open document keeps it
    auto title = back->resolve(*back->trailer.get("Info"));
    ASSERT_TRUE(title && title->as_dict());
    EXPECT_TRUE(title->as_dict()->contains("Title"));
    // The test set a title and no date, so this entry was added by the job.
    const auto* date = title->as_dict()->get("ModDate");  // the session clock's date
    ASSERT_TRUE(date && date->as_string());
    EXPECT_EQ(date->as_string()->to_text(), "D:20240615120000Z");

    // The same state and clock give the same bytes; reduced_bytes is the
    // Standard copy with its two counts.
    auto again = o.session.optimized_bytes(o.id, standard(), {});
    ASSERT_TRUE(again);
    // Compares the contents, since the two results may be separate buffers.
    EXPECT_TRUE(std::ranges::equal(*again->bytes, *made->bytes));
    auto reduced = o.session.reduced_bytes(o.id);
    ASSERT_TRUE(reduced) << reduced.error().message();
    EXPECT_TRUE(std::ranges::equal(*reduced->bytes, *made->bytes));
    EXPECT_EQ(reduced->merged_objects, 1u);
    EXPECT_EQ(reduced->images_refused, made->stats.images_refused);

    // An outside check that runs only where the tool is installed. It exits with 0 only without
    // errors and warnings.
    if (dovel_testing::have_tool("qpdf")) {
        dovel_testing::TempDir dir;
        ASSERT_TRUE(dovel_testing::write_file(dir / "o.pdf", made->bytes->data(), made->bytes->size()));
        auto run = dovel_testing::run_tool({"qpdf", "--check", (dir / "o.pdf").string()});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    }
}

TEST(OptimizeJob, VersionAndObjectStreamsFollowTheCompatibility) {
    Opened o = open(job_pdf());
    for (auto [compat, object_streams, header] :
         {std::tuple{Compatibility::V1_4, true, "%PDF-1.4"}, std::tuple{Compatibility::V1_7, true, "%PDF-1.7"},
          std::tuple{Compatibility::V2_0, false, "%PDF-2.0"}}) {
        Settings s = standard();
        s.compatibility = compat;
        s.object_streams = object_streams;
        auto job = o.session.optimize_job(o.id, s, {});
        ASSERT_TRUE(job);
        // Object streams arrived with PDF 1.5, so 1.4 switches them off although the setting asks
        // for them. For 2.0 they are off because the setting says so, which leaves 1.7 as the one
        // case with them.
        EXPECT_EQ(job->write_options.object_streams, object_streams && compat != Compatibility::V1_4);
        auto made = std::move(*job).work([](const OptimizeStage&) { return true; });
        ASSERT_TRUE(made) << made.error().message();
        const std::string out = text_of(made->bytes);
        EXPECT_TRUE(out.starts_with(header)) << out.substr(0, 8);
        EXPECT_EQ(out.find("/ObjStm") != std::string::npos, compat == Compatibility::V1_7) << header;
    }
}

TEST(OptimizeJob, ModificationDateComesFromTheClock) {
    // The job is made but never run: its write options are already settled at that point.
    const auto options = [](Session& s) {
        auto id = s.open("d.pdf", std::nullopt, share(job_pdf()), std::nullopt);
        return s.optimize_job(*id, standard(), {})->write_options;
    };
    Session clocked;
    clocked.set_clock([] { return kNoon2024; });
    EXPECT_EQ(options(clocked).mod_date, std::optional<std::string>("D:20240615120000Z"));
    EXPECT_EQ(options(clocked).id_seed, session::kFileIdSeed);
    Session system;
    // The system time differs from run to run, so only its presence can be checked.
    EXPECT_TRUE(options(system).mod_date.has_value());
}

TEST(OptimizeJob, OptimiserErrorsKeepTheirText) {
    // A page tree that is not one: the optimiser's own words.
    dovel_testing::PdfBuilder pdf = dovel_testing::PdfBuilder::minimal();
    Opened o = open(pdf.build());
    auto& cos = o.session.get(o.id)->editor->cos;
    // A copy of the catalog is edited and then set back as object 1.
    auto catalog = *cos.get(1, 0);
    catalog.as_dict_mut()->set("Pages", dovel_cos::object::Object(7));
    cos.set(1, 0, std::move(catalog));
    // Taken after the test's own edit, so the later comparison shows only what the job would add.
    const auto objects = cos.modified_objects();
    auto made = o.session.optimized_bytes(o.id, standard(), {});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "the document has no page tree");
    EXPECT_EQ(made.error().kind(), error::EditError::Kind::Optimize);
    EXPECT_EQ(o.session.get(o.id)->editor->cos.modified_objects(), objects);
    // An encryption the chosen version can't hold: refused before any change.
    Settings old = standard();
    old.compatibility = Compatibility::V1_4;
    Session s;
    auto id = s.open("aes.pdf", std::nullopt,
                     test_docs::protect(test_docs::minimal_pdf(1), dovel_crypt::EncryptionMethod::Aes256, -4, "u", "o"),
                     std::string("u"));
    ASSERT_TRUE(id) << id.error().message();
    auto refused = s.optimized_bytes(*id, old, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the document's encryption requires PDF 1.7 or later (chosen: PDF 1.4)");
    // With the document's own version the encrypted copy opens with its password.
    auto kept = s.optimized_bytes(*id, standard(), {});
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_TRUE(dovel_cos::document::Document::open_with_password(kept->bytes, "u"));
    // Failing to open without a password proves that the copy is still encrypted.
    EXPECT_FALSE(dovel_cos::document::Document::open(kept->bytes));
}

}  // namespace optimizer_test
}  // namespace dovel_engine
