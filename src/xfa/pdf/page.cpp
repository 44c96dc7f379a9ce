// The page emitter: one laid-out page as a page object, its content stream
// (fills, lines, borders, texts, images, turned and view-limited content),
// its resources and annotations.
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <map>

#include "cos/bytes.h"
#include "cos/utf8.h"
#include "crypt/digest.h"
#include "fonts/win_ansi.h"
#include "xfa/image.h"
#include "xfa/pdf.h"
#include "xfa/pdf/common.h"
#include "xfa/pdf/markers.h"

namespace dovel_xfa::pdf {

namespace {

namespace items = layout::items;
using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;
using items::Item;

// One entry of a page's flattened drawing order.
struct Step {
    enum class Kind : std::uint8_t { Draw, Begin, End };
    Kind kind;
    const Item* item;
};

std::vector<Step> steps_of(const items::Page& page) {
    std::vector<Step> out;
    out.reserve(page.items.size());
    for (const Item& i : page.items) {
        if (const auto* t = i.turned()) {
            out.push_back({Step::Kind::Begin, &i});
            for (const Item& k : t->items) out.push_back({Step::Kind::Draw, &k});
            out.push_back({Step::Kind::End, &i});
        } else {
            out.push_back({Step::Kind::Draw, &i});
        }
    }
    return out;
}

// A character as a debug listing shows it: printable ones as themselves,
// the invisible and unassigned ones as \u{hex}, NUL as \0.
std::string debug_char(char32_t c) {
    if (c == 0) return "\\0";
    const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
    const bool hidden = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR ||
                        type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED ||
                        type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
                        type == U_COMBINING_SPACING_MARK || type == U_SURROGATE ||
                        (c != ' ' && u_isUWhiteSpace(static_cast<UChar32>(c))) ||
                        u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    if (hidden) return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    std::string out;
    dovel_cos::utf8::append(c, out);
    return out;
}

// The first character of a text that is not a tab or line end and has no
// WinAnsi byte.
std::optional<char32_t> undrawable(std::string_view text) {
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!in.empty()) {
        const auto s = dovel_cos::utf8::step(in);
        in = in.subspan(s.used);
        if (s.c == '\t' || s.c == '\n' || s.c == '\r') continue;
        if (!dovel_fonts::win_ansi_byte(s.c)) return s.c;
    }
    return std::nullopt;
}

thread_local std::uint64_t digests_taken = 0;

Digest sha256_of(std::span<const std::uint8_t> bytes) {
    const auto d = dovel_crypt::digest::sha256(bytes);
    Digest out;
    std::memcpy(out.data(), d.data(), out.size());
    return out;
}

// The state of one page being written.
class PageWriter {
public:
    PageWriter(Emitter& e, const items::Page& page, ObjRef self)
        : e_(e), page_(page), self_(self), h_(page.height) {}

    std::expected<void, XfaError> walk();
    Object page_dict(ObjRef parent, ObjRef contents);
    const std::string& content() const { return content_; }

private:
    template <class... Args>
    void put(fmt::format_string<Args...> f, Args&&... args) {
        fmt::format_to(std::back_inserter(content_), f, std::forward<Args>(args)...);
    }
    void close_block();
    void open_block(Relevance kind);
    void relevance_of(std::optional<Relevance> kind);
    void begin(const items::Turned& t);
    void fill(const items::Fill& f);
    void line(const items::Line& l);
    void border(const items::BorderBox& b);
    // A closed path filled in one colour, or painted over it.
    void fill_shape(const model::Color& colour, const std::optional<model::Paint>& paint, const model::Rect& bounds,
                    const std::string& path);
    std::expected<void, XfaError> text(const text::Span& s, std::optional<Relevance> kind);
    void image(const items::Image& img, std::size_t step);
    void placeholder(const items::Image& img, const std::vector<std::uint8_t>& data, std::size_t step);
    void draw_image(ObjRef ref, const items::Image& img, std::size_t step);
    bool underlines_next(const items::Line& l, std::size_t step) const;

