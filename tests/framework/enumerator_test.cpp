// Pin and media-type enumerators: fetching, skipping, cloning, and what happens when the pin set or
// the offered types change under them.
#include <gtest/gtest.h>

#include "dshow/com.h"
#include "tests/framework/test_source.h"

namespace tessan::framework_test {
namespace {

using dshow::ComPtr;

// Checks that enumeration succeeds and passes the returned reference to the ComPtr through adopt.
ComPtr<IEnumMediaTypes> TypesOf(IPin* pin) {
    IEnumMediaTypes* e = nullptr;
    EXPECT_EQ(pin->EnumMediaTypes(&e), S_OK);
    return ComPtr<IEnumMediaTypes>::adopt(e);
}

// Asking for three of two types returns S_FALSE with fetched set to 2. Each type is a separate
// allocation freed with DeleteMediaType and keeps its sample size. An exhausted enumerator answers
// S_FALSE with 0, and Reset starts again from position 0.
TEST(EnumMediaTypes, TwoTypesThenFalseWithNothingFetched) {
    TestSource* raw = nullptr;
    ComPtr<IBaseFilter> filter = MakeSource(&raw);
    ComPtr<IEnumMediaTypes> e = TypesOf(raw->Stream(0));

    AM_MEDIA_TYPE* types[3] = {};
    // 99 is a placeholder that would show if the call left the count unwritten.
    ULONG fetched = 99;
    EXPECT_EQ(e->Next(3, types, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(OfferedType(i) == *types[i]);
        EXPECT_EQ(types[i]->lSampleSize, OfferedType(i).lSampleSize);
        DeleteMediaType(types[i]);
    }
    fetched = 99;
    EXPECT_EQ(e->Next(1, types, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    ASSERT_EQ(e->Reset(), S_OK);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(e->Next(1, types, &fetched), S_OK);
        EXPECT_EQ(fetched, 1u);
        EXPECT_TRUE(OfferedType(i) == *types[0]);
        DeleteMediaType(types[0]);
    }
}

// A null array gives E_POINTER. The count pointer may be null only when exactly one item is asked
// for; asking for two gives E_INVALIDARG.
TEST(EnumMediaTypes, ArgumentRules) {
    TestSource* raw = nullptr;
    ComPtr<IBaseFilter> filter = MakeSource(&raw);
    ComPtr<IEnumMediaTypes> e = TypesOf(raw->Stream(0));

    AM_MEDIA_TYPE* types[2] = {};
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(e->Next(2, types, nullptr), E_INVALIDARG);
    ASSERT_EQ(e->Next(1, types, nullptr), S_OK);  // one without a count is allowed
    EXPECT_TRUE(OfferedType(0) == *types[0]);
    DeleteMediaType(types[0]);
    EXPECT_EQ(e->Clone(nullptr), E_POINTER);
}

// Skip(0) never asks the pin for a type, and Clone copies the current position. Skipping up to the
// count is S_OK and past it S_FALSE: from position 1, one skip reaches 2 of 2 and the next fails.
// From position 2, Skip(0xFFFFFFFF) is refused as well.
TEST(EnumMediaTypes, SkipAndClone) {
    TestSource* raw = nullptr;
    ComPtr<IBaseFilter> filter = MakeSource(&raw);
    ComPtr<IEnumMediaTypes> e = TypesOf(raw->Stream(0));

    const int calls_before = raw->Stream(0)->get_type_calls;
    EXPECT_EQ(e->Skip(0), S_OK);
    EXPECT_EQ(raw->Stream(0)->get_type_calls, calls_before);  // nothing asked
    EXPECT_EQ(e->Skip(1), S_OK);

    IEnumMediaTypes* clone_raw = nullptr;
    ASSERT_EQ(e->Clone(&clone_raw), S_OK);
    ComPtr<IEnumMediaTypes> clone = ComPtr<IEnumMediaTypes>::adopt(clone_raw);
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(clone->Next(1, &type, nullptr), S_OK);  // the clone goes on from position 1
    EXPECT_TRUE(OfferedType(1) == *type);
    DeleteMediaType(type);

    EXPECT_EQ(e->Skip(1), S_OK);     // onto the end, the last type still exists
    EXPECT_EQ(e->Skip(1), S_FALSE);  // past the last type
    EXPECT_EQ(e->Next(1, &type, nullptr), S_FALSE);
    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(e->Skip(0xFFFFFFFFu), S_FALSE);
}

// Once the stream's type version changes, Next, a non-zero Skip and Clone fail with
// VFW_E_ENUM_OUT_OF_SYNC, and Clone nulls its output. Skip(0) still succeeds, and Reset brings the
// enumerator back in step.
TEST(EnumMediaTypes, OutOfSyncAfterTheOfferedTypesChange) {
    TestSource* raw = nullptr;
    ComPtr<IBaseFilter> filter = MakeSource(&raw);
    ComPtr<IEnumMediaTypes> e = TypesOf(raw->Stream(0));

    raw->Stream(0)->IncrementTypeVersion();
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(1, &type, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(e->Skip(0), S_OK);
    IEnumMediaTypes* clone = reinterpret_cast<IEnumMediaTypes*>(1);
    EXPECT_EQ(e->Clone(&clone), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(clone, nullptr);

    ASSERT_EQ(e->Reset(), S_OK);
    ASSERT_EQ(e->Next(1, &type, &fetched), S_OK);
    DeleteMediaType(type);
}

// Two references exist before the AddRef: the test's ComPtr and the enumerator's reference through
// the pin, so the count reads 1 + 1 + 1 = 3.
TEST(EnumMediaTypes, HoldsItsPinAndAnswersItsOwnInterfaces) {
    TestSource* raw = nullptr;
    ComPtr<IBaseFilter> filter = MakeSource(&raw);
    ComPtr<IEnumMediaTypes> e = TypesOf(raw->Stream(0));
    // The enumerator's reference on the pin is one on the filter.
    EXPECT_EQ(raw->NonDelegatingAddRef(), 3u);
    raw->NonDelegatingRelease();

    void* out = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_IEnumMediaTypes, &out), S_OK);
    EXPECT_EQ(out, e.get());
    // The QueryInterface above added a reference, released here through the same object.
    e->Release();
    ASSERT_EQ(e->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, e.get());
    e->Release();
    // Another enumerator interface is refused, and the output is nulled.
    EXPECT_EQ(e->QueryInterface(IID_IEnumPins, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    // The filter outlives its last outside reference while an enumerator exists.
    const int destroyed = TestSource::destroyed;
    // The enumerator's reference keeps the filter alive. Only releasing the enumerator raises the
    // destroyed count by one.
    filter.reset();
    EXPECT_EQ(TestSource::destroyed, destroyed);
    e.reset();
    EXPECT_EQ(TestSource::destroyed, destroyed + 1);
}

// Same as TypesOf, for the filter's pin enumerator.
ComPtr<IEnumPins> PinsOf(IBaseFilter* filter) {
    IEnumPins* e = nullptr;
    EXPECT_EQ(filter->EnumPins(&e), S_OK);
    return ComPtr<IEnumPins>::adopt(e);
}

// Pins come back in index order, each with a reference the caller releases. The argument rules
// match those of the type enumerator, and EnumPins(nullptr) gives E_POINTER.
TEST(EnumPins, ListsThePinsInOrder) {
    TestSource* raw = nullptr;
    ComPtr<IBaseFilter> filter = MakeSource(&raw, 2);
    ComPtr<IEnumPins> e = PinsOf(filter.get());

    IPin* pins[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(3, pins, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pins[i], static_cast<IPin*>(raw->Stream(i)));
        pins[i]->Release();
    }
    EXPECT_EQ(e->Next(1, pins, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(e->Next(2, pins, nullptr), E_INVALIDARG);
    EXPECT_EQ(filter->EnumPins(nullptr), E_POINTER);

    ASSERT_EQ(e->Reset(), S_OK);
    ASSERT_EQ(e->Next(1, pins, nullptr), S_OK);
    EXPECT_EQ(pins[0], static_cast<IPin*>(raw->Stream(0)));
    pins[0]->Release();
}

// After the pin set's version changes, Skip and Clone fail with VFW_E_ENUM_OUT_OF_SYNC. Next
// instead starts again by itself, leaving out pins it already handed out.
TEST(EnumPins, SkipCloneAndChangesOfThePinSet) {
    TestSource* raw = nullptr;
    ComPtr<IBaseFilter> filter = MakeSource(&raw, 2);
    ComPtr<IEnumPins> e = PinsOf(filter.get());

    EXPECT_EQ(e->Skip(3), S_FALSE);  // more than remain: position unchanged
    EXPECT_EQ(e->Skip(1), S_OK);
    IEnumPins* clone_raw = nullptr;
    ASSERT_EQ(e->Clone(&clone_raw), S_OK);
    ComPtr<IEnumPins> clone = ComPtr<IEnumPins>::adopt(clone_raw);
    IPin* pin = nullptr;
    ASSERT_EQ(clone->Next(1, &pin, nullptr), S_OK);
    EXPECT_EQ(pin, static_cast<IPin*>(raw->Stream(1)));
    pin->Release();

    ASSERT_EQ(e->Reset(), S_OK);
    ASSERT_EQ(e->Next(1, &pin, nullptr), S_OK);  // pin 1 handed out
    pin->Release();

    raw->IncrementPinVersion();
    EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    IEnumPins* none = reinterpret_cast<IEnumPins*>(1);
    EXPECT_EQ(e->Clone(&none), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(none, nullptr);
    // Next starts again but does not hand out a pin twice.
    ULONG fetched = 0;
    IPin* pins[2] = {};
    // Two pins are asked for and one comes back, so the answer is S_FALSE. Stream(0) went out
    // before the change, leaving only Stream(1).
    EXPECT_EQ(e->Next(2, pins, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(pins[0], static_cast<IPin*>(raw->Stream(1)));
    pins[0]->Release();

    void* out = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_IEnumPins, &out), S_OK);
    e->Release();
    // The media-type enumerator interface is refused, and the output is nulled.
    EXPECT_EQ(e->QueryInterface(IID_IEnumMediaTypes, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace tessan::framework_test
