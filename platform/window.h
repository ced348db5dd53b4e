// Window presence: a marker that other processes can find by its title while the process that
// shows it lives. On Windows it is a real window, hidden and top-level (a message-only window
// cannot be found by FindWindow), served by a message loop thread of its own; on POSIX an
// abstract listening socket at window_socket_name(title).
#pragma once
#include <cstdint>
#include <string>

namespace tessan::platform {

class WindowMarker {
  public:
    WindowMarker() = default;
    ~WindowMarker();  // hides the marker
    WindowMarker(const WindowMarker&) = delete;
    WindowMarker& operator=(const WindowMarker&) = delete;

    // Shows a marker under `title` (UTF-8). False when another process already shows it.
    bool show(const std::string& title);
    void hide();
    bool shown() const { return native_ != -1; }

  private:
    std::intptr_t native_ = -1;  // the socket on POSIX, the window's thread record on Windows
};

// True when some process shows a marker under `title`.
bool window_exists(const std::string& title);

}  // namespace tessan::platform
