/*
 * Runs the host side of one named pipe. create() opens a listening server, and accept() takes a
 * single connection and then drops the server. start_reader() runs read_loop on its own thread,
 * which rebuilds fixed-size messages from the byte stream, stores each under mutex_ and passes it
 * to the handler. write() uses the same connection from the caller's thread. close() must stop and
 * join the reader before the handle is closed.
 */
#include "tools/host/host_pipes.h"

#include <cstdio>
#include <cstring>

#include "platform/pipe.h"

namespace tessan::host {

namespace {

// Upper bound on each wait for input, so a stop request is noticed within about 50 ms.
constexpr int kPollMs = 50;

// Waiting before each read lets the reader notice a stop request instead of holding the
// connection open inside a blocking read.
bool wait_readable(platform::PipeHandle pipe, int timeout_ms) {
    return platform::pipe_wait_readable(pipe, timeout_ms);
}

// Two lowercase hex digits per byte with single spaces, e.g. bytes 0x01 and 0xab give 01 ab; only
// used for messages that fail to decode.
std::string hex_bytes(const contract::PipeMessage& message) {
    std::string text;
    char byte[4];
    for (uint8_t b : message) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        if (!text.empty()) text += ' ';
        text += byte;
    }
    return text;
}

}  // namespace

HostPipe::~HostPipe() {
    close();
}

bool HostPipe::create(std::string* error) {
    int code = 0;
    server_ = platform::PipeServer::create(name_, &code);
    if (!server_) {
        if (error) *error = "cannot create pipe " + name_ + ": " + std::strerror(code);
        return false;
    }
    return true;
}

bool HostPipe::accept(int timeout_ms) {
    if (connected()) return true;
    if (!server_) return false;
    connection_ = server_->accept(timeout_ms);
    // A pipe has one instance: once the process holds it, nobody else may connect, so a second
    // process meets no server and fails instead of waiting in a queue nobody reads.
    if (connected()) server_.reset();
    return connected();
}

void HostPipe::start_reader(MessageHandler handler) {
    // Does nothing before a connection exists or while a reader already runs, so a second call
    // cannot swap the handler under a running thread.
    if (!connected() || reader_.joinable()) return;
    handler_ = std::move(handler);
    // Reset so that a reader started after an earlier close() does not exit at once.
    stop_.store(false);
    reader_ = std::thread(&HostPipe::read_loop, this);
}

void HostPipe::read_loop() {
    std::vector<uint8_t> pending;
    uint8_t buffer[256];
    while (!stop_.load()) {
        if (!wait_readable(connection_, kPollMs)) continue;
        size_t got = 0;
        int error = 0;
        if (!platform::pipe_read(connection_, buffer, sizeof buffer, &got, &error)) {
            // Any read failure ends the thread for good; peer_gone() reports it, and close() still
            // joins the finished thread.
            peer_gone_.store(true);
            return;
        }
        pending.insert(pending.end(), buffer, buffer + got);
        size_t used = 0;
        // Bytes may arrive split or merged, so whole messages are cut from the buffered bytes.
        // With a message size of 32, 70 pending bytes give two messages and leave 6 for the next
        // read.
        while (pending.size() - used >= contract::kPipeMessageSize) {
            contract::PipeMessage message;
            std::memcpy(message.data(), pending.data() + used, message.size());
            used += message.size();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Stored before the handler runs, so a handler calling messages() already finds
                // this message. The lock is released first, so that call cannot deadlock.
                messages_.push_back(message);
            }
            if (handler_) handler_(message);
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
    }
}

bool HostPipe::write(const void* data, size_t size) {
    if (!connected()) return false;
    int error = 0;
    return platform::pipe_write(connection_, data, size, &error);
}

void HostPipe::close() {
    // The reader sees stop_ within one poll. Joining before closing keeps it from reading a closed
    // handle, and a repeated close() finds nothing left to do.
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    if (connected()) {
        platform::pipe_close(connection_);
        connection_ = platform::kInvalidPipe;
    }
}

std::vector<contract::PipeMessage> HostPipe::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::string describe_status(const contract::PipeMessage& message) {
    contract::StatusMessage status;
    if (!contract::decode_status(message.data(), message.size(), &status)) {
        return "status: unrecognised message " + hex_bytes(message);
    }
    char text[128];
    std::snprintf(text, sizeof text, "status: picture %dx%d, matte %dx%d", status.width,
                  status.height, status.alpha_width, status.alpha_height);
    return text;
}

std::string describe_gesture(const contract::PipeMessage& message) {
    contract::GestureMessage gesture;
    if (!contract::decode_gesture(message.data(), message.size(), &gesture)) {
        return "gesture: unrecognised message " + hex_bytes(message);
    }
    char action[16];
    if (gesture.action == 255) {
        std::snprintf(action, sizeof action, "below score");
    } else {
        std::snprintf(action, sizeof action, "%d", gesture.action);
    }
    char text[160];
    std::snprintf(text, sizeof text, "gesture: category %d, action %s, value %d, box %d %d %d %d",
                  gesture.category, action, gesture.value, gesture.box[0], gesture.box[1],
                  gesture.box[2], gesture.box[3]);
    return text;
}

}  // namespace tessan::host
