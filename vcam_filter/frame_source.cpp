// Frame source: turns the host's RGBA picture in "tessan-invisible", or the placeholder picture
// when the host is absent, into the bottom-up 24-bit picture of a sample.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/logger.h"
#include "platform/shared_memory.h"
#include "vcam_filter/vcam_operation.h"

namespace tessan::vcam {

namespace {

constexpr int kHostWidth = contract::kInvisibleWidth;
constexpr int kHostHeight = contract::kInvisibleHeight;
constexpr int kHostStride = kHostWidth * 4;

void record(unsigned line, const char* message) {
    log_write(2, message, line, "VCamOperation::getTessanPngInFrame");
}

}  // namespace

// ---- Placeholder picture ------------------------------------------------------------------

void VCamOperation::setPlaceholderPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(frameMutex_);
    placeholderPath_ = path;
}

void VCamOperation::getTessanPngInFrame() {
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (placeholderPath_.empty()) return;
    std::printf("getTessanPngInFrame path : %s\n", placeholderPath_.c_str());
    std::fflush(stdout);

    av_frame_free(&placeholderPicture_);
    placeholderWidth_ = placeholderHeight_ = 0;
    placeholderBuffer_.clear();

    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, placeholderPath_.c_str(), nullptr, nullptr) < 0) {
        record(321, "getTessanPngInFrame avformat_open_input fail!");
        return;
    }
    if (avformat_find_stream_info(input, nullptr) < 0) {
        record(326, "getTessanPngInFrame avformat_find_stream_info fail!");
        avformat_close_input(&input);
        return;
    }
    int stream = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            stream = static_cast<int>(i);
            break;
        }
    }
    if (stream < 0) {  // nothing to decode
        avformat_close_input(&input);
        return;
    }

    AVCodecContext* decoder = avcodec_alloc_context3(nullptr);
    const AVCodec* codec = nullptr;
    if (decoder && avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar) >= 0)
        codec = avcodec_find_decoder(decoder->codec_id);
    if (!codec) {
        record(346, "getTessanPngInFrame can not find decoder!");
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
        return;
    }
    // Older decoders need to be asked for frames they do not reuse; newer ones always are.
    av_opt_set_int(decoder, "refcounted_frames", 1, 0);
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        record(356, "getTessanPngInFrame Cannot open video decoder!");
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
        return;
    }

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool failed = !packet || !frame;
    bool draining = false;
    // Decode until the first picture: a still image gives one packet and one frame. Frames are
    // received into a frame of their own, so that a later empty answer cannot lose the picture.
    while (!failed && !placeholderPicture_) {
        if (!draining) {
            if (av_read_frame(input, packet) < 0) {
                std::printf("png_read_over");
                std::fflush(stdout);
                av_packet_unref(packet);
                // Let a decoder that holds a picture back give it up.
                draining = true;
                if (avcodec_send_packet(decoder, nullptr) < 0) break;
            } else {
                if (packet->stream_index != stream) {
                    av_packet_unref(packet);
                    continue;
                }
                const int sent = avcodec_send_packet(decoder, packet);
                av_packet_unref(packet);
                if (sent < 0) {
                    record(386, "Error sending a packet for decoding!");
                    break;
                }
            }
        }
        for (;;) {
            const int received = avcodec_receive_frame(decoder, frame);
            if (received == 0) {
                if (frame->linesize[0] > 1) {
                    placeholderPicture_ = frame;
                    frame = nullptr;
                    break;
                }
                continue;
            }
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                if (draining) failed = true;  // nothing more will come
                break;
            }
            record(405, "Error during decoding!");
            failed = true;
            break;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
}

// ---- Samples ------------------------------------------------------------------------------

void VCamOperation::fillFrame(int width, int height, uint8_t* buffer, size_t capacity) {
    if (!buffer || width <= 0 || height <= 0) return;
    const uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3;
    // A format whose picture does not fit the sample leaves the sample as it was.
    if (n > capacity) return;

    // Several pins of one process share the scalers and the placeholder.
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (hostVisible.load() && cameraActive.load()) {
        fillFromHost(width, height, buffer);
        return;
    }
    fillFromPlaceholder(width, height, buffer, static_cast<size_t>(n));
}

