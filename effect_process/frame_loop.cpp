#include "effect_process/frame_loop.h"

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include "common/host_contract.h"
#include "common/logger.h"
#include "common/scaler.h"
#include "effect_engine/engine_api.h"
#include "effect_process/effect_path.h"
#include "effect_process/ffm_info.h"
#include "platform/shared_memory.h"
#include "platform/thread.h"

namespace platform = tessan::platform;
namespace contract = tessan::contract;

namespace {

constexpr const char* kFunction = "ffm_send_camera_frame";
constexpr int kReadErrorPauseMs = 200;

void log_info(const char* message, unsigned line) {
    tessan::log_write(0, message, line, kFunction);
}

void log_error(const char* message, unsigned line) {
    tessan::log_write(2, message, line, kFunction);
}

// Maps `bytes` of the host's section `name` for writing and zero-fills them. Null (after the
// records and console line) when the section is missing or smaller than the view.
uint8_t* map_output_section(const char* name, size_t bytes) {
    const std::string open_failed = std::string(name) + " : OpenFileMappingA fail!";
    const std::string no_view = std::string(name) + " : Failed to apply for shared memory";
    int error = 0;
    platform::ShmHandle section =
        platform::shm_open_existing(name, platform::ShmAccess::Write, &error);
    void* view = nullptr;
    if (section.valid()) {
        view = platform::shm_map(section, platform::ShmAccess::Write, 0, bytes, &error);
        // The view stays mapped for the life of the process; the handle is no longer needed.
        platform::shm_close(section);
    } else {
        log_error(open_failed.c_str(), __LINE__);
    }
    if (!view) {
        std::printf("%s", no_view.c_str());
        std::fflush(stdout);
        log_error(no_view.c_str(), __LINE__);
        return nullptr;
    }
    std::memset(view, 0, bytes);
    return static_cast<uint8_t*>(view);
}

// The argument block of the worker threads lives as long as the process; it is kept here so it
// stays reachable.
WorkerThreadArgs* worker_args = nullptr;

}  // namespace

