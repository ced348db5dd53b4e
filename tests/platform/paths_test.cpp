/*
 * Checks the path helpers. program_path and module_path give absolute paths for this test program
 * and for a loaded system library. make_dir, path_exists and is_directory are tried on new,
 * existing, nested, file and non-ASCII paths.
 */
#include "platform/paths.h"

#include <filesystem>

#include "fixture.h"
#include "platform/dynamic_library.h"

namespace tessan::platform::test {
namespace {

namespace fs = std::filesystem;
using PathsTest = PlatformTest;

// A function in the test program itself, whose address module_path must map back to program_path.
int function_in_this_program() {
    return 1;
}

TEST_F(PathsTest, ProgramAndModuleLocations) {
    const std::string program = program_path();
    ASSERT_FALSE(program.empty());
    EXPECT_TRUE(fs::path(program).is_absolute()) << program;
    // This check holds only while this binary is built under the name platform_tests.
    EXPECT_EQ(fs::path(program).stem().string(), "platform_tests");
    EXPECT_EQ(program_dir(), fs::path(program).parent_path().string());
    EXPECT_TRUE(is_directory(program_dir()));

    EXPECT_EQ(module_path(reinterpret_cast<const void*>(&function_in_this_program)), program);
    EXPECT_EQ(module_dir(reinterpret_cast<const void*>(&function_in_this_program)), program_dir());

    void* library = library_load(kSystemLibrary.name);
    ASSERT_NE(library, nullptr);
    // The address of the cosine symbol lies inside the library, so module_path leads to the
    // library file, whose path must contain the stem.
    const std::string library_path = module_path(library_symbol(library, kSystemLibrary.cosine));
    EXPECT_TRUE(fs::path(library_path).is_absolute()) << library_path;
    EXPECT_NE(library_path.find(kSystemLibrary.stem), std::string::npos) << library_path;
    library_close(library);

    EXPECT_EQ(module_path(nullptr), "");
}

TEST_F(PathsTest, DirectoriesAndExistence) {
    const std::string sub = temp_path("sub");
    EXPECT_FALSE(path_exists(sub));
    EXPECT_TRUE(make_dir(sub));
    EXPECT_TRUE(make_dir(sub)) << "an existing directory is fine";
    EXPECT_TRUE(is_directory(sub));
    // make_dir creates a single level, so a missing parent makes it fail.
    EXPECT_FALSE(make_dir(temp_path("a/b"))) << "one level only";
    write_file(temp_path("file"), "x");
    EXPECT_TRUE(path_exists(temp_path("file")));
    EXPECT_FALSE(is_directory(temp_path("file")));
    EXPECT_FALSE(make_dir(temp_path("file")));
    EXPECT_FALSE(path_exists(""));
    EXPECT_TRUE(make_dir(temp_path("Tessan视频"))) << "names beyond ASCII";
    EXPECT_TRUE(is_directory(temp_path("Tessan视频")));
}

}  // namespace
}  // namespace tessan::platform::test
