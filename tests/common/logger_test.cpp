/*
 * Tests the file logger through log_write, with TESSAN_LOG_DIR pointed at a fresh temporary folder
 * for each test. Each record is two lines: a ctime timestamp, then the number, function name and
 * message separated by tabs. Levels 0, 1 and 2 go to the info, warn and error files, and any other
 * level writes nothing. An error file grown past 307200 bytes is emptied before the next record. A
 * deleted folder is made again. Records from concurrent threads stay whole.
 */
#include "common/logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/names.h"

namespace fs = std::filesystem;

// Supplies the logger instance with the prefix "process_", so files are named
// process_<level>_log.log. The function-local static is built on the first call.
tessan::Logger& tessan::logger() {
    static Logger instance("process_");
    return instance;
}

namespace {

class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tick count and the test name give a folder that no other run or test shares. SetUp
        // only removes the folder, so the logger itself must create it.
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = fs::temp_directory_path() /
               ("tessan-log-" + std::to_string(ticks) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        tessan::platform::set_env("TESSAN_LOG_DIR", dir_.string().c_str());
    }
    void TearDown() override {
        fs::remove_all(dir_);
        tessan::platform::set_env("TESSAN_LOG_DIR", nullptr);
    }
    fs::path file(const char* name) const { return dir_ / name; }
    static std::vector<std::string> lines(const fs::path& path) {
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    fs::path dir_;
};

TEST_F(LoggerTest, RecordIsTimeLineThenTabSeparatedLine) {
    tessan::log_write(0, "Into", 42, "main");
    auto got = lines(file("process_info_log.log"));
    ASSERT_EQ(got.size(), 2u);
    // The ctime text is 25 characters including its newline, which getline drops.
    EXPECT_EQ(got[0].size(), 24u);  // the ctime text without its newline
    EXPECT_EQ(got[1], "42\tmain\tInto");
}

TEST_F(LoggerTest, LevelsPickTheirFileAndOthersWriteNothing) {
    tessan::log_write(1, "warned", 1, "f");
    tessan::log_write(2, "failed", 2, "g");
    tessan::log_write(3, "dropped", 3, "h");
    // Levels 3 and -1 fall outside 0 to 2 and must create no file, as the count of regular files
    // below checks.
    tessan::log_write(-1, "dropped", 4, "h");
    EXPECT_EQ(lines(file("process_warn_log.log")).at(1), "1\tf\twarned");
    EXPECT_EQ(lines(file("process_error_log.log")).at(1), "2\tg\tfailed");
    EXPECT_FALSE(fs::exists(file("process_info_log.log")));
    size_t count = 0;
    for (auto& e : fs::directory_iterator(dir_)) count += e.is_regular_file();
    EXPECT_EQ(count, 2u);
}

// 300 KiB is 307200 bytes. A file of exactly that size is appended to, while one byte more is
// emptied before the record is written, leaving under 100 bytes.
TEST_F(LoggerTest, FileIsEmptiedOnlyWhenPast300KiB) {
    struct Case {
        size_t size;
        bool emptied;
    } cases[] = {{307200, false}, {307201, true}};
    for (const Case& c : cases) {
        // Needed because SetUp leaves the folder absent, and the ofstream could not open the file
        // otherwise.
        fs::create_directories(dir_);
        {
            // trunc gives each case exactly its own size, rather than adding to what the previous
            // case and its record left.
            std::ofstream out(file("process_error_log.log"), std::ios::trunc);
            out << std::string(c.size, 'x');
        }
        tessan::log_write(2, "next", 7, "main");
        const auto size = fs::file_size(file("process_error_log.log"));
        if (c.emptied) {
            EXPECT_LT(size, 100u) << c.size;
        } else {
            EXPECT_GT(size, c.size) << c.size;
        }
    }
}

TEST_F(LoggerTest, DeletedFolderIsCreatedAgain) {
    tessan::log_write(0, "first", 1, "main");
    fs::remove_all(dir_);
    tessan::log_write(0, "second", 2, "main");
    EXPECT_EQ(lines(file("process_info_log.log")).at(1), "2\tmain\tsecond");
}

// 4 threads writing 50 records of 2 lines each make 400 lines. Every second line must be a whole
// tab-separated record, so no thread's timestamp line ever splits another thread's record.
TEST_F(LoggerTest, RecordsFromManyThreadsNeverInterleave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) tessan::log_write(2, "message", t * 1000 + i, "worker");
        });
    for (auto& th : threads) th.join();
    auto got = lines(file("process_error_log.log"));
    ASSERT_EQ(got.size(), 400u);
    for (size_t i = 1; i < got.size(); i += 2)
        EXPECT_NE(got[i].find("\tworker\tmessage"), std::string::npos);
}

}  // namespace
