// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Who wrote to the disks, as the block layer saw it: bytes, requests and time
// on the device per process, disk and tenth of a second. Shared by
// bpf/sleep_stacks.bpf.c and the engine, so only fixed-size C types.

#define ZARVEL_BLOCK_COMM_BYTES 16
// The slots the counts are kept in: CLOCK_MONOTONIC divided by this.
#define ZARVEL_BLOCK_SLOT_NS 100000000ULL

struct zarvel_block_key {
    unsigned long long slot;  // CLOCK_MONOTONIC at the issue / ZARVEL_BLOCK_SLOT_NS
    unsigned int tgid;  // the process the bytes are given to: the issuer, or the dirtier of a flushed page
    unsigned int dev;   // the whole disk, as the kernel writes dev_t: major << 20 | minor
};

struct zarvel_block_count {
    unsigned long long bytes;            // written: issued write requests' bytes
    unsigned long long requests;         // write requests issued
    unsigned long long device_ns;        // from issue to completion, summed over the completed ones
    unsigned long long flushed_bytes;    // of `bytes`, those a kernel thread issued for this process's pages
    char comm[ZARVEL_BLOCK_COMM_BYTES];  // the process's command, as the kernel had it
};
