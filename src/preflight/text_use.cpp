/*
 * Runs through decoded content operators and records, per font object, which character codes are
 * shown and whether visibly. Pages come first, with their content streams run in sequence, then
 * the Form streams of the object list. One walker does both, so the decode budget and the font
 * table are shared by the whole document, while the current font, the rendering mode and the saved
 * states start over for each page and Form.
 */
#include "preflight/text_use.h"

#include <algorithm>
#include <string_view>

#include "content/ops.h"
#include "preflight/actions.h"

namespace dovel_preflight {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// Levels of q nesting whose rendering mode is remembered.
constexpr std::size_t kMaxSaved = 64;

// Follows just the graphics state that decides how text counts: font and rendering mode, with q
// and Q. A Do operator is not followed; Forms are run separately from the object list.
class Walker {
public:
    Walker(const Lookup& lookup, TextUse& use) : lookup_(lookup), use_(use) {}

    // One content stream drawn with `resources` (may be null).
    void run(const Object& stream, const Dict* resources) {
        const auto* s = stream.as_stream();
        if (s == nullptr || left_ == 0) return;
        auto decoded = s->decoded_within(left_);
        if (!decoded) return;
        // Clamped so the unsigned budget stops at 0 instead of wrapping round; at 0 later streams
        // are skipped.
        left_ -= std::min<std::uint64_t>(left_, decoded->size());
        dovel_content::Ops ops(*decoded);
        dovel_content::Op op;
        while (ops.next_into(op)) step(op, resources);
    }

    // Call before each page or Form, but not between the content streams of one page, which
    // continue each other's state. The decode budget is deliberately left as it is.
    void reset() {
        font_ = nullptr;
        mode_ = 0;
        saved_.clear();
    }

private:
    void step(const dovel_content::Op& op, const Dict* resources) {
        const std::string_view o = op.operator_;
        if (o == "q") {
            if (saved_.size() < kMaxSaved) saved_.push_back({font_, mode_});
        } else if (o == "Q") {
            if (!saved_.empty()) {
                font_ = saved_.back().first;
                mode_ = saved_.back().second;
                saved_.pop_back();
            }
        } else if (o == "Tr") {
            if (!op.operands.empty())
                if (const auto m = op.operands.back().as_int()) mode_ = *m;
        } else if (o == "Tf") {
            // Cleared first, so after a Tf that finds no font, text is ignored instead of being
            // credited to the previous font.
            font_ = nullptr;
            const auto name = op.name_back(1);
            if (name && resources != nullptr) select(*name, *resources);
        } else if (o == "Tj" || o == "'" || o == "\"") {
            // The string is the last operand, also for the double quote operator, which takes two
            // spacing numbers before it.
            if (!op.operands.empty()) show(op.operands.back());
        } else if (o == "TJ") {
            if (!op.operands.empty())
                if (const auto* a = op.operands.back().as_array())
                    for (const auto& e : *a) show(e);
        }
    }

    void select(std::string_view name, const Dict& resources) {
        const Held fonts = resolved_entry(lookup_, resources, "Font");
        const Dict* fd = dict_of(*fonts);
        const auto* entry = fd ? fd->get(name) : nullptr;
        const auto ref = entry ? entry->as_ref() : std::nullopt;
        // Uses are keyed by object reference, so a font written directly in the resources is not
        // followed.
        if (!ref) return;
        auto it = use_.find(*ref);
        if (it == use_.end()) {
            // At the limit a new font is left unselected; fonts already in the table can still be
            // chosen.
            if (use_.size() >= kMaxFontsTracked) return;
            FontUse fresh;
            const Held f = lookup_.held(*entry);
            const Dict* d = dict_of(*f);
            bool record = true;
            if (d != nullptr && d->name("Subtype") == "Type0") {
                const Held enc = resolved_entry(lookup_, *d, "Encoding");
                fresh.two_byte = enc->is_name("Identity-H") || enc->is_name("Identity-V");
                record = fresh.two_byte;
            }
            // For a Type 0 font with another encoding `codes` stays empty, which show() takes as a
            // sign to record visibility alone.
            if (record) fresh.codes.assign(fresh.two_byte ? 65536 : 256, false);
            it = use_.emplace(*ref, std::move(fresh)).first;
        }
        // The pointer, and its copies in `saved_`, survive later insertions because an
        // unordered_map keeps its elements in place when it rehashes.
        font_ = &it->second;
    }

    void show(const Object& value) {
        const auto* s = value.as_string();
        if (s == nullptr || font_ == nullptr || s->bytes.empty()) return;
        if (mode_ == 3) {
            font_->invisible = true;
            return;
        }
        font_->visible = true;
        if (font_->codes.empty()) return;
        const auto& b = s->bytes;
        if (font_->two_byte) {
            // High byte first: bytes 01 02 set flag 258. An odd last byte is ignored.
            for (std::size_t i = 0; i + 1 < b.size(); i += 2) font_->codes[std::size_t{b[i]} << 8 | b[i + 1]] = true;
        } else {
            for (const auto c : b) font_->codes[c] = true;
        }
    }

    const Lookup& lookup_;
    TextUse& use_;
    FontUse* font_ = nullptr;
    std::int64_t mode_ = 0;
    std::vector<std::pair<FontUse*, std::int64_t>> saved_;
    std::uint64_t left_ = kTextUseBudget;
};

}  // namespace

TextUse text_use(const Lookup& lookup, const ObjectList& list, const std::vector<dovel_model::Page>& pages) {
    TextUse use;
    Walker walker(lookup, use);
    for (const auto& page : pages) {
        // Must outlive the runs below, which use a pointer into it.
        const Held res = resolved_entry(lookup, page.dict, "Resources");
        walker.reset();
        for (const ObjRef c : content_references(lookup, page.dict.get("Contents"))) {
            const SharedObject stream = lookup.get(c);
            if (stream) walker.run(*stream, dict_of(*res));
        }
    }
    for (const auto& [ref, object] : list) {
        const auto* s = object->as_stream();
        if (s == nullptr || s->dict.name("Subtype") != "Form") continue;
        const Held res = resolved_entry(lookup, s->dict, "Resources");
        walker.reset();
        walker.run(*object, dict_of(*res));
    }
    return use;
}

}  // namespace dovel_preflight
