/*
 * Starts, waits for and kills child processes on Windows with CreateProcessW. start joins the
 * program and its arguments into one quoted command line and builds a sorted wide environment
 * block with the extra entries merged over this process's own. It keeps the process handle and
 * closes the thread handle at once. wait and the destructor close that handle and clear pid_,
 * after which start accepts a new child.
 */
#include "platform/process.h"

#include <windows.h>

#include <shellapi.h>  // needs windows.h first

#include <algorithm>
#include <cwchar>

#include "platform/windows_support.h"

namespace tessan::platform {

namespace {

constexpr UINT kKilledExitCode = 128 + 9;
// Bounds how long the destructor waits for a terminated child before it closes the handle anyway.
constexpr DWORD kReapWaitMs = 10000;

// One argument quoted so that the child's C runtime reads it back unchanged.
void append_argument(const std::wstring& argument, std::wstring* line) {
    if (!line->empty()) line->push_back(L' ');
    // An argument with no whitespace or quote goes in bare; an empty one still gets quotes, giving
    // "".
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line->append(argument);
        return;
    }
    line->push_back(L'"');
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double only in front of a quote.
        line->append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line->push_back(c);
    }
    line->append(backslashes * 2, L'\\');
    line->push_back(L'"');
}

std::wstring name_of(const std::wstring& entry) {
    // Entries such as "=C:=C:\dir" start with '='; their name runs to the second one.
    const size_t equals = entry.find(L'=', 1);
    return entry.substr(0, equals);
}

bool same_name(const std::wstring& a, const std::wstring& b) {
    // Windows environment names ignore case, so an extra path=... replaces the parent's PATH.
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// The parent's environment with `extra` entries added; an extra "K=V" replaces the parent's K.
// Returned as the double-NUL-terminated block CreateProcessW takes, sorted as Windows keeps it.
std::wstring environment_block(const std::vector<std::string>& extra) {
    std::vector<std::wstring> additions;
    for (const auto& e : extra) {
        if (e.find('=') != std::string::npos) additions.push_back(win::widen(e));
    }
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
            std::wstring entry(p);
            bool replaced = std::any_of(additions.begin(), additions.end(), [&](const auto& add) {
                return same_name(name_of(add), name_of(entry));
            });
            if (!replaced) entries.push_back(std::move(entry));
        }
        FreeEnvironmentStringsW(block);
    }
    entries.insert(entries.end(), additions.begin(), additions.end());
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return _wcsicmp(name_of(a).c_str(), name_of(b).c_str()) < 0;
    });
    std::wstring result;
    for (const auto& e : entries) {
        result += e;
        result.push_back(L'\0');
    }
    result.push_back(L'\0');
    return result;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> result;
    int count = 0;
    // argc and argv are used only when the wide command line cannot be split.
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) result.push_back(win::narrow(wide[i]));
        LocalFree(wide);
        return result;
    }
    for (int i = 0; i < argc && argv && argv[i]; ++i) result.emplace_back(argv[i]);
    return result;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill_now();
        // TerminateProcess does not wait for the end, so wait here for at most kReapWaitMs, then
        // close the handle either way.
        WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), kReapWaitMs);
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = 0;
        pid_ = -1;
    }
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& stdout_file) {
    if (pid_ > 0 || program.empty()) return false;
    std::wstring line;
    append_argument(win::widen(program), &line);
    for (const auto& a : args) append_argument(win::widen(a), &line);
    std::wstring environment = environment_block(env);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!stdout_file.empty()) {
        // The file handle is inheritable and bInheritHandles is TRUE below, so the child gets its
        // own copy; the parent's copy is closed right after CreateProcessW.
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        output = CreateFileW(win::widen(stdout_file).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE) return false;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    PROCESS_INFORMATION info{};
    const BOOL ok =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       environment.data(), nullptr, &startup, &info);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (!ok) return false;
    CloseHandle(info.hThread);
    pid_ = static_cast<int>(info.dwProcessId);
    handle_ = reinterpret_cast<std::intptr_t>(info.hProcess);
    return true;
}

bool ChildProcess::wait(int timeout_ms, int* exit_code) {
    if (pid_ <= 0) return false;
    HANDLE process = reinterpret_cast<HANDLE>(handle_);
    const DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    // A timeout_ms of 0 only polls; on a timeout the handle stays open for a later wait.
    if (WaitForSingleObject(process, wait) != WAIT_OBJECT_0) return false;
    DWORD code = static_cast<DWORD>(-1);
    if (!GetExitCodeProcess(process, &code)) code = static_cast<DWORD>(-1);
    CloseHandle(process);
    handle_ = 0;
    pid_ = -1;
    // The DWORD is read as signed, so an exit code of 0xFFFFFFFF gives -1.
    if (exit_code) *exit_code = static_cast<int>(code);
    return true;
}

void ChildProcess::kill_now() {
    // The handle is kept, so wait or the destructor still waits for the end and closes it.
    if (pid_ > 0) TerminateProcess(reinterpret_cast<HANDLE>(handle_), kKilledExitCode);
}

}  // namespace tessan::platform
