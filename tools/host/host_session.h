// One run of the effect process as the host sees it: the host's pipes and sections, the process,
// the messages it sends and the pictures it publishes. tessan-host and the end-to-end tests are
// both built on this.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/host_contract.h"
#include "tools/host/host_pipes.h"
#include "tools/host/host_process.h"
#include "tools/host/host_sections.h"

namespace tessan::host {

struct SessionOptions {
    std::string program;                   // TessanProcess to start
    std::vector<std::string> arguments;    // its command line (argv[1...])
    std::vector<std::string> environment;  // "K=V" added to the process's environment
    std::string output_file;               // the process's console output goes here when not empty

    // Which objects the host provides. A section size of nullopt leaves the section out.
    bool status_pipe = true;
    bool gesture_pipe = true;
    std::optional<size_t> camera_section = kCameraSectionSize;
    std::optional<size_t> alpha_section = kAlphaSectionSize;
};

class HostSession {
  public:
    using MessageHandler = std::function<void(const contract::PipeMessage&)>;

    HostSession();
    ~HostSession();  // kills a process that still runs, closes the pipes, removes the sections
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Handlers for every status and gesture message, called on the pipes' reader threads.
    // Set them before start().
    void on_status(MessageHandler handler) { status_handler_ = std::move(handler); }
    void on_gesture(MessageHandler handler) { gesture_handler_ = std::move(handler); }

    // Creates the objects and starts the process. False with *error when any step fails.
    bool start(const SessionOptions& options, std::string* error);

    // Accepts the process's connections on the pipes the host created, waiting up to timeout_ms
    // (and no longer than the process lives). True once every created pipe is connected.
    bool connect(int timeout_ms);

    // Waits up to timeout_ms for at least `count` status messages.
    bool wait_status_messages(size_t count, int timeout_ms);

    // Sends bytes on the status pipe in one write.
    bool send(const void* data, size_t size);
    bool send_parameters(const contract::ParameterMessage& parameters);
    // Closes the host's end of the status pipe.
    void close_status_pipe();

    // Waits up to timeout_ms (-1: forever) for the process to end. True with *exit_code then.
    bool wait_exit(int timeout_ms, int* exit_code);
    void kill();

    std::vector<contract::PipeMessage> status_messages() const;
    std::vector<contract::PipeMessage> gesture_messages() const;

    // The picture size of the first status message; false before it arrived.
    bool picture_size(int* width, int* height) const;

    // Copies of the latest picture (W x H x 4) and matte (W x H) at the announced size; empty
    // when the size is unknown or the section is missing.
    std::vector<uint8_t> camera_picture() const;
    std::vector<uint8_t> alpha_picture() const;

    // Cheap fingerprints of the latest picture and matte (a sparse sample, no copy), so the host
    // can count how often the process writes new ones. 0 when the size is unknown.
    uint64_t camera_fingerprint() const;
    uint64_t alpha_fingerprint() const;

    // Writes the latest picture and matte as PNG files (either may be skipped when missing).
    bool write_pictures(const std::string& camera_png, const std::string& alpha_png,
                        std::string* error) const;

  private:
    HostPipe status_pipe_;
    HostPipe gesture_pipe_;
    HostSection camera_section_;
    HostSection alpha_section_;
    HostProcess process_;
    bool want_status_ = false;
    bool want_gesture_ = false;
    MessageHandler status_handler_;
    MessageHandler gesture_handler_;
    mutable std::mutex mutex_;
    std::condition_variable status_arrived_;
    size_t status_count_ = 0;
};

}  // namespace tessan::host
