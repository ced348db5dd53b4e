// The media-type value of the framework and the helpers that copy, free, create and delete
// AM_MEDIA_TYPE structures. Format blocks always live in CoTaskMemAlloc memory, so a type handed
// to a client can be freed the way every DirectShow client frees one (DeleteMediaType).
#pragma once

#include "dshow/strmif.h"

// Copies every field of `src` into `dst` (whose own block and unknown are overwritten, not freed):
// a non-empty format block is copied into a new CoTaskMemAlloc block and the format unknown gets
// a reference. E_OUTOFMEMORY (with an empty format in `dst`) when the block cannot be allocated.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
// Frees a non-empty format block (leaving size 0 and no block) and releases the format unknown.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// A new AM_MEDIA_TYPE from CoTaskMemAlloc holding a copy of `src`; null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);
// FreeMediaType and CoTaskMemFree of the structure; nothing for null.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);

// An AM_MEDIA_TYPE that owns its format block and its format unknown. It adds no data members, so
// an AM_MEDIA_TYPE handed in by a peer can be read through the CMediaType interface.
class CMediaType : public AM_MEDIA_TYPE {
  public:
    // All zero except fixed-size samples and a sample size of 1.
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
    ~CMediaType();

    CMediaType& operator=(const AM_MEDIA_TYPE& rt);
    CMediaType& operator=(const CMediaType& rt);
    // Assignment with its result: nothing for self-assignment; otherwise the current format block
    // and unknown are freed and the value copied. E_OUTOFMEMORY when the block cannot be copied.
    HRESULT Set(const AM_MEDIA_TYPE& rt);
    HRESULT Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

    // Same major type, subtype and format type, same format size, and either no format or
    // bytewise-equal blocks. Sample flags and sample size take no part.
    bool operator==(const AM_MEDIA_TYPE& rt) const;
    bool operator!=(const AM_MEDIA_TYPE& rt) const { return !(*this == rt); }

    BOOL IsValid() const { return majortype != GUID_NULL; }

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* ptype) { majortype = *ptype; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* ptype) { subtype = *ptype; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }

    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    void SetSampleSize(ULONG sz);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the format block by a copy of `length` bytes at `pformat`. FALSE when out of memory.
    BOOL SetFormat(const BYTE* pformat, ULONG length);
    // A format block of `length` bytes (the current one when it already has that size, else a new
    // uninitialised one replacing it). Null when out of memory, leaving the current block.
    BYTE* AllocFormatBuffer(ULONG length);
    // Resizes the format block keeping its leading bytes. Null when out of memory.
    BYTE* ReallocFormatBuffer(ULONG length);
    // Frees the format block.
    void ResetFormatBuffer();

    // Back to the default value, freeing the format block and unknown.
    void InitMediaType();

    // The major type or the format type is not set.
    BOOL IsPartiallySpecified() const;
    // Every one of major type, subtype and format type that `ppartial` sets is equal here; when it
    // sets the format type, the format blocks must be equal as well.
    BOOL MatchesPartial(const CMediaType* ppartial) const;
};

// An AM_MEDIA_TYPE seen through the CMediaType interface (CMediaType adds no data members).
inline const CMediaType* AsMediaType(const AM_MEDIA_TYPE* pmt) {
    return static_cast<const CMediaType*>(pmt);
}
inline CMediaType* AsMediaType(AM_MEDIA_TYPE* pmt) {
    return static_cast<CMediaType*>(pmt);
}
