// The image formatter: builds every descriptor of an empty UDF 2.00 volume (ECMA-167 3rd
// edition as profiled by OSTA UDF 2.00) in memory and writes them into a sparse image.
#include "mastering/formatter.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/bytes.h"
#include "platform/platform.h"
#include "udf/layout.h"
#include "udf/udf.h"

using namespace udf;

namespace mastering {
namespace {

constexpr uint32_t BLOCK = 2048;
constexpr uint32_t VRS_START = 16;  // ECMA-167 2/8.3: after 32 KiB
constexpr uint32_t MAIN_VDS = 32, VDS_BLOCKS = 16;
constexpr uint32_t INTEGRITY_BLOCK = 64, INTEGRITY_BLOCKS = 16;
constexpr uint32_t FIRST_ANCHOR = 256;
constexpr uint32_t PARTITION_START = 272;  // first ECC block after the anchor
constexpr uint32_t ANCHOR_GAP = 256;       // last - 256 holds the second anchor

// Volume structure descriptor (ECMA-167 2/9.1).
constexpr uint32_t VSD_TYPE = 0, VSD_IDENTIFIER = 1, VSD_VERSION = 6;

// Offsets not in udf/layout.h because only a formatter writes them.
namespace pvdx {  // Primary Volume Descriptor (3/10.1)
constexpr uint32_t SEQUENCE_NUMBER = 16, VOLUME_ID = 24, CHARSET_LIST = 64, MAX_CHARSET_LIST = 68,
                   VOLUME_SET_ID = 72, DESCRIPTOR_CHARSET = 200, EXPLANATORY_CHARSET = 264,
                   APPLICATION_ID = 344, RECORDING_TIME = 376, IMPLEMENTATION_ID = 388, SIZE = 512;
}
namespace iuvd {  // Implementation Use Volume Descriptor (3/10.4) with UDF LV Info (UDF 2.2.7.2)
constexpr uint32_t SEQUENCE_NUMBER = 16, IMPLEMENTATION_ID = 20, LVI_CHARSET = 52, LOGICAL_VOLUME_ID = 116,
                   LVI_IMPLEMENTATION_ID = 352, SIZE = 512;
}
namespace pdx {  // Partition Descriptor (3/10.5)
constexpr uint32_t SEQUENCE_NUMBER = 16, FLAGS = 20, IMPLEMENTATION_ID = 196, SIZE = 512;
constexpr uint32_t ACCESS_OVERWRITABLE = 4;
constexpr uint16_t FLAG_ALLOCATED = 1;
}  // namespace pdx
namespace lvdx {  // Logical Volume Descriptor (3/10.6), type 1 partition map (3/10.7.2)
constexpr uint32_t SEQUENCE_NUMBER = 16, DESCRIPTOR_CHARSET = 20, VOLUME_ID = 84;
constexpr uint32_t MAP_TYPE = 0, MAP_LENGTH = 1, MAP_VOLUME_SEQUENCE = 2, MAP_PARTITION = 4, MAP_SIZE = 6;
}  // namespace lvdx
namespace usdx {  // Unallocated Space Descriptor (3/10.8)
constexpr uint32_t SEQUENCE_NUMBER = 16, COUNT = 20, SIZE = 24;
}
constexpr uint32_t TERMINATING_SIZE = 512, ANCHOR_SIZE = 512;
namespace lvidx {  // UDF implementation use of the integrity descriptor (UDF 2.2.6.4)
constexpr uint32_t IU_LENGTH = 46;
}
namespace fsdx {  // File Set Descriptor (4/14.1)
constexpr uint32_t RECORDING_TIME = 16, INTERCHANGE = 28, MAX_INTERCHANGE = 30, CHARSET_LIST = 32,
                   MAX_CHARSET_LIST = 36, LV_CHARSET = 48, LOGICAL_VOLUME_ID = 112, FS_CHARSET = 240,
                   FILE_SET_ID = 304, DOMAIN_ID = 416, SIZE = 512;
}

constexpr uint32_t CHARSPEC_SIZE = 64;
constexpr uint16_t PERMISSIONS_DIRECTORY = 0x14A5 | 0x0800;  // r-x for all, w for the owner

// charspec CS0 (UDF 2.1.2).
void PutCharspec(uint8_t* p) {
    std::memset(p, 0, CHARSPEC_SIZE);
    std::memcpy(p + 1, "OSTA Compressed Unicode", 23);
}

// dstring of `size` bytes (ECMA-167 1/7.2.12) in OSTA CS0 with compression ID 8.
void PutDstring(uint8_t* p, uint32_t size, const std::string& text) {
    std::memset(p, 0, size);
    if (text.empty()) return;
    size_t n = text.size() < size - 2 ? text.size() : size - 2;
    p[0] = 8;
    std::memcpy(p + 1, text.data(), n);
    p[size - 1] = uint8_t(n + 1);
}

// Entity identifiers (UDF 2.1.5): domain, UDF and implementation forms.
void PutRegid(uint8_t* p, const char* identifier) {
    std::memset(p, 0, ENTITY_ID_SIZE);
    std::memcpy(p + 1, identifier, std::strlen(identifier));
}
void PutDomainId(uint8_t* p) {
    PutRegid(p, "*OSTA UDF Compliant");
    PutLE16(p + 24, UDF_REVISION);
}
void PutUdfId(uint8_t* p, const char* identifier) {
    PutRegid(p, identifier);
    PutLE16(p + 24, UDF_REVISION);
    p[26] = platform::GetPlatformId() == VER_PLATFORM_WIN32_NT ? 6 : 5;
}
void PutImplementationId(uint8_t* p) {
    PutRegid(p, "*quarto mkimage");
    p[24] = platform::GetPlatformId() == VER_PLATFORM_WIN32_NT ? 6 : 5;
}

void FillTag(uint8_t* d, uint16_t identifier, uint32_t length, uint32_t location, uint16_t serial) {
    PutLE16(d + tag::IDENTIFIER, identifier);
    PutLE16(d + tag::VERSION, 3);
    PutLE16(d + tag::SERIAL, serial);
    PutLE16(d + tag::CRC_LENGTH, uint16_t(length - tag::SIZE));
    PutLE32(d + tag::LOCATION, location);
    RefreshDescriptorTag(d);
}

class Image {
public:
    explicit Image(const FormatOptions& o, const ImageLayout& l) : m_options(o), m_layout(l) {
        GetCurrentTimestamp(m_now);
        char hex[17];
        auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(ticks));
        m_volumeSet = std::string(hex) + o.volumeLabel;  // UDF 2.2.2.5: 16 unique characters first
    }
    std::vector<uint8_t>& Block(uint32_t lba) {
        m_blocks.push_back({lba, std::vector<uint8_t>(BLOCK)});
        return m_blocks.back().data;
    }
    void Build();
    DWORD Write(BlockSink& sink);

private:
    void BuildRecognition();
    void BuildSequence(uint32_t start);
    void BuildIntegrity();
    void BuildAnchor(uint32_t lba);
    void BuildPartitionContents();
    uint16_t Serial() const { return m_options.tagSerialNumber; }

