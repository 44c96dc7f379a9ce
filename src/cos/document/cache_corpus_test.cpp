// The shared object cache on the corpus's long documents: a walk from the
// trailer that resolves every reference it meets (the way page-tree,
// resource and annotation readers do) loads each object from the file about
// once, however many objects the file has, because the objects many others
// point at (page-tree nodes, shared resources and fonts) stay cached while
// the walk passes through. Walked twice, the second walk reloads only what
// the budget removed. The walk's values are the same as those of a handle
// that starts with empty stores.
#include <gtest/gtest.h>

#include <iostream>
#include <unordered_set>

#include "cos/document/document.h"
#include "testing/corpus.h"

namespace dovel_cos::document {
namespace {

// Loads of the first walk per object it reached, at most, for each file and
// over all files. (A cache emptied wholesale at its budget needs up to 1.23
// on one file and 1.13 over all.)
constexpr double kMaxLoadsPerObject = 1.12;
constexpr double kMaxLoadsPerObjectInAll = 1.07;

struct WalkCount {
    std::size_t references = 0;  // references resolved
    std::size_t objects = 0;     // distinct objects reached
    std::uint64_t loads = 0;     // objects loaded from the file
    std::uint64_t digest = 0;    // of the objects reached, in order
};

// Indirect objects walked inside one another before the rest wait in a list.
constexpr int kMaxNesting = 1000;

struct Walk {
    const Document& doc;
    std::unordered_set<std::uint32_t> seen;
    std::vector<SharedObject> pending;
    WalkCount count;

    // Every reference below `value` is resolved; an object reached for the
    // first time is walked at once, depth first.
    void visit(const Object& value, int nesting, int depth) {
        if (depth > 64) return;
        if (auto ref = value.as_ref()) {
            ++count.references;
            SharedObject o = doc.get(ref->num, ref->generation);
            if (!seen.insert(ref->num).second) return;
            ++count.objects;
            count.digest = count.digest * 1000003 + ref->num * 31 + static_cast<std::uint64_t>(o->kind());
            if (nesting < kMaxNesting) {
                visit(*o, nesting + 1, 0);
            } else {
                pending.push_back(std::move(o));
            }
            return;
        }
        if (const auto* a = value.as_array()) {
            for (const Object& e : *a) visit(e, nesting, depth + 1);
            return;
        }
        const object::Dict* d = value.as_dict();
        if (!d && value.as_stream()) d = &value.as_stream()->dict;
        if (!d) return;
        for (const auto& [key, v] : *d) visit(v, nesting, depth + 1);
    }
};

WalkCount reference_walk(const Document& doc) {
    Walk walk{doc, {}, {}, {}};
    const std::uint64_t before = state::file_loads();
    walk.visit(Object(doc.trailer), 0, 0);
    while (!walk.pending.empty()) {
        SharedObject o = std::move(walk.pending.back());
        walk.pending.pop_back();
        walk.visit(*o, 0, 0);
    }
    walk.count.loads = state::file_loads() - before;
    return walk.count;
}

TEST(CacheCorpus, LongDocumentsLoadEachObjectAboutOnce) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const auto files = dovel_testing::corpus_pdfs("large");
    ASSERT_FALSE(files.empty());
    std::size_t over_budget = 0;
    std::uint64_t loads = 0, objects = 0;
    for (const auto& path : files) {
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << path;
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        ASSERT_TRUE(doc) << path << ": " << doc.error().message();
        const WalkCount first = reference_walk(*doc);
        const WalkCount again = reference_walk(*doc);
        Document fresh = *doc;
        fresh.reset_stores();
        const WalkCount cold = reference_walk(fresh);
        std::cout << path.filename().string() << ": " << first.objects << " objects, " << first.references
                  << " references; loads " << first.loads << ", walked again " << again.loads << "\n";
        EXPECT_EQ(first.digest, cold.digest) << path;
        EXPECT_EQ(again.digest, cold.digest) << path;
        EXPECT_EQ(first.references, again.references) << path;
        EXPECT_LE(static_cast<double>(first.loads), kMaxLoadsPerObject * static_cast<double>(first.objects))
            << path;
        if (first.objects > state::kCacheMaxEntries) ++over_budget;
        loads += first.loads;
        objects += first.objects;
    }
    std::cout << "long documents: " << objects << " objects, " << loads << " loads\n";
    EXPECT_LE(static_cast<double>(loads), kMaxLoadsPerObjectInAll * static_cast<double>(objects));
    // The check means something only for files with more objects than the
    // cache holds.
    EXPECT_GE(over_budget, 3u);
}

}  // namespace
}  // namespace dovel_cos::document
