#pragma once

// For a stop signal that ends the program at once (a second Ctrl-C): gives every port that is open the
// settings it had before open and lets go of its exclusive hold, so the line is usable by the next
// program without anyone having to open and close it first. Async-signal-safe on POSIX (tcsetattr and
// ioctl calls on a fixed table, nothing allocated, no lock taken); on Windows it may run on the console
// event's thread. The ports stay open: the program's end closes them.
void releaseOpenPortsNow();
