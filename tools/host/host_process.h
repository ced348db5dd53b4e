// Starting TessanProcess with its positional command line and collecting its exit code.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "common/host_contract.h"
#include "platform/process.h"

namespace tessan::host {

// The command line of TessanProcess. Arguments are positional: a later one is passed only with
// every earlier one, so a missing earlier one goes out empty.
struct ProcessCommand {
    std::optional<std::string> device;  // argv[1], "video=" + friendly name
    std::optional<std::string> app_path;
    std::optional<int> height;
    std::optional<contract::PipeMessage> parameters;  // argv[4], 32 comma-separated decimals
};

std::vector<std::string> process_arguments(const ProcessCommand& command);

// "84,69,83,..." : the bytes of a parameter message as the command line carries them.
std::string parameters_argument(const contract::PipeMessage& message);

// TessanProcess beside the running program.
std::string default_process_path();

class HostProcess {
  public:
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, const std::string& output_file = {});
    // Waits up to timeout_ms (-1: forever). True once the process has ended; *exit_code gets its
    // exit code (-1 for exit(-1), 128 + signal when killed).
    bool wait(int timeout_ms, int* exit_code);
    bool ended() const { return ended_; }
    bool started() const { return started_; }
    void kill();

  private:
    platform::ChildProcess child_;
    bool started_ = false;
    bool ended_ = false;
    int exit_code_ = 0;
};

}  // namespace tessan::host
