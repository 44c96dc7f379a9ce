/*
 * Compares the outcome of resolving a link with the expected path or refusal, after turning both
 * into text. Tables of specification, base and expected outcome go through one helper that takes
 * the resolver as a function pointer, so the Windows and the Linux rules share the same checking
 * loop. Smaller tests then look at the parser beneath the Windows rules: roots, components, device
 * names and the effect of the check flag. The last test runs the overloads that take a form, to
 * show that one specification gives different results under the two sets of rules. No test needs a
 * file to exist.
 */
#include "trelk/docpath/docpath.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace trelk_docpath {
namespace {

// These have the type Refused::Code, which is one of the two alternatives of Want, so a table row
// can name a refusal as plainly as a path.
constexpr auto kOther = Refused::OtherComputer;
constexpr auto kDevice = Refused::Device;
constexpr auto kNotFile = Refused::NotFilePath;
constexpr auto kInvalid = Refused::Invalid;

// A path expected, or a refusal.
using Want = std::variant<std::string, Refused::Code>;

struct Case {
    // Passed on as a C string, so a specification in a row ends at its first zero byte.
    const char* spec;
    // Not owned: the text must outlive the table, which string literals do. std::nullopt stands
    // for a link with no linking document, which is not the same as an empty base.
    std::optional<std::string_view> base;
    // A string literal selects the path alternative, because a character pointer does not convert
    // to the enum.
    Want want;
};

// The prefixes keep a path from ever comparing equal to a refusal message. Refusals are compared
// by their message, so two codes with the same wording would look alike here; RefusalMessages pins
// four different texts.
std::string show(const Result<std::string>& r) {
    return r ? "path " + *r : "refused: " + std::string(r.error().message());
}
// Must build exactly the same text as the overload for a result, or rows would fail although the
// outcome is right.
std::string show(const Want& w) {
    if (const auto* p = std::get_if<std::string>(&w)) return "path " + *p;
    return "refused: " + std::string(Refused{std::get<Refused::Code>(w)}.message());
}

// The parameter type of the function pointer also picks the overload: a plain &resolve in the call
// means the version with two arguments, not the one that takes a Form.
void expect_table(const std::vector<Case>& cases,
                  Result<std::string> (*fn)(std::string_view, std::optional<std::string_view>)) {
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT, so a failing row does not hide the rows after it. The
        // streamed specification and base identify the row, since the reported line is the same
        // for the whole table.
        EXPECT_EQ(show(fn(c.spec, c.base)), show(c.want))
            << "spec " << c.spec << " base " << (c.base ? std::string(*c.base) : "(none)");
    }
}

