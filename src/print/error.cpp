#include "print/error.h"

#include <fmt/format.h>

namespace dovel_print::error {

std::string quoted(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
            else out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

std::string PrintError::message() const {
    struct Visit {
        std::string operator()(const NoPages&) const { return "there are no pages to print"; }
        std::string operator()(const PageOutOfRange& e) const {
            return fmt::format("page {} is out of range (1\u2013{})", e.page, e.count);
        }
        std::string operator()(const NotAPage& e) const {
            return fmt::format("{} is not a page number or label", quoted(e.token));
        }
        std::string operator()(const TooManyPages& e) const {
            return fmt::format("the range selects more than {} pages", e.cap);
        }
        std::string operator()(const Message& e) const { return e.text; }
        std::string operator()(const Print& e) const { return e.text; }
        std::string operator()(const Cos& e) const { return e.message(); }
    };
    return std::visit(Visit{}, v_);
}

}  // namespace dovel_print::error
