// Test-only helpers of the inspection reader's tests: byte views of text,
// records captured from the logging facade, and a PDF assembled from
// object bodies at known offsets.
#pragma once

#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carbel/log.h"
#include "carbel/object.h"

namespace carbel::testing {

inline std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string text(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

// Captures the log records while alive.
class LogCapture {
public:
    LogCapture() {
        log::set_hook([this](log::Level, std::string_view, std::string_view m) {
            std::lock_guard lock(mutex_);
            records_.emplace_back(m);
        });
    }
    ~LogCapture() { log::set_hook({}); }
    std::vector<std::string> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    bool has(std::string_view m) const {
        for (const auto& r : records())
            if (r == m) return true;
        return false;
    }
    std::size_t count(std::string_view m) const {
        std::size_t n = 0;
        for (const auto& r : records()) n += r == m;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> records_;
};

// Assembles "N G obj ... endobj" bodies into a file with a classic table.
struct FileMaker {
    std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::pair<std::string, std::string>> objects;  // ("N G", body)
    std::map<std::uint32_t, std::size_t> offsets;

    FileMaker& add(std::uint32_t n, std::string_view body, std::uint16_t g = 0) {
        objects.emplace_back(std::to_string(n) + " " + std::to_string(g), std::string(body));
        return *this;
    }
    // Objects, then a table over them and a trailer with the given entries.
    std::string build(std::string_view trailer_entries = "/Root 1 0 R") {
        std::string out = header;
        std::uint32_t max = 0;
        for (auto& [id, body] : objects) {
            const std::uint32_t n = static_cast<std::uint32_t>(std::stoul(id));
            offsets[n] = out.size();
            max = std::max(max, n);
            out += id + " obj\n" + body + "\nendobj\n";
        }
        const std::size_t xref = out.size();
        out += "xref\n0 " + std::to_string(max + 1) + "\n0000000000 65535 f \n";
        for (std::uint32_t n = 1; n <= max; ++n) {
            char line[32];
            if (offsets.count(n)) std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[n]);
            else std::snprintf(line, sizeof line, "0000000000 65535 f \n");
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(max + 1) + " " + std::string(trailer_entries) + " >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        return out;
    }
};

}  // namespace carbel::testing