    Emitter& e_;
    const items::Page& page_;
    ObjRef self_;
    double h_;
    std::vector<Step> steps_;
    std::string content_;
    std::map<std::string, std::string_view> fonts_;
    Dict xobjects_, properties_;
    std::vector<ObjRef> annots_;
    std::optional<Relevance> block_;
    bool any_block_ = false;
    Rotation rotation_;
    std::optional<PendingLink> pending_;
};

void PageWriter::close_block() {
    if (!block_) return;
    content_ += "EMC\n";
    block_.reset();
    pending_.reset();
}

void PageWriter::open_block(Relevance kind) {
    const std::size_t i = kind == Relevance::Screen ? 0 : 1;
    e_.groups_used[i] = true;
    const ObjRef g = e_.group(kind);
    const std::string_view property = markers::group_kind(kind).property;
    properties_.set(property, Object(g));
    any_block_ = true;
    put("/OC /{} BDC\n", property);
    block_ = kind;
    pending_.reset();
}

void PageWriter::relevance_of(std::optional<Relevance> kind) {
    if (kind) {
        if (block_ == kind) return;
        close_block();
        open_block(*kind);
    } else {
        close_block();
    }
}

void PageWriter::begin(const items::Turned& t) {
    const double x = t.x, y = h_ - t.y;
    double cos = 0, sin = -1;
    if (t.turns == 1) cos = 0, sin = 1;
    else if (t.turns == 2) cos = -1, sin = 0;
    const std::array<double, 6> m{cos, sin, -sin, cos, x - (cos * x - sin * y), y - (sin * x + cos * y)};
    content_ += "q ";
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (i) content_ += ' ';
        common::append_n(content_, m[i]);
    }
    content_ += " cm\n";
    rotation_ = {m, true};
}

void PageWriter::fill(const items::Fill& f) {
    using common::n;
    fill_shape(f.color, f.paint, f.rect,
               fmt::format("{} {} {} {} re ", n(f.rect.x), n(h_ - (f.rect.y + f.rect.h)), n(f.rect.w), n(f.rect.h)));
}

void PageWriter::line(const items::Line& l) {
    using common::n;
    put("q {} RG {} w {}{} {} m {} {} l S Q\n", common::rgb(l.color), n(l.width),
        common::dash_text(static_cast<std::uint8_t>(l.dash), l.width), n(l.x1), n(h_ - l.y1), n(l.x2),
        n(h_ - l.y2));
}

void PageWriter::fill_shape(const model::Color& colour, const std::optional<model::Paint>& paint,
                            const model::Rect& bounds, const std::string& path) {
    if (paint)
        put("{}", common::paint(*paint, colour, bounds, path, h_));
    else
        put("{} rg {}f\n", common::rgb(colour), path);
}

void PageWriter::border(const items::BorderBox& b) {
    const std::string dash =
        b.stroke_style == 1 ? common::dash_text(static_cast<std::uint8_t>(b.dash), b.stroke_width) : "";
    if (b.arc) {
        if (b.fill) fill_shape(*b.fill, b.paint, b.rect, common::ellipse(b.rect, b.circular, h_));
        if (b.stroke_style == 2) return;
        const double half = b.stroke_width / 2;
        const model::Rect inset{b.rect.x + half, b.rect.y + half, std::max(b.rect.w - b.stroke_width, 0.0),
                                std::max(b.rect.h - b.stroke_width, 0.0)};
        const std::string path = std::fabs(b.sweep) >= 360 ? common::ellipse(inset, b.circular, h_)
                                                           : common::ellipse_arc(inset, b.circular, b.start, b.sweep, h_);
        put("q {} RG {} w {}{}S Q\n", common::rgb(b.stroke), common::n(b.stroke_width), dash, path);
        return;
    }
    if (b.fill) fill_shape(*b.fill, b.paint, b.rect, common::outline(b.rect, b.radii, b.inverted, false, false, h_));
    if (b.stroke_style == 2) return;
    const double half = b.stroke_width / 2;
    const model::Rect inset{b.rect.x + half, b.rect.y + half, std::max(b.rect.w - b.stroke_width, 0.0),
                            std::max(b.rect.h - b.stroke_width, 0.0)};
    const double m = std::min(inset.w, inset.h) / 2;
    std::array<double, 4> radii{};
    for (std::size_t i = 0; i < 4; ++i) {
        const double r = b.radii[i];
        if (!(r > 0)) radii[i] = 0;
        else if (b.inverted[i]) radii[i] = std::min(r + half, m);
        else radii[i] = std::min(std::max(r - half, 0.0), m);
    }
    put("q {} RG {} w {}{}S Q\n", common::rgb(b.stroke), common::n(b.stroke_width), dash,
        common::outline(inset, radii, b.inverted, b.open_top, b.open_bottom, h_));
}

