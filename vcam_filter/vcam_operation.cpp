/*
 * Implements the process-wide VCamOperation: one heap object reached through instance(), a
 * detached thread running the host link's window watcher with no stop flag, and the placeholder's
 * path, decoding and per-sample fill. getTessanPngInFrame reads the path set by
 * setPlaceholderPath, so the path must be set first; both calls lock pathMutex_. fillFrame shows
 * the host picture only when hostVisible and cameraActive are both set, and leaves the rest to the
 * frame source.
 */
#include "vcam_filter/vcam_operation.h"

#include <cstdio>

#include "common/logger.h"
#include "platform/thread.h"

namespace tessan::vcam {

namespace {

// The records of the placeholder's decoding: line field and message by failing step.
struct DecodeRecord {
    DecodeFailure failure;
    unsigned line;
    const char* message;
};
// Each failure step maps to one logged message and its line field. None matches no record, so a
// clean decode logs nothing.
constexpr DecodeRecord kDecodeRecords[] = {
    {DecodeFailure::OpenInput, 321, "getTessanPngInFrame avformat_open_input fail!"},
    {DecodeFailure::StreamInfo, 326, "getTessanPngInFrame avformat_find_stream_info fail!"},
    {DecodeFailure::FindDecoder, 346, "getTessanPngInFrame can not find decoder!"},
    {DecodeFailure::OpenDecoder, 356, "getTessanPngInFrame Cannot open video decoder!"},
    {DecodeFailure::SendPacket, 386, "Error sending a packet for decoding!"},
    {DecodeFailure::ReceiveFrame, 405, "Error during decoding!"},
};

}  // namespace

VCamOperation& VCamOperation::instance() {
    // The function-local static creates the object once, even when the first calls race; it is
    // never deleted.
    static VCamOperation* const object = new VCamOperation();
    return *object;
}

// ---- Host link ----------------------------------------------------------------------------

int VCamOperation::CheckWindowStateThread(void* arg) {
    // A null stop pointer means the watcher loop never returns, so this thread runs until the
    // process ends.
    static_cast<VCamOperation*>(arg)->hostLink().watchHostWindows(nullptr);
    return 0;
}

bool VCamOperation::startWatcher() {
    // The thread is detached and never joined; a failure to start it is logged and returned as
    // false.
    if (!platform::start_detached_thread(&VCamOperation::CheckWindowStateThread, &instance())) {
        log_write(2, "CreateThread Faild!", 72, "VCamOperation::CheckWindowStateThread");
        return false;
    }
    return true;
}

// ---- Frame source -------------------------------------------------------------------------

void VCamOperation::setPlaceholderPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(pathMutex_);
    placeholderPath_ = path;
}

// Returns a copy, so the caller can keep using it after the lock is released.
std::string VCamOperation::placeholderPath() const {
    std::lock_guard<std::mutex> lock(pathMutex_);
    return placeholderPath_;
}

void VCamOperation::getTessanPngInFrame() {
    const std::string path = placeholderPath();
    // With no path set, nothing is decoded and no placeholder picture exists.
    if (path.empty()) return;
    std::printf("getTessanPngInFrame path : %s\n", path.c_str());
    std::fflush(stdout);

    const DecodeReport decoded = frameSource_.loadPlaceholder(path);
    // Printed whether or not a failure was also recorded.
    if (decoded.readToEnd) {
        std::printf("png_read_over");
        std::fflush(stdout);
    }
    for (const DecodeRecord& record : kDecodeRecords)
        if (record.failure == decoded.failure)
            log_write(2, record.message, record.line, "VCamOperation::getTessanPngInFrame");
}

FrameFormat VCamOperation::sampleFormat(int width, int height) {
    FrameFormat format;
    format.pixels = PixelLayout::Bgr24;
    format.width = width;
    format.height = height;
    format.rows = RowOrder::BottomUp;
    // The placeholder goes out with its bytes in the order the conversion gives them.
    format.placeholderPixels = PixelLayout::Rgb24;
    return format;
}

void VCamOperation::fillFrame(int width, int height, uint8_t* buffer, size_t capacity) {
    // The two flags are loaded separately, so they may come from different moments.
    const bool hostShown = hostLink_.hostVisible.load() && hostLink_.cameraActive.load();
    const FillResult result =
        frameSource_.fill(sampleFormat(width, height), hostShown, buffer, capacity);
    // Sizes are printed only for host pictures; placeholder samples print nothing.
    if (result.picture != FramePicture::Host) return;
    if (result.newHostSize) std::printf("_outVideoBits size : %d %d", width, height);
    std::printf("video size : %d %d \n", width, height);
}

}  // namespace tessan::vcam
