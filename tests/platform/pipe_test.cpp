/*
 * Tests the named-pipe layer end to end. A PipeServer created under a name hands out one connected
 * PipeHandle per accept. Clients reach the server with pipe_open or probe it with
 * pipe_wait_available, and both ends then move bytes with pipe_write, pipe_read and
 * pipe_wait_readable until pipe_close. Each test creates its server before any client connects.
 * The later tests pin down time-outs, a full backlog, partial reads reported as more data, end of
 * stream after the peer closes, and the error codes for bad handles and names.
 */
#include "platform/pipe.h"

#include <cstring>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/names.h"
#include "platform/process.h"

namespace tessan::platform::test {
namespace {

using PipeTest = PlatformTest;

TEST_F(PipeTest, ServerAndClientInAnotherProcessExchangeBothWays) {
    int error = -1;
    auto server = PipeServer::create("tessan-status", &error);
    ASSERT_TRUE(server) << error;
    // The server's path is the socket path derived from the same name, so both sides agree on
    // where to meet.
    EXPECT_EQ(server->path(), pipe_socket_path("tessan-status"));

    ChildProcess child;
    ASSERT_TRUE(child.start(PLATFORM_TEST_HELPER, {"pipe-client", "tessan-status"}, {},
                            temp_path("child.out")));
    // The client in the child connects on its own time; accept waits up to ten seconds for it.
    PipeHandle client = server->accept(10000);
    ASSERT_NE(client, kInvalidPipe);
    const char request[] = "TESSAN-request";
    ASSERT_TRUE(pipe_write(client, request, sizeof(request) - 1, &error)) << error;

    std::string answer;
    // The reply is "echo:" plus the 14 request bytes, 19 in all; the loop keeps reading because a
    // pipe may deliver them in pieces.
    while (answer.size() < 5 + sizeof(request) - 1) {
        char buffer[64];
        size_t got = 0;
        ASSERT_TRUE(pipe_read(client, buffer, sizeof(buffer), &got, &error)) << error;
        answer.append(buffer, got);
    }
    EXPECT_EQ(answer, "echo:TESSAN-request");
    pipe_close(client);

    int code = -100;
    ASSERT_TRUE(child.wait(10000, &code));
    // On failure the child's output file is printed to show why it exited nonzero.
    EXPECT_EQ(code, 0) << read_file(temp_path("child.out"));
}

TEST_F(PipeTest, MissingServerIsNotFound) {
    int error = 0;
    EXPECT_EQ(pipe_open("tessan-status", &error), kInvalidPipe);
    EXPECT_EQ(error, kErrorNotFound);
    // A zero time-out checks once and does not wait.
    EXPECT_FALSE(pipe_wait_available("tessan-status", 0));
}

TEST_F(PipeTest, LiveServerIsNotReplaced) {
    int error = 0;
    auto server = PipeServer::create("tessan-gesture", &error);
    ASSERT_TRUE(server);
    // A second create under a name whose server is alive fails with kErrorAlreadyExists instead of
    // taking the name over.
    EXPECT_FALSE(PipeServer::create("tessan-gesture", &error));
    EXPECT_EQ(error, kErrorAlreadyExists);
    PipeHandle client = pipe_open("tessan-gesture", &error);
    EXPECT_NE(client, kInvalidPipe) << "the live server must still answer";
    PipeHandle host = server->accept(1000);
    EXPECT_NE(host, kInvalidPipe) << "and it is the first server that has the client";
    pipe_close(host);
    pipe_close(client);
}

TEST_F(PipeTest, FullServerIsBusyUntilItAccepts) {
    int error = 0;
    auto server = PipeServer::create("tessan-status", &error);
    ASSERT_TRUE(server);
    EXPECT_TRUE(pipe_wait_available("tessan-status", 0));

    std::vector<PipeHandle> waiting;
    // Clients are opened until the server refuses with kErrorPipeBusy; the 256 bound ends the loop
    // if that never happens, and the assert below then fails.
    for (int i = 0; i < 256; ++i) {
        PipeHandle pipe = pipe_open("tessan-status", &error);
        if (pipe == kInvalidPipe) break;
        waiting.push_back(pipe);
    }
    ASSERT_EQ(error, kErrorPipeBusy);
    ASSERT_FALSE(waiting.empty());
    // While the server is full, the name stays unavailable even after waiting 50 ms.
    EXPECT_FALSE(pipe_wait_available("tessan-status", 50));

    // Accepting one waiting client frees a slot, so the name becomes available again and a late
    // client connects.
    PipeHandle accepted = server->accept(1000);
    ASSERT_NE(accepted, kInvalidPipe);
    EXPECT_TRUE(pipe_wait_available("tessan-status", 1000));
    PipeHandle late = pipe_open("tessan-status", &error);
    EXPECT_NE(late, kInvalidPipe) << error;

    pipe_close(late);
    pipe_close(accepted);
    for (PipeHandle pipe : waiting) pipe_close(pipe);
}

TEST_F(PipeTest, WaitSeesAServerThatAppearsLater) {
    EXPECT_FALSE(pipe_wait_available("tessan-status", 20));
    int error = 0;
    auto server = PipeServer::create("tessan-status", &error);
    ASSERT_TRUE(server);
    EXPECT_TRUE(pipe_wait_available("tessan-status", 1000));
}

TEST_F(PipeTest, AcceptTimesOutWithoutClient) {
    int error = 0;
    auto server = PipeServer::create("tessan-status", &error);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->accept(0), kInvalidPipe);
    EXPECT_EQ(server->accept(30), kInvalidPipe);
    // The server still takes a client after its time-outs.
    PipeHandle client = pipe_open("tessan-status", &error);
    ASSERT_NE(client, kInvalidPipe) << error;
    PipeHandle host = server->accept(1000);
    EXPECT_NE(host, kInvalidPipe);
    pipe_close(host);
    pipe_close(client);
}

TEST_F(PipeTest, ReadReportsMoreDataThenEndOfStream) {
    int error = 0;
    auto server = PipeServer::create("tessan-status", &error);
    ASSERT_TRUE(server);
    PipeHandle client = pipe_open("tessan-status", &error);
    ASSERT_NE(client, kInvalidPipe);
    PipeHandle host = server->accept(1000);
    ASSERT_NE(host, kInvalidPipe);

    // Two 32-byte messages back to back: a 48-byte read takes 48 and leaves 16 waiting.
    std::vector<unsigned char> messages(64);
    for (size_t i = 0; i < messages.size(); ++i) messages[i] = static_cast<unsigned char>(i);
    ASSERT_TRUE(pipe_write(host, messages.data(), messages.size(), &error));
    ASSERT_TRUE(pipe_wait_readable(client, 5000));
    unsigned char buffer[48];
    size_t got = 0;
    ASSERT_TRUE(pipe_read(client, buffer, sizeof(buffer), &got, &error));
    EXPECT_EQ(got, 48u);
    // 64 bytes are waiting and the buffer holds 48, so the read succeeds with 48 and sets
    // kErrorMoreData to say 16 remain.
    EXPECT_EQ(error, kErrorMoreData);
    EXPECT_EQ(std::memcmp(buffer, messages.data(), 48), 0);
    ASSERT_TRUE(pipe_read(client, buffer, sizeof(buffer), &got, &error));
    EXPECT_EQ(got, 16u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::memcmp(buffer, messages.data() + 48, 16), 0);

    // Exactly filling the buffer with nothing left is not "more data".
    ASSERT_TRUE(pipe_write(host, messages.data(), 32, &error));
    ASSERT_TRUE(pipe_read(client, buffer, 32, &got, &error));
    EXPECT_EQ(got, 32u);
    EXPECT_EQ(error, 0);
    // Both reads drained everything, so a 20 ms wait finds nothing.
    EXPECT_FALSE(pipe_wait_readable(client, 20)) << "nothing waits";

    pipe_close(host);
    EXPECT_TRUE(pipe_wait_readable(client, 5000)) << "a closed peer is readable";
    // After the peer closed, a read fails with kErrorBrokenPipe and reports zero bytes.
    EXPECT_FALSE(pipe_read(client, buffer, sizeof(buffer), &got, &error));
    EXPECT_EQ(error, kErrorBrokenPipe);
    EXPECT_EQ(got, 0u);
    // Writing to a closed peer fails instead of raising SIGPIPE.
    EXPECT_FALSE(pipe_write(client, messages.data(), 32, &error));
    EXPECT_EQ(error, kErrorNoData);
    pipe_close(client);
}

TEST_F(PipeTest, LargeWriteArrivesWhole) {
    int error = 0;
    auto server = PipeServer::create("tessan-status", &error);
    ASSERT_TRUE(server);
    PipeHandle client = pipe_open("tessan-status", &error);
    PipeHandle host = server->accept(1000);
    ASSERT_NE(host, kInvalidPipe);
    // 4 MiB filled from i * 13, so a byte landing in the wrong place shows up in the final
    // comparison.
    std::vector<char> big(4 << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
    // Far more than a pipe buffer holds: the write must loop while the reader drains.
    bool written = false;
    int write_error = 0;
    // The write runs on its own thread because it can only finish while this thread reads; on one
    // thread it would block once the pipe buffer filled.
    std::thread writer([&] { written = pipe_write(host, big.data(), big.size(), &write_error); });
    std::vector<char> received;
    while (received.size() < big.size()) {
        char buffer[65536];
        size_t got = 0;
        // A failed read stops the loop; the size comparison below then reports the shortfall.
        if (!pipe_read(client, buffer, sizeof(buffer), &got, &error)) break;
        received.insert(received.end(), buffer, buffer + got);
    }
    writer.join();
    EXPECT_TRUE(written) << write_error;
    EXPECT_EQ(received, big);
    pipe_close(host);
    pipe_close(client);
}

TEST_F(PipeTest, InvalidHandlesAndOverlongNamesFail) {
    int error = 0;
    char buffer[4];
    // got starts nonzero so the check below shows that a failed read resets it to 0.
    size_t got = 7;
    EXPECT_FALSE(pipe_read(kInvalidPipe, buffer, sizeof(buffer), &got, &error));
    EXPECT_EQ(error, kErrorBadHandle);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(pipe_write(kInvalidPipe, buffer, sizeof(buffer), &error));
    EXPECT_EQ(error, kErrorBadHandle);
    EXPECT_FALSE(pipe_wait_readable(kInvalidPipe, 0));
    // 300 characters is more than a name may hold; open, create and wait all refuse it.
    const std::string long_name(300, 'x');
    EXPECT_EQ(pipe_open(long_name, &error), kInvalidPipe);
    EXPECT_EQ(error, kErrorNameTooLong);
    EXPECT_FALSE(PipeServer::create(long_name, &error));
    EXPECT_EQ(error, kErrorNameTooLong);
    EXPECT_FALSE(pipe_wait_available(long_name, 0));
}

}  // namespace
}  // namespace tessan::platform::test
