/*
 * Turns JSON tool calls into object selections, page edits and clipboard work, and turns the
 * results back into JSON. Object_list hands out the kind, index and generation that a later move
 * or copy sends back, and object_targets is the one reader of those references for both. Edits are
 * built first and then go through Automation::apply, whose JSON answer gains a count before it is
 * returned. Copy and paste share the clipboard held by the Automation object, so a copy has to
 * succeed before a paste can.
 */
#include "automation/object_tools.h"

#include <fmt/format.h>

#include <cmath>

#include "automation/args.h"
#include "automation/view.h"
#include "engine/object_clip.h"

namespace dovel_automation::object_tools {

namespace {

using dovel_automation::json::Args;
using dovel_edit::objects::EditableObject;
using dovel_edit::objects::ObjectKind;
using dovel_edit::objects::ObjectTarget;
using error::ToolError;
using nlohmann::json;

// Largest displayed offset, either way.
constexpr double kMaxObjectOffset = 1'000'000'000.0;

// Argument errors report a malformed call. The failure helper below reports a well-formed call
// that the document or clipboard can't satisfy at the moment.
std::unexpected<ToolError> object_argument(std::string text) {
    return std::unexpected(ToolError::argument(std::move(text)));
}
std::unexpected<ToolError> object_failure(std::string text) {
    return std::unexpected(ToolError::failure(std::move(text)));
}

// These words must stay the same as the ones object_targets compares against, or a listed
// reference could not be sent back. The return after the switch serves a value outside the three
// enumerators.
const char* object_kind_word(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Added: return "added";
        case ObjectKind::Text: return "text";
        case ObjectKind::Image: return "image";
    }
    return "added";
}

// Page is zero-based here, as in the rest of the code behind the JSON boundary. An empty page is a
// success with no rows, so callers that need at least one object check for it themselves.
std::expected<std::vector<EditableObject>, ToolError> object_rows(const dovel_engine::document::Document& doc,
                                                             std::uint64_t page) {
    if (!doc.editor) return object_failure("the document can't be read");
    auto objects = dovel_edit::objects::editable_objects(doc.editor->cos, page);
    if (!objects) return object_failure(objects.error().message());
    return std::move(*objects);
}

// A present, non-null member.
const json* object_member(const json& args, std::string_view key) {
    // An explicit null counts as left out, so {"all": null} falls through to reading "objects".
    const json* v = Args(args).get(key);
    return v && !v->is_null() ? v : nullptr;
}

}  // namespace

// Reads the selection in a fixed order: generation, then "all", then "objects", and the first
// problem found is the one reported. It checks the form of each reference but not whether the
// object exists or is named twice; the objects are listed here only for "all".
std::expected<std::vector<ObjectTarget>, ToolError> object_targets(Automation& a, const json& args,
                                                                   std::uint64_t page) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    // The check is optional: a call without a generation is taken against the document as it is
    // now.
    if (const json* g = object_member(args, "generation")) {
        // A float such as 1.5 fails the first test. A signed value is read as signed, so -1 is
        // refused here and does not wrap to a huge number in the comparison below.
        if (!g->is_number_integer() || (g->is_number_integer() && !g->is_number_unsigned() && g->get<std::int64_t>() < 0))
            return object_argument("generation must be a non-negative integer from object_list");
        if (g->get<std::uint64_t>() != (*doc)->display_generation)
            return object_failure("the document changed; call object_list again");
    }
    if (const json* all = object_member(args, "all")) {
        if (!all->is_boolean()) return object_argument("all must be true or false");
        if (all->get<bool>()) {
            // Only a true "all" conflicts with "objects"; a false one goes on to read the list.
            if (object_member(args, "objects")) return object_argument("give objects or all, not both");
            auto objects = object_rows(**doc, page);
            if (!objects) return std::unexpected(objects.error());
            // The same limits as for an explicit list, so "all" can't be used to select more than
            // kMaxSelection objects.
            if (objects->empty() || objects->size() > dovel_edit::objects::kMaxSelection)
                return object_failure(fmt::format("page {} has {} objects; select 1–1000", page + 1, objects->size()));
            std::vector<ObjectTarget> out;
            for (const auto& o : *objects) out.push_back(o.target);
            return out;
        }
    }
    const json* objects = object_member(args, "objects");
    if (!objects || !objects->is_array() || objects->empty() || objects->size() > dovel_edit::objects::kMaxSelection)
        return object_argument("objects must contain 1–1000 references from object_list (or pass all: true)");
    std::vector<ObjectTarget> out;
    for (const json& entry : *objects) {
        if (!entry.is_object()) return object_argument("each object must contain kind and index");
        // Unknown keys are refused, so a misspelt member is reported and not silently ignored.
        for (const auto& [key, value] : entry.items())
            if (key != "kind" && key != "index") return object_argument("an object reference accepts only kind and index");
        ObjectTarget t;
        const auto kind = entry.find("kind");
        // A missing or non-string kind ends in the same refusal as an unknown word. The match is
        // case-sensitive, so "Text" is refused.
        const std::string word = kind != entry.end() && kind->is_string() ? kind->get<std::string>() : "";
        if (word == "added") t.kind = ObjectKind::Added;
        else if (word == "text") t.kind = ObjectKind::Text;
        else if (word == "image") t.kind = ObjectKind::Image;
        else return object_argument("object kind must be added, text or image (see object_list)");
        const auto index = entry.find("index");
        // Unsigned values are compared as unsigned, so one above the signed range is not misread
        // as negative. A float is refused even when whole, as with 2.0.
        const bool whole = index != entry.end() && index->is_number_integer() &&
                           (index->is_number_unsigned() ? index->get<std::uint64_t>() >= 1 : index->get<std::int64_t>() >= 1);
        if (!whole) return object_argument("object index must be a positive integer from object_list");
        // From 1-based to zero-based: 3 becomes 2. The check above rules out 0, which would wrap.
        t.index = index->get<std::uint64_t>() - 1;
        out.push_back(t);
    }
    return out;
}

