/*
 * Decodes the first video picture of an image file with FFmpeg: opens the container, finds its
 * first video stream, opens a decoder for it, then feeds that stream's packets until one frame
 * comes out. Small holders release the format context, codec context and packet on every return
 * path, and the frame leaves in a FramePtr. Each early return records in report.failure the step
 * that failed. Reaching the end of input sets readToEnd and switches the decoder to draining.
 */
#include "vcam_filter/placeholder_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace tessan::vcam {

namespace {

// A failed avformat_open_input leaves the context null, which avformat_close_input ignores, so the
// destructor is fine on every path.
struct Input {
    AVFormatContext* context = nullptr;
    ~Input() { avformat_close_input(&context); }
};

struct Decoder {
    // Allocated without a codec; the stream's parameters fill it later, and a null result is
    // checked before use.
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    ~Decoder() { avcodec_free_context(&context); }
};

struct Packet {
    AVPacket* packet = av_packet_alloc();
    ~Packet() { av_packet_free(&packet); }
};

// Index of the first video stream, or -1 when the file has none.
int first_video_stream(const AVFormatContext* input) {
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

void FrameDeleter::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}

DecodedPicture decode_first_picture(const std::string& path) {
    DecodedPicture result;
    Input input;
    if (avformat_open_input(&input.context, path.c_str(), nullptr, nullptr) < 0) {
        result.report.failure = DecodeFailure::OpenInput;
        return result;
    }
    if (avformat_find_stream_info(input.context, nullptr) < 0) {
        result.report.failure = DecodeFailure::StreamInfo;
        return result;
    }
    const int stream = first_video_stream(input.context);
    // No failure step is set here, so a file without video gives neither a picture nor a failure.
    if (stream < 0) return result;  // nothing to decode

    Decoder decoder;
    const AVCodec* codec = nullptr;
    // A null context or a failed parameter copy leaves codec null and is reported as FindDecoder
    // as well.
    if (decoder.context && avcodec_parameters_to_context(
                               decoder.context, input.context->streams[stream]->codecpar) >= 0)
        codec = avcodec_find_decoder(decoder.context->codec_id);
    if (!codec) {
        result.report.failure = DecodeFailure::FindDecoder;
        return result;
    }
    // Older decoders need to be asked for frames they do not reuse; newer ones always are.
    av_opt_set_int(decoder.context, "refcounted_frames", 1, 0);
    if (avcodec_open2(decoder.context, codec, nullptr) < 0) {
        result.report.failure = DecodeFailure::OpenDecoder;
        return result;
    }

    Packet packet;
    FramePtr frame(av_frame_alloc());
    // A failed packet or frame allocation skips the loop and returns no picture with failure None.
    bool failed = !packet.packet || !frame;
    bool draining = false;
    // Decode until the first picture: a still image gives one packet and one frame. Frames are
    // received into a frame of their own, so that a later empty answer cannot lose the picture.
    while (!failed && !result.picture) {
        if (!draining) {
            // Any negative result, an error as well as the real end, is treated as the end of
            // input.
            if (av_read_frame(input.context, packet.packet) < 0) {
                result.report.readToEnd = true;
                av_packet_unref(packet.packet);
                // Let a decoder that holds a picture back give it up.
                draining = true;
                // A null packet starts draining; if the decoder refuses it, the loop ends with no
                // picture.
                if (avcodec_send_packet(decoder.context, nullptr) < 0) break;
            } else {
                // Packets of other streams are dropped and the next packet is read.
                if (packet.packet->stream_index != stream) {
                    av_packet_unref(packet.packet);
                    continue;
                }
                const int sent = avcodec_send_packet(decoder.context, packet.packet);
                av_packet_unref(packet.packet);
                if (sent < 0) {
                    result.report.failure = DecodeFailure::SendPacket;
                    break;
                }
            }
        }
        // Takes every frame the decoder has ready after each send, keeping the first whose
        // linesize[0] is greater than 1.
        for (;;) {
            const int received = avcodec_receive_frame(decoder.context, frame.get());
            if (received == 0) {
                if (frame->linesize[0] > 1) {
                    result.picture = std::move(frame);
                    break;
                }
                continue;
            }
            // EAGAIN asks for another packet. While draining, EAGAIN or EOF means nothing more
            // will come, so the loop stops with no picture and failure still None.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                if (draining) failed = true;  // nothing more will come
                break;
            }
            result.report.failure = DecodeFailure::ReceiveFrame;
            failed = true;
            break;
        }
    }
    return result;
}

}  // namespace tessan::vcam
