// The recording directory: its creation byte for byte, its location on a mounted volume,
// damaged directories, the FID search and the FIDs the library builds and removes.
#include "files_fixture.h"

using namespace files_test;

namespace {

// Descriptors in a File Entry start behind its fixed part and the L_EA bytes of extended
// attributes. The further 4 skips the length word of the first one, so the result is the partition
// block where the root directory's data begins.
uint32_t RootDataBlock(Disc& d) {
    return GetLE32(d.rec().Volume().RootEntry().data() + udf::fe::FIXED_SIZE +
                   GetLE32(d.rec().Volume().RootEntry().data() + udf::fe::L_EA) + 4);
}

}  // namespace

// The third constructor argument leaves the disc without a recording directory, so the link count
// and free space taken here are the state before the creation, and every later number is a
// difference from them.
TEST(RecordingDirectory, CreationLaysDownTheDocumentedStructures) {
    Disc d(8192, {}, false);
    const uint32_t rootEntry = d.layout.rootEntry;
    const uint16_t rootLinks = GetLE16(d.Block(rootEntry).data() + udf::fe::LINK_COUNT);
    const uint32_t freeBefore = d.FreeBlocks();
    d.drive().ClearLog();
    d.rec().CreateRecordingDirectory();
    EXPECT_EQ(d.rec().State(), RECSTATE_DIRECTORY_READY);
    // One block for the directory's File Entry and one for its data. The root takes no new block,
    // as its added FID fits in the one it has.
    EXPECT_EQ(d.FreeBlocks(), freeBefore - 2);

    // Root: parent entry then the 48-byte "DVD_RTAV" FID, characteristics 2.
    const auto root = d.Block(d.layout.rootDirectory);
    // The parent entry is the root's first FID, so its length is also the offset at which the new
    // one begins.
    const uint32_t parentLength = GetFidLength(root.data());
    const uint8_t* fid = root.data() + parentLength;
    EXPECT_EQ(GetLE16(fid), udf::TAG_FILE_IDENTIFIER);
    // 38 fixed bytes and 9 of identifier make 47, padded to the next multiple of 4.
    EXPECT_EQ(GetFidLength(fid), 48u);
    EXPECT_EQ(fid[udf::fid::CHARACTERISTICS], 2);
    // The identifier's length counts the leading compression byte (8, one byte per character) as
    // well as the eight letters.
    EXPECT_EQ(fid[udf::fid::L_FI], 9);
    EXPECT_EQ(fid[38], 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fid + 39), 8), "DVD_RTAV");
    EXPECT_EQ(GetLE32(fid + udf::tag::LOCATION), d.layout.rootDirectory);
    EXPECT_EQ(GetLE32(fid + udf::fid::ICB_LENGTH), B);
    const uint32_t D = GetLE32(fid + udf::fid::ICB_LOCATION);
    const auto rootFe = d.Block(rootEntry);
    // The new directory's parent entry names the root's File Entry, which is one more link to it.
    EXPECT_EQ(GetLE16(rootFe.data() + udf::fe::LINK_COUNT), rootLinks + 1);
    EXPECT_EQ(GetLE64(rootFe.data() + udf::fe::INFORMATION_LENGTH), parentLength + 48);

    // File Entry at D: a directory with one block, 40 bytes of data at D + 1.
    const auto fe = d.Block(D);
    EXPECT_EQ(GetLE16(fe.data()), udf::TAG_FILE_ENTRY);
    EXPECT_EQ(GetLE32(fe.data() + udf::tag::LOCATION), D);
    EXPECT_EQ(fe[udf::fe::ICB_TAG + udf::icb::FILE_TYPE], 4);
    // The low three bits choose the kind of allocation descriptor. Zero means short ones, which is
    // how the descriptors are decoded below.
    EXPECT_EQ(GetLE16(fe.data() + udf::fe::ICB_FLAGS), 0x20);
    EXPECT_EQ(GetLE16(fe.data() + udf::fe::LINK_COUNT), 1);
    EXPECT_EQ(GetLE64(fe.data() + udf::fe::INFORMATION_LENGTH), 40u);
    EXPECT_EQ(GetLE64(fe.data() + udf::fe::BLOCKS_RECORDED), 1u);
    // The extent's length is the 40 bytes in use, not a whole block, and agrees with the
    // information length, while Blocks Recorded counts the block as one.
    EXPECT_EQ(Ads(fe), (std::vector<udf::Extent>{Rec(40, D + 1)}));
    // The FID has room for only the low 32 bits of the 64-bit unique ID in the File Entry.
    EXPECT_EQ(GetLE32(fid + udf::fid::ICB_UNIQUE_ID), uint32_t(GetLE64(fe.data() + udf::fe::UNIQUE_ID)));

    // Its data: the 40-byte parent entry naming the root File Entry, zero bytes after it.
    const auto data = d.Block(D + 1);
    EXPECT_EQ(GetFidLength(data.data()), 40u);
    // The directory bit (2) and the parent bit (8) together. A parent entry has no name, hence the
    // zero identifier length after it.
    EXPECT_EQ(data[udf::fid::CHARACTERISTICS], 10);
    EXPECT_EQ(data[udf::fid::L_FI], 0);
    EXPECT_EQ(GetLE32(data.data() + udf::tag::LOCATION), D + 1);
    EXPECT_EQ(GetLE32(data.data() + udf::fid::ICB_LOCATION), rootEntry);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 40, data.end()), std::vector<uint8_t>(B - 40, 0));
    // The copy in memory must equal the disc, since later searches and changes work on that copy.
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + B),
              std::vector<uint8_t>(d.rec().Directory().RecordingDirectory().data(),
                                   d.rec().Directory().RecordingDirectory().data() + B));

    // Disc writes in the documented order: integrity, bitmap, root data, root FE, directory
    // data, directory FE, root FE again, integrity.
    std::vector<uint32_t> lbas;
    // Only the start address of each write is compared, in order, so an extra, missing or merged
    // write fails the test. The integrity descriptor stands first and last, with all other changes
    // between the two.
    for (const WriteCmd& w : Writes(d.drive())) lbas.push_back(w.lba);
    const uint32_t p = d.layout.partitionStart;
    EXPECT_EQ(lbas,
              (std::vector<uint32_t>{d.layout.integrity, p + 0, p + d.layout.rootDirectory, p + rootEntry,
                                     p + D + 1, p + D, p + rootEntry, d.layout.integrity}));
    EXPECT_EQ(d.IntegrityType(), udf::lvid::TYPE_CLOSE);

    // A second call does nothing.
    d.drive().ClearLog();
    d.rec().CreateRecordingDirectory();
    EXPECT_TRUE(Writes(d.drive()).empty());
}

