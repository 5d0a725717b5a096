// Words for the reasons the library gives beside a code: the disc field it refused and its
// value, and the block it was read from.
#pragma once

#include <cstdint>
#include <string>

#include "platform/reason.h"

// The field's name as the standards call it: "PVD InterchangeLevel".
const char* FieldName(udf::Field field);
// "PVD InterchangeLevel 3", with " at drive block N" or " at block N of the partition (drive
// block M)" when a block is given (the drive block where it is known); empty for Field::None.
std::string DescribeReason(const udf::Reason& reason, const udf::BlockAddress* block = nullptr);
// A block or a run of count blocks in its address space: "drive block 273", "drive blocks
// 20-29 (10)", "block 1 of the partition (drive block 273)", "blocks 1-3 (3) of the partition
// (drive blocks 273-275)".
std::string BlockWords(const udf::BlockAddress& at, uint32_t count = 1);

// What an entry of this ICB file type is (ECMA-167 4/14.6.6): "a symbolic link", "a FIFO";
// empty for the types of files (0, 5, 249).
std::string FileTypeWords(uint8_t fileType);

struct CheckFinding;
enum class CheckWhat : uint8_t;
struct RepairAction;
struct RepairProblem;

// The words of what the check found, as one table: a sentence with the finding's figures in
// place of {found}, {expected} and {other} (the other file's path).
const char* CheckWhatWords(CheckWhat what);
// "integrity descriptor free space 12, bitmap 10".
std::string FindingWords(const CheckFinding& finding);
// The finding's path, "(volume structures)" for their blocks; empty when none.
std::string FindingPath(const CheckFinding& finding);
// "free-space-mismatch: integrity descriptor free space 12, bitmap 10", the path after the issue.
std::string DescribeFinding(const CheckFinding& finding);
// "free 3 block(s) nothing references".
std::string DescribeRepairAction(const RepairAction& action);
// "/DVD_RTAV: directory longer than its block; not repaired".
std::string DescribeRepairProblem(const RepairProblem& problem);
