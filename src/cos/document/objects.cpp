// Object loading: the edit overlay first, then the shared cache, then the
// file (cross-reference offset, object stream, and the repair fall-backs).
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "cos/document/document.h"
#include "cos/document/reader.h"
#include "cos/document/syntax.h"
#include "cos/document/unkept.h"
#include "cos/parser.h"
#include "cos/security.h"

namespace dovel_cos::document {

using state::LoadGuard;
using state::ReadFrame;
using state::Reads;

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

SharedObject new_null() { return std::make_shared<const Object>(); }

std::unexpected<CosError> poisoned() { return std::unexpected(CosError(CosError::Poisoned{})); }

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// The position after the whitespace and comments at k.
std::size_t skip_space(parser::Lexer& lx, std::size_t k) {
    const std::uint8_t* p = lx.data.data();
    const std::size_t size = lx.data.size();
    while (k < size && parser::is_whitespace(p[k])) ++k;
    if (k < size && p[k] == '%') {
        lx.pos = k;
        lx.skip_ws();
        k = lx.pos;
    }
    return k;
}

// The next object of an object stream's header when the lexer reads it as
// an Integer, else none. Plain runs of up to 18 digits, the usual header, are
// taken here with the lexer's own look-ahead rule: digits followed by a
// second run of digits and the keyword R form a reference, which ends the
// header. Everything else is read as a whole object by the lexer.
std::optional<std::int64_t> header_integer(parser::Lexer& lx) {
    const std::size_t before = lx.pos;
    const std::uint8_t* p = lx.data.data();
    const std::size_t size = lx.data.size();
    const std::size_t start = skip_space(lx, lx.pos);
    std::size_t i = start;
    std::int64_t n = 0;
    while (i < size && i - start < 18 && is_digit(p[i])) n = n * 10 + (p[i++] - '0');
    if (i > start && (i == size || !parser::is_regular(p[i]))) {
        bool reference = false;
        const std::size_t digits = skip_space(lx, i);
        std::size_t j = digits;
        while (j < size && is_digit(p[j])) ++j;
        if (j > digits && n <= 0xFFFFFFFFLL && (j == size || !parser::is_regular(p[j]))) {
            const std::size_t r = skip_space(lx, j);
            reference = r < size && p[r] == 'R' && (r + 1 == size || !parser::is_regular(p[r + 1]));
        }
        if (!reference) {
            lx.pos = i;
            return n;
        }
    }
    lx.pos = before;
    auto o = lx.object();
    if (!o || o->kind() != Object::Kind::Integer) return std::nullopt;
    return o->as_int();
}

thread_local std::optional<std::uint32_t> t_unkept;

// Entries of the numbers walk a thread keeps between loads.
constexpr std::size_t kKeptWalkRoom = 4096;

constexpr const char* kNoCopy =
    "no readable copy was found at its cross-reference offset or elsewhere in the file";

}  // namespace

UnkeptLoad::UnkeptLoad(std::uint32_t number) : outer_(t_unkept) { t_unkept = number; }
UnkeptLoad::~UnkeptLoad() { t_unkept = outer_; }

namespace {
thread_local MemberRead* t_member_read = nullptr;
}  // namespace

MemberRead::MemberRead(std::uint32_t number, Reader read, void* context)
    : number_(number), read_(read), context_(context), outer_(t_member_read) {
    t_member_read = this;
}
MemberRead::~MemberRead() { t_member_read = outer_; }

MemberRead* MemberRead::offering(std::uint32_t number) {
    MemberRead* m = t_member_read;
    return m && m->number_ == number && !m->taken_ && t_unkept == number ? m : nullptr;
}

std::optional<MemberRead::Read> MemberRead::offer(std::span<const std::uint8_t> data, std::size_t offset,
                                                  std::span<const std::string_view> keys) {
    auto read = read_(context_, data, offset, keys);
    taken_ = read.has_value();
    return read;
}

