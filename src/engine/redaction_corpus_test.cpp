// Applying redactions through the session on every corpus file that opens:
// every third word pdftotext lists on each page with text gets a Redact
// mark (referenced, /QuadPoints and /IC, the first with overlay text), the
// marks are applied as one edit and the result saved in full. Then:
// - qpdf --check reports no error it did not report before;
// - pdftotext lists no word at least half under a mark, and every word
//   wholly outside the marks at its place (within 0.5 pt);
// - on XFA forms, pdfinfo no longer says "Form: XFA".
// Refused files are listed with their refusal. Each check skips with a
// message without the corpus or the tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cos/full_save.h"
#include "cos/incremental.h"
#include "engine/session.h"
#include "model/document_source.h"
#include "redact/corpus_files.h"
#include "redact/interp/page_words.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace {
namespace redaction_corpus {

namespace fs = std::filesystem;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_redact::Rect;
using dovel_redact::corpus_files::CorpusFile;
using dovel_redact::interp::page_words::area;
using dovel_redact::interp::page_words::overlap_area;
using dovel_redact::interp::page_words::to_display;
using dovel_redact::interp::page_words::Word;
using dovel_redact::interp::page_words::words_of;

constexpr int kShards = 8;
constexpr int kPeerSeconds = 300;
// Pages marked per file at most (the rest of a long file is left alone).
constexpr std::size_t kMaxMarkedPages = 40;

std::optional<std::string> pdftotext(const fs::path& file, const std::optional<std::string>& password, bool cached) {
    std::vector<std::string> argv = {"pdftotext", "-bbox", "-cropbox", "-q"};
    if (password) argv.insert(argv.end(), {"-opw", *password, "-upw", *password});
    argv.push_back(file.string());
    argv.push_back("-");
    const auto run = cached ? dovel_testing::peer_run(argv, kPeerSeconds) : dovel_testing::run_tool(argv, "", kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    return run.out;
}

// A display-space rectangle of the crop box back in user space.
Rect to_user(const Rect& r, const Rect& crop, unsigned rotation) {
    const auto map = [&](double dx, double dy) -> std::pair<double, double> {
        switch (rotation) {
            case 90: return {crop[0] + dy, crop[1] + dx};
            case 180: return {crop[2] - dx, crop[1] + dy};
            case 270: return {crop[2] - dy, crop[3] - dx};
            default: return {crop[0] + dx, crop[3] - dy};
        }
    };
    const auto [ax, ay] = map(r[0], r[1]);
    const auto [bx, by] = map(r[2], r[3]);
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

bool listed(const std::vector<Word>& words, const Word& w) {
    return std::ranges::any_of(words, [&](const Word& v) {
        return v.text == w.text && std::fabs(v.box[0] - w.box[0]) <= 0.5 && std::fabs(v.box[1] - w.box[1]) <= 0.5 &&
               std::fabs(v.box[2] - w.box[2]) <= 0.5 && std::fabs(v.box[3] - w.box[3]) <= 0.5;
    });
}

// The marks of one page, in display space.
struct Marked {
    std::size_t page = 0;
    std::vector<Rect> shown;
};

// Adds a Redact annotation over every third word of each page with text.
std::vector<Marked> mark_words(dovel_cos::document::Document& doc, const std::vector<std::vector<Word>>& words) {
    std::vector<Marked> out;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t i = 0; i < pages.size() && i < words.size() && out.size() < kMaxMarkedPages; ++i) {
        if (words[i].empty()) continue;
        const Rect crop = pages[i].crop(doc);
        const unsigned rotation = pages[i].rotation(doc);
        Marked m{i, {}};
        Array refs;
        for (std::size_t w = 0; w < words[i].size(); w += 3) {
            const Rect& b = words[i][w].box;
            if (!std::isfinite(b[0] + b[1] + b[2] + b[3]) || area(b) <= 0) continue;
            const Rect u = to_user(b, crop, rotation);
            Dict annot;
            annot.set("Type", Object::name("Annot"));
            annot.set("Subtype", Object::name("Redact"));
            annot.set("Rect", Object(Array{Object(u[0]), Object(u[1]), Object(u[2]), Object(u[3])}));
            annot.set("QuadPoints", Object(Array{Object(u[0]), Object(u[3]), Object(u[2]), Object(u[3]), Object(u[0]),
                                                 Object(u[1]), Object(u[2]), Object(u[1])}));
            annot.set("IC", Object(Array{Object(0), Object(0), Object(0)}));
            if (w == 0) annot.set("OverlayText", Object(dovel_cos::object::PdfString::from_bytes("Withheld")));
            refs.push_back(Object(ObjRef{doc.add(Object(std::move(annot))), 0}));
            m.shown.push_back(to_display(u, crop, rotation));
        }
        if (m.shown.empty()) continue;
        Array list;
        if (const Object* a = pages[i].dict.get("Annots")) {
            auto held = doc.resolve(*a);
            if (held && held->as_array()) list = *held->as_array();
        }
        list.insert(list.end(), refs.begin(), refs.end());
        if (!doc.update_dict(pages[i].reference, [&](Dict& d) { d.set("Annots", Object(list)); })) continue;
        out.push_back(std::move(m));
    }
    return out;
}

class RedactionApplyCorpus : public testing::TestWithParam<int> {};

TEST_P(RedactionApplyCorpus, MarkedWordsLeaveAndTheRestStays) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftotext", "pdfinfo"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping the redaction corpus check";
    std::vector<std::string> refused, faults, excused;
    std::size_t files = 0, pages_checked = 0, pages_passed = 0;
    for (const auto& f : dovel_redact::corpus_files::shard(GetParam(), kShards)) {
        if (const auto slow = dovel_testing::pdftotext_too_slow(f.name)) {
            excused.push_back(fmt::format("{}: {}", f.name, *slow));
            continue;
        }
        auto doc = dovel_redact::corpus_files::open(f);
        if (!doc) continue;
        const auto before = pdftotext(f.path, f.password, true);
        if (!before) continue;
        const auto words = words_of(*before);
        const auto marked = mark_words(*doc, words);
        if (marked.empty()) continue;
        auto with_marks = dovel_cos::writer::write_incremental(*doc, {});
        if (!with_marks) continue;
        dovel_engine::session::Session s;
        auto id = s.open(f.name, std::nullopt,
                         std::make_shared<const std::vector<std::uint8_t>>(std::move(*with_marks)), f.password);
        if (!id) continue;
        auto applied = s.apply(*id, dovel_engine::edit::ApplyRedactions{});
        if (!applied) {
            refused.push_back(fmt::format("{}: {}", f.name, applied.error().message()));
            continue;
        }
        ++files;
        dovel_cos::writer::WriteOptions options;
        options.id_seed = 1;
        auto bytes = dovel_cos::writer::write_full(s.get(*id)->editor->cos, options);
        if (!bytes) {
            faults.push_back(fmt::format("{}: the save was refused: {}", f.name, bytes.error().message()));
            continue;
        }
        dovel_testing::TempDir dir;
        const auto saved = dir / "saved.pdf";
        dovel_testing::write_file(saved, bytes->data(), bytes->size());
        const auto check_before = dovel_testing::peer_run(
            dovel_testing::qpdf_with_password({"qpdf", "--check", f.path.string()}, f.password), kPeerSeconds);
        const auto check_after = dovel_testing::run_tool(
            dovel_testing::qpdf_with_password({"qpdf", "--check", saved.string()}, f.password), "", kPeerSeconds);
        if (check_after.exit_code == 2 && check_before.exit_code != 2)
            faults.push_back(fmt::format("{}: qpdf --check fails on the save: {}", f.name, check_after.out.substr(0, 300)));
        if (f.name.starts_with("forms-xfa/")) {
            std::vector<std::string> argv = {"pdfinfo"};
            if (f.password) argv.insert(argv.end(), {"-upw", *f.password});
            argv.push_back(saved.string());
            const auto info = dovel_testing::run_tool(argv, "", kPeerSeconds);
            if (info.out.find("Form:           XFA") != std::string::npos)
                faults.push_back(fmt::format("{}: pdfinfo still says Form: XFA", f.name));
        }
        const auto after = pdftotext(saved, f.password, false);
        if (!after) {
            faults.push_back(fmt::format("{}: pdftotext can't read the result", f.name));
            continue;
        }
        const auto after_words = words_of(*after);
        for (const auto& m : marked) {
            ++pages_checked;
            const auto& now = m.page < after_words.size() ? after_words[m.page] : std::vector<Word>{};
            std::vector<std::string> wrong;
            for (const Word& w : now) {
                for (const Rect& r : m.shown) {
                    if (area(w.box) > 0 && overlap_area(w.box, r) >= area(w.box) / 2) {
                        wrong.push_back(fmt::format("\"{}\" still under a mark", w.text));
                        break;
                    }
                }
            }
            for (const Word& w : words[m.page]) {
                const bool outside = std::ranges::none_of(m.shown, [&](const Rect& r) { return overlap_area(w.box, r) > 0; });
                if (outside && !listed(now, w)) wrong.push_back(fmt::format("\"{}\" moved or went", w.text));
            }
            if (wrong.empty()) {
                ++pages_passed;
            } else {
                faults.push_back(fmt::format("{} page {}: {} (and {} more)", f.name, m.page + 1, wrong.front(),
                                             wrong.size() - 1));
            }
        }
    }
    std::cout << fmt::format("shard {}: {} files applied, {} refused; pages {}/{} as expected; {} excused\n", GetParam(),
                             files, refused.size(), pages_passed, pages_checked, excused.size());
    for (const auto& r : refused) std::cout << "  refused: " << r << "\n";
    for (const auto& e : excused) std::cout << "  excused: " << e << "\n";
    for (const auto& x : faults) ADD_FAILURE() << x;
}

INSTANTIATE_TEST_SUITE_P(Shards, RedactionApplyCorpus, testing::Range(0, kShards));

}  // namespace redaction_corpus
}  // namespace
