// The inspection reader loading a whole file: the first byte gives the
// password length (low seven bits, modulo 33; 0 means no password) and strict
// mode (high bit), the password follows; then every stream is decoded under a
// small limit and every page's resources and fonts are collected. The bytes
// are loaded as shared bytes, as the document summary loads them, and the
// data of every stream that was not decrypted must be a range of them.
#include <memory>
#include <string>
#include <vector>

#include "carbel/reader.h"
#include "common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t first = in.byte();
    const std::uint8_t length = (first & 0x7F) % 33;
    carbel::reader::ReadOptions options;
    options.decode_limit = dovel_fuzz::kDecodeLimit;
    options.strict = (first & 0x80) != 0;
    if (length > 0) {
        std::string password;
        for (std::uint8_t i = 0; i < length; ++i) password += char(in.byte());
        options.password = password;
    }
    const auto rest = in.rest();
    const auto file = std::make_shared<const std::vector<std::uint8_t>>(rest.begin(), rest.end());
    auto doc = carbel::document::Document::load_mem_with_options(file, options);
    if (!doc) {
        (void)doc.error().message();
        return 0;
    }
    for (const auto& [id, obj] : doc->objects) {
        if (const auto* s = obj.get_if<carbel::object::Stream>()) {
            if (!doc->encryption_state && !s->content.empty())
                dovel_fuzz::check(s->content.data() >= file->data() && s->content.size() <= file->size() &&
                                      static_cast<std::size_t>(s->content.data() - file->data()) <=
                                          file->size() - s->content.size(),
                                  "stream data within the file bytes");
            auto decoded = s->decode_filters(dovel_fuzz::kDecodeLimit);
            dovel_fuzz::check(!decoded || decoded->size() <= dovel_fuzz::kDecodeLimit, "decoding within its limit");
        } else if (const auto* d = obj.get_if<carbel::object::Dictionary>(); d && d->has_type("Page")) {
            (void)doc->get_page_fonts(id);
        }
    }
    return 0;
}
