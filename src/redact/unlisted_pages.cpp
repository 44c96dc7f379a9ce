// The structure tree's references to page objects the page tree no longer
// lists: a page replaced by another (a form laid out anew, say) keeps its
// content, and the tree alone would carry it into every saved file.
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/pages.h"
#include "redact/page.h"
#include "redact/sanitize_owned.h"
#include "redact/tags.h"

namespace dovel_redact::tags {

namespace {

using dovel_cos::object::Array;

constexpr std::size_t kMaxNesting = 64;

class Cut {
public:
    explicit Cut(Document& doc) : doc_(doc) {
        for (const auto& p : dovel_model::pages(doc)) listed_.insert(p.reference);
    }

    std::expected<std::uint64_t, RedactError> run(const Object& root) {
        std::vector<std::pair<Object, bool>> stack{{root, false}};
        std::unordered_set<ObjRef> seen;
        std::uint64_t changes = 0;
        while (!stack.empty()) {
            auto [value, inherited] = std::move(stack.back());
            stack.pop_back();
            const auto ref = value.as_ref();
            if (!ref) continue;
            if (!seen.insert(*ref).second) continue;
            if (seen.size() > kMaxVisited) return std::unexpected(RedactError(RedactError::TagsUncleanable{}));
            const auto object = doc_.get(ref->num, ref->generation);
            if (!object) continue;
            Object copy = *object;
            auto changed = clean(copy, inherited, 0, stack);
            if (!changed) return std::unexpected(std::move(changed.error()));
            if (*changed == 0) continue;
            if (auto stored = doc_.set_existing(ref->num, ref->generation, std::move(copy)); !stored)
                return std::unexpected(RedactError(std::move(stored.error())));
            changes += *changed;
        }
        return changes;
    }

private:
    // A reference to a page object the page tree does not list.
    bool unlisted(const Object* value) {
        const auto ref = value ? value->as_ref() : std::nullopt;
        if (!ref || listed_.contains(*ref)) return false;
        if (const auto it = answers_.find(*ref); it != answers_.end()) return it->second;
        const auto object = doc_.get(ref->num, ref->generation);
        const Dict* d = dict_of(object.get());
        const bool page = d && d->name("Type") == std::optional<std::string_view>("Page");
        answers_.emplace(*ref, page);
        return page;
    }

    // A marked-content or object reference (direct or not) into a page that
    // is gone: its own /Pg, or the element's when it has none, or the owner
    // of the form it names.
    bool reference_into_gone(const Object& kid, bool page_gone) {
        const auto resolved = doc_.resolve(kid);
        const Dict* d = dict_of(resolved.get());
        if (!d) return false;
        const bool reference = d->contains("MCID") || d->contains("Obj");
        if (!reference) return false;
        if (unlisted(d->get("StmOwn"))) return true;
        return d->contains("Pg") ? unlisted(d->get("Pg")) : page_gone;
    }

    std::expected<std::uint64_t, RedactError> clean(Object& value, bool inherited, std::size_t depth,
                                                    std::vector<std::pair<Object, bool>>& stack) {
        if (depth > kMaxNesting) return std::unexpected(RedactError(RedactError::TagsUncleanable{}));
        Dict* dict = value.as_dict_mut();
        if (!dict) {
            if (auto* s = value.as_stream_mut()) dict = &s->dict;
        }
        if (!dict) return 0;
        std::uint64_t changes = 0;
        bool page_gone = inherited;
        if (const Object* pg = dict->get("Pg")) {
            page_gone = unlisted(pg);
            if (page_gone) dict->remove("Pg"), ++changes;
        }
        if (unlisted(dict->get("StmOwn"))) dict->remove("StmOwn"), ++changes;
        Object* kids = dict->get_mut("K");
        if (!kids) return changes;
        const auto keep = [&](Object& kid) -> std::expected<bool, RedactError> {
            if (kid.as_int()) return !page_gone;
            if (reference_into_gone(kid, page_gone)) return false;
            if (kid.as_ref()) {
                stack.emplace_back(kid, page_gone);
                return true;
            }
            auto inner = clean(kid, page_gone, depth + 1, stack);
            if (!inner) return std::unexpected(std::move(inner.error()));
            changes += *inner;
            return true;
        };
        if (Array* array = kids->as_array_mut()) {
            Array kept;
            for (Object& kid : *array) {
                auto k = keep(kid);
                if (!k) return std::unexpected(std::move(k.error()));
                if (*k)
                    kept.push_back(std::move(kid));
                else
                    ++changes;
            }
            *array = std::move(kept);
        } else {
            auto k = keep(*kids);
            if (!k) return std::unexpected(std::move(k.error()));
            if (!*k) dict->remove("K"), ++changes;
        }
        return changes;
    }

    Document& doc_;
    std::unordered_set<ObjRef> listed_;
    std::unordered_map<ObjRef, bool> answers_;
};

}  // namespace

std::expected<std::uint64_t, RedactError> drop_unlisted_pages(Document& doc) {
    const auto catalog = sanitize::catalog(doc);
    if (!catalog) return 0;
    const Object* root = catalog->second.get("StructTreeRoot");
    if (!root || !root->as_ref()) return 0;
    return Cut(doc).run(*root);
}

}  // namespace dovel_redact::tags
