/*
 * Puts recognised words on a page as invisible text and can first strip the invisible text already
 * there. add_text is the entry point: it checks the words, removes old text if asked, then picks
 * one of two routes by the characters used. The Helvetica route gets its content from the shared
 * text-layer builder, while type3_layer builds its own fonts, with cmap_text supplying the map
 * from codes back to characters. Both routes end in a stamp under the kOcr tag, and remove_layers
 * later finds layers by that tag. Removal has to come before stamping, or the new layer would be
 * taken out too.
 */
#include "engine/ocr/layer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "content/ops.h"
#include "content/writer.h"
#include "cos/document/document.h"
#include "edit/images/listing.h"
#include "edit/place.h"
#include "edit/text/fallback.h"
#include "edit/text/lines.h"
#include "model/document_source.h"
#include "ocr/text_layer.h"

namespace dovel_engine::ocr::layer {
namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using dovel_edit::EditError;
using dovel_ocr::PlacedWord;

// Gives a view, not a copy, so the string passed in must outlive every use of the result.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Codes run from 1 to count, and Differences starts with the integer 1 so that the first name
// lands on code 1. For count 2 it reads 1 /g01 /g02. FirstChar, LastChar, Widths and CharProcs
// have to agree with that same range. A width of 1000 under the 0.001 matrix makes every glyph
// exactly one unit wide at size 1, which the text matrix in type3_layer relies on.
Dict font_dict(std::size_t count, ObjRef procedure, ObjRef to_unicode) {
    Array widths, differences{Object::integer(1)};
    Dict procs;
    for (std::size_t code = 1; code <= count; ++code) {
        const std::string glyph = fmt::format("g{:02X}", code);
        widths.push_back(Object::integer(1000));
        differences.push_back(Object::name(glyph));
        procs.set(glyph, Object(procedure));
    }
    Dict encoding;
    encoding.set("Type", Object::name("Encoding"));
    encoding.set("Differences", Object(std::move(differences)));
    Dict d;
    d.set("Type", Object::name("Font"));
    d.set("Subtype", Object::name("Type3"));
    d.set("FontBBox", Object(Array{Object::integer(0), Object::integer(-200), Object::integer(1000),
                                   Object::integer(800)}));
    d.set("FontMatrix", Object(Array{Object::real(0.001), Object::integer(0), Object::integer(0),
                                     Object::real(0.001), Object::integer(0), Object::integer(0)}));
    d.set("FirstChar", Object::integer(1));
    d.set("LastChar", Object::integer(static_cast<std::int64_t>(count)));
    d.set("Widths", Object(std::move(widths)));
    d.set("Encoding", Object(std::move(encoding)));
    d.set("CharProcs", Object(std::move(procs)));
    d.set("Resources", Object(Dict{}));
    d.set("ToUnicode", Object(to_unicode));
    return d;
}

// A missing entry, or one that does not yield a dictionary, counts as empty, so callers can add to
// the result without further tests.
Dict dict_or_empty(const dovel_cos::document::Document& doc, const Object* value) {
    if (!value) return {};
    auto d = doc.dict(*value);
    return d ? std::move(*d) : Dict{};
}

// The sorted list of distinct characters decides everything here: it is cut into groups of
// kGroupChars, each group becomes a font, and a character's position in the list gives both its
// font and its code. The fonts go into the page's resources before the content that names them is
// stamped.
std::expected<void, EditError> type3_layer(dovel_cos::document::Document& doc, std::uint64_t index,
                                           std::span<const PlacedWord> words) {
    const auto page = dovel_model::page_at(doc, static_cast<std::size_t>(index));
    if (!page) return std::unexpected(EditError::message(kNoOcrPage));
    Dict resources = dict_or_empty(doc, page->dict.get("Resources"));
    Dict fonts = dict_or_empty(doc, resources.get("Font"));

    std::vector<char32_t> chars;
    // Runs parallel to words: texts[w] holds the characters of words[w], including words that are
    // skipped when drawing.
    std::vector<std::vector<char32_t>> texts;
    texts.reserve(words.size());
    for (const auto& w : words) {
        texts.push_back(dovel_ocr::chars_of(w.text));
        chars.insert(chars.end(), texts.back().begin(), texts.back().end());
    }
    // Sorting with duplicates removed gives each character a single rank and allows the binary
    // search below. The word "banana" leaves a, b, n, so on its own it is written with codes 02 01
    // 03 01 03 01.
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());

