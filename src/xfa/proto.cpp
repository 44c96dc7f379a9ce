/*
 * Writes a template element out again as XML text with its prototypes merged in. resolve sets up
 * one Writer and calls element, which follows use and usehref into a chain of elements, nearest
 * first, writes their merged namespaces and attributes, and calls itself for the merged children.
 * Where two elements of a chain give the same thing, the nearer one wins. The Writer's caches,
 * budgets and flags serve the whole run: flags end as warnings, while an error stops the walk and
 * makes resolve drop the partial text.
 */
#include "xfa/proto.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <span>
#include <unordered_set>

#include <fmt/format.h>

#include "xfa/text.h"

namespace dovel_xfa::proto {

namespace {

using xml::Node;

// An unbound prefix gives false even for an empty uri, so namespaces still writes a declaration
// for it.
bool scope_binds(const Scope& scope, std::optional<std::string_view> prefix, std::string_view uri) {
    for (const auto& [p, u] : scope)
        if (p == prefix) return u == uri;
    return false;
}

std::optional<std::string_view> scope_uri(const Scope& scope, std::optional<std::string_view> prefix) {
    for (const auto& [p, u] : scope)
        if (p == prefix) return u;
    return std::nullopt;
}

// Overwriting keeps one entry per prefix, which lets the lookups above stop at the first match.
void bind(Scope& scope, std::optional<std::string_view> prefix, std::string_view uri) {
    for (auto& [p, u] : scope)
        if (p == prefix) {
            u = uri;
            return;
        }
    scope.emplace_back(prefix, uri);
}

// A SOM index: optional "+", then decimal digits without overflow.
std::optional<std::size_t> som_index(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::size_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Both tests are needed: a number too large sets ec, while "3x" parses as 3 and is refused
    // only because end stops before the x.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool skipped_prefix(std::string_view part) {
    return part == "xfa" || part == "$xfa" || part == "xfa[0]" || part == "template" || part == "$template" ||
           part == "template[0]";
}

// Stops at the cap, so measuring an element with a huge number of children costs no more than the
// budget it is charged to.
std::uint64_t child_count(Node e, std::uint64_t cap) {
    std::uint64_t n = 0;
    for (Node c = e.first_child(); c && n < cap; c = c.next_sibling()) ++n;
    return n;
}

std::string limit_reason(std::uint64_t limit) {
    return fmt::format("would make it larger than {} MB", limit / 1048576);
}

}  // namespace

// Blank text never counts. With elements false, only text can count; with it true, a child that is
// not text is content as well.
bool has_content(Node element, bool elements) {
    for (Node c = element.first_child(); c; c = c.next_sibling()) {
        if (c.is_text()) {
            if (!text::blank(c.text())) return true;
        } else if (elements) {
            return true;
        }
    }
    return false;
}

void escape(std::string_view text, bool attribute, std::string& out) {
    // Start of the run not yet copied. Runs are appended whole: for "a<b" the loop appends "a" and
    // the entity, and the last append adds "b".
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* rep = nullptr;
        switch (c) {
            case '&': rep = "&amp;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            case '"': rep = attribute ? "&quot;" : nullptr; break;
            // An XML reader turns a literal tab or line break in an attribute value into a space;
            // a character reference keeps it.
            case '\t': rep = attribute ? "&#9;" : nullptr; break;
            case '\n': rep = attribute ? "&#10;" : nullptr; break;
            case '\r': rep = attribute ? "&#13;" : nullptr; break;
            default: break;
        }
        if (!rep) continue;
        out.append(text.substr(from, i - from));
        out.append(rep);
        from = i + 1;
    }
    out.append(text.substr(from));
}

// The index is built at the first lookup by walking the whole tree. emplace leaves an existing
// entry alone, so of two elements with the same id the one reached first is found.
std::optional<Node> Writer::by_id(std::string_view id) {
    if (!id_index) {
        id_index.emplace();
        for (Node e = root; e; e = e.next_in(root))
            if (e.is_element())
                if (auto v = e.attribute("id")) id_index->emplace(*v, e);
    }
    const auto it = id_index->find(id);
    if (it == id_index->end()) return std::nullopt;
    return it->second;
}

