// Basic COM and DirectShow types with their Windows names and Windows layouts.
//
// On Windows LONG, ULONG and DWORD are 32 bits wide even in 64-bit builds, and wide characters are
// 16 bits, so these are fixed-width types here: every structure below has the size and member
// offsets a Windows client or filter expects. The calling-convention macros are empty on Linux.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Calling conventions and declaration helpers -------------------------------------------

#define STDMETHODCALLTYPE
#define STDMETHODVCALLTYPE
#define STDAPICALLTYPE
#define WINAPI
#define CALLBACK
#define APIENTRY
#ifndef __stdcall
#define __stdcall
#endif
#ifndef __cdecl
#define __cdecl
#endif

#ifdef __cplusplus
#define EXTERN_C extern "C"
#else
#define EXTERN_C extern
#endif

// With STDMETHODCALLTYPE empty, "STDMETHOD(Stop)() PURE;" expands to "virtual HRESULT Stop() =
// 0;", which is a plain pure virtual function.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
// Used on out-of-class method definitions, so it carries no `virtual`.
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
// STDAPI functions get C linkage, so their symbols are not name-mangled.
#define STDAPI EXTERN_C HRESULT STDAPICALLTYPE
#define STDAPI_(type) EXTERN_C type STDAPICALLTYPE
#define PURE = 0
#define THIS_
// A method declared "Name(THIS)" gets an empty parameter list, and one declared "Name(THIS_ int
// x)" gets just the listed parameters.
#define THIS void
#define DECLSPEC_NOVTABLE
// Discards the GUID argument, so no type declared here carries an attached interface ID.
#define DECLSPEC_UUID(x)

#ifndef FALSE
// Defined only when no earlier header did, so an existing definition is kept.
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

// Wide string literal of the COM string type: OLESTR("Output") is a const OLECHAR*.
#define OLESTR(str) u"" str

// ---- Integer and character types ------------------------------------------------------------

typedef int32_t HRESULT;
// int32_t rather than long, because long is 64 bits on 64-bit Linux. With long, RECT would grow
// from 16 to 32 bytes.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef uint8_t BOOLEAN;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONG64;
typedef uint64_t DWORD64;
typedef float FLOAT;
typedef double DOUBLE;
typedef char CHAR;
// char16_t, because wchar_t is 32 bits on Linux. The u"" prefix in OLESTR makes literals of
// exactly this type.
typedef char16_t WCHAR;
typedef WCHAR OLECHAR;
// These pointer-sized types follow the build width: 8 bytes in 64-bit builds and 4 in 32-bit
// builds.
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef LONG* LPLONG;
typedef BOOL* LPBOOL;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef void* HANDLE;
typedef void* HINSTANCE;
typedef void* HMODULE;

// Time stamps in 100-nanosecond units.
typedef LONGLONG REFERENCE_TIME;
typedef REFERENCE_TIME* LPREFERENCE_TIME;
typedef double REFTIME;

// Handles that the reference clock signals (an event or a semaphore, as a number).
typedef DWORD_PTR HEVENT;
// Held as integers of pointer width, not as pointers.
typedef DWORD_PTR HSEMAPHORE;

// ---- GUIDs ------------------------------------------------------------------------------------

struct GUID {
    // 4 + 2 + 2 + 8 bytes with natural alignment leave no padding, which gives the 16 bytes
    // checked below.
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");
// The 4-byte alignment comes from Data1. It lets a GUID start at offset 44 in AM_MEDIA_TYPE
// without padding.
static_assert(alignof(GUID) == 4, "GUID is 4-byte aligned, as on Windows");

typedef GUID IID;
typedef GUID CLSID;
typedef GUID FMTID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const FMTID& REFFMTID;

// Compares field by field and returns false at the first difference. Because GUID has no padding,
// this agrees with a byte comparison.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool IsEqualIID(REFIID a, REFIID b) {
    return IsEqualGUID(a, b);
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return IsEqualGUID(a, b);
}
// IID, CLSID and FMTID are typedefs of GUID, so these operators compare any of them with any
// other.
inline bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}
inline bool operator!=(REFGUID a, REFGUID b) {
    return !IsEqualGUID(a, b);
}

// ---- Geometry and bitmaps ---------------------------------------------------------------------

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;

struct SIZE {
    LONG cx;
    LONG cy;
};
typedef SIZE* LPSIZE;

struct POINT {
    LONG x;
    LONG y;
};

// Values for BITMAPINFOHEADER.biCompression.
#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L

// 4 DWORD/LONG fields, then two WORDs, then six 4-byte fields: 40 bytes in total, as checked
// below.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
typedef BITMAPINFOHEADER* PBITMAPINFOHEADER;
typedef BITMAPINFOHEADER* LPBITMAPINFOHEADER;

