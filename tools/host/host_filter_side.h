// The host's side of the virtual camera: registering the filter modules, the picture it keeps in
// "tessan-invisible", the two windows that tell the filter the host is there, and the TCP port on
// which every process that loads the filter reports whether the camera is in use.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shared_memory.h"
#include "platform/socket.h"
#include "platform/window.h"

namespace tessan::host {

// ---- Registration -------------------------------------------------------------------------

// The filter modules beside the running program, in the order they are registered: the second
// build first, so that the shared device entry ends up naming the first build.
std::vector<std::string> default_filter_modules();

// Loads `module` into this process and calls its DllRegisterServer (DllUnregisterServer when
// `unregister`). *hresult gets the call's result. False with *error when the module cannot be
// loaded, lacks the export, or the call fails.
bool register_module_here(const std::string& module, bool unregister, long* hresult,
                          std::string* error);

// The same in a short-lived child process (`helper`, the tessan-regsvr program), so that the
// module's watcher does not stay behind in the calling process and report to its own host.
bool register_module(const std::string& helper, const std::string& module, bool unregister,
                     std::string* error);

// tessan-regsvr beside the running program.
std::string default_regsvr_path();

// ---- Pictures -----------------------------------------------------------------------------

// A 1280 x 720 RGBA test card: colour bars over a grey ramp, the top-left corner marked.
std::vector<uint8_t> make_test_card();

// Scales an RGBA picture of width x height to fit 1280 x 720 (keeping its shape, centred on
// black) into `out` (1280 x 720 x 4). False for an empty or malformed picture.
bool fit_picture(const uint8_t* rgba, int width, int height, std::vector<uint8_t>* out);

// ---- The filter side ----------------------------------------------------------------------

struct StateRecord {
    int connection = 0;   // 1 for the first process that connected, 2 for the next ...
    bool in_use = false;  // byte 6 of the message
    bool valid = true;    // the 128 bytes were a well-formed state message
};

struct FilterSideOptions {
    bool section = true;  // create "tessan-invisible"
    bool windows = true;  // show the two windows
    bool listen = true;   // listen on the host port
    uint16_t port = 0;    // 0: platform::host_port()
};

class FilterSide {
  public:
    using StateHandler = std::function<void(const StateRecord&)>;

    FilterSide();
    ~FilterSide();  // stops listening, hides the windows, removes the section
    FilterSide(const FilterSide&) = delete;
    FilterSide& operator=(const FilterSide&) = delete;

    // Called for every state message on the listening thread. Set before start().
    void on_state(StateHandler handler) { handler_ = std::move(handler); }

    // Creates the section (holding the test card), shows the windows and starts listening.
    bool start(const FilterSideOptions& options, std::string* error);
    void stop();

    // Puts a 1280 x 720 RGBA picture into the section as it is. False without a section or for
    // a picture of another size.
    bool publish(const std::vector<uint8_t>& rgba);
    // Puts any RGBA picture into the section, scaled to fit.
    bool publish_scaled(const uint8_t* rgba, int width, int height);

    void show_windows(bool shown);
    bool windows_shown() const;

    // The port listened on (0 when not listening).
    uint16_t port() const { return port_; }
    std::vector<StateRecord> states() const;
    // Waits up to timeout_ms until at least `count` state messages arrived.
    bool wait_states(size_t count, int timeout_ms) const;
    int connections() const;

  private:
    void listen_loop();

    StateHandler handler_;
    platform::ShmHandle section_;
    uint8_t* view_ = nullptr;
    platform::WindowMarker content_window_;
    platform::WindowMarker capture_window_;
    platform::SocketHandle listener_ = platform::kInvalidSocket;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<StateRecord> states_;
    int connections_ = 0;
};

}  // namespace tessan::host
