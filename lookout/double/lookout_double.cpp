// A scriptable stand-in for the Lookout device library, for tests of the periscope addon. It has
// the same entry points; what they answer and which events its threads raise is read from
// environment variables when an entry point is called, and every call is appended to a record
// file that the tests read back. lookout/README.md lists the variables.
//
// Built once whole and once per left-out entry point (LOOKOUT_DOUBLE_OMIT_<name>).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../src/format.h"
#include "lookout/lookout.h"

namespace {

// ---- environment ----

bool env_set(const char* name) {
    // A variable set to the empty string counts as set, so fill_list can script an empty list.
    return std::getenv(name) != nullptr;
}

// An unset variable gives the fallback. A variable set to the empty string gives "", not the
// fallback.
std::string env_text(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

// strtol must consume every character. "12" gives 12, while "12ms", "abc" or an empty value give
// the fallback.
long env_number(const std::string& name, long fallback) {
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) return fallback;
    char* end = nullptr;
    long number = std::strtol(value, &end, 10);
    return *end == '\0' ? number : fallback;
}

// "\0", "\n", "\\" and "\xHH" in scripted texts, so that a text can hold any byte.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that is the last character is copied as it stands.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == '0') {
            out += '\0';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 'x' && i + 2 < text.size()) {
            // Two characters must follow the x. "\x41" reads "41" in base 16, and i += 2 plus the
            // loop's increment step past it. With fewer characters the x falls to the last branch
            // and is kept literally.
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            // Any other escaped character is kept as itself, so "\\" gives one backslash.
            out += c;
        }
    }
    return out;
}

// Empty lines are dropped, so "a\n\nb" gives two lines. Looping while start <= size keeps a last
// line that has no newline.
std::vector<std::string> script_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// ---- the record ----

std::mutex& record_lock() {
    // Never destroyed, so the lock is still valid if a watch thread records during static
    // destruction at exit.
    static std::mutex* lock = new std::mutex();
    return *lock;
}

