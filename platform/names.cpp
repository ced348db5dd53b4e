#include "platform/names.h"

#include <cerrno>
#include <cstdlib>

namespace tessan::platform {

std::string namespaced(const std::string& name) {
    std::string ns = get_env("TESSAN_NAMESPACE");
    if (ns.empty()) return name;
    return ns + "." + name;
}

uint16_t host_port() {
    constexpr uint16_t kDefault = 61500;
    std::string text = get_env("TESSAN_HOST_PORT");
    if (text.empty()) return kDefault;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // A malformed override must not silently send traffic to some other port.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value <= 0 || value > 65535) {
        return kDefault;
    }
    return static_cast<uint16_t>(value);
}

}  // namespace tessan::platform