// Collects the elements a SOM part can mean, in the order the walk meets them. A name starting
// with "#" is compared with the element's local name, any other with its name attribute. A match
// is not searched further inside.
void Writer::step(Node element, std::string_view name, std::size_t index, std::vector<Node>& matches,
                  std::size_t level) {
    // Too deep a level ends the search quietly: what lies below is just not found, and no error is
    // set.
    if (level > kMaxSomLevel) return;
    const bool by_class = name.starts_with('#');
    for (Node c = element.first_element(); c; c = c.next_element()) {
        // For index 2 the walk ends once three matches are held. Nested calls add to the same
        // list, so the count runs across levels.
        if (matches.size() >= index + 1 || error) return;
        if (som_budget == 0) {
            error = fmt::format("need more than {} elements looked at to resolve their SOM references", kSomBudget);
            return;
        }
        // The budget runs down over all lookups of this Writer, not per expression, which bounds
        // the total search work.
        --som_budget;
        const bool match = by_class ? c.local_name() == name.substr(1) : c.attribute("name") == name;
        if (match) {
            matches.push_back(c);
            continue;
        }
        const std::string_view local = c.local_name();
        // These containers are looked through: a field inside a subform without a name is found as
        // if it stood directly under element.
        if (local == "proto" || (local == "subform" && c.attribute("name").value_or("").empty()))
            step(c, name, index, matches, level + 1);
    }
}

std::optional<Node> Writer::som(std::string_view expression) {
    if (expression.size() > kMaxSomLength) return std::nullopt;
    const std::string key(expression);
    if (const auto it = som_cache.find(key); it != som_cache.end()) return it->second;

    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = expression.find('.', start);
        // For the last part dot is npos, which substr takes as everything up to the end.
        parts.push_back(text::trim(expression.substr(start, dot == std::string_view::npos ? dot : dot - start)));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Leading parts that stand for the root are dropped because the walk starts there:
    // "xfa.template.a.b" is walked as a, then b.
    std::size_t first = 0;
    while (first < parts.size() && skipped_prefix(parts[first])) ++first;

    std::optional<Node> result;
    Node current = root;
    bool ok = true;
    std::vector<Node> matches;
    for (std::size_t k = first; k < parts.size() && ok; ++k) {
        const std::string_view part = parts[k];
        const std::size_t bracket = part.find('[');
        const std::string_view name = text::trim(part.substr(0, bracket));
        std::size_t index = 0;
        if (bracket != std::string_view::npos) {
            if (!part.ends_with(']')) {
                ok = false;
                break;
            }
            // For "item[2]" the bracket is at 4 and the size is 7, so one character is taken from
            // position 5. The test for a closing bracket above keeps this length from going below
            // zero.
            const auto parsed = som_index(text::trim(part.substr(bracket + 1, part.size() - bracket - 2)));
            if (!parsed) {
                ok = false;
                break;
            }
            index = *parsed;
        }
        // An empty part, as in "a..b", or a "#" with no class after it makes the whole expression
        // name nothing.
        if (name.empty() || name == "#") {
            ok = false;
            break;
        }
        // The list is reused from part to part and step counts what is already in it, so it must
        // be emptied first.
        matches.clear();
        step(current, name, index, matches, 0);
        if (error || matches.size() <= index) {
            ok = false;
            break;
        }
        current = matches[index];
    }
    // An expression made only of skipped parts leaves current at the root, which is not given as a
    // result.
    if (ok && current != root) result = current;
    // A plain miss is cached as well, so it is searched for once. A search cut short by an error
    // proves nothing and is not stored.
    if (!error) som_cache.emplace(key, result);
    return result;
}

// Finds the element named by usehref or, when that is blank, by use. A usehref that is present but
// fails does not fall back to use.
std::optional<Node> Writer::reference(Node element) {
    std::optional<Node> found;
    const std::string_view usehref = text::trim(element.attribute("usehref").value_or(""));
    if (!usehref.empty()) {
        const std::size_t hash = usehref.find('#');
        if (hash == std::string_view::npos) {
            external_reference = true;
            return std::nullopt;
        }
        const std::string_view uri = text::trim(usehref.substr(0, hash));
        // Only "#..." and ".#..." mean this document; any other address is flagged and not
        // followed.
        if (!uri.empty() && uri != ".") {
            external_reference = true;
            return std::nullopt;
        }
        const std::string_view fragment = text::trim(usehref.substr(hash + 1));
        // For "som(a.b)", 8 characters long, the expression is the 3 characters from position 4.
        if (fragment.size() > 4 && fragment.starts_with("som(") && fragment.ends_with(')'))
            found = som(text::trim(fragment.substr(4, fragment.size() - 5)));
        else
            found = by_id(fragment);
    } else {
        const std::string_view use = text::trim(element.attribute("use").value_or(""));
        if (use.empty()) return std::nullopt;
        if (use.starts_with('#')) {
            found = by_id(text::trim(use.substr(1)));
        } else {
            // A use without "#" is read as a SOM expression first and as a plain id only if that
            // finds nothing.
            found = som(use);
            if (!found && !error) found = by_id(use);
        }
    }
    if (error) return std::nullopt;
    // The target must be the same kind of element, since its attributes and children are merged
    // into this one.
    if (!found || found->local_name() != element.local_name()) {
        names_nothing = true;
        return std::nullopt;
    }
    // Only a direct reference to itself is caught here; longer loops are caught where element
    // builds its chain.
    if (*found == element) {
        loop_cut = true;
        return std::nullopt;
    }
    return found;
}

