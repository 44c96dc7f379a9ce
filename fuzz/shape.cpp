// Shaping a text with arbitrary program bytes: with the source shaper (from
// the text's direction, in either direction, legacy Thai forms or not) and
// with the program installed as a built-in script face, whose clusters are
// then made into Type 3 fonts of a document and drawn, and the text laid
// out as appearance lines. A refusal is fine; what is shaped has glyphs
// inside the program, finite positions, cluster texts that come from the
// text and a bounded glyph count; what is drawn ends at a finite x.
#include <cmath>
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/shaped_text.h"
#include "fonts/shaping.h"
#include "fonts/source_shaping.h"
#include "fonts/win_ansi.h"

namespace {

void check(const dovel_fonts::source_shaping::ShapedRun& run, std::size_t chars, std::size_t text_bytes,
           std::uint32_t glyph_count) {
    std::size_t bytes = 0;
    for (const auto& g : run.glyphs) {
        if (!std::isfinite(g.x) || !std::isfinite(g.y) || !std::isfinite(g.advance)) __builtin_trap();
        if (glyph_count != 0 && g.glyph >= glyph_count) __builtin_trap();
        if (g.cluster >= chars) __builtin_trap();
        bytes += g.text.size();
    }
    // Each character's text is on one glyph at most (replacement characters
    // for bad bytes take three bytes).
    if (bytes > 3 * text_bytes + 3) __builtin_trap();
    if (!std::isfinite(run.advance)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovel_fonts;
    dovel_fuzz::Input in(data, size);
    const std::size_t text_len = in.u16() % 2048;
    const std::uint8_t mode = in.byte();
    std::string text;
    for (std::size_t i = 0; i < text_len; ++i) text.push_back(static_cast<char>(in.byte()));
    const auto rest = in.rest();
    auto program = std::make_shared<const std::vector<std::uint8_t>>(rest.begin(), rest.end());
    std::size_t chars = 0;
    detail::for_each_char(text, [&](char32_t) { ++chars; });
    std::uint32_t glyphs = 0;
    if (auto ft = pdf::FtFace::open_borrowed(*program)) glyphs = ft->num_glyphs();
    if (auto r = source_shaping::shape_inner(*program, text, mode & 1)) check(*r, chars, text.size(), glyphs);
    if (auto r = source_shaping::shape_directed(*program, text, mode & 2)) check(*r, chars, text.size(), glyphs);
    (void)source_shaping::positions_thai_marks(*program);
    const auto script = static_cast<shaping::ShapedScript>(mode % shaping::kShapedScripts);
    shaping::set_face(script, program);
    if (auto clusters = shaping::shape_script(text, mode & 4, script)) {
        for (const auto& c : *clusters) {
            if (!std::isfinite(c.advance)) __builtin_trap();
            for (const auto& g : c.glyphs)
                if (!std::isfinite(g.dx) || !std::isfinite(g.dy)) __builtin_trap();
        }
        using dovel_cos::object::Object;
        const std::vector<std::vector<shaped_text::Piece>> texts = {{shaped_text::Piece{*clusters}}};
        auto doc = dovel_cos::document::Document::new_empty();
        auto made = shaped_text::ShapedFonts::make(
            texts, {}, doc, [&](Object o) { return dovel_cos::object::ObjRef{doc.add(std::move(o)), 0}; });
        if (made) {
            if (made->fonts.clusters.size() > clusters->size()) __builtin_trap();
            std::string content;
            bool reselect = false;
            if (!std::isfinite(made->fonts.show(content, *clusters, 0, 0, 10, 0.5, 1, reselect))) __builtin_trap();
        }
    }
    {
        const std::string lines[] = {text, "ok"};
        dovel_cos::object::Dict fonts;
        const auto scripts = (mode & 8)    ? shaped_text::Scripts::All
                             : (mode & 16) ? shaped_text::Scripts::Complex
                                           : shaped_text::Scripts::Thai;
        auto laid = shaped_text::appearance_lines(lines, 2, fonts, scripts);
        if (laid.lines.size() != 2 || fonts.size() != laid.fonts.names.size()) __builtin_trap();
        (void)shaped_text::thai_refusal(text, scripts);
        (void)shaped_text::first_undrawable(text, scripts);
        if (!std::isfinite(shaped_text::thai_width(text, 10, scripts))) __builtin_trap();
        if (auto pieces = shaped_text::thai_pieces(text, scripts)) {
            std::size_t plain = 0;
            for (const auto& p : *pieces)
                if (!p.shaped()) plain += std::get<0>(p.value).size();
            if (plain > 3 * text.size()) __builtin_trap();
        }
    }
    (void)shaping::thai_has(0x0E01);
    auto f = shaping::face(script);
    for (std::uint32_t id : {0u, 1u, 3u, glyphs, 0xFFFFFFFFu})
        if (auto o = shaping::glyph(*f, id))
            if (!std::isfinite(o->advance) || o->advance < 0 || o->advance > shaping::kMaxShapedAdvance)
                __builtin_trap();
    shaping::set_face(script, nullptr);
    return 0;
}
