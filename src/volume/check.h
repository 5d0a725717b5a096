// Consistency check of a UDF volume on a DVD-RAM disc: the engine behind `quarto check`.
//
// The check reads the volume structures through the volume reader (reader.h), the mount's own
// rules, over a read function, and never writes, so it works on a volume the mount refuses (an integrity
// descriptor left open, a damaged sequence) and on whatever a damaged disc holds. Every
// length, count and offset it reads is checked against its buffer in 64-bit arithmetic; a
// structure that cannot be read becomes a finding, never a crash.
//
// What it reports (CheckIssue): blocks referenced by two files or by a file and the volume
// structures (a File Entry named by more FIDs than its link count among them), referenced blocks marked free,
// allocated blocks nothing references (leaked), an integrity descriptor left open, free-space, size, file and
// directory counts that disagree with the bitmap and the directories, FIDs whose File Entry is unreadable,
// broken directories, extents outside the partition, and real-time files (type 249) whose layout breaks the
// writer's rules: every ECC block (16 blocks) that holds recorded data belongs to the file alone, no recorded
// extent crosses a zone boundary, the last extent is an allocated-but-not-recorded run-out.
//
// While the integrity descriptor is open its free-space figure and counts are not expected to
// be current (ECMA-167 3/10.10), so they are compared only on a closed volume.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/block_run.h"
#include "platform/reason.h"
#include "platform/win32_codes.h"
#include "recorder/recorder.h"
#include "volume/check_codes.h"
#include "volume/reader.h"

struct CheckFinding {
    CheckIssue issue{};
    CheckWhat what{};
    uint32_t block = 0;  // first block concerned (0 when none), in the address space below
    uint32_t count = 0;  // blocks concerned (runs are reported once)
    // Where block lies: a block of the partition (the File Set, the bitmap, File Entries,
    // directories and file data), or a drive block (the anchors, the volume descriptor
    // sequences and the integrity sequence).
    udf::BlockAddress::Space space = udf::BlockAddress::Space::Partition;
    std::string path{};       // the file or directory concerned, "/DVD_RTAV/VR_MOVIE.VRO"; empty when none
    std::string otherPath{};  // the other file of a block or File Entry two files use
    bool inVolumeStructures = false;      // the blocks concerned are the volume structures'
    uint64_t found = 0, expected = 0;     // the figure on the disc and the one it should be
    udf::Field field = udf::Field::None;  // the field concerned, when one is
    uint64_t value = 0;                   // the value it holds
    // An unreadable File Entry whose FID carries a Unique ID the open integrity descriptor
    // does not count as handed out: the FID of a create that stopped before its entry.
    bool unissuedId = false;
};

struct CheckedFile {
    std::string path;         // "/DVD_RTAV/VR_MOVIE.VRO"
    bool directory = false;   // a directory (or the system stream directory)
    bool stream = false;      // in the system stream directory: not counted as a file
    uint8_t fileType = 0;     // ICB tag file type (4 directory, 5 ordinary, 249 real-time)
    uint32_t entryBlock = 0;  // partition-relative block of the File Entry
    uint64_t informationLength = 0;
    uint64_t blocksRecorded = 0;
    uint16_t allocationType = 0;       // 0 short, 1 long, 2 extended, 3 embedded
    std::vector<udf::Extent> extents;  // in File Entry order (long and extended descriptors too)
    std::vector<uint32_t> chain;       // blocks of its Allocation Extent Descriptors, in chain order
    std::vector<uint8_t> embedded;     // the data of an embedded file
    uint64_t uniqueId = 0;             // of the File Entry
    uint16_t linkCount = 0;            // of the File Entry
    // The FID that named it: the logical block its tag names and its offset in the
    // directory's data (the root, named by the File Set Descriptor, has none: fidBlock 0,
    // fidOffset UINT32_MAX).
    uint32_t fidBlock = 0, fidOffset = UINT32_MAX;
};

struct CheckReport {
    bool recognised = false;  // the volume structures were found and the walk ran
    uint32_t blockLength = 0;
    uint32_t partitionStart = 0;  // physical block of partition block 0
    uint32_t partitionLength = 0;
    uint32_t numberOfBits = 0;  // of the space bitmap
    uint32_t freeBlocks = 0;    // set bits of the space bitmap
    bool integrityOpen = false;
    uint32_t integrityFreeSpace = 0, integritySize = 0;
    uint32_t integrityFiles = 0, integrityDirectories = 0;
    uint32_t filesFound = 0, directoriesFound = 0;
    bool recordingDirectory = false;  // "/DVD_RTAV" present as a directory
    std::vector<CheckedFile> files;   // every directory and file reached, the root first
    // The volume structures as the disc describes them, as runs {first drive address, blocks}:
    // recognition sequence, anchors, both volume descriptor sequences, integrity extents, space
    // bitmap and File Set extent (what a surface scan reads besides the files).
    std::vector<BlockRun> structureBlocks;
    std::vector<CheckFinding> findings;
    bool findingsTruncated = false;  // more findings than the report keeps
    // Whether the walk finished, so that every block a file or a volume structure references
    // is known (and compared with the bitmap).
    bool referencesComplete = false;
    // Per partition block, whether a file or a volume structure references it; empty when
    // the walk did not finish (the references are then incomplete) and for CheckDetail::Findings.
    std::vector<uint8_t> referenced;  // 1: referenced

    bool Clean() const { return findings.empty(); }
    bool Has(CheckIssue issue) const;
    const CheckedFile* Find(const std::string& path) const;
};

// What a check's report holds besides its findings, files and figures: Full gives the
// per-block referenced table too; Findings leaves it empty (a mount's proof needs only the
// findings, and the table is a byte per block of the partition).
enum class CheckDetail { Full, Findings };

// Checks the volume on the device. Never throws for anything the disc holds; a volume that
// cannot be recognised gives recognised = false and a VolumeUnreadable finding.
CheckReport CheckVolume(const CheckDevice& device, CheckDetail detail = CheckDetail::Full);

// Checks the disc in a recorder's drive (state media prepared or higher), reading with
// CQuartoRecorder::ReadBlocks. Writes nothing and changes neither the recorder's state nor
// its buffers. Throws RECERR_WRONG_STATE below media prepared.
CheckReport CheckVolume(CQuartoRecorder& recorder, CheckDetail detail = CheckDetail::Full);
// The read path CheckVolume(recorder) uses, for ReadCheckedFile.
CheckDevice MakeCheckDevice(CQuartoRecorder& recorder);

// Reads the data of a file the check found: recorded extents up to the Information Length,
// extents not recorded as zero bytes. Returns 0, a read error's code, or 1393
// (ERROR_DISK_CORRUPT) when the extents do not hold the Information Length or the length is
// beyond what the check reads (1 GiB).
DWORD ReadCheckedFile(const CheckDevice& device, const CheckReport& report, const CheckedFile& file,
                      std::vector<uint8_t>& data);