LoadResult Document::try_get(std::uint32_t number) const {
    if (auto it = overlay.find(number); it != overlay.end()) {
        state::note_read(number, nullptr);
        state::add_overlay_read();
        const SharedObject* o = it->second.object();
        return o ? *o : new_null();
    }
    {
        auto lock = objects->lock();
        if (lock.poisoned()) return poisoned();
        if (const state::CacheEntry* hit = lock->use(number, overlay)) {
            state::note_read(number, &hit->reads);
            return hit->result;
        }
    }
    if (lent_objects) {
        // Read, not reordered: the walk leaves the lender's cache as it was.
        // The entry goes into this handle's own cache as its load would.
        std::optional<state::CacheEntry> lent;
        {
            auto lock = lent_objects->lock();
            if (lock.poisoned()) return poisoned();
            if (const state::CacheEntry* held = lock->find(number); held && held->reads.usable_with(overlay))
                lent = *held;
        }
        if (lent && !lent_fits(number, lent->reads)) lent.reset();
        if (lent) {
            state::note_read(number, &lent->reads);
            // An unkept load keeps nothing of its own.
            if (t_unkept == number) return lent->result;
            auto lock = objects->lock();
            if (lock.poisoned()) return poisoned();
            LoadResult result = lent->result;
            lock->insert(number, std::move(lent->result), lent->size, std::move(lent->reads));
            state::evict_locked_if_over_budget(*lock, number);
            return result;
        }
    }
    if (handoff && !gives_handoff && overlay.empty()) {
        // An object a handle that reads alike loaded already: taken as this
        // handle's own load would be kept. The handoff keeps it (the object
        // is shared, not copied) until it closes, so that one this handle's
        // cache let go of is taken again instead of parsed.
        std::optional<state::CacheEntry> taken;
        {
            auto lock = handoff->lock();
            if (lock.poisoned()) return poisoned();
            if (lock->open && lock->index == xref.get()) {
                if (auto it = lock->entries.find(number); it != lock->entries.end()) taken = it->second;
            }
        }
        if (taken) {
            state::note_read(number, &taken->reads);
            auto lock = objects->lock();
            if (lock.poisoned()) return poisoned();
            LoadResult result = taken->result;
            lock->insert(number, taken->result, taken->size, std::move(taken->reads));
            state::evict_locked_if_over_budget(*lock, number);
            return result;
        }
    }
    state::note_read(number, nullptr);
    std::optional<LoadGuard> guard = LoadGuard::enter(number);
    if (!guard) {
        return std::unexpected(
            CosError::syntax(fmt::format("reference cycle while loading object {}", number), 0));
    }
    auto scope = security::FollowScope::enter();
    const std::uint64_t before = state::overlay_reads();
    LoadResult result;
    Reads reads;
    {
        ReadFrame frame;
        state::add_file_load();
        result = load_uncached(number);
        reads = frame.reads();
    }
    if (!result && !result.error().is<CosError::Poisoned>()) note_unreadable(number, result.error());
    if (state::overlay_reads() != before || (!result && result.error().is<CosError::Poisoned>()))
        return result;
    // An unkept load is still handed over: the handle it is handed to
    // keeps it as its own load would.
    const bool unkept = t_unkept == number;
    // (A member read straight into its reader's own form is no object to give.)
    const bool gives = handoff && gives_handoff && result && *result && overlay.empty();
    if (unkept && !gives) return result;
    const std::optional<std::size_t> given = gives ? give_handoff(number, result, reads) : std::nullopt;
    if (unkept) return result;
    const std::size_t held = given ? *given : result ? state::held_bytes(**result, file, 0) : 0;
    auto lock = objects->lock();
    if (lock.poisoned()) return poisoned();
    lock->insert(number, result, held, std::move(reads));
    // The budget check of the eviction, made under the same hold of the lock.
    state::evict_locked_if_over_budget(*lock, number);
    return result;
}

std::optional<std::size_t> Document::give_handoff(std::uint32_t number, const LoadResult& result,
                                                  const state::Reads& reads) const {
    auto lock = handoff->lock();
    if (lock.poisoned() || !lock->open || lock->index != xref.get()) return std::nullopt;
    if (lock->holds && !lock->holds(**result)) {
        state::refuse(*lock, number, **result);
        return std::nullopt;
    }
    const std::size_t held = state::held_bytes(**result, file, 0);
    if (lock->entries.size() >= state::kHandoffMaxEntries || held > state::kHandoffMaxBytes - lock->bytes) return held;
    if (lock->entries.try_emplace(number, state::CacheEntry{result, held, reads}).second) lock->bytes += held;
    return held;
}

