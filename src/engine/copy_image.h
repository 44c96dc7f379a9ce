// Pictures in a document's objects: the picture a Form XObject draws (the
// image with the most pixels reachable through the Form's resources and
// those of the Forms nested in it, each object looked at once and at most
// `kMaxFormDepth` levels deep), and the pictures the program added, copied
// out as image files and found again when pasted: a paste reuses an image
// object that already holds exactly the copied picture instead of embedding
// it a second time.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "cos/document/document.h"
#include "cos/obj_ref.h"
#include "cos/object.h"
#include "create/pictures.h"

namespace dovel_engine::copy_image {

using dovel_create::is_picture;
using dovel_create::picture_file;

// Nested Form levels searched below the first, at most.
inline constexpr std::uint32_t kMaxFormDepth = 12;

// The best picture found so far and its pixel count.
struct Candidate {
    dovel_cos::object::ObjRef ref{};
    std::uint64_t pixels = 0;
};

// The /Subtype name of a dictionary, a reference followed.
std::optional<std::string> subtype(const dovel_cos::document::Document& doc,
                                        const dovel_cos::object::Dict& dict);
// A copy of the resource dictionary of the stream at `form`; nothing when
// it is no stream or its /Resources is no dictionary.
std::optional<dovel_cos::object::Dict> resources(const dovel_cos::document::Document& doc,
                                                 dovel_cos::object::ObjRef form);
// Searches the /XObject entries of `resources` (and of the Forms they name)
// for pictures, marking each reference looked at in `seen`.
void collect(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& resources, std::uint32_t depth,
             std::set<dovel_cos::object::ObjRef>& seen, std::optional<Candidate>& best);
// The picture the Form at `form` draws, the first found winning a tie.
std::optional<dovel_cos::object::ObjRef> picture_in_form(const dovel_cos::document::Document& doc,
                                                         dovel_cos::object::ObjRef form);

// The first image the program added to the document (in the order of a
// fresh scan of its added content) whose object holds exactly this picture
// file; each image object is asked once.
std::optional<dovel_cos::object::ObjRef> added_picture(const dovel_cos::document::Document& doc,
                                                        std::span<const std::uint8_t> bytes);

}  // namespace dovel_engine::copy_image
