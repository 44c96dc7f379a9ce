// Applying redactions through the session on every corpus file that opens:
// every third word pdftotext lists on each page with text gets a Redact
// mark (referenced, /QuadPoints and /IC, the first with overlay text), the
// marks are applied as one edit and the result saved in full. Then:
// - qpdf --check reports no error it did not report before;
// - pdftotext lists no word at least half under a mark, and every word
//   wholly outside the marks at its place (within 0.5 pt), unless it was
//   drawn by an annotation or widget that left with a mark;
// - on XFA forms, pdfinfo no longer says "Form: XFA";
// - every annotation that left the marked pages is a mark, its pop-up or
//   reply, lies over a mark, or is a widget of a field with one over a mark;
// - mutool's structured text (one `mutool run` per shard for the originals
//   and one for the results) lists no word at least half under a mark and
//   every word outside them at its place;
// - the audit finds no unapplied mark and no text under a cover.
// (Images under marks are checked against pdfimages by the walk's own
// corpus check.) Refused files are listed with their refusal. The files
// that hold Redact annotations of their own get them cleared through the
// session: qpdf --json of the result shows no Redact annotation, and
// pdftoppm draws every page as before with annotations hidden (50 dpi);
// and applied: qpdf --check, pdftotext and the audit as above. Each check
// skips with a message without the corpus or the tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <expected>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audit/audit.h"
#include "cos/full_save.h"
#include "cos/incremental.h"
#include "engine/session.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "redact/mark.h"
#include "redact/page.h"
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
using dovel_redact::interp::page_words::bbox_text;
using dovel_redact::interp::page_words::listed;
using dovel_redact::interp::page_words::Marked;
using dovel_redact::interp::page_words::mark_words;

constexpr int kShards = 8;
constexpr int kPeerSeconds = 300;
// Pages marked per file at most (the rest of a long file is left alone).
constexpr std::size_t kMaxMarkedPages = 40;
// A word this share of its height or less from a mark may lie under the
// walk's glyph box.
constexpr double kEdgeMargin = 0.6;
constexpr const char* kOverlay = "Withheld Withheld";

std::optional<std::string> pdftotext(const fs::path& file, const std::optional<std::string>& password, bool cached) {
    return bbox_text(file, password, cached, kPeerSeconds);
}

// Pages whose glyphs pdftotext boxes larger than the walk does, each with
// its cause.
struct Excused {
    std::string_view page;  // "file page N"
    std::string_view cause;
};
constexpr Excused kExcused[] = {
    {"fonts/pdflib_standard_fonts_demo.pdf page 5",
     "pdftotext boxes the Symbol glyph taller than the font's own box, which lies less than half under the mark"},
    {"images/pdfcpu_5116.DCT_Filter.pdf page 27", "a word listed again more than 0.5 pt from its place"},
};

// Pages mutool's word check passes over, each with its cause.
constexpr Excused kStextExcused[] = {
    {"basic/qpdf_uo-1.pdf page 10", "mutool reads another page at this index than poppler does"},
};

std::optional<std::string_view> excused_cause(const std::string& page) {
    for (const auto& e : kExcused)
        if (e.page == page) return e.cause;
    return std::nullopt;
}

// The same for mutool's word check, which also passes over its own pages.
std::optional<std::string_view> stext_excused(const std::string& page) {
    for (const auto& e : kStextExcused)
        if (e.page == page) return e.cause;
    return excused_cause(page);
}

// Whether the word's text is still drawn at its place, pdftotext perhaps
// joining it to a neighbour once the marked words between them left.
// Or split it into words that lie inside its box.
bool regrouped(const std::vector<Word>& words, const Word& w) {
    const auto inside = [](const Rect& a, const Rect& b) {
        return b[0] <= a[0] + 0.5 && b[1] <= a[1] + 0.5 && a[2] <= b[2] + 0.5 && a[3] <= b[3] + 0.5;
    };
    if (std::ranges::any_of(words, [&](const Word& v) {
            return v.text.find(w.text) != std::string::npos && inside(w.box, v.box);
        }))
        return true;
    std::string parts;
    for (const Word& v : words)
        if (inside(v.box, w.box)) parts += v.text;
    // pdftotext may list the pieces in another order.
    std::string whole = w.text;
    std::ranges::sort(parts);
    std::ranges::sort(whole);
    return !parts.empty() && parts == whole;
}


