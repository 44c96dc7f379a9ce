#include "carbel/object.h"

#include <unordered_map>

namespace carbel::object {
namespace {

// Dictionaries larger than this keep a hash index of their keys.
constexpr std::size_t kIndexFrom = 16;

// Dictionary blocks of more than this many entries end with the index address.
bool has_index_slot(std::size_t capacity) { return capacity > kIndexFrom; }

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

// ------------------------------------------------------------ packed bytes

namespace packed {

namespace {

// Well-known names of eight bytes or more, held once in static storage.
constexpr std::string_view kWellKnown[] = {
    "AcroForm", "Annotations", "AntiAlias", "ArtBox", "Ascent", "AvgWidth", "BaseEncoding", "BaseFont",
    "BitsPerComponent", "BitsPerCoordinate", "BitsPerFlag", "BitsPerSample", "BlackPoint", "BleedBox", "CIDFontType0",
    "CIDFontType0C", "CIDFontType2", "CIDSystemInfo", "CIDToGIDMap", "CalGray", "CalRGB", "CapHeight", "CharProcs",
    "CharSet", "ColorSpace", "Colorants", "Columns", "Contents", "Coords", "CreationDate", "Creator", "CropBox",
    "DCTDecode", "DecodeParms", "Descendants", "DescendantFonts", "Descent", "DeviceCMYK", "DeviceGray", "DeviceN",
    "DeviceRGB", "Differences", "DisplayDocTitle", "Encoding", "EncryptMetadata", "ExtGState", "FirstChar",
    "FlateDecode", "FontBBox", "FontDescriptor", "FontFamily", "FontFile", "FontFile2", "FontFile3", "FontMatrix",
    "FontName", "FontStretch", "FontWeight", "Function", "FunctionType", "Functions", "Helvetica", "ICCBased",
    "Identity", "Identity-H", "ImageB", "ImageC", "ImageI", "ImageMask", "Interpolate", "ItalicAngle", "LastChar",
    "Linearized", "MarkInfo", "MaxWidth", "MediaBox", "Metadata", "MissingWidth", "ModDate", "NeedAppearances",
    "OCProperties", "OpenAction", "Ordering", "OutputIntents", "PageLabels", "PageLayout", "PageMode", "ParentTree",
    "ParentTreeNextKey", "Predictor", "Producer", "Registry", "Resources", "RoleMap", "Separation", "ShadingType",
    "Shading", "StemV", "StructParent", "StructParents", "StructTreeRoot", "Subtype", "Supplement", "ToUnicode",
    "TrimBox", "TrueType", "Type0", "Type1", "Type1C", "Type3", "ViewerPreferences", "WhitePoint", "WinAnsiEncoding",
    "XObject", "XRefStm", "Annots", "Outlines",
};

struct Shared {
    alignas(Block) unsigned char storage[sizeof(Block) + 24];
};

constexpr std::size_t kWellKnownCount = std::size(kWellKnown);

// The blocks are static storage: made once, never freed.
Shared g_shared[kWellKnownCount];

struct SharedTable {
    std::unordered_map<std::string_view, const Block*> by_name;
    SharedTable() {
        for (std::size_t i = 0; i < kWellKnownCount; ++i) {
            const std::string_view n = kWellKnown[i];
            if (n.size() < 8 || n.size() > 24) continue;
            auto* b = reinterpret_cast<Block*>(g_shared[i].storage);
            b->size = n.size();
            std::memcpy(b->data(), n.data(), n.size());
            by_name.emplace(std::string_view(reinterpret_cast<const char*>(b->data()), n.size()), b);
        }
    }
};

const SharedTable& shared_table() {
    static const SharedTable t;
    return t;
}

}  // namespace

Block* allocate(const void* data, std::size_t n) {
    if (n > SIZE_MAX - sizeof(Block)) throw std::bad_alloc();
    auto* b = static_cast<Block*>(::operator new(sizeof(Block) + n));
    // The address is kept in seven bytes.
    if (reinterpret_cast<std::uintptr_t>(b) >> 56) {
        ::operator delete(b);
        throw std::bad_alloc();
    }
    b->size = n;
    if (n) std::memcpy(b->data(), data, n);
    return b;
}

void release(Block* b) noexcept { ::operator delete(b); }

const Block* well_known(const void* data, std::size_t n) noexcept {
    if (n < 8 || n > 24) return nullptr;
    const auto& t = shared_table().by_name;
    auto it = t.find(std::string_view(static_cast<const char*>(data), n));
    return it == t.end() ? nullptr : it->second;
}

}  // namespace packed

// ------------------------------------------------------------------- arrays

namespace {

// The most elements of one array or entries of one dictionary block.
constexpr std::size_t kMaxItems = UINT32_MAX / 2;

template <class Block, class Item>
Block* new_block(std::size_t capacity) {
    if (capacity > kMaxItems) throw std::bad_alloc();
    return static_cast<Block*>(::operator new(sizeof(Block) + capacity * sizeof(Item)));
}

}  // namespace

Array::Array(std::initializer_list<Object> items) {
    reserve(items.size());
    for (const Object& o : items) push_back(o);
}

Array::Array(const Array& o) {
    if (o.empty()) return;
    reserve(o.size());
    for (const Object& x : o) {
        ::new (static_cast<void*>(end())) Object(x);
        ++b_->size;
    }
}

Array& Array::operator=(const Array& o) {
    if (this != &o) {
        Array copy(o);
        std::swap(b_, copy.b_);
    }
    return *this;
}

Array& Array::operator=(Array&& o) noexcept {
    if (this != &o) {
        // `o` may live inside this array: take it before letting go.
        Block* next = o.b_;
        o.b_ = nullptr;
        clear();
        ::operator delete(b_);
        b_ = next;
    }
    return *this;
}

Array::~Array() {
    clear();
    ::operator delete(b_);
}

void Array::grow_to(std::size_t capacity) {
    Block* nb = new_block<Block, Object>(capacity);
    const std::size_t n = size();
    // Objects move as bytes.
    if (n) std::memcpy(static_cast<void*>(nb + 1), static_cast<const void*>(begin()), n * sizeof(Object));
    nb->size = static_cast<std::uint32_t>(n);
    nb->capacity = static_cast<std::uint32_t>(capacity);
    ::operator delete(b_);
    b_ = nb;
}

void Array::reserve(std::size_t n) {
    if (n > (b_ ? b_->capacity : 0)) grow_to(n);
}

Array Array::from_moved(std::span<Object> items) {
    Array a;
    if (items.empty()) return a;
    a.grow_to(items.size());
    for (Object& o : items) {
        ::new (static_cast<void*>(a.begin() + a.b_->size)) Object(std::move(o));
        ++a.b_->size;
    }
    return a;
}

void Array::push_back(Object value) {
    const std::size_t n = size();
    if (!b_ || n == b_->capacity) grow_to(n < 4 ? 4 : n * 2);
    ::new (static_cast<void*>(begin() + n)) Object(std::move(value));
    ++b_->size;
}

void Array::pop_back() noexcept {
    if (empty()) return;
    --b_->size;
    (begin() + b_->size)->~Object();
}

void Array::clear() noexcept {
    if (!b_) return;
    for (Object& o : *this) o.~Object();
    b_->size = 0;
}

void Array::shrink_to_fit() {
    if (!b_ || b_->size == b_->capacity) return;
    if (b_->size == 0) {
        ::operator delete(b_);
        b_ = nullptr;
        return;
    }
    grow_to(b_->size);
}

bool Array::operator==(const Array& o) const {
    if (size() != o.size()) return false;
    for (std::size_t i = 0; i < size(); ++i)
        if (!((*this)[i] == o[i])) return false;
    return true;
}

// ------------------------------------------------------------- dictionaries

std::span<const DictEntry> Dictionary::entries() const noexcept {
    if (!b_) return {};
    return {reinterpret_cast<const DictEntry*>(b_ + 1), b_->size};
}

std::span<DictEntry> Dictionary::entries_mut() noexcept {
    if (!b_) return {};
    return {reinterpret_cast<DictEntry*>(b_ + 1), b_->size};
}

Dictionary::Dictionary(const Dictionary& other) {
    if (other.empty()) return;
    grow_to(other.size());
    auto* out = reinterpret_cast<DictEntry*>(b_ + 1);
    for (const DictEntry& e : other.entries()) {
        ::new (static_cast<void*>(out + b_->size)) DictEntry(e);
        ++b_->size;
    }
    if (other.index() && has_index_slot(b_->capacity)) rebuild_index();
}

Dictionary Dictionary::from_moved(std::span<DictEntry> entries) {
    Dictionary d;
    if (entries.empty()) return d;
    d.grow_to(entries.size());
    if (has_index_slot(d.b_->capacity)) d.set_index(nullptr);
    auto* out = reinterpret_cast<DictEntry*>(d.b_ + 1);
    for (DictEntry& e : entries) {
        ::new (static_cast<void*>(out + d.b_->size)) DictEntry(std::move(e));
        ++d.b_->size;
    }
    if (d.b_->size > kIndexFrom) d.rebuild_index();
    return d;
}

Dictionary& Dictionary::operator=(const Dictionary& other) {
    if (this != &other) {
        Dictionary copy(other);
        std::swap(b_, copy.b_);
    }
    return *this;
}

Dictionary& Dictionary::operator=(Dictionary&& other) noexcept {
    if (this != &other) {
        Block* next = other.b_;
        other.b_ = nullptr;
        Dictionary old;
        old.b_ = b_;
        b_ = next;
    }
    return *this;
}

Dictionary::~Dictionary() {
    if (!b_) return;
    for (DictEntry& e : entries_mut()) e.~DictEntry();
    ::operator delete(index());
    ::operator delete(b_);
}

bool Dictionary::operator==(const Dictionary& other) const {
    auto a = entries(), b = other.entries();
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

std::uint32_t* Dictionary::index() const noexcept {
    if (!b_ || !has_index_slot(b_->capacity)) return nullptr;
    std::uint32_t* p;
    std::memcpy(&p, reinterpret_cast<const unsigned char*>(b_ + 1) + b_->capacity * sizeof(DictEntry), sizeof p);
    return p;
}

void Dictionary::set_index(std::uint32_t* index) noexcept {
    std::memcpy(reinterpret_cast<unsigned char*>(b_ + 1) + b_->capacity * sizeof(DictEntry), &index, sizeof index);
}

void Dictionary::grow_to(std::size_t capacity) {
    if (capacity > kMaxItems) throw std::bad_alloc();
    const std::size_t bytes =
        sizeof(Block) + capacity * sizeof(DictEntry) + (has_index_slot(capacity) ? sizeof(std::uint32_t*) : 0);
    auto* nb = static_cast<Block*>(::operator new(bytes));
    const std::size_t n = size();
    std::uint32_t* idx = index();
    // Entries (packed keys and objects) move as bytes.
    if (n) std::memcpy(static_cast<void*>(nb + 1), static_cast<const void*>(b_ + 1), n * sizeof(DictEntry));
    nb->size = static_cast<std::uint32_t>(n);
    nb->capacity = static_cast<std::uint32_t>(capacity);
    ::operator delete(b_);
    b_ = nb;
    if (has_index_slot(capacity)) {
        set_index(idx);
    } else {
        // Small again: lookups go through the entries.
        ::operator delete(idx);
    }
}

void Dictionary::shrink_to_fit() {
    if (!b_ || b_->size == b_->capacity) return;
    if (b_->size == 0) {
        ::operator delete(index());
        ::operator delete(b_);
        b_ = nullptr;
        return;
    }
    grow_to(b_->size);
}

namespace {

std::size_t key_hash(std::string_view k) noexcept { return std::hash<std::string_view>{}(k); }

}  // namespace

void Dictionary::rebuild_index() {
    ::operator delete(index());
    set_index(nullptr);
    std::size_t slots = 64;
    while (slots < 2 * static_cast<std::size_t>(b_->size)) slots *= 2;
    auto* idx = static_cast<std::uint32_t*>(::operator new((slots + 1) * sizeof(std::uint32_t)));
    idx[0] = static_cast<std::uint32_t>(slots - 1);
    std::memset(idx + 1, 0, slots * sizeof(std::uint32_t));
    set_index(idx);
    for (std::uint32_t i = 0; i < b_->size; ++i) index_add(i);
}

void Dictionary::index_add(std::uint32_t entry) {
    std::uint32_t* idx = index();
    const std::uint32_t mask = idx[0];
    const auto* es = reinterpret_cast<const DictEntry*>(b_ + 1);
    std::size_t s = key_hash(es[entry].key.view()) & mask;
    while (idx[1 + s]) s = (s + 1) & mask;
    idx[1 + s] = entry + 1;
}

std::ptrdiff_t Dictionary::index_of(std::string_view key) const {
    if (!b_) return -1;
    const auto* es = reinterpret_cast<const DictEntry*>(b_ + 1);
    if (const std::uint32_t* idx = index()) {
        const std::uint32_t mask = idx[0];
        for (std::size_t s = key_hash(key) & mask; idx[1 + s]; s = (s + 1) & mask) {
            const std::uint32_t e = idx[1 + s] - 1;
            if (es[e].key.view() == key) return e;
        }
        return -1;
    }
    for (std::uint32_t i = 0; i < b_->size; ++i)
        if (es[i].key.view() == key) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

const Object* Dictionary::find(std::string_view key) const {
    auto i = index_of(key);
    return i < 0 ? nullptr : &entries()[static_cast<std::size_t>(i)].value;
}

Object* Dictionary::find_mut(std::string_view key) {
    auto i = index_of(key);
    return i < 0 ? nullptr : &entries_mut()[static_cast<std::size_t>(i)].value;
}

Result<const Object*> Dictionary::get(std::string_view key) const {
    if (const Object* o = find(key)) return o;
    return std::unexpected(Error::text(Error::Kind::DictKey, replace_invalid_utf8(key)));
}

void Dictionary::insert(std::string_view key, Object value) {
    auto i = index_of(key);
    if (i >= 0) {
        entries_mut()[static_cast<std::size_t>(i)].value = std::move(value);
        return;
    }
    append_distinct(key, std::move(value));
}

void Dictionary::reserve(std::size_t n) {
    if (n > (b_ ? b_->capacity : 0)) grow_to(n);
}

void Dictionary::append_distinct(std::string_view key, Object value) {
    Key k(key);
    const std::size_t n = size();
    if (!b_ || n == b_->capacity) grow_to(n < 4 ? 4 : n * 2);
    ::new (static_cast<void*>(reinterpret_cast<DictEntry*>(b_ + 1) + n)) DictEntry{std::move(k), std::move(value)};
    ++b_->size;
    if (const std::uint32_t* idx = index()) {
        if (2 * static_cast<std::size_t>(b_->size) > static_cast<std::size_t>(idx[0]) + 1) rebuild_index();
        else index_add(static_cast<std::uint32_t>(n));
    } else if (b_->size > kIndexFrom) {
        rebuild_index();
    }
}

std::optional<Object> Dictionary::remove(std::string_view key) {
    auto i = index_of(key);
    if (i < 0) return std::nullopt;
    const auto pos = static_cast<std::size_t>(i);
    auto es = entries_mut();
    Object value = std::move(es[pos].value);
    const std::size_t last = es.size() - 1;
    if (pos != last) es[pos] = std::move(es[last]);
    es[last].~DictEntry();
    --b_->size;
    if (index()) rebuild_index();
    return value;
}

Result<std::string_view> Dictionary::get_type() const {
    if (const Object* t = find("Type"))
        if (const Name* n = t->get_if<Name>()) return n->bytes.view();
    if (has("Linearized")) return std::string_view("Linearized");
    return std::unexpected(Error::text(Error::Kind::DictKey, "Linearized"));
}

bool Dictionary::has_type(std::string_view name) const {
    const Object* t = find("Type");
    if (!t) return false;
    const Name* n = t->get_if<Name>();
    return n && n->bytes == name;
}

// ------------------------------------------------------------------ objects

Object::Object(Stream v) {
    raw_[0] = static_cast<unsigned char>(Type::Stream);
    *at<Stream*>() = new Stream(std::move(v));
}

Object::Object(const Object& o) {
    raw_[0] = 0;
    switch (o.type()) {
        case Type::Null: break;
        case Type::Boolean: put(Type::Boolean, *o.at<bool>()); break;
        case Type::Integer: put(Type::Integer, *o.at<std::int64_t>()); break;
        case Type::Real: put(Type::Real, *o.at<float>()); break;
        case Type::Name: put(Type::Name, Name(*o.at<Name>())); break;
        case Type::String: put(Type::String, String(*o.at<String>())); break;
        case Type::Array: put(Type::Array, Array(*o.at<Array>())); break;
        case Type::Dictionary: put(Type::Dictionary, Dictionary(*o.at<Dictionary>())); break;
        case Type::Stream: {
            auto* s = new Stream(**o.at<Stream*>());
            raw_[0] = static_cast<unsigned char>(Type::Stream);
            *at<Stream*>() = s;
            break;
        }
        case Type::Reference: put(Type::Reference, *o.at<ObjectId>()); break;
    }
}

Object& Object::operator=(const Object& o) {
    if (this != &o) {
        Object copy(o);
        *this = std::move(copy);
    }
    return *this;
}

Object& Object::operator=(Object&& o) noexcept {
    if (this != &o) {
        // `o` may live inside this object: take it before letting go.
        alignas(8) unsigned char taken[sizeof raw_];
        std::memcpy(taken, o.raw_, sizeof raw_);
        o.raw_[0] = 0;
        destroy();
        std::memcpy(raw_, taken, sizeof raw_);
    }
    return *this;
}

void Object::destroy() noexcept {
    switch (type()) {
        case Type::Name: at<Name>()->~Name(); break;
        case Type::String: at<String>()->~String(); break;
        case Type::Array: at<Array>()->~Array(); break;
        case Type::Dictionary: at<Dictionary>()->~Dictionary(); break;
        case Type::Stream: delete *at<Stream*>(); break;
        default: break;
    }
    raw_[0] = 0;
}

bool Object::operator==(const Object& o) const {
    if (type() != o.type()) return false;
    switch (type()) {
        case Type::Null: return true;
        case Type::Boolean: return *at<bool>() == *o.at<bool>();
        case Type::Integer: return *at<std::int64_t>() == *o.at<std::int64_t>();
        case Type::Real: return *at<float>() == *o.at<float>();
        case Type::Name: return *at<Name>() == *o.at<Name>();
        case Type::String: return *at<String>() == *o.at<String>();
        case Type::Array: return *at<Array>() == *o.at<Array>();
        case Type::Dictionary: return *at<Dictionary>() == *o.at<Dictionary>();
        case Type::Stream: return **at<Stream*>() == **o.at<Stream*>();
        case Type::Reference: return *at<ObjectId>() == *o.at<ObjectId>();
    }
    return false;
}

SharedBytes::SharedBytes(Bytes owned) {
    if (owned.empty()) return;
    auto held = std::make_shared<const Bytes>(std::move(owned));
    view_ = std::span<const std::uint8_t>(*held);
    owner_ = std::move(held);
}

bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept {
    if (a.size() != b.size()) return false;
    return a.data() == b.data() || a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0;
}

bool operator==(const SharedBytes& a, const Bytes& b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

Stream::Stream(Dictionary dict, SharedBytes data) : dictionary(std::move(dict)), content(std::move(data)) {
    dictionary.insert("Length", Object(static_cast<std::int64_t>(content.size())));
}

void Stream::set_content(SharedBytes data) {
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
    if (auto* s = get_if<String>()) return s->bytes.span();
    return std::unexpected(Error::object_type("String", type_name()));
}
Result<std::string_view> Object::as_name() const {
    if (auto* n = get_if<Name>()) return n->bytes.view();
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
