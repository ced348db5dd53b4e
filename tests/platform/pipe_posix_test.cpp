/*
 * Checks the POSIX pipe, which is a Unix domain socket file. The server creates it under the
 * runtime folder with the namespace prefix and removes it when destroyed. A stale socket file left
 * by a dead server reads as missing and is replaced, while a file that is not a socket is left
 * alone.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fixture.h"
#include "platform/names.h"
#include "platform/pipe.h"

namespace tessan::platform::test {
namespace {

using PipePosixTest = PlatformTest;

TEST_F(PipePosixTest, ServerIsASocketFileItRemoves) {
    int error = 0;
    std::string path;
    {
        auto server = PipeServer::create("tessan-status", &error);
        ASSERT_TRUE(server);
        path = server->path();
        // dir_ and namespace_ come from the fixture, which sets TESSAN_RUNTIME_DIR and
        // TESSAN_NAMESPACE to them.
        EXPECT_EQ(path, dir_ + "/" + namespace_ + ".tessan-status");
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(PipePosixTest, StaleSocketFileIsNotFoundAndReplaced) {
    // A socket file left by a server that died without removing it.
    const std::string path = pipe_socket_path("tessan-status");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Closing the bound socket leaves its file with no listener behind it.
    close(fd);
    int error = 0;
    EXPECT_EQ(pipe_open("tessan-status", &error), kInvalidPipe);
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(pipe_wait_available("tessan-status", 0));

    auto server = PipeServer::create("tessan-status", &error);
    ASSERT_TRUE(server) << error;
    PipeHandle client = pipe_open("tessan-status", &error);
    EXPECT_NE(client, kInvalidPipe) << error;
    pipe_close(client);
}

TEST_F(PipePosixTest, ForeignFileIsNotReplaced) {
    const std::string path = pipe_socket_path("tessan-status");
    write_file(path, "not a socket");
    int error = 0;
    // Only a socket file may be replaced, so any other file makes creation fail and keeps its
    // content.
    EXPECT_FALSE(PipeServer::create("tessan-status", &error));
    EXPECT_EQ(error, EADDRINUSE);
    EXPECT_EQ(read_file(path), "not a socket");
}

}  // namespace
}  // namespace tessan::platform::test
