/*
 * Host-side counterpart of the virtual camera filter: it registers filter modules either in this
 * process or through a helper child, builds and scales RGBA pictures into the shared section, and
 * runs FilterSide. FilterSide owns the section mapping, two window markers and a TCP listener
 * served by its own thread. start() first calls stop(), so it can be called again, and on any
 * failure calls stop() to undo the parts already made. listen_loop polls accept and reads without
 * blocking, cuts each client's byte stream into fixed-size state messages and appends them to
 * states_ under mutex_, waking wait_states through arrived_; stopping_ ends that loop.
 */
#include "tools/host/host_filter_side.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "common/host_contract.h"
#include "platform/dynamic_library.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace tessan::host {

namespace {

constexpr int kW = contract::kInvisibleWidth;
constexpr int kH = contract::kInvisibleHeight;

using RegisterCall = int32_t (*)();

// Formats the low 32 bits as eight uppercase hex digits, so -1 prints as 0xFFFFFFFF; the 16-byte
// buffer holds the 11 characters with the terminator.
std::string hex(long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value) & 0xFFFFFFFFul);
    return text;
}

}  // namespace

// ---- Registration -------------------------------------------------------------------------

std::vector<std::string> default_filter_modules() {
    const std::string dir = platform::program_dir();
    // The two modules go in this order, and registering runs through the list in this order.
    return {dir + "/libTessanWebVCamera32.so", dir + "/libTessanWebVCamera.so"};
}

std::string default_regsvr_path() {
    return platform::program_dir() + "/tessan-regsvr";
}

bool register_module_here(const std::string& module, bool unregister, long* hresult,
                          std::string* error) {
    int code = 0;
    void* library = platform::library_load(module, &code);
    if (!library) {
        *error = "cannot load " + module + ": " + platform::library_error();
        return false;
    }
    const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto call = reinterpret_cast<RegisterCall>(platform::library_symbol(library, name));
    if (!call) {
        *error = module + " has no " + name;
        return false;
    }
    // Any negative result counts as failure and any non-negative one as success.
    const int32_t result = call();
    // hresult may be null, and it is filled before the failure check so the caller also sees a
    // failing value; error must not be null.
    if (hresult) *hresult = result;
    if (result < 0) {
        *error = std::string(name) + " of " + module + " failed with " + hex(result);
        return false;
    }
    // The module stays loaded: its watcher thread runs for the life of the process.
    return true;
}

bool register_module(const std::string& helper, const std::string& module, bool unregister,
                     std::string* error) {
    std::vector<std::string> args;
    // "-u" goes before the module path on the helper's command line.
    if (unregister) args.push_back("-u");
    args.push_back(module);
    platform::ChildProcess child;
    if (!child.start(helper, args)) {
        *error = "cannot start " + helper;
        return false;
    }
    int exit_code = 0;
    // Waits up to 60 seconds; on timeout the child is killed before failing, so it is not left
    // running.
    if (!child.wait(60000, &exit_code)) {
        child.kill_now();
        *error = helper + " did not finish";
        return false;
    }
    // Any non-zero exit code is a failure and is reported with the helper's name.
    if (exit_code != 0) {
        *error = std::string(unregister ? "unregistering " : "registering ") + module +
                 " failed (" + helper + " exit code " + std::to_string(exit_code) + ")";
        return false;
    }
    return true;
}

// ---- Pictures -----------------------------------------------------------------------------

std::vector<uint8_t> make_test_card() {
    std::vector<uint8_t> card(contract::kInvisibleSize);
    static const uint8_t bars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235},
                                       {16, 235, 16},   {235, 16, 235}, {235, 16, 16},
                                       {16, 16, 235},   {16, 16, 16}};
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = &card[(static_cast<size_t>(y) * kW + x) * 4];
            // The top two thirds hold the bars: with 720 rows that is rows 0 to 479, and the grey
            // ramp fills the rest.
            if (y < kH * 2 / 3) {
                // x * 8 / kW picks one of the eight bars, each 160 pixels wide at 1280; x = 1279
                // gives bar 7.
                const uint8_t* bar = bars[x * 8 / kW];
                p[0] = bar[0], p[1] = bar[1], p[2] = bar[2];
            } else {
                const uint8_t v = static_cast<uint8_t>(x * 255 / (kW - 1));
                p[0] = p[1] = p[2] = v;
            }
            p[3] = 255;
        }
    }
    // A red square in the top-left corner shows which way up the picture arrives.
    for (int y = 16; y < 80; ++y)
        for (int x = 16; x < 80; ++x) {
            // The square covers 64 x 64 pixels, from 16 to 79 on both axes.
            uint8_t* p = &card[(static_cast<size_t>(y) * kW + x) * 4];
            p[0] = 255, p[1] = 0, p[2] = 0;
        }
    return card;
}

