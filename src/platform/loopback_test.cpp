/*
 * Checks the owner lookup first on fixed table text, then on real loopback connections to
 * listeners opened by the test process itself, where the expected owner is the effective user. The
 * real listeners bind to port 0 and read the port chosen by the kernel back with getsockname
 * before connecting.
 */
#include "platform/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace dovel_platform::loopback {
namespace {

TEST(Loopback, FindsServerEndInTables) {
    // Port 1F90 is 8080 and C350 is 50000. Row 0 is the listener, row 1 the server end and row 2
    // the client end; just row 1 has uid 1001, so picking a wrong row shows in the result.
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1\n"
        "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1001        0 2\n"
        "   2: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 3\n";
    EXPECT_EQ(find_socket_owner(tcp, 0x7F000001, 8080, 0x7F000001, 50000), 1001u);
    EXPECT_EQ(find_socket_owner(tcp, 0x7F000001, 8080, 0x7F000001, 50001), std::nullopt);
    // The third word, FFFF0000, is the bytes 00 00 FF FF on a little-endian machine, which makes
    // this the mapped form of 127.0.0.1.
    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0000000000000000FFFF00000100007F:1F90 0000000000000000FFFF00000100007F:C350 01 00000000:00000000 00:00000000 00000000  77        0 4\n";
    EXPECT_EQ(find_socket_owner(tcp6, 0x7F000001, 8080, 0x7F000001, 50000), 77u);
}

TEST(Loopback, OwnServerIsOursAndLinesAreCapped) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread server([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        const std::string reply = "first\r\nsecond line is long\nlast";
        ::send(c, reply.data(), reply.size(), 0);
        ::close(c);
    });
    auto conn = Connection::connect(ntohs(addr.sin_port));
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    auto owner = conn->server_owner();
    ASSERT_TRUE(owner.has_value());
    // The outer value says that the lookup ran, the inner one that a row was found; both must hold
    // before the double dereference below.
    ASSERT_TRUE(owner->has_value());
    EXPECT_EQ(**owner, ::geteuid());
    auto first = conn->read_line(10, "too long");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(**first, "first");
    // This line has 19 characters against a limit of 10. It fails with the same message whether
    // its line feed has arrived or just more than 10 bytes of it.
    auto second = conn->read_line(10, "too long");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(), "too long");
    server.join();
    ::close(listener);
}

TEST(Loopback, DualStackServerIsFoundInTcp6Table) {
    const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    int off = 0;
    ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 4) != 0) {
        ::close(listener);
        GTEST_SKIP() << "no IPv6 on this machine";
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    auto conn = Connection::connect(ntohs(addr.sin6_port));
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    auto owner = conn->server_owner();
    ASSERT_TRUE(owner.has_value());
    ASSERT_TRUE(owner->has_value());
    EXPECT_EQ(**owner, ::geteuid());
    ::close(listener);
}

}  // namespace
}  // namespace dovel_platform::loopback
