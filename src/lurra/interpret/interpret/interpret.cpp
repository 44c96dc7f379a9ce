#include "lurra/interpret/interpret/interpret.h"

namespace lurra_interpret::interpret::detail {

namespace obj = lurra_syntax::object;

std::vector<float> dash_values(const obj::Array& a) {
    std::vector<float> out;
    auto it = a.iter<float>();
    while (auto v = it.next()) out.push_back(*v);
    return out;
}

namespace {

const obj::Dict* dict_of(const obj::Object& o) {
    if (const auto* d = o.as<obj::Dict>()) return d;
    if (const auto* s = o.as<obj::Stream>()) return &s->dict;
    return nullptr;
}

// A key of an inline image dictionary: its short form first.
template <class T>
std::optional<T> image_entry(const obj::Dict& d, std::string_view short_key, std::string_view long_key) {
    if (auto v = d.get<T>(short_key)) return v;
    return d.get<T>(long_key);
}

}  // namespace

bool properties_mcid(const obj::Object& props, std::int32_t& mcid) {
    const obj::Dict* d = dict_of(props);
    if (!d) return false;
    auto v = d->get<std::int32_t>("MCID");
    if (!v) return false;
    mcid = *v;
    return true;
}

std::optional<obj::String> properties_actual_text(const obj::Object& props) {
    const obj::Dict* d = dict_of(props);
    if (!d) return std::nullopt;
    return d->get<obj::String>("ActualText");
}

void inline_image(Context&, const TypedInstruction& ins, const Resources&) {
    const obj::Stream* image = ins.image();
    if (!image) return;
    const auto w = image_entry<std::uint32_t>(image->dict, "W", "Width");
    const auto h = image_entry<std::uint32_t>(image->dict, "H", "Height");
    if (!w || !h || *w == 0 || *h == 0) return;  // not drawn, no warning
    // Images are decoded and drawn by the image module; until then an inline
    // image draws nothing.
}

}  // namespace lurra_interpret::interpret::detail
