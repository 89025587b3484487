#pragma once

#include <cstddef>
#include <cstdio>

// An output written a piece at a time (a line, a log message) that must never hold half of one: each
// piece goes in one write straight to the descriptor; when the system takes only a part of it (a full
// disk), a regular file is cut back to where the last whole piece ended, and nothing more is written to
// it, so that what a reader finds is whole up to its end. (A later piece after a gap would read as the
// missing ones' continuation.) A pipe or terminal cannot be cut back: a piece is only lost there.
class WholeLines
{
public:
    // file: open for writing, used only through this from now on (its C library buffer is not used).
    explicit WholeLines(std::FILE* file);

    // False when the piece did not go whole, now or before: the output has stopped (reason()).
    bool write(const char* data, std::size_t size);
    // 0 while every piece went; the system's error (errno) of the first that did not.
    int reason() const { return failure; }
    // The pieces that did not reach the output: the one that failed and every one after it.
    std::size_t lost() const { return piecesLost; }

private:
    std::FILE* file;
    long long wholeEnd; // where the last whole piece ends; -1 where the output cannot be cut back
    int failure = 0;
    std::size_t piecesLost = 0;
};
