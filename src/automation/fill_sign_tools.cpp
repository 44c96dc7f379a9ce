/*
 * Turns JSON tool arguments into edits that fill in and sign a page: typed text, dates, marks,
 * signatures and picture stamps. The adding tools find the page and document, convert the given
 * point or box to user space, check the remaining arguments one by one and apply a single edit at
 * the end, so a refused argument leaves the document as it was. fill_sign_add hands image
 * signatures to picture_signature and builds a shape itself for the rest, sizing text with
 * typewriter_box. fill_sign_date_format adds nothing to a page: it changes and reports date
 * settings held by the session, which also writes the date text for fill_sign_add.
 */
#include "automation/fill_sign_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "annot/appearance.h"
#include "annot/types.h"
#include "automation/args.h"
#include "automation/comments.h"
#include "automation/json.h"
#include "automation/model3d.h"
#include "cos/utf8.h"
#include "engine/dates.h"
#include "engine/edit.h"
#include "engine/fill_sign.h"
#include "engine/signature_image.h"
#include "engine/signature_scan.h"
#include "fonts/script.h"

namespace dovel_automation::comment_tools {

namespace {

using Json = nlohmann::json;
namespace T = dovel_annot::types;

constexpr std::string_view kFillSignAuthor = "Dovel";
// Points, with both ends allowed. The refusal in fill_sign_add spells out 4–300 by hand, so change
// the two together; the border and sensitivity limits below are repeated in their messages in the
// same way.
constexpr double kMinFillSignFont = 4, kMaxFillSignFont = 300, kFillSignFont = 10;
constexpr double kMaxFillSignBorder = 12;
constexpr std::int64_t kMaxSensitivity = 100, kDefaultSensitivity = 50;
// Longest side a signature photo's frame is worked on at.
constexpr std::uint32_t kScanSide = 2400;
// The padding has to be larger than the wrap inset. A widest line of 100 points gives a box of 108
// and wraps at 104, so the line that set the width still fits on one row.
constexpr double kTypewriterPad = 8, kTypewriterMinWidth = 20, kTypewriterMaxWidth = 600;
constexpr double kTypewriterLineHeight = 1.2, kTypewriterExtraHeight = 6, kTypewriterWrapInset = 4;

// Suggestions that are returned to the caller, not a list of what is accepted: a format is judged
// by check_date_format. The array size is written out and must grow with the list.
constexpr std::array<std::string_view, 14> kDatePresets = {
    "m/d/yyyy",    "mm/dd/yyyy", "d/m/yyyy",   "dd/mm/yyyy", "dd.mm.yyyy",  "yyyy-mm-dd",  "yyyy.mm.dd.",
    "yyyy/mm/dd",  "yyyy/m/d",   "d mmm yyyy", "d mmmm yyyy", "mmm d, yyyy", "mmmm d, yyyy", "dddd, mmmm d, yyyy"};

// Returns a bare unexpected, which converts to the result of any function here whose error is a
// ToolError.
std::unexpected<ToolError> fill_refuse(std::string message) {
    return std::unexpected(ToolError::argument(std::move(message)));
}

// True for an empty string too. Just ASCII white space counts, so a no-break space is not blank.
bool blank_text(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

std::string_view trimmed_ascii(std::string_view s) {
    while (!s.empty() && blank_text(s.substr(0, 1))) s.remove_prefix(1);
    while (!s.empty() && blank_text(s.substr(s.size() - 1))) s.remove_suffix(1);
    // The result is a view into the caller's text, so it must not outlive it.
    return s;
}

// A string or null argument read as text; "{key} must be a string" else.
std::expected<std::optional<std::string>, ToolError> string_or_null(const Json& args, std::string_view key) {
    const Json* v = json::Args(args).get(key);
    // An absent key and an explicit null mean the same: leave the setting alone.
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) return std::unexpected(ToolError::argument(fmt::format("{} must be a string", key)));
    return v->get<std::string>();
}

// A signature or initials from a picture file, or from a photo of ink on
// paper, placed as one undo step.
Output picture_signature(Automation& a, const Json& args, std::string_view path, bool scanning,
                         std::int64_t sensitivity, std::uint64_t page, std::int64_t rotation,
                         std::array<double, 2> anchor, bool initials, std::string author) {
    namespace si = dovel_engine::signature_image;
    namespace ss = dovel_engine::signature_scan;
    auto resolved = a.resolve_for(path, false, false);
    if (!resolved) return std::unexpected(resolved.error());
    auto file = a.open_input(*resolved);
    if (!file) return std::unexpected(file.error());
    std::optional<si::SignatureImage> image;
    if (scanning) {
        auto photo = ss::SignaturePhoto::read(std::move(*file));
        if (!photo) return fill_refuse(photo.error().message());
        const ss::PhotoFrame frame = photo->auto_frame();
        // The narrowing loses nothing, because fill_sign_add has refused values outside 0–100 and
        // the default is 50.
        auto scanned = photo->scan(frame, static_cast<std::uint8_t>(sensitivity), kScanSide);
        if (!scanned) return fill_refuse(scanned.error().message());
        image = std::move(*scanned);
    } else {
        auto read = si::SignatureImage::read(std::move(*file));
        if (!read) return fill_refuse(read.error().message());
        image = std::move(*read);
    }
    auto edit = image->edit(page, rotation, anchor, initials, std::move(author));
    // An empty result here is reported as a point that isn't finite.
    if (!edit) return fill_refuse("at must be finite");
    return one(a.apply(args, std::move(*edit)));
}

}  // namespace

// Computes the box of typed text whose top left corner, as seen on the rotated page, is p. With a
// widest line of 40 points at size 10, W is 48 and H is 1 × 10 × 1.2 + 6 = 18, so p = (100, 700)
// gives [100, 682, 148, 700] without rotation, and a border of 1 widens that to [99, 681, 149,
// 701].
std::array<double, 4> typewriter_box(std::string_view text, double s, double b, bool circle, std::uint16_t rotation,
                                     std::array<double, 2> p) {
    double widest = 0;
    std::size_t start = 0;
    // The comparison includes the end, so an empty text or the part after a final newline is still
    // measured as an empty line. The loop then ends because start moves one past the size.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // A carriage return is dropped just where a newline follows it; one at the very end of the
        // text is measured with its line.
        if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
        widest = std::max(widest, dovel_annot::appearance::text_width(line, s));
        start = end + 1;
    }
    // A circle has no minimum width. Lines beyond the maximum don't widen the box further; they
    // wrap and make it taller.
    const double W = std::clamp(widest + kTypewriterPad, circle ? 0.0 : kTypewriterMinWidth, kTypewriterMaxWidth);
    const auto wrapped = dovel_annot::appearance::wrap(text, s, W - kTypewriterWrapInset);
    // Text that wraps to no rows still gets the height of one.
    const double n = static_cast<double>(std::max<std::size_t>(wrapped.size(), 1));
    const double H = n * s * kTypewriterLineHeight + kTypewriterExtraHeight;
    std::array<double, 4> r{p[0], p[1] - H, p[0] + W, p[1]};
    if (std::isfinite(p[0]) && std::isfinite(p[1])) {
        // On a turned page the text runs along another axis, so W and H swap for 90 and 270 and
        // the box grows away from p in the matching direction. The example above becomes [100,
        // 700, 118, 748] at 90.
        switch (rotation) {
            case 90: r = {p[0], p[1], p[0] + H, p[1] + W}; break;
            case 180: r = {p[0] - W, p[1], p[0], p[1] + H}; break;
            case 270: r = {p[0] - H, p[1] - W, p[0], p[1]}; break;
            default: break;
        }
    }
    // The border is added outside, so it takes no room from the text.
    return {r[0] - b, r[1] - b, r[2] + b, r[3] + b};
}

