// SPDX-License-Identifier: GPL-2.0-or-later
// Off-CPU sleeps of one thread: where it went to sleep (its kernel stack),
// who woke it (on_waking) and how long it slept. Only the thread set in target_tid is
// looked at; everything else leaves at the first compare.
//
// And, in the same object, who wrote to the disks: the block layer's write
// requests counted by the process they are for (on_io_start), or, where a
// kernel thread (the flusher) issued them for a file's pages, by the process
// that dirtied that file (below on_rq_issue).
#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "block_count.h"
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

// Who wrote: the block layer's write requests, per process, disk and tenth
// of a second. User space leaves out the programs whose tracepoints this
// kernel lacks; on_rq_issue alone still counts the bytes, by their issuer.

// block_rq_issue took (queue, request) before 5.11 and (request) since; set
// by user space from the kernel's BTF before the load.
const volatile int issue_request_arg = 0;
// Whether on_rq_complete is loaded, which takes the requests out of `requests`.
const volatile bool completions_seen = false;

// 16384 counts: 30 s of 300 slots for about 50 processes writing every
// tenth of a second; the least recently touched go first.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, struct zarvel_block_key);
    __type(value, struct zarvel_block_count);
} block_counts SEC(".maps");

// A request in flight, from its issue to its completion.
struct in_flight {
    struct zarvel_block_key key;
    __u64 issue_ns;
};

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 8192);
    __type(key, __u64);
    __type(value, struct in_flight);
} requests SEC(".maps");

// The file whose pages a process dirtied last: its inode and file system.
struct file_key {
    __u64 ino;
    __u32 dev;
    __u32 unused;
};

struct dirtier {
    __u32 tgid;
    char comm[ZARVEL_BLOCK_COMM_BYTES];
};

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, struct file_key);
    __type(value, struct dirtier);
} dirtiers SEC(".maps");

#define ZARVEL_PF_KTHREAD 0x00200000
#define ZARVEL_REQ_OP_MASK 0xff
#define ZARVEL_REQ_OP_WRITE 1
#define ZARVEL_S_IFMT 00170000
#define ZARVEL_S_IFBLK 0060000

// The request's disk: rq->rq_disk before 5.16, rq->q->disk since.
struct request___old {
    struct gendisk *rq_disk;
} __attribute__((preserve_access_index));

static __always_inline struct gendisk *DiskOf(struct request *rq) {
    if (bpf_core_field_exists(((struct request___old *)rq)->rq_disk))
        return BPF_CORE_READ((struct request___old *)rq, rq_disk);
    return BPF_CORE_READ(rq, q, disk);
}

static __always_inline bool IsKernelThread(struct task_struct *task) {
    return (BPF_CORE_READ(task, flags) & ZARVEL_PF_KTHREAD) != 0;
}

// The file of the request's first page, where it is a file's page and not a
// block device's (the file systems' metadata, the journal): those stay their
// issuer's, the journal's thread or the flusher.
static __always_inline bool FileOf(struct request *rq, struct file_key *file) {
    struct page *page = BPF_CORE_READ(rq, bio, bi_io_vec, bv_page);
    if (!page) return false;
    unsigned long mapping = (unsigned long)BPF_CORE_READ(page, mapping);
    // Anonymous and movable pages mark the pointer's low bits.
    if (mapping == 0 || (mapping & 3) != 0) return false;
    struct inode *host = BPF_CORE_READ((struct address_space *)mapping, host);
    if (!host) return false;
    if ((BPF_CORE_READ(host, i_mode) & ZARVEL_S_IFMT) == ZARVEL_S_IFBLK) return false;
    file->ino = BPF_CORE_READ(host, i_ino);
    file->dev = BPF_CORE_READ(host, i_sb, s_dev);
    file->unused = 0;
    return true;
}

// Who a request is for: the process, its command, whether a kernel thread.
struct issuer {
    __u32 tgid;
    __u32 kernel_thread;
    char comm[ZARVEL_BLOCK_COMM_BYTES];
};

static __always_inline void CurrentIssuer(struct issuer *who) {
    struct task_struct *task = (struct task_struct *)bpf_get_current_task();
    who->tgid = (__u32)(bpf_get_current_pid_tgid() >> 32);
    who->kernel_thread = IsKernelThread(task);
    struct task_struct *leader = BPF_CORE_READ(task, group_leader);
    bpf_probe_read_kernel_str(who->comm, sizeof who->comm, &leader->comm);
}

static __always_inline bool IsWrite(struct request *rq) {
    return (BPF_CORE_READ(rq, cmd_flags) & ZARVEL_REQ_OP_MASK) == ZARVEL_REQ_OP_WRITE;
}

// The write requests made from a process's bios, by the request, from when
// the block layer makes them (block_io_start, since 6.5) to their issue. A
// request is often issued by another than the one it is for: by kblockd's
// worker, or from a completion that restarts the queue, in an interrupt.
// Without block_io_start, the issuer is whoever issues it.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 8192);
    __type(key, __u64);
    __type(value, struct issuer);
} starts SEC(".maps");

SEC("tp_btf/block_io_start")
int BPF_PROG(on_io_start, struct request *rq) {
    if (!IsWrite(rq)) return 0;
    struct issuer who = {};
    CurrentIssuer(&who);
    __u64 id = (__u64)rq;
    bpf_map_update_elem(&starts, &id, &who, BPF_ANY);
    return 0;
}

