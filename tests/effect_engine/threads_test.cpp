// The matting and gesture threads against a host end of real pipes: status messages with the
// matte size, the matte in the alpha view, gesture messages, and how each thread ends.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/host_contract.h"
#include "effect_engine/effect_engine.h"
#include "engine_fixture.h"
#include "platform/pipe.h"
#include "platform/thread.h"

using namespace enginetest;
namespace platform = tessan::platform;
namespace contract = tessan::contract;

namespace {

constexpr int kW = 640, kH = 480;

bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Both pipes of the host, connected to the process side of `info`.
class Host {
  public:
    explicit Host(const std::string& runtime)
        : runtime_("TESSAN_RUNTIME_DIR", runtime), ns_("TESSAN_NAMESPACE", "enginetest") {
        int error = 0;
        status_server_ = platform::PipeServer::create(contract::kStatusPipe, &error);
        gesture_server_ = platform::PipeServer::create(contract::kGesturePipe, &error);
    }
    bool connect(RunState* info) {
        if (!status_server_ || !gesture_server_) return false;
        int error = 0;
        info->pipeStatus = platform::pipe_open(contract::kStatusPipe, &error);
        info->pipeGesture = platform::pipe_open(contract::kGesturePipe, &error);
        status_ = status_server_->accept(2000);
        gesture_ = gesture_server_->accept(2000);
        return status_ != platform::kInvalidPipe && gesture_ != platform::kInvalidPipe;
    }
    ~Host() {
        platform::pipe_close(status_);
        platform::pipe_close(gesture_);
    }
    // One 32-byte message, or an empty vector when none came whole within `timeout_ms`.
    std::vector<uint8_t> read(bool gesture, int timeout_ms = 5000) {
        const platform::PipeHandle pipe = gesture ? gesture_ : status_;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::vector<uint8_t> m(32);
        size_t have = 0;
        while (have < m.size()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !platform::pipe_wait_readable(pipe, static_cast<int>(left))) {
                return std::vector<uint8_t>();
            }
            size_t got = 0;
            int error = 0;
            if (!platform::pipe_read(pipe, m.data() + have, m.size() - have, &got, &error) ||
                got == 0) {
                return std::vector<uint8_t>();
            }
            have += got;
        }
        return m;
    }

  private:
    ScopedEnv runtime_, ns_;
    std::unique_ptr<platform::PipeServer> status_server_, gesture_server_;
    platform::PipeHandle status_ = platform::kInvalidPipe, gesture_ = platform::kInvalidPipe;
};

class Threads : public testing::Test {
  protected:
    void SetUp() override {
        log_ = std::make_unique<ScopedEnv>("TESSAN_LOG_DIR", logs_.path());
        engine_ = create_engine(kW, kH);
        ASSERT_NE(engine_, nullptr);
        info_.effectEngine.store(engine_);
        alpha_.assign(static_cast<size_t>(kW) * kH, 0);
        args_ = WorkerThreadArgs{&info_, nullptr, alpha_.data()};
    }
    void TearDown() override {
        info_.effectEngine.store(nullptr);
        if (thread_.running()) thread_.join();
        disconnect();
        effect_engine_free(engine_);
    }
    // Closes the process ends of the pipes.
    void disconnect() {
        platform::pipe_close(info_.pipeStatus);
        platform::pipe_close(info_.pipeGesture);
        info_.pipeStatus = info_.pipeGesture = platform::kInvalidPipe;
    }
    void show(const Picture& p) {
        camera_ = p.rgba;
        effect_engine_set_outputs(engine_, camera_.data(), alpha_.data(), kW, kH);
    }
    void apply(const std::vector<uint8_t>& m) { setEffectParameters(&info_, m.data(), 32); }
    std::string log_text() {
        std::ifstream in(logs_.path() + "/process_info_log.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempDir logs_, runtime_;
    std::unique_ptr<ScopedEnv> log_;
    EffectEngine* engine_ = nullptr;
    RunState info_;
    std::vector<uint8_t> camera_, alpha_;
    WorkerThreadArgs args_{};
    platform::Thread thread_;
};

}  // namespace

TEST_F(Threads, MattingReportsEachSwitchWithTheMatteSizeAndFillsTheAlphaView) {
    Host host(runtime_.path());
    ASSERT_TRUE(host.connect(&info_));
    Ellipse face;
    show(face_picture(kW, kH, true, &face));
    apply(message(0x01));
    ASSERT_TRUE(thread_.start(MattingThreadFunction, &args_));
    // Matting off: the first round releases the receive thread without a message.
    ASSERT_TRUE(wait_until([&] { return info_.ready.load() == 1; }));

    apply(message(0x03));
    ASSERT_TRUE(effect_engine_matting_changed(engine_));
    ASSERT_TRUE(wait_until([&] { return !effect_engine_matting_changed(engine_); }));
    contract::StatusMessage status;
    auto m = host.read(false);
    ASSERT_TRUE(contract::decode_status(m.data(), m.size(), &status));
    EXPECT_EQ(status.width, kW);
    EXPECT_EQ(status.height, kH);
    EXPECT_EQ(status.alpha_width, kW / 4);
    EXPECT_EQ(status.alpha_height, kH / 4);

    apply(message(0x01));
    ASSERT_TRUE(wait_until([&] { return !effect_engine_matting_changed(engine_); }));
    m = host.read(false);
    ASSERT_TRUE(contract::decode_status(m.data(), m.size(), &status));
    EXPECT_EQ(status.alpha_width, 0);
    EXPECT_EQ(status.alpha_height, 0);
    EXPECT_EQ(status.width, kW);

    apply(message(0x00));
    EXPECT_EQ(thread_.join(), 0);
    // The last matte stays in the alpha view after matting went off (read once the thread ended,
    // as the host would read it at any time).
    const size_t centre = static_cast<size_t>(face.cy) * kW + static_cast<size_t>(face.cx);
    EXPECT_GT(alpha_[centre], 200);
    EXPECT_LT(alpha_[static_cast<size_t>(10) * kW + 10], 30);
    const std::string log = log_text();
    EXPECT_NE(log.find("MattingThreadFunction\tInto"), std::string::npos) << log;
    EXPECT_NE(log.find("MattingThreadFunction\tLEAVE"), std::string::npos) << log;
}

TEST_F(Threads, MattingWithoutEngineOrStreamingEndsAtOnce) {
    info_.effectEngine.store(nullptr);
    info_.runFlags.store(0x03);
    EXPECT_EQ(MattingThreadFunction(&args_), 0);
    info_.effectEngine.store(engine_);
    info_.runFlags.store(0x02);
    EXPECT_EQ(MattingThreadFunction(&args_), 0);
    EXPECT_EQ(MattingThreadFunction(nullptr), 0);
    EXPECT_EQ(GestureThreadFunction(nullptr), 0);
}

TEST_F(Threads, FailedStatusWriteIsPrintedAndMattingGoesOn) {
    show(face_picture(kW, kH, true));
    info_.pipeStatus = platform::kInvalidPipe;
    apply(message(0x03));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(thread_.start(MattingThreadFunction, &args_));
    const bool reported = wait_until([&] { return !effect_engine_matting_changed(engine_); });
    apply(message(0x00));
    thread_.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reported);
    EXPECT_NE(out.find("WriteFile to pipe failed. GLE="), std::string::npos) << out;
    EXPECT_EQ(info_.ready.load(), 1);
}

