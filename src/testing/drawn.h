// Test-only: page drawings of corpus files shared by the test programs of a run.
#pragma once

#include <string>
#include <vector>

#include "testing/corpus.h"

namespace dovel_testing {

// peer_run for a page drawing of a corpus file that several test programs
// ask for (pdftoppm with no output root, the picture on its standard output):
// the answer is also kept in the shared peer cache, where drawings are
// otherwise left out (see peer_cache::drawing_key_of). Worth it where the
// drawing is dear and small, as a 300 dpi PNG (about 0.5 s, nearly all of it
// the compression, for some 250 KB); a 300 dpi PPM takes 0.07 s to draw and
// 25 MB to keep, so peer_run suits it better.
ToolRun drawn_run(const std::vector<std::string>& argv, int timeout_seconds = 60);

}  // namespace dovel_testing