// The default disc already has its directory. A remount takes the state back to mounted, and the
// directory has to be found on the disc again before files can be used.
TEST(RecordingDirectory, LocatedAgainAfterRemountAndNeverCreatedTwice) {
    Disc d;
    d.Remount();
    d.drive().ClearLog();
    EXPECT_EQ(d.rec().State(), RECSTATE_VOLUME_MOUNTED);
    d.rec().CreateRecordingDirectory();  // takes the existing directory into use
    EXPECT_EQ(d.rec().State(), RECSTATE_DIRECTORY_READY);
    EXPECT_TRUE(Writes(d.drive()).empty());
    const auto root = d.Block(d.layout.rootDirectory);
    // A second creation would have added another 48-byte FID to the root's length.
    EXPECT_EQ(GetLE64(d.Block(d.layout.rootEntry).data() + udf::fe::INFORMATION_LENGTH),
              GetFidLength(root.data()) + 48);
    d.drive().ClearLog();
    EXPECT_EQ(d.rec().LocateRecordingDirectory(), 1);  // already ready: no disc access
    EXPECT_TRUE(d.drive().CommandLog().empty());
    // The search covers the recording directory, not the root, so even DVD_RTAV is not found in
    // it.
    for (const char16_t* name : {u"VR_MOVIE.VRO", u"x", u"DVD_RTAV"}) EXPECT_EQ(d.rec().FileExists(name), 0);
}