Document::HandoffChoice Document::handoff_choice() const {
    HandoffChoice out;
    auto lock = handoff->lock();
    if (lock.poisoned() || !lock->open || lock->index != xref.get()) return out;
    out.giving = true;
    out.holds = lock->holds;
    out.reads = lock->reads;
    return out;
}

void Document::refuse_handoff(std::uint32_t number, const Object& entries) const {
    auto lock = handoff->lock();
    if (lock.poisoned() || !lock->open || lock->index != xref.get()) return;
    state::refuse(*lock, number, entries);
}

bool Document::handoff_refused(std::uint32_t number, bool (*holds)(const object::Object&)) const {
    if (!handoff || gives_handoff || !overlay.empty() || !holds) return false;
    auto lock = handoff->lock();
    if (lock.poisoned() || !lock->open || lock->index != xref.get() || lock->holds != holds) return false;
    return number < lock->refused.size() && lock->refused[number];
}

SharedObject Document::handoff_part(std::uint32_t number, std::uint16_t generation,
                                    bool (*part)(const object::Object&, std::string& text)) const {
    if (!handoff || gives_handoff || !overlay.empty() || !part) return nullptr;
    // The giver loaded the number whatever its generation: the reference
    // must name the one this handle's own load would accept.
    if (!reference_matches(number, generation)) return nullptr;
    auto lock = handoff->lock();
    if (lock.poisoned() || !lock->open || lock->index != xref.get() || lock->part != part) return nullptr;
    if (number >= lock->part_at.size() || lock->part_at[number] == 0) return nullptr;
    if (auto it = lock->parts_taken.find(number); it != lock->parts_taken.end()) return it->second;
    // The text runs on into the next part's: the parse reads the one object
    // at its start.
    const std::string& bytes = lock->part_bytes;
    auto parsed = syntax::parse_object(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), lock->part_at[number] - 1);
    if (!parsed) return nullptr;
    auto taken = std::make_shared<const Object>(std::move(*parsed));
    lock->parts_taken.emplace(number, taken);
    return taken;
}

bool Document::lent_stream_fits(const state::ObjStm& stream) const {
    return lent_decode_limit <= decode_limit || (!stream.failure && stream.data->size() <= decode_limit);
}

bool Document::lent_fits(std::uint32_t number, const state::Reads& reads) const {
    if (lent_decode_limit <= decode_limit) return true;
    if (!reads.tracked || !lent_streams) return false;
    auto decoded_within = [&](std::uint32_t n) {
        std::optional<XrefEntry> e = xref->lookup(n, bytes());
        const auto* c = e ? e->as_compressed() : nullptr;
        if (!c) return true;
        auto lock = lent_streams->lock();
        if (lock.poisoned()) return false;
        auto it = lock->find(c->stream);
        return it != lock->end() && lent_stream_fits(*it->second);
    };
    if (!decoded_within(number)) return false;
    if (reads.numbers)
        for (std::uint32_t n : *reads.numbers)
            if (!decoded_within(n)) return false;
    return true;
}

LoadResult Document::load_uncached(std::uint32_t number) const {
    std::optional<XrefEntry> e = xref->lookup(number, bytes());
    if (!e && number < std::numeric_limits<std::uint32_t>::max()) {
        // A reference names a number the index doesn't list: a lost object
        // that no new one may become.
        named->name(number);
    }
    if (!e || e->is_free()) return new_null();
    const auto* u = e->as_in_use();
    const auto* c = e->as_compressed();
    LoadResult r = u ? load_from_file(number, u->offset) : load_compressed(number, c->stream, c->index);
    // The numbers the object names are taken by no new object.
    if (r && *r) {
        std::uint32_t highest = 0;
        // One walk list a thread, reused: a load made while another's walk
        // is in progress never happens (the walk loads nothing).
        thread_local std::vector<const Object*> pending;
        pending.clear();
        // Only the containers' values are walked: the scalars among them
        // are looked at where they stand, the references among them too.
        auto note = [&highest](const Object& x) {
            if (x.kind() != Object::Kind::Reference) return false;
            const std::uint32_t num = x.as_ref()->num;
            if (num < std::numeric_limits<std::uint32_t>::max()) highest = std::max(highest, num);
            return true;
        };
        auto is_container = [](const Object& x) {
            const Object::Kind k = x.kind();
            return k == Object::Kind::Array || k == Object::Kind::Dictionary || k == Object::Kind::Stream;
        };
        if (!note(**r) && is_container(**r)) pending.push_back(r->get());
        while (!pending.empty()) {
            const Object* o = pending.back();
            pending.pop_back();
            if (const object::Array* a = o->as_array()) {
                for (const Object& x : *a)
                    if (!note(x) && is_container(x)) pending.push_back(&x);
            } else if (const object::Dict* d = o->as_dict() ? o->as_dict()
                                               : o->as_stream() ? &o->as_stream()->dict
                                                                : nullptr) {
                for (const auto& [key, value] : *d)
                    if (!note(value) && is_container(value)) pending.push_back(&value);
            }
        }
        // A large object's walk gives its room back.
        if (pending.capacity() > kKeptWalkRoom) std::vector<const Object*>().swap(pending);
        named->name(highest);
    }
    return r;
}

