// Opening a document for rendering from bytes, without a password or (in
// the password target) with one taken from the first input bytes (length
// byte, then the text); then every listed object fetched, every stream
// decoded under a small limit, and every page's geometry read. A fresh
// opening's pages handed one at a time are the list's. Last, the
// same bytes and a copy with one byte changed are opened again after that
// opening, and their page lists and the object streams their page walks
// decoded must be those of fresh openings. A file read by the repair scan
// is opened once more with an update added, over that opening: the
// update's object reads as the update gives it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common.h"
#include "lurra/syntax/filter/jbig2.h"
#include "lurra/syntax/pdf.h"

namespace {

using namespace lurra_syntax;

constexpr std::uint64_t kStreamLimit = 1'048'576;
constexpr std::size_t kMaxObjects = 4096;
// The JBIG2 work lent to each stream, as the `jbig2` target lends at most:
// within one decode's own bound of 2^30 units, a quarter of it (665
// symbols of up to 7,381 × 108 pixels from a 562-byte dictionary) takes
// over a second in Release and over half a minute under the sanitizers.
constexpr std::uint64_t kJbig2Work = std::uint64_t(1) << 24;

// A page as text: identifier, dictionary text, boxes, turn, unit.
std::string page_text(const page::Page& page) {
    std::string out;
    if (const auto* d = page.dict().context().data(); d && d->object_id)
        out += std::to_string(d->object_id->num) + " " + std::to_string(d->object_id->generation) +
               (d->in_object_stream ? "m" : "f");
    const auto text = page.dict().text();
    out.append(text.begin(), text.end());
    for (const auto& r : {page.media_box(), page.crop_box()})
        for (double v : {r.x0, r.y0, r.x1, r.y1}) out += " " + std::to_string(v);
    out += " " + std::to_string(page.rotation()) + " " + std::to_string(page.user_unit()) + "\n";
    return out;
}

// A page list as text, page after page.
std::string pages_text(const pdf::Pdf& doc) {
    std::string out;
    for (const auto& page : doc.pages.pages()) out += page_text(page);
    return out;
}

// A fresh opening's pages handed one at a time, none kept: those another
// fresh opening lists (the fetches above may repair the store first, and a
// walk after them may find other pages).
void walked_once(const std::shared_ptr<const std::vector<std::uint8_t>>& file, byte_reader::Bytes password) {
    auto listed = pdf::Pdf::new_with_password(file, password);
    auto walked = pdf::Pdf::new_with_password(file, password);
    dovel_fuzz::check(listed.has_value() == walked.has_value(), "the same bytes open the same way");
    if (!listed || !walked) return;
    std::string handed;
    (*walked)->pages.each_page([&](const page::Page& page) { handed += page_text(page); });
    dovel_fuzz::check(handed == pages_text(**listed), "a walk page by page hands the list's pages");
}

// Opens `file` fresh and after `earlier`: the same answer and page list.
void reopen_after(const pdf::Pdf& earlier, const std::vector<std::uint8_t>& bytes, byte_reader::Bytes password) {
    auto fresh = pdf::Pdf::new_with_password(std::make_shared<const std::vector<std::uint8_t>>(bytes), password);
    auto again =
        pdf::Pdf::new_with_password(std::make_shared<const std::vector<std::uint8_t>>(bytes), password,
                                    earlier.page_dicts());
    dovel_fuzz::check(fresh.has_value() == again.has_value(), "an earlier opening changes no answer");
    if (!fresh) return;
    dovel_fuzz::check(pages_text(**fresh) == pages_text(**again), "an earlier opening changes no page");
    dovel_fuzz::check((*again)->xref.repr()->donor == nullptr, "no donor kept");
    // The object streams the page walks decoded (some taken from the
    // earlier opening): the same bytes.
    const xref::XRef& store = (*fresh)->xref;
    for (const auto& listed : store.objects()) {
        auto entry = store.lookup(listed.id);
        if (!entry || entry->first.kind != xref::EntryType::Kind::Compressed) continue;
        const object::ObjectIdentifier container{static_cast<std::int32_t>(entry->first.stream_number), 0};
        auto a = store.repr()->data->loaded(container);
        auto b = (*again)->xref.repr()->data->loaded(container);
        dovel_fuzz::check(a.has_value() == b.has_value() && (!a || std::ranges::equal(*a, *b)),
                          "an earlier opening's object streams decode as fresh ones");
    }
}

// The bytes with an update adding one object, opened over `earlier` (its
// scan's map reused where the update's sections read and hold) and fresh:
// wherever either opens, the new object reads.
void update_over(const pdf::Pdf& earlier, const std::vector<std::uint8_t>& bytes, byte_reader::Bytes password) {
    if (!earlier.scanned_for_unreadable_chain || earlier.xref.empty()) return;
    constexpr std::int32_t kNew = 99'999;
    const auto root = earlier.xref.root_id();
    std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.size() + 1;
    text += "\n" + std::to_string(kNew) + " 0 obj<</DovelFuzzMark 7>>endobj\n";
    const std::size_t table = text.size();
    char row[24];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", at);
    text += "xref\n0 1\n0000000000 65535 f \n" + std::to_string(kNew) + " 1\n" + row + "trailer<</Size " +
            std::to_string(kNew + 1) + "/Root " + std::to_string(root.num) + " " + std::to_string(root.generation) +
            " R/Prev 0>>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    const auto copy = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    for (const pdf::Pdf* under : {&earlier, static_cast<const pdf::Pdf*>(nullptr)}) {
        auto opened = pdf::Pdf::new_with_password(copy, password, nullptr, under);
        if (!opened) continue;
        auto mark = (*opened)->xref.get(kNew, 0);
        dovel_fuzz::check(mark && mark->contains_key("DovelFuzzMark"), "an update's new object reads");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::string password = dovel_fuzz::password(in);
    const auto rest = in.rest();
    auto file = std::make_shared<const std::vector<std::uint8_t>>(rest.begin(), rest.end());
    auto pdf = pdf::Pdf::new_with_password(
        file, byte_reader::Bytes(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
    if (!pdf) return 0;
    const pdf::Pdf& doc = **pdf;
    (void)doc.version();
    std::size_t n = 0;
    for (const auto& listed : doc.xref.objects()) {
        if (++n > kMaxObjects) break;
        auto f = doc.xref.fetch<object::Object>(listed.id, reader::ReaderContext::make(doc.xref, false));
        if (!f.is_value()) continue;
        if (const auto* s = f.value->as<object::Stream>()) {
            // Image codec steps give whole images; the limit binds data filters.
            bool codec = false;
            for (auto k : s->filters_and_params().filters)
                codec |= k == filter::Filter::CcittFaxDecode || k == filter::Filter::DctDecode ||
                         k == filter::Filter::JpxDecode || k == filter::Filter::Jbig2Decode;
            filter::jbig2::set_page_jbig2_work(kJbig2Work);
            auto d = s->decoded_within(kStreamLimit);
            filter::jbig2::set_page_jbig2_work(filter::jbig2::UNLIMITED_WORK);
            dovel_fuzz::check(codec || !d || d->size() <= kStreamLimit, "data filters decode within the limit");
        }
    }
    for (const auto& page : doc.pages.pages()) {
        dovel_fuzz::check(page.rotation() < 4, "rotation in quarter turns");
        const auto [w, h] = page.render_dimensions();
        dovel_fuzz::check(std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1, "rendered size finite, at least 1");
        for (double v : page.initial_transform(true)) dovel_fuzz::check(std::isfinite(v), "transform finite");
        (void)page.resources().get_font("F1");
    }
    const byte_reader::Bytes pw(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    walked_once(file, pw);
    reopen_after(doc, *file, pw);
    update_over(doc, *file, pw);
    if (!file->empty()) {
        std::vector<std::uint8_t> changed = *file;
        changed[changed.size() / 2] ^= 0x01;
        reopen_after(doc, changed, pw);
    }
    return 0;
}
