// The content walk of the accessibility checker: what each selected page
// draws outside tagged or artifact marked content, which fonts its text
// selects, whether any text or image is drawn, and which pages could not be
// read to the end. Form XObjects are entered (at most 12 levels, never one
// inside itself), paid from the page's decode budget.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <unordered_set>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "cos/object.h"

namespace dovel_a11y::untagged {

using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;

// A Do is followed from content at most this deep (the page is depth 0).
inline constexpr std::uint32_t kMaxFormDepth = 11;

// What the walks of the selected pages found.
struct Scan {
    std::map<std::size_t, std::uint64_t> untagged;      // page → untagged items (at least 1)
    std::map<std::size_t, std::set<ObjRef>> fonts;      // page → fonts its text selects
    std::set<std::size_t> unread;                       // pages not read to the end
    bool has_text = false;
    bool has_images = false;
};

// The walk of one page.
struct Walk {
    const Document& doc;
    Scan& scan;
    std::unordered_set<ObjRef> open_forms;
    DecodeBudget& budget;
    std::size_t page = 0;

    Walk(const Document& d, Scan& s, DecodeBudget& b, std::size_t index) : doc(d), scan(s), budget(b), page(index) {}

    // Walks the operations of `bytes` drawn with `resources`; `inherited`
    // is whether the caller's marked state tags everything drawn here.
    void content(std::span<const std::uint8_t> bytes, const Dict& resources, bool inherited, std::uint32_t depth);

    // The value under the key, resolved: a copy of a dictionary (or of a
    // stream's dictionary), else an empty dictionary.
    static Dict sub(const Document& doc, const Dict& dict, std::string_view key);
};

// The checker's walk of one page: the page's content read under a fresh
// page budget (the page is unread when that ran out), then walked from the
// page's resources.
void scan_page(const Document& doc, const Dict& page, std::size_t index, Scan& scan);

}  // namespace dovel_a11y::untagged
