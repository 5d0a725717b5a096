// Descriptor primitives: CRC and tag rules, timestamps, entity identifiers, length rules,
// name comparison, the extended attribute area byte for byte, and the field decoders of the
// smaller structures against literal offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "recorder/recorder.h"
#include "recorder_access.h"
#include "test_support.h"
#include "udf/decode.h"
#include "udf/extent.h"
#include "udf/layout.h"
#include "udf/udf.h"

using namespace testing_support;
using namespace udf;

namespace {

struct Primitives : ::testing::Test {
    CQuartoRecorder rec{u"image:none", u""};
    Primitives() {
        AlignedBuffer anchor(2048, 0);
        PutLE16(anchor.data() + tag::SERIAL, 0x1234);
        RecorderTestAccess::SetAnchor(rec, std::move(anchor));
    }
};

// Disc fields are little-endian and drive fields big-endian: each helper against literal bytes,
// both ways, with the high bit set so a sign extension would show.
TEST(ByteOrder, HelpersMatchLiteralBytes) {
    const uint8_t bytes[8] = {0x01, 0x82, 0x03, 0x84, 0x05, 0x86, 0x07, 0x88};
    EXPECT_EQ(GetLE16(bytes), 0x8201u);
    EXPECT_EQ(GetLE32(bytes), 0x84038201u);
    EXPECT_EQ(GetLE64(bytes), 0x8807860584038201ull);
    EXPECT_EQ(GetBE16(bytes), 0x0182u);
    EXPECT_EQ(GetBE32(bytes), 0x01820384u);
    EXPECT_EQ(GetBE64(bytes), 0x0182038405860788ull);
    uint8_t out[8] = {};
    PutLE16(out, 0x8201);
    EXPECT_EQ(0, std::memcmp(out, bytes, 2));
    PutLE32(out, 0x84038201u);
    EXPECT_EQ(0, std::memcmp(out, bytes, 4));
    PutLE64(out, 0x8807860584038201ull);
    EXPECT_EQ(0, std::memcmp(out, bytes, 8));
    PutBE16(out, 0x0182);
    EXPECT_EQ(0, std::memcmp(out, bytes, 2));
    PutBE32(out, 0x01820384u);
    EXPECT_EQ(0, std::memcmp(out, bytes, 4));
    PutBE64(out, 0x0182038405860788ull);
    EXPECT_EQ(0, std::memcmp(out, bytes, 8));
}

TEST(Crc, MatchesCrcItuTCheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(CalcCrc(reinterpret_cast<const uint8_t*>(text), 9), 0x31C3);
    EXPECT_EQ(CalcCrc(nullptr, 0), 0);
}

TEST_F(Primitives, FilledTagPassesAndEachDamageIsCaught) {
    std::vector<uint8_t> d(512);
    for (size_t i = 16; i < 100; ++i) d[i] = uint8_t(i * 7);
    SetDescriptorTag(rec.Writer(), TAG_FILE_SET, 100, 77, d.data());
    EXPECT_EQ(GetLE16(&d[tag::IDENTIFIER]), TAG_FILE_SET);
    EXPECT_EQ(GetLE16(&d[tag::VERSION]), 3);
    EXPECT_EQ(GetLE16(&d[tag::SERIAL]), 0x1234);
    EXPECT_EQ(GetLE16(&d[tag::CRC_LENGTH]), 84);
    EXPECT_EQ(GetLE32(&d[tag::LOCATION]), 77u);
    EXPECT_EQ(GetLE16(&d[tag::CRC]), CalcCrc(&d[16], 84));
    EXPECT_EQ(VerifyDescriptorTag(d.data(), TAG_FILE_SET, 77, d.size()), 1);

    struct Case {
        const char* name;
        void (*change)(std::vector<uint8_t>&);
        uint16_t identifier;
        uint32_t location;
        size_t bufferLength;
        DWORD code;
    };
    const Case cases[] = {
        {"body byte inside the CRC length", [](auto& b) { b[99] ^= 1; }, TAG_FILE_SET, 77, 512,
         ERROR_UNRECOGNIZED_VOLUME},
        {"body byte after the CRC length", [](auto& b) { b[100] ^= 1; }, TAG_FILE_SET, 77, 512, 0},
        {"serial number (checksum)", [](auto& b) { b[tag::SERIAL] ^= 1; }, TAG_FILE_SET, 77, 512,
         ERROR_UNRECOGNIZED_VOLUME},
        {"reserved byte (checksum)", [](auto& b) { b[tag::RESERVED] = 1; }, TAG_FILE_SET, 77, 512,
         ERROR_UNRECOGNIZED_VOLUME},
        {"other identifier expected", [](auto&) {}, TAG_FILE_ENTRY, 77, 512, ERROR_UNRECOGNIZED_VOLUME},
        {"other location expected", [](auto&) {}, TAG_FILE_SET, 78, 512, ERROR_UNRECOGNIZED_VOLUME},
        {"CRC length past the buffer is not checked", [](auto& b) { b[99] ^= 1; }, TAG_FILE_SET, 77, 99, 0},
        {"buffer shorter than a tag", [](auto&) {}, TAG_FILE_SET, 77, 15, ERROR_UNRECOGNIZED_VOLUME},
        {"version 2 with refreshed checksum",
         [](auto& b) {
             PutLE16(&b[tag::VERSION], 2);
             b[tag::CHECKSUM] = CalcTagChecksum(b.data());
         },
         TAG_FILE_SET, 77, 512, 0},
    };
    for (const auto& c : cases) {
        auto copy = d;
        c.change(copy);
        EXPECT_EQ(CodeOf([&] { VerifyDescriptorTag(copy.data(), c.identifier, c.location, c.bufferLength); }),
                  c.code)
            << c.name;
    }
}

TEST(Timestamp, CarriesTypeOneAndTheUtcOffset) {
    struct Case {
        int offset;
        uint16_t typeAndZone;
    };
    for (Case c : {Case{0, 0x1000}, Case{-60, 0x1FC4}, Case{60, 0x103C}, Case{-720, 0x1D30}}) {
        uint8_t t[12];
        std::memset(t, 0xAA, sizeof t);
        EncodeTimestamp(t, 2024, 2, 29, 23, 59, 58, c.offset);
        const uint8_t expected[12] = {
            uint8_t(c.typeAndZone), uint8_t(c.typeAndZone >> 8), 0xE8, 0x07, 2, 29, 23, 59, 58, 0, 0, 0};
        EXPECT_EQ(std::memcmp(t, expected, 12), 0) << c.offset;
    }
    uint8_t now[12] = {};
    GetCurrentTimestamp(now);
    EXPECT_EQ(now[1] >> 4, 1);
    EXPECT_GE(GetLE16(now + 2), 2024);
}

TEST(LengthRules, FileIdentifierAndFileEntry) {
    uint8_t lfi = 0xFF;
    EXPECT_EQ(CalcFidLength("DVD_RTAV", &lfi), 48u);
    EXPECT_EQ(lfi, 9);
    EXPECT_EQ(CalcFidLength("", &lfi), 40u);
    EXPECT_EQ(lfi, 0);
    uint8_t fid[64] = {};
    fid[fid::L_FI] = 13;
    PutLE16(fid + fid::L_IU, 6);
    EXPECT_EQ(GetFidLength(fid), 60u);  // 38 + 6 + 13 = 57, padded to 60

    std::vector<uint8_t> entry(2048);
    PutLE32(&entry[fe::L_EA], 204);
    PutLE32(&entry[fe::L_AD], 16);
    EXPECT_EQ(GetFileEntryLength(entry.data()), 396u);
    EXPECT_EQ(GetAllocDescs(entry.data()), entry.data() + 380);
    EXPECT_EQ(CodeOf([&] { CheckFileEntryLengths(entry.data(), 2048); }), 0u);
    EXPECT_EQ(CodeOf([&] { CheckFileEntryLengths(entry.data(), 395); }), ERROR_UNRECOGNIZED_VOLUME);
    PutLE32(&entry[fe::L_EA], 0xFFFFFFF0);  // would wrap to a small total in 32 bits
    EXPECT_EQ(CodeOf([&] { CheckFileEntryLengths(entry.data(), 2048); }), ERROR_UNRECOGNIZED_VOLUME);
}

// The short_ad on the disc: the length word (type in the top two bits), then the position;
// the partition reference is the File Entry's own and is not recorded.
TEST(ShortAdEncoding, ByteForByteBothWays) {
    const struct {
        Extent extent;
        uint8_t bytes[8];
    } cases[] = {
        {{EXTENT_RECORDED_ALLOCATED, 2048, 0x12345678}, {0x00, 0x08, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}},
        {{EXTENT_ALLOCATED_NOT_RECORDED, 5 * 2048, 7}, {0x00, 0x28, 0x00, 0x40, 7, 0, 0, 0}},
        {{EXTENT_NOT_RECORDED_NOT_ALLOCATED, 1, 0}, {0x01, 0x00, 0x00, 0x80, 0, 0, 0, 0}},
        {{EXTENT_NEXT_DESCRIPTORS, 0x3FFFFFFF, 0xFFFFFFFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{EXTENT_RECORDED_ALLOCATED, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    std::vector<uint8_t> area;
    std::vector<Extent> all;
    for (const auto& c : cases) {
        uint8_t out[SHORT_AD_SIZE] = {};
        Extent withPartition = c.extent;
        withPartition.partition = 3;
        EncodeShortAd(withPartition, out);
        EXPECT_EQ(std::memcmp(out, c.bytes, SHORT_AD_SIZE), 0) << c.extent.length;
        EXPECT_EQ(DecodeShortAd(c.bytes), c.extent) << c.extent.length;
        area.insert(area.end(), c.bytes, c.bytes + SHORT_AD_SIZE);
        all.push_back(c.extent);
    }
    // An area decodes whole descriptors in order; a partial one at its end is left out.
    area.resize(area.size() + 5, 0xAA);
    EXPECT_EQ(DecodeShortAds(area), all);
    std::vector<uint8_t> encoded(all.size() * SHORT_AD_SIZE);
    EncodeShortAds(all, encoded.data());
    EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), area.begin()));
    EXPECT_EQ(DecodeShortAd(std::span<const uint8_t>(area.data(), 7)), Extent{});
    EXPECT_TRUE(DecodeShortAds(std::span<const uint8_t>(area.data(), 7)).empty());
}

// A FID whose file identifier is the given bytes (compression ID first).
std::vector<uint8_t> MakeFid(const std::vector<uint8_t>& identifier, uint16_t implementationUse = 0) {
    std::vector<uint8_t> fid(38 + implementationUse + identifier.size() + 4);
    fid[fid::L_FI] = uint8_t(identifier.size());
    PutLE16(&fid[fid::L_IU], implementationUse);
    if (!identifier.empty()) std::memcpy(&fid[38 + implementationUse], identifier.data(), identifier.size());
    return fid;
}
std::vector<uint8_t> Cs0(uint8_t compression, const std::string& text) {
    std::vector<uint8_t> id(1 + text.size());
    id[0] = compression;
    std::copy(text.begin(), text.end(), id.begin() + 1);
    return id;
}

// The lenient readings of a FID: IdentifierOnly asks for the FID's tag identifier, Unchecked
// for nothing of the tag; both ask for its fixed part and its bytes without the padding.
TEST(FidDecoder, LenientTagReadings) {
    std::vector<uint8_t> fid = MakeFid(Cs0(8, "DVD_RTAV"));  // 38 + 9 bytes, 48 with the padding
    PutLE32(&fid[fid::ICB_LOCATION], 0x1234);
    const struct {
        FidTags tags;
        uint16_t identifier;
        size_t room;
        Field refused;
    } cases[] = {
        {FidTags::IdentifierOnly, TAG_FILE_IDENTIFIER, 47, Field::None},
        {FidTags::IdentifierOnly, 0, 48, Field::TagIdentifier},
        {FidTags::Unchecked, 0, 47, Field::None},
        {FidTags::Unchecked, 0, 46, Field::FidLength},
        {FidTags::Unchecked, TAG_FILE_IDENTIFIER, fid::FIXED_SIZE - 1, Field::FidTruncated},
    };
    for (const auto& c : cases) {
        PutLE16(&fid[tag::IDENTIFIER], c.identifier);
        FileIdentifier out;
        const Reason r = DecodeFileIdentifier({fid.data(), c.room}, 0, out, c.tags);
        EXPECT_EQ(r.field, c.refused) << c.room;
        if (!r) {
            EXPECT_EQ(out.length, 48u);
            EXPECT_EQ(out.icbLocation, 0x1234u);
        }
    }
}

TEST(CompareFidName, Cases) {
    // "Ab" as big-endian 16-bit units, and the Windows-1252 e-acute as U+00E9.
    const std::vector<uint8_t> wideAb{16, 0, 'A', 0, 'b'}, wideE{16, 0, 0xE9};
    struct Case {
        const char* what;
        std::vector<uint8_t> fid;
        std::string name;
        DWORD code;
        int result;
    };
    const Case cases[] = {
        {"same 8-bit name", MakeFid(Cs0(8, "VR_MOVIE.VRO")), "VR_MOVIE.VRO", 0, 1},
        {"behind implementation use", MakeFid(Cs0(8, "VR_MOVIE.VRO"), 32), "VR_MOVIE.VRO", 0, 1},
        {"letter case differs", MakeFid(Cs0(8, "vr_movie.vro")), "VR_MOVIE.VRO", 0, 0},
        {"prefix only", MakeFid(Cs0(8, "VR_MOVIE")), "VR_MOVIE.VRO", 0, 0},
        {"parent entry and empty name", MakeFid({}), "", 0, 1},
        {"parent entry and a name", MakeFid({}), "DVD_RTAV", 0, 0},
        {"named entry and empty name", MakeFid(Cs0(8, "DVD_RTAV")), "", 0, 0},
        {"16-bit identifier", MakeFid(wideAb), "Ab", 0, 1},
        {"16-bit identifier, other case", MakeFid(wideAb), "AB", 0, 0},
        {"16-bit identifier through the code page", MakeFid(wideE), "\xE9", 0, 1},
        {"unknown compression ID", MakeFid(Cs0(254, "AB")), "AB", ERROR_INVALID_DATA, 0},
        {"unknown compression ID, other length", MakeFid(Cs0(254, "ABC")), "AB", 0, 0},
        // 256 bytes + 1 is 1 in 8 bits, the L_FI of a bare compression ID: no match, and
        // no read of 256 bytes behind a one-byte identifier.
        {"name longer than any identifier", MakeFid({8}), std::string(256, 'A'), 0, 0},
    };
    for (const auto& c : cases) {
        int result = -1;
        EXPECT_EQ(CodeOf([&] { result = CompareFidName(c.fid.data(), c.name); }), c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(result, c.result) << c.what;
        }
    }
}

TEST(Conversions, NullAndUnrepresentable) {
    std::string ansi;
    std::u16string wide;
    EXPECT_EQ(UnicodeToAnsi(ansi, nullptr), nullptr);
    EXPECT_EQ(AnsiToUnicode(wide, nullptr), nullptr);
    EXPECT_STREQ(UnicodeToAnsi(ansi, u"VR_MANGR.IFO"), "VR_MANGR.IFO");
    EXPECT_EQ(UnicodeToAnsi(ansi, u"\u4E00"), nullptr);  // not in the code page
    EXPECT_EQ(std::u16string(AnsiToUnicode(wide, "\x80")), u"\u20AC");
}

TEST_F(Primitives, EntityIdentifiersAndIcbTag) {
    uint8_t id[32];
    RecorderTestAccess::SetPlatformId(rec, 2);
    SetUdfEntityId(id, "*UDF FreeEASpace", rec.Writer().osClass);
    uint8_t expected[32] = {0,   '*', 'U', 'D', 'F', ' ', 'F', 'r', 'e',
                            'e', 'E', 'A', 'S', 'p', 'a', 'c', 'e'};
    expected[24] = 0x00;
    expected[25] = 0x02;
    expected[26] = 6;
    EXPECT_EQ(std::memcmp(id, expected, 32), 0);

    RecorderTestAccess::SetPlatformId(rec, 1);
    SetImplementationId(id, u"abc", rec.Writer().osClass, nullptr);
    uint8_t impl[32] = {0, '*', 'a', 'b', 'c'};
    impl[24] = 5;
    EXPECT_EQ(std::memcmp(id, impl, 32), 0);
    SetImplementationId(id, u"0123456789012345678901234567", rec.Writer().osClass,
                        nullptr);  // cut after 22 characters
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id + 1), 23), "*0123456789012345678901");
    EXPECT_EQ(id[24], 5);
    uint8_t rootId[32] = "\0*root entry's id";
    SetImplementationId(id, u"", 5, rootId);
    EXPECT_EQ(std::memcmp(id, rootId, 32), 0);
    SetImplementationId(id, u"", 5, nullptr);
    EXPECT_EQ(std::memcmp(id, std::vector<uint8_t>(32).data(), 32), 0);

    uint8_t icbTag[20];
    std::memset(icbTag, 0xEE, sizeof icbTag);
    InitIcbTag(icbTag, 249, 0x0020);
    const uint8_t icbExpected[20] = {0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 249, 0, 0, 0, 0, 0, 0, 0x20, 0};
    EXPECT_EQ(std::memcmp(icbTag, icbExpected, 20), 0);
}

