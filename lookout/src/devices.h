// Cameras through V4L2, microphones and loudspeakers through ALSA, and watches on /dev for devices
// that come and go.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format.h"
#include "watch.h"

namespace lookout {

// Results of the integer entry points.
enum Code : int32_t {
    kOk = 0,
    kNotFound = -1,      // no such camera, microphone or loudspeaker
    kBadArgument = -2,   // missing identifier, or a frame size that is not "WxH"
    kCannotOpen = -3,    // the device exists but does not open (busy, permission)
    kNoStream = -4,      // the device opens but gives no frame in a format we can convert
    kNotSupported = -5,  // the system has no default-device setting to change
    kNoResources = -6,   // a thread or memory could not be had
};

// ---- cameras (V4L2) ----

// Video capture devices under /dev, by node number; id is the device path, name the driver's card
// name.
std::vector<Device> list_cameras();
// A camera by device path or by name (the first one of that name).
std::optional<Device> find_camera(const std::string& id_or_name);
std::vector<Resolution> camera_resolutions(const std::string& path);
enum class Probe { kCamera, kNotCamera, kUnavailable };
// Whether the node at `path` is a video capture device, and its name when it is.
Probe probe_camera(const std::string& path, std::string* name);
// Opens the camera, streams, and waits for one frame.
int test_camera(const std::string& path);

// Writes every frame as RGBA, `width` x `height`, into `buffer` until it is stopped.
class CameraStream : public Watch {
  public:
    static int open(const std::string& path, uint32_t width, uint32_t height, uint8_t* buffer,
                    std::shared_ptr<CameraStream>* stream);
    ~CameraStream() override;
    void stop() override;

  private:
    CameraStream() = default;
    std::shared_ptr<ThreadWatch> thread_;
};

// ---- microphones and loudspeakers (ALSA) ----

// Hardware PCM devices of every sound card; id "hw:C,D", name "card name: device name".
std::vector<Device> list_pcm_devices(bool capture);
// Null when the microphone is not one of the capture devices or does not open.
std::shared_ptr<Watch> start_level_watch(const std::string& id, std::function<void(double)> level);

// ---- device events ----

// Camera nodes appearing and disappearing under /dev.
std::shared_ptr<Watch> start_camera_watch(std::function<void(std::string)> event);
// PCM nodes appearing and disappearing under /dev/snd.
std::shared_ptr<Watch> start_audio_watch(std::function<void(std::string)> event);

}  // namespace lookout
