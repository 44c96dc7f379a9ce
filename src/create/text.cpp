#include "create/text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cos/object.h"
#include "cos/utf8.h"
#include "create/pages.h"
#include "create/text_font.h"
#include "fonts/win_ansi.h"

namespace dovel_create {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using text_font::TextFont;

struct Step {
    char32_t c;
    std::size_t used;
};

Step step_at(std::string_view text, std::size_t at) {
    const auto s = dovel_cos::utf8::step(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()) + at, text.size() - at));
    return {s.c, s.used};
}

// Thai vowel and tone marks that never start a line.
bool thai_follower(char32_t c) {
    return c == 0x0E31 || (c >= 0x0E33 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E);
}

// White space as ICU's White_Space property has it; ASCII (tab to carriage
// return, and space) is answered without ICU, whose tables an ASCII text
// then never touches.
bool white(char32_t c) {
    if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool has_ink(std::string_view line) {
    bool ink = false;
    dovel_fonts::detail::for_each_char(line, [&](char32_t c) { ink = ink || !white(c); });
    return ink;
}

// Helvetica's repertoire besides the WinAnsi characters.
bool helvetica_draws(char32_t c) {
    return c == U'\t' || c == U'\n' || c == U'\r' || dovel_fonts::win_ansi_byte(c).has_value();
}

struct Quantities {
    double size, leading, text_width, first_y;
    std::uint64_t lines_per_page;
};

Quantities quantities(double width, double height, double size) {
    Quantities q{};
    q.size = std::isfinite(size) && size > 0 ? std::clamp(size, kMinTextSize, kMaxTextSize) : kDefaultTextSize;
    q.leading = kLeadingFactor * q.size;
    const double column = width - 2 * kTextMargin;
    q.text_width = column > kMinTextWidth ? column : kMinTextWidth;
    q.first_y = height - kTextMargin - q.size;
    const double lines = std::floor((height - 2 * kTextMargin) / q.leading);
    constexpr double kMany = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    q.lines_per_page = lines >= 1 ? (lines >= kMany ? static_cast<std::uint64_t>(kMany)
                                                    : static_cast<std::uint64_t>(lines))
                                  : 1;
    return q;
}

// Bytes of the buffers that gather the pages' compressed contents: a long
// text makes thousands of streams, and a buffer apiece would cost each its
// own bookkeeping. The first holds kFirstContentChunk, each next one twice
// its predecessor up to kContentChunk (or one page's contents, when more).
constexpr std::size_t kFirstContentChunk = 16384;
constexpr std::size_t kContentChunk = 262144;

// Lays lines onto pages and adds every page to the document once it is
// complete.
class PageWriter {
public:
    PageWriter(Document& doc, Pages& pages, const TextFont& font, const Quantities& q, double width,
               double height)
        : doc_(doc), pages_(pages), font_(font), q_(q), width_(width), height_(height) {}

    std::expected<void, CreateError> line(std::string_view text) {
        if (held_ == q_.lines_per_page) flush();
        if (held_ == 0) start();
        auto shown = font_.shown(text);
        if (!shown) return std::unexpected(shown.error());
        content_ += *shown;
        content_ += " Tj T*\n";
        ++held_;
        return {};
    }
    void page_break() { flush(); }
    // Adds the pages laid out, all together: their content streams'
    // compressed data stay in the buffers that gathered them (the last one
    // cut to its size), and the objects around them sit apart in memory,
    // the streams' before the pages'. The save writes the streams first and
    // lets each object go once it is written, so what it frees comes in
    // blocks that its own tables, and then the new file, can take.
    void finish() {
        flush();
        if (!chunks_.empty() && chunks_.back().capacity() - chunks_.back().size() > chunks_.back().size() / 8)
            chunks_.back().shrink_to_fit();
        std::vector<dovel_cos::bytes::Buffer> buffers;
        buffers.reserve(chunks_.size());
        for (std::vector<std::uint8_t>& chunk : chunks_)
            buffers.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(chunk)));
        std::vector<std::vector<std::uint8_t>>().swap(chunks_);
        for (const Laid& page : laid_)
            Pages::store_contents(doc_, page.numbers, dovel_cos::bytes::Bytes(buffers[page.chunk], page.start, page.end));
        buffers.clear();
        pages_.reserve(laid_.size());
        for (const Laid& page : laid_) {
            Dict fonts;
            fonts.set("F1", Object(font_.reference()));
            Dict resources;
            resources.set("Font", Object(std::move(fonts)));
            pages_.add_reserved(doc_, page.numbers, width_, height_, std::move(resources));
        }
        std::vector<Laid>().swap(laid_);
    }