// The 204-byte area as UDF lays it out, built here field by field from the layout.
std::vector<uint8_t> ExpectedEaArea(uint32_t location, uint8_t osClass) {
    std::vector<uint8_t> a(204);
    PutLE16(&a[0], 262);
    PutLE16(&a[2], 3);
    PutLE16(&a[6], 0x1234);
    PutLE16(&a[10], 8);
    PutLE32(&a[12], location);
    PutLE32(&a[16], 24);
    PutLE32(&a[20], 0xFFFFFFFF);
    PutLE16(&a[8], CalcCrc(&a[16], 8));
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum = uint8_t(sum + a[i]);
    a[4] = sum;
    auto attribute = [&](uint32_t at, uint32_t length, uint32_t iu, const char* id) {
        PutLE32(&a[at], 2048);
        a[at + 4] = 1;
        PutLE32(&a[at + 8], length);
        PutLE32(&a[at + 12], iu);
        std::memcpy(&a[at + 17], id, std::strlen(id));
        PutLE16(&a[at + 40], 0x0200);
        a[at + 42] = osClass;
        uint32_t s = 0;
        for (uint32_t i = 0; i < 48; ++i) s += a[at + i];
        PutLE16(&a[at + 48], uint16_t(s));
    };
    attribute(24, 124, 76, "*UDF FreeEASpace");
    attribute(148, 56, 8, "*UDF DVD CGMS Info");
    return a;
}

