// The redaction content interpreter over content bytes: up to four marks
// (the first byte: how many, and whether hidden layers are dropped; then
// four 16-bit coordinates each, in quarter points) and up to three piece
// ends (16 bits each) split the rest into content streams, walked with the
// resources of a small document (simple, composite (with an embedded
// TrueType program, for the outlines of clipping text), vertical and Type 3
// fonts, an ExtGState with a font, a hidden and a visible group, patterns,
// forms with their own resources, inheriting, drawing themselves, with an
// unreadable /Matrix or in a hidden group, and images: grey, a mask, one
// with a soft mask).
// The apply walk, then a count-only walk over what it wrote (with the
// XObjects the apply walk made): one entry per stream; written streams
// tokenize without damage; the second walk changes nothing and, unless the
// content sets a font size of 0 (removed glyphs then leave no adjustment)
// or the apply walk refused, finds nothing left under the marks (content whose
// inline image data holds "EI" is left out of these two checks: where such
// data ends is found by looking at what follows it); the sanitiser's
// walk over the content removes no paths or images.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "common.h"
#include "content/ops.h"
#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "redact/interp/walk.h"
#include "testing/pdf_builder.h"
#include "testing/sfnt_builder.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using namespace dovel_redact;
using namespace dovel_redact::interp;

