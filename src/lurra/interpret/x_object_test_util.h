// Test-only: a small document with a catalog, page resources and content,
// run through the interpreter on a recording device.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "lurra/interpret/interpret/interpret.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/interpret/test_objects.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_interpret::testing {

using device::RecordedCall;
using device::RecordingDevice;
using interpret::InterpreterSettings;
using interpret::InterpreterWarning;

// Builds a PDF from text snippets through chained calls, interprets one content string against it,
// and returns what was drawn and warned for assertions. Doc collects objects and resources first.
// Its run call then makes the cross-reference store if needed, opens a page context over it and
// fills a Run. The Run's context is given a pointer to the Doc's store, so keep the Doc alive
// while using the context.
struct Run {
    RecordingDevice dev;
    std::vector<InterpreterWarning> warnings;
    std::unique_ptr<context::Context> ctx;

    std::vector<RecordedCall> of(RecordedCall::Op op) const {
        std::vector<RecordedCall> out;
        for (const auto& c : dev.calls())
            if (c.op == op) out.push_back(c);
        return out;
    }
    std::size_t count(RecordedCall::Op op) const { return of(op).size(); }
    bool warned(InterpreterWarning w) const {
        return std::find(warnings.begin(), warnings.end(), w) != warnings.end();
    }
    // The operations in order, as short names, for order checks.
    std::vector<RecordedCall::Op> ops() const {
        std::vector<RecordedCall::Op> out;
        for (const auto& c : dev.calls()) out.push_back(c.op);
        return out;
    }
};

// A document built object by object; object 1 is the catalog when set.
struct Doc {
    lurra_syntax::testing::TestDoc doc;
    std::shared_ptr<lurra_syntax::xref::XRef> store;
    std::string resources_text = "<< >>";
    std::optional<int> catalog;

    Doc& obj(int num, const std::string& body) {
        doc.obj(num, body);
        return *this;
    }
    Doc& stream(int num, const std::string& entries, const std::string& data) {
        doc.obj(num, stream_body(entries, data));
        return *this;
    }
    // A form XObject with the given extra entries and content.
    Doc& form(int num, const std::string& content, const std::string& entries = "/BBox [0 0 100 100]") {
        // The default entries are replaced as a whole, so a caller that passes its own, such as a
        // /Matrix, must repeat /BBox to keep it.
        return stream(num, "/Type /XObject /Subtype /Form " + entries, content);
    }
    Doc& resources(std::string text) {
        resources_text = std::move(text);
        return *this;
    }
    Doc& with_catalog(int num, const std::string& body) {
        catalog = num;
        return obj(num, body);
    }
    const lurra_syntax::xref::XRef& xref() {
        // Built on first use and then shared by later runs. A catalog number set after that no
        // longer reaches root_ref, so call with_catalog before the first run.
        if (!store) {
            store = std::make_shared<lurra_syntax::xref::XRef>(doc.store());
            if (catalog) store->repr()->root_ref = lurra_syntax::object::ObjRef{*catalog, 0};
        }
        return *store;
    }
    lurra_syntax::page::Resources page_resources() {
        auto context = lurra_syntax::testing::context_of(xref());
        lurra_syntax::byte_reader::Reader r(lurra_syntax::testing::bytes_of(resources_text));
        auto d = lurra_syntax::object::Dict::read(r, context);
        // A non-fatal check: unparsable resource text fails the test, yet the run goes on with an
        // empty dictionary.
        EXPECT_TRUE(d);
        return lurra_syntax::page::Resources::make(d.value_or(lurra_syntax::object::Dict()), nullptr, context);
    }

    // Runs `content` as the page's content (one nested unit) on a new page.
    std::unique_ptr<Run> run(const std::string& content, InterpreterSettings settings = {},
                             const std::function<void(context::Context&)>& prepare = {}) {
        auto r = std::make_unique<Run>();
        // The sink keeps this raw pointer. The Run lives on the heap, so the address holds when
        // the unique_ptr is returned.
        auto* warnings = &r->warnings;
        // Replaces any sink the caller put in settings.
        settings.warning_sink = std::make_shared<const interpret::WarningSink>(
            [warnings](InterpreterWarning w) { warnings->push_back(w); });
        // With the identity transform, page and device space coincide: (10, 20) stays (10, 20),
        // with no y flip.
        r->ctx = std::make_unique<context::Context>(context::Context::new_page(
            types::Affine::identity(), types::Rect{0, 0, 612, 792}, cache::InterpreterCache(), &xref(), settings));
        // Runs before any content, so a test can change the context's starting state.
        if (prepare) prepare(*r->ctx);
        const auto res = page_resources();
        keep.push_back(content);
        interpret::interpret(lurra_syntax::content::TypedIter(lurra_syntax::testing::bytes_of(keep.back())), res,
                             *r->ctx, r->dev);
        return r;
    }
    // Content of every run. A list never moves its elements, so bytes of earlier strings stay in
    // place as later runs append.
    std::list<std::string> keep;
};

}  // namespace lurra_interpret::testing
