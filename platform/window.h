// Window presence. A "window" here is a marker that other processes can find by its title while
// the process that shows it lives (an abstract listening socket at window_socket_name(title)).
#pragma once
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
    bool shown() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// True when some process shows a marker under `title`.
bool window_exists(const std::string& title);

}  // namespace tessan::platform
