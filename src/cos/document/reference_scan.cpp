#include "cos/document/reference_scan.h"

#include <algorithm>
#include <cstring>

#include "cos/parser.h"

namespace dovel_cos::document::reference_scan {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Backward steps allowed beyond the bytes' size times this factor.
constexpr std::size_t kStepsPerByte = 16;
constexpr std::size_t kFreeSteps = 65'536;

bool is_space(std::uint8_t b) { return parser::kByteClasses[b] == parser::kSpaceByte; }
bool is_regular(std::uint8_t b) { return parser::kByteClasses[b] == parser::kRegularByte; }
bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }
bool is_eol(std::uint8_t b) { return b == '\r' || b == '\n'; }

class Scan {
public:
    explicit Scan(std::span<const std::uint8_t> bytes)
        : p_(bytes.data()), size_(bytes.size()), steps_(kFreeSteps + bytes.size() * kStepsPerByte) {}

    std::optional<std::uint32_t> run() {
        const std::uint8_t* const end = p_ + size_;
        for (const std::uint8_t* at = p_; at < end;) {
            const auto* found = static_cast<const std::uint8_t*>(std::memchr(at, 'R', end - at));
            if (!found) break;
            const std::size_t i = found - p_;
            at = found + 1;
            // The keyword R stands alone, after the blanks that end the
            // generation (a comment ends at a line end).
            if (i == 0 || !is_space(p_[i - 1]) || (i + 1 < size_ && is_regular(p_[i + 1]))) continue;
            follow_lines(i);
            reference(i);
            if (unknown_) return std::nullopt;
        }
        return highest_;
    }

private:
    // Brings the line start and the line's first "%" up to r.
    void follow_lines(std::size_t r) {
        const std::size_t from = seen_;
        seen_ = r;
        if (r == from) return;
        const auto* lf = static_cast<const std::uint8_t*>(::memrchr(p_ + from, '\n', r - from));
        const auto* cr = static_cast<const std::uint8_t*>(::memrchr(p_ + from, '\r', r - from));
        const std::uint8_t* eol = !lf ? cr : !cr ? lf : std::max(lf, cr);
        std::size_t look = from;
        if (eol) {
            line_start_ = eol - p_ + 1;
            line_percent_ = kNone;
            look = line_start_;
        }
        if (line_percent_ == kNone && look < r) {
            if (const auto* pc = static_cast<const std::uint8_t*>(std::memchr(p_ + look, '%', r - look)))
                line_percent_ = pc - p_;
        }
    }

    bool spend() {
        if (steps_ == 0) {
            unknown_ = true;
            return false;
        }
        --steps_;
        return true;
    }

    // The last "%" at or before x on x's line, where a comment may begin
    // that runs over x; none when the line has none there.
    std::size_t comment_start(std::size_t x) {
        if (x >= line_start_) {
            // On the keyword's own line, whose first "%" the forward pass knows.
            if (line_percent_ == kNone || line_percent_ > x) return kNone;
            for (std::size_t i = x;; --i) {
                if (!spend()) return kNone;
                if (p_[i] == '%') return i;
            }
        }
        for (std::size_t i = x, n = 0;; --i, ++n) {
            if (n > kMaxReferenceLine || !spend()) {
                unknown_ = true;
                return kNone;
            }
            if (p_[i] == '%') return i;
            if (is_eol(p_[i]) || i == 0) return kNone;
        }
    }

    // Calls `f` with every position at which a token can end such that the
    // bytes after it, up to k, are white space and comments only.
    template <class F>
    void token_ends(std::size_t k, F&& f) {
        std::size_t pos = k;
        for (std::size_t tries = 0;; ++tries) {
            std::size_t m = pos;
            while (m > 0 && is_space(p_[m - 1])) {
                if (!spend()) return;
                --m;
            }
            if (m == 0) return;
            if (tries >= kMaxReferenceTries) {
                unknown_ = true;
                return;
            }
            const std::size_t last = m - 1;
            f(last);
            if (unknown_) return;
            const std::size_t q = comment_start(last);
            if (q == kNone) return;
            pos = q;
        }
    }

    // The first byte of the run of digits that ends at `last`.
    std::size_t digits_from(std::size_t last) {
        std::size_t first = last;
        while (first > 0 && is_digit(p_[first - 1])) {
            if (!spend()) return first;
            --first;
        }
        return first;
    }

    // The "N G R" ending with the keyword at r, read back through its
    // generation and number.
    void reference(std::size_t r) {
        token_ends(r, [&](std::size_t gen_last) {
            if (!is_digit(p_[gen_last])) return;
            const std::size_t gen_first = digits_from(gen_last);
            // The generation follows white space or a comment's line end.
            if (unknown_ || gen_first == 0 || !is_space(p_[gen_first - 1])) return;
            token_ends(gen_first, [&](std::size_t num_last) {
                if (!is_digit(p_[num_last])) return;
                std::size_t first = digits_from(num_last);
                if (unknown_) return;
                while (first < num_last && p_[first] == '0') ++first;
                if (num_last - first >= 10) return;  // above any object number
                std::uint64_t value = 0;
                for (std::size_t i = first; i <= num_last; ++i) value = value * 10 + (p_[i] - '0');
                if (value <= 0xFFFFFFFFu) highest_ = std::max(highest_, static_cast<std::uint32_t>(value));
            });
        });
    }

    const std::uint8_t* p_;
    std::size_t size_;
    std::size_t steps_;
    std::size_t seen_ = 0;  // line_start_ and line_percent_ hold for the bytes before
    std::size_t line_start_ = 0;
    std::size_t line_percent_ = kNone;
    std::uint32_t highest_ = 0;
    bool unknown_ = false;
};

}  // namespace

std::optional<std::uint32_t> highest_reference(std::span<const std::uint8_t> bytes) {
    return Scan(bytes).run();
}

}  // namespace dovel_cos::document::reference_scan
