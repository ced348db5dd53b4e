// COM and DirectShow interfaces as abstract classes whose pure virtual methods are in Windows'
// vtable order, so a filter or client written against Windows' headers binds to the same slots.
// Interfaces have no virtual destructor, exactly like Windows' (objects free themselves in
// Release).
#pragma once

#include "dshow/guids.h"
#include "dshow/hresult.h"
#include "dshow/types.h"

// Forward declarations let an interface name one that is defined later, such as IMoniker in
// IEnumMoniker::Next or IFilterGraph in IBaseFilter::JoinFilterGraph.
struct IUnknown;
struct IClassFactory;
struct IPersist;
struct IPersistStream;
struct IStream;
struct IBindCtx;
struct IMoniker;
struct IEnumMoniker;
struct IPropertyBag;
struct IErrorLog;
struct IMediaFilter;
struct IBaseFilter;
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IMemInputPin;
struct IMemAllocator;
struct IMediaSample;
struct IQualityControl;
struct IReferenceClock;
struct IFilterGraph;
struct IMediaEventSink;
struct IAMStreamConfig;
struct IKsPropertySet;
struct IAMovieSetup;
struct IFilterMapper2;
struct ICreateDevEnum;

// Pointer aliases under the names that Windows-style signatures use; they add nothing to any
// layout.
typedef IUnknown* LPUNKNOWN;
typedef IClassFactory* LPCLASSFACTORY;
typedef IMoniker* LPMONIKER;
typedef IBindCtx* LPBC;

// ---- COM --------------------------------------------------------------------------------------

struct IUnknown {
    // Every interface below derives from IUnknown through single inheritance only, so these three
    // are always slots 0 to 2 and any interface pointer can be used as an IUnknown*.
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;
};

// CreateInstance hands back interface riid of a new object in ppvObject; pUnkOuter is COM's
// aggregation parameter.
struct IClassFactory : public IUnknown {
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
    STDMETHOD(LockServer)(BOOL fLock) PURE;
};

// GetClassID takes slot 3 of every IPersist-derived interface, which pushes IMediaFilter::Stop to
// slot 4 and IMoniker's first own method further down.
struct IPersist : public IUnknown {
    STDMETHOD(GetClassID)(CLSID* pClassID) PURE;
};

// Only declared so that IMoniker has Windows' slot layout; this runtime has no stream objects.
struct IStream : public IUnknown {};
// No methods beyond IUnknown's, so a pointer to it can only be passed through IMoniker's
// signatures or used through IUnknown.
struct IBindCtx : public IUnknown {};

// These four slots must stay even where unused: dropping one would shift every IMoniker method one
// slot up, so a caller asking for BindToObject would call Reduce.
struct IPersistStream : public IPersist {
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(IStream* pStm) PURE;
    STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) PURE;
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) PURE;
};

// Next fills up to celt entries and reports how many in pceltFetched; by COM convention fewer than
// celt means S_FALSE, and each returned moniker carries a reference the caller releases.
struct IEnumMoniker : public IUnknown {
    STDMETHOD(Next)(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMoniker** ppenum) PURE;
};

// Full Windows slot order. The device monikers of this runtime implement BindToObject,
// BindToStorage, GetClassID, IsEqual, Hash and GetDisplayName; the other members answer E_NOTIMPL.
struct IMoniker : public IPersistStream {
    // Counting the bases, BindToObject is slot 8: three IUnknown slots, GetClassID at 3, then
    // IsDirty, Load, Save and GetSizeMax at 4 to 7.
    STDMETHOD(BindToObject)
    (IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) PURE;
    STDMETHOD(BindToStorage)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) PURE;
    STDMETHOD(Reduce)
    (IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) PURE;
    STDMETHOD(ComposeWith)
    (IMoniker* pmkRight, BOOL fOnlyIfNotGeneric, IMoniker** ppmkComposite) PURE;
    STDMETHOD(Enum)(BOOL fForward, IEnumMoniker** ppenumMoniker) PURE;
    STDMETHOD(IsEqual)(IMoniker* pmkOtherMoniker) PURE;
    STDMETHOD(Hash)(DWORD* pdwHash) PURE;
    STDMETHOD(IsRunning)(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) PURE;
    STDMETHOD(GetTimeOfLastChange)(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) PURE;
    STDMETHOD(Inverse)(IMoniker** ppmk) PURE;
    STDMETHOD(CommonPrefixWith)(IMoniker* pmkOther, IMoniker** ppmkPrefix) PURE;
    STDMETHOD(RelativePathTo)(IMoniker* pmkOther, IMoniker** ppmkRelPath) PURE;
    STDMETHOD(GetDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) PURE;
    STDMETHOD(ParseDisplayName)
    (IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName, ULONG* pchEaten,
     IMoniker** ppmkOut) PURE;
    STDMETHOD(IsSystemMoniker)(DWORD* pdwMksys) PURE;
};

