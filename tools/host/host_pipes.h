// The host's ends of the two pipes: a listening server, the one connection the effect process
// makes, and a reader thread that cuts what arrives into 32-byte messages.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/host_contract.h"
#include "platform/pipe.h"

namespace tessan::host {

class HostPipe {
  public:
    using MessageHandler = std::function<void(const contract::PipeMessage&)>;

    explicit HostPipe(std::string name) : name_(std::move(name)) {}
    ~HostPipe();
    HostPipe(const HostPipe&) = delete;
    HostPipe& operator=(const HostPipe&) = delete;

    // Creates the listening pipe under its (namespaced) name. False with *error on failure.
    bool create(std::string* error);
    // Takes the process's connection if one is waiting (up to timeout_ms). True once connected.
    bool accept(int timeout_ms);
    bool connected() const { return connection_ != platform::kInvalidPipe; }

    // Starts the reader thread; `handler` runs on it for every whole 32-byte message.
    void start_reader(MessageHandler handler);

    // Writes `size` bytes in one write. False when not connected or the write failed.
    bool write(const void* data, size_t size);

    // Stops the reader and closes the connection: the process sees the pipe break.
    void close();

    // True once the process's end has gone (read failure or end of stream).
    bool peer_gone() const { return peer_gone_.load(); }

    std::vector<contract::PipeMessage> messages() const;
    const std::string& name() const { return name_; }

  private:
    void read_loop();

    std::string name_;
    std::unique_ptr<platform::PipeServer> server_;
    platform::PipeHandle connection_ = platform::kInvalidPipe;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> peer_gone_{false};
    MessageHandler handler_;
    mutable std::mutex mutex_;
    std::vector<contract::PipeMessage> messages_;
};

// Readable forms of the messages the process sends.
std::string describe_status(const contract::PipeMessage& message);
std::string describe_gesture(const contract::PipeMessage& message);

}  // namespace tessan::host
