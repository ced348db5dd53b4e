/*
 * Gives every fuzz harness a way to report a broken expectation and one private folder per
 * process. On the first call, private_dir makes a uniquely named folder with run, registry and
 * logs subfolders, in /dev/shm when it is writable and in the temp folder otherwise. It then
 * points the TESSAN_ environment variables at that folder and opens a listener whose port becomes
 * TESSAN_HOST_PORT. root and listener keep the result for every later call, and host_listener runs
 * that setup first.
 */
#include "tests/fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/socket.h"

namespace tessan::fuzz {

namespace fs = std::filesystem;

void fail(const char* harness, const std::string& what) {
    // The message is flushed before abort, since abort may not flush stdio buffers.
    std::fprintf(stderr, "fuzz %s: %s\n", harness, what.c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {

// A non-null root marks that setup ran; it is never deleted, so remove_root can still read it at
// exit.
std::string* root = nullptr;
int listener = -1;

void remove_root() {
    if (!root) return;
    std::error_code ec;
    // The error_code overload means a failed removal is ignored instead of throwing.
    fs::remove_all(*root, ec);
}

}  // namespace

const std::string& private_dir() {
    if (root) return *root;
    std::random_device random;
    // TESSAN_FUZZ_TAG (set by scripts/fuzz.sh) begins every name, so that what a crashed run
    // leaves behind can be found and removed.
    const char* tag = getenv("TESSAN_FUZZ_TAG");
    // Two random draws follow the tag, for example "fuzz-12345678987654321", so that runs at the
    // same time get different names.
    const std::string token = std::string(tag && *tag ? tag : "fuzz") + "-" +
                              std::to_string(random()) + std::to_string(random());
    // Memory-backed when there is such a folder: harnesses create and remove files per input.
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    const fs::path base = fs::is_directory(shm, ec) && access(shm.c_str(), W_OK) == 0
                              ? shm
                              : fs::temp_directory_path();
    fs::path dir = base / ("tessan-" + token);
    fs::create_directories(dir / "run", ec);
    fs::create_directories(dir / "registry", ec);
    fs::create_directories(dir / "logs", ec);
    if (ec) fail("support", "cannot create " + dir.string() + ": " + ec.message());
    root = new std::string(dir.string());
    setenv("TESSAN_NAMESPACE", token.c_str(), 1);
    setenv("TESSAN_RUNTIME_DIR", (dir / "run").c_str(), 1);
    setenv("TESSAN_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    setenv("TESSAN_LOG_DIR", (dir / "logs").c_str(), 1);
    unsetenv("TESSAN_SYNTHETIC_CAMERAS");
    int error = 0;
    // Port 0 lets the system choose a free port, which tcp_local_port then reads back.
    listener = tessan::platform::tcp_listen(0, &error);
    if (listener == tessan::platform::kInvalidSocket)
        fail("support", "cannot listen for the host port: " + std::to_string(error));
    setenv("TESSAN_HOST_PORT", std::to_string(tessan::platform::tcp_local_port(listener)).c_str(),
           1);
    // This is registered only once, because later calls return early at the root check.
    std::atexit(remove_root);
    return *root;
}

int host_listener() {
    // Runs setup first, so listener is valid even when this is the first call.
    private_dir();
    return listener;
}

}  // namespace tessan::fuzz