// pdftotext's words of the marked file with each marked page's /Annots
// replaced by what the result lists: the page content as it was, drawn
// under the annotations that stayed. A widget or annotation may draw text
// outside its rectangle (clipped away when the page is shown, but listed
// by pdftotext); such words leave with their annotation.
std::optional<std::vector<std::vector<Word>>> words_without_departed(const dovel_cos::document::Document& marked,
                                                                     const dovel_cos::document::Document& result,
                                                                     const std::vector<Marked>& pages,
                                                                     const std::optional<std::string>& password) {
    auto copy = marked;
    const auto before = dovel_model::pages(copy);
    const auto after = dovel_model::pages(result);
    for (const auto& m : pages) {
        if (m.page >= before.size() || m.page >= after.size()) continue;
        Array kept;
        for (const Object& a : dovel_redact::annots_of(result, after[m.page].dict)) kept.push_back(a);
        if (!copy.update_dict(before[m.page].reference, [&](Dict& d) { d.set("Annots", Object(std::move(kept))); }))
            return std::nullopt;
    }
    auto bytes = dovel_cos::writer::write_incremental(copy, {});
    if (!bytes) return std::nullopt;
    dovel_testing::TempDir dir;
    const auto file = dir / "expected.pdf";
    dovel_testing::write_file(file, bytes->data(), bytes->size());
    const auto text = pdftotext(file, password, false);
    if (!text) return std::nullopt;
    return words_of(*text);
}

// The annotations of the marked pages that the result no longer lists and
// that nothing explains: not a mark or a pop-up, not a reply or child, not
// over a mark, and not a widget of a field with a widget over a mark.
std::vector<std::string> unexplained_departures(const dovel_cos::document::Document& marked,
                                                const dovel_cos::document::Document& result,
                                                const std::vector<Marked>& pages, const std::string& file) {
    using dovel_redact::annots_of;
    using dovel_redact::dict_of;
    const auto before = dovel_model::pages(marked);
    const auto after = dovel_model::pages(result);
    const auto over_mark = [&](const Dict& d, const Marked& m, const dovel_model::Page& page) {
        const auto r = dovel_redact::rect_of(marked, d.get("Rect"));
        if (!r) return false;
        const Rect shown = to_display(*r, page.crop(marked), page.rotation(marked));
        return std::ranges::any_of(m.shown, [&](const Rect& a) { return overlap_area(shown, a) > 0; });
    };
    const auto field_of = [](ObjRef widget, const Dict& d) -> std::optional<ObjRef> {
        if (d.get("T")) return widget;
        return d.reference("Parent");
    };
    std::vector<std::pair<std::size_t, ObjRef>> left;
    std::unordered_set<ObjRef> marked_fields;
    for (const auto& m : pages) {
        if (m.page >= before.size() || m.page >= after.size()) continue;
        std::unordered_set<ObjRef> now;
        for (const Object& a : annots_of(result, after[m.page].dict))
            if (const auto r = a.as_ref()) now.insert(*r);
        for (const Object& a : annots_of(marked, before[m.page].dict)) {
            const auto r = a.as_ref();
            if (!r) continue;
            auto held = marked.resolve(a);
            const Dict* d = dict_of(held.get());
            if (!d) continue;
            const Object* sub = d->get("Subtype");
            const bool widget = sub && sub->as_name() && *sub->as_name() == "Widget";
            if (widget && over_mark(*d, m, before[m.page]))
                if (const auto field = field_of(*r, *d)) marked_fields.insert(*field);
            if (!now.contains(*r)) left.emplace_back(m.page, *r);
        }
    }
    std::vector<std::string> out;
    for (const auto& [index, ref] : left) {
        auto held = marked.get(ref.num, ref.generation);
        const Dict* d = dict_of(held.get());
        if (!d) continue;
        const Object* sub = d->get("Subtype");
        const std::string subtype = sub && sub->as_name() ? std::string(*sub->as_name()) : std::string();
        if (subtype == "Redact" || subtype == "Popup" || d->get("IRT") || (subtype != "Widget" && d->get("Parent")))
            continue;
        const auto m = std::ranges::find_if(pages, [&](const Marked& p) { return p.page == index; });
        if (over_mark(*d, *m, before[index])) continue;
        if (subtype == "Widget")
            if (const auto field = field_of(ref, *d); field && marked_fields.contains(*field)) continue;
        out.push_back(fmt::format("{} page {}: annotation {} {} R left though no mark covers it", file, index + 1,
                                  ref.num, ref.generation));
    }
    return out;
}

