#pragma once
// An asymmetric memory barrier. Threads on a hot path order a store before a later load with a
// compiler barrier only; the rare other side calls FlushProcessWriteBuffers, which makes every
// running thread of the process pass a full memory barrier, so that either it sees that
// thread's store or that thread's load sees what it wrote before the call. Built on
// membarrier(2), which some kernels and sandboxes refuse: callers ask first and keep a full
// barrier on the hot path when the answer is no.
namespace platform {

// Registers the process for the flush, once; true when FlushProcessWriteBuffers can be relied on.
bool CanFlushProcessWriteBuffers();
// Every running thread of the process passes a full memory barrier before this returns. False
// when it could not (the registration above failed).
bool FlushProcessWriteBuffers();

}  // namespace platform
