#include "automation/bookmark_io.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <span>

#include "automation/args.h"
#include "automation/json.h"
#include "automation/paths.h"
#include "engine/edit.h"

namespace dovel_automation {

using Json = nlohmann::json;
using dovel_organize::outline_io::OutlineTree;

namespace bookmark_io {

namespace {

constexpr const char* kKeyNames = "title, page, view, color, bold, italic, open, children";
constexpr const char* kColourMessage = "color must be [r, g, b], each from 0 to 1";
constexpr const char* kListMessage = "children must be a list of bookmarks";
constexpr const char* kNoList = "not a bookmark file: it has no \"bookmarks\" list";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

std::string path_text(const NodePath& path) { return fmt::format("[{}]", fmt::join(path, ", ")); }

ToolError too_many() {
    return ToolError::argument(fmt::format("at most {} bookmarks can be imported at once", kMaxNodes));
}

ToolError too_deep(const NodePath& owner) {
    return bad(owner, fmt::format("bookmarks may nest at most {} levels deep", kMaxLevels));
}

// ---- facts of one node, gathered by either reader, judged here ---------------

enum class State : std::uint8_t { Absent, Good, Bad };

struct Flag {
    State state = State::Absent;
    bool value = false;
};

Flag flag_of(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_boolean()) return {State::Good, v.get<bool>()};
    return {State::Bad, false};
}

struct PageFact {
    State state = State::Absent;
    std::uint64_t index = 0;
};

PageFact page_of(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u >= 1) return {State::Good, u - 1};
    } else if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i >= 1) return {State::Good, static_cast<std::uint64_t>(i - 1)};
    }
    return {State::Bad, 0};
}

struct ColourFact {
    State state = State::Absent;
    std::array<float, 3> rgb{};
};

// One component in single precision, when it lies from 0 to 1.
std::optional<float> component(double d) {
    if (!(d >= -1.0 && d <= 2.0)) return std::nullopt;
    const auto f = static_cast<float>(d);
    if (!(f >= 0.0f && f <= 1.0f)) return std::nullopt;
    return f;
}

// From an array of `count` elements whose first three are given (a
// non-number as none).
ColourFact colour_fact(std::size_t count, const std::array<std::optional<double>, 3>& first) {
    if (count != 3) return {State::Bad, {}};
    ColourFact out{State::Good, {}};
    for (std::size_t i = 0; i < 3; ++i) {
        auto c = first[i] ? component(*first[i]) : std::nullopt;
        if (!c) return {State::Bad, {}};
        out.rgb[i] = *c;
    }
    return out;
}

ColourFact colour_of(const Json& v) {
    if (v.is_null()) return {};
    if (!v.is_array()) return {State::Bad, {}};
    std::array<std::optional<double>, 3> first;
    for (std::size_t i = 0; i < 3 && i < v.size(); ++i) {
        if (v[i].is_number()) first[i] = v[i].get<double>();
    }
    return colour_fact(v.size(), first);
}

struct ViewFacts {
    bool object = false;
    std::optional<std::string> type;  // when "type" is a string
    enum class Values : std::uint8_t { Absent, NotList, TooMany, List } values = Values::Absent;
    std::vector<std::optional<double>> list;
    bool bad_element = false;
};

constexpr std::size_t kMaxViewValues = 4;

std::expected<View, ToolError> decide_view(ViewFacts f, const NodePath& path) {
    if (!f.object || !f.type) return std::unexpected(bad(path, "view needs a type such as XYZ or Fit"));
    if (f.values == ViewFacts::Values::NotList || f.values == ViewFacts::Values::TooMany) {
        return std::unexpected(bad(path, "view values must be a list of at most 4 numbers or nulls"));
    }
    if (f.bad_element) return std::unexpected(bad(path, "view values must be numbers or null"));
    const auto arity = dovel_organize::outline_io::view_arity(*f.type);
    if (!arity) {
        return std::unexpected(bad(path,
                                   "view type must be XYZ (3 values: left, top, zoom), Fit, FitB "
                                   "(none), FitH, FitV, FitBH, FitBV (1) or FitR (4)"));
    }
    if (f.list.size() != *arity) {
        return std::unexpected(bad(
            path, fmt::format("a {} view takes {} values (numbers, or null to keep the reader's)",
                              *f.type, *arity)));
    }
    if (*f.type == "FitR" &&
        std::any_of(f.list.begin(), f.list.end(), [](const auto& v) { return !v; })) {
        return std::unexpected(bad(path, "a FitR view needs all four values: left, bottom, right, top"));
    }
    return View{std::move(*f.type), std::move(f.list)};
}

