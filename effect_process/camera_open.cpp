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
#include "effect_process/camera_discovery.h"
#include "effect_process/ffm_info.h"
#include "effect_process/pipe_channel.h"
#include "platform/shared_memory.h"

namespace platform = tessan::platform;
namespace contract = tessan::contract;

namespace {

constexpr const char* kFunction = "ffm_find_camera";
constexpr const char* kDevicePrefix = "video=";

void log_info(const std::string& message, unsigned line) {
    tessan::log_write(0, message.c_str(), line, kFunction);
}

void log_error(const std::string& message, unsigned line) {
    tessan::log_write(2, message.c_str(), line, kFunction);
}

// Where the camera's pictures come from: a synthetic camera's moving test picture through the
// "lavfi" input, or a V4L2 device node through the "v4l2" input.
struct CameraInput {
    bool synthetic = false;
    SyntheticCamera camera;
    std::string device;  // V4L2 device path (or the name as given when no device matched)
};

CameraInput resolve_camera(const char* device_spec) {
    CameraInput input;
    std::string name = device_spec ? device_spec : "";
    if (name.compare(0, std::strlen(kDevicePrefix), kDevicePrefix) == 0) {
        name.erase(0, std::strlen(kDevicePrefix));
    }
    if (find_synthetic_camera(name, &input.camera)) {
        input.synthetic = true;
        return input;
    }
    // A real camera is known by its friendly name; its device path opens it. A name that no
    // device answers to is handed to the input as it stands (so "video=/dev/video0" also works),
    // and a missing device then fails to open at every size, like an absent camera.
    const std::string path = find_camera_device_path(name);
    input.device = path.empty() ? name : path;
    return input;
}

bool parse_size(const char* text, int* width, int* height) {
    return std::sscanf(text, "%dx%d", width, height) == 2;
}

int open_camera_at(FFmInfo* info, const CameraInput& input, const char* video_size) {
    int width = 0, height = 0;
    if (!parse_size(video_size, &width, &height)) return AVERROR(EINVAL);
    if (!input.synthetic) {
        const int result = avformat_open_input(&info->pFormatCtx, input.device.c_str(),
                                               info->pInputFormat, &info->options);
        if (result != 0) return result;
        // A V4L2 driver answers a size it lacks with the nearest one it has; the candidates are
        // meant to be refused instead, so that the next one is tried.
        const AVFormatContext* context = info->pFormatCtx;
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            const AVCodecParameters* parameters = context->streams[i]->codecpar;
            if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            if (parameters->width == width && parameters->height == height) return 0;
            break;
        }
        avformat_close_input(&info->pFormatCtx);
        return AVERROR(EINVAL);
    }
    bool offered = false;
    for (const SyntheticCamera::Size& size : input.camera.sizes) {
        offered = offered || (size.width == width && size.height == height);
    }
    // A camera refuses a size it does not offer.
    if (!offered) return AVERROR(EIO);
    const std::string graph = synthetic_camera_graph(width, height, input.camera.frame_limit);
    return avformat_open_input(&info->pFormatCtx, graph.c_str(), info->pInputFormat,
                               &info->options);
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
    if (out_height >= 1080) return {"1920x1080", "1280x720", "640x480"};
    if (out_height >= 720) return {"1280x720", "640x480", "1920x1080"};
    if (out_height >= 480) return {"640x480", "640x360", "352x288", "1280x720"};
    if (out_height >= 360) return {"640x360", "640x480", "352x288", "1280x720"};
    if (out_height >= 288) return {"352x288", "320x240", "640x360", "640x480", "1280x720"};
    return {"320x240", "352x288", "640x360", "640x480", "1280x720"};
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

std::string synthetic_camera_graph(int width, int height, long long frame_limit) {
    // A face-sized patch in a middle skin tone with dark eyes and mouth drifts across the test
    // picture, so every frame differs and detectors have something face-like to look at. A hand
    // showing two spread fingers (a "victory" sign) stands still at the lower right, on the cyan
    // bar and clear of the face's path, for the hand detector.
    const int face_w = std::max(8, width / 4 / 2 * 2);
    const int face_h = std::max(8, face_w * 4 / 3 / 2 * 2);
    const int eye = std::max(2, face_w / 8 / 2 * 2);
    char face[512];
    std::snprintf(face, sizeof face,
                  "color=c=0xC39772:size=%dx%d:rate=30,"
                  "drawbox=x=%d:y=%d:w=%d:h=%d:color=0x3B2A20:t=fill,"
                  "drawbox=x=%d:y=%d:w=%d:h=%d:color=0x3B2A20:t=fill,"
                  "drawbox=x=%d:y=%d:w=%d:h=%d:color=0x8E3B3B:t=fill[face]",
                  face_w, face_h,                                                 // patch
                  face_w / 4 - eye / 2, face_h * 9 / 20, eye, eye,                // left eye
                  face_w * 3 / 4 - eye / 2, face_h * 9 / 20, eye, eye,            // right eye
                  face_w / 3, face_h * 3 / 4, face_w / 3, std::max(2, eye / 2));  // mouth
    const int palm = std::max(8, width / 12 / 2 * 2);
    const int finger_w = std::max(2, palm / 5);
    const int finger_h = palm * 4 / 5;
    const int hand_x = width - width / 32 - palm;
    const int palm_y = height - height / 12 - palm;
    char hand[512];
    std::snprintf(hand, sizeof hand,
                  ",drawbox=x=%d:y=%d:w=%d:h=%d:color=0xC39772:t=fill"
                  ",drawbox=x=%d:y=%d:w=%d:h=%d:color=0xC39772:t=fill"
                  ",drawbox=x=%d:y=%d:w=%d:h=%d:color=0xC39772:t=fill",
                  hand_x, palm_y, palm, palm,                                        // palm
                  hand_x + finger_w / 2, palm_y - finger_h, finger_w, finger_h + 1,  // first finger
                  hand_x + palm - finger_w * 3 / 2, palm_y - finger_h, finger_w,
                  finger_h + 1);  // second finger
    std::string graph = "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                        ":rate=30[bg];" + face +
                        ";[bg][face]overlay=x='(W-w)/2+(W-w)/3*sin(n/20)':y='(H-h)/2':"
                        "eval=frame:shortest=1" +
                        hand;
    if (frame_limit >= 0) graph += ",trim=end_frame=" + std::to_string(frame_limit);
    graph += ",format=yuyv422,realtime";
    return graph;
}

int ffm_find_camera(FFmInfo* info) {
    log_info("Into", __LINE__);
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

    avdevice_register_all();
    info->pFormatCtx = avformat_alloc_context();
    info->options = nullptr;

    const std::vector<const char*> candidates = camera_size_candidates(info->outHeight);
    const CameraInput input = resolve_camera(info->deviceSpec);
    info->pInputFormat = av_find_input_format(input.synthetic ? "lavfi" : "v4l2");

    bool opened = false;
    for (const char* candidate : candidates) {
        av_dict_set(&info->options, "video_size", candidate, 0);
        if (open_camera_at(info, input, candidate) == 0) {
            log_info(std::string("open video_size: ") + candidate, __LINE__);
            std::printf("open video_size: %s \n", candidate);
            opened = true;
            break;
        }
        log_error(std::string("video_size: ") + candidate, __LINE__);
        std::printf("Couldn't open video_size: %s \n", candidate);
    }
    if (!opened) return -1;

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
