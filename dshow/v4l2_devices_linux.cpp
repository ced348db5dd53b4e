// The one file of the runtime that asks the operating system directly: the V4L2 device query that
// lists real cameras for the system device enumerator.
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dshow/v4l2_devices.h"

namespace tessan::dshow::detail {

namespace {

// Tries read-write first and falls back to read-only for nodes the process may only read.
// O_NONBLOCK keeps open from waiting on the device. On any failure it returns false and leaves
// *card unchanged.
bool query(const std::string& path, std::string* card) {
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    v4l2_capability cap;
    std::memset(&cap, 0, sizeof(cap));
    int r;
    do {
        r = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
    } while (r < 0 && errno == EINTR);
    ::close(fd);
    if (r < 0) return false;
    // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone, so a node of a
    // capture device that cannot itself capture is left out.
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) return false;
    const char* text = reinterpret_cast<const char*>(cap.card);
    *card = std::string(text, strnlen(text, sizeof(cap.card)));
    return true;
}

}  // namespace

std::vector<CaptureDevice> list_capture_devices() {
    std::vector<std::pair<long, std::string>> numbered;
    DIR* dir = ::opendir("/dev");
    if (!dir) return {};
    while (dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        // Needs text after "video", so "video" alone is skipped. The *end check below rejects
        // suffixes such as "0a", and n < 0 rejects "-1".
        if (std::strncmp(name, "video", 5) != 0 || !name[5]) continue;
        char* end = nullptr;
        long n = std::strtol(name + 5, &end, 10);
        if (*end || n < 0) continue;
        numbered.emplace_back(n, std::string("/dev/") + name);
    }
    ::closedir(dir);
    // Sorts by the parsed number, so /dev/video10 comes after /dev/video2.
    std::sort(numbered.begin(), numbered.end());
    std::vector<CaptureDevice> devices;
    for (auto& [n, path] : numbered) {
        std::string card;
        // A device reporting an empty card name is listed under its path.
        if (query(path, &card)) devices.push_back({card.empty() ? path : card, path});
    }
    return devices;
}

}  // namespace tessan::dshow::detail
