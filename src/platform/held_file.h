// A file's bytes for a document that stays open: mapped read-only, and kept
// as they were at the opening whatever happens to the file later.
//
// Linux form: the file is mapped under a read lease. When another program,
// or this one, opens the file for writing or truncates it, the system holds
// that opening back and tells this process, which first copies the mapped
// bytes into memory of its own at the same addresses (readers never see a
// change, and nothing is read past a shortened file's end), then lets the
// lease go. Every document of one unchanged file shares one mapping, so the
// copy is made once. Should the copy fail (no memory left), or a read fault
// on a page the file no longer backs, the bytes are marked lost: the read
// finds zeros instead of ending the process, and `held_bytes_lost` tells the
// documents to be opened again. Replacing the file by another (a rename over it, a delete) needs
// nothing: the mapping keeps the old file. Where no lease can be had (the
// file is open for writing already, another user's file, a file system
// without leases, a system without them), the file is read whole instead.
#pragma once

#include <cstdint>
#include <expected>

#include "platform/input.h"

namespace dovel_platform::input {

// The opened file held as above, with the checks and limit of
// `read_opened`. `mapped` tells whether the bytes are the mapping; the
// owner keeps them alive and, for a mapping, the lease.
std::expected<MappedInput, InputError> hold_opened(Opened opened, std::uint64_t limit = kInputLimit);

// How many held mappings have had their bytes copied into memory because
// their file was about to change (for tests and figures).
std::uint64_t held_copies();

// Whether the held bytes starting at `first` (a `MappedInput::bytes`'
// first byte) are no longer all the file's as opened; false for any other
// address.
bool held_bytes_lost(const void* first);

// Makes every later copy fail as it would with no memory left (for tests).
void fail_held_copies_for_tests(bool fail);

}  // namespace dovel_platform::input
