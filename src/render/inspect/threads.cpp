// Comment threads, groups and review states over a list of annotation
// records (declared in model.h).
#include <algorithm>
#include <unordered_set>

#include "render/inspect/core.h"
#include "render/inspect/model.h"

namespace dovel_render::inspect::model {

namespace {

// Links a primary is looked for through: the link that reaches this count
// gives no primary.
constexpr std::size_t kMaxGroupLinks = 64;

using LocationSet = std::unordered_set<Location, LocationHash>;

// Any state other than these two, "None" included, counts as the review model, so the callers need
// only this one test to tell the two models apart.
bool is_marked_model(const std::string& state) { return state == "Marked" || state == "Unmarked"; }

}  // namespace

// Clears in_reply_to wherever it cannot be followed to a top: no such record, a pop-up, the record
// itself, or a chain that runs into a loop. Links are first turned into indexes, then each chain
// is walked and judged, and only then is the list changed. A second run finds nothing more to
// clear.
void link_replies(std::vector<Annotation>& list) {
    // Without replies there is nothing to link or to unlink.
    if (std::none_of(list.begin(), list.end(), [](const Annotation& a) { return a.in_reply_to.has_value(); })) {
        return;
    }
    std::unordered_map<Location, std::size_t, LocationHash> at;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A later record at the same location replaces the earlier one here, while group_primaries
        // keeps the first. Pop-ups are left out, so a reply to one finds no parent.
        if (list[i].subtype != "Popup") at.insert_or_assign(list[i].location(), i);
    }
    const std::size_t n = list.size();
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> parent(n, kNone);
    for (std::size_t i = 0; i < n; ++i) {
        if (!list[i].in_reply_to) continue;
        auto it = at.find(*list[i].in_reply_to);
        if (it != at.end() && it->second != i) parent[i] = it->second;
    }
    // Top means the chain ends at a record without a parent; Loop means it never ends, which also
    // holds for records that merely lead into a loop.
    enum class Status : std::uint8_t { Unknown, Top, Loop };
    std::vector<Status> status(n, Status::Unknown);
    std::vector<std::size_t> walked;
    std::vector<bool> seen(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        walked.clear();
        Status result = Status::Top;
        std::size_t p = i;
        while (true) {
            // A chain that meets a record judged by an earlier walk takes over its result, so no
            // record is walked twice.
            if (status[p] != Status::Unknown) {
                result = status[p];
                break;
            }
            // Meeting a record of the current walk again proves a loop. With links 0 to 1, 1 to 2
            // and 2 to 1, the walk from 0 visits 0, 1, 2 and then 1 again, so all three become
            // Loop.
            if (seen[p]) {
                result = Status::Loop;
                break;
            }
            seen[p] = true;
            walked.push_back(p);
            if (parent[p] == kNone) {
                result = Status::Top;
                break;
            }
            p = parent[p];
        }
        for (std::size_t w : walked) {
            status[w] = result;
            seen[w] = false;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (parent[i] == kNone || status[i] == Status::Loop) list[i].in_reply_to.reset();
    }
    // A group may not span pages. This runs after the loops are judged, so a loop that crosses
    // pages still loses all its links rather than only the grouped ones.
    for (auto& a : list) {
        if (a.grouped && a.in_reply_to && a.in_reply_to->first != a.page) {
            a.in_reply_to.reset();
            a.reply_to_name.reset();
        }
    }
}

// Gives for each record the index of its group's primary: the first record up the chain that is
// not itself a member. The result is empty for records that are not members and for chains that
// leave the list, loop or grow too long.
std::vector<std::optional<std::size_t>> group_primaries(const std::vector<Annotation>& list) {
    std::unordered_map<Location, std::size_t, LocationHash> at;
    for (std::size_t i = 0; i < list.size(); ++i) at.try_emplace(list[i].location(), i);
    std::vector<std::optional<std::size_t>> out(list.size());
    // The flag alone is not enough: a grouped record without a link is no member, and can
    // therefore be the primary of others.
    auto member = [&](std::size_t i) { return list[i].grouped && list[i].in_reply_to.has_value(); };
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!member(i)) continue;
        std::size_t current = i;
        std::size_t links = 0;
        while (true) {
            if (!member(current)) {
                out[i] = current;
                break;
            }
            auto it = at.find(*list[current].in_reply_to);
            if (it == at.end()) break;
            // The count is tested before the step is taken, so 63 links are followed and the 64th
            // gives up. This is also what ends a loop.
            if (++links == kMaxGroupLinks) break;
            current = it->second;
        }
    }
    return out;
}

