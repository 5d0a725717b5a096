#include "fine.h"

#include "quarto.h"
#include "udf/layout.h"
#include "volume/volume.h"