std::expected<void, XfaError> PageWriter::text(const text::Span& s, std::optional<Relevance> kind) {
    if (const auto c = undrawable(s.text))
        e_.warn_once(kUndrawable, fmt::format(fmt::runtime(kUndrawableDetail), kUndrawable,
                                              debug_char(*c), static_cast<std::uint32_t>(*c)));
    const std::string_view face = common::face_name(s.family, s.bold, s.italic);
    fonts_.emplace(face, *common::base_font_of(face));
    const bool scaled = std::fabs(s.scale - 1) > 0.000001;
    put("{} /{} {} Tf {} rg", scaled ? "q BT" : "BT", face, common::n(s.size), common::rgb(s.color));
    if (scaled) put(" {} Tz", common::n(s.scale * 100));
    put(" 1 0 0 1 {} {} Tm ", common::n(s.x), common::n(h_ - s.y));
    const auto shown = dovel_fonts::literal(dovel_fonts::win_ansi(s.text));
    content_.append(shown.begin(), shown.end());
    content_ += scaled ? " Tj ET Q\n" : " Tj ET\n";
    auto linked = e_.text_link(s, self_, h_, kind, rotation_, pending_, annots_);
    if (!linked) return std::unexpected(XfaError::cos(std::move(linked.error())));
    return {};
}

void PageWriter::image(const items::Image& img, std::size_t step) {
    static const std::vector<std::uint8_t> kNone;
    const std::vector<std::uint8_t>& data = img.data ? *img.data : kNone;
    if (e_.pictures == Pictures::Placeholders) {
        placeholder(img, data, step);
        return;
    }
    if (!img.digest) {
        img.digest = sha256_of(data);
        ++digests_taken;
    }
    const Digest digest = *img.digest;
    std::optional<ObjRef> ref;
    if (!e_.images.empty())
        if (const auto found = e_.images.find(digest); found != e_.images.end()) {
            const auto object = e_.doc.try_get_reference(found->second.num, found->second.generation);
            const auto* stream = object && *object ? (*object)->as_stream() : nullptr;
            if (stream && stream->dict.get("Subtype") && stream->dict.get("Subtype")->is_name("Image"))
                ref = found->second;
        }
    if (!ref) {
        const std::string_view described =
            img.content_type.empty() ? std::string_view("picture") : std::string_view(img.content_type);
        Dict d;
        markers::set_sha256(d, digest);
        d.set("Type", Object::name("XObject"));
        d.set("Subtype", Object::name("Image"));
        d.set("BitsPerComponent", Object::integer(8));
        const auto kind = image::kind(data);
        Object stream;
        if (kind == image::ImageKind::Jpeg) {
            const auto info = common::jpeg_info(data);
            if (!info) {
                e_.warnings.push_back(fmt::format(fmt::runtime(kImageBadJpeg), described));
                return;
            }
            d.set("Width", Object::integer(info->width));
            d.set("Height", Object::integer(info->height));
            d.set("ColorSpace", Object::name(info->components == 4   ? "DeviceCMYK"
                                             : info->components == 1 ? "DeviceGray"
                                                                     : "DeviceRGB"));
            if (info->components == 4 && info->adobe) {
                Array decode;
                for (int i = 0; i < 4; ++i) {
                    decode.push_back(Object::integer(1));
                    decode.push_back(Object::integer(0));
                }
                d.set("Decode", Object(std::move(decode)));
            }
            d.set("Filter", Object::name("DCTDecode"));
            stream = Object(Stream{std::move(d), dovel_cos::bytes::Bytes(img.data, 0, data.size())});
        } else if (kind) {
            auto decoded = image::decode(data);
            if (!decoded) {
                e_.warnings.push_back(std::move(decoded.error()));
                return;
            }
            d.set("Width", Object::integer(decoded->width));
            d.set("Height", Object::integer(decoded->height));
            d.set("ColorSpace", Object::name(decoded->color_space));
            if (decoded->alpha) {
                Dict mask;
                mask.set("Type", Object::name("XObject"));
                mask.set("Subtype", Object::name("Image"));
                mask.set("Width", Object::integer(decoded->width));
                mask.set("Height", Object::integer(decoded->height));
                mask.set("ColorSpace", Object::name("DeviceGray"));
                mask.set("BitsPerComponent", Object::integer(8));
                const std::uint32_t m = e_.doc.add(Object(e_.stream(std::move(mask), std::move(*decoded->alpha))));
                d.set("SMask", Object::reference(m, 0));
            }
            stream = Object(e_.stream(std::move(d), std::move(decoded->samples)));
        } else {
            e_.warnings.push_back(fmt::format(fmt::runtime(kImageUnknown), described));
            return;
        }
        ref = ObjRef{e_.doc.add(std::move(stream)), 0};
        e_.images.insert_or_assign(digest, *ref);
    }
    draw_image(*ref, img, step);
}

