// Connecting the test source's pin to the runtime's sink filter: media-type agreement, the
// refusals, disconnection, and the allocator the pin ends up with.
#include <gtest/gtest.h>

#include <cstring>

#include "dshow/com.h"
#include "tests/framework/rig.h"

namespace tessan::framework_test {
namespace {

using dshow::ComPtr;

ULONG RefsOf(IUnknown* unk) {
    unk->AddRef();
    return unk->Release();
}

// With no type given, a sink that offers none and takes any video type, the connection settles on
// this pin's type at position 0. Both pins then report the link, ConnectedTo names the sink's
// input pin, and ConnectionMediaType hands out a copy the caller must free.
TEST(Connection, AgreesOnTheFirstTypeBothSidesAccept) {
    Rig rig;  // the sink offers no types and takes any video type
    ASSERT_EQ(rig.Connect(), S_OK);
    EXPECT_TRUE(rig.stream()->IsConnected());
    EXPECT_TRUE(rig.sink->connected());
    EXPECT_TRUE(rig.sink->connection_type() == dshow::MediaType(OfferedType(0)));

    IPin* peer = nullptr;
    ASSERT_EQ(rig.out()->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, rig.in());
    // ConnectedTo added a reference to the peer, which the caller has to release.
    peer->Release();

    AM_MEDIA_TYPE mt;
    ASSERT_EQ(rig.out()->ConnectionMediaType(&mt), S_OK);
    EXPECT_TRUE(OfferedType(0) == mt);
    // Different block pointers show a deep copy, so the FreeMediaType below frees only the copy
    // and not the pin's own format block.
    EXPECT_NE(mt.pbFormat, rig.stream()->CurrentMediaType().pbFormat);  // a copy of its own
    FreeMediaType(mt);
    EXPECT_EQ(rig.out()->ConnectionMediaType(nullptr), E_POINTER);
}

// Given a fully specified type, Connect asks CheckMediaType once and never enumerates the pin's
// types. Each row maps the check's answer to the result: E_FAIL, E_INVALIDARG and even the success
// code S_FALSE all become VFW_E_TYPE_NOT_ACCEPTED, while VFW_E_INVALIDMEDIATYPE passes through
// unchanged.
TEST(Connection, RefusedFullySpecifiedTypeTriesNothingElse) {
    struct Case {
        HRESULT check;
        HRESULT expected;
    } cases[] = {
        {E_FAIL, VFW_E_TYPE_NOT_ACCEPTED},
        {E_INVALIDARG, VFW_E_TYPE_NOT_ACCEPTED},
        {S_FALSE, VFW_E_TYPE_NOT_ACCEPTED},
        {VFW_E_INVALIDMEDIATYPE, VFW_E_INVALIDMEDIATYPE},
    };
    for (const auto& c : cases) {
        Rig rig;
        // Taken before connecting, so the comparison after the refusal shows that no reference on
        // the sink pin was left behind.
        const ULONG sink_pin_refs = RefsOf(rig.in());
        HRESULT answer = c.check;
        // The hook replaces the stream's type check, so every candidate gets this row's answer.
        rig.stream()->check = [answer](const CMediaType*) { return answer; };
        const CMediaType type = OfferedType(1);
        EXPECT_EQ(rig.Connect(&type), c.expected) << std::hex << c.check;
        EXPECT_EQ(rig.stream()->check_calls, 1);
        EXPECT_EQ(rig.stream()->get_type_calls, 0);
        EXPECT_FALSE(rig.stream()->IsConnected());
        EXPECT_FALSE(rig.sink->connected());
        EXPECT_EQ(RefsOf(rig.in()), sink_pin_refs);  // no reference to the other pin is kept
        // A non-null starting value, so the check below proves ConnectedTo writes null when there
        // is no peer.
        IPin* peer = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(rig.out()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(peer, nullptr);
    }
}

// A fully specified type is used exactly as given: the pin's own list is never asked, and that
// type becomes the current one.
TEST(Connection, FullySpecifiedTypeIsTheOnlyOneUsed) {
    Rig rig;
    const CMediaType type = OfferedType(1);
    ASSERT_EQ(rig.Connect(&type), S_OK);
    EXPECT_EQ(rig.stream()->get_type_calls, 0);
    EXPECT_TRUE(rig.stream()->CurrentMediaType() == type);
}

// The sink offers no types of its own and is built with Accepting(OfferedType(1)), so agreement
// comes from walking this pin's list and ends on its second type.
TEST(Connection, DownstreamPinWithoutTypesConnectsThroughThisPinsTypes) {
    Rig rig(Accepting(OfferedType(1)));
    ASSERT_EQ(rig.Connect(), S_OK);
    EXPECT_TRUE(rig.stream()->CurrentMediaType() == OfferedType(1));
    EXPECT_TRUE(rig.sink->connection_type() == dshow::MediaType(OfferedType(1)));
}

// The sink offers OfferedType(1) itself. Because the downstream list is tried before this pin's,
// the match is found without a single GetMediaType call.
TEST(Connection, DownstreamTypesAreTriedFirst) {
    dshow::SinkOptions options;
    options.offered_types.push_back(dshow::MediaType(OfferedType(1)));
    Rig rig(std::move(options));
    ASSERT_EQ(rig.Connect(), S_OK);
    EXPECT_TRUE(rig.stream()->CurrentMediaType() == OfferedType(1));
    EXPECT_EQ(rig.stream()->get_type_calls, 0);  // this pin's types were never needed
}

// A partial type narrows the pin's candidates. With RGB24 it matches OfferedType(0), which is
// chosen. With RGB32 no candidate matches, so CheckMediaType is never reached and the result is
// VFW_E_NO_ACCEPTABLE_TYPES.
TEST(Connection, PartialTypeLimitsTheCandidates) {
    {
        Rig rig;
        CMediaType partial(&MEDIATYPE_Video);
        partial.SetSubtype(&MEDIASUBTYPE_RGB24);
        ASSERT_EQ(rig.Connect(&partial), S_OK);
        EXPECT_TRUE(rig.stream()->CurrentMediaType() == OfferedType(0));
    }
    {
        Rig rig;
        CMediaType partial(&MEDIATYPE_Video);
        partial.SetSubtype(&MEDIASUBTYPE_RGB32);
        EXPECT_EQ(rig.Connect(&partial), VFW_E_NO_ACCEPTABLE_TYPES);
        EXPECT_EQ(rig.stream()->check_calls, 0);
        EXPECT_FALSE(rig.stream()->IsConnected());
    }
}

// When every candidate is refused, generic refusals collapse into VFW_E_NO_ACCEPTABLE_TYPES.
// VFW_E_INVALIDMEDIATYPE is reported as it is. In every row both of the pin's types are checked
// before Connect gives up.
TEST(Connection, AgreementPrefersSpecificFailures) {
    struct Case {
        HRESULT check;
        HRESULT expected;
    } cases[] = {
        {E_FAIL, VFW_E_NO_ACCEPTABLE_TYPES},
        {VFW_E_TYPE_NOT_ACCEPTED, VFW_E_NO_ACCEPTABLE_TYPES},
        {VFW_E_INVALIDMEDIATYPE, VFW_E_INVALIDMEDIATYPE},
    };
    for (const auto& c : cases) {
        Rig rig;
        HRESULT answer = c.check;
        rig.stream()->check = [answer](const CMediaType*) { return answer; };
        EXPECT_EQ(rig.Connect(), c.expected) << std::hex << c.check;
        EXPECT_EQ(rig.stream()->check_calls, 2);  // both offered types were tried
        EXPECT_FALSE(rig.stream()->IsConnected());
    }
}

// The allocator step fails after the type is agreed. Its error comes back unchanged, and both pins
// are rolled back: neither is connected, the output pin holds no allocator, and the sink pin's
// reference count is as before.
TEST(Connection, FailedAllocatorDecisionUndoesBothSides) {
    Rig rig;
    const ULONG sink_pin_refs = RefsOf(rig.in());
    rig.stream()->decide_result = VFW_E_SIZENOTSET;
    EXPECT_EQ(rig.Connect(), VFW_E_SIZENOTSET);
    EXPECT_FALSE(rig.stream()->IsConnected());
    EXPECT_FALSE(rig.sink->connected());
    EXPECT_EQ(rig.stream()->Allocator(), nullptr);
    EXPECT_EQ(RefsOf(rig.in()), sink_pin_refs);
}

// A null receiving pin gives E_POINTER. A second Connect, or a ReceiveConnection while linked,
// gives VFW_E_ALREADY_CONNECTED. A paused filter refuses both Connect and Disconnect with
// VFW_E_NOT_STOPPED until Stop.
TEST(Connection, RefusalsOfConnectedAndActivePins) {
    Rig rig;
    EXPECT_EQ(rig.out()->Connect(nullptr, nullptr), E_POINTER);
    ASSERT_EQ(rig.Connect(), S_OK);
    EXPECT_EQ(rig.Connect(), VFW_E_ALREADY_CONNECTED);
    const CMediaType type = OfferedType(0);
    // An output pin receiving from an input pin would be the wrong direction, yet the answer is
    // VFW_E_ALREADY_CONNECTED: the connected state is checked first.
    EXPECT_EQ(rig.out()->ReceiveConnection(rig.in(), &type), VFW_E_ALREADY_CONNECTED);

    Rig paused;
    ASSERT_EQ(paused.source->Pause(), S_OK);
    EXPECT_EQ(paused.Connect(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(paused.out()->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(paused.source->Stop(), S_OK);
    EXPECT_EQ(paused.Connect(), S_OK);
}

// Rig({}, 2) gives two output pins. Null arguments are refused with E_POINTER before the direction
// is examined, and output-to-output is refused with VFW_E_INVALID_DIRECTION from either call,
// leaving the pin unconnected.
TEST(Connection, ReceiveConnectionChecksItsArgumentsAndDirection) {
    Rig rig({}, 2);
    const CMediaType type = OfferedType(0);
    EXPECT_EQ(rig.out(0)->ReceiveConnection(nullptr, &type), E_POINTER);
    EXPECT_EQ(rig.out(0)->ReceiveConnection(rig.out(1), nullptr), E_POINTER);
    EXPECT_EQ(rig.out(0)->ReceiveConnection(rig.out(1), &type), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(rig.out(0)->Connect(rig.out(1), nullptr), VFW_E_INVALID_DIRECTION);
    EXPECT_FALSE(rig.stream(0)->IsConnected());
}

TEST(Connection, DisconnectAndConnectionMediaTypeOfAnUnconnectedPin) {
    Rig rig;
    EXPECT_EQ(rig.out()->Disconnect(), S_FALSE);

    AM_MEDIA_TYPE mt;
    // Filling the struct with a non-zero pattern shows that every field checked below was really
    // written by the failing call.
    std::memset(&mt, 0xA5, sizeof(mt));
    // Even though the call fails, it writes the default empty type into the caller's struct.
    EXPECT_EQ(rig.out()->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(mt.majortype, GUID_NULL);
    EXPECT_EQ(mt.subtype, GUID_NULL);
    EXPECT_EQ(mt.formattype, GUID_NULL);
    EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
    EXPECT_EQ(mt.bTemporalCompression, FALSE);
    EXPECT_EQ(mt.lSampleSize, 1u);
    EXPECT_EQ(mt.pUnk, nullptr);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_EQ(mt.pbFormat, nullptr);

    ASSERT_EQ(rig.Connect(), S_OK);
    ComPtr<IMemAllocator> allocator(rig.stream()->Allocator());
    ASSERT_TRUE(allocator);
    EXPECT_EQ(rig.out()->Disconnect(), S_OK);
    EXPECT_FALSE(rig.stream()->IsConnected());
    EXPECT_EQ(rig.stream()->Allocator(), nullptr);
    EXPECT_EQ(rig.out()->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    // A second Disconnect finds nothing to undo and answers S_FALSE.
    EXPECT_EQ(rig.out()->Disconnect(), S_FALSE);
    // The chosen type stays the pin's current one.
    EXPECT_TRUE(rig.stream()->CurrentMediaType() == OfferedType(0));
    // Disconnecting the output pin did not disconnect the sink's input pin, which answers its own
    // Disconnect with S_OK.
    EXPECT_EQ(rig.in()->Disconnect(), S_OK);
}

// QueryAccept turns every failure of the type check into S_FALSE, including
// VFW_E_INVALIDMEDIATYPE; only a null pointer gives an error code.
TEST(Connection, QueryAcceptTurnsRefusalsIntoFalse) {
    Rig rig;
    const CMediaType offered = OfferedType(0);
    EXPECT_EQ(rig.out()->QueryAccept(&offered), S_OK);
    CMediaType other(&MEDIATYPE_Audio);
    EXPECT_EQ(rig.out()->QueryAccept(&other), S_FALSE);
    EXPECT_EQ(rig.out()->QueryAccept(nullptr), E_POINTER);
    rig.stream()->check = [](const CMediaType*) { return VFW_E_INVALIDMEDIATYPE; };
    EXPECT_EQ(rig.out()->QueryAccept(&offered), S_FALSE);
}

// The sink has no allocator of its own, so the pin uses another one and tells the sink about it
// through the notification. The allocator ends with one buffer of at least OfferedType(0)'s sample
// size.
TEST(Allocator, SinkWithoutItsOwnAllocatorGetsTheSystemMemoryAllocator) {
    Rig rig;  // own_allocator is false
    ASSERT_EQ(rig.Connect(), S_OK);
    IMemAllocator* allocator = rig.stream()->Allocator();
    ASSERT_NE(allocator, nullptr);
    EXPECT_EQ(rig.sink->own_allocator().get(), nullptr);
    EXPECT_EQ(rig.sink->notified_allocator().get(), allocator);

    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(allocator->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 1);
    EXPECT_GE(props.cbBuffer, static_cast<LONG>(OfferedType(0).lSampleSize));
}

// When the sink has its own allocator, the output pin adopts that object and notifies the sink of
// it.
TEST(Allocator, SinkWithItsOwnAllocatorIsUsed) {
    dshow::SinkOptions options;
    options.own_allocator = true;
    Rig rig(std::move(options));
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_TRUE(rig.sink->own_allocator());
    EXPECT_EQ(rig.stream()->Allocator(), rig.sink->own_allocator().get());
    EXPECT_EQ(rig.sink->notified_allocator().get(), rig.stream()->Allocator());
}

// Before any connection there is no allocator. Active and Inactive fail with VFW_E_NO_ALLOCATOR,
// GetDeliveryBuffer fails with E_NOINTERFACE, and every Deliver call fails with
// VFW_E_NOT_CONNECTED.
TEST(Allocator, ActiveAndInactiveNeedAnAllocator) {
    Rig rig;
    // Qualifying with CBaseOutputPin calls the base versions directly, skipping any override in
    // the stream class.
    EXPECT_EQ(rig.stream()->CBaseOutputPin::Active(), VFW_E_NO_ALLOCATOR);
    EXPECT_EQ(rig.stream()->CBaseOutputPin::Inactive(), VFW_E_NO_ALLOCATOR);
    IMediaSample* sample = nullptr;
    EXPECT_EQ(rig.stream()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), E_NOINTERFACE);
    EXPECT_EQ(rig.stream()->Deliver(nullptr), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(rig.stream()->DeliverEndOfStream(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(rig.stream()->DeliverBeginFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(rig.stream()->DeliverEndFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(rig.stream()->DeliverNewSegment(0, 1, 1.0), VFW_E_NOT_CONNECTED);
}

}  // namespace
}  // namespace tessan::framework_test
