// The host link on its own: window polls, the connection to a host listening on its port, and the
// 128-byte state messages it receives.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/host_contract.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "test_support.h"
#include "vcam_filter/host_link.h"

namespace tessan::vcam::test {
namespace {

// A host that listens on the test's port and reads state messages from the one connection.
class TestHost {
  public:
    explicit TestHost(uint16_t port) {
        int error = 0;
        listener_ = platform::tcp_listen(port, &error);
    }
    ~TestHost() {
        platform::tcp_close(client_);
        platform::tcp_close(listener_);
    }
    bool listening() const { return listener_ != platform::kInvalidSocket; }
    // Accepts the next connection; false when none comes within timeout_ms.
    bool accept(int timeout_ms) {
        platform::SocketHandle s = platform::tcp_accept(listener_, timeout_ms);
        if (s == platform::kInvalidSocket) return false;
        platform::tcp_close(client_);
        client_ = s;
        return true;
    }
    bool another_connection_waiting() {
        platform::SocketHandle s = platform::tcp_accept(listener_, 0);
        if (s == platform::kInvalidSocket) return false;
        platform::tcp_close(s);
        return true;
    }
    // Reads one whole 128-byte message; -1 when none arrives within timeout_ms, else byte 6.
    int next_state(int timeout_ms) {
        contract::StateMessage m{};
        size_t got = 0;
        while (got < m.size()) {
            if (!platform::tcp_wait_readable(client_, timeout_ms)) return -1;
            int error = 0;
            long n = platform::tcp_recv(client_, m.data() + got, m.size() - got, &error);
            if (n <= 0) return -1;
            got += static_cast<size_t>(n);
        }
        bool in_use = false;
        EXPECT_TRUE(contract::decode_state(m.data(), m.size(), &in_use));
        for (size_t k = 7; k < m.size(); ++k) EXPECT_EQ(m[k], 0) << "byte " << k;
        return m[6];
    }
    // True when nothing more arrives within timeout_ms.
    bool quiet(int timeout_ms) { return !platform::tcp_wait_readable(client_, timeout_ms); }

  private:
    platform::SocketHandle listener_ = platform::kInvalidSocket;
    platform::SocketHandle client_ = platform::kInvalidSocket;
};

struct HostWindows {
    platform::WindowMarker content, capture;
    bool show() {
        return content.show(contract::kContentWindowTitle) &&
               capture.show(contract::kCaptureWindowTitle);
    }
    void hide() {
        content.hide();
        capture.hide();
    }
};

using HostLinkTest = VCamTest;

TEST_F(HostLinkTest, TypicalSequenceWithAListeningHost) {
    TestHost host(port_);
    ASSERT_TRUE(host.listening());
    HostWindows windows;
    ASSERT_TRUE(windows.show());
    HostLink link;

    // First poll: windows found, connection made, hostVisible cleared again, state 1 sent.
    EXPECT_TRUE(link.pollHostWindows());
    ASSERT_TRUE(host.accept(2000));
    EXPECT_EQ(host.next_state(2000), 1);
    EXPECT_EQ(link.hostVisible.load(), 0);
    EXPECT_EQ(link.cameraActive.load(), 1);
    // Next poll: a change again, state 1 once more, and hostVisible stays set from now on.
    link.pollHostWindows();
    EXPECT_EQ(host.next_state(2000), 1);
    EXPECT_EQ(link.hostVisible.load(), 1);
    link.pollHostWindows();
    EXPECT_TRUE(host.quiet(100));

    // A client opens and releases the camera.
    link.setCameraState(1);
    EXPECT_EQ(host.next_state(2000), 1);
    link.setCameraState(0);
    EXPECT_EQ(host.next_state(2000), 0);
    EXPECT_EQ(link.cameraActive.load(), 0);

    // Windows gone: nothing is sent; back again: state 1 on the same connection.
    windows.hide();
    link.pollHostWindows();
    EXPECT_EQ(link.hostVisible.load(), 0);
    EXPECT_TRUE(host.quiet(100));
    ASSERT_TRUE(windows.show());
    link.pollHostWindows();
    EXPECT_EQ(host.next_state(2000), 1);
    EXPECT_EQ(link.cameraActive.load(), 1);
    EXPECT_FALSE(host.another_connection_waiting());
}

TEST_F(HostLinkTest, NothingIsSentOrTriedWhileTheHostIsNotVisible) {
    TestHost host(port_);
    ASSERT_TRUE(host.listening());
    struct Case {
        const char* name;
        bool content, capture;
    };
    const Case cases[] = {{"no window", false, false},
                          {"content window only", true, false},
                          {"capture window only", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::WindowMarker content, capture;
        if (c.content) {
            ASSERT_TRUE(content.show(contract::kContentWindowTitle));
        }
        if (c.capture) {
            ASSERT_TRUE(capture.show(contract::kCaptureWindowTitle));
        }
        HostLink link;
        EXPECT_FALSE(link.pollHostWindows());
        link.setCameraState(1);
        EXPECT_EQ(link.cameraActive.load(), 1);
        EXPECT_EQ(link.hostVisible.load(), 0);
        EXPECT_EQ(link.socketHandle(), platform::kInvalidSocket);
        EXPECT_FALSE(host.accept(0));
    }
}

TEST_F(HostLinkTest, ConnectionRefusedIsRetriedEveryPollWithoutLeakingSockets) {
    // port_ is free: nothing listens there.
    HostWindows windows;
    ASSERT_TRUE(windows.show());
    HostLink link;
    const int fds = open_fd_count();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; ++i) {
        link.pollHostWindows();
        EXPECT_EQ(link.hostVisible.load(), 0);
        EXPECT_EQ(link.socketHandle(), platform::kInvalidSocket);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(open_fd_count(), fds);
    int attempts = 0;
    const std::string line = "connect() called failed! The error code is: ";
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
        ++attempts;
    EXPECT_EQ(attempts, 5);
    // Failed connections are not recorded in the log.
    EXPECT_EQ(error_log(), "");
}

TEST_F(HostLinkTest, ConcurrentStateChangesMakeOnlyOneConnection) {
    TestHost host(port_);
    ASSERT_TRUE(host.listening());
    for (int round = 0; round < 20; ++round) {
        HostLink link;
        link.hostVisible.store(1);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                link.setCameraState(1);
            });
        }
        go.store(true);
        for (auto& t : threads) t.join();
        ASSERT_TRUE(host.accept(2000));
        EXPECT_EQ(host.next_state(2000), 1);
        EXPECT_FALSE(host.another_connection_waiting()) << "round " << round;
    }
}

TEST_F(HostLinkTest, WatcherReportsTheHostTwiceBeforeAnyPinExists) {
    TestHost host(port_);
    ASSERT_TRUE(host.listening());
    HostWindows windows;
    ASSERT_TRUE(windows.show());
    HostLink link;
    std::atomic<bool> stop{false};
    std::thread watcher([&] { link.watchHostWindows(&stop); });
    ASSERT_TRUE(host.accept(5000));
    EXPECT_EQ(host.next_state(5000), 1);
    EXPECT_EQ(host.next_state(5000), 1);
    stop.store(true);
    watcher.join();
}

}  // namespace
}  // namespace tessan::vcam::test
