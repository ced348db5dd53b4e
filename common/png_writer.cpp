/*
 * Encodes one packed RGBA, RGB or grey picture into a PNG file with FFmpeg's PNG encoder.
 * write_png checks its input and maps the layout to a pixel format. It opens an encoder of the
 * picture's exact size and wraps the caller's pixels in a frame without copying them. It then
 * sends that frame and a flush, takes the single resulting packet and writes it to the path.
 * Encoder frees whatever was allocated on every return.
 */
#include "common/png_writer.h"

#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace tessan {

namespace {

std::string av_error_text(int code) {
    // Zero-filled so the text stays a terminated string.
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

struct Encoder {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Each free call accepts a member left null, so a partly built Encoder is released by this
    // same destructor.
    ~Encoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

}  // namespace

bool write_png(const std::string& path, const uint8_t* pixels, int width, int height,
               PngLayout layout, std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    if (!pixels || width <= 0 || height <= 0) return fail("no picture to write");
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) return fail("this FFmpeg has no PNG encoder");

    const AVPixelFormat format = layout == PngLayout::Rgba  ? AV_PIX_FMT_RGBA
                                 : layout == PngLayout::Rgb ? AV_PIX_FMT_RGB24
                                                            : AV_PIX_FMT_GRAY8;
    Encoder encoder;
    encoder.context = avcodec_alloc_context3(codec);
    encoder.frame = av_frame_alloc();
    encoder.packet = av_packet_alloc();
    if (!encoder.context || !encoder.frame || !encoder.packet) return fail("out of memory");
    encoder.context->width = width;
    encoder.context->height = height;
    encoder.context->pix_fmt = format;
    encoder.context->time_base = AVRational{1, 1};
    int rc = avcodec_open2(encoder.context, codec, nullptr);
    if (rc < 0) return fail("cannot open the PNG encoder: " + av_error_text(rc));

    // The encoder only reads the frame; it points at the caller's pixels.
    encoder.frame->width = width;
    encoder.frame->height = height;
    encoder.frame->format = format;
    // Alignment 1 packs rows back to back, so linesize is width times bytes per pixel. For
    // example, 640 * 4 = 2560 for Rgba, which matches the layout write_png documents.
    av_image_fill_arrays(encoder.frame->data, encoder.frame->linesize, pixels, format, width,
                         height, 1);

    rc = avcodec_send_frame(encoder.context, encoder.frame);
    // Sending null flushes the encoder, so the packet for this frame is ready for the one receive
    // below.
    if (rc >= 0) rc = avcodec_send_frame(encoder.context, nullptr);
    if (rc < 0) return fail("cannot encode the picture: " + av_error_text(rc));
    rc = avcodec_receive_packet(encoder.context, encoder.packet);
    if (rc < 0) return fail("cannot encode the picture: " + av_error_text(rc));

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(encoder.packet->data), encoder.packet->size);
    file.close();
    if (!file) return fail("cannot write " + path);
    return true;
}

}  // namespace tessan
