// The registry over a file-backed store: a key is a folder, a value a file (see registry.h).
//
// File-system work goes through the C++ standard library (std::filesystem and stdio), which keeps
// this file free of operating-system calls of its own.
#include "dshow/registry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "dshow/internal.h"
#include "dshow/registry_store.h"
#include "platform/file_lock.h"
#include "platform/names.h"
#include "platform/text.h"

namespace fs = std::filesystem;

// A registry handle: the key's path as escaped folder names below the HKEY_CLASSES_ROOT folder,
// plus the access mask it was opened with; it is usable only while listed in live_handles.
struct HKEY__ {
    std::vector<std::string> components;  // folder names below the root folder
    REGSAM access = 0;
};

namespace tessan::dshow::detail {

namespace {
// File name of the default (unnamed) value.
constexpr char kDefaultValueFile[] = "(default)";
constexpr size_t kMaxValueFile = 64u << 20;  // larger files are treated as corrupt
}  // namespace

// Value file format: REG_SZ is stored as plain UTF-8 text up to the first NUL, with an odd
// trailing byte dropped; every other type is a 0xFF byte, its type number in decimal, '\n' and the
// raw bytes. UTF-8 text never contains a 0xFF byte, so the first byte tells the two forms apart.
std::string encode_value_file(DWORD type, const BYTE* data, size_t size) {
    if (type == REG_SZ) {
        std::u16string text;
        size_t units = size / 2;
        text.reserve(units);
        for (size_t i = 0; i < units; ++i) {
            char16_t c = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
            if (c == 0) break;
            text.push_back(c);
        }
        return platform::utf16_to_utf8(text);
    }
    std::string out;
    out.push_back('\xFF');
    out += std::to_string(type);
    out.push_back('\n');
    if (size) out.append(reinterpret_cast<const char*>(data), size);
    return out;
}

void decode_value_file(std::string_view file, DWORD* type, std::vector<BYTE>* data) {
    data->clear();
    if (!file.empty() && static_cast<unsigned char>(file[0]) == 0xFF) {
        size_t nl = file.find('\n');
        uint64_t t = 0;
        // The type field must hold 1 to 10 digits, so t cannot overflow the 64-bit accumulator
        // before the 32-bit range check.
        bool ok = nl != std::string_view::npos && nl >= 2 && nl <= 11;
        for (size_t i = 1; ok && i < nl; ++i) {
            char c = file[i];
            if (c < '0' || c > '9') ok = false;
            t = t * 10 + uint64_t(c - '0');
        }
        // A malformed header, an out-of-range type or REG_SZ behind a header is not taken as a
        // header: the whole file, 0xFF byte included, comes back as REG_BINARY.
        if (ok && t <= 0xFFFFFFFFu && t != REG_SZ) {
            *type = DWORD(t);
            data->assign(file.begin() + nl + 1, file.end());
            return;
        }
        *type = REG_BINARY;
        data->assign(file.begin(), file.end());
        return;
    }
    // Text comes back as UTF-16LE with a terminating NUL, so "ab" gives 6 bytes.
    std::u16string text = platform::utf8_to_utf16(file);
    *type = REG_SZ;
    data->resize((text.size() + 1) * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        (*data)[2 * i] = BYTE(text[i] & 0xFF);
        (*data)[2 * i + 1] = BYTE(text[i] >> 8);
    }
    (*data)[2 * text.size()] = 0;
    (*data)[2 * text.size() + 1] = 0;
}

// Turns a key or value name into a file name. Only '/' and '%' are escaped, and the whole names
// "." and ".." are spelled out so they cannot refer to the current or parent folder. Every '%' in
// the result is followed by '2', which keeps "%t" free for internal files.
std::string escape_name(const std::u16string& name) {
    std::string utf8 = platform::utf16_to_utf8(name);
    if (utf8 == ".") return "%2E";
    if (utf8 == "..") return "%2E%2E";
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '/')
            out += "%2F";
        else if (c == '%')
            out += "%25";
        else
            out.push_back(c);
    }
    return out;
}

