// The type defaults of CSourceStream for a pin that offers a single type, and for one that does
// not say which.
#include <gtest/gtest.h>

#include "tests/framework/test_source.h"

namespace tessan::framework_test {
namespace {

// A stream that either supplies OfferedType(1) through the single-type GetMediaType or leaves the
// CSourceStream default in place. This shows how the base's position-based GetMediaType and
// CheckMediaType build on that overload.
class SingleTypeStream : public CSourceStream {
  public:
    SingleTypeStream(HRESULT* phr, CSource* filter, bool offers_type)
        : CSourceStream("SingleTypeStream", phr, filter, u"Single"), offers_type_(offers_type) {}

    using CSourceStream::CheckMediaType;
    using CSourceStream::GetMediaType;
    // Nothing here connects, so any allocator request is accepted unchanged.
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }

  protected:
    HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }
    HRESULT GetMediaType(CMediaType* pmt) override {
        // Without a type, the base overload answers. Its failure, E_UNEXPECTED, is what
        // GetMediaType(0, ...) passes on.
        if (!offers_type_) return CSourceStream::GetMediaType(pmt);
        return pmt->Set(OfferedType(1));
    }

  private:
    bool offers_type_;
};

class SingleTypeSource : public CSource {
  public:
    explicit SingleTypeSource(bool offers_type)
        : CSource("SingleTypeSource", nullptr, CLSID_FrameworkTestSource) {
        HRESULT hr = S_OK;
        // The pointer is not kept here; Stream() finds the stream again as the filter's pin 0.
        new SingleTypeStream(&hr, this, offers_type);
        EXPECT_EQ(hr, S_OK);
        // The single reference the tests own; their final NonDelegatingRelease takes the count to
        // zero.
        NonDelegatingAddRef();
    }
    SingleTypeStream* Stream() { return static_cast<SingleTypeStream*>(GetPin(0)); }
};

// Position 0 yields the single type, position 1 VFW_S_NO_MORE_ITEMS, and a negative position
// E_INVALIDARG. CheckMediaType accepts only a type equal to the one offered and answers E_FAIL
// otherwise, which QueryAccept turns into S_FALSE.
TEST(DefaultStream, OffersItsSingleTypeAtPositionZero) {
    auto* source = new SingleTypeSource(true);
    SingleTypeStream* stream = source->Stream();
    CMediaType mt;
    EXPECT_EQ(stream->GetMediaType(0, &mt), S_OK);
    EXPECT_TRUE(mt == OfferedType(1));
    EXPECT_EQ(stream->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(stream->GetMediaType(-1, &mt), E_INVALIDARG);

    const CMediaType offered = OfferedType(1);
    const CMediaType other = OfferedType(0);
    EXPECT_EQ(stream->CheckMediaType(&offered), S_OK);
    EXPECT_EQ(stream->CheckMediaType(&other), E_FAIL);
    EXPECT_EQ(static_cast<IPin*>(stream)->QueryAccept(&other), S_FALSE);
    EXPECT_EQ(source->NonDelegatingRelease(), 0u);
}

// With the default overload, position 0 fails with E_UNEXPECTED and every type check fails with
// E_FAIL.
TEST(DefaultStream, WithoutATypeItOffersAndAcceptsNothing) {
    auto* source = new SingleTypeSource(false);
    SingleTypeStream* stream = source->Stream();
    CMediaType mt;
    EXPECT_EQ(stream->GetMediaType(0, &mt), E_UNEXPECTED);
    const CMediaType offered = OfferedType(1);
    EXPECT_EQ(stream->CheckMediaType(&offered), E_FAIL);
    EXPECT_EQ(source->NonDelegatingRelease(), 0u);
}

}  // namespace
}  // namespace tessan::framework_test
