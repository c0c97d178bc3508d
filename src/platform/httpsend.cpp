#include "platform/httpsend.h"
