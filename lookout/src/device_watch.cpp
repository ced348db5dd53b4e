/*
 * Reports cameras and sound devices that are added or removed, by watching directory entries with
 * inotify. DirectoryWatch holds one inotify descriptor, maps each watch descriptor to its
 * directory, and turns raw events into Change records. Each start function first takes a snapshot
 * of the devices present. It then hands a DirectoryWatch and that snapshot to a ThreadWatch
 * thread. The thread waits on the descriptor, probes new nodes with retries while they are not
 * ready yet, and emits a JSON event for each device it identifies or already knew. Removals are
 * reported only for devices in the thread's map.
 */
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "devices.h"

namespace lookout {

namespace {

struct Change {
    std::string dir;
    std::string name;
    bool added;
    bool is_dir;
};

// Creation and removal of entries in a few directories.
class DirectoryWatch {
  public:
    // Non-blocking, so read_changes can drain events until read fails. If init fails, fd_ is
    // negative and add refuses every directory.
    DirectoryWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~DirectoryWatch() {
        if (fd_ >= 0) close(fd_);
    }
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    int fd() const { return fd_; }

    bool add(const std::string& dir) {
        if (fd_ < 0) return false;
        // IN_ONLYDIR makes the call fail for a path that is not a directory.
        int wd = inotify_add_watch(
            fd_, dir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR);
        if (wd < 0) return false;
        dirs_[wd] = dir;
        return true;
    }

    bool watching(const std::string& dir) const {
        for (const auto& d : dirs_)
            if (d.second == dir) return true;
        return false;
    }

    // Reads repeatedly until no data is left (EAGAIN ends the loop), so one call drains every
    // queued event. An interrupted read is retried.
    std::vector<Change> read_changes() {
        std::vector<Change> changes;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Each record is the fixed header plus len bytes of name. The offset is advanced
                // before any continue, so skipped events do not stall the loop.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // The kernel dropped the watch, for example because the directory was removed.
                // Erasing it lets watching() answer false, so the directory can be added again
                // later.
                if (event->mask & IN_IGNORED) {
                    dirs_.erase(event->wd);
                    continue;
                }
                auto dir = dirs_.find(event->wd);
                // Events with len 0 concern the watched directory itself, not an entry in it.
                if (dir == dirs_.end() || event->len == 0) continue;
                // A rename counts as a removal from the old directory and an addition to the new
                // one.
                bool added = event->mask & (IN_CREATE | IN_MOVED_TO);
                bool removed = event->mask & (IN_DELETE | IN_MOVED_FROM);
                if (!added && !removed) continue;
                changes.push_back(
                    {dir->second, std::string(event->name), added, (event->mask & IN_ISDIR) != 0});
            }
        }
        return changes;
    }

  private:
    int fd_;
    std::map<int, std::string> dirs_;
};

void emit(const std::function<void(std::string)>& event, std::string text) {
    try {
        event(std::move(text));
    } catch (...) {
        // The caller's failure is not the watch's: keep watching.
    }
}

// A node appears before udev has set it up: try for a couple of seconds.
constexpr int kProbeTries = 20;
constexpr int kProbePauseMs = 100;

}  // namespace