// Gives a strike-out without text of its own the text of a caret in its group. It relies on the
// links as they stand, so link_replies has to run first if broken or cross-page links are to be
// left out.
void fill_group_text(std::vector<Annotation>& list) {
    if (std::none_of(list.begin(), list.end(), [](const Annotation& a) { return a.grouped && a.in_reply_to; })) {
        return;
    }
    const auto primaries = group_primaries(list);
    std::unordered_map<std::size_t, std::string> chosen;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& a = list[i];
        if (a.subtype != "Caret" || !a.contents || a.contents->empty() || !primaries[i]) continue;
        const std::size_t p = *primaries[i];
        const auto& target = list[p];
        if (target.subtype != "StrikeOut" || (target.contents && !target.contents->empty())) continue;
        // Keeps the first caret in list order that has text; later ones for the same strike-out
        // are ignored.
        chosen.try_emplace(p, *a.contents);
    }
    for (auto& [p, text] : chosen) list[p].contents = std::move(text);
}

// Maps the location of each reply to the top of its thread. It works on locations, not records, so
// the top may be a location that the list does not hold. Records that reply to nothing get no
// entry.
std::unordered_map<Location, Location, LocationHash> thread_tops(const std::vector<Annotation>& list) {
    std::unordered_map<Location, Location, LocationHash> parent;
    for (const auto& a : list) {
        if (a.in_reply_to) parent.insert_or_assign(a.location(), *a.in_reply_to);
    }
    std::unordered_map<Location, Location, LocationHash> result;
    std::vector<Location> path;
    LocationSet seen;
    for (const auto& [start, first_parent] : parent) {
        path.clear();
        seen.clear();
        Location current = start;
        Location top;
        while (true) {
            if (auto r = result.find(current); r != result.end()) {
                top = r->second;
                break;
            }
            auto p = parent.find(current);
            if (p == parent.end()) {
                top = current;
                break;
            }
            // In a loop there is no real top, so the parent of the location met twice stands in
            // for it. Which one that is depends on the iteration order of the map, but the whole
            // path gets the same one.
            if (seen.contains(current)) {
                top = p->second;
                break;
            }
            seen.insert(current);
            path.push_back(current);
            current = p->second;
        }
        for (const auto& l : path) result.insert_or_assign(l, top);
    }
    return result;
}

// Returns the last reply that no other reply in the given list answers, or null if the list is
// empty or all of them are answered, as in a loop.
const Annotation* latest(const std::vector<const Annotation*>& replies) {
    if (replies.empty()) return nullptr;
    LocationSet answered;
    for (const auto* r : replies) {
        if (r->in_reply_to) answered.insert(*r->in_reply_to);
    }
    if (answered.empty()) return replies.back();
    for (auto it = replies.rbegin(); it != replies.rend(); ++it) {
        if (!answered.contains((*it)->location())) return *it;
    }
    return nullptr;
}