// The file is opened, appended to and closed for each line under the shared lock, so lines from
// entry points and watch threads never interleave. An empty path turns recording off, and a file
// that cannot be opened drops the line silently.
void record_to(const std::string& path, const std::string& line) {
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(record_lock());
    if (std::FILE* file = std::fopen(path.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

// Entry points run on the caller's thread, where reading the environment is safe.
void record(const std::string& line) {
    // The path is read again on every call, so a test can change it between calls.
    record_to(env_text("LOOKOUT_DOUBLE_RECORD"), line);
}

// A text as it appears in the record: quoted, with bytes outside printable ASCII as \xHH.
std::string quoted(const char* text, size_t length) {
    // A null pointer is recorded as the bare word null, unlike an empty text, which gives "".
    // Bytes 0x80 and above are copied unchanged. For example, a"b followed by a newline becomes
    // "a\"b\x0a".
    if (!text) return "null";
    std::string out = "\"";
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string quoted(const char* text) {
    // strlen stops at the first NUL, so only the std::string overload records embedded NUL bytes.
    return quoted(text, text ? std::strlen(text) : 0);
}

std::string quoted(const std::string& text) {
    return quoted(text.data(), text.size());
}

int32_t scripted_result(const char* entry) {
    // For example, LOOKOUT_DOUBLE_RESULT_OpenCamera=-3 makes OpenCamera return -3. Unset or not a
    // whole number gives 0.
    return static_cast<int32_t>(env_number(std::string("LOOKOUT_DOUBLE_RESULT_") + entry, 0));
}

// LOOKOUT_DOUBLE_THROW=<entry>,...: those entry points throw after recording the call.
void maybe_throw(const char* entry) {
    // Commas around both the list and the name match whole names only. With OpenCameraBuffer
    // listed, OpenCamera does not throw.
    std::string list = "," + env_text("LOOKOUT_DOUBLE_THROW") + ",";
    if (list.find(std::string(",") + entry + ",") != std::string::npos)
        throw std::runtime_error(std::string("scripted failure of ") + entry);
}

// Same list format as maybe_throw. start_watch checks this list first, so an entry in both lists
// returns an empty handle without throwing.
bool empty_handle_for(const char* entry) {
    std::string list = "," + env_text("LOOKOUT_DOUBLE_EMPTY_HANDLE") + ",";
    return list.find(std::string(",") + entry + ",") != std::string::npos;
}

// ---- watches ----

bool file_exists(const std::string& path) {
    // Tested by opening for reading, so a file that exists but cannot be read counts as absent.
    if (std::FILE* file = std::fopen(path.c_str(), "r")) {
        std::fclose(file);
        return true;
    }
    return false;
}

// A copy of one channel's settings, taken on the caller's thread in start_watch, so watch threads
// never read the environment themselves.
struct Script {
    std::string channel;  // "camera", "audio", "microphone"
    std::vector<std::string> items;
    long repeat = 1;  // -1: until stopped
    // Pause after each sent item. 0 sends the next item at once.
    long interval_us = 0;
    // Each thread runs the whole script on its own, so 3 threads deliver each item three times.
    long threads = 1;
    std::string record_path;
};

Script read_script(const char* channel, const char* prefix) {
    Script s;
    std::string p = std::string("LOOKOUT_DOUBLE_") + prefix;
    s.channel = channel;
    // Lines starting with @ stay raw, so paths and mark texts are not unescaped. Every other line
    // is unescaped and may hold a NUL or a newline.
    for (const std::string& line : script_lines(env_text((p + "_EVENTS").c_str())))
        s.items.push_back(line.rfind('@', 0) == 0 ? line : unescape(line));
    s.repeat = env_number(p + "_REPEAT", 1);
    s.interval_us = env_number(p + "_INTERVAL_US", 0);
    s.threads = env_number(p + "_THREADS", 1);
    // Clamped to 1..64: 0 or a negative value gives 1, and 100 gives 64.
    if (s.threads < 1) s.threads = 1;
    if (s.threads > 64) s.threads = 64;
    s.record_path = env_text("LOOKOUT_DOUBLE_RECORD");
    return s;
}

// Starts at 1 so that 0 can stand for the empty handle in the record, as handle_id shows. All
// channels share the counter.
std::atomic<long> g_next_id{1};

class Watch {
  public:
    explicit Watch(long id) : id_(id) {}
    // Dropping the last handle without a stop function still ends and joins the threads before the
    // members go away.
    ~Watch() { stop(); }

    long id() const { return id_; }

    void start(Script script, lookout::TextCallback text, lookout::LevelCallback level) {
        for (long t = 0; t < script.threads; ++t)
            threads_.emplace_back([this, script, text, level] { run(script, text, level); });
    }

    // Safe to repeat: joined threads are no longer joinable and are skipped. join_lock_ keeps two
    // concurrent stops from joining the same thread. A thread that stops its own watch from a
    // callback is detached, because std::thread cannot join itself.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        std::lock_guard<std::mutex> join(join_lock_);
        for (auto& t : threads_) {
            if (!t.joinable()) continue;
            if (t.get_id() == std::this_thread::get_id())
                t.detach();
            else
                t.join();
        }
    }

  private:
    // False once stopped.
    bool pause(long microseconds) {
        // wait_for with a predicate checks stopping_ before waiting and on every wake. So this
        // returns false whenever a stop is seen, and true only when the full time has passed.
        std::unique_lock<std::mutex> lock(lock_);
        return !wake_.wait_for(lock, std::chrono::microseconds(microseconds),
                               [this] { return stopping_; });
    }

    bool stopped() {
        std::lock_guard<std::mutex> lock(lock_);
        return stopping_;
    }

    // @wait:<path> polls every millisecond until the file exists or a stop arrives. @mark:<text>
    // writes "mark <text>". Any other item goes to the text callback and through strtod to the
    // level callback, so "0.5" reports 0.5 and a JSON text reports 0. Commands are neither counted
    // nor followed by a pause.
    void run(const Script& script, const lookout::TextCallback& text,
             const lookout::LevelCallback& level) {
        long sent = 0;
        bool interrupted = false;
        for (long round = 0; !interrupted && (script.repeat < 0 || round < script.repeat);
             ++round) {
            for (const std::string& item : script.items) {
                if (stopped()) {
                    interrupted = true;
                    break;
                }
                if (item.rfind("@wait:", 0) == 0) {
                    std::string file = item.substr(6);
                    while (!file_exists(file))
                        if (!pause(1000)) break;
                    // A stop during the wait only leaves this inner loop. The stopped() check on
                    // the next item then interrupts the run.
                    continue;
                }
                if (item.rfind("@mark:", 0) == 0) {
                    record_to(script.record_path, "mark " + item.substr(6));
                    continue;
                }
                // A throwing callback is swallowed and the item still counts as sent, so one
                // failing call does not end the script.
                try {
                    if (text) text(item);
                    if (level) level(std::strtod(item.c_str(), nullptr));
                } catch (...) {
                }
                ++sent;
                if (script.interval_us > 0 && !pause(script.interval_us)) {
                    interrupted = true;
                    break;
                }
            }
            // With no items, a repeat of -1 would spin forever, so an empty script ends after one
            // round.
            if (script.items.empty()) break;
        }
        // A stop that arrives after the last item still marks the run stopped. A typical line is
        // "events camera id=3 sent=4 done".
        interrupted = interrupted || stopped();
        record_to(script.record_path, "events " + script.channel + " id=" + std::to_string(id_) +
                                          " sent=" + std::to_string(sent) +
                                          (interrupted ? " stopped" : " done"));
    }

    const long id_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;  // under lock_
    std::mutex join_lock_;
    std::vector<std::thread> threads_;
};

long handle_id(const lookout::Handle& handle) {
    // Assumes any non-empty handle came from start_watch and holds a Watch. An empty handle gives
    // 0.
    return handle ? static_cast<Watch*>(handle.get())->id() : 0;
}

lookout::Handle start_watch(const char* entry, const std::string& arguments, const char* channel,
                            const char* prefix, lookout::TextCallback text,
                            lookout::LevelCallback level) {
    // The answer is recorded as "<entry><arguments> -> 0". No watch and no threads are created.
    if (empty_handle_for(entry)) {
        record(std::string(entry) + arguments + " -> 0");
        return nullptr;
    }
    // For start functions the throw comes before the call is recorded, so a scripted failure
    // leaves no line.
    maybe_throw(entry);
    // Converting to the void handle keeps Watch's deleter, so releasing the last handle runs
    // ~Watch.
    auto watch = std::make_shared<Watch>(g_next_id.fetch_add(1));
    // Recorded before the threads start, so this line precedes any line they write.
    record(std::string(entry) + arguments + " -> " + std::to_string(watch->id()));
    watch->start(read_script(channel, prefix), std::move(text), std::move(level));
    return watch;
}

void stop_watch(const char* entry, const lookout::Handle& handle) {
    // Recorded first, so the call appears even when it throws. A scripted throw leaves the watch
    // running, and an empty handle is recorded as 0.
    record(std::string(entry) + " " + std::to_string(handle_id(handle)));
    maybe_throw(entry);
    if (handle) static_cast<Watch*>(handle.get())->stop();
}

void fill_list(const char* entry, const char* variable, std::string& list) {
    record(std::string(entry) + " " + quoted(list));
    maybe_throw(entry);
    // An unset variable leaves the caller's text unchanged. A variable set to empty makes the list
    // empty.
    if (env_set(variable)) list = unescape(env_text(variable));
}

}  // namespace

#ifndef LOOKOUT_DOUBLE_OMIT_LookoutStart
LOOKOUT_API lookout::Handle LookoutStart(lookout::TextCallback callback) {
    return start_watch("LookoutStart", "", "camera", "CAMERA", std::move(callback), nullptr);
}
#endif

#ifndef LOOKOUT_DOUBLE_OMIT_LookoutStop
LOOKOUT_API void LookoutStop(lookout::Handle handle) {
    stop_watch("LookoutStop", handle);
}
#endif

#ifndef LOOKOUT_DOUBLE_OMIT_GetCameraResolutions
LOOKOUT_API std::string GetCameraResolutions(const std::string& camera) {
    record("GetCameraResolutions " + quoted(camera));
    maybe_throw("GetCameraResolutions");
    // Unset gives "{}", the answer for an unknown camera. A set value is unescaped first.
    return unescape(env_text("LOOKOUT_DOUBLE_RESOLUTIONS", "{}"));
}
#endif

#ifndef LOOKOUT_DOUBLE_OMIT_GetAvailableCamera
LOOKOUT_API int GetAvailableCamera(std::string& list) {
    fill_list("GetAvailableCamera", "LOOKOUT_DOUBLE_CAMERAS", list);
    return scripted_result("GetAvailableCamera");
}
#endif

#ifndef LOOKOUT_DOUBLE_OMIT_OpenCamera
LOOKOUT_API int32_t OpenCamera(const char* camera) {
    record("OpenCamera " + quoted(camera));
    maybe_throw("OpenCamera");
    return scripted_result("OpenCamera");
}
#endif

#ifndef LOOKOUT_DOUBLE_OMIT_OpenCameraBuffer
LOOKOUT_API int32_t OpenCameraBuffer(const char* camera, const char* size, unsigned char* buffer) {
    record("OpenCameraBuffer " + quoted(camera) + " " + quoted(size) + " " +
           (buffer ? "buffer" : "null"));
    maybe_throw("OpenCameraBuffer");
    // LOOKOUT_DOUBLE_FILL=N: write one frame of bytes N, as large as the size asks.
    uint32_t width = 0, height = 0;
    // One RGBA frame is width × height × 4 bytes, so "640x480" with FILL=7 sets 1228800 bytes to
    // 7. Nothing is written when the buffer is null, FILL is unset, or the size does not parse.
    if (buffer && env_set("LOOKOUT_DOUBLE_FILL") &&
        lookout::parse_frame_size(size, &width, &height))
        std::memset(buffer, static_cast<int>(env_number("LOOKOUT_DOUBLE_FILL", 0)),
                    size_t{width} * height * 4);
    return scripted_result("OpenCameraBuffer");
}
#endif

#ifndef LOOKOUT_DOUBLE_OMIT_CloseCameraBuffer
LOOKOUT_API int CloseCameraBuffer() {
    record("CloseCameraBuffer");
    maybe_throw("CloseCameraBuffer");
    // Always returns 0, since no RESULT variable is read.
    return 0;
}
#endif

#ifndef LOOKOUT_DOUBLE_OMIT_StartCheckMicrophone
LOOKOUT_API lookout::Handle StartCheckMicrophone(const char* microphone,
                                                 lookout::LevelCallback callback) {
    // Only the level callback is passed, so each script item is converted with strtod. A line
    // "0.25" reports 0.25.
    return start_watch("StartCheckMicrophone", " " + quoted(microphone), "microphone", "MICROPHONE",
                       nullptr, std::move(callback));
}
#endif

#ifndef LOOKOUT_DOUBLE_OMIT_StopCheckMicrophone
LOOKOUT_API void StopCheckMicrophone(lookout::Handle handle) {
    stop_watch("StopCheckMicrophone", handle);
}
#endif

#ifndef LOOKOUT_DOUBLE_OMIT_SetDefaultMicrophone
LOOKOUT_API int32_t SetDefaultMicrophone(const char* microphone) {
    record("SetDefaultMicrophone " + quoted(microphone));
    maybe_throw("SetDefaultMicrophone");
    return scripted_result("SetDefaultMicrophone");
}
#endif

#ifndef LOOKOUT_DOUBLE_OMIT_StartCheckDevAudio
LOOKOUT_API lookout::Handle StartCheckDevAudio(lookout::TextCallback callback) {
    return start_watch("StartCheckDevAudio", "", "audio", "AUDIO", std::move(callback), nullptr);
}
#endif

#ifndef LOOKOUT_DOUBLE_OMIT_StopCheckDevAudio
LOOKOUT_API void StopCheckDevAudio(lookout::Handle handle) {
    stop_watch("StopCheckDevAudio", handle);
}
#endif

#ifndef LOOKOUT_DOUBLE_OMIT_GetAvailableLoudspeaker
LOOKOUT_API int GetAvailableLoudspeaker(std::string& list) {
    fill_list("GetAvailableLoudspeaker", "LOOKOUT_DOUBLE_LOUDSPEAKERS", list);
    return scripted_result("GetAvailableLoudspeaker");
}
#endif

#ifndef LOOKOUT_DOUBLE_OMIT_SetDefaultLoudspeaker
LOOKOUT_API int32_t SetDefaultLoudspeaker(const char* loudspeaker) {
    record("SetDefaultLoudspeaker " + quoted(loudspeaker));
    maybe_throw("SetDefaultLoudspeaker");
    return scripted_result("SetDefaultLoudspeaker");
}
#endif

#ifndef LOOKOUT_DOUBLE_OMIT_GetAvailableMicrophoneList
LOOKOUT_API int GetAvailableMicrophoneList(std::string& list) {
    fill_list("GetAvailableMicrophoneList", "LOOKOUT_DOUBLE_MICROPHONES", list);
    return scripted_result("GetAvailableMicrophoneList");
}
#endif
