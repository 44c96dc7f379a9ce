#include "lurra/syntax/object/dict.h"

#include <cstring>

#include "lurra/syntax/object.h"

namespace lurra_syntax::object::dict {

using byte_reader::is_regular;
using byte_reader::NESTING_LIMIT;

std::size_t KeyHash::operator()(std::string_view s) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

void KeyIndex::insert(std::string key, std::size_t offset) {
    if (large_) {
        map_.insert_or_assign(std::move(key), offset);
        return;
    }
    for (auto& [k, v] : small_)
        if (k == key) {
            v = offset;
            return;
        }
    if (small_.empty()) small_.reserve(8);
    small_.emplace_back(std::move(key), offset);
    if (small_.size() > EAGER_INDEX_KEY_LIMIT) {
        map_.reserve(small_.size() * 2);
        for (auto& [k, v] : small_) map_.emplace(std::move(k), v);
        small_.clear();
        small_.shrink_to_fit();
        large_ = true;
    }
}

const std::size_t* KeyIndex::find(std::string_view key) const {
    if (large_) {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : &it->second;
    }
    for (const auto& [k, v] : small_)
        if (std::string_view(k) == key) return &v;
    return nullptr;
}

namespace {

std::string_view as_view(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// A value inside a dictionary: in content, one object; otherwise a
// reference first, then one object.
bool check_value(Reader& r, bool in_content_stream) {
    if (in_content_stream) return Object::skip(r, true);
    const std::size_t start = r.pos;
    if (ObjRef::skip(r)) return true;
    r.pos = start;
    return Object::skip(r, false);
}

// The document's dictionary cache, when reads under `context` use one.
xref::LockedDictCache* cache_of(const ReaderContext& context) {
    const auto* d = context.data();
    if (!d || d->xref.empty()) return nullptr;
    return d->xref.repr()->dict_cache.get();
}

}  // namespace

// Builds dictionaries for the parser and the cache.
struct DictBuilder {
    static Dict make(ReaderContext context, Bytes text, std::shared_ptr<IndexCell> index,
                     bool inline_image, bool keyless = false) {
        auto repr = std::make_shared<Dict::Repr>();
        repr->context = std::move(context);
        repr->text = text;
        repr->index = std::move(index);
        repr->inline_image = inline_image;
        repr->keyless = keyless;
        Dict d;
        d.repr_ = std::move(repr);
        return d;
    }

    static std::optional<Dict> cache_lookup(Reader& r, const ReaderContext& context,
                                            xref::LockedDictCache& cache) {
        if (r.at_end()) return std::nullopt;
        const std::uint8_t* at = r.data.data() + r.pos;
        std::shared_ptr<IndexCell> index;
        std::size_t length = 0;
        {
            std::lock_guard lock(cache.lock);
            auto it = cache.cache.entries.find(at);
            if (it == cache.cache.entries.end()) return std::nullopt;
            const auto& text = it->second.text;
            if (r.remaining() < text.size() || std::memcmp(at, text.data(), text.size()) != 0)
                return std::nullopt;
            index = it->second.index;
            length = text.size();
        }
        Bytes text = r.data.subspan(r.pos, length);
        r.pos += length;
        return make(context, text, std::move(index), false);
    }

    static void cache_offer(xref::LockedDictCache& cache, Bytes text,
                            const std::shared_ptr<IndexCell>& index) {
        std::lock_guard lock(cache.lock);
        auto& c = cache.cache;
        if (c.entries.size() >= DICT_CACHE_MAX_ENTRIES) return;
        if (c.total_bytes + text.size() > DICT_CACHE_MAX_BYTES) return;
        c.total_bytes += text.size();
        c.entries.insert_or_assign(text.data(),
                                   CachedDict{std::vector<std::uint8_t>(text.begin(), text.end()), index});
    }

