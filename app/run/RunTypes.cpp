#include "app/run/RunTypes.h"

const char* readerName(RunReader reader)
{
    return reader == RunReader::Prompt ? "prompt" : "sleep";
}

bool tookPlace(RunEnd end)
{
    return end == RunEnd::Completed || end == RunEnd::Interrupted || end == RunEnd::EndedOnErrors;
}
