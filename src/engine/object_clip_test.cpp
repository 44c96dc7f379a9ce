// Pasting into another document: the optional-content groups the copied
// objects are drawn under are declared there, each shown or hidden as in
// the document they were copied from.
#include "engine/object_clip.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "cos/document/document.h"
#include "edit/objects/clipboard.h"
#include "edit/objects/objects.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::object_clip_test {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// The text is copied into a shared byte vector that is handed to the document, so a caller may
// pass a string that dies right after the call, as the builder's results below do.
Document open_text(const std::string& text) {
    return *Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
}

// A page drawing two 1 × 1 gray images, one under a group its default
// configuration hides ("Hidden") and one under a shown group ("Shown");
// with no configuration the document declares no groups.
Document layered_source(std::string_view config) {
    dovel_testing::PdfBuilder b;
    // An empty configuration drops the whole /OCProperties entry, but objects 10 and 11 stay in
    // the file and the images keep their /OC references. The groups are then used without being
    // declared, which is the case the second test needs.
    const std::string properties =
        config.empty() ? "" : fmt::format("/OCProperties <</OCGs [10 0 R 11 0 R] /D {}>>", config);
    b.object(1, fmt::format("<</Type /Catalog /Pages 2 0 R {}>>", properties))
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3,
                "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                "/Resources <</XObject <</A 5 0 R /B 6 0 R>>>>>>")
        .stream(4, "", "q 50 0 0 50 10 10 cm /A Do Q q 50 0 0 50 100 100 cm /B Do Q")
        .stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /OC 10 0 R",
                "\x40")
        .stream(6, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /OC 11 0 R",
                "\x80")
        .object(10, "<</Type /OCG /Name (Hidden)>>")
        .object(11, "<</Type /OCG /Name (Shown)>>");
    return open_text(b.build());
}

// `catalog_extra` goes into the catalog dictionary as raw PDF syntax. Object 20 is written in
// either case, but it counts as a declared group only when that text lists it under /OCGs.
Document blank_target(std::string_view catalog_extra) {
    dovel_testing::PdfBuilder b;
    b.object(1, fmt::format("<</Type /Catalog /Pages 2 0 R {}>>", catalog_extra))
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R>>")
        .stream(4, "", "")
        .object(20, "<</Type /OCG /Name (Own)>>");
    return open_text(b.build());
}

// Follows a single level of reference and returns a direct value as it is. A failed or empty
// lookup gives a default Object, so callers check for the type they need before using the result.
Object loaded(const Document& doc, const Object& v) {
    if (auto r = v.as_ref()) {
        auto got = doc.try_get_reference(r->num, r->generation);
        return got && *got ? **got : Object();
    }
    return v;
}

