// A picture source named by the user: a file name and its bytes.
//
// Not built yet: pictures are not loaded for stamps, marks or fields; this is
// the value the session's edit requests carry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dovel_engine::pictures {

struct MarkFile {
    std::string name;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::uint32_t page = 0;  // the 0-based page of a PDF picture
};

}  // namespace dovel_engine::pictures
