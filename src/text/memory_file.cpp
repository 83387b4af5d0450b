#include "text/memory_file.h"