ViewFacts view_facts(const Json& v) {
    ViewFacts f;
    if (!v.is_object()) return f;
    f.object = true;
    if (auto t = v.find("type"); t != v.end() && t->is_string()) f.type = t->get<std::string>();
    auto values = v.find("values");
    if (values == v.end() || values->is_null()) return f;
    if (!values->is_array()) {
        f.values = ViewFacts::Values::NotList;
    } else if (values->size() > kMaxViewValues) {
        f.values = ViewFacts::Values::TooMany;
    } else {
        f.values = ViewFacts::Values::List;
        for (const Json& e : *values) {
            if (e.is_null()) {
                f.list.emplace_back();
            } else if (e.is_number()) {
                f.list.emplace_back(e.get<double>());
            } else {
                f.bad_element = true;
            }
        }
    }
    return f;
}

struct NodeFacts {
    std::optional<std::string> foreign;  // the first unknown key in sorted order
    std::optional<std::string> title;
    PageFact page;
    ColourFact colour;
    Flag italic, bold, open;

    void foreign_key(std::string key) {
        if (!foreign || key < *foreign) foreign = std::move(key);
    }
};

// The checks made before a node's children are read.
std::optional<std::string> before_children(const NodeFacts& f) {
    if (f.foreign) {
        return fmt::format("unknown key {} (a bookmark has {})", json::quote(*f.foreign), kKeyNames);
    }
    if (!f.title) return "needs a title";
    if (f.page.state == State::Bad) return "page must be 1 or more";
    if (f.colour.state == State::Bad) return kColourMessage;
    return std::nullopt;
}

// The flag checks made after the view.
std::optional<std::string> flag_error(const NodeFacts& f) {
    if (f.italic.state == State::Bad) return "italic must be true or false";
    if (f.bold.state == State::Bad) return "bold must be true or false";
    if (f.open.state == State::Bad) return "open must be true or false";
    return std::nullopt;
}

OutlineNode node_from(NodeFacts& f, std::optional<View> view, std::vector<OutlineNode> children) {
    OutlineNode node;
    node.title = std::move(*f.title);
    if (f.page.state == State::Good) node.page = f.page.index;
    node.view = std::move(view);
    if (f.colour.state == State::Good) node.colour = f.colour.rgb;
    node.italic = f.italic.state == State::Good && f.italic.value;
    node.bold = f.bold.state == State::Good && f.bold.value;
    node.open = f.open.state != State::Good || f.open.value;
    node.children = std::move(children);
    return node;
}

NodePath child_path(const NodePath& owner, std::uint64_t index) {
    NodePath path;
    path.reserve(owner.size() + 1);
    path = owner;
    path.push_back(index);
    return path;
}

std::expected<OutlineNode, ToolError> node_of(const Json& value, const NodePath& path,
                                              std::uint64_t& count) {
    if (!value.is_object()) return std::unexpected(bad(path, "must be an object"));
    NodeFacts f;
    const Json* children = nullptr;
    const Json* view = nullptr;
    for (const auto& [key, v] : value.items()) {
        if (key == "title") {
            if (v.is_string()) f.title = v.get<std::string>();
        } else if (key == "page") {
            f.page = page_of(v);
        } else if (key == "color") {
            f.colour = colour_of(v);
        } else if (key == "italic") {
            f.italic = flag_of(v);
        } else if (key == "bold") {
            f.bold = flag_of(v);
        } else if (key == "open") {
            f.open = flag_of(v);
        } else if (key == "children") {
            if (!v.is_null()) children = &v;
        } else if (key == "view") {
            if (!v.is_null()) view = &v;
        } else {
            f.foreign_key(key);
        }
    }
    if (auto message = before_children(f)) return std::unexpected(bad(path, *message));
    std::vector<OutlineNode> kids;
    if (children) {
        auto read = list_of(*children, path, count);
        if (!read) return std::unexpected(read.error());
        kids = std::move(*read);
    }
    std::optional<View> node_view;
    if (view) {
        auto read = view_of(*view, path);
        if (!read) return std::unexpected(read.error());
        node_view = std::move(*read);
    }
    if (auto message = flag_error(f)) return std::unexpected(bad(path, *message));
    return node_from(f, std::move(node_view), std::move(kids));
}

