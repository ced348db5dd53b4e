// libLookout.so: the device library's entry points on Linux. Texts and codes are described in
// lookout/README.md.
#include "lookout/lookout.h"

#include <mutex>

#include "devices.h"

namespace {

// Null and empty strings are both treated as a missing argument.
bool has_text(const char* text) {
    return text && *text;
}

// The one camera that writes into a caller's buffer. Never destroyed: a stream still running
// while the process exits must not find its state gone.
struct BufferState {
    std::mutex lock;
    std::shared_ptr<lookout::CameraStream> stream;
};

// Created on the first call; the static's initialization runs once even when first calls race, and
// the pointer is never freed.
BufferState& buffer_state() {
    static BufferState* state = new BufferState();
    return *state;
}

// Only reports: a known PCM id gives kNotSupported since no setting is changed, an unknown one
// kNotFound; ids are matched exactly as "hw:C,D", not by name.
int32_t default_device_answer(const char* id, bool capture) {
    if (!has_text(id)) return lookout::kBadArgument;
    for (const lookout::Device& d : lookout::list_pcm_devices(capture))
        if (d.id == id) return lookout::kNotSupported;
    return lookout::kNotFound;
}

}  // namespace

LOOKOUT_API lookout::Handle LookoutStart(lookout::TextCallback callback) {
    return lookout::to_handle(lookout::start_camera_watch(std::move(callback)));
}

LOOKOUT_API void LookoutStop(lookout::Handle handle) {
    lookout::stop_handle(handle);
}

LOOKOUT_API std::string GetCameraResolutions(const std::string& camera) {
    auto found = lookout::find_camera(camera);
    // An unknown camera gives the empty object "{}" rather than an error code.
    if (!found) return "{}";
    return lookout::resolutions_json(*found, lookout::camera_resolutions(found->id));
}

LOOKOUT_API int GetAvailableCamera(std::string& list) {
    list = lookout::device_list_json(lookout::list_cameras());
    return lookout::kOk;
}

LOOKOUT_API int32_t OpenCamera(const char* camera) {
    if (!has_text(camera)) return lookout::kBadArgument;
    // The camera may be given by path or card name; it is opened only for the test.
    auto found = lookout::find_camera(camera);
    if (!found) return lookout::kNotFound;
    return lookout::test_camera(found->id);
}

LOOKOUT_API int32_t OpenCameraBuffer(const char* camera, const char* size, unsigned char* buffer) {
    uint32_t width = 0, height = 0;
    if (!has_text(camera) || !buffer || !lookout::parse_frame_size(size, &width, &height))
        return lookout::kBadArgument;
    BufferState& state = buffer_state();
    // The lock is held from stopping the old stream through opening the new one, so concurrent
    // calls cannot leave two streams writing.
    std::lock_guard<std::mutex> lock(state.lock);
    // The previous stream is stopped first, even when the new camera then turns out not to exist,
    // and this also frees the device before the same camera is reopened.
    if (state.stream) {
        state.stream->stop();
        state.stream.reset();
    }
    auto found = lookout::find_camera(camera);
    if (!found) return lookout::kNotFound;
    // On success frames are written into `buffer` on another thread until CloseCameraBuffer or the
    // next call, so it must hold width*height*4 bytes and outlive the stream.
    return lookout::CameraStream::open(found->id, width, height, buffer, &state.stream);
}

LOOKOUT_API int CloseCameraBuffer() {
    BufferState& state = buffer_state();
    std::lock_guard<std::mutex> lock(state.lock);
    if (state.stream) {
        state.stream->stop();
        state.stream.reset();
    }
    return lookout::kOk;
}

LOOKOUT_API lookout::Handle StartCheckMicrophone(const char* microphone,
                                                 lookout::LevelCallback callback) {
    // The handle is also null when start_level_watch returns null.
    if (!has_text(microphone)) return nullptr;
    return lookout::to_handle(lookout::start_level_watch(microphone, std::move(callback)));
}

LOOKOUT_API void StopCheckMicrophone(lookout::Handle handle) {
    lookout::stop_handle(handle);
}

LOOKOUT_API int32_t SetDefaultMicrophone(const char* microphone) {
    return default_device_answer(microphone, true);
}

LOOKOUT_API lookout::Handle StartCheckDevAudio(lookout::TextCallback callback) {
    return lookout::to_handle(lookout::start_audio_watch(std::move(callback)));
}

LOOKOUT_API void StopCheckDevAudio(lookout::Handle handle) {
    lookout::stop_handle(handle);
}

LOOKOUT_API int GetAvailableLoudspeaker(std::string& list) {
    list = lookout::device_list_json(lookout::list_pcm_devices(false));
    return lookout::kOk;
}

LOOKOUT_API int32_t SetDefaultLoudspeaker(const char* loudspeaker) {
    return default_device_answer(loudspeaker, false);
}

LOOKOUT_API int GetAvailableMicrophoneList(std::string& list) {
    list = lookout::device_list_json(lookout::list_pcm_devices(true));
    return lookout::kOk;
}
