// Test-only: writes the streams of a walk's output into a page, so that
// tests can save a rewritten page and read it with other tools. Every
// changed stream becomes a new Flate stream in the page's /Contents; the
// entries of unchanged streams stay as they were. The XObjects the walk made
// join a direct copy of the resources it walked with, set on the page.
#pragma once

#include <expected>

#include "cos/bytes.h"
#include "cos/budget.h"
#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "filters/encode.h"
#include "redact/interp/walk.h"
#include "redact/page.h"

namespace dovel_redact::interp::test_page {

// The page's resources resolved; empty when it has none.
inline Dict page_resources(const Document& doc, const Dict& page) {
    const Object* r = page.get("Resources");
    if (!r) return Dict();
    auto held = doc.resolve(*r);
    const Dict* d = dict_of(held.get());
    return d ? *d : Dict();
}

// One walk of a page's content with the marks.
struct Walked {
    Output out;
    Tally tally;
};

inline Walked walk_page(Document& doc, const Dict& page, const PageContent& content, std::span<const Rect> marks,
                        bool count_only) {
    Walked w;
    dovel_cos::budget::ImageBudget images(doc);
    Scope scope(marks, count_only, w.tally, DecodeBudget::page(), images);
    process(w.out, doc, scope, content.bytes, page_resources(doc, page));
    scope.flush();
    return w;
}

inline std::expected<void, CosError> write_output(Document& doc, ObjRef page, const PageContent& content,
                                                  const Output& out, const Dict& resources) {
    auto stored = doc.get(page.num, page.generation);
    const Dict* dict = dict_of(stored.get());
    if (!dict) return {};
    Dict copy = *dict;
    dovel_cos::object::Array contents;
    bool changed = false;
    for (std::size_t i = 0; i < content.streams.size(); ++i) {
        if (i < out.streams.size() && out.streams[i]) {
            const auto& bytes = *out.streams[i];
            auto encoded = dovel_filters::encode_flate(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
            dovel_cos::object::Stream s;
            s.dict.set("Filter", Object::name("FlateDecode"));
            s.dict.set("Length", Object(static_cast<std::int64_t>(encoded.size())));
            s.data = dovel_cos::bytes::Bytes(std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
            contents.push_back(Object(ObjRef{doc.add(Object(std::move(s))), 0}));
            changed = true;
        } else {
            contents.push_back(content.streams[i]);
        }
    }
    if (!changed) return {};
    copy.set("Contents", Object(std::move(contents)));
    if (!out.new_xobjects.empty()) {
        Dict own = resources;
        Dict xobjects = res_dict(doc, own, "XObject");
        for (const auto& [name, ref] : out.new_xobjects) xobjects.set(name, Object(ref));
        own.set("XObject", Object(std::move(xobjects)));
        copy.set("Resources", Object(std::move(own)));
    }
    return doc.set_existing(page.num, page.generation, Object(std::move(copy)));
}

}  // namespace dovel_redact::interp::test_page