// The names of the groups listed under `key` of `dict`.
std::vector<std::string> group_names(const Document& doc, const Dict& dict, std::string_view key) {
    std::vector<std::string> out;
    // A missing key and an empty array both end as an empty list, so an expected `{}` in the cases
    // below accepts either form in the pasted file.
    const Object list = dict.get(key) ? loaded(doc, *dict.get(key)) : Object();
    if (const Array* a = list.as_array())
        for (const Object& e : *a) {
            const Object g = loaded(doc, e);
            const Dict* d = g.as_dict();
            const Object* name = d ? d->get("Name") : nullptr;
            // A group that can't be read or has no name still adds an entry, so a broken reference
            // makes the comparison fail instead of vanishing from the list.
            out.push_back(name && name->as_string() ? std::string(name->as_string()->bytes.begin(), name->as_string()->bytes.end())
                                                    : "?");
        }
    // Sorting makes the comparison independent of the order in which the paste adds groups, so
    // expected lists must be written in sorted order. Duplicates are kept: a group declared twice
    // shows up as a mismatch.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ObjectPaste, DeclaresTheCopiedGroupsInTheTargetShownAsInTheSource) {
    struct Case {
        const char* name;
        std::string source_config;
        std::string target_catalog;
        std::vector<std::string> groups, on, off;
    };
    // The expected lists follow from the target's base state, which is on when /BaseState is
    // absent. In the first two cases only Hidden needs an entry, under /OFF, even where the source
    // hides it merely by not listing it under /ON. In the third the base state is off, so Shown
    // must join Own under /ON, while Hidden is already off and needs no entry.
    const Case cases[] = {
        {"hidden by the list of groups off", "<</OFF [10 0 R]>>", "", {"Hidden", "Shown"}, {}, {"Hidden"}},
        {"shown by the list of groups on", "<</BaseState /OFF /ON [11 0 R]>>", "", {"Hidden", "Shown"}, {}, {"Hidden"}},
        {"a target with groups of its own, all off unless listed",
         "<</OFF [10 0 R]>>",
         "/OCProperties <</OCGs [20 0 R] /D <</BaseState /OFF /ON [20 0 R]>>>>",
         {"Hidden", "Own", "Shown"},
         {"Own", "Shown"},
         {}},
    };
    for (const Case& c : cases) {
        const Document source = layered_source(c.source_config);
        auto listed = dovel_edit::objects::editable_objects(source, 0);
        ASSERT_TRUE(listed) << c.name;
        // Both images must be listed, the hidden one too; otherwise its group would not be copied
        // and the expected names could not be met.
        ASSERT_EQ(listed->size(), 2u) << c.name;
        std::vector<dovel_edit::objects::ObjectTarget> all;
        for (const auto& o : *listed) all.push_back(o.target);
        auto copied = dovel_edit::clipboard::copy_objects(source, 0, all);
        ASSERT_TRUE(copied) << c.name;
        Document target = blank_target(c.target_catalog);
        const object_clip::ObjectClip clip{std::move(*copied), source, 1, 0};
        ASSERT_TRUE(object_clip::paste(target, 0, clip, {0, 0})) << c.name;
        // The catalog is read only after the paste, which edits `target` in place. /OCProperties
        // and /D are resolved through `loaded`, so the test holds whether they are written
        // directly or as references.
        const Object catalog = loaded(target, Object(*target.root()));
        ASSERT_TRUE(catalog.as_dict()) << c.name;
        const Object* declared = catalog.as_dict()->get("OCProperties");
        ASSERT_NE(declared, nullptr) << c.name;
        const Object properties = loaded(target, *declared);
        ASSERT_TRUE(properties.as_dict()) << c.name;
        ASSERT_TRUE(properties.as_dict()->contains("D")) << c.name;
        const Object config = loaded(target, *properties.as_dict()->get("D"));
        ASSERT_TRUE(config.as_dict()) << c.name;
        EXPECT_EQ(group_names(target, *properties.as_dict(), "OCGs"), c.groups) << c.name;
        EXPECT_EQ(group_names(target, *config.as_dict(), "ON"), c.on) << c.name;
        EXPECT_EQ(group_names(target, *config.as_dict(), "OFF"), c.off) << c.name;
    }
}

// The images still name their groups through /OC, so this checks that such a reference alone
// doesn't make the paste add /OCProperties to a target that had none.
TEST(ObjectPaste, DeclaresNothingForGroupsTheSourceDoesNotDeclare) {
    const Document source = layered_source("");
    auto listed = dovel_edit::objects::editable_objects(source, 0);
    ASSERT_TRUE(listed);
    std::vector<dovel_edit::objects::ObjectTarget> all;
    for (const auto& o : *listed) all.push_back(o.target);
    auto copied = dovel_edit::clipboard::copy_objects(source, 0, all);
    ASSERT_TRUE(copied);
    Document target = blank_target("");
    const object_clip::ObjectClip clip{std::move(*copied), source, 1, 0};
    ASSERT_TRUE(object_clip::paste(target, 0, clip, {0, 0}));
    const Object catalog = loaded(target, Object(*target.root()));
    ASSERT_TRUE(catalog.as_dict());
    EXPECT_FALSE(catalog.as_dict()->contains("OCProperties"));
}

}  // namespace
}  // namespace dovel_engine::object_clip_test
