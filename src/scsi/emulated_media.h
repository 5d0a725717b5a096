// Media errors of the emulated DVD-RAM drive, for rehearsing a failing disc: blocks that
// cannot be read, and blocks whose writes are acknowledged but never stored.
//
// Both lists may come in files beside the image, read when the drive opens it:
//   IMAGE.badblocks    reads that touch one of these blocks answer 03h/11h/00h
//                      (unrecovered read error), with the first such block in the sense
//                      data's Information field
//   IMAGE.lostwrites   writes to these blocks report GOOD while the image keeps the bytes
//                      it held before (a write that silently did not reach the medium)
// One drive block number (decimal) or a range FIRST-LAST per line; '#' starts a comment;
// blank lines are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/block_run.h"
#include "platform/win32_codes.h"

// Parses the text of a block list into runs of drive blocks. A line that is not a block
// number or a range FIRST-LAST with FIRST <= LAST, both included (numbers up to 4294967295),
// gives 13 (ERROR_INVALID_DATA), as does a list of more than kMaxBlockListRuns runs. A run
// holds at most 4294967295 blocks: 0-4294967295 leaves out its last block, which no disc has.
constexpr size_t kMaxBlockListRuns = 100000;
DWORD ParseBlockList(const std::string& text, std::vector<BlockRun>& runs);

// Reads the list file at path into runs (left empty when there is no such file). Besides the
// codes of ParseBlockList: 13 for a file larger than 16 MiB, the system's code when the file
// exists and cannot be read.
DWORD LoadBlockListFile(const std::u16string& path, std::vector<BlockRun>& runs);

// The first block of [lba, lba + count) that lies in one of the runs; false when none does.
bool FirstBlockInRuns(const std::vector<BlockRun>& runs, uint32_t lba, uint32_t count, uint32_t& found);