// The same prototype can be reached from many elements, so the answer is kept, including that
// there is none. After an error nothing is stored.
std::optional<Node> Writer::prototype_of(Node element) {
    if (const auto it = prototype_cache.find(element); it != prototype_cache.end()) return it->second;
    auto found = reference(element);
    if (!error) prototype_cache.emplace(element, found);
    return found;
}

// Writes the namespace declarations of the chain and returns the scope that holds inside the
// element. It must run before attributes, which checks prefixes against that scope.
Scope Writer::namespaces(const std::vector<Node>& chain, const Scope& incoming) {
    Scope scope = incoming;
    std::vector<std::optional<std::string_view>> handled;
    for (const Node& e : chain) {
        for (const xml::Binding& b : e.namespaces()) {
            if (b.prefix == "xml") continue;
            if (std::find(handled.begin(), handled.end(), b.prefix) != handled.end()) continue;
            // Noted before the test below, so a nearer binding shuts out a farther one even when
            // it needs no writing because the surrounding scope already has it.
            handled.push_back(b.prefix);
            if (scope_binds(incoming, b.prefix, b.uri)) continue;
            if (b.prefix) {
                out += " xmlns:";
                out += *b.prefix;
            } else {
                out += " xmlns";
            }
            out += "=\"";
            escape(b.uri, true, out);
            out += '"';
            bind(scope, b.prefix, b.uri);
        }
    }
    return scope;
}

void Writer::attributes(const std::vector<Node>& chain, const Scope& scope) {
    std::set<std::pair<std::optional<std::string_view>, std::string_view>> written;
    std::vector<std::pair<std::string_view, std::string>> generated;
    std::size_t counter = 0;
    for (std::size_t pos = 0; pos < chain.size(); ++pos) {
        const Node& e = chain[pos];
        for (const xml::Attribute& a : e.attributes()) {
            // An id or name belongs to the element itself; taking it from a prototype would give
            // several elements the same one.
            if (pos > 0 && (a.local == "id" || a.local == "name")) continue;
            // The references are resolved by this merge, so they are left out of the result.
            if (!a.ns && (a.local == "use" || a.local == "usehref")) continue;
            // The chain is nearest first, so the first value seen for a namespace and local name
            // wins.
            if (!written.emplace(a.ns, a.local).second) continue;
            out += ' ';
            if (!a.ns) {
                out += a.local;
            } else if (*a.ns == xml::kXmlNamespace) {
                out += "xml:";
                // The prefix comes from the source element, which may be a prototype from
                // elsewhere in the tree. It can be used only if the output scope binds it to the
                // same namespace.
                out += a.local;
            } else if (auto p = e.prefix_for(*a.ns); p && scope_binds(scope, *p, *a.ns)) {
                out += *p;
                out += ':';
                out += a.local;
            } else {
                auto g = std::find_if(generated.begin(), generated.end(),
                                      [&](const auto& entry) { return entry.first == *a.ns; });
                // Attributes of one element in the same namespace share a generated prefix. The
                // list is local and scope is unchanged, so child elements declare their own.
                if (g == generated.end()) {
                    std::string candidate;
                    do {
                        candidate = fmt::format("ns{}", counter++);
                    } while (scope_uri(scope, std::string_view(candidate)));
                    out += "xmlns:";
                    out += candidate;
                    out += "=\"";
                    escape(*a.ns, true, out);
                    out += "\" ";
                    generated.emplace_back(*a.ns, std::move(candidate));
                    g = generated.end() - 1;
                }
                out += g->second;
                out += ':';
                out += a.local;
            }
            out += "=\"";
            escape(a.value, true, out);
            out += '"';
        }
    }
}

