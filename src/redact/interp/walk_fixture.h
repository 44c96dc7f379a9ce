// Test-only: runs the redaction walk over hand-written content streams.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cos/image_budget.h"
#include "redact/interp/walk.h"
#include "redact/test_util.h"

namespace dovel_redact::interp::fixture {

// A one-page document whose page holds `resources` (the text inside
// << >>) and the further objects given (number, body), numbered from 4.
struct Doc {
    // Starts empty and is replaced in the constructor once the page has been built.
    Document doc = Document::new_empty();
    Dict resources;
    explicit Doc(const std::string& resources_text = "", const std::vector<std::string>& objects = {}) {
        auto b = test_util::one_page("/Resources << " + resources_text + " >>");
        // Objects are numbered by position, so objects[0] is "4 0 R" and objects[2] is "6 0 R" in
        // the resource text and in each other.
        for (std::size_t i = 0; i < objects.size(); ++i) b.object(static_cast<std::uint32_t>(4 + i), objects[i]);
        doc = test_util::open_built(b);
        auto page = doc.get(3, 0);
        // The resources are copied out, through a reference if there is one; they stay empty when
        // object 3 or its /Resources is no dictionary.
        if (const Dict* d = dict_of(page.get()))
            if (const Object* r = d->get("Resources")) {
                auto held = doc.resolve(*r);
                if (const Dict* rd = dict_of(held.get())) resources = *rd;
            }
    }
};

// Settings copied onto the scope before the walk; the defaults leave counting and layer removal
// off and set no visible area.
struct Options {
    bool count_only = false;
    std::optional<Rect> visible_area;
    bool drop_hidden_layers = false;
    RefSet hidden_groups;
};

inline Options counting() {
    Options o;
    o.count_only = true;
    return o;
}
inline Options sanitising(const Rect& visible) {
    Options o;
    o.visible_area = visible;
    return o;
}

// Holds copies of what the scope collected, because the scope itself ends when walk() returns.
struct Result {
    Output out;
    Tally tally;
    std::vector<std::string> runs;
    bool incomplete = false;
    std::uint64_t hidden_count = 0;
    RefSet kept_hidden_groups;

    // The new text of stream i, or "<unchanged>".
    std::string stream(std::size_t i) const {
        // An index past the last stream reads as unchanged too.
        if (i >= out.streams.size() || !out.streams[i]) return "<unchanged>";
        return std::string(out.streams[i]->begin(), out.streams[i]->end());
    }
    bool unchanged() const {
        // Also true when the walk gave no streams at all.
        for (const auto& s : out.streams)
            if (s) return false;
        return true;
    }
};

inline std::vector<std::vector<std::uint8_t>> bytes_of(const std::vector<std::string>& pieces) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& p : pieces) out.emplace_back(p.begin(), p.end());
    return out;
}

inline Result walk(Doc& d, const std::vector<std::string>& pieces, const std::vector<Rect>& marks,
                   const Options& o = {}) {
    Result r;
    dovel_cos::budget::ImageBudget images(d.doc);
    Scope scope(marks, o.count_only, r.tally, DecodeBudget::page(), images);
    // Set before process runs, since the walk works with this scope while it goes through the
    // content.
    scope.visible_area = o.visible_area;
    scope.drop_hidden_layers = o.drop_hidden_layers;
    scope.hidden_groups = o.hidden_groups;
    const auto bytes = bytes_of(pieces);
    process(r.out, d.doc, scope, bytes, d.resources);
    // The runs are copied only after the flush, so keep this order.
    scope.flush();
    r.runs = scope.runs;
    r.incomplete = scope.incomplete;
    r.hidden_count = scope.hidden_count;
    r.kept_hidden_groups = scope.kept_hidden_groups;
    return r;
}

// The pieces after a walk: new bytes where a stream changed.
inline std::vector<std::string> rewritten(const std::vector<std::string>& pieces, const Result& r) {
    std::vector<std::string> out = pieces;
    // The output may hold fewer streams than there are pieces; a piece without new bytes keeps its
    // own.
    for (std::size_t i = 0; i < out.size() && i < r.out.streams.size(); ++i)
        if (r.out.streams[i]) out[i] = r.stream(i);
    return out;
}

}  // namespace dovel_redact::interp::fixture
