/*
 * Ties the two pipes, two sections and the child process into one run. start() creates the
 * requested objects before launching the process. connect() polls the wanted pipes until each is
 * connected, then starts their readers; the status reader counts messages under mutex_ and wakes
 * wait_status_messages(). The picture accessors take the size from the first status message and
 * copy or sample the sections at that size.
 */
#include "tools/host/host_session.h"

#include <chrono>

#include "common/png_writer.h"
#include "platform/thread.h"

namespace tessan::host {

namespace {

constexpr int kAcceptStepMs = 20;

}  // namespace

HostSession::HostSession()
    : status_pipe_(contract::kStatusPipe),
      gesture_pipe_(contract::kGesturePipe),
      camera_section_(contract::kCameraSection),
      alpha_section_(contract::kAlphaSection) {}

HostSession::~HostSession() {
    // Kills the process unless its end was already seen, then waits without limit so it is reaped
    // before the pipes close. The sections go afterwards with their own destructors.
    kill();
    int code = 0;
    if (process_.started()) process_.wait(-1, &code);
    status_pipe_.close();
    gesture_pipe_.close();
}

bool HostSession::start(const SessionOptions& options, std::string* error) {
    want_status_ = options.status_pipe;
    want_gesture_ = options.gesture_pipe;
    // Stops at the first failure; objects created so far remain until the destructor removes them.
    if (want_status_ && !status_pipe_.create(error)) return false;
    if (want_gesture_ && !gesture_pipe_.create(error)) return false;
    if (options.camera_section && !camera_section_.create(*options.camera_section, error)) {
        return false;
    }
    if (options.alpha_section && !alpha_section_.create(*options.alpha_section, error)) {
        return false;
    }
    const std::string program = options.program.empty() ? default_process_path() : options.program;
    if (!process_.start(program, options.arguments, options.environment, options.output_file)) {
        if (error) *error = "cannot start " + program;
        return false;
    }
    return true;
}

bool HostSession::connect(int timeout_ms) {
    const int64_t deadline = platform::now_ms() + timeout_ms;
    for (;;) {
        // accept(0) only checks and returns at once for a pipe already connected, so the wanted
        // pipes are polled in turn every 20 ms.
        if (want_status_) status_pipe_.accept(0);
        if (want_gesture_) gesture_pipe_.accept(0);
        const bool done = (!want_status_ || status_pipe_.connected()) &&
                          (!want_gesture_ || gesture_pipe_.connected());
        if (done) break;
        // Gives up as soon as the process has ended, so a process that dies early does not cost
        // the whole timeout.
        if (process_.wait(0, nullptr) || platform::now_ms() >= deadline) return false;
        platform::sleep_ms(kAcceptStepMs);
    }
    if (want_status_) {
        // Readers start only after every wanted pipe is connected. The count is raised under
        // mutex_ before the wake-up, so a waiter's predicate sees it.
        status_pipe_.start_reader([this](const contract::PipeMessage& message) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++status_count_;
            }
            status_arrived_.notify_all();
            if (status_handler_) status_handler_(message);
        });
    }
    if (want_gesture_) {
        gesture_pipe_.start_reader([this](const contract::PipeMessage& message) {
            if (gesture_handler_) gesture_handler_(message);
        });
    }
    return true;
}

bool HostSession::wait_status_messages(size_t count, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A timeout of 0 only checks the count without blocking. The count covers every status message
    // since connect().
    return status_arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [&] { return status_count_ >= count; });
}

bool HostSession::send(const void* data, size_t size) {
    return status_pipe_.write(data, size);
}

bool HostSession::send_parameters(const contract::ParameterMessage& parameters) {
    const contract::PipeMessage message = contract::encode_parameters(parameters);
    return send(message.data(), message.size());
}

void HostSession::close_status_pipe() {
    status_pipe_.close();
}

bool HostSession::wait_exit(int timeout_ms, int* exit_code) {
    return process_.wait(timeout_ms, exit_code);
}

void HostSession::kill() {
    process_.kill();
}

std::vector<contract::PipeMessage> HostSession::status_messages() const {
    return status_pipe_.messages();
}

std::vector<contract::PipeMessage> HostSession::gesture_messages() const {
    return gesture_pipe_.messages();
}

bool HostSession::picture_size(int* width, int* height) const {
    const std::vector<contract::PipeMessage> messages = status_messages();
    if (messages.empty()) return false;
    contract::StatusMessage status;
    // Only the first status message is consulted; a later one announcing another size changes
    // nothing here.
    if (!contract::decode_status(messages.front().data(), messages.front().size(), &status)) {
        return false;
    }
    *width = status.width;
    *height = status.height;
    return true;
}

std::vector<uint8_t> HostSession::camera_picture() const {
    int width = 0, height = 0;
    if (!picture_size(&width, &height)) return {};
    // For 640x480 this copies 1,228,800 bytes; a size larger than the section gives an empty
    // vector.
    return camera_section_.copy(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
}

std::vector<uint8_t> HostSession::alpha_picture() const {
    int width = 0, height = 0;
    if (!picture_size(&width, &height)) return {};
    return alpha_section_.copy(static_cast<size_t>(width) * static_cast<size_t>(height));
}

namespace {

// FNV-1a over about 4096 bytes spread evenly across the picture.
uint64_t sparse_fingerprint(const uint8_t* data, size_t bytes) {
    if (!data || bytes == 0) return 0;
    // For 640x480x4 = 1,228,800 bytes the step is 301, which samples 4,083 bytes.
    const size_t step = bytes / 4096 + 1;
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < bytes; i += step) {
        hash ^= data[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

uint64_t HostSession::camera_fingerprint() const {
    int width = 0, height = 0;
    if (!picture_size(&width, &height) || !camera_section_.valid()) return 0;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // An announced size larger than the section also yields 0, the same value as an unknown size.
    return bytes <= camera_section_.size() ? sparse_fingerprint(camera_section_.data(), bytes) : 0;
}

uint64_t HostSession::alpha_fingerprint() const {
    int width = 0, height = 0;
    if (!picture_size(&width, &height) || !alpha_section_.valid()) return 0;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    return bytes <= alpha_section_.size() ? sparse_fingerprint(alpha_section_.data(), bytes) : 0;
}

bool HostSession::write_pictures(const std::string& camera_png, const std::string& alpha_png,
                                 std::string* error) const {
    int width = 0, height = 0;
    if (!picture_size(&width, &height)) {
        if (error) *error = "the process has not announced its picture size";
        return false;
    }
    const std::vector<uint8_t> camera = camera_picture();
    // A file is skipped when its path is empty or its copy is empty. The picture is written first,
    // and if that fails the matte is not attempted.
    if (!camera_png.empty() && !camera.empty() &&
        !write_png(camera_png, camera.data(), width, height, PngLayout::Rgba, error)) {
        return false;
    }
    const std::vector<uint8_t> alpha = alpha_picture();
    if (!alpha_png.empty() && !alpha.empty() &&
        !write_png(alpha_png, alpha.data(), width, height, PngLayout::Gray, error)) {
        return false;
    }
    return true;
}

}  // namespace tessan::host
