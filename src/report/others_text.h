#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/number_text.h"
#include "base/other_writers.h"
#include "report/json_text.h"

namespace zarvel {

// Who else was writing around a stall, as people read it and as the log
// keeps it, in parts joined by "; ":
//  - each writer, the largest first: "nightly-backup[4242] 480 MiB 93 %",
//    with its unit where it has one, "nightly-backup[4242] (backup.service)
//    480 MiB 93 %", and a cgroup's writer, which names no process, by its
//    unit alone (its command where it has no unit): "backup.service 480 MiB
//    93 %"; the bytes as ByteSizeText gives them, the share in whole percent
//    from 1 % on ("0.4 %" below);
//  - "no other writer seen" where no writer was;
//  - "3 processes of other users not read; run as root to name them" ("1
//    process of another user not read; run as root to name it");
//  - "stuck: jbd2/vda1-8 in jbd2_journal_commit_transaction, kworker/u16:2
//    in wb_wait_for_completion" for the threads in uninterruptible sleep;
//  - "counted by the kernel" where the kernel's block layer counted the
//    bytes; a cgroup's counters show in writers without a pid.
// In a name, a control character, a ';' and a ',' are written as '?', so
// that the parts stay apart.
std::string OthersText(const OtherWriters& others, NumberSigns signs = {});

// The text back, as OthersText wrote it with the C signs: the writers with
// their pid, command, unit, bytes (to the three digits written) and share
// (to the percent written), the stuck threads without their pid (the text
// has none), the count not read, and the source. The window (from, to) is
// not in the text and stays empty. None, with `why`, for a text that is not
// of that form.
std::optional<OtherWriters> ParseOthersText(std::string_view text, std::string* why = nullptr);

// Who else was writing as the JSON's object: the window read ("from", "to"),
// the writers (a cgroup's with a null pid), the stuck threads, "not_read" and
// "source". The summary's stalls and the probe's /stalls give it alike.
Json OthersJson(const OtherWriters& others);

}  // namespace zarvel