TEST_F(Primitives, ExtendedAttributeAreaByteForByte) {
    for (uint32_t platform : {2u, 1u}) {
        RecorderTestAccess::SetPlatformId(rec, platform);
        for (uint32_t location : {0u, 1234u}) {
            std::vector<uint8_t> area(2048);
            EXPECT_EQ(BuildExtendedAttributes(rec.Writer(), area.data(), location), 204u);
            auto expected = ExpectedEaArea(location, platform == 2 ? 6 : 5);
            EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 204), expected)
                << platform << "/" << location;
            EXPECT_TRUE(std::all_of(area.begin() + 204, area.end(), [](uint8_t b) { return b == 0; }));
            EXPECT_EQ(VerifyDescriptorTag(area.data(), TAG_EXTENDED_ATTRIBUTE_HEADER, location, 204), 1);
        }
    }
    // The class byte of the identifiers enters the header checksums.
    std::vector<uint8_t> nt(204), other(204);
    RecorderTestAccess::SetPlatformId(rec, 2);
    BuildExtendedAttributes(rec.Writer(), nt.data(), 9);
    RecorderTestAccess::SetPlatformId(rec, 1);
    BuildExtendedAttributes(rec.Writer(), other.data(), 9);
    EXPECT_EQ(GetLE16(&nt[72]), GetLE16(&other[72]) + 1);
    EXPECT_EQ(GetLE16(&nt[196]), GetLE16(&other[196]) + 1);
}

}  // namespace