Output object_list(Automation& a, std::string_view, const json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const auto& pages = (*doc)->info().pages;
    // Must come before pages[*page] is used in the loop.
    if (*page >= pages.size()) return object_argument("the page no longer exists");
    auto objects = object_rows(**doc, *page);
    if (!objects) return std::unexpected(objects.error());
    json rows = json::array();
    for (const auto& o : *objects) {
        const dispatch::Rect4 user{static_cast<float>(o.rect[0]), static_cast<float>(o.rect[1]),
                                   static_cast<float>(o.rect[2]), static_cast<float>(o.rect[3])};
        json row = json::object();
        row["kind"] = object_kind_word(o.target.kind);
        row["index"] = o.target.index + 1;
        row["type"] = o.object_type;
        // The stored rectangle is in the page's user space; callers see it in displayed
        // coordinates, the same space object_move takes its offset in.
        row["rect"] = dispatch::rounded_rect(dispatch::user_rect_to_view(pages[*page], user));
        row["text"] = o.text ? json(*o.text) : json(nullptr);
        rows.push_back(std::move(row));
    }
    json out = json::object();
    out["count"] = objects->size();
    out["generation"] = (*doc)->display_generation;
    out["objects"] = std::move(rows);
    out["page"] = *page + 1;
    return one(std::move(out));
}

Output object_move(Automation& a, std::string_view, const json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto targets = object_targets(a, args, *page);
    if (!targets) return std::unexpected(targets.error());
    const json* offset = Args(args).get("offset");
    // Finiteness is tested before the size limit, and the limit itself is allowed.
    auto good = [](const json& v) {
        return v.is_number() && std::isfinite(v.get<double>()) && std::fabs(v.get<double>()) <= kMaxObjectOffset;
    };
    // The order matters: the elements are read only once the value is known to be an array of two.
    // A null or missing offset gets the same message.
    if (!offset || !offset->is_array() || offset->size() != 2 || !good((*offset)[0]) || !good((*offset)[1]))
        return object_argument("offset must contain two finite numbers [dx, dy] in displayed points");
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    // Converts the displayed offset to the vector the edit needs for this page, so this depends on
    // the document as well as the two numbers.
    auto vector =
        dovel_engine::object_clip::object_move_offset(**doc, *page, (*offset)[0].get<double>(), (*offset)[1].get<double>());
    if (!vector) return object_failure(vector.error());
    // Taken now because the targets are moved into the edit on the next line.
    const std::size_t count = targets->size();
    auto done = a.apply(args, dovel_engine::edit::MoveObjects{*page, std::move(*targets), *vector});
    if (!done) return std::unexpected(done.error());
    (*done)["moved"] = count;
    return one(std::move(*done));
}

Output object_copy(Automation& a, std::string_view, const json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto targets = object_targets(a, args, *page);
    if (!targets) return std::unexpected(targets.error());
    bool cut = false;
    if (const json* c = object_member(args, "cut")) {
        if (!c->is_boolean()) return object_argument("cut must be true or false");
        cut = c->get<bool>();
    }
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    // Asked only for a cut, and before anything is copied, so a refused cut leaves the clipboard
    // as it was.
    if (cut && !(*doc)->allows_modification())
        return object_failure(
            "the document's security settings don't allow changes; open it with the owner password to make this "
            "change");
    // The targets are passed without a move because a cut uses them again for the delete.
    auto clip = dovel_engine::object_clip::copy_objects(**doc, *page, *targets);
    if (!clip) return std::unexpected(error::failed(clip.error()));
    // The count and text are read before the clip is moved into the clipboard below.
    const std::size_t copied = (*clip)->copied.objects.size();
    const std::string text = dovel_engine::object_clip::text(**clip);
    // The clipboard is filled before the delete is tried, so if the delete fails the copied
    // objects can still be pasted.
    a.object_clipboard().emplace(std::move(*clip));
    if (!cut) {
        json out = json::object();
        out["copied"] = copied;
        out["text"] = text;
        return one(std::move(out));
    }
    auto edit = dovel_engine::object_clip::delete_objects(*page, std::move(*targets));
    if (!edit) return object_failure("nothing to cut");
    auto done = a.apply(args, std::move(*edit));
    if (!done) return std::unexpected(done.error());
    (*done)["copied"] = copied;
    (*done)["text"] = text;
    return one(std::move(*done));
}

Output object_paste(Automation& a, std::string_view, const json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    // A reference, so paste works on the stored clipboard itself and what it holds carries over
    // from one call to the next.
    auto& clipboard = a.object_clipboard();
    if (!clipboard) return object_failure("copy objects first (object_copy)");
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    auto edit = clipboard->paste(**doc, *page);
    if (!edit) return object_failure(edit.error());
    const std::size_t count = clipboard->clip().copied.objects.size();
    auto done = a.apply(args, std::move(*edit));
    if (!done) return std::unexpected(done.error());
    (*done)["pasted"] = count;
    return one(std::move(*done));
}

}  // namespace dovel_automation::object_tools
