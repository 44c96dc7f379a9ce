/*
 * Turns a byte buffer into a Document: it finds the header, reads the cross-reference chain,
 * authenticates when the trailer has /Encrypt, and rebuilds the index if the chain is unreadable,
 * leads to no catalog or lacks its link to older revisions. The openers taking bytes differ in
 * credentials and decode limit and all end in open_as, which passes one notes vector through the
 * steps. Order matters: the catalog check loads objects, so it follows authentication, and a
 * rebuild is followed by authentication against the trailer as it then stands. An empty document
 * can also be built here, and a ReadState snapshot compared with a handle.
 */
#include "cos/document/open.h"
#include "cos/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "cos/document/chain.h"
#include "cos/document/reader.h"
#include "platform/resident.h"

namespace dovel_cos::document {

namespace {

// UTF-8 of the code points in `bytes`, each invalid sequence replaced by
// U+FFFD.
std::vector<std::uint32_t> code_points(std::span<const std::uint8_t> b) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < b.size();) {
        std::uint8_t c = b[i];
        // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A
        // continuation byte such as 0x80 in lead position gets 0 and is rejected below.
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
        std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        // Checked before the loop so that a sequence cut off by the end of `b` is not read past
        // it.
        bool ok = len != 0 && i + len <= b.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (b[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // Smallest code point for each length, indexed by `len`; it rejects overlong forms. C0 AF
        // decodes to 0x2F, below 0x80, and so becomes U+FFFD.
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        out.push_back(ok ? cp : 0xFFFD);
        // A bad sequence consumes one byte, so the bytes after it are decoded afresh: E2 41 gives
        // U+FFFD and then "A".
        i += ok ? len : 1;
    }
    return out;
}

// U+FFFD is not in the set, so an invalid byte at either end of the version text is kept as a
// replacement character.
bool unicode_space(std::uint32_t c) {
    return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The version text after "%PDF-": at most three bytes, trimmed.
std::string version_text(std::span<const std::uint8_t> b) {
    std::vector<std::uint32_t> cps = code_points(b);
    auto first = std::find_if_not(cps.begin(), cps.end(), unicode_space);
    // The backward search stops at `first`. If the text is all white space, `first` is the end,
    // the reverse range is empty, and `last` equals `first`, giving an empty string.
    auto last =
        std::find_if_not(cps.rbegin(), std::make_reverse_iterator(first), unicode_space).base();
    std::string out;
    for (auto it = first; it < last; ++it) utf8::append(static_cast<char32_t>(*it), out);
    return out;
}

// Where the header was found and the version it gives; a first note when
// the header is missing.
struct Header {
    std::uint64_t offset = 0;
    std::string version;
    bool missing = false;
};

std::optional<Header> find_header(std::span<const std::uint8_t> file) {
    if (auto p = reader::find(file, "%PDF-", 0, kHeaderWindow)) {
        std::uint64_t from = std::min<std::uint64_t>(*p + 5, file.size());
        // Clamped because the file may end inside the version: a 6-byte "%PDF-1" gives the range 5
        // to 6 and the version "1".
        std::uint64_t to = std::min<std::uint64_t>(*p + 8, file.size());
        return Header{*p, version_text(file.subspan(from, to - from)), false};
    }
    // With no header, an " obj" near the start is enough to go on, with offsets counted from 0.
    // Without that either, open_as returns NotPdf.
    if (reader::find(file, " obj", 0, kObjFallbackWindow)) return Header{0, "1.4", true};
    return std::nullopt;
}

bool has_any_entry(const XrefIndex& index) {
    if (const auto* m = index.as_merged()) return !m->map->empty();
    return index.as_sections()->any_entry;
}

// Whether the trailer's /Root loads as a catalog dictionary.
bool leads_to_catalog(const Document& doc) {
    const Object* root = doc.trailer.get("Root");
    auto ref = root ? root->as_ref() : std::nullopt;
    // A /Root given as a direct dictionary counts as a failure too, which sends open_as into a
    // rebuild.
    if (!ref) return false;
    LoadResult got = doc.try_get_reference(ref->num, ref->generation);
    if (!got) return false;
    const Dict* d = (*got)->as_dict();
    if (!d) return false;
    const Object* type = d->get("Type");
    // Either sign is enough, so a catalog that lacks /Type but has /Pages is accepted.
    return (type && type->is_name("Catalog")) || d->contains("Pages");
}

// Whether a single-revision file lacks the /Prev to older revisions it holds.
bool prev_link_missing(const Document& doc) {
    if (doc.revisions->size() != 1) return false;
    const Object* root = doc.trailer.get("Root");
    auto ref = root ? root->as_ref() : std::nullopt;
    if (ref) {
        LoadResult got = doc.try_get_reference(ref->num, ref->generation);
        const Dict* d = got ? (*got)->as_dict() : nullptr;
        const Object* pages = d ? d->get("Pages") : nullptr;
        if (pages) {
            SharedObject target = doc.resolve(*pages);
            // A page tree that resolves to a dictionary settles the matter before the whole file
            // is searched.
            if (target && target->as_dict()) return false;
        }
    }
    auto file = doc.bytes();
    auto first = reader::find(file, "startxref", 0, file.size());
    // The second search starts past the 9 bytes of the first match: a keyword at 500 resumes at
    // 509. Two occurrences with one revision read mean that the chain did not cover every update.
    return first && reader::find(file, "startxref", *first + 9, file.size());
}

// Offers the entries of a sections index to the generation inspection.
void inspect_sections(const Document& doc, std::vector<std::string>& notes) {
    const auto* s = doc.xref->as_sections();
    if (!s) {
        // A merged index already carries its generation notes, so they are copied and no headers
        // are read here.
        const auto& lines = *doc.xref->as_merged()->generation_notes;
        notes.insert(notes.end(), lines.begin(), lines.end());
        return;
    }
    std::set<std::uint32_t> inspected;
    // Every object's header is read.
    bytes::ReadCount read(doc.file);
    auto walk = [&](const xref::XrefSection& section) {
        return section.each_entry(doc.bytes(), [&](std::uint32_t n, const auto& e) {
            // An entry without a value is passed over and the walk goes on.
            if (!e) return true;
            read.read();
            return Document::inspect_xref_generation_repair(doc.bytes(), doc.header_offset, n, *e, inspected,
                                                            notes);
        });
    };
    for (const auto& rev : s->sections) {
        // A walk that returns false ends the inspection for all remaining sections, not just for
        // this one.
        if (!walk(rev.primary)) return;
        if (rev.hybrid && !walk(*rev.hybrid)) return;
    }
}

// Drops an entry for the exhausted number and sets the counter for new ones.
void set_number_counter(Document& doc) {
    // The index is shared and const, so the entry is removed from a copy of the map and a new
    // index takes its place, keeping the generation notes.
    if (const auto* m = doc.xref->as_merged(); m && m->map->contains(kExhaustedNumber)) {
        xref::EntryMap map = *m->map;
        map.erase(kExhaustedNumber);
        doc.xref = std::make_shared<const XrefIndex>(
            XrefIndex::merged(std::move(map), *m->generation_notes));
        doc.note_repair("skipped exhausted xref object number 4294967295");
    }
    // Read after the drop above, since the dropped number would otherwise push the counter to its
    // cap. With /Size 12, highest number 14 and no larger earlier counter, next_num becomes 15.
    // The 64-bit type keeps highest + 1 from wrapping.
    std::uint64_t highest = doc.xref->highest_number();
    const std::optional<std::int64_t> stated = doc.trailer.int_("Size");
    // Without a /Size the table's highest number may lie below objects that
    // are named but lost, which new objects must not take over.
    if (!stated || *stated < 0) doc.numbers_above_references = true;
    std::int64_t size = stated.value_or(0);
    // A negative /Size counts as 0, leaving the highest number and the earlier counter to decide.
    std::uint64_t sz = size < 0 ? 0 : static_cast<std::uint64_t>(size);
    if (sz >= kExhaustedNumber) {
        doc.note_repair("exhausted trailer /Size; new objects use unused object numbers");
        sz = kExhaustedNumber;
    }
    // A rebuild may already have raised the counter above lost objects.
    doc.next_num = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        {doc.next_num, sz, std::min<std::uint64_t>(highest + 1, kExhaustedNumber)}));
}

// Keeps the classic tables of a mapped file resident through the releases
// of a walk: each object read goes through its row.
void keep_tables(const Document& doc) {
    if (!doc.file.is_mapped()) return;
    const auto* s = doc.xref->as_sections();
    if (!s) return;
    const auto file = doc.bytes();
    for (const xref::XrefRevisionSection& rev : s->sections) {
        // The extent is a pair of start and end offsets, hence the subtraction to get a length.
        // Hybrid sections are not covered.
        if (auto extent = rev.primary.table_extent(file.size())) {
            dovel_platform::resident::keep(doc.file.owner(),
                                           file.subspan(extent->first, extent->second - extent->first));
        }
    }
}

// Takes over a chain read; runs the header supplement when the result looks off.
void take_chain(Document& doc, XrefChain chain, std::vector<std::string>& notes) {
    doc.trailer = std::move(chain.trailer);
    doc.revisions = std::make_shared<const std::vector<xref::Revision>>(std::move(chain.revisions));
    // Runs once the new revisions are in place; likewise the index is stored before keep_tables
    // and the lookups below use it.
    doc.set_revision_limits();
    doc.xref = std::make_shared<const XrefIndex>(std::move(chain.index));
    keep_tables(doc);
    doc.suspects = std::make_shared<const std::vector<std::pair<std::uint64_t, std::uint32_t>>>(
        std::move(chain.suspects));
    doc.xref_conflicts =
        std::make_shared<const std::vector<xref::XrefConflict>>(std::move(chain.conflicts));
    auto file = doc.bytes();
    // Object 0 heads the free list in a PDF, so an in-use entry for it suggests that the table's
    // numbering is off.
    auto zero = doc.xref->lookup(0, file);
    bool off = zero && zero->as_in_use();
    for (const auto& [offset, n] : *doc.suspects) {
        if (off) break;
        // One suspect number that the index cannot look up is enough to call for the supplement.
        off = !doc.xref->lookup(n, file);
    }
    if (off) doc.supplement_headers(notes);
}

}  // namespace