// The two RECTs and two DWORDs fill 40 bytes. That makes the 8-byte AvgTimePerFrame land at offset
// 40 without padding and bmiHeader at 48, for 88 bytes in all.
struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};

// ---- Media types, allocators, pins and filters ------------------------------------------------

struct IUnknown;
struct IBaseFilter;
struct IFilterGraph;

// majortype 0, subtype 16, the BOOLs 32 and 36, lSampleSize 40, formattype 44, which ends at 60.
// In 64-bit builds pUnk is padded to 64, cbFormat is at 72 and pbFormat is padded to 80, for 88
// bytes. In 32-bit builds they sit at 60, 64 and 68, for 72 bytes.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};
// An alias, so a DMO media type has exactly this layout.
typedef AM_MEDIA_TYPE DMO_MEDIA_TYPE;

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};

// The enums stay 4 bytes wide, which is asserted below.
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

// In 64-bit builds: pointer 8, dir 4 and name 256 make 268 bytes, and tail padding to pointer
// alignment gives 272. In 32-bit builds the total is 264.
struct PIN_INFO {
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

// The 256-byte name is a multiple of 8, so the pointer follows with no padding: 264 bytes in
// 64-bit builds and 260 in 32-bit builds.
struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;
};

enum QualityMessageType { Famine = 0, Flood = 1 };

// Enum 4 + LONG 4 puts the two 8-byte times at 8 and 16, for 24 bytes.
struct Quality {
    QualityMessageType Type;
    LONG Proportion;
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};

// Each standard is a single bit, so a set of standards is their OR stored in
// VIDEO_STREAM_CONFIG_CAPS.VideoStandard.
enum AnalogVideoStandard {
    AnalogVideo_None = 0,
    AnalogVideo_NTSC_M = 0x1,
    AnalogVideo_NTSC_M_J = 0x2,
    AnalogVideo_NTSC_433 = 0x4,
    AnalogVideo_PAL_B = 0x10,
    AnalogVideo_PAL_D = 0x20,
    AnalogVideo_PAL_G = 0x40,
    AnalogVideo_PAL_H = 0x80,
    AnalogVideo_PAL_I = 0x100,
    AnalogVideo_PAL_M = 0x200,
    AnalogVideo_PAL_N = 0x400,
    AnalogVideo_PAL_60 = 0x800,
    AnalogVideo_SECAM_B = 0x1000,
    AnalogVideo_SECAM_D = 0x2000,
    AnalogVideo_SECAM_G = 0x4000,
    AnalogVideo_SECAM_H = 0x8000,
    AnalogVideo_SECAM_K = 0x10000,
    AnalogVideo_SECAM_K1 = 0x20000,
    AnalogVideo_SECAM_L = 0x40000,
    AnalogVideo_SECAM_L1 = 0x80000,
    AnalogVideo_PAL_N_COMBO = 0x100000
};

// guid 0, VideoStandard 16, three SIZEs 20 to 44, four ints to 60, two SIZEs to 76, six ints to
// 100. Four bytes of padding put MinFrameInterval at 104, and the two intervals and two LONGs end
// at 128.
struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
};

// Flags of IMemAllocator::GetBuffer.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

// Flags of AM_SAMPLE2_PROPERTIES.dwSampleFlags (the state a media sample carries).
#define AM_SAMPLE_SPLICEPOINT 0x1
#define AM_SAMPLE_PREROLL 0x2
#define AM_SAMPLE_DATADISCONTINUITY 0x4
#define AM_SAMPLE_TYPECHANGED 0x8
#define AM_SAMPLE_TIMEVALID 0x10
#define AM_SAMPLE_TIMEDISCONTINUITY 0x40
#define AM_SAMPLE_FLUSH_ON_PAUSE 0x80
#define AM_SAMPLE_STOPVALID 0x100
#define AM_SAMPLE_ENDOFSTREAM 0x200
// These two are consecutive values, not bits like the flags above.
#define AM_STREAM_MEDIA 0
#define AM_STREAM_CONTROL 1

// Property set support flags of IKsPropertySet::QuerySupported.
#define KSPROPERTY_SUPPORT_GET 1
#define KSPROPERTY_SUPPORT_SET 2

// Properties of AMPROPSETID_Pin.
enum AMPROPERTY_PIN { AMPROPERTY_PIN_CATEGORY = 0, AMPROPERTY_PIN_MEDIUM = 1 };

