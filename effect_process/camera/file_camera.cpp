// The file camera: a declared camera with a file, showing that picture or video through FFmpeg's
// "movie" source in a "lavfi" graph.
#include <cstdio>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "common/logger.h"
#include "effect_process/camera/backends.h"

namespace {

constexpr const char* kFunction = "ffm_find_camera";
constexpr int kFramesPerSecond = 30;

// A failure, on the console and as an error record.
void report(const std::string& message, unsigned line) {
    std::printf("%s\n", message.c_str());
    tessan::log_write(2, message.c_str(), line, kFunction);
}

std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// The file as FFmpeg opens it: always a local file, whatever the path looks like ("a:b.png"
// names no protocol).
std::string file_url(const std::string& path) {
    return "file:" + path;
}

// A backslash before every character of `specials` and every blank, so that FFmpeg's tokenizer
// gives the text back unchanged.
std::string escape(const std::string& text, const char* specials) {
    std::string escaped;
    for (char c : text) {
        if (std::string(" \t\r\n").find(c) != std::string::npos ||
            std::string(specials).find(c) != std::string::npos) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// Decodes the first picture of `stream` and counts its frames up to two. The count, or a
// negative FFmpeg error when no picture decodes.
int count_pictures(AVFormatContext* input, int stream, const AVCodec* decoder) {
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int result = context && packet && frame ? 0 : AVERROR(ENOMEM);
    if (result == 0) {
        result = avcodec_parameters_to_context(context, input->streams[stream]->codecpar);
    }
    if (result == 0) result = avcodec_open2(context, decoder, nullptr);
    int packets = 0;
    bool decoded = false;
    // A broken file ends the search after this many packets without a picture.
    constexpr int kMaxPackets = 64;
    while (result >= 0 && (!decoded || packets < 2) && packets < kMaxPackets) {
        const int read = av_read_frame(input, packet);
        if (read < 0) {
            if (!decoded) avcodec_send_packet(context, nullptr);  // what the decoder holds back
        } else if (packet->stream_index != stream) {
            av_packet_unref(packet);
            continue;
        } else {
            ++packets;
            if (!decoded) result = avcodec_send_packet(context, packet);
            av_packet_unref(packet);
        }
        if (!decoded && result >= 0) {
            const int received = avcodec_receive_frame(context, frame);
            decoded = received >= 0;
            if (received < 0 && received != AVERROR(EAGAIN)) result = received;
        }
        if (read < 0) break;
    }
    if (result >= 0 && !decoded) result = AVERROR_INVALIDDATA;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return result < 0 ? result : packets;
}

// Reads the file far enough to know that it shows, whether it holds a single picture or a video,
// and at what rate. 0, or the FFmpeg error that makes the camera unusable (after its record).
int probe(CameraDevice* device) {
    const std::string& path = device->url;
    const std::string camera = "file camera \"" + device->name + "\": ";
    if (path.find('\0') != std::string::npos) {
        report(camera + "cannot open a path with a zero byte", __LINE__);
        return AVERROR(EINVAL);
    }
    AVFormatContext* input = nullptr;
    int result = avformat_open_input(&input, file_url(path).c_str(), nullptr, nullptr);
    if (result < 0) {
        report(camera + "cannot open \"" + path + "\": " + error_text(result), __LINE__);
        return result;
    }
    result = avformat_find_stream_info(input, nullptr);
    const AVCodec* decoder = nullptr;
    const int stream =
        result < 0 ? result : av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0) {
        avformat_close_input(&input);
        report(camera + "no video in \"" + path + "\": " + error_text(stream), __LINE__);
        return stream;
    }
    const AVRational rate = av_guess_frame_rate(input, input->streams[stream], nullptr);
    const int pictures = count_pictures(input, stream, decoder);
    avformat_close_input(&input);
    if (pictures < 0) {
        report(camera + "no picture in \"" + path + "\": " + error_text(pictures), __LINE__);
        return pictures;
    }
    // A picture is shown 30 times a second; a video at its own rate.
    device->still = pictures == 1;
    if (!device->still && rate.num > 0 && rate.den > 0) {
        device->rate_num = rate.num;
        device->rate_den = rate.den;
    }
    return 0;
}

bool find_device(const std::string& name, CameraDevice* device) {
    tessan::dshow::SyntheticCamera declared;
    if (!find_declared_camera(name, device, &declared) || !declared.file) return false;
    device->url = *declared.file;
    device->error = probe(device);
    return true;
}

int open_device(const CameraDevice& device, CameraSize size, const AVInputFormat* format,
                AVDictionary** options, AVFormatContext** context) {
    const std::string graph = file_camera_graph(device, size);
    return avformat_open_input(context, graph.c_str(), format, options);
}

}  // namespace

const CameraBackend kFileCamera = {"lavfi", find_device, open_device};

std::string file_camera_graph(const CameraDevice& device, CameraSize size) {
    const std::string width = std::to_string(size.width);
    const std::string height = std::to_string(size.height);
    // The path passes two parsers: the movie source's options, then the graph's description.
    const std::string path = escape(escape(file_url(device.url), "\\':"), "\\'[],;");
    // The file is decoded on the thread that reads the camera: a picture is decoded once and
    // repeated below, a video starts again at its end, and the cores are left to the effects.
    std::string graph = "movie=filename=" + path + ":dec_threads=1";
    if (!device.still) graph += ":loop=0";
    graph += ",scale=w=" + width + ":h=" + height +
             ":force_original_aspect_ratio=decrease:force_divisible_by=2"
             ",pad=w=" +
             width + ":h=" + height + ":x=(ow-iw)/2:y=(oh-ih)/2:color=black,format=yuyv422";
    if (device.still) graph += ",loop=loop=-1:size=1";
    // Frames are timed by their count, since a video's timestamps start again at every loop; the
    // video keeps its own pace, shown at 30 frames a second.
    graph += ",setpts=N*" + std::to_string(device.rate_den) + "/(" +
             std::to_string(device.rate_num) + "*TB),fps=" + std::to_string(kFramesPerSecond);
    if (device.frame_limit >= 0) graph += ",trim=end_frame=" + std::to_string(device.frame_limit);
    graph += ",realtime";
    return graph;
}