// A file search needs the directory to be ready and throws otherwise. Looking for a directory that
// does not exist just returns 0 and leaves the state alone, so the caller may still create one.
TEST(RecordingDirectory, StateChecks) {
    Disc d(8192, {}, false);
    EXPECT_EQ(CodeOf([&] { d.rec().FileExists(u"A"); }), RECERR_WRONG_STATE);
    EXPECT_EQ(d.rec().LocateRecordingDirectory(), 0);  // none yet: not an error
    EXPECT_EQ(d.rec().State(), RECSTATE_VOLUME_MOUNTED);
}

// Damaged or foreign recording directories, each made by one change to a good disc.
struct DamageCase {
    const char* what;
    // Index into the blocks array of the test below, so the two must keep the same order.
    int target;  // 0 root FID of DVD_RTAV, 1 directory File Entry, 2 directory data
    // The offset is where the damaged descriptor begins in its block: 40 for the root FID, 0 for
    // the other two targets.
    void (*patch)(uint8_t* block, uint32_t offset);
    // Nonzero is the error the location must throw, in which case the found field is not looked
    // at.
    DWORD locateCode;  // 0: LocateRecordingDirectory returns `found`
    BOOL found;
};
// Shown by the test runner in place of the parameter's bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

// The literal offsets in the File Entry patches rest on an L_EA of 204: 176 + 204 = 380 is the
// first descriptor's length word, 384 its block, 388 and 392 the same for a second one.
const DamageCase kDamage[] = {
    {"entry is a file, not a directory", 0,
     [](uint8_t* b, uint32_t o) { b[o + udf::fid::CHARACTERISTICS] = 0; }, 0, 0},
    {"name in lower case", 0, [](uint8_t* b, uint32_t o) { std::memcpy(b + o + 39, "dvd_rtav", 8); }, 0, 0},
    {"entry marked deleted", 0, [](uint8_t* b, uint32_t o) { b[o + udf::fid::CHARACTERISTICS] |= 4; }, 0, 0},
    {"ICB longer than one block", 0,
     [](uint8_t* b, uint32_t o) { PutLE32(b + o + udf::fid::ICB_LENGTH, 2 * B); }, RECERR_UNSUPPORTED, 0},
    // Data in two extents, the first ending inside its block: no file's data may (L_EA 204).
    {"first of two extents ends inside its block", 1,
     [](uint8_t* b, uint32_t) {
         // Two short descriptors of 8 bytes each.
         PutLE32(b + udf::fe::L_AD, 16);
         PutLE32(b + 388, B);
         PutLE32(b + 392, 100);
         // The information length stays the sum of both extents (40 + 2048 = 2088), so the short
         // first extent is the only thing left to object to.
         PutLE64(b + udf::fe::INFORMATION_LENGTH, GetLE32(b + 380) + B);
         // The part under the CRC grows by the 8 bytes of the added descriptor.
         PutLE16(b + udf::tag::CRC_LENGTH, GetLE16(b + udf::tag::CRC_LENGTH) + 8);
     },
     ERROR_UNRECOGNIZED_VOLUME, 0},
    // The descriptors continue elsewhere: not followed for a directory.
    {"descriptors continued", 1,
     [](uint8_t* b, uint32_t) { PutLE32(b + 380, udf::LengthWord(udf::EXTENT_NEXT_DESCRIPTORS, B)); },
     RECERR_UNSUPPORTED, 0},
    // Embedded FIDs are read, but these eight bytes cannot even hold the parent entry.
    {"embedded data too short for its parent entry", 1,
     [](uint8_t* b, uint32_t) { PutLE16(b + udf::fe::ICB_FLAGS, 0x23); }, ERROR_UNRECOGNIZED_VOLUME, 0},
    {"data longer than the library reads", 1,
     [](uint8_t* b, uint32_t) {
         // The extent and the information length are raised together, so they still agree and the
         // size alone is the reason for the refusal.
         PutLE32(b + 380, uint32_t(udf::MAX_DIRECTORY_BYTES + B));
         PutLE64(b + udf::fe::INFORMATION_LENGTH, udf::MAX_DIRECTORY_BYTES + B);
     },
     RECERR_UNSUPPORTED, 0},
    {"data past the partition's end", 1, [](uint8_t* b, uint32_t) { PutLE32(b + 384, 0xFFFFF000u); },
     ERROR_UNRECOGNIZED_VOLUME, 0},
    {"L_EA past the block", 1, [](uint8_t* b, uint32_t) { PutLE32(b + udf::fe::L_EA, B); },
     ERROR_UNRECOGNIZED_VOLUME, 0},
    {"parent names another block", 2, [](uint8_t* b, uint32_t) { PutLE32(b + udf::fid::ICB_LOCATION, 7); },
     RECERR_UNSUPPORTED, 0},
    {"parent without the parent bit", 2, [](uint8_t* b, uint32_t) { b[udf::fid::CHARACTERISTICS] = 2; },
     RECERR_UNSUPPORTED, 0},
};