// One row for each edge of the Windows rules. Expected paths are written with "\" even where the
// specification uses "/", and a trailing or doubled separator disappears, except in a verbatim
// path, where a doubled one is refused.
TEST(DocPathWindows, ResolvesTheEdgeCases) {
    // The document's folder is C:\work. One ".." therefore reaches C:\a.pdf, and a second would
    // climb above the drive root and is refused. "c:a.pdf" names the same drive in another case
    // and resolves in that folder, while "D:a.pdf" is on another drive and stays drive-relative.
    const std::optional<std::string_view> work = "C:\\work\\b.pdf";
    // A share is accepted when the linking document lies on that same share, compared without
    // regard to case; another share of the same server is still refused. The spelling follows its
    // source: a share named in the link keeps the link's case, a relative link takes the base's.
    const std::optional<std::string_view> share = "\\\\SERVER\\Share\\dir\\b.pdf";
    expect_table(
        {
            {"docs/a.pdf", work, "C:\\work\\docs\\a.pdf"},
            {"..\\a.pdf", work, "C:\\a.pdf"},
            {"..\\..\\a.pdf", work, kInvalid},
            {"\\docs\\a.pdf", work, "C:\\docs\\a.pdf"},
            {"\\docs\\a.pdf", std::nullopt, "\\docs\\a.pdf"},
            {"c:a.pdf", work, "C:\\work\\a.pdf"},
            {"D:a.pdf", work, "D:a.pdf"},
            {"C:/docs//a.pdf", std::nullopt, "C:\\docs\\a.pdf"},
            {"\\\\?\\C:\\docs\\\\a.pdf", std::nullopt, kInvalid},
            {"\\\\?\\C:\\docs\\.\\a.pdf", std::nullopt, kInvalid},
            {"\\\\?\\C:\\docs\\", std::nullopt, "\\\\?\\C:\\docs"},
            {"\\\\?\\C:\\docs/a.pdf", std::nullopt, kInvalid},
            {"C:\\docs\\nul.txt", std::nullopt, kDevice},
            {"C:\\COM1", std::nullopt, kDevice},
            {"C:\\docs\\Con .pdf", std::nullopt, kDevice},
            {"C:\\docs\\lpt\u00B2.pdf", std::nullopt, kDevice},
            {"C:\\docs\\com10.pdf", std::nullopt, "C:\\docs\\com10.pdf"},
            {"C:\\docs\\console.pdf", std::nullopt, "C:\\docs\\console.pdf"},
            {"C:\\docs\\...\\a.pdf", std::nullopt, kInvalid},
            {"C:\\docs\\. .\\a.pdf", std::nullopt, kInvalid},
            {"C:\\docs\\a:b.pdf", std::nullopt, kInvalid},
            {"con:x", std::nullopt, kDevice},
            {"mailto:x", std::nullopt, kNotFile},
            {"http://example.com/a.pdf", std::nullopt, kNotFile},
            {"\\\\server\\share\\a.pdf", work, kOther},
            {"\\\\server\\share\\a.pdf", std::nullopt, kOther},
            {"\\\\server\\share\\a.pdf", share, "\\\\server\\share\\a.pdf"},
            {"\\\\server\\other\\a.pdf", share, kOther},
            {"\\\\server", std::nullopt, kOther},
            {"\\\\server\\", std::nullopt, kOther},
            {"a.pdf", share, "\\\\SERVER\\Share\\dir\\a.pdf"},
            {"\\a.pdf", share, "\\\\SERVER\\Share\\a.pdf"},
            {"..\\..\\a.pdf", share, kInvalid},
            {"\\\\?\\UNC\\server\\share\\a.pdf", share, "\\\\?\\UNC\\server\\share\\a.pdf"},
            {"\\\\.\\C:\\a.pdf", std::nullopt, kDevice},
            {"\\\\.\\PIPE\\x", std::nullopt, kDevice},
            {"\\\\?\\GLOBALROOT\\x", std::nullopt, kDevice},
            {"\\\\?\\Volume{1234}\\x", std::nullopt, kDevice},
            {"\\??\\C:\\a.pdf", std::nullopt, kDevice},
            {"/?" "?/C:/a.pdf", std::nullopt, kDevice},
            {"\\??", std::nullopt, kDevice},
            {"\\???\\a.pdf", std::nullopt, "\\???\\a.pdf"},
            {"\\\\.\\UNC\\server\\share\\a.pdf", std::nullopt, kOther},
            {"\\\\.\\unc\\server\\share\\a.pdf", share, "\\\\server\\share\\a.pdf"},
            {"//?/UNC/server/share/a.pdf", share, "\\\\server\\share\\a.pdf"},
            {"//?/C:/a.pdf", std::nullopt, kDevice},
            {"C:\\docs\\\uFF0Fa.pdf", std::nullopt, kInvalid},
            {"C:\\docs\\\u2215a.pdf", std::nullopt, kInvalid},
            {"C:\\docs\\\ta.pdf", std::nullopt, kInvalid},
            {"C:\\docs\\\u0085a.pdf", std::nullopt, kInvalid},
            {"C:\\docs\\\xFF" "a.pdf", std::nullopt, kInvalid},
            {"file:///C:/My%20Docs/a.pdf", std::nullopt, "C:\\My Docs\\a.pdf"},
            {"file://localhost/C|/a.pdf", std::nullopt, "C:\\a.pdf"},
            {"FILE://LOCALHOST/C:/a.pdf", std::nullopt, "C:\\a.pdf"},
            {"file://C:/a.pdf", std::nullopt, "C:\\a.pdf"},
            {"file://server/share/a.pdf", std::nullopt, kOther},
            {"file:///C:/a.pdf?page=2", std::nullopt, "C:\\a.pdf"},
            {"file:///C:/a.pdf#p", std::nullopt, "C:\\a.pdf"},
            {"file:///C:/caf%E9.pdf", std::nullopt, "C:\\caf\u00E9.pdf"},
            {"file:///C:/%80.pdf", std::nullopt, "C:\\\u20AC.pdf"},
            {"file:///C:/caf%C3%A9.pdf", std::nullopt, "C:\\caf\u00E9.pdf"},
            {"file:///C:/%81.pdf", std::nullopt, kInvalid},
            {"file:///C:/a%2", std::nullopt, "C:\\a%2"},
            {"file:///C:/a%09.pdf", std::nullopt, kInvalid},
            {"file:", std::nullopt, kInvalid},
            {"file://", std::nullopt, kInvalid},
            {"file://localhost", std::nullopt, kInvalid},
            {"file:docs/a.pdf", work, "C:\\work\\docs\\a.pdf"},
            {"file:///C:/a%3A.pdf", std::nullopt, kInvalid},
            {"", work, kInvalid},
            {"\\", std::nullopt, "\\"},
            {".", std::nullopt, "."},
            {"a/..", std::nullopt, "."},
            {"../a.pdf", std::nullopt, "..\\a.pdf"},
            {"C:../a.pdf", std::nullopt, "C:..\\a.pdf"},
            {"C:", std::nullopt, "C:"},
            {"C:\\..", std::nullopt, kInvalid},
        },
        &resolve);
}

