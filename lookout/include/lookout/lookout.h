// Entry points of the Lookout device library, as the periscope addon binds them by name at run
// time. They are exported unmangled (extern "C") but take and return C++ standard-library objects,
// so the library and its caller must be built with the same compiler and standard library.
//
// A monitor handle is a shared pointer to an object only the library knows. An empty handle from a
// start function means nothing is being watched; every stop function accepts an empty handle and a
// handle that was stopped before. Callbacks may be called on any thread of the library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#if defined(__clang__)
// C++ types behind C linkage are the point of this interface.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

#define LOOKOUT_API extern "C" __attribute__((visibility("default")))

namespace lookout {
using Handle = std::shared_ptr<void>;
using TextCallback = std::function<void(std::string)>;
using LevelCallback = std::function<void(double)>;
}  // namespace lookout

// Camera add/remove events; each event is one JSON text.
LOOKOUT_API lookout::Handle LookoutStart(lookout::TextCallback callback);
LOOKOUT_API void LookoutStop(lookout::Handle handle);
// Resolutions of one camera, by name or device path; "{}" when there is no such camera.
LOOKOUT_API std::string GetCameraResolutions(const std::string& camera);
// Fills `list` (which holds "[]" on entry) with the cameras as a JSON array.
LOOKOUT_API int GetAvailableCamera(std::string& list);
// Tests that the camera opens and streams.
LOOKOUT_API int32_t OpenCamera(const char* camera);
// Streams RGBA frames of the size `size` names ("WxH") into `buffer` until CloseCameraBuffer.
LOOKOUT_API int32_t OpenCameraBuffer(const char* camera, const char* size, unsigned char* buffer);
LOOKOUT_API int CloseCameraBuffer();
// Level of one microphone, reported repeatedly.
LOOKOUT_API lookout::Handle StartCheckMicrophone(const char* microphone,
                                                 lookout::LevelCallback callback);
LOOKOUT_API void StopCheckMicrophone(lookout::Handle handle);
LOOKOUT_API int32_t SetDefaultMicrophone(const char* microphone);
// Microphone and loudspeaker add/remove events; each event is one JSON text.
LOOKOUT_API lookout::Handle StartCheckDevAudio(lookout::TextCallback callback);
LOOKOUT_API void StopCheckDevAudio(lookout::Handle handle);
LOOKOUT_API int GetAvailableLoudspeaker(std::string& list);
LOOKOUT_API int32_t SetDefaultLoudspeaker(const char* loudspeaker);
LOOKOUT_API int GetAvailableMicrophoneList(std::string& list);

// Pointer types of the entry points, for callers that resolve them by name.
namespace lookout {
using LookoutStartFn = decltype(&::LookoutStart);
using LookoutStopFn = decltype(&::LookoutStop);
using GetCameraResolutionsFn = decltype(&::GetCameraResolutions);
using GetAvailableCameraFn = decltype(&::GetAvailableCamera);
using OpenCameraFn = decltype(&::OpenCamera);
using OpenCameraBufferFn = decltype(&::OpenCameraBuffer);
using CloseCameraBufferFn = decltype(&::CloseCameraBuffer);
using StartCheckMicrophoneFn = decltype(&::StartCheckMicrophone);
using StopCheckMicrophoneFn = decltype(&::StopCheckMicrophone);
using SetDefaultMicrophoneFn = decltype(&::SetDefaultMicrophone);
using StartCheckDevAudioFn = decltype(&::StartCheckDevAudio);
using StopCheckDevAudioFn = decltype(&::StopCheckDevAudio);
using GetAvailableLoudspeakerFn = decltype(&::GetAvailableLoudspeaker);
using SetDefaultLoudspeakerFn = decltype(&::SetDefaultLoudspeaker);
using GetAvailableMicrophoneListFn = decltype(&::GetAvailableMicrophoneList);
}  // namespace lookout

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
