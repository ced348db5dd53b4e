// The effect process's capture record: one per process, shared by every thread without a lock.
// What the effect engine shares of it (pipes, engine link, run flags, ready) is its RunState part;
// the FFmpeg objects of the camera and the output size are the process's alone.
#pragma once
#include <cstdint>

#include "effect_engine/run_state.h"

extern "C" {
struct AVFormatContext;
struct AVCodecContext;
struct AVCodec;
struct AVInputFormat;
struct AVDictionary;
struct AVFrame;
struct AVPacket;
}

struct FFmInfo : RunState {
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
    int32_t outWidth = 0;
    int32_t outHeight = 0;
};

// Output size W x H: never larger than the camera picture.
int ffm_output_width(const FFmInfo* info);
int ffm_output_height(const FFmInfo* info);