std::optional<std::pair<ObjRef, Object>> Document::parse_at(std::uint64_t offset,
                                                           bool resolve_lengths,
                                                           CosError* failure) const {
    syntax::LengthOf length_of;
    if (resolve_lengths) {
        length_of = [this](std::uint32_t n, std::uint16_t g) { return stream_length(n, g); };
    }
    auto r = syntax::parse_indirect(*this, offset, length_of);
    if (!r) {
        if (failure) *failure = r.error();
        return std::nullopt;
    }
    return std::move(*r);
}

LoadResult Document::load_from_file(std::uint32_t number, std::uint64_t offset) const {
    file.count_read();
    auto attempt = [&](std::uint64_t at) -> std::optional<SharedObject> {
        auto p = parse_at(at, true);
        if (!p || p->first.num != number) return std::nullopt;
        return decrypted(std::move(p->second), p->first);
    };
    if (auto o = attempt(offset)) return *o;
    if (header_offset != 0) {
        if (auto o = attempt(sat_add(offset, header_offset))) return *o;
    }
    // Past here the index is wrong about this object, and may be about
    // which numbers the file's references name.
    named->misplaced.store(true, std::memory_order_relaxed);
    if (auto it = headers->find(number); it != headers->end()) {
        if (auto o = attempt(it->second.first)) return *o;
    }
    if (auto found = scan_for(number)) return decrypted(std::move(found->second), found->first);

    CosError failure = CosError::missing(number);
    std::string reason = parse_at(offset, false, &failure) ? kNoCopy : failure.message();
    std::uint16_t gen = 0;
    if (auto e = xref->lookup(number, bytes()); e && e->as_in_use()) gen = e->as_in_use()->generation;
    {
        auto lock = unreadable->lock();
        if (!lock.poisoned() && lock->wants(number, overlay)) {
            lock->entries[number] = {gen, state::first_chars(reason, state::kUnreadableReasonChars)};
        }
    }
    return std::unexpected(CosError::missing(number));
}

SharedObject Document::decrypted(Object object, ObjRef header) const {
    // Objects read from the file of an encrypted document are decrypted here,
    // except the /Encrypt dictionary and the objects kept unencrypted.
    if (!security || (encrypt_num && *encrypt_num == header.num) ||
        (unencrypted && unencrypted->contains(header.num))) {
        return std::make_shared<const Object>(std::move(object));
    }
    return std::make_shared<const Object>(security::transform(
        *this, *security, object, header.num, header.generation, security::Direction::Decrypt));
}

