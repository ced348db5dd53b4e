#include "effect_process/camera_open.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "common/host_contract.h"
#include "common/logger.h"
#include "effect_process/camera/camera.h"
#include "effect_process/ffm_info.h"
#include "effect_process/pipe_channel.h"
#include "platform/shared_memory.h"

namespace platform = tessan::platform;
namespace contract = tessan::contract;

namespace {

constexpr const char* kFunction = "ffm_find_camera";

// The "video_size" values tried for a requested height, best first: the first row whose
// min_height the height reaches.
struct SizeCandidates {
    int min_height;
    const char* sizes[5];
};
constexpr SizeCandidates kSizeCandidates[] = {
    {1080, {"1920x1080", "1280x720", "640x480"}},
    {720, {"1280x720", "640x480", "1920x1080"}},
    {480, {"640x480", "640x360", "352x288", "1280x720"}},
    {360, {"640x360", "640x480", "352x288", "1280x720"}},
    {288, {"352x288", "320x240", "640x360", "640x480", "1280x720"}},
    {INT_MIN, {"320x240", "352x288", "640x360", "640x480", "1280x720"}},
};

void log_info(const std::string& message, unsigned line) {
    tessan::log_write(0, message.c_str(), line, kFunction);
}

void log_error(const std::string& message, unsigned line) {
    tessan::log_write(2, message.c_str(), line, kFunction);
}

// Status pipe first, then gesture pipe; the gesture pipe is not tried without the status pipe.
int connect_host_pipes(FFmInfo* info) {
    info->pipeStatus = connect_pipe(contract::kStatusPipe);
    if (info->pipeStatus == platform::kInvalidPipe) {
        log_error("connect_pipe : pipe\\tessan-status fail!", __LINE__);
        return -1;
    }
    info->pipeGesture = connect_pipe(contract::kGesturePipe);
    if (info->pipeGesture == platform::kInvalidPipe) {
        log_error("connect_pipe : pipe\\tessan-gesture fail!", __LINE__);
        return -1;
    }
    return 0;
}

// Opens the camera at the first candidate it accepts, with that candidate as "video_size" in
// the options. 0, or -1 when it refused them all.
int open_first_candidate(FFmInfo* info, const CameraDevice& device,
                         const std::vector<const char*>& candidates) {
    for (const char* candidate : candidates) {
        av_dict_set(&info->options, "video_size", candidate, 0);
        CameraSize size;
        if (std::sscanf(candidate, "%dx%d", &size.width, &size.height) == 2 &&
            camera_open(device, size, info->pInputFormat, &info->options, &info->pFormatCtx) == 0) {
            log_info(std::string("open video_size: ") + candidate, __LINE__);
            std::printf("open video_size: %s \n", candidate);
            return 0;
        }
        log_error(std::string("video_size: ") + candidate, __LINE__);
        std::printf("Couldn't open video_size: %s \n", candidate);
    }
    return -1;
}

// Stream information reads with the open options as the first stream's options. The option
// array must have one entry per stream, so it is sized from the opened input.
int find_stream_info(FFmInfo* info) {
    const unsigned streams = info->pFormatCtx->nb_streams;
    std::vector<AVDictionary*> options(streams, nullptr);
    if (streams > 0) av_dict_copy(&options[0], info->options, 0);
    const int result =
        avformat_find_stream_info(info->pFormatCtx, streams > 0 ? options.data() : nullptr);
    for (AVDictionary*& dictionary : options) av_dict_free(&dictionary);
    return result;
}

void clear_camera_section(int width, int height) {
    int error = 0;
    platform::ShmHandle section =
        platform::shm_open_existing(contract::kCameraSection, platform::ShmAccess::Write, &error);
    if (!section.valid()) {
        log_error("ffm_find_camera => tessan-camera : OpenFileMappingA fail!", __LINE__);
        return;
    }
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // A section smaller than the picture gives no view, and then nothing is cleared.
    void* view = platform::shm_map(section, platform::ShmAccess::Write, 0, bytes, &error);
    if (view) {
        std::memset(view, 0, bytes);
        platform::shm_unmap(view, bytes);
    }
    platform::shm_close(section);
}

}  // namespace

