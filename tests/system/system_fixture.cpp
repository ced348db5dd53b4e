/*
 * Gives each system test its own temporary folder, namespace, port and environment. SetUp points
 * the TESSAN_ variables at these and then records what the process holds. TearDown compares the
 * holdings against that record, checks that no shared-memory section of the namespace is left, and
 * then removes the folder. The free helpers read files, two-line log records and key=value
 * reports, and poll a condition until a deadline.
 */
#include "tests/system/system_fixture.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/socket.h"
#include "platform/thread.h"

namespace tessan::system_test {

namespace {

// SetUp sets every one of these variables and TearDown unsets them, so no value carries over to
// the next test.
const char* const kIsolatedVariables[] = {"TESSAN_NAMESPACE", "TESSAN_RUNTIME_DIR",
                                          "TESSAN_LOG_DIR",   "TESSAN_REGISTRY_DIR",
                                          "TESSAN_HOST_PORT", "TESSAN_SYNTHETIC_CAMERAS"};

}  // namespace

void SystemTest::SetUp() {
    // Short: the pipe sockets live here and socket paths are limited to about 100 bytes.
    char pattern[] = "/tmp/tsf-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    std::filesystem::create_directories(log_dir());
    std::filesystem::create_directories(registry_dir());
    std::random_device random;
    // Combines the pid with a random number below 100000, giving for example "sf4242x1234", so
    // that concurrent test processes do not share names.
    namespace_ = "sf" + std::to_string(getpid()) + "x" + std::to_string(random() % 100000u);
    port_ = free_port();
    ASSERT_NE(port_, 0);
    setenv("TESSAN_NAMESPACE", namespace_.c_str(), 1);
    setenv("TESSAN_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("TESSAN_LOG_DIR", log_dir().c_str(), 1);
    setenv("TESSAN_REGISTRY_DIR", registry_dir().c_str(), 1);
    setenv("TESSAN_HOST_PORT", std::to_string(port_).c_str(), 1);
    // Starts with no synthetic cameras until a test calls set_cameras.
    setenv("TESSAN_SYNTHETIC_CAMERAS", "", 1);
    // Taken last, after free_port has closed its socket, so anything the test opens and keeps
    // shows up as a difference.
    before_ = holdings();
}

void SystemTest::TearDown() {
    // Helper threads of the test (pipe readers, the filter side's listener) are joined when
    // their objects go; give a thread that is on its way out a moment to be gone.
    Holdings after = holdings();
    // Stops early once both counts are back at or below the baseline. The equality checks then
    // also flag counts that dropped below it.
    wait_until(
        [&] {
            after = holdings();
            return after.threads <= before_.threads && after.fds <= before_.fds;
        },
        2000);
    EXPECT_EQ(after.fds, before_.fds) << "file descriptors left open in the test's process";
    EXPECT_EQ(after.sockets, before_.sockets) << "sockets left open in the test's process";
    EXPECT_EQ(after.threads, before_.threads) << "threads left running in the test's process";
    const std::vector<std::string> left = sections();
    EXPECT_TRUE(left.empty()) << "section left: " << (left.empty() ? "" : left.front());

    for (const char* name : kIsolatedVariables) unsetenv(name);
    std::error_code ec;
    // Folders a test made read-only are made writable again so that they can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are skipped because permissions would follow them and change their targets.
        if (!it->is_symlink())
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // Errors go into ec, so a failed removal does not throw from TearDown.
    std::filesystem::remove_all(dir_, ec);
}

void SystemTest::set_cameras(const std::string& declaration) {
    setenv("TESSAN_SYNTHETIC_CAMERAS", declaration.c_str(), 1);
}

std::vector<std::string> SystemTest::sections() const {
    std::vector<std::string> ours;
    for (const std::string& name : entries("/dev/shm"))
        if (name.rfind(namespace_ + ".", 0) == 0) ours.push_back(name);
    return ours;
}

std::vector<LogRecord> SystemTest::records(const std::string& file) const {
    return read_records(log_dir() + "/" + file);
}

std::vector<LogRecord> read_records(const std::string& file) {
    // Two lines per record: the time, then "line<TAB>function<TAB>message".
    std::vector<LogRecord> result;
    std::istringstream lines(read_file(file));
    std::string time, fields;
    while (std::getline(lines, time) && std::getline(lines, fields)) {
        const size_t first = fields.find('\t');
        const size_t second = fields.find('\t', first + 1);
        // Lines with fewer than two tabs are skipped; any tabs after the second stay in the
        // message.
        if (first == std::string::npos || second == std::string::npos) continue;
        LogRecord record;
        record.line =
            static_cast<unsigned>(std::strtoul(fields.substr(0, first).c_str(), nullptr, 10));
        record.function = fields.substr(first + 1, second - first - 1);
        record.message = fields.substr(second + 1);
        result.push_back(record);
    }
    return result;
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    // Each search restarts one past the last match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    const int64_t deadline = platform::now_ms() + timeout_ms;
    for (;;) {
        // The condition is tested before the deadline, so it is always checked at least once, even
        // with a timeout of zero.
        if (done()) return true;
        if (platform::now_ms() >= deadline) return false;
        platform::sleep_ms(10);
    }
}

std::vector<ReportLine> read_report(const std::string& path) {
    std::vector<ReportLine> report;
    std::istringstream lines(read_file(path));
    std::string text;
    while (std::getline(lines, text)) {
        ReportLine line;
        std::istringstream words(text);
        std::string word;
        while (words >> word) {
            const size_t eq = word.find('=');
            // The split is at the first '=', so "b=2=3" gives b the value "2=3". Tokens without
            // '=' are ignored, and a repeated key keeps its last value.
            if (eq != std::string::npos) line[word.substr(0, eq)] = word.substr(eq + 1);
        }
        // Lines without any pair are dropped.
        if (!line.empty()) report.push_back(line);
    }
    return report;
}

ReportLine find_line(const std::vector<ReportLine>& report, const std::string& key,
                     const std::string& value) {
    for (const ReportLine& line : report) {
        auto it = line.find(key);
        if (it != line.end() && it->second == value) return line;
    }
    // An empty line means that no line matched.
    return {};
}

long number(const ReportLine& line, const std::string& key, long fallback) {
    auto it = line.find(key);
    if (it == line.end()) return fallback;
    // The fallback applies only when the key is missing; a value that is not a number gives 0.
    return std::strtol(it->second.c_str(), nullptr, 10);
}

uint16_t free_port() {
    int error = 0;
    // Port 0 lets the system choose a port. The socket is closed before returning, so nothing
    // holds the port for the caller, and 0 means that no port was found.
    platform::SocketHandle s = platform::tcp_listen(0, &error);
    if (s == platform::kInvalidSocket) return 0;
    const uint16_t port = platform::tcp_local_port(s);
    platform::tcp_close(s);
    return port;
}

}  // namespace tessan::system_test
