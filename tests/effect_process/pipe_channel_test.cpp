// The process side of the status pipe, in this process: connecting while the host is busy, and
// the receive thread's handling of what one read returns.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/host_contract.h"
#include "effect_process/ffm_info.h"
#include "effect_process/pipe_channel.h"
#include "platform/pipe.h"
#include "platform/thread.h"
#include "tests/effect_process/process_fixture.h"

namespace tessan::test {
namespace {

using PipeChannel = ProcessTest;

TEST_F(PipeChannel, ConnectFailsWhenNoHostListens) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(connect_pipe(contract::kStatusPipe), platform::kInvalidPipe);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not open pipe. GLE=2\n");
}

TEST_F(PipeChannel, ConnectWaitsWhileEveryInstanceIsBusy) {
    int error = 0;
    std::unique_ptr<platform::PipeServer> server =
        platform::PipeServer::create(contract::kStatusPipe, &error);
    ASSERT_TRUE(server);
    // Fill the server's queue of connections not yet accepted.
    std::vector<platform::PipeHandle> waiting;
    for (int i = 0; i < 256; ++i) {
        platform::PipeHandle pipe = platform::pipe_open(contract::kStatusPipe, &error);
        if (pipe == platform::kInvalidPipe) break;
        waiting.push_back(pipe);
    }
    ASSERT_EQ(error, platform::kErrorPipeBusy);

    std::atomic<bool> entered{false}, returned{false};
    std::atomic<platform::PipeHandle> connected{platform::kInvalidPipe};
    std::thread client([&] {
        entered.store(true);
        connected.store(connect_pipe(contract::kStatusPipe));
        returned.store(true);
    });
    // While the queue stays full every attempt of the client finds the pipe busy: it must keep
    // waiting, neither connected nor given up.
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    EXPECT_FALSE(returned.load());
    // Taking one queued connection makes room: the waiting client gets in.
    platform::PipeHandle accepted = server->accept(1000);
    EXPECT_NE(accepted, platform::kInvalidPipe);
    client.join();
    EXPECT_NE(connected.load(), platform::kInvalidPipe);

    platform::pipe_close(connected.load());
    platform::pipe_close(accepted);
    for (platform::PipeHandle pipe : waiting) platform::pipe_close(pipe);
}

class ReceiveThread : public ProcessTest {
  protected:
    void SetUp() override {
        ProcessTest::SetUp();
        int error = 0;
        server_ = platform::PipeServer::create(contract::kStatusPipe, &error);
        ASSERT_TRUE(server_);
        info_.pipeStatus = connect_pipe(contract::kStatusPipe);
        ASSERT_NE(info_.pipeStatus, platform::kInvalidPipe);
        host_ = server_->accept(5000);
        ASSERT_NE(host_, platform::kInvalidPipe);
        info_.runFlags.store(contract::kFlagRun);
        thread_ = std::thread([this] { result_ = ReceiveThreadFunction(&info_); });
    }
    void TearDown() override {
        if (host_ != platform::kInvalidPipe) platform::pipe_close(host_);
        if (thread_.joinable()) thread_.join();
        platform::pipe_close(info_.pipeStatus);
        server_.reset();
        ProcessTest::TearDown();
    }
    void write(const std::vector<uint8_t>& bytes) {
        int error = 0;
        ASSERT_TRUE(platform::pipe_write(host_, bytes.data(), bytes.size(), &error));
    }
    static std::vector<uint8_t> message(uint8_t flags) {
        contract::ParameterMessage parameters;
        parameters.flags = flags;
        const contract::PipeMessage m = contract::encode_parameters(parameters);
        return std::vector<uint8_t>(m.begin(), m.end());
    }

    FFmInfo info_;
    std::unique_ptr<platform::PipeServer> server_;
    platform::PipeHandle host_ = platform::kInvalidPipe;
    std::thread thread_;
    int result_ = -1;
};

TEST_F(ReceiveThread, AppliesEveryWholeMessageOfARead) {
    // Without an effect engine a message sets only runFlags, so the last message applied shows.
    std::vector<uint8_t> three = message(0x03);
    for (uint8_t flags : {0x07, 0x05}) {
        const std::vector<uint8_t> next = message(flags);
        three.insert(three.end(), next.begin(), next.end());
    }
    write(three);
    EXPECT_TRUE(eventually([&] { return info_.runFlags.load() == 0x05; }))
        << "runFlags " << info_.runFlags.load();
    // A flag byte is sign-extended into runFlags.
    write(message(0x81));
    EXPECT_TRUE(eventually([&] { return info_.runFlags.load() == -127; }))
        << "runFlags " << info_.runFlags.load();
}

TEST_F(ReceiveThread, IgnoresReadsThatAreNotWholeMessages) {
    std::vector<uint8_t> stray = message(0x09);
    stray.resize(40, 0);
    write(stray);
    std::vector<uint8_t> cut = message(0x0B);
    cut.resize(10);
    write(cut);
    // Once the receive thread has taken every byte, nothing of them was applied, and a whole
    // message written now is read alone and applied.
    ASSERT_TRUE(eventually([&] { return !platform::pipe_wait_readable(info_.pipeStatus, 0); }));
    EXPECT_EQ(info_.runFlags.load(), contract::kFlagRun);
    write(message(0x11));
    EXPECT_TRUE(eventually([&] { return info_.runFlags.load() == 0x11; }))
        << "runFlags " << info_.runFlags.load();
}

TEST_F(ReceiveThread, ABrokenPipeClearsRunFlagsAndEndsTheThread) {
    testing::internal::CaptureStdout();
    platform::pipe_close(host_);
    host_ = platform::kInvalidPipe;
    thread_.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ReadFile pipe failed. GLE=32\n");
    EXPECT_EQ(result_, 0);
    EXPECT_EQ(info_.runFlags.load(), 0);
    EXPECT_TRUE(info_.ready.load() != 0);
    const std::vector<LogRecord> errors = error_records();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (LogRecord{"ReceiveThreadFunction", "ReadFile pipe failed."}));
}

}  // namespace
}  // namespace tessan::test