std::expected<Document, CosError> Document::open_as(bytes::Buffer bytes, Credentials credentials,
                                                    std::uint64_t limit) {
    // Lives through the whole opening; its result is stored in the document as the last step.
    syntax::DecodeRecord decodes;
    Document doc(std::move(bytes), limit);
    std::optional<Header> header = find_header(doc.bytes());
    if (!header) return std::unexpected(CosError::NotPdf{});
    doc.header_offset = header->offset;
    doc.version = header->version;
    std::vector<std::string> notes;
    if (header->missing)
        notes.push_back("the %PDF- header is missing; reading the file as PDF 1.4");

    bool rebuild = false, authenticated = false;
    if (auto chain = doc.read_xref_chain(notes)) {
        take_chain(doc, std::move(*chain), notes);
    } else {
        notes.push_back(
            fmt::format("cross-reference data unreadable ({}); rebuilding from object headers",
                        chain.error().message()));
        rebuild = true;
    }
    if (!rebuild) {
        // Authentication comes before the catalog check, because that check loads objects, which
        // may sit in encrypted object streams.
        if (const Object* encrypt = doc.trailer.get("Encrypt")) {
            // `encrypt` points into doc.trailer, so a copy keeps the argument valid whatever
            // authentication does to the document.
            Object copy = *encrypt;
            if (auto done = doc.authenticate(copy, credentials, notes); !done)
                return std::unexpected(done.error());
            authenticated = true;
        }
        if (!leads_to_catalog(doc)) {
            // An index without entries is rebuilt as well, but without this note.
            if (has_any_entry(*doc.xref))
                notes.push_back(
                    "cross-reference data does not lead to a valid catalog; rebuilding from object "
                    "headers");
            rebuild = true;
        } else if (prev_link_missing(doc)) {
            notes.push_back(
                "the file's last update has no /Prev link to its earlier revisions, so their "
                "objects "
                "(the page tree among them) are unreachable through the cross-reference chain; "
                "rebuilding from object headers");
            // Set before reconstruct runs, so the rebuild can see why it was called.
            doc.prev_missing = true;
            rebuild = true;
        }
    }
    if (rebuild) {
        if (auto done = doc.reconstruct(notes); !done) return std::unexpected(done.error());
        // The rebuilt trailer may give a different /Encrypt from the one used before, so the block
        // below must run again, with the same credentials.
        authenticated = false;
    }
    inspect_sections(doc, notes);
    if (!authenticated) {
        if (const Object* encrypt = doc.trailer.get("Encrypt")) {
            Object copy = *encrypt;
            if (auto done = doc.authenticate(copy, credentials, notes); !done)
                return std::unexpected(done.error());
        }
    }
    // `notes` is moved from here on; set_number_counter reports through doc.note_repair instead.
    doc.notes = std::make_shared<const std::vector<std::string>>(std::move(notes));
    set_number_counter(doc);
    doc.opening_decodes = decodes.decodes();
    return doc;
}