// ---- the streaming file reader --------------------------------------------------
//
// Runs over text that `json::check` accepted. The checks of `list_of` are
// made in the order the text gives their facts; to report the error
// `list_of` would report first, every check is stamped with the point of
// `list_of`'s walk where it is made: a list's nesting and count checks at
// its opening bracket, a node's key, title, page and colour checks at its
// opening brace, its view and flag checks at its closing brace. The
// earliest stamp wins. Once an error is known nothing more is built; the
// lists still open keep being counted, because `list_of` charges a whole
// list before reading its first element.

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Offsets of "children" and "bookmarks" values that a later member of the
// same object replaces (duplicate keys keep their last value).
class Superseded {
public:
    explicit Superseded(std::string_view s) : s_(s) {}
    std::vector<std::size_t> find();

private:
    void ws() {
        while (i_ < s_.size() && is_space(s_[i_])) ++i_;
    }
    void value();
    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<std::size_t> out_;
};

// The end of the string token starting at `i` (on its quote).
std::size_t string_end(std::string_view s, std::size_t i) {
    ++i;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '"') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return s.size();
}

// The decoded text of a checked string token.
std::string string_text(std::string_view token) {
    const std::string_view inner = token.substr(1, token.size() >= 2 ? token.size() - 2 : 0);
    if (inner.find('\\') == std::string_view::npos) return std::string(inner);
    auto read = json::read(token);
    if (!read || !read->is_string()) return std::string(inner);
    return read->get<std::string>();
}

// The end of the scalar (number or literal) token starting at `i`.
std::size_t scalar_end(std::string_view s, std::size_t i) {
    while (i < s.size() && s[i] != ',' && s[i] != ']' && s[i] != '}' && !is_space(s[i])) ++i;
    return i;
}

// The end of the value starting at `i`, containers included.
std::size_t value_end(std::string_view s, std::size_t i) {
    if (i >= s.size()) return i;
    if (s[i] == '"') return string_end(s, i);
    if (s[i] != '[' && s[i] != '{') return scalar_end(s, i);
    std::size_t depth = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            i = string_end(s, i);
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) return i + 1;
        }
        ++i;
    }
    return i;
}

void Superseded::value() {
    ws();
    if (i_ >= s_.size()) return;
    const char c = s_[i_];
    if (c == '[') {
        ++i_;
        ws();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return;
        }
        for (;;) {
            value();
            ws();
            if (i_ >= s_.size() || s_[i_++] != ',') return;
        }
    }
    if (c == '{') {
        ++i_;
        ws();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return;
        }
        std::optional<std::size_t> children, bookmarks;
        for (;;) {
            ws();
            const std::size_t key_end = string_end(s_, i_);
            const std::string key = string_text(s_.substr(i_, key_end - i_));
            i_ = key_end;
            ws();
            ++i_;  // ':'
            ws();
            if (key == "children" || key == "bookmarks") {
                auto& last = key == "children" ? children : bookmarks;
                if (last) out_.push_back(*last);
                last = i_;
            }
            value();
            ws();
            if (i_ >= s_.size() || s_[i_++] != ',') return;
        }
    }
    i_ = value_end(s_, i_);
}

std::vector<std::size_t> Superseded::find() {
    value();
    std::sort(out_.begin(), out_.end());
    return std::move(out_);
}

class FileReader {
public:
    FileReader(std::string_view s, std::vector<std::size_t> superseded)
        : s_(s), superseded_(std::move(superseded)) {}

    std::expected<BookmarkFile, ToolError> read();

private:
    struct Stamp {
        std::uint64_t seq = 0;
        int rank = 0;  // a list's nesting check comes before its count check
        bool operator<(const Stamp& o) const {
            return seq != o.seq ? seq < o.seq : rank < o.rank;
        }
    };
    struct Charge {
        std::uint64_t seq = 0;
        std::uint64_t length = 0;
    };

