// Real video capture devices of the machine. Not installed for clients.
#pragma once

#include <string>
#include <vector>

namespace tessan::dshow::detail {

struct CaptureDevice {
    std::string name;  // the driver's card name, UTF-8
    std::string path;  // "/dev/videoN"
};

// Every /dev/videoN that reports video capture, in ascending N.
std::vector<CaptureDevice> list_capture_devices();

}  // namespace tessan::dshow::detail
