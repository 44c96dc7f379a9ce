/*
 * Holds document_url, the authority and host helpers, resolve_remote_document_path and
 * read_remote_document to tables of inputs and expected answers. Small helpers turn a result into
 * one text, the value or the refusal message, so a table row can state either outcome as a string.
 * The address and path tests work on text alone, while the last test builds a temporary folder
 * with files, links, a FIFO and a socket. Expected paths and system messages are those of Linux.
 */
#include "engine/links.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/corpus.h"

namespace dovel_engine::links {
namespace {

// What document_url answers, as one text: the address, or "blocked: " and
// the message.
std::string verdict(std::string_view address) {
    auto r = document_url(address);
    return r ? *r : "blocked: " + r.error().message();
}

// The prefix added by verdict is part of these texts, so they can stand in a table next to
// accepted addresses.
constexpr const char* kIncomplete = "blocked: the address isn't a complete web or email address";
constexpr const char* kHidden = "blocked: the address contains hidden or invisible characters";
constexpr const char* kAttaches =
    "blocked: it asks your email app to attach or insert a file from your computer";
constexpr const char* kEncoded =
    "blocked: it contains encoded text that some email apps turn into other instructions";

// Repeats bytes, not characters: 2028 copies of U+00E9 are 2028 characters but 4056 bytes. That
// lets the length cases show that characters are counted.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(DocumentUrl, AcceptsAndBlocksAddresses) {
    const std::string base = "https://example.com/";  // 20 characters
    struct Case {
        std::string address;
        std::string want;
    };
    // Some rows differ by one detail. A space is refused in a host but accepted in a path.
    // "attach=" is refused while "attach" without "=" and "my_attach=" are not. "attach=C:\x" gets
    // the encoded-text answer, since a backslash followed by "x" is caught before the attachment.
    // Literals such as "\x7F" "b" are split because the "b" would otherwise be read as another hex
    // digit of the escape.
    const std::vector<Case> cases = {
        {"  https://example.com/a  ", "https://example.com/a"},
        {"\u3000\thttps://example.com/a\u00A0\n", "https://example.com/a"},
        {"   ", "blocked: the address is empty"},
        {"", "blocked: the address is empty"},
        {base + repeat("\u00E9", 2048 - 20), base + repeat("\u00E9", 2048 - 20)},
        {base + repeat("\u00E9", 2049 - 20), "blocked: the address is 2049 characters long"},
        {"https://example.com/\u200B", kHidden},
        {"https://example.com/a\u00A0b", kHidden},
        {"https://example.com/a\u2066b", kHidden},
        {"https://example.com/a\uFEFFb", kHidden},
        {"https://example.com/a\x7F" "b", kHidden},
        {"https://example.com/a\u0085b", kHidden},
        {"https://example.com/a\xFF" "b", kHidden},
        {"https://example.com/a b", "https://example.com/a b"},
        {"https://exa mple.com/", kIncomplete},
        {"HTTPS://EXAMPLE.COM", "HTTPS://EXAMPLE.COM"},
        {"ftp://example.com/", "blocked: it is a \u201Cftp:\u201D address"},
        {"FTP://example.com/", "blocked: it is a \u201Cftp:\u201D address"},
        {"file:///C:/x.pdf", "blocked: it is a \u201Cfile:\u201D address"},
        {"javascript:alert(1)", "blocked: it is a \u201Cjavascript:\u201D address"},
        {"1http://example.com", kIncomplete},
        {":example.com", kIncomplete},
        {"example.com", kIncomplete},
        {"ht_tp://example.com", kIncomplete},
        {"http:example.com", kIncomplete},
        {"http:/example.com", kIncomplete},
        {"http://", kIncomplete},
        {"http://user@/", kIncomplete},
        {"http://user:pass@", kIncomplete},
        {"http://user@example.com/", "http://user@example.com/"},
        {"http://[::1]/", "http://[::1]/"},
        {"http://[::1", kIncomplete},
        {"http://[zz]/", kIncomplete},
        {"http://example.com:8080/x", "http://example.com:8080/x"},
        {"http://example.com:99999/", kIncomplete},
        {"http://example.com:8a/", kIncomplete},
        {"http://999.1.1.1/", kIncomplete},
        {"http://1.2.3.4.5/", kIncomplete},
        {"http://0x7f.1/", "http://0x7f.1/"},
        {"http://a<b.com/", kIncomplete},
        {"http://a%zzb.com/", kIncomplete},
        {"https://b\u00FCcher.de/", "https://b\u00FCcher.de/"},
        {"https://example.com\\path", "https://example.com\\path"},
        {"https://example.com/p?q=[1]#a#b", "https://example.com/p?q=[1]#a#b"},
        {"mailto:", kIncomplete},
        {"mailto:ann@example.com", "mailto:ann@example.com"},
        {"MailTo:ann@example.com", "MailTo:ann@example.com"},
        {"mailto:ann@example.com?cc=bob@example.com", "mailto:ann@example.com?cc=bob@example.com"},
        {"mailto:ann@example.com?attach=C:/x.txt", kAttaches},
        {"mailto:ann@example.com?attach=C:\\x", kEncoded},
        {"mailto:ann@example.com?attach=", kAttaches},
        {"mailto:ann@example.com?Attachment%20=%22x%22", kAttaches},
        {"mailto:ann@example.com?body=x&inserted \"+ =y", kAttaches},
        {"mailto:ann@example.com?attach", "mailto:ann@example.com?attach"},
        {"mailto:ann@example.com?attac=1", "mailto:ann@example.com?attac=1"},
        {"mailto:ann@example.com?my_attach=1", "mailto:ann@example.com?my_attach=1"},
        {"mailto:ann@example.com?subject==?utf-8?q?hi?=", kEncoded},
        {"mailto:ann@example.com?subject=%3D%3Futf-8%3Fq%3Fhi%3F%3D", kEncoded},
        {"mailto:ann@example.com?subject==?=", "mailto:ann@example.com?subject==?="},
        {"mailto:ann@example.com?body=%5Cx41", kEncoded},
        {"mailto:ann@example.com?body=\\\\\\7", kEncoded},
        {"mailto:ann@example.com?body=a\\", "mailto:ann@example.com?body=a\\"},
        {"mailto:ann@example.com?body=a\\b", "mailto:ann@example.com?body=a\\b"},
        {"mailto:a b@example.com", "mailto:a b@example.com"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.address), c.want) << c.address;
}

// "attach=1" with its "=" percent-encoded `n` times over.
std::string nested_attach(int n) {
    // One round gives "%3D", two give "%253D" and three "%25253D". Going character by character
    // keeps the "%" signs added in a round from being encoded again in that round. The final "1"
    // stays plain.
    std::string eq = "=";
    for (int i = 0; i < n; ++i) {
        std::string next;
        for (char c : eq) next += c == '%' ? std::string("%25") : c == '=' ? std::string("%3D") : std::string(1, c);
        eq = next;
    }
    return "mailto:ann@example.com?attach" + eq + "1";
}

// Pins the limit kMailDecodings from both sides, so raising or lowering it makes one of the two
// loops fail.
TEST(DocumentUrl, MailLayersStopAfterEightDecodings) {
    // With n = 8 the eighth decoding bares the "=", and the ninth text checked is "attach=1". With
    // n = 9 that last text still reads "attach%3D1", which has no "=" to match, so the address is
    // accepted as written.
    for (int n : {0, 1, 7, 8}) EXPECT_EQ(verdict(nested_attach(n)), kAttaches) << n;
    // The ninth layer alone is judged: deeper encodings stay unopened.
    for (int n : {9, 20}) EXPECT_EQ(verdict(nested_attach(n)), nested_attach(n)) << n;
    // Called directly, the check takes the text after "mailto:". A false result means refused,
    // here after one decoding.
    EXPECT_FALSE(check_mail_parameters("x?attach%3D"));
    // Malformed escapes, "%ZZ" and the cut-off "%3", are no reason to refuse.
    EXPECT_TRUE(check_mail_parameters("x%ZZ%3"));
}

// Sets three readings of one address side by side: the authority and host as written, and the host
// after parsing. A change that normalizes the first two, or that leaves the third raw, fails here.
TEST(DocumentUrl, AuthorityHostAndDisplayHost) {
    struct Case {
        const char* address;
        std::optional<std::string> authority, host, display;
    };
    const std::vector<Case> cases = {
        {"http://u@h.com:1/p", "u@h.com:1", "h.com", "h.com"},
        {"HTTP://User@EXAMPLE.com:80/x", "User@EXAMPLE.com:80", "EXAMPLE.com", "example.com"},
        {"https://a.com\\b", "a.com", "a.com", "a.com"},
        {"https://a.com?q", "a.com", "a.com", "a.com"},
        {"http://[0:0::1]:80/", "[0:0::1]:80", "[0:0::1]", "[::1]"},
        {"http://[2001:db8:0:0:1:0:0:1]/", "[2001:db8:0:0:1:0:0:1]", "[2001:db8:0:0:1:0:0:1]",
         "[2001:db8::1:0:0:1]"},
        {"http://[::ffff:1.2.3.4]/", "[::ffff:1.2.3.4]", "[::ffff:1.2.3.4]", "[::ffff:102:304]"},
        {"http://0x7f.1/", "0x7f.1", "0x7f.1", "127.0.0.1"},
        {"http://%65xample.com/", "%65xample.com", "%65xample.com", "example.com"},
        {"https://B\u00FCcher.de/", "B\u00FCcher.de", "B\u00FCcher.de", "xn--bcher-kva.de"},
        {"http://[::1", "[::1", std::nullopt, std::nullopt},
        {"http://user@/", "user@", std::nullopt, std::nullopt},
        {"http://", "", std::nullopt, std::nullopt},
        {"http://a:b@c@d.com", "a:b@c@d.com", "d.com", "d.com"},
        {"http://256.0.0.1/", "256.0.0.1", "256.0.0.1", std::nullopt},
        {"ftp://x.com/", std::nullopt, std::nullopt, std::nullopt},
        {"http:/x.com/", std::nullopt, std::nullopt, std::nullopt},
        {"mailto:a@b.com", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto a = authority(c.address);
        auto h = host(c.address);
        // Copied into strings so that no value and an empty value stay apart in the comparison.
        EXPECT_EQ(a ? std::optional<std::string>(*a) : std::nullopt, c.authority) << c.address;
        EXPECT_EQ(h ? std::optional<std::string>(*h) : std::nullopt, c.host) << c.address;
        EXPECT_EQ(display_host(c.address), c.display) << c.address;
    }
}

TEST(DocumentUrl, HiddenCharacterSet) {
    // Mostly the first and last members of the hidden ranges, where an off-by-one in a bound would
    // show.
    for (char32_t c : {U'\t', U'\n', U'\r', U'\0', U'\x1F', U'\x7F', U'\x85', U'\x9F', U'\u00A0', U'\u1680',
                       U'\u2000', U'\u200A', U'\u200B', U'\u200F', U'\u2028', U'\u2029', U'\u202A', U'\u202E',
                       U'\u202F', U'\u205F', U'\u2060', U'\u2064', U'\u2066', U'\u2069', U'\u3000', U'\uFEFF'}) {
        EXPECT_TRUE(hides_text(c)) << static_cast<unsigned>(c);
    }
    // Visible neighbours of those ranges. U+2065 lies between the hidden U+2064 and U+2066, so the
    // two may not be merged into one range. The plain space must stay visible, or addresses and
    // file names with spaces would be refused.
    for (char32_t c : {U' ', U'a', U'~', U'\u00A1', U'\u2065', U'\u2030', U'\u2070'}) {
        EXPECT_FALSE(hides_text(c)) << static_cast<unsigned>(c);
    }
}

TEST(DocumentUrl, BlockedMessages) {
    EXPECT_EQ((BlockedLink{BlockedLink::TooLong, 3000, {}}.message()), "the address is 3000 characters long");
    // The quotation marks are spelled as UTF-8 bytes. The literal is split after \x9C because the
    // "f" of "ftp" is a hex digit and would be taken into the escape.
    EXPECT_EQ((BlockedLink{BlockedLink::Scheme, 0, "ftp"}.message()),
              "it is a \xE2\x80\x9C" "ftp:\xE2\x80\x9D address");
}

// As verdict, for linked paths: the resolved path, or "refused: " and the message.
std::string path_verdict(std::optional<std::string_view> source, std::string_view spec) {
    auto r = resolve_remote_document_path(source, spec);
    return r ? *r : "refused: " + r.error().message();
}

// Runs the checks in their order of precedence, from empty over length, hidden characters and
// scheme to the path rules. The expected results hold for the Posix form, where backslashes count
// as separators and drive letters have no meaning.
TEST(RemoteDocumentPath, ChecksAndResolvesSpecifications) {
    // Three folders deep, so "../a.pdf" ends in /home/ann, while four steps up would climb above
    // the root and are refused as not valid.
    const std::optional<std::string_view> home = "/home/ann/docs/b.pdf";
    struct Case {
        std::optional<std::string_view> source;
        std::string spec;
        std::string want;
    };
    const std::string not_file = "refused: only local document paths are supported: the link is not a file path";
    const std::string not_valid = "refused: only local document paths are supported: the path is not valid";
    // 4091 spaces and the 5 bytes of "a.pdf" are exactly the limit of 4096, and one more space is
    // too long. The source "rel/b.pdf" is itself relative and gets the same answer as no source.
    // Device names such as "nul.pdf" and "\\?\" paths are refused under the Posix form as well.
    const std::vector<Case> cases = {
        {home, "", "refused: the file specification is empty"},
        {home, " \u3000 ", "refused: the file specification is empty"},
        {home, std::string(4092, ' ') + "a.pdf", "refused: the file specification is too long"},
        {home, std::string(4091, ' ') + "a.pdf", "/home/ann/docs/" + std::string(4091, ' ') + "a.pdf"},
        {home, "a\t.pdf", "refused: the file specification contains hidden or control characters"},
        {home, "a\u200E.pdf", "refused: the file specification contains hidden or control characters"},
        {home, "https://example.com/a.pdf", not_file},
        {home, "file:///home/ann/a.pdf", not_file},
        {home, "ab:c.pdf", not_file},
        // A relative link of a document on Linux resolves beside it.
        {home, "a.pdf", "/home/ann/docs/a.pdf"},
        {home, "sub\\a.pdf", "/home/ann/docs/sub/a.pdf"},
        {home, "../a.pdf", "/home/ann/a.pdf"},
        {home, "/srv/a.pdf", "/srv/a.pdf"},
        {std::nullopt, "/srv/a.pdf", "/srv/a.pdf"},
        {home, "../../../../a.pdf", not_valid},
        {home, "C:\\a.pdf", not_valid},
        {home, " C:\\a.pdf", not_valid},
        {std::nullopt, "C:\\a.pdf", not_valid},
        {home, "\\\\server\\share\\a.pdf",
         "refused: only local document paths are supported: the path is on another computer"},
        {home, "\\\\?\\GLOBALROOT\\Device\\x.pdf",
         "refused: only local document paths are supported: the path names a device, not a file"},
        {home, "\\??\\C:\\a.pdf", "refused: only local document paths are supported: the path names a device, not a file"},
        {home, "nul.pdf", "refused: only local document paths are supported: the path names a device, not a file"},
        {std::nullopt, "docs/a.pdf", "refused: a relative link needs a source document path"},
        {"rel/b.pdf", "docs/a.pdf", "refused: a relative link needs a source document path"},
        {std::nullopt, "../../a.pdf", "refused: a relative link needs a source document path"},
    };
    for (const auto& c : cases) {
        // Prints the source too, because the same specification appears with different sources and
        // different answers.
        EXPECT_EQ(path_verdict(c.source, c.spec), c.want) << c.spec << " from " << (c.source ? *c.source : "(none)");
    }
    // A leading backslash counts as a leading "/", in line with the resolving above, and a drive
    // letter does not make a path absolute under these rules.
    EXPECT_TRUE(remote_document_path_is_absolute("/home/a.pdf"));
    EXPECT_TRUE(remote_document_path_is_absolute("\\home\\a.pdf"));
    EXPECT_FALSE(remote_document_path_is_absolute("a.pdf"));
    EXPECT_FALSE(remote_document_path_is_absolute("C:\\a.pdf"));
}

// Covers kinds that resolve_remote_document_path does not return. The initializers follow the
// field order kind, reason, system.
TEST(RemoteDocumentPath, ErrorMessages) {
    using E = RemoteDocumentPathError;
    EXPECT_EQ((E{E::NotPdf, {}, {}}.message()), "the linked file is not a .pdf file");
    EXPECT_EQ((E{E::NotRegularFile, {}, {}}.message()), "the linked path is not a regular file");
    EXPECT_EQ((E{E::TooLarge, {}, {}}.message()), "the linked file is too large to open");
    EXPECT_EQ((E{E::Unreadable, {}, "boom"}.message()), "the linked file couldn't be read: boom");
}

// Calls without a held folder, so these cases go through the plain path open and not through
// beneath::open. Success is reported as the byte count.
std::string read_verdict(const std::filesystem::path& path) {
    auto r = read_remote_document(path);
    return r ? "read " + std::to_string(r->size()) : "refused: " + r.error().message();
}

// Puts one entry of each awkward type under a ".pdf" name, so that it is the type and not the name
// that gets it refused.
TEST(RemoteDocumentPath, ReadsOnlyRegularPdfFiles) {
    namespace fs = std::filesystem;
    dovel_testing::TempDir dir;
    const std::string pdf = "%PDF-1.4\n%%EOF\n";
    ASSERT_TRUE(dovel_testing::write_file(dir / "a.b.PDF", pdf.data(), pdf.size()));
    ASSERT_TRUE(dovel_testing::write_file(dir / "a.txt", pdf.data(), pdf.size()));
    fs::create_directory(dir / "folder.pdf");
    fs::create_symlink(dir / "a.b.PDF", dir / "link.pdf");
    // The target is never created, so following this link fails as for a missing file.
    fs::create_symlink(dir / "gone.pdf", dir / "dangling.pdf");
    // Opening a FIFO to read can wait for a writer, so this case also shows that the type is
    // checked without hanging.
    ASSERT_EQ(::mkfifo((dir / "fifo.pdf").c_str(), 0600), 0);
    {
        const int fd = ::open((dir / "big.pdf").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // One byte over the limit, the smallest size that must be refused.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxLinkedFile + 1)), 0);  // sparse
        ::close(fd);
    }
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (dir / "sock.pdf").string();
    // sun_path is a short fixed array, so a long temporary folder name could overflow it. The size
    // must be strictly smaller, which leaves one of the zero bytes from addr{} as the terminator.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    // Binding is what creates the socket's entry in the folder.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    const std::string not_pdf = "refused: the linked file is not a .pdf file";
    const std::string not_regular = "refused: the linked path is not a regular file";
    // "folder.pdf" with a trailing separator has an empty file name and fails the name check,
    // while without it the name passes and the type is refused. The missing file and the dangling
    // link share one message, since the status query follows the link first.
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {dir / "a.b.PDF", "read " + std::to_string(pdf.size())},
        {dir / "a.txt", not_pdf},
        {dir / ".pdf", not_pdf},
        {dir / "a.pdfx", not_pdf},
        {dir / "pdf", not_pdf},
        {dir / "x" / "..", not_pdf},
        {dir / "folder.pdf" / "", not_pdf},
        {dir / "folder.pdf", not_regular},
        {dir / "link.pdf", not_regular},
        {dir / "fifo.pdf", not_regular},
        {dir / "sock.pdf", not_regular},
        {dir / "big.pdf", "refused: the linked file is too large to open"},
        {dir / "missing.pdf", "refused: the linked file couldn't be read: No such file or directory (os error 2)"},
        {dir / "dangling.pdf", "refused: the linked file couldn't be read: No such file or directory (os error 2)"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(read_verdict(path), want) << path;
    ::close(sock);
}

}  // namespace
}  // namespace dovel_engine::links
