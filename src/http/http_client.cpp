#include "http/http_client.h"