namespace {

// An entity identifier of 32 bytes: flags, the identifier, then the suffix.
std::vector<uint8_t> EntityBytes(const char* identifier, uint8_t suffixByte2 = 0) {
    std::vector<uint8_t> e(32, 0);
    std::memcpy(&e[1], identifier, std::strlen(identifier));
    e[26] = suffixByte2;
    return e;
}

}  // namespace

// The tag's fields, and the identifier a File Entry's tag is judged by, at their literal places.
TEST(Decoders, TagAndFileEntryIdentifier) {
    std::vector<uint8_t> d(16, 0);
    PutLE16(&d[0], 266);
    PutLE16(&d[6], 0xBEEF);
    PutLE32(&d[12], 0x01020304);
    const DescriptorTag t = TagOf(d);
    EXPECT_EQ(t.identifier, 266);
    EXPECT_EQ(t.serialNumber, 0xBEEF);
    EXPECT_EQ(t.location, 0x01020304u);
    const DescriptorTag none = TagOf(Bytes(d).first(15));
    EXPECT_EQ(none.identifier, 0);
    EXPECT_EQ(none.location, 0u);
    const struct {
        uint16_t identifier;
        size_t size;
        uint16_t judgedAs;
    } cases[] = {{261, 16, 261}, {266, 16, 266}, {8, 16, 261}, {266, 15, 261}};
    for (const auto& c : cases) {
        PutLE16(&d[0], c.identifier);
        EXPECT_EQ(FileEntryTagOf(Bytes(d).first(c.size)), c.judgedAs) << c.identifier << " in " << c.size;
    }
}