// Clears a file's own marks through the session; a fault, or none.
std::optional<std::string> cleared_as_before(const CorpusFile& f) {
    auto bytes = dovel_testing::read_file(f.path);
    if (!bytes) return std::nullopt;
    dovel_engine::session::Session s;
    auto id = s.open(f.name, std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                     f.password);
    if (!id) return std::nullopt;
    auto cleared = s.apply(*id, dovel_engine::edit::ClearRedactionMarks{});
    if (!cleared) return fmt::format("{}: clearing its marks failed: {}", f.name, cleared.error().message());
    dovel_cos::writer::WriteOptions options;
    options.id_seed = 1;
    auto written = dovel_cos::writer::write_full(s.get(*id)->editor->cos, options);
    if (!written) return fmt::format("{}: the save was refused: {}", f.name, written.error().message());
    dovel_testing::TempDir dir;
    const auto saved = dir / "cleared.pdf";
    dovel_testing::write_file(saved, written->data(), written->size());
    const auto json = dovel_testing::run_tool(
        dovel_testing::qpdf_with_password({"qpdf", "--json=2", "--json-key=objects", saved.string()}, f.password), "",
        kPeerSeconds);
    if (json.out.find("\"/Subtype\": \"/Redact\"") != std::string::npos)
        return fmt::format("{}: qpdf still lists a Redact annotation after clearing", f.name);
    const auto before = dovel_redact::corpus_files::drawn(f.path, f.password, dir / "before", 50, false, true);
    const auto after = dovel_redact::corpus_files::drawn(saved, f.password, dir / "after", 50, false, true);
    if (before && (!after || *before != *after))
        return fmt::format("{}: the pages draw otherwise after clearing", f.name);
    return std::nullopt;
}

// mutool's words of the given pages of each file, read by one `mutool run`
// for all files: per file, per page, the words of its structured text
// (display space of the crop box; page content only).
constexpr const char* kStextScript = R"(for (var a = 0; a < scriptArgs.length; ++a) {
  var parts = scriptArgs[a].split("\t");
  print("F " + a);
  var doc;
  try {
    doc = new PDFDocument(parts[0]);
    if (doc.needsPassword()) doc.authenticatePassword(parts[1]);
  } catch (e) { continue; }
  var pages = parts[2].split(",");
  for (var k = 0; k < pages.length; ++k) {
    var n = parseInt(pages[k]);
    var page;
    try { if (n >= doc.countPages()) continue; page = doc.loadPage(n); } catch (e) { continue; }
    var word = "", box = null;
    var end = function () {
      if (word.length) print("W " + box[0] + " " + box[1] + " " + box[2] + " " + box[3] + " " + word);
      word = ""; box = null;
    };
    var text;
    try { text = page.toStructuredText("preserve-whitespace"); } catch (e) { continue; }
    print("P " + n);
    text.walk({
      beginLine: function () { end(); },
      endLine: function () { end(); },
      onChar: function (c, origin, font, size, q) {
        if (c == " " || c == "\t" || c == "\u00a0") { end(); return; }
        var x0 = Math.min(q[0], q[2], q[4], q[6]), x1 = Math.max(q[0], q[2], q[4], q[6]);
        var y0 = Math.min(q[1], q[3], q[5], q[7]), y1 = Math.max(q[1], q[3], q[5], q[7]);
        // A glyph apart from the word so far (text removed between) starts another.
        var gap = 0.25 * (y1 - y0);
        if (box && (x0 > box[2] + gap || x1 < box[0] - gap)) end();
        box = box ? [Math.min(box[0], x0), Math.min(box[1], y0), Math.max(box[2], x1), Math.max(box[3], y1)]
                  : [x0, y0, x1, y1];
        word += c;
      }
    });
    end();
  }
}
)";