std::vector<const char*> camera_size_candidates(int out_height) {
    for (const SizeCandidates& row : kSizeCandidates) {
        if (out_height < row.min_height) continue;
        std::vector<const char*> sizes;
        for (const char* size : row.sizes) {
            if (size) sizes.push_back(size);
        }
        return sizes;
    }
    return {};
}

int derive_out_width(int camera_width, int camera_height, int out_height) {
    if (camera_width <= 0 || camera_height <= 0) return -1;
    double width = std::trunc(camera_width * 1.0 / camera_height * out_height);
    // Past the int range the output width is bounded by the camera's width anyway.
    if (width > INT_MAX - 3) width = INT_MAX - 3;
    if (width < 0) width = 0;
    const int out_width = static_cast<int>(width);
    return out_width + out_width % 4;
}

int ffm_find_camera(FFmInfo* info) {
    log_info("Into", __LINE__);
    if (connect_host_pipes(info) != 0) return -1;

    avdevice_register_all();
    info->pFormatCtx = avformat_alloc_context();
    info->options = nullptr;

    const std::vector<const char*> candidates = camera_size_candidates(info->outHeight);
    const CameraDevice device = camera_find(info->deviceSpec);
    info->pInputFormat = camera_input_format(device);
    if (open_first_candidate(info, device, candidates) != 0) return -1;

    if (find_stream_info(info) < 0) {
        log_error("Couldn't find stream information.", __LINE__);
        std::printf("Couldn't find stream information.\n");
        return -1;
    }

    info->videoStreamIndex = -1;
    for (unsigned i = 0; i < info->pFormatCtx->nb_streams; ++i) {
        if (info->pFormatCtx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            info->videoStreamIndex = static_cast<int32_t>(i);
            break;
        }
    }
    if (info->videoStreamIndex == -1) {
        log_error("Couldn't find a video stream.", __LINE__);
        std::printf("Couldn't find a video stream.\n");
        return -1;
    }
    AVStream* stream = info->pFormatCtx->streams[info->videoStreamIndex];

    // This FFmpeg has no per-stream codec context: the decoder gets a context of its own,
    // filled from the stream's parameters.
    info->pCodecCtx = avcodec_alloc_context3(nullptr);
    if (!info->pCodecCtx || avcodec_parameters_to_context(info->pCodecCtx, stream->codecpar) < 0) {
        log_error("Could not allocate AVCodecContext", __LINE__);
        std::printf("Could not allocate AVCodecContext\n");
        return -1;
    }
    info->pCodecCtx->pkt_timebase = stream->time_base;
    info->pCodecCtx->framerate = av_guess_frame_rate(info->pFormatCtx, stream, nullptr);

    info->pCodec = avcodec_find_decoder(info->pCodecCtx->codec_id);
    if (!info->pCodec) {
        log_error("Codec not found.", __LINE__);
        std::printf("Codec not found.\n");
        return -1;
    }

    const int out_width =
        derive_out_width(info->pCodecCtx->width, info->pCodecCtx->height, info->outHeight);
    if (out_width < 0) {
        // A stream without a picture size has nothing to scale to.
        log_error("Couldn't find the video size.", __LINE__);
        std::printf("Couldn't find the video size.\n");
        return -1;
    }
    info->outWidth = out_width;
    const int width = ffm_output_width(info);
    const int height = ffm_output_height(info);

    clear_camera_section(width, height);

    const contract::PipeMessage message = contract::encode_camera_open(width, height);
    pipe_write(info->pipeStatus, message.data(), message.size());

    log_info("Leave", __LINE__);
    return 0;
}
