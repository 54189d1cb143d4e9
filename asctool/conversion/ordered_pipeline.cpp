// SPDX-License-Identifier: GPL-2.0-or-later
#include "ordered_pipeline.h"

#include "tool_error.h"

OrderedPipeline::OrderedPipeline(unsigned workers, Sink sink)
    : stage_(workers, std::move(sink), [] { return Interrupted(); }) {}

void OrderedPipeline::Submit(Task task) {
  try {
    stage_.Submit(std::move(task));
  } catch (const StageInterrupted&) {
    throw ToolError("", "interrupted");
  }
}
