// Child processes (the replacement host starts TessanProcess; tests start helpers).
#pragma once
#include <string>
#include <vector>

namespace tessan::platform {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();  // kills and reaps a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args` (argv[1..]); `env` entries "K=V" are added to the environment.
    // When stdout_file is not empty the child's standard output and error go to that file.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, const std::string& stdout_file = {});
    // Waits up to timeout_ms (-1: forever). True when the child ended; *exit_code gets its exit
    // status as a signed byte (so exit(-1) reads -1), or 128 + signal number when killed.
    bool wait(int timeout_ms, int* exit_code);
    void kill_now();
    bool running() const { return pid_ > 0; }
    int pid() const { return pid_; }

  private:
    int pid_ = -1;
};

}  // namespace tessan::platform
