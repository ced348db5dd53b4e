// Test pictures (binary PPM files from scripts/fetch-test-pictures.sh) as RGBA, and the paths of
// the build's converted networks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "effect_sdk/models/image.h"

namespace tessan::test {

struct Picture {
    std::vector<uint8_t> rgba;
    int width = 0;
    int height = 0;

    models::RgbaImage view() const { return {rgba.data(), width, height, width * 4}; }
};

// The picture NAME of the fetched set (astronaut, coffee, hand_up ...); fails the test when it
// is missing or unreadable, returning an empty picture.
Picture load_picture(const std::string& name);

// The picture scaled (bilinear) and centred on a black canvas of width × height, keeping its
// aspect: how it would fill a camera frame.
Picture fit_into(const Picture& picture, int width, int height);

// The part of the picture at (x, y) of width × height.
Picture crop(const Picture& picture, int x, int y, int width, int height);

// The picture turned a quarter turn clockwise.
Picture rotate_clockwise(const Picture& picture);

// With TESSAN_TEST_OVERLAYS=DIR set, writes DIR/<name>.ppm: the picture with `points` drawn as
// small crosses and `boxes` as outlines, for a person to look at what a network found.
void save_overlay(const std::string& name, const Picture& picture,
                  const std::vector<models::PointF>& points,
                  const std::vector<models::BoxF>& boxes);

// resource/model/<relative> of the build's converted networks.
std::string model_path(const std::string& relative);

// A file of the reference data (the independent BlazeFace conversion).
std::string reference_path(const std::string& name);

}  // namespace tessan::test