struct IErrorLog : public IUnknown {
    STDMETHOD(AddError)(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) PURE;
};

// Read fills pVar with the named property's value; Write is declared so the slot layout matches
// even where only Read is used.
struct IPropertyBag : public IUnknown {
    STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) PURE;
    STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT* pVar) PURE;
};

// ---- DirectShow: clocks, filters and pins -----------------------------------------------------

struct IReferenceClock : public IUnknown {
    // Times are in 100-ns units, so the 10 ms the graph adds to the start time in Run is 100000.
    STDMETHOD(GetTime)(REFERENCE_TIME* pTime) PURE;
    // The advise methods keep their slots after GetTime even where they only answer E_NOTIMPL,
    // because a caller of Unadvise binds to the fourth method slot.
    STDMETHOD(AdviseTime)
    (REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
     DWORD_PTR* pdwAdviseCookie) PURE;
    STDMETHOD(AdvisePeriodic)
    (REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
     DWORD_PTR* pdwAdviseCookie) PURE;
    STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) PURE;
};

// With IPersist first, Stop through GetSyncSource take slots 4 to 9.
struct IMediaFilter : public IPersist {
    STDMETHOD(Stop)() PURE;
    STDMETHOD(Pause)() PURE;
    // tStart is a reference-clock time; the graph passes the clock's current time plus 100000, so
    // a filter treats streams as starting 10 ms later.
    STDMETHOD(Run)(REFERENCE_TIME tStart) PURE;
    STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) PURE;
    STDMETHOD(SetSyncSource)(IReferenceClock* pClock) PURE;
    STDMETHOD(GetSyncSource)(IReferenceClock** pClock) PURE;
};

// EnumPins is how the graph discovers pins to order filters upstream to downstream before Pause,
// Run and Stop.
struct IBaseFilter : public IMediaFilter {
    STDMETHOD(EnumPins)(IEnumPins** ppEnum) PURE;
    STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) PURE;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) PURE;
    STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) PURE;
    STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) PURE;
};

// The graph calls Connect on the output pin, which in turn calls ReceiveConnection on the input
// pin; a null pmt leaves the two pins to agree on a type, as Reconnect relies on.
struct IPin : public IUnknown {
    STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(Disconnect)() PURE;
    STDMETHOD(ConnectedTo)(IPin** pPin) PURE;
    // ConnectionMediaType fills a caller-owned AM_MEDIA_TYPE rather than allocating one.
    STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) PURE;
    STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) PURE;
    STDMETHOD(QueryId)(LPWSTR* Id) PURE;
    STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) PURE;
    STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) PURE;
    // EndOfStream and the flush pair travel downstream outside Receive; the sink filter only
    // counts them.
    STDMETHOD(EndOfStream)() PURE;
    STDMETHOD(BeginFlush)() PURE;
    STDMETHOD(EndFlush)() PURE;
    STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) PURE;
};

// By COM convention each pin returned by Next has been AddRef'd and the caller releases it.
struct IEnumPins : public IUnknown {
    STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cPins) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumPins** ppEnum) PURE;
};

struct IEnumMediaTypes : public IUnknown {
    // Each type Next returns is a separately allocated AM_MEDIA_TYPE that the caller owns and must
    // free along with its format block.
    STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cMediaTypes) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) PURE;
};

// Declared so EnumFilters has its slot; the graph here answers E_NOTIMPL and never creates one.
struct IEnumFilters : public IUnknown {
    STDMETHOD(Next)(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cFilters) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumFilters** ppEnum) PURE;
};

// ---- DirectShow: samples and allocators -------------------------------------------------------

struct IMediaSample : public IUnknown {
    STDMETHOD(GetPointer)(BYTE** ppBuffer) PURE;
    // GetSize is the buffer's capacity while GetActualDataLength is how many bytes hold data, so a
    // producer fills up to GetSize and then calls SetActualDataLength; both return LONG, not
    // HRESULT, so they carry no failure code.
    STDMETHOD_(LONG, GetSize)() PURE;
    STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
    STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
    STDMETHOD(IsSyncPoint)() PURE;
    STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) PURE;
    STDMETHOD(IsPreroll)() PURE;
    STDMETHOD(SetPreroll)(BOOL bIsPreroll) PURE;
    STDMETHOD_(LONG, GetActualDataLength)() PURE;
    STDMETHOD(SetActualDataLength)(LONG lLen) PURE;
    STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) PURE;
    STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) PURE;
    STDMETHOD(IsDiscontinuity)() PURE;
    STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) PURE;
    STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
    STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
};

