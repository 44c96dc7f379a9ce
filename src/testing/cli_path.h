// Where the built dovel-cli program is, for the black-box tests that run it.
// The test program sits beside it in the build folder, so the path is found
// at run time rather than compiled in: the tests' objects are then the same in
// every checkout and build folder, and the compiler cache serves them to all.
#pragma once

#include <string>

namespace dovel_testing {

// $DOVEL_CLI when set, else "dovel-cli" in the folder of the running program.
const std::string& cli_path();

}  // namespace dovel_testing

#define DOVEL_CLI_PATH (::dovel_testing::cli_path())
