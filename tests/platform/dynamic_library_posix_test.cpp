/*
 * Checks that library_load reports the POSIX errno for files that cannot be libraries: a folder
 * gives EISDIR and a file with no permissions gives EACCES.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fixture.h"
#include "platform/dynamic_library.h"

namespace tessan::platform::test {
namespace {

using DynamicLibraryPosixTest = PlatformTest;

TEST_F(DynamicLibraryPosixTest, FolderIsNoLibrary) {
    mkdir(temp_path("folder.so").c_str(), 0755);
    int error = 0;
    EXPECT_EQ(library_load(temp_path("folder.so"), &error), nullptr);
    EXPECT_EQ(error, EISDIR);
}

TEST_F(DynamicLibraryPosixTest, UnreadableFileIsAccessDenied) {
    // Root ignores file permissions, so the load would not fail with EACCES.
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    const std::string path = temp_path("locked.so");
    write_file(path, "x");
    chmod(path.c_str(), 0);
    int error = 0;
    EXPECT_EQ(library_load(path, &error), nullptr);
    EXPECT_EQ(error, EACCES);
}

}  // namespace
}  // namespace tessan::platform::test
