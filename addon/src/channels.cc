#include "channels.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "library.h"

namespace periscope {

namespace {

struct ChannelTraits {
    const char* resource;
    size_t max_queue;
    size_t initial_threads;
    napi_threadsafe_function_call_mode mode;
    const char* refused;
    Entry start;
    Entry stop;
};

const ChannelTraits kTraits[3] = {
    {"tsn-camera-func", 2, 2, napi_tsfn_nonblocking, "camera_tsfunc.BlockingCall error.\n",
     kLookoutStart, kLookoutStop},
    {"tsn-audio-dev-func", 1, 1, napi_tsfn_nonblocking, "audio_dev_tsfunc.BlockingCall error.\n",
     kStartCheckDevAudio, kStopCheckDevAudio},
    {"tsn-microphone-func", 1, 1, napi_tsfn_blocking, "microphone_tsfunc.BlockingCall error.\n",
     kStartCheckMicrophone, kStopCheckMicrophone},
};

struct Channel {
    // Serialises starts, stops and tear-down of the channel (one per environment thread).
    std::mutex op;
    // Guards the slot against library threads that read it and acquire what they found.
    std::mutex slot_lock;
    napi_threadsafe_function tsfn = nullptr;  // under slot_lock
    // Thread of the environment that owns tsfn.
    std::atomic<std::thread::id> js_thread{std::thread::id()};
    // Library threads make blocking calls one at a time. A blocked call is woken by one signal,
    // and aborting the function signals once: with several threads blocked, the others would stay
    // blocked while the JavaScript thread waits for the library to stop them.
    std::mutex blocking_call;
    // Under op:
    lookout::Handle monitor;
    // The stop function of the library that answered `monitor`: a handle goes back to the library
    // that made it even when a later CheckDLLRuntime bound another one.
    void* monitor_stop = nullptr;
    Environment* owner = nullptr;
};

// Never destroyed: library threads may still call in while the process exits.
Channel* channels() {
    static Channel* all = new Channel[3];
    return all;
}

Channel& channel(ChannelId id) {
    return channels()[static_cast<int>(id)];
}

const ChannelTraits& traits(ChannelId id) {
    return kTraits[static_cast<int>(id)];
}

// One event waiting in a thread-safe function's queue; owns what the event carried.
class QueuedCall {
  public:
    static QueuedCall* text(const std::string& value) noexcept {
        // Cut at the first zero byte: that is where the JavaScript string ends.
        size_t length = std::strlen(value.c_str());
        char* copy = new (std::nothrow) char[length + 1];
        if (!copy) return nullptr;
        std::memcpy(copy, value.c_str(), length + 1);
        auto* call = new (std::nothrow) QueuedCall();
        if (!call) {
            delete[] copy;
            return nullptr;
        }
        call->text_ = copy;
        return call;
    }
    static QueuedCall* level(double value) noexcept {
        auto* call = new (std::nothrow) QueuedCall();
        if (call) call->level_ = value;
        return call;
    }
    ~QueuedCall() { delete[] text_; }

    void run(napi_env env, napi_value callback) const {
        napi_value argument = nullptr;
        napi_status status = text_
                                 ? napi_create_string_utf8(env, text_, NAPI_AUTO_LENGTH, &argument)
                                 : napi_create_double(env, level_, &argument);
        if (status != napi_ok) return;
        napi_value receiver = nullptr;
        if (napi_get_undefined(env, &receiver) != napi_ok) return;
        // An exception thrown by the callback stays pending; the runtime reports it as one of a
        // thread-safe function call, and the channel keeps working.
        napi_call_function(env, receiver, callback, 1, &argument, nullptr);
    }

