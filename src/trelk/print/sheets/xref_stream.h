// Cross-reference streams: a stream section of the chain, or the stream a
// hybrid file's /XRefStm names, read into the map under the read's budget.
#pragma once

#include "trelk/print/sheets/read.h"

namespace trelk_print::sheets {

// Adds the stream's rows to the map, the first definition of a number
// winning; false when it is not a usable cross-reference stream (rows added
// before a refusal part way stay). A refusal for the budget leaves
// `exhausted` set.
bool xref_stream(const Dict& dict, Bytes raw, XrefMap& map, Budget& budget);

}  // namespace trelk_print::sheets
