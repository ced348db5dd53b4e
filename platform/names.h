// Linux names of the objects the host owns. Every named pipe, section and window goes through
// these rules so that TESSAN_NAMESPACE keeps side-by-side runs apart; outside tools rely on them.
#pragma once
#include <cstdint>
#include <string>

namespace tessan::platform {

// Value of an environment variable, or `fallback` when it is unset or empty.
std::string get_env(const char* name, const std::string& fallback = {});

// "NS.name" when TESSAN_NAMESPACE=NS is set, else `name` unchanged.
std::string namespaced(const std::string& name);

// $TESSAN_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else "/tmp"; no trailing slash.
std::string runtime_dir();

// Socket path of the pipe called `name` (for example "tessan-status").
std::string pipe_socket_path(const std::string& name);

// POSIX shared-memory object name of the section called `name`: "/" + namespaced(name).
std::string shm_object_name(const std::string& name);

// Abstract socket name (without the leading NUL) of the window titled `title` (UTF-8).
std::string window_socket_name(const std::string& title);

// $TESSAN_REGISTRY_DIR, else ~/.local/share/tessan/registry.
std::string registry_dir();

// $TESSAN_HOST_PORT, else 61500.
uint16_t host_port();

}  // namespace tessan::platform