// A removal is reported only for a path in known. A node that never probed as a camera therefore
// produces no event when it goes.
std::shared_ptr<Watch> start_camera_watch(std::function<void(std::string)> event) {
    auto dirs = std::make_shared<DirectoryWatch>();
    if (!event || !dirs->add("/dev")) return nullptr;
    std::map<std::string, std::string> known;
    for (const Device& d : list_cameras()) known[d.id] = d.name;
    return ThreadWatch::start([dirs, known, event = std::move(event)](StopSignal& signal) mutable {
        // The -1 timeout blocks until the descriptor is readable or the signal intervenes. Any
        // answer that is not positive ends the thread.
        while (signal.wait(dirs->fd(), POLLIN, -1) > 0) {
            for (const Change& change : dirs->read_changes()) {
                if (change.is_dir || !is_video_node(change.name)) continue;
                std::string path = change.dir + "/" + change.name;
                if (!change.added) {
                    auto found = known.find(path);
                    if (found == known.end()) continue;
                    emit(event, device_event_json("removed", "", Device{path, found->second}));
                    known.erase(found);
                    continue;
                }
                std::string name;
                Probe probe = Probe::kUnavailable;
                // Up to 20 probes, 100 ms apart, which is about 2 s. Only kUnavailable is retried,
                // and only kCamera is recorded and announced. A negative wait during a pause ends
                // the thread.
                for (int i = 0; i < kProbeTries; ++i) {
                    probe = probe_camera(path, &name);
                    if (probe != Probe::kUnavailable) break;
                    if (signal.wait(-1, 0, kProbePauseMs) < 0) return;
                }
                if (probe != Probe::kCamera) continue;
                known[path] = name;
                emit(event, device_event_json("added", "", Device{path, name}));
            }
        }
    });
}

// Sound nodes live under /dev/snd. Watching /dev as well catches that directory being created
// after the watch starts.
std::shared_ptr<Watch> start_audio_watch(std::function<void(std::string)> event) {
    const std::string kSnd = "/dev/snd";
    auto dirs = std::make_shared<DirectoryWatch>();
    if (!event || !dirs->add("/dev")) return nullptr;
    dirs->add(kSnd);  // absent on a machine without sound cards until the first one arrives
    // Key: "c" or "p" followed by the id.
    std::map<std::string, std::string> known;
    for (bool capture : {true, false})
        for (const Device& d : list_pcm_devices(capture))
            known[(capture ? "c" : "p") + d.id] = d.name;

    // [=] copies dirs, kSnd and known into the thread. mutable lets the thread update its own
    // known map.
    return ThreadWatch::start([=, event = std::move(event)](StopSignal& signal) mutable {
        // Returns false only when the stop signal cuts a probe pause short, which ends the thread.
        // Nodes that do not parse as PCM nodes are ignored.
        auto on_node = [&](const std::string& node, bool added) {
            int card = 0, device = 0;
            bool capture = false;
            if (!parse_pcm_node(node, &card, &device, &capture)) return true;
            std::string id = pcm_id(card, device);
            std::string key = (capture ? "c" : "p") + id;
            const char* type = capture ? "microphone" : "loudspeaker";
            if (!added) {
                auto found = known.find(key);
                if (found == known.end()) return true;
                emit(event, device_event_json("removed", type, Device{id, found->second}));
                known.erase(found);
                return true;
            }
            // An already known key gives no second added event, for example for a node seen by
            // both the directory scan and an event.
            if (known.count(key)) return true;
            std::string name;
            // Retries until ALSA lists the device. After 20 failed tries the device is still
            // recorded and announced, with an empty name.
            for (int i = 0; i < kProbeTries && name.empty(); ++i) {
                for (const Device& d : list_pcm_devices(capture))
                    if (d.id == id) name = d.name;
                if (name.empty() && signal.wait(-1, 0, kProbePauseMs) < 0) return false;
            }
            known[key] = name;
            emit(event, device_event_json("added", type, Device{id, name}));
            return true;
        };
        while (signal.wait(dirs->fd(), POLLIN, -1) > 0) {
            for (const Change& change : dirs->read_changes()) {
                // Entries created between the directory appearing and the watch taking hold
                // produce no events, so they are scanned here. The known check in on_node drops
                // duplicates, and a failed directory iterator yields nothing.
                if (change.dir == "/dev" && change.name == "snd" && change.is_dir && change.added &&
                    !dirs->watching(kSnd) && dirs->add(kSnd)) {
                    // Nodes made before the watch took hold.
                    std::error_code error;
                    for (const auto& e : std::filesystem::directory_iterator(kSnd, error))
                        if (!on_node(e.path().filename().string(), true)) return;
                    continue;
                }
                if (change.dir == kSnd && !on_node(change.name, change.added)) return;
            }
        }
    });
}

}  // namespace lookout
