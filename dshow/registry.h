// The registry functions with Windows' names and signatures, over the file-backed store under
// $TESSAN_REGISTRY_DIR. Only HKEY_CLASSES_ROOT exists.
//
// Store layout: $TESSAN_REGISTRY_DIR/HKEY_CLASSES_ROOT is the root key; a key is a folder, a value
// is a file named after the value ("(default)" for the default value). A REG_SZ value's file holds
// its text as UTF-8 without terminator. A value of any other type is a file that starts with the
// byte 0xFF (which never begins UTF-8 text), then the type number in decimal ASCII and a line feed,
// then the value's bytes exactly as RegSetValueExW received them (a REG_DWORD is 4 little-endian
// bytes). In key and value names the characters '/' and '%' and the names "." and ".." are
// written as %XX escapes. Key and value names compare without regard to ASCII case.
// Writes go to a temporary file that is renamed into place, under a lock file, so two processes
// may write at once and a reader never sees half a value.
#pragma once

#include "dshow/hresult.h"
#include "dshow/types.h"

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))

// Access rights.
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#define SYNCHRONIZE 0x00100000L
#define KEY_READ                                                                      \
    ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & \
     (~SYNCHRONIZE))
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & (~SYNCHRONIZE))
#define KEY_EXECUTE ((KEY_READ) & (~SYNCHRONIZE))
#define KEY_ALL_ACCESS                                                             \
    ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | \
      KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &                     \
     (~SYNCHRONIZE))
#define MAXIMUM_ALLOWED 0x02000000L

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

// Value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

// All return Win32 error codes: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a missing key or value,
// ERROR_ACCESS_DENIED when the store (or the key's access) does not allow the change or a deleted
// key still has subkeys, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_MORE_DATA when a
// buffer is too small (the needed size is written back), ERROR_NO_MORE_ITEMS past the last subkey.
STDAPI_(LSTATUS) RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
STDAPI_(LSTATUS)
RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                PHKEY phkResult, LPDWORD lpdwDisposition);
STDAPI_(LSTATUS)
RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
STDAPI_(LSTATUS) RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
STDAPI_(LSTATUS)
RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
               DWORD cbData);
// A REG_SZ value comes back as UTF-16 with its terminator (*lpcbData counts it).
STDAPI_(LSTATUS)
RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                 LPDWORD lpcbData);
// Subkeys in ascending order of their names; cchName counts the terminator.
STDAPI_(LSTATUS) RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName);
STDAPI_(LSTATUS)
RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
              LPWSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED while it has any) with its values.
STDAPI_(LSTATUS) RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
STDAPI_(LSTATUS) RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
STDAPI_(LSTATUS) RegCloseKey(HKEY hKey);