static __always_inline int CountIssue(struct request *rq) {
    __u64 id = (__u64)rq;
    // A request the driver had no room for is requeued and issued again
    // (virtio-blk with its queue full, from kblockd's worker): it counted at
    // its first issue, and is in flight since. Without on_rq_complete no
    // request leaves the map, so none is looked for there.
    if (completions_seen && bpf_map_lookup_elem(&requests, &id)) return 0;
    struct issuer who = {};
    struct issuer *started = bpf_map_lookup_elem(&starts, &id);
    if (started) {
        who = *started;
        bpf_map_delete_elem(&starts, &id);
    }
    if (!IsWrite(rq)) return 0;
    struct gendisk *disk = DiskOf(rq);
    if (!disk) return 0;
    if (!started) CurrentIssuer(&who);
    const __u64 now = bpf_ktime_get_ns();
    const __u64 bytes = BPF_CORE_READ(rq, __data_len);

    struct zarvel_block_key key = {};
    key.slot = now / ZARVEL_BLOCK_SLOT_NS;
    key.dev = ((__u32)BPF_CORE_READ(disk, major) << 20) | (__u32)BPF_CORE_READ(disk, first_minor);
    key.tgid = who.tgid;
    struct zarvel_block_count fresh = {};
    __builtin_memcpy(fresh.comm, who.comm, sizeof fresh.comm);
    bool flushed = false;
    if (who.kernel_thread) {
        struct file_key file;
        struct dirtier *dirtied = FileOf(rq, &file) ? bpf_map_lookup_elem(&dirtiers, &file) : 0;
        if (dirtied) {
            key.tgid = dirtied->tgid;
            __builtin_memcpy(fresh.comm, dirtied->comm, sizeof fresh.comm);
            flushed = true;
        }
    }

    struct zarvel_block_count *count = bpf_map_lookup_elem(&block_counts, &key);
    if (!count) {
        bpf_map_update_elem(&block_counts, &key, &fresh, BPF_NOEXIST);
        count = bpf_map_lookup_elem(&block_counts, &key);
        if (!count) return 0;
    }
    __sync_fetch_and_add(&count->bytes, bytes);
    __sync_fetch_and_add(&count->requests, 1);
    if (flushed) __sync_fetch_and_add(&count->flushed_bytes, bytes);

    if (completions_seen) {
        struct in_flight flight = {.key = key, .issue_ns = now};
        bpf_map_update_elem(&requests, &id, &flight, BPF_ANY);
    }
    return 0;
}

SEC("tp_btf/block_rq_issue")
int on_rq_issue(unsigned long long *ctx) {
    if (issue_request_arg == 1) return CountIssue((struct request *)ctx[1]);
    return CountIssue((struct request *)ctx[0]);
}

SEC("tp_btf/block_rq_complete")
int BPF_PROG(on_rq_complete, struct request *rq) {
    __u64 id = (__u64)rq;
    struct in_flight *flight = bpf_map_lookup_elem(&requests, &id);
    if (!flight) return 0;
    const __u64 now = bpf_ktime_get_ns();
    struct zarvel_block_count *count = bpf_map_lookup_elem(&block_counts, &flight->key);
    if (count && now > flight->issue_ns) __sync_fetch_and_add(&count->device_ns, now - flight->issue_ns);
    bpf_map_delete_elem(&requests, &id);
    return 0;
}

// A process made a file's page, or the file, dirty: it is the one the
// flusher writes for. Kernel threads dirtying pages name no one.
static __always_inline int NoteDirtier(struct inode *inode) {
    if (!inode) return 0;
    struct task_struct *task = (struct task_struct *)bpf_get_current_task();
    if (IsKernelThread(task)) return 0;
    if ((BPF_CORE_READ(inode, i_mode) & ZARVEL_S_IFMT) == ZARVEL_S_IFBLK) return 0;
    struct file_key file = {};
    file.ino = BPF_CORE_READ(inode, i_ino);
    file.dev = BPF_CORE_READ(inode, i_sb, s_dev);
    const __u32 tgid = (__u32)(bpf_get_current_pid_tgid() >> 32);
    struct dirtier *known = bpf_map_lookup_elem(&dirtiers, &file);
    if (known && known->tgid == tgid) return 0;
    struct dirtier who = {.tgid = tgid};
    struct task_struct *leader = BPF_CORE_READ(task, group_leader);
    bpf_probe_read_kernel_str(who.comm, sizeof who.comm, &leader->comm);
    bpf_map_update_elem(&dirtiers, &file, &who, BPF_ANY);
    return 0;
}

// Since 5.17: each folio that turns dirty.
SEC("tp_btf/writeback_dirty_folio")
int BPF_PROG(on_dirty_folio, struct folio *folio, struct address_space *mapping) {
    return NoteDirtier(mapping ? BPF_CORE_READ(mapping, host) : 0);
}

// Before it, the same for a page.
SEC("tp_btf/writeback_dirty_page")
int BPF_PROG(on_dirty_page, struct page *page, struct address_space *mapping) {
    return NoteDirtier(mapping ? BPF_CORE_READ(mapping, host) : 0);
}

// Where neither of those is: an inode whose pages turn dirty. Not one whose
// own fields do: an exec's access time names the program's file, not who
// wrote it.
static __always_inline int DirtyPagesFlag(void) {
    if (bpf_core_enum_value_exists(enum inode_state_flags_t, I_DIRTY_PAGES))
        return bpf_core_enum_value(enum inode_state_flags_t, I_DIRTY_PAGES);
    return 1 << 2;  // before 6.12, a #define
}

SEC("tp_btf/writeback_dirty_inode")
int BPF_PROG(on_dirty_inode, struct inode *inode, int flags) {
    if ((flags & DirtyPagesFlag()) == 0) return 0;
    return NoteDirtier(inode);
}
