/*
 * Turns a list of wanted values into XML text. `build_children` places each value in a tree
 * through `Build::at`, which makes missing elements within one budget shared by the whole call,
 * then writes the tree out below its unnamed root. Names are cleaned by `xml_name` when elements
 * are made and text is escaped when written. A value that finds no place or loses characters adds
 * to the warnings and does not stop the rest.
 */
#include "xfa/data/build.h"

#include <fmt/format.h>

#include "cos/utf8.h"

namespace dovel_xfa::data::build {

namespace {

// The character at the front and its length; a stray byte is one character
// no XML can hold.
std::pair<char32_t, std::size_t> next_char(std::string_view s, bool& ok) {
    const auto step = dovel_cos::utf8::step(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    ok = step.ok;
    return {step.c, step.used};
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Build* Build::at(const DataPath& path, Budget& budget) {
    if (path.size() > kMaxSteps) return nullptr;
    Build* node = this;
    for (const DataStep& step : path) {
        if (step.index > kMaxIndex) return nullptr;
        // Cleaned before the lookup, so "a b" and "a_b" address the same elements.
        std::string name = xml_name(step.name);
        // Holds the positions in `children` of the elements with this name, in index order;
        // positions stay right when the vector grows and moves its elements.
        auto& list = node->by_name[name];
        if (step.index >= list.size()) {
            const std::uint64_t fresh = step.index - list.size() + 1;
            const std::uint64_t length = name.size();
            // The division is defined because `xml_name` never returns an empty name.
            const std::uint64_t bytes = fresh > UINT64_MAX / length ? UINT64_MAX : fresh * length;
            // Both limits are tested before either is charged, so a refused step costs nothing;
            // elements made by earlier steps stay.
            if (fresh > budget.elements || bytes > budget.name_bytes) return nullptr;
            budget.elements -= fresh;
            budget.name_bytes -= bytes;
            for (std::uint64_t i = 0; i < fresh; ++i) {
                list.push_back(node->children.size());
                node->children.push_back(Build{name, {}, {}, {}});
            }
        }
        node = &node->children[list[step.index]];
    }
    return node;
}

// Elements come out in the order they were made, and those made only to reach a higher index come
// out empty. Text of an element that has children is not written. Names need no escaping after
// `xml_name`.
void Build::write_children(std::string& out) const {
    for (const Build& c : children) {
        if (!c.children.empty()) {
            out += fmt::format("<{}>", c.name);
            c.write_children(out);
            out += fmt::format("</{}>", c.name);
        } else {
            out += fmt::format("<{}>{}</{}>", c.name, escape(c.text).first, c.name);
        }
    }
}

std::string build_children(const std::vector<values::Want>& wants, std::vector<std::string>& warnings) {
    Build root;
    Budget budget;
    for (const values::Want& w : wants) {
        // A later want with the same path replaces the earlier text.
        if (Build* b = root.at(w.path, budget))
            b->text = w.value;
        else
            skipped(warnings, kNotWritten, w.som);
        if (escape(w.value).second) skipped(warnings, kCharactersLeftOut, w.som);
    }
    std::string out;
    root.write_children(out);
    return out;
}

std::pair<std::string, bool> escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool dropped = false;
    for (std::size_t i = 0; i < text.size();) {
        const char b = text[i];
        if (static_cast<unsigned char>(b) < 0x80) {
            ++i;
            switch (b) {
                // A parser would turn a raw carriage return into a line feed; the reference keeps
                // it.
                case '\r': out += "&#xD;"; continue;
                case '"': out += "&quot;"; continue;
                case '&': out += "&amp;"; continue;
                case '<': out += "&lt;"; continue;
                case '>': out += "&gt;"; continue;
                default: break;
            }
            if (b == '\t' || b == '\n' || (b >= 0x20 && b <= 0x7E))
                out += b;
            else
                dropped = true;
            continue;
        }
        bool ok = false;
        const auto [c, used] = next_char(text.substr(i), ok);
        // Drops malformed bytes, the control characters U+0080 to U+009F and two noncharacters;
        // other characters are copied byte for byte.
        if (ok && c >= 0xA0 && c != 0xFFFE && c != 0xFFFF)
            out.append(text.substr(i, used));
        else
            dropped = true;
        // The loop moves on only if `used` is at least one, for malformed input too.
        i += used;
    }
    return {std::move(out), dropped};
}

// The result is plain ASCII, with one underscore for each character not allowed, however many
// bytes it had: "é1" gives "_1", "1a" gives "_1a" and an empty name gives "_".
std::string xml_name(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 1);
    for (std::size_t i = 0; i < name.size();) {
        const char b = name[i];
        if (static_cast<unsigned char>(b) < 0x80) {
            out += ascii_letter(b) || (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' ? b : '_';
            ++i;
            continue;
        }
        bool ok = false;
        i += next_char(name.substr(i), ok).second;
        out += '_';
    }
    if (out.empty() || !(ascii_letter(out[0]) || out[0] == '_')) out.insert(out.begin(), '_');
    return out;
}

// Keeps one warning per message and adds further names to it, so many failures of one kind stay a
// single line.
void skipped(std::vector<std::string>& warnings, std::string_view message, std::string_view som) {
    for (std::string& w : warnings) {
        if (!w.starts_with(message)) continue;
        // Names are counted by their separators: "m: a, b" has one comma and so two names. A ", "
        // inside the message or a name counts as well.
        std::size_t commas = 0;
        for (std::size_t at = w.find(", "); at != std::string::npos; at = w.find(", ", at + 2)) ++commas;
        if (commas + 1 >= kNamesPerWarning) {
            // Added once; further names leave the full warning unchanged.
            if (!w.ends_with("…")) w += ", …";
        } else {
            w += fmt::format(", {}", som);
        }
        return;
    }
    // Limits only new messages; warnings already present still take names.
    if (warnings.size() >= kWarningRoom) return;
    warnings.push_back(fmt::format("{}: {}", message, som));
}

}  // namespace dovel_xfa::data::build
