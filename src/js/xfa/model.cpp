#include "js/xfa/model.h"

namespace dovel_js::xfa::model {

std::string clip(std::string text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == kClipChars) {
            text.resize(i);
            text += "\xE2\x80\xA6";
            return text;
        }
        ++chars;
    }
    return text;
}

}  // namespace dovel_js::xfa::model