struct StextJob {
    fs::path file;
    std::optional<std::string> password;
    std::vector<std::size_t> pages;
};
// Per job, page number to words; none when mutool fails.
using StextWords = std::vector<std::map<std::size_t, std::vector<Word>>>;

// Jobs mutool does not finish (it ends on them) come back as they are in
// `failed`, by index.
StextWords stext_words(const std::vector<StextJob>& jobs, const fs::path& folder, std::vector<std::size_t>& failed) {
    const auto script = folder / "words.js";
    dovel_testing::write_file(script, reinterpret_cast<const std::uint8_t*>(kStextScript), std::strlen(kStextScript));
    StextWords out(jobs.size());
    for (std::size_t from = 0; from < jobs.size();) {
        std::vector<std::string> argv = {"mutool", "run", script.string()};
        for (std::size_t i = from; i < jobs.size(); ++i) {
            std::string pages;
            for (const std::size_t p : jobs[i].pages) pages += (pages.empty() ? "" : ",") + std::to_string(p);
            argv.push_back(jobs[i].file.string() + "\t" + jobs[i].password.value_or("") + "\t" + pages);
        }
        const auto run = dovel_testing::run_tool(argv, "", kPeerSeconds * 4);
        std::map<std::size_t, std::vector<Word>>* file = nullptr;
        std::vector<Word>* page = nullptr;
        std::size_t last = from;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("F ")) {
                last = from + std::stoul(line.substr(2));
                file = last < out.size() ? &out[last] : nullptr;
                page = nullptr;
            } else if (line.starts_with("P ") && file) {
                page = &(*file)[std::stoul(line.substr(2))];
            } else if (line.starts_with("W ") && page) {
                std::istringstream in(line.substr(2));
                Word w;
                in >> w.box[0] >> w.box[1] >> w.box[2] >> w.box[3];
                in.get();
                std::getline(in, w.text);
                page->push_back(std::move(w));
            }
        }
        if (run.exit_code == 0) break;
        // mutool 1.21 may end part way through a long run; the job it ended
        // on is tried again alone.
        out[last].clear();
        std::vector<StextJob> alone = {jobs[last]};
        if (from != last || jobs.size() - from > 1) {
            std::vector<std::size_t> again;
            auto one = stext_words(alone, folder, again);
            if (again.empty()) out[last] = std::move(one[0]);
            else failed.push_back(last);
        } else {
            failed.push_back(last);
        }
        from = last + 1;
    }
    return out;
}

