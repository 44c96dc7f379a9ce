#include "create/extract.h"

#include <cmath>
#include <optional>

namespace dovel_create::extract {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// /Filter as stored: a Name, or the Names of an Array.
std::vector<std::string_view> filters(const Dict& d) {
    std::vector<std::string_view> out;
    const Object* f = d.get("Filter");
    if (!f) return out;
    if (auto n = f->as_name()) out.push_back(*n);
    else if (const auto* a = f->as_array())
        for (const auto& e : *a)
            if (auto n = e.as_name()) out.push_back(*n);
    return out;
}

// /Decode inverting the first component.
bool inverted(const Document& doc, const Dict& d) {
    const Object* decode = d.get("Decode");
    if (!decode) return false;
    const auto array = doc.resolve(*decode);
    const auto* a = array ? array->as_array() : nullptr;
    if (!a || a->size() < 2) return false;
    const auto first = doc.resolve((*a)[0]);
    const auto second = doc.resolve((*a)[1]);
    const auto d0 = first ? first->as_f64() : std::nullopt;
    const auto d1 = second ? second->as_f64() : std::nullopt;
    return d0 && d1 && std::isfinite(*d0) && std::isfinite(*d1) && *d0 > *d1;
}

bool is_cmyk(const Document& doc, const Dict& d) {
    const Object* space = d.get("ColorSpace");
    if (!space) return false;
    const auto resolved = doc.resolve(*space);
    if (!resolved) return false;
    if (auto n = resolved->as_name()) return *n == "DeviceCMYK" || *n == "CMYK";
    const auto* a = resolved->as_array();
    if (!a || a->size() < 2 || !(*a)[0].is_name("ICCBased")) return false;
    const auto profile = doc.resolve((*a)[1]);
    const auto* stream = profile ? profile->as_stream() : nullptr;
    return stream && stream->dict.int_("N") == 4;
}

bool stream_reference(const Document& doc, const Dict& d, std::string_view key) {
    const Object* v = d.get(key);
    if (!v || !v->as_ref()) return false;
    const auto target = doc.resolve(*v);
    return target && target->as_stream();
}

// A colour key: a non-empty, even count of numbers.
bool colour_key(const Document& doc, const Dict& d) {
    const Object* v = d.get("Mask");
    if (!v) return false;
    const auto resolved = doc.resolve(*v);
    const auto* a = resolved ? resolved->as_array() : nullptr;
    if (!a || a->empty() || a->size() % 2 != 0) return false;
    for (const auto& e : *a) {
        const auto n = doc.resolve(e);
        if (!n || !n->as_f64()) return false;
    }
    return true;
}

}  // namespace

std::expected<ImageFile, std::string> image_file_within(const Document& doc, std::uint32_t number,
                                                        std::uint16_t generation,
                                                        dovel_cos::budget::ImageBudget&) {
    const auto object = doc.get(number, generation);
    const auto* stream = object ? object->as_stream() : nullptr;
    if (!stream || !stream->dict.get("Subtype") || !stream->dict.get("Subtype")->is_name("Image"))
        return std::unexpected(std::string("not an image"));
    const Dict& d = stream->dict;
    const auto chain = filters(d);
    const std::string_view last = chain.empty() ? std::string_view() : chain.back();
    if (last == "JPXDecode") return std::unexpected(std::string("JPEG 2000 images can't be exported yet"));
    const bool dct = last == "DCTDecode" || last == "DCT";
    if (dct && chain.size() > 1)
        return std::unexpected(std::string("JPEG images inside other filters can't be exported yet"));
    if (dct) {
        const bool image_mask = [&] {
            const Object* m = d.get("ImageMask");
            const auto v = m ? doc.resolve(*m) : nullptr;
            return v && v->as_bool() == true;
        }();
        const bool alpha = !image_mask && (stream_reference(doc, d, "SMask") || stream_reference(doc, d, "Mask"));
        const bool keyed = !image_mask && colour_key(doc, d);
        const bool cmyk = !inverted(doc, d) && is_cmyk(doc, d);
        if (!alpha && !keyed && !cmyk) {
            const auto raw = stream->data.view();
            return ImageFile{"jpg", std::vector<std::uint8_t>(raw.begin(), raw.end())};
        }
    }
    return std::unexpected(std::string("decoding images to PNG is not built yet"));
}

}  // namespace dovel_create::extract
