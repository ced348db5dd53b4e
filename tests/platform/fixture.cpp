#include "fixture.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tessan::platform::test {

namespace {

void remove_tree(const std::string& path) {
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            if (entry->d_type == DT_DIR) {
                remove_tree(child);
            } else {
                unlink(child.c_str());
            }
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

}  // namespace

void PlatformTest::SetUp() {
    char pattern[] = "/tmp/tessan-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    namespace_ = std::string("pt") + std::to_string(getpid()) + "-" + info->name();
    for (char& c : namespace_) {
        if (c == '/') c = '_';
    }
    setenv("TESSAN_NAMESPACE", namespace_.c_str(), 1);
    setenv("TESSAN_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("TESSAN_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
    setenv("TESSAN_LOG_DIR", dir_.c_str(), 1);
}

void PlatformTest::TearDown() {
    remove_tree(dir_);
    unsetenv("TESSAN_NAMESPACE");
    unsetenv("TESSAN_RUNTIME_DIR");
    unsetenv("TESSAN_REGISTRY_DIR");
    unsetenv("TESSAN_LOG_DIR");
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

int open_fd_count() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(dir);
    }
    return count;
}

}  // namespace tessan::platform::test
