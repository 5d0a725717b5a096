// Offsets of the on-disc fields the library reads and writes (ECMA-167 3rd edition as
// profiled by OSTA UDF 2.00). Every field is read through the byte-order helpers of
// platform/bytes.h at one of these offsets.
#pragma once

#include <cstdint>

namespace udf {

// UDF revision 2.00 (BCD), recorded in the domain and implementation identifiers and as the
// minimum and maximum revisions of the integrity descriptor.
constexpr uint16_t UDF_REVISION = 0x0200;
// UDF 2.01, the corrigendum of 2.00 with the same structures: volumes that require it for
// reading or writing are read and written; what the library writes into one keeps it 2.01.
constexpr uint16_t UDF_REVISION_2_01 = 0x0201;

// Tag identifiers (ECMA-167 3/7.2.1, 4/7.2.1).
constexpr uint16_t TAG_PRIMARY_VOLUME = 1;
constexpr uint16_t TAG_ANCHOR = 2;
constexpr uint16_t TAG_VOLUME_POINTER = 3;
constexpr uint16_t TAG_IMPLEMENTATION_USE_VOLUME = 4;
constexpr uint16_t TAG_PARTITION = 5;
constexpr uint16_t TAG_LOGICAL_VOLUME = 6;
constexpr uint16_t TAG_UNALLOCATED_SPACE = 7;
constexpr uint16_t TAG_TERMINATING = 8;
constexpr uint16_t TAG_INTEGRITY = 9;
constexpr uint16_t TAG_FILE_SET = 256;
constexpr uint16_t TAG_FILE_IDENTIFIER = 257;
constexpr uint16_t TAG_FILE_ENTRY = 261;
constexpr uint16_t TAG_EXTENDED_ATTRIBUTE_HEADER = 262;
constexpr uint16_t TAG_SPACE_BITMAP = 264;
constexpr uint16_t TAG_EXTENDED_FILE_ENTRY = 266;

// Descriptor tag (ECMA-167 3/7.2), 16 bytes.
namespace tag {
constexpr uint32_t IDENTIFIER = 0, VERSION = 2, CHECKSUM = 4, RESERVED = 5, SERIAL = 6, CRC = 8,
                   CRC_LENGTH = 10, LOCATION = 12, SIZE = 16;
}

// Anchor Volume Descriptor Pointer (ECMA-167 3/10.2).
namespace avdp {
constexpr uint32_t MAIN_LENGTH = 16, MAIN_LOCATION = 20, RESERVE_LENGTH = 24, RESERVE_LOCATION = 28;
}

// Primary Volume Descriptor (ECMA-167 3/10.1).
namespace pvd {
constexpr uint32_t VOLUME_SEQUENCE_NUMBER = 56, MAX_VOLUME_SEQUENCE_NUMBER = 58, INTERCHANGE_LEVEL = 60,
                   MAX_INTERCHANGE_LEVEL = 62, FLAGS = 488;
}

// Logical Volume Descriptor (ECMA-167 3/10.6).
namespace lvd {
constexpr uint32_t BLOCK_SIZE = 212, DOMAIN_ID = 216, FSD_LENGTH = 248, FSD_LOCATION = 252,
                   MAP_TABLE_LENGTH = 264, PARTITION_MAP_COUNT = 268, IMPLEMENTATION_ID = 272,
                   INTEGRITY_LENGTH = 432, INTEGRITY_LOCATION = 436, PARTITION_MAPS = 440;
// Type 1 partition map (3/10.7.2), relative to its start.
constexpr uint32_t MAP_TYPE = 0, MAP_LENGTH = 1, MAP_VOLUME_SEQUENCE_NUMBER = 2, MAP_PARTITION_NUMBER = 4,
                   MAP_TYPE1_SIZE = 6;
// Type 2 partition map (3/10.7.3): its Partition Type Identifier (an entity identifier).
constexpr uint32_t MAP_TYPE2_IDENTIFIER = 4;
}  // namespace lvd

// Partition Descriptor (ECMA-167 3/10.5) with its Partition Header Descriptor (4/14.3).
namespace pd {
constexpr uint32_t PARTITION_NUMBER = 22, CONTENTS = 24, UNALLOCATED_TABLE_LENGTH = 56,
                   UNALLOCATED_TABLE_POSITION = 60, UNALLOCATED_BITMAP_LENGTH = 64,
                   UNALLOCATED_BITMAP_POSITION = 68, ACCESS_TYPE = 184, STARTING_LOCATION = 188, LENGTH = 192;
// The header's freed-space table and bitmap (short_ad lengths).
constexpr uint32_t FREED_TABLE_LENGTH = 80, FREED_BITMAP_LENGTH = 88;
// AccessType values of a partition the library may write (3/10.5.7).
constexpr uint32_t ACCESS_REWRITABLE = 3, ACCESS_OVERWRITABLE = 4;
}  // namespace pd

// Logical Volume Integrity Descriptor (ECMA-167 3/10.10); N = NumberOfPartitions.
namespace lvid {
constexpr uint32_t RECORDING_TIME = 16, INTEGRITY_TYPE = 28, NEXT_LENGTH = 32, NEXT_LOCATION = 36,
                   UNIQUE_ID = 40, PARTITION_COUNT = 72, IMPLEMENTATION_USE_LENGTH = 76,
                   FREE_SPACE_TABLE = 80;
// Offsets after the two tables, relative to 80 + 8N (UDF 2.00 2.2.6.4).
constexpr uint32_t IU_IMPLEMENTATION_ID = 0, IU_FILES = 32, IU_DIRECTORIES = 36, IU_MIN_READ = 40,
                   IU_MIN_WRITE = 42, IU_MAX_WRITE = 44;
constexpr uint32_t TYPE_OPEN = 0, TYPE_CLOSE = 1;
}  // namespace lvid
// The lowest Unique ID a file may carry: 0-15 are reserved (UDF 2.00 3.2.1.1).
constexpr uint64_t FIRST_UNIQUE_ID = 16;

// File Set Descriptor (ECMA-167 4/14.1).
namespace fsd {
constexpr uint32_t DOMAIN_ID = 416;
constexpr uint32_t ROOT_ICB_LENGTH = 400, ROOT_ICB_LOCATION = 404;
constexpr uint32_t SYSTEM_STREAM_DIRECTORY_ICB = 464;  // long_ad (UDF 2.00 2.3.2)
}  // namespace fsd

// ICB tag (ECMA-167 4/14.6), 20 bytes, at File Entry offset 16.
namespace icb {
constexpr uint32_t PRIOR_ENTRIES = 0, STRATEGY_TYPE = 4, STRATEGY_PARAMETER = 6, MAX_ENTRIES = 8,
                   FILE_TYPE = 11, PARENT_LOCATION = 12, FLAGS = 18, SIZE = 20;
constexpr uint16_t AD_SHORT = 0, AD_LONG = 1, AD_EXTENDED = 2, AD_EMBEDDED = 3, AD_MASK = 3;
}  // namespace icb

// File Entry (ECMA-167 4/14.9).
namespace fe {
constexpr uint32_t ICB_TAG = 16, ICB_FLAGS = 34, UID = 36, GID = 40, PERMISSIONS = 44, LINK_COUNT = 48,
                   RECORD_FORMAT = 50, RECORD_DISPLAY = 51, RECORD_LENGTH = 52, INFORMATION_LENGTH = 56,
                   BLOCKS_RECORDED = 64, ACCESS_TIME = 72, MODIFICATION_TIME = 84, ATTRIBUTE_TIME = 96,
                   CHECKPOINT = 108, EA_ICB = 112, IMPLEMENTATION_ID = 128, UNIQUE_ID = 160, L_EA = 168,
                   L_AD = 172, FIXED_SIZE = 176;
constexpr uint8_t TYPE_DIRECTORY = 4;
constexpr uint8_t TYPE_STREAM_DIRECTORY = 13;  // UDF 2.00 2.3.5.2
}  // namespace fe

// Extended File Entry (ECMA-167 4/14.17): the File Entry's fields with an object size,
// a creation time and a stream directory added. Other writers record it (the library reads
// it and writes only File Entries); fields not listed are at the File Entry's offsets.
namespace efe {
constexpr uint32_t OBJECT_SIZE = 64, BLOCKS_RECORDED = 72, MODIFICATION_TIME = 92, EA_ICB = 136,
                   STREAM_ICB = 152, UNIQUE_ID = 200, L_EA = 208, L_AD = 212, FIXED_SIZE = 216;
}  // namespace efe

// File Identifier Descriptor (ECMA-167 4/14.4).
namespace fid {
constexpr uint32_t VERSION = 16, CHARACTERISTICS = 18, L_FI = 19, ICB = 20, ICB_LENGTH = 20,
                   ICB_LOCATION = 24, ICB_PARTITION = 28, ICB_IMPL_FLAGS = 30, ICB_UNIQUE_ID = 32, L_IU = 36,
                   FIXED_SIZE = 38;
constexpr uint8_t CHAR_HIDDEN = 1, CHAR_DIRECTORY = 2, CHAR_DELETED = 4, CHAR_PARENT = 8;
}  // namespace fid

// Allocation descriptors (ECMA-167 4/14.14.1, 4/14.14.2): the length word and the position
// a short_ad and a long_ad (an ICB) begin with; a long_ad's partition reference follows.
namespace ad {
constexpr uint32_t LENGTH = 0, POSITION = 4, PARTITION = 8;
}  // namespace ad

// Space Bitmap Descriptor (ECMA-167 4/14.12).
namespace sbd {
constexpr uint32_t NUMBER_OF_BITS = 16, NUMBER_OF_BYTES = 20, BITMAP = 24;
}

// Timestamp (ECMA-167 1/7.3), 12 bytes; entity identifier (1/7.4), 32 bytes.
constexpr uint32_t TIMESTAMP_SIZE = 12;
constexpr uint32_t ENTITY_ID_SIZE = 32;
// Entity identifier (ECMA-167 1/7.4): Flags, Identifier, Identifier Suffix; the UDF suffixes
// (UDF 2.00 2.1.5.3).
namespace regid {
constexpr uint32_t FLAGS = 0, IDENTIFIER = 1, IDENTIFIER_SIZE = 23, SUFFIX = 24, SUFFIX_SIZE = 8;
constexpr uint32_t SUFFIX_REVISION = 24, SUFFIX_OS_CLASS = 26;  // UDF identifier suffix
constexpr uint32_t IMPL_OS_CLASS = 24;                          // implementation identifier suffix
}  // namespace regid
// A domain identifier's suffix (UDF 2.1.5.3): the UDF revision and the domain flags, bit 0
// hard write-protect, bit 1 soft write-protect.
namespace domain {
constexpr uint32_t IDENTIFIER = 1, SUFFIX_REVISION = 24, SUFFIX_FLAGS = 26;
constexpr uint8_t HARD_WRITE_PROTECT = 1, SOFT_WRITE_PROTECT = 2;
}  // namespace domain

// Related offsets tied together: each field follows the one before it as the clauses lay
// them out, so a mistyped offset does not compile.
static_assert(tag::LOCATION + 4 == tag::SIZE);
static_assert(fid::ICB_LOCATION == fid::ICB + ad::POSITION && fid::ICB_PARTITION == fid::ICB + ad::PARTITION);
static_assert(avdp::RESERVE_LOCATION == avdp::MAIN_LOCATION + 8);
static_assert(lvd::PARTITION_MAPS == lvd::INTEGRITY_LOCATION + 4 && lvd::FSD_LOCATION == lvd::FSD_LENGTH + 4);
static_assert(pd::LENGTH == pd::STARTING_LOCATION + 4 &&
              pd::UNALLOCATED_BITMAP_POSITION == pd::UNALLOCATED_BITMAP_LENGTH + 4);
static_assert(lvid::FREE_SPACE_TABLE == lvid::IMPLEMENTATION_USE_LENGTH + 4 &&
              lvid::NEXT_LOCATION == lvid::NEXT_LENGTH + 4);
static_assert(lvid::IU_MIN_WRITE == lvid::IU_MIN_READ + 2 && lvid::IU_FILES == ENTITY_ID_SIZE);
static_assert(fsd::ROOT_ICB_LOCATION == fsd::ROOT_ICB_LENGTH + 4);
static_assert(fe::ICB_TAG + icb::SIZE == fe::UID && fe::ICB_FLAGS == fe::ICB_TAG + icb::FLAGS);
static_assert(fe::MODIFICATION_TIME == fe::ACCESS_TIME + TIMESTAMP_SIZE &&
              fe::ATTRIBUTE_TIME == fe::MODIFICATION_TIME + TIMESTAMP_SIZE &&
              fe::CHECKPOINT == fe::ATTRIBUTE_TIME + TIMESTAMP_SIZE);
static_assert(fe::UNIQUE_ID == fe::IMPLEMENTATION_ID + ENTITY_ID_SIZE && fe::L_EA == fe::UNIQUE_ID + 8 &&
              fe::L_AD == fe::L_EA + 4 && fe::FIXED_SIZE == fe::L_AD + 4);
static_assert(fid::ICB_LOCATION == fid::ICB + 4 && fid::ICB_PARTITION == fid::ICB + 8 &&
              fid::ICB_UNIQUE_ID == fid::ICB + 12 && fid::L_IU == fid::ICB + 16 &&
              fid::FIXED_SIZE == fid::L_IU + 2);
static_assert(sbd::BITMAP == sbd::NUMBER_OF_BYTES + 4);
static_assert(regid::SUFFIX == regid::IDENTIFIER + regid::IDENTIFIER_SIZE &&
              regid::SUFFIX + regid::SUFFIX_SIZE == ENTITY_ID_SIZE &&
              domain::IDENTIFIER == regid::IDENTIFIER && domain::SUFFIX_FLAGS > regid::SUFFIX);

}  // namespace udf