// The upstream pin negotiates with SetProperties, whose pActual may differ from the request, then
// Commit, then loops GetBuffer and downstream delivery, and finally Decommit; GetBuffer on an
// uncommitted allocator fails.
struct IMemAllocator : public IUnknown {
    STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) PURE;
    STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) PURE;
    STDMETHOD(Commit)() PURE;
    STDMETHOD(Decommit)() PURE;
    STDMETHOD(GetBuffer)
    (IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
     DWORD dwFlags) PURE;
    STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) PURE;
};

// The output pin first asks GetAllocator, supplies its own allocator when the answer is
// VFW_E_NO_ALLOCATOR, and then reports its choice through NotifyAllocator before any Receive.
struct IMemInputPin : public IUnknown {
    STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) PURE;
    STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) PURE;
    STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) PURE;
    STDMETHOD(Receive)(IMediaSample* pSample) PURE;
    STDMETHOD(ReceiveMultiple)
    (IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) PURE;
    // S_OK means Receive may block the calling thread, S_FALSE means it never does; the sink
    // filter answers S_FALSE.
    STDMETHOD(ReceiveCanBlock)() PURE;
};

// Notify takes the Quality structure by value, not by pointer.
struct IQualityControl : public IUnknown {
    STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) PURE;
    STDMETHOD(SetSink)(IQualityControl* piqc) PURE;
};

// ---- DirectShow: graph ------------------------------------------------------------------------

struct IFilterGraph : public IUnknown {
    // AddFilter is slot 3 and SetDefaultSyncSource slot 10, right after IUnknown.
    STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
    STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
    STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) PURE;
    STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
    STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(Reconnect)(IPin* ppin) PURE;
    STDMETHOD(Disconnect)(IPin* ppin) PURE;
    STDMETHOD(SetDefaultSyncSource)() PURE;
};

// A class deriving from both IFilterGraph and IMediaEventSink gets one vtable per base, so its
// IMediaEventSink* and IFilterGraph* differ in address and QueryInterface must cast to the
// requested base.
struct IMediaEventSink : public IUnknown {
    STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) PURE;
};

// ---- DirectShow: capture configuration and property sets --------------------------------------

struct IAMStreamConfig : public IUnknown {
    STDMETHOD(SetFormat)(AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(GetFormat)(AM_MEDIA_TYPE** ppmt) PURE;
    // piSize is the byte size of the capability structure GetStreamCaps writes to pSCC, so the
    // caller allocates that many bytes; valid indexes run from 0 to piCount minus 1.
    STDMETHOD(GetNumberOfCapabilities)(int* piCount, int* piSize) PURE;
    STDMETHOD(GetStreamCaps)(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) PURE;
};

struct IKsPropertySet : public IUnknown {
    STDMETHOD(Set)
    (REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
     LPVOID pPropData, DWORD cbPropData) PURE;
    // pcbReturned gets the number of bytes actually written to pPropData, which can be fewer than
    // cbPropData.
    STDMETHOD(Get)
    (REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
     LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned) PURE;
    STDMETHOD(QuerySupported)(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) PURE;
};

// ---- DirectShow: registration and device enumeration ------------------------------------------

struct IAMovieSetup : public IUnknown {
    STDMETHOD(Register)() PURE;
    STDMETHOD(Unregister)() PURE;
};

// This runtime implements CreateCategory, UnregisterFilter and RegisterFilter; EnumMatchingFilters
// answers E_NOTIMPL.
struct IFilterMapper2 : public IUnknown {
    // EnumMatchingFilters keeps the last slot even though it answers E_NOTIMPL, so the three
    // implemented methods bind to Windows' positions.
    STDMETHOD(CreateCategory)
    (REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) PURE;
    STDMETHOD(UnregisterFilter)
    (const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) PURE;
    STDMETHOD(RegisterFilter)
    (REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
     LPCOLESTR szInstance, const REGFILTER2* prf2) PURE;
    STDMETHOD(EnumMatchingFilters)
    (IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit, BOOL bInputNeeded,
     DWORD cInputTypes, const GUID* pInputTypes, const REGPINMEDIUM* pMedIn,
     const CLSID* pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded, DWORD cOutputTypes,
     const GUID* pOutputTypes, const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) PURE;
};

// By DirectShow convention an empty category gives S_FALSE with a null enumerator, so callers
// check for S_OK, not just success.
struct ICreateDevEnum : public IUnknown {
    STDMETHOD(CreateClassEnumerator)
    (REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) PURE;
};
