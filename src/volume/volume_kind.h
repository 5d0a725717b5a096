// Valid volumes of kinds the library does not take, told apart from damage: each test below
// looks at structures whose tags were found valid and names the kind by the field that marks
// it (the mount refuses such a volume with RECERR_UNSUPPORTED, the check reports that one
// finding). And the marks of a volume recorded for reading only.
#pragma once

#include "udf/decode.h"
#include "volume/reader.h"

namespace volume {

// A volume recorded with logical blocks of another size than the drive's: an Anchor Volume
// Descriptor Pointer with a valid tag at block 256 of that size (its byte offset 256 x size).
// Value: the size in bytes. None when the drive's own block 256 holds a valid anchor.
udf::Reason OtherBlockSize(const CheckDevice& device);

// The kind a Logical Volume Descriptor's partition maps name: a type 2 map of a virtual,
// sparable or metadata partition, or of another type 2 identifier.
udf::Reason PartitionMapKind(udf::Bytes lvd);

// A Partition Descriptor whose header records free space otherwise than by the unallocated
// space bitmap alone: an unallocated space table, a freed-space table or bitmap.
udf::Reason SpaceKind(udf::Bytes pd);

// A File Entry (or Extended File Entry) recorded under another ICB strategy than 4.
udf::Reason StrategyKind(udf::Bytes entry);

// The write protection a volume records: a partition AccessType other than rewritable or
// overwritable, or the hard or soft write-protect flag of a domain identifier (in the
// Logical Volume Descriptor or the File Set Descriptor, as decoded).
udf::Reason PartitionWriteProtection(udf::Bytes pd);
udf::Reason DomainWriteProtection(const udf::EntityId& domainId);

}  // namespace volume
