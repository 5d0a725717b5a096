// Verify after a recording-set transfer: the management files, the appended movie run and the
// volume structures read back and compared with the staged set.
#include "dvdvr/verify_set.h"
#include "recording_set_fixture.h"

using namespace recset;

namespace {

// Drive addresses of the recorded blocks of a file, in file order.
std::vector<uint32_t> DataLbas(Disc& d, const std::u16string& name) {
    std::vector<uint32_t> lbas;
    const uint32_t start = d.rec().LogicalToPhysical(0);
    for (const ListedFile& f : d.List())
        if (f.name == name)
            for (const udf::Extent& e : f.extents)
                if (e.type == udf::EXTENT_RECORDED_ALLOCATED)
                    for (uint32_t i = 0; i < (e.length + B - 1) / B; ++i)
                        lbas.push_back(start + e.position + i);
    return lbas;
}

VerifyResult TransferAndVerify(Disc& d, std::u16string& bad) {
    const RecordingSetBefore before = ReadRecordingSetBefore(d.rec());
    EXPECT_EQ(d.Transfer(), 0u);
    return VerifyRecordingSet(d.rec(), U16(d.stage).c_str(), before, nullptr, bad);
}

}  // namespace

TEST(VerifySet, TransfersWithAnAppendPassAndALostMovieBlockIsFound) {
    const SetFiles first = MakeSet(20000, 300 * B, 1), second = MakeSet(21000, 200 * B, 5, false);
    // The layout of the second transfer's appended run, learnt on an identical disc.
    std::vector<uint32_t> appended;
    {
        Disc d;
        d.Stage(first);
        std::u16string bad;
        EXPECT_TRUE(TransferAndVerify(d, bad).same) << U8(bad);
        const RecordingSetBefore before = ReadRecordingSetBefore(d.rec());
        EXPECT_TRUE(before.movieOnDisc);
        EXPECT_EQ(before.movieBytes, first.movie.size());
        d.Stage(second);
        EXPECT_TRUE(TransferAndVerify(d, bad).same) << U8(bad);
        appended = DataLbas(d, u"VR_MOVIE.VRO");
        ASSERT_EQ(appended.size(), 500u);
        appended.erase(appended.begin(), appended.begin() + 300);
    }
    Disc d;
    d.Stage(first);
    std::u16string bad;
    ASSERT_TRUE(TransferAndVerify(d, bad).same);
    d.Stage(second);
    d.drive().Settings().lostWriteBlocks = {{appended[130], appended[131] - appended[130] + 1}};
    const VerifyResult r = TransferAndVerify(d, bad);
    EXPECT_FALSE(r.same);
    EXPECT_EQ(bad, u"VR_MOVIE.VRO");
    EXPECT_EQ(r.firstBadFileBlock, 300u + 130u);
    EXPECT_EQ(r.firstBadLba, appended[130]);
    EXPECT_EQ(r.firstBadByte, 130u * B);  // in the staged movie
}

TEST(VerifySet, ALostManagementFileBlockIsFound) {
    const SetFiles set = MakeSet(20000, 64 * B, 3);
    std::vector<uint32_t> bup;
    {
        Disc d;
        d.Stage(set);
        ASSERT_EQ(d.Transfer(), 0u);
        bup = DataLbas(d, u"VR_MANGR.BUP");
    }
    Disc d;
    d.Stage(set);
    d.drive().Settings().lostWriteBlocks = {{bup[9], 1}};
    std::u16string bad;
    const VerifyResult r = TransferAndVerify(d, bad);
    EXPECT_FALSE(r.same);
    EXPECT_EQ(bad, u"VR_MANGR.BUP");
    EXPECT_EQ(r.firstBadFileBlock, 9u);
}