// Covers bases that cannot be handled as an ordinary path, then the narrower results that
// resolve_absolute and is_absolute accept.
TEST(DocPathWindows, BaseRulesAndAbsoluteResults) {
    // A base that is not UTF-8: its bytes with the components pushed.
    const std::string odd_base = "C:\\w\xFF\\b.pdf";
    // "x" is cancelled by the ".." after it, and the byte 0xFF reaches the result unchanged.
    EXPECT_EQ(show(resolve("x\\..\\a.pdf", odd_base)), show(Want(std::string("C:\\w\xFF\\a.pdf"))));
    // The base folder is one name below the drive root, so three ".." climb past it and are
    // refused here as well.
    EXPECT_EQ(show(resolve("..\\..\\..\\a.pdf", odd_base)), show(Want(kInvalid)));
    // ... and it counts as absent for other specifications.
    EXPECT_EQ(show(resolve("\\a.pdf", odd_base)), show(Want(std::string("\\a.pdf"))));
    // A base that parse refuses is the result for a relative specification.
    EXPECT_EQ(show(resolve("a.pdf", "\\\\.\\PIPE\\x")), show(Want(kDevice)));
    // A rooted specification needs no more than a drive or share from the base. The refused base
    // supplies none, so the path stays rooted instead of turning into an error.
    EXPECT_EQ(show(resolve("\\a.pdf", "\\\\.\\PIPE\\x")), show(Want(std::string("\\a.pdf"))));
    // The base is parsed without checks.
    EXPECT_EQ(show(resolve("a.pdf", "C:\\nul\\b.pdf")), show(Want(std::string("C:\\nul\\a.pdf"))));

    // Without a base there is no drive to put before the "\", so the result is not absolute.
    EXPECT_EQ(show(resolve_absolute("\\docs\\a.pdf", std::nullopt)), show(Want(kInvalid)));
    // The base is on C:, so it says nothing about the current folder of D: and the result stays
    // drive-relative.
    EXPECT_EQ(show(resolve_absolute("D:a.pdf", "C:\\work\\b.pdf")), show(Want(kInvalid)));
    // A relative specification becomes absolute through its base.
    EXPECT_EQ(show(resolve_absolute("docs\\a.pdf", "C:\\work\\b.pdf")),
              show(Want(std::string("C:\\work\\docs\\a.pdf"))));
    // A refusal from resolving keeps its own reason; it is not replaced by Invalid.
    EXPECT_EQ(show(resolve_absolute("con:x", std::nullopt)), show(Want(kDevice)));
    // Both separators count after a drive. A root without a drive, a drive without a root and a
    // device path are not absolute.
    for (auto [path, absolute] : std::vector<std::pair<const char*, bool>>{
             {"C:\\x", true}, {"C:/x", true}, {"\\\\server\\share\\x", true}, {"\\\\?\\C:\\x", true},
             {"\\x", false}, {"C:x", false}, {"x", false}, {"", false}, {"\\\\.\\C:\\x", false}}) {
        EXPECT_EQ(is_absolute(path), absolute) << path;
    }
}

