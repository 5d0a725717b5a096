#include "recorder/version.h"

#ifndef QUARTO_LIBRARY_VERSION
#define QUARTO_LIBRARY_VERSION "unknown"
#endif

const char* QuartoVersion() { return QUARTO_LIBRARY_VERSION; }
