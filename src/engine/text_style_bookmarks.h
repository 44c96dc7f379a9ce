// The text style that makes one bookmark level.
//
// Not built yet: lines are not found by their text style; this is the value
// the session's edit requests carry.
#pragma once

#include <string>

namespace dovel_engine::text_style_bookmarks {

struct TextStyle {
    std::string font;  // compared byte for byte
    double size = 0;   // points
    bool bold = false;
    bool italic = false;
};

}  // namespace dovel_engine::text_style_bookmarks
