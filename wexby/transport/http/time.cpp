#include "wexby/transport/http/time.h"
