/*
 * Implements deep copying and freeing of AM_MEDIA_TYPE values, and the CMediaType methods built on
 * them. CopyMediaType copies the structure field by field, then gives the copy its own
 * CoTaskMemAlloc format block and its own reference on pUnk; FreeMediaType undoes both.
 * CreateMediaType and DeleteMediaType wrap that pair around a structure allocated with
 * CoTaskMemAlloc. CMediaType copies only through CopyMediaType and frees only through
 * FreeMediaType. Its format-buffer methods allocate the new block before freeing the old one, so
 * an allocation failure leaves the current block in place.
 */
#include "vcam_filter/framework/media_type.h"

#include <cstring>

#include "dshow/com.h"
#include "vcam_filter/framework/base_object.h"

// The AsMediaType casts rely on this equal layout.
static_assert(sizeof(CMediaType) == sizeof(AM_MEDIA_TYPE), "CMediaType adds no data members");

namespace {

// A nonzero size with a null block on either side compares unequal. For example, cbFormat 88 with
// pbFormat null never matches, not even itself.
bool format_blocks_equal(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    if (a.cbFormat != b.cbFormat) return false;
    if (a.cbFormat == 0) return true;
    return a.pbFormat && b.pbFormat && std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

// Zeroes the GUIDs, the format and pUnk, then sets fixed-size samples of size 1.
void set_default(AM_MEDIA_TYPE& mt) {
    std::memset(&mt, 0, sizeof(mt));
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 1;
}

}  // namespace

HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
    CheckPointer(dst, E_POINTER);
    CheckPointer(src, E_POINTER);
    *dst = *src;
    HRESULT hr = S_OK;
    // Only a nonzero size together with a non-null block is copied.
    if (src->cbFormat != 0 && src->pbFormat) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
        if (dst->pbFormat) {
            std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
        } else {
            dst->cbFormat = 0;
            hr = E_OUTOFMEMORY;
        }
    } else {
        // A size without a block describes nothing that could be copied.
        dst->cbFormat = 0;
        dst->pbFormat = nullptr;
    }
    // The copy holds its own reference either way, so freeing it is always balanced.
    if (dst->pUnk) dst->pUnk->AddRef();
    return hr;
}

void FreeMediaType(AM_MEDIA_TYPE& mt) {
    // A block whose size is 0 is never freed here; ResetFormatBuffer follows the same rule.
    if (mt.cbFormat != 0) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk) {
        IUnknown* unk = mt.pUnk;
        mt.pUnk = nullptr;
        unk->Release();
    }
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
    if (!src) return nullptr;
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt) return nullptr;
    // The failed copy still holds a pUnk reference, so FreeMediaType releases it before the
    // structure goes.
    if (FAILED(CopyMediaType(pmt, src))) {
        FreeMediaType(*pmt);
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

CMediaType::CMediaType() : AM_MEDIA_TYPE() {
    set_default(*this);
}

CMediaType::CMediaType(const GUID* ptype) : CMediaType() {
    majortype = *ptype;
}

// The zeroed base gives CopyMediaType nothing owned to overwrite. *phr is written only on failure.
CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : AM_MEDIA_TYPE() {
    HRESULT hr = CopyMediaType(this, &rt);
    if (FAILED(hr) && phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr) : AM_MEDIA_TYPE() {
    HRESULT hr = CopyMediaType(this, &rt);
    if (FAILED(hr) && phr) *phr = hr;
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
    Set(rt);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& rt) {
    Set(rt);
    return *this;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
    // Without this check, FreeMediaType would free the block that is about to be copied.
    if (&rt == static_cast<const AM_MEDIA_TYPE*>(this)) return S_OK;
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &rt);
    return FAILED(hr) ? E_OUTOFMEMORY : S_OK;
}

bool CMediaType::operator==(const AM_MEDIA_TYPE& rt) const {
    return majortype == rt.majortype && subtype == rt.subtype && formattype == rt.formattype &&
           format_blocks_equal(*this, rt);
}

void CMediaType::SetSampleSize(ULONG sz) {
    // A size of 0 means variable-size samples; lSampleSize keeps its old value, but GetSampleSize
    // then reports 0.
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

BOOL CMediaType::SetFormat(const BYTE* pformat, ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return TRUE;
    }
    if (!pformat) return FALSE;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return FALSE;
    std::memcpy(block, pformat, length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    // Reusing a block of the same size keeps its old contents.
    if (cbFormat == length && pbFormat) return pbFormat;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    if (cbFormat != 0 && pbFormat)
        std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

void CMediaType::ResetFormatBuffer() {
    if (cbFormat != 0) CoTaskMemFree(pbFormat);
    cbFormat = 0;
    pbFormat = nullptr;
}

void CMediaType::InitMediaType() {
    FreeMediaType(*this);
    set_default(*this);
}

BOOL CMediaType::IsPartiallySpecified() const {
    // The subtype is not considered.
    return majortype == GUID_NULL || formattype == GUID_NULL;
}

BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
    // A null partial type matches every type.
    if (!ppartial) return TRUE;
    if (ppartial->majortype != GUID_NULL && majortype != ppartial->majortype) return FALSE;
    if (ppartial->subtype != GUID_NULL && subtype != ppartial->subtype) return FALSE;
    if (ppartial->formattype != GUID_NULL) {
        if (formattype != ppartial->formattype) return FALSE;
        // A partial type that sets a format type with an empty format block matches only types
        // whose format is empty too.
        if (!format_blocks_equal(*this, *ppartial)) return FALSE;
    }
    return TRUE;
}
