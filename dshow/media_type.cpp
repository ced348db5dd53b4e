// Media-type values and the Mo* media-type helpers.
#include "dshow/media_type.h"

#include <cstring>
#include <utility>

#include "dshow/com.h"

namespace {

// Releases what a media type owns, the task-memory format block and the pUnk reference, and leaves
// cbFormat 0 and both pointers null, so a second call or a destructor after a move does nothing.
void free_format(AM_MEDIA_TYPE* mt) {
    if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
    mt->pbFormat = nullptr;
    mt->cbFormat = 0;
    if (mt->pUnk) {
        mt->pUnk->Release();
        mt->pUnk = nullptr;
    }
}

// Copies every field; the format block gets a new allocation. On failure dst has no format block.
HRESULT copy_type(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
    *dst = *src;
    // The shallow copy above still points at src's block; clearing it first means a failed
    // allocation never leaves dst sharing, and later freeing, src's memory.
    dst->pbFormat = nullptr;
    // A size without a block, or a block with size 0, yields a type with no format block and
    // cbFormat 0.
    if (src->cbFormat && src->pbFormat) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
        if (!dst->pbFormat) {
            dst->cbFormat = 0;
            // pUnk is cleared here instead of getting an AddRef, so a failed copy owns nothing and
            // free_format on it is harmless.
            dst->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    } else {
        dst->cbFormat = 0;
    }
    // dst now holds its own reference on pUnk, balanced by the Release in free_format.
    if (dst->pUnk) dst->pUnk->AddRef();
    return S_OK;
}

}  // namespace

// Zeroes the whole structure, then attaches a zero-filled block of cbFormat bytes; cbFormat is
// stored only after the allocation succeeds, so on E_OUTOFMEMORY the type is left all zero.
STDAPI MoInitMediaType(DMO_MEDIA_TYPE* pmt, DWORD cbFormat) {
    if (!pmt) return E_POINTER;
    std::memset(pmt, 0, sizeof(*pmt));
    if (cbFormat) {
        pmt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(cbFormat));
        if (!pmt->pbFormat) return E_OUTOFMEMORY;
        std::memset(pmt->pbFormat, 0, cbFormat);
    }
    pmt->cbFormat = cbFormat;
    return S_OK;
}

// Frees only the contents; the structure itself stays with the caller.
STDAPI MoFreeMediaType(DMO_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    free_format(pmt);
    return S_OK;
}

// pmtDest is overwritten without freeing what it held, so it must not own a format block yet.
STDAPI MoCopyMediaType(DMO_MEDIA_TYPE* pmtDest, const DMO_MEDIA_TYPE* pmtSrc) {
    if (!pmtDest || !pmtSrc) return E_POINTER;
    return copy_type(pmtDest, pmtSrc);
}

// If MoInitMediaType fails, the new structure is freed again and *ppmt comes back null.
STDAPI MoCreateMediaType(DMO_MEDIA_TYPE** ppmt, DWORD cbFormat) {
    if (!ppmt) return E_POINTER;
    *ppmt = static_cast<DMO_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(DMO_MEDIA_TYPE)));
    if (!*ppmt) return E_OUTOFMEMORY;
    HRESULT hr = MoInitMediaType(*ppmt, cbFormat);
    if (FAILED(hr)) {
        CoTaskMemFree(*ppmt);
        *ppmt = nullptr;
    }
    return hr;
}

// Counterpart of MoCreateMediaType and MoDuplicateMediaType: it frees the contents and then the
// structure, which must come from CoTaskMemAlloc.
STDAPI MoDeleteMediaType(DMO_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    free_format(pmt);
    CoTaskMemFree(pmt);
    return S_OK;
}

STDAPI MoDuplicateMediaType(DMO_MEDIA_TYPE** ppmtDest, const DMO_MEDIA_TYPE* pmtSrc) {
    if (!ppmtDest || !pmtSrc) return E_POINTER;
    *ppmtDest = static_cast<DMO_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(DMO_MEDIA_TYPE)));
    if (!*ppmtDest) return E_OUTOFMEMORY;
    HRESULT hr = copy_type(*ppmtDest, pmtSrc);
    if (FAILED(hr)) {
        CoTaskMemFree(*ppmtDest);
        *ppmtDest = nullptr;
    }
    return hr;
}

