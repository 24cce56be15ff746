// The output-file rule of the tools: where an output is written, when it is put in place, and
// what a run that fails may remove. "-" as a path means standard output.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <string>

// Every output is opened through open_output. An output that is a regular file (a new one, or
// one that is replaced) is written into a new file of this program beside it,
// "PATH.partial-PID-N", which keep_output renames over PATH once it is whole: a write that
// fails part of the way leaves no partial file at PATH, and a file that was there before stays
// as it was. On failure remove_created_outputs removes the files of this program: those not
// yet in place, and those put in place where there was no file before, while the path still
// names that same file; never a device, a FIFO, standard output, or a file that was there
// before the run.
enum class Existing { Replace, Refuse };
// Opens `path` for binary writing, or returns stdout for "-". An existing regular file is
// replaced (once kept), or refused with EEXIST under Existing::Refuse; a device or FIFO is
// written as it is. Null on failure, with errno set.
FILE* open_output(const std::string& path, Existing existing = Existing::Replace);
bool is_standard_output(const std::string& path);
// True when `info` is the file that standard output already writes (a redirection).
bool is_standard_output_file(const struct stat& info);
// For an output that another program writes (ffmpeg writes the MP4): the same opening, closed
// at once; the other program writes output_file(path). Empty string on success.
std::string claim_output(const std::string& path, Existing existing = Existing::Replace);
// The file that is written for the output `path`: its new file while that is not yet in place.
std::string output_file(const std::string& path);
// Puts the whole new file of `path` in place (true when there is none to put). The writers'
// close does it for their files. False on failure, with errno set.
bool keep_output(const std::string& path);
// For a run of several outputs: from now on keep_output leaves every file beside its path,
// and keep_outputs puts them all in place at the end, so a run that fails anywhere keeps every
// file that was there before as it was. Empty string on success, else the reason.
void keep_outputs_at_the_end();
std::string keep_outputs();
// Removes this program's file of `path` under the rule above; every such file for
// remove_created_outputs().
void remove_created_output(const std::string& path);
void remove_created_outputs();

// A check that the writers make when a signal cuts one of their writes short (a pipe whose
// reader stalled): while it says the program is stopping, the write gives up, and the writer's
// interrupted() tells so; else the write goes on. Without one, a write that a signal
// interrupts fails.
void set_output_stop_check(bool (*stopping)());
// True when the check says the program is stopping and errno is EINTR: the last failure was
// the stop, not the output.
bool output_stopped();

// Writes `count` bytes to `file` (after what stdio holds for it) straight to its descriptor,
// so that a signal that cuts a blocked write short is seen here instead of the write being
// taken up again inside stdio. False on failure, with errno set: EINTR for a stop, EPIPE for a
// named output (a FIFO) whose reader has gone. Standard output's reader going away is the quiet
// end of a tool in a pipeline: this program's unfinished files are removed and SIGPIPE ends
// it (status 141, no message), unless it was started with SIGPIPE ignored.
//
// From the first output opened on, SIGXFSZ is ignored: a write past the file-size limit fails
// with EFBIG like any other failed write. A FIFO's open that a signal cuts short is a stop
// (EINTR) while the stop check says so, else the wait for a reader goes on.
bool write_output(FILE* file, const void* data, size_t count);