TEST(Decoders, EntityIdentifierNamesAndDomainFlags) {
    const struct {
        std::vector<uint8_t> bytes;
        const char* name;
        bool names;
    } cases[] = {
        {EntityBytes("*OSTA UDF Compliant"), "*OSTA UDF Compliant", true},
        {EntityBytes("*OSTA UDF Compliant!"), "*OSTA UDF Compliant", false},  // more than the name
        {EntityBytes("*OSTA UDF"), "*OSTA UDF Compliant", false},
        {EntityBytes("*UDF Sparable Partition"), "*UDF Sparable Partition", true},  // all 23 bytes
    };
    for (const auto& c : cases) {
        EntityId id;
        ASSERT_FALSE(DecodeEntityId(c.bytes, id));
        EXPECT_EQ(id.Names(c.name), c.names) << c.name;
    }
    EntityId id;
    std::vector<uint8_t> protectedDomain = EntityBytes("*OSTA UDF Compliant", 3);
    protectedDomain[0] = 0x80;
    ASSERT_FALSE(DecodeEntityId(protectedDomain, id));
    EXPECT_EQ(id.flags, 0x80);
    EXPECT_EQ(id.DomainFlags(), 3);
    EXPECT_EQ(DecodeEntityId(Bytes(protectedDomain).first(31), id).field, Field::DescriptorTruncated);
    EXPECT_FALSE(id.Names("*OSTA UDF Compliant")) << "a refused identifier keeps no fields";
}

