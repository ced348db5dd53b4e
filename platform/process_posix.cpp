/*
 * Starts, waits for and kills child processes on POSIX through posix_spawnp and waitpid. start
 * builds argv and an environment that merges the extra entries over this process's own, then
 * records the child's pid. wait and the destructor reap that pid and reset pid_ to -1, after which
 * start accepts a new child. kill_now only sends SIGKILL and leaves the reaping to them.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/thread.h"

// Read directly because posix_spawnp is handed an explicit envp instead of inheriting one.
extern char** environ;

namespace tessan::platform {

namespace {

int decode_status(int status) {
    // Casting through signed char turns exit(-1), reported as the byte 255, back into -1; a child
    // killed by SIGKILL (9) gives 128 + 9 = 137.
    if (WIFEXITED(status)) return static_cast<signed char>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The parent's environment with `extra` entries added; an extra "K=V" replaces the parent's K.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    auto key_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& add : extra) {
            if (key_of(add) == key_of(entry)) {
                replaced = true;
                break;
            }
        }
        if (!replaced) result.push_back(std::move(entry));
    }
    for (const auto& add : extra) {
        // An extra with no '=' is not added, but it still matched its own whole text as a key
        // above, so an extra "K" drops K from the child's environment.
        if (add.find('=') != std::string::npos) result.push_back(add);
    }
    return result;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> result;
    for (int i = 0; i < argc && argv && argv[i]; ++i) result.emplace_back(argv[i]);
    return result;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill_now();
        int status;
        // Retries only on EINTR, so the killed child is reaped and leaves no zombie behind.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& stdout_file) {
    if (pid_ > 0 || program.empty()) return false;
    std::vector<std::string> environment = merged_environment(env);
    std::vector<char*> argv;
    // argv and envp point into program, args and environment, which all outlive the posix_spawnp
    // call below.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    bool ok = true;
    if (!stdout_file.empty()) {
        // The file is opened as the child's stdout first and only then duplicated onto stderr, so
        // both share one open file and offset.
        ok = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_file.c_str(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0644) == 0 &&
             posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0;
    }
    // The child starts with default signal handling and an empty mask, whatever this process
    // ignores or blocks (a host commonly ignores SIGPIPE).
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    ok = ok && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
         posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
         posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    pid_t pid = -1;
    if (ok) {
        // posix_spawnp searches PATH when program has no slash; a failure while setting up the
        // attributes skips the spawn, and both objects are still destroyed.
        ok = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data()) == 0;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (!ok) return false;
    pid_ = pid;
    return true;
}

bool ChildProcess::wait(int timeout_ms, int* exit_code) {
    if (pid_ <= 0) return false;
    const int64_t deadline = now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    int pause_ms = 1;
    for (;;) {
        int status = 0;
        // A negative timeout blocks in waitpid; otherwise WNOHANG makes it return 0 while the
        // child still runs.
        pid_t done = waitpid(pid_, &status, timeout_ms < 0 ? 0 : WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            if (exit_code) *exit_code = decode_status(status);
            return true;
        }
        if (done < 0) {
            if (errno == EINTR) continue;
            // Reaped elsewhere (or never ours): nothing left to wait for, and no status.
            pid_ = -1;
            if (exit_code) *exit_code = -1;
            return true;
        }
        int64_t left = deadline - now_ms();
        // With timeout_ms 0 the deadline is now, so one check is made and false is returned at
        // once.
        if (left <= 0) return false;
        int pause = static_cast<int>(left < pause_ms ? left : pause_ms);
        sleep_ms(pause);
        // Pauses grow 1, 2, 4, 8, 16 ms and then stay at 16, each cut to the time left.
        if (pause_ms < 10) pause_ms *= 2;
    }
}

void ChildProcess::kill_now() {
    // Only sends the signal; pid_ stays set so wait or the destructor still reaps the child.
    if (pid_ > 0) kill(pid_, SIGKILL);
}

}  // namespace tessan::platform