    void ws() {
        while (i_ < s_.size() && is_space(s_[i_])) ++i_;
    }
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    void skip() { i_ = value_end(s_, i_); }
    bool replaced(std::size_t at) const {
        return std::binary_search(superseded_.begin(), superseded_.end(), at);
    }
    std::string key() {
        const std::size_t end = string_end(s_, i_);
        std::string text = string_text(s_.substr(i_, end - i_));
        i_ = end;
        ws();
        ++i_;  // ':'
        ws();
        return text;
    }
    // Advances past a ',' (true) or the closing bracket (false).
    bool next_member() {
        ws();
        const char c = peek();
        ++i_;
        if (c == ',') {
            ws();
            return true;
        }
        return false;
    }
    // A scalar value as the JSON reader gives it; null for a container.
    Json scalar() {
        const std::size_t start = i_;
        skip();
        if (s_[start] == '[' || s_[start] == '{') return Json(Json::value_t::discarded);
        auto read = json::read(s_.substr(start, i_ - start));
        return read ? std::move(*read) : Json(Json::value_t::discarded);
    }
    void fail(Stamp at, ToolError error) {
        if (!failure_ || at < failure_->first) failure_.emplace(at, std::move(error));
        stopped_ = true;
    }

    std::vector<OutlineNode> list(const NodePath& owner);
    std::optional<OutlineNode> node(const NodePath& path);
    ColourFact colour();
    ViewFacts view();

    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<std::size_t> superseded_;
    std::uint64_t seq_ = 0;
    std::uint64_t seen_ = 0;
    bool stopped_ = false;  // an error is known: nothing more is built
    std::vector<Charge> charges_;
    std::optional<std::pair<Stamp, ToolError>> failure_;
};

std::vector<OutlineNode> FileReader::list(const NodePath& owner) {
    const std::uint64_t seq = ++seq_;
    if (peek() != '[') {
        fail({seq, 0}, bad(owner, kListMessage));
        skip();
        return {};
    }
    const std::size_t start = i_;
    ++i_;
    ws();
    if (peek() == ']') {
        ++i_;
        return {};
    }
    if (owner.size() > kMaxOwnerDepth) {
        fail({seq, 0}, too_deep(owner));
        i_ = start;
        skip();
        return {};
    }
    charges_.push_back({seq, 0});
    const std::size_t charge = charges_.size() - 1;
    std::vector<OutlineNode> nodes;
    for (std::uint64_t index = 1;; ++index) {
        ++charges_[charge].length;
        if (++seen_ > kMaxNodes) stopped_ = true;
        if (stopped_) {
            skip();
        } else if (auto read = node(child_path(owner, index)); read && !stopped_) {
            nodes.push_back(std::move(*read));
        }
        if (!next_member()) break;
    }
    return nodes;
}

ColourFact FileReader::colour() {
    const char c = peek();
    if (c != '[') {
        const Json v = scalar();
        return v.is_null() ? ColourFact{} : ColourFact{State::Bad, {}};
    }
    ++i_;
    ws();
    std::size_t count = 0;
    std::array<std::optional<double>, 3> first;
    if (peek() == ']') {
        ++i_;
    } else {
        do {
            if (count < 3) {
                const Json v = scalar();
                if (v.is_number()) first[count] = v.get<double>();
            } else {
                skip();
            }
            ++count;
        } while (next_member());
    }
    return colour_fact(count, first);
}

ViewFacts FileReader::view() {
    ViewFacts f;
    if (peek() != '{') {
        skip();
        return f;
    }
    f.object = true;
    ++i_;
    ws();
    if (peek() == '}') {
        ++i_;
        return f;
    }
    do {
        const std::string k = key();
        if (k == "type") {
            if (peek() == '"') {
                const std::size_t start = i_;
                skip();
                f.type = string_text(s_.substr(start, i_ - start));
            } else {
                f.type.reset();
                skip();
            }
        } else if (k == "values") {
            f.list.clear();
            f.bad_element = false;
            if (peek() != '[') {
                const Json v = scalar();
                f.values = v.is_null() ? ViewFacts::Values::Absent : ViewFacts::Values::NotList;
                continue;
            }
            f.values = ViewFacts::Values::List;
            ++i_;
            ws();
            if (peek() == ']') {
                ++i_;
                continue;
            }
            std::size_t count = 0;
            do {
                if (++count > kMaxViewValues) {
                    f.values = ViewFacts::Values::TooMany;
                    skip();
                    continue;
                }
                const Json v = scalar();
                if (v.is_null()) {
                    f.list.emplace_back();
                } else if (v.is_number()) {
                    f.list.emplace_back(v.get<double>());
                } else {
                    f.bad_element = true;
                }
            } while (next_member());
        } else {
            skip();
        }
    } while (next_member());
    return f;
}