LoadResult Document::load_compressed(std::uint32_t number, std::uint32_t container,
                                     std::uint32_t index) const {
    // An index that places the object in a stream that does not hold it (not
    // an object stream at all, or one whose header does not list the number)
    // is wrong about this object: it is looked for in the file's bodies, as an
    // object a table entry misplaces is, rather than read as missing.
    auto misplaced = [&](CosError failure) -> LoadResult {
        auto found = scan_for(number);
        if (!found) return std::unexpected(std::move(failure));
        named->misplaced.store(true, std::memory_order_relaxed);
        // An update on top would leave readers that go by the index reading
        // the object where it is not: the next save writes the file anew.
        named->members_misplaced.store(true, std::memory_order_relaxed);
        return decrypted(std::move(found->second), found->first);
    };
    auto stm = objstm(container);
    if (!stm) return std::unexpected(stm.error());
    const state::ObjStm& s = **stm;
    if (s.failure) return misplaced(*s.failure);
    std::optional<std::size_t> offset;
    if (index < s.entries.size() && s.entries[index] && s.entries[index]->first == number) {
        offset = s.entries[index]->second;
    } else {
        for (const auto& e : s.entries) {
            if (e && e->first == number) {
                offset = e->second;
                break;
            }
        }
        if (offset) named->members_misplaced.store(true, std::memory_order_relaxed);
    }
    if (!offset) return misplaced(CosError::missing(number));
    // A reader of the member's own may take its bytes; where the object is
    // to be handed to another handle, it tells the handoff's choice as well.
    MemberRead* direct = MemberRead::offering(number);
    HandoffChoice choice;
    if (direct && handoff && gives_handoff && overlay.empty()) {
        choice = handoff_choice();
        if (choice.giving && (!choice.holds || choice.reads.empty())) direct = nullptr;
    }
    std::optional<MemberRead::Read> read = direct ? direct->offer(*s.data, *offset, choice.reads) : std::nullopt;
    // Where the handoff does not hold the object by the entries read, it is
    // refused as its giving would refuse it (its part, if any, kept from
    // those entries, the only ones the part reads).
    bool parse = !read;
    if (read && choice.giving) {
        parse = true;
        if (read->entries) {
            const Object entries(std::move(*read->entries));
            if (!choice.holds(entries)) {
                refuse_handoff(number, entries);
                parse = false;
            }
        }
    }
    std::optional<Object> parsed_object;
    if (parse) {
        auto parsed = syntax::parse_object(*s.data, *offset);
        if (!parsed) return std::unexpected(parsed.error());
        parsed_object = std::move(*parsed);
    }
    if (reads_members_once && t_unkept == number &&
        s.read_once.fetch_add(1, std::memory_order_relaxed) + 1 >= s.entries.size()) {
        auto lock = streams->lock();
        if (!lock.poisoned()) {
            if (auto it = lock->find(container); it != lock->end() && it->second.get() == &s) lock->erase(it);
        }
    }
    if (!parsed_object) {
        // What the walk of the parsed object would have noted.
        named->name(read->highest);
        return SharedObject();
    }
    return std::make_shared<const Object>(std::move(*parsed_object));
}

void Document::note_unreadable(std::uint32_t number, const CosError& failure) const {
    auto lock = unreadable->lock();
    if (lock.poisoned() || !lock->wants(number, overlay)) return;
    std::uint16_t gen = 0;
    if (auto it = overlay.find(number); it != overlay.end()) {
        gen = it->second.generation();
    } else if (auto e = xref->lookup(number, bytes())) {
        if (auto* u = e->as_in_use()) gen = u->generation;
        if (e->is_free()) gen = std::get<XrefEntry::Free>(e->value).generation;
    }
    lock->entries[number] = {gen, state::first_chars(failure.message(), state::kUnreadableReasonChars)};
}

std::optional<std::pair<std::uint64_t, std::uint16_t>> Document::header_near(
    std::uint32_t number, std::uint64_t offset) const {
    if (auto h = reader::indexed_header_reference(bytes(), number, offset))
        return std::pair{offset, h->second};
    if (header_offset != 0 && offset <= kU64Max - header_offset) {
        std::uint64_t at = offset + header_offset;
        if (auto h = reader::indexed_header_reference(bytes(), number, at))
            return std::pair{at, h->second};
    }
    return std::nullopt;
}

namespace {

// Whether an edit-overlay slot holds the object under this generation.
bool slot_matches(const state::Slot& s, std::uint16_t generation) {
    if (auto* st = s.as_stored()) return st->generation == generation;
    if (auto* r = s.as_repaired()) return r->generation == generation || r->alternate == generation;
    return false;
}

// Whether the file's index lists the object under this generation, or
// its header near the listed offset names it (`header_generation`).
template <class HeaderGeneration>
bool file_entry_matches(const std::optional<XrefEntry>& e, std::uint16_t generation,
                        HeaderGeneration&& header_generation) {
    if (!e || e->is_free()) return false;
    if (e->as_compressed()) return generation == 0;
    const auto* u = e->as_in_use();
    if (u->generation == generation) return true;
    const std::optional<std::uint16_t> h = header_generation(u->offset);
    return h && *h == generation;
}

}  // namespace