bool VCamOperation::fillFromHost(int width, int height, uint8_t* buffer) {
    int error = 0;
    platform::ShmHandle section =
        platform::shm_open_existing(contract::kInvisibleSection, platform::ShmAccess::Read, &error);
    if (!section.valid()) return false;
    // A section smaller than a whole picture cannot be mapped: the sample keeps what it had.
    void* view =
        platform::shm_map(section, platform::ShmAccess::Read, 0, contract::kInvisibleSize, &error);
    if (!view) {
        platform::shm_close(section);
        return false;
    }

    if (width != outputWidth_ || height != outputHeight_) {
        outputWidth_ = width;
        outputHeight_ = height;
        std::printf("_outVideoBits size : %d %d", width, height);
    }

    // The host writes its rows top first; a DIB wants the bottom row first. Reading the section
    // from its last row upwards turns the picture over without a copy.
    const uint8_t* top = static_cast<const uint8_t*>(view);
    const uint8_t* const src[4] = {top + static_cast<size_t>(kHostHeight - 1) * kHostStride,
                                   nullptr, nullptr, nullptr};
    const int src_stride[4] = {-kHostStride, 0, 0, 0};
    if (width == kHostWidth && height == kHostHeight) {
        // Same size: a plain reordering of bytes, straight into the sample as B,G,R.
        uint8_t* const dst[4] = {buffer, nullptr, nullptr, nullptr};
        const int dst_stride[4] = {width * 3, 0, 0, 0};
        hostScaler_.scale(src, src_stride, kHostWidth, kHostHeight, AV_PIX_FMT_RGBA, dst,
                          dst_stride, width, height, AV_PIX_FMT_BGR24);
    } else {
        // The scaler writes planar G,B,R more than twice as fast as packed 24-bit pixels, with
        // the same values; interleaving the planes afterwards is cheap.
        const size_t plane = static_cast<size_t>(width) * height;
        if (hostPlanes_.size() != plane * 3) hostPlanes_.assign(plane * 3, 0);
        uint8_t* const g = hostPlanes_.data();
        uint8_t* const b = g + plane;
        uint8_t* const r = b + plane;
        uint8_t* const dst[4] = {g, b, r, nullptr};
        const int dst_stride[4] = {width, width, width, 0};
        if (hostScaler_.scale(src, src_stride, kHostWidth, kHostHeight, AV_PIX_FMT_RGBA, dst,
                              dst_stride, width, height, AV_PIX_FMT_GBRP)) {
            for (size_t k = 0; k < plane; ++k) {
                buffer[3 * k] = b[k];
                buffer[3 * k + 1] = g[k];
                buffer[3 * k + 2] = r[k];
            }
        }
    }
    std::printf("video size : %d %d \n", width, height);

    platform::shm_unmap(view, contract::kInvisibleSize);
    platform::shm_close(section);
    return true;
}

void VCamOperation::fillFromPlaceholder(int width, int height, uint8_t* buffer, size_t n) {
    if (width != placeholderWidth_ || height != placeholderHeight_ ||
        placeholderBuffer_.size() != n) {
        // Converted once per size, rows already bottom-up; reused while the size stays.
        try {
            placeholderBuffer_.assign(n, kNoPictureGrey);
        } catch (const std::bad_alloc&) {
            placeholderBuffer_.clear();
            placeholderWidth_ = placeholderHeight_ = 0;
            return;
        }
        placeholderWidth_ = width;
        placeholderHeight_ = height;
        if (placeholderPicture_) {
            const size_t row = static_cast<size_t>(width) * 3;
            uint8_t* last = placeholderBuffer_.data() + row * (height - 1);
            uint8_t* const dst[4] = {last, nullptr, nullptr, nullptr};
            const int dst_stride[4] = {-static_cast<int>(row), 0, 0, 0};
            if (!placeholderScaler_.scale(placeholderPicture_, dst, dst_stride, width, height,
                                          AV_PIX_FMT_RGB24)) {
                std::fill(placeholderBuffer_.begin(), placeholderBuffer_.end(), kNoPictureGrey);
            }
        }
    }
    std::memcpy(buffer, placeholderBuffer_.data(), n);
}

// ---- Object -------------------------------------------------------------------------------

VCamOperation::VCamOperation() : stateMessage_(contract::encode_state(false)) {}

VCamOperation::~VCamOperation() {
    av_frame_free(&placeholderPicture_);
    if (socketHandle_ != platform::kInvalidSocket) platform::tcp_close(socketHandle_);
}

VCamOperation& VCamOperation::instance() {
    static VCamOperation* const object = new VCamOperation();
    return *object;
}

}  // namespace tessan::vcam