// Inverse of escape_name: each '%' followed by two hex digits becomes that byte, and any other '%'
// is kept as it is.
std::u16string unescape_name(const std::string& file_name) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string raw;
    raw.reserve(file_name.size());
    for (size_t i = 0; i < file_name.size(); ++i) {
        if (file_name[i] == '%' && i + 2 < file_name.size()) {
            int hi = hex(file_name[i + 1]), lo = hex(file_name[i + 2]);
            if (hi >= 0 && lo >= 0) {
                raw.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        raw.push_back(file_name[i]);
    }
    return platform::utf8_to_utf16(raw);
}

}  // namespace tessan::dshow::detail

using namespace tessan::dshow::detail;
namespace platform = tessan::platform;

namespace {

// ---- Handles ----------------------------------------------------------------------------------

std::mutex& handles_mutex() {
    // Never destroyed, so the handle table stays usable while other statics are torn down.
    static std::mutex* m = new std::mutex;
    return *m;
}
std::set<HKEY>& live_handles() {
    static std::set<HKEY>* s = new std::set<HKEY>;
    return *s;
}

// HKEY_CLASSES_ROOT is the only predefined key, and it needs no entry in live_handles.
bool is_root(HKEY key) {
    return key == HKEY_CLASSES_ROOT;
}

// Copies the key's components and access out of a handle. False for an unknown handle.
bool resolve_handle(HKEY key, std::vector<std::string>* components, REGSAM* access) {
    if (is_root(key)) {
        components->clear();
        *access = KEY_ALL_ACCESS;
        return true;
    }
    std::lock_guard<std::mutex> lock(handles_mutex());
    // Membership in live_handles is checked before the handle is dereferenced, so stale or foreign
    // values give false; copying under the lock keeps a concurrent RegCloseKey from freeing the
    // key mid-read.
    if (!key || !live_handles().count(key)) return false;
    *components = key->components;
    *access = key->access;
    return true;
}

HKEY new_handle(std::vector<std::string> components, REGSAM access) {
    HKEY key = new HKEY__;
    key->components = std::move(components);
    key->access = access;
    std::lock_guard<std::mutex> lock(handles_mutex());
    live_handles().insert(key);
    return key;
}

// MAXIMUM_ALLOWED grants every right; otherwise each wanted bit must be granted.
bool allowed(REGSAM granted, REGSAM wanted) {
    return (granted & MAXIMUM_ALLOWED) || (granted & wanted) == wanted;
}

// ---- Store ------------------------------------------------------------------------------------

fs::path store_dir() {
    return fs::path(platform::registry_dir());
}
fs::path root_dir() {
    return store_dir() / "HKEY_CLASSES_ROOT";
}

// Each component is already an escaped file name, so it is appended as it is.
fs::path key_dir(const std::vector<std::string>& components) {
    fs::path p = root_dir();
    for (const std::string& c : components) p /= c;
    return p;
}

// Maps the common error conditions to registry codes; anything else becomes fallback.
LONG error_from(const std::error_code& ec, LONG fallback) {
    if (!ec) return ERROR_SUCCESS;
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
        ec == std::errc::read_only_file_system)
        return ERROR_ACCESS_DENIED;
    if (ec == std::errc::no_such_file_or_directory) return ERROR_FILE_NOT_FOUND;
    if (ec == std::errc::filename_too_long) return ERROR_FILENAME_EXCED_RANGE;
    if (ec == std::errc::not_enough_memory) return ERROR_OUTOFMEMORY;
    return fallback;
}

LONG error_from_errno(int e, LONG fallback) {
    return error_from(std::error_code(e, std::generic_category()), fallback);
}

