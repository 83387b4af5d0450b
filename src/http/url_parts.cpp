#include "http/url_parts.h"
