/*
 * Finds, describes and streams V4L2 video capture devices. Listing walks /dev for videoN nodes and
 * keeps those reporting capture with streaming; find_camera searches that list by path, then by
 * card name. Capture wraps memory-mapped streaming on an open node: start maps, queues and starts
 * buffers, next dequeues and requeues one, and its destructor undoes both. test_camera and
 * CameraStream::open share this path; the stream first negotiates a convertible pixel layout, then
 * runs a ThreadWatch that waits for frames and converts each into the caller's RGBA buffer.
 */
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "devices.h"

namespace lookout {

namespace {

// Retries when a signal interrupts the call; errno of the final attempt is left for callers.
int xioctl(int fd, unsigned long request, void* arg) {
    int result;
    do {
        result = ioctl(fd, request, arg);
    } while (result < 0 && errno == EINTR);
    return result;
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

int open_node(const std::string& path, int* error = nullptr) {
    // Non-blocking, so dequeueing with no frame ready fails with EAGAIN instead of blocking;
    // callers poll first.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (error) *error = fd < 0 ? errno : 0;
    return fd;
}

int open_failure(int error) {
    // Missing-node errors, as after an unplug, map to kNotFound; others such as EACCES or EBUSY to
    // kCannotOpen.
    return error == ENOENT || error == ENODEV || error == ENXIO ? kNotFound : kCannotOpen;
}

// The card name when `fd` is a streaming video capture device.
bool capture_name(int fd, std::string* name) {
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) return false;
    // device_caps, when present, describes this node alone, whereas capabilities covers the whole
    // physical device.
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return false;
    const char* card = reinterpret_cast<const char*>(cap.card);
    *name = std::string(card, strnlen(card, sizeof cap.card));
    return true;
}

int node_number(const std::string& name) {
    // Skips the "video" prefix; only called on names that passed is_video_node, so "video12" gives
    // 12.
    return std::atoi(name.c_str() + 5);
}

std::optional<PixelFormat> convertible(uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_YUYV:
            return PixelFormat::kYUYV;
        case V4L2_PIX_FMT_RGB24:
            return PixelFormat::kRGB24;
        case V4L2_PIX_FMT_BGR24:
            return PixelFormat::kBGR24;
        default:
            return std::nullopt;
    }
}

// Memory-mapped streaming on an open capture device.
class Capture {
  public:
    explicit Capture(std::shared_ptr<Fd> fd) : owner_(std::move(fd)), fd_(owner_->get()) {}
    // Streaming stops before the mappings go, and buffers are released with count 0 before owner_,
    // destroyed last, closes the descriptor. A start that failed halfway is cleaned up too, since
    // buffers_ holds only mapped buffers.
    ~Capture() {
        if (streaming_) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(fd_, VIDIOC_STREAMOFF, &type);
        }
        for (auto& b : buffers_) munmap(b.first, b.second);
        if (!buffers_.empty()) {
            v4l2_requestbuffers req{};
            req.count = 0;
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            xioctl(fd_, VIDIOC_REQBUFS, &req);
        }
    }

    int start() {
        v4l2_requestbuffers req{};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count == 0)
            return errno == EBUSY ? kCannotOpen : kNoStream;
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (xioctl(fd_, VIDIOC_QUERYBUF, &buf) < 0) return kNoStream;
            void* data =
                mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
            if (data == MAP_FAILED) return kNoStream;
            buffers_.emplace_back(data, buf.length);
            if (xioctl(fd_, VIDIOC_QBUF, &buf) < 0) return kNoStream;
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0) return kNoStream;
        streaming_ = true;
        return kOk;
    }

    // Takes one filled buffer, hands it to `use`, and gives it back to the driver.
    // 1: a frame; 0: none ready; -1: the device failed.
    template <typename Use>
    int next(Use&& use) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        // EAGAIN means no filled buffer yet; any other error, such as after an unplug, is a
        // failure.
        if (xioctl(fd_, VIDIOC_DQBUF, &buf) < 0) return errno == EAGAIN ? 0 : -1;
        if (buf.index < buffers_.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR)) {
            // bytesused is capped at the mapping length so `use` never reads past it; frames with
            // the error flag or an unknown index are skipped but still requeued.
            size_t used = std::min<size_t>(buf.bytesused, buffers_[buf.index].second);
            use(static_cast<const uint8_t*>(buffers_[buf.index].first), used);
        }
        return xioctl(fd_, VIDIOC_QBUF, &buf) < 0 ? -1 : 1;
    }

  private:
    std::shared_ptr<Fd> owner_;  // closed after the buffers are given back
    int fd_;
    bool streaming_ = false;
    std::vector<std::pair<void*, size_t>> buffers_;
};

}  // namespace

std::vector<Device> list_cameras() {
    std::vector<std::pair<int, Device>> found;
    std::error_code error;
    // With the error_code form a missing /dev gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        std::string name = entry.path().filename().string();
        if (!is_video_node(name)) continue;
        Fd fd(open_node(entry.path().string()));
        std::string card;
        if (fd.get() >= 0 && capture_name(fd.get(), &card))
            found.push_back({node_number(name), Device{entry.path().string(), card}});
    }
    // Sorting by node number puts video2 before video10, which directory or string order would
    // not.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Device> cameras;
    for (auto& f : found) cameras.push_back(std::move(f.second));
    return cameras;
}