  private:
    QueuedCall() = default;
    char* text_ = nullptr;
    double level_ = 0;
};

void call_js(napi_env env, napi_value callback, void* /*context*/, void* data) {
    auto* call = static_cast<QueuedCall*>(data);
    if (!env && !callback) {
        // The function is being torn down with calls still queued: drop them.
        delete call;
        return;
    }
    if (call) {
        call->run(env, callback);
        delete call;
    } else if (callback) {
        napi_value receiver = nullptr;
        if (napi_get_undefined(env, &receiver) == napi_ok)
            napi_call_function(env, receiver, callback, 0, nullptr, nullptr);
    }
}

struct FinalizeRecord {
    ChannelId id;
};

void finalize_tsfn(napi_env /*env*/, void* data, void* /*hint*/) {
    delete static_cast<FinalizeRecord*>(data);
}

void print_refused(ChannelId id) {
    std::fputs(traits(id).refused, stdout);
    std::fflush(stdout);
}

// Runs on a library thread (or, for a library that calls back from inside a start, on the
// JavaScript thread itself).
void deliver(ChannelId id, QueuedCall* call) noexcept {
    Channel& ch = channel(id);
    napi_threadsafe_function_call_mode mode = traits(id).mode;
    std::unique_lock<std::mutex> serial(ch.blocking_call, std::defer_lock);
    if (mode == napi_tsfn_blocking) {
        if (ch.js_thread.load() == std::this_thread::get_id()) {
            // A blocking call on the JavaScript thread would wait for itself.
            mode = napi_tsfn_nonblocking;
            if (!serial.try_lock()) {
                delete call;
                print_refused(id);
                return;
            }
        } else {
            serial.lock();
        }
    }
    napi_threadsafe_function tsfn = nullptr;
    napi_status status = napi_invalid_arg;
    {
        std::lock_guard<std::mutex> lock(ch.slot_lock);
        tsfn = ch.tsfn;
        // Once acquired, the function outlives a release of the slot by a later start.
        if (tsfn) status = napi_acquire_threadsafe_function(tsfn);
    }
    if (!tsfn || status != napi_ok || !call) {
        delete call;
        print_refused(id);
        return;
    }
    status = napi_call_threadsafe_function(tsfn, call, mode);
    if (status != napi_ok) {
        delete call;
        print_refused(id);
    }
    // A call answered napi_closing has already given this thread's hold back.
    if (status != napi_closing) napi_release_threadsafe_function(tsfn, napi_tsfn_release);
}

void camera_event(std::string text) {
    deliver(ChannelId::kCamera, QueuedCall::text(text));
}

void audio_device_event(std::string text) {
    deliver(ChannelId::kAudioDevice, QueuedCall::text(text));
}

void microphone_event(double level) {
    deliver(ChannelId::kMicrophone, QueuedCall::level(level));
}

// Hands the JavaScript thread's hold on a function back. The microphone channel aborts instead:
// a library thread may be waiting inside a blocking call for a queue place that only the
// JavaScript thread, now busy stopping that library thread, could free.
void let_go(ChannelId id, napi_threadsafe_function tsfn) {
    if (!tsfn) return;
    if (traits(id).mode == napi_tsfn_blocking) {
        napi_release_threadsafe_function(tsfn, napi_tsfn_abort);
        return;
    }
    for (size_t i = 0; i < traits(id).initial_threads; ++i)
        napi_release_threadsafe_function(tsfn, napi_tsfn_release);
}

napi_threadsafe_function take_slot(Channel& ch) {
    std::lock_guard<std::mutex> lock(ch.slot_lock);
    napi_threadsafe_function tsfn = ch.tsfn;
    ch.tsfn = nullptr;
    ch.js_thread.store(std::thread::id());
    return tsfn;
}

using StopFn = void (*)(lookout::Handle);

void call_stop(ChannelId id, StopFn stop, const lookout::Handle& handle, std::string* failure) {
    if (!stop) return;
    guarded(kEntryNames[traits(id).stop], failure, [&] { stop(handle); });
}

StopFn stop_for(ChannelId id, const Channel& ch) {
    if (ch.monitor && ch.monitor_stop) return reinterpret_cast<StopFn>(ch.monitor_stop);
    return entry<StopFn>(traits(id).stop);
}

// Stops the channel's watch for good: no function in the slot, no handle.
void shut_down(ChannelId id, Channel& ch) {
    let_go(id, take_slot(ch));
    lookout::Handle handle = ch.monitor;
    if (handle) call_stop(id, reinterpret_cast<StopFn>(ch.monitor_stop), handle, nullptr);
    handle.reset();
    guarded("release of a monitor handle", nullptr, [&] { ch.monitor.reset(); });
    ch.monitor_stop = nullptr;
    ch.owner = nullptr;
}

}  // namespace

bool channel_bound(ChannelId id) {
    return entry_address(traits(id).start) && entry_address(traits(id).stop);
}

bool start_watch(Napi::Env env, Environment* owner, ChannelId id, Napi::Function callback,
                 const char* microphone, std::string* failure) {
    Channel& ch = channel(id);
    const ChannelTraits& s = traits(id);
    std::lock_guard<std::mutex> op(ch.op);

    napi_value resource = nullptr;
    napi_threadsafe_function created = nullptr;
    auto* record = new FinalizeRecord{id};
    napi_status status = napi_create_string_utf8(env, s.resource, NAPI_AUTO_LENGTH, &resource);
    if (status == napi_ok)
        status = napi_create_threadsafe_function(env, callback, nullptr, resource, s.max_queue,
                                                 s.initial_threads, record, finalize_tsfn, nullptr,
                                                 call_js, &created);
    if (status != napi_ok) {
        // The exception stays pending; the watch still starts and its events are refused.
        delete record;
        created = nullptr;
        Napi::Error::New(env).ThrowAsJavaScriptException();
    }

    // The new function is in the slot before the library starts, so the new watch's first events
    // already find it. On the blocking channel it goes in only once the old watch has stopped:
    // the old watch's threads would otherwise fill its queue and wait there, while the JavaScript
    // thread, the only one that empties it, waits for them to stop. Their last events are refused.
    const bool blocking = s.mode == napi_tsfn_blocking;
    napi_threadsafe_function previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(ch.slot_lock);
        previous = ch.tsfn;
        ch.tsfn = blocking ? nullptr : created;
        ch.js_thread.store(std::this_thread::get_id());
    }
    if (blocking) {
        // Free library threads that wait in a blocking call before asking the library to stop them.
        let_go(id, previous);
        previous = nullptr;
    }