// The walk over a Logical Volume Descriptor's map table: each map whole within the table and
// the span, a type 2 map's identifier when its length holds one.
TEST(Decoders, PartitionMapsAsFarAsTheyAreWhole) {
    struct Map {
        uint8_t type, length;
        const char* identifier;  // type 2: the Partition Type Identifier at map byte 4
    };
    const struct {
        const char* name;
        std::vector<Map> maps;
        uint32_t tableLength;                            // 0: the maps' own total
        size_t span;                                     // 0: the whole block
        std::vector<std::pair<uint8_t, bool>> expected;  // type, has its identifier
    } cases[] = {
        {"OneType1", {{1, 6, nullptr}}, 0, 0, {{1, false}}},
        {"Type1ThenType2",
         {{1, 6, nullptr}, {2, 64, "*UDF Sparable Partition"}},
         0,
         0,
         {{1, false}, {2, true}}},
        {"Type2TooShortForItsIdentifier", {{2, 20, nullptr}}, 0, 0, {{2, false}}},
        {"LengthBelowTwoEnds", {{1, 6, nullptr}, {2, 0, nullptr}}, 70, 0, {{1, false}}},
        {"MapPastTheTable", {{1, 6, nullptr}, {2, 64, "*UDF Virtual Partition"}}, 40, 0, {{1, false}}},
        {"TablePastTheSpan", {{1, 6, nullptr}, {2, 64, "*UDF Virtual Partition"}}, 0, 480, {{1, false}}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> d(2048, 0);
        uint32_t at = 440, total = 0;
        for (const Map& m : c.maps) {
            d[at] = m.type;
            d[at + 1] = m.length;
            if (m.identifier) std::memcpy(&d[at + 5], m.identifier, std::strlen(m.identifier));
            at += m.length;
            total += m.length;
        }
        PutLE32(&d[264], c.tableLength ? c.tableLength : total);
        std::vector<PartitionMap> maps;
        ASSERT_FALSE(DecodePartitionMaps(Bytes(d).first(c.span ? c.span : d.size()), maps)) << c.name;
        ASSERT_EQ(maps.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < maps.size(); ++i) {
            EXPECT_EQ(maps[i].type, c.expected[i].first) << c.name;
            EXPECT_EQ(maps[i].hasTypeIdentifier, c.expected[i].second) << c.name;
        }
        if (std::string(c.name) == "Type1ThenType2")
            EXPECT_TRUE(maps[1].typeIdentifier.Names("*UDF Sparable Partition"));
    }
    std::vector<PartitionMap> maps;
    EXPECT_EQ(DecodePartitionMaps(std::vector<uint8_t>(439, 0), maps).field, Field::DescriptorTruncated);
}

// Fields the volume readers take from the Logical Volume, Partition and File Set Descriptors
// and from an entry's ICB tag and an allocation descriptor, at their literal places.
TEST(Decoders, FieldsAtTheirPlaces) {
    std::vector<uint8_t> lvdBytes(2048, 0);
    const std::vector<uint8_t> domain = EntityBytes("*OSTA UDF Compliant", 2);
    std::memcpy(&lvdBytes[216], domain.data(), 32);
    LogicalVolume lv;
    DecodeLogicalVolume(lvdBytes, true, lv);  // refused for its empty map table; the domain is read
    EXPECT_TRUE(lv.domain.Names("*OSTA UDF Compliant"));
    EXPECT_EQ(lv.domain.DomainFlags(), 2);

    std::vector<uint8_t> fsdBytes(2048, 0);
    std::memcpy(&fsdBytes[416], domain.data(), 32);
    FileSet fs;
    ASSERT_FALSE(DecodeFileSet(fsdBytes, fs));
    EXPECT_TRUE(fs.domain.Names("*OSTA UDF Compliant"));

    std::vector<uint8_t> pdBytes(2048, 0);
    PutLE32(&pdBytes[80], LengthWord(1, 4096));
    PutLE32(&pdBytes[84], 7);
    PutLE32(&pdBytes[88], 2048);
    PutLE32(&pdBytes[92], 9);
    PutLE32(&pdBytes[184], 4);
    PutLE32(&pdBytes[188], 272);
    Partition p;
    ASSERT_FALSE(DecodePartition(pdBytes, p));
    EXPECT_EQ(p.freedTable.length, 4096u);
    EXPECT_EQ(p.freedTable.type, 1u);
    EXPECT_EQ(p.freedTable.position, 7u);
    EXPECT_EQ(p.freedBitmap.length, 2048u);
    EXPECT_EQ(p.freedBitmap.position, 9u);
    EXPECT_EQ(p.accessType, 4u);
    EXPECT_EQ(p.start, 272u);

    std::vector<uint8_t> entry(36, 0);
    PutLE16(&entry[20], 4096);  // strategy type
    entry[27] = 249;            // file type
    PutLE16(&entry[34], 0x0203);
    IcbTag icbTag;
    ASSERT_FALSE(DecodeIcbTag(entry, icbTag));
    EXPECT_EQ(icbTag.strategyType, 4096);
    EXPECT_EQ(icbTag.fileType, 249);
    EXPECT_EQ(icbTag.flags, 0x0203);
    EXPECT_EQ(DecodeIcbTag(Bytes(entry).first(35), icbTag).field, Field::DescriptorTruncated);

    uint8_t ad[8];
    PutLE32(ad, LengthWord(EXTENT_ALLOCATED_NOT_RECORDED, 6144));
    PutLE32(ad + 4, 1234);
    Extent e;
    ASSERT_FALSE(DecodeShortAd(ad, e));
    EXPECT_EQ(e.type, EXTENT_ALLOCATED_NOT_RECORDED);
    EXPECT_EQ(e.length, 6144u);
    EXPECT_EQ(e.position, 1234u);
    EXPECT_EQ(DecodeShortAd(Bytes(ad, 7), e).field, Field::DescriptorTruncated);
    EXPECT_EQ(e.length, 0u);
}
