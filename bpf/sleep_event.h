// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// One sleep of the measuring thread, as the kernel program hands it to us
// through the ring buffer. Shared by bpf/sleep_stacks.bpf.c and the engine,
// so only fixed-size C types.

#define ZARVEL_SLEEP_COMM_BYTES 16

struct zarvel_sleep_event {
    unsigned long long start_ns;  // switched out asleep, CLOCK_MONOTONIC
    unsigned long long wake_ns;   // woken (then waiting for a CPU); 0 where no wakeup was seen
    unsigned long long end_ns;    // switched back in, CLOCK_MONOTONIC
    int stack_id;                 // into the stack map; < 0 where the stack was lost
    int waker_stack_id;           // the waker's stack at the waking; < 0 where none
    unsigned int waker_pid;       // the waking thread; 0: an idle task (in an interrupt), or none seen
    char waker_comm[ZARVEL_SLEEP_COMM_BYTES];
};
