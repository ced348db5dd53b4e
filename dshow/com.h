// The COM runtime services, with Windows' names and signatures: apartment set-up, object creation,
// the task allocator, GUID strings, automation strings and variants, media-type helpers.
//
// CoCreateInstance knows the runtime's own classes (CLSID_SystemDeviceEnum, CLSID_FilterMapper2,
// CLSID_MemoryAllocator, CLSID_FilterGraph, CLSID_SystemClock) and every in-process server that
// is registered under HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (the module's path as the
// key's default value). A module is loaded once per process and unloaded only by
// CoFreeUnusedLibraries when its DllCanUnloadNow answers S_OK.
#pragma once

#include "dshow/guids.h"
#include "dshow/hresult.h"
#include "dshow/interfaces.h"
#include "dshow/types.h"

// ---- Apartment ------------------------------------------------------------------------------
// Counted per thread: the first call on a thread answers S_OK, later ones S_FALSE; every call that
// succeeded is balanced by one CoUninitialize. No call fails, and the threading model is not
// enforced. The other functions work on threads that never called CoInitialize.
STDAPI CoInitialize(LPVOID pvReserved);
STDAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
STDAPI_(void) CoUninitialize();

// ---- Objects ----------------------------------------------------------------------------------
STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                        LPVOID* ppv);
STDAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                        LPVOID* ppv);
// Unloads every loaded in-process server whose DllCanUnloadNow answers S_OK.
STDAPI_(void) CoFreeUnusedLibraries();

// The entry points an in-process server exports.
typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDAPICALLTYPE* LPFNCANUNLOADNOW)();

// ---- Task allocator ---------------------------------------------------------------------------
STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb);
STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
STDAPI_(void) CoTaskMemFree(LPVOID pv);

// ---- GUID strings -----------------------------------------------------------------------------
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hex: 38 characters and a terminator.
// Returns 39, or 0 when cchMax is below 39 (nothing is written then).
STDAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The same string in a CoTaskMemAlloc buffer the caller frees.
STDAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
STDAPI StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Parses the braced form (hex digits of either case). CO_E_CLASSSTRING for anything else.
STDAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
STDAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

// ---- Automation strings and variants ----------------------------------------------------------
STDAPI_(BSTR) SysAllocString(const OLECHAR* psz);
STDAPI_(BSTR) SysAllocStringLen(const OLECHAR* strIn, UINT ui);
STDAPI_(void) SysFreeString(BSTR bstrString);
STDAPI_(UINT) SysStringLen(BSTR pbstr);
STDAPI_(UINT) SysStringByteLen(BSTR bstr);
STDAPI_(void) VariantInit(VARIANTARG* pvarg);
// Frees what the variant owns (a BSTR, a reference on an interface) and leaves VT_EMPTY.
STDAPI VariantClear(VARIANTARG* pvarg);
STDAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);

// ---- Media-type helpers (the ones Windows exports for DirectX media objects) -------------------
// The format block is allocated with CoTaskMemAlloc; MoFreeMediaType frees it and releases pUnk.
STDAPI MoInitMediaType(DMO_MEDIA_TYPE* pmt, DWORD cbFormat);
STDAPI MoFreeMediaType(DMO_MEDIA_TYPE* pmt);
STDAPI MoCopyMediaType(DMO_MEDIA_TYPE* pmtDest, const DMO_MEDIA_TYPE* pmtSrc);
STDAPI MoCreateMediaType(DMO_MEDIA_TYPE** ppmt, DWORD cbFormat);
STDAPI MoDeleteMediaType(DMO_MEDIA_TYPE* pmt);
STDAPI MoDuplicateMediaType(DMO_MEDIA_TYPE** ppmtDest, const DMO_MEDIA_TYPE* pmtSrc);
