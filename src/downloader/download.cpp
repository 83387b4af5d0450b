#include "downloader/download.h"
