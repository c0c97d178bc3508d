#include "platform/formatsettings.h"