// A picture drawn as the shared placeholder, or left out with the warning
// its full write would give.
void PageWriter::placeholder(const items::Image& img, const std::vector<std::uint8_t>& data, std::size_t step) {
    const std::string_view described =
        img.content_type.empty() ? std::string_view("picture") : std::string_view(img.content_type);
    const auto kind = image::kind(data);
    if (!kind) {
        e_.warnings.push_back(fmt::format(fmt::runtime(kImageUnknown), described));
        return;
    }
    if (kind == image::ImageKind::Jpeg) {
        if (!common::jpeg_info(data)) {
            e_.warnings.push_back(fmt::format(fmt::runtime(kImageBadJpeg), described));
            return;
        }
    } else if (auto refused = image::undecodable_reason(data)) {
        e_.warnings.push_back(std::move(*refused));
        return;
    }
    if (!e_.placeholder) {
        Dict d;
        d.set("Type", Object::name("XObject"));
        d.set("Subtype", Object::name("Image"));
        d.set("Width", Object::integer(1));
        d.set("Height", Object::integer(1));
        d.set("ColorSpace", Object::name("DeviceGray"));
        d.set("BitsPerComponent", Object::integer(8));
        static constexpr std::uint8_t kWhite[] = {255};
        e_.placeholder = ObjRef{e_.doc.add(Object(e_.stream(std::move(d), kWhite))), 0};
    }
    draw_image(*e_.placeholder, img, step);
}

void PageWriter::draw_image(ObjRef ref, const items::Image& img, std::size_t step) {
    const std::string name = fmt::format("Im{}", step);
    xobjects_.set(name, Object(ref));
    using common::n;
    put("q {} 0 0 {} {} {} cm /{} Do Q\n", n(img.rect.w), n(img.rect.h), n(img.rect.x),
        n(h_ - (img.rect.y + img.rect.h)), name);
}

// A line drawn as the underline of the span of the next step.
bool PageWriter::underlines_next(const items::Line& l, std::size_t step) const {
    if (step + 1 >= steps_.size() || steps_[step + 1].kind != Step::Kind::Draw) return false;
    const Item* next = steps_[step + 1].item;
    if (const auto* r = next->relevant()) next = r->item.get();
    const text::Span* s = next->span();
    if (!s) return false;
    return std::fabs(l.y1 - l.y2) < 0.01 && std::fabs(l.x1 - s->x) < 0.01 &&
           std::fabs(l.y1 - (s->y + 0.1 * s->size)) < 0.01;
}