// What mutool lists of one applied file against what it listed before: no
// word at least half under a mark, and every word outside the marks at its
// place (within 0.5 pt) unless it sat in an annotation that left, touches
// a mark's edge or was joined to a neighbour.
// The marks are in pdftotext's space; mutool's is that times the page's
// user unit (`units`, by page).
void compare_stext(const std::map<std::size_t, std::vector<Word>>& before,
                   const std::map<std::size_t, std::vector<Word>>& after, std::vector<Marked> marked,
                   const std::map<std::size_t, double>& units, const std::string& name,
                   std::vector<std::string>& faults, std::size_t& pages) {
    for (auto& m : marked) {
        if (const auto u = units.find(m.page); u != units.end())
            for (auto* rects : {&m.shown, &m.annotations})
                for (Rect& r : *rects)
                    for (double& v : r) v *= u->second;
        const auto b = before.find(m.page);
        const auto a = after.find(m.page);
        if (b == before.end() || a == after.end()) continue;
        ++pages;
        if (stext_excused(fmt::format("{} page {}", name, m.page + 1))) continue;
        for (const Word& w : a->second) {
            if (std::string_view(kOverlay).find(w.text) != std::string_view::npos) continue;
            if (std::ranges::any_of(m.shown, [&](const Rect& r) {
                    return area(w.box) > 0 && overlap_area(w.box, r) >= area(w.box) / 2;
                }))
                faults.push_back(fmt::format("{} page {}: mutool lists \"{}\" under a mark", name, m.page + 1, w.text));
        }
        for (const Word& w : b->second) {
            const auto touches = [&](const Rect& r) { return overlap_area(w.box, r) > 0; };
            if (std::ranges::any_of(m.shown, touches) || listed(a->second, w) || regrouped(a->second, w)) continue;
            if (std::ranges::any_of(m.annotations, touches)) continue;
            const bool near = std::ranges::any_of(m.shown, [&](const Rect& r) {
                const double gap = std::max({r[0] - w.box[2], w.box[0] - r[2], r[1] - w.box[3], w.box[1] - r[3]});
                return gap < kEdgeMargin * (w.box[3] - w.box[1]);
            });
            if (!near)
                faults.push_back(fmt::format("{} page {}: mutool no longer lists \"{}\" at its place", name,
                                             m.page + 1, w.text));
        }
    }
}

// The audit's findings on a file, or its refusal.
std::expected<std::vector<dovel_audit::AuditFinding>, std::string> audit_of(const fs::path& file,
                                                                           const CorpusFile& f) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::unexpected("unreadable");
    auto doc = dovel_redact::corpus_files::open_bytes(std::move(*bytes), f.password);
    if (!doc) return std::unexpected("does not open");
    auto findings = dovel_audit::audit_redactions(*doc);
    if (!findings) return std::unexpected(findings.error().message());
    return std::move(*findings);
}

// What the audit says of a saved result.
struct AuditCounts {
    std::size_t clean = 0;       // results without findings
    std::size_t line_share = 0;  // covered lines whose words all lie outside the marks
    std::size_t refused = 0;     // results the audit refuses as it refuses their original
};

// The audit of a saved result: no mark left unapplied, and no text under a
// cover. The audit also reports a line when a cover spans enough of its box
// (a line whose marked words left between kept ones under an overlay):
// such a finding passes when pdftotext lists every word of it outside the
// marks (`words` and `shown` of its page). A result whose original the
// audit refuses the same way is counted apart.
void audited(const fs::path& saved, const CorpusFile& f, const std::vector<std::vector<Word>>& words,
             const std::map<std::size_t, std::vector<Rect>>& shown, std::vector<std::string>& faults,
             AuditCounts& counts) {
    const auto findings = audit_of(saved, f);
    if (!findings) {
        const auto original = audit_of(f.path, f);
        if (!original && original.error() == findings.error()) {
            ++counts.refused;
            return;
        }
        faults.push_back(fmt::format("{}: the audit of the result fails: {}", f.name, findings.error()));
        return;
    }
    if (findings->empty()) ++counts.clean;
    for (const auto& x : *findings) {
        bool outside = x.kind == dovel_audit::FindingKind::CoveredText && x.page < words.size();
        const auto marks = shown.find(x.page);
        std::istringstream tokens(x.text);
        for (std::string plain; outside && tokens >> plain;) {
            // pdftotext writes its words escaped.
            std::string token;
            for (const char c : plain) {
                if (c == '<') token += "&lt;";
                else if (c == '>') token += "&gt;";
                else if (c == '&') token += "&amp;";
                else if (c == '"') token += "&quot;";
                else token += c;
            }
            outside = std::ranges::any_of(words[x.page], [&](const Word& w) {
                if (w.text.find(token) == std::string::npos && token.find(w.text) == std::string::npos) return false;
                return marks == shown.end() || std::ranges::none_of(marks->second, [&](const Rect& r) {
                           return overlap_area(w.box, r) >= area(w.box) / 2;
                       });
            });
        }
        if (outside) {
            ++counts.line_share;
            continue;
        }
        faults.push_back(fmt::format("{} page {}: the audit finds {} \"{}\"", f.name, x.page + 1,
                                     dovel_audit::kind_name(x.kind), x.text.substr(0, 40)));
    }
}

