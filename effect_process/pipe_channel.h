// The process side of the host's two pipes: connecting, single reads and writes, and the thread
// that takes parameter messages from the status pipe.
#pragma once
#include <cstddef>

#include "platform/pipe.h"

// Opens the pipe `name` (for example "tessan-status"), waiting up to 20 s while every instance
// is busy. Returns the handle or kInvalidPipe after printing why.
tessan::platform::PipeHandle connect_pipe(const char* name);

// One read of up to `size` bytes; *got receives the count, *error (optional) the error code.
// Returns the read's success flag.
bool pipe_read(tessan::platform::PipeHandle pipe, void* buffer, size_t size, size_t* got,
               int* error = nullptr);

// Writes `size` bytes. 0 on success, -1 (after printing the error) on failure.
int pipe_write(tessan::platform::PipeHandle pipe, const void* data, size_t size);

// Thread entry: applies every parameter message the host writes on the status pipe until the
// pipe breaks, then clears runFlags so the frame loop ends. `arg` is the FFmInfo. Returns 0.
int ReceiveThreadFunction(void* arg);
