// The inline editor's fonts: the fonts a page offers the editor (page fonts
// with an embedded TrueType or OpenType program, and built-in full faces
// that match them by name), registering a font file on a page, and the key
// the built-in Thai face is offered under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "edit/error.h"
#include "fonts/trelk.h"

namespace dovel_edit::text::editor {

// /Font entries one listing examines at most.
inline constexpr std::size_t kMaxListedEntries = 128;
// Programs of all listed fonts together, in bytes.
inline constexpr std::uint64_t kProgramAllowance = 33554432;
// Decode budget of each embedded program.
inline constexpr std::uint64_t kProgramBudget = 67108864;

struct TextEditorFont {
    std::string resource;  // /Font key, or "DVApproved<face>" for a built-in face not in the page
    std::string font;      // display name (subset tag removed)
    friend bool operator==(const TextEditorFont&, const TextEditorFont&) = default;
};

std::expected<std::vector<TextEditorFont>, EditError> text_editor_fonts(const dovel_cos::document::Document& doc,
                                                                        std::uint64_t page);
// Embeds a TrueType or OpenType file into the page's /Font resources.
std::expected<void, EditError> register_text_font(dovel_cos::document::Document& doc, std::uint64_t page,
                                                  std::span<const std::uint8_t> file);
// "builtin:thai" with underscores appended until `fonts` has no such key.
std::string builtin_thai_choice(const dovel_cos::object::Dict& fonts);

// The built-in Thai face (Noto Sans Thai) that choice stands for, or null
// when the build has none.
const dovel_fonts::trelk::TrelkFont* builtin_thai_face();

}  // namespace dovel_edit::text::editor
