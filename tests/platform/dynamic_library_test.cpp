#include "platform/dynamic_library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fixture.h"

namespace tessan::platform::test {
namespace {

using DynamicLibraryTest = PlatformTest;

TEST_F(DynamicLibraryTest, FailuresCarryTheReason) {
    write_file(temp_path("not-elf.so"), "this is text, not a shared object\n");
    mkdir(temp_path("folder.so").c_str(), 0755);
    write_file(temp_path("truncated.so"), std::string("\x7f"
                                                      "ELF\x02\x01\x01",
                                                      7));
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {"", EINVAL},
        {temp_path("missing.so"), ENOENT},
        {temp_path("folder.so"), EISDIR},
        {temp_path("not-elf.so"), ENOEXEC},
        {temp_path("truncated.so"), ENOEXEC},
        {temp_path("missing-dir/lib.so"), ENOENT},
        {"libtessan-no-such-library.so", ENOENT},
    };
    for (const auto& c : cases) {
        int error = 0;
        EXPECT_EQ(library_load(c.path, &error), nullptr) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_FALSE(library_error().empty()) << c.path;
    }
}

TEST_F(DynamicLibraryTest, UnreadableFileIsAccessDenied) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    const std::string path = temp_path("locked.so");
    write_file(path, "x");
    chmod(path.c_str(), 0);
    int error = 0;
    EXPECT_EQ(library_load(path, &error), nullptr);
    EXPECT_EQ(error, EACCES);
}

TEST_F(DynamicLibraryTest, LoadsBySystemNameAndResolvesSymbols) {
    int error = -1;
    void* library = library_load("libm.so.6", &error);
    ASSERT_NE(library, nullptr) << library_error();
    EXPECT_EQ(error, 0);
    auto* cosine = reinterpret_cast<double (*)(double)>(library_symbol(library, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(library_symbol(library, "tessan_no_such_symbol"), nullptr);
    EXPECT_NE(library_error().find("tessan_no_such_symbol"), std::string::npos) << library_error();
    EXPECT_EQ(library_symbol(nullptr, "cos"), nullptr);
    library_close(library);
    library_close(nullptr);
}

}  // namespace
}  // namespace tessan::platform::test
