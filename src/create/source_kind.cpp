/*
 * Decides a file's kind by trying content signatures first and the name last, and the first match
 * wins. PDF and image data are recognised whatever the file is called, an office document needs
 * both a fitting name and a container signature, and plain text rests on its extension alone.
 * Bytes are read only after a length check, so short or empty input just fails to match.
 */
#include "create/source_kind.h"

#include <algorithm>
#include <initializer_list>

#include "create/office.h"

namespace dovel_create {

namespace kind_signatures {

bool starts(std::span<const std::uint8_t> b, std::initializer_list<std::uint8_t> sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
}

bool pdf(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t kMagic[] = {'%', 'P', 'D', 'F', '-'};
    // The clamp is needed because first() must not ask for more than the span holds. The mark may
    // start anywhere in the window but must end inside it, so offset 1019 is the last that counts.
    const auto window = b.first(std::min(b.size(), kKindWindow));
    return std::search(window.begin(), window.end(), std::begin(kMagic), std::end(kMagic)) != window.end();
}

bool image(std::span<const std::uint8_t> b) {
    if (starts(b, {0xFF, 0xD8})) return true;
    if (starts(b, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return true;
    if (starts(b, {0x49, 0x49, 0x2A, 0x00}) || starts(b, {0x4D, 0x4D, 0x00, 0x2A})) return true;
    if (starts(b, {0x49, 0x49, 0x2B, 0x00}) || starts(b, {0x4D, 0x4D, 0x00, 0x2B})) return true;
    if (starts(b, {'G', 'I', 'F', '8', '7', 'a'}) || starts(b, {'G', 'I', 'F', '8', '9', 'a'})) return true;
    // One leading byte is weak evidence, so the next three must fit as well: 0A 05 01 08 passes,
    // 0A 01 01 08 does not.
    if (b.size() >= 4 && b[0] == 0x0A && (b[1] == 0 || (b[1] >= 2 && b[1] <= 5)) && b[2] == 1 &&
        (b[3] == 1 || b[3] == 8))
        return true;
    if (starts(b, {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A})) return true;
    if (starts(b, {0xFF, 0x4F, 0xFF, 0x51})) return true;
    if (b.size() >= 18 && b[0] == 'B' && b[1] == 'M') {
        // Little-endian, so 28 00 00 00 reads as 40 and is accepted. The top byte is widened
        // before its shift because a promoted int could overflow into the sign bit. Text that
        // merely begins with "BM" fails here.
        const std::uint32_t header = b[14] | b[15] << 8 | b[16] << 16 | std::uint32_t{b[17]} << 24;
        for (std::uint32_t known : {12u, 40u, 52u, 56u, 108u, 124u})
            if (header == known) return true;
    }
    return false;
}

bool office_container(std::span<const std::uint8_t> b) {
    return starts(b, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}) || starts(b, {0x50, 0x4B, 0x03, 0x04}) ||
           starts(b, {0x7B, 0x5C, 0x72, 0x74, 0x66});
}

// Only the name is folded, and only A to Z, so the suffix must be passed in lower case.
bool ends_lower(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    const auto tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != suffix[i]) return false;
    }
    return true;
}

}  // namespace kind_signatures
using namespace kind_signatures;

std::optional<SourceKind> source_kind(std::string_view name, std::span<const std::uint8_t> bytes) {
    // Content outranks the name: notes.txt with "%PDF-" in its first 1024 bytes is a PDF.
    if (pdf(bytes)) return SourceKind::Pdf;
    if (image(bytes)) return SourceKind::Image;
    if (office::office_extension(name) && office_container(bytes)) return SourceKind::Office;
    // The bytes are not consulted, so an empty a.TXT is still text.
    if (ends_lower(name, ".txt") || ends_lower(name, ".text")) return SourceKind::Text;
    return std::nullopt;
}

}  // namespace dovel_create
