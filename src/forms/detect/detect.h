#pragma once

// The candidate stage of field detection: from a page's boxes, rules and
// words to named field proposals in reading order.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "forms/detect/shapes.h"

namespace dovel_forms::detect {

// Labels are cut to this many characters.
inline constexpr std::size_t kLabelChars = 40;
// Side of the square buckets of the spatial index admission and the comb
// search use.
inline constexpr double kGridBucket = 32.0;

// One word of page text.
struct Word {
    std::string text;
    Box rect{};
};

struct CandidateKind {
    enum Tag : std::uint8_t { Text, CheckBox, Comb };
    Tag tag = Text;
    std::uint64_t cells = 0;  // combs only

    CandidateKind() = default;
    CandidateKind(Tag t) : tag(t) {}
    static CandidateKind comb(std::uint64_t n) {
        CandidateKind k(Comb);
        k.cells = n;
        return k;
    }
    friend bool operator==(const CandidateKind&, const CandidateKind&) = default;
};

// One proposed field.
struct Candidate {
    CandidateKind kind;
    std::string name;
    Box rect{};
};

// Whether two rectangles overlap by more than one point both ways.
bool overlaps(const Box& a, const Box& b);

// The proposals for one page, in reading order, named uniquely against
// `taken` (the existing field names).
std::vector<Candidate> detect(const std::vector<Word>& words, const Shapes& shapes,
                              const std::vector<Box>& widgets,
                              const std::vector<std::string>& taken);
// A set of names kept as one list of strings under an open-addressed
// table of their positions.
class NameSet {
public:
    NameSet() = default;
    NameSet(std::initializer_list<std::string> names) { insert(names.begin(), names.end()); }

    bool contains(std::string_view name) const;
    // Adds the name; whether it was not there.
    bool insert(std::string_view name);
    template <class It>
    void insert(It first, It last) {
        for (; first != last; ++first) insert(std::string_view(*first));
    }
    // Room for `n` names in all without growing.
    void reserve(std::size_t n);
    std::size_t size() const { return names_.size(); }

private:
    static constexpr std::uint32_t kFree = 0xFFFFFFFFu;
    struct Slot {
        std::uint32_t hash;
        std::uint32_t index;
    };
    std::size_t find(std::string_view name, std::uint32_t hash) const;
    void rehash(std::size_t slots);

    std::vector<std::string> names_;
    std::vector<Slot> slots_;
};

// Taken names a caller keeps from page to page: the names, and for each
// base the highest counter from 2 up to which every numbered name ("Text2",
// "Text3"...) is known to be taken. Names are only ever added, so what was
// found taken stays taken.
struct TakenNames {
    NameSet names;
    std::unordered_map<std::string, std::uint64_t> counted;
};
// The same against taken names that the caller keeps from page to page:
// the names given here are added to them.
std::vector<Candidate> detect(const std::vector<Word>& words, const Shapes& shapes,
                              const std::vector<Box>& widgets, TakenNames& taken);

// A row of equal cells: the rectangle from its first cell to its last and
// the number of cells.
struct Comb {
    Box rect{};
    std::uint64_t cells = 0;
};
// The rows of equal cells among `boxes`, in the order of their first cells.
std::vector<Comb> combs(const std::vector<Box>& boxes);

// The label of a field at `rect` from the words beside (or above) it.
std::string label_for(const std::vector<Word>& words, const Box& rect, bool check_box);

// Letters, digits, '-' and '/' kept, everything else a space; collapsed,
// trimmed and cut to kLabelChars characters.
std::string clean(std::string_view text);

}  // namespace dovel_forms::detect
