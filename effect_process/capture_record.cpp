#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "effect_process/ffm_info.h"

// The picture that reaches the effect engine and the host is never larger than the camera's.
int ffm_output_width(const FFmInfo* info) {
    if (!info || !info->pCodecCtx) return 0;
    return std::min(info->pCodecCtx->width, static_cast<int>(info->outWidth));
}

int ffm_output_height(const FFmInfo* info) {
    if (!info || !info->pCodecCtx) return 0;
    return std::min(info->pCodecCtx->height, static_cast<int>(info->outHeight));
}