class DamagedDirectory : public ::testing::TestWithParam<DamageCase> {};

// Every case has a disc of its own, so no damage carries over to the next. The remount makes the
// library read the patched block from the disc instead of using what it holds in memory.
TEST_P(DamagedDirectory, IsRefusedWithoutChangingTheState) {
    const DamageCase& c = GetParam();
    Disc d;
    const uint32_t rootData = RootDataBlock(d);
    // The root's parent entry takes 40 bytes, so the FID of DVD_RTAV begins at offset 40.
    const uint32_t D = GetLE32(d.Block(rootData).data() + 40 + udf::fid::ICB_LOCATION);
    // Relies on the creation placing the directory's data in the block right behind its File
    // Entry.
    const uint32_t blocks[] = {rootData, D, D + 1};
    const uint32_t offset = c.target == 0 ? 40 : 0;
    d.Patch(
        blocks[c.target], [&](uint8_t* b) { c.patch(b, offset); }, offset);
    d.Remount();
    if (c.locateCode != 0) {
        EXPECT_EQ(CodeOf([&] { d.rec().LocateRecordingDirectory(); }), c.locateCode) << c.what;
    } else {
        EXPECT_EQ(d.rec().LocateRecordingDirectory(), c.found) << c.what;
    }
    // Whether the location throws or just finds nothing, the volume stays mounted and the
    // directory is not taken into use.
    EXPECT_EQ(d.rec().State(), RECSTATE_VOLUME_MOUNTED) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedDirectory, ::testing::ValuesIn(kDamage));

// FIDs patched into the recording directory's block in memory and on the disc.
class DirectorySearch : public ::testing::Test {
protected:
    // Appends a FID for name with characteristics to the recording directory.
    void Add(const std::string& name, uint8_t characteristics) {
        uint8_t icb[16];
        // Block 100 is an arbitrary target: the tests only look these names up and remove them,
        // and do not open the files.
        d.rec().BuildIcbReference(B, 100, 0, 0, icb);
        std::vector<uint8_t> fid(CalcFidLength(name, nullptr), 0);
        // The directory's first data block goes in as the tag location. For a FID that comes to
        // lie in a later block, the growth test below expects that block's number in its place.
        const uint32_t at = GetLE32(d.rec().Directory().RecordingEntry().data() + 384);
        // The builder wants the compression byte in front of the name, while CalcFidLength above
        // takes the bare name. An empty name gets no such byte.
        d.rec().BuildFileIdentifier(at, characteristics, icb, name.empty() ? name : "\x08" + name,
                                    fid.data());
        d.rec().AddFileIdentifier(d.rec().Directory().MutableRecordingEntry(),
                                  d.rec().Directory().MutableRecordingDirectoryCopy(), fid.data(),
                                  uint32_t(fid.size()));
    }
    // The first descriptor's length is the whole directory's only while its data lies in one
    // extent, as it does in these tests.
    uint32_t Used() { return GetLE32(d.rec().Directory().RecordingEntry().data() + 380); }
    Disc d;
};