struct Fixture {
    Document doc = Document::new_empty();
    Dict resources;
    Fixture() {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << "
                 "/Font << /F1 4 0 R /F2 5 0 R /V 6 0 R /T3 7 0 R >> "
                 "/ExtGState << /G1 << /Font [4 0 R 9] /LW 3 >> /G2 << /LC 2 /LJ 0 /ML 4 >> >> "
                 "/Properties << /Off 8 0 R /On 9 0 R /MC0 << /Alt (x) /ActualText (y) >> >> "
                 "/Pattern << /P1 10 0 R /P2 10 0 R >> "
                 "/XObject << /Fm1 11 0 R /Fm2 12 0 R /Im 13 0 R /Mk 14 0 R /Self 15 0 R /Bad 16 0 R /Sm 17 0 R "
                 "/Hid 18 0 R >> >> >>");
        b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        b.object(5,
                 "<< /Type /Font /Subtype /Type0 /BaseFont /C /Encoding /Identity-H /DescendantFonts [<< /Type /Font "
                 "/Subtype /CIDFontType2 /BaseFont /C /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                 "/Supplement 0 >> /DW 700 /W [32 [250] 65 70 600] /FontDescriptor 19 0 R >>] >>");
        // Its program: glyph 1 a rectangle, glyph 2 three (clipping text's outlines).
        const auto program = dovel_testing::SfntBuilder()
                                 .glyphs({{500, false}, {600, true, 1}, {700, true, 3}})
                                 .cmap(3, 1, {{0x41, 1}})
                                 .build();
        b.object(19, "<< /Type /FontDescriptor /FontName /C /Flags 4 /FontBBox [0 0 400 700] /ItalicAngle 0 "
                     "/Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 /FontFile2 20 0 R >>");
        b.stream(20, "", std::string(program.begin(), program.end()));
        b.object(6, "<< /Type /Font /Subtype /Type0 /BaseFont /V /Encoding /Identity-V >>");
        b.object(7,
                 "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                 "/CharProcs << >> /FirstChar 65 /LastChar 66 /Widths [500 700] >>");
        b.object(8, "<< /Type /OCG /Name (off) >>");
        b.object(9, "<< /Type /OCG /Name (on) >>");
        b.object(10, "<< /PatternType 2 /Shading << /ShadingType 2 >> >>");
        b.stream(11, "/Subtype /Form /BBox [0 0 300 300] /Matrix [1 0 0 1 50 50] /Resources << /Font << /F1 4 0 R >> "
                     "/XObject << /Im 13 0 R >> /Properties << /MC0 << /Alt (x) >> >> >>",
                 "BT /F1 12 Tf 50 50 Td (form text) Tj ET /P /MC0 BDC 50 50 50 50 re f EMC "
                 "q 60 0 0 60 40 40 cm /Im Do Q");
        b.stream(12, "/Subtype /Form /BBox [0 0 400 400]",
                 "q 80 0 0 80 90 90 cm /Mk Do Q 0 0 m 200 200 l S BT /F1 10 Tf 120 120 Td (inherit) Tj ET "
                 "/Pattern cs /P1 scn 100 100 30 30 re f");
        b.stream(13, "/Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8",
                 std::string(64, 'x'));
        b.stream(14, "/Subtype /Image /Width 16 /Height 16 /ImageMask true /Decode [1 0]", std::string(32, 'U'));
        b.stream(15, "/Subtype /Form /BBox [0 0 500 500] /Resources << /XObject << /Self 15 0 R >> >>",
                 "100 100 20 20 re f /Self Do");
        b.stream(16, "/Subtype /Form /BBox [0 0 500 500] /Matrix [1 0 0 1 0 /x]", "0 0 10 10 re f");
        b.stream(17, "/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 13 0 R",
                 "abcd");
        b.stream(18, "/Subtype /Form /BBox [0 0 500 500] /OC 8 0 R", "0 0 500 500 re f");
        const std::string text = b.build();
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
        if (!opened) dovel_fuzz::fail("the fixture opens");
        doc = std::move(*opened);
        auto page = doc.get(3, 0);
        const Dict* d = dict_of(page.get());
        const Object* r = d ? d->get("Resources") : nullptr;
        auto held = r ? doc.resolve(*r) : nullptr;
        if (const Dict* rd = dict_of(held.get())) resources = *rd;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

constexpr std::uint64_t kFormItems = 2'000;
constexpr std::string_view kBad = "/Bad";

struct Walked {
    Output out;
    Tally tally;
    std::uint64_t hidden = 0;
};

// The fixture's resources with the XObjects a walk made.
Dict with_new(Document& doc, const Output& out) {
    Dict resources = fixture().resources;
    Dict xobjects = res_dict(doc, resources, "XObject");
    for (const auto& [name, ref] : out.new_xobjects) xobjects.set(name, Object(ref));
    resources.set("XObject", Object(std::move(xobjects)));
    return resources;
}

Walked walk(Document& doc, const Dict& resources, const std::vector<std::vector<std::uint8_t>>& pieces,
            const std::vector<Rect>& marks, bool count_only, bool drop_hidden,
            std::optional<Rect> visible = std::nullopt) {
    Walked w;
    dovel_cos::budget::ImageBudget images(doc);
    images.remaining = std::uint64_t{1} << 26;
    // A page's bytes, and fewer forms than a page may decode: the full count
    // is the unit tests' (time).
    Scope scope(marks, count_only, w.tally, DecodeBudget(dovel_cos::budget::kPageBytes, kFormItems), images);
    scope.visible_area = visible;
    scope.drop_hidden_layers = drop_hidden;
    scope.hidden_groups = {ObjRef{8, 0}};
    process(w.out, doc, scope, pieces, resources);
    dovel_fuzz::check(scope.form_depth == 0, "form walks end at the depth they began");
    dovel_fuzz::check(w.out.new_xobjects.size() <= scope.fresh_names.size(),
                      "every new XObject has a fresh name");
    for (const auto& [name, ref] : w.out.new_xobjects)
        dovel_fuzz::check(doc.get(ref.num, ref.generation)->as_stream() != nullptr, "new XObjects are streams");
    scope.flush();
    dovel_fuzz::check(scope.text_budget <= kTextBudget, "the text budget only shrinks");
    for (const auto& run : scope.runs) dovel_fuzz::check(run.size() <= kMaxRunBytes + 1, "runs within their limit");
    w.hidden = scope.hidden_count;
    return w;
}

std::vector<std::vector<std::uint8_t>> written(const std::vector<std::vector<std::uint8_t>>& pieces,
                                               const Output& out) {
    dovel_fuzz::check(out.streams.size() == pieces.size(), "one entry per stream");
    auto next = pieces;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (out.streams[i]) next[i] = *out.streams[i];
    return next;
}

// Whether a font size the text may be shown at is 0: a Tf whose size is 0
// (or not a finite number far from 0), or text shown before any Tf.
bool sets_font_size_zero(std::span<const std::uint8_t> bytes) {
    bool sized = false;
    auto reader = dovel_content::ops(bytes);
    dovel_content::Op op;
    while (reader.next_into(op)) {
        const std::string& n = op.operator_;
        if (n == "Tf" && !op.operands.empty()) {
            const auto v = number(op.operands.back());
            if (v && !(std::fabs(*v) > 1e-6 && std::isfinite(*v))) return true;
            sized = sized || v.has_value();
        } else if (n == "gs" && op.name_back(0) == "G1") {
            sized = true;
        } else if ((n == "Tj" || n == "TJ" || n == "'" || n == "\"") && !sized) {
            return true;
        }
    }
    return false;
}

// Whether an inline image's data holds "EI": written again, its data end is
// found by a search that looks at what follows, which the rewrite changes.
bool image_data_holds_ei(std::span<const std::uint8_t> bytes) {
    auto reader = dovel_content::ops(bytes);
    dovel_content::Op op;
    while (reader.next_into(op)) {
        if (!op.image) continue;
        const auto& data = op.image->data;
        for (std::size_t i = 0; i + 1 < data.size(); ++i)
            if (data[i] == 'E' && data[i + 1] == 'I') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t first = in.byte();
    const std::size_t mark_count = first % 5;
    const bool drop_hidden = (first & 0x08) != 0;
    std::vector<Rect> marks;
    for (std::size_t i = 0; i < mark_count; ++i) {
        double v[4];
        for (double& x : v) x = static_cast<std::int16_t>(in.u16()) / 4.0;
        marks.push_back(Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])});
    }
    const std::size_t splits = (first >> 4) % 4;
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < splits; ++i) ends.push_back(in.u16());
    const auto content = in.rest();
    for (auto& e : ends) e = std::min(e, content.size());
    std::sort(ends.begin(), ends.end());
    ends.push_back(content.size());
    std::vector<std::vector<std::uint8_t>> pieces;
    std::size_t at = 0;
    for (std::size_t e : ends) {
        pieces.emplace_back(content.begin() + static_cast<std::ptrdiff_t>(at),
                            content.begin() + static_cast<std::ptrdiff_t>(e));
        at = e;
    }

    // Each input works on its own copy: the walk adds objects.
    Document doc = fixture().doc;
    const Walked applied = walk(doc, fixture().resources, pieces, marks, false, drop_hidden);
    const auto next = written(pieces, applied.out);
    const Walked verified = walk(doc, with_new(doc, applied.out), next, marks, true, false);
    for (const auto& s : verified.out.streams) dovel_fuzz::check(!s, "a count-only walk changes nothing");
    dovel_fuzz::check(verified.tally.glyphs_removed == 0 && verified.tally.paths_removed == 0 &&
                          verified.tally.images_removed == 0 && verified.tally.properties_cleaned == 0 &&
                          verified.tally.images_cleared == 0 && verified.tally.forms_rewritten == 0 &&
                          verified.tally.forms_removed == 0,
                      "a count-only walk removes nothing");
    if (!applied.out.syntax_damage && !applied.out.inline_image_damage && !image_data_holds_ei(content)) {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (!applied.out.streams[i]) continue;
            const auto parsed = dovel_content::parse(*applied.out.streams[i]);
            if (parsed.skipped != 0) {
                std::fwrite(applied.out.streams[i]->data(), 1, applied.out.streams[i]->size(), stderr);
                dovel_fuzz::fail("written streams tokenize cleanly");
            }
        }
        // Removing hidden layers takes an unreadable form /Matrix as the
        // identity; the count-only walk (without them) counts that form.
        const bool unreadable_matrix = drop_hidden && std::search(content.begin(), content.end(), kBad.begin(),
                                                                  kBad.end()) != content.end();
        if (!sets_font_size_zero(content) && !applied.out.vertical_text && !applied.out.error && !unreadable_matrix)
            dovel_fuzz::check(verified.out.found == 0, "nothing is found under the marks after the rewrite");
    }
    // The sanitiser's walk over the same content.
    Document sanitised_doc = fixture().doc;
    const Walked sanitised = walk(sanitised_doc, fixture().resources, pieces, {}, false, drop_hidden, Rect{0, 0, 612, 792});
    dovel_fuzz::check(sanitised.tally.paths_removed == 0 && sanitised.tally.images_removed == 0 &&
                          sanitised.tally.images_cleared == 0,
                      "the sanitiser removes no paths or images");
    return 0;
}
