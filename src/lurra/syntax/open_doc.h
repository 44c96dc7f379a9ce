// Test-only: whole files for the opening tests, written object by object
// with classic tables, cross-reference streams and object streams.
#pragma once

#include <zlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lurra/syntax/pdf.h"

namespace lurra_syntax::testing {

// compressBound gives the worst-case size, so one buffer is enough; compress2 overwrites `n` with
// the length it really wrote, and the final resize cuts the unused tail.
inline std::string deflate(const std::string& in) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
              static_cast<uLong>(in.size()), 9);
    out.resize(n);
    return out;
}

struct FileText {
    // This opening is 15 bytes long, so the first object added is recorded at offset 15. The four
    // bytes above 127 mark the file as binary.
    std::string text = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, std::size_t> offsets;  // object number -> offset (generation 0)

    FileText& obj(int num, const std::string& body, int gen = 0) {
        // Taken before the append, so it points at the object number's first digit. A number
        // written twice keeps its older text in the file, but the map holds the newer offset.
        offsets[num] = text.size();
        text += std::to_string(num) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
        return *this;
    }
    FileText& stream(int num, const std::string& entries, const std::string& data) {
        // /Length counts `data` alone; the newline before endstream lies outside it.
        return obj(num, "<<" + entries + " /Length " + std::to_string(data.size()) + ">>\nstream\n" + data +
                            "\nendstream");
    }
    // An object stream `num` holding (number, body) members.
    FileText& object_stream(int num, const std::vector<std::pair<int, std::string>>& members,
                            const std::string& extra = "") {
        // Offsets in `head` count from /First, which is the length of `head`. Members (5, "<<>>")
        // and (6, "[1]") give the head "5 0 6 5 ", so /First is 8. Members are not entered in
        // `offsets`; only the stream object itself is.
        std::string head, bodies;
        for (const auto& [n, body] : members) {
            head += std::to_string(n) + " " + std::to_string(bodies.size()) + " ";
            bodies += body + "\n";
        }
        return stream(num, "/Type /ObjStm /N " + std::to_string(members.size()) + " /First " +
                               std::to_string(head.size()) + extra,
                      head + bodies);
    }
    // A classic table of the recorded objects, trailer and startxref.
    std::size_t table(const std::string& trailer_entries, const std::vector<int>& only = {}) {
        // Both startxref and the return value need the position of the word xref, so it is taken
        // before that is written.
        const std::size_t at = text.size();
        text += "xref\n";
        int last = offsets.empty() ? 0 : offsets.rbegin()->first;
        text += "0 " + std::to_string(last + 1) + "\n0000000000 65535 f \n";
        for (int n = 1; n <= last; ++n) {
            // Each entry is exactly 20 bytes, as the classic format demands. The generation is
            // written as 00000 even for an object added with another `gen`.
            char line[32];
            // Gaps in the numbering and objects left out of a non-empty `only` become free entries
            // at offset 0. With objects 1, 2 and 4, entry 3 is free and /Size is 5.
            const bool listed = offsets.count(n) &&
                                (only.empty() || std::find(only.begin(), only.end(), n) != only.end());
            std::snprintf(line, sizeof line, "%010zu 00000 %c \n", listed ? offsets[n] : 0, listed ? 'n' : 'f');
            text += line;
        }
        text += "trailer\n<<" + trailer_entries + " /Size " + std::to_string(last + 1) + ">>\nstartxref\n" +
                std::to_string(at) + "\n%%EOF\n";
        return at;
    }
    std::shared_ptr<const std::vector<std::uint8_t>> data() const {
        // A copy, so objects appended later do not change bytes already handed out.
        return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    }
    // Catalog 1, pages 2 with `kids`, page objects given by the caller.
    FileText& catalog(const std::string& kids, int count) {
        obj(1, "<</Type /Catalog /Pages 2 0 R>>");
        return obj(2, "<</Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + ">>");
    }
};

inline std::expected<std::shared_ptr<const pdf::Pdf>, xref::OpenFailure> open_text(const std::string& text,
                                                                                    std::string_view password = {}) {
    auto data = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    return pdf::Pdf::new_with_password(
        data, byte_reader::Bytes(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
}

}  // namespace lurra_syntax::testing
