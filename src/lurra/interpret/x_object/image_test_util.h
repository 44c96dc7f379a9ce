// Test-only: image XObjects built from small documents, with their
// warnings collected, for the image decoding's tests and benchmarks.
#pragma once

#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "lurra/interpret/context.h"
#include "lurra/interpret/test_objects.h"
#include "lurra/interpret/x_object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_interpret::testing {

// Gives the data as a zlib stream, the form FlateDecode reads.
inline std::string deflated(const std::string& data) {
    // The bound covers the worst case, so the output always has room. `compress2` then replaces
    // `size` with the length really written, which the resize below relies on.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(),
              6);
    out.resize(size);
    return out;
}

// Takes ints so that values such as 0xFF need no cast at the call, and keeps zero bytes, which a
// string literal would end at.
inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Objects of one document and the page context images are made in.
struct Images {
    lurra_syntax::testing::TestDoc doc;
    // Built by the first call of `xref`, and not again after that, so add the objects before
    // asking for a stream or an image.
    std::shared_ptr<lurra_syntax::xref::XRef> store;
    // Shared with the warning sink, and it collects over all images made from this object; a test
    // that wants the warnings of one image uses a fresh `Images`.
    std::shared_ptr<std::vector<interpret::InterpreterWarning>> warnings =
        std::make_shared<std::vector<interpret::InterpreterWarning>>();
    std::unique_ptr<context::Context> ctx;
    cache::InterpreterCache caches;

    Images& obj(int num, const std::string& body) {
        doc.obj(num, body);
        return *this;
    }
    Images& stream(int num, const std::string& entries, const std::string& data) {
        return obj(num, stream_body(entries, data));
    }
    // Entries of an image XObject dictionary are prefixed with its subtype.
    Images& image(int num, const std::string& entries, const std::string& data) {
        return stream(num, "/Subtype /Image " + entries, data);
    }
    const lurra_syntax::xref::XRef& xref() {
        if (!store) store = std::make_shared<lurra_syntax::xref::XRef>(doc.store());
        return *store;
    }
    context::Context& context() {
        if (!ctx) {
            interpret::InterpreterSettings settings;
            auto w = warnings;
            settings.warning_sink =
                std::make_shared<const interpret::WarningSink>([w](interpret::InterpreterWarning x) { w->push_back(x); });
            ctx = std::make_unique<context::Context>(context::Context::new_page(
                types::Affine::identity(), types::Rect{0, 0, 612, 792}, caches, &xref(), settings));
        }
        return *ctx;
    }
    lurra_syntax::object::Stream stream_of(int num) {
        auto s = lurra_syntax::reader::resolve<lurra_syntax::object::Stream>(
            {num, 0}, lurra_syntax::testing::context_of(xref()));
        // A stream that is missing fails the test but still gives an empty one, since ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(s) << num;
        return s ? *s : lurra_syntax::object::Stream{};
    }
    std::optional<x_object::ImageXObject> get(int num) {
        auto s = stream_of(num);
        // Empty resources, so the page adds no colour spaces of its own.
        lurra_syntax::page::Resources none;
        color::DefaultColorSpaces defaults(context().cache.resources.get(), &none);
        return x_object::ImageXObject::make(s, context(), defaults);
    }
};

}  // namespace lurra_interpret::testing
