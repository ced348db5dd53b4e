// The registry over its file store: the Windows results callers depend on, two writers at once,
// a read-only store and files that are not ours.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_env.h"

namespace tessan::dshow::test {
namespace {

std::u16string query_string(HKEY key, const char16_t* name, LONG* result = nullptr) {
    WCHAR buffer[512];
    DWORD type = 0, size = sizeof(buffer);
    // The size passed in is in bytes (1024), not characters.
    LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (result) *result = r;
    if (r != ERROR_SUCCESS || type != REG_SZ) return u"<none>";
    return std::u16string(buffer);
}

// The size is in bytes and counts the terminator: for "Both" it is (4 + 1) * 2 = 10, which the
// test checks below.
LONG set_string(HKEY key, const char16_t* name, const std::u16string& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * 2));
}

// Reads in binary and keeps embedded NUL bytes, which the DWORD file comparison needs; a file that
// cannot be opened reads as empty.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every test gets its own store folder and its own environment from DshowTest.
class Registry : public DshowTest {};

TEST_F(Registry, CreateSetQueryEnumDelete) {
    HKEY clsid = nullptr, server = nullptr;
    DWORD disposition = 0;
    // Creates two levels in one call, so the missing CLSID key must be made on the way; the
    // disposition reports that the final key did not exist before.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{983AAB1B-F40C-4DB9-B0D9-9E7B5956BF12}",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &clsid, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    // A null name sets the key's default value, which the store keeps in a file named "(default)".
    ASSERT_EQ(set_string(clsid, nullptr, u"Tessan VCamera"), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyW(clsid, u"InprocServer32", &server), ERROR_SUCCESS);
    ASSERT_EQ(set_string(server, nullptr, u"/opt/tessan/libTessanWebVCamera.so"), ERROR_SUCCESS);
    ASSERT_EQ(set_string(server, u"ThreadingModel", u"Both"), ERROR_SUCCESS);
    DWORD merit = 0x200000;
    ASSERT_EQ(RegSetValueExW(server, u"Merit", 0, REG_DWORD, reinterpret_cast<BYTE*>(&merit), 4),
              ERROR_SUCCESS);

    // The store is the documented folder and file layout.
    auto key_dir = std::filesystem::path(registry_) / "HKEY_CLASSES_ROOT" / "CLSID" /
                   "{983AAB1B-F40C-4DB9-B0D9-9E7B5956BF12}";
    // String values are stored as their bytes with no terminator added.
    EXPECT_EQ(read_file(key_dir / "(default)"), "Tessan VCamera");
    EXPECT_EQ(read_file(key_dir / "InprocServer32" / "ThreadingModel"), "Both");
    // The DWORD file holds a header line and then the four raw bytes of 0x200000, lowest byte
    // first (00 00 20 00).
    EXPECT_EQ(read_file(key_dir / "InprocServer32" / "Merit"), std::string("\xff"
                                                                           "4\n\0\0\x20\0",
                                                                           7));

    // Values read back, with the Windows size protocol.
    EXPECT_EQ(query_string(clsid, nullptr), u"Tessan VCamera");
    // An empty name and a null name both address the default value.
    EXPECT_EQ(query_string(clsid, u""), u"Tessan VCamera");
    // Value names are matched without regard to case.
    EXPECT_EQ(query_string(server, u"threadingmodel"), u"Both") << "names ignore case";
    DWORD type = 0, size = 0;
    // A null data pointer asks only for the type and the size, which counts bytes including the
    // terminator.
    EXPECT_EQ(RegQueryValueExW(server, u"ThreadingModel", nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(size, 10u) << "four characters and a terminator";
    BYTE small[4];
    size = sizeof(small);
    // A buffer smaller than the value fails with ERROR_MORE_DATA and still reports the size that
    // is needed.
    EXPECT_EQ(RegQueryValueExW(server, u"ThreadingModel", nullptr, &type, small, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);
    DWORD got = 0;
    // Four bytes is exactly the size of the DWORD value, so the read succeeds.
    size = 4;
    EXPECT_EQ(
        RegQueryValueExW(server, u"Merit", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(got, 0x200000u);
    LONG r = 0;
    query_string(server, u"Missing", &r);
    EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);

    // Opening: existing keys in any case, missing ones fail.
    HKEY opened = nullptr;
    // Every component of the path is matched without regard to case.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT,
                            u"clsid\\{983aab1b-f40c-4db9-b0d9-9e7b5956bf12}\\inprocserver32", 0,
                            KEY_READ, &opened),
              ERROR_SUCCESS);
    EXPECT_EQ(query_string(opened, nullptr), u"/opt/tessan/libTessanWebVCamera.so");
    // The handle keeps the rights it was opened with, so a KEY_READ handle refuses writes.
    EXPECT_EQ(set_string(opened, u"X", u"y"), ERROR_ACCESS_DENIED) << "opened for reading only";
    RegCloseKey(opened);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{nope}", 0, KEY_READ, &opened),
              ERROR_FILE_NOT_FOUND);
    // On failure the out handle is set back to null.
    EXPECT_EQ(opened, nullptr);

    // Enumeration in name order, with the buffer-size rule.
    HKEY a = nullptr;
    // Alpha is created after InprocServer32 yet enumerates first, so order follows names, not
    // creation.
    ASSERT_EQ(RegCreateKeyW(clsid, u"Alpha", &a), ERROR_SUCCESS);
    RegCloseKey(a);
    WCHAR name[260];
    EXPECT_EQ(RegEnumKeyW(clsid, 0, name, 260), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Alpha");
    EXPECT_EQ(RegEnumKeyW(clsid, 1, name, 260), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"InprocServer32");
    EXPECT_EQ(RegEnumKeyW(clsid, 2, name, 260), ERROR_NO_MORE_ITEMS);
    // 14 is exactly the length of "InprocServer32" with no room for its terminator, so the call
    // returns ERROR_MORE_DATA.
    EXPECT_EQ(RegEnumKeyW(clsid, 1, name, 14), ERROR_MORE_DATA);

    // Deleting: a key with subkeys refuses, leaves first.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{983AAB1B-F40C-4DB9-B0D9-9E7B5956BF12}"),
              ERROR_ACCESS_DENIED);
    // Once the children are gone, one at a time, the parent can be deleted.
    EXPECT_EQ(RegDeleteKeyW(clsid, u"InprocServer32"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(clsid, u"Alpha"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(clsid, u"Alpha"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{983AAB1B-F40C-4DB9-B0D9-9E7B5956BF12}"),
              ERROR_SUCCESS);
    // Deleting a key removes its folder from disk.
    EXPECT_FALSE(std::filesystem::exists(key_dir));
    // A handle to a deleted key stays valid for closing, but writes through it return
    // ERROR_KEY_DELETED.
    EXPECT_EQ(set_string(clsid, u"After", u"x"), ERROR_KEY_DELETED);

    EXPECT_EQ(RegCloseKey(server), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(clsid), ERROR_SUCCESS);
    // A second close of the same handle is rejected.
    EXPECT_EQ(RegCloseKey(clsid), ERROR_INVALID_HANDLE);
    // Closing a predefined root handle reports success.
    EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

// Key and value names containing "..", ".", '/' and '%' must be stored under encoded file names
// that stay inside the key's folder.
TEST_F(Registry, NamesThatAreNotFileNamesStayInsideTheStore) {
    HKEY key = nullptr;
    // Backslashes split this into the components "..", "..", "escape", "a/b", "%41" and ".", each
    // of which becomes an ordinary key.
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"..\\..\\escape\\a/b\\%41\\.", &key),
              ERROR_SUCCESS);
    ASSERT_EQ(set_string(key, u"../value/x", u"v"), ERROR_SUCCESS);
    EXPECT_EQ(query_string(key, u"../value/x"), u"v");
    RegCloseKey(key);
    // Neither the store folder nor the test folder above it may gain an "escape" entry.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(registry_) / "escape"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "escape"));
    HKEY parent = nullptr;
    // Opening by the same path finds the key, so ".." acts as a plain name and never as a step up.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"..\\..\\escape", 0, KEY_READ, &parent),
              ERROR_SUCCESS);
    WCHAR name[64];
    ASSERT_EQ(RegEnumKeyW(parent, 0, name, 64), ERROR_SUCCESS);
    // The '/' inside the component comes back unchanged from enumeration.
    EXPECT_EQ(std::u16string(name), u"a/b");
    RegCloseKey(parent);
}

TEST_F(Registry, ReadOnlyStoreGivesAccessDenied) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"Locked", &key), ERROR_SUCCESS);
    ASSERT_EQ(set_string(key, u"Kept", u"yes"), ERROR_SUCCESS);
    RegCloseKey(key);
    auto locked = std::filesystem::path(registry_) / "HKEY_CLASSES_ROOT" / "Locked";
    // With 0555 on the store root, the hive folder and the key folder, nothing can be created,
    // renamed or removed in them; the value file "Kept" keeps its own mode.
    for (auto& p : {std::filesystem::path(registry_),
                    std::filesystem::path(registry_) / "HKEY_CLASSES_ROOT", locked})
        std::filesystem::permissions(p, std::filesystem::perms(0555));

    // Root ignores permission bits, so a root test run checks as an unprivileged user.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A root child drops to an unprivileged uid; exit code 90 means that failed, 91 that the
        // key would not open, and any other nonzero code is the count of failed checks.
        if (geteuid() == 0 && setuid(65534) != 0) _exit(90);
        int failures = 0;
        HKEY k = nullptr;
        // Opening with KEY_ALL_ACCESS still succeeds on a read-only store; the refusal comes at
        // each write.
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Locked", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
            _exit(91);
        if (query_string(k, u"Kept") != u"yes") ++failures;
        if (set_string(k, u"New", u"no") != ERROR_ACCESS_DENIED) ++failures;
        // Even overwriting an existing value, whose file is not itself read-only, must be refused.
        if (set_string(k, u"Kept", u"changed") != ERROR_ACCESS_DENIED) ++failures;
        HKEY sub = nullptr;
        if (RegCreateKeyW(k, u"Sub", &sub) != ERROR_ACCESS_DENIED) ++failures;
        if (RegCreateKeyW(HKEY_CLASSES_ROOT, u"Other", &sub) != ERROR_ACCESS_DENIED) ++failures;
        if (RegDeleteValueW(k, u"Kept") != ERROR_ACCESS_DENIED) ++failures;
        if (RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Locked") != ERROR_ACCESS_DENIED) ++failures;
        // Reading again shows that the refused writes left the value intact.
        if (query_string(k, u"Kept") != u"yes") ++failures;
        RegCloseKey(k);
        // _exit keeps the child from returning into gtest, so only the parent runs the fixture's
        // TearDown and removes the folder.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Registry, TwoProcessesWritingAtOnce) {
    constexpr int kKeys = 40;
    // Both processes create the same keys under Shared, each writes a value of its own name, and
    // both write Common, so parent creation and writes to one value race.
    auto write_all = [](const char16_t* who) {
        int failures = 0;
        for (int i = 0; i < kKeys; ++i) {
            HKEY key = nullptr;
            // Names run A..Z with the digit i / 26: i = 0 gives "KeyA0", i = 27 gives "KeyB1", i =
            // 39 gives "KeyN1", so all 40 names differ.
            std::u16string name = u"Shared\\Key" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                  std::u16string(1, char16_t(u'0' + i / 26));
            if (RegCreateKeyW(HKEY_CLASSES_ROOT, name.c_str(), &key) != ERROR_SUCCESS) {
                ++failures;
                continue;
            }
            if (set_string(key, who, std::u16string(who) + u"-value") != ERROR_SUCCESS) ++failures;
            if (set_string(key, u"Common", who) != ERROR_SUCCESS) ++failures;
            RegCloseKey(key);
        }
        return failures;
    };
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports its failure count as its exit code.
    if (pid == 0) _exit(write_all(u"child"));
    int parent_failures = write_all(u"parent");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(parent_failures, 0);

    HKEY shared = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Shared", 0, KEY_READ, &shared), ERROR_SUCCESS);
    WCHAR name[64];
    int count = 0;
    // Enumeration ends at the first index that does not succeed.
    for (DWORD i = 0; RegEnumKeyW(shared, i, name, 64) == ERROR_SUCCESS; ++i) {
        ++count;
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(shared, name, 0, KEY_READ, &key), ERROR_SUCCESS);
        // Each key must hold both writers' own values, so neither writer's creation of the key
        // lost the other's write.
        EXPECT_EQ(query_string(key, u"child"), u"child-value");
        EXPECT_EQ(query_string(key, u"parent"), u"parent-value");
        std::u16string common = query_string(key, u"Common");
        // Common was written by both; the last write wins, but the value must be exactly one of
        // the two, never mixed.
        EXPECT_TRUE(common == u"child" || common == u"parent");
        RegCloseKey(key);
    }
    // Exactly 40 keys means none was lost or duplicated by the concurrent creation.
    EXPECT_EQ(count, kKeys);
    // No temporary file is left behind.
    for (auto& e : std::filesystem::recursive_directory_iterator(registry_))
        EXPECT_EQ(e.path().filename().string().rfind("%t", 0), std::string::npos) << e.path();
    RegCloseKey(shared);
}