    lookout::Handle old = ch.monitor;
    call_stop(id, stop_for(id, ch), old, failure);
    old.reset();
    if (blocking) {
        std::lock_guard<std::mutex> lock(ch.slot_lock);
        ch.tsfn = created;
    }
    // The old watch has stopped; its function is no longer needed.
    let_go(id, previous);

    lookout::Handle started;
    void* stop = entry_address(s.stop);
    bool ok = true;
    if (id == ChannelId::kMicrophone) {
        auto start = entry<lookout::StartCheckMicrophoneFn>(s.start);
        ok = guarded(kEntryNames[s.start], failure, [&] {
            started = start(microphone, lookout::LevelCallback(microphone_event));
        });
    } else {
        auto start = entry<lookout::LookoutStartFn>(s.start);
        auto target = id == ChannelId::kCamera ? camera_event : audio_device_event;
        ok = guarded(kEntryNames[s.start], failure,
                     [&] { started = start(lookout::TextCallback(target)); });
    }
    if (!ok) started.reset();
    guarded("release of a monitor handle", nullptr, [&] { ch.monitor = std::move(started); });
    ch.monitor_stop = stop;
    ch.owner = owner;
    return static_cast<bool>(ch.monitor);
}

void stop_watch(ChannelId id, std::string* failure) {
    Channel& ch = channel(id);
    std::lock_guard<std::mutex> op(ch.op);
    StopFn stop = stop_for(id, ch);
    if (!stop) return;
    // The microphone function goes first: see let_go. A later start creates a new one.
    if (id == ChannelId::kMicrophone) let_go(id, take_slot(ch));
    lookout::Handle handle = ch.monitor;
    call_stop(id, stop, handle, failure);
}

void stop_environment_watches(Environment* owner) {
    for (int i = 0; i < 3; ++i) {
        auto id = static_cast<ChannelId>(i);
        Channel& ch = channel(id);
        std::lock_guard<std::mutex> op(ch.op);
        if (ch.owner == owner) shut_down(id, ch);
    }
}

void stop_all_watches_at_exit() {
    for (int i = 0; i < 3; ++i) {
        auto id = static_cast<ChannelId>(i);
        Channel& ch = channel(id);
        // exit() may come from any thread; never wait here for a start in progress.
        std::unique_lock<std::mutex> op(ch.op, std::try_to_lock);
        if (!op.owns_lock()) continue;
        if (ch.owner || ch.monitor) shut_down(id, ch);
    }
}

}  // namespace periscope
