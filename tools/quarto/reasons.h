// Words for the reasons the library gives beside a code: the disc field it refused and its
// value, and the block it was read from.
#pragma once

#include <cstdint>
#include <string>

#include "udf/reason.h"

// The field's name as the standards call it: "PVD InterchangeLevel".
const char* FieldName(udf::Field field);
// "PVD InterchangeLevel 3", with " at block N" when a block is given; empty for Field::None.
std::string DescribeReason(const udf::Reason& reason, bool hasBlock = false, uint32_t block = 0);
