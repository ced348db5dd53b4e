// What every fuzz harness shares: a reader that turns the fuzzer's bytes into structured choices,
// a failure report that makes the fuzzer keep the input, and a private set of named objects.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessan::fuzz {

// Structured values drawn from the front of the input. Past the end every read yields zeros (or
// nothing), so any input, however short, describes one complete run.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    size_t remaining() const { return empty() ? 0 : size_ - at_; }

    uint8_t byte() { return empty() ? 0 : data_[at_++]; }
    bool flag() { return (byte() & 1) != 0; }
    // Little-endian; each read is its own statement so every compiler takes the bytes in order.
    uint16_t u16() {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | static_cast<uint32_t>(u16()) << 16;
    }
    uint64_t u64() {
        const uint64_t low = u32();
        return low | static_cast<uint64_t>(u32()) << 32;
    }

    // Up to n bytes (fewer when the input ends first).
    std::vector<uint8_t> bytes(size_t n) {
        const size_t take = n < remaining() ? n : remaining();
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + take);
        at_ += take;
        return out;
    }
    // A length byte, then that many bytes (at most max).
    std::vector<uint8_t> sized_bytes(size_t max) {
        const size_t n = byte();
        return bytes(n < max ? n : max);
    }
    std::string sized_text(size_t max) {
        const std::vector<uint8_t> b = sized_bytes(max);
        return std::string(b.begin(), b.end());
    }
    std::vector<uint8_t> rest() { return bytes(remaining()); }

    template <typename T, size_t N>
    const T& pick(const T (&table)[N]) {
        return table[byte() % N];
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Reports a broken expectation of a harness and aborts, so that the fuzzer keeps the input as a
// crash and the replay test fails on it.
[[noreturn]] void fail(const char* harness, const std::string& what);

// The private folder of this process, with the environment pointing every named object there
// (namespace, runtime, registry and log folders) and the host port at host_listener(). Set up on
// the first call, before anything that reads the environment runs; removed when the process exits.
const std::string& private_dir();

// A socket listening on 127.0.0.1 at the host port of this process (TESSAN_HOST_PORT); nobody
// connects to it unless a harness shows the host's windows.
int host_listener();

}  // namespace tessan::fuzz

#define FUZZ_CHECK(harness, condition, what)                   \
    do {                                                       \
        if (!(condition)) ::tessan::fuzz::fail(harness, what); \
    } while (0)
