// The object base, the filter's and the pin's faces, identity, names and pin lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dshow/com.h"
#include "tests/framework/counted_unknown.h"
#include "tests/framework/test_source.h"

namespace tessan::framework_test {
namespace {

using dshow::ComPtr;

// Counts are compared as deltas from their starting values, since other tests in the same process
// leave these shared counters anywhere; the live count rises by two because constructing the
// filter also creates its one pin.
TEST(ObjectBase, NonDelegatingReleaseAnswersOneThenZeroAndDestroys) {
    const LONG live_before = CBaseObject::ObjectsActive();
    const int destroyed_before = TestSource::destroyed;
    auto* source = new TestSource(1);
    // The filter and its pin are live framework objects.
    EXPECT_EQ(CBaseObject::ObjectsActive(), live_before + 2);

    // A new object starts with no references, so the first NonDelegatingAddRef answers 1; only the
    // drop back to 0 destroys it, which also removes both live objects.
    EXPECT_EQ(source->NonDelegatingAddRef(), 1u);
    EXPECT_EQ(source->NonDelegatingAddRef(), 2u);
    EXPECT_EQ(source->NonDelegatingRelease(), 1u);
    EXPECT_EQ(TestSource::destroyed, destroyed_before);
    EXPECT_EQ(source->NonDelegatingRelease(), 0u);
    EXPECT_EQ(TestSource::destroyed, destroyed_before + 1);
    EXPECT_EQ(CBaseObject::ObjectsActive(), live_before);
}

// The lock count is shared by the process, so each TRUE is paired with a FALSE, or later tests
// would see a raised count.
TEST(ObjectBase, ServerLockCount) {
    const LONG before = CBaseObject::ServerLocks();
    CBaseObject::LockServer(TRUE);
    CBaseObject::LockServer(TRUE);
    EXPECT_EQ(CBaseObject::ServerLocks(), before + 2);
    CBaseObject::LockServer(FALSE);
    CBaseObject::LockServer(FALSE);
    EXPECT_EQ(CBaseObject::ServerLocks(), before);
}

TEST(ObjectBase, FilterInterfaces) {
    TestSource* raw = nullptr;
    ComPtr<IBaseFilter> filter = MakeSource(&raw);

    // IBaseFilter, IMediaFilter and IPersist all answer the same IBaseFilter pointer, while
    // IUnknown answers the separate non-delegating face.
    struct Case {
        const IID* iid;
        void* expected;
    } cases[] = {
        {&IID_IBaseFilter, static_cast<IBaseFilter*>(raw)},
        {&IID_IMediaFilter, static_cast<IBaseFilter*>(raw)},
        {&IID_IPersist, static_cast<IBaseFilter*>(raw)},
        {&IID_IAMovieSetup, static_cast<IAMovieSetup*>(raw)},
        {&IID_IUnknown, raw->GetNonDelegatingUnknown()},
    };
    for (const auto& c : cases) {
        void* out = nullptr;
        ASSERT_EQ(filter->QueryInterface(*c.iid, &out), S_OK);
        EXPECT_EQ(out, c.expected);
        // Each successful query adds a reference, which is dropped here so the ComPtr stays the
        // only holder.
        static_cast<IUnknown*>(out)->Release();
    }
    // The output is preset to a non-null value so the test can see that a failed query clears it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(filter->QueryInterface(IID_IPin, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(filter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);

    CLSID clsid;
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_FrameworkTestSource);
    EXPECT_EQ(filter->GetClassID(nullptr), E_POINTER);
    EXPECT_EQ(filter->QueryVendorInfo(nullptr), E_NOTIMPL);

    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(filter.as(IID_IAMovieSetup, &setup), S_OK);
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);

    // Preset to Running so the answer Stopped is seen to be written by GetState.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(filter->GetState(0, nullptr), E_POINTER);
    // The filter has joined no graph here, and NotifyEvent answers E_NOTIMPL.
    EXPECT_EQ(raw->NotifyEvent(EC_COMPLETE, 0, 0), E_NOTIMPL);
}

