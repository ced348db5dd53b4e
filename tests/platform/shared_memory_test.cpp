/*
 * Tests named shared memory through ShmHandle. shm_create or shm_open_existing gives a handle for
 * a name with an access level, and shm_size reports the object's size. shm_map returns a view of
 * an offset and length, which shm_unmap releases before shm_close drops the handle. Views must lie
 * wholly inside the object, a read-only handle cannot give writable views, and a second process
 * sees the same bytes.
 */
#include "platform/shared_memory.h"

#include <cstring>

#include "fixture.h"
#include "platform/process.h"

namespace tessan::platform::test {
namespace {

class SharedMemoryTest : public PlatformTest {
  protected:
    // Removing the name after every test means each one starts with no object left under
    // "tessan-camera", which the missing-section test relies on; the result is not checked since
    // the name may already be gone.
    void TearDown() override {
        shm_remove("tessan-camera");
        PlatformTest::TearDown();
    }
};

TEST_F(SharedMemoryTest, SectionCreatedHereIsReadAndWrittenByAnotherProcess) {
    // One 640 × 480 frame at four bytes per pixel, 1228800 bytes.
    constexpr size_t kSize = 640 * 480 * 4;
    int error = -1;
    ShmHandle host = shm_create("tessan-camera", kSize, &error);
    ASSERT_TRUE(host.valid()) << error;
    EXPECT_EQ(shm_size(host), static_cast<long long>(kSize));
    auto* view = static_cast<unsigned char*>(shm_map(host, ShmAccess::Write, 0, kSize, &error));
    ASSERT_NE(view, nullptr) << error;
    // Consecutive bytes differ by 7, so a view that starts at the wrong place reads wrong values.
    for (size_t i = 0; i < kSize; ++i) view[i] = static_cast<unsigned char>(i * 7 + 3);

    ChildProcess child;
    ASSERT_TRUE(
        child.start(PLATFORM_TEST_HELPER, {"shm-check", "tessan-camera", std::to_string(kSize)}));
    int code = -100;
    ASSERT_TRUE(child.wait(10000, &code));
    EXPECT_EQ(code, 0);
    // The child exited 0 and the last byte now reads 0xA5, which this process never wrote, so this
    // view shows the other process's write.
    EXPECT_EQ(view[kSize - 1], 0xA5) << "the other process's write is visible here";

    shm_unmap(view, kSize);
    shm_close(host);
    EXPECT_FALSE(host.valid());
}

TEST_F(SharedMemoryTest, ViewBeyondTheObjectFailsInsteadOfFaulting) {
    int error = 0;
    ShmHandle host = shm_create("tessan-camera", 10000, &error);
    ASSERT_TRUE(host.valid());
    ShmHandle reader = shm_open_existing("tessan-camera", ShmAccess::Read, &error);
    ASSERT_TRUE(reader.valid());
    // The object's end: 10000 bytes, or the end of its last page where sections are whole pages.
    const long long size = shm_size(reader);
    ASSERT_GE(size, 10000);
    // The upper bound leaves room for rounding up to whole pages, as on Windows where 10000
    // becomes 12288.
    ASSERT_LT(size, 10000 + 65536);
    const size_t end = static_cast<size_t>(size);

    // A case is ok only if offset and length lie within [0, end). For example, 5000 + (end − 4999)
    // ends one byte past the object, and a zero length is refused. 1 + SIZE_MAX and SIZE_MAX + 1
    // would wrap if added unchecked.
    struct Case {
        size_t offset;
        size_t length;
        bool ok;
    } cases[] = {
        {0, end, true},
        {0, end + 1, false},
        {end - 1, 1, true},
        {end - 1, 2, false},
        {4096, end - 4096, true},
        {5000, end - 5000, true},
        {5000, end - 4999, false},
        {0, 0, false},
        {end, 1, false},
        {1, SIZE_MAX, false},
        {SIZE_MAX, 1, false},
        {0, 1u << 30, false},
    };
    for (const auto& c : cases) {
        error = 0;
        void* view = shm_map(reader, ShmAccess::Read, c.offset, c.length, &error);
        EXPECT_EQ(view != nullptr, c.ok) << c.offset << "+" << c.length;
        if (view) {
            // Touch the first and last byte: both lie inside the object.
            volatile const unsigned char* bytes = static_cast<const unsigned char*>(view);
            (void)bytes[0];
            (void)bytes[c.length - 1];
            shm_unmap(view, c.length);
        } else {
            // A refused view must report kErrorInvalidArgument rather than fault or return a view.
            EXPECT_EQ(error, kErrorInvalidArgument) << c.offset << "+" << c.length;
        }
    }
    shm_close(reader);
    shm_close(host);
}

TEST_F(SharedMemoryTest, UnalignedOffsetsSeeTheRightBytes) {
    int error = 0;
    ShmHandle host = shm_create("tessan-camera", 3 * 4096, &error);
    ASSERT_TRUE(host.valid());
    auto* whole = static_cast<unsigned char*>(shm_map(host, ShmAccess::Write, 0, 3 * 4096, &error));
    ASSERT_NE(whole, nullptr);
    // The pattern i % 251 does not repeat with the 4096-byte page, so offset 5000 holds 231 while
    // its page start 4096 holds 80; a view that began at the page start would compare unequal.
    for (size_t i = 0; i < 3 * 4096; ++i) whole[i] = static_cast<unsigned char>(i % 251);
    auto* part = static_cast<unsigned char*>(shm_map(host, ShmAccess::Read, 5000, 100, &error));
    ASSERT_NE(part, nullptr) << error;
    EXPECT_EQ(std::memcmp(part, whole + 5000, 100), 0);
    shm_unmap(part, 100);
    shm_unmap(whole, 3 * 4096);
    shm_close(host);
}

TEST_F(SharedMemoryTest, OpeningAMissingSectionFails) {
    int error = 0;
    ShmHandle handle = shm_open_existing("tessan-camera", ShmAccess::Write, &error);
    EXPECT_FALSE(handle.valid());
    EXPECT_EQ(error, kErrorNotFound);
    // An invalid handle reports size −1 and gives no view.
    EXPECT_EQ(shm_size(handle), -1);
    EXPECT_EQ(shm_map(handle, ShmAccess::Read, 0, 16, &error), nullptr);
    EXPECT_FALSE(shm_remove("tessan-camera"));
}

TEST_F(SharedMemoryTest, ReadOnlyHandleGivesOnlyReadOnlyViews) {
    int error = 0;
    ShmHandle host = shm_create("tessan-camera", 4096, &error);
    ASSERT_TRUE(host.valid());
    auto* writer = static_cast<unsigned char*>(shm_map(host, ShmAccess::Write, 0, 4096, &error));
    ASSERT_NE(writer, nullptr);
    writer[100] = 42;
    ShmHandle reader = shm_open_existing("tessan-camera", ShmAccess::Read, &error);
    ASSERT_TRUE(reader.valid());
    // Write access through a read-only handle is refused with kErrorAccessDenied, while a read
    // view of the same bytes still works and sees the 42 written through the host.
    EXPECT_EQ(shm_map(reader, ShmAccess::Write, 0, 4096, &error), nullptr);
    EXPECT_EQ(error, kErrorAccessDenied);
    auto* view =
        static_cast<const unsigned char*>(shm_map(reader, ShmAccess::Read, 0, 4096, &error));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[100], 42);
    shm_unmap(const_cast<unsigned char*>(view), 4096);
    shm_unmap(writer, 4096);
    shm_close(reader);
    shm_close(host);
}

}  // namespace
}  // namespace tessan::platform::test
