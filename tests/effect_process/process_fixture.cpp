/*
 * Gives each test its own temporary folder, namespace and host port through environment variables,
 * then builds the HostSession that the process started from options() will use. SetUp sets the
 * variables before it creates the session. TearDown destroys the session before it unsets them and
 * deletes the folder, so a test that resets the world partway through calls TearDown and then
 * SetUp, in that order. The readers parse the log files the process wrote under that folder and
 * the console file its output went to.
 */
#include "tests/effect_process/process_fixture.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace tessan::test {

namespace {

// Reads the whole file as bytes. A file that cannot be opened inserts nothing, so the result is an
// empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every variable SetUp sets. TearDown unsets each one so the next test starts without them.
const char* const kIsolatedVariables[] = {"TESSAN_NAMESPACE",         "TESSAN_RUNTIME_DIR",
                                          "TESSAN_LOG_DIR",           "TESSAN_REGISTRY_DIR",
                                          "TESSAN_SYNTHETIC_CAMERAS", "TESSAN_HOST_PORT"};

}  // namespace

std::ostream& operator<<(std::ostream& out, const LogRecord& record) {
    return out << "{" << record.function << ": " << record.message << "}";
}

void ProcessTest::SetUp() {
    // The random tag makes the folder and namespace differ between runs. For example, tag 42 gives
    // folder tep42 and namespace ep42.
    std::random_device random;
    const std::string tag = std::to_string(random() % 1000000000u);
    // Short: the pipe sockets live here and socket paths are limited to about 100 bytes.
    dir_ = std::filesystem::temp_directory_path() / ("tep" + tag);
    // Both folders exist before the process starts because it is pointed at them, and records()
    // reads dir_/logs.
    std::filesystem::create_directories(dir_ / "logs");
    std::filesystem::create_directories(dir_ / "registry");
    setenv("TESSAN_NAMESPACE", ("ep" + tag).c_str(), 1);
    setenv("TESSAN_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("TESSAN_LOG_DIR", (dir_ / "logs").c_str(), 1);
    setenv("TESSAN_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
    // Empty by default. set_cameras overrides it, which has to happen before start().
    setenv("TESSAN_SYNTHETIC_CAMERAS", "", 1);
    // The port is drawn from 20000..59999.
    setenv("TESSAN_HOST_PORT", std::to_string(20000 + random() % 40000).c_str(), 1);
    session_ = std::make_unique<host::HostSession>();
}

void ProcessTest::TearDown() {
    session_.reset();  // ends the process, closes the pipes, removes the sections
    for (const char* name : kIsolatedVariables) unsetenv(name);
    std::error_code ignored;
    // Errors are swallowed so that a folder which cannot be removed does not fail TearDown.
    std::filesystem::remove_all(dir_, ignored);
}

void ProcessTest::set_cameras(const std::string& declaration) {
    setenv("TESSAN_SYNTHETIC_CAMERAS", declaration.c_str(), 1);
}

std::vector<std::string> ProcessTest::child_environment() {
    const char* inherited = std::getenv("TSAN_OPTIONS");
    std::string options = inherited ? inherited : "";
    if (!options.empty()) options += ' ';
    options += std::string("suppressions=") + TESSAN_TSAN_SUPPRESSIONS;
    return {"TSAN_OPTIONS=" + options};
}

host::SessionOptions ProcessTest::options(const std::vector<std::string>& arguments) const {
    host::SessionOptions options;
    options.program = TESSAN_PROCESS_PATH;
    options.arguments = arguments;
    options.output_file = console_file();
    options.environment = child_environment();
    return options;
}

// When no camera-open is expected, only the launch is checked. Otherwise the helper connects and
// waits for the first status message, up to 20 s for each step. An ASSERT here only returns from
// this helper, so callers check HasFatalFailure().
void ProcessTest::start(const host::SessionOptions& options, bool expect_camera_open) {
    std::string error;
    ASSERT_TRUE(session_->start(options, &error)) << error;
    if (!expect_camera_open) return;
    ASSERT_TRUE(session_->connect(20000)) << console();
    ASSERT_TRUE(session_->wait_status_messages(1, 20000)) << console();
}

// On timeout the failure is recorded and the process is killed. The wait is then repeated with -1,
// so the returned code is the killed process's.
int ProcessTest::exit_code(int timeout_ms) {
    int code = 0;
    if (!session_->wait_exit(timeout_ms, &code)) {
        ADD_FAILURE() << "TessanProcess did not end in " << timeout_ms << " ms\n" << console();
        session_->kill();
        session_->wait_exit(-1, &code);
    }
    return code;
}

std::vector<LogRecord> ProcessTest::records(const char* file) const {
    // Two lines per record: the time, then "line<TAB>function<TAB>message".
    std::vector<LogRecord> result;
    std::istringstream lines(read_file(dir_ / "logs" / file));
    std::string time, fields;
    // Reads two lines at a time, so a trailing lone line is dropped. A fields line without two
    // tabs is skipped, and the field before the first tab is discarded. For example,
    // "12\tmain\tInto" gives {main, Into}.
    while (std::getline(lines, time) && std::getline(lines, fields)) {
        const size_t first = fields.find('\t');
        const size_t second = fields.find('\t', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        result.push_back({fields.substr(first + 1, second - first - 1), fields.substr(second + 1)});
    }
    return result;
}

std::vector<LogRecord> ProcessTest::info_records() const {
    return records("process_info_log.log");
}

std::vector<LogRecord> ProcessTest::error_records() const {
    return records("process_error_log.log");
}

std::string ProcessTest::console() const {
    return read_file(console_file());
}

std::vector<uint8_t> camera_open_bytes(int width, int height) {
    std::vector<uint8_t> bytes(32, 0);
    const char magic[] = "TESSAN";
    for (int i = 0; i < 6; ++i) bytes[i] = static_cast<uint8_t>(magic[i]);
    bytes[6] = 1;
    bytes[7] = static_cast<uint8_t>(width >> 8);
    bytes[8] = static_cast<uint8_t>(width & 0xFF);
    bytes[9] = static_cast<uint8_t>(height >> 8);
    bytes[10] = static_cast<uint8_t>(height & 0xFF);
    return bytes;
}

}  // namespace tessan::test
