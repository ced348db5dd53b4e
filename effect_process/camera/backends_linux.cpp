// The cameras of Linux, in the order they are asked: the declared file and synthetic cameras,
// then V4L2, which takes any other name.
#include "effect_process/camera/backends.h"

const CameraBackend* const kCameraBackends[] = {&kFileCamera, &kSyntheticCamera, &kV4l2Camera,
                                                nullptr};