bool fit_picture(const uint8_t* rgba, int width, int height, std::vector<uint8_t>* out) {
    // The 16384 limit keeps width * 4, the source stride, well inside int.
    if (!rgba || width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
    // The largest size of the same shape that fits, in even numbers.
    int w = kW, h = static_cast<int>(static_cast<int64_t>(height) * kW / width);
    // A 1920 x 1080 picture gives h = 1080 * 1280 / 1920 = 720 and keeps w = 1280; a 1000 x 1000
    // picture gives h = 1280, too tall, so h = 720 and w = 720.
    if (h > kH) {
        h = kH;
        w = static_cast<int>(static_cast<int64_t>(width) * kH / height);
    }
    // Clearing the low bit rounds down to an even size (721 becomes 720), with 2 as the floor.
    w = std::max(2, w & ~1);
    h = std::max(2, h & ~1);
    // The whole frame starts opaque black, so the borders around a smaller picture stay black.
    out->assign(contract::kInvisibleSize, 0);
    for (size_t k = 3; k < out->size(); k += 4) (*out)[k] = 255;
    SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_RGBA,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) return false;
    // Centring offsets: a 720 x 720 result gives x0 = 280 and y0 = 0.
    const int x0 = (kW - w) / 2, y0 = (kH - h) / 2;
    const uint8_t* src[4] = {rgba, nullptr, nullptr, nullptr};
    const int src_stride[4] = {width * 4, 0, 0, 0};
    // The destination starts inside the full frame and keeps the full frame's stride, so the
    // scaled picture is written into the centre without a second copy.
    uint8_t* dst[4] = {out->data() + (static_cast<size_t>(y0) * kW + x0) * 4, nullptr, nullptr,
                       nullptr};
    const int dst_stride[4] = {kW * 4, 0, 0, 0};
    // Success means sws_scale reported a positive output height.
    const bool ok = sws_scale(scaler, src, src_stride, 0, height, dst, dst_stride) > 0;
    sws_freeContext(scaler);
    return ok;
}

// ---- The filter side ----------------------------------------------------------------------

FilterSide::FilterSide() = default;

FilterSide::~FilterSide() {
    stop();
}

bool FilterSide::start(const FilterSideOptions& options, std::string* error) {
    // stop() first, so calling start() on a running object cleanly replaces its earlier state.
    stop();
    if (options.section) {
        int code = 0;
        section_ =
            platform::shm_create(contract::kInvisibleSection, contract::kInvisibleSize, &code);
        if (section_.valid())
            view_ = static_cast<uint8_t*>(platform::shm_map(section_, platform::ShmAccess::Write, 0,
                                                            contract::kInvisibleSize, &code));
        // A null view covers both a failed create and a failed map; code holds whichever call set
        // it, and strerror reads it as an errno value.
        if (!view_) {
            *error = "cannot create the section " + std::string(contract::kInvisibleSection) +
                     ": " + std::strerror(code);
            stop();
            return false;
        }
        // The section starts out holding the test card until publish is called again.
        publish(make_test_card());
    }
    if (options.listen) {
        int code = 0;
        const uint16_t port = options.port ? options.port : platform::host_port();
        listener_ = platform::tcp_listen(port, &code);
        if (listener_ == platform::kInvalidSocket) {
            *error = "cannot listen on port " + std::to_string(port) + ": " + std::strerror(code);
            stop();
            return false;
        }
        // The port actually bound is read back from the socket.
        port_ = platform::tcp_local_port(listener_);
        // stop() left stopping_ true; it must be cleared before the thread starts, or the loop
        // would exit at once.
        stopping_.store(false);
        thread_ = std::thread(&FilterSide::listen_loop, this);
    }
    if (options.windows) show_windows(true);
    return true;
}

