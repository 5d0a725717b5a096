#pragma once

#include "platform/bytes.h"
#include "recorder/recorder.h"