// Folds only A to Z, so non-ASCII letters match only exactly.
bool ascii_iequal(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

// Internal files of the store (temporaries) begin with "%t", which no escaped name can.
bool internal_file(const std::string& name) {
    return name.size() >= 2 && name[0] == '%' && name[1] == 't';
}

enum class EntryKind { Missing, Folder, File, Other };

// Finds the entry for `name` in `dir`: the exact escaped name, else one that matches without
// regard to ASCII case. *actual gets the entry's file name (the escaped name when missing).
EntryKind find_entry(const fs::path& dir, const std::u16string& name, std::string* actual) {
    std::string escaped = escape_name(name);
    *actual = escaped;
    std::error_code ec;
    auto kind_of = [](const fs::file_status& st) {
        if (fs::is_directory(st)) return EntryKind::Folder;
        if (fs::is_regular_file(st)) return EntryKind::File;
        return EntryKind::Other;
    };
    // symlink_status does not follow links, so a symbolic link counts as Other, neither a key nor
    // a value.
    fs::file_status st = fs::symlink_status(dir / escaped, ec);
    if (!ec && fs::exists(st)) return kind_of(st);
    // Slow path: a scan of the whole folder, where the first case-insensitive match in directory
    // order wins.
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string file = it->path().filename().string();
        if (internal_file(file)) continue;
        if (ascii_iequal(unescape_name(file), name)) {
            *actual = file;
            std::error_code ec2;
            return kind_of(it->symlink_status(ec2));
        }
    }
    return EntryKind::Missing;
}

// Splits "a\b\c" into names; empty parts are skipped.
std::vector<std::u16string> split_path(LPCWSTR sub) {
    std::vector<std::u16string> parts;
    if (!sub) return parts;
    std::u16string cur;
    for (const char16_t* p = sub; *p; ++p) {
        if (*p == u'\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(*p);
        }
    }
    // So "\a\\b\" yields {"a", "b"}, and an empty or null path yields nothing, which callers take
    // to mean the key itself.
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// Walks `parts` below `base`; every part must be an existing folder.
LONG walk_existing(std::vector<std::string> base, const std::vector<std::u16string>& parts,
                   std::vector<std::string>* out) {
    fs::path dir = key_dir(base);
    std::error_code ec;
    // The root key always opens, even before anything was ever written.
    if (base.empty() && parts.empty()) {
        *out = std::move(base);
        return ERROR_SUCCESS;
    }
    if (!fs::is_directory(dir, ec)) return ERROR_FILE_NOT_FOUND;
    for (const std::u16string& part : parts) {
        std::string actual;
        // Each part is matched without regard to case, and the folder's on-disk name is stored so
        // later paths use that spelling.
        if (find_entry(dir, part, &actual) != EntryKind::Folder) return ERROR_FILE_NOT_FOUND;
        base.push_back(actual);
        dir /= actual;
    }
    *out = std::move(base);
    return ERROR_SUCCESS;
}

// Serialises writers, within this process and between processes.
class WriteLock {
  public:
    // The store folder is created first so the lock file has a place. guard_ is declared before
    // lock_, so the in-process mutex is taken before the file lock and released after it.
    WriteLock() : guard_(mutex()) {
        std::error_code ec;
        fs::create_directories(store_dir(), ec);
        lock_ = std::make_unique<platform::FileLock>((store_dir() / ".lock").string());
    }

  private:
    static std::mutex& mutex() {
        static std::mutex* m = new std::mutex;
        return *m;
    }
    std::lock_guard<std::mutex> guard_;
    std::unique_ptr<platform::FileLock> lock_;
};

bool read_file(const fs::path& path, std::string* out, LONG* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = error_from_errno(errno, ERROR_CANTREAD);
        return false;
    }
    out->clear();
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        out->append(buffer, n);
        // Checked after each chunk, so a file over 64 MiB stops being read at once and is treated
        // as a corrupt store.
        if (out->size() > kMaxValueFile) {
            std::fclose(f);
            *error = ERROR_BADDB;
            return false;
        }
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        *error = ERROR_CANTREAD;
        return false;
    }
    return true;
}

