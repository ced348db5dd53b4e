/*
 * Tests the TCP wrapper over loopback. tcp_listen on port 0 picks a free port that tcp_local_port
 * reports, and tcp_connect and tcp_accept pair a client with a host socket. tcp_send, tcp_recv and
 * tcp_wait_readable then move bytes between them until tcp_close. Sends and receives return a
 * count, −1 on failure and 0 at end of stream, with errors given as the shared kError codes.
 */
#include "platform/socket.h"

#include <cstring>

#include "fixture.h"

namespace tessan::platform::test {
namespace {

using SocketTest = PlatformTest;

TEST_F(SocketTest, ConnectSendReceiveClose) {
    int error = -1;
    SocketHandle listener = tcp_listen(0, &error);
    ASSERT_NE(listener, kInvalidSocket) << error;
    const uint16_t port = tcp_local_port(listener);
    ASSERT_NE(port, 0);
    // A zero time-out returns at once when nobody is waiting to be accepted.
    EXPECT_EQ(tcp_accept(listener, 0), kInvalidSocket) << "nobody connected yet";

    SocketHandle client = tcp_connect("127.0.0.1", port, &error);
    ASSERT_NE(client, kInvalidSocket) << error;
    SocketHandle host = tcp_accept(listener, 5000);
    ASSERT_NE(host, kInvalidSocket);

    char message[128] = "TESSAN";
    // All 128 bytes are sent, including the zeros after "TESSAN".
    EXPECT_EQ(tcp_send(client, message, sizeof(message), &error), 128);
    ASSERT_TRUE(tcp_wait_readable(host, 5000));
    char received[128] = {};
    size_t total = 0;
    // TCP may hand the bytes over in several pieces, so receiving loops until all 128 have
    // arrived.
    while (total < sizeof(received)) {
        long n = tcp_recv(host, received + total, sizeof(received) - total, &error);
        ASSERT_GT(n, 0) << error;
        total += static_cast<size_t>(n);
    }
    EXPECT_EQ(std::memcmp(received, message, sizeof(message)), 0);

    ASSERT_TRUE(tcp_set_nonblocking(host, true));
    EXPECT_FALSE(tcp_wait_readable(host, 0));
    // In non-blocking mode an empty socket returns −1 with kErrorWouldBlock instead of waiting.
    EXPECT_EQ(tcp_recv(host, received, sizeof(received), &error), -1);
    EXPECT_EQ(error, kErrorWouldBlock);

    tcp_close(client);
    EXPECT_TRUE(tcp_wait_readable(host, 5000)) << "end of stream is readable";
    // After the client closed, recv returns 0 for end of stream.
    EXPECT_EQ(tcp_recv(host, received, sizeof(received), &error), 0);
    // Sending into a connection the peer closed must fail, not raise SIGPIPE.
    long sent = 0;
    // The first sends after the peer closed can still succeed into the local buffer until the
    // reset comes back, so up to 100 tries are made; which of the three errors appears depends on
    // the system.
    for (int i = 0; i < 100 && sent >= 0; ++i)
        sent = tcp_send(host, message, sizeof(message), &error);
    EXPECT_EQ(sent, -1);
    EXPECT_TRUE(error == kErrorBrokenPipe || error == kErrorConnectionReset ||
                error == kErrorConnectionAborted)
        << error;
    tcp_close(host);
    tcp_close(listener);
}

TEST_F(SocketTest, RefusedConnectionLeaksNothing) {
    int error = 0;
    SocketHandle listener = tcp_listen(0, &error);
    ASSERT_NE(listener, kInvalidSocket);
    const uint16_t port = tcp_local_port(listener);
    tcp_close(listener);  // the port is now closed

    // Once before counting: the first call may start the socket library.
    EXPECT_EQ(tcp_connect("127.0.0.1", port, &error), kInvalidSocket);
    // Taken after the first connect, so anything the library opens for itself is already counted;
    // twenty refused connects must then leave the count unchanged.
    const int before = open_handles_mark();
    for (int i = 0; i < 20; ++i) {
        error = 0;
        EXPECT_EQ(tcp_connect("127.0.0.1", port, &error), kInvalidSocket);
        EXPECT_EQ(error, kErrorConnectionRefused);
    }
    EXPECT_EQ(tcp_connect("not-an-address", port, &error), kInvalidSocket);
    EXPECT_EQ(error, kErrorInvalidArgument);
    // A null host fails too; for it only the handle count is checked.
    EXPECT_EQ(tcp_connect(nullptr, port, &error), kInvalidSocket);
    EXPECT_EQ(open_handles_mark(), before);

    // The same, step by step: a socket that fails to connect stays open until closed.
    SocketHandle s = tcp_socket(&error);
    ASSERT_NE(s, kInvalidSocket) << error;
    EXPECT_FALSE(tcp_connect_socket(s, "127.0.0.1", port, &error));
    EXPECT_EQ(error, kErrorConnectionRefused);
    // 300 is out of range for an IPv4 part, so this fails with kErrorInvalidArgument rather than a
    // refusal.
    EXPECT_FALSE(tcp_connect_socket(s, "300.1.1.1", port, &error));
    EXPECT_EQ(error, kErrorInvalidArgument);
    tcp_close(s);
    EXPECT_EQ(open_handles_mark(), before);
}

TEST_F(SocketTest, SecondListenerOnTheSamePortFails) {
    int error = 0;
    SocketHandle first = tcp_listen(0, &error);
    ASSERT_NE(first, kInvalidSocket);
    SocketHandle second = tcp_listen(tcp_local_port(first), &error);
    EXPECT_EQ(second, kInvalidSocket);
    EXPECT_EQ(error, kErrorAddressInUse);
    tcp_close(first);
    // An invalid socket reports port 0.
    EXPECT_EQ(tcp_local_port(kInvalidSocket), 0);
}

TEST_F(SocketTest, StartUpIsPairedWithCleanUp) {
    // Twice, each paired: the library's own start-ups are counted and stay in force.
    for (int i = 0; i < 2; ++i) {
        const SocketStartup startup = socket_startup();
        ASSERT_NE(startup, SocketStartup::Failed);
        EXPECT_NE(startup, SocketStartup::WrongVersion) << "version 2.2 is everywhere";
        // Only a startup that reports Started is paired with a cleanup; the listener afterwards
        // shows the library is still usable.
        if (startup == SocketStartup::Started) socket_cleanup();
    }
    int error = 0;
    SocketHandle listener = tcp_listen(0, &error);
    ASSERT_NE(listener, kInvalidSocket) << error;
    tcp_close(listener);
}

}  // namespace
}  // namespace tessan::platform::test
