// An isolated world for one run of TessanProcess: its own namespace, pipe folder, log folder and
// registry, a host session built on the replacement host's code, and readers for what the
// process leaves behind (log records, console output).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "tools/host/host_session.h"

namespace tessan::test {

struct LogRecord {
    std::string function;
    std::string message;
    bool operator==(const LogRecord& o) const {
        return function == o.function && message == o.message;
    }
};
std::ostream& operator<<(std::ostream& out, const LogRecord& record);

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Declares the synthetic cameras for this test (before start()).
    void set_cameras(const std::string& declaration);

    // Environment for the programs a test starts: TessanProcess's graphics driver is not
    // instrumented, so a ThreadSanitizer build leaves the driver's own threads out.
    static std::vector<std::string> child_environment();

    // Options for a session on TessanProcess with `arguments`; console output to console_file().
    host::SessionOptions options(const std::vector<std::string>& arguments) const;

    // Starts the session and, when the status pipe is provided, waits for the camera-open
    // message. Fails the test on any failure.
    void start(const host::SessionOptions& options, bool expect_camera_open = true);

    // Waits (generously) for the process to end and returns its exit code.
    int exit_code(int timeout_ms = 20000);

    std::vector<LogRecord> info_records() const;
    std::vector<LogRecord> error_records() const;
    std::string console() const;
    std::string console_file() const { return (dir_ / "console.txt").string(); }
    const std::filesystem::path& dir() const { return dir_; }

    host::HostSession& session() { return *session_; }

  private:
    std::vector<LogRecord> records(const char* file) const;

    std::filesystem::path dir_;
    std::unique_ptr<host::HostSession> session_;
};

// Polls `condition` for up to timeout_ms; the result says whether it came true.
template <typename Condition>
bool eventually(Condition condition, int timeout_ms = 10000) {
    const int64_t deadline = platform::now_ms() + timeout_ms;
    while (!condition()) {
        if (platform::now_ms() > deadline) return false;
        platform::sleep_ms(5);
    }
    return true;
}

// The 32 bytes of a camera-open status message, built by hand from the published layout.
std::vector<uint8_t> camera_open_bytes(int width, int height);

}  // namespace tessan::test