std::expected<Document, CosError> Document::open(bytes::Buffer bytes) {
    return open_as(std::move(bytes), Credentials::password(), kMaxDecodeLimit);
}

// Credentials::taking zeroes the local `password`; a string the caller passed by copy keeps its
// text.
std::expected<Document, CosError> Document::open_with_password(bytes::Buffer bytes,
                                                               std::string password) {
    return open_as(std::move(bytes), Credentials::taking(password), kMaxDecodeLimit);
}

// An absent password means the empty one, while `limit` replaces the default kMaxDecodeLimit.
std::expected<Document, CosError> Document::open_with_stream_limit(
    bytes::Buffer bytes, std::optional<std::string> password, std::uint64_t limit) {
    Credentials c = password ? Credentials::taking(*password) : Credentials::password();
    return open_as(std::move(bytes), std::move(c), limit);
}

// Passes on this document's first /ID string and security handler, so no password text is needed.
// Without a handler the empty password is used. The decode limit carries over as well.
std::expected<Document, CosError> Document::open_with_same_credentials(bytes::Buffer bytes) const {
    Credentials c = security ? Credentials::same_as(first_id(), security) : Credentials::password();
    return open_as(std::move(bytes), std::move(c), decode_limit);
}

// The page tree is added before the catalog because the catalog's /Pages needs its object number,
// and the trailer's /Root in turn needs the catalog's. /Count 0 matches the empty /Kids.
Document Document::new_empty() {
    Document doc(nullptr, kMaxDecodeLimit);
    doc.version = "1.7";
    Dict pages;
    pages.set("Type", Object::name("Pages"));
    pages.set("Kids", Object(object::Array{}));
    pages.set("Count", Object::integer(0));
    std::uint32_t pages_num = doc.add(Object(std::move(pages)));
    Dict catalog;
    catalog.set("Type", Object::name("Catalog"));
    catalog.set("Pages", Object::reference(pages_num, 0));
    std::uint32_t catalog_num = doc.add(Object(std::move(catalog)));
    doc.trailer.set("Root", Object::reference(catalog_num, 0));
    return doc;
}

