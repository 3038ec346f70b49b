// SPDX-License-Identifier: GPL-2.0-or-later
// Off-CPU sleeps of one thread: where it went to sleep (its kernel stack),
// who woke it (on_waking) and how long it slept. Only the thread set in target_tid is
// looked at; everything else leaves at the first compare.
#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "sleep_event.h"

char LICENSE[] SEC("license") = "GPL";

// Set by user space before the load.
const volatile int target_tid = 0;

// Each submitted record is one sleep; 256 KiB hold about 4000 (64 bytes each, with its header).
struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 256 * 1024);
} sleeps SEC(".maps");

// Distinct kernel stacks, kept for the whole run: 8 MiB. A stack that meets
// another in its hash bucket, or a full map, makes bpf_get_stackid fail and
// the sleep carries a negative id; with few stacks in many buckets that is rare.
struct {
    __uint(type, BPF_MAP_TYPE_STACK_TRACE);
    __uint(max_entries, 16384);
    __uint(key_size, sizeof(__u32));
    __uint(value_size, 64 * sizeof(__u64));
} stacks SEC(".maps");

// The sleep in progress; one thread, so one slot.
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct zarvel_sleep_event);
} asleep SEC(".maps");

// [0] sleeps that found the ring buffer full.
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u64);
} lost SEC(".maps");

// The task's state field was renamed from `state` to `__state` in 5.14.
struct task_struct___old {
    long state;
} __attribute__((preserve_access_index));

static __always_inline long TaskState(struct task_struct *task) {
    if (bpf_core_field_exists(task->__state)) return BPF_CORE_READ(task, __state);
    return BPF_CORE_READ((struct task_struct___old *)task, state);
}

SEC("tp_btf/sched_switch")
int BPF_PROG(on_switch, bool preempt, struct task_struct *prev, struct task_struct *next) {
    const int tid = target_tid;
    const int prevTid = BPF_CORE_READ(prev, pid);
    const int nextTid = BPF_CORE_READ(next, pid);
    if (prevTid != tid && nextTid != tid) return 0;
    __u32 zero = 0;
    struct zarvel_sleep_event *slot = bpf_map_lookup_elem(&asleep, &zero);
    if (!slot) return 0;
    // Preempted or yielding, the thread is runnable: waiting, not asleep.
    if (prevTid == tid && !preempt && TaskState(prev) != 0) {
        slot->start_ns = bpf_ktime_get_ns();
        slot->wake_ns = 0;
        slot->stack_id = bpf_get_stackid(ctx, &stacks, 0);
        slot->waker_stack_id = -1;
        slot->waker_pid = 0;
        slot->waker_comm[0] = 0;
        return 0;
    }
    if (nextTid == tid && slot->start_ns != 0) {
        struct zarvel_sleep_event *event = bpf_ringbuf_reserve(&sleeps, sizeof *event, 0);
        if (event) {
            *event = *slot;
            event->end_ns = bpf_ktime_get_ns();
            bpf_ringbuf_submit(event, 0);
        } else {
            __u64 *count = bpf_map_lookup_elem(&lost, &zero);
            if (count) __sync_fetch_and_add(count, 1);
        }
        slot->start_ns = 0;
    }
    return 0;
}

// Who woke the thread last: its tid, name and kernel stack, as sched_waking
// saw them. That tracepoint runs in try_to_wake_up on the waker's own CPU,
// so the current task is the waker (or the one an interrupt interrupted).
// sched_wakeup, which comes after it in the same call, runs where the woken
// task is queued, and when that CPU idles the wakeup is handed there by an
// interprocessor interrupt: the current task is then that CPU's idle task
// (pid 0), whoever woke it. So the wakeup gives the time, and the waking
// just before it the waker.
struct waking {
    int stack_id;
    unsigned int pid;
    char comm[ZARVEL_SLEEP_COMM_BYTES];
};

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct waking);
} last_waking SEC(".maps");

SEC("tp_btf/sched_waking")
int BPF_PROG(on_waking, struct task_struct *task) {
    if (BPF_CORE_READ(task, pid) != target_tid) return 0;
    __u32 zero = 0;
    struct waking *waker = bpf_map_lookup_elem(&last_waking, &zero);
    if (!waker) return 0;
    // The waker's own stack tells a wakeup from an interrupt, where the
    // current task is only the one that was interrupted.
    waker->stack_id = bpf_get_stackid(ctx, &stacks, 0);
    waker->pid = (__u32)bpf_get_current_pid_tgid();
    bpf_get_current_comm(waker->comm, sizeof waker->comm);
    return 0;
}

SEC("tp_btf/sched_wakeup")
int BPF_PROG(on_wakeup, struct task_struct *task) {
    if (BPF_CORE_READ(task, pid) != target_tid) return 0;
    __u32 zero = 0;
    struct zarvel_sleep_event *slot = bpf_map_lookup_elem(&asleep, &zero);
    if (!slot || slot->start_ns == 0 || slot->wake_ns != 0) return 0;
    slot->wake_ns = bpf_ktime_get_ns();
    struct waking *waker = bpf_map_lookup_elem(&last_waking, &zero);
    if (!waker) return 0;
    slot->waker_stack_id = waker->stack_id;
    slot->waker_pid = waker->pid;
    __builtin_memcpy(slot->waker_comm, waker->comm, sizeof slot->waker_comm);
    return 0;
}
