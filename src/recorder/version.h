// The version of the library, as the build gave it ("1.0.0"): tools print it beside their own.
#pragma once

const char* QuartoVersion();
