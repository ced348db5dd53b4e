#include "platform/paths.h"

#include <cmath>

#include "fixture.h"
#include "platform/dynamic_library.h"

namespace tessan::platform::test {
namespace {

using PathsTest = PlatformTest;

int function_in_this_program() {
    return 1;
}

TEST_F(PathsTest, ProgramAndModuleLocations) {
    const std::string program = program_path();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program[0], '/');
    EXPECT_EQ(program.substr(program.rfind('/') + 1), "platform_tests");
    EXPECT_EQ(program_dir(), program.substr(0, program.rfind('/')));
    EXPECT_TRUE(is_directory(program_dir()));

    EXPECT_EQ(module_path(reinterpret_cast<const void*>(&function_in_this_program)), program);
    EXPECT_EQ(module_dir(reinterpret_cast<const void*>(&function_in_this_program)), program_dir());

    void* libm = library_load("libm.so.6");
    ASSERT_NE(libm, nullptr);
    const std::string libm_path = module_path(library_symbol(libm, "cos"));
    EXPECT_EQ(libm_path[0], '/');
    EXPECT_NE(libm_path.find("libm"), std::string::npos) << libm_path;
    library_close(libm);

    EXPECT_EQ(module_path(nullptr), "");
}

TEST_F(PathsTest, DirectoriesAndExistence) {
    const std::string sub = temp_path("sub");
    EXPECT_FALSE(path_exists(sub));
    EXPECT_TRUE(make_dir(sub));
    EXPECT_TRUE(make_dir(sub)) << "an existing directory is fine";
    EXPECT_TRUE(is_directory(sub));
    EXPECT_FALSE(make_dir(temp_path("a/b"))) << "one level only";
    write_file(temp_path("file"), "x");
    EXPECT_TRUE(path_exists(temp_path("file")));
    EXPECT_FALSE(is_directory(temp_path("file")));
    EXPECT_FALSE(make_dir(temp_path("file")));
    EXPECT_FALSE(path_exists(""));
}

}  // namespace
}  // namespace tessan::platform::test