bool Document::reference_matches(std::uint32_t number, std::uint16_t generation) const {
    if (auto it = overlay.find(number); it != overlay.end()) return slot_matches(it->second, generation);
    return file_entry_matches(xref->lookup(number, bytes()), generation,
                              [&](std::uint64_t offset) -> std::optional<std::uint16_t> {
                                  auto h = header_near(number, offset);
                                  if (!h) return std::nullopt;
                                  return h->second;
                              });
}

// The overlay is consulted once: its slot answers both whether the
// reference matches and what it holds; an object not in it is matched
// against the index and then served from the cache, or loaded as try_get
// loads it.
LoadResult Document::try_get_reference(std::uint32_t number, std::uint16_t generation) const {
    if (auto it = overlay.find(number); it != overlay.end()) {
        if (!slot_matches(it->second, generation)) {
            state::add_overlay_read();
            state::note_read(number, nullptr);
            return new_null();
        }
        state::note_read(number, nullptr);
        state::add_overlay_read();
        const SharedObject* o = it->second.object();
        return o ? *o : new_null();
    }
    const bool matches = file_entry_matches(xref->lookup(number, bytes()), generation,
                                            [&](std::uint64_t offset) -> std::optional<std::uint16_t> {
                                                auto h = header_near(number, offset);
                                                if (!h) return std::nullopt;
                                                return h->second;
                                            });
    if (!matches) {
        state::note_read(number, nullptr);
        return new_null();
    }
    {
        auto lock = objects->lock();
        if (lock.poisoned()) return poisoned();
        if (const state::CacheEntry* hit = lock->use(number, overlay)) {
            state::note_read(number, &hit->reads);
            return hit->result;
        }
    }
    return try_get(number);
}

SharedObject Document::get(std::uint32_t number, std::uint16_t generation) const {
    LoadResult r = try_get_reference(number, generation);
    return r ? *r : new_null();
}

SharedObject Document::resolve(const Object& object) const {
    auto ref = object.as_ref();
    if (!ref) return std::make_shared<const Object>(object);
    SharedObject cur = get(ref->num, ref->generation);
    for (int i = 0; i < kResolveSteps; ++i) {
        auto next = cur->as_ref();
        if (!next) break;
        cur = get(next->num, next->generation);
    }
    return cur;
}

std::optional<Dict> Document::dict(const Object& object) const {
    SharedObject r = resolve(object);
    if (const auto* s = r->as_stream()) return s->dict;
    if (const auto* d = r->as_dict()) return *d;
    return std::nullopt;
}

std::optional<ObjRef> Document::root() const { return trailer.reference("Root"); }

std::optional<std::pair<ObjRef, Object>> Document::scan_for(std::uint32_t number) const {
    {
        auto lock = scan_misses->lock();
        if (!lock.poisoned() && lock->contains(number)) return std::nullopt;
    }
    state::ScanLengths level;
    const std::string needle = fmt::format("{} ", number);
    std::span<const std::uint8_t> data = bytes();
    syntax::LengthOf length_of = [this, &level](std::uint32_t n, std::uint16_t g) {
        if (!level.take_resolution(kScanLengthResolutions)) return std::optional<std::int64_t>();
        return stream_length(n, g);
    };
    std::optional<std::pair<ObjRef, Object>> found;
    std::uint64_t pos = 0;
    while (auto hit = reader::find(data, needle, pos, data.size())) {
        if (*hit == 0 || reader::is_whitespace(data[*hit - 1])) {
            auto r = syntax::parse_indirect(*this, *hit, length_of);
            if (r && r->first.num == number) found = std::move(*r);
        }
        pos = *hit + 1;
    }
    if (!found) {
        auto lock = scan_misses->lock();
        if (!lock.poisoned()) lock->insert(number);
    }
    return found;
}

