#include "CFtpFile.h"

// The class is header-only; this unit keeps the library's one-source-per-class layout.
