// References to page objects the page tree no longer lists: a page replaced
// by another (a form laid out anew, say) keeps its content, and the
// structure tree, a bookmark, the open action or an annotation's /P alone
// would carry it into every saved file.
#include <algorithm>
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

// The page objects of the document the page tree does not list, and whether
// a reference names one. Most documents have none, and then nothing is
// walked.
class Unlisted {
public:
    explicit Unlisted(const Document& doc) {
        std::unordered_set<ObjRef> listed;
        for (const auto& p : dovel_model::pages(doc)) listed.insert(p.reference);
        for (const std::uint32_t n : doc.object_numbers()) {
            const ObjRef ref{n, doc.generation(n)};
            if (listed.contains(ref)) continue;
            const auto object = doc.get(ref.num, ref.generation);
            const Dict* d = dict_of(object.get());
            if (d && d->name("Type") == std::optional<std::string_view>("Page")) gone_.insert(ref);
        }
    }

    bool empty() const { return gone_.empty(); }
    bool operator()(ObjRef ref) const { return gone_.contains(ref); }
    bool operator()(const Object* value) const {
        const auto ref = value ? value->as_ref() : std::nullopt;
        return ref && gone_.contains(*ref);
    }

private:
    std::unordered_set<ObjRef> gone_;
};

// The structure tree: /Pg and /StmOwn naming such a page go, and so do the
// kids that are content of it (marked-content ids, marked-content and object
// references).
class Cut {
public:
    Cut(Document& doc, const Unlisted& unlisted) : doc_(doc), unlisted_(unlisted) {}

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
    // A marked-content or object reference (direct or not) into a page that
    // is gone: its own /Pg, or the element's when it has none, or the owner
    // of the form it names.
    bool reference_into_gone(const Object& kid, bool page_gone) {
        const auto resolved = doc_.resolve(kid);
        const Dict* d = dict_of(resolved.get());
        if (!d) return false;
        const bool reference = d->contains("MCID") || d->contains("Obj");
        if (!reference) return false;
        if (unlisted_(d->get("StmOwn"))) return true;
        return d->contains("Pg") ? unlisted_(d->get("Pg")) : page_gone;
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
            page_gone = unlisted_(pg);
            if (page_gone) dict->remove("Pg"), ++changes;
        }
        if (unlisted_(dict->get("StmOwn"))) dict->remove("StmOwn"), ++changes;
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
    const Unlisted& unlisted_;
};

// Every other reference to such a page, in every object the trailer reaches
// without passing through one: a key naming the page goes from its
// dictionary (/P, /Pg, /StmOwn, /Dest, /D, /OpenAction), a destination into
// it goes with its key, and in an array either becomes null, so name trees
// keep their pairs. The pages themselves are not walked, nor the kids of
// page-tree nodes changed.
class Unreach {
public:
    Unreach(Document& doc, const Unlisted& unlisted) : doc_(doc), gone_(unlisted) {}

    std::expected<std::uint64_t, RedactError> run() {
        std::vector<ObjRef> stack;
        for (const auto& [key, value] : doc_.trailer) collect(value, stack, 0);
        std::unordered_set<ObjRef> seen;
        std::uint64_t changes = 0;
        while (!stack.empty()) {
            const ObjRef ref = stack.back();
            stack.pop_back();
            if (!seen.insert(ref).second) continue;
            if (seen.size() > kMaxVisited) return std::unexpected(RedactError(RedactError::TagsUncleanable{}));
            const auto object = doc_.get(ref.num, ref.generation);
            if (!object || gone_(ref)) continue;
            collect(*object, stack, 0);
            // A page-tree node keeps its kids: one our page list leaves out
            // is the tree's own business (and the pages it lists stay).
            const Dict* dict = dict_of(object.get());
            if (dict && (dict->name("Type") == std::optional<std::string_view>("Pages") || dict->contains("Kids")))
                continue;
            if (!names_gone(*object, 0)) continue;
            Object copy = *object;
            auto changed = clean(copy, 0);
            if (!changed) return std::unexpected(std::move(changed.error()));
            if (auto stored = doc_.set_existing(ref.num, ref.generation, std::move(copy)); !stored)
                return std::unexpected(RedactError(std::move(stored.error())));
            changes += *changed;
        }
        return changes;
    }

private:
    // A reference to a gone page, or a destination array into one.
    bool into_gone(const Object& value) {
        if (const auto ref = value.as_ref()) return gone_(*ref);
        const Array* array = value.as_array();
        if (!array || array->empty()) return false;
        const auto first = (*array)[0].as_ref();
        return first && gone_(*first);
    }

