// The disc's health for status: the spare-area figures of a DVD-RAM disc.
#pragma once

#include <nlohmann/json.hpp>

#include "recorder/recorder.h"

// Asks the drive for the spare-area information (READ DVD STRUCTURE format 0Ah) of a DVD-RAM
// disc in it, leaving the last failed command the status shows as it was. Null when the drive
// has no DVD-RAM disc or does not answer.
nlohmann::json AskSpareArea(CQuartoRecorder& r);
// The status line of those figures ("spare area ..."), or "" when there are none.
std::string SpareAreaLine(const nlohmann::json& spare);
