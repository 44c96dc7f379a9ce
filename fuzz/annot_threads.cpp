// Threads and deletion on every comment of page 0 of a document opened from
// bytes: the first byte chooses which of a reply, a review state, a mark, a
// pop-up (a rectangle or none, open, closed or left), a lock and a deletion
// each comment gets, and with the comment's position the state, pop-up,
// lock and author; the rest is the PDF. A refused change leaves the document
// unchanged; an accepted reply, state or mark is found at the returned
// position; the result saves and reopens.
#include <limits>

#include "annot/lookup.h"
#include "annot/modify.h"
#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"

namespace {

namespace M = dovel_annot::modify;
namespace T = dovel_annot::types;
using dovel_annot::AnnotError;
using dovel_cos::document::Document;

constexpr std::size_t kHeader = 1;
// Comments of page 0 worked on at most.
constexpr std::uint64_t kMaxComments = 64;

// A refusal that is no store failure changes nothing.
template <class T>
void refused_unchanged(const std::expected<T, AnnotError>& r, const Document& before, const Document& after) {
    if (r || r.error().kind() == AnnotError::Kind::Cos) return;
    dovel_fuzz::check(before.modified_objects() == after.modified_objects(), "a refusal changes nothing");
}

std::optional<T::Rect> rect_of(std::uint8_t b) {
    switch (b % 5) {
        case 0: return std::nullopt;
        case 1: return T::Rect{10, 10, 210, 130};
        case 2: return T::Rect{0, 0, 0.5, 80};
        case 3: return T::Rect{0, 0, std::numeric_limits<double>::infinity(), 1};
        default: return T::Rect{1e7, 0, 5, 5};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader) return 0;
    dovel_fuzz::Input head(data, kHeader);
    auto opened = Document::open_with_stream_limit(dovel_fuzz::buffer({data + kHeader, size - kHeader}), std::nullopt,
                                                   dovel_fuzz::kDecodeLimit);
    if (!opened) return 0;
    Document doc = std::move(*opened);
    auto pages = dovel_annot::lookup::page_refs(doc);
    if (!pages || pages->empty()) return 0;
    const std::uint8_t choice = head.byte();
    const T::Meta meta{"fuzz", "D:20240102030405Z"};
    const std::uint64_t count = std::min<std::uint64_t>(dovel_annot::lookup::annots(doc, pages->front()).size(), kMaxComments);
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto popup_open = static_cast<M::PopupOpen>((choice + i) % 3);
        const auto popup_rect = rect_of(static_cast<std::uint8_t>(choice / 3 + i));
        const auto state = static_cast<T::ReviewState::Value>((choice + i) % 5);
        const bool lock = ((choice >> 7) + i) % 2 == 0;
        const std::string author = i % 2 ? " Ann " : "";
        const auto check_added = [&](const std::expected<std::uint64_t, AnnotError>& r, const Document& before) {
            refused_unchanged(r, before, doc);
            if (r) dovel_fuzz::check(dovel_annot::lookup::annot_ref(doc, 0, *r).has_value(), "a new reply is found");
        };
        // A direct comment becomes an object when first addressed; that
        // happens before any refusal.
        (void)dovel_annot::lookup::annot_ref(doc, 0, i);
        Document before = doc;
        if (choice & 1) check_added(M::add_reply(doc, 0, i, "reply", author, meta), before);
        before = doc;
        if (choice & 2) check_added(M::set_review_state(doc, 0, i, state, author, meta), before);
        before = doc;
        if (choice & 4) check_added(M::set_marked(doc, 0, i, (choice & 8) != 0, author, meta), before);
        before = doc;
        if (choice & 16) refused_unchanged(M::set_popup(doc, 0, i, popup_rect, popup_open), before, doc);
        before = doc;
        if (choice & 32) refused_unchanged(M::set_locked(doc, 0, i, lock), before, doc);
        before = doc;
        if (choice & 64) {
            auto r = M::delete_annotation(doc, 0, i);
            refused_unchanged(r, before, doc);
        }
    }
    auto bytes = dovel_cos::writer::write_full(doc, {});
    if (bytes) {
        auto reopened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        dovel_fuzz::check(reopened.has_value(), "the saved result reopens");
    }
    return 0;
}