// Writes `contents` to dir/name through a temporary file and a rename.
LONG write_file_atomically(const fs::path& dir, const std::string& name,
                           const std::string& contents) {
    // A random token per process and a counter keep temporaries of writers apart even when the
    // store's lock file could not be taken.
    static const unsigned token = std::random_device{}();
    static std::atomic<unsigned> counter{0};
    // The name begins with "%t", so find_entry and list_subkeys skip temporaries.
    std::string tmp_name =
        "%tmp." + std::to_string(token) + "." + std::to_string(counter.fetch_add(1));
    fs::path tmp = dir / tmp_name;
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return error_from_errno(errno, ERROR_CANTWRITE);
    bool ok =
        contents.empty() || std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    // Flush and close are always attempted, even after a failed write, so the file is always
    // closed.
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    std::error_code ec;
    if (!ok) {
        fs::remove(tmp, ec);
        return ERROR_CANTWRITE;
    }
    // The rename replaces any existing value file of that name.
    fs::rename(tmp, dir / name, ec);
    if (ec) {
        std::error_code ec2;
        fs::remove(tmp, ec2);
        return error_from(ec, ERROR_CANTWRITE);
    }
    return ERROR_SUCCESS;
}

std::u16string value_name(LPCWSTR name) {
    // A null name and an empty name both mean the default value.
    if (!name || !*name) return std::u16string();
    return std::u16string(name);
}

// The file of value `name` in `dir`; the default value's file is "(default)".
EntryKind find_value(const fs::path& dir, LPCWSTR name, std::string* actual) {
    std::u16string n = value_name(name);
    // The default value is found only by its exact file name, with no case-insensitive scan.
    if (n.empty()) {
        *actual = kDefaultValueFile;
        std::error_code ec;
        fs::file_status st = fs::symlink_status(dir / kDefaultValueFile, ec);
        if (ec || !fs::exists(st)) return EntryKind::Missing;
        return fs::is_regular_file(st) ? EntryKind::File : EntryKind::Other;
    }
    return find_entry(dir, n, actual);
}

// Shared by RegCreateKeyW and RegCreateKeyExW: it opens or makes each part of lpSubKey in turn.
// The create right is needed only when there is a path to walk, and the new handle carries sam as
// asked, unchecked against hKey's access.
LONG create_key(HKEY hKey, LPCWSTR lpSubKey, REGSAM sam, PHKEY phkResult, LPDWORD disposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::vector<std::string> components;
    REGSAM access = 0;
    if (!resolve_handle(hKey, &components, &access)) return ERROR_INVALID_HANDLE;
    std::vector<std::u16string> parts = split_path(lpSubKey);
    if (!parts.empty() && !allowed(access, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;

    WriteLock lock;
    fs::path dir = key_dir(components);
    std::error_code ec;
    if (components.empty()) {
        // The root folder is made on demand, so the first write works on an empty store; any other
        // key whose folder has vanished reports ERROR_KEY_DELETED.
        fs::create_directories(dir, ec);
        if (ec) return error_from(ec, ERROR_CANTWRITE);
    } else if (!fs::is_directory(dir, ec)) {
        return ERROR_KEY_DELETED;
    }
    bool created = false;
    for (const std::u16string& part : parts) {
        std::string actual;
        EntryKind kind = find_entry(dir, part, &actual);
        if (kind == EntryKind::Missing) {
            // A missing part is created under its escaped name; an existing part keeps its on-disk
            // spelling, whatever case the caller used.
            fs::create_directory(dir / actual, ec);
            if (ec) return error_from(ec, ERROR_CANTWRITE);
            created = true;
        } else if (kind != EntryKind::Folder) {
            return ERROR_ACCESS_DENIED;  // a value file of that name is in the way
        }
        components.push_back(actual);
        dir /= actual;
    }
    // The key counts as new if any part of the path had to be made.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = new_handle(std::move(components), sam);
    return ERROR_SUCCESS;
}

// folded is name with A to Z lowered, and serves only as the sort key.
struct SubkeyName {
    std::u16string name;
    std::u16string folded;
};

LONG list_subkeys(HKEY hKey, std::vector<SubkeyName>* out) {
    std::vector<std::string> components;
    REGSAM access = 0;
    if (!resolve_handle(hKey, &components, &access)) return ERROR_INVALID_HANDLE;
    if (!allowed(access, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    fs::path dir = key_dir(components);
    std::error_code ec;
    out->clear();
    // A root whose folder does not exist yet has no subkeys, which is not an error.
    if (!fs::is_directory(dir, ec)) return components.empty() ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return error_from(ec, ERROR_CANTREAD);
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        // Only real folders are subkeys; symbolic links, value files and temporaries are left out.
        if (!it->is_directory(ec2) || it->is_symlink(ec2)) continue;
        std::string file = it->path().filename().string();
        if (internal_file(file)) continue;
        SubkeyName n;
        n.name = unescape_name(file);
        n.folded = n.name;
        for (char16_t& c : n.folded)
            if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        out->push_back(std::move(n));
    }
    // Sorted by folded name, with ties broken by exact name, so "b", "A", "a" list as "A", "a",
    // "b", and an index means the same key between calls while the key is unchanged.
    std::sort(out->begin(), out->end(), [](const SubkeyName& a, const SubkeyName& b) {
        return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
    });
    return ERROR_SUCCESS;
}

}  // namespace

// Opens with MAXIMUM_ALLOWED, so the handle passes every access check.
STDAPI_(LSTATUS) RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    return create_key(hKey, lpSubKey, MAXIMUM_ALLOWED, phkResult, nullptr);
}

STDAPI_(LSTATUS)
RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    return create_key(hKey, lpSubKey, samDesired, phkResult, lpdwDisposition);
}