std::optional<OutlineNode> FileReader::node(const NodePath& path) {
    const std::uint64_t open_seq = ++seq_;
    if (peek() != '{') {
        fail({open_seq, 0}, bad(path, "must be an object"));
        skip();
        return std::nullopt;
    }
    ++i_;
    ws();
    NodeFacts f;
    std::optional<ViewFacts> view_given;
    std::vector<OutlineNode> kids;
    if (peek() == '}') {
        ++i_;
    } else {
        do {
            std::string k = key();
            if (k == "title") {
                if (peek() == '"') {
                    const std::size_t start = i_;
                    skip();
                    f.title = string_text(s_.substr(start, i_ - start));
                } else {
                    f.title.reset();
                    skip();
                }
            } else if (k == "page") {
                const Json v = scalar();
                f.page = v.is_discarded() ? PageFact{State::Bad, 0} : page_of(v);
            } else if (k == "color") {
                f.colour = colour();
            } else if (k == "italic" || k == "bold" || k == "open") {
                const Json v = scalar();
                const Flag flag = v.is_discarded() ? Flag{State::Bad, false} : flag_of(v);
                (k == "italic" ? f.italic : k == "bold" ? f.bold : f.open) = flag;
            } else if (k == "children") {
                if (replaced(i_) || stopped_) {
                    skip();
                } else if (peek() == 'n') {
                    kids.clear();
                    skip();
                } else {
                    kids = list(path);
                }
            } else if (k == "view") {
                if (peek() == 'n') {
                    view_given.reset();
                    skip();
                } else if (stopped_) {
                    skip();
                } else {
                    view_given = view();
                }
            } else {
                f.foreign_key(std::move(k));
                skip();
            }
        } while (next_member());
    }
    const std::uint64_t close_seq = ++seq_;
    if (auto message = before_children(f)) {
        fail({open_seq, 0}, bad(path, *message));
        return std::nullopt;
    }
    if (stopped_) return std::nullopt;
    std::optional<View> node_view;
    if (view_given) {
        auto decided = decide_view(std::move(*view_given), path);
        if (!decided) {
            fail({close_seq, 0}, decided.error());
            return std::nullopt;
        }
        node_view = std::move(*decided);
    }
    if (auto message = flag_error(f)) {
        fail({close_seq, 0}, bad(path, *message));
        return std::nullopt;
    }
    return node_from(f, std::move(node_view), std::move(kids));
}

std::expected<BookmarkFile, ToolError> FileReader::read() {
    ws();
    if (peek() != '{') return std::unexpected(error::failed(kNoList));
    ++i_;
    ws();
    BookmarkFile file;
    bool listed = false;
    if (peek() == '}') {
        ++i_;
    } else {
        do {
            const std::string k = key();
            if (k == "bookmarks" && !replaced(i_)) {
                listed = true;
                file.nodes = list({});
            } else if (k == "truncated") {
                const Json v = scalar();
                file.truncated = v.is_boolean() && v.get<bool>();
            } else {
                skip();
            }
        } while (next_member());
    }
    if (!listed) return std::unexpected(error::failed(kNoList));
    std::uint64_t total = 0;
    for (const Charge& c : charges_) {
        total = saturating_add(total, c.length);
        if (total > kMaxNodes) {
            fail({c.seq, 1}, too_many());
            break;
        }
    }
    if (failure_) return std::unexpected(std::move(failure_->second));
    return file;
}

}  // namespace

ToolError bad(const NodePath& path, std::string_view message) {
    if (path.empty()) return ToolError::argument(fmt::format("bookmarks: {}", message));
    return ToolError::argument(fmt::format("bookmark {}: {}", path_text(path), message));
}