// Looks at the parser directly, including results that resolving would hide, such as the letter
// case and the verbatim flag.
TEST(DocPathWindows, ParsesRootsAndComponents) {
    auto p = parse("\\\\?\\UNC\\srv\\sh\\a\\b.pdf", true);
    // ASSERT, because the lines below dereference the result, which is undefined when parsing was
    // refused.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->root, (Root{Root::Share, 0, "srv", "sh", true}));
    EXPECT_EQ(p->components, (std::vector<std::string>{"a", "b.pdf"}));
    EXPECT_EQ(folder(*p), (std::vector<std::string>{"a"}));
    p = parse("c:x/y", true);
    ASSERT_TRUE(p);
    // The drive letter keeps the case it was written in, so code that compares drives has to
    // ignore case itself.
    EXPECT_EQ(p->root, (Root{Root::DriveRelative, 'c', {}, {}, false}));
    // The check flag decides whether device names and odd pieces pass.
    EXPECT_TRUE(parse("C:\\nul\\...\\a:b", false));
    // The first component of the path accepted above, now refused because the flag is set.
    EXPECT_EQ(parse("C:\\nul", true).error().code, kDevice);
    // Doubled and trailing separators leave no empty component.
    EXPECT_EQ(comps("a//b/", true).value(), (std::vector<std::string>{"a", "b"}));
    // One empty piece at the end is allowed in a verbatim path and is dropped.
    EXPECT_EQ(verbatim_comps("a\\", false).value(), (std::vector<std::string>{"a"}));
    // Refused even with the check flag off: in a verbatim path ".." is a rule of the form, not one
    // of the optional checks.
    EXPECT_EQ(verbatim_comps("..\\a", false).error().code, kInvalid);
    // A server without a share is refused as another computer, not as an invalid path.
    EXPECT_EQ(parse_share("srv", false, true).error().code, kOther);
    // Mixed separators around the "?" or "." reach a share whose server
    // would be "?" or ".": written out it would read as another kind of path.
    EXPECT_EQ(parse("\\\\?/UNC\\?/share\\a.pdf", true).error().code, kDevice);
    // The same for ".", which would read as the start of a device path.
    EXPECT_EQ(parse("\\\\./UNC/./share/a.pdf", true).error().code, kDevice);
    // With backslashes throughout the path is verbatim. Written out it keeps its UNC prefix, so a
    // server called "?" cannot be mistaken for something else.
    EXPECT_EQ(parse("\\\\?\\UNC\\?\\share\\a.pdf", true)->root, (Root{Root::Share, 0, "?", "share", true}));
    // Trailing spaces are ignored but leading ones are not, and a port name needs exactly one
    // digit, so "com10" and "lpt" are ordinary names. U+00B9 and U+00B4 share their first UTF-8
    // byte, which shows that the second byte is examined too.
    for (auto [name, device] : std::vector<std::pair<const char*, bool>>{
             {"nul.txt", true}, {"Con .pdf", true}, {"com1", true}, {"COM\u00B9", true}, {"conin$", true},
             {"CONOUT$.x", true}, {"aux:stream", true}, {"com10", false}, {"console", false}, {"lpt", false},
             {"com\u00B4", false}, {" nul", false}}) {
        EXPECT_EQ(is_dos_device(name), device) << name;
    }
}

// Pins the wording. The tables above and below tell refusals apart by these texts, so they must
// also stay different from each other.
TEST(DocPathWindows, RefusalMessages) {
    EXPECT_EQ(Refused{kOther}.message(), "the path is on another computer");
    EXPECT_EQ(Refused{kDevice}.message(), "the path names a device, not a file");
    EXPECT_EQ(Refused{kNotFile}.message(), "the link is not a file path");
    EXPECT_EQ(Refused{kInvalid}.message(), "the path is not valid");
}

