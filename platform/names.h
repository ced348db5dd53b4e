// Names of the objects the host owns, and the environment they are read from. Every named pipe,
// section and window goes through these rules so that TESSAN_NAMESPACE keeps side-by-side runs
// apart; outside tools rely on them.
//
//            pipe "tessan-status"                section "tessan-camera"   window title T
//   Windows  \\?\pipe\NS.tessan-status           NS.tessan-camera          NS.T
//   POSIX    $TESSAN_RUNTIME_DIR/NS.tessan-status /NS.tessan-camera        abstract socket
//                                                                          tessan-window/NS.T
#pragma once
#include <cstdint>
#include <string>

namespace tessan::platform {

// Value of an environment variable (UTF-8), or `fallback` when it is unset or empty.
std::string get_env(const char* name, const std::string& fallback = {});
// Sets (or, with set_env(name, nullptr), removes) a variable of this process's environment, as
// seen by get_env, the C runtime and the children started afterwards.
bool set_env(const char* name, const char* value);

// "NS.name" when TESSAN_NAMESPACE=NS is set, else `name` unchanged.
std::string namespaced(const std::string& name);

// POSIX: $TESSAN_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else "/tmp"; no trailing slash.
// Windows (pipes live in the pipe file system): $TESSAN_RUNTIME_DIR, else the user's temporary
// folder.
std::string runtime_dir();

// The system's name of the pipe called `name` (for example "tessan-status"): the socket path on
// POSIX, "\\?\pipe\" and the namespaced name on Windows.
std::string pipe_socket_path(const std::string& name);

// The system's name of the section called `name`: "/" + namespaced(name) for POSIX shared
// memory, namespaced(name) for a Windows file mapping.
std::string shm_object_name(const std::string& name);

// What identifies the window titled `title` (UTF-8): the abstract socket name (without the
// leading NUL) on POSIX, the namespaced title itself on Windows.
std::string window_socket_name(const std::string& title);

// $TESSAN_REGISTRY_DIR, else ~/.local/share/tessan/registry (%LOCALAPPDATA% on Windows): the
// file-backed registry of the stand-in DirectShow runtime.
std::string registry_dir();

// $TESSAN_HOST_PORT, else 61500.
uint16_t host_port();

}  // namespace tessan::platform