// Files each record that has a state under the annotation it finally speaks about, passing through
// other state replies on the way. replies_ keeps pointers into the list, so the list must outlive
// this object and must not be resized meanwhile.
ReviewStates::ReviewStates(const std::vector<Annotation>& list) {
    std::unordered_map<Location, const Annotation*, LocationHash> at;
    for (const auto& a : list) {
        if (a.subtype != "Popup") at.insert_or_assign(a.location(), &a);
    }
    std::unordered_map<Location, Location, LocationHash> primary;
    const auto primaries = group_primaries(list);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (primaries[i]) primary.insert_or_assign(list[i].location(), list[*primaries[i]].location());
    }
    // Remembers where each state reply leads, dead ends included. If 2 answers 1 and 1 answers
    // comment 0, record 1 stores 0 and record 2 then reads it from here.
    std::unordered_map<Location, std::optional<Location>, LocationHash> memo;
    std::vector<Location> path;
    LocationSet seen;
    for (const auto& a : list) {
        if (!a.state) continue;
        path.assign(1, a.location());
        seen.clear();
        seen.insert(a.location());
        std::optional<Location> target;
        if (a.in_reply_to) {
            Location current = *a.in_reply_to;
            while (true) {
                if (auto m = memo.find(current); m != memo.end()) {
                    target = m->second;
                    break;
                }
                auto t = at.find(current);
                if (t == at.end()) break;
                const Annotation& record = *t->second;
                if (!record.state) {
                    target = current;
                    break;
                }
                // A loop of state replies leaves the target empty, so none of them is filed.
                if (!seen.insert(current).second) break;
                path.push_back(current);
                if (!record.in_reply_to) break;
                current = *record.in_reply_to;
            }
        }
        for (const auto& l : path) memo.insert_or_assign(l, target);
        if (!target) continue;
        // States given to a group member count for its primary. One lookup is enough, since a
        // primary is never a member itself.
        if (auto p = primary.find(*target); p != primary.end()) target = p->second;
        replies_[*target].push_back(&a);
    }
}

// Groups the replies of one model by trimmed author name, in the order in which reviewers first
// appear. Replies without an author share the empty name.
std::vector<std::pair<std::string, std::vector<const Annotation*>>> ReviewStates::by_reviewer(
    Location location, bool marked_model) const {
    std::vector<std::pair<std::string, std::vector<const Annotation*>>> out;
    auto it = replies_.find(location);
    if (it == replies_.end()) return out;
    for (const Annotation* r : it->second) {
        if (is_marked_model(*r->state) != marked_model) continue;
        std::string reviewer = r->author ? std::string(core::trim_white(*r->author)) : std::string();
        auto group = std::find_if(out.begin(), out.end(), [&](const auto& g) { return g.first == reviewer; });
        if (group == out.end()) {
            out.emplace_back(std::move(reviewer), std::vector<const Annotation*>{r});
        } else {
            group->second.push_back(r);
        }
    }
    return out;
}

// Takes the last review state in list order, whoever gave it and whether or not it was answered.
// The view points into the record, so it lasts only as long as the list does.
std::optional<std::string_view> ReviewStates::latest_status(const Annotation& a) const {
    auto it = replies_.find(a.location());
    if (it == replies_.end()) return std::nullopt;
    for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) {
        if (!is_marked_model(*(*r)->state)) return std::string_view(*(*r)->state);
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> ReviewStates::statuses(const Annotation& a) const {
    std::vector<std::pair<std::string, std::string>> out;
    // Only replies by the same reviewer are compared, so an answer from someone else does not
    // supersede a reviewer's state.
    for (auto& [reviewer, replies] : by_reviewer(a.location(), false)) {
        if (const Annotation* l = latest(replies)) out.emplace_back(reviewer, *l->state);
    }
    return out;
}

std::vector<std::string> ReviewStates::marked(const Annotation& a) const {
    std::vector<std::string> out;
    for (auto& [reviewer, replies] : by_reviewer(a.location(), true)) {
        // A later "Unmarked" by the same reviewer takes the mark away again.
        if (const Annotation* l = latest(replies); l && *l->state == "Marked") out.push_back(reviewer);
    }
    return out;
}

}  // namespace dovel_render::inspect::model