    // The index of a dictionary whose eager index was discarded; never fails.
    static void build_index(const Dict::Repr& repr, KeyIndex& index) {
        Reader r(repr.text);
        r.nesting = 1;
        const char* closing = repr.inline_image ? "ID" : ">>";
        if (!repr.inline_image && !r.eat("<<")) return;
        const bool in_content = repr.context.in_content_stream();
        for (;;) {
            r.skip_white_spaces_and_comments();
            if (r.at_end() || r.eat(closing)) return;
            if (r.data[r.pos] == '/') {
                const std::size_t start = ++r.pos;
                r.skip_while(is_regular);
                Bytes run = r.data.subspan(start, r.pos - start);
                std::string key;
                if (std::memchr(run.data(), '#', run.size()) != nullptr) {
                    auto decoded = Name::new_escaped(run);
                    if (!decoded) return;
                    key = std::string(decoded->view());
                } else {
                    key = std::string(as_view(run));
                }
                r.skip_white_spaces_and_comments();
                index.insert(std::move(key), r.pos);
                if (!check_value(r, in_content)) return;
                continue;
            }
            if (repr.inline_image || !Object::read(r, repr.context)) return;
        }
    }
};

std::optional<Dict> Dict::read_inner(Reader& r, const ReaderContext& context, bool opening,
                                     std::string_view closing) {
    const bool in_content = context.in_content_stream();
    xref::LockedDictCache* cache = opening && !in_content ? cache_of(context) : nullptr;
    if (cache)
        if (auto hit = DictBuilder::cache_lookup(r, context, *cache)) return hit;
    const std::size_t start = r.pos;
    if (r.nesting >= NESTING_LIMIT) return std::nullopt;
    ++r.nesting;
    struct Leave {
        Reader& r;
        ~Leave() { --r.nesting; }
    } leave{r};
    if (opening && !r.eat("<<")) return std::nullopt;
    auto cell = std::make_shared<IndexCell>();
    bool kept = true;
    bool keyless = false;
    for (;;) {
        r.skip_white_spaces_and_comments();
        if (r.remaining() >= 2 && r.data[r.pos] == static_cast<std::uint8_t>(closing[0]) &&
            r.data[r.pos + 1] == static_cast<std::uint8_t>(closing[1])) {
            r.pos += 2;
            break;
        }
        if (r.at_end()) return std::nullopt;
        const std::size_t key_pos = r.pos;
        auto key = Name::read(r);
        if (!key) {
            r.pos = key_pos;
            if (!opening || !Object::read(r, context)) return std::nullopt;
            keyless = true;
            continue;
        }
        r.skip_white_spaces_and_comments();
        const std::size_t value = r.pos;
        if (kept) {
            cell->index.insert(std::string(key->view()), value - start);
            if (cell->index.size() > EAGER_INDEX_KEY_LIMIT) {
                kept = false;
                cell->index = KeyIndex();
            }
        }
        if (!check_value(r, in_content)) {
            r.pos = value;
            return std::nullopt;
        }
    }
    if (kept) cell->ready.store(true, std::memory_order_release);
    Bytes text = r.data.subspan(start, r.pos - start);
    Dict d = DictBuilder::make(context, text, cell, !opening, keyless);
    if (cache && !keyless && text.size() >= DICT_CACHE_MIN_TEXT) DictBuilder::cache_offer(*cache, text, cell);
    return d;
}

std::optional<Dict> Dict::read_again(const Dict& earlier, Reader& r, const ReaderContext& context) {
    // The read of a text looks at its own bytes alone (every token ends at
    // a delimiter inside it, the last at its closing ">>") and, outside
    // content streams, changes nothing but the dictionary cache, which only
    // takes texts this long or longer; so equal bytes read as `earlier` did.
    if (!earlier.repr_) return std::nullopt;
    const Repr& e = *earlier.repr_;
    if (e.inline_image || e.keyless || e.context.in_content_stream() || context.in_content_stream())
        return std::nullopt;
    const std::size_t length = e.text.size();
    if (length < 2 || length >= DICT_CACHE_MIN_TEXT || r.nesting != 0) return std::nullopt;
    if (r.pos > r.data.size() || r.remaining() < length ||
        std::memcmp(r.data.data() + r.pos, e.text.data(), length) != 0)
        return std::nullopt;
    Bytes text = r.data.subspan(r.pos, length);
    r.pos += length;
    return DictBuilder::make(context, text, e.index, false);
}

Dict Dict::detached_over(Bytes text) const {
    if (!repr_) return Dict();
    return DictBuilder::make(ReaderContext::detached(repr_->context.in_content_stream()), text, repr_->index,
                             repr_->inline_image, repr_->keyless);
}

std::optional<Dict> Dict::read_inline_image(Reader& r) {
    const std::size_t start = r.pos;
    auto d = read_inner(r, ReaderContext::detached(true), false, "ID");
    if (!d) r.pos = start;
    return d;
}

bool Dict::skip(Reader& r, bool in_content_stream) {
    if (!r.eat("<<")) return false;
    if (r.nesting >= NESTING_LIMIT) {
        r.too_deep = true;
        return false;
    }
    ++r.nesting;
    bool ok = false;
    for (;;) {
        r.skip_white_spaces_and_comments();
        if (r.eat(">>")) {
            ok = true;
            break;
        }
        const int b = r.peek();
        if (b < 0) break;
        if (b == '/') {
            ++r.pos;
            r.skip_while(is_regular);
            r.skip_white_spaces_and_comments();
            if (!check_value(r, in_content_stream)) break;
        } else if (!Object::skip(r, in_content_stream)) {
            break;
        }
    }
    --r.nesting;
    return ok;
}

const KeyIndex& Dict::index() const {
    IndexCell& cell = *repr_->index;
    if (!cell.ready.load(std::memory_order_acquire)) {
        std::lock_guard lock(cell.build);
        if (!cell.ready.load(std::memory_order_relaxed)) {
            DictBuilder::build_index(*repr_, cell.index);
            cell.ready.store(true, std::memory_order_release);
        }
    }
    return cell.index;
}

std::optional<Reader> Dict::value_reader(std::string_view key) const {
    if (!repr_) return std::nullopt;
    const std::size_t* offset = index().find(key);
    if (!offset || *offset > repr_->text.size()) return std::nullopt;
    return Reader(repr_->text.subspan(*offset));
}

bool Dict::contains_key(std::string_view key) const {
    return repr_ && index().find(key) != nullptr;
}

std::vector<Name> Dict::keys() const {
    std::vector<Name> out;
    if (!repr_) return out;
    index().for_each([&](std::string_view k, std::size_t) {
        out.push_back(Name{ByteText::owned(std::vector<std::uint8_t>(k.begin(), k.end()))});
    });
    return out;
}

const KeyIndex* Dict::offsets() const { return repr_ ? &index() : nullptr; }

const ReaderContext& Dict::context() const {
    static const ReaderContext kDetached;
    return repr_ ? repr_->context : kDetached;
}

bool operator==(const Dict& a, const Dict& b) {
    Bytes x = a.text(), y = b.text();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace lurra_syntax::object::dict
