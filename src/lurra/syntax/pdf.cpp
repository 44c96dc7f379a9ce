#include "lurra/syntax/pdf.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lurra_syntax::pdf {

using xref::XRef;

std::string_view name_of(PdfVersion v) {
    static constexpr std::string_view names[] = {"Pdf10", "Pdf11", "Pdf12", "Pdf13", "Pdf14",
                                                 "Pdf15", "Pdf16", "Pdf17", "Pdf20"};
    return names[static_cast<std::size_t>(v)];
}

std::optional<PdfVersion> find_version(byte_reader::Bytes file) {
    const auto window = file.first(std::min(file.size(), HEADER_WINDOW));
    static constexpr std::uint8_t marker[] = {'%', 'P', 'D', 'F', '-'};
    auto at = util::find_needle(window, marker);
    if (!at || *at + 8 > window.size()) return std::nullopt;
    return xref::version_from_bytes(window.subspan(*at + 5, 3));
}

namespace {

// Adds to the donor container `id` as this opening decoded it, when it may
// be lent (see xref::DictDonor).
void lend_container(const XRef& xref, xref::DictDonor& donor, object::ObjectIdentifier id) {
    if (donor.containers.contains(id.num)) return;
    auto decoded = xref.repr()->data->loaded(id);
    if (!decoded) return;
    auto stream = xref.fetch<object::Stream>(id, reader::ReaderContext::make(xref, false));
    if (!stream.is_value() || xref.repr()->repairs.load() != 0) return;
    const auto text = stream.value->dict.text();
    if (std::find(text.begin(), text.end(), std::uint8_t{'R'}) != text.end()) return;  // a reference, maybe
    auto raw = stream.value->raw_data();
    if (!raw) return;
    xref::LentContainer lent{id, {text.begin(), text.end()}, {raw->bytes().begin(), raw->bytes().end()},
                             {decoded->begin(), decoded->end()}};
    donor.containers.try_emplace(id.num, std::move(lent));
}

}  // namespace

std::shared_ptr<const xref::DictDonor> Pdf::page_dicts() const {
    // Only texts a later read may take (`Dict::read_again`) are copied.
    auto taken = [](const page::Page& page) -> const reader::ReaderContextData* {
        const auto* d = page.dict().context().data();
        const auto length = page.dict().text().size();
        if (!d || !d->object_id || !d->in_object_stream || length >= object::dict::DICT_CACHE_MIN_TEXT) return nullptr;
        return d;
    };
    // A list still being walked is finished first: a later opening takes
    // every page it can.
    const auto& all = pages.pages();
    std::size_t total = 0;
    for (const auto& page : all)
        if (taken(page)) total += page.dict().text().size();
    auto donor = std::make_shared<xref::DictDonor>();
    if (total > 0) {
        donor->texts.reserve(total);  // never grows below: the copies' texts stay in place
        donor->dicts.reserve(all.size());
    }
    for (const auto& page : all) {
        const auto* d = taken(page);
        if (!d || donor->dicts.contains(d->object_id->num)) continue;
        const auto text = page.dict().text();
        const std::size_t at = donor->texts.size();
        donor->texts.insert(donor->texts.end(), text.begin(), text.end());
        donor->dicts.try_emplace(d->object_id->num, *d->object_id,
                                 page.dict().detached_over(byte_reader::Bytes(donor->texts).subspan(at, text.size())));
    }
    // Every object stream this opening decoded so far: those of the page
    // dictionaries, the page-tree nodes and the catalog. The decoded bytes
    // stand for the stored ones only while the map that found a container
    // is the one its load used: never after a repair.
    if (!xref.empty() && !xref.has_decryptor() && xref.repr()->repairs.load() == 0)
        for (const auto id : xref.repr()->data->loaded_ids()) lend_container(xref, *donor, id);
    if (donor->dicts.empty() && donor->containers.empty()) return nullptr;
    return donor;
}


PdfVersion Pdf::version() const {
    const auto& v = xref.repr()->catalog_version;
    return v ? *v : header_version;
}