private:
    void start() {
        content_ = fmt::format("BT /F1 {} Tf {:.3f} TL {} {:.3f} Td\n", q_.size, q_.leading, kTextMargin,
                               q_.first_y);
    }
    void flush() {
        if (held_ == 0) return;
        content_ += "ET\n";
        const Pages::Reserved numbers = pages_.reserve_page(doc_);
        const auto data = Pages::compressed(
            std::span(reinterpret_cast<const std::uint8_t*>(content_.data()), content_.size()));
        const auto bytes = data.view();
        if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < bytes.size()) {
            const std::size_t size =
                chunks_.empty() ? kFirstContentChunk : std::min(kContentChunk, chunks_.back().capacity() * 2);
            chunks_.emplace_back();
            chunks_.back().reserve(std::max(size, bytes.size()));
        }
        std::vector<std::uint8_t>& chunk = chunks_.back();
        laid_.push_back({numbers, chunks_.size() - 1, chunk.size(), chunk.size() + bytes.size()});
        chunk.insert(chunk.end(), bytes.begin(), bytes.end());
        content_.clear();
        held_ = 0;
    }

    Document& doc_;
    Pages& pages_;
    const TextFont& font_;
    const Quantities& q_;
    double width_, height_;
    std::string content_;
    std::uint64_t held_ = 0;
    // Pages laid out, to be added by finish(): their compressed contents
    // gathered in large buffers, each page's a range of one.
    struct Laid {
        Pages::Reserved numbers;
        std::size_t chunk, start, end;
    };
    std::vector<Laid> laid_;
    std::vector<std::vector<std::uint8_t>> chunks_;
};

// Wraps one input line by measured width and hands every output line on.
class Wrapper {
public:
    Wrapper(const TextFont& font, const Quantities& q, PageWriter& out)
        : font_(font), q_(q), out_(out), space_(font.width(" ", q.size)) {}

    std::expected<void, CreateError> wrap(std::string_view line) {
        current_.clear();
        running_ = 0;
        bool placed = false;
        std::size_t start = 0;
        while (true) {
            const std::size_t end = std::min(line.find(' ', start), line.size());
            if (auto r = word(line.substr(start, end - start), placed); !r) return r;
            if (end == line.size()) break;
            start = end + 1;
        }
        return out_.line(current_);
    }

private:
    std::expected<void, CreateError> word(std::string_view w, bool& placed) {
        const double ww = font_.width(w, q_.size);
        const double candidate = placed ? running_ + space_ + ww : ww;
        if (candidate <= q_.text_width) {
            if (placed) current_.push_back(' ');
            current_ += w;
            running_ = candidate;
            placed = true;
            return {};
        }
        if (has_ink(current_))
            if (auto r = out_.line(current_); !r) return r;
        current_.clear();
        running_ = 0;
        for (std::size_t at = 0; at < w.size();) {
            const std::size_t from = at;
            at += step_at(w, at).used;
            while (at < w.size()) {
                const Step next = step_at(w, at);
                if (!thai_follower(next.c)) break;
                at += next.used;
            }
            const std::string_view piece = w.substr(from, at - from);
            const double pw = font_.width(piece, q_.size);
            if (!current_.empty() && running_ + pw > q_.text_width) {
                if (auto r = out_.line(current_); !r) return r;
                current_.clear();
                running_ = 0;
            }
            current_ += piece;
            running_ += pw;
        }
        placed = !current_.empty();
        return {};
    }

    const TextFont& font_;
    const Quantities& q_;
    PageWriter& out_;
    double space_;
    std::string current_;
    double running_ = 0;
};

// One input line as laid out: tabs as four spaces, soft hyphens as drawn in
// Inter.
void prepare_line(std::string_view raw, bool inter, std::string& out) {
    out.clear();
    dovel_fonts::detail::for_each_char(raw, [&](char32_t c) {
        if (c == U'\t') {
            out += kTabSpaces;
            return;
        }
        if (inter) c = text_font::drawn_as(c);
        dovel_cos::utf8::append(c, out);
    });
}

