#include "crawler/page_scan.h"