    struct Pending {
        uint32_t lba;
        std::vector<uint8_t> data;
    };
    const FormatOptions& m_options;
    ImageLayout m_layout;
    uint8_t m_now[TIMESTAMP_SIZE];
    std::string m_volumeSet;
    std::vector<Pending> m_blocks;
};

void Image::BuildRecognition() {
    const char* ids[] = {"BEA01", "NSR03", "TEA01"};
    for (uint32_t i = 0; i < 3; ++i) {
        auto& b = Block(VRS_START + i);
        b[VSD_TYPE] = 0;
        std::memcpy(&b[VSD_IDENTIFIER], ids[i], 5);
        b[VSD_VERSION] = 1;
    }
}

void Image::BuildSequence(uint32_t start) {
    uint32_t lba = start, number = 1;
    {  // Primary Volume Descriptor: the values the mount requires of a single-volume set.
        uint8_t* d = Block(lba).data();
        PutLE32(d + pvdx::SEQUENCE_NUMBER, number++);
        PutDstring(d + pvdx::VOLUME_ID, 32, m_options.volumeLabel);
        PutLE16(d + pvd::VOLUME_SEQUENCE_NUMBER, 1);
        PutLE16(d + pvd::MAX_VOLUME_SEQUENCE_NUMBER, 1);
        PutLE16(d + pvd::INTERCHANGE_LEVEL, 2);
        PutLE16(d + pvd::MAX_INTERCHANGE_LEVEL, 2);
        PutLE32(d + pvdx::CHARSET_LIST, 1);
        PutLE32(d + pvdx::MAX_CHARSET_LIST, 1);
        PutDstring(d + pvdx::VOLUME_SET_ID, 128, m_volumeSet);
        PutCharspec(d + pvdx::DESCRIPTOR_CHARSET);
        PutCharspec(d + pvdx::EXPLANATORY_CHARSET);
        PutImplementationId(d + pvdx::APPLICATION_ID);
        std::memcpy(d + pvdx::RECORDING_TIME, m_now, TIMESTAMP_SIZE);
        PutImplementationId(d + pvdx::IMPLEMENTATION_ID);
        PutLE16(d + pvd::FLAGS, 0);
        FillTag(d, TAG_PRIMARY_VOLUME, pvdx::SIZE, lba++, Serial());
    }
    {  // Implementation Use Volume Descriptor with the UDF logical volume information.
        uint8_t* d = Block(lba).data();
        PutLE32(d + iuvd::SEQUENCE_NUMBER, number++);
        PutUdfId(d + iuvd::IMPLEMENTATION_ID, "*UDF LV Info");
        PutCharspec(d + iuvd::LVI_CHARSET);
        PutDstring(d + iuvd::LOGICAL_VOLUME_ID, 128, m_options.volumeLabel);
        PutImplementationId(d + iuvd::LVI_IMPLEMENTATION_ID);
        FillTag(d, TAG_IMPLEMENTATION_USE_VOLUME, iuvd::SIZE, lba++, Serial());
    }
    {  // Partition Descriptor: overwritable, an unallocated space bitmap and no table.
        uint8_t* d = Block(lba).data();
        PutLE32(d + pdx::SEQUENCE_NUMBER, number++);
        PutLE16(d + pdx::FLAGS, pdx::FLAG_ALLOCATED);
        PutLE16(d + pd::PARTITION_NUMBER, 0);
        PutRegid(d + pd::CONTENTS, "+NSR03");
        PutLE32(d + pd::UNALLOCATED_BITMAP_LENGTH, m_layout.bitmapBlocks * BLOCK);
        PutLE32(d + pd::UNALLOCATED_BITMAP_POSITION, 0);
        PutLE32(d + pd::ACCESS_TYPE, pdx::ACCESS_OVERWRITABLE);
        PutLE32(d + pd::STARTING_LOCATION, m_layout.partitionStart);
        PutLE32(d + pd::LENGTH, m_layout.partitionLength);
        PutImplementationId(d + pdx::IMPLEMENTATION_ID);
        FillTag(d, TAG_PARTITION, pdx::SIZE, lba++, Serial());
    }
    {  // Logical Volume Descriptor: 2048-byte blocks, one type 1 partition map.
        uint8_t* d = Block(lba).data();
        PutLE32(d + lvdx::SEQUENCE_NUMBER, number++);
        PutCharspec(d + lvdx::DESCRIPTOR_CHARSET);
        PutDstring(d + lvdx::VOLUME_ID, 128, m_options.volumeLabel);
        PutLE32(d + lvd::BLOCK_SIZE, BLOCK);
        PutDomainId(d + lvd::DOMAIN_ID);
        PutLE32(d + lvd::FSD_LENGTH, BLOCK);
        PutLE32(d + lvd::FSD_LOCATION, m_layout.fileSet);
        PutLE32(d + lvd::MAP_TABLE_LENGTH, lvdx::MAP_SIZE);
        PutLE32(d + lvd::PARTITION_MAP_COUNT, 1);
        PutImplementationId(d + lvd::IMPLEMENTATION_ID);
        PutLE32(d + lvd::INTEGRITY_LENGTH, INTEGRITY_BLOCKS * BLOCK);
        PutLE32(d + lvd::INTEGRITY_LOCATION, INTEGRITY_BLOCK);
        uint8_t* map = d + lvd::PARTITION_MAPS;
        map[lvdx::MAP_TYPE] = 1;
        map[lvdx::MAP_LENGTH] = lvdx::MAP_SIZE;
        PutLE16(map + lvdx::MAP_VOLUME_SEQUENCE, 1);
        PutLE16(map + lvdx::MAP_PARTITION, 0);
        FillTag(d, TAG_LOGICAL_VOLUME, lvd::PARTITION_MAPS + lvdx::MAP_SIZE, lba++, Serial());
    }
    {  // Unallocated Space Descriptor: all volume space outside the partition is in use.
        uint8_t* d = Block(lba).data();
        PutLE32(d + usdx::SEQUENCE_NUMBER, number++);
        PutLE32(d + usdx::COUNT, 0);
        FillTag(d, TAG_UNALLOCATED_SPACE, usdx::SIZE, lba++, Serial());
    }
    FillTag(Block(lba).data(), TAG_TERMINATING, TERMINATING_SIZE, lba, Serial());
}

void Image::BuildIntegrity() {
    uint8_t* d = Block(m_layout.integrity).data();
    std::memcpy(d + lvid::RECORDING_TIME, m_now, TIMESTAMP_SIZE);
    PutLE32(d + lvid::INTEGRITY_TYPE, lvid::TYPE_CLOSE);
    PutLE64(d + lvid::UNIQUE_ID, FIRST_UNIQUE_ID);
    PutLE32(d + lvid::PARTITION_COUNT, 1);
    PutLE32(d + lvid::IMPLEMENTATION_USE_LENGTH, lvidx::IU_LENGTH);
    PutLE32(d + lvid::FREE_SPACE_TABLE, m_layout.partitionLength - m_layout.usedBlocks);
    PutLE32(d + lvid::FREE_SPACE_TABLE + 4, m_layout.partitionLength);
    uint8_t* iu = d + lvid::FREE_SPACE_TABLE + 8;
    PutImplementationId(iu + lvid::IU_IMPLEMENTATION_ID);
    PutLE32(iu + lvid::IU_FILES, 0);
    PutLE32(iu + lvid::IU_DIRECTORIES, 1);  // the root
    PutLE16(iu + lvid::IU_MIN_READ, UDF_REVISION);
    PutLE16(iu + lvid::IU_MIN_WRITE, UDF_REVISION);
    PutLE16(iu + lvid::IU_MAX_WRITE, UDF_REVISION);
    FillTag(d, TAG_INTEGRITY, lvid::FREE_SPACE_TABLE + 8 + lvidx::IU_LENGTH, m_layout.integrity, Serial());
    FillTag(Block(m_layout.integrity + 1).data(), TAG_TERMINATING, TERMINATING_SIZE, m_layout.integrity + 1,
            Serial());
}

void Image::BuildAnchor(uint32_t lba) {
    uint8_t* d = Block(lba).data();
    PutLE32(d + avdp::MAIN_LENGTH, VDS_BLOCKS * BLOCK);
    PutLE32(d + avdp::MAIN_LOCATION, MAIN_VDS);
    PutLE32(d + avdp::RESERVE_LENGTH, VDS_BLOCKS * BLOCK);
    PutLE32(d + avdp::RESERVE_LOCATION, m_layout.reserveSequence);
    FillTag(d, TAG_ANCHOR, ANCHOR_SIZE, lba, Serial());
}

void Image::BuildPartitionContents() {
    const uint32_t base = m_layout.partitionStart;
    {  // Space Bitmap Descriptor (4/14.12): a set bit is a free block. Its CRC covers the two
        // counts only (UDF 2.00 2.3.1.2), as the descriptor may be far longer than a tag's
        // 16-bit CRC length can express.
        uint32_t bits = m_layout.partitionLength, bytes = (bits + 7) / 8;
        std::vector<uint8_t> sbd(size_t(m_layout.bitmapBlocks) * BLOCK);
        PutLE32(&sbd[sbd::NUMBER_OF_BITS], bits);
        PutLE32(&sbd[sbd::NUMBER_OF_BYTES], bytes);
        for (uint32_t b = m_layout.usedBlocks; b < bits; ++b)
            sbd[sbd::BITMAP + b / 8] |= uint8_t(1u << (b % 8));
        FillTag(sbd.data(), TAG_SPACE_BITMAP, tag::SIZE + 8, 0, Serial());
        for (uint32_t i = 0; i < m_layout.bitmapBlocks; ++i) {
            auto& b = Block(base + i);
            std::memcpy(b.data(), &sbd[size_t(i) * BLOCK], BLOCK);
        }
    }
    {  // File Set Descriptor.
        uint8_t* d = Block(base + m_layout.fileSet).data();
        std::memcpy(d + fsdx::RECORDING_TIME, m_now, TIMESTAMP_SIZE);
        PutLE16(d + fsdx::INTERCHANGE, 3);
        PutLE16(d + fsdx::MAX_INTERCHANGE, 3);
        PutLE32(d + fsdx::CHARSET_LIST, 1);
        PutLE32(d + fsdx::MAX_CHARSET_LIST, 1);
        PutCharspec(d + fsdx::LV_CHARSET);
        PutDstring(d + fsdx::LOGICAL_VOLUME_ID, 128, m_options.volumeLabel);
        PutCharspec(d + fsdx::FS_CHARSET);
        PutDstring(d + fsdx::FILE_SET_ID, 32, m_options.volumeLabel);
        PutLE32(d + fsd::ROOT_ICB_LENGTH, BLOCK);
        PutLE32(d + fsd::ROOT_ICB_LOCATION, m_layout.rootEntry);
        PutDomainId(d + fsdx::DOMAIN_ID);
        FillTag(d, TAG_FILE_SET, fsdx::SIZE, m_layout.fileSet, Serial());
    }
    // The parent entry of the root (4/14.4): a directory, its own parent, no name.
    uint8_t parent[40] = {};
    PutLE16(parent + fid::VERSION, 1);
    parent[fid::CHARACTERISTICS] = fid::CHAR_DIRECTORY | fid::CHAR_PARENT;
    PutLE32(parent + fid::ICB_LENGTH, BLOCK);
    PutLE32(parent + fid::ICB_LOCATION, m_layout.rootEntry);
    uint32_t parentLength = CalcFidLength("", nullptr);
    static_assert(sizeof parent == 40);
    {  // Root File Entry (4/14.9): a directory of one extent.
        uint8_t* d = Block(base + m_layout.rootEntry).data();
        bool embedded = m_options.embeddedRoot;
        InitIcbTag(d + fe::ICB_TAG, fe::TYPE_DIRECTORY, embedded ? icb::AD_EMBEDDED : icb::AD_SHORT);
        PutLE32(d + fe::UID, 0xFFFFFFFF);
        PutLE32(d + fe::GID, 0xFFFFFFFF);
        PutLE32(d + fe::PERMISSIONS, PERMISSIONS_DIRECTORY);
        PutLE16(d + fe::LINK_COUNT, 1);
        PutLE64(d + fe::INFORMATION_LENGTH, parentLength);
        PutLE64(d + fe::BLOCKS_RECORDED, embedded ? 0 : 1);
        std::memcpy(d + fe::ACCESS_TIME, m_now, TIMESTAMP_SIZE);
        std::memcpy(d + fe::MODIFICATION_TIME, m_now, TIMESTAMP_SIZE);
        std::memcpy(d + fe::ATTRIBUTE_TIME, m_now, TIMESTAMP_SIZE);
        PutLE32(d + fe::CHECKPOINT, 1);
        PutImplementationId(d + fe::IMPLEMENTATION_ID);
        PutLE64(d + fe::UNIQUE_ID, 0);
        PutLE32(d + fe::L_EA, 0);
        uint8_t* ad = d + fe::FIXED_SIZE;
        if (embedded) {
            PutLE32(d + fe::L_AD, parentLength);
            std::memcpy(ad, parent, parentLength);
            FillTag(ad, TAG_FILE_IDENTIFIER, parentLength, m_layout.rootEntry, Serial());
        } else {
            PutLE32(d + fe::L_AD, 8);
            PutLE32(ad, parentLength);
            PutLE32(ad + 4, m_layout.rootDirectory);
        }
        FillTag(d, TAG_FILE_ENTRY, fe::FIXED_SIZE + GetLE32(d + fe::L_AD), m_layout.rootEntry, Serial());
    }
    if (!m_options.embeddedRoot) {
        uint8_t* d = Block(base + m_layout.rootDirectory).data();
        std::memcpy(d, parent, parentLength);
        FillTag(d, TAG_FILE_IDENTIFIER, parentLength, m_layout.rootDirectory, Serial());
    }
}

void Image::Build() {
    BuildRecognition();
    BuildSequence(MAIN_VDS);
    BuildSequence(m_layout.reserveSequence);
    BuildIntegrity();
    BuildAnchor(FIRST_ANCHOR);
    BuildAnchor(m_layout.lastBlock - ANCHOR_GAP);
    BuildAnchor(m_layout.lastBlock);
    BuildPartitionContents();
}

DWORD Image::Write(BlockSink& sink) {
    for (const auto& b : m_blocks)
        for (uint32_t i = 0; i < b.data.size() / BLOCK; ++i)
            if (DWORD error = sink.Write(b.lba + i, b.data.data() + size_t(i) * BLOCK)) return error;
    return sink.Flush();
}

// The image file's sink: each block at its offset. The last anchor is the last block, so
// the file ends up exactly totalBlocks long and everything not written reads back as zero.
class FileSink : public BlockSink {
public:
    explicit FileSink(platform::FileHandle file) : m_file(file) {}
    DWORD Write(uint32_t lba, const uint8_t* block) override {
        return platform::FileWriteAt(m_file, uint64_t(lba) * BLOCK, block, BLOCK);
    }
    DWORD Flush() override { return platform::FileFlush(m_file); }

private:
    platform::FileHandle m_file;
};

bool ValidOptions(const FormatOptions& options) {
    return options.totalBlocks >= MIN_FORMAT_BLOCKS && options.totalBlocks <= 0x100000000ull &&
           options.volumeLabel.size() <= 30;
}

}  // namespace