int ffm_send_camera_frame(FFmInfo* info) {
    log_info("Start send camera frame!", __LINE__);

    if (avcodec_open2(info->pCodecCtx, info->pCodec, nullptr) < 0) {
        log_error("Could not open codec.", __LINE__);
        std::printf("Could not open codec.\n");
        return -1;
    }
    std::printf("pCodec->name %s \n", info->pCodec->name);
    std::printf("pCodecCtx->framerate.num %d \n", info->pCodecCtx->framerate.num);

    info->pkt = av_packet_alloc();
    if (!info->pkt) {
        log_error("av_packet_alloc fail", __LINE__);
        std::fprintf(stderr, "!pFFmInfo->pkt \n");
        return -1;
    }
    info->pFrame = av_frame_alloc();
    info->pFrameRGBA = av_frame_alloc();
    if (!info->pFrame || !info->pFrameRGBA) {
        log_error("Could not allocate video frame", __LINE__);
        std::fprintf(stderr, "Could not allocate video frame\n");
        return -1;
    }

    const int width = ffm_output_width(info);
    const int height = ffm_output_height(info);
    info->pFrameRGBA->width = width;
    info->pFrameRGBA->height = height;
    info->pFrameRGBA->format = AV_PIX_FMT_RGBA;
    info->rgbaSize = av_image_get_buffer_size(AV_PIX_FMT_RGBA, width, height, 1);
    uint8_t* rgba = info->rgbaSize > 0 ? static_cast<uint8_t*>(av_malloc(info->rgbaSize)) : nullptr;
    if (!rgba) {
        log_error("Could not allocate video frame", __LINE__);
        std::fprintf(stderr, "Could not allocate video frame\n");
        return -1;
    }
    av_image_fill_arrays(info->pFrameRGBA->data, info->pFrameRGBA->linesize, rgba, AV_PIX_FMT_RGBA,
                         width, height, 1);

    // Fast-bilinear conversion to packed RGBA at the output size. The decoder may only learn its
    // pixel format from the first frame; the scaler then follows the frames themselves, so a
    // frame of another size or format is still converted to width x height.
    tessan::Scaler converter(tessan::Scaler::Method::FastBilinear);
    converter.prepare(info->pCodecCtx->width, info->pCodecCtx->height, info->pCodecCtx->pix_fmt,
                      width, height, AV_PIX_FMT_RGBA);
    uint8_t* const rgba_planes[4] = {rgba, nullptr, nullptr, nullptr};
    const int rgba_strides[4] = {width * 4, 0, 0, 0};

    const size_t alpha_bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    AVFrame* alpha_frame = av_frame_alloc();
    uint8_t* alpha_buffer = static_cast<uint8_t*>(av_mallocz(alpha_bytes));
    if (!alpha_frame || !alpha_buffer) {
        av_frame_free(&alpha_frame);
        av_free(alpha_buffer);
        log_error("Could not allocate video frame", __LINE__);
        std::fprintf(stderr, "Could not allocate video frame\n");
        return -1;
    }
    // Kept reachable from here on: nothing of the loop is released before the process ends.
    worker_args = new WorkerThreadArgs{info, alpha_frame, nullptr};
    alpha_frame->width = width;
    alpha_frame->height = height;
    alpha_frame->format = AV_PIX_FMT_GRAY8;
    av_image_fill_arrays(alpha_frame->data, alpha_frame->linesize, alpha_buffer, AV_PIX_FMT_GRAY8,
                         width, height, 1);

    uint8_t* camera_view = map_output_section(contract::kCameraSection, alpha_bytes * 4);
    if (!camera_view) return 0;
    uint8_t* alpha_view = map_output_section(contract::kAlphaSection, alpha_bytes);
    if (!alpha_view) return 0;

    if (EffectEngine* engine = info->effectEngine.load()) {
        effect_engine_set_outputs(engine, camera_view, alpha_view, width, height);
    }

    worker_args->alphaView = alpha_view;
    if (!platform::start_detached_thread(MattingThreadFunction, worker_args)) {
        std::printf("Could not start the matting thread.\n");
    }
    if (!platform::start_detached_thread(GestureThreadFunction, worker_args)) {
        std::printf("Could not start the gesture thread.\n");
    }

    for (;;) {
        if ((info->runFlags.load() & contract::kFlagRun) == 0) return 0;

        const int read = av_read_frame(info->pFormatCtx, info->pkt);
        if (read != 0) {
            log_error("av_read_frame error.", __LINE__);
            std::printf("av_read_frame errorcode %d \n", read);
            char text[256] = {0};
            av_strerror(read, text, sizeof text);
            std::printf("%s\n", text);
            std::fflush(stdout);
            log_error(text, __LINE__);
            av_packet_unref(info->pkt);
            platform::sleep_ms(kReadErrorPauseMs);
            return -1;
        }
        if (info->pkt->stream_index != info->videoStreamIndex) {
            av_packet_unref(info->pkt);
            continue;
        }

        if (avcodec_send_packet(info->pCodecCtx, info->pkt) < 0) {
            std::fprintf(stderr, "Error sending a packet for decoding\n");
            av_packet_unref(info->pkt);
            continue;
        }
        while (avcodec_receive_frame(info->pCodecCtx, info->pFrame) >= 0) {
            const bool effects = effect_path_active(info);
            if (!converter.scale(info->pFrame, rgba_planes, rgba_strides, width, height,
                                 AV_PIX_FMT_RGBA))
                continue;
            if (!effects) {
                // Under the engine's picture lock (a plain copy without an engine), so the
                // detectors never read a half-written picture.
                effect_engine_publish_frame(info->effectEngine.load(), rgba, camera_view,
                                            static_cast<size_t>(info->rgbaSize));
            } else {
                render_with_effects(info, rgba, camera_view);
            }
        }
        av_packet_unref(info->pkt);
    }
}