Output stamp_custom(Automation& a, std::string_view, const Json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const auto info = (*doc)->info().pages[*page];
    const json::Args in(args);
    auto rect = in.nums<4>("rect");
    if (!rect) return std::unexpected(rect.error());
    std::array<double, 4> box{};
    // A box takes the place of the point, and a null at beside it is tolerated.
    if (*rect) {
        const Json* at = in.get("at");
        if (at && !at->is_null()) return fill_refuse("pass at (a point) or rect (a box), not both");
        const auto& r = **rect;
        // Written as a positive test so that NaN, for which both comparisons are false, is
        // refused.
        const auto side_ok = [](double side) { return side >= 1 && side <= kMaxStampSide; };
        // The absolute value lets the corners come in either order: [100, 100, 50, 80] has sides
        // of 50 and 20.
        if (!side_ok(std::fabs(r[2] - r[0])) || !side_ok(std::fabs(r[3] - r[1]))) {
            return fill_refuse(fmt::format(
                "rect must be [x0, y0, x1, y1] with each side at least 1 pt and at most {} pt", kMaxStampSide));
        }
        box = comments::rect_to_user(info, r);
    } else {
        auto at = in.need<2>("at", "a stamp (its centre, or pass rect)");
        if (!at) return std::unexpected(at.error());
        const auto u = comments::to_user(info, (*at)[0], (*at)[1]);
        // Both corners are the same point, so the box carries a centre and no size.
        box = {u[0], u[1], u[0], u[1]};
    }
    auto path = in.str("path");
    if (!path) return std::unexpected(path.error());
    auto resolved = a.resolve_for(*path, false, false);
    if (!resolved) return std::unexpected(resolved.error());
    // The file is read before the optional arguments below are looked at, so an unreadable file is
    // reported ahead of a bad name or author.
    auto bytes = a.read_input(*resolved);
    if (!bytes) return std::unexpected(bytes.error());
    auto name = in.opt_str("name");
    if (!name) return std::unexpected(name.error());
    auto author = in.opt_str("author");
    if (!author) return std::unexpected(author.error());
    auto file_page = in.opt_int("file_page");
    if (!file_page) return std::unexpected(file_page.error());
    // Page numbers in the file start at 1 for the caller and at 0 in the edit: 3 becomes 2, while
    // 1, 0 and negative numbers become 0. Huge values are capped at the 32-bit maximum instead of
    // wrapping round to a low page.
    const std::int64_t fp = file_page->value_or(1);
    const std::uint32_t source_page =
        fp >= 2 ? static_cast<std::uint32_t>(std::min<std::int64_t>(fp - 1, std::numeric_limits<std::uint32_t>::max()))
                : 0;
    dovel_engine::edit::AddPictureStamp edit;
    edit.name = *name ? std::string(**name) : model3d::name_stem(*resolved);
    // A file name may hold bytes that are not valid UTF-8, hence the lossy conversion.
    edit.picture = dovel_engine::pictures::MarkFile{json::lossy_utf8(resolved->filename().string()), *bytes,
                                                    source_page};
    edit.author = std::string(author->value_or(kFillSignAuthor));
    edit.page = *page;
    edit.box = box;
    auto line = in.opt_str("line");
    if (!line) return std::unexpected(line.error());
    // A blank line argument counts as none. The author has to be set before this, because the line
    // is built from it.
    if (*line && !blank_text(**line)) edit.line = a.session().stamp_line(**line, edit.author);
    return one(a.apply(args, std::move(edit)));
}

