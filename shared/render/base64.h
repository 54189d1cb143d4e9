// SPDX-License-Identifier: GPL-2.0-or-later
// Base64 with padding: how pictures and frames travel inside text (the
// kitty graphics protocol, the web page's data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string Base64(const std::uint8_t* data, std::size_t size);
