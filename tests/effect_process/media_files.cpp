/*
 * Builds test media with FFmpeg: synthetic RGB pictures, files encoded from them, a hand-built WAV
 * of silence, packed camera pixels converted back to RGB, and small helpers to compare and print
 * colours and error codes. write_media runs the whole encode path: it opens an output context
 * guessed from the file name, opens an encoder on the codec's first pixel format, writes the
 * header, converts each Picture with swscale into one reused frame, passes it to encode, then
 * flushes and writes the trailer. The unique_ptr deleters free the FFmpeg objects on every early
 * return.
 */
#include "tests/effect_process/media_files.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace tessan::test {

namespace {

// Closes the output file only for formats that use one, then frees the context.
struct OutputDeleter {
    void operator()(AVFormatContext* output) const {
        if (output && !(output->oformat->flags & AVFMT_NOFILE)) avio_closep(&output->pb);
        avformat_free_context(output);
    }
};
struct EncoderDeleter {
    void operator()(AVCodecContext* encoder) const { avcodec_free_context(&encoder); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Sends `frame` (null: the end) and writes every packet the encoder has ready.
bool encode(AVCodecContext* encoder, AVFormatContext* output, AVStream* stream,
            const AVFrame* frame) {
    // A null frame puts the encoder into draining, so later receives return the held packets and
    // then AVERROR_EOF.
    if (avcodec_send_frame(encoder, frame) < 0) return false;
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    for (;;) {
        const int result = avcodec_receive_packet(encoder, packet.get());
        // EAGAIN means the encoder needs more input and EOF means draining is done; both end the
        // loop as a success.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) return false;
        // Packets carry the encoder's 1/fps time base, while the muxer may have chosen another
        // time base for the stream when the header was written.
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(output, packet.get()) < 0) return false;
    }
}

}  // namespace

Picture quadrants(int width, int height, Rgb top_left, Rgb top_right, Rgb bottom_left,
                  Rgb bottom_right) {
    Picture picture{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The split is at width/2 and height/2, so for an odd size the right or bottom part is
            // one larger: with width 5, columns 0 and 1 are left and 2 to 4 are right.
            const bool right = x >= width / 2, bottom = y >= height / 2;
            picture.pixels.push_back(bottom ? (right ? bottom_right : bottom_left)
                                            : (right ? top_right : top_left));
        }
    }
    return picture;
}

Picture solid(int width, int height, Rgb colour) {
    // The size is widened to size_t before the multiply, so the pixel count cannot overflow int.
    return Picture{width, height, std::vector<Rgb>(static_cast<size_t>(width) * height, colour)};
}

bool write_media(const std::string& path, const char* codec_name,
                 const std::vector<Picture>& frames, int fps) {
    // The encoder's size comes from the first frame; an empty list has no size and fails at once.
    if (frames.empty()) return false;
    const AVCodec* codec = avcodec_find_encoder_by_name(codec_name);
    // An encoder that lists no pixel formats is refused because its first listed format is used
    // below.
    if (!codec || !codec->pix_fmts) return false;
    AVFormatContext* raw_output = nullptr;
    // With no format given, FFmpeg picks the container from the extension of path.
    if (avformat_alloc_output_context2(&raw_output, nullptr, nullptr, path.c_str()) < 0) {
        return false;
    }
    std::unique_ptr<AVFormatContext, OutputDeleter> output(raw_output);
    std::unique_ptr<AVCodecContext, EncoderDeleter> encoder(avcodec_alloc_context3(codec));
    const int width = frames[0].width, height = frames[0].height;
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = codec->pix_fmts[0];
    encoder->time_base = AVRational{1, fps};
    encoder->framerate = AVRational{fps, 1};
    // Containers that want codec headers in the stream parameters need the encoder to produce them
    // globally before it is opened.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return false;
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0) {
        return false;
    }
    // Starts the stream at the encoder's time base; encode rescales each packet in case writing
    // the header changes it.
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = encoder->framerate;
    if (!(output->oformat->flags & AVFMT_NOFILE) &&
        avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        return false;
    }
    // A single picture is one file, not a numbered sequence.
    AVDictionary* options = nullptr;
    if (frames.size() == 1) av_dict_set(&options, "update", "1", 0);
    const int header = avformat_write_header(output.get(), &options);
    // Options the muxer did not take remain in the dictionary and are freed here along with the
    // rest.
    av_dict_free(&options);
    if (header < 0) return false;

    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = encoder->pix_fmt;
    // Allocates the frame's planes for the encoder's pixel format with default alignment.
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    // Point sampling at equal source and target sizes only converts the format, so neighbouring
    // colours are not blended across quadrant edges.
    SwsContext* converter = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height,
                                           encoder->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
    if (!converter) return false;
    bool ok = true;
    for (size_t i = 0; ok && i < frames.size(); ++i) {
        // The encoder may still hold a reference to the previous frame's buffer, so a fresh copy
        // is made before it is overwritten.
        ok = av_frame_make_writable(frame.get()) >= 0;
        const uint8_t* source[4] = {reinterpret_cast<const uint8_t*>(frames[i].pixels.data())};
        // Rgb is three packed bytes, so one row of a Picture is width * 3 bytes.
        const int strides[4] = {width * 3};
        sws_scale(converter, source, strides, 0, height, frame->data, frame->linesize);
        // Timestamps count frames in the 1/fps time base: frame 30 at 30 fps is at one second.
        frame->pts = static_cast<int64_t>(i);
        ok = ok && encode(encoder.get(), output.get(), stream, frame.get());
    }
    sws_freeContext(converter);
    // Flushing runs only when every frame was sent and written, and the trailer only after a good
    // flush.
    ok = ok && encode(encoder.get(), output.get(), stream, nullptr);
    return ok && av_write_trailer(output.get()) == 0;
}