Probe probe_camera(const std::string& path, std::string* name) {
    Fd fd(open_node(path));
    if (fd.get() < 0) return Probe::kUnavailable;
    return capture_name(fd.get(), name) ? Probe::kCamera : Probe::kNotCamera;
}

std::optional<Device> find_camera(const std::string& id_or_name) {
    if (id_or_name.empty()) return std::nullopt;
    std::vector<Device> cameras = list_cameras();
    // Every path is tried before any name; among equal names the lowest node number wins.
    for (const Device& d : cameras)
        if (d.id == id_or_name) return d;
    for (const Device& d : cameras)
        if (d.name == id_or_name) return d;
    return std::nullopt;
}

std::vector<Resolution> camera_resolutions(const std::string& path) {
    std::vector<Resolution> sizes;
    Fd fd(open_node(path));
    if (fd.get() < 0) return sizes;
    v4l2_fmtdesc format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Collects every frame size of every pixel format, duplicates included, for resolutions_json
    // to sort and merge.
    for (format.index = 0; xioctl(fd.get(), VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
        v4l2_frmsizeenum size{};
        size.pixel_format = format.pixelformat;
        for (size.index = 0; xioctl(fd.get(), VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.push_back({size.discrete.width, size.discrete.height});
            } else {
                // A range: its two ends stand for it.
                sizes.push_back({size.stepwise.max_width, size.stepwise.max_height});
                sizes.push_back({size.stepwise.min_width, size.stepwise.min_height});
                // Stepwise and continuous ranges are reported at index 0 only, so no later index
                // follows.
                break;
            }
        }
    }
    return sizes;
}

int test_camera(const std::string& path) {
    int error = 0;
    auto owner = std::make_shared<Fd>(open_node(path, &error));
    const Fd& fd = *owner;
    if (fd.get() < 0) return open_failure(error);
    std::string card;
    if (!capture_name(fd.get(), &card)) return kNoStream;
    Capture capture(owner);
    int started = capture.start();
    if (started != kOk) return started;
    StopSignal never;
    // Thirty waits of 100 ms, about three seconds; `never` is never raised, so -1 comes only from
    // a failed poll.
    for (int waited = 0; waited < 3000; waited += 100) {
        if (never.wait(fd.get(), POLLIN, 100) < 0) return kNoStream;
        // A wakeup may still find no frame, and the loop then waits again; the frame itself is
        // discarded.
        int got = capture.next([](const uint8_t*, size_t) {});
        if (got > 0) return kOk;
        if (got < 0) return kNoStream;
    }
    return kNoStream;
}

int CameraStream::open(const std::string& path, uint32_t width, uint32_t height, uint8_t* buffer,
                       std::shared_ptr<CameraStream>* stream) {
    int error = 0;
    auto fd = std::make_shared<Fd>(open_node(path, &error));
    if (fd->get() < 0) return open_failure(error);
    std::string card;
    if (!capture_name(fd->get(), &card)) return kNoStream;

    // Ask for the frame size in a layout we convert; take what the driver offers instead.
    v4l2_format format{};
    std::optional<PixelFormat> pixels;
    // S_FMT may substitute another layout or size, so the driver's reply decides; a busy device
    // ends the search at once.
    for (uint32_t fourcc : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24}) {
        format = {};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = width;
        format.fmt.pix.height = height;
        format.fmt.pix.pixelformat = fourcc;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        if (xioctl(fd->get(), VIDIOC_S_FMT, &format) < 0) {
            if (errno == EBUSY) return kCannotOpen;
            continue;
        }
        pixels = convertible(format.fmt.pix.pixelformat);
        if (pixels) break;
    }
    if (!pixels) return kNoStream;
    auto capture = std::make_shared<Capture>(fd);
    int started = capture->start();
    if (started != kOk) return started;

    // The driver's size may differ from the requested one; convert_to_rgba scales to width x
    // height.
    const uint32_t src_width = format.fmt.pix.width, src_height = format.fmt.pix.height;
    // Zero bytesperline means unpadded rows: 640 pixels of YUYV give 1280.
    const size_t stride = format.fmt.pix.bytesperline
                              ? format.fmt.pix.bytesperline
                              : size_t{src_width} * (*pixels == PixelFormat::kYUYV ? 2 : 3);
    const PixelFormat layout = *pixels;
    std::shared_ptr<CameraStream> created(new CameraStream());
    const int node = fd->get();
    // The Capture, owned by the thread's closure, keeps the descriptor open, so `node` stays valid
    // while the thread polls it.
    fd.reset();
    created->thread_ = ThreadWatch::start([=](StopSignal& signal) {
        for (;;) {
            int ready = signal.wait(node, POLLIN, 1000);
            if (ready < 0) return;
            if (ready == 0) continue;
            int got = capture->next([&](const uint8_t* data, size_t bytes) {
                convert_to_rgba(layout, data, bytes, src_width, src_height, stride, buffer, width,
                                height);
            });
            // The thread ends here or when the signal is raised; it never closes the descriptor
            // itself.
            if (got < 0) return;  // unplugged: the buffer keeps the last frame
        }
    });
    // On failure *stream is untouched and the Capture and descriptor are released when this
    // function returns.
    if (!created->thread_) return kNoResources;
    *stream = std::move(created);
    return kOk;
}

CameraStream::~CameraStream() {
    stop();
}

void CameraStream::stop() {
    if (thread_) thread_->stop();
}

}  // namespace lookout