TEST_F(DirectorySearch, SkipsDeletedEntriesAndHonoursTheFilter) {
    Add("VR_MOVIE.VRO", udf::fid::CHAR_DELETED);
    EXPECT_EQ(d.rec().FileExists(u"VR_MOVIE.VRO"), 0);
    // The end of the recorded bytes, where the next FID is expected: behind the deleted one, not
    // in its place.
    const uint32_t live = Used();
    Add("VR_MOVIE.VRO", 0);
    uint8_t* found = d.Fid(u"VR_MOVIE.VRO");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found - d.rec().Directory().RecordingDirectory().data(), live);
    // Names are compared with regard to case.
    EXPECT_EQ(d.rec().FileExists(u"vr_movie.vro"), 0);
    // The filter asks for the directory bit, which this file's FID does not have, so the matching
    // name alone is not enough.
    EXPECT_EQ(d.rec().FindFileIdentifier(d.rec().Directory().RecordingEntry().data(),
                                         d.rec().Directory().RecordingDirectory().data(), u"VR_MOVIE.VRO",
                                         udf::fid::CHAR_DIRECTORY),
              nullptr);
    // The parent entry has an identifier length of 0 and must not pass for a file with an empty
    // name.
    EXPECT_EQ(d.rec().FileExists(u""), 0);
}

TEST_F(DirectorySearch, OverrunningLengthsGive1005) {
    Add("A", 0);
    uint8_t* entry = d.rec().Directory().MutableRecordingEntry();
    // Recorded length past the last FID by a few bytes, then past the block in memory.
    for (uint32_t length : {Used() + 8, B + 100}) {
        // The FIDs end at 40 + 40 = 80. A length of 88 leaves 8 bytes, too few for another FID,
        // and 2148 goes past the 2048-byte block. Only the entry in memory changes, so no remount
        // may come between.
        PutLE32(entry + 380, length);
        // A name that matches nothing makes the search walk on to the bad end instead of stopping
        // at a hit.
        EXPECT_EQ(CodeOf([&] { d.rec().FileExists(u"nothing"); }), ERROR_UNRECOGNIZED_VOLUME) << length;
    }
    PutLE32(entry + 380, Used());
    // A FID whose L_IU reaches past the recorded length.
    PutLE32(entry + 380, 40 + 44);
    uint8_t* fid = d.rec().Directory().MutableRecordingDirectory() + 40;
    // The FID now claims 38 + 200 + 2 = 240 bytes from offset 40, which ends at 280, far past the
    // recorded 84.
    PutLE16(fid + udf::fid::L_IU, 200);
    // The tag is made to fit the changed bytes, so that the length and not the checksum is at
    // fault.
    RefreshDescriptorTag(fid);
    EXPECT_EQ(CodeOf([&] { d.rec().FileExists(u"nothing"); }), ERROR_UNRECOGNIZED_VOLUME);
}

