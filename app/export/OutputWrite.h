#pragma once

// What one write of an output that goes on through a run (the CSV rows, the metrics file) came to. A
// failure is said once, the moment it happens (JustFailed); the run goes on with its other outputs and
// ends with status 1 (lost() of the writer).
enum class OutputWrite
{
    Written,
    JustFailed,    // this write failed, the first to: say it now, with the writer's reason()
    AlreadyFailed, // an earlier write failed and was said; this one was not attempted, or failed again
};