// Applies a file's own marks through the session and saves the result:
// qpdf --check finds no new error, pdftotext no word at least half under
// one of those marks, and the audit nothing.
void applied_own_marks(const CorpusFile& f, std::vector<std::string>& faults, AuditCounts& counts) {
    auto doc = dovel_redact::corpus_files::open(f);
    if (!doc) return;
    const auto marks = dovel_redact::marks(*doc);
    const auto pages = dovel_model::pages(*doc);
    std::map<std::size_t, std::vector<Rect>> shown;
    for (const auto& mark : marks) {
        if (mark.page >= pages.size()) continue;
        for (const Rect& r : mark.areas)
            shown[mark.page].push_back(to_display(r, pages[mark.page].crop(*doc), pages[mark.page].rotation(*doc)));
    }
    auto bytes = dovel_testing::read_file(f.path);
    if (!bytes) return;
    dovel_engine::session::Session s;
    auto id = s.open(f.name, std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                     f.password);
    if (!id) return;
    auto applied = s.apply(*id, dovel_engine::edit::ApplyRedactions{});
    if (!applied) {
        std::cout << "  own marks refused: " << f.name << ": " << applied.error().message() << "\n";
        return;
    }
    dovel_testing::TempDir dir;
    const auto save = dovel_redact::corpus_files::saved_and_checked(s.get(*id)->editor->cos, f, dir.path(), kPeerSeconds);
    if (save.fault) faults.push_back("own marks: " + *save.fault);
    if (!save.written) return;
    const auto text = pdftotext(save.path, f.password, false);
    if (!text) {
        faults.push_back(fmt::format("{}: pdftotext can't read the result of its own marks", f.name));
        return;
    }
    const auto words = words_of(*text);
    for (const auto& [page, rects] : shown) {
        if (page >= words.size()) continue;
        for (const Word& w : words[page])
            if (std::ranges::any_of(rects, [&](const Rect& r) {
                    return area(w.box) > 0 && overlap_area(w.box, r) >= area(w.box) / 2;
                }))
                faults.push_back(fmt::format("{} page {}: \"{}\" still under one of its own marks", f.name, page + 1,
                                             w.text));
    }
    audited(save.path, f, words, shown, faults, counts);
}

class RedactionApplyCorpus : public testing::TestWithParam<int> {};

