#pragma once
// Where a test that runs a program as a process of its own makes it wait, to act on what the
// program leaves at that instant (swap a folder, stop or kill it): the environment variable
// names a pipe (a FIFO), and the program waits until a byte, or the pipe's end, comes through
// it. Opening the pipe's other end tells the test that the program waits there.
namespace platform {

// Waits as above when `variable` is set to a pipe; returns at once when it is unset or empty.
void pauseForTest(const char* variable);

}  // namespace platform