    Dict plain;
    // The stream is stored raw, so its length is set here from the glyph text itself.
    plain.set("Length", Object::integer(static_cast<std::int64_t>(kEmptyGlyph.size())));
    const ObjRef procedure{
        doc.add(Object(Stream::from_raw(std::move(plain), {kEmptyGlyph.begin(), kEmptyGlyph.end()}))), 0};

    std::vector<std::string> names;
    for (std::size_t start = 0, k = 0; start < chars.size(); start += kGroupChars, ++k) {
        const std::size_t count = std::min(kGroupChars, chars.size() - start);
        // A name already in the page's font dictionary gets an x appended until it is free, so a
        // font in use is never replaced. With DVOcr0 taken, the first group becomes DVOcr0x. The
        // content must therefore use names[group], not a rebuilt name.
        std::string name = fmt::format("DVOcr{}", k);
        while (fonts.get(name)) name += 'x';
        const std::string cmap = cmap_text(std::span(chars).subspan(start, count));
        const ObjRef to_unicode{doc.add(Object(Stream::flate(Dict{}, bytes_of(cmap)))), 0};
        const ObjRef font{doc.add(Object(font_dict(count, procedure, to_unicode))), 0};
        fonts.set(name, Object(font));
        names.push_back(std::move(name));
    }
    resources.set("Font", Object(std::move(fonts)));

    // The page object is copied, edited and stored back whole. This happens before the stamp, so
    // that this copy cannot overwrite the changes the stamp makes to the page.
    const ObjRef ref = page->reference;
    const auto loaded = doc.get(ref.num, ref.generation);
    Object object = loaded ? *loaded : Object();
    Dict* dict = object.as_dict_mut();
    if (!dict)
        if (auto* s = object.as_stream_mut()) dict = &s->dict;
    if (!dict) return std::unexpected(EditError(dovel_cos::CosError::not_dictionary(ref)));
    dict->set("Resources", Object(std::move(resources)));
    if (auto stored = doc.set_existing(ref.num, ref.generation, std::move(object)); !stored)
        return std::unexpected(EditError(stored.error()));

    // Each character's group and code: its rank in the sorted list.
    auto place = [&](char32_t c) {
        // Every character looked up was put in the list above, so the search always finds it. Rank
        // 254 gives group 0, code 255; rank 255 gives group 1, code 1. Code 0 is never produced,
        // and the largest code still fits in a byte.
        const auto at = static_cast<std::size_t>(std::lower_bound(chars.begin(), chars.end(), c) - chars.begin());
        return std::pair<std::size_t, std::uint8_t>{at / kGroupChars, static_cast<std::uint8_t>(at % kGroupChars + 1)};
    };
    // Render mode 3 draws nothing but leaves the text selectable. It belongs to the graphics
    // state, so the q and Q pair keeps it from reaching content that follows.
    std::string out = "/OCR BMC\nq\nBT\n3 Tr\n";
    for (std::size_t w = 0; w < words.size(); ++w) {
        const PlacedWord& word = words[w];
        const auto& text = texts[w];
        const std::size_t n = text.size();
        // A word without characters would divide by zero below, and a zero u or v would give a
        // matrix that cannot be inverted. Writing the tests as !(x > 0) also skips NaN lengths.
        if (n == 0 || !(std::hypot(word.v[0], word.v[1]) > 0) || !(std::hypot(word.u[0], word.u[1]) > 0)) continue;
        const double dn = double(n);
        std::size_t i = 0;
        while (i < n) {
            const std::size_t group = place(text[i]).first;
            std::string codes;
            std::size_t j = i;
            // One Tj string can use only one font, so a run ends where the group changes and the
            // next run gets its own Tf and Tm.
            for (; j < n && place(text[j]).first == group; ++j) codes += fmt::format("{:02X}", place(text[j]).second);
            const double di = double(i);
            // The run starts i/n of the way along u. The glyph box reaches from -0.2 to 0.8 of v,
            // so adding 0.2 of v makes it span exactly v from the origin. With u (40, 0), v (0,
            // 10), origin (100, 700), n 4 and i 2, the run starts at (120, 702) and each character
            // is 10 wide.
            const double e = ((di / dn) * word.u[0] + word.origin[0]) + 0.2 * word.v[0];
            const double f = ((di / dn) * word.u[1] + word.origin[1]) + 0.2 * word.v[1];
            out += fmt::format("/{} 1 Tf\n{} {} {} {} {} {} Tm <{}> Tj\n", names[group],
                               dovel_ocr::shortest(word.u[0] / dn), dovel_ocr::shortest(word.u[1] / dn),
                               dovel_ocr::shortest(word.v[0]), dovel_ocr::shortest(word.v[1]), dovel_ocr::shortest(e),
                               dovel_ocr::shortest(f), codes);
            i = j;
        }
    }
    out += "ET\nQ\nEMC\n";
    auto stamped = dovel_edit::place::stamp(doc, index, dovel_edit::place::kOcr, bytes_of(out));
    if (!stamped) return std::unexpected(stamped.error());
    return {};
}

