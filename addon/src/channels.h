// The three event channels: camera events, audio-device events and the level of one microphone.
// The library calls back on threads of its own; each channel hands those calls to JavaScript
// through a Node-API thread-safe function.
#pragma once

#include <napi.h>

#include <string>

namespace periscope {

struct Environment;

enum class ChannelId : int { kCamera = 0, kAudioDevice = 1, kMicrophone = 2 };

// Creates the channel's thread-safe function on `callback`, stops the watch that ran before and
// starts a new one through the library (the microphone channel passes `microphone` first).
// True when the library answered a non-empty handle. *failure describes an exception the library
// threw (the watch is then not running).
bool start_watch(Napi::Env env, Environment* owner, ChannelId id, Napi::Function callback,
                 const char* microphone, std::string* failure);

// Hands the channel's handle to the library's stop function.
void stop_watch(ChannelId id, std::string* failure);

// True when both library entries the channel needs are bound.
bool channel_bound(ChannelId id);

// Stops, through the library, every watch that `owner` started, before its environment goes away.
void stop_environment_watches(Environment* owner);

// Stops every watch; for a process that exits without tearing its environments down.
void stop_all_watches_at_exit();

}  // namespace periscope