// Events sent to IMediaEventSink::Notify.
#define EC_SYSTEMBASE 0x00
// Event codes from EC_USER upward are left to applications, and the codes below it are the
// system's.
#define EC_USER 0x8000
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_PALETTE_CHANGED 0x09
#define EC_VIDEO_SIZE_CHANGED 0x0A
#define EC_QUALITY_CHANGE 0x0B
#define EC_SHUTTING_DOWN 0x0C
#define EC_CLOCK_CHANGED 0x0D
#define EC_PAUSED 0x0E
#define EC_OPENING_FILE 0x10
#define EC_BUFFERING_DATA 0x11
#define EC_FULLSCREEN_LOST 0x12
#define EC_ACTIVATE 0x13
#define EC_NEED_RESTART 0x14
#define EC_WINDOW_DESTROYED 0x15
#define EC_DISPLAY_CHANGED 0x16
#define EC_STARVATION 0x17
#define EC_OLE_EVENT 0x18
#define EC_NOTIFY_WINDOW 0x19
#define EC_STREAM_CONTROL_STOPPED 0x1A
#define EC_STREAM_CONTROL_STARTED 0x1B
#define EC_END_OF_SEGMENT 0x1C
#define EC_SEGMENT_STARTED 0x1D
#define EC_LENGTH_CHANGED 0x1E
#define EC_DEVICE_LOST 0x1F

// ---- Filter registration ----------------------------------------------------------------------

#define MERIT_PREFERRED 0x800000
// A higher merit ranks a filter ahead of others. MERIT_HW_COMPRESSOR is 0x50 above
// MERIT_SW_COMPRESSOR.
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
#define MERIT_DO_NOT_USE 0x200000
#define MERIT_SW_COMPRESSOR 0x100000
#define MERIT_HW_COMPRESSOR 0x100050

// Holds pointers to GUIDs, so static pin tables can refer to shared GUID constants instead of
// copying them.
struct REGPINTYPES {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
};

struct REGPINMEDIUM {
    CLSID clsMedium;
    DWORD dw1;
    DWORD dw2;
};

// Version 1 pin description.
struct REGFILTERPINS {
    LPWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    const WCHAR* strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
};

// Bits for REGFILTERPINS2.dwFlags. They stand in for the four BOOLs of the version 1 pin
// description.
enum {
    REG_PINFLAG_B_ZERO = 0x1,
    REG_PINFLAG_B_RENDERER = 0x2,
    REG_PINFLAG_B_MANY = 0x4,
    REG_PINFLAG_B_OUTPUT = 0x8
};

// Version 2 pin description.
struct REGFILTERPINS2 {
    DWORD dwFlags;
    UINT cInstances;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
    UINT nMediums;
    const REGPINMEDIUM* lpMedium;
    const CLSID* clsPinCategory;
};

// dwVersion tells which union arm is meant: cPins/rgPins for version 1 and cPins2/rgPins2 for
// version 2. In 64-bit builds the union is a ULONG plus 4 padding bytes and a pointer, starting at
// offset 8, which gives the 24 bytes asserted below.
struct REGFILTER2 {
    DWORD dwVersion;
    DWORD dwMerit;
    union {
        struct {
            ULONG cPins;
            const REGFILTERPINS* rgPins;
        };
        struct {
            ULONG cPins2;
            const REGFILTERPINS2* rgPins2;
        };
    };
};

// Setup records of the IAMovieSetup / filter-registration side (the names filter modules use).
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;
// A filter's setup record: its CLSID, name, merit and a table of nPins version 1 pin descriptions.
struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

// ---- Automation strings and variants (what property bags exchange) ----------------------------

// A BSTR points at the first character of a length-prefixed, zero-terminated UTF-16 string; the
// 32-bit byte length is stored just before it. Allocate with SysAllocString, free with
// SysFreeString.
typedef OLECHAR* BSTR;
// True is -1 (all bits set), not 1. A value tested with == VARIANT_TRUE fails for any other
// non-zero value.
typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

typedef uint16_t VARTYPE;
// VT_ARRAY and VT_BYREF are modifier bits ORed onto a base type. For example VT_BYREF | VT_I4 is
// 0x4003.
enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_CLSID = 72,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000
};

// The layout of Windows' VARIANT: 16 bytes in 32-bit builds, 24 bytes in 64-bit builds.
struct VARIANT {
    // vt and the three reserved WORDs take 8 bytes, so the union starts at offset 8. Its largest
    // member is brecVal: two pointers, 16 bytes in 64-bit builds. That gives 24 bytes; in 32-bit
    // builds the largest members are 8 bytes, giving 16.
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        BYTE* pbVal;
        LONG* plVal;
        BSTR* pbstrVal;
        VARIANT* pvarVal;
        PVOID byref;
        struct {
            PVOID pvRecord;
            PVOID pRecInfo;
        } brecVal;
    };
};
typedef VARIANT VARIANTARG;
typedef VARIANT* LPVARIANT;