// Takes the page's text layers out of its /Contents.
std::expected<void, EditError> remove_layers(dovel_cos::document::Document& doc, std::uint64_t index) {
    const auto page = dovel_model::page_at(doc, static_cast<std::size_t>(index));
    if (!page) return {};  // the stamp reports the missing page
    std::vector<Object> entries = dovel_edit::place::contents(doc, page->reference);
    const auto before = entries.size();
    std::erase_if(entries, [&](const Object& entry) {
        return dovel_edit::place::stream_tag(doc, entry) == dovel_edit::place::kOcr;
    });
    // With no tagged stream found, the page is not rewritten at all.
    if (entries.size() == before) return {};
    auto stored = dovel_edit::text::lines::set_page_entry(doc, page->reference, "Contents",
                                                          Object(dovel_cos::object::Array(std::move(entries))));
    if (!stored) return std::unexpected(EditError(stored.error()));
    return {};
}

// Whether the page draws an image over most of its crop box: the picture
// of a scan, over which invisible text is a recognised-text layer.
bool draws_page_picture(const dovel_cos::document::Document& doc, const dovel_model::Page& page) {
    const auto crop = page.crop(doc);
    const double area = std::abs((crop[2] - crop[0]) * (crop[3] - crop[1]));
    // Rejects an empty crop box as well as NaN and infinite areas, for which the share below would
    // mean nothing.
    if (!(area > 0) || !std::isfinite(area)) return false;
    const auto images = dovel_edit::images::page_images(doc, page);
    if (!images) return false;
    for (const auto& im : *images) {
        if (im.form || im.width < 2 || im.height < 2) continue;
        const auto met = dovel_edit::images::intersection(im.rect, crop);
        if (!met) continue;
        const double covered = std::abs(((*met)[2] - (*met)[0]) * ((*met)[3] - (*met)[1]));
        // A single image has to reach the share; areas are not added up. For a 600 by 800 crop
        // box, one image covering 600 by 750 is enough, but two halves side by side are not.
        if (covered >= kPagePictureShare * area) return true;
    }
    return false;
}

// The operations of one content stream with the text shown invisibly
// (render mode 3) left out; `mode` and `saved` carry the text render mode
// and its saved values from stream to stream. A "'" or '"' that is left out
// still moves to the next line (and sets its spacings). Gives whether
// anything was left out.
bool drop_invisible_shows(std::vector<dovel_content::Op>& ops, int& mode, std::vector<int>& saved) {
    bool dropped = false;
    std::vector<dovel_content::Op> kept;
    kept.reserve(ops.size());
    for (auto& op : ops) {
        const std::string& name = op.operator_;
        if (name == "q") {
            if (saved.size() < kMaxModeSaves) saved.push_back(mode);
        } else if (name == "Q") {
            // An unmatched Q leaves the mode as it is.
            if (!saved.empty()) mode = saved.back(), saved.pop_back();
        } else if (name == "Tr") {
            if (const auto n = op.nums<1>()) mode = static_cast<int>((*n)[0]);
        } else if (mode == 3 && (name == "Tj" || name == "TJ" || name == "'" || name == "\"")) {
            dropped = true;
            // The operator's first two operands are word and character spacing, which stay in
            // force for later text. So 2 1 (abc) " turns into 2 Tw, 1 Tc and T*.
            if (name == "\"" && op.operands.size() >= 3) {
                dovel_content::Op tw, tc;
                tw.operator_ = "Tw";
                tw.operands = {op.operands[0]};
                tc.operator_ = "Tc";
                tc.operands = {op.operands[1]};
                kept.push_back(std::move(tw));
                kept.push_back(std::move(tc));
            }
            if (name == "'" || name == "\"") {
                dovel_content::Op next;
                next.operator_ = "T*";
                kept.push_back(std::move(next));
            }
            continue;
        }
        kept.push_back(std::move(op));
    }
    // The list is replaced even when nothing was dropped; the return value tells the caller
    // whether it needs writing back.
    ops = std::move(kept);
    return dropped;
}