std::expected<state::SharedObjStm, CosError> Document::objstm(std::uint32_t container) const {
    const bool edited = overlay.contains(container);
    if (!edited) {
        auto lock = streams->lock();
        if (lock.poisoned()) return poisoned();
        auto it = lock->find(container);
        if (it != lock->end() && it->second->reads.usable_with(overlay)) {
            state::note_read(container, &it->second->reads);
            return it->second;
        }
    }
    if (!edited && lent_streams) {
        auto lock = lent_streams->lock();
        if (lock.poisoned()) return poisoned();
        auto it = lock->find(container);
        if (it != lock->end() && lent_stream_fits(*it->second) && it->second->reads.usable_with(overlay)) {
            state::note_read(container, &it->second->reads);
            return it->second;
        }
    }
    auto result = std::make_shared<state::ObjStm>();
    const std::uint64_t before = state::overlay_reads();
    {
        ReadFrame frame;
        LoadResult got = try_get(container);
        SharedObject obj;
        if (got && (*got)->as_stream()) {
            obj = *got;
        } else {
            auto e = xref->lookup(container, bytes());
            if (edited || (e && e->is_free())) return std::unexpected(CosError::missing(container));
            auto found = scan_for(container);
            if (!found) return std::unexpected(CosError::missing(container));
            obj = decrypted(std::move(found->second), found->first);
            if (!obj->as_stream()) return std::unexpected(CosError::missing(container));
        }
        auto parsed = parse_objstm(*obj->as_stream(), *result);
        if (!parsed) {
            // A stream that does not decode within the limit is decoded once:
            // it is kept as holding no members, so that each member it is
            // said to hold is looked for in the file's bodies rather than
            // decoded again at every read.
            if (edited) return std::unexpected(parsed.error());
            result->entries.clear();
            result->data = std::make_shared<const std::vector<std::uint8_t>>();
            result->failure = parsed.error();
        }
        result->reads = frame.reads();
    }
    if (edited || state::overlay_reads() != before) return result;
    {
        auto lock = streams->lock();
        if (lock.poisoned()) return poisoned();
        (*lock)[container] = result;
    }
    if (auto ev = evict_editor_streams_if_over_budget(container); !ev)
        return std::unexpected(ev.error());
    return result;
}

std::expected<void, CosError> Document::parse_objstm(const object::Stream& s,
                                                     state::ObjStm& out) const {
    auto n_of = [&](const char* key) -> std::int64_t {
        const Object* v = s.dict.get(key);
        auto i = v ? v->as_int() : std::nullopt;
        return i.value_or(0);
    };
    std::int64_t n = std::clamp<std::int64_t>(n_of("N"), 0, kMaxObjStmPairs);
    std::int64_t first = std::max<std::int64_t>(n_of("First"), 0);
    auto scope = security::FollowScope::enter();
    object::Stream view = security::FollowScope::take_follow() ? with_direct_parms(s) : s;
    auto decoded = syntax::decoded_within(view, decode_limit);
    if (!decoded) return std::unexpected(decoded.error());
    out.data = std::move(*decoded);
    const std::span<const std::uint8_t> data = *out.data;
    parser::Lexer lx(data, 0);
    for (std::int64_t i = 0; i < n; ++i) {
        auto a = header_integer(lx);
        if (!a) break;
        auto b = header_integer(lx);
        if (!b) break;
        std::int64_t num = *a, off = *b;
        bool ok = num >= 0 && num <= std::int64_t{std::numeric_limits<std::uint32_t>::max()} &&
                  off >= 0 && off < std::numeric_limits<std::int64_t>::max() - first &&
                  static_cast<std::uint64_t>(first + off) < data.size();
        if (ok) {
            out.entries.emplace_back(std::pair{static_cast<std::uint32_t>(num),
                                               static_cast<std::size_t>(first + off)});
        } else {
            out.entries.emplace_back(std::nullopt);
        }
    }
    return {};
}

std::expected<void, CosError> Document::evict_editor_cache_if_over_budget(std::uint32_t keep) const {
    return state::evict_cache_if_over_budget(*objects, keep);
}

std::expected<void, CosError> Document::evict_editor_streams_if_over_budget(
    std::uint32_t keep) const {
    return state::evict_streams_if_over_budget(*streams, keep);
}

}  // namespace dovel_cos::document
