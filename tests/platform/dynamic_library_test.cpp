/*
 * Checks library_load, library_symbol and library_close on every system. Each failing load returns
 * null, sets the portable error code and leaves a non-empty library_error text. A system library
 * loads by its bare name, its cosine function can be called, and lookups of a missing symbol or on
 * a null handle return null.
 */
#include "platform/dynamic_library.h"

#include "fixture.h"

namespace tessan::platform::test {
namespace {

using DynamicLibraryTest = PlatformTest;

TEST_F(DynamicLibraryTest, FailuresCarryTheReason) {
    write_file(temp_path("not-a-module.lib"), "this is text, not a shared object\n");
    // Both truncated files begin with a module signature but stop after a few bytes, so they start
    // like a module yet are not one; both must still give kErrorNotExecutable.
    write_file(temp_path("truncated.lib"), std::string("\x7f"
                                                       "ELF\x02\x01\x01",
                                                       7));
    write_file(temp_path("truncated-pe.lib"), "MZ\x90");
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {"", kErrorInvalidArgument},
        {temp_path("missing.lib"), kErrorModuleNotFound},
        {temp_path("not-a-module.lib"), kErrorNotExecutable},
        {temp_path("truncated.lib"), kErrorNotExecutable},
        {temp_path("truncated-pe.lib"), kErrorNotExecutable},
        {temp_path("missing-dir/module.lib"), kErrorModuleNotFound},
        {"libtessan-no-such-library.lib", kErrorModuleNotFound},
    };
    // The empty path gives kErrorInvalidArgument, while a bare name that no search finds gives
    // kErrorModuleNotFound, as a missing file or folder does.
    for (const auto& c : cases) {
        int error = 0;
        EXPECT_EQ(library_load(c.path, &error), nullptr) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_FALSE(library_error().empty()) << c.path;
    }
}

TEST_F(DynamicLibraryTest, LoadsBySystemNameAndResolvesSymbols) {
    int error = -1;
    void* library = library_load(kSystemLibrary.name, &error);
    ASSERT_NE(library, nullptr) << library_error();
    EXPECT_EQ(error, 0);
    auto* cosine =
        reinterpret_cast<double (*)(double)>(library_symbol(library, kSystemLibrary.cosine));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(library_symbol(library, "tessan_no_such_symbol"), nullptr);
    // A failed lookup leaves error text that names the missing symbol.
    EXPECT_NE(library_error().find("tessan_no_such_symbol"), std::string::npos) << library_error();
    // A null handle is accepted by both lookup and close without a crash.
    EXPECT_EQ(library_symbol(nullptr, "cos"), nullptr);
    library_close(library);
    library_close(nullptr);
}

}  // namespace
}  // namespace tessan::platform::test
