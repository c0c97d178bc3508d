#include "platform/htmldocument.h"