// Each macro takes a pointer to a VARIANT and names a union member directly; none of them checks
// vt.
#define V_VT(v) ((v)->vt)
#define V_BSTR(v) ((v)->bstrVal)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_UNKNOWN(v) ((v)->punkVal)

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    // A callback that the receiver can call to fill in the remaining fields later.
    HRESULT(STDAPICALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
    HRESULT scode;
};

// ---- Miscellaneous COM structures -------------------------------------------------------------

union LARGE_INTEGER {
    // LowPart comes first, so it holds the low 32 bits of QuadPart on little-endian machines.
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

// Two DWORDs make this 8 bytes at 4-byte alignment. The 64-bit value is (uint64_t)dwHighDateTime
// << 32 | dwLowDateTime.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// CoCreateInstance and CoGetClassObject contexts.
enum CLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10
};
// CLSCTX_INPROC is 0x3 and CLSCTX_ALL is 0x17.
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL \
    (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// CoInitializeEx threading models and options.
enum COINIT {
    // COINIT_MULTITHREADED is 0, so it cannot be tested with &. It means that
    // COINIT_APARTMENTTHREADED is not set.
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8
};

// Flags of ICreateDevEnum::CreateClassEnumerator.
#define CDEF_CLASS_DEFAULT 0x0001
#define CDEF_BYPASS_CLASS_MANAGER 0x0002
#define CDEF_MERIT_ABOVE_DO_NOT_USE 0x0008
#define CDEF_DEVMON_CMGR_DEVICE 0x0010
#define CDEF_DEVMON_DMO 0x0020
#define CDEF_DEVMON_PNP_DEVICE 0x0040
#define CDEF_DEVMON_FILTER 0x0080
// The mask 0xF0 covers exactly the four DEVMON bits 0x10, 0x20, 0x40 and 0x80.
#define CDEF_DEVMON_SELECTIVE_MASK 0x00F0

// ---- Layout checks: these are the sizes Windows clients and filters are compiled against -------

static_assert(sizeof(RECT) == 16, "RECT");
static_assert(sizeof(SIZE) == 8, "SIZE");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER");
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER");
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40, "VIDEOINFOHEADER.AvgTimePerFrame");
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48, "VIDEOINFOHEADER.bmiHeader");
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "VIDEO_STREAM_CONFIG_CAPS");
static_assert(offsetof(VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval) == 104, "MinFrameInterval");
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16, "ALLOCATOR_PROPERTIES");
static_assert(sizeof(Quality) == 24, "Quality");
static_assert(sizeof(PIN_DIRECTION) == 4 && sizeof(FILTER_STATE) == 4, "enums are 32-bit");
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44, "AM_MEDIA_TYPE.formattype");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(AM_MEDIA_TYPE) == 88, "AM_MEDIA_TYPE in 64-bit builds");
static_assert(offsetof(AM_MEDIA_TYPE, pUnk) == 64 && offsetof(AM_MEDIA_TYPE, cbFormat) == 72 &&
                  offsetof(AM_MEDIA_TYPE, pbFormat) == 80,
              "AM_MEDIA_TYPE pointer members in 64-bit builds");
static_assert(sizeof(PIN_INFO) == 8 + 4 + 2 * MAX_PIN_NAME + 4, "PIN_INFO in 64-bit builds");
static_assert(sizeof(FILTER_INFO) == 2 * MAX_FILTER_NAME + 8, "FILTER_INFO in 64-bit builds");
static_assert(sizeof(VARIANT) == 24, "VARIANT in 64-bit builds");
static_assert(sizeof(REGFILTER2) == 24, "REGFILTER2 in 64-bit builds");
#else
static_assert(sizeof(AM_MEDIA_TYPE) == 72, "AM_MEDIA_TYPE in 32-bit builds");
static_assert(sizeof(PIN_INFO) == 4 + 4 + 2 * MAX_PIN_NAME, "PIN_INFO in 32-bit builds");
static_assert(sizeof(FILTER_INFO) == 2 * MAX_FILTER_NAME + 4, "FILTER_INFO in 32-bit builds");
static_assert(sizeof(VARIANT) == 16, "VARIANT in 32-bit builds");
#endif
// The name follows the pointer and the 4-byte dir: offset 12 in 64-bit builds and 8 in 32-bit
// builds.
static_assert(offsetof(PIN_INFO, achName) == sizeof(void*) + 4, "PIN_INFO.achName");
static_assert(sizeof(PIN_INFO::achName) == 128 * sizeof(WCHAR), "PIN_INFO name is 128 WCHARs");
static_assert(sizeof(FILTER_INFO::achName) == 128 * sizeof(WCHAR),
              "FILTER_INFO name is 128 WCHARs");
