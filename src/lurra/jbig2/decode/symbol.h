// Symbol dictionaries as the page state keeps them: the exported symbols in
// export order.
#pragma once

#include <vector>

#include "lurra/jbig2/bitmap.h"

namespace lurra_jbig2::decode::symbol {

struct SymbolDictionary {
    std::vector<Bitmap> exported;
};

}  // namespace lurra_jbig2::decode::symbol

namespace lurra_jbig2 {
using decode::symbol::SymbolDictionary;
}
