#include "carbel/object.h"

namespace carbel::object {
namespace {

// Dictionaries larger than this keep a hash index of their keys.
constexpr std::size_t kIndexFrom = 16;

std::string replace_invalid_utf8(std::string_view s) {
    // Every invalid sequence becomes U+FFFD (maximal subparts, as the
    // Unicode standard recommends).
    std::string out;
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) need = 2;
        else if (c == 0xED) need = 2, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) need = 2;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) need = 3, hi = 0x8F;
        else {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= need && i + j < n; ++j) {
            unsigned char b = p[i + j];
            unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
            if (b < l || b > h) break;
        }
        if (j == need + 1) {
            out.append(s.substr(i, need + 1));
            i += need + 1;
        } else {
            out += "\xEF\xBF\xBD";
            i += j;
        }
    }
    return out;
}

}  // namespace

Dictionary::Dictionary() = default;
Dictionary::~Dictionary() = default;
Dictionary::Dictionary(const Dictionary& other) : entries_(other.entries_) {
    if (other.index_) rebuild_index();
}
Dictionary::Dictionary(Dictionary&& other) noexcept = default;
Dictionary& Dictionary::operator=(const Dictionary& other) {
    if (this != &other) {
        entries_ = other.entries_;
        index_.reset();
        if (other.index_) rebuild_index();
    }
    return *this;
}
Dictionary& Dictionary::operator=(Dictionary&& other) noexcept = default;

bool Dictionary::operator==(const Dictionary& other) const { return entries_ == other.entries_; }

std::size_t Dictionary::size() const { return entries_.size(); }
void Dictionary::shrink_to_fit() { entries_.shrink_to_fit(); }

void Dictionary::rebuild_index() {
    index_ = std::make_unique<Index>();
    index_->reserve(entries_.size() * 2);
    for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].key, i);
}

std::ptrdiff_t Dictionary::index_of(std::string_view key) const {
    if (index_) {
        auto it = index_->find(key);
        return it == index_->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
    }
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].key == key) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

const Object* Dictionary::find(std::string_view key) const {
    auto i = index_of(key);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].value;
}

Object* Dictionary::find_mut(std::string_view key) {
    auto i = index_of(key);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].value;
}

Result<const Object*> Dictionary::get(std::string_view key) const {
    if (const Object* o = find(key)) return o;
    return std::unexpected(Error::text(Error::Kind::DictKey, replace_invalid_utf8(key)));
}

void Dictionary::insert(std::string key, Object value) {
    auto i = index_of(key);
    if (i >= 0) {
        entries_[static_cast<std::size_t>(i)].value = std::move(value);
        return;
    }
    entries_.push_back(DictEntry{std::move(key), std::move(value)});
    if (index_) index_->emplace(entries_.back().key, entries_.size() - 1);
    else if (entries_.size() > kIndexFrom) rebuild_index();
}

std::optional<Object> Dictionary::remove(std::string_view key) {
    auto i = index_of(key);
    if (i < 0) return std::nullopt;
    const auto pos = static_cast<std::size_t>(i);
    Object value = std::move(entries_[pos].value);
    if (index_) index_->erase(index_->find(key));
    const std::size_t last = entries_.size() - 1;
    if (pos != last) {
        entries_[pos] = std::move(entries_[last]);
        if (index_) (*index_)[entries_[pos].key] = pos;
    }
    entries_.pop_back();
    return value;
}

Result<std::string_view> Dictionary::get_type() const {
    if (const Object* t = find("Type"))
        if (const Name* n = t->get_if<Name>()) return std::string_view(n->bytes);
    if (has("Linearized")) return std::string_view("Linearized");
    return std::unexpected(Error::text(Error::Kind::DictKey, "Linearized"));
}

bool Dictionary::has_type(std::string_view name) const {
    const Object* t = find("Type");
    if (!t) return false;
    const Name* n = t->get_if<Name>();
    return n && n->bytes == name;
}

// Every array element and dictionary value is an Object: keep it small.
static_assert(sizeof(Object) <= 40, "an Object holds its largest variant inline");

Stream::Stream(Dictionary dict, Bytes data) : dictionary(std::move(dict)), content(std::move(data)) {
    dictionary.insert("Length", Object(static_cast<std::int64_t>(content.size())));
}

void Stream::set_content(Bytes data) {
    content = std::move(data);
    dictionary.insert("Length", Object(static_cast<std::int64_t>(content.size())));
}

std::string_view type_name(Object::Type t) {
    switch (t) {
        case Object::Type::Null: return "Null";
        case Object::Type::Boolean: return "Boolean";
        case Object::Type::Integer: return "Integer";
        case Object::Type::Real: return "Real";
        case Object::Type::Name: return "Name";
        case Object::Type::String: return "String";
        case Object::Type::Array: return "Array";
        case Object::Type::Dictionary: return "Dictionary";
        case Object::Type::Stream: return "Stream";
        case Object::Type::Reference: return "Reference";
    }
    return "";
}

std::string_view Object::type_name() const { return object::type_name(type()); }

Result<std::span<const std::uint8_t>> Object::as_str() const {
    if (auto* s = get_if<String>()) return std::span<const std::uint8_t>(s->bytes);
    return std::unexpected(Error::object_type("String", type_name()));
}
Result<std::string_view> Object::as_name() const {
    if (auto* n = get_if<Name>()) return std::string_view(n->bytes);
    return std::unexpected(Error::object_type("Name", type_name()));
}
Result<const Stream*> Object::as_stream() const {
    if (auto* s = get_if<Stream>()) return s;
    return std::unexpected(Error::object_type("Stream", type_name()));
}
Result<std::int64_t> Object::as_integer() const {
    if (auto* i = get_if<std::int64_t>()) return *i;
    return std::unexpected(Error::object_type("Integer", type_name()));
}
Result<ObjectId> Object::as_reference() const {
    if (auto* r = get_if<ObjectId>()) return *r;
    return std::unexpected(Error::object_type("Reference", type_name()));
}
Result<const Dictionary*> Object::as_dictionary() const {
    if (auto* d = get_if<Dictionary>()) return d;
    return std::unexpected(Error::object_type("Dictionary", type_name()));
}

}  // namespace carbel::object
