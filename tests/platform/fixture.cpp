/*
 * Implements the PlatformTest fixture. SetUp gives each test a fresh temporary folder and a
 * namespace name, then points the TESSAN_ environment variables at them so that object names,
 * sockets, registry and logs land there. TearDown deletes the folder and unsets those variables.
 * temp_path, write_file and read_file work on files in that folder as raw bytes.
 */
#include "fixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "platform/names.h"
#include "platform/paths.h"

namespace tessan::platform::test {

namespace fs = std::filesystem;

namespace {

// Unique among the processes of a run: pid-free, so every system has it.
std::string unique_tag() {
    // Computed once per process, so every test in a run shares the tag. Mixing the device random
    // value with the clock makes it unlikely that two processes started together get the same tag,
    // which stays below 10^9.
    static const std::string tag = [] {
        std::random_device device;
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        std::mt19937_64 random(device() ^ static_cast<uint64_t>(ticks));
        return std::to_string(random() % 1000000000);
    }();
    return tag;
}

}  // namespace

void PlatformTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    namespace_ = std::string("pt") + unique_tag() + "-" + info->name();
    // A slash in a parameterized test name would turn the namespace into a path.
    for (char& c : namespace_) {
        if (c == '/') c = '_';
    }
    // Short: a socket path under it must fit in 108 bytes.
    const fs::path dir = fs::temp_directory_path() /
                         ("tp-" + unique_tag() + "-" +
                          std::to_string(std::hash<std::string>()(info->name()) % 100000));
    std::error_code ignored;
    // Clears anything left by an earlier run with the same folder name, so create_directories
    // makes a fresh folder.
    fs::remove_all(dir, ignored);
    ASSERT_TRUE(fs::create_directories(dir));
    dir_ = dir.string();
    set_env("TESSAN_NAMESPACE", namespace_.c_str());
    set_env("TESSAN_RUNTIME_DIR", dir_.c_str());
    set_env("TESSAN_REGISTRY_DIR", temp_path("registry").c_str());
    set_env("TESSAN_LOG_DIR", dir_.c_str());
}

void PlatformTest::TearDown() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    for (const char* name :
         {"TESSAN_NAMESPACE", "TESSAN_RUNTIME_DIR", "TESSAN_REGISTRY_DIR", "TESSAN_LOG_DIR"}) {
        set_env(name, nullptr);
    }
}

std::string PlatformTest::temp_path(const std::string& leaf) const {
    // Joined as text: a path object would read `leaf` in the ANSI code page, not as UTF-8.
    return dir_ + path_separator() + leaf;
}

void PlatformTest::write_file(const std::string& path, const std::string& content) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string PlatformTest::read_file(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace tessan::platform::test
