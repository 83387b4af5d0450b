#include "crawler/mirror_path.h"
