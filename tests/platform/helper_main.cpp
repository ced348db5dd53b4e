// Helper process for the platform tests: each mode plays the other side of one service.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/names.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/thread.h"
#include "platform/window.h"

using namespace tessan::platform;

namespace {

// Connects to the pipe, reads one request and answers with "echo:" + request.
int pipe_client(const std::string& name) {
    int error = 0;
    PipeHandle pipe = pipe_open(name, &error);
    if (pipe == kInvalidPipe) {
        std::printf("open failed %d\n", error);
        return 10;
    }
    char request[64];
    size_t got = 0;
    if (!pipe_read(pipe, request, sizeof(request), &got, &error)) return 11;
    std::string answer = "echo:" + std::string(request, got);
    if (!pipe_write(pipe, answer.data(), answer.size(), &error)) return 12;
    // Wait for the server to close its end: a read then ends with EPIPE.
    char rest[8];
    bool more = pipe_read(pipe, rest, sizeof(rest), &got, &error);
    pipe_close(pipe);
    return !more && error == kErrorBrokenPipe ? 0 : 13;
}

// Checks the pattern the test wrote into the section, then stamps the last byte.
int shm_check(const std::string& name, size_t size) {
    int error = 0;
    ShmHandle handle = shm_open_existing(name, ShmAccess::Write, &error);
    if (!handle.valid()) return 20;
    if (shm_size(handle) != static_cast<long long>(size)) return 21;
    auto* view = static_cast<unsigned char*>(shm_map(handle, ShmAccess::Write, 0, size, &error));
    if (!view) return 22;
    for (size_t i = 0; i + 1 < size; ++i) {
        if (view[i] != static_cast<unsigned char>(i * 7 + 3)) return 23;
    }
    view[size - 1] = 0xA5;
    shm_unmap(view, size);
    shm_close(handle);
    return 0;
}

// Shows the marker, says so on stdout, and lives until killed (or a safety time-out).
int window(const std::string& title) {
    WindowMarker marker;
    if (!marker.show(title)) return 30;
    std::printf("shown\n");
    std::fflush(stdout);
    sleep_ms(20000);
    return 31;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = program_arguments(argc, argv);
    if (args.size() < 2) return 2;
    const std::string& mode = args[1];
    if (mode == "pipe-client" && args.size() == 3) return pipe_client(args[2]);
    if (mode == "shm-check" && args.size() == 4)
        return shm_check(args[2], std::strtoul(args[3].c_str(), nullptr, 10));
    if (mode == "window" && args.size() == 3) return window(args[2]);
    if (mode == "exit" && args.size() == 3) std::exit(std::atoi(args[2].c_str()));
    if (mode == "sleep") {
        sleep_ms(20000);
        return 0;
    }
    if (mode == "print" && args.size() >= 3) {
        std::printf("%s\n", args[2].c_str());
        std::fflush(stdout);  // before the lines on the unbuffered stderr
        for (size_t i = 3; i < args.size(); ++i) {
            const std::string value = get_env(args[i].c_str(), "(unset)");
            std::fprintf(stderr, "%s=%s\n", args[i].c_str(), value.c_str());
        }
        return 0;
    }
    return 2;
}
