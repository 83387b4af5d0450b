#include "crawler/link_kind.h"
