/*
 * Lists ALSA capture or playback PCM devices across every sound card, and runs a background thread
 * that reports the loudness of one microphone. list_pcm_devices walks the cards, then each card's
 * PCM devices through its control handle, and names each entry "<card name>: <pcm name>" under the
 * id that pcm_id gives. start_level_watch checks the id against the capture list, opens the device
 * through the plug layer as 16 kHz 16-bit mono, and passes the open handle to a ThreadWatch
 * thread, which closes it when it ends. Both paths first turn off ALSA's own error printing, once
 * per process.
 */
#include <alsa/asoundlib.h>

#include <cstdarg>
#include <mutex>
#include <vector>

#include "devices.h"

namespace lookout {

namespace {

// Has the signature of an ALSA error handler and drops every message.
void silent(const char*, int, const char*, int, const char*, ...) {}

// ALSA reports its own failures on standard error; ours are the answers of the entry points.
void quiet_alsa() {
    // call_once installs the handler a single time, even when several threads list devices at
    // once.
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(silent); });
}

// Falls back to "card N" (for example "card 1") when the info block cannot be allocated or read.
std::string card_name(snd_ctl_t* ctl, int card) {
    snd_ctl_card_info_t* info = nullptr;
    std::string name = "card " + std::to_string(card);
    if (snd_ctl_card_info_malloc(&info) < 0) return name;
    if (snd_ctl_card_info(ctl, info) == 0) name = snd_ctl_card_info_get_name(info);
    snd_ctl_card_info_free(info);
    return name;
}

}  // namespace

std::vector<Device> list_pcm_devices(bool capture) {
    quiet_alsa();
    std::vector<Device> devices;
    snd_pcm_info_t* pcm = nullptr;
    if (snd_pcm_info_malloc(&pcm) < 0) return devices;
    int card = -1;
    // snd_card_next starts from -1 and sets card back to -1 after the last card. A card whose
    // control handle cannot be opened is skipped.
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        std::string hw = "hw:" + std::to_string(card);
        if (snd_ctl_open(&ctl, hw.c_str(), 0) < 0) continue;
        std::string name = card_name(ctl, card);
        int device = -1;
        while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
            // Only subdevice 0 in the chosen direction is queried. A device without that direction
            // fails snd_ctl_pcm_info and is left out, so a playback-only device never appears as a
            // microphone.
            snd_pcm_info_set_device(pcm, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(pcm, 0);
            snd_pcm_info_set_stream(pcm,
                                    capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK);
            if (snd_ctl_pcm_info(ctl, pcm) < 0) continue;
            devices.push_back({pcm_id(card, device), name + ": " + snd_pcm_info_get_name(pcm)});
        }
        snd_ctl_close(ctl);
    }
    snd_pcm_info_free(pcm);
    return devices;
}

std::shared_ptr<Watch> start_level_watch(const std::string& id, std::function<void(double)> level) {
    bool known = false;
    // The id must exactly match a listed capture device. An unknown id or an empty callback gives
    // an empty pointer and opens nothing.
    for (const Device& d : list_pcm_devices(true)) known = known || d.id == id;
    if (!known || !level) return nullptr;
    // The plug layer converts whatever the hardware has to 16-bit mono.
    snd_pcm_t* pcm = nullptr;
    std::string name = "plug" + id;
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    constexpr unsigned kRate = 16000;
    // One channel, 16000 Hz, resampling allowed, 100000 µs latency. If ALSA refuses these, the
    // handle is closed before returning.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                           100000) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    // The thread owns pcm from here on. When start gives back no watch, the handle is closed below
    // instead.
    auto watch = ThreadWatch::start([pcm, level = std::move(level)](StopSignal& signal) {
        // One level for every tenth of a second of sound.
        std::vector<int16_t> chunk(kRate / 10);
        size_t filled = 0;
        snd_pcm_start(pcm);
        while (!signal.raised()) {
            // The wait lasts at most 100 ms, so the stop signal is checked at least that often. A
            // recovery that fails ends the thread.
            int ready = snd_pcm_wait(pcm, 100);
            if (ready < 0 && snd_pcm_recover(pcm, ready, 1) < 0) break;
            if (ready <= 0) continue;
            snd_pcm_sframes_t got =
                snd_pcm_readi(pcm, chunk.data() + filled, chunk.size() - filled);
            if (got == -EAGAIN) continue;
            if (got < 0) {
                if (snd_pcm_recover(pcm, static_cast<int>(got), 1) < 0) break;
                continue;
            }
            // Short reads accumulate at offset filled. Only when all 1600 samples are present is a
            // level computed, and then filling restarts at 0.
            filled += static_cast<size_t>(got);
            if (filled == chunk.size()) {
                filled = 0;
                try {
                    level(rms_level(chunk.data(), chunk.size()));
                } catch (...) {
                }
            }
        }
        snd_pcm_close(pcm);
    });
    if (!watch) snd_pcm_close(pcm);
    return watch;
}

}  // namespace lookout