std::expected<void, XfaError> PageWriter::walk() {
    steps_ = steps_of(page_);
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const Step& step = steps_[i];
        if (step.kind == Step::Kind::Begin) {
            close_block();
            pending_.reset();
            begin(*step.item->turned());
            continue;
        }
        if (step.kind == Step::Kind::End) {
            close_block();
            content_ += "Q\n";
            rotation_ = {};
            pending_.reset();
            continue;
        }
        const Item* item = step.item;
        std::optional<Relevance> kind;
        if (const auto* r = item->relevant()) {
            item = r->item.get();
            kind = r->screen ? Relevance::Screen : Relevance::Print;
        }
        if (const auto* w = item->widget()) {
            pending_.reset();
            if (auto done = e_.widget(*w, self_, h_, annots_); !done) return done;
            continue;
        }
        relevance_of(kind);
        if (const auto* s = item->span()) {
            if (auto done = text(*s, kind); !done) return done;
            continue;
        }
        if (const auto* l = item->line()) {
            if (!underlines_next(*l, i)) pending_.reset();
            line(*l);
            continue;
        }
        pending_.reset();
        if (const auto* f = item->fill()) fill(*f);
        else if (const auto* b = item->border()) border(*b);
        else if (const auto* img = std::get_if<items::Image>(&item->v)) image(*img, i);
    }
    close_block();
    return {};
}

Object PageWriter::page_dict(ObjRef parent, ObjRef contents) {
    Dict fonts;
    for (const auto& [name, base] : fonts_) fonts.set(name, common::standard_font(base));
    Dict resources;
    resources.set("Font", Object(std::move(fonts)));
    if (!xobjects_.empty()) resources.set("XObject", Object(std::move(xobjects_)));
    if (any_block_) resources.set("Properties", Object(std::move(properties_)));
    Dict d;
    d.set("Type", Object::name("Page"));
    d.set("Parent", Object(parent));
    // Sides to a thousandth of a point, as content numbers are written: a
    // page of 215.9 mm is 612 points, not a hair more.
    const auto side = [](double v) { return std::isfinite(v) ? std::round(v * 1000) / 1000 : v; };
    d.set("MediaBox", Object(Array{Object::real(0), Object::real(0), Object::real(side(page_.width)),
                                   Object::real(side(page_.height))}));
    d.set("Resources", Object(std::move(resources)));
    d.set("Contents", Object(contents));
    if (page_.area) markers::set_text(d, markers::kArea, *page_.area);
    if (!annots_.empty()) {
        Array annots;
        annots.reserve(annots_.size());
        for (const ObjRef a : annots_) annots.push_back(Object(a));
        d.set("Annots", Object(std::move(annots)));
    }
    return Object(std::move(d));
}

}  // namespace

std::uint64_t picture_digests() { return digests_taken; }

std::size_t DigestHash::operator()(const Digest& d) const noexcept {
    std::size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
}

void Emitter::warn_once(std::string_view prefix, std::string text) {
    Once& once = once_[prefix];
    for (; !once.found && once.searched < warnings.size(); ++once.searched)
        if (warnings[once.searched].starts_with(prefix)) once.found = true;
    if (once.found) return;
    warnings.push_back(std::move(text));
    once.found = true;
}

ObjRef Emitter::group(Relevance kind) {
    auto& slot = groups[kind == Relevance::Screen ? 0 : 1];
    if (!slot) slot = ObjRef{doc.add(markers::group(kind)), 0};
    return *slot;
}

Stream Emitter::stream(Dict dict, std::span<const std::uint8_t> bytes) const {
    if (streams == Streams::Compressed) return Stream::flate(std::move(dict), bytes);
    return Stream::from_raw(std::move(dict), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

Stream Emitter::stream(Dict dict, std::vector<std::uint8_t>&& bytes) const {
    if (streams == Streams::Compressed) return Stream::flate(std::move(dict), bytes);
    return Stream::from_raw(std::move(dict), std::move(bytes));
}

std::expected<ObjRef, XfaError> Emitter::page(const layout::items::Page& page, ObjRef parent) {
    const ObjRef self{doc.add(Object(Dict{})), 0};
    PageWriter w(*this, page, self);
    if (auto walked = w.walk(); !walked) return std::unexpected(std::move(walked.error()));
    const std::string& content = w.content();
    const ObjRef contents{
        doc.add(Object(stream(Dict{}, std::span(reinterpret_cast<const std::uint8_t*>(content.data()),
                                                       content.size())))),
        0};
    doc.set(self.num, self.generation, w.page_dict(parent, contents));
    return self;
}

}  // namespace dovel_xfa::pdf
