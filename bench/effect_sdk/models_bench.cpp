// The networks' steps on a 1280 × 720 camera frame made from the test photographs: each
// detector and landmark network alone, and the steps the effect library runs per picture
// (matting: segmentation and upsampling to the alpha plane; hands and faces: tracking while it
// holds, and the frames on which the detector runs as well). CPU is the whole process's (both
// of a network's threads); on a machine busy with other work it is the steadier figure.
#include <benchmark/benchmark.h>

#include "effect_sdk/models/face_tracker.h"
#include "effect_sdk/models/hand_tracker.h"
#include "effect_sdk/models/segmenter.h"
#include "tests/effect_sdk/pictures.h"

namespace tessan {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

const std::string kFace = "face/tt_face_v2.0.model";
const std::string kMatting = "mattingmodel/tt_matting_v13.0.model";
const std::string kPalm = "hand_tv/tt_handtv_hand_det_v7.0.model";
const std::string kHand = "hand_tv/tt_handtv_hand_box_reg_v10.0.model";

// The portrait's upper band filling the frame (a face of webcam size), and the open hand.
const test::Picture& face_frame() {
    static const test::Picture frame = test::fit_into(
        test::crop(test::load_picture("astronaut"), 0, 0, 512, 288), kWidth, kHeight);
    return frame;
}

const test::Picture& hand_frame() {
    static const test::Picture frame =
        test::fit_into(test::load_picture("hand_side"), kWidth, kHeight);
    return frame;
}

bool loaded(benchmark::State& state, inference::Status status, const std::string& why) {
    if (status == inference::Status::kOk) return true;
    state.SkipWithError(why.c_str());
    return false;
}

void BM_FaceDetector(benchmark::State& state) {
    models::FaceDetector detector;
    std::string why;
    if (!loaded(state, detector.load(test::model_path(kFace), "detector", &why), why)) return;
    for (auto _ : state) benchmark::DoNotOptimize(detector.detect(face_frame().view()));
}

void BM_FaceTracking(benchmark::State& state) {
    // Landmarks every frame from the previous frame's region; the detector ran once.
    models::FaceTrackerOptions options;
    options.tracking.max_count = 1;
    models::FaceTracker tracker(options);
    std::string why;
    if (!loaded(state, tracker.load(test::model_path(kFace), &why), why)) return;
    double t = 0;
    tracker.track(face_frame().view(), t);
    for (auto _ : state) {
        t += 1 / 30.0;
        if (tracker.track(face_frame().view(), t).size() != 1) state.SkipWithError("lost the face");
    }
    state.counters["detector_runs"] = tracker.detector_runs();
}

void BM_MattingStep(benchmark::State& state) {
    // Segmentation of the frame and the upsampling of its matte to a full-size alpha plane.
    models::Segmenter segmenter;
    std::string why;
    if (!loaded(state, segmenter.load(test::model_path(kMatting), &why), why)) return;
    std::vector<uint8_t> alpha(static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        segmenter.segment(face_frame().view());
        segmenter.upsample(alpha.data(), kWidth, kHeight, kWidth);
    }
}

void BM_MattingParts(benchmark::State& state) {
    // range(0) 0: the network with its input sampling; 1: the upsampling alone.
    const bool upsample = state.range(0) != 0;
    state.SetLabel(upsample ? "upsample to 1280x720" : "network");
    models::Segmenter segmenter;
    std::string why;
    if (!loaded(state, segmenter.load(test::model_path(kMatting), &why), why)) return;
    std::vector<uint8_t> alpha(static_cast<size_t>(kWidth) * kHeight);
    segmenter.segment(face_frame().view());
    for (auto _ : state) {
        if (upsample) {
            segmenter.upsample(alpha.data(), kWidth, kHeight, kWidth);
        } else {
            segmenter.segment(face_frame().view());
        }
    }
}

void BM_PalmDetector(benchmark::State& state) {
    models::PalmDetector palms;
    std::string why;
    const char* entry = state.range(0) ? "full" : "lite";
    state.SetLabel(entry);
    if (!loaded(state, palms.load(test::model_path(kPalm), entry, &why), why)) return;
    for (auto _ : state) benchmark::DoNotOptimize(palms.detect(hand_frame().view()));
}

void BM_HandLandmarks(benchmark::State& state) {
    models::HandLandmarker landmarker;
    std::string why;
    const char* entry = state.range(0) ? "full" : "lite";
    state.SetLabel(entry);
    if (!loaded(state, landmarker.load(test::model_path(kHand), entry, &why), why)) return;
    const models::Roi roi{640, 360, 600, 600, 0};
    models::HandLandmarks out;
    for (auto _ : state) landmarker.run(hand_frame().view(), roi, &out);
}

void BM_HandStep(benchmark::State& state) {
    // range(0) 0: tracking holds (landmarks only); 1: the palm detector runs as well.
    const bool detect = state.range(0) != 0;
    state.SetLabel(detect ? "palm detector runs" : "tracking holds");
    models::HandTracker tracker;
    std::string why;
    if (!loaded(state, tracker.load(test::model_path(kPalm), test::model_path(kHand), &why), why))
        return;
    double t = 0;
    for (auto _ : state) {
        if (detect) tracker.reset();
        t += 1 / 30.0;
        if (tracker.track(hand_frame().view(), t).size() != 1) state.SkipWithError("lost the hand");
    }
    state.counters["detector_runs"] = tracker.detector_runs();
}

BENCHMARK(BM_FaceDetector)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FaceTracking)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MattingStep)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MattingParts)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_PalmDetector)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_HandLandmarks)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_HandStep)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace tessan

BENCHMARK_MAIN();