// Writes one merged element. chain must not be empty: its first entry is the element itself,
// followed by its counterparts in farther prototypes. scope holds the bindings already in force in
// the output.
void Writer::element(const std::vector<Node>& chain, const Scope& scope, std::size_t depth) {
    if (error) return;
    if (depth > kMaxDepth) {
        error = fmt::format("nest deeper than {} elements", kMaxDepth);
        return;
    }
    // Tested when an element starts, so limit decides whether writing goes on rather than the
    // exact final size.
    if (out.size() > limit) {
        error = limit_reason(limit);
        return;
    }

    // The full chain: each given element followed by its own prototypes.
    std::vector<Node> full;
    bool stop = false;
    // If chain is a, b and a uses p, which uses q, full becomes a, p, q, b. This order sets
    // precedence in all the merging below.
    for (const Node& given : chain) {
        full.push_back(given);
        std::vector<Node> seen{given};
        Node current = given;
        for (;;) {
            const auto proto = prototype_of(current);
            if (error) return;
            if (!proto) break;
            // seen catches a loop along one line of references; in_progress catches a prototype
            // still being written higher up, which would otherwise be expanded inside itself
            // without end.
            if (std::find(seen.begin(), seen.end(), *proto) != seen.end() || in_progress.contains(*proto)) {
                loop_cut = true;
                break;
            }
            if (full.size() >= kMaxChain) {
                chain_cut = true;
                stop = true;
                break;
            }
            full.push_back(*proto);
            seen.push_back(*proto);
            current = *proto;
        }
        if (stop || full.size() >= kMaxChain) break;
    }

    // Charge the merge work before anything is written.
    std::uint64_t work = full.size() + scope.size();
    for (const Node& e : full) {
        if (work > merge_budget) break;
        // Counting children to one past the budget is enough to show that it is exceeded.
        work += child_count(e, merge_budget + 1) + e.attribute_count() + e.namespaces().size();
    }
    if (work > merge_budget) {
        merge_budget = 0;
        error = fmt::format("need more than {} children, attributes and namespaces looked at to merge them",
                            kMergeBudget);
        return;
    }
    merge_budget -= work;

    // Counted rather than just marked, because an element can occur more than once in a chain or
    // in nested calls. The early returns all come before this, so the decrease at the end matches
    // it.
    for (const Node& e : full) ++in_progress[e];

    const Node& first = full.front();
    const std::string_view local = first.local_name();
    std::string name(local);
    const auto uri = first.namespace_uri();
    if (uri)
        if (auto p = first.prefix_for(*uri)) name = fmt::format("{}:{}", *p, local);

    out += '<';
    out += name;
    Scope own = namespaces(full, scope);
    if (!uri) {
        if (auto d = scope_uri(own, std::nullopt); d && !d->empty()) {
            out += " xmlns=\"\"";
            // The children are written with own, so the change must be recorded there as well as
            // in the text.
            bind(own, std::nullopt, "");
        }
    }
    attributes(full, own);
    out += '>';

    // The elements that give content, and the one that gives the text.
    std::size_t content_end = full.size();
    // The content of exData is taken whole from the nearest element that has any, not merged piece
    // by piece. Farther ones are cut off; if none has content, the range stays complete.
    if (local == "exData") {
        for (std::size_t i = 0; i < full.size(); ++i)
            if (has_content(full[i], true)) {
                content_end = i + 1;
                break;
            }
    }
    const std::span<const Node> content(full.data(), content_end);
    // Text comes from a single element, the nearest with text that is not blank. If there is none,
    // index 0 stays and the element's own blank text is written.
    std::size_t text_source = 0;
    for (std::size_t i = 0; i < content.size(); ++i)
        if (has_content(content[i], false)) {
            text_source = i;
            break;
        }

    const bool is_ui = local == "ui";
    const bool is_value = local == "value";
    // A ui or value holds one kind of content, and the nearest element that has one decides it.
    // With text in the element and integer in its prototype, only text is kept.
    std::optional<std::string_view> kind;
    if (is_ui || is_value) {
        for (const Node& e : content) {
            for (Node c = e.first_element(); c && !kind; c = c.next_element()) {
                const std::string_view l = c.local_name();
                if (is_ui && (l == "picture" || l == "extras")) continue;
                kind = l;
            }
            if (kind) break;
        }
    }
    auto kept = [&](std::string_view l) {
        // References are looked up in the source tree, not in the output, so proto can be dropped
        // here.
        if (l == "proto") return false;
        if (is_ui) return l == "picture" || l == "extras" || (kind && l == *kind);
        if (is_value) return kind && l == *kind;
        return true;
    };

    using Key = std::pair<std::string_view, std::size_t>;
    // Pairs children by local name and position among those of that name: the second items of one
    // element matches the second items of another.
    auto keyed = [&](const Node& e, auto&& visit) {
        std::map<std::string_view, std::size_t> occurrences;
        for (Node c = e.first_element(); c; c = c.next_element()) {
            const std::string_view l = c.local_name();
            if (!kept(l)) continue;
            visit(Key{l, occurrences[l]++}, c);
        }
    };
    // The first map stays empty, since only elements farther than the one being walked are looked
    // up.
    std::vector<std::map<Key, Node>> maps(content.size());
    for (std::size_t i = 1; i < content.size(); ++i)
        keyed(content[i], [&](const Key& k, const Node& c) { maps[i].emplace(k, c); });

    std::set<Key> written;
    for (std::size_t i = 0; i < content.size() && !error; ++i) {
        std::map<std::string_view, std::size_t> occurrences;
        for (Node c = content[i].first_child(); c && !error; c = c.next_sibling()) {
            if (c.is_text()) {
                if (i == text_source) escape(c.text(), false, out);
                continue;
            }
            const std::string_view l = c.local_name();
            if (!kept(l)) continue;
            // Counted only for kept children, just as in keyed; otherwise the keys would not match
            // those in maps.
            const Key k{l, occurrences[l]++};
            // A key already written was merged with its farther counterparts then. Later rounds
            // therefore add only children that nearer elements lack, placed after the nearer ones.
            if (!written.insert(k).second) continue;
            std::vector<Node> child_chain{c};
            // Starting at i + 1 is enough: had a nearer element held this key, it would already be
            // in written.
            for (std::size_t j = i + 1; j < content.size(); ++j)
                if (const auto it = maps[j].find(k); it != maps[j].end()) child_chain.push_back(it->second);
            element(child_chain, own, depth + 1);
        }
    }

    out += "</";
    out += name;
    out += '>';
    for (const Node& e : full)
        if (const auto it = in_progress.find(e); it != in_progress.end() && --it->second == 0) in_progress.erase(it);
}

