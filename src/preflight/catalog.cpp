/*
 * Finds the catalog through the trailer and turns its metadata stream into valid UTF-8 text,
 * answering with an empty dictionary or none at each step that fails.
 */
#include "preflight/catalog.h"

#include "cos/utf8.h"

namespace dovel_preflight {

using dovel_cos::object::Dict;

Dict catalog(const dovel_cos::document::Document& doc) {
    const auto* root = doc.trailer.get("Root");
    if (root == nullptr) return {};
    const auto ref = root->as_ref();
    if (!ref) return {};
    const auto loaded = doc.get(ref->num, ref->generation);
    if (const auto* d = loaded->as_dict()) return *d;
    if (const auto* s = loaded->as_stream()) return s->dict;
    return {};
}

std::optional<std::string> metadata(const dovel_cos::document::Document& doc) {
    const Dict cat = catalog(doc);
    const auto* entry = cat.get("Metadata");
    if (entry == nullptr) return std::nullopt;
    const auto resolved = doc.resolve(*entry);
    const auto* stream = resolved->as_stream();
    if (stream == nullptr) return std::nullopt;
    auto decoded = stream->decoded_within(kMaxMetadataBytes);
    // Checks the size again, so the limit holds whatever decoded_within returns: 8388608 bytes
    // pass, one more gives none.
    if (!decoded || decoded->size() > kMaxMetadataBytes) return std::nullopt;
    std::string text;
    // Only an estimate: a replacement character takes three bytes and may stand for a single bad
    // one.
    text.reserve(decoded->size());
    std::span<const std::uint8_t> rest(*decoded);
    // Relies on step.used being at least 1 even for invalid input; otherwise rest would never
    // shrink.
    while (!rest.empty()) {
        const auto step = dovel_cos::utf8::step(rest);
        if (step.ok) {
            text.append(reinterpret_cast<const char*>(rest.data()), step.used);
        } else {
            dovel_cos::utf8::append(dovel_cos::utf8::kReplacement, text);
        }
        rest = rest.subspan(step.used);
    }
    return text;
}

}  // namespace dovel_preflight
