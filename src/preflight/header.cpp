/*
 * Judges the version line and the binary comment line of a file, from the document's version
 * string when a full save is due and otherwise from the first bytes as read.
 */
#include "preflight/header.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cos/document/document.h"

namespace dovel_preflight::header {

namespace {

bool is_eol(std::uint8_t c) { return c == '\r' || c == '\n'; }

bool version_ok(char one, char dot, char minor) { return one == '1' && dot == '.' && minor >= '0' && minor <= '7'; }

// Where the line after the one ending at `at` starts (CR LF counts as one end).
std::size_t after_eol(std::span<const std::uint8_t> b, std::size_t at) {
    // `at` must index an existing byte; the result may equal the size when the line end closes the
    // file.
    if (b[at] == '\r' && at + 1 < b.size() && b[at + 1] == '\n') return at + 2;
    return at + 1;
}

bool comment_ok(std::span<const std::uint8_t> b, std::size_t start) {
    // The first test keeps the unsigned subtraction from wrapping.
    if (start > b.size() || b.size() - start < 5 || b[start] != '%') return false;
    for (std::size_t i = 1; i <= 4; ++i)
        if (b[start + i] < 128) return false;
    return true;
}

}  // namespace

Verdict check(const dovel_cos::document::Document& doc) {
    // Here only the first three characters of the version count, and the comment is never
    // reported.
    if (doc.full_save_required() || doc.security_changed) {
        const auto& v = doc.version;
        return {v.size() < 3 || !version_ok(v[0], v[1], v[2]), false};
    }
    const std::span<const std::uint8_t> b = doc.bytes();
    static constexpr std::uint8_t kMagic[] = {'%', 'P', 'D', 'F', '-'};
    if (b.size() < 5 || !std::equal(b.begin(), b.begin() + 5, kMagic)) return {true, false};
    Verdict out;
    std::size_t comment = 0;
    // In "%PDF-1.4" the version fills bytes 5 to 7, so the line must end at byte 8.
    if (b.size() > 8 && is_eol(b[8])) {
        out.version_bad = !version_ok(static_cast<char>(b[5]), static_cast<char>(b[6]), static_cast<char>(b[7]));
        comment = after_eol(b, 8);
    } else {
        out.version_bad = true;
        // A longer or shorter first line fails the version, but the comment after it is still
        // judged.
        std::size_t at = 5;
        while (at < b.size() && !is_eol(b[at])) ++at;
        if (at == b.size()) {
            out.comment_bad = true;
            return out;
        }
        comment = after_eol(b, at);
    }
    out.comment_bad = !comment_ok(b, comment);
    return out;
}

}  // namespace dovel_preflight::header