void FilterSide::stop() {
    // Set before the join so the loop ends within one pass, since accept and reads do not block.
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
    // The listener is closed only after the thread has been joined, because the thread accepts on
    // it.
    if (listener_ != platform::kInvalidSocket) platform::tcp_close(listener_);
    listener_ = platform::kInvalidSocket;
    port_ = 0;
    show_windows(false);
    if (view_) platform::shm_unmap(view_, contract::kInvisibleSize);
    view_ = nullptr;
    if (section_.valid()) {
        platform::shm_close(section_);
        // The section name is removed as well as the handle closed.
        platform::shm_remove(contract::kInvisibleSection);
    }
}

bool FilterSide::publish(const std::vector<uint8_t>& rgba) {
    // Only a picture of exactly the section's size is copied.
    if (!view_ || rgba.size() != contract::kInvisibleSize) return false;
    std::memcpy(view_, rgba.data(), rgba.size());
    return true;
}

bool FilterSide::publish_scaled(const uint8_t* rgba, int width, int height) {
    // A picture already 1280 x 720 is copied straight in without scaling; without a view this
    // falls through, and publish then fails.
    if (width == kW && height == kH && rgba && view_) {
        std::memcpy(view_, rgba, contract::kInvisibleSize);
        return true;
    }
    std::vector<uint8_t> fitted;
    return fit_picture(rgba, width, height, &fitted) && publish(fitted);
}

void FilterSide::show_windows(bool shown) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown) {
        // Each marker is shown only when not already shown, so repeated calls leave existing
        // windows alone.
        if (!content_window_.shown()) content_window_.show(contract::kContentWindowTitle);
        if (!capture_window_.shown()) capture_window_.show(contract::kCaptureWindowTitle);
    } else {
        content_window_.hide();
        capture_window_.hide();
    }
}

bool FilterSide::windows_shown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return content_window_.shown() && capture_window_.shown();
}

std::vector<StateRecord> FilterSide::states() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
}

bool FilterSide::wait_states(size_t count, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // With a predicate, wait_for returns its final value, so this is true at once when enough
    // messages arrived before the call.
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return states_.size() >= count; });
}

int FilterSide::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

void FilterSide::listen_loop() {
    struct Client {
        platform::SocketHandle socket;
        int number;
        // Bytes received but not yet forming a whole state message.
        std::vector<uint8_t> pending;
    };
    std::vector<Client> clients;
    while (!stopping_.load()) {
        bool busy = false;
        // A zero timeout turns accept into a poll so the loop can also serve clients and check
        // stopping_.
        platform::SocketHandle s = platform::tcp_accept(listener_, 0);
        if (s != platform::kInvalidSocket) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Connections are numbered from 1 under the lock, because connections() reads the
            // counter from other threads.
            clients.push_back({s, ++connections_, {}});
            busy = true;
        }
        for (auto it = clients.begin(); it != clients.end();) {
            bool closed = false;
            while (platform::tcp_wait_readable(it->socket, 0)) {
                uint8_t buffer[512];
                int code = 0;
                const long n = platform::tcp_recv(it->socket, buffer, sizeof buffer, &code);
                // A zero or negative return, error as well as orderly close, marks the client
                // closed.
                if (n <= 0) {
                    closed = true;
                    break;
                }
                busy = true;
                it->pending.insert(it->pending.end(), buffer, buffer + n);
            }
            // Bytes gather across reads and are cut at message boundaries: 300 bytes with 128-byte
            // messages give two records and keep 44 bytes for later.
            while (it->pending.size() >= contract::kStateMessageSize) {
                StateRecord record;
                record.connection = it->number;
                // The record is stored even when decoding fails, with valid set to false.
                record.valid = contract::decode_state(it->pending.data(),
                                                      contract::kStateMessageSize, &record.in_use);
                it->pending.erase(it->pending.begin(),
                                  it->pending.begin() + contract::kStateMessageSize);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    states_.push_back(record);
                }
                // The notify and the handler both run after the lock is released, so the handler
                // may call states() without deadlock.
                arrived_.notify_all();
                if (handler_) handler_(record);
            }
            // A closed client is dropped only after its buffered messages were parsed, so messages
            // sent just before closing still count.
            if (closed) {
                platform::tcp_close(it->socket);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
        // Sleeps only when nothing happened in this pass, keeping the poll responsive under
        // traffic.
        if (!busy) platform::sleep_ms(5);
    }
    // Clients still connected when the loop stops are closed here.
    for (Client& c : clients) platform::tcp_close(c.socket);
}

}  // namespace tessan::host