ImageLayout DescribeLayout(uint64_t totalBlocks, bool embeddedRoot) {
    ImageLayout l{};
    l.lastBlock = uint32_t(totalBlocks - 1);
    l.mainSequence = MAIN_VDS;
    // The reserve sequence lies behind the partition, on the first ECC block after the
    // anchor at last - 256, so that the two sequences are far apart on the disc (readers
    // also take the volume's end from it).
    l.reserveSequence = (l.lastBlock - ANCHOR_GAP + 1 + 15) / 16 * 16;
    l.sequenceBlocks = VDS_BLOCKS;
    l.integrity = INTEGRITY_BLOCK;
    l.partitionStart = PARTITION_START;
    l.partitionLength = l.lastBlock - ANCHOR_GAP - PARTITION_START;
    uint64_t descriptorBytes = sbd::BITMAP + (uint64_t(l.partitionLength) + 7) / 8;
    l.bitmapBlocks = uint32_t((descriptorBytes + BLOCK - 1) / BLOCK);
    l.fileSet = l.bitmapBlocks;
    l.rootEntry = l.fileSet + 1;
    l.rootDirectory = l.rootEntry + 1;
    l.usedBlocks = embeddedRoot ? l.rootEntry + 1 : l.rootDirectory + 1;
    return l;
}

DWORD FormatVolume(BlockSink& sink, const FormatOptions& options) {
    if (!ValidOptions(options)) return ERROR_INVALID_PARAMETER;
    ImageLayout layout = DescribeLayout(options.totalBlocks, options.embeddedRoot);
    Image image(options, layout);
    image.Build();
    return image.Write(sink);
}

DWORD FormatImage(const std::string& path, const FormatOptions& options) {
    if (!ValidOptions(options)) return ERROR_INVALID_PARAMETER;
    DWORD error = 0;
    platform::FileHandle file =
        platform::FileCreate(platform::LocalPathFromBytes(path), GENERIC_READ | GENERIC_WRITE, 0,
                             options.replace ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, error);
    if (file == platform::kInvalidFile) return error ? error : ERROR_GEN_FAILURE;
    FileSink sink(file);
    error = FormatVolume(sink, options);
    DWORD closeError = platform::FileClose(file);
    return error ? error : closeError;
}

}  // namespace mastering
