// The redaction readers over a document opened from bytes: every Redact
// annotation read as a mark, every page's content streams decoded under a
// budget, every page given its own resources on a copy, and every /OC the
// pages meet (marked content in their content, XObjects and property lists
// of their resources) decided against the document's hidden groups.
// Marks keep their invariants (areas normalised and finite, on a listed
// page), refusals have messages, and localised pages hold their own
// resources.
#include <cmath>

#include "common.h"
#include "content/ops.h"
#include "cos/document/document.h"
#include "model/document_source.h"
#include "redact/interp/scope.h"
#include "redact/mark.h"
#include "redact/page.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Bounded work per input.
constexpr std::size_t kPages = 64;
constexpr std::size_t kOcPerPage = 512;

// The groups the default configuration turns off.
dovel_redact::interp::RefSet off_groups(const Document& doc) {
    dovel_redact::interp::RefSet out;
    auto root = doc.root();
    if (!root) return out;
    auto catalog = doc.dict(Object(*root));
    const Object* props = catalog ? catalog->get("OCProperties") : nullptr;
    auto ocp = props ? doc.dict(*props) : std::nullopt;
    const Object* d = ocp ? ocp->get("D") : nullptr;
    auto config = d ? doc.dict(*d) : std::nullopt;
    const Object* off = config ? config->get("OFF") : nullptr;
    auto list = off ? doc.resolve(*off) : nullptr;
    if (const auto* array = list ? list->as_array() : nullptr)
        for (const Object& e : *array)
            if (auto r = e.as_ref()) out.insert(*r);
    return out;
}

// The /OC values a page meets: BDC /OC sections of its content (properties
// named or direct) and the /OC of its XObjects.
std::vector<Object> oc_values(const Document& doc, const Dict& page, const dovel_redact::PageContent& content) {
    std::vector<Object> out;
    auto resources = page.get("Resources") ? doc.dict(*page.get("Resources")) : std::nullopt;
    const auto sub = [&](const char* key) {
        const Object* v = resources ? resources->get(key) : nullptr;
        return v ? doc.dict(*v) : std::nullopt;
    };
    const auto properties = sub("Properties");
    if (const auto xobjects = sub("XObject")) {
        for (const auto& [name, value] : *xobjects) {
            if (out.size() >= kOcPerPage) return out;
            auto x = doc.dict(value);
            if (const Object* oc = x ? x->get("OC") : nullptr) out.push_back(*oc);
        }
    }
    for (const auto& bytes : content.bytes) {
        const auto parsed = dovel_content::parse(bytes);
        for (const auto& op : parsed.ops) {
            if (out.size() >= kOcPerPage) return out;
            if (op.operator_ != "BDC" || op.operands.size() < 2 || !op.operands[0].is_name("OC")) continue;
            const Object& p = op.operands[1];
            if (auto name = p.as_name()) {
                if (const Object* named = properties ? properties->get(*name) : nullptr) out.push_back(*named);
            } else {
                out.push_back(p);
            }
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = Document::open(dovel_fuzz::buffer({data, size}));
    if (!doc) return 0;
    const auto pages = dovel_model::pages(*doc);

    auto [marks, unusable] = dovel_redact::marks_checked(*doc);
    for (const auto& m : marks) {
        dovel_fuzz::check(m.page < pages.size(), "a mark on a page the walk does not list");
        dovel_fuzz::check(!m.areas.empty(), "a mark without areas");
        for (const auto& a : m.areas) {
            for (double v : a) dovel_fuzz::check(std::isfinite(v), "an area that is not finite");
            dovel_fuzz::check(a[0] <= a[2] && a[1] <= a[3], "an area not normalised");
        }
        dovel_fuzz::check(m.alignment <= 2, "alignment past right");
        dovel_fuzz::check(m.font_size >= 0, "a negative font size");
    }
    for (auto p : unusable) dovel_fuzz::check(p < pages.size(), "an unusable mark on a page the walk does not list");
    dovel_fuzz::check(dovel_redact::marks(*doc).size() == marks.size(), "marks and marks_checked disagree");

    const auto hidden = off_groups(*doc);
    dovel_redact::interp::Tally tally;
    dovel_cos::budget::ImageBudget images(*doc);
    for (std::size_t index = 0; index < pages.size() && index < kPages; ++index) {
        dovel_cos::budget::DecodeBudget budget(dovel_fuzz::kDecodeLimit, dovel_cos::budget::kPageItems);
        auto content = dovel_redact::page_streams_within(*doc, pages[index].dict, index, budget);
        if (!content) {
            dovel_fuzz::check(!content.error().message().empty(), "a refusal without a message");
            continue;
        }
        dovel_fuzz::check(content->streams.size() == content->bytes.size(), "entries and pieces differ in number");
        dovel_redact::interp::Scope scope({}, false, tally, std::move(budget), images);
        scope.drop_hidden_layers = true;
        scope.hidden_groups = hidden;
        for (const Object& oc : oc_values(*doc, pages[index].dict, *content)) {
            const bool first = scope.layer_hidden(*doc, oc);
            if (oc.as_ref() && scope.oc_cache.contains(*oc.as_ref()))
                dovel_fuzz::check(scope.layer_hidden(*doc, oc) == first, "a cached decision changed");
        }
        for (const auto& group : scope.kept_hidden_groups)
            dovel_fuzz::check(hidden.contains(group), "a kept group that is not hidden");
    }

    auto copy = *doc;
    std::vector<std::size_t> all;
    for (std::size_t k = 0; k < pages.size() && k < kPages; ++k) all.push_back(k);
    auto done = dovel_redact::localize_resources(copy, all);
    if (!done) {
        dovel_fuzz::check(!done.error().message().empty(), "a localisation error without a message");
        return 0;
    }
    for (std::size_t k : all) {
        if (!pages[k].dict.get("Resources")) continue;
        auto own = copy.get(pages[k].reference.num, pages[k].reference.generation);
        const Dict* d = dovel_redact::dict_of(own.get());
        dovel_fuzz::check(!d || d->get("Resources"), "a localised page without resources of its own");
    }
    return 0;
}
