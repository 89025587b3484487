#pragma once

#include "app/run/TestParams.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Reads one numeric answer line of at most bufferSize - 1 characters from in; a longer line's rest is
// consumed, so the next prompt reads its own answer. True, with field set, when the answer is a
// decimal number that fits 32 bits; field is left alone otherwise.
bool readNumber(uint32_t& field, std::size_t bufferSize, std::FILE* in);

// The six prompts on out, answers from in; an empty or unusable answer takes the default. out is
// flushed before every read, so each prompt shows before its answer is awaited. A UTF-8 byte-order mark
// at the start of in is skipped. False, after the first prompt, when in is UTF-16 text (it starts with
// the mark FF FE or FE FF): no answer is taken from it.
bool askTestParams(TestParams& params, std::FILE* in, std::FILE* out);
