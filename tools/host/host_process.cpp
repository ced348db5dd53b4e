/*
 * Turns a ProcessCommand into positional arguments, prints parameter messages for the command
 * line, and wraps ChildProcess so it is started once and its end is recorded once.
 */
#include "tools/host/host_process.h"

#include "platform/paths.h"

namespace tessan::host {

std::vector<std::string> process_arguments(const ProcessCommand& command) {
    std::vector<std::string> args;
    const bool have_params = command.parameters.has_value();
    // Each later argument forces every earlier one. With only parameters set, the result is empty
    // device, empty app path, 480, then the parameter text.
    const bool have_height = command.height.has_value() || have_params;
    const bool have_app = command.app_path.has_value() || have_height;
    const bool have_device = command.device.has_value() || have_app;
    if (have_device) args.push_back(command.device.value_or(""));
    if (have_app) args.push_back(command.app_path.value_or(""));
    if (have_height) args.push_back(command.height ? std::to_string(*command.height) : "480");
    if (have_params) args.push_back(parameters_argument(*command.parameters));
    return args;
}

std::string parameters_argument(const contract::PipeMessage& message) {
    std::string text;
    for (size_t i = 0; i < message.size(); ++i) {
        if (i > 0) text += ',';
        // Each byte is written as its decimal value, e.g. bytes 84 and 69 give 84,69.
        text += std::to_string(message[i]);
    }
    return text;
}

std::string default_process_path() {
    return platform::program_dir() + "/TessanProcess";
}

bool HostProcess::start(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::string& output_file) {
    if (started_) return false;
    started_ = child_.start(program, args, env, output_file);
    return started_;
}

bool HostProcess::wait(int timeout_ms, int* exit_code) {
    if (!started_) return false;
    // Once ended, the exit code is cached, and later calls return at once without waiting on the
    // child again.
    if (!ended_ && child_.wait(timeout_ms, &exit_code_)) ended_ = true;
    if (ended_ && exit_code) *exit_code = exit_code_;
    return ended_;
}

void HostProcess::kill() {
    if (started_ && !ended_) child_.kill_now();
}

}  // namespace tessan::host