TEST_F(Threads, GestureMessagesForDetectedHands) {
    show(hand_picture(kW, kH, 5, 420, 260, 200));
    struct Case {
        uint8_t categories;
        int score;
        int category;
        int action;
    } cases[] = {
        {0x01, 0, 1, BEF_HAND_ACTION_PALM},
        {0x03, 0, 1, BEF_HAND_ACTION_PALM},
        // Palm is a category-1 gesture: with only category 2 on the message still goes out.
        {0x02, 0, 0, BEF_HAND_ACTION_PALM},
        // A score under the threshold hides the action.
        {0x01, 100, 1, 255},
    };
    // Each case on a thread of its own over pipes of their own: the settings are in place before
    // the thread starts, and no message of an earlier case is waiting.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.categories) + " score " + std::to_string(c.score));
        Host host(runtime_.path());
        ASSERT_TRUE(host.connect(&info_));
        info_.effectEngine.store(engine_);
        engine_->hand->gestureScore = c.score;
        apply(message(0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, c.categories));
        ASSERT_TRUE(thread_.start(GestureThreadFunction, &args_));
        const std::vector<uint8_t> m = host.read(true);
        contract::GestureMessage g;
        ASSERT_TRUE(contract::decode_gesture(m.data(), m.size(), &g));
        EXPECT_EQ(g.category, c.category);
        EXPECT_EQ(g.action, c.action);
        EXPECT_LT(g.box[0], 420 - 60);   // left
        EXPECT_LT(g.box[1], 260 - 100);  // top
        EXPECT_GT(g.box[2], 420 + 60);   // right
        EXPECT_GT(g.box[3], 260 + 76);   // bottom
        EXPECT_GT(g.value, 45);          // the hand stands upright
        EXPECT_LT(g.value, 135);
        // The thread ends only when it finds no engine.
        info_.effectEngine.store(nullptr);
        EXPECT_EQ(thread_.join(), 0);
        disconnect();
    }
}

TEST_F(Threads, GestureDetectionSwitchedOffPausesTheThreadUntilSwitchedOn) {
    Host host(runtime_.path());
    ASSERT_TRUE(host.connect(&info_));
    show(hand_picture(kW, kH, 5, 420, 260, 200));
    const std::vector<uint8_t> on = message(0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x01);
    apply(on);
    ASSERT_TRUE(thread_.start(GestureThreadFunction, &args_));
    ASSERT_FALSE(host.read(true).empty());

    // Off: a detection under way when the switch came may still report once; after that the
    // thread goes round (every 30 ms) without detecting.
    apply(message(0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01));
    host.read(true, 500);
    record_start();
    EXPECT_TRUE(host.read(true, 500).empty());
    EXPECT_TRUE(calls_named("bef_effect_ai_hand_detect").empty());

    // The thread went on running: switched on again, it reports again.
    apply(on);
    EXPECT_FALSE(host.read(true).empty());
    info_.effectEngine.store(nullptr);
    EXPECT_EQ(thread_.join(), 0);
}
