// The loaded document of the inspection reader and its queries: objects by
// identifier, references followed within 128 hops, the Encrypt dictionary,
// page resources and fonts, crypt filters and password checks. Queries never
// read the file again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "carbel/encryption.h"
#include "carbel/object.h"
#include "carbel/xref.h"

namespace carbel::reader {
struct ReadOptions;
}

namespace carbel::document {

using object::Dictionary;
using object::Object;
using object::Result;
using Error = carbel::error::Error;

// The most references `dereference` follows.
inline constexpr std::size_t kMaxReferenceHops = 128;
// The most ancestors a page-resource walk visits.
inline constexpr std::size_t kMaxPageAncestors = 100;

struct PageResources {
    const Dictionary* direct = nullptr;
    std::vector<ObjectId> references;
};

class Document {
public:
    std::optional<encryption::EncryptionState> encryption_state;
    std::string pdf_version = "1.4";
    std::vector<std::uint8_t> binary_marker{0xBB, 0xAD, 0xC0, 0xDE};
    Dictionary trailer;
    xref::Xref cross_reference;
    std::map<ObjectId, Object> objects;
    std::size_t xref_offset = 0;
    std::uint32_t max_object_number = 0;

    // Loads a whole file (whole-file reading); the bytes are not kept.
    static Result<Document> load_mem_with_options(std::span<const std::uint8_t> bytes, reader::ReadOptions options);

    Result<std::pair<const Object*, std::optional<ObjectId>>> dereference(const Object& obj) const;
    Result<const Object*> get_object(ObjectId id) const;
    Result<Object*> get_object_mut(ObjectId id);
    Result<const Dictionary*> get_dictionary(ObjectId id) const;
    Result<const Dictionary*> get_encrypted() const;
    bool is_encrypted() const { return get_encrypted().has_value(); }
    Result<PageResources> get_page_resources(ObjectId page) const;
    Result<std::map<std::string, const Dictionary*>> get_page_fonts(ObjectId page) const;

    // Security handler queries (encryption.cpp).
    std::map<std::string, std::shared_ptr<encryption::crypt_filters::CryptFilter>> get_crypt_filters() const;
    Result<void> authenticate_password(std::string_view password) const;
};

}  // namespace carbel::document