TEST(ObjectBase, PinInterfacesAndReferencesAreTheFiltersOnes) {
    TestSource* raw = nullptr;
    ComPtr<IBaseFilter> filter = MakeSource(&raw);
    TestStream* stream = raw->Stream(0);
    IPin* pin = stream;

    // The filter holds one reference; the pin's references are the filter's.
    EXPECT_EQ(pin->AddRef(), 2u);
    // The ComPtr holds one reference and the pin's AddRef lands on the filter's count, making 2;
    // the filter's own AddRef then makes 3.
    EXPECT_EQ(filter->AddRef(), 3u);
    filter->Release();
    EXPECT_EQ(pin->Release(), 1u);

    void* out = nullptr;
    ASSERT_EQ(pin->QueryInterface(IID_IPin, &out), S_OK);
    EXPECT_EQ(out, static_cast<IPin*>(stream));
    static_cast<IUnknown*>(out)->Release();
    ASSERT_EQ(pin->QueryInterface(IID_IQualityControl, &out), S_OK);
    EXPECT_EQ(out, static_cast<IQualityControl*>(stream));
    static_cast<IUnknown*>(out)->Release();
    ASSERT_EQ(pin->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, stream->GetNonDelegatingUnknown());
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(pin->QueryInterface(IID_IMemInputPin, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Every reference taken by the queries above has been released, so the filter's count is back
    // to 1 and goes 1 to 2 to 1.
    EXPECT_EQ(raw->NonDelegatingAddRef(), 2u);
    EXPECT_EQ(raw->NonDelegatingRelease(), 1u);

    // Preset to input so the output answer is visibly written by QueryDirection.
    PIN_DIRECTION dir = PINDIR_INPUT;
    EXPECT_EQ(pin->QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_OUTPUT);
    EXPECT_EQ(pin->QueryDirection(nullptr), E_POINTER);
    EXPECT_EQ(pin->EndOfStream(), E_UNEXPECTED);
    EXPECT_EQ(pin->BeginFlush(), E_UNEXPECTED);
    EXPECT_EQ(pin->EndFlush(), E_UNEXPECTED);
    EXPECT_EQ(pin->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);
    IQualityControl* quality = stream;
    EXPECT_EQ(quality->Notify(filter.get(), Quality{}), E_NOTIMPL);
    EXPECT_EQ(quality->SetSink(nullptr), S_OK);
    // NewSegment stores start, stop and rate, which the stream's accessors read back unchanged.
    EXPECT_EQ(pin->NewSegment(10, 20, 2.0), S_OK);
    EXPECT_EQ(stream->CurrentStartTime(), 10);
    EXPECT_EQ(stream->CurrentStopTime(), 20);
    EXPECT_EQ(stream->CurrentRate(), 2.0);
}

TEST(ObjectBase, AnAggregatedFilterCountsOnItsOuterObject) {
    // The outer object holds the inner one by its non-delegating face.
    CountedUnknown outer;
    auto* aggregated = new TestSource(1, u"Out", &outer);
    IUnknown* nd = aggregated->GetNonDelegatingUnknown();
    // The non-delegating face keeps the inner object's own count, which starts at zero, so the
    // outer object holds it at 1.
    EXPECT_EQ(nd->AddRef(), 1u);
    EXPECT_EQ(aggregated->GetOwner(), &outer);

    IBaseFilter* face = aggregated;
    // Calls through the filter's interface are counted on the outer object, so Release answers the
    // outer count of 0 and the inner object survives.
    EXPECT_EQ(face->AddRef(), 1u);  // counted on the outer object
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(face->Release(), 0u);
    void* out = nullptr;
    ASSERT_EQ(face->QueryInterface(IID_IUnknown, &out), S_OK);
    // Asking the delegating face for IUnknown answers the outer object itself, and the reference
    // taken lands on the outer count.
    EXPECT_EQ(out, &outer);
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(outer.refs, 0);

    // The pin's references go to the filter and through it to the outer object.
    IPin* pin = aggregated->Stream(0);
    pin->AddRef();
    EXPECT_EQ(outer.refs, 1);
    pin->Release();
    // Dropping the outer object's only reference on the inner object destroys the filter; the
    // outer object lives on the stack and outlives it.
    EXPECT_EQ(nd->Release(), 0u);
}

// With two pins, "1" and "2" map to pins 0 and 1; zero, out of range, non-digits, empty, signed,
// padded, trailing text and an overlong number are all not found.
TEST(FilterPins, FindPinReadsTheDecimalPinNumber) {
    TestSource* raw = nullptr;
    ComPtr<IBaseFilter> filter = MakeSource(&raw, 2);
    struct Case {
        const char16_t* id;
        int pin;  // -1: not found
    } cases[] = {{u"1", 0}, {u"2", 1},   {u"0", -1},  {u"3", -1},  {u"x", -1},
                 {u"", -1}, {u"-1", -1}, {u" 1", -1}, {u"1x", -1}, {u"99999999999", -1}};
    for (const auto& c : cases) {
        // Preset to non-null so a not-found answer is seen to clear the output.
        IPin* pin = reinterpret_cast<IPin*>(1);
        HRESULT hr = filter->FindPin(c.id, &pin);
        if (c.pin < 0) {
            EXPECT_EQ(hr, VFW_E_NOT_FOUND);
            EXPECT_EQ(pin, nullptr);
        } else {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(pin, static_cast<IPin*>(raw->Stream(c.pin)));
            pin->Release();
        }
    }
    EXPECT_EQ(filter->FindPin(u"1", nullptr), E_POINTER);
    IPin* pin = nullptr;
    // A null id answers not found, unlike a null output, which answers E_POINTER.
    EXPECT_EQ(filter->FindPin(nullptr, &pin), VFW_E_NOT_FOUND);
}

TEST(FilterPins, QueryIdAnswersWhatFindPinTakes) {
    TestSource* raw = nullptr;
    ComPtr<IBaseFilter> filter = MakeSource(&raw, 2);
    for (int i = 0; i < 2; ++i) {
        LPWSTR id = nullptr;
        // The id string is caller-owned and freed with CoTaskMemFree after use.
        ASSERT_EQ(raw->Stream(i)->QueryId(&id), S_OK);
        EXPECT_EQ(std::u16string(id), i == 0 ? u"1" : u"2");
        IPin* found = nullptr;
        ASSERT_EQ(filter->FindPin(id, &found), S_OK);
        EXPECT_EQ(found, static_cast<IPin*>(raw->Stream(i)));
        found->Release();
        CoTaskMemFree(id);
    }
    EXPECT_EQ(raw->Stream(0)->QueryId(nullptr), E_POINTER);
    EXPECT_EQ(raw->FindPinNumber(nullptr), -1);
}

TEST(FilterPins, LongNamesAreCutToFitTheirFields) {
    // Lengths straddle 127: 0, 5 and 127 are kept whole, while 128 and 200 are both cut to their
    // first 127 characters.
    for (size_t length : {size_t(0), size_t(5), size_t(127), size_t(128), size_t(200)}) {
        std::u16string name(length, u'p');
        // Letters cycle a to z, so a cut at the wrong position gives a different string.
        for (size_t i = 0; i < length; ++i) name[i] = static_cast<char16_t>(u'a' + i % 26);
        const std::u16string kept = name.substr(0, length < 127 ? length : 127);

        TestSource* raw = nullptr;
        ComPtr<IBaseFilter> filter = MakeSource(&raw, 1, name.c_str());
        PIN_INFO pin_info;
        // Filled with 0x55 so a missing terminator or an unset field shows up.
        std::memset(&pin_info, 0x55, sizeof(pin_info));
        ASSERT_EQ(raw->Stream(0)->QueryPinInfo(&pin_info), S_OK);
        EXPECT_EQ(std::u16string(pin_info.achName), kept) << length;
        EXPECT_EQ(pin_info.dir, PINDIR_OUTPUT);
        EXPECT_EQ(pin_info.pFilter, filter.get());
        // QueryPinInfo hands back a reference to the filter that the caller must release.
        pin_info.pFilter->Release();

        // Joining with a null graph still records the name and leaves pGraph null.
        ASSERT_EQ(filter->JoinFilterGraph(nullptr, name.c_str()), S_OK);
        FILTER_INFO filter_info;
        std::memset(&filter_info, 0x55, sizeof(filter_info));
        ASSERT_EQ(filter->QueryFilterInfo(&filter_info), S_OK);
        EXPECT_EQ(std::u16string(filter_info.achName), kept) << length;
        EXPECT_EQ(filter_info.pGraph, nullptr);
    }
}

TEST(FilterPins, FilterWithoutNameAnswersAnEmptyOne) {
    // A null raw output is accepted by MakeSource, and no name has been set on this filter.
    ComPtr<IBaseFilter> filter = MakeSource(nullptr);
    FILTER_INFO info;
    std::memset(&info, 0x55, sizeof(info));
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.achName[0], 0);
    EXPECT_EQ(filter->QueryFilterInfo(nullptr), E_POINTER);
    // A null name is accepted too.
    EXPECT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
}

TEST(FilterClock, SyncSourceIsCountedAndStreamTimeIsRelativeToRun) {
    TestSource* raw = nullptr;
    ComPtr<IBaseFilter> filter = MakeSource(&raw);
    REFERENCE_TIME t = 0;
    // StreamTime without a clock answers VFW_E_NO_CLOCK.
    EXPECT_EQ(raw->StreamTime(t), VFW_E_NO_CLOCK);

    FixedClock first(5000), second(9000);
    // The filter takes its own reference on the clock, and GetSyncSource adds another for the
    // caller.
    ASSERT_EQ(filter->SetSyncSource(&first), S_OK);
    EXPECT_EQ(first.refs, 1);
    IReferenceClock* got = nullptr;
    ASSERT_EQ(filter->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, &first);
    EXPECT_EQ(first.refs, 2);
    got->Release();
    EXPECT_EQ(filter->GetSyncSource(nullptr), E_POINTER);

    // No pin is connected, so running starts nothing.
    ASSERT_EQ(filter->Run(1000), S_OK);
    ASSERT_EQ(raw->StreamTime(t), S_OK);
    // Stream time is clock time minus the start given to Run: 5000 - 1000 = 4000.
    EXPECT_EQ(t, 4000);
    ASSERT_EQ(filter->Stop(), S_OK);

    // Replacing the clock releases the old one and holds the new one; setting null releases it.
    ASSERT_EQ(filter->SetSyncSource(&second), S_OK);
    EXPECT_EQ(first.refs, 0);
    EXPECT_EQ(second.refs, 1);
    ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(second.refs, 0);
    ASSERT_EQ(filter->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, nullptr);

    // A clock still held when the filter goes is released.
    ASSERT_EQ(filter->SetSyncSource(&first), S_OK);
    // Destroying the filter releases the clock it still holds.
    filter.reset();
    EXPECT_EQ(first.refs, 0);
}

}  // namespace
}  // namespace tessan::framework_test
