#include "lurra/syntax/pdf.h"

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

PdfVersion Pdf::version() const {
    const auto& v = xref.repr()->catalog_version;
    return v ? *v : header_version;
}

namespace {

std::expected<std::shared_ptr<const Pdf>, OpenFailure> open(PdfData file, byte_reader::Bytes password) {
    const byte_reader::Bytes bytes = file ? byte_reader::Bytes(*file) : byte_reader::Bytes();
    const PdfVersion header = find_version(bytes).value_or(PdfVersion::Pdf10);
    auto chain = xref::root_xref(file, password);
    if (!chain && chain.error().kind == OpenFailure::Kind::Decryption) return std::unexpected(chain.error());

    auto finish = [&](XRef store, page::cached::CachedPages pages, bool flag) {
        auto pdf = std::make_shared<Pdf>();
        pdf->pages = std::move(pages);
        pdf->xref = std::move(store);
        pdf->file = file;
        pdf->unlinked_update_repaired = flag;
        pdf->header_version = header;
        return std::shared_ptr<const Pdf>(std::move(pdf));
    };

    std::optional<std::optional<XRef>> repaired;  // built at most once
    auto repaired_store = [&]() -> std::optional<XRef>& {
        if (!repaired) repaired = xref::fallback(file, password);
        return *repaired;
    };

    if (xref::cut_off_update_follows(bytes)) {
        auto& store = repaired_store();
        if (store) {
            const bool agrees = !chain || store->decrypts() == chain->first.decrypts();
            if (agrees) {
                auto pages = page::cached::CachedPages::make(*store);
                if (pages && pages->len() > 0)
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
    auto pages = page::cached::CachedPages::make(store);
    if (!pages || pages->len() == 0) {
        // An absent or empty list: once more over the map rebuilt by a scan
        // of the whole file (nothing changes for a store already repaired).
        store.repair();
        pages = page::cached::CachedPages::make(store);
    }
    if (!pages) return std::unexpected(OpenFailure::Unreadable());
    return finish(std::move(store), std::move(*pages), flag);
}

}  // namespace

std::expected<std::shared_ptr<const Pdf>, OpenFailure> Pdf::new_with_password(PdfData file,
                                                                            byte_reader::Bytes password) {
    try {
        return open(std::move(file), password);
    } catch (...) {
        return std::unexpected(OpenFailure::Unreadable());
    }
}

}  // namespace lurra_syntax::pdf
