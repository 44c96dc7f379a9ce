// Where a form XObject draws: its /Matrix read directly or one reference
// away.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "redact/test_util.h"
#include "redact/verify/extract.h"

namespace {
namespace form_matrix {

using dovel_content::Matrix;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;

// Each row writes a form dictionary into a small file and compares what matrix_of returns; nullopt
// stands for a refusal, Matrix{} for the default.
TEST(FormMatrix, SixNumbersDirectOrOneReferenceAway) {
    struct Case {
        const char* name;
        std::string entries;  // of the form dictionary, object 4
        std::optional<Matrix> matrix;
    };
    const std::vector<Case> cases = {
        {"absent", "", Matrix{}},
        {"null", "/Matrix null", Matrix{}},
        {"a reference to null", "/Matrix 5 0 R", Matrix{}},
        {"a reference to a missing object", "/Matrix 99 0 R", Matrix{}},
        {"six numbers", "/Matrix [2 0 0 3 10.5 -4]", Matrix{2, 0, 0, 3, 10.5, -4}},
        {"a reference to an array of references to numbers", "/Matrix 6 0 R", Matrix{2, 0, 0, 2, 1, 1}},
        {"a name in place of a number", "/Matrix [1 0 0 1 0 /x]", std::nullopt},
        {"five numbers", "/Matrix [1 0 0 1 0]", std::nullopt},
        {"seven numbers", "/Matrix [1 0 0 1 0 0 0]", std::nullopt},
        {"a dictionary", "/Matrix << >>", std::nullopt},
        {"a reference to a reference to an array", "/Matrix 8 0 R", std::nullopt},
        {"an element two references away", "/Matrix [1 0 0 1 0 9 0 R]", std::nullopt},
        {"an element that is a missing reference", "/Matrix [1 0 0 1 0 99 0 R]", std::nullopt},
        {"a number too large for a float", "/Matrix [1 0 0 1 0 1e400]", std::nullopt},
    };
    for (const auto& c : cases) {
        auto b = dovel_redact::test_util::one_page("");
        // Object 4 changes with the row. Objects 5 to 10 are fixed targets for the rows'
        // references, and 99 is left undefined on purpose.
        b.object(4, "<< /Subtype /Form " + c.entries + " >>");
        b.object(5, "null");
        // The fourth and sixth elements are references: 7 holds 2 and 10 holds 1, so the row using
        // object 6 expects 2 0 0 2 1 1.
        b.object(6, "[2 0 0 7 0 R 1 10 0 R]");
        b.object(7, "2");
        // /Matrix 8 0 R needs two steps to reach the array, one more than is followed.
        b.object(8, "6 0 R");
        // The same for a single element: 9 leads to 10, and only 10 holds the number.
        b.object(9, "10 0 R");
        b.object(10, "1");
        Document doc = dovel_redact::test_util::open_built(b);
        auto held = doc.get(4, 0);
        ASSERT_TRUE(held->as_dict()) << c.name;
        EXPECT_EQ(dovel_redact::verify::extract::matrix_of(doc, *held->as_dict()), c.matrix) << c.name;
    }
    // Values that only arise in memory: NaN and infinity.
    Document doc = Document::new_empty();
    // The values are direct, so the empty document is never asked for an object.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        Dict d;
        // Only the fifth number is bad; the rest form an identity matrix, so nothing but the
        // finiteness check can refuse it.
        d.set("Matrix", dovel_cos::object::Object(dovel_cos::object::Array{
                            dovel_cos::object::Object(1), dovel_cos::object::Object(0), dovel_cos::object::Object(0),
                            dovel_cos::object::Object(1), dovel_cos::object::Object(bad), dovel_cos::object::Object(0)}));
        EXPECT_EQ(dovel_redact::verify::extract::matrix_of(doc, d), std::nullopt) << bad;
    }
}

}  // namespace form_matrix
}  // namespace
