#include "services/TextCodec.h"

#include <wx/init.h>

#include <gtest/gtest.h>

// One wxWidgets initialisation for the whole test binary, as the program has one for its run.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer initializer;
    if (!initializer.IsOk())
        return 1;
    TextCodec::install();
    return RUN_ALL_TESTS();
}
