// Decoding the placeholder picture: the first picture of an image file, read with FFmpeg and kept
// in the decoder's own pixel format and size.
#pragma once
#include <memory>
#include <string>

extern "C" {
struct AVFrame;
}

namespace tessan::vcam {

struct FrameDeleter {
    void operator()(AVFrame* frame) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// The step at which decoding gave up.
enum class DecodeFailure {
    None,
    OpenInput,     // the file cannot be opened or its format is unknown
    StreamInfo,    // its streams cannot be read
    FindDecoder,   // no decoder for its video stream
    OpenDecoder,   // the decoder does not open
    SendPacket,    // the decoder refused a packet
    ReceiveFrame,  // the decoder failed while decoding
};

// How decoding went, for the caller to report.
struct DecodeReport {
    DecodeFailure failure = DecodeFailure::None;
    // Reading reached the end of the file (for a still picture: after its one packet).
    bool readToEnd = false;
};

struct DecodedPicture {
    FramePtr picture;  // null when nothing was decoded
    DecodeReport report;
};

// Decodes the first picture of the file at `path`. A file without a video stream, or one that
// ends before a picture comes out, gives no picture without a failure step. Any thread.
DecodedPicture decode_first_picture(const std::string& path);

}  // namespace tessan::vcam