bool write_silence(const std::string& path) {
    // 16-bit mono PCM at 8000 Hz, a tenth of a second.
    const uint32_t rate = 8000, samples = 800, data = samples * 2;
    // Writes value in little-endian order over the given byte count: le(1636, 4) gives bytes 0x64,
    // 0x06, 0, 0.
    auto le = [](uint32_t value, int bytes) {
        std::string text;
        for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xFF);
        return text;
    };
    // A 44-byte header: the RIFF size 36 + 1600 = 1636 is the file size less 8, format 1 is PCM
    // with 1 channel, the byte rate is 16000 and each block is 2 bytes of 16 bits.
    const std::string header = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) +
                               le(1, 2) + le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2) +
                               "data" + le(data, 4);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const std::string silence(data, '\0');
    const bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
                    std::fwrite(silence.data(), 1, silence.size(), file) == silence.size();
    // The file is closed even after a failed write; the result is true only when both writes and
    // the close succeeded.
    return std::fclose(file) == 0 && ok;
}

Picture to_rgb(const uint8_t* data, int width, int height, int format) {
    Picture picture{width, height, std::vector<Rgb>(static_cast<size_t>(width) * height)};
    const uint8_t* source[4] = {};
    int source_strides[4] = {};
    // Alignment 1 takes rows as tightly packed, so data must hold exactly the packed layout of
    // format at this size.
    av_image_fill_arrays(const_cast<uint8_t**>(source), source_strides, data,
                         static_cast<AVPixelFormat>(format), width, height, 1);
    SwsContext* converter =
        sws_getContext(width, height, static_cast<AVPixelFormat>(format), width, height,
                       AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    // Writes RGB24 straight into the picture's pixel vector, whose Rgb elements are three bytes
    // each.
    uint8_t* target[4] = {reinterpret_cast<uint8_t*>(picture.pixels.data())};
    const int target_strides[4] = {width * 3};
    sws_scale(converter, source, source_strides, 0, height, target, target_strides);
    sws_freeContext(converter);
    return picture;
}

bool near(Rgb got, Rgb expected, int tolerance) {
    // The uint8_t channels become int before the subtraction, so a difference such as 5 - 200 is
    // -195 and not a wrapped byte.
    return std::abs(got.r - expected.r) <= tolerance && std::abs(got.g - expected.g) <= tolerance &&
           std::abs(got.b - expected.b) <= tolerance;
}

std::string describe(Rgb colour) {
    return "(" + std::to_string(colour.r) + ", " + std::to_string(colour.g) + ", " +
           std::to_string(colour.b) + ")";
}

std::string ffmpeg_error(int code) {
    // av_strerror writes its text into this zeroed buffer of FFmpeg's maximum error length.
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace tessan::test
