// The test build's call hooks: the call record and the calls made to fail (call_record.h).
#include "effect_sdk/testing/call_record.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "effect_sdk/call_hooks.h"

// Default visibility keeps these test entry points exported from the shared test build even when
// other symbols are hidden.
#define TESSAN_TEST_API extern "C" __attribute__((visibility("default")))

namespace tessan::effect {

namespace {

// This one mutex guards every global below, both in the hooks and in the C test API.
std::mutex g_mutex;
bool g_recording = false;
std::string g_record;
std::string g_failing;
std::map<std::string, int> g_counts;

// Whether `list` (comma separated) names `call` outright or as "call#n".
bool listed(const std::string& list, const char* call, int n) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.erase(item.begin());
        while (!item.empty() && item.back() == ' ') item.pop_back();
        const size_t hash = item.find('#');
        if (hash == std::string::npos) {
            if (item == call) return true;
        } else if (item.compare(0, hash, call) == 0 && hash == std::strlen(call)) {
            if (std::atoi(item.c_str() + hash + 1) == n) return true;
        }
        start = end + 1;
    }
    return false;
}

void append(const char* call, const std::string& args) {
    if (!g_recording) return;
    g_record += call;
    if (!args.empty()) {
        g_record += ' ';
        g_record += args;
    }
    g_record += '\n';
}

}  // namespace

// Every call is counted even with recording off, so "#N" numbers calls since the last reset. The
// result is true when this call must fail.
bool enter(const char* call, const std::string& args) {
    std::lock_guard<std::mutex> lock(g_mutex);
    append(call, args);
    const int n = ++g_counts[call];
    return !g_failing.empty() && listed(g_failing, call, n);
}

// Appends without counting, so it never shifts the "#N" numbering.
void record(const char* call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    append(call, std::string());
}

}  // namespace tessan::effect

namespace fx = tessan::effect;

TESSAN_TEST_API void tessan_effect_record_enable(int on) {
    std::lock_guard<std::mutex> lock(fx::g_mutex);
    fx::g_recording = on != 0;
}

TESSAN_TEST_API void tessan_effect_record_reset() {
    std::lock_guard<std::mutex> lock(fx::g_mutex);
    fx::g_record.clear();
    fx::g_counts.clear();
}

TESSAN_TEST_API size_t tessan_effect_record_read(char* buffer, size_t size) {
    std::lock_guard<std::mutex> lock(fx::g_mutex);
    const std::string& r = fx::g_record;
    if (buffer != nullptr && size > 0) {
        // At most size - 1 bytes are copied and then terminated. The full length is returned so a
        // caller can see truncation and retry with a larger buffer.
        const size_t n = r.size() < size - 1 ? r.size() : size - 1;
        std::memcpy(buffer, r.data(), n);
        buffer[n] = '\0';
    }
    return r.size();
}

TESSAN_TEST_API void tessan_effect_fail_calls(const char* list) {
    std::lock_guard<std::mutex> lock(fx::g_mutex);
    // Null becomes empty, which fails nothing. The reset call leaves this list in place.
    fx::g_failing = list != nullptr ? list : "";
}
