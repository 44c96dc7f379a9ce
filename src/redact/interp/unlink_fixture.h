// Test-only: documents built from numbered objects and streams for the
// unlinking tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "redact/test_util.h"
#include "testing/pdf_builder.h"

namespace dovel_redact::unlink_fixture {

struct Obj {
    std::uint32_t num;
    std::string body;
    // With content: a stream, `body` its dictionary entries.
    std::optional<std::string> content = std::nullopt;
};

inline void add(dovel_testing::PdfBuilder& b, const std::vector<Obj>& objects) {
    for (const Obj& o : objects) {
        if (o.content) {
            b.stream(o.num, o.body, *o.content);
        } else {
            b.object(o.num, o.body);
        }
    }
}

inline dovel_cos::document::Document doc_of(const std::vector<Obj>& objects) {
    dovel_testing::PdfBuilder b;
    add(b, objects);
    return test_util::open_built(b);
}

}  // namespace dovel_redact::unlink_fixture