Json node_json(const OutlineNode& node) {
    Json out = Json::object();
    out["title"] = node.title;
    out["page"] = node.page ? Json(saturating_add(*node.page, 1)) : Json(nullptr);
    out["open"] = node.open;
    if (node.view) {
        Json values = Json::array();
        for (const auto& v : node.view->second) {
            values.push_back(v && std::isfinite(*v) ? Json(*v) : Json(nullptr));
        }
        out["view"] = {{"type", json::lossy_utf8(node.view->first)}, {"values", std::move(values)}};
    }
    if (node.colour) {
        out["color"] = Json::array({static_cast<double>((*node.colour)[0]),
                                    static_cast<double>((*node.colour)[1]),
                                    static_cast<double>((*node.colour)[2])});
    }
    if (node.bold) out["bold"] = true;
    if (node.italic) out["italic"] = true;
    if (!node.children.empty()) {
        Json children = Json::array();
        for (const auto& child : node.children) children.push_back(node_json(child));
        out["children"] = std::move(children);
    }
    return out;
}

std::expected<std::vector<OutlineNode>, ToolError> list_of(const Json& value, const NodePath& owner,
                                                           std::uint64_t& count) {
    if (!value.is_array()) return std::unexpected(bad(owner, kListMessage));
    if (owner.size() > kMaxOwnerDepth && !value.empty()) return std::unexpected(too_deep(owner));
    count = saturating_add(count, value.size());
    if (count > kMaxNodes) return std::unexpected(too_many());
    std::vector<OutlineNode> nodes;
    nodes.reserve(value.size());
    std::uint64_t index = 0;
    for (const Json& element : value) {
        auto node = node_of(element, child_path(owner, ++index), count);
        if (!node) return std::unexpected(node.error());
        nodes.push_back(std::move(*node));
    }
    return nodes;
}

std::expected<View, ToolError> view_of(const Json& value, const NodePath& path) {
    return decide_view(view_facts(value), path);
}

namespace {

std::string file_text_of(Json& bookmarks, bool truncated) {
    Json file = Json::object();
    file["bookmarks"] = std::move(bookmarks);
    if (truncated) file["truncated"] = true;
    std::string text = json::write_pretty(file);
    bookmarks = std::move(file["bookmarks"]);
    return text;
}

Json nodes_json(const std::vector<OutlineNode>& nodes) {
    Json out = Json::array();
    for (const auto& node : nodes) out.push_back(node_json(node));
    return out;
}

}  // namespace

std::string file_text(const std::vector<OutlineNode>& nodes, bool truncated) {
    Json bookmarks = nodes_json(nodes);
    return file_text_of(bookmarks, truncated);
}

std::expected<BookmarkFile, ToolError> read_file(std::string_view text) {
    if (auto wrong = json::check(text)) {
        return std::unexpected(error::failed("not a bookmark file: " + wrong->message()));
    }
    return FileReader(text, Superseded(text).find()).read();
}

ToolError one_based_refusal(ToolError error, const std::vector<std::uint64_t>& zero_based) {
    if (error.kind() != ToolError::Kind::Failure) return error;
    if (error.text() != fmt::format("there is no bookmark at [{}]", fmt::join(zero_based, ", "))) {
        return error;
    }
    NodePath one_based;
    one_based.reserve(zero_based.size());
    for (auto p : zero_based) one_based.push_back(saturating_add(p, 1));
    return error::failed(fmt::format("there is no bookmark at {}", path_text(one_based)));
}

// ---- tools -------------------------------------------------------------------

namespace {

std::vector<std::uint64_t> widened(const std::vector<std::size_t>& path) {
    return {path.begin(), path.end()};
}

}  // namespace

Output bookmark_export(Automation& a, std::string_view, const Json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const DocId id = (*found)->id;
    auto path = json::Args(args).opt_path("path");
    if (!path) return std::unexpected(path.error());
    auto tree = a.outline_of(id, *path ? widened(**path) : std::vector<std::uint64_t>{});
    if (!tree) return std::unexpected(tree.error());
    Json answer = Json::object();
    answer["bookmarks"] = nodes_json(tree->nodes);
    answer["truncated"] = tree->truncated;
    const Json* out = json::Args(args).get("out");
    if (!out) return one(std::move(answer));
    if (!out->is_string()) return std::unexpected(json::Args::wrong("out", "a string"));
    auto resolved = a.resolve_for(out->get_ref<const std::string&>(), true, true);
    if (!resolved) return std::unexpected(resolved.error());
    const std::string text = file_text_of(answer["bookmarks"], tree->truncated);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (auto written = a.write_file(*resolved, std::span(bytes, text.size())); !written) {
        return std::unexpected(error::failed(std::move(written.error())));
    }
    answer["path"] = resolved->string();
    return one(std::move(answer));
}

