// Test-only: PDF objects for the interpreter's tests, read from a small
// document built in memory.
#pragma once

#include <memory>
#include <string>

#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_interpret::testing {

// "<< entries /Length n >> stream ... endstream".
inline std::string stream_body(const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// A document whose objects the test fills; objects are read as they stand.
struct Objects {
    lurra_syntax::testing::TestDoc doc;
    std::shared_ptr<lurra_syntax::xref::XRef> store;

    Objects& obj(int num, const std::string& body) {
        doc.obj(num, body);
        return *this;
    }
    lurra_syntax::object::Object get(int num) {
        if (!store) store = std::make_shared<lurra_syntax::xref::XRef>(doc.store());
        auto context = lurra_syntax::testing::context_of(*store);
        return *lurra_syntax::reader::resolve<lurra_syntax::object::Object>({num, 0}, context);
    }
};

}  // namespace lurra_interpret::testing
