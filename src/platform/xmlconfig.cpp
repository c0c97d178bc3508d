#include "platform/xmlconfig.h"