Output fill_sign_add(Automation& a, std::string_view, const Json& args) {
    const json::Args in(args);
    // Read ahead of the page and document, so a malformed shape is the first thing reported;
    // whether it fits the type and border is checked further down.
    auto border_shape = comments::border_shape(in);
    if (!border_shape) return std::unexpected(border_shape.error());
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const auto info = (*doc)->info().pages[*page];
    auto at = in.need<2>("at", "Fill & Sign");
    if (!at) return std::unexpected(at.error());
    const auto anchor = comments::to_user(info, (*at)[0], (*at)[1]);
    auto author = in.opt_str("author");
    if (!author) return std::unexpected(author.error());
    auto type_read = in.str("type");
    if (!type_read) return std::unexpected(type_read.error());
    // An unknown type is refused at the very end of the branches below, so an argument that
    // doesn't suit it, such as a color, is reported first.
    const std::string type(*type_read);
    const bool typed = type == "text" || type == "date";

    auto scan = in.opt_bool("scan");
    if (!scan) return std::unexpected(scan.error());
    auto sensitivity = in.opt_int("sensitivity");
    if (!sensitivity) return std::unexpected(sensitivity.error());
    const bool scanning = scan->value_or(false);
    // Entered for scan: true or for a sensitivity on its own, which is then refused. A plain scan:
    // false passes without effect.
    if (*sensitivity || scanning) {
        auto path = in.opt_str("path");
        if (!path) return std::unexpected(path.error());
        if (!*path) return fill_refuse("scan and sensitivity need path, a photo of a signature on paper");
        if (*sensitivity && !scanning) return fill_refuse("sensitivity is only for scan: true");
        if (*sensitivity && (**sensitivity < 0 || **sensitivity > kMaxSensitivity)) {
            return fill_refuse(fmt::format("sensitivity must be 0–100, got {}", **sensitivity));
        }
    }
    auto color = in.color("color");
    if (!color) return std::unexpected(color.error());
    if (*color && !typed) return fill_refuse("color is only for type text or date");
    auto font_size = in.opt_num("font_size");
    if (!font_size) return std::unexpected(font_size.error());
    if (*font_size && !typed) return fill_refuse("font_size is only for type text or date");
    const double size = font_size->value_or(kFillSignFont);
    // The negated range also refuses NaN, which a pair of plain less-than and greater-than tests
    // would let through.
    if (!(size >= kMinFillSignFont && size <= kMaxFillSignFont)) return fill_refuse("font_size must be 4–300 pt");
    auto border_read = in.opt_num("border");
    if (!border_read) return std::unexpected(border_read.error());
    if (*border_read && !typed) return fill_refuse("border is only for type text or date");
    const double border = border_read->value_or(0);
    if (!(border >= 0 && border <= kMaxFillSignBorder)) return fill_refuse("border must be 0–12 pt");
    auto border_color_text = in.opt_str("border_color");
    if (!border_color_text) return std::unexpected(border_color_text.error());
    std::optional<T::Rgb> border_color;
    if (*border_color_text) {
        auto parsed = comments::parse_color(**border_color_text);
        if (!parsed) return std::unexpected(parsed.error());
        // A border above 0 has already been refused for other types, so this check keeps
        // border_color to text and dates as well.
        if (!(border > 0)) return fill_refuse("border_color needs a border");
        border_color = *parsed;
    }
    if (*border_shape) {
        if (!typed) return fill_refuse("border_shape is only for type text or date");
        // A rectangle is allowed without a border because it is the shape used when none is given.
        if (**border_shape != T::BorderShape::Rectangle && !(border > 0)) return fill_refuse("border_shape needs a border");
    }
    auto path = in.opt_str("path");
    if (!path) return std::unexpected(path.error());
    const bool signature = type == "signature" || type == "initials";
    // With a path the call ends inside this block, so the shape code below deals with typed text,
    // marks and typed signatures alone.
    if (*path) {
        if (!signature || in.get("text")) {
            return fill_refuse("path is only for an image signature or initials; pass either path or text");
        }
        // The default sensitivity is passed even for a plain picture; picture_signature reads it
        // just when scanning.
        return picture_signature(a, args, **path, scanning, sensitivity->value_or(kDefaultSensitivity), *page,
                                 info.rotation, anchor, type == "initials",
                                 std::string(author->value_or(kFillSignAuthor)));
    }

    // The branches below either fill this or return, which is what allows it to be dereferenced
    // afterwards.
    std::optional<T::Shape> shape;
    // Stays empty for marks and signatures; a typed signature's words go into its shape instead.
    std::string contents;
    if (typed) {
        if (type == "text") {
            auto text = in.str("text");
            if (!text) return std::unexpected(text.error());
            contents = std::string(*text);
        } else {
            auto language = in.opt_str("language");
            if (!language) return std::unexpected(language.error());
            // Checked here first so that the message can name the tool that lists the languages.
            if (*language && !dovel_engine::dates::date_language(**language)) {
                return fill_refuse(fmt::format("unknown date language {} (see fill_sign_date_format)",
                                               json::quote(**language)));
            }
            auto format = in.opt_str("format");
            if (!format) return std::unexpected(format.error());
            auto today = a.session().today_text_for_pdf(*format, *language);
            if (!today) return fill_refuse(today.error());
            contents = std::move(*today);
        }
        const bool circle = *border_shape && **border_shape == T::BorderShape::Circle;
        const auto r = typewriter_box(contents, size, border, circle, info.rotation, anchor);
        shape = T::Shape::Typewriter{{{{r[0], r[1]}, {r[2], r[3]}}}, size};
    } else if (type == "check" || type == "cross" || type == "dot" || type == "line") {
        const T::FillMark mark = type == "check"   ? T::FillMark::Check
                                 : type == "cross" ? T::FillMark::Cross
                                 : type == "dot"   ? T::FillMark::Dot
                                                   : T::FillMark::Line;
        const auto r = T::FillMark::rect_at(mark, anchor, info.rotation);
        shape = T::Shape::FillMark{{{{r[0], r[1]}, {r[2], r[3]}}}, mark};
    } else if (signature) {
        auto text = in.str("text");
        if (!text) return std::unexpected(text.error());
        // Looks for a character the script font lacks before a shape is built. The code point is
        // padded to four hex digits, so 0xE9 would print as U+00E9.
        if (auto missing = dovel_fonts::script::script_missing(*text)) {
            std::string character;
            dovel_cos::utf8::append(*missing, character);
            return fill_refuse(fmt::format("the signature script font can't draw {} (U+{:04X}); type the {} in Latin, "
                                           "Cyrillic or Greek letters, or pass `path` to a PNG or JPEG image of it "
                                           "instead of `text`",
                                           json::quote(character), static_cast<std::uint32_t>(*missing), type));
        }
        const double height = type == "initials" ? dovel_engine::signature_image::kInitialsHeight
                                                 : dovel_engine::signature_image::kSignatureHeight;
        shape = dovel_engine::fill_sign::typed_signature_shape(anchor, *text, height, info.rotation);
        if (!shape) return fill_refuse("text has nothing to draw");
    } else {
        return fill_refuse(fmt::format("unknown type {}", json::quote(type)));
    }
    // The defaults depend on the kind of shape, so they must be read before the shape is moved
    // into the annotation.
    T::Style style = T::Style::default_for(*shape);
    if (*color) style.color = **color;
    if (typed) {
        style.width = border;
        // Without a border color the border takes the text color, so this has to follow the color
        // override: red text gets a red border.
        style.border_color = border_color ? *border_color : style.color;
        style.border_shape = border_shape->value_or(T::BorderShape::Rectangle);
    }
    T::NewAnnotation annotation{*page, std::move(*shape), std::move(contents),
                                std::string(author->value_or(kFillSignAuthor)), style};
    return one(a.apply(args, dovel_engine::edit::AddAnnotation{std::move(annotation)}));
}