Output bookmark_import(Automation& a, std::string_view, const Json& args) {
    const json::Args given(args);
    const Json* inline_list = given.get("bookmarks");
    const Json* file = given.get("file");
    if (file && !file->is_string()) return std::unexpected(json::Args::wrong("file", "a string"));
    if ((inline_list != nullptr) == (file != nullptr)) {
        return std::unexpected(ToolError::argument("give either bookmarks or file"));
    }
    BookmarkFile tree;
    if (inline_list) {
        std::uint64_t count = 0;
        auto nodes = list_of(*inline_list, {}, count);
        if (!nodes) return std::unexpected(nodes.error());
        tree.nodes = std::move(*nodes);
    } else {
        auto resolved = a.resolve_for(file->get_ref<const std::string&>(), false, false);
        if (!resolved) return std::unexpected(resolved.error());
        auto bytes = a.read_input(*resolved);
        if (!bytes) return std::unexpected(bytes.error());
        const std::string_view text(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size());
        auto read = read_file(text);
        if (!read) return std::unexpected(read.error());
        tree = std::move(*read);
    }
    auto result = a.write_tree(args, std::move(tree.nodes));
    if (!result) return std::unexpected(result.error());
    (*result)["truncated"] = tree.truncated;
    return one(std::move(result));
}

Output bookmark_copy(Automation& a, std::string_view, const Json& args) {
    const json::Args given(args);
    auto from = given.int_("from");
    if (!from) return std::unexpected(from.error());
    if (*from < 1) return std::unexpected(ToolError::argument("from must be positive"));
    auto path = given.opt_path("path");
    if (!path) return std::unexpected(path.error());
    auto tree = a.outline_of(static_cast<DocId>(*from),
                             *path ? widened(**path) : std::vector<std::uint64_t>{});
    if (!tree) return std::unexpected(tree.error());
    auto result = a.write_tree(args, std::move(tree->nodes));
    if (!result) return std::unexpected(result.error());
    (*result)["truncated"] = tree->truncated;
    return one(std::move(result));
}

}  // namespace bookmark_io

std::expected<OutlineTree, ToolError> Automation::outline_of(
    DocId id, const std::vector<std::uint64_t>& path) const {
    auto tree = session_.outline_tree(id, path);
    if (!tree) {
        return std::unexpected(error::failed(fmt::format(
            "document {} is not open, or its bookmarks can't be read for editing", id)));
    }
    if (!*tree) {
        return std::unexpected(
            bookmark_io::one_based_refusal(error::failed(tree->error().message()), path));
    }
    return std::move(**tree);
}

std::expected<Json, ToolError> Automation::write_tree(const Json& args,
                                                      std::vector<bookmark_io::OutlineNode> nodes) {
    const json::Args given(args);
    auto parent = given.opt_path("parent");
    if (!parent) return std::unexpected(parent.error());
    auto position = given.opt_int("position");
    if (!position) return std::unexpected(position.error());
    auto replace = given.opt_bool("replace");
    if (!replace) return std::unexpected(replace.error());
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    const std::uint64_t page_count = (*found)->info().pages.size();
    Json unmapped = Json::array();
    for (const auto& p : dovel_organize::outline_io::unmapped(nodes, page_count)) {
        Json one = Json::array();
        for (auto i : p) one.push_back(i == std::numeric_limits<std::uint64_t>::max() ? i : i + 1);
        unmapped.push_back(std::move(one));
    }
    dovel_engine::edit::ImportBookmarks edit;
    edit.nodes = std::move(nodes);
    if (*parent) edit.parent.assign((*parent)->begin(), (*parent)->end());
    edit.position = *position ? static_cast<std::uint64_t>(std::max<std::int64_t>(**position, 1) - 1)
                              : std::numeric_limits<std::uint64_t>::max();
    edit.replace = replace->value_or(false);
    const auto parent_path = edit.parent;
    auto result = apply(args, std::move(edit));
    if (!result) return std::unexpected(bookmark_io::one_based_refusal(result.error(), parent_path));
    (*result)["unmapped"] = std::move(unmapped);
    return result;
}

}  // namespace dovel_automation
