// CMediaType and the media-type helpers: default value, equality, partial types, copies and the
// ownership of format blocks and format unknowns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dshow/com.h"
#include "tests/framework/counted_unknown.h"
#include "tests/framework/test_source.h"
#include "vcam_filter/framework/media_type.h"

namespace tessan::framework_test {
namespace {

// A fresh CMediaType has null GUIDs, fixed-size samples of size 1, no format block and no unknown,
// and IsValid reports false for it.
TEST(MediaType, DefaultValueIsEmptyWithFixedSampleSizeOne) {
    CMediaType mt;
    EXPECT_EQ(mt.majortype, GUID_NULL);
    EXPECT_EQ(mt.subtype, GUID_NULL);
    EXPECT_EQ(mt.formattype, GUID_NULL);
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    EXPECT_EQ(mt.lSampleSize, 1u);
    EXPECT_EQ(mt.pUnk, nullptr);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_FALSE(mt.IsValid());
}

// One row: a name for the failure message, a change made to the second copy, and whether the two
// should still compare equal.
struct EqualityCase {
    const char* name;
    void (*change)(CMediaType&);
    bool equal;
};

// Equality looks at major type, subtype, format type and the format block's size and bytes. Sample
// size and the two flags make no difference. Each row is checked in both orders and through != to
// keep the operators consistent.
TEST(MediaType, EqualityLooksAtTypesAndFormatOnly) {
    const EqualityCase cases[] = {
        {"identical", [](CMediaType&) {}, true},
        {"sample size", [](CMediaType& m) { m.lSampleSize = 7; }, true},
        {"fixed-size flag", [](CMediaType& m) { m.bFixedSizeSamples = FALSE; }, true},
        {"temporal flag", [](CMediaType& m) { m.bTemporalCompression = TRUE; }, true},
        {"major type", [](CMediaType& m) { m.majortype = MEDIATYPE_Audio; }, false},
        {"subtype", [](CMediaType& m) { m.subtype = MEDIASUBTYPE_RGB32; }, false},
        {"format type", [](CMediaType& m) { m.formattype = FORMAT_VideoInfo2; }, false},
        {"format size", [](CMediaType& m) { m.ReallocFormatBuffer(m.cbFormat + 4); }, false},
        {"format bytes", [](CMediaType& m) { m.pbFormat[m.cbFormat - 1] ^= 0xFF; }, false},
        {"format block missing", [](CMediaType& m) { m.ResetFormatBuffer(); }, false},
    };
    for (const auto& c : cases) {
        CMediaType a = OfferedType(0);
        CMediaType b = OfferedType(0);
        c.change(b);
        EXPECT_EQ(a == b, c.equal) << c.name;
        EXPECT_EQ(b == a, c.equal) << c.name;
        EXPECT_EQ(a != b, !c.equal) << c.name;
    }
}

// With cbFormat 0 the format pointers are not compared, so a null pointer and a stray one compare
// equal.
TEST(MediaType, EmptyFormatsAreEqualWhateverTheirPointers) {
    CMediaType a(&MEDIATYPE_Video);
    CMediaType b(&MEDIATYPE_Video);
    BYTE stray = 0;
    b.pbFormat = &stray;  // size 0: the block takes no part (and is not freed)
    EXPECT_TRUE(a == b);
    b.pbFormat = nullptr;
}

// A type is partial when its major type or format type is GUID_NULL. A missing subtype alone does
// not make it partial, as the fifth row shows.
TEST(MediaType, PartiallySpecifiedWhenMajorOrFormatTypeIsMissing) {
    struct Case {
        const GUID* major;
        const GUID* sub;
        const GUID* format;
        bool partial;
    } cases[] = {
        {&GUID_NULL, &GUID_NULL, &GUID_NULL, true},
        {&MEDIATYPE_Video, &GUID_NULL, &GUID_NULL, true},
        {&GUID_NULL, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, true},
        {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, &GUID_NULL, true},
        {&MEDIATYPE_Video, &GUID_NULL, &FORMAT_VideoInfo, false},
        {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo, false},
    };
    for (const auto& c : cases) {
        CMediaType mt;
        mt.SetType(c.major);
        mt.SetSubtype(c.sub);
        mt.SetFormatType(c.format);
        // The !! turns the returned BOOL into a bool for the comparison.
        EXPECT_EQ(!!mt.IsPartiallySpecified(), c.partial);
    }
}

// MatchesPartial skips the partial's GUID_NULL fields and requires the rest to be equal. A set
// format type also requires an equal format block, so a format type with no block does not match.
TEST(MediaType, MatchesPartialComparesOnlyWhatThePartialSets) {
    const CMediaType full = OfferedType(0);
    struct Case {
        const char* name;
        void (*make)(CMediaType&, const CMediaType& full);
        bool matches;
    } cases[] = {
        {"nothing set", [](CMediaType&, const CMediaType&) {}, true},
        {"same major", [](CMediaType& p, const CMediaType&) { p.SetType(&MEDIATYPE_Video); }, true},
        {"other major", [](CMediaType& p, const CMediaType&) { p.SetType(&MEDIATYPE_Audio); },
         false},
        {"same subtype",
         [](CMediaType& p, const CMediaType&) { p.SetSubtype(&MEDIASUBTYPE_RGB24); }, true},
        {"other subtype",
         [](CMediaType& p, const CMediaType&) { p.SetSubtype(&MEDIASUBTYPE_RGB32); }, false},
        {"same format type and block", [](CMediaType& p, const CMediaType& f) { p = f; }, true},
        {"same format type, other block",
         [](CMediaType& p, const CMediaType& f) {
             p = f;
             // Flipping one bit of the first format byte is enough to break the match.
             p.pbFormat[0] ^= 1;
         },
         false},
        {"same format type, no block",
         [](CMediaType& p, const CMediaType&) { p.SetFormatType(&FORMAT_VideoInfo); }, false},
        {"other format type",
         [](CMediaType& p, const CMediaType&) { p.SetFormatType(&FORMAT_VideoInfo2); }, false},
    };
    for (const auto& c : cases) {
        CMediaType partial;
        c.make(partial, full);
        EXPECT_EQ(!!full.MatchesPartial(&partial), c.matches) << c.name;
    }
}

// CopyMediaType deep-copies the format block and adds a reference to pUnk, and FreeMediaType
// releases it and zeroes the fields. CreateMediaType and DeleteMediaType do the same on the heap
// and accept null. InitMediaType drops the reference held by the original.
TEST(MediaType, CopyOwnsItsBlockAndCountsTheUnknown) {
    CountedUnknown unk;
    CMediaType original = OfferedType(0);
    original.pUnk = &unk;
    // CountedUnknown starts at zero and is never deleted, so the counts below read as one per
    // owner.
    unk.AddRef();  // the reference `original` owns

    AM_MEDIA_TYPE copy;
    ASSERT_EQ(CopyMediaType(&copy, &original), S_OK);
    EXPECT_EQ(unk.refs, 2);
    ASSERT_NE(copy.pbFormat, original.pbFormat);
    ASSERT_EQ(copy.cbFormat, original.cbFormat);
    EXPECT_EQ(std::memcmp(copy.pbFormat, original.pbFormat, copy.cbFormat), 0);
    EXPECT_TRUE(original == copy);

    FreeMediaType(copy);
    EXPECT_EQ(unk.refs, 1);
    EXPECT_EQ(copy.cbFormat, 0u);
    EXPECT_EQ(copy.pbFormat, nullptr);
    EXPECT_EQ(copy.pUnk, nullptr);

    AM_MEDIA_TYPE* created = CreateMediaType(&original);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(unk.refs, 2);
    EXPECT_TRUE(original == *created);
    DeleteMediaType(created);
    EXPECT_EQ(unk.refs, 1);
    DeleteMediaType(nullptr);
    EXPECT_EQ(CreateMediaType(nullptr), nullptr);

    original.InitMediaType();
    EXPECT_EQ(unk.refs, 0);
}

// Set releases the old unknown, taking its count to 0, and copies the new value with a block of
// its own. Set or operator= with itself keeps the very same block pointer.
TEST(MediaType, AssignmentReplacesTheValueAndSelfAssignmentKeepsIt) {
    CountedUnknown old_unk;
    CMediaType target = OfferedType(0);
    target.pUnk = &old_unk;
    old_unk.AddRef();

    const CMediaType source = OfferedType(1);
    EXPECT_EQ(target.Set(source), S_OK);
    EXPECT_EQ(old_unk.refs, 0);
    EXPECT_TRUE(target == source);
    EXPECT_NE(target.pbFormat, source.pbFormat);

    BYTE* block = target.pbFormat;
    EXPECT_EQ(target.Set(target), S_OK);
    EXPECT_EQ(target.pbFormat, block);
    target = target;
    EXPECT_EQ(target.pbFormat, block);
    EXPECT_TRUE(target == source);
}

// SetFormat copies the bytes. ReallocFormatBuffer keeps the common prefix whether it grows or
// shrinks the block. AllocFormatBuffer sets the length, and ResetFormatBuffer clears both the
// length and the pointer. SetFormat with null bytes fails.
TEST(MediaType, FormatBufferHelpers) {
    CMediaType mt(&MEDIATYPE_Video);
    const BYTE bytes[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(mt.SetFormat(bytes, sizeof(bytes)));
    EXPECT_EQ(mt.FormatLength(), 5u);
    EXPECT_EQ(std::memcmp(mt.Format(), bytes, 5), 0);
    ASSERT_NE(mt.ReallocFormatBuffer(8), nullptr);
    EXPECT_EQ(mt.FormatLength(), 8u);
    EXPECT_EQ(std::memcmp(mt.Format(), bytes, 5), 0);
    ASSERT_NE(mt.ReallocFormatBuffer(2), nullptr);
    EXPECT_EQ(std::memcmp(mt.Format(), bytes, 2), 0);
    ASSERT_NE(mt.AllocFormatBuffer(16), nullptr);
    EXPECT_EQ(mt.FormatLength(), 16u);
    mt.ResetFormatBuffer();
    EXPECT_EQ(mt.FormatLength(), 0u);
    EXPECT_EQ(mt.Format(), nullptr);
    EXPECT_FALSE(mt.SetFormat(nullptr, 4));

    // A sample size of 0 clears the fixed-size flag, and any non-zero size sets it again.
    mt.SetSampleSize(0);
    EXPECT_FALSE(mt.IsFixedSize());
    EXPECT_EQ(mt.GetSampleSize(), 0u);
    mt.SetSampleSize(100);
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(mt.GetSampleSize(), 100u);
}

}  // namespace
}  // namespace tessan::framework_test