bool uses_prototypes(Node element) {
    for (Node e = element; e; e = e.next_in(element)) {
        if (!e.is_element() || e.attribute_count() == 0) continue;
        // A blank reference does not count, as reference also treats it as absent.
        if (e.has_attribute_where([](std::string_view local, std::string_view value) {
                return (local == "use" || local == "usehref") && !text::blank(value);
            }))
            return true;
    }
    return false;
}

std::optional<std::string> resolve(Node template_element, std::vector<std::string>& warnings) {
    const xml::Range r = template_element.range();
    // An element gets its own copy of what its prototypes give, so the output can far outgrow the
    // source. The allowance is four times the source, 400000 bytes for 100000, then held between
    // the two bounds.
    const std::uint64_t limit = std::clamp<std::uint64_t>(std::uint64_t(r.end - r.begin) * 4, kMinOutput, kMaxOutput);
    Writer w(template_element, limit);
    // The scope starts empty, so no namespace is taken as already declared around the output.
    w.element({template_element}, {}, 0);
    if (w.external_reference)
        warnings.emplace_back("a prototype reference (usehref) points to another document; it is not followed");
    if (w.names_nothing)
        warnings.emplace_back(
            "a prototype reference (use or usehref) names nothing of its kind in the template; the element is read "
            "without it");
    if (w.loop_cut) warnings.emplace_back("a prototype reference leads back to itself; the loop is cut there");
    if (w.chain_cut)
        warnings.push_back(
            fmt::format("a chain of prototypes is longer than {}; the farthest are left out", kMaxChain));
    // After an error out may end in the middle of an element, so nothing is returned. The warnings
    // above can still be added beside this one.
    if (w.error) {
        warnings.push_back(fmt::format("the template's prototypes {}; it is read without resolving them", *w.error));
        return std::nullopt;
    }
    // The move is spelled out because out is a member of a local object, which a return statement
    // would otherwise copy.
    return std::move(w.out);
}

}  // namespace dovel_xfa::proto