// Splits the text into form-feed chunks and each chunk into lines (at line
// feeds and carriage returns, a CR LF pair being one break), lays every line
// out and breaks the page after each chunk but the last.
std::expected<void, CreateError> lay_out(std::string_view text, bool inter, Wrapper& wrapper,
                                         PageWriter& pages) {
    std::string prepared;
    std::size_t chunk = 0;
    while (true) {
        const std::size_t chunk_end = std::min(text.find('\f', chunk), text.size());
        const std::string_view body = text.substr(chunk, chunk_end - chunk);
        std::size_t start = 0;
        while (true) {
            const std::size_t end = std::min(body.find_first_of("\r\n", start), body.size());
            prepare_line(body.substr(start, end - start), inter, prepared);
            if (auto r = wrapper.wrap(prepared); !r) return r;
            if (end == body.size()) break;
            start = end + 1;
            if (body[end] == '\r' && start < body.size() && body[start] == '\n') ++start;
        }
        if (chunk_end == text.size()) break;
        pages.page_break();
        chunk = chunk_end + 1;
    }
    return {};
}

std::string code_point(char32_t c) { return fmt::format("{:04X}", static_cast<std::uint32_t>(c)); }

}  // namespace

std::optional<char32_t> first_undrawable_line(std::string_view text) {
    std::optional<char32_t> found;
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
        if (!found && c != U'\f' && !helvetica_draws(c)) found = c;
    });
    return found;
}

std::expected<Document, CreateError> set_text(std::string_view title, std::string_view text, double width,
                                              double height, double size, bool inter) {
    const Quantities q = quantities(width, height, size);
    Document doc = Document::new_empty();
    std::optional<TextFont> font;
    if (inter) {
        auto embedded = TextFont::inter(doc);
        if (!embedded) return std::unexpected(embedded.error());
        font = std::move(*embedded);
    } else {
        font = TextFont::helvetica(doc);
    }
    auto pages = Pages::of(doc);
    if (!pages) return std::unexpected(pages.error());
    PageWriter writer(doc, *pages, *font, q, width, height);
    Wrapper wrapper(*font, q, writer);
    if (auto r = lay_out(text, inter, wrapper, writer); !r) return std::unexpected(r.error());
    writer.finish();
    if (auto r = std::move(*pages).finish(doc); !r) return std::unexpected(r.error());
    set_title(doc, title);
    return doc;
}

std::expected<Document, CreateError> from_text(std::string_view title, std::string_view text, double width,
                                               double height, double size) {
    if (!first_undrawable_line(text)) return set_text(title, text, width, height, size, false);
    const auto missing = text_font::first_missing(text);
    if (!missing) return set_text(title, text, width, height, size, true);
    return std::unexpected(CreateError::message_only(fmt::format(
        "neither Helvetica nor the bundled Inter face can draw \"{}\" (U+{}) in the text (line {}); only Latin, "
        "Greek and Cyrillic letters can be written there for now",
        text_font::escaped(missing->c), code_point(missing->c), missing->line)));
}

std::pair<std::string, std::uint64_t> escape_undrawable(std::string_view text) {
    std::uint64_t count = 0;
    std::string rewritten;
    std::size_t kept = 0;  // start of the run of bytes kept as they are
    for (std::size_t at = 0; at < text.size();) {
        const Step s = step_at(text, at);
        if (s.c == U'\f' || helvetica_draws(s.c)) {
            at += s.used;
            continue;
        }
        if (count == 0) {
            rewritten.reserve(text.size() + kEscapeNote.size() + 16);
            rewritten += kEscapeNote;
            rewritten += "\n\n";
        }
        rewritten.append(text.substr(kept, at - kept));
        rewritten += fmt::format("[U+{}]", code_point(s.c));
        if (count < std::numeric_limits<std::uint64_t>::max()) ++count;
        at += s.used;
        kept = at;
    }
    if (count == 0) return {std::string(text), 0};
    rewritten.append(text.substr(kept));
    return {std::move(rewritten), count};
}

std::expected<std::pair<Document, std::uint64_t>, CreateError> from_text_escaped(std::string_view title,
                                                                                 std::string_view text,
                                                                                 double width, double height,
                                                                                 double size) {
    if (!first_undrawable_line(text)) {
        auto doc = set_text(title, text, width, height, size, false);
        if (!doc) return std::unexpected(doc.error());
        return std::pair{std::move(*doc), std::uint64_t{0}};
    }
    if (!text_font::first_missing(text)) {
        auto doc = set_text(title, text, width, height, size, true);
        if (!doc) return std::unexpected(doc.error());
        return std::pair{std::move(*doc), std::uint64_t{0}};
    }
    const auto [rewritten, count] = escape_undrawable(text);
    auto doc = set_text(title, rewritten, width, height, size, false);
    if (!doc) return std::unexpected(doc.error());
    return std::pair{std::move(*doc), count};
}

}  // namespace dovel_create
