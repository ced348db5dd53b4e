/*
 * Wraps a single-shot detector network and its decoder. load opens the entry with one square RGB
 * input and two outputs, box rows and score rows, then builds the anchors from the spec. detect
 * letterboxes the picture, runs the network and returns the decoded detections mapped to picture
 * pixels.
 */
#include "effect_sdk/models/ssd_detector.h"

#include "effect_sdk/models/sampling.h"

namespace tessan::models {

inference::Status SsdDetector::load(const std::string& path, const std::string& entry,
                                    std::string* why) {
    const int size = spec_.input_size;
    const int values = 4 + 2 * spec_.keypoints;
    const inference::Status status = inference::Network::load(
        path, entry, {{1, size, size, 3}}, {{1, spec_.anchors, values}, {1, spec_.anchors, 1}},
        &network_, why);
    if (status != inference::Status::kOk) return status;
    SsdConfig config;
    config.input_size = size;
    config.strides = spec_.strides;
    config.keypoints = spec_.keypoints;
    decoder_ = std::make_unique<SsdDecoder>(config);
    // decode reads anchor_count rows from each output, so the two counts must agree; on a mismatch
    // the network is dropped and detect returns nothing.
    if (decoder_->anchor_count() != static_cast<size_t>(spec_.anchors)) {
        network_.reset();
        if (why != nullptr) *why = "anchor layout does not match the network";
        return inference::Status::kMalformed;
    }
    return status;
}

std::vector<SsdDetection> SsdDetector::detect(const RgbaImage& image, float min_score) {
    if (!network_ || !image.valid()) return {};
    const Roi roi = letterbox_roi(image);
    sample_region(image, roi, spec_.input_size, spec_.input_size, spec_.low, spec_.high,
                  network_->input(0));
    if (network_->run() != inference::Status::kOk) return {};
    std::vector<SsdDetection> found;
    for (const SsdDetection& d : decoder_->decode(network_->output(0), network_->output(1))) {
        // decode has already applied the config's default 0.5 threshold, so a min_score below 0.5
        // keeps nothing more.
        if (d.score >= min_score) found.push_back(detection_to_image(d, roi));
    }
    return found;
}

}  // namespace tessan::models