    // Whether the value holds such a reference (most objects don't, and are
    // not copied).
    bool names_gone(const Object& value, std::size_t depth) {
        if (depth > kMaxNesting) return true;  // clean() refuses it
        if (const Array* array = value.as_array())
            return std::any_of(array->begin(), array->end(), [&](const Object& e) {
                return into_gone(e) || (!e.as_ref() && names_gone(e, depth + 1));
            });
        const Dict* dict = dict_of(&value);
        return dict && std::any_of(dict->begin(), dict->end(), [&](const auto& entry) {
                   return into_gone(entry.second) || (!entry.second.as_ref() && names_gone(entry.second, depth + 1));
               });
    }

    std::expected<std::uint64_t, RedactError> clean(Object& value, std::size_t depth) {
        if (depth > kMaxNesting) return std::unexpected(RedactError(RedactError::TagsUncleanable{}));
        std::uint64_t changes = 0;
        if (Array* array = value.as_array_mut()) {
            for (Object& e : *array) {
                if (into_gone(e)) {
                    e = Object::null();
                    ++changes;
                } else if (!e.as_ref()) {
                    auto inner = clean(e, depth + 1);
                    if (!inner) return inner;
                    changes += *inner;
                }
            }
            return changes;
        }
        Dict* dict = value.as_dict_mut();
        if (!dict) {
            if (auto* s = value.as_stream_mut()) dict = &s->dict;
        }
        if (!dict) return 0;
        std::vector<std::string> doomed;
        std::vector<std::string> inside;
        for (const auto& [key, v] : *dict) {
            if (into_gone(v))
                doomed.emplace_back(key.view());
            else if (v.as_array() || v.as_dict())
                inside.emplace_back(key.view());
        }
        for (const auto& key : doomed) dict->remove(key), ++changes;
        for (const auto& key : inside) {
            auto inner = clean(*dict->get_mut(key), depth + 1);
            if (!inner) return inner;
            changes += *inner;
        }
        return changes;
    }

    void collect(const Object& value, std::vector<ObjRef>& stack, std::size_t depth) {
        if (depth > kMaxNesting) return;
        if (const auto ref = value.as_ref()) {
            stack.push_back(*ref);
        } else if (const Array* array = value.as_array()) {
            for (const Object& e : *array) collect(e, stack, depth + 1);
        } else if (const Dict* dict = dict_of(&value)) {
            for (const auto& [key, v] : *dict) collect(v, stack, depth + 1);
        }
    }

    Document& doc_;
    const Unlisted& gone_;
};

}  // namespace

std::expected<std::uint64_t, RedactError> drop_unlisted_pages(Document& doc) {
    std::uint64_t changes = 0;
    const auto catalog = sanitize::catalog(doc);
    if (!catalog) return 0;
    const Unlisted unlisted(doc);
    if (unlisted.empty()) return 0;
    if (const Object* root = catalog->second.get("StructTreeRoot"); root && root->as_ref()) {
        auto cut = Cut(doc, unlisted).run(*root);
        if (!cut) return cut;
        changes += *cut;
    }
    auto others = Unreach(doc, unlisted).run();
    if (!others) return others;
    return changes + *others;
}

}  // namespace dovel_redact::tags