namespace tessan::dshow {

// Two types with cbFormat 0 compare equal whatever their pbFormat; with a nonzero size but a null
// block on either side they compare unequal.
bool media_types_equal(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype ||
        a.cbFormat != b.cbFormat)
        return false;
    if (a.cbFormat == 0) return true;
    return a.pbFormat && b.pbFormat && std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

MediaType::MediaType() {
    std::memset(&mt_, 0, sizeof(mt_));
}

MediaType::MediaType(const AM_MEDIA_TYPE& mt) {
    // copy_type fails only when the format block cannot be allocated, and the value then falls
    // back to all zero, so callers see the failure as a null pbFormat where the source had one.
    if (FAILED(copy_type(&mt_, &mt))) std::memset(&mt_, 0, sizeof(mt_));
}

MediaType::MediaType(const MediaType& o) : MediaType(o.mt_) {}

// The source is zeroed so that its destructor frees nothing that now belongs to this value.
MediaType::MediaType(MediaType&& o) noexcept : mt_(o.mt_) {
    std::memset(&o.mt_, 0, sizeof(o.mt_));
}

// Copies first and then moves in, so a failed copy leaves this value all zero instead of
// half-assigned.
MediaType& MediaType::operator=(const MediaType& o) {
    if (this != &o) {
        MediaType copy(o);
        *this = std::move(copy);
    }
    return *this;
}

MediaType& MediaType::operator=(MediaType&& o) noexcept {
    if (this != &o) {
        // Frees the old contents before taking o's, then zeroes o so ownership is never shared.
        free_format(&mt_);
        mt_ = o.mt_;
        std::memset(&o.mt_, 0, sizeof(o.mt_));
    }
    return *this;
}

MediaType::~MediaType() {
    free_format(&mt_);
}

// The cbFormat check keeps the cast from reading past a block shorter than a VIDEOINFOHEADER.
const VIDEOINFOHEADER* MediaType::video_info() const {
    if (mt_.formattype != FORMAT_VideoInfo || !mt_.pbFormat ||
        mt_.cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt_.pbFormat);
}

VIDEOINFOHEADER* MediaType::video_info() {
    return const_cast<VIDEOINFOHEADER*>(static_cast<const MediaType*>(this)->video_info());
}

AM_MEDIA_TYPE* MediaType::create_copy() const {
    AM_MEDIA_TYPE* out = nullptr;
    if (FAILED(MoDuplicateMediaType(&out, &mt_))) return nullptr;
    return out;
}

MediaType make_video_type(const GUID& subtype, int width, int height, int bit_count,
                          REFERENCE_TIME avg_time_per_frame) {
    VIDEOINFOHEADER vih;
    std::memset(&vih, 0, sizeof(vih));
    // Row bytes are padded up to a multiple of 4: 1280 pixels at 24 bits give (30720 + 31) / 32 *
    // 4 = 3840 bytes.
    int64_t stride = ((int64_t(width) * bit_count + 31) / 32) * 4;
    // A negative height (top-down rows) counts by its magnitude, so biSizeImage is the same either
    // way.
    int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
    int64_t image = stride * rows;
    // A zero or negative width, or an image over 0x7FFFFFFF bytes, gives 0 in both biSizeImage and
    // lSampleSize.
    DWORD image_size = image > 0 && image <= 0x7FFFFFFF ? DWORD(image) : 0;
    vih.AvgTimePerFrame = avg_time_per_frame;
    if (avg_time_per_frame > 0) {
        // Bits of one unpadded picture times the frame rate rounded to whole frames per second.
        int64_t fps = (10000000 + avg_time_per_frame / 2) / avg_time_per_frame;
        // The frame rate is rounded to the nearest whole number, e.g. (10000000 + 166833) / 333667
        // = 30 for 333667 per frame, and a product outside 1..0xFFFFFFFF leaves dwBitRate 0.
        int64_t rate = int64_t(width) * rows * bit_count * fps;
        vih.dwBitRate = rate > 0 && rate <= 0xFFFFFFFFll ? DWORD(rate) : 0;
    }
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = static_cast<WORD>(bit_count);
    // The two RGB subtypes get BI_RGB; any other subtype puts its Data1 field in biCompression.
    vih.bmiHeader.biCompression = subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32
                                      ? DWORD(BI_RGB)
                                      : subtype.Data1;
    vih.bmiHeader.biSizeImage = image_size;

    AM_MEDIA_TYPE mt;
    std::memset(&mt, 0, sizeof(mt));
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = subtype;
    mt.bFixedSizeSamples = TRUE;
    mt.bTemporalCompression = FALSE;
    mt.lSampleSize = image_size;
    mt.formattype = FORMAT_VideoInfo;
    mt.cbFormat = sizeof(vih);
    // pbFormat points at the local vih, which lives only until the return, so the owning copy must
    // be made before leaving.
    mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
    return MediaType(mt);  // copies the block into task memory
}

}  // namespace tessan::dshow
