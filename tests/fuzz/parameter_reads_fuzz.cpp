// The receive thread of TessanProcess, end to end over a real stream socket: any bytes, written in
// pieces of any length (0 to 255 bytes each, a length byte before each piece), every piece taken
// by the thread's reads (at most 128 bytes each) before the next is written. Whatever arrives,
// the thread must never read or write outside its buffer, must apply exactly the whole parameter
// messages a read holds, and must stop with runFlags 0 when the host closes the pipe.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "effect_process/ffm_info.h"
#include "effect_process/pipe_channel.h"
#include "platform/pipe.h"
#include "platform/thread.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace platform = tessan::platform;
using tessan::fuzz::Input;

constexpr const char* kName = "parameter_reads";
constexpr size_t kReadSize = 128;  // the receive thread's buffer
constexpr size_t kMessageSize = 32;
// A value no message can produce (a flags byte is sign-extended from 8 bits).
constexpr int32_t kUntouched = 0x5A5A;
constexpr int kWaitMs = 5000;

// What the thread does with one read of `n` bytes, as the host sees it: reads of 10 bytes or
// fewer are dropped; a read holding whole messages applies each in turn; any other length is one
// message of the wrong length and applies nothing. A message applies when its bytes 0 and 3 are
// 'T' and 'S'; it sets runFlags to its flags byte, sign-extended.
void expect_read(const uint8_t* bytes, size_t n, int32_t* flags) {
    if (n <= 10 || n % kMessageSize != 0) return;
    for (size_t at = 0; at < n; at += kMessageSize) {
        const uint8_t* m = bytes + at;
        if (m[0] == 'T' && m[3] == 'S') *flags = static_cast<int8_t>(m[6]);
    }
}

// The receive thread, with its kernel thread id published so that its state can be read.
struct Receiver {
    FFmInfo* info;
    std::atomic<long> tid{0};
};

int receiver_entry(void* arg) {
    auto* receiver = static_cast<Receiver*>(arg);
    receiver->tid.store(syscall(SYS_gettid));
    return ReceiveThreadFunction(receiver->info);
}

// True while the thread waits inside a socket read. A read that has taken bytes returns instead
// of waiting, so a waiting read has taken none: every earlier byte went to earlier reads, whose
// messages are applied.
bool waiting_in_read(long tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(file >> number)) return false;  // "running"
    return number == SYS_recvfrom;
}

// Waits until the thread has taken every byte written so far and is back in its next read. Only
// then may the next piece be written: a read still under way would take it too.
void wait_idle(int reader, const Receiver& receiver) {
    const int64_t deadline = platform::now_ms() + kWaitMs;
    for (;;) {
        int waiting = 0;
        if (ioctl(reader, FIONREAD, &waiting) != 0) tessan::fuzz::fail(kName, "FIONREAD failed");
        const long tid = receiver.tid.load();
        if (waiting == 0 && tid != 0 && waiting_in_read(tid)) return;
        if (platform::now_ms() > deadline) tessan::fuzz::fail(kName, "the thread stopped reading");
        platform::yield_thread();
    }
}

void check_flags(const FFmInfo& info, int32_t expected, const char* when) {
    if (info.runFlags.load() != expected) {
        tessan::fuzz::fail(kName, std::string(when) + ": runFlags is " +
                                      std::to_string(info.runFlags.load()) + ", expected " +
                                      std::to_string(expected));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tessan::fuzz::private_dir();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) tessan::fuzz::fail(kName, "socketpair");
    const platform::PipeHandle process = ends[0];
    const platform::PipeHandle host = ends[1];

    // No effect engine: the thread applies each message at once, without waiting for a matting
    // thread, so every piece costs microseconds.
    FFmInfo info;
    info.pipeStatus = process;
    info.runFlags.store(kUntouched);
    Receiver receiver;
    receiver.info = &info;
    platform::Thread thread;
    if (!thread.start(receiver_entry, &receiver)) tessan::fuzz::fail(kName, "thread start");

    Input input(data, size);
    int32_t expected = kUntouched;
    while (!input.empty()) {
        const std::vector<uint8_t> piece = input.sized_bytes(255);
        if (piece.empty()) continue;
        int error = 0;
        if (!platform::pipe_write(host, piece.data(), piece.size(), &error))
            tessan::fuzz::fail(kName, "write failed: " + std::to_string(error));
        // One write is queued whole, so the thread's reads cut it at 128 bytes.
        for (size_t at = 0; at < piece.size(); at += kReadSize) {
            const size_t n = piece.size() - at < kReadSize ? piece.size() - at : kReadSize;
            expect_read(piece.data() + at, n, &expected);
        }
        wait_idle(process, receiver);
        check_flags(info, expected, "after a piece");
    }

    // The host closes its end: the thread stops and tells the frame loop to end.
    platform::pipe_close(host);
    if (thread.join() != 0) tessan::fuzz::fail(kName, "the thread did not return 0");
    if (info.runFlags.load() != 0) tessan::fuzz::fail(kName, "runFlags not cleared on close");
    platform::pipe_close(process);
    return 0;
}
