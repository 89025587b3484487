#include "services/DirHelper.h"

#include <gtest/gtest.h>