STDAPI_(LSTATUS)
RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::vector<std::string> components;
    REGSAM access = 0;
    if (!resolve_handle(hKey, &components, &access)) return ERROR_INVALID_HANDLE;
    std::vector<std::string> target;
    // Only existing keys open; samDesired is stored on the handle for later checks and is not
    // checked against hKey's rights.
    LONG r = walk_existing(components, split_path(lpSubKey), &target);
    if (r != ERROR_SUCCESS) return r;
    *phkResult = new_handle(std::move(target), samDesired);
    return ERROR_SUCCESS;
}

STDAPI_(LSTATUS) RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    return RegOpenKeyExW(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

STDAPI_(LSTATUS)
RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
               DWORD cbData) {
    std::vector<std::string> components;
    REGSAM access = 0;
    if (!resolve_handle(hKey, &components, &access)) return ERROR_INVALID_HANDLE;
    if (!allowed(access, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    // Fixed-size types must come with exactly their size: 4 bytes for the DWORD kinds and 8 for
    // REG_QWORD.
    if ((dwType == REG_DWORD || dwType == REG_DWORD_BIG_ENDIAN) && cbData != 4)
        return ERROR_INVALID_PARAMETER;
    if (dwType == REG_QWORD && cbData != 8) return ERROR_INVALID_PARAMETER;

    WriteLock lock;
    fs::path dir = key_dir(components);
    std::error_code ec;
    // The root folder is created if needed; any other vanished key gives ERROR_KEY_DELETED.
    if (components.empty()) fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return ERROR_KEY_DELETED;
    std::string actual;
    EntryKind kind = find_value(dir, lpValueName, &actual);
    // A subkey or other entry under the value's name blocks the write; a missing value is created
    // under its escaped name.
    if (kind == EntryKind::Folder || kind == EntryKind::Other) return ERROR_ACCESS_DENIED;
    return write_file_atomically(dir, actual, encode_value_file(dwType, lpData, cbData));
}

STDAPI_(LSTATUS)
RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                 LPDWORD lpcbData) {
    std::vector<std::string> components;
    REGSAM access = 0;
    if (!resolve_handle(hKey, &components, &access)) return ERROR_INVALID_HANDLE;
    if (!allowed(access, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    fs::path dir = key_dir(components);
    std::string actual;
    // A missing value, an entry that is not a regular file, or a vanished key folder all count as
    // not found.
    if (find_value(dir, lpValueName, &actual) != EntryKind::File) return ERROR_FILE_NOT_FOUND;
    std::string contents;
    LONG error = ERROR_SUCCESS;
    if (!read_file(dir / actual, &contents, &error))
        return error == ERROR_ACCESS_DENIED || error == ERROR_BADDB ? error : ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    decode_value_file(contents, &type, &data);
    if (data.size() > 0xFFFFFFFFu) return ERROR_BADDB;
    if (lpType) *lpType = type;
    DWORD size = DWORD(data.size());
    // With no buffer, *lpcbData just receives the size, e.g. 6 for the REG_SZ "ab" with its
    // terminator.
    if (!lpData) {
        if (lpcbData) *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // A short buffer is left untouched, and the caller gets the needed size with ERROR_MORE_DATA.
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(lpData, data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

STDAPI_(LSTATUS)
RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
              LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
    if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
    std::vector<SubkeyName> names;
    // The folder is listed and sorted again on every call, so an index refers to the key as it is
    // now.
    LONG r = list_subkeys(hKey, &names);
    if (r != ERROR_SUCCESS) return r;
    if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
    const std::u16string& name = names[dwIndex].name;
    // *lpcchName must leave room for the terminator: "abc" needs 4 and gets 3 back on success,
    // while on ERROR_MORE_DATA the count stays unchanged.
    if (*lpcchName < name.size() + 1) return ERROR_MORE_DATA;
    std::memcpy(lpName, name.data(), name.size() * sizeof(WCHAR));
    lpName[name.size()] = 0;
    *lpcchName = DWORD(name.size());
    // No class names or write times are stored, so the class comes back empty and the time zero.
    if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

STDAPI_(LSTATUS) RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
    DWORD cch = cchName;
    return RegEnumKeyExW(hKey, dwIndex, lpName, &cch, nullptr, nullptr, nullptr, nullptr);
}

STDAPI_(LSTATUS) RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> components;
    REGSAM access = 0;
    if (!resolve_handle(hKey, &components, &access)) return ERROR_INVALID_HANDLE;
    WriteLock lock;
    std::vector<std::string> target;
    // An empty lpSubKey names hKey's own key.
    LONG r = walk_existing(components, split_path(lpSubKey), &target);
    if (r != ERROR_SUCCESS) return r;
    if (target.empty()) return ERROR_ACCESS_DENIED;  // the root key stays
    fs::path dir = key_dir(target);
    std::error_code ec;
    std::vector<fs::path> files;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return error_from(ec, ERROR_CANTWRITE);
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        // A key with subkeys is refused; otherwise all its non-folder entries, temporaries
        // included, are removed before the folder itself.
        if (it->is_directory(ec2) && !it->is_symlink(ec2)) return ERROR_ACCESS_DENIED;  // subkeys
        files.push_back(it->path());
    }
    if (ec) return error_from(ec, ERROR_CANTWRITE);
    for (const fs::path& f : files) {
        fs::remove(f, ec);
        if (ec) return error_from(ec, ERROR_CANTWRITE);
    }
    fs::remove(dir, ec);
    return error_from(ec, ERROR_CANTWRITE);
}

STDAPI_(LSTATUS) RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    std::vector<std::string> components;
    REGSAM access = 0;
    if (!resolve_handle(hKey, &components, &access)) return ERROR_INVALID_HANDLE;
    if (!allowed(access, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    WriteLock lock;
    fs::path dir = key_dir(components);
    std::string actual;
    if (find_value(dir, lpValueName, &actual) != EntryKind::File) return ERROR_FILE_NOT_FOUND;
    std::error_code ec;
    fs::remove(dir / actual, ec);
    return error_from(ec, ERROR_CANTWRITE);
}

STDAPI_(LSTATUS) RegCloseKey(HKEY hKey) {
    // Closing HKEY_CLASSES_ROOT does nothing.
    if (is_root(hKey)) return ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(handles_mutex());
        // The handle leaves live_handles under the lock that resolve_handle uses, so no other call
        // can reach it once it is deleted, and closing it twice gives ERROR_INVALID_HANDLE.
        if (!hKey || !live_handles().erase(hKey)) return ERROR_INVALID_HANDLE;
    }
    delete hKey;
    return ERROR_SUCCESS;
}