TEST_F(DirectorySearch, RemovingTheMiddleFidClosesTheGap) {
    Add("VR_MANGR.IFO", 0);
    Add("VR_MANGR.BUP", 0);
    Add("VR_MOVIE.VRO", 0);
    // A 12-character name gives 38 + 1 + 12 = 51 bytes, padded to 52.
    EXPECT_EQ(Used(), 40u + 3 * 52);
    uint8_t* data = d.rec().Directory().MutableRecordingDirectory();
    // The third FID, at 144 to 196. Removing the second, at 92, must bring exactly these bytes
    // down to 92.
    const std::vector<uint8_t> last(data + 40 + 104, data + 40 + 156);
    d.rec().RemoveFileIdentifier(d.rec().Directory().MutableRecordingEntry(),
                                 d.rec().Directory().MutableRecordingDirectoryCopy(), d.Fid(u"VR_MANGR.BUP"));
    EXPECT_EQ(Used(), 40u + 2 * 52);
    EXPECT_EQ(GetLE64(d.rec().Directory().RecordingEntry().data() + udf::fe::INFORMATION_LENGTH),
              40u + 2 * 52);
    EXPECT_EQ(std::vector<uint8_t>(data + 92, data + 144), last);
    // The place the last FID left is cleared, so no stale copy of it remains behind the recorded
    // length.
    EXPECT_EQ(std::vector<uint8_t>(data + 144, data + B), std::vector<uint8_t>(B - 144, 0));
    const uint32_t D = GetLE32(d.rec().Directory().RecordingEntry().data() + udf::tag::LOCATION);
    // Both the data and the File Entry are on the disc when the removal returns, with no separate
    // flush.
    EXPECT_EQ(d.Block(D + 1), std::vector<uint8_t>(data, data + B));
    EXPECT_EQ(d.Block(D), std::vector<uint8_t>(d.rec().Directory().RecordingEntry().data(),
                                               d.rec().Directory().RecordingEntry().data() + B));
    EXPECT_EQ(d.rec().FileExists(u"VR_MANGR.BUP"), 0);
    EXPECT_EQ(d.rec().FileExists(u"VR_MOVIE.VRO"), 1);
}

TEST_F(DirectorySearch, GrowsInPlaceAndMovesEntriesUpAcrossTheBlocks) {
    // 240-byte FIDs; the block behind the directory's is free, so its extent grows.
    const uint32_t D = GetLE32(d.rec().Directory().RecordingEntry().data() + udf::tag::LOCATION);
    const uint32_t freeBefore = d.FreeBlocks();
    // Each FID takes 38 + 1 + 199 = 238 bytes, padded to 240. Ten of them and the parent entry
    // make 2440, so the directory needs a second block.
    for (char c = 'a'; c < 'a' + 10; ++c) Add(std::string(199, c), 0);
    EXPECT_EQ(Ads(d.Block(D)), (std::vector<udf::Extent>{Rec(40 + 10 * 240, D + 1)}));
    EXPECT_EQ(d.FreeBlocks(), freeBefore - 1);
    const std::vector<uint8_t> data = d.Block(D + 1), more = d.Block(D + 2);
    // The ninth FID begins in the first block, the tenth in the second.
    EXPECT_EQ(GetLE32(data.data() + 1960 + udf::tag::LOCATION), D + 1);
    EXPECT_EQ(GetLE32(more.data() + 2200 - B + udf::tag::LOCATION), D + 2);
    EXPECT_EQ(std::vector<uint8_t>(d.rec().Directory().RecordingDirectory().data() + B,
                                   d.rec().Directory().RecordingDirectory().data() + 2 * B),
              more);
    // Finding all ten includes the one that is split between the two blocks.
    for (char c = 'a'; c < 'a' + 10; ++c) EXPECT_EQ(d.rec().FileExists(U16(std::string(199, c)).c_str()), 1);

    // Removing entries from the first block moves the later ones up, across the boundary,
    // with the block they begin in; the emptied block goes back to the free space.
    for (char c : {'b', 'c'}) {
        // The FID is looked up anew for each removal, since the one before has moved the entries
        // behind it.
        d.rec().RemoveFileIdentifier(d.rec().Directory().MutableRecordingEntry(),
                                     d.rec().Directory().MutableRecordingDirectoryCopy(),
                                     d.Fid(U16(std::string(199, c)).c_str()));
    }
    // 40 + 8 * 240 = 1960 bytes fit in one block again.
    EXPECT_EQ(Ads(d.Block(D)), (std::vector<udf::Extent>{Rec(40 + 8 * 240, D + 1)}));
    EXPECT_EQ(GetLE64(d.Block(D).data() + udf::fe::BLOCKS_RECORDED), 1u);
    EXPECT_EQ(d.FreeBlocks(), freeBefore);
    EXPECT_EQ(d.rec().Directory().RecordingDirectory().size(), B);
    const std::vector<uint8_t> after = d.Block(D + 1);
    // The last FID, that of 'j', was at 2200 in the second block and is now at 40 + 7 * 240 = 1720
    // in the first, so its tag location had to change with it.
    EXPECT_EQ(GetLE32(after.data() + 1720 + udf::tag::LOCATION), D + 1);
    // A new location also changes the tag's checksum, so the whole tag is verified, not just the
    // number.
    EXPECT_EQ(VerifyDescriptorTag(after.data() + 1720, udf::TAG_FILE_IDENTIFIER, D + 1, 240), 1);
    EXPECT_EQ(d.rec().FileExists(U16(std::string(199, 'j')).c_str()), 1);
    EXPECT_EQ(d.rec().FileExists(U16(std::string(199, 'b')).c_str()), 0);
}

