// SPDX-License-Identifier: GPL-2.0-or-later
#include "textscreen.h"

#include "host.h"

ScreenFrame TextMemory{};

void InitTextScreen() {
  TextMemory = BlankFrame();
  CurrentHost().InitScreen(TextMemory);
}

void HideCursor() { CurrentHost().HideCursor(); }

bool KeyWaiting() {
  Host& host = CurrentHost();
  host.Present(TextMemory);
  return host.KeyPending();
}

std::uint32_t TickCount() { return CurrentHost().Ticks(); }

void WaitForNextTick(std::uint32_t& lastTick) {
  Host& host = CurrentHost();
  host.Present(TextMemory);
  while (host.Ticks() == lastTick) host.Sleep(lastTick + 1, false);
  lastTick = host.Ticks();
}

void WaitTicksOrKey(std::uint32_t since, std::int32_t ticks) {
  Host& host = CurrentHost();
  host.Present(TextMemory);
  while (static_cast<std::int32_t>(host.Ticks() - since) < ticks && !host.KeyPending())
    host.Sleep(since + static_cast<std::uint32_t>(ticks), true);
}

void WaitForKey() {
  Host& host = CurrentHost();
  host.Present(TextMemory);
  while (!host.KeyPending()) host.Sleep(std::nullopt, true);
}

bool StandardOutputIsScreen() { return CurrentHost().OutputIsScreen(); }

void PresentScreen() { CurrentHost().Present(TextMemory); }

bool AwaitLineAtDisplay() {
  Host& host = CurrentHost();
  host.Present(TextMemory);
  return host.AwaitLine();
}

void ReleaseScreen() {
  Host& host = CurrentHost();
  host.Present(TextMemory);
  host.Shutdown();
}
