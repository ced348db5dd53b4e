// An owning value for AM_MEDIA_TYPE (its format block lives in CoTaskMemAlloc memory) and helpers
// to build the video types clients and tests ask for.
#pragma once

#include "dshow/guids.h"
#include "dshow/hresult.h"
#include "dshow/types.h"

namespace tessan::dshow {

// Equality as DirectShow pins use it: same major type, subtype and format type, same format size,
// and either no format block or bytewise-equal blocks. Sample flags and size take no part.
bool media_types_equal(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

class MediaType {
  public:
    MediaType();  // all zero
    explicit MediaType(const AM_MEDIA_TYPE& mt);
    MediaType(const MediaType& o);
    MediaType(MediaType&& o) noexcept;
    MediaType& operator=(const MediaType& o);
    MediaType& operator=(MediaType&& o) noexcept;
    ~MediaType();

    const AM_MEDIA_TYPE& get() const { return mt_; }
    AM_MEDIA_TYPE* ptr() { return &mt_; }
    const AM_MEDIA_TYPE* ptr() const { return &mt_; }
    // The format block as a VIDEOINFOHEADER, or null when it is not one (or too short).
    const VIDEOINFOHEADER* video_info() const;
    VIDEOINFOHEADER* video_info();
    bool operator==(const MediaType& o) const { return media_types_equal(mt_, o.mt_); }
    bool operator!=(const MediaType& o) const { return !(*this == o); }

    // A new AM_MEDIA_TYPE from CoTaskMemAlloc holding a copy (the caller deletes it the Windows
    // way: free the format block and the structure with CoTaskMemFree). Null when out of memory.
    AM_MEDIA_TYPE* create_copy() const;

  private:
    AM_MEDIA_TYPE mt_;
};

// Uncompressed video with a VIDEOINFOHEADER: `bit_count` bits per pixel (24 for RGB24, 32 for
// RGB32, 16 for YUY2), positive height (bottom-up rows for RGB), rows padded to 4 bytes,
// fixed-size samples of biSizeImage bytes, dwBitRate = width x height x bit_count x frames per
// second rounded to a whole number (1280 x 720 RGB24 at 333667 gives 663552000).
MediaType make_video_type(const GUID& subtype, int width, int height, int bit_count,
                          REFERENCE_TIME avg_time_per_frame);

}  // namespace tessan::dshow
