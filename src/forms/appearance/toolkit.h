// The pieces every widget appearance is drawn with: the default appearance
// string, the form font and how it measures and encodes text, the number
// writer of appearance streams, colours, border widths, rotation, the rows
// of a list box and the box of a widget's form XObject. Nothing here fails:
// a missing or mistyped entry reads as its default.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cos/document/document.h"
#include "fonts/pdf/metrics.h"
#include "fonts/win_ansi.h"
#include "forms/field.h"

namespace dovel_forms::appearance {

// Font sizes above this are read as this.
inline constexpr double kMaxDaSize = 300;

struct Da {
    std::string font = "Helv";   // resource name without the slash
    std::string color = "0 g";   // the fill-colour operation as written
    double size = 0;             // 0 asks for an automatic size
    bool operator==(const Da&) const = default;
};

Da parse_da(std::string_view text);

// How text is measured and encoded for the font of an appearance.
class FontText {
  public:
    struct WinAnsi {};
    struct Simple {
        dovel_fonts::pdf::Metrics metrics;
    };
    struct Cjk {
        dovel_fonts::UnicodeCMap cmap;
    };
    using Variant = std::variant<WinAnsi, Simple, Cjk>;

    FontText() = default;
    explicit FontText(Variant v) : v(std::move(v)) {}

    bool can_encode(std::string_view text) const;
    std::optional<char32_t> first_unencodable(std::string_view text) const;
    double width(std::string_view text, double size) const;
    // The bytes written between the parentheses of a text-showing operation.
    dovel_fonts::Bytes shown(std::string_view text) const;

    Variant v;
};

// The form font `name` of the AcroForm's DR: its entry as stored and how
// it measures text; none for fonts that can't draw field text.
std::optional<std::pair<dovel_cos::object::Object, FontText>> dr_font(const dovel_cos::document::Document& doc,
                                                                      std::string_view name);

// The same, with the measuring shared rather than copied.
struct FormFont {
    dovel_cos::object::Object stored;
    std::shared_ptr<const FontText> text;
};
std::optional<FormFont> dr_font_shared(const dovel_cos::document::Document& doc, std::string_view name);

// Fonts one font cache keeps; reading one more drops the oldest.
inline constexpr std::size_t kMaxCachedFormFonts = 32;

// While a scope lives, `dr_font` on this thread reads each form font's
// metrics once: the DR entry is looked up on every call, and kept metrics
// serve only a font dictionary of the same document equal to the one they
// were read from, so a changed DR entry or font dictionary is read afresh.
// The metrics also depend on the objects the font dictionary names, so a
// scope is opened only around work that never changes those (filling,
// resetting, recalculating and measuring fields, drawing a laid-out form's
// fields again). Scopes nest: an inner one
// shares the outer cache. Nothing is kept once the outermost scope ends.
class FontCacheScope {
  public:
    FontCacheScope();
    ~FontCacheScope();
    FontCacheScope(const FontCacheScope&) = delete;
    FontCacheScope& operator=(const FontCacheScope&) = delete;

  private:
    bool owner_ = false;
};

// A field's appearance stream of `dict` holding `content`: compressed with
// /FlateDecode, or as written inside a dovel_cos::object::PlainStreamsScope.
dovel_cos::object::Stream appearance_stream(dovel_cos::object::Dict dict, std::string_view content);

// The form fonts whose metrics were read on this thread (a work count for
// tests and benchmarks).
std::uint64_t form_fonts_read();

// The standard Helvetica with WinAnsiEncoding.
dovel_cos::object::Object helvetica();

// A number as written into content streams: three decimals at most, ties
// to even on the exact value, trailing zeros and point dropped.
std::string n(double x);

std::string stroke_op(std::string_view fill);

// MK's BG or BC as a fill-colour operation, or none.
std::optional<std::string> color_array(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict* mk,
                                       std::string_view key);

double line_width(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& widget);
double border_width(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& widget);
std::int64_t mk_rotation(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& widget);

ListRows list_rows_of(const dovel_cos::document::Document& doc, std::string_view default_da,
                      const dovel_cos::object::Dict* field, const dovel_cos::object::Dict& widget);

struct FormBox {
    std::optional<std::array<double, 6>> matrix;
    double width = 0;
    double height = 0;
    bool operator==(const FormBox&) const = default;
};

FormBox form_box(const std::array<double, 4>& rect, std::int64_t rotation);
void set_form_box(dovel_cos::object::Dict& dict, const FormBox& box);

}  // namespace dovel_forms::appearance
