#include "services/Logger.h"

#include <gtest/gtest.h>