TEST(FileIdentifier, BuiltByteForByte) {
    Disc d;
    uint8_t icb[16];
    // The distinct values show where each argument lands in little-endian order: length, block,
    // then the unique ID in the last four bytes. The 0x99 leaves no trace in the result.
    d.rec().BuildIcbReference(B, 0x1234, 0xAABBCCDD, 0x99, icb);
    const uint8_t icbExpected[16] = {0, 8, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA};
    EXPECT_EQ(std::memcmp(icb, icbExpected, 16), 0);
    std::vector<uint8_t> fid(64, 0);
    EXPECT_EQ(d.rec().BuildFileIdentifier(77, 0, icb, "\x08VR_MANGR.IFO", fid.data()), 52u);
    EXPECT_EQ(GetLE16(fid.data()), udf::TAG_FILE_IDENTIFIER);
    // The CRC covers all that follows the 16-byte tag: 52 - 16 = 36.
    EXPECT_EQ(GetLE16(fid.data() + udf::tag::CRC_LENGTH), 36);
    EXPECT_EQ(GetLE32(fid.data() + udf::tag::LOCATION), 77u);
    EXPECT_EQ(GetLE16(fid.data() + udf::fid::VERSION), 1);
    EXPECT_EQ(fid[udf::fid::CHARACTERISTICS], 0);
    EXPECT_EQ(fid[udf::fid::L_FI], 13);
    EXPECT_EQ(std::memcmp(fid.data() + 20, icbExpected, 16), 0);
    EXPECT_EQ(GetLE16(fid.data() + udf::fid::L_IU), 0);
    EXPECT_EQ(fid[38], 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fid.data() + 39), 12), "VR_MANGR.IFO");
    // The identifier ends at 38 + 13 = 51, so this one byte is padding and must be zero.
    EXPECT_EQ(fid[51], 0);
    EXPECT_EQ(VerifyDescriptorTag(fid.data(), udf::TAG_FILE_IDENTIFIER, 77, 52), 1);
}

// UDF keeps the IDs below 16 back, so a stored value of 0 is raised to 16 before it is given out.
// The integrity descriptor holds the next ID to give, which is 18 after 16 and 17.
TEST(UniqueId, StartsAtSixteenAndCounts) {
    Disc d(8192, {}, false);
    d.rec().Volume().SetNextUniqueId(0);
    EXPECT_EQ(d.rec().NextUniqueId(), 16u);
    EXPECT_EQ(d.rec().NextUniqueId(), 17u);
    EXPECT_EQ(GetLE64(d.rec().Volume().Integrity().data() + udf::lvid::UNIQUE_ID), 18u);
}
