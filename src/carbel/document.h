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

// The loaded objects: one vector of (identifier, object) rows sorted by
// identifier, with the calls of an ordered map. Lookups are binary searches;
// an insertion before the last row moves the rows after it, so loads add rows
// in order or in one merge.
class ObjectTable {
public:
    using Row = std::pair<ObjectId, Object>;
    using value_type = Row;
    using iterator = std::vector<Row>::iterator;
    using const_iterator = std::vector<Row>::const_iterator;

    ObjectTable() = default;
    // Rows sorted by identifier, each identifier once.
    static ObjectTable from_sorted(std::vector<Row> rows) {
        ObjectTable t;
        t.rows_ = std::move(rows);
        return t;
    }

    iterator begin() noexcept { return rows_.begin(); }
    iterator end() noexcept { return rows_.end(); }
    const_iterator begin() const noexcept { return rows_.begin(); }
    const_iterator end() const noexcept { return rows_.end(); }
    auto rbegin() const noexcept { return rows_.rbegin(); }
    auto rend() const noexcept { return rows_.rend(); }
    std::size_t size() const noexcept { return rows_.size(); }
    bool empty() const noexcept { return rows_.empty(); }
    void clear() noexcept { rows_.clear(); }

    iterator find(ObjectId id) noexcept;
    const_iterator find(ObjectId id) const noexcept;
    bool contains(ObjectId id) const noexcept { return find(id) != end(); }
    Object& at(ObjectId id);
    const Object& at(ObjectId id) const;
    Object& operator[](ObjectId id) { return try_emplace(id, Object()).first->second; }
    std::pair<iterator, bool> try_emplace(ObjectId id, Object value);
    std::pair<iterator, bool> insert_or_assign(ObjectId id, Object value);
    iterator erase(const_iterator it) { return rows_.erase(it); }
    std::size_t erase(ObjectId id);
    template <class Pred>
    std::size_t erase_if(Pred pred) {
        return std::erase_if(rows_, pred);
    }
    // Adds rows sorted by identifier in one pass; where both hold an
    // identifier, `theirs_win` picks the added row, else the present one stays.
    void merge(std::vector<Row>&& rows, bool theirs_win);

    bool operator==(const ObjectTable& o) const = default;

private:
    iterator lower(ObjectId id) noexcept;
    std::vector<Row> rows_;
};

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
    ObjectTable objects;
    std::size_t xref_offset = 0;
    std::uint32_t max_object_number = 0;

    Document();

    // Loads a whole file (whole-file reading). From a span, the document
    // keeps copies of the stream data and not the bytes; from shared bytes,
    // its streams' data are ranges of them, kept alive by the document.
    static Result<Document> load_mem_with_options(std::span<const std::uint8_t> bytes, reader::ReadOptions options);
    static Result<Document> load_mem_with_options(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                                  reader::ReadOptions options);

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
