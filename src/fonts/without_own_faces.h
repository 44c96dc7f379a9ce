// For tests of what a build without Dovel's own faces does: while one of
// these lives, the script faces (Arabic, Hebrew, Thai, and the document
// faces as the appearances draw them) and the document faces read as
// absent; the build's own come back when it goes.
#pragma once

#include "fonts/shaping.h"
#include "fonts/trelk.h"

namespace dovel_fonts {

class WithoutOwnFaces {
  public:
    WithoutOwnFaces() {
        for (std::size_t s = 0; s < shaping::kShapedScripts; ++s)
            shaping::set_face(static_cast<shaping::ShapedScript>(s), nullptr);
        trelk::set_document_faces(std::vector<trelk::TrelkFont>{});
    }
    ~WithoutOwnFaces() {
        shaping::reset_faces();
        trelk::set_document_faces(std::nullopt);
    }
    WithoutOwnFaces(const WithoutOwnFaces&) = delete;
    WithoutOwnFaces& operator=(const WithoutOwnFaces&) = delete;
};

}  // namespace dovel_fonts
