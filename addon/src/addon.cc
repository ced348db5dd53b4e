// periscope.node: the device-monitor module. Sixteen synchronous functions over the Lookout device
// library, which CheckDLLRuntime binds at run time; device events reach JavaScript through the
// channels in channels.cc.
#ifndef NAPI_DISABLE_CPP_EXCEPTIONS
#error "periscope is built without C++ exceptions in node-addon-api (NAPI_DISABLE_CPP_EXCEPTIONS)"
#endif

#include <napi.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "channels.h"
#include "library.h"

namespace periscope {

// One per runtime environment that loaded the module (the main thread, each worker).
struct Environment {
    napi_env env = nullptr;
    // The buffer last given to the library's OpenCameraBuffer: held until the library is told to
    // close it, so that a buffer JavaScript drops is not freed while the library writes into it.
    napi_ref camera_buffer = nullptr;
};

namespace {

Environment* environment_of(const Napi::CallbackInfo& info) {
    return static_cast<Environment*>(info.Data());
}

void throw_failure(Napi::Env env, const std::string& failure) {
    Napi::Error::New(env, failure).ThrowAsJavaScriptException();
}

// ---- the buffer held for the library -------------------------------------------------------

void drop_camera_buffer(Environment* environment) {
    if (environment->camera_buffer) {
        napi_delete_reference(environment->env, environment->camera_buffer);
        environment->camera_buffer = nullptr;
    }
}

// Any environment's CloseCameraBuffer ends the library's use of the buffer; only the environment
// that made a reference may delete it, so each environment marks whether its hold is still needed.
std::mutex g_buffer_lock;
Environment* g_buffer_owner = nullptr;  // under g_buffer_lock

bool close_camera_buffer(Environment* caller, std::string* failure) {
    auto close = entry<lookout::CloseCameraBufferFn>(kCloseCameraBuffer);
    if (!close) return true;
    bool ok = guarded("CloseCameraBuffer", failure, [&] { close(); });
    std::lock_guard<std::mutex> lock(g_buffer_lock);
    if (g_buffer_owner == caller) {
        drop_camera_buffer(caller);
        g_buffer_owner = nullptr;
    }
    return ok;
}

// ---- process exit --------------------------------------------------------------------------

// A process that calls exit() (process.exit) does not tear its environments down, so their
// clean-up hooks never run; library threads would then still be calling in while the library's
// own static objects are destroyed. Registered after each load of the library, this runs before
// the destructors of that library's static objects.
void stop_at_exit() {
    stop_all_watches_at_exit();
    std::unique_lock<std::mutex> lock(g_buffer_lock, std::try_to_lock);
    if (lock.owns_lock() && g_buffer_owner) {
        auto close = entry<lookout::CloseCameraBufferFn>(kCloseCameraBuffer);
        if (close) guarded("CloseCameraBuffer", nullptr, [&] { close(); });
        g_buffer_owner = nullptr;
    }
}

// ---- the exported functions ----------------------------------------------------------------

Napi::Value Number(Napi::Env env, double value) {
    return Napi::Number::New(env, value);
}

bool is_string(const Napi::CallbackInfo& info, size_t index) {
    return info.Length() > index && info[index].IsString();
}

bool is_function(const Napi::CallbackInfo& info, size_t index) {
    return info.Length() > index && info[index].IsFunction();
}

std::string utf8(const Napi::Value& value) {
    return value.As<Napi::String>().Utf8Value();
}

Napi::Value CheckDLLRuntime(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    Napi::Object result = Napi::Object::New(env);
    if (!is_string(info, 0)) {
        result.Set("code", 400);
        result.Set("msg", "invalid parameter");
        return result;
    }
    BindOutcome outcome = bind_library(utf8(info[0]));
    if (outcome.code == 402) {
        std::printf("LoadLibraryEx Lookout.dll failed =%d\n", outcome.last_error);
        std::fflush(stdout);
        result.Set("code", 402);
        result.Set("msg", "LoadLibraryEx Lookout.dll failed.");
        result.Set("lastErr", outcome.last_error);
        return result;
    }
    if (outcome.first_load) std::atexit(stop_at_exit);
    result.Set("code", outcome.code);
    if (outcome.code != 200) result.Set("msg", "GetProcAddress failed.");
    return result;
}

Napi::Value StartWatch(const Napi::CallbackInfo& info, ChannelId id, size_t callback_index) {
    Napi::Env env = info.Env();
    if (!is_function(info, callback_index) || !channel_bound(id))
        return Napi::Boolean::New(env, false);
    std::string microphone;
    if (id == ChannelId::kMicrophone) microphone = utf8(info[0]);
    std::string failure;
    bool watching =
        start_watch(env, environment_of(info), id, info[callback_index].As<Napi::Function>(),
                    microphone.c_str(), &failure);
    if (!failure.empty() && !env.IsExceptionPending()) throw_failure(env, failure);
    return Napi::Boolean::New(env, watching);
}

Napi::Value StopWatch(const Napi::CallbackInfo& info, ChannelId id) {
    std::string failure;
    stop_watch(id, &failure);
    if (!failure.empty()) throw_failure(info.Env(), failure);
    return Napi::Boolean::New(info.Env(), true);
}

Napi::Value StartWatchCamera(const Napi::CallbackInfo& info) {
    return StartWatch(info, ChannelId::kCamera, 0);
}

Napi::Value StopWatchCamera(const Napi::CallbackInfo& info) {
    return StopWatch(info, ChannelId::kCamera);
}

Napi::Value GetCameraResolutionsString(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    auto get = entry<lookout::GetCameraResolutionsFn>(kGetCameraResolutions);
    if (!is_string(info, 0) || !get) return Napi::String::New(env, "{}");
    // The library takes this name in the system's 8-bit code page, which is UTF-8 here.
    std::string name = utf8(info[0]);
    std::string text;
    std::string failure;
    if (!guarded("GetCameraResolutions", &failure, [&] { text = get(name); })) {
        throw_failure(env, failure);
        return Napi::Value();
    }
    return Napi::String::New(env, text.data(), text.size());
}

// The list queries hand the library a text holding "[]" that it may replace.
Napi::Value ListQuery(const Napi::CallbackInfo& info, Entry which) {
    Napi::Env env = info.Env();
    std::string list = "[]";
    auto get = entry<lookout::GetAvailableCameraFn>(which);
    std::string failure;
    if (get && !guarded(kEntryNames[which], &failure, [&] { get(list); })) {
        throw_failure(env, failure);
        return Napi::Value();
    }
    return Napi::String::New(env, list.data(), list.size());
}

Napi::Value GetAvailableCameraString(const Napi::CallbackInfo& info) {
    return ListQuery(info, kGetAvailableCamera);
}

// Identifier setters and the open test: one UTF-8 identifier in, the library's number out.
Napi::Value IdentifierCall(const Napi::CallbackInfo& info, Entry which) {
    Napi::Env env = info.Env();
    auto call = entry<lookout::OpenCameraFn>(which);
    if (!is_string(info, 0) || !call) return Number(env, -2);
    std::string id = utf8(info[0]);
    int32_t result = -2;
    std::string failure;
    if (!guarded(kEntryNames[which], &failure, [&] { result = call(id.c_str()); })) {
        throw_failure(env, failure);
        return Napi::Value();
    }
    return Number(env, result);
}

Napi::Value CheckOpenCamera(const Napi::CallbackInfo& info) {
    return IdentifierCall(info, kOpenCamera);
}

// "WxH" with decimal numbers: the frame size the library is asked to write.
bool parse_frame_size(const std::string& text, uint64_t* width, uint64_t* height) {
    size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 >= text.size() || x > 9 ||
        text.size() - x - 1 > 9)
        return false;
    uint64_t values[2] = {0, 0};
    for (int part = 0; part < 2; ++part) {
        size_t begin = part == 0 ? 0 : x + 1, end = part == 0 ? x : text.size();
        for (size_t i = begin; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            values[part] = values[part] * 10 + static_cast<uint64_t>(text[i] - '0');
        }
    }
    *width = values[0];
    *height = values[1];
    return true;
}

Napi::Value OpenCameraBuffer(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (info.Length() < 3 || !info[0].IsString() || !info[1].IsString() || !info[2].IsBuffer())
        return Number(env, -2);
    auto close = entry<lookout::CloseCameraBufferFn>(kCloseCameraBuffer);
    auto open = entry<lookout::OpenCameraBufferFn>(kOpenCameraBuffer);
    if (!close || !open) return Number(env, -2);
    std::string camera = utf8(info[0]);
    std::string size = utf8(info[1]);
    auto buffer = info[2].As<Napi::Buffer<unsigned char>>();
    // The library is not told the buffer's length: a buffer too small for the RGBA frame the size
    // asks for would be written past its end.
    uint64_t width = 0, height = 0;
    if (parse_frame_size(size, &width, &height) && width * height * 4 > buffer.Length())
        return Number(env, -2);

    Environment* environment = environment_of(info);
    std::string failure;
    if (!close_camera_buffer(environment, &failure)) {
        throw_failure(env, failure);
        return Napi::Value();
    }
    {
        std::lock_guard<std::mutex> lock(g_buffer_lock);
        napi_ref ref = nullptr;
        if (napi_create_reference(env, buffer, 1, &ref) != napi_ok) {
            Napi::Error::New(env).ThrowAsJavaScriptException();
            return Napi::Value();
        }
        environment->camera_buffer = ref;
        g_buffer_owner = environment;
    }
    int32_t result = -2;
    if (!guarded("OpenCameraBuffer", &failure,
                 [&] { result = open(camera.c_str(), size.c_str(), buffer.Data()); })) {
        throw_failure(env, failure);
        return Napi::Value();
    }
    return Number(env, result);
}

Napi::Value CloseCameraBuffer(const Napi::CallbackInfo& info) {
    std::string failure;
    if (!close_camera_buffer(environment_of(info), &failure)) throw_failure(info.Env(), failure);
    return Napi::Boolean::New(info.Env(), true);
}

Napi::Value StartWatchMicrophone(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (info.Length() == 0) return Napi::Boolean::New(env, false);
    if (!info[0].IsString()) return Number(env, 0);
    return StartWatch(info, ChannelId::kMicrophone, 1);
}

Napi::Value StopWatchMicrophone(const Napi::CallbackInfo& info) {
    return StopWatch(info, ChannelId::kMicrophone);
}

Napi::Value SetDefaultMicrophone(const Napi::CallbackInfo& info) {
    return IdentifierCall(info, kSetDefaultMicrophone);
}

Napi::Value StartWatchDevAudio(const Napi::CallbackInfo& info) {
    return StartWatch(info, ChannelId::kAudioDevice, 0);
}

Napi::Value StopWatchDevAudio(const Napi::CallbackInfo& info) {
    return StopWatch(info, ChannelId::kAudioDevice);
}

Napi::Value GetLoudspeakerString(const Napi::CallbackInfo& info) {
    return ListQuery(info, kGetAvailableLoudspeaker);
}

Napi::Value SetLoudspeakerById(const Napi::CallbackInfo& info) {
    return IdentifierCall(info, kSetDefaultLoudspeaker);
}

Napi::Value GetAvailableMicrophoneString(const Napi::CallbackInfo& info) {
    return ListQuery(info, kGetAvailableMicrophoneList);
}

// ---- dispatch and registration -------------------------------------------------------------

using Handler = Napi::Value (*)(const Napi::CallbackInfo&);

// Runs a handler inside a handle scope; nothing thrown in C++ crosses into the runtime.
template <Handler handler>
Napi::Value Dispatch(const Napi::CallbackInfo& info) {
    Napi::EscapableHandleScope scope(info.Env());
    Napi::Value result;
    try {
        result = handler(info);
    } catch (const std::exception& e) {
        throw_failure(info.Env(), e.what());
        result = Napi::Value();
    } catch (...) {
        throw_failure(info.Env(), "periscope: unknown exception");
        result = Napi::Value();
    }
    if (result.IsEmpty()) return Napi::Value();
    return scope.Escape(result);
}

struct Export {
    const char* name;
    Napi::Value (*dispatch)(const Napi::CallbackInfo&);
};

const Export kExports[] = {
    {"CheckDLLRuntime", Dispatch<CheckDLLRuntime>},
    {"StartWatchCamera", Dispatch<StartWatchCamera>},
    {"StopWatchCamera", Dispatch<StopWatchCamera>},
    {"GetCameraResolutionsString", Dispatch<GetCameraResolutionsString>},
    {"GetAvailableCameraString", Dispatch<GetAvailableCameraString>},
    {"CheckOpenCamera", Dispatch<CheckOpenCamera>},
    {"OpenCameraBuffer", Dispatch<OpenCameraBuffer>},
    {"CloseCameraBuffer", Dispatch<CloseCameraBuffer>},
    {"StartWatchMicrophone", Dispatch<StartWatchMicrophone>},
    {"StopWatchMicrophone", Dispatch<StopWatchMicrophone>},
    {"SetDefaultMicrophone", Dispatch<SetDefaultMicrophone>},
    {"StartWatchDevAudio", Dispatch<StartWatchDevAudio>},
    {"StopWatchDevAudio", Dispatch<StopWatchDevAudio>},
    {"GetLoudspeakerString", Dispatch<GetLoudspeakerString>},
    {"SetLoudspeakerById", Dispatch<SetLoudspeakerById>},
    {"GetAvailableMicrophoneString", Dispatch<GetAvailableMicrophoneString>},
};

// Before the environment goes away: stop every watch it started while its thread-safe functions
// still exist, and let the library stop writing into a buffer it holds.
void environment_cleanup(void* data) {
    auto* environment = static_cast<Environment*>(data);
    stop_environment_watches(environment);
    bool owns_buffer = false;
    {
        std::lock_guard<std::mutex> lock(g_buffer_lock);
        owns_buffer = g_buffer_owner == environment;
    }
    if (owns_buffer) close_camera_buffer(environment, nullptr);
    drop_camera_buffer(environment);
    delete environment;
}

napi_value Init(napi_env raw_env, napi_value raw_exports) {
    Napi::Env env(raw_env);
    Napi::Object exports(env, raw_exports);
    auto* environment = new Environment{raw_env, nullptr};
    if (napi_add_env_cleanup_hook(raw_env, environment_cleanup, environment) != napi_ok) {
        delete environment;
        Napi::Error::New(env).ThrowAsJavaScriptException();
        return nullptr;
    }
    for (const Export& e : kExports) {
        // Each function object owns a heap record of its handler, freed by its finalizer.
        Napi::Function function = Napi::Function::New(env, e.dispatch, "", environment);
        if (env.IsExceptionPending()) return nullptr;
        exports.Set(e.name, function);
        if (env.IsExceptionPending()) return nullptr;
    }
    return exports;
}

napi_module g_module = {
    1,            // nm_version
    0,            // nm_flags
    "src/addon",  // nm_filename
    Init,         // nm_register_func
    "periscope",  // nm_modname
    nullptr,      // nm_priv
    {nullptr, nullptr, nullptr, nullptr},
};

void register_periscope() {
    napi_module_register(&g_module);
}

}  // namespace
}  // namespace periscope

// The registration runs from the module's initialiser table while the runtime loads the module.
extern "C" {
__attribute__((visibility("default"), used, section(".init_array"))) void (*_register_periscope_)(
    void) = periscope::register_periscope;
}
