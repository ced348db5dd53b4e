// What the frame loop's pass-through path costs per frame: decoding a YUYV 4:2:2 rawvideo packet,
// the fast-bilinear conversion to RGBA, and the copy into the camera section; beside the
// conversion alone and the copy alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "common/scaler.h"
#include "platform/shared_memory.h"

namespace {

namespace platform = tessan::platform;

// A section like the host's "tessan-camera", under a name of its own.
class Section {
  public:
    // The random suffix gives each run a section of its own, apart from the host's name.
    explicit Section(size_t size) : size_(size) {
        std::random_device random;
        name_ = "tessan-bench-camera-" + std::to_string(random());
        int error = 0;
        handle_ = platform::shm_create(name_, size, &error);
        view_ = static_cast<uint8_t*>(
            platform::shm_map(handle_, platform::ShmAccess::Write, 0, size, &error));
    }
    // Unmaps before closing the handle and removing the name, the reverse of construction.
    ~Section() {
        platform::shm_unmap(view_, size_);
        platform::shm_close(handle_);
        platform::shm_remove(name_);
    }
    uint8_t* view() const { return view_; }

  private:
    std::string name_;
    size_t size_;
    platform::ShmHandle handle_;
    uint8_t* view_ = nullptr;
};

// One camera frame as the camera delivers it: a rawvideo packet of packed YUYV 4:2:2.
AVPacket* yuyv_packet(int width, int height) {
    AVPacket* packet = av_packet_alloc();
    // YUYV 4:2:2 packs two pixels into four bytes, so a frame is width × height × 2 bytes: 614400
    // at 640 × 480.
    av_new_packet(packet, width * height * 2);
    // A fixed but varying pattern, so the conversion sees non-uniform data: byte 1 is 37 >> 3 = 4,
    // and byte 7 is 259 >> 3 = 32.
    for (int i = 0; i < packet->size; ++i) packet->data[i] = static_cast<uint8_t>((i * 37) >> 3);
    return packet;
}

AVCodecContext* rawvideo_decoder(int width, int height) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // Raw video has no header, so size and pixel format must be set before avcodec_open2 for the
    // decoder to know how to cut a packet into a frame.
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUYV422;
    avcodec_open2(context, codec, nullptr);
    return context;
}

void set_frame_counters(benchmark::State& state, int width, int height) {
    // The bytes counted are the RGBA output, width × height × 4 per frame (3686400 at 1280 × 720),
    // in all three benchmarks, so their byte rates compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(width) * height * 4);
    // kIsRate divides the iteration count by the elapsed time, giving frames per second.
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PassThroughFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const size_t rgba_size = static_cast<size_t>(width) * height * 4;
    AVCodecContext* decoder = rawvideo_decoder(width, height);
    AVPacket* packet = yuyv_packet(width, height);
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> rgba(rgba_size);
    tessan::Scaler converter(tessan::Scaler::Method::FastBilinear);
    // Same size in and out, so the scaler only converts YUYV to RGBA.
    converter.prepare(width, height, AV_PIX_FMT_YUYV422, width, height, AV_PIX_FMT_RGBA);
    // RGBA is one packed plane, so the unused plane pointers are null and their strides 0.
    uint8_t* const planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {width * 4, 0, 0, 0};
    Section section(rgba_size);
    for (auto _ : state) {
        // The same packet is sent on every iteration; avcodec_send_packet leaves it owned by the
        // caller, so it can be sent again.
        avcodec_send_packet(decoder, packet);
        // Drains every frame the packet produced before the next send; raw video yields one per
        // packet.
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            converter.scale(frame, planes, strides, width, height, AV_PIX_FMT_RGBA);
            std::memcpy(section.view(), rgba.data(), rgba_size);
        }
        // Forces pending writes to memory, so the copy into the section is not optimised away.
        benchmark::ClobberMemory();
    }
    set_frame_counters(state, width, height);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
}

void BM_SwsScaleOnly(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    // The packet's bytes serve directly as the YUYV source plane, with no decoder and a stride of
    // width × 2.
    AVPacket* packet = yuyv_packet(width, height);
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    // Fast bilinear, as in the pass-through converter, so this benchmark isolates the conversion
    // cost.
    SwsContext* context =
        sws_getContext(width, height, AV_PIX_FMT_YUYV422, width, height, AV_PIX_FMT_RGBA,
                       SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* source[4] = {packet->data, nullptr, nullptr, nullptr};
    const int source_strides[4] = {width * 2, 0, 0, 0};
    uint8_t* target[4] = {rgba.data(), nullptr, nullptr, nullptr};
    const int target_strides[4] = {width * 4, 0, 0, 0};
    for (auto _ : state) {
        // Converts the whole picture as one slice, rows 0 to height.
        sws_scale(context, source, source_strides, 0, height, target, target_strides);
        benchmark::ClobberMemory();
    }
    set_frame_counters(state, width, height);
    sws_freeContext(context);
    av_packet_free(&packet);
}

void BM_MemcpyOnly(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const size_t rgba_size = static_cast<size_t>(width) * height * 4;
    // The fill value is arbitrary; only the copy size matters.
    std::vector<uint8_t> rgba(rgba_size, 0x5A);
    Section section(rgba_size);
    for (auto _ : state) {
        std::memcpy(section.view(), rgba.data(), rgba_size);
        benchmark::ClobberMemory();
    }
    set_frame_counters(state, width, height);
}

// Appended after ->, so each benchmark runs at 640 × 480, 1280 × 720 and 1920 × 1080 and reports
// in microseconds.
#define TESSAN_SIZES \
    Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_PassThroughFrame)->TESSAN_SIZES;
BENCHMARK(BM_SwsScaleOnly)->TESSAN_SIZES;
BENCHMARK(BM_MemcpyOnly)->TESSAN_SIZES;

}  // namespace

BENCHMARK_MAIN();