// Takes the text another program drew invisibly over the page's picture
// (its recognised-text layer) out of the page's own content streams; the
// visible text and everything else stay. A stream that cannot be read in
// full is left as it is, and so are the later ones (the render mode they
// start in is not known).
std::expected<void, EditError> remove_invisible_text(dovel_cos::document::Document& doc, std::uint64_t index) {
    const auto page = dovel_model::page_at(doc, static_cast<std::size_t>(index));
    if (!page || !draws_page_picture(doc, *page)) return {};
    std::vector<Object> entries = dovel_edit::place::contents(doc, page->reference);
    if (entries.size() > dovel_edit::place::kMaxItems) return {};
    std::uint64_t allowance = dovel_edit::place::kReadAllowance;
    int mode = 0;
    std::vector<int> saved;
    bool changed = false;
    for (Object& entry : entries) {
        // Layers with our own tag are not searched; the ones type3_layer writes restore the render
        // mode through Q, so the carried mode still holds after them.
        if (dovel_edit::place::stream_tag(doc, entry) == dovel_edit::place::kOcr) continue;
        const auto target = doc.resolve(entry);
        const auto* stream = target->as_stream();
        if (!stream) break;
        auto read = doc.decoding_view(*stream).decoded_within_counted(allowance);
        // Stopping when the size reaches the allowance keeps the unsigned subtraction below from
        // wrapping. The extra 1 charges empty streams too.
        if (!read.bytes || read.damaged || read.bytes->size() >= allowance) break;
        allowance -= read.bytes->size() + 1;
        auto parsed = dovel_content::parse(*read.bytes);
        // Operations the parser skipped would be lost on writing back, so such a stream ends the
        // pass. Streams already rewritten before a break are still stored.
        if (parsed.skipped > 0 || parsed.ops.size() > dovel_edit::place::kMaxOps) break;
        if (!drop_invisible_shows(parsed.ops, mode, saved)) continue;
        const auto bytes = dovel_content::serialize_ops(parsed.ops);
        // The result goes into a new object that only this entry points to; the old stream object
        // is not modified, so anything else referring to it is unaffected.
        entry = Object::reference(doc.add(Object(Stream::flate(Dict{}, bytes))), 0);
        changed = true;
    }
    if (!changed) return {};
    auto stored = dovel_edit::text::lines::set_page_entry(doc, page->reference, "Contents",
                                                          Object(dovel_cos::object::Array(std::move(entries))));
    if (!stored) return std::unexpected(EditError(stored.error()));
    return {};
}

}  // namespace

// Index i maps to code i + 1, the same numbering type3_layer uses for its strings. The caller
// passes at most kGroupChars characters, since a further one would need three hex digits and fall
// outside the code space. A full group of 255 gives blocks of 100, 100 and 55.
std::string cmap_text(std::span<const char32_t> chars) {
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Dovel) /Ordering (Unicode) /Supplement 0 >> def\n"
        "/CMapName /DovelOCR def\n/CMapType 2 def\n1 begincodespacerange\n<01> <FF>\nendcodespacerange\n";
    for (std::size_t start = 0; start < chars.size(); start += kCMapBlock) {
        const std::size_t count = std::min(kCMapBlock, chars.size() - start);
        out += fmt::format("{} beginbfchar\n", count);
        for (std::size_t i = start; i < start + count; ++i)
            out += fmt::format("<{:02X}> <{}>\n", i + 1, dovel_edit::text::fallback::unicode_hex(chars[i]));
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

std::expected<void, EditError> add_text(dovel_cos::document::Document& doc, std::uint64_t page,
                                        std::span<const PlacedWord> words, bool replace) {
    dovel_ocr::WordCheck check;
    // Runs before any edit, so a refused word list leaves the document as it was.
    if (auto failed = check.check(words)) return std::unexpected(EditError::message(std::string(*failed)));
    if (replace) {
        if (auto removed = remove_layers(doc, page); !removed) return removed;
        if (auto removed = remove_invisible_text(doc, page); !removed) return removed;
    }
    // One character outside the plain set sends all the words to type3_layer. An empty list counts
    // as plain and takes the Helvetica route.
    const bool plain = std::all_of(words.begin(), words.end(), [](const PlacedWord& w) {
        const auto chars = dovel_ocr::chars_of(w.text);
        return std::all_of(chars.begin(), chars.end(), dovel_ocr::plain_char);
    });
    if (!plain) return type3_layer(doc, page, words);
    const std::string content = dovel_ocr::text_layer(words, dovel_fonts::plan::TextPlan::default_());
    auto stamped = dovel_edit::place::stamp(doc, page, dovel_edit::place::kOcr, bytes_of(content));
    if (!stamped) return std::unexpected(stamped.error());
    return {};
}

}  // namespace dovel_engine::ocr::layer