namespace {

// The page list of a store not yet shared, read with the donor's
// dictionaries at hand; the store keeps no donor afterwards. Without a
// donor the tree is walked as far as the pages asked for.
std::optional<page::cached::CachedPages> pages_of(const XRef& store,
                                                  const std::shared_ptr<const xref::DictDonor>& donor,
                                                  bool collect_when_empty = false) {
    if (store.empty() || !donor) return page::cached::CachedPages::make_lazy(store, collect_when_empty);
    struct Lent {
        xref::SomeRepr* repr;
        ~Lent() { repr->donor.reset(); }
    } lent{store.repr()};
    lent.repr->donor = donor;
    return page::cached::CachedPages::make(store, collect_when_empty);
}

std::expected<std::shared_ptr<const Pdf>, OpenFailure> open(PdfData file, byte_reader::Bytes password,
                                                            const std::shared_ptr<const xref::DictDonor>& donor,
                                                            const Pdf* under) {
    const byte_reader::Bytes bytes = file ? byte_reader::Bytes(*file) : byte_reader::Bytes();
    const PdfVersion header = find_version(bytes).value_or(PdfVersion::Pdf10);
    // The chain's store has the donor from its creation (the catalog's
    // read may take from it); pages_of takes it off again.
    auto chain = xref::root_xref(file, password, donor);
    if (!chain && chain.error().kind == OpenFailure::Kind::Decryption) return std::unexpected(chain.error());

    bool scanned = false;  // the store is the scan's, the chain unreadable
    auto finish = [&](XRef store, page::cached::CachedPages pages, bool flag) {
        auto pdf = std::make_shared<Pdf>();
        pdf->scanned_for_unreadable_chain = scanned;
        pdf->pages = std::move(pages);
        pdf->xref = std::move(store);
        pdf->file = file;
        pdf->unlinked_update_repaired = flag;
        pdf->header_version = header;
        return std::shared_ptr<const Pdf>(std::move(pdf));
    };

    std::optional<std::optional<XRef>> repaired;  // built at most once
    auto repaired_store = [&]() -> std::optional<XRef>& {
        // With the chain unreadable, what its readable sections name still
        // counts; an update after a readable chain's end wins over it.
        if (repaired) return *repaired;
        if (!chain && under && under->scanned_for_unreadable_chain && password.empty())
            if (auto over = xref::fallback_over(file, password, under->xref)) repaired = std::move(*over);
        if (!repaired) repaired = xref::fallback(file, password, !chain);
        scanned = !chain && repaired->has_value();
        return *repaired;
    };

    if (xref::cut_off_update_follows(bytes)) {
        auto& store = repaired_store();
        if (store) {
            const bool agrees = !chain || store->decrypts() == chain->first.decrypts();
            if (agrees) {
                auto pages = pages_of(*store, donor);
                if (pages && pages->has(0))
                    return finish(*store, std::move(*pages), chain ? chain->second : false);
            }
        }
    }
    XRef store;
    bool flag = false;
    if (!chain) {
        auto& r = repaired_store();
        if (!r) return std::unexpected(OpenFailure::Unreadable());
        store = *r;
    } else {
        store = chain->first;
        flag = chain->second;
    }
    repaired.reset();
    auto pages = pages_of(store, donor);
    if (!pages || !pages->has(0)) {
        // An absent or empty list: once more over the map rebuilt by a scan
        // of the whole file (nothing changes for a store already repaired),
        // and where the tree still reaches no page, the page objects the
        // file holds.
        store.repair();
        pages = pages_of(store, donor, true);
    }
    if (!pages) return std::unexpected(OpenFailure::Unreadable());
    return finish(std::move(store), std::move(*pages), flag);
}

}  // namespace

std::expected<std::shared_ptr<const Pdf>, OpenFailure> Pdf::new_with_password(PdfData file,
                                                                            byte_reader::Bytes password,
                                                                            std::shared_ptr<const xref::DictDonor> earlier,
                                                                            const Pdf* under) {
    try {
        return open(std::move(file), password, earlier, under);
    } catch (...) {
        return std::unexpected(OpenFailure::Unreadable());
    }
}

}  // namespace lurra_syntax::pdf