// Both arguments are optional; with neither, the call just reports the current settings.
Output fill_sign_date_format(Automation& a, std::string_view, const Json& args) {
    auto format = string_or_null(args, "format");
    if (!format) return std::unexpected(format.error());
    auto language = string_or_null(args, "language");
    if (!language) return std::unexpected(language.error());
    if (*format) {
        // Checked before the language is stored, so a bad format doesn't leave half of the request
        // applied. A bad language likewise returns before the format is set.
        if (auto checked = dovel_engine::dates::check_date_format(**format); !checked) return fill_refuse(checked.error());
    }
    auto& session = a.session();
    if (*language) {
        // Case and surrounding blanks are ignored, so " Auto " clears the chosen language. Another
        // value is passed on untrimmed.
        const bool automatic = dovel_automation::json::ascii_equal_ignoring_case(trimmed_ascii(**language), "auto");
        auto set = session.set_date_language(automatic ? std::nullopt : std::optional<std::string_view>(**language));
        if (!set) return fill_refuse(set.error());
    }
    if (*format) {
        if (auto set = session.set_date_format(**format); !set) return fill_refuse(set.error());
    }
    // With no overrides the text follows the settings just stored, so the caller sees their
    // effect. An error here is a failure of the tool, not of an argument.
    auto today = session.today_text(std::nullopt, std::nullopt);
    if (!today) return std::unexpected(ToolError::failure(today.error()));
    Json languages = Json::array();
    for (const auto& l : dovel_engine::dates::DATE_LANGUAGES) {
        languages.push_back(Json{{"code", std::string(l.code)}, {"name", std::string(l.name)}});
    }
    Json presets = Json::array();
    for (auto p : kDatePresets) presets.push_back(std::string(p));
    Json out = Json::object();
    out["format"] = std::string(session.date_format());
    // An unset language is reported with the same word that clears it.
    out["language"] = session.date_language().value_or("auto");
    out["languages"] = std::move(languages);
    out["presets"] = std::move(presets);
    // Must come before the next line, which moves the text away.
    out["unwritable"] = dovel_engine::dates::unwritable(*today);
    out["today"] = std::move(*today);
    return one(std::move(out));
}

}  // namespace dovel_automation::comment_tools