// The snapshot holds the source token weakly, so it does not keep the opening alive.
state::ReadState Document::read_state() const {
    return {trailer, source_token, overlay};
}

bool state::ReadState::matches(const Document& doc) const {
    // Neither pointer ordering before the other means that both share one owner. Two empty
    // pointers pass that test as well, so expired() is needed to reject them.
    if (source.owner_before(doc.source_token) || doc.source_token.owner_before(source) ||
        source.expired())
        return false;
    if (!(trailer == doc.trailer)) return false;
    // A shared root means the same overlay contents, which spares the entry-by-entry comparison.
    if (overlay.shares_root_with(doc.overlay)) return true;
    // Equal sizes let the loop below advance both iterators while testing just one for the end.
    if (overlay.size() != doc.overlay.size()) return false;
    for (auto a = overlay.begin(), b = doc.overlay.begin(); a != overlay.end(); ++a, ++b) {
        // Once the variant indexes agree, the accessor that succeeds for `x` succeeds for `y` too,
        // so the pointers from `y` are used below without a null check.
        if (a->first != b->first || a->second.value.index() != b->second.value.index())
            return false;
        const Slot& x = a->second;
        const Slot& y = b->second;
        if (const auto* s = x.as_stored()) {
            const auto* t = y.as_stored();
            if (s->generation != t->generation || s->object != t->object) return false;
        } else if (const auto* r = x.as_repaired()) {
            const auto* t = y.as_repaired();
            if (r->generation != t->generation || r->alternate != t->alternate ||
                r->object != t->object)
                return false;
        } else if (x.as_freed()->next_generation != y.as_freed()->next_generation) {
            return false;
        }
    }
    return true;
}

}  // namespace dovel_cos::document
