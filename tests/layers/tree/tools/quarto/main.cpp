#include "dvdvr/dvdvr.h"
#include "mastering/formatter.h"
