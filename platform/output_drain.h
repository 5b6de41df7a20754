#pragma once

// Output nobody shows any more: what a task's background children write to
// the pipe or pseudo-terminal of a program that has ended or stopped. It is
// read and dropped, so a writer never blocks on a full buffer or dies of a
// broken pipe, until the last writer closes its end.

#include <memory>

#include "platform/host_descriptor.h"

namespace host {

// A descriptor the shell keeps open for a task; closed when the last owner
// lets go of it.
class TaskOutput {
  public:
    explicit TaskOutput(int descriptor) : descriptor_(descriptor) {}
    ~TaskOutput();
    TaskOutput(const TaskOutput&) = delete;
    TaskOutput& operator=(const TaskOutput&) = delete;

    int Descriptor() const { return descriptor_.Get(); }

    // From now on the output is read and dropped in the background.
    void Drop();
    // The background reading stops before this returns: the shell reads the
    // output itself again.
    void Reclaim();

  private:
    HostDescriptor descriptor_;
};

// Part of the process's end: the background reading stops and its thread is
// joined; output dropped after this is no longer read.
void StopOutputDrain();

}  // namespace host
