// The document members a script sees: field lookup by name and prefix, the
// nth field name, resetForm and its call limit, the recording members, the
// page and zoom accessors, getPageBox and exportDataObject's arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "js/document.h"
#include "js/interaction.h"
#include "js/job.h"

namespace dovel_js::member_tests {
namespace {

using model::FieldState;

// Kind defaults to plain text, and empty value and default lists are allowed, so a test that only
// cares about names can pass just the name. Members without a parameter here, such as the widget
// count, the items and the known-defaults flag, are set on the returned object by the tests that
// need them.
FieldState field(std::string name, std::uint8_t kind = model::kText, std::vector<std::string> values = {},
                 std::vector<std::string> defaults = {}) {
    FieldState f;
    f.name = std::move(name);
    f.kind = kind;
    f.values = std::move(values);
    f.defaults = std::move(defaults);
    return f;
}

model::DocInfo facts() {
    model::DocInfo d;
    d.file_name = "form.pdf";
    // Title appears twice on purpose: a script must read the later value, T2, while the keys still
    // come out as Title, Author.
    d.info = {{"Title", "T1"}, {"Author", "A"}, {"Title", "T2"}};
    d.page_count = 3;
    // Pages count from zero, so this is the middle of the three. It also differs from page 0,
    // which getPageBox uses when it gets no page argument.
    d.page_num = 1;
    // Zero stands for no zoom set; a script reads it as 100.
    d.zoom = 0;
    // Page 0 unrotated, page 1 rotated by -90, page 2 by 180.
    const model::PageBoxes boxes{model::Box{0, 0, 612, 792}, model::Box{10, 20, 600, 780},
                                 model::Box{0, 0, 612, 792}, model::Box{30, 40, 580, 760},
                                 model::Box{0, 0, 612, 792}};
    // All three pages share the same boxes, so a result that differs between pages comes from the
    // rotation alone. Index 0 is the media box, 1 the crop box and 3 the trim box. Results are
    // measured from the crop box's lower left corner (10, 20) in the order left, top, right,
    // bottom: the media box 0, 0, 612, 792 becomes -10, 772, 602, -20.
    d.page_boxes = {boxes, boxes, boxes};
    d.page_rotations = {0, -90, 180};
    return d;
}

// Runs one script as a document event in a realm of its own. Script variables, field changes and
// call counts therefore end with the call, and a test that needs several steps to share state must
// put them in one source string.
model::Outcome run(std::string source, std::vector<FieldState> fields, model::DocInfo doc = facts()) {
    session::Job j;
    j.event = model::Event::doc("Console");
    j.source = std::move(source);
    j.doc = std::move(doc);
    j.fields = std::make_shared<const std::vector<FieldState>>(std::move(fields));
    // The host is set outside the job and the realm, so it is cleared before each run; otherwise a
    // host left by another test in the same process could take part.
    interaction::set_host(std::nullopt);
    session::Realm realm;
    return realm.run_job(std::move(j));
}

// Folds an outcome into one string so that a table can hold both kinds of expectation. An error
// takes precedence over a result. A null completion value shows up as an empty string, which is
// why the tables also use sources ending in === null where null itself matters.
std::string result_or_error(const model::Outcome& out) {
    if (out.error) return "E:" + *out.error;
    return out.result.value_or("<undefined>");
}

struct Case {
    const char* name;
    const char* source;
    const char* want;  // the completion value, or "E:" and the error's first line
};

// Runs each case in a fresh realm on the same starting fields, so the order of cases doesn't
// matter. Errors are compared by prefix because the text can go on after the message; other
// results must match in full. The case name is printed on failure to tell the rows apart.
void run_cases(const std::vector<FieldState>& fields, std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        auto got = result_or_error(run(c.source, fields));
        const std::string want = c.want;
        if (want.starts_with("E:"))
            EXPECT_TRUE(got.starts_with(want)) << c.name << ": " << got;
        else
            EXPECT_EQ(got, want) << c.name;
    }
}

TEST(DocumentMembers, FieldLookupAndNames) {
    // The names probe the dot boundary: "a" exists only as the parent of "a.b" and "a.c", "ab"
    // shares its first letter but isn't below it, and ".x" is what the empty name finds, being the
    // empty name followed by a dot.
    const std::vector<FieldState> fields = {field("a.b"), field("a.c"), field(".x"), field("ab")};
    // The nth-name rows follow a conversion that clamps and truncates: -1 and NaN give index 0,
    // "a.b"; 1.9 gives index 1, "a.c"; 4 and 1e30 lie past the last field and give null. The -2
    // for enumerability is the sum of two indexOf misses.
    run_cases(fields, {
        {"a parent's name gives the parent", "getField('a').name", "a"},
        {"exact", "getField('a.c').name", "a.c"},
        {"not found", "getField('zz')", ""},
        {"null result is null", "getField('zz') === null", "true"},
        {"empty finds a dot name", "getField('').name", ".x"},
        {"no argument", "getField()", "E:TypeError: getField needs 1 argument(s)"},
        {"this is the global", "this.getField('ab') === getField('ab')", "true"},
        {"same object twice", "getField('a').getArray()[0] === getField('a.b')", "true"},
        {"nth -1", "getNthFieldName(-1)", "a.b"},
        {"nth 1.9", "getNthFieldName(1.9)", "a.c"},
        {"nth NaN", "getNthFieldName('x')", "a.b"},
        {"nth numFields", "getNthFieldName(numFields) === null", "true"},
        {"nth huge", "getNthFieldName(1e30) === null", "true"},
        {"numFields", "numFields", "4"},
        {"lengths", "[getField.length, getNthFieldName.length, resetForm.length, print.length, submitForm.length,"
                    " mailDoc.length, getPageBox.length, syncAnnotScan.length, dirty.length,"
                    " exportDataObject.length].join()",
         "1,1,1,1,1,1,2,0,0,4"},
        {"dirty is a function", "typeof dirty + (dirty() === undefined)", "functiontrue"},
        {"members not enumerable", "Object.keys(this).indexOf('getField') + Object.keys(this).indexOf('zoom')", "-2"},
        {"numFields read only", "numFields = 9; numFields", "4"},
    });
    // With a field "a" as well, "a" wins.
    run_cases({field("a.b"), field("a")}, {{"exact before prefix", "getField('a').name", "a"}});
    run_cases({}, {{"empty without fields", "getField('') === null", "true"}});
}

// "k.0" names a widget of field k: widget 0 of any field, and as many more
// as the field has widgets; a field of that very name wins.
TEST(DocumentMembers, WidgetsByIndex) {
    FieldState box = field("box", model::kCheckbox);
    box.items = {{"On", "On"}, {"Yes", "Yes"}};
    // Two widgets make box.0 and box.1 valid, and box.2 the first index that must give null.
    box.widgets = 2;
    FieldState twice = field("twice");
    twice.widgets = 2;
    // "v.0" stands before "v" and is a real field name that also reads as widget 0 of "v". "p.q"
    // makes "p" a parent without a field of its own, so "p.0" has no widget to name.
    const std::vector<FieldState> fields = {field("k"), box, field("v.0"), field("v"), field("p.q"), twice};
    run_cases(fields, {
        {"widget 0 of a text field", "getField('k.0').name", "k"},
        {"the field's own object", "getField('k.0') === getField('k')", "true"},
        {"no second widget", "getField('k.1') === null", "true"},
        {"a text field's second widget", "getField('twice.1').name", "twice"},
        {"past its widgets", "getField('twice.2') === null", "true"},
        {"a check box's second widget", "getField('box.1').name", "box"},
        {"past its items", "getField('box.2') === null", "true"},
        {"a field of that name wins", "getField('v.0').name", "v.0"},
        {"no such field", "getField('zz.0') === null", "true"},
        {"not a number", "getField('k.x') === null", "true"},
        {"a parent's widget is nothing", "getField('p.0') === null", "true"},
    });
}

// getOCGs gives the document's layers with their default states; a state a
// script sets is its own; a document without layers gives null.
TEST(DocumentMembers, Layers) {
    model::DocInfo d = facts();
    // The two defaults differ so that a mixed-up order or a constant state would show.
    d.layers = {{"Slide 1", true}, {"Notes", false}};
    const struct {
        const char* source;
        const char* want;
    } cases[] = {
        {"getOCGs().length", "2"},
        {"var l = getOCGs(); [l[0].name, l[0].state, l[0].initState, l[1].name, l[1].state, l[1].locked].join()",
         "Slide 1,true,true,Notes,false,false"},
        {"var l = this.getOCGs(pageNum); l[1].state = true; [l[1].state, l[1].initState].join()", "true,false"},
        {"var l = getOCGs(); l[0].initState = false; l[0].initState", "true"},
        {"typeof getOCGs + getOCGs.length", "function1"},
    };
    // Each source gets its own realm, so the state written in the third row can't reach the
    // fourth. That row shows that writing initState has no effect and raises no error.
    for (const auto& c : cases) EXPECT_EQ(result_or_error(run(c.source, {}, d)), c.want) << c.source;
    EXPECT_EQ(result_or_error(run("getOCGs() === null", {})), "true");
}

TEST(DocumentMembers, ResetFormMatchesAndLimits) {
    // Each field has a value unlike its default, so a reset is visible. "a" takes "a.b" with it
    // but not "ab", which lacks the dot. The button and the signature must stay untouched even
    // when named or when everything is reset.
    const std::vector<FieldState> fields = {
        field("a", model::kText, {"1"}, {"d"}),     field("a.b", model::kText, {"2"}, {"e"}),
        field("ab", model::kText, {"3"}, {"f"}),    field("btn", model::kButton, {"x"}, {"y"}),
        field("sig", model::kSignature, {"s"}, {}), field("list", model::kListbox, {"p", "q"}, {"r"}),
    };
    struct Reset {
        const char* source;
        std::vector<std::string> changed;
    } const cases[] = {
        {"resetForm()", {"a", "a.b", "ab", "list"}},
        {"resetForm(null)", {"a", "a.b", "ab", "list"}},
        {"resetForm('a')", {"a", "a.b"}},
        {"resetForm(['ab', 'btn'])", {"ab"}},
        {"resetForm('none')", {}},
    };
    for (const auto& c : cases) {
        auto out = run(c.source, fields);
        ASSERT_FALSE(out.error) << c.source << ": " << *out.error;
        std::vector<std::string> names;
        for (const auto& f : out.changed) names.push_back(f.name);
        // Compares order as well as content: changed fields come in document order.
        EXPECT_EQ(names, c.changed) << c.source;
        // The list box shows that the whole value list is replaced: p, q becomes the single r.
        for (const auto& f : out.changed) EXPECT_EQ(f.values, f.defaults) << c.source;
        // A call records one request even when it matches no field, as with 'none'.
        ASSERT_EQ(out.requests.size(), 1u);
    }
    // A field whose default was left unread is skipped.
    auto unknown = field("u", model::kText, {"v"}, {});
    // An empty default list can't by itself tell an unread default from one that is really empty;
    // this flag carries the difference, and without it the value "v" could be lost.
    unknown.defaults_known = false;
    EXPECT_TRUE(run("resetForm()", {unknown}).changed.empty());

    // The 65th call throws without reading its argument and sets the flag.
    auto out = run("for (var i = 0; i < 64; i++) resetForm('a');"
                   "var read = false; var arg = {toString: function () { read = true; return 'a'; }};"
                   "try { resetForm(arg); 'no' } catch (e) { e.message + '|' + read }",
                   fields);
    // The script catches the error itself, so the message arrives as an ordinary completion value.
    // The argument's toString would have turned read to true, so false proves that the limit is
    // checked before the argument is converted.
    EXPECT_EQ(out.result, "reset call limit exceeded|false");
    // The flag reaches the outcome although the script swallowed the exception.
    EXPECT_TRUE(out.reset_limited);
    // The refused call adds no request, so the count stays at the limit.
    EXPECT_EQ(out.requests.size(), 64u);
    // A new realm starts counting from zero.
    EXPECT_FALSE(run("resetForm('a')", fields).reset_limited);
}

TEST(DocumentMembers, RecordingMembers) {
    using R = model::Request;
    // Requests are compared as a whole list, so an extra or missing one fails the row. Page
    // numbers are clamped to the three pages: -3 and NaN give 0, 1e30 gives 2, and 1.7 is cut to
    // 1, which is recorded even though page 1 is already current. For attachments, a launch value
    // of 1 or 2 gives true, while 0 or none gives false.
    struct Rec {
        const char* source;
        std::vector<R> requests;
    } const cases[] = {
        {"print(1, 2)", {R{R::Print{}}}},
        {"submitForm({cURL: 'x'})", {R{R::Submit{"x"}}}},
        {"submitForm(['x', 'y'])", {R{R::Submit{"x,y"}}}},
        {"submitForm('')", {R{R::Submit{""}}}},
        {"pageNum = -3", {R{R::Page{0}}}},
        {"pageNum = 1e30", {R{R::Page{2}}}},
        {"pageNum = NaN", {R{R::Page{0}}}},
        {"pageNum = 1.7", {R{R::Page{1}}}},
        {"zoom = 6400", {R{R::Zoom{6400}}}},
        {"zoom = 1.5", {R{R::Zoom{1.5}}}},
        {"exportDataObject({cName: 'a.txt', nLaunch: 2})", {R{R::Attachment{"a.txt", true}}}},
        {"exportDataObject('a.txt', 0, 0, 1)", {R{R::Attachment{"a.txt", true}}}},
        {"exportDataObject('a.txt', 0, 0, 0)", {R{R::Attachment{"a.txt", false}}}},
        {"exportDataObject('a.txt')", {R{R::Attachment{"a.txt", false}}}},
        {"exportDataObject(function f() {})", {R{R::Attachment{"function f() { [ecmascript code] }", false}}}},
        {"mailDoc(); syncAnnotScan(); dirty()", {}},
    };
    for (const auto& c : cases) {
        auto out = run(c.source, {});
        EXPECT_FALSE(out.error) << c.source << ": " << out.error.value_or("");
        EXPECT_EQ(out.requests, c.requests) << c.source;
    }
    model::DocInfo none = facts();
    // With no pages there is no last page to clamp to, and zero minus one would wrap in an
    // unsigned count. The starting page is still 1 here, so reading 0 shows that the assignment
    // took effect.
    none.page_count = 0;
    auto out = run("pageNum = 5; pageNum", {}, none);
    EXPECT_EQ(out.result, "0");
}

TEST(DocumentMembers, AccessorsAndPageBoxes) {
    // Unlike pageNum, which clamps, zoom and getPageBox refuse bad input. The page argument must
    // be a real number: the text '0' and null fail, while -0 counts as page 0. The trim box lies
    // 20 units inside the crop box on every side, so a half turn leaves 20, 740, 570, 20 as it is
    // and a quarter turn swaps the extents to 20, 570, 740, 20.
    run_cases({}, {
        {"zoom default", "zoom", "100"},
        {"zoom stored", "zoom = 250.5; zoom", "250.5"},
        {"zoom 0.5", "zoom = 0.5", "E:TypeError: zoom must be between 1 and 6400"},
        {"zoom Infinity", "zoom = Infinity", "E:TypeError: zoom must be between 1 and 6400"},
        {"zoom NaN", "zoom = 'x'", "E:TypeError: zoom must be between 1 and 6400"},
        {"zoom refused keeps", "try { zoom = 7000 } catch (e) {} zoom", "100"},
        {"pageNum", "pageNum", "1"},
        {"pageNum written", "pageNum = 2; pageNum", "2"},
        {"numPages", "numPages", "3"},
        {"documentFileName", "documentFileName", "form.pdf"},
        {"info later key wins", "info.Title + info.Author", "T2A"},
        {"info new objects", "info === info", "false"},
        {"info enumerable", "Object.keys(info).join()", "Title,Author"},
        {"info writable", "var i = info; i.Title = 'x'; i.Title + info.Title", "xT2"},
        {"box default crop", "getPageBox().join()", "0,760,590,0"},
        {"media page 0", "getPageBox('Media', 0).join()", "-10,772,602,-20"},
        {"TrimBox name", "getPageBox('TrimBox').join()", "20,740,570,20"},
        {"rotated -90 as 270", "getPageBox('Trim', 1).join()", "20,570,740,20"},
        {"rotated 180", "getPageBox('Trim', 2).join()", "20,740,570,20"},
        {"negative zero page", "getPageBox('Crop', -0).join()", "0,760,590,0"},
        {"new array", "getPageBox() === getPageBox()", "false"},
        {"crop lower case", "getPageBox('crop')", "E:TypeError: getPageBox box name must be Media, Crop, Trim, Bleed, or Art"},
        {"null box", "getPageBox(null)", "E:TypeError: getPageBox box name must be a string"},
        {"text page", "getPageBox('Crop', '0')", "E:TypeError: getPageBox page must be a non-negative in-range integer"},
        {"null page", "getPageBox('Crop', null)", "E:TypeError: getPageBox page must be a non-negative in-range integer"},
        {"fraction page", "getPageBox('Crop', 0.5)", "E:TypeError: getPageBox page must be a non-negative in-range integer"},
        {"huge page", "getPageBox('Crop', 18446744073709551616)", "E:TypeError: getPageBox page must be a non-negative in-range integer"},
        {"page beyond", "getPageBox('Crop', 3)", "E:TypeError: getPageBox page is outside the document"},
        {"empty cName", "exportDataObject({cName: ''})", "E:TypeError: exportDataObject needs cName, the attached file's name"},
        {"no name", "exportDataObject()", "E:TypeError: exportDataObject needs cName, the attached file's name"},
    });
    model::DocInfo bad = facts();
    // Index 1 of page 0 is the crop box, the one getPageBox reads without arguments, so a single
    // infinite edge there is enough to trigger the error.
    bad.page_boxes[0][1] = model::Box{0, 0, std::numeric_limits<double>::infinity(), 10};
    EXPECT_TRUE(result_or_error(run("getPageBox()", {}, bad))
                    .starts_with("E:TypeError: getPageBox returned non-finite coordinates"));
}

TEST(DocumentMembers, IndexConversion) {
    // A cast from a double outside the integer's range is undefined in C++, so the conversion must
    // settle these inputs first. The last row is 2 to the power 64, the smallest double too large
    // for the type; UINT64_MAX itself has no exact double and rounds up to it. NaN needs its own
    // care because every ordered comparison with it is false.
    const struct {
        double in;
        std::uint64_t out;
    } cases[] = {{-1, 0}, {std::nan(""), 0}, {1.9, 1}, {0, 0}, {1e30, UINT64_MAX}, {18446744073709551616.0, UINT64_MAX}};
    for (const auto& c : cases) EXPECT_EQ(document::index_of(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace dovel_js::member_tests