TEST(DocPathLinux, ResolvesAgainstLinuxPaths) {
    // Three folders deep: three ".." end at "/a.pdf" and a fourth is refused.
    const std::optional<std::string_view> home = "/home/ann/docs/b.pdf";
    // With a relative base, surplus ".." are kept instead of refused: "../../a.pdf" against
    // "docs/b.pdf" cancels "docs" once and leaves "../a.pdf". Drive forms are Invalid, also when
    // they come out of a "file:" address, while shares are OtherComputer.
    expect_table(
        {
            {"a.pdf", home, "/home/ann/docs/a.pdf"},
            {"sub\\a.pdf", home, "/home/ann/docs/sub/a.pdf"},
            {"sub/./x/../a.pdf", home, "/home/ann/docs/sub/a.pdf"},
            {"..\\..\\..\\a.pdf", home, "/a.pdf"},
            {"../../../../a.pdf", home, kInvalid},
            {"/srv/a.pdf", home, "/srv/a.pdf"},
            {"\\srv\\a.pdf", home, "/srv/a.pdf"},
            {"/srv/../../a.pdf", home, kInvalid},
            {"a.pdf", std::nullopt, "a.pdf"},
            {"../a.pdf", std::nullopt, "../a.pdf"},
            {"a.pdf", "docs/b.pdf", "docs/a.pdf"},
            {"../../a.pdf", "docs/b.pdf", "../a.pdf"},
            {"a.pdf", "b.pdf", "a.pdf"},
            {"x/..", std::nullopt, "."},
            {"C:\\a.pdf", home, kInvalid},
            {"c:a.pdf", home, kInvalid},
            {"\\\\?\\C:\\a.pdf", home, kInvalid},
            {"\\\\server\\share\\a.pdf", home, kOther},
            {"\\\\?\\UNC\\server\\share\\a.pdf", home, kOther},
            {"\\\\.\\C:\\a.pdf", home, kDevice},
            {"\\\\?\\GLOBALROOT\\x", home, kDevice},
            {"\\??\\C:\\a.pdf", home, kDevice},
            {"nul.txt", home, kDevice},
            {"a:b.pdf", home, kInvalid},
            {"con:x", home, kDevice},
            {"https://example.com/a.pdf", home, kNotFile},
            {"file:///home/ann/My%20Docs/a.pdf", std::nullopt, "/home/ann/My Docs/a.pdf"},
            {"file://localhost/srv/a.pdf", std::nullopt, "/srv/a.pdf"},
            {"file://server/share/a.pdf", std::nullopt, kOther},
            {"file:///C:/a.pdf", std::nullopt, kInvalid},
            {"file://C|/a.pdf", std::nullopt, kInvalid},
            {"file:///srv/caf%E9.pdf", std::nullopt, "/srv/caf\u00E9.pdf"},
            {"file:a.pdf", home, "/home/ann/docs/a.pdf"},
            {"a\uFF0F.pdf", home, kInvalid},
            {"", home, kInvalid},
            {"/", std::nullopt, "/"},
        },
        &posix::resolve);
    // The base is split at "/" only: a backslash is a name byte there.
    EXPECT_EQ(show(posix::resolve("a.pdf", "/home/x\\y/b.pdf")), show(Want(std::string("/home/x\\y/a.pdf"))));
    // The requirement of valid UTF-8 applies to the specification, not to the base, whose bytes
    // are copied as they are.
    EXPECT_EQ(show(posix::resolve("a.pdf", "/home/\xFF/b.pdf")), show(Want(std::string("/home/\xFF/a.pdf"))));
    // Nothing supplies a leading "/" here.
    EXPECT_EQ(show(posix::resolve_absolute("a.pdf", std::nullopt)), show(Want(kInvalid)));
    // A relative base gives a relative result, so having a base is not enough.
    EXPECT_EQ(show(posix::resolve_absolute("a.pdf", "docs/b.pdf")), show(Want(kInvalid)));
    EXPECT_EQ(show(posix::resolve_absolute("a.pdf", home)), show(Want(std::string("/home/ann/docs/a.pdf"))));
    // A "file:" address counts by the path it names, so "file:x.pdf" is relative. A drive path is
    // not absolute under these rules.
    for (auto [path, absolute] : std::vector<std::pair<const char*, bool>>{
             {"/x", true}, {"\\x", true}, {"file:///x.pdf", true}, {"file://localhost/x", true}, {"x", false},
             {"file:x.pdf", false}, {"C:\\x", false}, {"", false}}) {
        EXPECT_EQ(posix::is_absolute(path), absolute) << path;
    }
}

// The same relative specification goes through both forms, each with a base in its own style.
TEST(DocPathForms, FormChoosesTheRules) {
    EXPECT_EQ(show(resolve(Form::Windows, "a\\b.pdf", "C:\\w\\x.pdf")), show(Want(std::string("C:\\w\\a\\b.pdf"))));
    EXPECT_EQ(show(resolve(Form::Posix, "a\\b.pdf", "/w/x.pdf")), show(Want(std::string("/w/a/b.pdf"))));
    // The form argument does not loosen the rule: a relative result is still refused.
    EXPECT_EQ(show(resolve_absolute(Form::Posix, "a.pdf", std::nullopt)), show(Want(kInvalid)));
    // A relative link of a document at a Linux path: the Windows rules find
    // no drive or share in the base and refuse every such result; the Linux
    // form resolves it beside the document.
    EXPECT_EQ(show(resolve_absolute(Form::Windows, "a.pdf", "/home/ann/b.pdf")), show(Want(kInvalid)));
    // The same call as above with the other form: "b.pdf" is dropped from the base and "a.pdf"
    // takes its place.
    EXPECT_EQ(show(resolve_absolute(Form::Posix, "a.pdf", "/home/ann/b.pdf")),
              show(Want(std::string("/home/ann/a.pdf"))));
    EXPECT_TRUE(is_absolute(Form::Windows, "C:\\x"));
    // The path accepted one line earlier: a drive means nothing to the Linux form.
    EXPECT_FALSE(is_absolute(Form::Posix, "C:\\x"));
}

}  // namespace
}  // namespace trelk_docpath
