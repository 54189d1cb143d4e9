// SPDX-License-Identifier: GPL-2.0-or-later
// Every byte of a buffer to a descriptor: the one loop for short writes,
// interruptions and a descriptor that would block. Safe in a signal handler.
#pragma once

#include <cstddef>

// 0 when all `size` bytes went out, else the errno of the failure; a write
// that takes nothing (a full disk) is ENOSPC. `written` gets the bytes that
// did go out either way.
int WriteAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);