TEST_F(Registry, FilesThatAreNotOursDoNotBreakReading) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"Garbage", &key), ERROR_SUCCESS);
    // The folder is the store's on-disk image of the key just created.
    auto dir = std::filesystem::path(registry_) / "HKEY_CLASSES_ROOT" / "Garbage";
    const std::string files[] = {
        std::string("\xff"),
        std::string("\xff\n"),
        std::string("\xff"
                    "99999999999\nx"),
        std::string("\xff"
                    "4"),
        std::string("\xff"
                    "abc\n1"),
        std::string("\xc3(\xa0\xa1", 4),
        std::string("\0\0\0", 3),
        std::string("\xff"
                    "4\n\x01",
                    4),
        std::string(100000, '\xfe'),
    };
    // Each malformed file is written straight into the key's folder, bypassing the API, and must
    // still query without error.
    for (size_t i = 0; i < sizeof(files) / sizeof(files[0]); ++i) {
        std::ofstream(dir / ("v" + std::to_string(i)), std::ios::binary) << files[i];
        // i stays below 10, so one digit gives names v0 to v8.
        std::u16string name = u"v" + std::u16string(1, char16_t(u'0' + i));
        DWORD type = 0, size = 0;
        // The first call only measures the value.
        ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size),
                  ERROR_SUCCESS);
        // One byte more than needed keeps data() a real pointer even when the size is zero.
        std::vector<BYTE> data(size + 1);
        DWORD got = size;
        ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &got),
                  ERROR_SUCCESS);
        // The second read must report the same size as the first.
        EXPECT_EQ(got, size);
        // Whatever the contents, a value read as REG_SZ must end in two zero bytes, a UTF-16
        // terminator.
        if (type == REG_SZ) {
            ASSERT_GE(size, 2u);
            EXPECT_EQ(data[size - 1], 0);
            EXPECT_EQ(data[size - 2], 0);
        }
    }
    // A folder where a value is expected, a file where a key is expected.
    std::filesystem::create_directory(dir / "folder");
    std::ofstream(dir / "file") << "x";
    DWORD size = 0;
    // A folder is never read as a value.
    EXPECT_EQ(RegQueryValueExW(key, u"folder", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    // Writing a value over a folder of that name is refused.
    EXPECT_EQ(set_string(key, u"folder", u"x"), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    // A plain file is never opened as a key, and creating a key over it is refused.
    EXPECT_EQ(RegOpenKeyExW(key, u"file", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyW(key, u"file", &sub), ERROR_ACCESS_DENIED);
    WCHAR name[64];
    // Enumeration lists only folders, so the file "file" and the value files are skipped.
    EXPECT_EQ(RegEnumKeyW(key, 0, name, 64), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"folder");
    EXPECT_EQ(RegEnumKeyW(key, 1, name, 64), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(Registry, EmptyStoreReadsAsEmpty) {
    HKEY root = nullptr;
    // A null subkey opens the root itself, even though nothing exists on disk yet.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS);
    WCHAR name[16];
    EXPECT_EQ(RegEnumKeyW(root, 0, name, 16), ERROR_NO_MORE_ITEMS);
    DWORD size = 0;
    // The root has no default value in an empty store.
    EXPECT_EQ(RegQueryValueExW(root, nullptr, nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(root, u"CLSID", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
    // None of these reads may create the store folder.
    EXPECT_FALSE(std::filesystem::exists(registry_)) << "reading creates nothing";
}

TEST_F(Registry, BadArgumentsAndHandles) {
    HKEY key = nullptr;
    // A null out-handle pointer is rejected before anything is created.
    EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"K", nullptr), ERROR_INVALID_PARAMETER);
    // A made-up handle value is rejected as invalid.
    EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), u"K", 0, KEY_READ, &key),
              ERROR_INVALID_HANDLE);
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"K", &key), ERROR_SUCCESS);
    DWORD v = 1;
    // A DWORD write whose size is not four bytes is rejected.
    EXPECT_EQ(RegSetValueExW(key, u"D", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 3),
              ERROR_INVALID_PARAMETER);
    // Null data with a nonzero size is rejected.
    EXPECT_EQ(RegSetValueExW(key, u"D", 0, REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER);
    BYTE data[4];
    // A data buffer without a size pointer is rejected.
    EXPECT_EQ(RegQueryValueExW(key, u"D", nullptr, nullptr, data, nullptr),
              ERROR_INVALID_PARAMETER);
    // A null key name is rejected, while an empty name on a root refuses to delete the root.
    EXPECT_EQ(RegDeleteKeyW(key, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u""), ERROR_ACCESS_DENIED);
    // A zero-length value with null data is allowed.
    ASSERT_EQ(RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    // size starts at 99 to show that the query overwrites it with 0.
    DWORD type = 0, size = 99;
    EXPECT_EQ(RegQueryValueExW(key, u"Empty", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(RegDeleteValueW(key, u"Empty"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"Empty"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

}  // namespace
}  // namespace tessan::dshow::test
