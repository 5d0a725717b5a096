#include "mastering/formatter.h"
#include "volume/volume.h"
