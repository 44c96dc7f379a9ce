/*
 * Serves CMaps by name out of one block of bytes linked into the program. The first call of either
 * public function checks the block's index and turns it into entries that later calls share. load
 * searches those entries and copies the matching bytes to the heap on the first request for a
 * name; later requests get the same vector.
 */
#include "lurra/interpret/cmap_bundle/bundle.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace lurra_interpret::cmap_bundle {
namespace generated {
extern const unsigned long long BUNDLE_HASH;
extern const std::size_t BUNDLE_SIZE;
const unsigned char* bundle_bytes();
}  // namespace generated

namespace {

struct Entry {
    std::string_view name;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

std::uint32_t get32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The index, read once; empty when the bundle is not well formed.
const std::vector<Entry>& index() {
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> out;
        const unsigned char* b = generated::bundle_bytes();
        const std::size_t size = generated::BUNDLE_SIZE;
        if (size < 8 || std::string_view(reinterpret_cast<const char*>(b), 4) != "dcmb") return out;
        const std::uint32_t count = get32(b + 4);
        std::size_t pos = 8;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (pos >= size) return std::vector<Entry>{};
            const std::size_t n = b[pos++];
            if (pos + n + 8 > size) return std::vector<Entry>{};
            Entry e{std::string_view(reinterpret_cast<const char*>(b + pos), n), get32(b + pos + n),
                    get32(b + pos + n + 4)};
            pos += n + 8;
            // The sum is taken in 64 bits because in 32 it could wrap: offset 0xFFFFFFFF with
            // length 2 would come out as 1 and pass.
            if (std::uint64_t{e.offset} + e.length > size) return std::vector<Entry>{};
            out.push_back(e);
        }
        return out;
    }();
    return entries;
}

}  // namespace

std::optional<std::shared_ptr<const std::vector<std::uint8_t>>> load(std::string_view name) {
    const auto& entries = index();
    // The search needs entries in ascending name order, which the packer gives by writing them
    // from a std::map.
    auto it = std::lower_bound(entries.begin(), entries.end(), name,
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    if (it == entries.end() || it->name != name) return std::nullopt;
    static std::mutex lock;
    static std::map<std::string_view, std::shared_ptr<const std::vector<std::uint8_t>>> made;
    try {
        std::lock_guard guard(lock);
        // Keyed by the entry's view into the linked bytes, not by the caller's name, whose storage
        // may end after the call.
        auto& slot = made[it->name];
        if (!slot) {
            const unsigned char* p = generated::bundle_bytes() + it->offset;
            // If this throws, the slot stays null and the next request tries again.
            slot = std::make_shared<const std::vector<std::uint8_t>>(p, p + it->length);
        }
        return slot;
    } catch (...) {  // out of memory: the CMap is not served
        return std::nullopt;
    }
}

std::vector<std::string_view> names() {
    std::vector<std::string_view> out;
    for (const auto& e : index()) out.push_back(e.name);
    return out;
}

}  // namespace lurra_interpret::cmap_bundle
