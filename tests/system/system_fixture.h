// The world of one system fault test: its own namespace, pipe, log and registry folders, host
// port and synthetic cameras under a temporary folder, and the accounting that shows the test's
// own process got back every file descriptor and thread it had, and that no section of the
// test's namespace outlives it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/system/holdings.h"

namespace tessan::system_test {

struct LogRecord {
    unsigned line = 0;
    std::string function;
    std::string message;
};

class SystemTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // Checks that the process holds what it held at SetUp and that no section of the test's
    // namespace is left, then removes the folder.
    void TearDown() override;

    // Declares the synthetic cameras of this test.
    void set_cameras(const std::string& declaration);

    std::string path(const std::string& leaf) const { return dir_ + "/" + leaf; }
    const std::string& dir() const { return dir_; }
    const std::string& name_space() const { return namespace_; }
    uint16_t port() const { return port_; }
    std::string log_dir() const { return path("log"); }
    std::string registry_dir() const { return path("registry"); }

    // The /dev/shm entries of this test's namespace.
    std::vector<std::string> sections() const;

    // Records of a log file in the log folder ("process_error_log.log", ...).
    std::vector<LogRecord> records(const std::string& file) const;

  private:
    std::string dir_;
    std::string namespace_;
    uint16_t port_ = 0;
    Holdings before_;
};

// Records of a log file of the file logger.
std::vector<LogRecord> read_records(const std::string& file);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool contains(const std::string& text, const std::string& part);
int count_of(const std::string& text, const std::string& part);

// Polls `done` every few milliseconds for up to timeout_ms. True once it held.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// Lines of "key=value" words, as the test helpers write their reports.
using ReportLine = std::map<std::string, std::string>;
std::vector<ReportLine> read_report(const std::string& path);
// The first line whose `key` has `value`; empty when there is none.
ReportLine find_line(const std::vector<ReportLine>& report, const std::string& key,
                     const std::string& value);
long number(const ReportLine& line, const std::string& key, long fallback = -1);

// A port on 127.0.0.1 that nothing listens on at the moment.
uint16_t free_port();

}  // namespace tessan::system_test
