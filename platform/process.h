// Child processes (the replacement host starts TessanProcess; tests start helpers).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tessan::platform {

// The program's arguments, argv[0] first, in UTF-8. Windows hands main() its argv in the ANSI
// code page, which cannot hold every name; there they are read from the wide command line.
std::vector<std::string> program_arguments(int argc, char** argv);

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();  // kills and reaps a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args` (argv[1..]); `env` entries "K=V" are added to the environment.
    // When stdout_file is not empty the child's standard output and error go to that file.
    // The program is looked for as the system does (PATH; on Windows ".exe" may be left off).
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, const std::string& stdout_file = {});
    // Waits up to timeout_ms (-1: forever). True when the child ended; *exit_code gets its exit
    // status, so that exit(-1) reads -1: on POSIX as a signed byte, or 128 + signal number when
    // killed; on Windows the exit code as a signed 32-bit number.
    bool wait(int timeout_ms, int* exit_code);
    // Ends the child at once. On Windows its exit code is then 137, as POSIX reports SIGKILL.
    void kill_now();
    bool running() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // The process HANDLE on Windows, 0 elsewhere.
    std::intptr_t native_handle() const { return handle_; }

  private:
    int pid_ = -1;
    std::intptr_t handle_ = 0;
};

}  // namespace tessan::platform