TEST_P(RedactionApplyCorpus, MarkedWordsLeaveAndTheRestStays) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftotext", "pdfinfo"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping the redaction corpus check";
    std::vector<std::string> refused, faults, excused;
    std::size_t files = 0, pages_checked = 0, pages_passed = 0, with_marks_of_their_own = 0, stext_pages = 0;
    AuditCounts audits, own_audits;
    // The results stay on disk until mutool read them all.
    const bool stext = dovel_testing::have_tool("mutool");
    std::vector<std::unique_ptr<dovel_testing::TempDir>> kept;
    std::vector<StextJob> before_jobs, after_jobs;
    std::vector<std::pair<std::string, std::vector<Marked>>> stext_marked;
    std::vector<std::map<std::size_t, double>> stext_units;
    for (const auto& f : dovel_redact::corpus_files::shard(GetParam(), kShards)) {
        if (const auto slow = dovel_testing::pdftotext_too_slow(f.name)) {
            excused.push_back(fmt::format("{}: {}", f.name, *slow));
            continue;
        }
        auto doc = dovel_redact::corpus_files::open(f);
        if (!doc) continue;
        if (!dovel_redact::marks(*doc).empty()) {
            ++with_marks_of_their_own;
            if (auto fault = cleared_as_before(f)) faults.push_back(*fault);
            applied_own_marks(f, faults, own_audits);
        }
        const auto before = pdftotext(f.path, f.password, true);
        if (!before) continue;
        const auto words = words_of(*before);
        const auto marked = mark_words(*doc, words, kMaxMarkedPages, "Withheld");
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
        kept.push_back(std::make_unique<dovel_testing::TempDir>());
        const dovel_testing::TempDir& dir = *kept.back();
        const auto save = dovel_redact::corpus_files::saved_and_checked(s.get(*id)->editor->cos, f, dir.path(), kPeerSeconds);
        if (save.fault) faults.push_back(*save.fault);
        if (!save.written) continue;
        const auto& saved = save.path;
        if (f.name.starts_with("forms-xfa/")) {
            std::vector<std::string> argv = {"pdfinfo"};
            if (f.password) argv.insert(argv.end(), {"-upw", *f.password});
            argv.push_back(saved.string());
            const auto info = dovel_testing::run_tool(argv, "", kPeerSeconds);
            if (info.out.find("Form:           XFA") != std::string::npos)
                faults.push_back(fmt::format("{}: pdfinfo still says Form: XFA", f.name));
        }
        if (stext) {
            std::vector<std::size_t> marked_pages;
            for (const auto& m : marked) marked_pages.push_back(m.page);
            before_jobs.push_back({f.path, f.password, marked_pages});
            after_jobs.push_back({saved, f.password, marked_pages});
            stext_marked.emplace_back(f.name, marked);
            std::map<std::size_t, double> units;
            const auto pages = dovel_model::pages(*doc);
            for (const auto& m : marked)
                if (m.page < pages.size() && pages[m.page].user_unit(*doc) != 1)
                    units[m.page] = pages[m.page].user_unit(*doc);
            stext_units.push_back(std::move(units));
        }
        const auto after = pdftotext(saved, f.password, false);
        if (!after) {
            faults.push_back(fmt::format("{}: pdftotext can't read the result", f.name));
            continue;
        }
        const auto after_words = words_of(*after);
        {
            std::map<std::size_t, std::vector<Rect>> shown;
            for (const auto& m : marked) shown[m.page] = m.shown;
            audited(saved, f, after_words, shown, faults, audits);
        }
        const auto& cos = s.get(*id)->editor->cos;
        for (auto& fault : unexplained_departures(*doc, cos, marked, f.name)) faults.push_back(std::move(fault));
        // Filled once, for the first page with a word not explained otherwise.
        std::optional<std::vector<std::vector<Word>>> expected;
        for (const auto& m : marked) {
            ++pages_checked;
            const auto& now = m.page < after_words.size() ? after_words[m.page] : std::vector<Word>{};
            std::vector<std::string> wrong;
            for (const Word& w : now) {
                // The overlay's own text.
                if (std::string_view(kOverlay).find(w.text) != std::string_view::npos) continue;
                for (const Rect& r : m.shown) {
                    if (area(w.box) > 0 && overlap_area(w.box, r) >= area(w.box) / 2) {
                        wrong.push_back(fmt::format("\"{}\" still under a mark", w.text));
                        break;
                    }
                }
            }
            std::size_t in_annotations = 0, near_edge = 0, joined = 0;
            std::vector<const Word*> missing;
            for (const Word& w : words[m.page]) {
                const bool outside = std::ranges::none_of(m.shown, [&](const Rect& r) { return overlap_area(w.box, r) > 0; });
                if (!outside || listed(now, w)) continue;
                if (regrouped(now, w)) {
                    ++joined;
                    continue;
                }
                // Annotations and widgets under a mark leave with their text
                // (and a field with all its widgets).
                if (std::ranges::any_of(m.annotations, [&](const Rect& r) { return overlap_area(w.box, r) > 0; })) {
                    ++in_annotations;
                    continue;
                }
                // The glyph box, from the font's ascent and descent, is larger
                // than the peer's word box and may reach into a mark.
                const bool near = std::ranges::any_of(m.shown, [&](const Rect& r) {
                    const double gap = std::max({r[0] - w.box[2], w.box[0] - r[2], r[1] - w.box[3], w.box[1] - r[3]});
                    return gap < kEdgeMargin * (w.box[3] - w.box[1]);
                });
                if (near) {
                    ++near_edge;
                    continue;
                }
                missing.push_back(&w);
            }
            if (!missing.empty() && !expected) expected = words_without_departed(*doc, cos, marked, f.password);
            for (const Word* w : missing) {
                if (expected && m.page < expected->size() && !listed((*expected)[m.page], *w)) {
                    ++in_annotations;
                    continue;
                }
                std::string there;
                for (const Word& v : now)
                    if (overlap_area(v.box, w->box) > 0) there += fmt::format(" \"{}\"", v.text);
                wrong.push_back(fmt::format("\"{}\" moved or went ({:.1f} {:.1f} {:.1f} {:.1f}; now there:{})", w->text,
                                            w->box[0], w->box[1], w->box[2], w->box[3], there));
            }
            if (in_annotations || near_edge || joined)
                excused.push_back(fmt::format("{} page {}: {} words inside annotations or fields that left, {} words "
                                              "whose glyphs reach into a mark, {} words pdftotext joined to a neighbour",
                                              f.name, m.page + 1, in_annotations, near_edge, joined));
            const std::string where = fmt::format("{} page {}", f.name, m.page + 1);
            if (wrong.empty()) {
                ++pages_passed;
            } else if (const auto cause = excused_cause(where)) {
                ++pages_passed;
                excused.push_back(fmt::format("{}: {} ({})", where, *cause, wrong.front()));
            } else {
                faults.push_back(fmt::format("{} page {}: {} (and {} more)", f.name, m.page + 1, wrong.front(),
                                             wrong.size() - 1));
            }
        }
    }
    if (stext && !after_jobs.empty()) {
        dovel_testing::TempDir scripts;
        std::vector<std::size_t> failed_before, failed_after;
        const auto before = stext_words(before_jobs, scripts.path(), failed_before);
        const auto after = stext_words(after_jobs, scripts.path(), failed_after);
        for (const std::size_t i : failed_before)
            excused.push_back(fmt::format("{}: mutool ends on the original", stext_marked[i].first));
        for (const std::size_t i : failed_after)
            if (std::ranges::find(failed_before, i) == failed_before.end())
                faults.push_back(fmt::format("{}: mutool ends on the result", stext_marked[i].first));
        for (std::size_t i = 0; i < after_jobs.size(); ++i)
            compare_stext(before[i], after[i], stext_marked[i].second, stext_units[i], stext_marked[i].first, faults,
                          stext_pages);
    } else if (!stext) {
        std::cout << "mutool not installed; its word check is skipped\n";
    }
    std::cout << fmt::format("shard {}: {} files applied, {} refused; pages {}/{} as expected; {} excused; {} files "
                             "with marks of their own cleared and applied ({} audited clean, {} lines by cover "
                             "share); audit: {} results clean, {} lines flagged by cover share with every word "
                             "outside the marks, {} refused as their original; {} pages compared by mutool\n",
                             GetParam(), files, refused.size(), pages_passed, pages_checked, excused.size(),
                             with_marks_of_their_own, own_audits.clean, own_audits.line_share, audits.clean,
                             audits.line_share, audits.refused, stext_pages);
    for (const auto& r : refused) std::cout << "  refused: " << r << "\n";
    for (const auto& e : excused) std::cout << "  excused: " << e << "\n";
    const double share = pages_checked ? static_cast<double>(pages_passed) / static_cast<double>(pages_checked) : 1;
    std::cout << fmt::format("shard {}: {:.2f} % of applied pages as expected\n", GetParam(), 100 * share);
    for (const auto& x : faults) ADD_FAILURE() << x;
}

INSTANTIATE_TEST_SUITE_P(Shards, RedactionApplyCorpus, testing::Range(0, kShards));

}  // namespace redaction_corpus
}  // namespace
