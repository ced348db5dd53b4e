// The effect process's capture record: one per process, shared by every thread without a lock.
// Fields that several threads touch are atomics written whole by one thread and polled by others.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/pipe.h"

extern "C" {
struct AVFormatContext;
struct AVCodecContext;
struct AVCodec;
struct AVInputFormat;
struct AVDictionary;
struct AVFrame;
struct AVPacket;
}

struct EffectEngine;

// Bits of runFlags (byte 6 of a parameter message).
constexpr int32_t kRunFlagStreaming = 0x01;
constexpr int32_t kRunFlagMatting = 0x02;

struct FFmInfo {
    tessan::platform::PipeHandle pipeStatus = tessan::platform::kInvalidPipe;
    tessan::platform::PipeHandle pipeGesture = tessan::platform::kInvalidPipe;
    const char* deviceSpec = nullptr;
    int32_t videoStreamIndex = -1;
    AVFormatContext* pFormatCtx = nullptr;
    AVCodecContext* pCodecCtx = nullptr;
    const AVCodec* pCodec = nullptr;
    const AVInputFormat* pInputFormat = nullptr;
    AVDictionary* options = nullptr;
    int32_t rgbaSize = 0;
    AVFrame* pFrame = nullptr;
    AVFrame* pFrameRGBA = nullptr;
    AVPacket* pkt = nullptr;
    std::atomic<EffectEngine*> effectEngine{nullptr};
    std::atomic<uint8_t> ready{0};
    std::atomic<int32_t> runFlags{0};
    int32_t outWidth = 0;
    int32_t outHeight = 0;
};

// Output size W x H: never larger than the camera picture.
int ffm_output_width(const FFmInfo* info);
int ffm_output_height(const FFmInfo* info);

// The argument block handed to the matting and gesture threads.
struct WorkerThreadArgs {
    FFmInfo* info;
    AVFrame* alphaFrame;
    uint8_t* alphaView;
};
