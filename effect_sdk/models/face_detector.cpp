/*
 * Finds faces with a single-shot detector network. load opens the pack entry with one 128×128 RGB
 * input and two outputs, 16 values and one score for each of 896 anchors, and then builds a
 * decoder for these strides and six keypoints. detect letterboxes the picture into the input, runs
 * the network and decodes it. It keeps detections scoring at least min_score, mapped back to
 * picture coordinates through the same region.
 */
#include "effect_sdk/models/face_detector.h"

#include "effect_sdk/models/sampling.h"

namespace tessan::models {

namespace {
// Must equal the network's anchor count. load refuses a network whose output shapes differ.
constexpr int kAnchors = 896;
constexpr int kValues = 16;  // box and six keypoints
}  // namespace

inference::Status FaceDetector::load(const std::string& path, const std::string& entry,
                                     std::string* why) {
    const inference::Status status =
        inference::Network::load(path, entry, {{1, kInputSize, kInputSize, 3}},
                                 {{1, kAnchors, kValues}, {1, kAnchors, 1}}, &network_, why);
    // The decoder is made only after the network loads, so a failed load leaves detect returning
    // nothing.
    if (status != inference::Status::kOk) return status;
    SsdConfig config;
    config.input_size = kInputSize;
    config.strides = {8, 16, 16, 16};
    config.keypoints = 6;
    decoder_ = std::make_unique<SsdDecoder>(config);
    return status;
}

std::vector<SsdDetection> FaceDetector::detect(const RgbaImage& image, float min_score) {
    // An empty result here, and on a run failure below, cannot be told apart from a picture with
    // no faces.
    if (!network_ || !image.valid()) return {};
    const Roi roi = letterbox_roi(image);
    // Pixel values are scaled to -1..1 and written straight into the network's input buffer.
    sample_region(image, roi, kInputSize, kInputSize, -1.0f, 1.0f, network_->input(0));
    if (network_->run() != inference::Status::kOk) return {};
    std::vector<SsdDetection> faces;
    // Output 0 holds the boxes and keypoints and output 1 the scores, in the order load checked
    // them.
    for (const SsdDetection& d : decoder_->decode(network_->output(0), network_->output(1))) {
        if (d.score >= min_score) faces.push_back(detection_to_image(d, roi));
    }
    return faces;
}

}  // namespace tessan::models
