#include "platform/pipe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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
    EXPECT_EQ(server->path(), dir_ + "/" + namespace_ + ".tessan-status");
    struct stat st {};
    ASSERT_EQ(stat(server->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    ChildProcess child;
    ASSERT_TRUE(child.start(PLATFORM_TEST_HELPER, {"pipe-client", "tessan-status"}, {},
                            temp_path("child.out")));
    PipeHandle client = server->accept(10000);
    ASSERT_NE(client, kInvalidPipe);
    const char request[] = "TESSAN-request";
    ASSERT_TRUE(pipe_write(client, request, sizeof(request) - 1, &error)) << error;

    std::string answer;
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
    EXPECT_EQ(code, 0) << read_file(temp_path("child.out"));
}

TEST_F(PipeTest, MissingOrStaleServerIsNotFound) {
    int error = 0;
    EXPECT_EQ(pipe_open("tessan-status", &error), kInvalidPipe);
    EXPECT_EQ(error, ENOENT);

    // A socket file left by a server that died without removing it.
    const std::string path = pipe_socket_path("tessan-status");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
    error = 0;
    EXPECT_EQ(pipe_open("tessan-status", &error), kInvalidPipe);
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(pipe_wait_available("tessan-status", 0));

    // A new server replaces the stale file.
    auto server = PipeServer::create("tessan-status", &error);
    ASSERT_TRUE(server) << error;
    PipeHandle client = pipe_open("tessan-status", &error);
    EXPECT_NE(client, kInvalidPipe) << error;
    pipe_close(client);
}

TEST_F(PipeTest, LiveServerOrForeignFileIsNotReplaced) {
    int error = 0;
    auto server = PipeServer::create("tessan-gesture", &error);
    ASSERT_TRUE(server);
    EXPECT_FALSE(PipeServer::create("tessan-gesture", &error));
    EXPECT_EQ(error, EADDRINUSE);
    PipeHandle client = pipe_open("tessan-gesture", &error);
    EXPECT_NE(client, kInvalidPipe) << "the live server must still answer";
    pipe_close(client);

    const std::string path = pipe_socket_path("tessan-status");
    write_file(path, "not a socket");
    EXPECT_FALSE(PipeServer::create("tessan-status", &error));
    EXPECT_EQ(error, EADDRINUSE);
    EXPECT_EQ(read_file(path), "not a socket");
}

TEST_F(PipeTest, ServerRemovesItsSocketFile) {
    int error = 0;
    std::string path;
    {
        auto server = PipeServer::create("tessan-status", &error);
        ASSERT_TRUE(server);
        path = server->path();
        EXPECT_EQ(access(path.c_str(), F_OK), 0);
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(PipeTest, FullServerIsBusyUntilItAccepts) {
    int error = 0;
    auto server = PipeServer::create("tessan-status", &error);
    ASSERT_TRUE(server);
    EXPECT_TRUE(pipe_wait_available("tessan-status", 0));

    std::vector<PipeHandle> waiting;
    for (int i = 0; i < 256; ++i) {
        PipeHandle pipe = pipe_open("tessan-status", &error);
        if (pipe == kInvalidPipe) break;
        waiting.push_back(pipe);
    }
    ASSERT_EQ(error, kErrorPipeBusy);
    ASSERT_FALSE(waiting.empty());
    EXPECT_FALSE(pipe_wait_available("tessan-status", 50));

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
    unsigned char buffer[48];
    size_t got = 0;
    ASSERT_TRUE(pipe_read(client, buffer, sizeof(buffer), &got, &error));
    EXPECT_EQ(got, 48u);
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

    pipe_close(host);
    EXPECT_FALSE(pipe_read(client, buffer, sizeof(buffer), &got, &error));
    EXPECT_EQ(error, EPIPE);
    EXPECT_EQ(got, 0u);
    // Writing to a closed peer fails instead of raising SIGPIPE.
    EXPECT_FALSE(pipe_write(client, messages.data(), 32, &error));
    EXPECT_EQ(error, EPIPE);
    pipe_close(client);
}

TEST_F(PipeTest, LargeWriteArrivesWhole) {
    int error = 0;
    auto server = PipeServer::create("tessan-status", &error);
    ASSERT_TRUE(server);
    PipeHandle client = pipe_open("tessan-status", &error);
    PipeHandle host = server->accept(1000);
    ASSERT_NE(host, kInvalidPipe);
    std::vector<char> big(4 << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
    // Far more than a socket buffer holds: the write must loop while the reader drains.
    bool written = false;
    int write_error = 0;
    std::thread writer([&] { written = pipe_write(host, big.data(), big.size(), &write_error); });
    std::vector<char> received;
    while (received.size() < big.size()) {
        char buffer[65536];
        size_t got = 0;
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
    size_t got = 7;
    EXPECT_FALSE(pipe_read(kInvalidPipe, buffer, sizeof(buffer), &got, &error));
    EXPECT_EQ(error, EBADF);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(pipe_write(kInvalidPipe, buffer, sizeof(buffer), &error));
    EXPECT_EQ(error, EBADF);
    const std::string long_name(200, 'x');
    EXPECT_EQ(pipe_open(long_name, &error), kInvalidPipe);
    EXPECT_EQ(error, ENAMETOOLONG);
    EXPECT_FALSE(PipeServer::create(long_name, &error));
    EXPECT_EQ(error, ENAMETOOLONG);
}

}  // namespace
}  // namespace tessan::platform::test
